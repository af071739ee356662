"""End-to-end harness: runs the real 64-bit client under wine64 on the X
display and sound server that scripts/test.sh provides.

Each test gets a scratch working folder with the program, its DLLs, res/ and
the config.xml the test writes. The client's windows are found by title with
xdotool; input is injected with xdotool; screenshots come from ImageMagick.
"""
import os
import shutil
import subprocess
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


def xdo(*args, check=True):
    return run(["xdotool", *map(str, args)], check=check).stdout.strip()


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
