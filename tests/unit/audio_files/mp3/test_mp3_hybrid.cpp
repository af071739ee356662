// Hybrid filter bank against a floating-point model of the standard's
// reorder, alias reduction, IMDCT, windows, overlap-add and frequency
// inversion.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include "audio_files/mp3/mp3_internal.h"

namespace {

const double PI = 3.14159265358979323846;
const double Q20 = 1048576.0;

// The standard's hybrid synthesis of one channel, granule by granule.
class ReferenceFilterBank {
public:
    // `lines` in bitstream order (short bands window by window); returns 18
    // rows of 32 subband samples in Q15.
    void run(const int32_t* lines, int block_type, bool mixed, int rate_index, double rows[18][32])
    {
        double xr[576];
        for (int i = 0; i < 576; i++) {
            xr[i] = lines[i] / Q20;
        }
        if (block_type == 2) {
            // Mixed blocks: short bands from band 3 on, above the long bands
            // whose scale factors are sent (8 in MPEG-1, 6 in LSF).
            int line = mixed ? g_long_band_start[rate_index][rate_index < 3 ? 8 : 6] : 0;
            double copy[576];
            memcpy(copy, xr, sizeof(xr));
            for (int b = mixed ? 3 : 0; b < 13; b++) {
                int width = MP3_SHORT_BAND_WIDTH[rate_index][b];
                for (int w = 0; w < 3; w++) {
                    for (int j = 0; j < width; j++) {
                        xr[line + 3 * j + w] = copy[line + w * width + j];
                    }
                }
                line += 3 * width;
            }
        }
        static const double ci[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        int boundaries = block_type != 2 ? 31 : (mixed ? 1 : 0);
        for (int sb = 1; sb <= boundaries; sb++) {
            for (int i = 0; i < 8; i++) {
                double cs = 1 / std::sqrt(1 + ci[i] * ci[i]);
                double ca = ci[i] * cs;
                double lo = xr[18 * sb - 1 - i];
                double up = xr[18 * sb + i];
                xr[18 * sb - 1 - i] = lo * cs - up * ca;
                xr[18 * sb + i] = up * cs + lo * ca;
            }
        }
        for (int sb = 0; sb < 32; sb++) {
            double z[36] = {0};
            bool long_block = block_type != 2 || (mixed && sb < 2);
            if (long_block) {
                // The two lowest subbands of a mixed block take the normal
                // window whatever the block type.
                int type = mixed && sb < 2 ? 0 : block_type;
                for (int i = 0; i < 36; i++) {
                    double s = 0;
                    for (int k = 0; k < 18; k++) {
                        s += xr[18 * sb + k] * std::cos(PI / 72 * (2 * i + 19) * (2 * k + 1));
                    }
                    z[i] = s * long_window(type, i);
                }
            } else {
                for (int w = 0; w < 3; w++) {
                    for (int i = 0; i < 12; i++) {
                        double s = 0;
                        for (int k = 0; k < 6; k++) {
                            s += xr[18 * sb + 3 * k + w] * std::cos(PI / 24 * (2 * i + 7) * (2 * k + 1));
                        }
                        z[6 + 6 * w + i] += s * std::sin(PI * (i + 0.5) / 12);
                    }
                }
            }
            for (int t = 0; t < 18; t++) {
                double v = z[t] + overlap_[sb][t];
                overlap_[sb][t] = z[18 + t];
                rows[t][sb] = ((sb & 1) && (t & 1) ? -v : v) * 32768.0;
            }
        }
    }

private:
    static double long_window(int type, int i)
    {
        if (type == 1 && i >= 18) {
            return i < 24 ? 1.0 : (i < 30 ? std::sin(PI * (i - 18 + 0.5) / 12) : 0.0);
        }
        if (type == 3 && i < 18) {
            return i < 6 ? 0.0 : (i < 12 ? std::sin(PI * (i - 6 + 0.5) / 12) : 1.0);
        }
        return std::sin(PI * (i + 0.5) / 36);
    }

    double overlap_[32][18] = {};
};

class Mp3Hybrid : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mp3_tables_init(), 0);
        memset(&decoder_, 0, sizeof(decoder_));
        memset(&g_granules, 0, sizeof(g_granules));
    }
    // Runs one granule of channel 0 through the filter bank.
    void filter(const int32_t* lines, int block_type, bool mixed)
    {
        Mp3Granule& g = g_granules[0][0];
        g.block_type = static_cast<uint8_t>(block_type);
        g.mixed_block = mixed;
        g.short_start = block_type != 2 ? 13 : (mixed ? 3 : 0);
        g.long_end = block_type != 2 ? 22 : (mixed ? 8 : 0);
        memcpy(g.coefficients, lines, sizeof(g.coefficients));
        mp3_hybrid_filter(&decoder_, 0, 0);
    }
    int32_t row(int t, int sb) const { return decoder_.subband_samples[0][t][sb]; }

    Mp3Decoder decoder_;
};

TEST_F(Mp3Hybrid, FollowsTheStandardThroughBlockTypeSequences)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> value(-150000, 150000);
    struct Step {
        int block_type;
        bool mixed;
    };
    const Step sequences[][5] = {
        {{0, false}, {1, false}, {2, false}, {2, false}, {3, false}},
        {{0, false}, {1, false}, {2, true}, {3, false}, {0, false}},
        {{0, false}, {1, true}, {2, true}, {3, true}, {0, true}},
        // Short blocks right after long ones, whose overlap does not end
        // in zeros as a start block's does.
        {{0, false}, {2, false}, {3, true}, {2, true}, {1, true}},
    };
    for (const auto& sequence : sequences) {
        SetUp();
        ReferenceFilterBank reference;
        double worst = 0;
        for (const Step& step : sequence) {
            int32_t lines[576];
            for (int i = 0; i < 576; i++) {
                lines[i] = i < 400 ? value(random) >> (i / 100) : 0;
            }
            double expected[18][32];
            reference.run(lines, step.block_type, step.mixed, 0, expected);
            filter(lines, step.block_type, step.mixed);
            for (int t = 0; t < 18; t++) {
                for (int sb = 0; sb < 32; sb++) {
                    worst = std::max(worst, std::fabs(expected[t][sb] - row(t, sb)));
                }
            }
        }
        EXPECT_LT(worst, 4.0);
    }
}

// Subbands above the highest nonzero line are not transformed: they give
// out what their overlap held and are cleared.
TEST_F(Mp3Hybrid, QuietSubbandsHandOutTheirOverlap)
{
    int32_t lines[576] = {0};
    lines[0] = 1 << 20;
    for (int t = 0; t < 18; t++) {
        decoder_.overlap[0][5][t] = 100 + t;
    }
    filter(lines, 0, false);
    for (int t = 0; t < 18; t++) {
        EXPECT_EQ(row(t, 5), 100 + t);
        EXPECT_EQ(decoder_.overlap[0][5][t], 0);
        EXPECT_EQ(row(t, 2), 0);
    }
    EXPECT_NE(decoder_.overlap[0][0][0], 0);
}

TEST_F(Mp3Hybrid, AliasReductionButterfly)
{
    int32_t lines[576] = {0};
    lines[17] = 1 << 20;
    lines[18] = 1 << 20;
    mp3_antialias(lines, 1);
    double cs = 1 / std::sqrt(1 + 0.36);
    double ca = -0.6 * cs;
    EXPECT_NEAR(lines[17], (cs - ca) * Q20, 4);
    EXPECT_NEAR(lines[18], (cs + ca) * Q20, 4);
    EXPECT_EQ(lines[17] & 3, 0);
    EXPECT_EQ(lines[18] & 3, 0);
}

// The largest values stereo processing can hand over (twice the requantiser's
// limit) go through every block type without wrapping around: the output
// still follows the standard and stays within what the synthesis takes.
TEST_F(Mp3Hybrid, ExtremeCoefficientsDoNotOverflow)
{
    std::mt19937 random(3);
    const int32_t extreme = 2 * MP3_REQUANT_LIMIT;
    for (int pattern = 0; pattern < 3; pattern++) {
        for (int block_type : {0, 1, 2, 3}) {
            SetUp();
            ReferenceFilterBank reference;
            int32_t lines[576];
            for (int i = 0; i < 576; i++) {
                int sign = pattern == 0 ? 1 : (pattern == 1 ? ((i / 2) % 2 ? -1 : 1) : (random() % 2 ? -1 : 1));
                lines[i] = sign * extreme;
            }
            double expected[18][32];
            for (int pass = 0; pass < 2; pass++) {
                reference.run(lines, block_type, false, 0, expected);
                filter(lines, block_type, false);
            }
            for (int t = 0; t < 18; t++) {
                for (int sb = 0; sb < 32; sb++) {
                    ASSERT_NEAR(row(t, sb), expected[t][sb], 16 + std::fabs(expected[t][sb]) * 1e-3)
                        << block_type << " " << pattern << " " << t << " " << sb;
                    ASSERT_LT(std::abs(row(t, sb)), MP3_SUBBAND_LIMIT);
                }
            }
        }
    }
}

}  // namespace
