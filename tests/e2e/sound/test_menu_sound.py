"""The launcher menu's own sounds as a listener hears them. The real client
runs its menu while the default PulseAudio sink is recorded; the recording
must hold the menu music (matched against Debian's mpg123 decode of the same
file under res/), a click on a menu item must add the click sound on top of
it, and after the menu comes back the music must go on from where it was.

Needs: LUMI_BUILD_DIR, mpg123, and the Wine prefix, display and PulseAudio
server of the calling environment (see scripts/test.sh).
"""

import os
import shutil
import subprocess
import time

import numpy as np

from audio_capture import CHANNELS, RATE, FULL_SCALE, load_stereo, recording
from conftest import ROOT, make_config, pixel, screenshot, xdo
from screens.menu_geometry import expected_layout

WIN_X, WIN_Y = 40, 30
RESTYPE, WIDTH, HEIGHT = 3, 640, 360
# The item without function: its stream screen hands straight back to the
# menu, which stops the music for that one frame and resumes it.
CLICKED_ITEM = 2
# The item's tile is coloured; the background and the gear are grey.
MIN_ITEM_COLOURFULNESS = 8

RECORDER_START_SECONDS = 1.0
PRESS_SECONDS = 0.3
POLL_SECONDS = 0.5
# On a loaded machine the menu draws slowly and the mixer falls behind, so
# the test waits for what it needs to have seen and heard, up to this long.
WAIT_LIMIT_SECONDS = 60.0
MUSIC_SECONDS = 3.0          # of music judged before the click and after the return

# Parts of the recording judged, in seconds relative to the window's
# appearance and to the click.
MUSIC_FROM_WINDOW = 1.5
MUSIC_BEFORE_CLICK = 0.5
CLICK_WINDOW = (-0.5, 1.5)
CLICK_LATEST = 1.0           # the click sound starts at most this long after the press
RESUMED_FROM_CLICK = 2.0

# Under load Wine's sound mixer falls behind now and then, and the sink
# plays a short run of digital silence before the sound goes on. Such runs
# are taken out of the recording first (the sounds themselves hold none as
# long). What is left is judged in short windows, each matched to the music
# on its own: enough of them must match nearly exactly (other sound matches
# none), and their places in the music must follow one another without
# jumps.
MIN_GAP_SECONDS = 0.002
WINDOW_SECONDS = 0.2
MATCHING_CORRELATION = 0.98
MIN_MATCHING_SHARE = 0.25
MUSIC_VOLUME_DB = -0.56      # what the program sets on the music buffer
MUSIC_GAIN_TOLERANCE = 0.05  # of the expected gain
MAX_SLIP_SECONDS = 0.5       # all slips of one stretch together
SEARCH_SECONDS = 1.0         # around the expected place, when taking the music out
# Music left over where a slip spoilt its removal lowers the click's
# correlation; in stretches without a click it stays below 0.1.
MIN_CLICK_CORRELATION = 0.5
CLICK_GAIN_RANGE = (0.7, 1.3)
MAX_STRAY_CLICK_GAIN = 0.1   # anything click-like where nobody clicked
# Resuming comes where the music stopped, give or take the mixer's slips; a
# restart from the top would put it seconds back.
RESUME_SHIFT_RANGE = (-1.0, 0.4)


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT_SECONDS
    while not condition():
        assert time.monotonic() < deadline, f"waited {WAIT_LIMIT_SECONDS:.0f} s for {what}"
        time.sleep(POLL_SECONDS)


def item_drawn(tmp_path, point):
    """The item's colour, the same in two looks: drawn and no longer moving."""
    def look():
        return pixel(screenshot(str(tmp_path / "item.png"), (point[0], point[1], 1, 1)), 0, 0)
    first = look()
    time.sleep(POLL_SECONDS)
    return max(first) - min(first) >= MIN_ITEM_COLOURFULNESS and look() == first


def sound_seconds(raw_path, clock, since):
    """Seconds of sound, gaps left out, recorded after clock time `since`,
    with the recording so far taken to end at clock time `clock`."""
    so_far = load_stereo(raw_path)
    first = max(int((since - (clock - seconds(len(so_far)))) * RATE), 0)
    kept, _ = close_gaps(so_far[first:])
    return seconds(len(kept))


def decode_reference(name):
    """The file under res/ as Debian's mpg123 decodes it, stereo floats; no
    gapless trimming, as the program's decoder does none either."""
    mpg123 = shutil.which("mpg123")
    assert mpg123, "mpg123 is needed for the reference decode (scripts/deps.sh installs it)"
    run = subprocess.run([mpg123, "-q", "--no-gapless", "--stereo", "-r", str(RATE), "-s",
                          os.path.join(ROOT, "res", name)], capture_output=True, check=True, timeout=120)
    samples = np.frombuffer(run.stdout, dtype="<i2")
    return samples[: len(samples) // CHANNELS * CHANNELS].reshape(-1, CHANNELS) / FULL_SCALE


def locate_in_loop(segment, loop, near=None, reach=None):
    """Offset into the looping reference at which the segment matches best
    (circular cross-correlation of the channel means), optionally only within
    `reach` samples of `near`."""
    n = len(loop)
    padded = np.zeros(n)
    padded[: len(segment)] = segment.mean(axis=1)
    correlation = np.fft.irfft(np.conj(np.fft.rfft(padded)) * np.fft.rfft(loop.mean(axis=1)), n)
    if near is not None:
        distance = np.abs((np.arange(n) - near + n // 2) % n - n // 2)
        correlation[distance > reach] = -np.inf
    return int(np.argmax(correlation))


def loop_excerpt(loop, offset, length):
    return loop[(offset + np.arange(length)) % len(loop)]


def likeness(segment, reference):
    """Correlation per channel, and the gain that best scales the reference
    onto the segment."""
    correlations = [float(np.dot(segment[:, c], reference[:, c])
                          / max(np.linalg.norm(segment[:, c]) * np.linalg.norm(reference[:, c]), 1e-12))
                    for c in range(CHANNELS)]
    gain = float(np.sum(segment * reference) / max(np.sum(reference * reference), 1e-12))
    return correlations, gain


def trim_silence(sound, share=1e-3):
    loud = np.flatnonzero(np.abs(sound).max(axis=1) > share * np.abs(sound).max())
    return sound[loud[0]: loud[-1] + 1]


def matched_filter(signal, template):
    """For every start in `signal`: the template's correlation with that
    stretch and the gain that scales the template onto it (mono)."""
    length = len(template)
    count = len(signal) - length + 1
    size = 1 << int(np.ceil(np.log2(len(signal) + length)))
    products = np.fft.irfft(np.fft.rfft(signal, size) * np.conj(np.fft.rfft(template, size)), size)[:count]
    energy = np.concatenate([[0.0], np.cumsum(signal ** 2)])
    stretch_norms = np.sqrt(np.maximum(energy[length:length + count] - energy[:count], 1e-24))
    template_energy = float(np.dot(template, template))
    return products / (stretch_norms * np.sqrt(template_energy)), products / template_energy


def seconds(index):
    return index / RATE


class Window:
    """One short stretch of the recording and where in the music it fits."""

    def __init__(self, recorded, start, music, near=None):
        size = int(WINDOW_SECONDS * RATE)
        first = int(start * RATE)
        self.start = start
        self.samples = recorded[first: first + size]
        reach = int(SEARCH_SECONDS * RATE)
        self.offset = locate_in_loop(self.samples, music, None if near is None else near(start), reach)
        self.music = loop_excerpt(music, self.offset, len(self.samples))
        correlations, self.gain = likeness(self.samples, self.music)
        self.correlation = min(correlations)
        # Where in the loop the music stood when the recording began, had it
        # run on without a break: equal across windows but for the slips.
        self.lead = (self.offset - int(round(start * RATE))) % len(music)

    def matches(self, expected_gain):
        return (self.correlation >= MATCHING_CORRELATION
                and abs(self.gain - expected_gain) <= MUSIC_GAIN_TOLERANCE * expected_gain)


def close_gaps(recorded):
    """The recording without its runs of digital silence, and for every
    sample of the recording the index it has in what is left."""
    silent = np.abs(recorded).max(axis=1) == 0
    edges = np.diff(np.concatenate([[0], silent.astype(np.int8), [0]]))
    keep = np.ones(len(recorded), dtype=bool)
    for start, end in zip(np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)):
        if end - start >= MIN_GAP_SECONDS * RATE:
            keep[start:end] = False
    return recorded[keep], np.cumsum(keep) - keep


def wrapped(difference, period):
    """A difference of two places in the loop, taken the short way round."""
    return (difference + period // 2) % period - period // 2


def windows(recorded, start, end, music, near=None):
    return [Window(recorded, t, music, near) for t in np.arange(start, end - WINDOW_SECONDS, WINDOW_SECONDS)]


def judge_music(stretch, expected_gain, period, what):
    """The music must be there in enough windows, without jumps. Returns the
    windows that are the music."""
    matching = [w for w in stretch if w.matches(expected_gain)]
    share = len(matching) / max(len(stretch), 1)
    reference = matching[0].lead if matching else 0
    leads = [wrapped(w.lead - reference, period) for w in matching]
    slips = seconds(max(leads) - min(leads)) if leads else float("nan")
    print(f"{what}: {len(matching)} of {len(stretch)} windows are the music "
          f"(median correlation {np.median([w.correlation for w in stretch]):.3f}, "
          f"median gain {np.median([w.gain for w in matching]) if matching else float('nan'):.3f}), "
          f"slips {slips:.3f} s in all")
    assert share >= MIN_MATCHING_SHARE, f"{what}: the recording does not hold the menu music"
    assert slips <= MAX_SLIP_SECONDS, f"{what}: the music jumps"
    return matching


def test_menu_music_plays_and_a_click_adds_the_click_sound(client, tmp_path):
    music = decode_reference("Magic-music-loop.mp3")
    click_sound = trim_silence(decode_reference("Bleep-sound.mp3")).mean(axis=1)

    layout = expected_layout(WIDTH, HEIGHT)
    item_x, item_y, item_size = layout["items"][CLICKED_ITEM]
    client.write_config(make_config(x=WIN_X, y=WIN_Y, restype=RESTYPE))

    raw_path = tmp_path / "menu.raw"
    target = (WIN_X + item_x + item_size // 2, WIN_Y + item_y + item_size // 2)
    sample_point = (WIN_X + item_x + item_size // 5, WIN_Y + item_y + item_size // 2)
    with recording(raw_path) as recorder:
        started = time.monotonic()

        def clock():
            return time.monotonic() - started

        time.sleep(RECORDER_START_SECONDS)
        assert recorder.poll() is None, "recorder ended early: " + recorder.stderr.read().decode(errors="replace")
        client.start()
        wid = client.wait_window()
        shown = clock()
        # As a user would: the pointer rests on the item, and the click comes
        # once the item is drawn there and the music has played a while.
        xdo("mousemove", "--sync", *target)
        wait_for(lambda: item_drawn(tmp_path, sample_point)
                 and sound_seconds(raw_path, clock(), shown + MUSIC_FROM_WINDOW) >= MUSIC_SECONDS + MUSIC_BEFORE_CLICK,
                 "the menu and its music")
        clicked = clock()
        xdo("mousedown", 1)
        time.sleep(PRESS_SECONDS)
        xdo("mouseup", 1)
        xdo("mousemove", 0, 0)
        wait_for(lambda: sound_seconds(raw_path, clock(), clicked + RESUMED_FROM_CLICK)
                 >= MUSIC_SECONDS + MUSIC_BEFORE_CLICK, "the music after the menu came back")
        closing = clock()
        client.close_with_system_key(wid)
        stopping = clock()

    recorded = load_stereo(raw_path)
    # The recorder takes a moment to start capturing; its recording ends when
    # it is stopped, so the shortfall tells where the clock times fall in it.
    late = stopping - seconds(len(recorded))
    recorded, place = close_gaps(recorded)

    def on_recording(clock):
        """A clock time as a time in the recording without its gaps."""
        return seconds(place[min(max(int((clock - late) * RATE), 0), len(place) - 1)])

    print(f"recording {seconds(len(place)):.2f} s, began {late * 1000:.0f} ms after the recorder was "
          f"started; {seconds(len(place) - len(recorded)):.2f} s of digital silence taken out")
    before = (on_recording(shown + MUSIC_FROM_WINDOW), on_recording(clicked - MUSIC_BEFORE_CLICK))
    around_click = (on_recording(clicked + CLICK_WINDOW[0]), on_recording(clicked + CLICK_WINDOW[1]))
    after = (on_recording(clicked + RESUMED_FROM_CLICK), on_recording(closing - MUSIC_BEFORE_CLICK))

    expected_gain = 10.0 ** (MUSIC_VOLUME_DB / 20.0)
    music_before = judge_music(windows(recorded, *before, music), expected_gain, len(music), "menu music")
    lead_before = music_before[-1].lead

    def without_music(start, end, lead):
        """The recording with the music taken out window by window, each
        window searched near where the music should stand."""
        near = lambda t: (lead + int(round(t * RATE))) % len(music)
        return np.concatenate([(w.samples - expected_gain * w.music).mean(axis=1)
                               for w in windows(recorded, start, end, music, near)])

    # Nothing click-like while nobody clicked...
    stray_correlation, stray_gain = matched_filter(without_music(*before, lead_before), click_sound)
    # ...and the click sound right after the click.
    click_correlation, click_gain = matched_filter(without_music(*around_click, lead_before), click_sound)
    best = int(np.argmax(click_correlation))
    delay = around_click[0] + seconds(best) - on_recording(clicked)
    print(f"click: correlation {click_correlation[best]:.3f}, gain {click_gain[best]:.3f}, "
          f"{delay * 1000:.0f} ms after the press; largest click-like gain before it "
          f"{np.max(np.abs(stray_gain)):.3f} (correlation {np.max(stray_correlation):.3f})")
    assert click_correlation[best] >= MIN_CLICK_CORRELATION, "no click sound after the click"
    assert CLICK_GAIN_RANGE[0] <= click_gain[best] <= CLICK_GAIN_RANGE[1], "click sound at the wrong level"
    assert 0.0 <= delay <= CLICK_LATEST, "the click sound is not where the click was"
    assert np.max(np.abs(stray_gain)) <= MAX_STRAY_CLICK_GAIN, "a click sound where nobody clicked"

    # The menu is back and the music with it, from where it stopped.
    # Judged between the windows nearest to the stop, so that the slips of
    # a loaded mixer add up as little as possible.
    lead_after = judge_music(windows(recorded, *after, music), expected_gain, len(music),
                             "music after the menu came back")[0].lead
    shift = seconds(wrapped(lead_after - lead_before, len(music)))
    print(f"the music went on {shift * 1000:+.0f} ms from where it stood when it stopped")
    assert RESUME_SHIFT_RANGE[0] <= shift <= RESUME_SHIFT_RANGE[1], "the music did not resume where it stopped"
