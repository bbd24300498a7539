"""The check-in key digest and envelope, written apart from the service's code:
the digest in plain Python (its initial state computed from pi here), AES-128
through the `openssl` command line, Base64 through Python's standard library.
Used by the envelope checks and the SOAP wire tests."""

import base64
import subprocess

MASK = 0xFFFFFFFF
SALTS = (0x55555555, 0xAAAAAAAA, 0x33333333, 0xCCCCCCCC)


def pi_fraction_bytes(count):
    """The first `count` bytes of the binary fraction of pi (Machin's formula)."""
    bits = count * 8 + 64
    one = 1 << bits

    def arctan_inv(x):
        term = one // x
        total, n, sign = term, 1, -1
        while term:
            term //= x * x
            n += 2
            total += sign * (term // n)
            sign = -sign
        return total

    pi = 16 * arctan_inv(5) - 4 * arctan_inv(239)
    return ((pi - 3 * one) >> 64).to_bytes(count, "big")


def _mix(a, b, c, d):
    a = (a + d) & MASK; d = (d + a) & MASK; a ^= a >> 7
    b = (b + a) & MASK; a = (a + b) & MASK; b ^= (b << 13) & MASK
    c = (c + b) & MASK; b = (b + c) & MASK; c ^= c >> 17
    d = (d + c) & MASK; c = (c + d) & MASK; d ^= (d << 9) & MASK
    a = (a + d) & MASK; d = (d + a) & MASK; a ^= a >> 3
    b = (b + a) & MASK; a = (a + b) & MASK; b ^= (b << 7) & MASK
    c = (c + b) & MASK; b = (b + c) & MASK; c ^= d >> 15
    d = (d + c) & MASK; c = (c + d) & MASK; d ^= (d << 11) & MASK
    return a, b, c, d


def _words(data):
    return [int.from_bytes(data[i:i + 4], "little") for i in range(0, len(data), 4)]


def _subkeys(key):
    k = _words(key)
    out = []
    for s in SALTS:
        a, b, c, d, e, f, g, h = k[0], s, k[1], s, k[2], s, k[3], s
        for _ in range(8):
            a ^= (b << 11) & MASK; d = (d + a) & MASK; b = (b + c) & MASK
            b ^= c >> 2; e = (e + b) & MASK; c = (c + d) & MASK
            c ^= (d << 8) & MASK; f = (f + c) & MASK; d = (d + e) & MASK
            d ^= e >> 16; g = (g + d) & MASK; e = (e + f) & MASK
            e ^= (f << 10) & MASK; h = (h + e) & MASK; f = (f + g) & MASK
            f ^= g >> 4; a = (a + f) & MASK; g = (g + h) & MASK
            g ^= (h << 8) & MASK; b = (b + g) & MASK; h = (h + a) & MASK
            h ^= a >> 9; c = (c + h) & MASK; a = (a + b) & MASK
        out += [(a, b), (c, d), (e, f), (g, h)]
    return out


def _encipher_block(subkeys, block, rounds=8):
    x0, x1, y0, y1 = _words(block)
    for i in range(rounds):
        a, b, c, d = _mix(x0, subkeys[i][0], x1, subkeys[i][1])
        a, b, c, d = _mix(c, d, a, b)
        x0, x1, y0, y1 = y0 ^ a ^ b, y1 ^ c ^ d, x0, x1
    return b"".join(w.to_bytes(4, "little") for w in (y0, y1, x0, x1))


def key_digest(data):
    digest = bytearray(pi_fraction_bytes(256))
    key = bytearray((0x55555555).to_bytes(4, "little") * 4)
    state = {"di": 0, "ki": 0}

    def absorb(byte):
        digest[state["di"]] ^= byte
        state["di"] = (state["di"] + 1) % 256
        key[state["ki"]] ^= byte
        state["ki"] += 1
        if state["ki"] == 8:
            k0, k1, k2, k3 = _words(key)
            a, b, c, d = k3, k2, k1, k0
            for _ in range(4):
                a, b, c, d = _mix(a, b, c, d)
            key[:] = b"".join(w.to_bytes(4, "little") for w in (a, b, c, d))
            state["ki"] = 0

    for byte in data:
        absorb(byte)
    pad = 8 - state["ki"]
    for byte in [1] + [0] * (pad - 1):
        absorb(byte)
    subkeys = _subkeys(bytes(key))
    out = b"".join(_encipher_block(subkeys, bytes(digest[i:i + 16])) for i in range(0, 256, 16))
    return out[:16]


def passphrase_key(phrase):
    return key_digest(phrase.encode("utf-16-le"))


def _openssl_ecb(data, key, decrypt):
    args = ["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key.hex()]
    if decrypt:
        args.insert(2, "-d")
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def seal_bytes(data, key):
    """Envelope of raw bytes: whole blocks plus a final block counting its data bytes."""
    rest = len(data) % 16
    blocks = data + bytes(15 - rest) + bytes([rest])
    return base64.b64encode(_openssl_ecb(blocks, key, False)).decode("ascii")


def seal(text, key):
    return seal_bytes(text.encode("utf-16-le"), key)


def unseal(envelope, key):
    plain = _openssl_ecb(base64.b64decode(envelope, validate=True), key, True)
    count = plain[-1]
    if count > 15:
        raise ValueError("final block counts %d bytes" % count)
    data = plain[:len(plain) - 16 + count]
    return data[:len(data) // 2 * 2].decode("utf-16-le")


if __name__ == "__main__":
    # Helper for shell scripts: checkin_reference.py seal|unseal PASSFILE < text
    import sys
    with open(sys.argv[2], encoding="ascii") as f:
        k = passphrase_key(f.readline().rstrip("\r\n"))
    text = sys.stdin.read()
    print(seal(text, k) if sys.argv[1] == "seal" else unseal(text.strip(), k))
