"""Records the default PulseAudio sink while the unit test case
SoundOutput.PlaysToneForRecording plays its tone through the sound module,
then checks that the tone really came out: its frequency, level, purity and
length.

Needs: LUMI_BUILD_DIR (folder holding unit_tests.exe), WINE64 (optional,
default /usr/lib/wine/wine64), and the Wine prefix, display and PulseAudio
server of the calling environment.
"""

import os
import subprocess
import time
from pathlib import Path

import numpy as np

from audio_capture import CHANNELS, RATE, dominant_frequency, load_stereo, recording

TEST_CASE = "SoundOutput.PlaysToneForRecording"
# What the case plays; keep in step with tests/unit/sound/sound_test.cpp.
TONE_HZ = 1000.0
TONE_SECONDS = 1.5

FREQUENCY_TOLERANCE_HZ = 3.0
MIN_TONE_DBFS = -30.0          # played at -6 dBFS peak, about -9 dBFS RMS
MIN_ABOVE_QUIET_DB = 40.0      # against the recording outside the tone
MIN_TONE_POWER_SHARE = 0.90    # of the segment's power near the tone
MIN_TONE_SECONDS = 1.0         # most of it must arrive, not a blip
WINDOW_SECONDS = 0.02
LOUD_WINDOW_SHARE = 0.25       # of the loudest window's RMS

RECORDER_START_SECONDS = 1.0
AFTER_PLAY_SECONDS = 0.5
WINE_TIMEOUT_SECONDS = 180


def window_rms(mono):
    size = int(RATE * WINDOW_SECONDS)
    count = len(mono) // size
    windows = mono[: count * size].reshape(count, size)
    return np.sqrt(np.mean(windows ** 2, axis=1)), size


def db(ratio):
    return 20.0 * np.log10(max(ratio, 1e-12))


def tone_power_share(segment, frequency):
    power = np.abs(np.fft.rfft(segment * np.hanning(len(segment)))) ** 2
    freqs = np.fft.rfftfreq(len(segment), 1.0 / RATE)
    near = np.abs(freqs - frequency) <= 20.0
    return float(power[near].sum() / max(power.sum(), 1e-12))


def test_sound_output_plays_tone(tmp_path):
    build_dir = os.environ.get("LUMI_BUILD_DIR")
    assert build_dir, "LUMI_BUILD_DIR must name the build folder"
    exe = Path(build_dir) / "unit_tests.exe"
    assert exe.is_file(), f"{exe} not built"
    wine = os.environ.get("WINE64", "/usr/lib/wine/wine64")

    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")

    raw_path = tmp_path / "recording.raw"
    with recording(raw_path, env) as recorder:
        time.sleep(RECORDER_START_SECONDS)
        assert recorder.poll() is None, \
            "recorder ended early: " + recorder.stderr.read().decode(errors="replace")
        run = subprocess.run([wine, str(exe), f"--gtest_filter={TEST_CASE}", "--gtest_color=no"],
                             cwd=build_dir, env=env, capture_output=True, text=True,
                             timeout=WINE_TIMEOUT_SECONDS)
        time.sleep(AFTER_PLAY_SECONDS)

    log = run.stdout + run.stderr
    assert run.returncode == 0, f"{TEST_CASE} failed:\n{log}"
    assert f"[       OK ] {TEST_CASE}" in log, f"{TEST_CASE} did not run or was skipped:\n{log}"

    stereo = load_stereo(raw_path)
    assert len(stereo) > RATE * TONE_SECONDS, \
        f"recording too short: {len(stereo) / RATE:.2f} s"
    mono = stereo.mean(axis=1)

    rms, size = window_rms(mono)
    assert rms.max() > 0.0, "recording is pure silence"
    loud = np.flatnonzero(rms >= LOUD_WINDOW_SHARE * rms.max())
    first, last = loud[0], loud[-1]
    tone_seconds = (last - first + 1) * WINDOW_SECONDS
    # Trim one window at each end so the onset and the cut do not smear the
    # spectrum.
    segment = mono[(first + 1) * size: last * size]
    assert len(segment) > RATE * 0.5, f"tone segment only {tone_seconds:.2f} s long"

    frequency = dominant_frequency(segment)
    level = db(float(np.sqrt(np.mean(segment ** 2))))
    quiet_windows = np.concatenate([rms[: max(first - 1, 0)], rms[last + 2:]])
    quiet = float(np.sqrt(np.mean(quiet_windows ** 2))) if len(quiet_windows) else 0.0
    above_quiet = level - db(quiet)
    share = tone_power_share(segment, TONE_HZ)
    channel_levels = [db(float(np.sqrt(np.mean(
        (stereo[(first + 1) * size: last * size, c]) ** 2)))) for c in range(CHANNELS)]

    summary = (f"dominant {frequency:.2f} Hz, level {level:.1f} dBFS, "
               f"{above_quiet:.1f} dB above the rest, tone share {share:.3f}, "
               f"length {tone_seconds:.2f} s, channels {channel_levels}")
    print(summary)
    assert abs(frequency - TONE_HZ) <= FREQUENCY_TOLERANCE_HZ, summary
    assert level >= MIN_TONE_DBFS, summary
    assert above_quiet >= MIN_ABOVE_QUIET_DB, summary
    assert share >= MIN_TONE_POWER_SHARE, summary
    assert tone_seconds >= MIN_TONE_SECONDS, summary
    assert all(c >= MIN_TONE_DBFS for c in channel_levels), summary
