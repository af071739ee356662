/*
 * Builds the decoder tests' material: a repeatable signal, an MP3 made from it by running the lame
 * command on a temporary WAV file, and mpg123's float decode read back from a temporary raw file.
 * Each temporary file sits next to the target path and is unlinked after its command runs. Shell
 * commands wrap every path in single quotes. Scratch folders come from mkdtemp under TMPDIR, or
 * /tmp when that is unset or empty, and are removed with rm -rf.
 */
#include "tests/native/mp3_material.h"
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

const double PI = 3.14159265358979323846;
const double LEVEL = 0.1;  // -20 dBFS
const double CLICK_LEVEL = 0.5;

// Appends the low `bytes` bytes of value, least significant first; for example, 16 with 4 gives 10
// 00 00 00.
void put_le(std::vector<uint8_t>* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Writes a 44-byte PCM WAV header and then the samples. The RIFF size, 36 + data bytes, counts
// everything after its own 8 bytes. For 44100 Hz stereo, the byte rate is 176400 and the block
// align is 4.
std::vector<uint8_t> wav_bytes(const Mp3Signal& s)
{
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    uint32_t data_bytes = static_cast<uint32_t>(s.samples.size() * 2);
    put_le(&out, 36 + data_bytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_le(&out, 16, 4);
    put_le(&out, 1, 2);
    put_le(&out, s.channels, 2);
    put_le(&out, s.rate, 4);
    put_le(&out, s.rate * s.channels * 2, 4);
    put_le(&out, s.channels * 2, 2);
    put_le(&out, 16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_le(&out, data_bytes, 4);
    for (int16_t v : s.samples) {
        put_le(&out, static_cast<uint16_t>(v), 2);
    }
    return out;
}

int16_t to_pcm(double v)
{
    // Rounds after scaling by 32767 and saturates out-of-range values, so 0.1 becomes 3277 and 1.5
    // becomes 32767.
    double scaled = std::round(v * 32767.0);
    return static_cast<int16_t>(scaled > 32767 ? 32767 : (scaled < -32768 ? -32768 : scaled));
}

}  // namespace

Mp3Signal mp3_test_signal(int rate, int channels, double seconds, bool correlated)
{
    Mp3Signal s;
    s.rate = rate;
    s.channels = channels;
    int n = static_cast<int>(seconds * rate);
    // The sweep takes the first 45% of the samples, noise the next 30%, and clicks the rest. For 3
    // s at 44100 Hz: n = 132300, sweep_end = 59535, noise_end = 99225.
    int sweep_end = n * 45 / 100;
    int noise_end = n * 75 / 100;
    // The seed depends only on rate and channels, so every run gets the same samples for a given
    // layout.
    std::mt19937 random(static_cast<uint32_t>(rate * 10 + channels));
    std::normal_distribution<double> gauss(0.0, 1.0);
    double f0 = 30.0;
    double f1 = 0.45 * rate;
    double sweep_seconds = static_cast<double>(sweep_end) / rate;
    double k = std::log(f1 / f0);
    for (int i = 0; i < n; i++) {
        double t = static_cast<double>(i) / rate;
        double value[2];
        // Both channel values are always computed, so the random draws are the same for mono; only
        // the first `channels` are stored.
        for (int ch = 0; ch < 2; ch++) {
            if (i < sweep_end) {
                // Second channel sweeps downwards.
                double tt = ch == 0 ? t : sweep_seconds - t;
                // The phase is 2π times the integral of f0·exp(t/T·k). Since k = ln(f1/f0), the
                // frequency rises from f0 at t = 0 to f1 at t = T.
                double phase = 2 * PI * f0 * sweep_seconds / k * (std::exp(tt / sweep_seconds * k) - 1);
                value[ch] = LEVEL * std::sin(phase);
            } else if (i < noise_end) {
                value[ch] = LEVEL * gauss(random);
            } else {
                // One click every rate/10 samples, alternating sign for rate/500 samples; at 44100
                // Hz that is 88 samples every 4410.
                int since = (i - noise_end) % (rate / 10);
                double click = since < rate / 500 ? CLICK_LEVEL * (since % 2 ? -1 : 1) : 0.0;
                value[ch] = click + 0.01 * gauss(random);
            }
        }
        if (correlated) {
            value[1] = 0.8 * value[0] + 0.05 * value[1];
        }
        for (int ch = 0; ch < channels; ch++) {
            s.samples.push_back(to_pcm(value[ch]));
        }
    }
    return s;
}

bool mp3_encode(const Mp3Signal& signal, const std::string& mp3_path, const std::string& lame_options)
{
    std::string wav = mp3_path + ".wav";
    if (!mp3_write_file(wav, wav_bytes(signal))) {
        return false;
    }
    std::string command = "lame --quiet " + lame_options + " '" + wav + "' '" + mp3_path + "'";
    bool ok = std::system(command.c_str()) == 0;
    // The WAV file is removed whether or not lame succeeded.
    unlink(wav.c_str());
    return ok;
}

bool mp3_reference_decode(const std::string& mp3_path, std::vector<float>* samples, int channels)
{
    std::string raw = mp3_path + ".f32";
    // With channels 0, no layout flag is passed, and mpg123 keeps each frame's channel count.
    const char* layout = channels == 1 ? "--mono " : (channels == 2 ? "--stereo " : "");
    std::string command =
        std::string("mpg123 -q --no-gapless ") + layout + "-e f32 -O '" + raw + "' '" + mp3_path + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        return false;
    }
    std::vector<uint8_t> bytes = mp3_read_file(raw);
    unlink(raw.c_str());
    // Integer division drops a trailing partial float.
    samples->resize(bytes.size() / sizeof(float));
    if (!bytes.empty()) {
        std::copy(bytes.begin(), bytes.begin() + samples->size() * sizeof(float),
                  reinterpret_cast<uint8_t*>(samples->data()));
    }
    return true;
}

std::string mp3_scratch_dir(const std::string& name)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumivane-" + name + "-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, null-terminated copy. On
    // failure the result is empty, which mp3_remove_dir ignores.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made ? std::string(made) : std::string();
}

void mp3_remove_dir(const std::string& path)
{
    if (!path.empty()) {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) {
            fprintf(stderr, "could not remove %s\n", path.c_str());
        }
    }
}

std::vector<uint8_t> mp3_read_file(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        return bytes;
    }
    uint8_t chunk[65536];
    size_t n;
    // Reads 64 KiB at a time until fread returns 0, so a read error ends the loop like end of
    // file.
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    fclose(f);
    return bytes;
}

bool mp3_write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is checked because buffered data may fail to write only when the file is closed.
    return fclose(f) == 0 && ok;
}
