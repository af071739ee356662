// Polyphase synthesis: each time slot's 32 subband samples go through a
// 32-point cosine transform into a 16-slot history, which the standard's
// window turns into 32 PCM samples.
#include <cmath>
#include "audio_files/mp3/mp3_internal.h"

namespace {

// D[i] * 65536 for i = 0 to 256: the synthesis window of ISO/IEC 11172-3,
// Table B.3; its other half follows by symmetry.
const int32_t SYNTH_WINDOW_COEFS[257] = {
    0,      -1,     -1,     -1,     -1,     -1,     -1,     -2,     -2,     -2,     -2,     -3,     -3,     -4,
    -4,     -5,     -5,     -6,     -7,     -7,     -8,     -9,     -10,    -11,    -13,    -14,    -16,    -17,
    -19,    -21,    -24,    -26,    -29,    -31,    -35,    -38,    -41,    -45,    -49,    -53,    -58,    -63,
    -68,    -73,    -79,    -85,    -91,    -97,    -104,   -111,   -117,   -125,   -132,   -139,   -147,   -154,
    -161,   -169,   -176,   -183,   -190,   -196,   -202,   -208,   213,    218,    222,    225,    227,    228,
    228,    227,    224,    221,    215,    208,    200,    189,    177,    163,    146,    127,    106,    83,
    57,     29,     -2,     -36,    -72,    -111,   -153,   -197,   -244,   -294,   -347,   -401,   -459,   -519,
    -581,   -645,   -711,   -779,   -848,   -919,   -991,   -1064,  -1137,  -1210,  -1283,  -1356,  -1428,  -1498,
    -1567,  -1634,  -1698,  -1759,  -1817,  -1870,  -1919,  -1962,  -2001,  -2032,  -2057,  -2075,  -2085,  -2087,
    -2080,  -2063,  2037,   2000,   1952,   1893,   1822,   1739,   1644,   1535,   1414,   1280,   1131,   970,
    794,    605,    402,    185,    -45,    -288,   -545,   -814,   -1095,  -1388,  -1692,  -2006,  -2330,  -2663,
    -3004,  -3351,  -3705,  -4063,  -4425,  -4788,  -5153,  -5517,  -5879,  -6237,  -6589,  -6935,  -7271,  -7597,
    -7910,  -8209,  -8491,  -8755,  -8998,  -9219,  -9416,  -9585,  -9727,  -9838,  -9916,  -9959,  -9966,  -9935,
    -9863,  -9750,  -9592,  -9389,  -9139,  -8840,  -8492,  -8092,  -7640,  -7134,  6574,   5959,   5288,   4561,
    3776,   2935,   2037,   1082,   70,     -998,   -2122,  -3300,  -4533,  -5818,  -7154,  -8540,  -9975,  -11455,
    -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838,
    -61289, -62684, -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908,
    -74313, -74630, -74856, -74992, 75038,
};

const int OUTPUT_SHIFT = 14;
const int32_t REMAINDER_MASK = (1 << OUTPUT_SHIFT) - 1;

// A factor of the cosine transform in Q31, stored divided by 2^scale.
struct Factor {
    int32_t value;
    int scale;
};

Factor g_factors32[16];
Factor g_factors16[8];
Factor g_factors8[4];
Factor g_factors4[2];
Factor g_factor2;

Factor make_factor(double f)
{
    Factor factor;
    factor.scale = 0;
    while (f >= 1.0) {
        f *= 0.5;
        factor.scale++;
    }
    factor.value = static_cast<int32_t>(floor(f * 2147483648.0 + 0.5));
    return factor;
}

// x * f for a factor f stored as described: the upper word of
// (x << (1 + scale)) * value, taken from the full 64-bit product so that the
// shift cannot overflow. Rounded to nearest: truncated products bias the
// transform by several units, which takes the output beyond ISO/IEC 11172-4
// limited accuracy.
inline int32_t mul(int32_t x, Factor f)
{
    int shift = 31 - f.scale;
    return static_cast<int32_t>((static_cast<int64_t>(x) * f.value + (int64_t(1) << (shift - 1))) >> shift);
}

inline int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

inline int32_t clamp_subband(int32_t v)
{
    return v > MP3_SUBBAND_LIMIT ? MP3_SUBBAND_LIMIT : (v < -MP3_SUBBAND_LIMIT ? -MP3_SUBBAND_LIMIT : v);
}

// Lee's decomposition of an n-point DCT-II (n = 2 to 32) of `x` into `y`;
// `x` is overwritten.
template <int N>
void dct(int32_t* y, int32_t* x, const Factor* factors);

template <>
void dct<2>(int32_t* y, int32_t* x, const Factor*)
{
    y[0] = x[0] + x[1];
    y[1] = mul(x[0] - x[1], g_factor2);
}

template <int N>
void dct(int32_t* y, int32_t* x, const Factor* factors)
{
    const int H = N / 2;
    int32_t sums[H];
    int32_t differences[H];
    for (int i = 0; i < H; i++) {
        sums[i] = x[i] + x[N - 1 - i];
        differences[i] = mul(x[i] - x[N - 1 - i], factors[i]);
    }
    const Factor* next = H == 16 ? g_factors16 : (H == 8 ? g_factors8 : (H == 4 ? g_factors4 : nullptr));
    int32_t even[H];
    int32_t odd[H];
    dct<H>(even, sums, next);
    dct<H>(odd, differences, next);
    for (int m = 0; m < H; m++) {
        y[2 * m] = even[m];
        y[2 * m + 1] = m + 1 < H ? odd[m] + odd[m + 1] : odd[m];
    }
}

inline int16_t finish_sample(int32_t sum, int32_t* remainder)
{
    int32_t total = sum + *remainder;
    *remainder = total & REMAINDER_MASK;
    return saturate16(total >> OUTPUT_SHIFT);
}

}  // namespace

int16_t g_synth_window[512];

void mp3_synthesis_tables_init()
{
    for (int i = 0; i <= 256; i++) {
        g_synth_window[i] = static_cast<int16_t>((SYNTH_WINDOW_COEFS[i] + 2) >> 2);
    }
    for (int i = 1; i < 256; i++) {
        bool same = i == 64 || i == 128 || i == 192;
        g_synth_window[512 - i] = same ? g_synth_window[i] : static_cast<int16_t>(-g_synth_window[i]);
    }
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < 16; i++) {
        g_factors32[i] = make_factor(1.0 / (2.0 * cos(pi * (2 * i + 1) / 64)));
    }
    for (int i = 0; i < 8; i++) {
        g_factors16[i] = make_factor(1.0 / (2.0 * cos(pi * (2 * i + 1) / 32)));
    }
    for (int i = 0; i < 4; i++) {
        g_factors8[i] = make_factor(1.0 / (2.0 * cos(pi * (2 * i + 1) / 16)));
    }
    for (int i = 0; i < 2; i++) {
        g_factors4[i] = make_factor(1.0 / (2.0 * cos(pi * (2 * i + 1) / 8)));
    }
    g_factor2 = make_factor(1.0 / sqrt(2.0));
}

void mp3_dct32(int32_t* out, int32_t* in)
{
    dct<32>(out, in, g_factors32);
}

void mp3_synthesis(Mp3Decoder* decoder, int channel, int rows, int16_t* pcm)
{
    int channels = decoder->channels;
    int16_t* buffer = decoder->synth_buffer[channel];
    const int16_t* w = g_synth_window;
    int32_t remainder = decoder->round_remainder;
    int16_t* out = pcm + channel;
    for (int r = 0; r < rows; r++) {
        int32_t* row = decoder->subband_samples[channel][r];
        for (int k = 0; k < 32; k++) {
            row[k] = clamp_subband(row[k]);
        }
        int32_t y[32];
        mp3_dct32(y, row);
        int o = decoder->synth_offset[channel];
        for (int m = 0; m < 32; m++) {
            int16_t v = saturate16(y[m]);
            buffer[o + m] = v;
            buffer[o + 512 + m] = v;
        }
        const int16_t* v = buffer + o;
        int16_t* slot = out + r * 32 * channels;

        int32_t sum = 0;
        for (int k = 0; k < 16; k++) {
            int32_t product = w[32 * k] * v[16 + 32 * k];
            sum += (k & 1) ? -product : product;
        }
        slot[0] = finish_sample(sum, &remainder);
        for (int j = 1; j < 16; j++) {
            int32_t front = 0;
            int32_t back = 0;
            for (int k = 0; k < 8; k++) {
                int32_t a = v[16 + j + 64 * k];
                int32_t b = v[48 - j + 64 * k];
                front += w[j + 64 * k] * a - w[j + 32 + 64 * k] * b;
                back -= w[32 - j + 64 * k] * a + w[64 - j + 64 * k] * b;
            }
            slot[j * channels] = finish_sample(front, &remainder);
            slot[(32 - j) * channels] = finish_sample(back, &remainder);
        }
        sum = 0;
        for (int k = 0; k < 8; k++) {
            sum -= w[48 + 64 * k] * v[32 + 64 * k];
        }
        slot[16 * channels] = finish_sample(sum, &remainder);
        decoder->synth_offset[channel] = (o - 32) & 511;
    }
    decoder->round_remainder = remainder;
}
