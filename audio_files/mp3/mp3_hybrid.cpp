// Hybrid filter bank of one granule of one channel: short-block reordering,
// alias reduction, inverse MDCT with the block's window, overlap-add and
// frequency inversion; Q20 coefficients in, Q15 subband samples out.
#include <cmath>
#include <cstring>
#include "audio_files/mp3/mp3_internal.h"

namespace {

const float ANTIALIAS_CI[8] = {-0.6f, -0.535f, -0.33f, -0.185f, -0.095f, -0.041f, -0.0142f, -0.0037f};

// 9-point transform constants, Q32 fractions (unsigned) or signed Q32.
const uint32_t COS20 = 4035949074u;
const int32_t MINUS_COS80 = -745813244;
const uint32_t ONE_MINUS_COS40 = 1004831466u;
const uint32_t COS10 = 4229717092u;
const int32_t MINUS_COS70 = -1468965330;
const uint32_t COS30 = 3719550786u;
const uint32_t ONE_MINUS_COS50 = 1534215534u;
const uint32_t ONE_MINUS_COS30 = 575416510u;
// 1 / (2 cos(pi (2m + 1) / 36)): m = 0 to 4 in Q31, m = 5 to 8 in Q15.
const int32_t ODD_SCALE_Q31[5] = {1077843343, 1111619334, 1184743019, 1310796734, 1518500250};
const int32_t ODD_SCALE_Q15[4] = {28565, 38768, 63303, 187985};
// 12-point transform constants.
const uint32_t SQRT3_MINUS_ONE = 3144134276u;
const int32_t INV_SQRT2_Q31 = 1518500250;
const int32_t SIN15_Q32 = 1111619334;
const int32_t COS15_Q31 = 2074309917;

// Upper word of a * c, rounded to nearest: truncation would lower every
// subband sample by half a unit on average, an error the synthesis spreads
// into a bias of several PCM steps (beyond ISO/IEC 11172-4 limited accuracy).
inline int32_t hi(int32_t a, int32_t c)
{
    return static_cast<int32_t>((static_cast<int64_t>(a) * c + (int64_t(1) << 31)) >> 32);
}

// Upper word of a * c for an unsigned fraction c (0 to 2^32 - 1), truncated.
// Unlike hi it has no window product to make: it only forms sums inside the
// 9- and 12-point transforms, which still carry the coefficients' 20
// fraction bits, 32 times finer than the Q15 samples that come out. Its bias
// of half a Q20 unit is lost in the window product's rounding (rounding here
// too moves the decoded PCM by 0.01 LSB RMS), so it spares the addition.
inline int32_t hiu(int32_t a, uint32_t c)
{
    return static_cast<int32_t>((static_cast<int64_t>(a) * static_cast<int64_t>(c)) >> 32);
}

// Y_m = sum a_j cos(pi (2m + 1) j / 18), m = 0 to 8.
void transform9(int32_t* y, const int32_t* a)
{
    int32_t r = a[8] + a[4] - a[2];
    int32_t p = a[0] + (a[6] >> 1);
    int32_t q = a[0] - a[6];
    int32_t c1 = hiu(a[2] + a[4], COS20);
    int32_t c6 = hi(a[4] - a[8], MINUS_COS80);
    int32_t c7 = hiu(a[2] + a[8], ONE_MINUS_COS40) - (a[2] + a[8]);
    int32_t e0 = p + c1 + c6;
    int32_t e1 = q - (r >> 1);
    int32_t e2 = p - c1 - c7;
    int32_t e3 = p + c7 - c6;
    y[4] = q + r;
    int32_t c2 = hiu(a[1] + a[5], COS10);
    int32_t c3 = hi(a[5] - a[7], MINUS_COS70);
    int32_t c4 = hiu(a[3], COS30);
    int32_t c5 = hiu(a[1] + a[7], ONE_MINUS_COS50) - (a[1] + a[7]);
    int32_t d = a[5] + a[7] - a[1];
    int32_t o0 = c2 + c3 + c4;
    int32_t o1 = hiu(d, ONE_MINUS_COS30) - d;
    int32_t o2 = c3 - c5 - c4;
    int32_t o3 = c2 + c5 - c4;
    y[0] = e0 + o0;
    y[8] = e0 - o0;
    y[1] = e1 + o1;
    y[7] = e1 - o1;
    y[2] = e2 + o2;
    y[6] = e2 - o2;
    y[3] = e3 + o3;
    y[5] = e3 - o3;
}

}  // namespace

int32_t g_imdct_window[2][4][36];
int32_t g_antialias[8][4];

void mp3_hybrid_tables_init()
{
    const double pi = 3.14159265358979323846;
    const double q27 = 134217728.0;
    for (int type = 0; type < 4; type++) {
        for (int i = 0; i < 36; i++) {
            double value;
            if (type == 2) {
                value = i < 12 ? sin(pi * (i + 0.5) / 12) * 0.5 / cos(pi * (2 * i + 7) / 24) : 0.0;
            } else {
                double w;
                if (type == 1 && i >= 18) {
                    w = i < 24 ? 1.0 : (i < 30 ? sin(pi * (i - 18 + 0.5) / 12) : 0.0);
                } else if (type == 3 && i < 18) {
                    w = i < 6 ? 0.0 : (i < 12 ? sin(pi * (i - 6 + 0.5) / 12) : 1.0);
                } else {
                    w = sin(pi * (i + 0.5) / 36);
                }
                value = w * 0.5 / cos(pi * (2 * i + 19) / 72);
            }
            int32_t entry = static_cast<int32_t>(value * q27 + 0.5);
            g_imdct_window[0][type][i] = entry;
            g_imdct_window[1][type][i] = (i & 1) ? -entry : entry;
        }
    }
    const double q30 = 1073741824.0;
    for (int i = 0; i < 8; i++) {
        double c = ANTIALIAS_CI[i];
        double cs = static_cast<float>(1.0 / sqrt(1.0 + c * c));
        double ca = static_cast<float>(c * cs);
        int32_t cs_q = static_cast<int32_t>(cs * q30 + 0.5);
        int32_t ca_q = static_cast<int32_t>(ca * q30 + 0.5);
        g_antialias[i][0] = cs_q;
        g_antialias[i][1] = ca_q;
        g_antialias[i][2] = cs_q + ca_q;
        g_antialias[i][3] = ca_q - cs_q;
    }
}

void mp3_reorder_short_block(const int32_t* sample_rate_index, Mp3Granule* granule)
{
    if (granule->block_type != 2) {
        return;
    }
    int32_t* xr = granule->coefficients;
    int line = g_long_band_start[*sample_rate_index][granule->long_end];
    int32_t scratch[576];
    for (int band = granule->short_start; band < 13; band++) {
        int width = MP3_SHORT_BAND_WIDTH[*sample_rate_index][band];
        for (int w = 0; w < 3; w++) {
            for (int j = 0; j < width; j++) {
                scratch[3 * j + w] = xr[line + w * width + j];
            }
        }
        memcpy(xr + line, scratch, 3 * width * sizeof(int32_t));
        line += 3 * width;
    }
}

// The butterfly constants are Q30 rather than Q31 because ca - cs reaches
// -1.37, beyond a Q31 fraction: the upper word of a Q20 line times a Q30
// constant is in Q18, and the x4 brings it back to Q20 (its two lowest bits
// then stay zero).
void mp3_antialias(int32_t* coefficients, int boundaries)
{
    for (int s = 1; s <= boundaries; s++) {
        int32_t* lo = coefficients + 18 * s - 1;
        int32_t* up = coefficients + 18 * s;
        for (int i = 0; i < 8; i++) {
            const int32_t* k = g_antialias[i];
            int32_t a = lo[-i];
            int32_t b = up[i];
            int32_t t = hi(a + b, k[0]);
            lo[-i] = (t - hi(b, k[2])) * 4;
            up[i] = (hi(a, k[3]) + t) * 4;
        }
    }
}

void mp3_imdct36(int32_t* out, int stride, int32_t* overlap, int32_t* x, const int32_t* window)
{
    for (int k = 17; k >= 1; k--) {
        x[k] += x[k - 1];
    }
    for (int k = 17; k >= 3; k -= 2) {
        x[k] += x[k - 2];
    }
    int32_t a[9];
    int32_t even[9];
    int32_t odd[9];
    for (int j = 0; j < 9; j++) {
        a[j] = x[2 * j];
    }
    transform9(even, a);
    for (int j = 0; j < 9; j++) {
        a[j] = x[2 * j + 1];
    }
    transform9(odd, a);
    for (int m = 0; m < 5; m++) {
        odd[m] = hi(2 * odd[m], ODD_SCALE_Q31[m]);
    }
    for (int m = 5; m < 9; m++) {
        odd[m] = static_cast<int32_t>((static_cast<int64_t>(odd[m]) * ODD_SCALE_Q15[m - 5]) >> 15);
    }
    for (int m = 0; m < 9; m++) {
        int32_t minus = even[m] - odd[m];
        int32_t plus = even[m] + odd[m];
        out[(9 + m) * stride] = hi(minus, window[9 + m]) + overlap[9 + m];
        out[(8 - m) * stride] = hi(minus, window[8 - m]) + overlap[8 - m];
        overlap[9 + m] = hi(plus, window[27 + m]);
        overlap[8 - m] = hi(plus, window[26 - m]);
    }
}

void mp3_imdct12(int32_t* out, const int32_t* in)
{
    int32_t x0 = in[0], x1 = in[3], x2 = in[6], x3 = in[9], x4 = in[12], x5 = in[15];
    int32_t s01 = x0 + x1;
    int32_t s23 = x2 + x3;
    int32_t s34 = x3 + x4;
    int32_t s2345 = x2 + x3 + x4 + x5;
    int32_t h = hiu(x1 + x2, COS30);
    int32_t g = (s01 + s23) + hiu(s01 + s23, SQRT3_MINUS_ONE);
    int32_t r = hi(2 * (s01 - s2345), INV_SQRT2_Q31);
    int32_t a = x0 - s34;
    out[1] = out[4] = a - r;
    out[7] = out[10] = a + r;
    int32_t b = x0 + (s34 >> 1);
    int32_t e = s2345 + 2 * s01;
    int32_t u = hi(g + e, SIN15_Q32);
    out[2] = out[3] = b + h - u;
    out[8] = out[9] = b + h + u;
    int32_t q = hi(2 * (e - g), COS15_Q31);
    out[0] = out[5] = (b - h) - q;
    out[6] = out[11] = (b - h) + q;
}

void mp3_hybrid_filter(Mp3Decoder* decoder, int channel, int granule)
{
    Mp3Granule* g = &g_granules[channel][granule];
    int32_t* xr = g->coefficients;
    mp3_reorder_short_block(&decoder->sample_rate_index, g);

    // Lines above the highest nonzero one stay zero through alias reduction,
    // so only the boundaries that reach a nonzero line are computed.
    int top = 575;
    while (top >= 0 && xr[top] == 0) {
        top--;
    }
    if (g->block_type != 2 || g->mixed_block) {
        int boundaries = g->block_type != 2 ? 31 : 1;
        int reach = (top + 8) / 18;
        mp3_antialias(xr, boundaries < reach ? boundaries : reach);
        top = 575;
        while (top >= 0 && xr[top] == 0) {
            top--;
        }
    }
    int first = top >= 36 ? top / 6 * 6 : 30;
    int transformed = first / 18 + 1;

    int32_t(*out)[32] = decoder->subband_samples[channel] + granule * 18;
    int32_t(*overlap)[18] = decoder->overlap[channel];
    int block_type = g->block_type;
    int long_subbands = block_type != 2 ? transformed : (g->mixed_block ? 2 : 0);
    for (int s = 0; s < transformed; s++) {
        if (s < long_subbands) {
            int window_type = g->mixed_block && s < 2 ? 0 : block_type;
            const int32_t* window = g_imdct_window[s & 1][window_type];
            mp3_imdct36(&out[0][s], 32, overlap[s], xr + 18 * s, window);
            continue;
        }
        const int32_t* window = g_imdct_window[s & 1][2];
        int32_t y[3][12];
        int32_t z[3][12];
        for (int w = 0; w < 3; w++) {
            mp3_imdct12(y[w], xr + 18 * s + w);
            for (int i = 0; i < 12; i++) {
                z[w][i] = hi(y[w][i], window[i]);
            }
        }
        int32_t* ov = overlap[s];
        for (int t = 0; t < 6; t++) {
            out[t][s] = ov[t];
            out[6 + t][s] = ov[6 + t] + z[0][t];
            out[12 + t][s] = ov[12 + t] + z[0][6 + t] + z[1][t];
            ov[t] = z[1][6 + t] + z[2][t];
            ov[6 + t] = z[2][6 + t];
            ov[12 + t] = 0;
        }
    }
    for (int s = transformed; s < 32; s++) {
        for (int t = 0; t < 18; t++) {
            out[t][s] = overlap[s][t];
            overlap[s][t] = 0;
        }
    }
}

// The filter bank is linear: the memories of two channels' mean are the mean
// of their memories, and a channel split from one starts from that one's.
void mp3_hybrid_change_channels(Mp3Decoder* decoder)
{
    int32_t(*overlap)[32][18] = decoder->overlap;
    if (decoder->channels == 2) {
        memcpy(overlap[1], overlap[0], sizeof(overlap[0]));
        return;
    }
    for (int s = 0; s < 32; s++) {
        for (int t = 0; t < 18; t++) {
            overlap[0][s][t] = (overlap[0][s][t] + overlap[1][s][t]) / 2;
        }
    }
}
