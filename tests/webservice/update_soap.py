#!/usr/bin/env python3
"""The update operations from a third-party SOAP client (Perl SOAP::Lite)
against the web module with a started update engine: the first hourly check
finds a newer version on a local HTTP server, the client sets a family and a
schedule a few seconds ahead, the engine downloads at that moment, and the
file in the media folder is byte-exact with DownloadedVersion saved.
Usage: update_soap.py HOST_EXE MAKE_PE_SAMPLE
Exit 77 (skipped) when perl's SOAP::Lite is not installed."""

import functools
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time

HOST_EXE, MAKE_PE = sys.argv[1:3]
CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update_soap_client.pl")
failures = []

if subprocess.run(["perl", "-MSOAP::Lite", "-e", "1"], capture_output=True).returncode != 0:
    print("SKIP: perl SOAP::Lite is not installed (scripts/setup.sh)")
    sys.exit(77)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def client(url, *args):
    return subprocess.run(["perl", CLIENT, url] + list(args), capture_output=True, timeout=60,
                          check=True).stdout.decode("utf-8").rstrip("\n").split("\t")


def wait_for(url, pred, seconds, seen):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        status = client(url, "check")
        if not seen or seen[-1] != status[0]:
            seen.append(status[0])
        if pred(status):
            return status
        time.sleep(0.2)
    return None


with tempfile.TemporaryDirectory() as tmp:
    www = os.path.join(tmp, "www")
    data = os.path.join(tmp, "data")
    os.makedirs(os.path.join(www, "v"))
    os.makedirs(os.path.join(data, "ZentaSys"))
    setup = os.path.join(www, "v", "Setup17.exe")
    subprocess.run([sys.executable, MAKE_PE, setup, "--product-version", "17.5.1.0",
                    "--size", str(8 << 20)], check=True)
    files = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                            functools.partial(Quiet, directory=www))
    threading.Thread(target=files.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % files.server_address[1]
    with open(os.path.join(www, "ZentaSurumlerV17.xml"), "w") as f:
        f.write('<Versions><Version versionID="17.05a" releaseDate="2026-10-01T00:00:00">'
                '<Downloads><File clientGroup="A">%s/v/Setup17.exe</File></Downloads>'
                '</Version></Versions>' % base)

    # Written by a desktop program in the ANSI code page (Windows-1254), with
    # a control character that XML 1.0 cannot carry.
    with open(os.path.join(data, "ZentaSys", "ZentaInformation.ini"), "wb") as f:
        f.write(b"[Update]\r\nLoginInfo=Ba\xfe\xfdk\x01\r\n")

    # The engine's event entries go to a state folder of this test's own.
    env = dict(os.environ, ZENTA_STATE_DIR=os.path.join(tmp, "state"))
    host = subprocess.Popen([HOST_EXE, data, base], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=env)
    try:
        port = int(host.stdout.readline())
        url = "http://127.0.0.1:%d/soap/IClientWebService" % port
        seen = []
        # The first check comes 6 s after the start.
        found = wait_for(url, lambda s: s[1] == "17.05a", 60, seen)
        if not found:
            failures.append("the first check never found 17.05a: %s" % seen)
        elif found[5] != "Başık":
            failures.append("InstallLoginInfo came as %r" % found[5])
        # Far enough ahead that a loaded machine still sees the scheduled state.
        when = time.strftime("%Y-%m-%dT%H:%M:%S", time.localtime(time.time() + 15))
        answer = client(url, "set", "A", when)
        if answer != ["true", "A"]:
            failures.append("SetUpdateParams answered %s" % answer)
        seen = []
        done = wait_for(url, lambda s: s[0] == "DownloadComplete", 90, seen)
        if not done:
            failures.append("no DownloadComplete; states seen: %s" % seen)
        elif "DownloadScheduled" not in seen:
            failures.append("DownloadScheduled was not seen: %s" % seen)
        elif done[4] != "":
            failures.append("the schedule stayed after the download: %r" % done[4])
        media = os.path.join(data, "CLIENT", "Setup17.exe")
        with open(setup, "rb") as a:
            want = a.read()
        got = open(media, "rb").read() if os.path.exists(media) else b""
        if got != want:
            failures.append("media file differs (%d of %d bytes)" % (len(got), len(want)))
        # Written back in the code page it was read in.
        ini = open(os.path.join(data, "ZentaSys", "ZentaInformation.ini"), encoding="cp1254").read()
        if "DownloadedVersion=17.05a" not in ini:
            failures.append("DownloadedVersion not saved:\n" + ini)
        # The client sent the text back as it read it (without the control).
        if "LoginInfo=Başık\n" not in ini:
            failures.append("LoginInfo not written in the code page:\n%r" % ini)
        ids = client(url, "version", "17.05a")
        if ids != ["17.05a"]:
            failures.append("VersionInfo('17.05a') answered %s" % ids)
        refused = client(url, "set", "A", "", "../../outside")
        if refused[0] not in ("false", "0"):
            failures.append("a climbing DownloadPath was taken: %s" % refused)
        if client(url, "check")[0] == "":
            failures.append("the service stopped answering")
    finally:
        host.stdin.close()
        host.wait(timeout=30)
        files.shutdown()

for f in failures:
    print("FAIL:", f)
print("update_soap: %d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
