// Layer III frames: sync, header, side information, the bit reservoir and the
// per-frame driver over the decoding stages.
#include <cstring>
#include "audio_files/mp3/mp3_internal.h"

namespace {

const uint16_t SAMPLE_RATE_TABLE[3] = {44100, 48000, 32000};
const uint16_t BITRATE_TABLE[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
const int32_t MAX_CARRY_PART = 512;
const int32_t HEADER_BYTES = 4;
const int32_t FIRST_MPEG25_RATE_INDEX = 6;
const int REGION0_LONG_BANDS = 8;
const uint32_t SYNC_MASK = 0xFFE00000u;
// Version, layer and sample-rate index: what the frames of one stream share.
const uint32_t STREAM_MASK = 0xFFFE0C00u;

uint32_t load_be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Layer III with a known version, bit rate and sample rate.
bool header_acceptable(uint32_t h)
{
    return (h & SYNC_MASK) == SYNC_MASK && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) == 1 && ((h >> 12) & 15) != 15 &&
           ((h >> 10) & 3) != 3;
}

// Frame size in bytes of an acceptable header, or 0 for free format.
int32_t header_frame_size(uint32_t h)
{
    int version = (h >> 19) & 3;
    int lsf = version == 3 ? 0 : 1;
    int rate_shift = version == 3 ? 0 : (version == 2 ? 1 : 2);
    int32_t sample_rate = SAMPLE_RATE_TABLE[(h >> 10) & 3] >> rate_shift;
    int32_t kbits = BITRATE_TABLE[lsf][(h >> 12) & 15];
    return kbits * 144000 / (sample_rate << lsf) + ((h >> 9) & 1);
}

// Stores the header's fields in the decoder; false for free format.
bool read_header(Mp3Decoder* d, uint32_t h)
{
    int version = (h >> 19) & 3;
    int rate_shift;
    int index_base;
    if (version == 3) {
        d->lsf = 0;
        rate_shift = 0;
        index_base = 0;
    } else if (version == 2) {
        d->lsf = 1;
        rate_shift = 1;
        index_base = 3;
    } else {
        d->lsf = 1;
        rate_shift = 2;
        index_base = 6;
    }
    int rate_index = (h >> 10) & 3;
    d->sample_rate = SAMPLE_RATE_TABLE[rate_index] >> rate_shift;
    d->sample_rate_index = rate_index + index_base;
    d->crc_present = ((h >> 16) & 1) == 0 ? 1 : 0;
    d->mode = (h >> 6) & 3;
    d->mode_extension = (h >> 4) & 3;
    d->channels = d->mode == 3 ? 1 : 2;
    if (((h >> 12) & 15) == 0) {
        d->frame_size = -1;
        return false;
    }
    d->bit_rate = BITRATE_TABLE[d->lsf][(h >> 12) & 15] * 1000;
    d->frame_size = header_frame_size(h);
    return true;
}

// Granule fields of one channel; false when the block type makes the frame
// damaged.
bool read_granule(Mp3Decoder* d, Mp3Granule* g)
{
    Mp3BitReader* b = &d->bits;
    g->part2_3_length = mp3_bits_read(b, 12);
    g->big_values = mp3_bits_read(b, 9);
    g->global_gain = mp3_bits_read(b, 8);
    if (d->mode == 1 && d->mode_extension == 2) {
        // The mid/side factor 1/sqrt(2) rides in the requantisation.
        g->global_gain -= 2;
    }
    g->scalefac_compress = mp3_bits_read(b, d->lsf ? 9 : 4);
    int32_t region_end[3];
    if (mp3_bits_read(b, 1)) {
        g->block_type = mp3_bits_read(b, 2);
        if (g->block_type == 0) {
            return false;
        }
        g->mixed_block = mp3_bits_read(b, 1);
        g->table_select[0] = mp3_bits_read(b, 5);
        g->table_select[1] = mp3_bits_read(b, 5);
        g->table_select[2] = 0;
        for (int w = 0; w < 3; w++) {
            g->subblock_gain[w] = mp3_bits_read(b, 3);
        }
        // Region 0 is implicit: the three lowest short bands of all three
        // windows in short blocks, the eight lowest long bands otherwise.
        // MPEG-2.5, which no standard defines, counts long bands for its
        // mixed blocks too, as the decoders that play it do.
        int r = d->sample_rate_index;
        if (g->block_type == 2 && (!g->mixed_block || r < FIRST_MPEG25_RATE_INDEX)) {
            const uint8_t* width = MP3_SHORT_BAND_WIDTH[r];
            region_end[0] = 3 * (width[0] + width[1] + width[2]) / 2;
        } else {
            region_end[0] = g_long_band_start[r][REGION0_LONG_BANDS] / 2;
        }
        region_end[1] = 288;
    } else {
        g->block_type = 0;
        g->mixed_block = 0;
        for (int r = 0; r < 3; r++) {
            g->table_select[r] = mp3_bits_read(b, 5);
        }
        int region0_count = mp3_bits_read(b, 4);
        int region1_count = mp3_bits_read(b, 3);
        int end1 = region0_count + region1_count + 2;
        if (end1 > 22) {
            end1 = 22;
        }
        region_end[0] = g_long_band_start[d->sample_rate_index][region0_count + 1] / 2;
        region_end[1] = g_long_band_start[d->sample_rate_index][end1] / 2;
    }
    region_end[2] = 288;
    int32_t previous = 0;
    for (int r = 0; r < 3; r++) {
        int32_t end = region_end[r] < g->big_values ? region_end[r] : g->big_values;
        if (end < previous) {
            end = previous;
        }
        g->region_size[r] = end - previous;
        previous = end;
    }
    if (g->block_type != 2) {
        g->short_start = 13;
        g->long_end = 22;
    } else if (!g->mixed_block) {
        g->short_start = 0;
        g->long_end = 0;
    } else {
        // Short bands from band 3 on; below them the long bands their scale
        // factors count (ISO/IEC 13818-3 sends six in LSF, also at 8000 Hz,
        // where they reach line 72).
        g->short_start = 3;
        g->long_end = d->lsf ? 6 : 8;
    }
    g->preflag = d->lsf ? 0 : mp3_bits_read(b, 1);
    g->scalefac_scale = mp3_bits_read(b, 1);
    g->count1table_select = mp3_bits_read(b, 1);
    return true;
}

// Side information; returns main_data_begin, or -1 when the frame is damaged.
int32_t read_side_info(Mp3Decoder* d, int granules)
{
    Mp3BitReader* b = &d->bits;
    int32_t main_data_begin;
    if (!d->lsf) {
        main_data_begin = mp3_bits_read(b, 9);
        mp3_bits_read(b, d->channels == 1 ? 5 : 3);
        for (int ch = 0; ch < d->channels; ch++) {
            g_granules[ch][0].scfsi = 0;
            g_granules[ch][1].scfsi = mp3_bits_read(b, 4);
        }
    } else {
        main_data_begin = mp3_bits_read(b, 8);
        mp3_bits_read(b, d->channels == 1 ? 1 : 2);
        for (int ch = 0; ch < d->channels; ch++) {
            g_granules[ch][0].scfsi = 0;
        }
    }
    for (int gr = 0; gr < granules; gr++) {
        for (int ch = 0; ch < d->channels; ch++) {
            if (!read_granule(d, &g_granules[ch][gr])) {
                return -1;
            }
        }
    }
    return main_data_begin;
}

// After a frame whose reading cannot be trusted, the reservoir keeps the last
// bytes of the main data stream as it stands -- the carried bytes this frame
// began in, then its own main data -- so that a later frame finds exactly the
// bytes it counts back over.
void carry_whole_main_data(Mp3Decoder* d, const uint8_t* main_data, int32_t main_bytes, int32_t carried)
{
    if (main_bytes < 0) {
        main_bytes = 0;
    }
    if (main_bytes >= MAX_CARRY_PART) {
        memcpy(d->reservoir, main_data + main_bytes - MAX_CARRY_PART, MAX_CARRY_PART);
        d->reservoir_fill = MAX_CARRY_PART;
        return;
    }
    int32_t keep = MAX_CARRY_PART - main_bytes;
    if (keep > carried) {
        keep = carried;
    }
    memmove(d->reservoir, d->reservoir + carried - keep, keep);
    memcpy(d->reservoir + keep, main_data, main_bytes);
    d->reservoir_fill = keep + main_bytes;
}

// After a decoded frame only the bytes it did not read can be referred to by
// the next one: the rest of the reservoir (when the frame ended in it), then
// the frame's unread tail.
void carry_unread(Mp3Decoder* d, const uint8_t* frame_end)
{
    if (d->frame_bits.start) {
        int32_t pos = (d->bits.pos + 7) & ~7;
        int32_t left = (d->bits.size_bits - pos) / 8;
        if (left >= 0 && left <= MAX_CARRY_PART) {
            memmove(d->reservoir, d->bits.start + pos / 8, left);
            d->reservoir_fill = left;
        }
        d->bits = d->frame_bits;
        d->frame_bits.start = nullptr;
    }
    int32_t pos = (d->bits.pos + 7) & ~7;
    int32_t n = (d->bits.size_bits - pos) / 8;
    if (n > MAX_CARRY_PART) {
        n = MAX_CARRY_PART;
    }
    memcpy(d->reservoir + d->reservoir_fill, frame_end - n, n);
    d->reservoir_fill += n;
}

// The offset of the next frame header from input[0] on, or -1 when none is
// there; *header receives it.
int32_t find_frame(const Mp3Decoder* d, const uint8_t* input, int32_t bytes, uint32_t* header)
{
    for (int32_t p = 0; bytes - p >= HEADER_BYTES; p++) {
        uint32_t h = load_be32(input + p);
        if (!header_acceptable(h)) {
            continue;
        }
        *header = h;
        if (p == 0 && d->first_header != 0) {
            return p;
        }
        // Where the stream is entered, or found again after junk, a header
        // counts only when the frame it announces fits and the header after
        // that frame agrees with it: sync patterns occur by chance in junk,
        // and taking one would swallow the real frames behind it.
        if (((h >> 12) & 15) == 0) {
            if (p == 0) {
                return p;
            }
            continue;
        }
        int32_t next = p + header_frame_size(h);
        if (next > bytes) {
            if (p == 0) {
                return p;
            }
            continue;
        }
        if (next <= bytes - HEADER_BYTES) {
            uint32_t n = load_be32(input + next);
            if (!header_acceptable(n) || (n & STREAM_MASK) != (h & STREAM_MASK)) {
                continue;
            }
        }
        return p;
    }
    return -1;
}

// Points the reader at the main data, which begins main_data_begin bytes
// back in the reservoir, with the frame's first bytes after the carried ones
// so that reads running past them see what follows; false when those bytes
// were never seen (a cut stream, a frame after junk).
bool enter_reservoir(Mp3Decoder* d, int32_t main_data_begin, const uint8_t* main_data, int32_t main_bytes)
{
    int32_t carried = d->reservoir_fill;
    if (main_data_begin < 0 || main_data_begin > carried || main_bytes < 0) {
        return false;
    }
    int32_t look = main_bytes < MP3_RESERVOIR_LOOKAHEAD ? main_bytes : MP3_RESERVOIR_LOOKAHEAD;
    memcpy(d->reservoir + carried, main_data, look);
    memset(d->reservoir + carried + look, 0, MP3_RESERVOIR_LOOKAHEAD - look);
    d->frame_bits = d->bits;
    d->bits.start = d->reservoir + carried - main_data_begin;
    d->bits.end = d->reservoir + carried + MP3_RESERVOIR_LOOKAHEAD;
    d->bits.pos = 0;
    d->bits.size_bits = main_data_begin * 8;
    return true;
}

// Every granule through requantisation, stereo and the filter bank; false
// when a channel's data turn out damaged (the granules before it stay done).
bool decode_granules(Mp3Decoder* d, int granules)
{
    if (d->filter_channels != d->channels) {
        if (d->filter_channels != 0) {
            mp3_hybrid_change_channels(d);
            mp3_synthesis_change_channels(d);
        }
        d->filter_channels = d->channels;
    }
    for (int gr = 0; gr < granules; gr++) {
        for (int ch = 0; ch < d->channels; ch++) {
            if (!mp3_decode_channel(d, gr, ch)) {
                return false;
            }
        }
        if (d->channels == 2 && d->mode == 1) {
            mp3_stereo(d, gr);
        }
        for (int ch = 0; ch < d->channels; ch++) {
            mp3_hybrid_filter(d, ch, gr);
        }
    }
    return true;
}

// What the reservoir carries into the next frame.
void leave_reservoir(Mp3Decoder* d, bool damaged, const uint8_t* main_data, int32_t main_bytes, int32_t carried,
                     const uint8_t* frame_end)
{
    if (damaged || (!d->frame_bits.start && d->bits.pos > d->bits.size_bits)) {
        // Nothing tells which of the frame's bytes are unread when its
        // channels claimed more than the frame holds.
        if (d->frame_bits.start) {
            d->bits = d->frame_bits;
            d->frame_bits.start = nullptr;
        }
        carry_whole_main_data(d, main_data, main_bytes, carried);
    } else {
        d->reservoir_fill = 0;
        carry_unread(d, frame_end);
    }
}

}  // namespace

Mp3Granule g_granules[2][2];

void mp3_switch_bit_buffer(Mp3Decoder* decoder, int32_t* pos, int32_t* limit, int32_t* end)
{
    int32_t shift = decoder->frame_bits.pos - decoder->bits.size_bits;
    decoder->bits = decoder->frame_bits;
    decoder->frame_bits.start = nullptr;
    *pos += shift;
    *end += shift;
    decoder->bits.pos = *pos;
    *limit = *end < decoder->bits.size_bits ? *end : decoder->bits.size_bits;
}

int mp3_decode_frame(Mp3Decoder* decoder, const uint8_t* input, int bytes, int16_t* pcm, Mp3FrameInfo* info)
{
    Mp3Decoder* d = decoder;
    if (!d || !input || bytes < HEADER_BYTES) {
        return 0;
    }
    uint32_t h = 0;
    int32_t p = find_frame(d, input, bytes, &h);
    if (p < 0 || !read_header(d, h)) {
        return 0;
    }
    if (d->frame_size < 1 || d->frame_size > bytes - p) {
        return 0;
    }
    if (d->first_header == 0) {
        d->first_header = h;
    }
    const uint8_t* frame = input + p;
    const uint8_t* frame_end = frame + d->frame_size;
    d->bits.start = frame + HEADER_BYTES;
    d->bits.end = frame_end;
    d->bits.size_bits = (d->frame_size - HEADER_BYTES) * 8;
    d->bits.pos = d->crc_present ? 16 : 0;
    d->frame_bits.start = nullptr;

    int granules = d->lsf ? 1 : 2;
    int32_t carried = d->reservoir_fill;
    int32_t main_data_begin = read_side_info(d, granules);
    int32_t side_info_bytes = d->lsf ? (d->channels == 1 ? 9 : 17) : (d->channels == 1 ? 17 : 32);
    const uint8_t* main_data = d->bits.start + side_info_bytes + (d->crc_present ? 2 : 0);
    int32_t main_bytes = static_cast<int32_t>(frame_end - main_data);
    // Damaged side information, or main data in bytes never seen: the frame
    // plays as silence rather than as noise from stale bytes.
    bool damaged = !enter_reservoir(d, main_data_begin, main_data, main_bytes) || !decode_granules(d, granules);
    leave_reservoir(d, damaged, main_data, main_bytes, carried, frame_end);

    int32_t samples = granules * 576 * d->channels;
    if (damaged) {
        // Silence of the frame's length keeps the timeline.
        memset(pcm, 0, samples * sizeof(int16_t));
    } else {
        for (int ch = 0; ch < d->channels; ch++) {
            mp3_synthesis(d, ch, granules * 18, pcm);
        }
    }
    d->frame_size = p + d->frame_size;
    if (info) {
        info->sample_rate = d->sample_rate;
        info->channels = d->channels;
        info->pcm_bytes = samples * 2;
    }
    return d->frame_size;
}
