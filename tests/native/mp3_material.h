// Test material for the decoder's native suites and benchmark: signals made
// here, encoded by Debian's lame, and the reference decode by Debian's mpg123.
//   mp3_test_signal       sweep, noise and clicks at -20 dBFS
//   mp3_encode            signal -> MP3 file through lame with given options
//   mp3_reference_decode  MP3 file -> interleaved float samples from mpg123
//   mp3_scratch_dir       a fresh folder for one suite's files
//   mp3_remove_dir        remove it again
//   mp3_read_file / mp3_write_file
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Mp3Signal {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// A logarithmic sine sweep from 30 Hz to 0.45 x rate, then white noise, then
// short loud clicks over quiet noise (which make encoders switch to short
// blocks). With `correlated`, the second channel mostly repeats the first, so
// that joint stereo has something to join.
Mp3Signal mp3_test_signal(int rate, int channels, double seconds, bool correlated);

bool mp3_encode(const Mp3Signal& signal, const std::string& mp3_path, const std::string& lame_options);
// `channels` 1 or 2 has every frame put out with that many channels (two
// channels mixed into one, one duplicated into two); 0 keeps each frame's.
bool mp3_reference_decode(const std::string& mp3_path, std::vector<float>* samples, int channels = 0);

std::string mp3_scratch_dir(const std::string& name);
void mp3_remove_dir(const std::string& path);
std::vector<uint8_t> mp3_read_file(const std::string& path);
bool mp3_write_file(const std::string& path, const std::vector<uint8_t>& bytes);
