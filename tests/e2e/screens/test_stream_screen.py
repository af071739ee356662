"""The stream screen against a real RTSP server: live video in play and view
mode, the ways back to the menu, connections that fail, a stream that dies,
the stream's sound, and many visits in one process.

Every test serves on a loopback address of its own (port 554 is fixed by the
client), so nothing else on this machine that uses port 554 interferes.
"""
import contextlib
import os
import random
import select
import signal
import socket
import subprocess
import threading
import time

import numpy as np
import pytest

from conftest import EXIT_OK, close_with_one_key, find_windows, make_config, xdo
from menu_geometry import expected_layout
from audio_capture import RATE, dominant_frequency, load_stereo, recording

SYS_PYTHON = "/usr/bin/python3"
SERVER_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "rtsp_server.py")
RTSP_PORT = 554

WIN_X, WIN_Y = 40, 30
RESTYPE, W, H = 3, 640, 360
BACKGROUND = 51

# The connect thread's probe limit, the player's limit for a silent server
# and its opening deadline.
PROBE_SECONDS = 3
SILENCE_SECONDS = 10
OPEN_DEADLINE_SECONDS = 30
# A server that is gone is noticed by the player within 10 s (no packet at
# all) or 2 s (the input reported its end); the box must be up within 15 s.
LOST_BOX_LIMIT = 15
VIDEO_TIMEOUT = 40
# Closing the window ends the process within this long, whatever the stream does.
CLOSE_LIMIT = 5

LOST_BOX = "Error"


# --- geometry ------------------------------------------------------------------

def item_box(index):
    """A menu item's square once the menu has settled."""
    return expected_layout(W, H)["items"][index]


def item_centre(index):
    x, y, size = item_box(index)
    return x + size // 2, y + size // 2


PLAY, VIEW = 0, 1
MARGIN = int(W / 128)
ICON = (MARGIN, MARGIN, int(H * 0.1))
BUTTON_SIZE = int(H * 0.05)
BUTTON = (W - BUTTON_SIZE - MARGIN, MARGIN, BUTTON_SIZE)
HINT_X = ICON[0] + ICON[2] + MARGIN
SPINNER_R = H / 10
SPINNER_CENTRE = (W - SPINNER_R - 10, H - SPINNER_R - 10)
LOGO = expected_layout(W, H)["logo"]
# Overlays live in the top strip; below it only the video changes.
OVERLAY_STRIP = ICON[1] + ICON[2] + 4


# --- looking at the window ---------------------------------------------------------

def grab():
    out = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{W}x{H}+{WIN_X}+{WIN_Y}", "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return np.frombuffer(out, np.uint8).reshape(H, W, 3).astype(np.int16)


def square(img, box):
    x, y, size = box
    return img[int(y):int(y + size), int(x):int(x + size)]


def title_bar(img):
    """The menu's title bar: drawn whenever neither stream mode is on."""
    return np.median(img[1, W // 2:W - 40]) > BACKGROUND + 30


def menu_drawn(img):
    return title_bar(img) and np.abs(square(img, LOGO) - BACKGROUND).mean() > 12


def menu_settled(img):
    """The play (green) and view (blue) items stand at their final places:
    while they are still large, the play item covers the view item's place."""
    def tint(box):
        x, y, size = box
        inner = img[y + size // 4:y + 3 * size // 4, x + size // 4:x + 3 * size // 4].reshape(-1, 3).mean(axis=0)
        return inner[1] - inner[0], inner[2] - inner[0]
    play, view = item_box(PLAY), item_box(VIEW)
    gap_x = (play[0] + play[2] + view[0]) // 2
    gap = img[play[1] + play[2] // 3:play[1] + 2 * play[2] // 3, gap_x - 2:gap_x + 2].reshape(-1, 3).mean(axis=0)
    return (title_bar(img) and tint(play)[0] > 20 and tint(view)[1] > 20
            and gap[1] - gap[0] < 10 and gap[2] - gap[0] < 10)


def in_stream_screen(img):
    return not title_bar(img)


def menu_entering(img):
    """The menu's entrance has begun: its items start large, above their row
    and faint, so the play item (green) shows under the title bar and then
    over the gap beside its settled place, where the settled or fading menu
    has only the colourless gear and background."""
    if not title_bar(img):
        return False
    play, view = item_box(PLAY), item_box(VIEW)
    gap_x = (play[0] + play[2] + view[0]) // 2
    for region in (img[14:40, 200:380], img[play[1]:play[1] + play[2], gap_x - 3:gap_x + 3]):
        mean = region.reshape(-1, 3).mean(axis=0)
        if mean[1] - mean[0] > 3:
            return True
    return False


def video_shown(img):
    """The picture (a test pattern on black) covers the window."""
    return np.mean(img[OVERLAY_STRIP:].max(axis=2) < 24) > 0.6


def connecting(img):
    return in_stream_screen(img) and np.mean(np.abs(img[OVERLAY_STRIP:] - BACKGROUND).max(axis=2) < 4) > 0.8


def changed_pixels(a, b, pointer=None):
    """Pixels below the overlay strip that differ, away from the pointer."""
    diff = np.abs(a - b).max(axis=2) > 40
    diff[:OVERLAY_STRIP] = False
    if pointer:
        px, py = pointer
        diff[max(py - 16, 0):py + 16, max(px - 16, 0):px + 16] = False
    return int(diff.sum())


def spinner_pixels(img):
    """Light pixels inside the spinner's ring."""
    ys, xs = np.mgrid[0:H, 0:W]
    r = np.hypot(xs - SPINNER_CENTRE[0], ys - SPINNER_CENTRE[1])
    ring = (r < SPINNER_R - 2) & (r > SPINNER_R - 4 * MARGIN + 2)
    return ring & (img.min(axis=2) > BACKGROUND + 60)


def wait_for(condition, timeout, what, interval=0.1):
    start = time.time()
    while time.time() - start < timeout:
        img = grab()
        if condition(img):
            return time.time() - start, img
        time.sleep(interval)
    raise AssertionError(f"{what} not seen within {timeout}s")


def box_open():
    return bool(find_windows(LOST_BOX))


# --- acting on the window ------------------------------------------------------------

def point(x, y):
    xdo("mousemove", "--sync", WIN_X + x, WIN_Y + y)


def hold(button, until, timeout, what):
    """Holds a mouse button until the window shows the wanted state: the
    client samples its button flags once per frame, so a quick click may
    fall between two frames."""
    xdo("mousedown", button)
    try:
        return wait_for(until, timeout, what)
    finally:
        xdo("mouseup", button)


def enter(item):
    """Chooses a menu item and waits until its stream screen is up."""
    wait_for(menu_settled, 30, "the menu")
    point(*item_centre(item))
    hold(1, in_stream_screen, 30, "the stream screen")


def click_item(item):
    """Chooses an item without waiting for the stream screen, which a
    refused connection leaves within a frame or two."""
    wait_for(menu_settled, 30, "the menu")
    point(*item_centre(item))
    time.sleep(0.3)
    xdo("mousedown", 1)
    pressed = time.time()
    time.sleep(0.6)
    xdo("mouseup", 1)
    return pressed


def return_to_menu(item):
    if item == PLAY:
        # The middle button is the play screen's special key.
        hold(2, title_bar, 30, "the return from play mode")
    else:
        point(BUTTON[0] + BUTTON[2] // 2, BUTTON[1] + BUTTON[2] // 2)
        hold(1, title_bar, 30, "the return from view mode")
    return wait_for(menu_drawn, 30, "the menu after the stream screen")


def wait_video_moving(pointer=None):
    """Waits for the picture, then checks that it moves."""
    waited, first = wait_for(video_shown, VIDEO_TIMEOUT, "the video")
    time.sleep(1.0)
    second = grab()
    assert video_shown(second)
    moved = changed_pixels(first, second, pointer)
    assert moved > 30, f"the picture did not move ({moved} pixels changed)"
    return waited, second


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


# --- servers ---------------------------------------------------------------------

def fresh_address():
    """A loopback address nothing listens on."""
    rnd = random.Random(os.getpid() * 1000 + time.time_ns() % 1000)
    return f"127.{rnd.randint(100, 199)}.{rnd.randint(0, 255)}.{rnd.randint(2, 254)}"


@pytest.fixture
def rtsp_server(tmp_path):
    """Starts the test RTSP server on a fresh address; returns (address, process)."""
    started = []

    def start(*args):
        address = fresh_address()
        log = open(tmp_path / f"server{len(started)}.log", "w")
        proc = subprocess.Popen([SYS_PYTHON, SERVER_SCRIPT, "--address", address, "--port", str(RTSP_PORT), *args],
                                stdout=subprocess.PIPE, stderr=log, text=True)
        started.append(proc)
        ready, _, _ = select.select([proc.stdout], [], [], 30)
        line = proc.stdout.readline() if ready else ""
        assert "READY" in line, f"RTSP server did not start: {(tmp_path / log.name).read_text()}"
        return address, proc

    yield start
    for proc in started:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


@contextlib.contextmanager
def listening(on_accept):
    """Listens on port 554 of a fresh address and hands every connection to
    on_accept(connection, stop) until the block ends; yields the address."""
    address = fresh_address()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((address, RTSP_PORT))
    listener.listen(8)
    listener.settimeout(0.2)
    stop = threading.Event()

    def accept():
        while not stop.is_set():
            try:
                conn, _ = listener.accept()
            except OSError:
                continue
            on_accept(conn, stop)

    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    try:
        yield address
    finally:
        stop.set()
        thread.join()
        listener.close()


@pytest.fixture
def silent_server():
    """A TCP listener on port 554 that accepts and never says a word."""
    held = []
    with listening(lambda conn, _stop: held.append(conn)) as address:
        yield address, held
    for conn in held:
        conn.close()


@pytest.fixture
def mute_server():
    """An RTSP server that answers every request (an H.264 stream, RTP over UDP
    or TCP as asked) and then never sends a packet. Yields (address, methods):
    the requests it was sent, in order."""
    methods = []
    # Bound, so nothing bounces the client's packets to the ports it is given.
    rtp_ports = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]

    def answer(address, request):
        lines = request.split("\r\n")
        method = lines[0].split(" ")[0]
        headers = dict(line.split(":", 1) for line in lines[1:] if ":" in line)
        headers = {k.strip().lower(): v.strip() for k, v in headers.items()}
        methods.append((method, headers.get("transport", "")))
        head = f"RTSP/1.0 200 OK\r\nCSeq: {headers.get('cseq', '0')}\r\nSession: 4711\r\n"
        body = ""
        if method == "OPTIONS":
            head += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN\r\n"
        elif method == "DESCRIBE":
            head += f"Content-Base: rtsp://{address}:{RTSP_PORT}/live1.sdp/\r\nContent-Type: application/sdp\r\n"
            body = ("v=0\r\no=- 1 1 IN IP4 {a}\r\ns=mute\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                    "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:stream=0\r\n"
                    ).format(a=address)
        elif method == "SETUP":
            transport = headers.get("transport", "").split(",")[0]
            if "client_port" in transport:
                transport += ";server_port=" + "-".join(str(sock.getsockname()[1]) for sock in rtp_ports)
            head += f"Transport: {transport}\r\n"
        return (head + f"Content-Length: {len(body)}\r\n\r\n" + body).encode()

    def serve(conn, stop):
        address = conn.getsockname()[0]
        data = b""
        conn.settimeout(0.2)
        while not stop.is_set():
            try:
                chunk = conn.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            data += chunk
            while b"\r\n\r\n" in data:
                request, data = data.split(b"\r\n\r\n", 1)
                length = 0
                for line in request.split(b"\r\n"):
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":")[1])
                data = data[length:]
                conn.sendall(answer(address, request.decode("latin-1")))
        conn.close()

    def on_accept(conn, stop):
        threading.Thread(target=serve, args=(conn, stop), daemon=True).start()

    with listening(on_accept) as address:
        for sock in rtp_ports:
            sock.bind((address, 0))
        yield address, methods
    for sock in rtp_ports:
        sock.close()


def start_client(client, address):
    client.write_config(make_config(x=WIN_X, y=WIN_Y, restype=RESTYPE, ip=address))
    client.start()
    wid = client.wait_window()
    wait_for(menu_drawn, 30, "the menu")
    return wid


def close_client(client, wid):
    assert client.close_with_system_key(wid) == EXIT_OK


# --- tests ------------------------------------------------------------------------

@pytest.mark.parametrize("item", [PLAY, VIEW], ids=["play", "view"])
def test_live_video_with_overlays_and_the_way_back(client, rtsp_server, item):
    address, _ = rtsp_server("--width", str(W), "--height", str(H))
    wid = start_client(client, address)
    enter(item)
    if item == VIEW:
        # Out of the way, so the drawn cursor stays clear of the video test.
        point(3, H - 3)
    waited, img = wait_video_moving(pointer=(3, H - 3) if item == VIEW else None)
    print(f"video after {waited:.1f}s")

    assert not title_bar(img), "no title bar while a stream mode is on"
    if item == VIEW:
        button = square(img, BUTTON)
        assert button.max() > 80, "the controller button is drawn in the top-right corner"
    assert not box_open()

    return_to_menu(item)
    # The menu stays; no new connection starts by itself.
    time.sleep(2)
    assert menu_drawn(grab())
    close_client(client, wid)


@pytest.mark.parametrize("item", [PLAY, VIEW], ids=["play", "view"])
def test_silent_server_spins_then_gives_up(client, silent_server, item):
    address, held = silent_server
    wid = start_client(client, address)
    start = click_item(item)
    _, first = wait_for(connecting, 10, "the connecting screen")
    time.sleep(0.5)
    second = grab()
    assert connecting(second)

    # The spinner sits in the bottom-right corner and turns.
    assert spinner_pixels(first).sum() > 50 and spinner_pixels(second).sum() > 50
    assert (spinner_pixels(first) != spinner_pixels(second)).sum() > 20, "the spinner does not turn"
    # The mode icon in the top-left corner, the hint (play) or the button (view).
    assert np.abs(square(first, ICON) - BACKGROUND).mean() > 20, "no mode icon"
    if item == PLAY:
        hint = first[ICON[1]:ICON[1] + 14, HINT_X:HINT_X + 200]
        assert (hint.min(axis=2) > 120).sum() > 40, "no hint text beside the icon"
    else:
        assert np.abs(square(first, BUTTON) - BACKGROUND).mean() > 15, "no controller button"
    assert held, "the client's probe never reached the server"

    # The way back is closed while connecting.
    if item == PLAY:
        button = 2
    else:
        button = 1
        point(BUTTON[0] + BUTTON[2] // 2, BUTTON[1] + BUTTON[2] // 2)
    xdo("mousedown", button)
    time.sleep(0.8)
    xdo("mouseup", button)
    assert connecting(grab()), "left the screen while still connecting"

    # Silent from the start: given up after the silence limit, long before
    # the opening deadline.
    wait_for(menu_drawn, PROBE_SECONDS + SILENCE_SECONDS + 10, "the menu after the server stayed silent")
    elapsed = time.time() - start
    print(f"back to the menu {elapsed:.1f}s after the click")
    assert elapsed > 2, "gave up before the opening deadline could pass"
    assert not box_open(), "a failed connection shows no box"
    close_client(client, wid)


def test_refused_port_returns_at_once_without_box(client):
    address = fresh_address()  # nothing listens there: the probe is refused
    wid = start_client(client, address)
    pressed = click_item(PLAY)
    # From the press the menu fades out, the stream screen runs, and the menu
    # starts its entrance again: the time until that entrance is seen bounds
    # the stream screen's visit in every run, however short the visit was.
    # (The visit itself, when a grab catches it, is printed too.)
    gone = back = None
    deadline = time.time() + 30
    while time.time() < deadline:
        img = grab()
        now = time.time()
        if not title_bar(img) and gone is None:
            gone = now
        if title_bar(img) and gone is not None and back is None:
            back = now
        if menu_entering(img):
            break
        time.sleep(0.02)
    else:
        raise AssertionError("the menu never came back")
    bound = now - pressed
    seen = f", seen for {back - gone:.2f}s" if gone is not None and back is not None else ""
    print(f"press to the menu's entrance {bound:.2f}s{seen}")
    assert bound < PROBE_SECONDS, "a refused probe must not wait for its time-out"
    wait_for(menu_drawn, 30, "the menu")
    time.sleep(1)
    assert not box_open(), "a failed connection shows no box"
    close_client(client, wid)


@pytest.mark.parametrize("transport", ["udp", "tcp"])
def test_server_killed_while_streaming_brings_the_lost_box(client, rtsp_server, transport):
    args = ["--width", str(W), "--height", str(H)] + (["--tcp-only"] if transport == "tcp" else [])
    address, server = rtsp_server(*args)
    wid = start_client(client, address)
    enter(PLAY)
    wait_video_moving()
    server.send_signal(signal.SIGKILL)
    server.wait()
    killed = time.time()

    client.wait_window(LOST_BOX, timeout=LOST_BOX_LIMIT + 30)
    after = time.time() - killed
    print(f"box {after:.1f}s after the server was killed ({transport})")
    assert after < LOST_BOX_LIMIT
    client.dismiss_box(LOST_BOX)
    wait_for(menu_drawn, 30, "the menu after the box")
    close_client(client, wid)


def test_server_that_answers_but_never_streams_is_given_up(client, mute_server):
    address, methods = mute_server
    wid = start_client(client, address)
    start = click_item(PLAY)
    wait_for(connecting, 10, "the connecting screen")
    wait_for(menu_drawn, PROBE_SECONDS + OPEN_DEADLINE_SECONDS + 15, "the menu after the server stayed mute")
    elapsed = time.time() - start
    sent = [m for m, _ in methods]
    print(f"back to the menu {elapsed:.1f}s after the click; requests {sent}")
    assert "PLAY" in sent, "the handshake never got through"
    # With RTP over UDP getting nothing, FFmpeg tries RTP over TCP before it gives up.
    assert any("TCP" in transport for m, transport in methods if m == "SETUP"), "no retry over TCP"
    assert not box_open(), "a failed connection shows no box"
    close_client(client, wid)


# Another server's settings: Opus sound from the first moment, one picture
# every 5 s with the first one held back by the encoder's latency, so the
# stream analysis sees seconds of sound before any picture.
QUIET_VIDEO_WITH_SOUND = (
    "( videotestsrc is-live=true pattern=smpte ! video/x-raw,width=640,height=360,framerate=1/5 ! videoconvert "
    "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=1 ! rtph264pay name=pay0 pt=96 config-interval=1 "
    "audiotestsrc is-live=true freq=440 volume=0.3 ! audioconvert ! audioresample "
    "! audio/x-raw,rate=48000,channels=2 ! opusenc ! rtpopuspay name=pay1 pt=97 )")


@pytest.mark.parametrize("server_args",
                         [["--picture-every", "5"], ["--first-key-after", "10"], ["--launch", QUIET_VIDEO_WITH_SOUND]],
                         ids=["picture-every-5s", "first-key-after-10s", "quiet-video-with-sound"])
def test_sparse_pictures_are_not_a_lost_stream(client, rtsp_server, server_args):
    address, _ = rtsp_server("--width", str(W), "--height", str(H), *server_args)
    wid = start_client(client, address)
    enter(VIEW)
    point(3, H - 3)
    start = time.time()
    first_picture = None
    while time.time() - start < 60:
        assert not box_open(), f"stream given up as lost after {time.time() - start:.0f}s"
        img = grab()
        assert in_stream_screen(img), f"left the stream screen after {time.time() - start:.0f}s"
        if first_picture is None and not connecting(img):
            first_picture = time.time() - start
        time.sleep(1)
    assert first_picture is not None, "no picture in a minute"
    print(f"played {time.time() - start:.0f}s without the box, first picture after {first_picture:.1f}s")
    return_to_menu(VIEW)
    close_client(client, wid)


@pytest.mark.parametrize("situation", ["connecting", "stalled"])
def test_one_close_key_ends_the_process_promptly(client, rtsp_server, silent_server, situation):
    if situation == "connecting":
        address, _ = silent_server
        wid = start_client(client, address)
        click_item(PLAY)
        wait_for(connecting, 10, "the connecting screen")
    else:
        # The server stops sending but keeps its connections open.
        address, server = rtsp_server("--width", str(W), "--height", str(H))
        wid = start_client(client, address)
        enter(PLAY)
        wait_video_moving()
        server.send_signal(signal.SIGSTOP)
        time.sleep(2)
    code, took = close_with_one_key(client, wid)
    assert code is not None, "still running 30 s after the close key"
    print(f"ended {took:.2f}s after the close key ({situation})")
    assert code == EXIT_OK
    assert took < CLOSE_LIMIT


def test_video_only_stream_plays_centred(client, rtsp_server):
    # A picture four times as wide as high in a 16:9 window: scaled to the
    # window's width and centred, so nothing is drawn above or below it.
    pic_h = W // 4
    address, _ = rtsp_server("--no-audio", "--width", str(W), "--height", str(pic_h))
    wid = start_client(client, address)
    enter(VIEW)
    point(3, H - 3)
    wait_video_moving(pointer=(3, H - 3))
    top, bottom = (H - pic_h) // 2, (H + pic_h) // 2
    lit_rows = np.zeros(H, bool)
    for _ in range(6):
        img = grab()
        lit_rows |= (img.min(axis=2) > 150)[:, 30:W - 30].any(axis=1)
        time.sleep(0.3)
    lit_rows[:OVERLAY_STRIP] = False  # the controller button
    rows = np.flatnonzero(lit_rows)
    assert len(rows), "nothing of the picture is lit"
    assert rows.min() >= top - 2 and rows.max() <= bottom + 2, \
        f"picture drawn outside rows {top}-{bottom}: lit {rows.min()}-{rows.max()}"
    return_to_menu(VIEW)
    close_client(client, wid)


def test_audio_only_stream_fails_back_to_menu(client, rtsp_server):
    address, _ = rtsp_server("--no-video")
    wid = start_client(client, address)
    enter(VIEW)
    wait_for(menu_drawn, PROBE_SECONDS + OPEN_DEADLINE_SECONDS + 15, "the menu")
    assert not box_open(), "a failed connection shows no box"
    close_client(client, wid)


TONE_HZ = 660.0


def test_stream_sound_plays(client, rtsp_server, tmp_path):
    address, _ = rtsp_server("--width", "320", "--height", "180", "--tone-hz", str(TONE_HZ))
    wid = start_client(client, address)
    enter(PLAY)
    wait_for(video_shown, VIDEO_TIMEOUT, "the video")
    time.sleep(1.0)
    raw = tmp_path / "sound.raw"
    with recording(raw):
        time.sleep(4.0)
    return_to_menu(PLAY)
    close_client(client, wid)

    mono = load_stereo(raw).mean(axis=1)
    assert len(mono) > RATE * 2, "recording too short"
    peak = dominant_frequency(mono)
    level = 20 * np.log10(max(float(np.sqrt(np.mean(mono ** 2))), 1e-12))
    print(f"peak {peak:.1f} Hz, level {level:.1f} dBFS")
    assert abs(peak - TONE_HZ) < 0.01 * TONE_HZ, f"the stream's tone is not what plays (peak {peak:.1f} Hz)"
    assert level > -35, f"the stream's sound is too quiet ({level:.1f} dBFS)"


def test_fifty_visits_keep_memory_flat(client, rtsp_server):
    address, _ = rtsp_server("--width", "320", "--height", "180")
    wid = start_client(client, address)
    pid = client.proc.pid
    samples = []
    for visit in range(50):
        item = visit % 2
        enter(item)
        if item == VIEW:
            point(3, H - 3)
        wait_for(video_shown, VIDEO_TIMEOUT, f"the video of visit {visit + 1}")
        return_to_menu(item)
        samples.append(rss_kib(pid) // 1024)
    print("resident MiB after each visit:", samples)
    # Wine's renderer and FFmpeg's pools make one-time allocations somewhere
    # in the first dozen visits (about 65 MiB once, seen at visits 7 to 12);
    # a leak shows as growth across the second half. A stream's three picture
    # slots at this size are 0.7 MiB, so one leaked ring per visit would add
    # about 17 MiB there.
    growth = samples[-1] - samples[24]
    assert growth < 8, f"memory grew by {growth} MiB over the last 25 visits"
    close_client(client, wid)
