// The decoder against mpg123's floating-point output, stream by stream: the
// right format and sample count, and ISO/IEC 11172-4 "limited accuracy" (RMS
// error below 2^-11 / sqrt(12) of full scale) on every channel. Streams come
// from lame and, for what lame never writes (intensity stereo, mixed blocks),
// from the test frame writer.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include "audio_files/mp3/mp3_decoder.h"
#include "tests/native/mp3_material.h"
#include "tests/unit/audio_files/mp3/mp3_frame_writer.h"

namespace {

const double LIMITED_ACCURACY_RMS = std::pow(2.0, -11) / std::sqrt(12.0);

struct Comparison {
    bool decoded = false;
    Mp3FrameInfo info = {0, 0, 0};
    size_t ours = 0;       // samples per channel
    size_t reference = 0;  // samples per channel
    double rms[2] = {0, 0};
    double largest[2] = {0, 0};
};

// `skip_frames`: leading frames of ours that the reference does not output
// (the silent frame that carries an encoder's Info tag).
Comparison compare_with_reference(const std::string& name, const std::string& path, int skip_frames)
{
    Comparison c;
    std::vector<uint8_t> file = mp3_read_file(path);
    std::vector<float> reference;
    if (file.empty() || !mp3_reference_decode(path, &reference)) {
        ADD_FAILURE() << name << ": no test file or no reference decode";
        return c;
    }
    int16_t* pcm = nullptr;
    int bytes = mp3_decode_buffer(file.data(), static_cast<int>(file.size()), &pcm, &c.info);
    if (bytes <= 0) {
        ADD_FAILURE() << name << ": decode failed with " << bytes;
        return c;
    }
    c.decoded = true;
    int channels = c.info.channels;
    size_t skip = static_cast<size_t>(skip_frames) * c.info.pcm_bytes / 2;
    size_t total = bytes / 2;
    c.ours = (total - skip) / channels;
    c.reference = reference.size() / channels;
    size_t frames = std::min(c.ours, c.reference);
    for (int ch = 0; ch < channels; ch++) {
        double sum = 0;
        for (size_t i = 0; i < frames; i++) {
            double e = pcm[skip + i * channels + ch] / 32768.0 - reference[i * channels + ch];
            sum += e * e;
            c.largest[ch] = std::max(c.largest[ch], std::fabs(e));
        }
        c.rms[ch] = frames ? std::sqrt(sum / frames) : 0;
        printf("  %-24s channel %d: %zu samples, RMS error %.3e (%.2f LSB), largest error %.3e (%.1f LSB)\n",
               name.c_str(), ch, c.ours, c.rms[ch], c.rms[ch] * 32768, c.largest[ch], c.largest[ch] * 32768);
    }
    free(pcm);
    return c;
}

void expect_accurate(const Comparison& c, int rate, int channels, const std::string& name)
{
    ASSERT_TRUE(c.decoded) << name;
    EXPECT_EQ(c.info.sample_rate, rate) << name;
    EXPECT_EQ(c.info.channels, channels) << name;
    EXPECT_EQ(c.ours, c.reference) << name;
    for (int ch = 0; ch < channels; ch++) {
        EXPECT_LT(c.rms[ch], LIMITED_ACCURACY_RMS) << name << " channel " << ch;
    }
}

class Mp3Reference : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = mp3_scratch_dir("mp3-reference"); }
    static void TearDownTestSuite() { mp3_remove_dir(dir_); }
    static std::string dir_;
};
std::string Mp3Reference::dir_;

TEST_F(Mp3Reference, LameStreamsDecodeWithinLimitedAccuracy)
{
    ASSERT_FALSE(dir_.empty());
    struct Case {
        const char* name;
        int rate;
        int channels;
        bool correlated;
        const char* options;
        int skip_frames;
    };
    const Case cases[] = {
        {"mpeg1-44k-joint", 44100, 2, true, "-t -m j -b 128", 0},
        {"mpeg1-48k-stereo", 48000, 2, false, "-t -m s -b 160", 0},
        {"mpeg1-32k-mono", 32000, 1, false, "-t -m m -b 64", 0},
        {"mpeg1-44k-forced-ms", 44100, 2, true, "-t -m f -b 128", 0},
        {"mpeg1-44k-dual", 44100, 2, false, "-t -m d -b 192", 0},
        {"mpeg1-44k-crc", 44100, 2, true, "-t -p -m j -b 128", 0},
        {"mpeg1-44k-vbr", 44100, 2, true, "-V 2", 1},
        {"mpeg1-44k-no-reservoir", 44100, 2, true, "-t --nores -m j -b 128", 0},
        {"mpeg2-22k-joint", 22050, 2, true, "-t -m j -b 64", 0},
        {"mpeg2-24k-mono", 24000, 1, false, "-t -m m -b 48", 0},
        {"mpeg2-16k-stereo", 16000, 2, false, "-t -m s -b 48", 0},
        {"mpeg2.5-8k-mono", 8000, 1, false, "-t -m m -b 16", 0},
        {"mpeg2.5-11k-joint", 11025, 2, true, "-t -m j -b 32", 0},
        {"id3v1-tag", 44100, 2, true, "-t -m j -b 128 --id3v1-only --tt Menu --ta Lumivane", 0},
        {"id3v2-tag", 44100, 2, true, "-t -m j -b 128 --id3v2-only --tt Menu --pad-id3v2", 0},
    };
    for (const Case& c : cases) {
        std::string path = dir_ + "/" + c.name + ".mp3";
        char resample[32];
        snprintf(resample, sizeof(resample), " --resample %g", c.rate / 1000.0);
        ASSERT_TRUE(
            mp3_encode(mp3_test_signal(c.rate, c.channels, 3.0, c.correlated), path, std::string(c.options) + resample))
            << c.name;
        expect_accurate(compare_with_reference(c.name, path, c.skip_frames), c.rate, c.channels, c.name);
    }
}

// Random spectra in frames of the given layout; the block types of the two
// channels follow `blocks` granule by granule (2 + 4 marks a mixed block).
std::vector<Mp3TestFrame> writer_stream(const Mp3TestFrame& layout, const std::vector<int>& blocks, bool intensity,
                                        uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Mp3TestFrame> frames;
    int granules = mp3_frame_granules(layout);
    int channels = mp3_frame_channels(layout);
    size_t step = 0;
    for (size_t f = 0; f < blocks.size() / granules; f++) {
        Mp3TestFrame frame = layout;
        if (intensity) {
            frame.mode_extension = f % 2 ? 3 : 1;
        }
        for (int gr = 0; gr < granules; gr++, step++) {
            for (int ch = 0; ch < channels; ch++) {
                Mp3TestGranule& g = frame.granule[gr][ch];
                g.block_type = blocks[step] & 3;
                g.mixed_block = blocks[step] > 3;
                g.global_gain = 170 + static_cast<int>(random() % 8);
                // Intensity-coded right channels hold values only low down.
                int top = intensity && ch == 1 ? 60 + static_cast<int>(random() % 60) : 420;
                for (int i = 0; i < top; i++) {
                    int spread = i < 60 ? 7 : (i < 200 ? 3 : 1);
                    g.values[i] = static_cast<int>(random() % (2 * spread + 1)) - spread;
                }
                if (intensity && ch == 1) {
                    bool lsf = frame.version != 3;
                    // Positions 0 to 6 in 3-bit scale factors: legal in
                    // every reading of the standards.
                    int count = g.block_type == 2 ? 36 : 21;
                    g.scalefac_compress = lsf ? 2 * 129 + static_cast<int>(f % 2) : 13;  // slen 3, 3, (3)
                    for (int i = 0; i < count; i++) {
                        g.scale_factor_bits.push_back({static_cast<uint32_t>(random() % 7), 3});
                    }
                }
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

TEST_F(Mp3Reference, IntensityStereoAndMixedBlocksFromTheFrameWriter)
{
    ASSERT_FALSE(dir_.empty());
    const std::vector<int> long_and_short = {0, 0, 1, 2, 2, 2, 3, 0, 0, 1, 2, 3, 0, 0, 0, 0};
    const std::vector<int> mixed = {0, 1, 2 + 4, 2 + 4, 3, 0, 1, 2 + 4, 3, 0, 0, 0, 1, 2 + 4, 3, 0};
    struct Case {
        const char* name;
        Mp3TestFrame layout;
        const std::vector<int>* blocks;
        bool intensity;
    };
    const Case cases[] = {
        {"mpeg1-intensity", mp3_stereo_frame(3, 0, 14, 1, 1), &long_and_short, true},
        {"mpeg2-intensity", mp3_stereo_frame(2, 0, 14, 1, 1), &long_and_short, true},
        {"mpeg1-mixed-blocks", mp3_stereo_frame(3, 0, 14, 0, 0), &mixed, false},
        {"mpeg2-mixed-blocks", mp3_mono_frame(2, 1, 14), &mixed, false},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        std::vector<Mp3TestFrame> frames;
        // Long enough to be heard as a stream: the block pattern repeats.
        for (int round = 0; round < 6; round++) {
            std::vector<Mp3TestFrame> part = writer_stream(c.layout, *c.blocks, c.intensity, seed++);
            frames.insert(frames.end(), part.begin(), part.end());
        }
        std::string path = dir_ + "/" + c.name + ".mp3";
        ASSERT_TRUE(mp3_write_file(path, mp3_write_stream(frames, true)));
        int rate = c.layout.version == 3 ? 44100 : (c.layout.sample_rate_index == 1 ? 24000 : 22050);
        expect_accurate(compare_with_reference(c.name, path, 0), rate, mp3_frame_channels(c.layout), c.name);
    }
}

}  // namespace
