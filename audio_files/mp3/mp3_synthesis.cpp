// Polyphase synthesis: each time slot's 32 subband samples go through a
// 32-point cosine transform into a 16-slot history, which the standard's
// window turns into 32 PCM samples.
#include <cmath>
#include <cstring>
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
// Slots whose transform values the window sums of one slot reach.
const int32_t SYNTH_SLOTS = 16;
const int32_t REMAINDER_MASK = (1 << OUTPUT_SHIFT) - 1;

// The window rearranged for the sums of one slot: for tap pair k and
// j = 0 to 15, W[j + 64k], W[j + 32 + 64k], W[32 - j + 64k], W[64 - j + 64k]
// (the last two unused, and 0, for j = 0).
int16_t g_taps[8][4][16];

// Factors of the cosine transform for blocks of N values,
// 1 / (2 cos(pi (2i + 1) / 2N)), in Q31 after halving each SCALE[i] times
// to bring it below 1 (its operand is shifted left as many bits more).
template <int N>
struct Factors {
    static const uint8_t SCALE[N / 2];
    static int32_t value[N / 2];
};
template <>
const uint8_t Factors<32>::SCALE[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 2, 4};
template <>
const uint8_t Factors<16>::SCALE[8] = {0, 0, 0, 0, 0, 1, 1, 3};
template <>
const uint8_t Factors<8>::SCALE[4] = {0, 0, 0, 2};
template <>
const uint8_t Factors<4>::SCALE[2] = {0, 1};
template <>
const uint8_t Factors<2>::SCALE[1] = {0};
template <int N>
int32_t Factors<N>::value[N / 2];

// False when a factor does not lie in [0.5, 1) after its halvings.
template <int N>
bool build_factors()
{
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < N / 2; i++) {
        double f = 1.0 / (2.0 * cos(pi * (2 * i + 1) / (2 * N))) / (1 << Factors<N>::SCALE[i]);
        if (f < 0.5 || f >= 1.0) {
            return false;
        }
        Factors<N>::value[i] = static_cast<int32_t>(floor(f * 2147483648.0 + 0.5));
    }
    return true;
}

// x times factor i of a block of N: the upper word of
// (x << (1 + scale)) * value, taken from the full 64-bit product so that the
// shift cannot overflow. Rounded to nearest: truncated products bias the
// transform by several units, which takes the output beyond ISO/IEC 11172-4
// limited accuracy.
template <int N>
inline int32_t mul(int32_t x, int i)
{
    int shift = 31 - Factors<N>::SCALE[i];
    return static_cast<int32_t>((static_cast<int64_t>(x) * Factors<N>::value[i] + (int64_t(1) << (shift - 1))) >>
                                shift);
}

template <typename T>
inline int16_t saturate16(T v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// Lee's decomposition of an N-point DCT-II (N = 2 to 32) of `x` into `y`;
// `x` is overwritten.
template <int N>
inline void dct(int32_t* y, int32_t* x);

template <>
inline void dct<2>(int32_t* y, int32_t* x)
{
    y[0] = x[0] + x[1];
    y[1] = mul<2>(x[0] - x[1], 0);
}

template <int N>
inline void dct(int32_t* y, int32_t* x)
{
    const int H = N / 2;
    int32_t sums[H];
    int32_t differences[H];
    for (int i = 0; i < H; i++) {
        sums[i] = x[i] + x[N - 1 - i];
        differences[i] = mul<N>(x[i] - x[N - 1 - i], i);
    }
    int32_t even[H];
    int32_t odd[H];
    dct<H>(even, sums);
    dct<H>(odd, differences);
    for (int m = 0; m < H; m++) {
        y[2 * m] = even[m];
        y[2 * m + 1] = m + 1 < H ? odd[m] + odd[m + 1] : odd[m];
    }
}

// The window sums of one slot from the transform values of the last 16
// slots, `v` at the slot's offset, tap pair by tap pair over consecutive
// entries: front[j] is sample j's sum, back[j] sample (32 - j)'s (back[0]
// unused), and *middle sample 16's. Value and Sum are int16_t and int32_t
// while every value fits 16 bits, int32_t and int64_t otherwise.
template <typename Value, typename Sum>
inline void window_sums(const Value* v, Sum front[16], Sum back[16], Sum* middle)
{
    for (int j = 0; j < 16; j++) {
        front[j] = 0;
        back[j] = 0;
    }
    for (int k = 0; k < 8; k++) {
        const Value* a = v + 16 + 64 * k;
        const Value* b = v + 48 + 64 * k;
        const int16_t(*taps)[16] = g_taps[k];
        Value reversed[16];
        for (int j = 0; j < 16; j++) {
            reversed[j] = b[-j];
        }
        for (int j = 0; j < 16; j++) {
            Sum aj = a[j];
            Sum bj = reversed[j];
            front[j] += taps[0][j] * aj - taps[1][j] * bj;
            back[j] -= taps[2][j] * aj + taps[3][j] * bj;
        }
    }
    Sum sum = 0;
    for (int k = 0; k < 8; k++) {
        sum -= g_synth_window[48 + 64 * k] * static_cast<Sum>(v[32 + 64 * k]);
    }
    *middle = sum;
}

// Shifting a sum right truncates it, which alone would lower every sample by
// half a step on average. The bits it drops are added to the next sample's
// sum instead: each sample's error is then the difference of two successive
// remainders, so the errors of any run of samples total less than one step
// (no bias builds up) and their spectrum leans to high frequencies.
template <typename Sum>
inline int16_t finish_sample(Sum sum, int32_t* remainder)
{
    Sum total = sum + *remainder;
    *remainder = static_cast<int32_t>(total & REMAINDER_MASK);
    return saturate16(total >> OUTPUT_SHIFT);
}

// One slot's 32 samples, `channels` apart, in the order 0, 1, 31, 2, 30,
// ..., 15, 17, 16, each carrying its remainder into the next.
template <typename Sum>
inline void finish_slot(const Sum front[16], const Sum back[16], Sum middle, int channels, int16_t* slot,
                        int32_t* remainder)
{
    slot[0] = finish_sample(front[0], remainder);
    for (int j = 1; j < 16; j++) {
        slot[j * channels] = finish_sample(front[j], remainder);
        slot[(32 - j) * channels] = finish_sample(back[j], remainder);
    }
    slot[16 * channels] = finish_sample(middle, remainder);
}

}  // namespace

int16_t g_synth_window[512];

bool mp3_synthesis_tables_init()
{
    for (int i = 0; i <= 256; i++) {
        g_synth_window[i] = static_cast<int16_t>((SYNTH_WINDOW_COEFS[i] + 2) >> 2);
    }
    for (int i = 1; i < 256; i++) {
        bool same = i == 64 || i == 128 || i == 192;
        g_synth_window[512 - i] = same ? g_synth_window[i] : static_cast<int16_t>(-g_synth_window[i]);
    }
    for (int k = 0; k < 8; k++) {
        for (int j = 0; j < 16; j++) {
            g_taps[k][0][j] = g_synth_window[j + 64 * k];
            g_taps[k][1][j] = g_synth_window[j + 32 + 64 * k];
            g_taps[k][2][j] = j ? g_synth_window[32 - j + 64 * k] : 0;
            g_taps[k][3][j] = j ? g_synth_window[64 - j + 64 * k] : 0;
        }
    }
    return build_factors<32>() && build_factors<16>() && build_factors<8>() && build_factors<4>() && build_factors<2>();
}

#ifdef __GNUC__
// One function without calls: the recursion's levels are small.
__attribute__((flatten))
#endif
void mp3_dct32(int32_t* out, int32_t* in)
{
    dct<32>(out, in);
}

void mp3_synthesis(Mp3Decoder* decoder, int channel, int rows, int16_t* pcm)
{
    int channels = decoder->channels;
    int16_t* narrow = decoder->synth_buffer[channel];
    int32_t* wide = decoder->synth_wide[channel];
    int32_t* loud_slots = &decoder->synth_loud_slots[channel];
    int32_t remainder = decoder->round_remainder;
    int16_t* out = pcm + channel;
    for (int r = 0; r < rows; r++) {
        int32_t y[32];
        mp3_dct32(y, decoder->subband_samples[channel][r]);
        int o = decoder->synth_offset[channel];
        // Nonzero when a value lies outside -32768 ... 32767; one pass
        // apart from the stores keeps both loops vectorised.
        uint32_t outside = 0;
        for (int m = 0; m < 32; m++) {
            outside |= static_cast<uint32_t>(y[m] + 32768) >> 16;
        }
        for (int m = 0; m < 32; m++) {
            int16_t v = saturate16(y[m]);
            narrow[o + m] = v;
            narrow[o + 512 + m] = v;
        }
        if (outside) {
            if (*loud_slots == 0) {
                // The slots before this one all fitted 16 bits.
                for (int i = 0; i < 1024; i++) {
                    wide[i] = narrow[i];
                }
            }
            *loud_slots = SYNTH_SLOTS;
        }
        int16_t* slot = out + r * 32 * channels;
        if (*loud_slots > 0) {
            // A value beyond 16 bits among the last 16 slots: loud output
            // needs every sum exact for the samples that do not clip.
            for (int m = 0; m < 32; m++) {
                wide[o + m] = y[m];
                wide[o + 512 + m] = y[m];
            }
            int64_t front[16];
            int64_t back[16];
            int64_t middle;
            window_sums(wide + o, front, back, &middle);
            finish_slot(front, back, middle, channels, slot, &remainder);
            --*loud_slots;
        } else {
            int32_t front[16];
            int32_t back[16];
            int32_t middle;
            window_sums(narrow + o, front, back, &middle);
            finish_slot(front, back, middle, channels, slot, &remainder);
        }
        decoder->synth_offset[channel] = (o - 32) & 511;
    }
    decoder->round_remainder = remainder;
}

// As for the filter bank's memories: the synthesis is linear too. Both
// channels' histories advance together in two-channel frames (and are
// aligned by the copy when a second channel starts), so their slots lie at
// the same offsets.
void mp3_synthesis_change_channels(Mp3Decoder* decoder)
{
    int16_t(*narrow)[1024] = decoder->synth_buffer;
    int32_t(*wide)[1024] = decoder->synth_wide;
    int32_t* loud_slots = decoder->synth_loud_slots;
    if (decoder->channels == 2) {
        memcpy(narrow[1], narrow[0], sizeof(narrow[0]));
        memcpy(wide[1], wide[0], sizeof(wide[0]));
        decoder->synth_offset[1] = decoder->synth_offset[0];
        loud_slots[1] = loud_slots[0];
        return;
    }
    for (int i = 0; i < 1024; i++) {
        int32_t left = loud_slots[0] > 0 ? wide[0][i] : narrow[0][i];
        int32_t right = loud_slots[1] > 0 ? wide[1][i] : narrow[1][i];
        int32_t mean = (left + right) / 2;
        narrow[0][i] = saturate16(mean);
        wide[0][i] = mean;
    }
    loud_slots[0] = loud_slots[0] > loud_slots[1] ? loud_slots[0] : loud_slots[1];
}
