"""End-to-end harness: runs the real 64-bit client under wine64 on the X
display and sound server that scripts/test.sh provides.

Each test gets a scratch working folder with the program, its DLLs, res/ and
the config.xml the test writes. The client's windows are found by title with
xdotool; input is injected with xdotool; screenshots come from ImageMagick.
"""
import os
import re
import select
import shutil
import socket
import subprocess
import threading
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("LUMI_BUILD_DIR", os.path.join(ROOT, "build", "x86_64"))
WINE64 = os.environ.get("WINE64", "/usr/lib/wine/wine64")
WINESERVER = os.path.join(os.path.dirname(WINE64), "wineserver")
MAIN_TITLE = "Lumivane win32 client"

# Exit codes as the Linux side sees them (Wine passes the low byte).
EXIT_OK = 0
EXIT_MINUS_1 = 255
EXIT_MINUS_2 = 254

FULL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<config>
    <!-- test configuration -->
    <window x="{x}" y="{y}" restype="{restype}" cleartype="1" />
    <output fullscreen="{fullscreen}" />
    <input kbd="0" mouse="0" joystick="0" />
    <sensitive mouse="1" />
    <server ip="{ip}" />
    <unknown keep="yes" />
</config>
"""


def make_config(x=40, y=30, restype=3, fullscreen=0, ip="127.0.0.1"):
    return FULL_CONFIG.format(x=x, y=y, restype=restype, fullscreen=fullscreen, ip=ip)


def run(cmd, check=True, **kw):
    return subprocess.run(cmd, check=check, capture_output=True, text=True, **kw)


# The X server may refuse a new connection for a moment while Wine's
# programs end together (seen once, right after a session end): xdotool then
# cannot reach the display at all, and is simply run again.
X_REFUSAL = "Can't open display"
X_REFUSAL_RETRY_SECONDS = 10


def xdo(*args, check=True):
    deadline = time.time() + X_REFUSAL_RETRY_SECONDS
    while True:
        r = run(["xdotool", *map(str, args)], check=False)
        if r.returncode == 0 or X_REFUSAL not in r.stderr or time.time() > deadline:
            break
        time.sleep(0.2)
    if check:
        r.check_returncode()
    return r.stdout.strip()


def screen_size():
    out = run(["xdpyinfo"]).stdout
    for line in out.splitlines():
        if "dimensions:" in line:
            w, h = line.split()[1].split("x")
            return int(w), int(h)
    raise RuntimeError("no screen size")


def find_windows(title):
    r = run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], check=False)
    return [int(w) for w in r.stdout.split()]


def window_geometry(wid):
    out = xdo("getwindowgeometry", "--shell", wid)
    vals = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(vals["X"]), int(vals["Y"]), int(vals["WIDTH"]), int(vals["HEIGHT"])


def screenshot(path, geometry=None):
    """Grabs the root window (optionally a crop of it) into a PNG."""
    cmd = ["import", "-silent", "-window", "root"]
    if geometry:
        x, y, w, h = geometry
        cmd += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    run(cmd + [path])
    return path


def pixel(path, x, y):
    out = run(["convert", path, "-format", f"%[fx:int(255*p{{{x},{y}}}.r)],"
               f"%[fx:int(255*p{{{x},{y}}}.g)],%[fx:int(255*p{{{x},{y}}}.b)]", "info:"]).stdout
    return tuple(int(v) for v in out.split(","))


class Client:
    """One run of the client in its own working folder."""

    def __init__(self, workdir):
        self.workdir = str(workdir)
        self.proc = None

    @property
    def config_path(self):
        return os.path.join(self.workdir, "config.xml")

    def write_config(self, text):
        with open(self.config_path, "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)

    def read_config(self):
        with open(self.config_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def start(self):
        self.proc = subprocess.Popen([WINE64, "lumivane.exe"], cwd=self.workdir,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        return self

    def wait_window(self, title=MAIN_TITLE, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            wins = find_windows(title)
            if wins:
                return wins[0]
            if self.proc.poll() is not None:
                raise AssertionError(f"client exited with {self.proc.returncode} before '{title}' appeared")
            time.sleep(0.2)
        raise AssertionError(f"no window '{title}' within {timeout}s")

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"client still running after {timeout}s")

    def output(self):
        if self.proc and self.proc.stdout and self.proc.poll() is not None:
            return self.proc.stdout.read().decode("utf-8", "replace")
        return ""

    def close_with_system_key(self, wid, timeout=40):
        """Alt+F4, the system close key; returns the exit code. Right after a
        window appears Wine may not have given it the keyboard yet, so the key
        is pressed again if need be, as a person would."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            xdo("windowfocus", "--sync", wid, check=False)
            xdo("key", "--window", wid, "alt+F4", check=False)
            try:
                return self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                continue
        raise AssertionError(f"client still running {timeout}s after the close key")

    def dismiss_box(self, title, timeout=30):
        wid = self.wait_window(title, timeout)
        xdo("windowactivate", "--sync", wid, check=False)
        xdo("key", "--window", wid, "Return", check=False)
        deadline = time.time() + 10
        while find_windows(title) and time.time() < deadline:
            xdo("key", "--window", wid, "Return", check=False)
            time.sleep(0.3)
        return wid

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def client(tmp_path):
    """A client in a scratch folder with the program, its DLLs and res/."""
    work = tmp_path / "client"
    work.mkdir()
    for name in os.listdir(BUILD):
        if name == "lumivane.exe" or name.lower().endswith(".dll"):
            shutil.copy(os.path.join(BUILD, name), work / name)
    shutil.copytree(os.path.join(ROOT, "res"), work / "res")
    c = Client(work)
    yield c
    c.kill()


@pytest.fixture(autouse=True)
def park_pointer():
    """Every test starts with the pointer in a neutral corner."""
    xdo("mousemove", 0, 0, check=False)
    yield


# --- the server's input port ---------------------------------------------------------

INPUT_PORT = 8803
SOCKSEND_START_LINE = re.compile(r" socksend thread \.\.\. \r?\n ")
SOCKSEND_END_LINE = re.compile(r" \.\.\. socksend thread \r?\n ")


class InputListener:
    """Stands in for the server's input port: accepts every connection and
    keeps each NUL-terminated message."""

    def __init__(self, address, port=INPUT_PORT):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((address, port))
        self.sock.listen(4)
        self.connections = 0
        self.messages = []
        self._peers = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        pending = {}
        while not self._stop.is_set():
            with self._lock:
                peers = list(self._peers)
            ready, _, _ = select.select([self.sock] + peers, [], [], 0.05)
            for s in ready:
                if s is self.sock:
                    peer, _ = self.sock.accept()
                    with self._lock:
                        self._peers.append(peer)
                        self.connections += 1
                    continue
                try:
                    data = s.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    with self._lock:
                        if s in self._peers:
                            self._peers.remove(s)
                    s.close()
                    continue
                buf = pending.get(s, b"") + data
                *complete, pending[s] = buf.split(b"\0")
                with self._lock:
                    self.messages.extend(m.decode("ascii", "replace") for m in complete)

    def count(self):
        with self._lock:
            return len(self.messages)

    def texts(self, start=0):
        with self._lock:
            return self.messages[start:]

    def wait_for(self, predicate, timeout, start=0, what="a message"):
        """Index and text of the first message from start on that satisfies
        predicate."""
        deadline = time.time() + timeout
        while True:
            with self._lock:
                for i in range(start, len(self.messages)):
                    if predicate(self.messages[i]):
                        return i, self.messages[i]
            if time.time() > deadline:
                raise AssertionError(f"{what} did not arrive within {timeout}s; last: {self.texts()[-5:]}")
            time.sleep(0.02)

    def wait_connected(self, timeout):
        deadline = time.time() + timeout
        while self.connections == 0:
            if time.time() > deadline:
                raise AssertionError(f"no connection to the input port within {timeout}s")
            time.sleep(0.05)

    def drop_connections(self):
        """The server going away: every accepted connection is closed."""
        with self._lock:
            peers, self._peers = self._peers, []
        for peer in peers:
            peer.close()

    def close(self):
        self._stop.set()
        self._thread.join()
        self.drop_connections()
        self.sock.close()


def unanswering_listener(address, port=INPUT_PORT):
    """A listener that never accepts, its accept queue filled: a further
    connection attempt to it gets no answer and stays pending. Returns the
    sockets to close afterwards."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(0)
    held = [listener]
    for _ in range(16):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        held.append(filler)
        filler.connect_ex((address, port))
        _, writable, _ = select.select([], [filler], [], 0.5)
        if not writable:
            return held
    raise AssertionError("the accept queue never filled up")


def syn_sent_to(port):
    """Connections of this network namespace still waiting for an answer
    (SYN_SENT) to the given port."""
    count = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            remote_port = int(fields[2].split(":")[1], 16)
            if remote_port == port and fields[3] == "02":
                count += 1
    return count


def close_with_one_key(client, wid, focus_timeout=20, exit_timeout=30):
    """Presses Alt+F4 once, after the window has the keyboard (Wine may give
    it a moment after the window appears). Returns the exit code and the
    seconds from the key to the process's end; the code is None when the
    process was still running `exit_timeout` seconds later."""
    deadline = time.time() + focus_timeout
    while xdo("getwindowfocus", check=False) != str(wid):
        if time.time() > deadline:
            raise AssertionError("the window never got the keyboard")
        xdo("windowactivate", "--sync", wid, check=False)
        xdo("windowfocus", "--sync", wid, check=False)
        time.sleep(0.2)
    pressed = time.time()
    xdo("key", "--window", wid, "alt+F4", check=False)
    try:
        code = client.proc.wait(timeout=exit_timeout)
    except subprocess.TimeoutExpired:
        return None, None
    return code, time.time() - pressed
