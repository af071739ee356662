// Inside the Layer III decoder: its records, the working data and tables its
// stages share, and the stages themselves, for the decoder's own sources and
// its tests.
//   mp3_tables_init          build every shared table once per process
//   mp3_vlc_build_table      multi-level Huffman lookup table from code words
//   mp3_switch_bit_buffer    leave the bit reservoir for the frame's own bytes
//   mp3_decode_channel       scale factors, Huffman data, requantisation
//   mp3_stereo               mid/side and intensity stereo of one granule
//   mp3_hybrid_filter        reorder, alias reduction, IMDCT, overlap-add
//   mp3_synthesis            polyphase synthesis into interleaved PCM
//   mp3_hybrid_change_channels / mp3_synthesis_change_channels
//                            filter memories across a change of channel count
//
// Fixed point between the stages: requantised coefficients carry 20 fraction
// bits (1.0 = 1 << 20), subband samples 15 (32768 is PCM full scale).
#pragma once
#include <cstdint>
#include "audio_files/mp3/mp3_decoder.h"

// Big-endian bit reader. Reads never touch bytes outside [start, end): they
// see zeros there. `size_bits` is what the buffer holds for its users, which
// compare positions with it themselves; `end` may lie beyond it where bytes
// that follow are known (the reservoir's copy of the frame's first bytes).
struct Mp3BitReader {
    const uint8_t* start;
    const uint8_t* end;
    int32_t pos;
    int32_t size_bits;
};

// The 32 bits from `pos` on, most significant first.
inline uint32_t mp3_bits_word(const Mp3BitReader* reader)
{
    uint32_t byte = static_cast<uint32_t>(reader->pos) >> 3;
    uint32_t avail = static_cast<uint32_t>(reader->end - reader->start);
    uint32_t word = 0;
    if (byte < avail && avail - byte >= 4) {
        const uint8_t* p = reader->start + byte;
        word = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
    } else {
        for (uint32_t i = 0; i < 4; i++) {
            word <<= 8;
            if (byte < avail && i < avail - byte) {
                word |= reader->start[byte + i];
            }
        }
    }
    return word << (reader->pos & 7);
}

// n from 1 to 25.
inline uint32_t mp3_bits_peek(const Mp3BitReader* reader, int n)
{
    return mp3_bits_word(reader) >> (32 - n);
}

// n from 0 to 25; 0 reads nothing and gives 0.
inline uint32_t mp3_bits_read(Mp3BitReader* reader, int n)
{
    if (n == 0) {
        return 0;
    }
    uint32_t value = mp3_bits_peek(reader, n);
    reader->pos += n;
    return value;
}

const int32_t MP3_RESERVOIR_CARRY = 1024;
const int32_t MP3_RESERVOIR_LOOKAHEAD = 24;

struct Mp3Decoder {
    uint8_t reservoir[MP3_RESERVOIR_CARRY + MP3_RESERVOIR_LOOKAHEAD];
    int32_t reservoir_fill;
    int32_t frame_size;
    int32_t crc_present;
    int32_t sample_rate;
    int32_t sample_rate_index;
    int32_t bit_rate;
    Mp3BitReader bits;
    Mp3BitReader frame_bits;
    int32_t channels;
    int32_t mode;
    int32_t mode_extension;
    int32_t lsf;
    int16_t synth_buffer[2][1024];
    // The same values unsaturated, kept while any of the last 16 slots holds
    // one beyond 16 bits (for that many slots more: synth_loud_slots).
    int32_t synth_wide[2][1024];
    int32_t synth_loud_slots[2];
    int32_t synth_offset[2];
    int32_t subband_samples[2][36][32];
    int32_t overlap[2][32][18];
    int32_t round_remainder;
    // Channels whose filter memories the decoded frames have advanced; 0
    // before the first.
    int32_t filter_channels;
    // The header word of the first frame taken, 0 before it: until then
    // every frame must be confirmed by the header after it.
    uint32_t first_header;
};

struct Mp3Granule {
    uint8_t scfsi;
    int32_t part2_3_length;
    int32_t big_values;
    int32_t global_gain;
    int32_t scalefac_compress;
    uint8_t block_type;
    uint8_t mixed_block;
    int32_t table_select[3];
    int32_t subblock_gain[3];
    uint8_t scalefac_scale;
    uint8_t count1table_select;
    int32_t region_size[3];
    int32_t preflag;
    int32_t short_start;
    int32_t long_end;
    uint8_t scale_factors[40];
    int32_t coefficients[576];
    // LSF only: the largest value each of `scale_factors` could be sent as,
    // which as an intensity position marks its band as not intensity-coded.
    uint8_t scale_factor_max[40];
};

// Side information and coefficients of the frame under way, [channel][granule].
extern Mp3Granule g_granules[2][2];
// Requantisation exponent of each line of the channel being decoded: the
// factor 2^((e - 400) / 4).
extern int16_t g_exponents[576];

// Requantised magnitudes saturate here (8.0 minus one step in Q20): five
// times what full-scale square waves give, and half of what would let stereo
// processing, alias reduction and the IMDCT leave 32 bits on some input.
const int32_t MP3_REQUANT_LIMIT = (1 << 23) - 1;
// Subband samples stay below this (1024 times full scale), the range the
// synthesis' fixed-point cosine transform is safe for: from coefficients
// within MP3_REQUANT_LIMIT, even two channels' added by mid/side stereo, the
// filter bank gives at most about 560 times full scale, whatever the signs.
const int32_t MP3_SUBBAND_LIMIT = 1 << 25;

struct Mp3VlcEntry {
    int16_t symbol;
    int16_t length;
};

struct Mp3Vlc {
    int32_t table_bits;
    Mp3VlcEntry* entries;
    int32_t used;
    int32_t allocated;
};

// One code from a lookup table, looked up in `word` (the reader's next 32
// bits, of which at least 25 are real); returns the symbol and adds the
// code's length to *used. Codes of up to 19 bits fit.
inline int mp3_vlc_decode(uint32_t word, const Mp3VlcEntry* entries, int first_bits, int* used)
{
    Mp3VlcEntry e = entries[word >> (32 - first_bits)];
    int level_bits = first_bits;
    int pos = 0;
    while (e.length < 0) {
        pos += level_bits;
        level_bits = -e.length;
        e = entries[e.symbol + ((word << pos) >> (32 - level_bits))];
    }
    *used += pos + e.length;
    return e.symbol;
}

// One Huffman code table of the standard: code words and their lengths for
// the (x, y) pairs of a dimension x dimension square, row by row.
struct Mp3CodeTable {
    int32_t dimension;
    const uint8_t* lengths;
    const uint16_t* codes;
};
const int32_t MP3_BIG_VALUE_TABLES = 16;
extern const Mp3CodeTable MP3_BIG_VALUE_CODES[MP3_BIG_VALUE_TABLES];
// By table_select: the code table (index into MP3_BIG_VALUE_CODES, 0 for
// none) and the linbits of escaped magnitudes.
struct Mp3HuffmanChoice {
    uint8_t index;
    uint8_t linbits;
};
extern const Mp3HuffmanChoice MP3_HUFFMAN_TABLE_MAP[32];
extern const uint8_t* const MP3_COUNT1_LENGTHS[2];
extern const uint8_t* const MP3_COUNT1_CODES[2];

// Band widths per sample_rate_index (44100, 48000, 32000, 22050, 24000, 16000,
// 11025, 12000, 8000 Hz).
extern const uint8_t MP3_LONG_BAND_WIDTH[9][22];
extern const uint8_t MP3_SHORT_BAND_WIDTH[9][13];

// Tables built by mp3_tables_init.
extern bool g_tables_ready;
extern int16_t g_long_band_start[9][23];
extern Mp3Vlc g_big_value_vlc[MP3_BIG_VALUE_TABLES];
extern Mp3Vlc g_count1_vlc[2];
extern int32_t g_requant_small[512][16];
extern int32_t g_requant_one[512];
extern uint32_t* g_pow43_mantissa;
extern int8_t* g_pow43_shift;
extern int32_t g_is_ratio[2][16];
// LSF intensity positions are scale factors of up to 5 bits.
const int32_t MP3_LSF_POSITIONS = 32;
extern int32_t g_is_ratio_lsf[2][2][MP3_LSF_POSITIONS];
extern int32_t g_imdct_window[2][4][36];
extern int32_t g_antialias[8][4];
extern int16_t g_synth_window[512];

int32_t mp3_tables_init();
// Builders of each stage's own tables, run by mp3_tables_init.
void mp3_stereo_tables_init();
void mp3_hybrid_tables_init();
bool mp3_synthesis_tables_init();

// Builds a (sub-)table of 2^n entries for the codes that begin with `prefix`
// (`prefix_bits` long); returns its first entry's index, or -1 when two codes
// claim one entry or memory runs out. `codes` holds `count` unsigned words of
// `code_size` bytes, `code_stride` bytes apart.
int32_t mp3_vlc_build_table(Mp3Vlc* vlc, int n, int count, const uint8_t* lengths, const void* codes, int code_stride,
                            int code_size, uint32_t prefix, int prefix_bits);
void mp3_vlc_free(Mp3Vlc* vlc);

void mp3_switch_bit_buffer(Mp3Decoder* decoder, int32_t* pos, int32_t* limit, int32_t* end);
bool mp3_decode_channel(Mp3Decoder* decoder, int granule, int channel);
void mp3_stereo(Mp3Decoder* decoder, int granule);

void mp3_hybrid_filter(Mp3Decoder* decoder, int channel, int granule);
// Filter memories for a frame whose channel count (decoder->channels) is
// not the last frame's: the second channel starts from the first's, or the
// one channel from the mean of both.
void mp3_hybrid_change_channels(Mp3Decoder* decoder);
void mp3_reorder_short_block(const int32_t* sample_rate_index, Mp3Granule* granule);
void mp3_antialias(int32_t* coefficients, int boundaries);
// One subband: 18 coefficients in, 18 samples out `stride` apart.
void mp3_imdct36(int32_t* out, int stride, int32_t* overlap, int32_t* x, const int32_t* window);
void mp3_imdct12(int32_t* out, const int32_t* in);

void mp3_synthesis(Mp3Decoder* decoder, int channel, int rows, int16_t* pcm);
void mp3_synthesis_change_channels(Mp3Decoder* decoder);
void mp3_dct32(int32_t* out, int32_t* in);
