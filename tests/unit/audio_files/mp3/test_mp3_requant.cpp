// Huffman lookup tables, scale factors and requantisation of single channels.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "audio_files/mp3/mp3_internal.h"
#include "tests/unit/audio_files/mp3/mp3_frame_writer.h"

namespace {

// Requantised lines carry 20 fraction bits, the same 2^20 scale the hybrid test's reference
// divides by, so ONE stands for 1.0.
const int32_t ONE = 1 << 20;

// The struct is zeroed before use, so any channel left undecoded keeps zero lines and a false
// flag. That covers the second granule of an LSF frame and the right channel of a mono frame.
struct Requantised {
    int32_t coefficients[2][2][576];  // [granule][channel]
    bool decoded[2][2];
};

// Decodes the frame (which fills the side information), then decodes every
// channel's main data once more, this time keeping the requantised lines
// before stereo processing and the filter bank rework them.
Requantised requantise(const Mp3TestFrame& layout)
{
    std::vector<uint8_t> frame = mp3_write_stream({layout}, false);
    Requantised out;
    memset(&out, 0, sizeof(out));
    Mp3Decoder* d = mp3_decoder_create();
    int16_t pcm[MP3_MAX_FRAME_PCM_BYTES / 2];
    // The decoder must report the whole frame as consumed. This pass also leaves the side
    // information in g_granules and the decoder fields that the re-read below depends on.
    EXPECT_EQ(mp3_decode_frame(d, frame.data(), static_cast<int>(frame.size()), pcm, nullptr),
              static_cast<int>(frame.size()));
    // Side information takes 9 bytes for LSF mono, 17 for LSF stereo, 17 for MPEG-1 mono and 32
    // for MPEG-1 stereo.
    int side = d->lsf ? (d->channels == 1 ? 9 : 17) : (d->channels == 1 ? 17 : 32);
    // The reader starts after the 4-byte header, so size_bits and pos both count from there.
    d->bits.start = frame.data() + 4;
    d->bits.end = frame.data() + frame.size();
    d->bits.size_bits = static_cast<int32_t>(frame.size() - 4) * 8;
    // Skipping the side information and the 2-byte CRC lands on main data. This relies on each
    // channel's main data sitting in this same frame, right after its side information.
    d->bits.pos = (side + (d->crc_present ? 2 : 0)) * 8;
    d->frame_bits.start = nullptr;
    // LSF frames hold one granule and MPEG-1 frames hold two.
    for (int gr = 0; gr < (d->lsf ? 1 : 2); gr++) {
        for (int ch = 0; ch < d->channels; ch++) {
            out.decoded[gr][ch] = mp3_decode_channel(d, gr, ch);
            // g_granules is indexed [channel][granule] while the result is [granule][channel].
            // Copying after each call keeps the lines before anything else reworks the shared
            // granule storage.
            memcpy(out.coefficients[gr][ch], g_granules[ch][gr].coefficients, sizeof(out.coefficients[gr][ch]));
        }
    }
    // g_granules is global rather than part of the decoder, so its side information stays readable
    // after the free. The LSF intensity test relies on this.
    mp3_decoder_free(d);
    return out;
}

// The model is |x|^(4/3) * 2^(q/4) in Q20. For example, magnitude 2 with q = 0 gives 2.5198 *
// 1048576, about 2642245.
double expected_value(int magnitude, double exponent_quarters)
{
    return std::pow(magnitude, 4.0 / 3.0) * std::pow(2.0, exponent_quarters / 4.0) * ONE;
}

// A code word alone, at the top of the word the decoder looks codes up in.
int lookup(const Mp3Vlc& vlc, uint32_t code, int length, int* bits_used)
{
    // The shift moves the code's first bit to bit 31, so the table sees exactly this code followed
    // by zeros.
    return mp3_vlc_decode(code << (32 - length), vlc.entries, vlc.table_bits, bits_used);
}

TEST(Mp3Requant, LookupTablesGiveBackEveryCodeOfTheStandard)
{
    ASSERT_EQ(mp3_tables_init(), 0);
    // Table 0 is skipped: the loop starts at 1.
    for (int t = 1; t < MP3_BIG_VALUE_TABLES; t++) {
        const Mp3CodeTable& table = MP3_BIG_VALUE_CODES[t];
        for (int x = 0; x < table.dimension; x++) {
            for (int y = 0; y < table.dimension; y++) {
                int k = x * table.dimension + y;
                int used = 0;
                int symbol = lookup(g_big_value_vlc[t], table.codes[k], table.lengths[k], &used);
                EXPECT_EQ(used, table.lengths[k]) << t << " " << x << " " << y;
                // A pair decodes to x * 32 + y, with 16 added when both values are nonzero. For
                // example, x = 1 and y = 2 give 32 + 2 + 16 = 50, while x = 0 and y = 2 give just
                // 2.
                EXPECT_EQ(symbol, x * 32 + y + (x && y ? 16 : 0)) << t << " " << x << " " << y;
            }
        }
    }
    // For both count1 tables, each of the 16 codes must decode to its own index and use its full
    // length.
    for (int t = 0; t < 2; t++) {
        for (int v = 0; v < 16; v++) {
            int used = 0;
            EXPECT_EQ(lookup(g_count1_vlc[t], MP3_COUNT1_CODES[t][v], MP3_COUNT1_LENGTHS[t][v], &used), v);
            EXPECT_EQ(used, MP3_COUNT1_LENGTHS[t][v]);
        }
    }
    // Two codes claiming one entry are refused.
    Mp3Vlc vlc = {2, nullptr, 0, 0};
    const uint8_t lengths[2] = {1, 2};
    const uint8_t codes[2] = {1, 3};
    // Code 1 of length 1 is a prefix of code 11 of length 2, so both claim the same table entries
    // and the build returns -1.
    EXPECT_EQ(mp3_vlc_build_table(&vlc, 2, 2, lengths, codes, 1, 1, 0, 0), -1);
    // Freeing follows the failed build as well, releasing whatever it allocated.
    mp3_vlc_free(&vlc);
}

TEST(Mp3Requant, ValuesFollowGainsScaleFactorsAndPowers)
{
    struct Case {
        const char* name;
        int global_gain;
        int magnitude;
        int table_select;
        double exponent_quarters;
    };
    // In every case exponent_quarters equals global_gain minus 210. For example, 214 gives +4
    // quarters (a factor of 2), 194 gives -16 (2^-4) and 150 gives -60.
    const Case cases[] = {
        {"unit", 210, 1, -1, 0},
        {"gain +4 doubles", 214, 1, -1, 4},
        {"small power", 210, 2, -1, 0},
        {"table 15 without linbits", 194, 15, 15, -16},
        {"table 16 escape", 194, 16, 16, -16},
        {"large escape", 150, 300, 23, -60},
    };
    for (const Case& c : cases) {
        Mp3TestFrame f = mp3_mono_frame(3, 0, 9);
        Mp3TestGranule& g = f.granule[0][0];
        g.global_gain = c.global_gain;
        g.values[0] = c.magnitude;
        g.values[1] = -c.magnitude;
        g.table_select[0] = c.table_select;
        Requantised r = requantise(f);
        ASSERT_TRUE(r.decoded[0][0]) << c.name;
        double expected = expected_value(c.magnitude, c.exponent_quarters);
        // The tolerance allows one unit plus a relative 1e-7 for the table's rounding of large
        // powers.
        EXPECT_NEAR(r.coefficients[0][0][0], expected, 1.0 + expected * 1e-7) << c.name;
        EXPECT_EQ(r.coefficients[0][0][1], -r.coefficients[0][0][0]) << c.name;
    }
}

// A long band's scale factor lowers it by 2^(-1/2) per step (2^-1 with
// scalefac_scale), the pretab adds steps from band 11 on, and a short
// window's subblock gain lowers it by 2^-2 per step.
TEST(Mp3Requant, ScaleFactorsPretabAndSubblockGains)
{
    Mp3TestFrame f = mp3_mono_frame(3, 0, 9);
    Mp3TestGranule& g = f.granule[0][0];
    g.scalefac_compress = 5;  // slen 1 and 1
    for (int band = 0; band < 21; band++) {
        // Each entry is {value, bits}. Every long band gets a one-bit scale factor, with 1 in band
        // 0 and 0 elsewhere.
        g.scale_factor_bits.push_back({band == 0 ? 1u : 0u, 1});
    }
    g.values[0] = 1;   // band 0, scale factor 1
    g.values[4] = 1;   // band 1, scale factor 0
    g.values[62] = 1;  // band 11, pretab 1
    g.preflag = 1;
    Mp3TestGranule& h = f.granule[1][0];
    // The second granule repeats the first in full and then differs only by scalefac_scale.
    h = g;
    h.scalefac_scale = 1;
    Requantised r = requantise(f);
    ASSERT_TRUE(r.decoded[0][0]);
    // One step of 2^(-1/2) gives 1048576 * 0.7071068, about 741455. Band 11 reaches the same value
    // through pretab alone.
    EXPECT_EQ(r.coefficients[0][0][0], 741455);
    EXPECT_EQ(r.coefficients[0][0][4], ONE);
    EXPECT_EQ(r.coefficients[0][0][62], 741455);
    // With scalefac_scale each step halves the value, so both band 0 and band 11 give ONE / 2.
    EXPECT_EQ(r.coefficients[1][0][0], ONE / 2);
    EXPECT_EQ(r.coefficients[1][0][62], ONE / 2);

    Mp3TestFrame s = mp3_mono_frame(3, 0, 9);
    Mp3TestGranule& k = s.granule[0][0];
    k.block_type = 2;
    k.subblock_gain[1] = 1;
    k.values[0] = 1;  // band 0, window 0
    k.values[4] = 1;  // band 0, window 1
    r = requantise(s);
    EXPECT_EQ(r.coefficients[0][0][0], ONE);
    // Subblock gain 1 on window 1 lowers that window by 2^-2, while window 0 stays at ONE.
    EXPECT_EQ(r.coefficients[0][0][4], ONE / 4);
}

TEST(Mp3Requant, SecondGranuleCopiesTheScaleFactorGroupsScfsiNames)
{
    Mp3TestFrame f = mp3_mono_frame(3, 0, 9);
    Mp3TestGranule& first = f.granule[0][0];
    first.scalefac_compress = 5;
    for (int band = 0; band < 21; band++) {
        first.scale_factor_bits.push_back({1u, 1});
    }
    Mp3TestGranule& second = f.granule[1][0];
    second.scalefac_compress = 5;
    // Only the groups that are not copied are sent: bands 6 to 10 and 16 to 20, 10 bands in all,
    // each a zero.
    second.scfsi = 0xA;  // groups 0 and 2 (bands 0-5 and 11-15) copied
    for (int band = 0; band < 10; band++) {
        second.scale_factor_bits.push_back({0u, 1});
    }
    for (int band = 0; band < 21; band++) {
        second.values[g_long_band_start[0][band]] = 1;
    }
    Requantised r = requantise(f);
    ASSERT_TRUE(r.decoded[1][0]);
    for (int band = 0; band < 21; band++) {
        bool copied = band <= 5 || (band >= 11 && band <= 15);
        // Copied bands keep the first granule's scale factor 1 (741455), while bands sent as 0
        // give ONE.
        EXPECT_EQ(r.coefficients[1][0][g_long_band_start[0][band]], copied ? 741455 : ONE) << band;
    }
}

TEST(Mp3Requant, TablesWithoutCodesAndEmptyChannelsReadNothing)
{
    Mp3TestFrame f = mp3_mono_frame(3, 0, 9);
    Mp3TestGranule& g = f.granule[0][0];
    g.region0_count = 2;  // region 0: lines 0 to 11
    g.table_select[0] = 4;
    g.values[20] = 3;
    g.values[21] = -1;
    // Granule 1 decodes right only if granule 0 left the reader exactly at its part2_3_length end.
    f.granule[1][0].values[0] = 2;  // the next channel starts right after
    Requantised r = requantise(f);
    ASSERT_TRUE(r.decoded[0][0]);
    ASSERT_TRUE(r.decoded[1][0]);
    for (int i = 0; i < 12; i++) {
        EXPECT_EQ(r.coefficients[0][0][i], 0);
    }
    EXPECT_NEAR(r.coefficients[0][0][20], expected_value(3, 0), 1);
    EXPECT_EQ(r.coefficients[0][0][21], -ONE);
    EXPECT_NEAR(r.coefficients[1][0][0], expected_value(2, 0), 1);

    Mp3TestFrame empty = mp3_mono_frame(3, 0, 9);
    r = requantise(empty);
    // A frame with no values still decodes successfully and yields 576 zero lines.
    EXPECT_TRUE(r.decoded[0][0]);
    for (int i = 0; i < 576; i++) {
        ASSERT_EQ(r.coefficients[0][0][i], 0);
    }
}

// A count1 quadruple cut by the channel's end is dropped; a cut big-value
// pair damages the frame.
TEST(Mp3Requant, DataBeyondTheChannelsEnd)
{
    Mp3TestFrame f = mp3_mono_frame(3, 0, 9);
    Mp3TestGranule& g = f.granule[0][0];
    // All magnitudes are at most 1, so these eight values form two count1 quadruples. The final -1
    // puts its sign bit last in the channel.
    const int quads[8] = {1, 0, -1, 1, 0, 1, 1, -1};
    for (int i = 0; i < 8; i++) {
        g.values[i] = quads[i];
    }
    Requantised whole = requantise(f);
    ASSERT_TRUE(whole.decoded[0][0]);
    EXPECT_EQ(whole.coefficients[0][0][7], -ONE);

    // Cutting the last sign bit puts the second quadruple beyond the end.
    std::vector<uint8_t> frame = mp3_write_stream({f}, false);
    // In MPEG-1 mono side information, part2_3_length follows 18 bits of other fields. Its 12 bits
    // are therefore the low 6 bits of byte 2 and the high 6 bits of byte 3.
    int length = (frame[4 + 2] & 0x3F) << 6 | frame[4 + 3] >> 2;  // part2_3_length of granule 0
    Mp3TestFrame cut = f;
    cut.granule[0][0].part2_3_length = length - 1;
    Requantised r = requantise(cut);
    EXPECT_TRUE(r.decoded[0][0]);
    // The first quadruple (1, 0, -1, 1) still fits and survives intact.
    EXPECT_EQ(r.coefficients[0][0][0], ONE);
    EXPECT_EQ(r.coefficients[0][0][2], -ONE);
    for (int i = 4; i < 8; i++) {
        EXPECT_EQ(r.coefficients[0][0][i], 0) << i;
    }

    Mp3TestFrame pair = mp3_mono_frame(3, 0, 9);
    pair.granule[0][0].values[0] = 3;
    pair.granule[0][0].values[1] = -2;
    // Three bits cannot hold the big-value pair (3, -2), so the channel decode reports failure.
    pair.granule[0][0].part2_3_length = 3;
    r = requantise(pair);
    EXPECT_FALSE(r.decoded[0][0]);
}

// Corrupt gains and escapes saturate instead of overflowing.
TEST(Mp3Requant, HugeValuesSaturate)
{
    ASSERT_EQ(mp3_tables_init(), 0);
    // The last entries of both requantisation tables already hold the clamp value.
    EXPECT_EQ(g_requant_small[511][15], MP3_REQUANT_LIMIT);
    EXPECT_EQ(g_requant_one[511], MP3_REQUANT_LIMIT);
    Mp3TestFrame f = mp3_mono_frame(3, 0, 14);
    Mp3TestGranule& g = f.granule[0][0];
    g.global_gain = 255;
    g.table_select[0] = 23;  // linbits 13
    for (int i = 0; i < 36; i++) {
        // With 13 linbits the largest escape is 15 + 8191 = 8206. The 36 values count down from
        // there with alternating signs.
        g.values[i] = (i % 2 ? -1 : 1) * (15 + 8191 - i);
    }
    Requantised r = requantise(f);
    ASSERT_TRUE(r.decoded[0][0]);
    for (int i = 0; i < 36; i++) {
        EXPECT_EQ(r.coefficients[0][0][i], (i % 2 ? -1 : 1) * MP3_REQUANT_LIMIT);
    }
    // The whole frame decodes without any stage overflowing (the sanitizer
    // build checks every signed operation).
    Mp3DecodedStream out = mp3_decode_frames(mp3_write_stream({f, f}, false));
    // Two mono frames of 1152 samples each must come out whole.
    EXPECT_EQ(out.pcm.size(), 2u * 1152);
}

TEST(Mp3Requant, IntensityRightChannelScaleFactorsOfLsf)
{
    Mp3TestFrame f = mp3_stereo_frame(2, 0, 8, 1, 1);
    Mp3TestGranule& right = f.granule[0][1];
    right.scalefac_compress = 510;  // c = 255: slen 3, 2, 0, 0 over 8, 8, 5 bands
    for (int i = 0; i < 8; i++) {
        // The first 8 bands get 3-bit values 0 to 7, and the next 8 get 2-bit values 0 to 3,
        // repeating.
        right.scale_factor_bits.push_back({uint32_t(i), 3});
    }
    for (int i = 0; i < 8; i++) {
        right.scale_factor_bits.push_back({uint32_t(i % 4), 2});
    }
    requantise(f);
    // Channel 1, granule 0 is where the right channel's scale factors were kept.
    const Mp3Granule& g = g_granules[1][0];
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(g.scale_factors[i], i);
        // scale_factor_max is 2^slen - 1: 7 for the 3-bit bands, 3 for the 2-bit ones, and 0 for
        // bands sent with no bits.
        EXPECT_EQ(g.scale_factor_max[i], 7);
        EXPECT_EQ(g.scale_factors[8 + i], i % 4);
        EXPECT_EQ(g.scale_factor_max[8 + i], 3);
    }
    for (int i = 16; i < 21; i++) {
        EXPECT_EQ(g.scale_factors[i], 0);
        EXPECT_EQ(g.scale_factor_max[i], 0);
    }
}

}  // namespace
