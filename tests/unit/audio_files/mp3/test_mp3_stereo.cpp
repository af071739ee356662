// Mid/side and intensity stereo on prepared coefficients.
#include <gtest/gtest.h>
#include <cstring>
#include "audio_files/mp3/mp3_internal.h"

namespace {

class Mp3Stereo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mp3_tables_init(), 0);
        memset(&decoder_, 0, sizeof(decoder_));
        decoder_.channels = 2;
        decoder_.mode = 1;
        for (auto& channel : g_granules) {
            for (Mp3Granule& g : channel) {
                memset(&g, 0, sizeof(g));
                g.short_start = 13;
                g.long_end = 22;
            }
        }
    }
    int32_t* left() { return g_granules[0][0].coefficients; }
    int32_t* right() { return g_granules[1][0].coefficients; }
    Mp3Granule& right_granule() { return g_granules[1][0]; }
    // First line of long band `band` at the decoder's rate.
    int band_line(int band) { return g_long_band_start[decoder_.sample_rate_index][band]; }
    void run(int mode_extension)
    {
        decoder_.mode_extension = mode_extension;
        mp3_stereo(&decoder_, 0);
    }

    Mp3Decoder decoder_;
};

TEST_F(Mp3Stereo, MidSideWithoutFactorAndNothingWithoutBits)
{
    left()[10] = 100;
    right()[10] = 30;
    run(0);
    EXPECT_EQ(left()[10], 100);
    EXPECT_EQ(right()[10], 30);
    run(2);
    EXPECT_EQ(left()[10], 130);
    EXPECT_EQ(right()[10], 70);
}

TEST_F(Mp3Stereo, Mpeg1IntensityPositions)
{
    struct Case {
        int position;
        int32_t value, left, right;
    };
    const Case cases[] = {
        {3, 1000, 500, 500}, {3, -3, -2, -2}, {6, 1000, 1000, 0}, {0, 1000, 0, 1000}, {7, 1000, 1000, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        for (int b = 0; b < 22; b++) {
            right_granule().scale_factors[b] = static_cast<uint8_t>(c.position);
        }
        left()[100] = c.value;
        run(1);
        EXPECT_EQ(left()[100], c.left) << c.position << " " << c.value;
        EXPECT_EQ(right()[100], c.right) << c.position << " " << c.value;
    }
    // The illegal position with mid/side on: the band gets mid/side.
    SetUp();
    for (int b = 0; b < 22; b++) {
        right_granule().scale_factors[b] = 7;
    }
    left()[100] = 1000;
    run(3);
    EXPECT_EQ(left()[100], 707);
    EXPECT_EQ(right()[100], 707);
}

// Bands above the right channel's highest nonzero value are intensity-coded
// (the top band with band 20's position); the rest get mid/side.
TEST_F(Mp3Stereo, IntensityStartsAboveTheLastNonzeroRightBand)
{
    for (int b = 0; b < 22; b++) {
        right_granule().scale_factors[b] = 2;  // 11994 : 20774
    }
    right_granule().scale_factors[21] = 7;  // never consulted
    for (int b = 0; b < 22; b++) {
        left()[band_line(b)] = 1000;
    }
    right()[band_line(12)] = 1000;
    run(3);
    for (int b = 0; b < 22; b++) {
        int line = band_line(b);
        if (b > 12) {
            EXPECT_EQ(left()[line], 366) << b;
            EXPECT_EQ(right()[line], 633) << b;
        } else if (b == 12) {
            EXPECT_EQ(left()[line], 1414) << b;
            EXPECT_EQ(right()[line], 0) << b;
        } else {
            EXPECT_EQ(left()[line], 707) << b;
            EXPECT_EQ(right()[line], 707) << b;
        }
    }
}

// Short blocks keep one boundary per window.
TEST_F(Mp3Stereo, ShortWindowsHaveTheirOwnBoundaries)
{
    Mp3Granule& r = right_granule();
    r.short_start = 0;
    r.long_end = 0;
    for (int i = 0; i < 40; i++) {
        r.scale_factors[i] = 3;
    }
    const uint8_t* width = MP3_SHORT_BAND_WIDTH[0];
    int start[13];
    int line = 0;
    for (int b = 0; b < 13; b++) {
        start[b] = line;
        line += 3 * width[b];
    }
    for (int b = 0; b < 13; b++) {
        for (int w = 0; w < 3; w++) {
            left()[start[b] + w * width[b]] = 1000;
        }
    }
    right()[start[5] + 1 * width[5]] = 1;  // window 1 of band 5
    run(1);
    for (int b = 0; b < 13; b++) {
        for (int w = 0; w < 3; w++) {
            bool intensity = w != 1 || b > 5;
            EXPECT_EQ(left()[start[b] + w * width[b]], intensity ? 500 : 1000) << b << " " << w;
        }
    }
}

// In LSF every band's own largest scale factor value is its illegal
// position (ISO/IEC 13818-3); smaller values, 7 included, are positions.
TEST_F(Mp3Stereo, LsfPositionsAndTheBandsOwnIllegalValue)
{
    decoder_.lsf = 1;
    decoder_.sample_rate_index = 3;
    struct Case {
        int scale, position, max;
        int32_t left, right;
    };
    // clang-format off
    const Case cases[] = {
        {0, 3, 15, 23170, 32768},  // left m * io^2, right m
        {1, 2, 15, 32768, 23170},  // left m, right m / sqrt(2)
        {0, 7, 15, 16384, 32768},  // 7 is a position here
        {0, 0, 15, 32768, 32768},
        {0, 20, 31, 32768, 5793},  // 5-bit scale factors: right m * io^10
        {1, 31, 31, 32768, 0},     // ... and their largest value
        {0, 7, 7, 32768, 0},       // a 3-bit scale factor at its largest value
        {1, 0, 0, 32768, 0},       // a band without scale factor bits
    };
    // clang-format on
    for (const Case& c : cases) {
        SetUp();
        decoder_.lsf = 1;
        decoder_.sample_rate_index = 3;
        Mp3Granule& r = right_granule();
        r.scalefac_compress = c.scale;
        for (int b = 0; b < 22; b++) {
            r.scale_factors[b] = static_cast<uint8_t>(c.position);
            r.scale_factor_max[b] = static_cast<uint8_t>(c.max);
        }
        left()[200] = 32768;
        run(1);
        EXPECT_EQ(left()[200], c.left) << c.position << "/" << c.max;
        EXPECT_EQ(right()[200], c.right) << c.position << "/" << c.max;
    }
}

}  // namespace
