"""Start-up, the main window and config.xml, driven through the real client."""
import os
import random
import re
import subprocess
import time

import pytest

from conftest import (EXIT_MINUS_1, EXIT_OK, MAIN_TITLE, WINE64, find_windows, make_config, run,
                      screen_size, window_geometry, xdo)

CONFIG_BOX = "Config load failure"


def attr(text, element, name):
    m = re.search(rf"<{element}\b[^>]*\b{name}=\"([^\"]*)\"", text)
    return m.group(1) if m else None


def assert_config_box_without_main_window(client):
    client.start()
    client.wait_window(CONFIG_BOX)
    assert find_windows(MAIN_TITLE) == [], "the box must come before any main window"
    client.dismiss_box(CONFIG_BOX)
    assert client.wait_exit(20) == EXIT_MINUS_1


def test_missing_config_shows_box_and_creates_nothing(client):
    assert_config_box_without_main_window(client)
    assert not os.path.exists(client.config_path)


def _junk(n):
    rnd = random.Random(7)
    return rnd.randbytes(n)


def _nested(levels):
    return (b"<config>" + b"<e>" * levels + b"</e>" * levels + b"</config>")


def _laughs():
    """An entity-expansion file whose settings follow its document type
    declaration, where the parser stops."""
    entities = "".join(' <!ENTITY lol{} "{}">\n'.format(i, ("&lol{};".format(i - 1) if i > 1 else "&lol;") * 10)
                       for i in range(1, 10))
    body = make_config().split("?>", 1)[1]
    return ('<?xml version="1.0"?>\n<!DOCTYPE lolz [\n <!ENTITY lol "lol">\n' + entities + ']>' + body).encode()


def close_unseen_window(client, timeout=60):
    """Closes a client whose window has no size, which X never shows: the
    close request goes to the process's windows, again until the window
    exists to take it. Returns the exit code."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        run([WINE64, "taskkill", "/im", "lumivane.exe"], check=False, cwd=client.workdir)
        try:
            return client.proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            continue
    raise AssertionError(f"client still running {timeout}s after the first close request")


# What the client must make of hostile or broken files: refuse them with the
# configuration box, or start and leave them exactly as they were.
@pytest.mark.parametrize("content,refused,read_only", [
    (b"", True, False),
    (b"<config><window x=\"1\"></config>", True, False),
    (_junk(4096), True, False),
    (_junk(10 * 1024 * 1024), True, False),
    (_nested(10000), True, False),
    (_laughs(), False, False),
    (make_config().encode(), False, True),
], ids=["empty", "malformed", "binary", "junk-10MB", "nested-10000", "entity-expansion", "read-only"])
def test_hostile_config_is_refused_or_left_as_it_was(client, content, refused, read_only):
    client.write_config(content)
    if read_only:
        os.chmod(client.config_path, 0o444)
    if refused:
        assert_config_box_without_main_window(client)
    elif read_only:
        client.start()
        assert client.close_with_system_key(client.wait_window()) == EXIT_OK
    else:
        client.start()
        assert close_unseen_window(client) == EXIT_OK
    with open(client.config_path, "rb") as f:
        assert f.read() == content, "the file must be left byte for byte unchanged"
    if read_only:
        assert not os.stat(client.config_path).st_mode & 0o222, "the file must stay read-only"


@pytest.mark.parametrize("restype,size,rewritten", [
    (0, (1920, 1080), False), (1, (1280, 720), False), (2, (960, 540), False), (3, (640, 360), False),
    (4, (640, 360), True), (-1, (640, 360), True),
])
def test_size_class_gives_window_size_at_configured_place(client, restype, size, rewritten):
    sw, sh = screen_size()
    x, y = (0, 0) if size[0] + 40 > sw or size[1] + 30 > sh else (40, 30)
    original = make_config(x=x, y=y, restype=restype)
    client.write_config(original)
    client.start()
    wid = client.wait_window()
    time.sleep(1.0)
    assert window_geometry(wid) == (x, y, size[0], size[1])
    during = client.read_config()
    if rewritten:
        assert attr(during, "window", "restype") == "3", "an out-of-range class is written back at start-up"
    else:
        assert during == original, "a valid file is not written at start-up"
    assert client.close_with_system_key(wid) == EXIT_OK


def test_system_close_rewrites_config_keeping_unknown_nodes(client):
    text = make_config(x=40, y=30, restype=3).replace('    <sensitive mouse="1" />\n', "")
    client.write_config(text)
    client.start()
    wid = client.wait_window()
    time.sleep(1.0)
    assert client.close_with_system_key(wid) == EXIT_OK
    saved = client.read_config()
    assert "<!-- test configuration -->" in saved
    assert '<unknown keep="yes" />' in saved
    assert "sensitive" not in saved, "a missing element is never created"
    assert attr(saved, "window", "x") == "40" and attr(saved, "window", "y") == "30"
    assert attr(saved, "server", "ip") == "127.0.0.1"
    assert " socksend thread " in client.output()


def test_drag_in_title_bar_moves_window_and_is_saved(client):
    client.write_config(make_config(x=100, y=100, restype=3))
    client.start()
    wid = client.wait_window()
    time.sleep(1.5)
    assert window_geometry(wid)[:2] == (100, 100)
    bar_height = 2 * (360 // 60)  # title bar of a 360-pixel-high window

    # A press below the bar is an ordinary click: the window stays.
    xdo("mousemove", "--sync", 100 + 300, 100 + 200)
    xdo("mousedown", 1)
    xdo("mousemove", "--sync", 100 + 340, 100 + 190)
    xdo("mouseup", 1)
    time.sleep(0.5)
    assert window_geometry(wid)[:2] == (100, 100)

    # A press in the bar drags: 40 right and 10 up.
    xdo("mousemove", "--sync", 100 + 200, 100 + bar_height // 2)
    xdo("mousedown", 1)
    for step in range(1, 5):
        xdo("mousemove", "--sync", 100 + 200 + 10 * step, 100 + bar_height // 2 - 2 * step - (2 if step == 4 else 0))
        time.sleep(0.1)
    xdo("mouseup", 1)
    time.sleep(0.5)
    assert window_geometry(wid)[:2] == (140, 90)
    assert client.close_with_system_key(wid) == EXIT_OK
    saved = client.read_config()
    assert (attr(saved, "window", "x"), attr(saved, "window", "y")) == ("140", "90")


def start_free_display(size):
    """An X server of its own on a display number nothing here holds (other
    test runs start theirs on the same machine); (display, process)."""
    for n in range(91, 60, -1):
        if os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        display = f":{n}"
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", size, "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(50):
            if xvfb.poll() is not None:
                break  # another server took the number first
            if run(["xdpyinfo", "-display", display], check=False).returncode == 0:
                return display, xvfb
            time.sleep(0.1)
        if xvfb.poll() is None:
            xvfb.terminate()
            xvfb.wait()
    raise AssertionError("no X display could be started")


@pytest.fixture
def small_screen():
    """A 1366x768 display of its own; Wine's server is restarted around it so
    the desktop size is taken afresh."""
    display, xvfb = start_free_display("1366x768x24")
    old = os.environ.get("DISPLAY")
    os.environ["DISPLAY"] = display
    run([os.environ.get("WINESERVER", "/usr/lib/wine/wineserver"), "-k"], check=False)
    time.sleep(0.5)
    yield display
    run([os.environ.get("WINESERVER", "/usr/lib/wine/wineserver"), "-k"], check=False)
    os.environ["DISPLAY"] = old or ""
    xvfb.terminate()  # lets Xvfb remove its lock file
    xvfb.wait()


def test_window_larger_than_screen_becomes_screen_at_origin(client, small_screen):
    client.write_config(make_config(x=200, y=100, restype=0))
    client.start()
    wid = client.wait_window(timeout=60)
    time.sleep(1.0)
    assert window_geometry(wid) == (0, 0, 1366, 768)
    assert client.close_with_system_key(wid) == EXIT_OK
    saved = client.read_config()
    assert (attr(saved, "window", "x"), attr(saved, "window", "y")) == ("0", "0")
    assert attr(saved, "window", "restype") == "0"
