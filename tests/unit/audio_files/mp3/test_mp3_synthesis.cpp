// Polyphase synthesis against the standard's matrixing and windowing in
// floating point, and the cosine transform against its definition.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include "audio_files/mp3/mp3_internal.h"

namespace {

const double PI = 3.14159265358979323846;

// The standard's synthesis of one channel (shift V by 64, matrixing with
// N[i][k] = cos((16 + i)(2k + 1) pi / 64), vector U, window D, sums).
class ReferenceSynthesis {
public:
    // One time slot turns 32 subband samples into 32 output samples, shifting the 1024-value
    // history V by one slot each call.
    void slot(const int32_t* subbands, double out[32])
    {
        // Moving 960 values up by 64 drops the oldest slot and frees V[0..63] for the new
        // matrixing result.
        memmove(v_ + 64, v_, 960 * sizeof(double));
        for (int i = 0; i < 64; i++) {
            double s = 0;
            for (int k = 0; k < 32; k++) {
                s += std::cos((16 + i) * (2 * k + 1) * PI / 64) * subbands[k];
            }
            v_[i] = s;
        }
        for (int j = 0; j < 32; j++) {
            double s = 0;
            for (int i = 0; i < 16; i++) {
                // Even i reads V[128 * (i / 2) + j] and odd i reads V[128 * (i / 2) + 96 + j],
                // which is the standard's U taken directly from V.
                double u = v_[(i / 2) * 128 + (i % 2) * 96 + j];
                // g_synth_window holds D in Q14 (for example 1.144989 * 16384 is about 18760), so
                // dividing by 16384 gives D.
                s += u * g_synth_window[j + 32 * i] / 16384.0;
            }
            out[j] = s;
        }
    }

private:
    // V starts at zero, matching the decoder state that SetUp clears.
    double v_[1024] = {};
};

class Mp3Synthesis : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mp3_tables_init(), 0);
        memset(&decoder_, 0, sizeof(decoder_));
    }
    Mp3Decoder decoder_;
};

TEST_F(Mp3Synthesis, WindowKeepsTheStandardsShape)
{
    EXPECT_EQ(g_synth_window[256], 18760);
    EXPECT_EQ(g_synth_window[0], 0);
    // D[224] = -0.572036743 and D[288] = 0.572036743 in ISO/IEC 11172-3.
    EXPECT_EQ(g_synth_window[224], -9372);
    EXPECT_EQ(g_synth_window[288], 9372);
    // The window is even about entry 256 in these checks: 448 mirrors 64, and 511 is the negative
    // of 1.
    EXPECT_EQ(g_synth_window[448], g_synth_window[64]);
    EXPECT_EQ(g_synth_window[511], -g_synth_window[1]);
}

TEST_F(Mp3Synthesis, StereoFramesFollowTheStandard)
{
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    decoder_.channels = 2;
    ReferenceSynthesis reference[2];
    double error_sum = 0;
    double worst = 0;
    int count = 0;
    for (int frame = 0; frame < 4; frame++) {
        for (int ch = 0; ch < 2; ch++) {
            for (int r = 0; r < 36; r++) {
                for (int k = 0; k < 32; k++) {
                    // Louder in the low subbands, as music is.
                    decoder_.subband_samples[ch][r][k] = static_cast<int32_t>(noise(random) * 3000 / (1 + k / 4));
                }
            }
        }
        int32_t rows[2][36][32];
        // The rows are kept aside so the reference gets exactly the samples that were handed to
        // the decoder.
        memcpy(rows, decoder_.subband_samples, sizeof(rows));
        int16_t pcm[2 * 1152];
        // Each call fills one channel's 36 slots into the interleaved buffer, at index (slot * 32
        // + j) * 2 + channel.
        mp3_synthesis(&decoder_, 0, 36, pcm);
        mp3_synthesis(&decoder_, 1, 36, pcm);
        for (int ch = 0; ch < 2; ch++) {
            for (int r = 0; r < 36; r++) {
                double out[32];
                reference[ch].slot(rows[ch][r], out);
                for (int j = 0; j < 32; j++) {
                    double e = pcm[(r * 32 + j) * 2 + ch] - out[j];
                    error_sum += e * e;
                    worst = std::max(worst, std::fabs(e));
                    count++;
                }
            }
        }
    }
    // The RMS error must stay below 2.5 and any single sample within 12 of the model.
    EXPECT_LT(std::sqrt(error_sum / count), 2.5);
    EXPECT_LT(worst, 12.0);
    // Each slot moves the offset down by 32 modulo 512. Here 144 slots give -4608, which is 0
    // modulo 512.
    EXPECT_EQ(decoder_.synth_offset[0], (4 * 36 * -32) & 511);
    EXPECT_GE(decoder_.round_remainder, 0);
    // The remainder must stay within one Q14 step, 0 to 16383.
    EXPECT_LT(decoder_.round_remainder, 16384);
}

TEST_F(Mp3Synthesis, SilenceStaysSilentAndOffsetsTurn)
{
    decoder_.channels = 1;
    int16_t pcm[1152];
    mp3_synthesis(&decoder_, 0, 1, pcm);
    // One slot gives -32 & 511 = 480. Fifteen more make 16 slots, -512, which is 0. Thirty-six
    // more give -1152 & 511 = 384.
    EXPECT_EQ(decoder_.synth_offset[0], 480);
    mp3_synthesis(&decoder_, 0, 15, pcm);
    EXPECT_EQ(decoder_.synth_offset[0], 0);
    mp3_synthesis(&decoder_, 0, 36, pcm);
    EXPECT_EQ(decoder_.synth_offset[0], 384);
    for (int16_t v : pcm) {
        ASSERT_EQ(v, 0);
    }
    EXPECT_EQ(decoder_.round_remainder, 0);
}

// Output beyond full scale saturates instead of wrapping around, and the
// samples between the clipped ones stay exact although the transform values
// behind them go far beyond 16 bits. A quiet stretch after the loud one
// takes the ordinary path again.
TEST_F(Mp3Synthesis, LoudOutputSaturatesAndTheRestStaysExact)
{
    std::mt19937 random(13);
    std::normal_distribution<double> noise(0.0, 1.0);
    decoder_.channels = 1;
    ReferenceSynthesis reference;
    int clipped = 0;
    double worst = 0;
    for (int frame = 0; frame < 4; frame++) {
        // Two loud frames push well beyond full scale, then two quiet ones follow.
        double level = frame < 2 ? 60000 : 3000;
        int32_t rows[36][32];
        for (int r = 0; r < 36; r++) {
            for (int k = 0; k < 32; k++) {
                rows[r][k] = static_cast<int32_t>(noise(random) * level / (1 + k / 4));
            }
        }
        memcpy(decoder_.subband_samples[0], rows, sizeof(rows));
        int16_t pcm[1152];
        mp3_synthesis(&decoder_, 0, 36, pcm);
        for (int r = 0; r < 36; r++) {
            double out[32];
            reference.slot(rows[r], out);
            for (int j = 0; j < 32; j++) {
                clipped += std::fabs(out[j]) > 32768.0;
                // Where the model exceeds 16 bits, the expected sample is the clamped value.
                double expected = std::min(std::max(out[j], -32768.0), 32767.0);
                worst = std::max(worst, std::fabs(pcm[r * 32 + j] - expected));
            }
        }
    }
    EXPECT_GT(clipped, 300);
    EXPECT_LT(worst, 12.0);
    // The quiet frames bring the loud-slot count back to zero.
    EXPECT_EQ(decoder_.synth_loud_slots[0], 0);
}

TEST_F(Mp3Synthesis, CosineTransformStaysCloseToItsDefinition)
{
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> value(-32768, 32767);
    double worst = 0;
    for (int trial = 0; trial < 200; trial++) {
        int32_t in[32];
        int32_t copy[32];
        int32_t out[32];
        for (int k = 0; k < 32; k++) {
            // The copy keeps the inputs for the definition sum, so it stays correct even if
            // mp3_dct32 reworks its input.
            in[k] = copy[k] = value(random);
        }
        mp3_dct32(out, in);
        for (int m = 0; m < 32; m++) {
            double s = 0;
            for (int k = 0; k < 32; k++) {
                s += copy[k] * std::cos(PI * m * (2 * k + 1) / 64);
            }
            worst = std::max(worst, std::fabs(s - out[m]));
        }
    }
    EXPECT_LT(worst, 20.0);

    // At the largest subband samples the filter bank can give, with the
    // signs that make each result largest: no intermediate overflows.
    for (int m = 0; m < 32; m++) {
        int32_t in[32];
        int32_t out[32];
        for (int k = 0; k < 32; k++) {
            // Each input takes the sign of its cosine, so every term adds. This makes output m as
            // large as the limit allows.
            in[k] = std::cos(PI * m * (2 * k + 1) / 64) >= 0 ? MP3_SUBBAND_LIMIT - 1 : 1 - MP3_SUBBAND_LIMIT;
        }
        int32_t copy[32];
        memcpy(copy, in, sizeof(in));
        mp3_dct32(out, in);
        double s = 0;
        for (int k = 0; k < 32; k++) {
            s += copy[k] * std::cos(PI * m * (2 * k + 1) / 64);
        }
        EXPECT_NEAR(out[m], s, 64.0) << m;
    }
}

}  // namespace
