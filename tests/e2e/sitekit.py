"""What the end-to-end flows on the example site share: a file server on
loopback whose Gate holds a transfer half-sent until the test releases it,
the site prepared as scripts/run.sh does, and the service installed and
started through the controller with its own state folder."""

import datetime
import functools
import http.server
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading
import time

NAME = "ZentaDesktopClientWService"
PARAMS = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\%s\\Parameters" % NAME
FILES = ("Setup17.exe", "Plus17.exe")  # family AB takes both


class Gate:
    """Holds the next file transfer half-way until released; arm() again
    for the transfer after."""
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


def soon():
    """A schedule a few seconds ahead, local time, as the schedule takes it."""
    return (datetime.datetime.now() + datetime.timedelta(seconds=3)).strftime("%Y-%m-%dT%H:%M:%S")


class Failures(list):
    """The failed expectations of one run, reported together at the end."""
    def expect(self, cond, message):
        if not cond:
            self.append(message)

    def report(self, success):
        if self:
            print("\n".join(self), file=sys.stderr)
            return 1
        print(success)
        return 0


class Site:
    """The example site in a temporary folder with its file server running;
    start() installs and starts the service on it, stop() stops both."""
    def __init__(self, service_exe, ctl_exe, repo, quiet=False):
        self.service_exe, self.ctl_exe, self.repo, self.quiet = service_exe, ctl_exe, repo, quiet

    def __enter__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.work = self._tmp.name
        try:
            state = os.path.join(self.work, "state")
            os.mkdir(state)
            self.env = dict(os.environ, ZENTA_STATE_DIR=state, ZENTA_SERVICE_ACCOUNTS="off")
            self.gate = Gate()
            self.dir = os.path.join(self.work, "site")
            self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                         make_handler(os.path.join(self.dir, "www"), self.gate))
            self.httpd.daemon_threads = True
            threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
            self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
            subprocess.run(["bash", os.path.join(self.repo, "scripts", "prepare_site.sh"),
                            os.path.join(self.repo, "examples", "site"), self.dir, self.base], check=True,
                           timeout=60, stdout=subprocess.DEVNULL if self.quiet else None)
            self.media = os.path.join(self.dir, "Veri", "CLIENT")
        except BaseException:
            self._tmp.cleanup()
            raise
        return self

    def __exit__(self, *exc):
        self._tmp.cleanup()

    def ctl(self, *args, check=True):
        return subprocess.run([self.ctl_exe] + list(args), env=self.env, capture_output=True, timeout=120,
                              check=check)

    def start(self, **params):
        """Installs the service on the site with UpdateWebHost set to the file
        server, plus the Parameters values given, and starts it."""
        self.port = free_port()
        subprocess.run([self.service_exe, "/install", "/silent", "/Port=%d" % self.port,
                        "/INI=" + os.path.join(self.dir, "DATABASE.INI")],
                       env=self.env, check=True, capture_output=True, timeout=60)
        for name, value in [("UpdateWebHost", self.base)] + list(params.items()):
            self.ctl("reg", "add", PARAMS, "/v", name, "/d", value, "/f")
        started = self.ctl("sc", "start", "--wait=60", NAME, check=False)
        if started.returncode != 0:
            raise AssertionError("sc start: " + started.stdout.decode() + started.stderr.decode())
        self.url = "http://127.0.0.1:%d/soap/IClientWebService" % self.port

    def stop(self):
        """Lets a held transfer go, stops the service and the file server."""
        self.gate.release.set()
        self.ctl("sc", "stop", NAME, check=False)
        wait_until("the stop", lambda: "STOPPED" in self.ctl("sc", "query", NAME, check=False).stdout.decode(), 60)
        self.httpd.shutdown()

    def event_log(self):
        return self.ctl("eventlog", "list", check=False).stdout.decode("utf-8", "replace")

    def downloads(self):
        """For each of the version's files: its name, its path in the media
        folder, the bytes served and the bytes there (None when missing)."""
        for name in FILES:
            with open(os.path.join(self.dir, "www", "17.05a", name), "rb") as f:
                want = f.read()
            path = os.path.join(self.media, name)
            got = open(path, "rb").read() if os.path.exists(path) else None
            yield name, path, want, got
