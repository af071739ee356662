// Scale factors, Huffman decoding and requantisation of one granule of one
// channel, the Huffman lookup tables, and the one-time build of every table of
// the decoder.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "audio_files/mp3/mp3_internal.h"

namespace {

// One entry per pair of magnitude and quarter power, indexed 4 * x + f: escaped magnitudes reach
// 15 + 2^13 - 1 = 8206 (the largest linbits is 13), so the last index is 4 * 8206 + 3 = 32827.
const int POW43_ENTRIES = 32828;
// Index width of the first level of each big-value lookup table; longer codes continue in
// sub-tables that mp3_vlc_decode follows.
const int FIRST_LEVEL_BITS = 7;
// decode_count1 makes one lookup with no sub-table step, so every code of each count1 table must
// be no longer than its width here.
const int COUNT1_TABLE_BITS[2] = {7, 4};
// Offset added to every exponent so that g_exponents values stay usable as row indices of
// g_requant_small (0 to 511); e = 400 means a factor of 1.
const int EXPONENT_BIAS = 400;

// MPEG-1 scalefac_compress (0 to 15) to the bit widths slen1 (row 0) and slen2 (row 1); for
// example 11 gives 3 and 1.
const uint8_t SLEN_TABLE[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// Scale factors per slen group, by scalefac_compress range, block kind (long,
// short, mixed) and group.
const uint8_t NR_OF_SFB[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Row 0 (all zero) is used without preflag, row 1 with it: one extra scale factor step per long
// band, added in compute_exponents.
const uint8_t PRETAB[2][22] = {
    {0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0},
};

// Input is never negative (a power times a power of two); values below the limit are truncated
// toward zero.
int32_t saturate_requant(double value)
{
    return value >= MP3_REQUANT_LIMIT ? MP3_REQUANT_LIMIT : static_cast<int32_t>(value);
}

// Magnitude x (0 to 8206) with exponent e, in Q20.
inline int32_t requantise(int32_t x, int e)
{
    // Magnitudes 0 to 14 come straight from the exponent's row of g_requant_small, which already
    // holds the saturated Q20 result.
    if (x < 15) {
        return g_requant_small[e][x];
    }
    // g_pow43_mantissa[k] holds x^(4/3) * 2^(f / 4) as a Q31 mantissa in [0.5, 1) and
    // g_pow43_shift[k] as 111 - p, so shifting by s gives Q20. Example: x = 27, e = 372: 27^(4/3)
    // = 81, p = 7, shift 104, s = 104 - 93 = 11, value about 81/128 in Q20.
    int k = 4 * x + (e & 3);
    int s = g_pow43_shift[k] - (e >> 2);
    // A shift past 31 would be undefined for a 32-bit value; the mantissa is below 2^31, so the
    // result is below half a Q20 unit and rounds to 0.
    if (s > 31) {
        return 0;
    }
    // With s of 0 or less the mantissa (at least 2^30) is not shifted down at all, far beyond the
    // limit; this also keeps 1 << (s - 1) from being formed with a negative count.
    if (s < 1) {
        return MP3_REQUANT_LIMIT;
    }
    // Adding half of the last kept unit rounds to nearest; the sum stays below 2^32 because the
    // mantissa is below 2^31 and the half unit at most 2^30.
    uint32_t value = (g_pow43_mantissa[k] + (1u << (s - 1))) >> s;
    return value > static_cast<uint32_t>(MP3_REQUANT_LIMIT) ? MP3_REQUANT_LIMIT : static_cast<int32_t>(value);
}

// MPEG-1 scale factors. Long blocks of granule 1 take each group whose scfsi bit is set (group 0
// in bit 3) from granule 0 of the same channel, so granule 0 must be decoded first.
void read_scale_factors(Mp3Decoder* d, Mp3Granule* g, int granule, int channel)
{
    Mp3BitReader* b = &d->bits;
    int slen1 = SLEN_TABLE[0][g->scalefac_compress];
    int slen2 = SLEN_TABLE[1][g->scalefac_compress];
    uint8_t* sf = g->scale_factors;
    if (g->block_type == 2) {
        int n = g->mixed_block ? 17 : 18;
        int k = 0;
        for (int i = 0; i < n; i++) {
            sf[k++] = mp3_bits_read(b, slen1);
        }
        for (int i = 0; i < 18; i++) {
            sf[k++] = mp3_bits_read(b, slen2);
        }
        // Three zero entries, one per window, stand for the band after the sent factors, which
        // carries no scale factor.
        sf[k++] = 0;
        sf[k++] = 0;
        sf[k++] = 0;
        return;
    }
    static const uint8_t GROUP_START[5] = {0, 6, 11, 16, 21};
    const uint8_t* first = g_granules[channel][0].scale_factors;
    for (int group = 0; group < 4; group++) {
        int slen = group < 2 ? slen1 : slen2;
        bool copy = granule == 1 && ((g->scfsi >> (3 - group)) & 1);
        for (int band = GROUP_START[group]; band < GROUP_START[group + 1]; band++) {
            sf[band] = copy ? first[band] : mp3_bits_read(b, slen);
        }
    }
    // Band 21 has no scale factor sent; 0 leaves its lines unattenuated in compute_exponents.
    sf[21] = 0;
}

// LSF scale factors: scalefac_compress is split into up to four bit widths, and range picks the
// group counts in NR_OF_SFB together with kind.
void read_lsf_scale_factors(Mp3Decoder* d, Mp3Granule* g, int channel)
{
    Mp3BitReader* b = &d->bits;
    int kind = g->block_type != 2 ? 0 : (g->mixed_block ? 2 : 1);
    int slen[4];
    int range;
    // Mode 1 with bit 0 of mode_extension is intensity stereo; its second channel halves
    // scalefac_compress and uses ranges 3 to 5. Example: c = 100 gives slen 2, 4, 4, 0.
    if (d->mode == 1 && (d->mode_extension & 1) && channel == 1) {
        int c = g->scalefac_compress / 2;
        if (c < 180) {
            range = 3;
            slen[0] = c / 36;
            slen[1] = (c % 36) / 6;
            slen[2] = c % 6;
            slen[3] = 0;
        } else if (c < 244) {
            int t = c - 180;
            range = 4;
            slen[0] = t / 16;
            slen[1] = (t % 16) / 4;
            slen[2] = t % 4;
            slen[3] = 0;
        } else {
            int t = c - 244;
            range = 5;
            slen[0] = t / 3;
            slen[1] = t % 3;
            slen[2] = 0;
            slen[3] = 0;
        }
    } else {
        // Example: c = 300 gives 300 / 16 = 18, so slen 3 and 3, then 12 / 4 = 3 and 300 % 4 = 0.
        int c = g->scalefac_compress;
        if (c < 400) {
            range = 0;
            slen[0] = (c / 16) / 5;
            slen[1] = (c / 16) % 5;
            slen[2] = (c % 16) / 4;
            slen[3] = c % 4;
        } else if (c < 500) {
            int t = c - 400;
            range = 1;
            slen[0] = (t / 4) / 5;
            slen[1] = (t / 4) % 5;
            slen[2] = t % 4;
            slen[3] = 0;
        } else {
            int t = c - 500;
            range = 2;
            slen[0] = t / 3;
            slen[1] = t % 3;
            slen[2] = 0;
            slen[3] = 0;
            g->preflag = 1;
        }
    }
    int k = 0;
    for (int group = 0; group < 4; group++) {
        // The all-ones value of the group's width (0 when the width is 0), kept per factor for the
        // stereo stage.
        uint8_t max = static_cast<uint8_t>((1 << slen[group]) - 1);
        for (int i = 0; i < NR_OF_SFB[range][kind][group]; i++) {
            g->scale_factor_max[k] = max;
            g->scale_factors[k++] = mp3_bits_read(b, slen[group]);
        }
    }
    // Entries past the sent factors read as 0 with a maximum of 0.
    for (; k < 40; k++) {
        g->scale_factor_max[k] = 0;
        g->scale_factors[k] = 0;
    }
}

void compute_exponents(const Mp3Decoder* d, const Mp3Granule* g)
{
    int shift = g->scalefac_scale + 1;
    int base = EXPONENT_BIAS + g->global_gain - 210;
    const uint8_t* pretab = PRETAB[g->preflag ? 1 : 0];
    int16_t* e = g_exponents;
    for (int band = 0; band < g->long_end; band++) {
        int16_t value = static_cast<int16_t>(base - ((g->scale_factors[band] + pretab[band]) << shift));
        for (int n = MP3_LONG_BAND_WIDTH[d->sample_rate_index][band]; n > 0; n--) {
            *e++ = value;
        }
    }
    for (int band = g->short_start; band < 13; band++) {
        int width = MP3_SHORT_BAND_WIDTH[d->sample_rate_index][band];
        for (int w = 0; w < 3; w++) {
            int sf = g->scale_factors[g->long_end + 3 * (band - g->short_start) + w];
            // Each subblock_gain step lowers the exponent by 8 quarter powers, a factor of 1/4.
            int16_t value = static_cast<int16_t>(base - 8 * g->subblock_gain[w] - (sf << shift));
            for (int n = width; n > 0; n--) {
                *e++ = value;
            }
        }
    }
}

// The sign bit at bit `*used` of `word` applied to a magnitude.
inline int32_t sign_from(uint32_t word, int* used, int32_t magnitude)
{
    // Takes the bit *used places below the top of word, then moves *used past it.
    bool negative = (word << *used) >> 31;
    ++*used;
    return negative ? -magnitude : magnitude;
}

// Used after escapes, when the reader itself has already passed the code.
inline int32_t signed_value(Mp3BitReader* b, int32_t magnitude)
{
    return mp3_bits_read(b, 1) ? -magnitude : magnitude;
}

// The reader of one channel's main data with its end (where the channel's
// part2_3_length ends) and limit (that end, or the end of the bytes the
// reader holds when sooner).
struct ChannelBits {
    Mp3BitReader reader;
    int32_t limit;
    int32_t end;
};

// Where the channel's data has reached its limit: true when decoding goes on
// (the reservoir ran out and the frame's own bytes follow).
inline bool continue_past_limit(Mp3Decoder* d, ChannelBits* bits)
{
    // Only while reading from the reservoir (frame_bits.start set) and once its bytes are used up;
    // the decoder's reader is synced with the working copy before and after, since
    // mp3_switch_bit_buffer works on d->bits and updates pos, limit and end.
    Mp3BitReader* reader = &bits->reader;
    if (d->frame_bits.start && reader->pos >= reader->size_bits) {
        d->bits = *reader;
        int32_t pos = reader->pos;
        mp3_switch_bit_buffer(d, &pos, &bits->limit, &bits->end);
        *reader = d->bits;
        return reader->pos < bits->limit;
    }
    return false;
}

// The big-value pairs of the three regions into the coefficients from line
// 0 on; *line ends after the last pair decoded. False when the channel's
// data ended before them.
inline bool decode_big_values(Mp3Decoder* d, Mp3Granule* g, ChannelBits* bits, int* line)
{
    Mp3BitReader* b = &bits->reader;
    int32_t* xr = g->coefficients;
    int i = *line;
    for (int r = 0; r < 3; r++) {
        const Mp3HuffmanChoice choice = MP3_HUFFMAN_TABLE_MAP[g->table_select[r]];
        int pairs = g->region_size[r];
        if (choice.index == 0) {
            memset(xr + i, 0, 2 * pairs * sizeof(int32_t));
            i += 2 * pairs;
            continue;
        }
        const Mp3VlcEntry* entries = g_big_value_vlc[choice.index].entries;
        int linbits = choice.linbits;
        for (; pairs > 0; pairs--) {
            // Checked once per pair; when the data ends, *line marks where, and the caller zeroes
            // the rest.
            if (b->pos >= bits->limit && !continue_past_limit(d, bits)) {
                *line = i;
                return false;
            }
            // A code (at most 19 bits) and two sign bits come from one
            // word; only escaped magnitudes read further.
            uint32_t word = mp3_bits_word(b);
            int used = 0;
            // Symbols are x * 32 + y, plus 16 when both x and y are nonzero: (0, 3) is 3, its
            // magnitude going to line i + 1; (2, 3) is 83.
            int symbol = mp3_vlc_decode(word, entries, FIRST_LEVEL_BITS, &used);
            // Line i + 1 uses line i's exponent: every band width in both tables is even and i is
            // always even, so a pair never spans two bands.
            int e = g_exponents[i];
            // A zero pair carries no sign bits.
            if (symbol == 0) {
                xr[i] = 0;
                xr[i + 1] = 0;
                b->pos += used;
            } else if (!linbits) {
                int32_t x = symbol >> 5;
                int32_t y = symbol & 15;
                if (symbol & 16) {
                    xr[i] = sign_from(word, &used, requantise(x, e));
                    xr[i + 1] = sign_from(word, &used, requantise(y, e));
                } else {
                    int32_t value = sign_from(word, &used, requantise(x + y, e));
                    xr[i] = y ? 0 : value;
                    xr[i + 1] = y ? value : 0;
                }
                b->pos += used;
            } else {
                // The code is consumed first because the escape bits and signs are read from the
                // reader, in the order x escape, x sign, y escape, y sign.
                b->pos += used;
                if (symbol & 16) {
                    int32_t x = symbol >> 5;
                    int32_t y = symbol & 15;
                    if (x == 15) {
                        x += mp3_bits_read(b, linbits);
                    }
                    xr[i] = signed_value(b, requantise(x, e));
                    if (y == 15) {
                        y += mp3_bits_read(b, linbits);
                    }
                    xr[i + 1] = signed_value(b, requantise(y, e));
                } else {
                    int32_t y = symbol & 15;
                    // With at most one nonzero, x + y is that magnitude and y tells which line
                    // gets it.
                    int32_t v = (symbol >> 5) + y;
                    if (v == 15) {
                        v += mp3_bits_read(b, linbits);
                    }
                    int32_t value = signed_value(b, requantise(v, e));
                    xr[i] = y ? 0 : value;
                    xr[i + 1] = y ? value : 0;
                }
            }
            i += 2;
        }
    }
    *line = i;
    return true;
}

// Count1 quadruples from *line on, while they fit below line 576 and the
// channel's data last; *line ends after the last one kept.
inline void decode_count1(Mp3Decoder* d, Mp3Granule* g, ChannelBits* bits, int* line)
{
    Mp3BitReader* b = &bits->reader;
    int32_t* xr = g->coefficients;
    int i = *line;
    const Mp3VlcEntry* entries = g_count1_vlc[g->count1table_select].entries;
    int table_bits = COUNT1_TABLE_BITS[g->count1table_select];
    int32_t quad_start = -1;
    // A quadruple needs four lines, so 572 is the last start that fits below 576.
    while (i <= 572) {
        if (b->pos >= bits->limit) {
            // quad_start of -1 means no quadruple was decoded yet in this call, so there is none
            // to undo.
            if (quad_start >= 0 && b->pos > bits->end) {
                // A quadruple that ends beyond the channel's data is not
                // part of it.
                i -= 4;
                xr[i] = xr[i + 1] = xr[i + 2] = xr[i + 3] = 0;
                b->pos = quad_start;
                break;
            }
            int32_t before = b->pos;
            if (!continue_past_limit(d, bits)) {
                break;
            }
            // The switch moved the position into the frame's own bytes; quad_start moves by the
            // same amount so it still marks the last quadruple's first bit.
            if (quad_start >= 0) {
                quad_start += b->pos - before;
            }
        }
        quad_start = b->pos;
        // Code (at most 6 bits) and up to four sign bits in one word.
        uint32_t word = mp3_bits_word(b);
        Mp3VlcEntry entry = entries[word >> (32 - table_bits)];
        int used = entry.length;
        int symbol = entry.symbol;
        // Symbol bits 3 to 0 give lines i to i + 3; each nonzero one has magnitude 1 and takes its
        // own sign bit in order.
        for (int bit = 3; bit >= 0; bit--, i++) {
            xr[i] = (symbol >> bit) & 1 ? sign_from(word, &used, g_requant_one[g_exponents[i]]) : 0;
        }
        b->pos += used;
    }
    *line = i;
}

}  // namespace

// Shared by all channels: filled by compute_exponents and read by both decoders, so channels must
// be decoded one at a time.
int16_t g_exponents[576];

// table_select 0, 4 and 14 map to no code table, and those regions are zero-filled; 16 to 23 share
// code table 14 and 24 to 31 code table 15, differing only in linbits.
const Mp3HuffmanChoice MP3_HUFFMAN_TABLE_MAP[32] = {
    {0, 0},   {1, 0},   {2, 0},  {3, 0},  {0, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},   {8, 0},   {9, 0},
    {10, 0},  {11, 0},  {12, 0}, {0, 0},  {13, 0}, {14, 1}, {14, 2}, {14, 3}, {14, 4},  {14, 6},  {14, 8},
    {14, 10}, {14, 13}, {15, 4}, {15, 5}, {15, 6}, {15, 7}, {15, 8}, {15, 9}, {15, 11}, {15, 13},
};

// Every row sums to 576, so g_long_band_start[r][22] is 576.
const uint8_t MP3_LONG_BAND_WIDTH[9][22] = {
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158},
    {4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 10, 12, 16, 18, 22, 28, 34, 40, 46, 54, 54, 192},
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 10, 12, 16, 20, 24, 30, 38, 46, 56, 68, 84, 102, 26},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    // ISO/IEC 13818-3 as encoders use it: bands 17 and 18 start at lines 278
    // and 332 (the widths 52 and 64 found in some tables misplace two lines).
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 18, 22, 26, 32, 38, 46, 54, 62, 70, 76, 36},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 76, 90, 2, 2, 2, 2, 2},
};

// Every row sums to 192, so three windows cover all 576 lines.
const uint8_t MP3_SHORT_BAND_WIDTH[9][13] = {
    {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56},  {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26, 66},
    {4, 4, 4, 4, 6, 8, 12, 16, 20, 26, 34, 42, 12},  {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 32, 44, 12}, {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18}, {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26},
};

// Set only once every table has been built.
bool g_tables_ready = false;
int16_t g_long_band_start[9][23];
Mp3Vlc g_big_value_vlc[MP3_BIG_VALUE_TABLES];
Mp3Vlc g_count1_vlc[2];
int32_t g_requant_small[512][16];
int32_t g_requant_one[512];
uint32_t* g_pow43_mantissa = nullptr;
int8_t* g_pow43_shift = nullptr;

// Entries: length above 0 is a symbol using that many bits of this level; length below 0 points to
// a sub-table at index symbol of -length bits; length 0 is no code.
int32_t mp3_vlc_build_table(Mp3Vlc* vlc, int n, int count, const uint8_t* lengths, const void* codes, int code_stride,
                            int code_size, uint32_t prefix, int prefix_bits)
{
    int32_t size = 1 << n;
    int32_t index = vlc->used;
    // A negative fill count refuses any further building.
    if (index < 0) {
        return -1;
    }
    vlc->used += size;
    if (vlc->used > vlc->allocated) {
        // Storage grows in steps of one first-level table.
        int32_t grow = 1 << vlc->table_bits;
        int32_t allocated = vlc->allocated;
        while (allocated < vlc->used) {
            allocated += grow;
        }
        void* entries = realloc(vlc->entries, allocated * sizeof(Mp3VlcEntry));
        if (!entries) {
            return -1;
        }
        vlc->entries = static_cast<Mp3VlcEntry*>(entries);
        vlc->allocated = allocated;
    }
    Mp3VlcEntry* table = vlc->entries + index;
    for (int32_t j = 0; j < size; j++) {
        table[j].symbol = -1;
        table[j].length = 0;
    }
    const uint8_t* code_bytes = static_cast<const uint8_t*>(codes);
    for (int c = 0; c < count; c++) {
        if (lengths[c] == 0) {
            continue;
        }
        const uint8_t* at = code_bytes + c * code_stride;
        uint32_t code;
        if (code_size == 1) {
            code = *at;
        } else if (code_size == 2) {
            uint16_t v;
            memcpy(&v, at, 2);
            code = v;
        } else {
            memcpy(&code, at, 4);
        }
        int m = lengths[c] - prefix_bits;
        // Only codes longer than the prefix whose upper bits equal it belong here; m < 32 keeps
        // the shift defined.
        if (m <= 0 || (m < 32 && (code >> m) != prefix)) {
            continue;
        }
        // A short code fills 2^(n - m) entries: n = 7, m = 3, code 101 fills entries 80 to 95. Any
        // entry already taken is a conflict.
        if (m <= n) {
            int32_t first = (code << (n - m)) & (size - 1);
            for (int32_t j = first; j < first + (1 << (n - m)); j++) {
                if (table[j].length != 0) {
                    return -1;
                }
                table[j].symbol = static_cast<int16_t>(c);
                table[j].length = static_cast<int16_t>(m);
            }
        } else {
            // A longer code marks its entry as a pointer sized by the longest remaining length
            // among codes sharing those n bits.
            int32_t j = (code >> (m - n)) & (size - 1);
            if (table[j].length > 0) {
                return -1;
            }
            int rest = m - n;
            if (-table[j].length > rest) {
                rest = -table[j].length;
            }
            table[j].length = static_cast<int16_t>(-rest);
        }
    }
    // Entries are reached through vlc->entries because each recursive call may realloc and move
    // them.
    for (int32_t j = 0; j < size; j++) {
        int q = -vlc->entries[index + j].length;
        if (q <= 0) {
            continue;
        }
        // Sub-tables are at most n bits wide; longer codes nest further levels.
        if (q > n) {
            q = n;
            vlc->entries[index + j].length = static_cast<int16_t>(-n);
        }
        int32_t sub = mp3_vlc_build_table(vlc, q, count, lengths, codes, code_stride, code_size, (prefix << n) + j,
                                          prefix_bits + n);
        if (sub < 0) {
            return -1;
        }
        vlc->entries[index + j].symbol = static_cast<int16_t>(sub);
    }
    return index;
}

void mp3_vlc_free(Mp3Vlc* vlc)
{
    free(vlc->entries);
    vlc->entries = nullptr;
    vlc->used = 0;
    vlc->allocated = 0;
}

namespace {

// Frees every built buffer and resets the fill counts so a later build can start again.
void release_tables()
{
    for (Mp3Vlc& vlc : g_big_value_vlc) {
        mp3_vlc_free(&vlc);
    }
    for (Mp3Vlc& vlc : g_count1_vlc) {
        mp3_vlc_free(&vlc);
    }
    free(g_pow43_mantissa);
    free(g_pow43_shift);
    g_pow43_mantissa = nullptr;
    g_pow43_shift = nullptr;
}

bool build_huffman_tables()
{
    // Index 0 means no table and is not built.
    for (int t = 1; t < MP3_BIG_VALUE_TABLES; t++) {
        const Mp3CodeTable& source = MP3_BIG_VALUE_CODES[t];
        uint8_t lengths[512] = {0};
        uint16_t codes[512] = {0};
        for (int x = 0; x < source.dimension; x++) {
            for (int y = 0; y < source.dimension; y++) {
                // Squares up to 16 x 16 need 512 symbol slots; slots outside the square keep
                // length 0 and get no code.
                int symbol = x * 32 + y + (x && y ? 16 : 0);
                lengths[symbol] = source.lengths[x * source.dimension + y];
                codes[symbol] = source.codes[x * source.dimension + y];
            }
        }
        g_big_value_vlc[t].table_bits = FIRST_LEVEL_BITS;
        if (mp3_vlc_build_table(&g_big_value_vlc[t], FIRST_LEVEL_BITS, 512, lengths, codes, 2, 2, 0, 0) < 0) {
            return false;
        }
    }
    for (int t = 0; t < 2; t++) {
        g_count1_vlc[t].table_bits = COUNT1_TABLE_BITS[t];
        if (mp3_vlc_build_table(&g_count1_vlc[t], COUNT1_TABLE_BITS[t], 16, MP3_COUNT1_LENGTHS[t], MP3_COUNT1_CODES[t],
                                1, 1, 0, 0) < 0) {
            return false;
        }
    }
    return true;
}

bool build_power_tables()
{
    g_pow43_shift = static_cast<int8_t*>(malloc(POW43_ENTRIES));
    g_pow43_mantissa = static_cast<uint32_t*>(malloc(POW43_ENTRIES * sizeof(uint32_t)));
    if (!g_pow43_shift || !g_pow43_mantissa) {
        return false;
    }
    // Entry 0 is magnitude 0 and is never read for a nonzero value.
    g_pow43_shift[0] = 0;
    g_pow43_mantissa[0] = 0;
    const double four_thirds = 4.0 / 3.0;
    for (int k = 1; k < POW43_ENTRIES; k++) {
        int x = k / 4;
        int f = k % 4;
        int p;
        double m = frexp(pow(x, four_thirds) * pow(2.0, f * 0.25), &p);
        // frexp gives m in [0.5, 1) and p, so the Q31 mantissa is at least 2^30; 111 is 31 + 100 -
        // 20, undoing the Q31 scale and the bias of 400 quarter powers and giving Q20.
        g_pow43_mantissa[k] = static_cast<uint32_t>(floor(m * 2147483648.0 + 0.5));
        g_pow43_shift[k] = static_cast<int8_t>(111 - p);
    }
    g_requant_small[0][0] = 0;
    for (int k = 1; k < 512 * 16; k++) {
        int v = k % 16;
        int e = k / 16;
        // Q20 value v^(4/3) * 2^((e - 400) / 4), saturated at the limit.
        g_requant_small[e][v] = saturate_requant(pow(v, four_thirds) * pow(2.0, (e - EXPONENT_BIAS) * 0.25 + 20));
    }
    for (int e = 0; e < 512; e++) {
        // The magnitude-1 column, used by decode_count1.
        g_requant_one[e] = g_requant_small[e][1];
    }
    return true;
}

}  // namespace

int32_t mp3_tables_init()
{
    // Later calls return 0 at once; 0 means success, -1 failure.
    if (g_tables_ready) {
        return 0;
    }
    if (!mp3_synthesis_tables_init() || !build_huffman_tables()) {
        release_tables();
        return -1;
    }
    // Cumulative starts of the long bands, used at decode time by mp3_reorder_short_block.
    for (int r = 0; r < 9; r++) {
        g_long_band_start[r][0] = 0;
        for (int b = 0; b < 22; b++) {
            g_long_band_start[r][b + 1] = static_cast<int16_t>(g_long_band_start[r][b] + MP3_LONG_BAND_WIDTH[r][b]);
        }
    }
    if (!build_power_tables()) {
        release_tables();
        return -1;
    }
    // These builders return nothing and run after the fallible ones.
    mp3_stereo_tables_init();
    mp3_hybrid_tables_init();
    g_tables_ready = true;
    return 0;
}

bool mp3_decode_channel(Mp3Decoder* decoder, int granule, int channel)
{
    Mp3Decoder* d = decoder;
    Mp3Granule* g = &g_granules[channel][granule];
    Mp3BitReader* b = &d->bits;
    if (!d->frame_bits.start && g->part2_3_length > 0 && b->pos >= b->size_bits) {
        // Its data would begin beyond the frame: nothing of it was sent.
        return false;
    }
    ChannelBits bits;
    // part2_3_length covers scale factors and Huffman data together, counted from where the scale
    // factors begin.
    bits.end = b->pos + g->part2_3_length;
    bits.limit = bits.end < b->size_bits ? bits.end : b->size_bits;

    if (d->lsf) {
        read_lsf_scale_factors(d, g, channel);
    } else {
        read_scale_factors(d, g, granule, channel);
    }
    compute_exponents(d, g);

    // A working copy of the reader: the coefficient stores cannot alias it,
    // so its position stays in a register.
    bits.reader = d->bits;
    int line = 0;
    if (decode_big_values(d, g, &bits, &line)) {
        decode_count1(d, g, &bits, &line);
    }
    // Lines not decoded read as zero.
    memset(g->coefficients + line, 0, (576 - line) * sizeof(int32_t));
    d->bits = bits.reader;

    // The data read reached past the channel's part2_3_length.
    if (b->pos > bits.end) {
        return false;
    }
    // Skips any bits left before the end, so the next channel starts where its data begins.
    b->pos = bits.end;
    // When the reservoir's bytes end at or before this point, the next channel must be read from
    // the frame's own bytes.
    if (d->frame_bits.start && b->size_bits <= bits.end) {
        int32_t pos = bits.end;
        mp3_switch_bit_buffer(d, &pos, &bits.limit, &bits.end);
    }
    return true;
}
