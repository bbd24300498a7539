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

import os
import socket
import subprocess
import sys

import sitekit
from sitekit import FILES, wait_until

SERVICE_EXE, CTL_EXE, REPO = sys.argv[1:4]
sys.path.insert(0, os.path.join(REPO, "tests", "webservice"))
import checkin_reference as ref  # noqa: E402

CLIENT = os.path.join(REPO, "examples", "update_client.pl")
CHECKIN_CLIENT = os.path.join(REPO, "tests", "webservice", "checkin_soap_client.pl")
PHRASE = "Zk7#qP2!mW9$rT4&vX1@"

if subprocess.run(["perl", "-MSOAP::Lite", "-e", "1"], capture_output=True).returncode != 0:
    print("SKIP: perl SOAP::Lite is not installed (scripts/setup.sh)")
    sys.exit(77)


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


def soap(url, *args):
    out = subprocess.run(["perl", CLIENT, url] + list(args), capture_output=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError("update_client.pl %s: %s" % (" ".join(args), out.stderr.decode()))
    lines = out.stdout.decode("utf-8").splitlines()
    return dict(line.split("=", 1) for line in lines if "=" in line)


def check(url):
    return soap(url, "check")


def main():
    failures = sitekit.Failures()
    expect = failures.expect

    with sitekit.Site(SERVICE_EXE, CTL_EXE, REPO, quiet=True) as site:
        passfile = os.path.join(site.work, "checkin-passphrase")
        fd = os.open(passfile, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, (PHRASE + "\n").encode())
        os.close(fd)

        site.start(CheckInPassPhraseFile=passfile)
        url = site.url
        try:
            # The engine's first check comes 6 s after the start: a newer
            # version whose files are missing waits for a decision.
            status = wait_for_status(url, "the version list", lambda s: s["Version"] == "17.05a"
                                     and s["State"] == "WaitForAction", 90)
            expect(status["FamilyCode"] == "AB", "family from the site's settings: %r" % status)
            media = site.media
            expect(status["DownloadPath"] == media, "media folder: %r" % status["DownloadPath"])

            # A schedule far ahead: scheduled, nothing moves.
            answer = soap(url, "set", "DownloadSchedule=2030-01-01T02:00")
            expect(answer.get("result") == "true", "SetUpdateParams: %r" % answer)
            status = check(url)
            expect(status["State"] == "DownloadScheduled" and status["DownloadSchedule"] == "2030-01-01T02:00",
                   "after the schedule: %r" % status)

            # A schedule a few seconds ahead: the download timer runs it.
            soap(url, "set", "DownloadSchedule=" + sitekit.soon())
            expect(check(url)["State"] in ("DownloadScheduled", "Downloading"), "rescheduled")
            if not site.gate.reached.wait(90):
                raise AssertionError("no download came")
            status = wait_for_status(url, "Downloading", lambda s: s["State"] == "Downloading", 90)
            expect(status["CurrentFile"] in FILES, "current file: %r" % status)
            expect(int(status["TotalSize"]) > 0, "total size: %r" % status)
            site.gate.release.set()
            status = wait_for_status(url, "DownloadComplete", lambda s: s["State"] == "DownloadComplete", 90)
            expect(status["ErrorCode"] == "0", "error after the download: %r" % status)
            expect(status["DownloadSchedule"] == "", "the schedule is cleared: %r" % status)
            for name, path, want, got in site.downloads():
                expect(got == want, "%s is not byte-exact in %s" % (name, media))
                expect(not os.path.exists(path + ".parts"), "%s.parts left behind" % name)
            info = open(os.path.join(site.dir, "Veri", "ZentaSys", "ZentaInformation.ini"), encoding="utf-8").read()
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
            site.stop()
            if failures:
                failures.append("event log:\n" + site.event_log())

    return failures.report("example site: scheduled, downloaded byte-exact, recorded; check-in 1000")


if __name__ == "__main__":
    sys.exit(main())
