// The frame decoder: sync, header, side information, bit reservoir and the
// damaged-frame rules, on streams made by the test frame writer.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "audio_files/mp3/mp3_internal.h"
#include "tests/unit/audio_files/mp3/mp3_frame_writer.h"

namespace {

// A granule with a few audible lines.
void add_content(Mp3TestGranule* g, int seed)
{
    g->global_gain = 190;
    for (int i = 0; i < 40; i++) {
        g->values[i] = ((i * 7 + seed) % 5) - 2;
    }
    g->values[3] = 9;
}

Mp3TestFrame content_frame(int seed)
{
    Mp3TestFrame f = mp3_mono_frame(3, 0, 9);
    add_content(&f.granule[0][0], seed);
    add_content(&f.granule[1][0], seed + 1);
    return f;
}

bool all_zero(const int16_t* pcm, size_t count)
{
    return std::all_of(pcm, pcm + count, [](int16_t v) { return v == 0; });
}

bool any_nonzero(const std::vector<int16_t>& pcm, size_t from, size_t count)
{
    return !all_zero(pcm.data() + from, count);
}

TEST(Mp3Frame, RefusesNullDecoderAndShortInput)
{
    Mp3Decoder* decoder = mp3_decoder_create();
    ASSERT_NE(decoder, nullptr);
    uint8_t bytes[3] = {0xFF, 0xFB, 0x90};
    int16_t pcm[MP3_MAX_FRAME_PCM_BYTES / 2];
    EXPECT_EQ(mp3_decode_frame(nullptr, bytes, 3, pcm, nullptr), 0);
    EXPECT_EQ(mp3_decode_frame(decoder, bytes, 3, pcm, nullptr), 0);
    mp3_decoder_free(decoder);
    mp3_decoder_free(nullptr);
}

TEST(Mp3Frame, FrameSizeAndPcmBytesFollowTheHeader)
{
    struct Case {
        int version, rate_index, bitrate_index, mode;
        bool padding;
        int bytes, rate, channels, pcm_bytes;
    };
    const Case cases[] = {
        {3, 0, 9, 0, false, 417, 44100, 2, 4608},  // MPEG-1 128 kbit/s
        {3, 0, 9, 3, true, 418, 44100, 1, 2304},   //   with padding, mono
        {2, 0, 8, 1, false, 208, 22050, 2, 2304},  // MPEG-2 64 kbit/s
        {0, 2, 1, 3, false, 72, 8000, 1, 1152},    // MPEG-2.5 8 kbit/s
        {3, 1, 1, 3, false, 96, 48000, 1, 2304},  {2, 2, 3, 2, false, 108, 16000, 2, 2304},
        {0, 0, 4, 3, false, 208, 11025, 1, 1152},
    };
    for (const Case& c : cases) {
        Mp3TestFrame f = mp3_stereo_frame(c.version, c.rate_index, c.bitrate_index, c.mode, 0);
        f.padding = c.padding;
        ASSERT_EQ(mp3_frame_bytes(f), c.bytes);
        Mp3DecodedStream out = mp3_decode_frames(mp3_write_stream({f}, false));
        ASSERT_EQ(out.frames.size(), 1u) << c.bytes;
        EXPECT_EQ(out.consumed[0], c.bytes);
        EXPECT_EQ(out.frames[0].sample_rate, c.rate);
        EXPECT_EQ(out.frames[0].channels, c.channels);
        EXPECT_EQ(out.frames[0].pcm_bytes, c.pcm_bytes);
    }
}

TEST(Mp3Frame, SearchSkipsJunkAndHeadersThatAreNotLayerThree)
{
    std::vector<uint8_t> frame = mp3_write_stream({content_frame(0)}, false);
    Mp3DecodedStream out = mp3_decode_frames(mp3_join({std::vector<uint8_t>(100, 0), frame}));
    ASSERT_EQ(out.consumed.size(), 1u);
    EXPECT_EQ(out.consumed[0], 100 + 417);

    // Layer I (layer bits 11) and the reserved version (01) are passed over.
    for (uint32_t bad : {0xFFFF9000u, 0xFFEB9000u}) {
        std::vector<uint8_t> header = {uint8_t(bad >> 24), uint8_t(bad >> 16), uint8_t(bad >> 8), uint8_t(bad)};
        out = mp3_decode_frames(mp3_join({header, frame}));
        ASSERT_EQ(out.consumed.size(), 1u);
        EXPECT_EQ(out.consumed[0], 4 + 417);
        EXPECT_EQ(out.frames[0].sample_rate, 44100);
    }
}

TEST(Mp3Frame, FreeFormatAndFramesBeyondTheInputAreNotTaken)
{
    std::vector<uint8_t> valid = mp3_write_stream({content_frame(0), content_frame(1)}, false);
    std::vector<uint8_t> stream = valid;
    stream[2] &= 0x0F;  // bit-rate index 0
    Mp3Decoder* decoder = mp3_decoder_create();
    int16_t pcm[MP3_MAX_FRAME_PCM_BYTES / 2];
    EXPECT_EQ(mp3_decode_frame(decoder, stream.data(), static_cast<int>(stream.size()), pcm, nullptr), 0);
    EXPECT_EQ(decoder->frame_size, -1);
    // One byte short of the whole frame.
    EXPECT_EQ(mp3_decode_frame(decoder, valid.data(), 416, pcm, nullptr), 0);
    EXPECT_EQ(decoder->frame_size, 417);
    EXPECT_EQ(mp3_decode_frame(decoder, valid.data(), 417, pcm, nullptr), 417);
    mp3_decoder_free(decoder);
}

TEST(Mp3Frame, StreamIsEnteredOnlyWhereTheNextHeaderAgrees)
{
    // A lone header 24 bytes before the stream: the frame it announces would
    // end inside the first real frame, where no header follows.
    std::vector<uint8_t> lone = {0xFF, 0xFB, 0x90, 0xC4};
    lone.resize(24, 0);
    std::vector<uint8_t> frames = mp3_write_stream({content_frame(0), content_frame(1), content_frame(2)}, false);
    Mp3DecodedStream out = mp3_decode_frames(mp3_join({lone, frames}));
    ASSERT_EQ(out.consumed.size(), 3u);
    EXPECT_EQ(out.consumed[0], 24 + 417);
    EXPECT_EQ(out.frames[0].channels, 1);
}

// Found again after junk, a frame is taken only where the header after it
// agrees: a sync pattern in the junk would otherwise swallow real frames.
TEST(Mp3Frame, SyncPatternsInJunkAreNotTaken)
{
    std::vector<uint8_t> frames = mp3_write_stream({content_frame(0), content_frame(1), content_frame(2)}, true);
    std::vector<uint8_t> junk = {0x00, 0x12, 0xFF, 0xFB, 0x90, 0xC4, 0x12, 0x00, 0xFF};
    junk.resize(30, 0);
    std::vector<uint8_t> head(frames.begin(), frames.begin() + 2 * 417);
    std::vector<uint8_t> tail(frames.begin() + 2 * 417, frames.end());
    Mp3DecodedStream out = mp3_decode_frames(mp3_join({head, junk, tail}));
    ASSERT_EQ(out.consumed.size(), 3u);
    EXPECT_EQ(out.consumed[2], 30 + 417);
    EXPECT_EQ(out.pcm, mp3_decode_frames(frames).pcm);
}

TEST(Mp3Frame, CrcWordIsSkippedWhateverItsValue)
{
    Mp3TestFrame plain = content_frame(3);
    Mp3TestFrame with_crc = plain;
    with_crc.crc = true;
    Mp3DecodedStream a = mp3_decode_frames(mp3_write_stream({plain, plain}, true));
    Mp3DecodedStream b = mp3_decode_frames(mp3_write_stream({with_crc, with_crc}, true));
    ASSERT_EQ(a.pcm.size(), 2u * 1152);
    EXPECT_TRUE(any_nonzero(a.pcm, 0, a.pcm.size()));
    EXPECT_EQ(a.pcm, b.pcm);
}

TEST(Mp3Frame, JointStereoMidSideLowersEveryGlobalGainByTwo)
{
    for (int mode : {0, 1}) {
        Mp3TestFrame f = mp3_stereo_frame(3, 0, 9, mode, 2);
        for (int gr = 0; gr < 2; gr++) {
            for (int ch = 0; ch < 2; ch++) {
                f.granule[gr][ch].global_gain = 150 + gr + 2 * ch;
            }
        }
        mp3_decode_frames(mp3_write_stream({f}, false));
        for (int gr = 0; gr < 2; gr++) {
            for (int ch = 0; ch < 2; ch++) {
                EXPECT_EQ(g_granules[ch][gr].global_gain, 150 + gr + 2 * ch - (mode == 1 ? 2 : 0)) << mode;
            }
        }
    }
}

// A damaged frame plays as silence of its own length and consumes its bytes;
// the frames after it still decode.
TEST(Mp3Frame, DamagedFramesBecomeSilenceOfTheirLength)
{
    std::vector<Mp3TestFrame> frames = {content_frame(0), content_frame(1), content_frame(2), content_frame(3)};
    Mp3DecodedStream good = mp3_decode_frames(mp3_write_stream(frames, true));

    // Window switching with block type 0 in the second granule.
    std::vector<Mp3TestFrame> damaged = frames;
    damaged[1].granule[1][0].window_switching = true;
    // Scale factors and Huffman data beyond the channel's length.
    std::vector<Mp3TestFrame> overrun = frames;
    overrun[1].granule[0][0].part2_3_length = 10;
    // Channel data that would begin beyond the frame's end.
    std::vector<Mp3TestFrame> beyond = frames;
    beyond[1].granule[0][0].part2_3_length = 4000;

    for (const auto* variant : {&damaged, &overrun, &beyond}) {
        Mp3DecodedStream out = mp3_decode_frames(mp3_write_stream(*variant, true));
        ASSERT_EQ(out.frames.size(), 4u);
        EXPECT_EQ(out.frames[1].pcm_bytes, 2304);
        ASSERT_EQ(out.pcm.size(), good.pcm.size());
        EXPECT_TRUE(any_nonzero(out.pcm, 0, 1152));
        EXPECT_TRUE(all_zero(out.pcm.data() + 1152, 1152));
        // Frame 3's main data lies partly in frame 2; it decodes exactly.
        EXPECT_TRUE(any_nonzero(out.pcm, 3 * 1152, 1152));
        EXPECT_EQ(out.consumed, good.consumed);
    }
}

// Main data that begins in bytes the decoder never received (a stream cut in
// the middle) is not decoded from stale or zero bytes: the frame is silent.
TEST(Mp3Frame, MissingReservoirBytesGiveSilence)
{
    Mp3TestFrame first = content_frame(0);
    first.main_data_begin = 100;
    Mp3DecodedStream out = mp3_decode_frames(mp3_write_stream({first, content_frame(1)}, false));
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[0].pcm_bytes, 2304);
    EXPECT_TRUE(all_zero(out.pcm.data(), 1152));
    EXPECT_TRUE(any_nonzero(out.pcm, 1152, 1152));
}

// After a damaged frame the reservoir still holds the main data stream as it
// stood, so a later frame that counts back over more than the damaged frame's
// own bytes finds the right ones.
TEST(Mp3Frame, ReservoirSurvivesADamagedFrame)
{
    // 32 kbit/s at 48 kHz: 75 bytes of main data per mono frame.
    Mp3TestFrame silent = mp3_mono_frame(3, 1, 1);
    Mp3TestFrame loud = silent;
    add_content(&loud.granule[0][0], 4);
    add_content(&loud.granule[1][0], 5);
    for (int i = 40; i < 120; i++) {
        loud.granule[0][0].values[i] = (i % 3) - 1;
    }
    std::vector<Mp3TestFrame> frames = {silent, silent, silent, loud};
    std::vector<uint8_t> stream = mp3_write_stream(frames, true);
    int main_data_begin = (stream[3 * 96 + 4] << 1) | (stream[3 * 96 + 5] >> 7);
    ASSERT_GT(main_data_begin, 75 + 17) << "the loud frame must reach back beyond its neighbour";

    Mp3DecodedStream good = mp3_decode_frames(stream);
    frames[2].granule[1][0].window_switching = true;
    Mp3DecodedStream out = mp3_decode_frames(mp3_write_stream(frames, true));
    ASSERT_EQ(out.pcm.size(), good.pcm.size());
    EXPECT_TRUE(any_nonzero(good.pcm, 3 * 1152, 1152));
    EXPECT_TRUE(std::equal(good.pcm.begin() + 3 * 1152, good.pcm.end(), out.pcm.begin() + 3 * 1152));
}

// Region 0 of a window-switching granule is implicit: 36 lines (72 at
// 8000 Hz) of short bands in short blocks, eight long bands otherwise; LSF
// mixed blocks take short bands from band 3 over six long bands, MPEG-2 ones
// keep the short region, MPEG-2.5 ones count long bands (as libmpg123 does).
TEST(Mp3Frame, ImplicitRegionsAndMixedLayoutPerVersion)
{
    struct Case {
        int version;
        int rate_index;
        int block_type;
        bool mixed;
        int region0_pairs;
        int long_end;
    };
    const Case cases[] = {
        {3, 0, 2, false, 18, 0}, {3, 0, 2, true, 18, 8},  {3, 0, 1, true, 18, 22},  {3, 2, 3, false, 18, 22},
        {2, 0, 2, false, 18, 0}, {2, 0, 2, true, 18, 6},  {2, 0, 3, false, 27, 22}, {0, 0, 2, false, 18, 0},
        {0, 0, 2, true, 27, 6},  {0, 1, 1, true, 27, 22}, {0, 2, 2, false, 36, 0},  {0, 2, 2, true, 54, 6},
        {0, 2, 3, true, 54, 22},
    };
    for (const Case& c : cases) {
        Mp3TestFrame f = mp3_mono_frame(c.version, c.rate_index, 8);
        Mp3TestGranule& g = f.granule[0][0];
        g.block_type = c.block_type;
        g.mixed_block = c.mixed;
        g.big_values = 288;
        Mp3DecodedStream out = mp3_decode_frames(mp3_write_stream({f}, false));
        ASSERT_EQ(out.frames.size(), 1u);
        const Mp3Granule& decoded = g_granules[0][0];
        EXPECT_EQ(decoded.region_size[0], c.region0_pairs) << c.version << " " << c.rate_index << " " << c.block_type;
        EXPECT_EQ(decoded.region_size[1], 288 - c.region0_pairs);
        EXPECT_EQ(decoded.long_end, c.long_end);
        EXPECT_EQ(decoded.short_start, c.block_type != 2 ? 13 : (c.mixed ? 3 : 0));
    }
}

// Frames of `channels` channels, both channels (when two) alike, with content
// that goes on across the frames, quiet enough never to clip.
std::vector<Mp3TestFrame> alike_frames(int channels, int count, int seed)
{
    std::vector<Mp3TestFrame> frames;
    for (int i = 0; i < count; i++) {
        Mp3TestFrame f = channels == 1 ? mp3_mono_frame(3, 0, 9) : mp3_stereo_frame(3, 0, 9, 0, 0);
        for (int gr = 0; gr < 2; gr++) {
            add_content(&f.granule[gr][0], seed + 2 * i + gr);
            f.granule[gr][0].global_gain = 176;
            f.granule[gr][1] = f.granule[gr][0];
        }
        frames.push_back(f);
    }
    return frames;
}

// The filter memories follow a change of channel count: a second channel
// goes on from the one channel before it, exactly as if both had carried it;
// one channel after two goes on from their mean. (Where a second channel
// starts, only the shared rounding remainder makes a sample differ by one.)
TEST(Mp3Frame, FilterMemoriesFollowAChangeOfChannelCount)
{
    Mp3DecodedStream split =
        mp3_decode_frames(mp3_write_stream(mp3_join({alike_frames(1, 3, 0), alike_frames(2, 2, 9)}), true));
    Mp3DecodedStream both =
        mp3_decode_frames(mp3_write_stream(mp3_join({alike_frames(2, 3, 0), alike_frames(2, 2, 9)}), true));
    ASSERT_EQ(split.pcm.size(), 3u * 1152 + 2 * 2304);
    ASSERT_EQ(both.pcm.size(), 5u * 2304);
    for (size_t i = 3 * 1152; i < split.pcm.size(); i++) {
        ASSERT_NEAR(split.pcm[i], both.pcm[3 * 2304 + (i - 3 * 1152)], 1) << i;
    }

    // Two different channels, then one: the mean of going on in each, as
    // near as the fixed-point transforms of a mean and of two channels come.
    std::vector<Mp3TestFrame> stereo = alike_frames(2, 3, 0);
    for (Mp3TestFrame& f : stereo) {
        for (int gr = 0; gr < 2; gr++) {
            add_content(&f.granule[gr][1], 40 + gr);
            f.granule[gr][1].global_gain = 176;
        }
    }
    Mp3DecodedStream merged = mp3_decode_frames(mp3_write_stream(mp3_join({stereo, alike_frames(1, 1, 9)}), true));
    Mp3DecodedStream apart = mp3_decode_frames(mp3_write_stream(mp3_join({stereo, alike_frames(2, 1, 9)}), true));
    ASSERT_EQ(merged.pcm.size(), 3u * 2304 + 1152);
    ASSERT_EQ(apart.pcm.size(), 4u * 2304);
    double sum = 0;
    int largest = 0;
    int differing = 0;
    for (size_t i = 0; i < 1152; i++) {
        int left = apart.pcm[3 * 2304 + 2 * i];
        int right = apart.pcm[3 * 2304 + 2 * i + 1];
        int e = merged.pcm[3 * 2304 + i] - (left + right) / 2;
        sum += e * e;
        largest = std::max(largest, std::abs(e));
        differing += std::abs(left - right) > 50;
    }
    EXPECT_GT(differing, 100) << "the two channels' tails must differ for the mean to show";
    EXPECT_LT(std::sqrt(sum / 1152), 3.0);
    EXPECT_LE(largest, 12);
}

TEST(Mp3Frame, BitReaderSeesZerosBeyondItsBytes)
{
    const uint8_t bytes[5] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    Mp3BitReader reader = {bytes, bytes + 5, 0, 40};
    EXPECT_EQ(mp3_bits_word(&reader), 0x12345678u);
    reader.pos = 12;
    EXPECT_EQ(mp3_bits_word(&reader), 0x456789A0u);
    reader.pos = 36;
    EXPECT_EQ(mp3_bits_word(&reader), 0xA0000000u);
    reader.pos = 41;
    EXPECT_EQ(mp3_bits_word(&reader), 0u);
    reader.pos = 1 << 30;
    EXPECT_EQ(mp3_bits_read(&reader, 25), 0u);
}

}  // namespace
