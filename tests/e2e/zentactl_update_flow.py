#!/usr/bin/env python3
"""zentactl update on the example site: the installed service, started
through the controller, reads the version list from a file server on
loopback; the administrator's tool shows the status (text and JSON) and the
version list, schedules, follows a real download with "watch" (one line per
second into a file) to DownloadComplete, and cancels a running download.

The file server holds a file transfer half-sent until the test releases it,
so no step depends on how fast anything runs; every wait is bounded.
Usage: zentactl_update_flow.py SERVICE_EXE ZENTACTL_EXE REPO_DIR"""

import datetime
import functools
import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVICE_EXE, CTL_EXE, REPO = sys.argv[1:4]
NAME = "ZentaDesktopClientWService"
PARAMS = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters" % NAME
FILES = ("Setup17.exe", "Plus17.exe")  # family AB takes both


class Gate:
    """Holds the next file transfer half-way until released."""
    def __init__(self):
        self.lock = threading.Lock()
        self.arm()

    def arm(self):
        with self.lock:
            self.reached = threading.Event()
            self.release = threading.Event()
            self.armed = True


def make_handler(root, gate):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def copyfile(self, source, outputfile):
            with gate.lock:
                hold = self.command == "GET" and self.path.endswith(".exe") and gate.armed
                gate.armed = gate.armed and not hold
                reached, release = gate.reached, gate.release
            if not hold:
                return super().copyfile(source, outputfile)
            data = source.read()
            outputfile.write(data[:len(data) // 2])
            outputfile.flush()
            reached.set()
            release.wait(120)
            # The rest in small pieces: a cancel that the client noticed
            # ends the transfer at the next piece and leaves it short.
            try:
                for at in range(len(data) // 2, len(data), 1024):
                    outputfile.write(data[at:at + 1024])
                    outputfile.flush()
                    time.sleep(0.02)
            except (BrokenPipeError, ConnectionResetError):
                pass

        def log_message(self, *args):
            pass
    return functools.partial(Handler, directory=root)


def wait_until(what, pred, timeout, last=None):
    until = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > until:
            raise AssertionError("timed out waiting for " + what + (": " + str(last()) if last else ""))
        time.sleep(0.2)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def soon():
    """A schedule a few seconds ahead, local time, as --at takes it."""
    return (datetime.datetime.now() + datetime.timedelta(seconds=3)).strftime("%Y-%m-%dT%H:%M:%S")


class Watch:
    """zentactl update watch with its output in files (not a terminal)."""
    def __init__(self, ctl_argv, env, work, name):
        self.out_path = os.path.join(work, name + ".out")
        self.err_path = os.path.join(work, name + ".err")
        self.proc = subprocess.Popen(["timeout", "180"] + ctl_argv + ["update", "watch"], env=env,
                                     stdout=open(self.out_path, "wb"), stderr=open(self.err_path, "wb"))

    def out(self):
        return open(self.out_path, encoding="utf-8").read()

    def err(self):
        return open(self.err_path, encoding="utf-8").read()

    def shows(self, text, times=1):
        return self.out().count(text) >= times

    def wait(self):
        return self.proc.wait(200)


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

        def update(*args):
            r = ctl("update", *args, check=False)
            return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")

        def status():
            code, out, err = update("status", "--json")
            if code != 0:
                raise AssertionError("update status --json: %d %s" % (code, err))
            return json.loads(out)

        def state_is(*states):
            return lambda: (lambda s: s if s["State"] in states else None)(status())

        gate = Gate()
        site = os.path.join(work, "site")
        httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                make_handler(os.path.join(site, "www"), gate))
        httpd.daemon_threads = True
        threading.Thread(target=httpd.serve_forever, daemon=True).start()
        base = "http://127.0.0.1:%d" % httpd.server_address[1]
        subprocess.run(["bash", os.path.join(REPO, "scripts", "prepare_site.sh"),
                        os.path.join(REPO, "examples", "site"), site, base], check=True, timeout=60)
        media = os.path.join(site, "Veri", "CLIENT")

        port = free_port()
        subprocess.run([SERVICE_EXE, "/install", "/silent", "/Port=%d" % port,
                        "/INI=" + os.path.join(site, "DATABASE.INI")],
                       env=env, check=True, capture_output=True, timeout=60)
        ctl("reg", "add", PARAMS, "/v", "UpdateWebHost", "/d", base, "/f")
        started = ctl("sc", "start", "--wait=60", NAME, check=False)
        if started.returncode != 0:
            raise AssertionError("sc start: " + started.stdout.decode() + started.stderr.decode())
        watches = []
        failed = True
        try:
            # The engine's first check comes 6 s after the start.
            s = wait_until("the version list",
                           lambda: (lambda s: s if s["Version"] == "17.05a" and s["State"] == "WaitForAction"
                                    else None)(status()), 90, status)
            expect(s["FamilyCode"] == "AB" and s["DownloadPath"] == media, "status: %r" % s)
            code, out, _ = update("status")
            expect(code == 0 and "State:                  WaitForAction\n" in out
                   and "Version found:          17.05a\n" in out
                   and "Download folder:        %s\n" % media in out, "status text: %s" % out)

            code, out, err = update("versions")
            expect(code == 0 and 'versionID="17.04f"' in out and 'versionID="17.05a"' in out
                   and "\n  <Version" in out, "versions: %d %s %s" % (code, out, err))
            code, out, err = update("versions", "17.05a")
            expect(code == 0 and 'versionID="17.05a"' in out and "17.04f" not in out,
                   "versions 17.05a: %d %s %s" % (code, out, err))

            # A schedule far ahead: scheduled, nothing moves.
            code, out, err = update("schedule", "--at", "2030-01-01T02:00")
            expect(code == 0 and "State:                  DownloadScheduled\n" in out
                   and "Download schedule:      2030-01-01T02:00\n" in out, "schedule: %s %s" % (out, err))

            # Cancel during a download: the transfer is held half-way while
            # the watch sees it, then the cancel reaches the downloader.
            code, out, err = update("schedule", "--at", soon())
            expect(code == 0, "schedule soon: " + err)
            if not gate.reached.wait(90):
                raise AssertionError("no download came")
            wait_until("Downloading", state_is("Downloading"), 60)
            watch = Watch([CTL_EXE], env, work, "cancel")
            watches.append(watch)
            wait_until("a progress line", lambda: watch.shows("Downloading "), 30)
            code, out, err = update("cancel")
            expect(code == 0 and "State:                  Canceling\n" in out, "cancel: %s %s" % (out, err))
            wait_until("the watch to see the cancel", lambda: watch.shows("Canceling: "), 30)
            gate.release.set()
            code = watch.wait()
            expect(code == 1, "watch after cancel exit %d: %s" % (code, watch.err()))
            expect(watch.err() == "zentactl update: the download was canceled (state WaitForAction)\n",
                   "watch after cancel: " + watch.err())
            s = wait_until("WaitForAction after the cancel", state_is("WaitForAction"), 60)
            expect(s["DownloadSchedule"] == "" and s["ErrorCode"] == 0, "after the cancel: %r" % s)

            # A real download, followed to the end.
            gate.arm()
            code, out, err = update("schedule", "--at", soon())
            expect(code == 0, "schedule soon: " + err)
            watch = Watch([CTL_EXE], env, work, "download")
            watches.append(watch)
            if not gate.reached.wait(90):
                raise AssertionError("no second download came: %r" % status())
            wait_until("two progress lines", lambda: watch.shows("Downloading ", 2), 30)
            gate.release.set()
            code = watch.wait()
            out = watch.out()
            expect(code == 0, "watch exit %d: %s" % (code, watch.err()))
            lines = out.splitlines()
            progress = [l for l in lines if l.startswith("Downloading ")]
            expect(len(progress) >= 2 and all(" of " in l and ", total " in l for l in progress),
                   "progress lines: " + out)
            expect(any(l.split(" ")[1] in FILES for l in progress), "file names: " + out)
            expect("\r" not in out and "\x1b" not in out, "terminal codes in a file: %r" % out)
            expect(lines and lines[-1].startswith("Download complete: version 17.05a, ")
                   and lines[-1].endswith(" in " + media), "last line: " + out)
            s = status()
            expect(s["State"] == "DownloadComplete", "after the download: %r" % s)
            for name in FILES:
                with open(os.path.join(site, "www", "17.05a", name), "rb") as f:
                    want = f.read()
                path = os.path.join(media, name)
                got = open(path, "rb").read() if os.path.exists(path) else None
                expect(got == want, "%s is not byte-exact in %s" % (name, media))

            # Once complete, watch has nothing to wait for.
            code, out, _ = update("watch")
            expect(code == 0 and out.startswith("Download complete: version 17.05a"), "watch: " + out)
            failed = False
        finally:
            gate.release.set()
            for w in watches:
                if w.proc.poll() is None:
                    w.proc.kill()
                    w.proc.wait()
            ctl("sc", "stop", NAME, check=False)
            wait_until("the stop", lambda: "STOPPED" in ctl("sc", "query", NAME, check=False).stdout.decode(), 60)
            httpd.shutdown()
            if failures or failed:
                log = ctl("eventlog", "list", check=False).stdout.decode("utf-8", "replace")
                print("event log:\n" + log, file=sys.stderr)

    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    print("zentactl update: status, versions, schedule, cancel during a download, watch to DownloadComplete")
    return 0


if __name__ == "__main__":
    sys.exit(main())
