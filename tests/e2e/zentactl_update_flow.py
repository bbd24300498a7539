#!/usr/bin/env python3
"""zentactl update on the example site: the installed service, started
through the controller, reads the version list from a file server on
loopback; the administrator's tool shows the status (text and JSON) and the
version list, schedules, follows a real download with "watch" (one line per
second into a file) to DownloadComplete, and cancels a running download.

The file server holds a file transfer half-sent until the test releases it,
so no step depends on how fast anything runs; every wait is bounded.
Usage: zentactl_update_flow.py SERVICE_EXE ZENTACTL_EXE REPO_DIR"""

import json
import os
import subprocess
import sys

import sitekit
from sitekit import FILES, soon, wait_until

SERVICE_EXE, CTL_EXE, REPO = sys.argv[1:4]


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
    failures = sitekit.Failures()
    expect = failures.expect

    with sitekit.Site(SERVICE_EXE, CTL_EXE, REPO) as site:
        env, work, media, gate = site.env, site.work, site.media, site.gate

        def update(*args):
            r = site.ctl("update", *args, check=False)
            return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")

        def status():
            code, out, err = update("status", "--json")
            if code != 0:
                raise AssertionError("update status --json: %d %s" % (code, err))
            return json.loads(out)

        def state_is(*states):
            return lambda: (lambda s: s if s["State"] in states else None)(status())

        site.start()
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
            for name, _, want, got in site.downloads():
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
            site.stop()
            if failures or failed:
                print("event log:\n" + site.event_log(), file=sys.stderr)

    return failures.report("zentactl update: status, versions, schedule, cancel during a download, "
                           "watch to DownloadComplete")


if __name__ == "__main__":
    sys.exit(main())
