// The decoder against mpg123's floating-point output, stream by stream: the
// right format and sample count, ISO/IEC 11172-4 "limited accuracy" (RMS
// error below 2^-11 / sqrt(12) of full scale) on every channel, and no
// sample further off than rounding explains once the reference is clipped to
// the 16-bit range as ours must be. Streams come from lame and, for what
// lame never writes (every Huffman table, mixed blocks of every block type,
// intensity stereo, frames that change their channel mode), from the test
// frame writer.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include "audio_files/mp3/mp3_decoder.h"
#include "audio_files/mp3/mp3_internal.h"
#include "tests/native/mp3_material.h"
#include "tests/unit/audio_files/mp3/mp3_frame_writer.h"

namespace {

const double LSB = 1.0 / 32768;
const double LIMITED_ACCURACY_RMS = std::pow(2.0, -11) / std::sqrt(12.0);
// Well above the 15 to 30 LSB that fixed-point rounding reaches at full
// scale, far below what any decoding fault gives.
const double LARGEST_ERROR = 64 * LSB;

struct Comparison {
    bool decoded = false;
    Mp3FrameInfo info = {0, 0, 0};
    size_t ours = 0;       // samples per channel
    size_t reference = 0;  // samples per channel
    double rms[2] = {0, 0};
    double largest[2] = {0, 0};
};

// `skip_frames`: leading frames of ours that the reference does not output
// (the silent frame that carries an encoder's Info tag). `reference_channels`
// as for mp3_reference_decode.
Comparison compare_with_reference(const std::string& name, const std::string& path, int skip_frames,
                                  int reference_channels = 0)
{
    Comparison c;
    std::vector<uint8_t> file = mp3_read_file(path);
    std::vector<float> reference;
    if (file.empty() || !mp3_reference_decode(path, &reference, reference_channels)) {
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
        size_t clipped = 0;
        for (size_t i = 0; i < frames; i++) {
            double r = reference[i * channels + ch];
            double held = std::min(std::max(r, -1.0), 1.0 - LSB);
            clipped += held != r;
            double e = pcm[skip + i * channels + ch] * LSB - held;
            sum += e * e;
            c.largest[ch] = std::max(c.largest[ch], std::fabs(e));
        }
        c.rms[ch] = frames ? std::sqrt(sum / frames) : 0;
        printf("  %-26s channel %d: %zu samples (%zu clipped), RMS error %.3e (%.2f LSB), largest %.3e (%.1f LSB)\n",
               name.c_str(), ch, c.ours, clipped, c.rms[ch], c.rms[ch] / LSB, c.largest[ch], c.largest[ch] / LSB);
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
        EXPECT_LT(c.largest[ch], LARGEST_ERROR) << name << " channel " << ch;
    }
}

class Mp3Reference : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir_ = mp3_scratch_dir("mp3-reference"); }
    static void TearDownTestSuite() { mp3_remove_dir(dir_); }
    // Writes the frames and compares their decode with the reference's.
    static void expect_writer_stream_accurate(const std::string& name, const std::vector<Mp3TestFrame>& frames,
                                              int reference_channels = 0)
    {
        std::string path = dir_ + "/" + name + ".mp3";
        ASSERT_TRUE(mp3_write_file(path, mp3_write_stream(frames, true)));
        int channels = reference_channels ? reference_channels : mp3_frame_channels(frames[0]);
        expect_accurate(compare_with_reference(name, path, 0, reference_channels), mp3_frame_rate(frames[0]), channels,
                        name);
    }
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
        {"mpeg1-44k-vbr-best", 44100, 2, true, "-V 0 --vbr-new", 1},
        {"mpeg1-44k-no-reservoir", 44100, 2, true, "-t --nores -m j -b 128", 0},
        {"mpeg2-22k-joint", 22050, 2, true, "-t -m j -b 64", 0},
        {"mpeg2-24k-mono", 24000, 1, false, "-t -m m -b 48", 0},
        {"mpeg2-16k-stereo", 16000, 2, false, "-t -m s -b 48", 0},
        {"mpeg2.5-8k-mono", 8000, 1, false, "-t -m m -b 16", 0},
        {"mpeg2.5-11k-joint", 11025, 2, true, "-t -m j -b 32", 0},
        {"mpeg2.5-12k-dual", 12000, 2, false, "-t -m d -b 48", 0},
        // Eight times louder than the -20 dBFS material: the output clips.
        {"mpeg1-44k-loud", 44100, 2, true, "-t -m j -b 320 --scale 8", 0},
        {"mpeg2-22k-loud", 22050, 1, false, "-t -m m -b 64 --scale 8", 0},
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

// Random lines of the granule from `first` to `last`, each nonzero with one
// chance in `sparse`, up to `largest` and reaching it once.
void random_lines(Mp3TestGranule* g, int first, int last, int largest, int sparse, std::mt19937* random)
{
    for (int i = first; i < last && largest > 0; i++) {
        if ((*random)() % sparse == 0) {
            int v = static_cast<int>((*random)() % (largest + 1));
            g->values[i] = (*random)() % 2 ? -v : v;
        }
    }
    if (largest > 0 && last > first) {
        g->values[first + (*random)() % (last - first)] = (*random)() % 2 ? -largest : largest;
    }
}

// The largest magnitude a table_select can code.
int largest_magnitude(int table_select)
{
    Mp3HuffmanChoice choice = MP3_HUFFMAN_TABLE_MAP[table_select];
    if (choice.index == 0) {
        return 0;
    }
    return choice.linbits ? 15 + (1 << choice.linbits) - 1 : MP3_BIG_VALUE_CODES[choice.index].dimension - 1;
}

// Long-block granules whose three regions take table_select 0 to 31 in turn
// (so tables 16 to 31 with all their linbits), holding magnitudes up to the
// largest each table codes, then count1 quadruples of both tables. Each
// granule's largest value requantises to an eighth of full scale, or all
// have `global_gain` when it is given.
std::vector<Mp3TestFrame> every_table_stream(int global_gain, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Mp3TestFrame> frames;
    int table = 0;
    for (int f = 0; f < 24; f++) {
        Mp3TestFrame frame = mp3_mono_frame(3, 0, 14);
        for (int gr = 0; gr < 2; gr++) {
            Mp3TestGranule& g = frame.granule[gr][0];
            g.region0_count = 3 + static_cast<int>(random() % 6);
            g.region1_count = 1 + static_cast<int>(random() % 3);
            int end1 = g_long_band_start[0][g.region0_count + 1];
            int end2 = g_long_band_start[0][g.region0_count + g.region1_count + 2];
            const int ends[3] = {end1, end2, end2 + 60};
            int loudest = 1;
            for (int r = 0; r < 3; r++) {
                g.table_select[r] = table++ % 32;
                int largest = largest_magnitude(g.table_select[r]);
                loudest = std::max(loudest, largest);
                random_lines(&g, r ? ends[r - 1] : 0, ends[r], largest, largest > 15 ? 4 : 2, &random);
            }
            g.big_values = ends[2] / 2;
            g.count1table_select = (f + gr) % 2;
            random_lines(&g, ends[2], ends[2] + 120, 1, 2, &random);
            double level = 4 * std::log2(std::pow(loudest, 4.0 / 3.0) * 8);
            g.global_gain = global_gain ? global_gain : 210 - static_cast<int>(std::lround(level));
        }
        frames.push_back(frame);
    }
    return frames;
}

TEST_F(Mp3Reference, EveryHuffmanTableAtItsLargestValues)
{
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(mp3_tables_init(), 0);
    expect_writer_stream_accurate("every-table", every_table_stream(0, 21));
    // The loudest that tables with 13 linbits allow at a global gain of 150:
    // about five times full scale, so the output clips.
    expect_writer_stream_accurate("every-table-gain-150", every_table_stream(150, 22));
}

// Random spectra in frames of the given layout; the block types of all
// channels follow `blocks` granule by granule (+ MIXED marks a mixed block).
// Scale factors, subblock gains and the region 1 table are random, so that
// the scale factor layout and the region boundaries of every block kind
// count. With `intensity`, frames alternate between intensity stereo alone
// and with mid/side, and the right channel holds values only low down.
const int MIXED = 4;
std::vector<Mp3TestFrame> writer_stream(const Mp3TestFrame& layout, const std::vector<int>& blocks, bool intensity,
                                        uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<Mp3TestFrame> frames;
    int granules = mp3_frame_granules(layout);
    int channels = mp3_frame_channels(layout);
    bool lsf = layout.version != 3;
    size_t step = 0;
    for (size_t f = 0; f < blocks.size() / granules; f++) {
        Mp3TestFrame frame = layout;
        if (intensity) {
            frame.mode_extension = f % 2 ? 3 : 1;
        }
        // The second granule copies scale factors only between long blocks,
        // and not into intensity positions.
        bool long_blocks = !lsf && (blocks[step] & 3) != 2 && (blocks[step + 1] & 3) != 2;
        for (int ch = 0; ch < (intensity ? 1 : channels) && long_blocks; ch++) {
            frame.granule[1][ch].scfsi = static_cast<uint8_t>(random() % 16);
        }
        for (int gr = 0; gr < granules; gr++, step++) {
            for (int ch = 0; ch < channels; ch++) {
                Mp3TestGranule& g = frame.granule[gr][ch];
                g.block_type = blocks[step] & 3;
                g.mixed_block = blocks[step] & MIXED;
                g.global_gain = 170 + static_cast<int>(random() % 8);
                g.scalefac_scale = static_cast<int>(random() % 2);
                g.table_select[1] = 16 + static_cast<int>(random() % 16);
                for (int& gain : g.subblock_gain) {
                    gain = static_cast<int>(random() % 3);
                }
                bool right = intensity && ch == 1;
                int top = right ? 60 + static_cast<int>(random() % 60) : 420;
                for (int i = 0; i < top; i++) {
                    int spread = i < 60 ? 7 : (i < 200 ? 3 : 1);
                    g.values[i] = static_cast<int>(random() % (2 * spread + 1)) - spread;
                }
                if (right) {
                    // Positions 0 to 6 in 3-bit scale factors: legal in
                    // every reading of the standards.
                    int count = g.block_type == 2 ? 36 : 21;
                    g.scalefac_compress = lsf ? 2 * 129 + static_cast<int>(f % 2) : 13;  // slen 3, 3, (3)
                    for (int i = 0; i < count; i++) {
                        g.scale_factor_bits.push_back({static_cast<uint32_t>(random() % 7), 3});
                    }
                } else {
                    g.scalefac_compress = static_cast<int>(random() % (lsf ? 400 : 16));
                    mp3_random_scale_factors(&frame, gr, ch, &random);
                }
            }
        }
        frames.push_back(frame);
    }
    return frames;
}

// Long enough to be heard as a stream: the pattern repeats with new content.
std::vector<Mp3TestFrame> repeated(const Mp3TestFrame& layout, const std::vector<int>& blocks, bool intensity,
                                   uint32_t seed)
{
    std::vector<Mp3TestFrame> frames;
    for (uint32_t round = 0; round < 6; round++) {
        std::vector<Mp3TestFrame> part = writer_stream(layout, blocks, intensity, seed + round);
        frames.insert(frames.end(), part.begin(), part.end());
    }
    return frames;
}

TEST_F(Mp3Reference, IntensityStereo)
{
    ASSERT_FALSE(dir_.empty());
    const std::vector<int> long_and_short = {0, 0, 1, 2, 2, 2, 3, 0, 0, 1, 2, 3, 0, 0, 0, 0};
    expect_writer_stream_accurate("mpeg1-intensity",
                                  repeated(mp3_stereo_frame(3, 0, 14, 1, 1), long_and_short, true, 1));
    expect_writer_stream_accurate("mpeg2-intensity",
                                  repeated(mp3_stereo_frame(2, 0, 14, 1, 1), long_and_short, true, 7));
}

// Every block type with and without the mixed flag, switching in the
// standard's order and straight from long to short and back, at one rate of
// each version (8000 Hz, whose mixed blocks keep four subbands of long
// bands, among them).
TEST_F(Mp3Reference, EveryBlockTypeMixedAndNot)
{
    ASSERT_FALSE(dir_.empty());
    const std::vector<int> blocks = {
        0,         1 + MIXED, 2 + MIXED, 3 + MIXED, 0, 1, 2, 3 + MIXED,  // the standard's order
        0,         1 + MIXED, 2,         2 + MIXED, 3, 0, 2, 0,          // long to short and back
        1 + MIXED, 3 + MIXED, 2 + MIXED, 0,         0, 3, 1, 0,          // stop before short, start before long
    };
    expect_writer_stream_accurate("mpeg1-44k-blocks", repeated(mp3_stereo_frame(3, 0, 14, 0, 0), blocks, false, 11));
    expect_writer_stream_accurate("mpeg2-22k-blocks", repeated(mp3_mono_frame(2, 0, 14), blocks, false, 17));
    expect_writer_stream_accurate("mpeg2.5-8k-blocks", repeated(mp3_mono_frame(0, 2, 8), blocks, false, 23));
}

// Frames that go mono, dual channel, stereo, joint stereo (mid/side,
// intensity, both) and back. The reference starts its filter memories
// afresh where the channel count changes while ours carries them over, so
// the frame before each such change is silent, which leaves nothing to carry.
std::vector<Mp3TestFrame> channel_mode_stream(bool mono_first, uint32_t seed)
{
    struct Run {
        int mode;
        int mode_extension;
        int frames;
    };
    // Joint stereo with intensity alternates frame by frame between
    // intensity alone and intensity with mid/side.
    std::vector<Run> runs = {{3, 0, 14}, {2, 0, 10}, {0, 0, 10}, {1, 2, 10},
                             {1, 1, 20}, {3, 0, 14}, {1, 2, 10}, {3, 0, 6}};
    if (!mono_first) {
        runs.erase(runs.begin());
    }
    std::vector<Mp3TestFrame> frames;
    for (size_t r = 0; r < runs.size(); r++) {
        const Run& run = runs[r];
        Mp3TestFrame layout = mp3_stereo_frame(3, 0, 14, run.mode, run.mode_extension);
        std::vector<int> blocks(2 * run.frames, 0);
        std::vector<Mp3TestFrame> part = writer_stream(layout, blocks, run.mode_extension & 1, seed + r);
        bool changes = r + 1 < runs.size() && (runs[r + 1].mode == 3) != (run.mode == 3);
        if (changes) {
            part.back() = layout;
        }
        frames.insert(frames.end(), part.begin(), part.end());
    }
    return frames;
}

TEST_F(Mp3Reference, FramesThatChangeTheirChannelMode)
{
    ASSERT_FALSE(dir_.empty());
    expect_writer_stream_accurate("modes-mono-first", channel_mode_stream(true, 31), 1);
    expect_writer_stream_accurate("modes-stereo-first", channel_mode_stream(false, 41), 2);
}

}  // namespace
