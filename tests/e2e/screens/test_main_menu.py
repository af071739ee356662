"""The launcher menu as the user sees it: layout, hover, clicks and exit."""
import os
import time

import pytest

from conftest import EXIT_OK, make_config, pixel, run, screenshot, xdo
from menu_geometry import expected_layout

BACKGROUND = (51, 51, 51)
WIN_X, WIN_Y = 40, 30


def distance(a, b):
    return sum(abs(x - y) for x, y in zip(a, b))


def is_grey(p):
    """The background and the gear (white at low opacity) are colourless; the
    item tiles are not."""
    return max(p) - min(p) < 8


def region_contrast(path, x, y, size):
    """Mean distance from the background over a grid inside a square."""
    total, n = 0, 0
    for fx in (0.3, 0.5, 0.7):
        for fy in (0.3, 0.5, 0.7):
            total += distance(pixel(path, int(x + fx * size), int(y + fy * size)), BACKGROUND)
            n += 1
    return total / n


def wait_settled(tmp_path, w, h, timeout=40):
    """Waits until the menu's entrance animation is over: the strip from the
    last item to the right edge (clear of the turning gear) stops changing.
    A window that has not drawn yet is unchanging too, so the strip's right
    edge must already show the menu's background."""
    left = expected_layout(w, h)["items"][3][0]
    region = (WIN_X + left, WIN_Y, w - left, h)
    prev = None
    deadline = time.time() + timeout
    while time.time() < deadline:
        path = screenshot(str(tmp_path / "settle.png"), region)
        cur = run(["convert", path, "-format", "%#", "info:"]).stdout
        drawn = pixel(path, w - left - 3, h // 2) == BACKGROUND
        if drawn and cur == prev:
            return
        prev = cur
        time.sleep(1.0)
    raise AssertionError("the menu never settled")


def click():
    xdo("mousedown", 1)
    time.sleep(0.15)
    xdo("mouseup", 1)


def start_menu(client, tmp_path, restype, w, h):
    client.write_config(make_config(x=WIN_X, y=WIN_Y, restype=restype))
    client.start()
    wid = client.wait_window()
    wait_settled(tmp_path, w, h)
    return wid


def shot(tmp_path, name, w, h):
    return screenshot(str(tmp_path / name), (WIN_X, WIN_Y, w, h))


@pytest.mark.parametrize("restype,w,h", [(3, 640, 360), (1, 1280, 720)])
def test_menu_layout_matches_the_geometry(client, tmp_path, restype, w, h):
    start_menu(client, tmp_path, restype, w, h)
    lay = expected_layout(w, h)
    # Pointer over an empty spot in the lower right, clear of the gear.
    cx, cy = w - 40, h - 60
    xdo("mousemove", "--sync", WIN_X + cx, WIN_Y + cy)
    time.sleep(0.5)
    path = shot(tmp_path, f"menu_{w}.png", w, h)

    # Background away from everything drawn.
    assert pixel(path, w - 5, h // 2) == BACKGROUND

    # Each item is drawn inside its square and nowhere in the gaps between or
    # below (the gear behind them is colourless, the tiles are not).
    for i, (x, y, size) in enumerate(lay["items"]):
        assert region_contrast(path, x, y, size) > 60, f"item {i} not drawn at {x},{y} size {size}"
        assert not is_grey(pixel(path, x + size // 5, y + size // 2)), f"item {i} not drawn at {x},{y}"
        if i < 3:
            gap_x = x + size + (lay["items"][i + 1][0] - x - size) // 2
            assert is_grey(pixel(path, gap_x, y + size // 2)), f"something drawn right of item {i}"
        assert is_grey(pixel(path, x + size // 2, y + size + 6)), f"item {i} taller than {size}"
        assert is_grey(pixel(path, x + size // 2, y - 6)), f"item {i} starts above {y}"

    # The logo's coloured emblem lies within its square and not beyond it.
    lx, ly, ls = lay["logo"]
    inside = [pixel(path, lx + ls * fx // 10, ly + ls * fy // 10) for fx in range(2, 9) for fy in range(2, 7)]
    assert any(not is_grey(p) for p in inside), "logo not drawn"
    for yy in (ly - 3, ly + ls + 3):
        assert all(is_grey(pixel(path, lx + ls * fx // 10, yy)) for fx in range(0, 11)), "logo outside its square"

    # Title bar: light at the top, fading out at its lower edge, over the whole width.
    top = pixel(path, w - 3, 1)
    assert top[0] > BACKGROUND[0] + 30
    assert distance(pixel(path, w - 3, lay["bar"] + 2), BACKGROUND) < 10

    # The drawn cursor: a light ring of radius 10 around the pointer, hollow inside.
    ring = max(sum(pixel(path, cx + dx, cy + dy)) for dx, dy in ((10, 0), (-10, 0), (0, 10), (0, -10)))
    assert ring > 3 * 150
    assert pixel(path, cx, cy) == BACKGROUND
    client.kill()


def test_hover_click_no_function_and_exit(client, tmp_path):
    w, h = 640, 360
    start_menu(client, tmp_path, 3, w, h)
    items = expected_layout(w, h)["items"]

    x, y, size = items[2]
    cold = region_contrast(shot(tmp_path, "cold.png", w, h), x, y, size)
    xdo("mousemove", "--sync", WIN_X + x + size // 2, WIN_Y + y + size // 2)
    time.sleep(0.5)
    hot = region_contrast(shot(tmp_path, "hot.png", w, h), x, y, size)
    assert hot > cold + 5, "hovering must raise the item's opacity"

    # "No function": the menu fades out, then comes back. The button flag is
    # polled once a frame, so the press lasts as long as a person's would.
    click()
    xdo("mousemove", "--sync", WIN_X + w - 40, WIN_Y + h - 60)
    seen = []
    t_end = time.time() + 2.0
    while time.time() < t_end:
        seen.append(region_contrast(shot(tmp_path, "fading.png", w, h), *items[3]))
    wait_settled(tmp_path, w, h)
    back = region_contrast(shot(tmp_path, "back.png", w, h), *items[3])
    assert min(seen) < back - 40, f"menu did not fade out ({min(seen):.0f} vs {back:.0f})"
    assert back > 150, "menu did not come back"

    # Exit: fades out and ends the program normally, saving the configuration.
    before = os.path.getmtime(client.config_path)
    x, y, size = items[3]
    xdo("mousemove", "--sync", WIN_X + x + size // 2, WIN_Y + y + size // 2)
    time.sleep(0.2)
    click()
    assert client.wait_exit(20) == EXIT_OK
    assert os.path.getmtime(client.config_path) > before
    assert 'x="40"' in client.read_config()


def test_missing_images_are_left_out_and_start_up_goes_on(client, tmp_path):
    """Without the gear and the third item's picture the rest of the menu is
    drawn as usual; the missing item can't be chosen."""
    w, h = 640, 360
    os.remove(os.path.join(client.workdir, "res", "main-gear-white.png"))
    os.remove(os.path.join(client.workdir, "res", "menu3.png"))
    start_menu(client, tmp_path, 3, w, h)
    path = shot(tmp_path, "missing.png", w, h)
    items = expected_layout(w, h)["items"]
    for i in (0, 1, 3):
        x, y, size = items[i]
        assert not is_grey(pixel(path, x + size // 5, y + size // 2)), f"item {i} missing"
    x, y, size = items[2]
    assert region_contrast(path, x, y, size) == 0, "the missing item leaves background"
    # Where the gear would turn (centre at a third of its side) is plain background.
    gear = expected_layout(w, h)["gear"]
    assert pixel(path, gear // 3 - gear // 4, gear // 3) == BACKGROUND

    xdo("mousemove", "--sync", WIN_X + x + size // 2, WIN_Y + y + size // 2)
    click()
    time.sleep(1.5)
    assert region_contrast(shot(tmp_path, "after.png", w, h), *items[3]) > 150, "nothing was chosen"


def test_no_sound_server_leaves_sound_out(client, tmp_path, monkeypatch):
    """With no sound server to talk to there is no sound device; the menu
    still comes up and the program closes normally."""
    monkeypatch.setenv("PULSE_SERVER", "unix:/nonexistent/lumivane-no-sound")
    w, h = 640, 360
    wid = start_menu(client, tmp_path, 3, w, h)
    path = shot(tmp_path, "silent.png", w, h)
    x, y, size = expected_layout(w, h)["items"][3]
    assert region_contrast(path, x, y, size) > 60
    assert client.close_with_system_key(wid) == EXIT_OK
