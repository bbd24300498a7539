#!/usr/bin/env python3
"""Check-ins posted by a third-party SOAP client (Perl SOAP::Lite) with
requests enciphered outside the service's code (checkin_reference.py):
first against the web module served with the site values set directly
(checkin_soap_host), also without a usable OpenSSL, then against the
installed service itself, which reads its pass phrase from the file named
in its parameters, unconfigured and with a site configuration.
Usage: checkin_soap.py HOST_EXE SERVICE_EXE ZENTACTL_EXE
Exit 77 (skipped) when perl's SOAP::Lite is not installed."""

import contextlib
import hashlib
import os
import re
import random
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import checkin_reference as ref  # noqa: E402

HOST_EXE, SERVICE_EXE, CTL_EXE = sys.argv[1:4]
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "checkin_soap_client.pl")
PHRASE = "Zk7#qP2!mW9$rT4&vX1@"
KEY = ref.passphrase_key(PHRASE)
OK = ("1000", "İşlem başarılı")
DOMAIN = ("1001", "Sistem domain bilgisi eşleştirilemedi")
SERVER = ("1001", "Zenta Kullanıcı Servisi ile aynı veritabanı sunucusuna bağlanılmalıdır.")
NOT_INSTALLED = ("1001", "Zenta Kullanıcı Servisi düzgün kurulmamış, Lütfen servisin kurulu olduğu "
                         "makinedeki Windows Olay Günlüğünü kontrol ediniz")
failures = []

if subprocess.run(["perl", "-MSOAP::Lite", "-e", "1"], capture_output=True).returncode != 0:
    print("SKIP: perl SOAP::Lite is not installed (scripts/setup.sh)")
    sys.exit(77)

# This host's names, found here rather than by the service.
short = socket.gethostname()
try:
    canonical = socket.getaddrinfo(short, None, socket.AF_INET, 0, 0, socket.AI_CANONNAME)[0][3]
except OSError:  # a host name that does not resolve has no domain
    canonical = short
domain = canonical[len(short) + 1:] if len(canonical) > len(short) else ""
computer = short.split(".")[0][:15]


def call(url, plain, user_id=7, date="2024-10-01T14:30:00"):
    data = ref.seal(plain, KEY) if plain is not None else "bm90IGFuIGVudmVsb3Bl"
    out = subprocess.run(["perl", CLIENT, url, data, str(user_id), date],
                         capture_output=True, timeout=60, check=True).stdout.decode("utf-8").strip()
    if out == "EMPTY":
        return None
    got_user, got_date, sealed = out.split("\t")
    if (got_user, got_date) != (str(user_id), date):
        failures.append("%r: UserId/Date came back as %s/%s" % (plain, got_user, got_date))
    return dict(item.split("=", 1) for item in ref.unseal(sealed, KEY)[4:].split(";"))


def expect(url, plain, want, mid):
    answer = call(url, plain)
    if want is None:
        if answer is not None:
            failures.append("%r: expected the empty result, got %r" % (plain, answer))
        return
    if answer is None:
        failures.append("%r: expected %s, got the empty result" % (plain, want))
        return
    if (answer.get("STATUS"), answer.get("STATUS_DESC")) != want:
        failures.append("%r: got %s %s, want %s %s" % ((plain, answer.get("STATUS"), answer.get("STATUS_DESC")) + want))
    date = answer.get("DATE", "")
    if len(date) != 14 or not date.isdigit():
        failures.append("%r: DATE %r" % (plain, date))
    if (answer.get("MID"), answer.get("VERSION")) != (mid, "17.04f"):
        failures.append("%r: MID/VERSION %r/%r" % (plain, answer.get("MID"), answer.get("VERSION")))


def wait_for(url):
    for _ in range(100):
        try:
            urllib.request.urlopen(url, timeout=2).read()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("no answer from " + url)


def free_port():
    """A port nobody listens on, below the kernel's ephemeral range, so that
    other programs' outgoing connections cannot take it before the service
    binds it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    if not 10001 < low <= 65535:
        low = 32768
    for _ in range(1000):
        port = random.randint(10000, low - 1)
        with socket.socket(socket.AF_INET6) as s:
            try:
                s.bind(("::", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port below the ephemeral range")


NAME = "ZentaDesktopClientWService"


@contextlib.contextmanager
def installed_service(env, passfile, *switches):
    """Installs the service with SWITCHES and its pass phrase file, runs it
    under `zentactl sc run` until the block ends; yields its port."""
    port = free_port()
    subprocess.run([SERVICE_EXE, "/install", "/silent", "/Port=%d" % port] + list(switches), env=env,
                   check=True, capture_output=True, timeout=60)
    subprocess.run([CTL_EXE, "reg", "add", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters" % NAME,
                    "/v", "CheckInPassPhraseFile", "/t", "REG_SZ", "/d", passfile, "/f"],
                   env=env, check=True, capture_output=True, timeout=60)
    run = subprocess.Popen(["timeout", "120", CTL_EXE, "sc", "run", NAME], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for("http://127.0.0.1:%d/" % port)
        yield port
    finally:
        subprocess.run([CTL_EXE, "sc", "stop", NAME], env=env, capture_output=True, timeout=60)
        try:
            run.wait(timeout=30)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()


ok_request = "ZCS:DC=%s;DBSRV=%s\\SQLEXPRESS" % (domain, computer)
with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, ZENTA_STATE_DIR=os.path.join(work, "state"), ZENTA_SERVICE_ACCOUNTS="off")
    os.mkdir(env["ZENTA_STATE_DIR"])
    passfile = os.path.join(work, "checkin-passphrase")
    fd = os.open(passfile, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, (PHRASE + "\n").encode())
    os.close(fd)

    # The web module on a configured site, and on one whose machine identifier is unknown.
    for machine_id, cases in (
            ("MID-1", [(ok_request, OK),
                       ("ZCS:DC=%s;DBSRV=%s\\sqlexpress;APP=x" % (domain.upper(), computer.lower()), OK),
                       ("ZCS:DC=other.example;DBSRV=ELSEWHERE", DOMAIN),
                       ("ZCS:DC=%s;DBSRV=ELSEWHERE\\SQL" % domain, SERVER),
                       ("ZCS:", None), (None, None)]),
            ("", [(ok_request, NOT_INSTALLED)])):
        host = subprocess.Popen([HOST_EXE, passfile, "(local)\\SQLEXPRESS", machine_id], env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            url = "http://127.0.0.1:%s/soap/IClientWebService" % host.stdout.readline().decode().strip()
            for plain, want in cases:
                expect(url, plain, want, machine_id)
            # The record's date comes back as sent: its moment and its zone.
            for date in ("2024-01-31T14:05:09+03:00", "2024-01-31T14:05:09Z",
                         "2024-01-31T23:30:00.250-02:30", "2024-01-31T24:00:00"):
                if call(url, ok_request, 9, date) is None:
                    failures.append("%s: empty result" % date)
        finally:
            host.stdin.close()
            host.wait(timeout=30)

    # OpenSSL that cannot be loaded (an empty file found as libcrypto.so.3): the
    # check-in is answered empty and the reason is logged.
    nolib = os.path.join(work, "nolib")
    os.mkdir(nolib)
    open(os.path.join(nolib, "libcrypto.so.3"), "wb").close()
    host = subprocess.Popen([HOST_EXE, passfile, "(local)\\SQLEXPRESS", "MID-1"],
                            env=dict(env, LD_LIBRARY_PATH=nolib), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    try:
        url = "http://127.0.0.1:%s/soap/IClientWebService" % host.stdout.readline().decode().strip()
        expect(url, ok_request, None, "MID-1")
    finally:
        host.stdin.close()
        host.wait(timeout=30)
    log = subprocess.run([CTL_EXE, "eventlog", "list", "--source", "ClientWebService"], env=env,
                         capture_output=True, timeout=60).stdout.decode("utf-8")
    if "Cannot load libcrypto.so.3" not in log:
        failures.append("no entry for the missing libcrypto: " + log)

    # The installed service: pass phrase from its parameters; no site configuration yet.
    with installed_service(env, passfile) as port:
        url = "http://127.0.0.1:%d/soap/IClientWebService" % port
        expect(url, ok_request, NOT_INSTALLED, "")
        expect(url, None, None, "")
        log = subprocess.run([CTL_EXE, "eventlog", "list", "--source", "ClientWebService"], env=env,
                             capture_output=True, timeout=60).stdout.decode("utf-8")
        if "pass phrase" in log or PHRASE in log:
            failures.append("service's check-in entries: " + log)

    # The installed service on a configured site (hosted, so the update
    # engine stays off): its machine identifier is made at the first
    # check-in, so OpenSSL is not loaded before one; the answer carries the
    # identifier made from this host's machine id and the site's folder.
    env = dict(env, ZENTA_STATE_DIR=os.path.join(work, "state2"))
    os.mkdir(env["ZENTA_STATE_DIR"])
    data = os.path.join(work, "data")
    site_ini = os.path.join(work, "DATABASE.INI")
    with open(site_ini, "w") as f:
        f.write("[Roots]\nSQL_Server=(local)\\SQLEXPRESS\nHostID=H1\nVeriDizini=%s\n" % data)
    machine_id = ""
    for path in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        try:
            with open(path, "rb") as f:
                line = f.read(64)
        except OSError:
            continue
        if re.fullmatch(rb"[0-9a-fA-F]{32}(\n.*)?", line, re.S):
            machine_id = hashlib.sha256(line[:32] + b"\n" + (data + "/ZentaPar").encode()).hexdigest()[:32]
            break
    with installed_service(env, passfile, "/INI=" + site_ini) as port:
        connected = "Connection Info from " + site_ini
        for _ in range(100):
            log = subprocess.run([CTL_EXE, "eventlog", "list", "--source", NAME], env=env,
                                 capture_output=True, timeout=60).stdout.decode("utf-8")
            if connected in log:
                break
            time.sleep(0.1)
        else:
            failures.append("the configured service did not connect: " + log)
        query = subprocess.run([CTL_EXE, "sc", "queryex", NAME], env=env, capture_output=True,
                               timeout=60).stdout.decode()
        pid = re.search(r"PID\s*:\s*(\d+)", query).group(1)
        with open("/proc/%s/maps" % pid) as f:
            if "libcrypto" in f.read():
                failures.append("OpenSSL loaded before the first check-in")
        url = "http://127.0.0.1:%d/soap/IClientWebService" % port
        expect(url, ok_request, OK if machine_id else NOT_INSTALLED, machine_id)

if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
print("SOAP::Lite check-ins answered as expected")
