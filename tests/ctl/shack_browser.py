"""A shack for the served page: the simulated switch on a pty in a port directory, the real
`quorvan-ctl serve` on a free loopback port, and headless Debian chromium driven by selenium.
Used by browser_test.py and scripts/screenshot-serve."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

CHROMIUM_NAMES = ("chromium", "chromium-browser")


def find_chromium():
    """chromium from $CHROMIUM, else the first on PATH; None when there is none."""
    given = os.environ.get("CHROMIUM")
    if given:
        return shutil.which(given) or (given if os.access(given, os.X_OK) else None)
    for name in CHROMIUM_NAMES:
        found = shutil.which(name)
        if found:
            return found
    return None


def find_chromedriver():
    return os.environ.get("CHROMEDRIVER") or shutil.which("chromedriver")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Output:
    """A process's output lines, gathered by a thread, with waits on them."""

    def __init__(self, stream):
        self.lines = []
        self._cv = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in stream:
            with self._cv:
                self.lines.append(raw.rstrip("\n"))
                self._cv.notify_all()
        with self._cv:
            self.lines.append(None)  # end of output
            self._cv.notify_all()

    def count(self, pattern):
        rx = re.compile(pattern)
        with self._cv:
            return sum(1 for line in self.lines if line is not None and rx.search(line))

    def wait_for(self, pattern, timeout, at_least=1):
        """The at_least-th line that matches; raises with the output when it does not come."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                hits = [l for l in self.lines if l is not None and rx.search(l)]
                if len(hits) >= at_least:
                    return hits[at_least - 1]
                left = deadline - time.monotonic()
                if left <= 0 or None in self.lines:
                    raise AssertionError("never saw /%s/ (%d times) in:\n%s"
                                         % (pattern, at_least, self.text()))
                self._cv.wait(left)

    def text(self):
        return "\n".join(l for l in self.lines if l is not None)


class Shack:
    """The simulated switch (as Com3 in a port directory) and the server in front of it."""

    def __init__(self, ctl, simulator, sim_args=(), names=None):
        self.ctl = ctl
        self.simulator = simulator
        self.work = tempfile.mkdtemp(prefix="quorvan-page-")
        self.ports = os.path.join(self.work, "ports")
        os.mkdir(self.ports, 0o700)
        self.config = os.path.join(self.work, "config")
        os.makedirs(os.path.join(self.config, "quorvan"))
        if names:
            with open(os.path.join(self.config, "quorvan", "antennas"), "w") as f:
                for number, name in sorted(names.items()):
                    f.write("%d = %s\n" % (number, name))
        self.env = dict(os.environ, QUORVAN_PORT_DIR=self.ports, XDG_CONFIG_HOME=self.config,
                        QUORVAN_TRACE=os.path.join(self.work, "trace.log"))
        self.env.pop("QUORVAN_PORT", None)
        self.sim = subprocess.Popen(
            [simulator, "--port-dir", self.ports, "--com", "3", "--log", *sim_args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.wire = Output(self.sim.stdout)
        self.wire.wait_for(r"^ready", 10)
        self.server = None
        self.server_out = None
        self.port = None
        self.url = None

    def command(self, line):
        """A line to the simulator's standard input; returns its reply."""
        before = self.wire.count(r"^(ok|error)")
        self.sim.stdin.write(line + "\n")
        self.sim.stdin.flush()
        return self.wire.wait_for(r"^(ok|error)", 10, before + 1)

    def start_server(self, port=None, host="127.0.0.1", args=()):
        """quorvan-ctl serve on HOST (loopback: no token), with ARGS; on the port given (a
        restart), else on a free one. Returns the address it prints, with ?token= where it needs
        one."""
        last = ""
        for _ in range(1 if port else 5):
            candidate = port or free_port()
            proc = subprocess.Popen(
                [self.ctl, "serve", "--listen", "%s:%d" % (host, candidate), *args], env=self.env,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                text=True)
            out = Output(proc.stdout)
            try:
                line = out.wait_for(r"^http://%s:%d/" % (re.escape(host), candidate), 15)
            except AssertionError:
                proc.kill()
                proc.wait()
                last = out.text()
                continue
            self.server, self.server_out, self.port = proc, out, candidate
            self.url = line.strip()
            return self.url
        raise AssertionError("quorvan-ctl serve did not start:\n" + last)

    def stop_server(self):
        if self.server:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
            self.server = None

    def close(self):
        self.stop_server()
        if self.sim.poll() is None:
            try:
                self.sim.stdin.write("quit\n")
                self.sim.stdin.close()
                self.sim.wait(10)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.sim.kill()
                self.sim.wait()
        shutil.rmtree(self.work, ignore_errors=True)


def start_browser(chromium, size=(1280, 800), mobile=None, dark=False):
    """A fresh headless chromium; mobile: (width, height, pixel ratio) for mobile emulation."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = tempfile.mkdtemp(prefix="quorvan-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = chromium
    for arg in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-dev-shm-usage", "--user-data-dir=" + profile,
                "--window-size=%d,%d" % size, "--hide-scrollbars"):
        opts.add_argument(arg)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # chromium's sandbox refuses to run as root
    if dark:
        opts.add_argument("--force-dark-mode")
    if mobile:
        width, height, ratio = mobile
        opts.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": width, "height": height, "pixelRatio": ratio,
                              "touch": True, "mobile": True},
            "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 "
                         "(KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36"})
    service = Service(executable_path=find_chromedriver() or "chromedriver")
    driver = webdriver.Chrome(service=service, options=opts)
    driver.quorvan_profile = profile
    return driver


def quit_browser(driver):
    profile = getattr(driver, "quorvan_profile", None)
    try:
        driver.quit()
    finally:
        if profile:
            shutil.rmtree(profile, ignore_errors=True)
