"""Recording what the client plays: the default PulseAudio sink's monitor,
captured as raw 16-bit stereo, and the frequency analysis the sound tests
share."""
import contextlib
import shutil
import signal
import subprocess

import numpy as np
import pytest

RATE = 44100
CHANNELS = 2
FULL_SCALE = 32768.0


def default_sink():
    try:
        name = subprocess.run(["pactl", "get-default-sink"], capture_output=True,
                              text=True, timeout=10).stdout.strip()
        if name:
            return name
    except (OSError, subprocess.SubprocessError):
        pass
    info = subprocess.run(["pactl", "info"], capture_output=True, text=True, timeout=10)
    for line in info.stdout.splitlines():
        if line.startswith("Default Sink:"):
            return line.split(":", 1)[1].strip()
    pytest.fail("no default PulseAudio sink:\n" + info.stdout + info.stderr)


def _recorder_command(monitor):
    tool = ["parec"] if shutil.which("parec") else ["parecord", "--raw"]
    return tool + ["-d", monitor, "--format=s16le", f"--rate={RATE}",
                   f"--channels={CHANNELS}", "--latency-msec=20"]


@contextlib.contextmanager
def recording(path, env=None):
    """Records the default sink's monitor into `path` while the block runs;
    yields the recorder process."""
    with open(path, "wb") as raw:
        recorder = subprocess.Popen(_recorder_command(default_sink() + ".monitor"), stdout=raw,
                                    stderr=subprocess.PIPE, env=env)
        try:
            yield recorder
        finally:
            recorder.send_signal(signal.SIGINT)
            try:
                recorder.wait(timeout=10)
            except subprocess.TimeoutExpired:
                recorder.kill()
                recorder.wait()


def load_stereo(path):
    """The recording as floats in -1..1, one row per sample frame."""
    samples = np.fromfile(path, dtype="<i2")
    samples = samples[: len(samples) // CHANNELS * CHANNELS].reshape(-1, CHANNELS)
    return samples.astype(np.float64) / FULL_SCALE


def dominant_frequency(segment):
    """Peak of a Hann-windowed spectrum, refined between bins."""
    spectrum = np.abs(np.fft.rfft(segment * np.hanning(len(segment))))
    peak = int(np.argmax(spectrum[1:])) + 1
    shift = 0.0
    if 0 < peak < len(spectrum) - 1:
        left, mid, right = np.log(spectrum[peak - 1: peak + 2] + 1e-12)
        denominator = left - 2.0 * mid + right
        if denominator != 0.0:
            shift = 0.5 * (left - right) / denominator
    return (peak + shift) * RATE / len(segment)
