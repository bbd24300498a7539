#!/usr/bin/env python3
"""The whole flow on the example site: the installed service, started through
the controller, connects to examples/site (prepared as scripts/run.sh does),
reads the version list from a file server on loopback, and is steered over
SOAP by a third-party client (Perl SOAP::Lite, examples/update_client.pl):
a schedule moves UpdateCheck through DownloadScheduled and Downloading to
DownloadComplete; the files land byte-exact in the media folder and
ZentaInformation.ini records DownloadedVersion; a check-in on the same site
answers "1000".

The file server holds the first file half-sent until the client has seen
Downloading, so no step depends on how fast anything runs; every wait is
bounded. Usage: site_flow.py SERVICE_EXE ZENTACTL_EXE REPO_DIR
Exit 77 (skipped) when perl's SOAP::Lite is not installed."""

import datetime
import functools
import http.server
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVICE_EXE, CTL_EXE, REPO = sys.argv[1:4]
sys.path.insert(0, os.path.join(REPO, "tests", "webservice"))
import checkin_reference as ref  # noqa: E402

CLIENT = os.path.join(REPO, "examples", "update_client.pl")
CHECKIN_CLIENT = os.path.join(REPO, "tests", "webservice", "checkin_soap_client.pl")
NAME = "ZentaDesktopClientWService"
PARAMS = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters" % NAME
PHRASE = "Zk7#qP2!mW9$rT4&vX1@"
FILES = ("Setup17.exe", "Plus17.exe")  # family AB takes both

if subprocess.run(["perl", "-MSOAP::Lite", "-e", "1"], capture_output=True).returncode != 0:
    print("SKIP: perl SOAP::Lite is not installed (scripts/setup.sh)")
    sys.exit(77)


class Gate:
    """Holds the first file transfer half-way until released."""
    def __init__(self):
        self.reached = threading.Event()
        self.release = threading.Event()
        self.used = False
        self.lock = threading.Lock()


def make_handler(root, gate):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def copyfile(self, source, outputfile):
            with gate.lock:
                hold = self.command == "GET" and self.path.endswith(".exe") and not gate.used
                gate.used = gate.used or hold
            if not hold:
                return super().copyfile(source, outputfile)
            data = source.read()
            outputfile.write(data[:len(data) // 2])
            outputfile.flush()
            gate.reached.set()
            gate.release.wait(120)
            outputfile.write(data[len(data) // 2:])

        def log_message(self, *args):
            pass
    return functools.partial(Handler, directory=root)


def wait_until(what, pred, timeout):
    until = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > until:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.2)


def wait_for_status(url, what, pred, timeout):
    """The first status of UpdateCheck that pred accepts."""
    last = {}

    def probe():
        nonlocal last
        last = check(url)
        return last if pred(last) else None
    try:
        return wait_until(what, probe, timeout)
    except AssertionError:
        raise AssertionError("timed out waiting for %s; the last status: %r" % (what, last))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def soap(url, *args):
    out = subprocess.run(["perl", CLIENT, url] + list(args), capture_output=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError("update_client.pl %s: %s" % (" ".join(args), out.stderr.decode()))
    lines = out.stdout.decode("utf-8").splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


def check(url):
    return soap(url, "check")


def local_iso(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%S")


def main():
    failures = []

    def expect(cond, message):
        if not cond:
            failures.append(message)

    with tempfile.TemporaryDirectory() as work:
        state = os.path.join(work, "state")
        os.mkdir(state)
        env = dict(os.environ, ZENTA_STATE_DIR=state, ZENTA_SERVICE_ACCOUNTS="off")

        def ctl(*args, check=True):
            return subprocess.run([CTL_EXE] + list(args), env=env, capture_output=True, timeout=120,
                                  check=check)

        gate = Gate()
        site = os.path.join(work, "site")
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                make_handler(os.path.join(site, "www"), gate))
        httpd.daemon_threads = True
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d" % httpd.server_address[1]
        subprocess.run(["bash", os.path.join(REPO, "scripts", "prepare_site.sh"),
                        os.path.join(REPO, "examples", "site"), site, base], check=True, timeout=60,
                       stdout=subprocess.DEVNULL)

        passfile = os.path.join(work, "checkin-passphrase")
        fd = os.open(passfile, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, (PHRASE + "\n").encode())
        os.close(fd)

        port = free_port()
        subprocess.run([SERVICE_EXE, "/install", "/silent", "/Port=%d" % port,
                        "/INI=" + os.path.join(site, "DATABASE.INI")],
                       env=env, check=True, capture_output=True, timeout=60)
        ctl("reg", "add", PARAMS, "/v", "UpdateWebHost", "/d", base, "/f")
        ctl("reg", "add", PARAMS, "/v", "CheckInPassPhraseFile", "/d", passfile, "/f")
        started = ctl("sc", "start", "--wait=60", NAME, check=False)
        if started.returncode != 0:
            raise AssertionError("sc start: " + started.stdout.decode() + started.stderr.decode())
        url = "http://127.0.0.1:%d/soap/IClientWebService" % port
        try:
            # The engine's first check comes 6 s after the start: a newer
            # version whose files are missing waits for a decision.
            status = wait_for_status(url, "the version list", lambda s: s["Version"] == "17.05a"
                                     and s["State"] == "WaitForAction", 90)
            expect(status["FamilyCode"] == "AB", "family from the site's settings: %r" % status)
            media = os.path.join(site, "Veri", "CLIENT")
            expect(status["DownloadPath"] == media, "media folder: %r" % status["DownloadPath"])

            # A schedule far ahead: scheduled, nothing moves.
            answer = soap(url, "set", "DownloadSchedule=2030-01-01T02:00")
            expect(answer.get("result") == "true", "SetUpdateParams: %r" % answer)
            status = check(url)
            expect(status["State"] == "DownloadScheduled" and status["DownloadSchedule"] == "2030-01-01T02:00",
                   "after the schedule: %r" % status)

            # A schedule a few seconds ahead: the download timer runs it.
            soap(url, "set", "DownloadSchedule=" + local_iso(datetime.datetime.now() + datetime.timedelta(seconds=3)))
            expect(check(url)["State"] in ("DownloadScheduled", "Downloading"), "rescheduled")
            if not gate.reached.wait(90):
                raise AssertionError("no download came")
            status = wait_for_status(url, "Downloading", lambda s: s["State"] == "Downloading", 90)
            expect(status["CurrentFile"] in FILES, "current file: %r" % status)
            expect(int(status["TotalSize"]) > 0, "total size: %r" % status)
            gate.release.set()
            status = wait_for_status(url, "DownloadComplete", lambda s: s["State"] == "DownloadComplete", 90)
            expect(status["ErrorCode"] == "0", "error after the download: %r" % status)
            expect(status["DownloadSchedule"] == "", "the schedule is cleared: %r" % status)
            for name in FILES:
                with open(os.path.join(site, "www", "17.05a", name), "rb") as f:
                    want = f.read()
                path = os.path.join(media, name)
                got = open(path, "rb").read() if os.path.exists(path) else None
                expect(got == want, "%s is not byte-exact in %s" % (name, media))
                expect(not os.path.exists(path + ".parts"), "%s.parts left behind" % name)
            info = open(os.path.join(site, "Veri", "ZentaSys", "ZentaInformation.ini"), encoding="utf-8").read()
            expect("DownloadedVersion=17.05a" in info, "ZentaInformation.ini: " + info)

            # A check-in on the same site.
            short = socket.gethostname()
            try:
                canonical = socket.getaddrinfo(short, None, socket.AF_INET, 0, 0, socket.AI_CANONNAME)[0][3]
            except OSError:
                canonical = short
            domain = canonical[len(short) + 1:] if len(canonical) > len(short) else ""
            key = ref.passphrase_key(PHRASE)
            sealed = ref.seal("ZCS:DC=%s;DBSRV=%s\\SQLEXPRESS" % (domain, short.split(".")[0][:15]), key)
            out = subprocess.run(["perl", CHECKIN_CLIENT, url, sealed, "7", "2024-10-01T14:30:00"],
                                 capture_output=True, timeout=60, check=True).stdout.decode("utf-8").strip()
            expect(out != "EMPTY", "check-in answered the empty result")
            if out != "EMPTY":
                answer = dict(item.split("=", 1) for item in ref.unseal(out.split("\t")[2], key)[4:].split(";"))
                expect(answer.get("STATUS") == "1000", "check-in: %r" % answer)
                expect(len(answer.get("MID", "")) == 32, "machine identifier: %r" % answer)
        except AssertionError as e:
            failures.append(str(e))
        finally:
            gate.release.set()
            ctl("sc", "stop", NAME, check=False)
            wait_until("the stop", lambda: "STOPPED" in ctl("sc", "query", NAME, check=False).stdout.decode(), 60)
            httpd.shutdown()
            if failures:
                log = ctl("eventlog", "list", check=False).stdout.decode("utf-8", "replace")
                failures.append("event log:\n" + log)

    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print("example site: scheduled, downloaded byte-exact, recorded; check-in 1000")
    return 0


if __name__ == "__main__":
    sys.exit(main())
