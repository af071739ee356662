// Decoding speed of the program's MP3 decoder next to Debian's libmpg123 and
// libmad, on the same files in one run, all producing 16-bit PCM. Prints each
// decoder's speed as a multiple of real time and its ratio to ours.
//   mp3_bench [seconds per file]      (build with CMAKE_BUILD_TYPE=Release)
#include <mad.h>
#include <mpg123.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include "audio_files/mp3/mp3_decoder.h"
#include "tests/native/mp3_material.h"

namespace {

const double MIN_BENCH_SECONDS = 1.5;

struct Result {
    long samples = 0;  // per channel
    int rate = 0;
};

// Our decoder's return value is a byte count of interleaved 16-bit PCM, so halving it and dividing
// by the channel count gives samples per channel; for example, one second of 44.1 kHz stereo is
// 176400 bytes, giving 44100. A result of zero or less leaves rate at 0, which speed treats as a
// failed decode.
Result decode_ours(const std::vector<uint8_t>& file)
{
    Result r;
    int16_t* pcm = nullptr;
    Mp3FrameInfo info;
    int bytes = mp3_decode_buffer(file.data(), static_cast<int>(file.size()), &pcm, &info);
    if (bytes > 0) {
        r.samples = bytes / 2 / info.channels;
        r.rate = info.sample_rate;
        free(pcm);
    }
    return r;
}

Result decode_mpg123(const std::vector<uint8_t>& file)
{
    Result r;
    mpg123_handle* h = mpg123_new(nullptr, nullptr);
    mpg123_param(h, MPG123_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(h);
    // After mpg123_format_none clears every output format, only signed 16-bit at these nine rates,
    // in mono or stereo, is allowed again, so libmpg123 produces the same sample type as the other
    // two decoders.
    for (long rate : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L}) {
        mpg123_format(h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    mpg123_open_feed(h);
    std::vector<int16_t> out;
    out.reserve(file.size() * 12);
    // The whole file is fed in one call, and frames are then pulled until the decoder reports
    // something other than success or a new format.
    mpg123_feed(h, file.data(), file.size());
    for (;;) {
        off_t frame_number;
        unsigned char* audio;
        size_t bytes;
        int status = mpg123_decode_frame(h, &frame_number, &audio, &bytes);
        // A new-format status carries no audio to keep, so decoding simply goes on.
        if (status == MPG123_NEW_FORMAT) {
            continue;
        }
        if (status != MPG123_OK) {
            break;
        }
        out.insert(out.end(), reinterpret_cast<int16_t*>(audio), reinterpret_cast<int16_t*>(audio + bytes));
    }
    long rate;
    int channels;
    int encoding;
    // The sample count is per channel only if the format can still be read once decoding has
    // stopped; otherwise the result keeps rate 0.
    if (mpg123_getformat(h, &rate, &channels, &encoding) == MPG123_OK) {
        r.rate = static_cast<int>(rate);
        r.samples = static_cast<long>(out.size()) / channels;
    }
    mpg123_delete(h);
    return r;
}

// Adding half of the lowest kept bit rounds the value, clipping holds it to [-1, 1), and the shift
// keeps the top 16 bits. With libmad's 28 fraction bits, MAD_F_ONE - 1 becomes 32767 and
// -MAD_F_ONE becomes -32768.
int16_t mad_to_pcm(mad_fixed_t v)
{
    v += 1L << (MAD_F_FRACBITS - 16);
    if (v >= MAD_F_ONE) {
        v = MAD_F_ONE - 1;
    } else if (v < -MAD_F_ONE) {
        v = -MAD_F_ONE;
    }
    return static_cast<int16_t>(v >> (MAD_F_FRACBITS + 1 - 16));
}

Result decode_mad(const std::vector<uint8_t>& file)
{
    Result r;
    mad_stream stream;
    mad_frame frame;
    mad_synth synth;
    mad_stream_init(&stream);
    mad_frame_init(&frame);
    mad_synth_init(&synth);
    mad_stream_buffer(&stream, file.data(), file.size());
    std::vector<int16_t> out;
    out.reserve(file.size() * 12);
    for (;;) {
        // Recoverable errors skip a bad frame and decoding goes on, while any other error,
        // including reaching the end of the buffer, ends the loop.
        if (mad_frame_decode(&frame, &stream) != 0) {
            if (MAD_RECOVERABLE(stream.error)) {
                continue;
            }
            break;
        }
        mad_synth_frame(&synth, &frame);
        const mad_pcm& pcm = synth.pcm;
        for (unsigned i = 0; i < pcm.length; i++) {
            for (unsigned ch = 0; ch < pcm.channels; ch++) {
                out.push_back(mad_to_pcm(pcm.samples[ch][i]));
            }
        }
        // The rate is taken from each decoded frame, so the last frame's rate is the one that
        // stands.
        r.rate = static_cast<int>(pcm.samplerate);
        r.samples += pcm.length;
    }
    mad_synth_finish(&synth);
    mad_frame_finish(&frame);
    mad_stream_finish(&stream);
    return r;
}

// Multiple of real time, over repeated decodes of at least MIN_BENCH_SECONDS.
double speed(const std::function<Result(const std::vector<uint8_t>&)>& decode, const std::vector<uint8_t>& file,
             Result* result)
{
    *result = decode(file);
    // With no rate, the loop below would divide by zero, so a failed first decode reports a speed
    // of 0.
    if (result->rate <= 0) {
        return 0;
    }
    double audio = 0;
    double spent = 0;
    auto start = std::chrono::steady_clock::now();
    // The first, untimed decode runs before the clock starts. The loop then adds the seconds of
    // audio from each repeat until enough wall time has passed; for example, 30 decodes of a 20 s
    // file in 1.5 s give 400x.
    while (spent < MIN_BENCH_SECONDS) {
        Result r = decode(file);
        audio += static_cast<double>(r.samples) / r.rate;
        spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return audio / spent;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = argc > 1 ? atof(argv[1]) : 20.0;
    mpg123_init();
    struct Case {
        const char* name;
        int rate;
        int channels;
        const char* options;
    };
    const Case cases[] = {
        {"44.1 kHz stereo joint 128 kbit/s", 44100, 2, "-t -m j -b 128 --resample 44.1"},
        {"44.1 kHz stereo 320 kbit/s", 44100, 2, "-t -m s -b 320 --resample 44.1"},
        {"48 kHz stereo VBR -V 2", 48000, 2, "-t -V 2 --resample 48"},
        {"22.05 kHz mono 48 kbit/s", 22050, 1, "-t -m m -b 48 --resample 22.05"},
    };
    std::string dir = mp3_scratch_dir("mp3-bench");
    printf("MP3 decoding speed, multiple of real time (higher is faster); %.0f s of audio per file\n", seconds);
    printf("%-34s %12s %12s %12s   %s\n", "file", "ours", "libmpg123", "libmad", "ratio to ours: mpg123 / mad");
    int status = 0;
    for (const Case& c : cases) {
        // Every case writes over the same scratch file, and that file is encoded again for each
        // case.
        std::string path = dir + "/bench.mp3";
        if (!mp3_encode(mp3_test_signal(c.rate, c.channels, seconds, c.channels == 2), path, c.options)) {
            fprintf(stderr, "lame failed for %s\n", c.name);
            status = 1;
            continue;
        }
        std::vector<uint8_t> file = mp3_read_file(path);
        Result ours_result, mpg123_result, mad_result;
        double ours = speed(decode_ours, file, &ours_result);
        double mpg123 = speed(decode_mpg123, file, &mpg123_result);
        double mad = speed(decode_mad, file, &mad_result);
        printf("%-34s %11.1fx %11.1fx %11.1fx   %.2f / %.2f\n", c.name, ours, mpg123, mad, mpg123 / ours, mad / ours);
        // The per-channel sample counts are printed only when our decoder and libmad differ in
        // count or rate.
        if (ours_result.samples != mad_result.samples || ours_result.rate != mad_result.rate) {
            printf("  (samples per channel: ours %ld, libmpg123 %ld, libmad %ld)\n", ours_result.samples,
                   mpg123_result.samples, mad_result.samples);
        }
    }
    mp3_remove_dir(dir);
    mpg123_exit();
    return status;
}
