"""Remote input against a listener of the test's own on the server's input
port: keys typed and mouse moves made with xdotool reach it in play mode as
the channel's messages, and only then; a listener that comes late, goes away
or never answers.

The listener and the test RTSP server share a fresh loopback address, which
the client takes as its server.
"""
import os
import subprocess
import sys
import time

import pytest

from conftest import (EXIT_OK, WINE64, INPUT_PORT, SOCKSEND_END_LINE, SOCKSEND_START_LINE, InputListener, close_with_one_key,
                      find_windows, make_config, syn_sent_to, unanswering_listener, xdo)

# The stream screen's own helpers: how the menu items are reached, how the
# screen is left, what the window shows.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "screens"))
from test_stream_screen import (PLAY, VIEW, WIN_X, WIN_Y, RESTYPE, W, H, changed_pixels, enter,  # noqa: E402,F401
                                fresh_address, grab, menu_drawn, point, return_to_menu, rtsp_server, video_shown,
                                wait_for)

SENSITIVITY = 2
RELEASED = "k 0 0 0 0 0 0 0 0@"
MOUSE_AT_REST = "m 0 0 0 0 0 @"
# Long enough for dozens of sender passes.
QUIET_SECONDS = 1.5
MESSAGE_TIMEOUT = 10
CONNECT_TIMEOUT = 30
# Where the second program's window goes: clear of the client's.
OTHER_AT = (760, 520)


def start(client, address, sensitivity=SENSITIVITY):
    config = make_config(x=WIN_X, y=WIN_Y, restype=RESTYPE, ip=address)
    client.write_config(config.replace('<sensitive mouse="1" />', f'<sensitive mouse="{sensitivity}" />'))
    client.start()
    wid = client.wait_window()
    wait_for(menu_drawn, 30, "the menu")
    return wid


def in_front(wid, listener):
    """Gives the client's window the keyboard focus, as a click would with a
    window manager, and waits until its keyboard messages flow."""
    xdo("windowfocus", "--sync", wid)
    start = listener.count()
    listener.wait_for(lambda m: m.startswith("k "), MESSAGE_TIMEOUT, start, "keyboard messages in front")


def press(listener, keys, expected, what):
    """Holds the keys down until the expected message arrives, then lets go."""
    start = listener.count()
    for key in keys:
        xdo("keydown", key)
    try:
        seen, _ = listener.wait_for(lambda m: m == expected, MESSAGE_TIMEOUT, start, what)
    finally:
        for key in reversed(keys):
            xdo("keyup", key)
    listener.wait_for(lambda m: m == RELEASED, MESSAGE_TIMEOUT, seen + 1, f"{what} released")


def quiet(listener, action=None, seconds=QUIET_SECONDS):
    """Messages that arrive while the action is done and shortly after."""
    start = listener.count()
    if action:
        action()
    time.sleep(seconds)
    return listener.texts(start)


def type_and_move():
    xdo("type", "--delay", "30", "hello")
    xdo("mousemove_relative", "--", 15, 9)
    xdo("click", 3)


def pointer():
    out = xdo("getmouselocation", "--shell")
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"])


@pytest.fixture
def listener_at():
    made = []

    def make(address):
        made.append(InputListener(address))
        return made[-1]

    yield make
    for listener in made:
        listener.close()


# --- tests ------------------------------------------------------------------------------

def test_play_mode_sends_keys_mouse_and_buttons_and_nothing_else(client, rtsp_server, listener_at):
    address, _ = rtsp_server("--width", str(W), "--height", str(H))
    listener = listener_at(address)
    wid = start(client, address)
    listener.wait_connected(CONNECT_TIMEOUT)

    assert quiet(listener, type_and_move) == [], "sent in the menu"
    enter(VIEW)
    point(3, H - 3)
    wait_for(video_shown, 40, "the video in view mode")
    xdo("windowfocus", "--sync", wid)
    assert quiet(listener, type_and_move) == [], "sent in view mode"
    return_to_menu(VIEW)

    enter(PLAY)
    # The cursor was on the play item when play mode began.
    centre = pointer()
    in_front(wid, listener)

    press(listener, ["shift", "a"], "k 2 0 4 0 0 0 0 0@", "Shift+A")
    usages = [("Prior", 0x4B), ("backslash", 0x31), ("Caps_Lock", 0x39), ("KP_Enter", 0x58), ("KP_Delete", 0x63),
              ("Print", 0x46), ("Escape", 0x29), ("F12", 0x45)]
    for key, usage in usages:
        press(listener, [key], f"k 0 0 {usage} 0 0 0 0 0@", key)
    press(listener, ["Caps_Lock"], "k 0 0 57 0 0 0 0 0@", "Caps Lock off again")
    # Seven keys: the six lowest DirectInput codes (a s d f g h) go out, j is
    # left out; a modifier still counts. (Under Wine a right-hand modifier also
    # reports its left-hand twin, so the left one is used.)
    press(listener, ["a", "s", "d", "f", "g", "h", "j", "Control_L"], "k 1 0 4 22 7 9 10 11@", "seven keys")

    def mouse_messages(start):
        return [m for m in listener.texts(start) if m.startswith("m ")]

    start_index = listener.count()
    xdo("mousemove_relative", "--", 10, -5)
    listener.wait_for(lambda m: m == "m 20 -10 0 0 0 @", MESSAGE_TIMEOUT, start_index, "a mouse move")
    listener.wait_for(lambda m: m == MOUSE_AT_REST, MESSAGE_TIMEOUT, start_index, "the mouse at rest")
    # Twice the motion is past the limit: it saturates instead of wrapping.
    xdo("mousemove_relative", "--", 100, 0)
    listener.wait_for(lambda m: m == "m 127 0 0 0 0 @", MESSAGE_TIMEOUT, start_index, "a fast move")
    xdo("click", 4)
    listener.wait_for(lambda m: m == "m 0 0 1 0 0 @", MESSAGE_TIMEOUT, start_index, "the wheel")
    xdo("mousedown", 3)
    listener.wait_for(lambda m: m == "m 0 0 0 0 2 @", MESSAGE_TIMEOUT, start_index, "the right button")
    xdo("mouseup", 3)
    listener.wait_for(lambda m: m == MOUSE_AT_REST, MESSAGE_TIMEOUT, listener.count() - 1, "the button let go")
    time.sleep(0.3)
    assert pointer() == centre, "the system cursor is kept at the capture centre"
    # No mouse message repeats a state: each differs from the one before.
    moves = mouse_messages(start_index)
    assert all(a != b for a, b in zip(moves, moves[1:])), moves

    return_to_menu(PLAY)
    time.sleep(0.5)
    assert quiet(listener, type_and_move) == [], "sent in the menu after play"
    assert client.close_with_system_key(wid) == EXIT_OK
    output = client.output()
    assert SOCKSEND_START_LINE.search(output) and SOCKSEND_END_LINE.search(output), output
    assert listener.connections == 1, "one connection for the whole run"


def test_losing_the_front_lets_go_once_then_sends_nothing(client, rtsp_server, listener_at):
    address, _ = rtsp_server("--width", str(W), "--height", str(H))
    listener = listener_at(address)
    wid = start(client, address)
    enter(PLAY)
    in_front(wid, listener)

    held = "k 0 0 4 0 0 0 0 0@"
    start_index = listener.count()
    xdo("keydown", "a")
    listener.wait_for(lambda m: m == held, MESSAGE_TIMEOUT, start_index, "a held")
    other = subprocess.Popen(["xmessage", "-geometry", f"+{OTHER_AT[0]}+{OTHER_AT[1]}", "another program"])
    try:
        other_wid = None
        deadline = time.time() + 10
        while not other_wid and time.time() < deadline:
            found = subprocess.run(["xdotool", "search", "--class", "xmessage"], capture_output=True, text=True)
            other_wid = found.stdout.split()[0] if found.stdout.split() else None
            time.sleep(0.1)
        assert other_wid, "the second window did not appear"
        xdo("windowfocus", "--sync", other_wid)
        time.sleep(QUIET_SECONDS)
        xdo("keyup", "a")

        after = listener.texts(start_index)
        last_held = max(i for i, m in enumerate(after) if m == held)
        tail = after[last_held + 1:]
        assert tail and all(m == RELEASED for m in tail), f"after the front was lost: {tail}"
        def work_elsewhere():
            xdo("mousemove", OTHER_AT[0] + 20, OTHER_AT[1] + 20)
            xdo("click", 1)
            xdo("type", "--delay", "30", "hello")

        assert quiet(listener, work_elsewhere) == [], "sent while another window had the focus"

        # Back to the client, as a user would: a click into its window.
        back = listener.count()
        point(W // 2, H // 2)
        xdo("windowfocus", "--sync", wid)
        xdo("click", 1)
        listener.wait_for(lambda m: m == RELEASED, MESSAGE_TIMEOUT, back, "messages once in front again")
    finally:
        other.kill()
        other.wait()
    return_to_menu(PLAY)
    assert client.close_with_system_key(wid) == EXIT_OK


@pytest.mark.parametrize("ending", ["special key", "close key", "session end"])
def test_ending_play_lets_go_of_what_is_held(client, rtsp_server, listener_at, ending):
    """W and the right button held down while play ends, the window still in
    front: the server is told that nothing is held any more, and is told
    nothing after that."""
    address, _ = rtsp_server("--width", str(W), "--height", str(H))
    listener = listener_at(address)
    wid = start(client, address)
    enter(PLAY)
    in_front(wid, listener)

    start_index = listener.count()
    xdo("keydown", "w")
    xdo("mousedown", 3)
    try:
        listener.wait_for(lambda m: m == "k 0 0 26 0 0 0 0 0@", MESSAGE_TIMEOUT, start_index, "W held")
        listener.wait_for(lambda m: m == "m 0 0 0 0 2 @", MESSAGE_TIMEOUT, start_index, "the right button held")
        if ending == "special key":
            return_to_menu(PLAY)
            # Still held: nothing more may go out outside play mode.
            ended = listener.count()
            time.sleep(QUIET_SECONDS)
            assert listener.texts(ended) == [], "sent after play mode ended"
        elif ending == "session end":
            # What logging off does: the session's programs are told it ends,
            # then ended by the system (so the exit code is the system's).
            subprocess.run([WINE64, "wineboot", "--end-session"], timeout=60)
            client.wait_exit(30)
            time.sleep(0.5)
        else:
            code, seconds = close_with_one_key(client, wid)
            assert code == EXIT_OK, f"exit code {code}"
            print(f"process ended {seconds:.2f}s after the close key")
            time.sleep(0.5)  # the listener's last read
    finally:
        xdo("mouseup", 3)
        xdo("keyup", "w")

    after = listener.texts(start_index)
    keyboard = [m for m in after if m.startswith("k ")]
    mouse = [m for m in after if m.startswith("m ")]
    assert keyboard[-1] == RELEASED, f"the server still holds a key: {keyboard[-3:]}"
    assert mouse[-1].split()[5] == "0", f"the server still holds a button: {mouse[-3:]}"
    if ending == "special key":
        assert client.close_with_system_key(wid) == EXIT_OK


def test_a_listener_started_after_the_client_gets_nothing(client, rtsp_server, listener_at):
    address, _ = rtsp_server("--width", str(W), "--height", str(H))
    wid = start(client, address)  # nothing listens on the input port yet
    listener = listener_at(address)
    enter(PLAY)
    xdo("windowfocus", "--sync", wid)
    assert quiet(listener, type_and_move, seconds=3) == []
    assert listener.connections == 0, "the client connected again"
    return_to_menu(PLAY)
    assert client.close_with_system_key(wid) == EXIT_OK
    assert SOCKSEND_END_LINE.search(client.output())


def test_a_listener_that_goes_away_does_not_stop_the_client(client, rtsp_server, listener_at):
    address, _ = rtsp_server("--width", str(W), "--height", str(H))
    listener = listener_at(address)
    wid = start(client, address)
    enter(PLAY)
    in_front(wid, listener)
    _, before = wait_for(video_shown, 40, "the video")

    listener.drop_connections()
    listener.close()
    # Keys and moves go on while every send fails.
    type_and_move()
    time.sleep(1.0)
    after = grab()
    assert video_shown(after) and changed_pixels(before, after) > 30, "the picture stopped"
    return_to_menu(PLAY)
    assert client.close_with_system_key(wid) == EXIT_OK


def test_closing_while_the_connection_is_pending_ends_at_once(client):
    address = fresh_address()
    held = unanswering_listener(address)
    try:
        waiting_before = syn_sent_to(INPUT_PORT)
        wid = start(client, address)
        assert syn_sent_to(INPUT_PORT) > waiting_before, "the client's connection is not pending"

        # Without a window manager Wine holds the hiding of a closed window
        # for about 2 s before the program sees its destruction, so the
        # program's own shutdown is timed from the moment the window goes.
        xdo("windowfocus", "--sync", wid, check=False)
        pressed = time.time()
        xdo("key", "--window", wid, "alt+F4")
        gone = None
        while client.proc.poll() is None and time.time() - pressed < 30:
            if gone is None and not find_windows("Lumivane win32 client"):
                gone = time.time()
            time.sleep(0.02)
        assert gone is not None, "the close key was not taken"
        ended = time.time()
        print(f"window gone {gone - pressed:.2f}s after the key, process ended {ended - gone:.2f}s later")
        assert ended - gone < 2.0, "the pending connection held up the exit"
        assert client.proc.returncode == EXIT_OK
        assert SOCKSEND_END_LINE.search(client.output())
    finally:
        for s in held:
            s.close()
