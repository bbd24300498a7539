#!/usr/bin/env python3
"""Checks the service's check-in key digest and envelope against
checkin_reference.py. Usage: checkin_check.py PROBE, PROBE being the
checkin_probe test program."""

import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checkin_reference as ref  # noqa: E402

PROBE = sys.argv[1]
PHRASE = "Zk7#qP2!mW9$rT4&vX1@"  # 20 printable characters: 40 digest bytes
failures = []


def probe(args, data):
    r = subprocess.run([PROBE] + args, input=data, capture_output=True, timeout=30)
    return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")


def check(name, got, want):
    if got != want:
        failures.append("%s: got %r, want %r" % (name, got, want))


# Digest: the empty input, the pass phrase, and lengths around the mix and state boundaries.
assert len(PHRASE) == 20
rng = random.Random(20240)
inputs = {"empty": b"", "passphrase": PHRASE.encode("utf-16-le")}
for n in (1, 7, 8, 9, 255, 256, 257, 600):
    inputs["%d bytes" % n] = bytes(rng.randrange(256) for _ in range(n))
for name, data in inputs.items():
    rc, out, err = probe(["digest"], data)
    check("digest of " + name, (rc, out.strip()), (0, ref.key_digest(data).hex()))
print("digest(empty)      =", ref.key_digest(b"").hex())
print("digest(passphrase) =", ref.passphrase_key(PHRASE).hex())

key = ref.passphrase_key(PHRASE)
with tempfile.TemporaryDirectory() as tmp:
    passfile = os.path.join(tmp, "passphrase")
    fd = os.open(passfile, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, (PHRASE + "\n").encode("ascii"))
    os.close(fd)

    # Texts of 0, 16, 30 and 32 bytes, and a Turkish one: both directions agree with openssl.
    for text in ("", "ZCS:DC=a", "ZCS:DC=corp.ex", "ZCS:DC=corp.example;DB", "ZCS:STATUS=1000;STATUS_DESC=İşlem başarılı"):
        sealed = ref.seal(text, key)
        rc, out, err = probe(["decipher", passfile], sealed.encode())
        check("decipher %r" % text, (rc, out), (0, text))
        rc, out, err = probe(["encipher", passfile], text.encode("utf-8"))
        check("encipher %r" % text, (rc, out.strip()), (0, sealed))
        check("openssl reads our %r" % text, ref.unseal(out.strip(), key) if rc == 0 else None, text)

    # Odd byte counts (15 and 17): the last odd byte is dropped.
    for data, text in ((b"Z\x00C\x00S\x00:\x00D\x00C\x00=\x00x", "ZCS:DC="),
                       (b"Z\x00C\x00S\x00:\x00D\x00C\x00=\x00x\x00y", "ZCS:DC=x")):
        rc, out, err = probe(["decipher", passfile], ref.seal_bytes(data, key).encode())
        check("decipher of %d bytes" % len(data), (rc, out), (0, text))

    # A final block counting 16 bytes is refused.
    bad = ref.base64.b64encode(ref._openssl_ecb(bytes(15) + b"\x10", key, False)).decode()
    rc, out, err = probe(["decipher", passfile], bad.encode())
    check("final block above 15", (rc, err.strip()), (1, "Invalid final block"))

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("check-in digest and envelope agree with the reference")
