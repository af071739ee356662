// Joint stereo of one granule: mid/side and intensity stereo, in place on the
// two channels' requantised coefficients.
#include <cmath>
#include "audio_files/mp3/mp3_internal.h"

namespace {

// Q15 fixed point: 32768 stands for 1.0, so scale_q15 with this factor returns its value
// unchanged.
const int32_t Q15_ONE = 32768;
const int32_t INV_SQRT2_Q15 = 23170;
const int MPEG1_ILLEGAL_POSITION = 7;

int32_t q15(double value)
{
    return static_cast<int32_t>(value * Q15_ONE + 0.5);
}

// The product is widened to 64 bits so it cannot overflow before the shift; for example, value 100
// and factor 23170 give 2317000 >> 15 = 70.
inline int32_t scale_q15(int32_t value, int32_t factor)
{
    return static_cast<int32_t>((static_cast<int64_t>(value) * factor) >> 15);
}

// What happens to one band (or one window of a short band) of lines.
struct StereoBand {
    int32_t* left;
    int32_t* right;
    int width;
    // The band's scale factor, used as the index into the run's k_left and k_right tables.
    int position;
    bool illegal;
};

// Settings shared by every band of one granule: the mode extension bits and the pair of ratio
// tables chosen for MPEG-1 or LSF.
struct StereoRun {
    int mode_extension;
    const int32_t* k_left;
    const int32_t* k_right;
};

// Both lines are read before either is written, so the transform can work in place; left receives
// the sum and right the difference.
void mid_side(int32_t* left, int32_t* right, int width, bool with_factor)
{
    for (int i = 0; i < width; i++) {
        int32_t sum = left[i] + right[i];
        int32_t difference = left[i] - right[i];
        left[i] = with_factor ? scale_q15(sum, INV_SQRT2_Q15) : sum;
        right[i] = with_factor ? scale_q15(difference, INV_SQRT2_Q15) : difference;
    }
}

bool any_nonzero(const int32_t* values, int width)
{
    for (int i = 0; i < width; i++) {
        if (values[i]) {
            return true;
        }
    }
    return false;
}

// Applies the rules of one band; `flag` says that a nonzero right-channel
// value was met above it.
void process_band(const StereoRun& run, const StereoBand& band, bool* flag)
{
    // A band becomes intensity-coded only when no nonzero right value was met above it, its own
    // right lines are all zero and its position is legal. A band with nonzero right lines sets the
    // flag, which keeps every lower band on that flag from intensity.
    bool intensity = false;
    if (!*flag && band.width > 0) {
        if (any_nonzero(band.right, band.width)) {
            *flag = true;
        } else if (!band.illegal) {
            intensity = true;
        }
    }
    if (intensity) {
        int32_t kl = run.k_left[band.position];
        int32_t kr = run.k_right[band.position];
        for (int i = 0; i < band.width; i++) {
            int32_t m = band.left[i];
            band.left[i] = scale_q15(m, kl);
            band.right[i] = scale_q15(m, kr);
        }
    } else if (run.mode_extension & 2) {
        mid_side(band.left, band.right, band.width, true);
    }
}

}  // namespace

// Indexed [channel][position]; positions 7 to 15 stay 0.
int32_t g_is_ratio[2][16];
int32_t g_is_ratio_lsf[2][2][MP3_LSF_POSITIONS];

void mp3_stereo_tables_init()
{
    const double pi = 3.14159265358979323846;
    for (int p = 0; p < 16; p++) {
        g_is_ratio[0][p] = 0;
        g_is_ratio[1][p] = 0;
    }
    // The right table mirrors the left one, so right[p] equals left[6 - p]; for example, p = 3
    // gives t = 1 and 16384 in both.
    for (int p = 0; p <= 5; p++) {
        double t = static_cast<float>(tan(p * pi / 12));
        g_is_ratio[0][p] = q15(t / (1 + t));
        g_is_ratio[1][6 - p] = g_is_ratio[0][p];
    }
    // tan(pi/2) is infinite, so the end points are set directly.
    g_is_ratio[0][6] = Q15_ONE;
    g_is_ratio[1][0] = Q15_ONE;
    for (int scale = 0; scale < 2; scale++) {
        // Even p puts 1 on the left, odd p on the right; for example, scale 0 and p = 3 give left
        // 2^-0.5, which is 23170, and right 32768.
        double io = pow(2.0, scale == 0 ? -0.25 : -0.5);
        for (int p = 0; p < MP3_LSF_POSITIONS; p++) {
            if (p % 2 == 0) {
                g_is_ratio_lsf[scale][0][p] = Q15_ONE;
                g_is_ratio_lsf[scale][1][p] = q15(pow(io, p / 2));
            } else {
                g_is_ratio_lsf[scale][0][p] = q15(pow(io, (p + 1) / 2));
                g_is_ratio_lsf[scale][1][p] = Q15_ONE;
            }
        }
    }
}

void mp3_stereo(Mp3Decoder* decoder, int granule)
{
    int32_t* left = g_granules[0][granule].coefficients;
    int32_t* right = g_granules[1][granule].coefficients;
    const Mp3Granule* g = &g_granules[1][granule];
    int mode_extension = decoder->mode_extension;
    if (mode_extension == 0) {
        return;
    }
    // With only bit 2 set, all 576 lines are mid/side decoded without the factor.
    if (!(mode_extension & 1)) {
        // The 1/sqrt(2) is already in both channels' global gains.
        mid_side(left, right, 576, false);
        return;
    }
    StereoRun run;
    run.mode_extension = mode_extension;
    if (decoder->lsf) {
        int scale = g->scalefac_compress & 1;
        run.k_left = g_is_ratio_lsf[scale][0];
        run.k_right = g_is_ratio_lsf[scale][1];
    } else {
        run.k_left = g_is_ratio[0];
        run.k_right = g_is_ratio[1];
    }
    // In LSF the position that marks a band as not intensity-coded is the
    // largest value its scale factor could be sent as (ISO/IEC 13818-3); in
    // MPEG-1 it is 7.
    auto band_at = [&](int line, int width, int index) {
        StereoBand band;
        band.left = left + line;
        band.right = right + line;
        band.width = width;
        band.position = g->scale_factors[index];
        band.illegal =
            decoder->lsf ? band.position == g->scale_factor_max[index] : band.position >= MPEG1_ILLEGAL_POSITION;
        return band;
    };
    const uint8_t* long_width = MP3_LONG_BAND_WIDTH[decoder->sample_rate_index];
    const uint8_t* short_width = MP3_SHORT_BAND_WIDTH[decoder->sample_rate_index];

    // Bands are visited from the highest line down, so a flag always records what lies above the
    // current band.
    int top = 576;
    bool long_flag = false;
    if (g->short_start <= 12) {
        bool window_flag[3] = {false, false, false};
        for (int b = 12; b >= g->short_start; b--) {
            int width = short_width[b];
            top -= 3 * width;
            // Band 12 reuses band 11's scale factors. Short-band scale factors follow the long_end
            // long ones, three per band; for example, long_end 8, short_start 3, b 5 and w 2 give
            // index 16.
            int sf_band = b < 11 ? b : 11;
            for (int w = 2; w >= 0; w--) {
                int index = g->long_end + 3 * (sf_band - g->short_start) + w;
                process_band(run, band_at(top + w * width, width, index), &window_flag[w]);
            }
        }
        // Long bands are barred from intensity if any window met a nonzero right value.
        long_flag = window_flag[0] || window_flag[1] || window_flag[2];
    }
    for (int b = g->long_end - 1; b >= 0; b--) {
        top -= long_width[b];
        // Long bands from 20 upward share scale factor 20.
        process_band(run, band_at(top, long_width[b], b < 20 ? b : 20), &long_flag);
    }
}
