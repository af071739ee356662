/*
 * Builds MP3 Layer III test streams bit by bit from Mp3TestFrame descriptions, and decodes streams
 * frame by frame to record what the decoder consumed. mp3_write_stream first Huffman-codes every
 * granule and channel with encode_channel into a main-data bit string, sizes each frame's
 * main-data area from its bitrate, picks main_data_begin to reach back into earlier areas when the
 * reservoir is used, and writes side information carrying the chosen big_values and table selects.
 * It then lays all main data into one byte array spanning every frame's area and cuts that array
 * back into frames behind their headers, CRC words and side information. Code tables and band
 * starts come from the decoder's internals, initialized by mp3_tables_init when not yet ready, and
 * a description the writer cannot encode aborts the process through fail.
 */
#include "tests/unit/audio_files/mp3/mp3_frame_writer.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include "audio_files/mp3/mp3_internal.h"

namespace {

// Indexed by the header's sample rate index for MPEG-1; mp3_frame_rate halves or quarters these
// for the other versions.
const uint16_t SAMPLE_RATES[3] = {44100, 48000, 32000};
// Row 0 for MPEG-1, row 1 for the LSF versions, each indexed by the header's bitrate index in
// kbit/s.
const uint16_t BITRATES[2][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

// Scale factor widths: slen1 and slen2 by MPEG-1 scalefac_compress, and the
// LSF scale factor counts of the four slen groups (scalefac_compress below
// 400) for long, short and mixed blocks (ISO/IEC 11172-3 and 13818-3).
const uint8_t MPEG1_SLEN[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};
// Rows are chosen in mp3_random_scale_factors: 0 for long blocks, 1 for short, 2 for mixed.
const uint8_t LSF_GROUP_COUNTS[3][4] = {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}};

// Appends bits most significant first, starting a new zero byte at every multiple of 8 bits, so
// the last byte is zero-padded and count holds the exact number of bits written.
class BitWriter {
public:
    // Writes the low bits of value from the highest down; higher bits of value are ignored. E.g.
    // put(5, 3) then put(1, 2) gives 10101, the byte 0xA8 with count 5.
    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; i--) {
            if (count_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if ((value >> i) & 1) {
                bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
            }
            count_++;
        }
    }
    // Copies other bit by bit, so its bits continue at this writer's current bit rather than at a
    // byte boundary.
    void append(const BitWriter& other)
    {
        for (int i = 0; i < other.count_; i++) {
            put((other.bytes_[i / 8] >> (7 - i % 8)) & 1, 1);
        }
    }
    int count() const { return count_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int count_ = 0;
};

// Aborts instead of returning an error, so a test with an unencodable description stops at once
// with the message on stderr.
[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "mp3 frame writer: %s\n", what);
    abort();
}

// Header version 3 is MPEG-1; every other value is handled as an LSF stream with one granule per
// frame.
bool lsf(const Mp3TestFrame& f)
{
    return f.version != 3;
}

// Row into g_long_band_start: 0-2 for version 3, 3-5 for version 2, 6-8 for any other version,
// each offset by the sample rate index; e.g. version 2 with index 1 gives row 4.
int rate_index(const Mp3TestFrame& f)
{
    int base = f.version == 3 ? 0 : (f.version == 2 ? 3 : 6);
    return base + f.sample_rate_index;
}

// Side information size in bytes: 17 or 32 for MPEG-1 mono or stereo, 9 or 17 for LSF.
int side_info_bytes(const Mp3TestFrame& f)
{
    int channels = mp3_frame_channels(f);
    return lsf(f) ? (channels == 1 ? 9 : 17) : (channels == 1 ? 17 : 32);
}

// The region ends the decoder derives from the side information, in pairs.
void region_ends(const Mp3TestFrame& f, const Mp3TestGranule& g, int ends[3])
{
    // With window switching, short blocks, and mixed blocks in rows 0-5, end region 0 at pair 18
    // (36 in row 8), other switched blocks at long band 8; region 1 then ends at pair 288, leaving
    // no third region. Band starts are in lines, hence the halving.
    if (g.block_type != 0 || g.window_switching) {
        int r = rate_index(f);
        if (g.block_type == 2 && (!g.mixed_block || r < 6)) {
            ends[0] = r == 8 ? 36 : 18;
        } else {
            ends[0] = g_long_band_start[r][8] / 2;
        }
        ends[1] = 288;
    } else {
        // Otherwise region 0 spans region0_count + 1 bands and region 1 ends after region0_count +
        // region1_count + 2 bands, capped at band 22; e.g. counts 7 and 2 end the regions at bands
        // 8 and 11.
        int r1 = g.region0_count + g.region1_count + 2;
        ends[0] = g_long_band_start[rate_index(f)][g.region0_count + 1] / 2;
        ends[1] = g_long_band_start[rate_index(f)][r1 > 22 ? 22 : r1] / 2;
    }
    ends[2] = 288;
}

// Up to 15 the select is fixed by range; above that, the first select from 16 to 23 whose linbits
// can hold largest - 15, e.g. largest 20 needs 5 below 1 << linbits, so linbits of at least 3.
int smallest_table(int largest)
{
    if (largest <= 1) {
        return 1;
    }
    if (largest <= 3) {
        return 5;
    }
    if (largest <= 5) {
        return 7;
    }
    if (largest <= 7) {
        return 10;
    }
    if (largest <= 15) {
        return 13;
    }
    for (int select = 16; select < 24; select++) {
        if (largest - 15 < (1 << MP3_HUFFMAN_TABLE_MAP[select].linbits)) {
            return select;
        }
    }
    fail("value too large");
}

// One channel of one granule as encoded: scale factors and Huffman bits, plus the big_values and
// table selects its side information must carry.
struct ChannelData {
    BitWriter bits;
    int big_values;
    int table_select[3];
};

// A magnitude of 15 or more in a table with linbits is coded as 15 with the rest in linbits bits,
// e.g. 20 with linbits 3 writes 5.
void put_magnitude(BitWriter* w, int magnitude, int linbits)
{
    if (linbits && magnitude >= 15) {
        w->put(magnitude - 15, linbits);
    }
}

ChannelData encode_channel(const Mp3TestFrame& f, const Mp3TestGranule& g)
{
    ChannelData out;
    for (const auto& sf : g.scale_factor_bits) {
        out.bits.put(sf.first, sf.second);
    }
    int last_big = -1;
    int last_nonzero = -1;
    for (int i = 0; i < 576; i++) {
        int magnitude = abs(g.values[i]);
        if (magnitude) {
            last_nonzero = i;
        }
        if (magnitude > 1) {
            last_big = i;
        }
    }
    int big_values = g.big_values >= 0 ? g.big_values : (last_big + 2) / 2;
    // Quadruples must end by line 576: a count1 part that would not is
    // coded as big values instead.
    if (g.big_values < 0) {
        while (last_nonzero >= 2 * big_values && 2 * big_values + (last_nonzero - 2 * big_values) / 4 * 4 + 4 > 576) {
            big_values++;
        }
    }
    out.big_values = big_values;
    int ends[3];
    region_ends(f, g, ends);
    int start = 0;
    for (int r = 0; r < 3; r++) {
        // Each region runs from the previous end to its own end, clipped to big_values, so regions
        // past big_values are empty and still get a select from largest 0.
        int end = ends[r] < big_values ? ends[r] : big_values;
        if (end < start) {
            end = start;
        }
        int largest = 0;
        for (int i = 2 * start; i < 2 * end; i++) {
            largest = abs(g.values[i]) > largest ? abs(g.values[i]) : largest;
        }
        // A select given by the test is used as is; a negative one asks for the smallest fitting
        // table.
        int select = g.table_select[r] >= 0 ? g.table_select[r] : smallest_table(largest);
        out.table_select[r] = select;
        const Mp3HuffmanChoice choice = MP3_HUFFMAN_TABLE_MAP[select];
        const Mp3CodeTable& table = MP3_BIG_VALUE_CODES[choice.index];
        // Regions whose select maps to table index 0 write no bits for their pairs.
        for (int pair = start; pair < end && choice.index != 0; pair++) {
            int a = g.values[2 * pair];
            int b = g.values[2 * pair + 1];
            // Magnitudes are clamped to 15 for the code index; a pair beyond the table's
            // dimension, or above 15 in a table without linbits, aborts.
            int x = abs(a) > 15 ? 15 : abs(a);
            int y = abs(b) > 15 ? 15 : abs(b);
            if (x >= table.dimension || y >= table.dimension || (!choice.linbits && (abs(a) > 15 || abs(b) > 15))) {
                fail("value outside the table");
            }
            // The code index is x times the dimension plus y; each nonzero value is then followed
            // by its linbits and a sign bit, 1 for negative.
            int k = x * table.dimension + y;
            out.bits.put(table.codes[k], table.lengths[k]);
            if (x) {
                put_magnitude(&out.bits, abs(a), choice.linbits);
                out.bits.put(a < 0, 1);
            }
            if (y) {
                put_magnitude(&out.bits, abs(b), choice.linbits);
                out.bits.put(b < 0, 1);
            }
        }
        start = end;
    }
    int table = g.count1table_select;
    // Quadruples start after the big-value pairs and continue while one starts at or before
    // last_nonzero and fits below 576; the first value gives the highest bit, e.g. 1, 0, -1, 0
    // gives symbol 1010 = 10, followed by the signs of the nonzero values.
    for (int i = 2 * big_values; i <= last_nonzero && i + 4 <= 576; i += 4) {
        int symbol = 0;
        for (int j = 0; j < 4; j++) {
            if (abs(g.values[i + j]) > 1) {
                fail("count1 value above 1");
            }
            symbol = symbol * 2 + (g.values[i + j] != 0);
        }
        out.bits.put(MP3_COUNT1_CODES[table][symbol], MP3_COUNT1_LENGTHS[table][symbol]);
        for (int j = 0; j < 4; j++) {
            if (g.values[i + j]) {
                out.bits.put(g.values[i + j] < 0, 1);
            }
        }
    }
    // Zero bits appended after the coded values count into part2_3_length when it is derived from
    // the bit count.
    for (int i = 0; i < g.extra_main_bits; i++) {
        out.bits.put(0, 1);
    }
    return out;
}

// Writes one granule-channel entry in side information order; part2_3_length defaults to the bits
// actually coded, and scalefac_compress is 9 bits for LSF and 4 for MPEG-1.
void put_granule_side_info(BitWriter* w, const Mp3TestFrame& f, const Mp3TestGranule& g, const ChannelData& data)
{
    int length = g.part2_3_length >= 0 ? g.part2_3_length : data.bits.count();
    w->put(length, 12);
    w->put(data.big_values, 9);
    w->put(g.global_gain, 8);
    w->put(g.scalefac_compress, lsf(f) ? 9 : 4);
    bool switching = g.block_type != 0 || g.window_switching;
    w->put(switching, 1);
    // Switched entries carry two table selects with block type, mixed flag and three subblock
    // gains; others carry three selects and the two region counts.
    if (switching) {
        w->put(g.block_type, 2);
        w->put(g.mixed_block, 1);
        w->put(data.table_select[0], 5);
        w->put(data.table_select[1], 5);
        for (int i = 0; i < 3; i++) {
            w->put(g.subblock_gain[i], 3);
        }
    } else {
        for (int i = 0; i < 3; i++) {
            w->put(data.table_select[i], 5);
        }
        w->put(g.region0_count, 4);
        w->put(g.region1_count, 3);
    }
    // preflag is written only for MPEG-1.
    if (!lsf(f)) {
        w->put(g.preflag, 1);
    }
    w->put(g.scalefac_scale, 1);
    w->put(g.count1table_select, 1);
}

}  // namespace

int mp3_frame_channels(const Mp3TestFrame& frame)
{
    // Mode 3 is single channel; every other mode has two channels.
    return frame.mode == 3 ? 1 : 2;
}

int mp3_frame_granules(const Mp3TestFrame& frame)
{
    return lsf(frame) ? 1 : 2;
}

int mp3_frame_rate(const Mp3TestFrame& frame)
{
    // E.g. version 2 with index 1 gives 48000 >> 1 = 24000; versions other than 2 and 3 quarter
    // the rate.
    int shift = frame.version == 3 ? 0 : (frame.version == 2 ? 1 : 2);
    return SAMPLE_RATES[frame.sample_rate_index] >> shift;
}

int mp3_frame_bytes(const Mp3TestFrame& frame)
{
    int l = lsf(frame) ? 1 : 0;
    // Bitrate times 144000 over the rate, doubled for LSF, plus one padding byte; e.g. MPEG-1 at
    // 128 kbit/s and 44100 Hz gives 18432000 / 44100 = 417, or 418 padded.
    return BITRATES[l][frame.bitrate_index] * 144000 / (mp3_frame_rate(frame) << l) + (frame.padding ? 1 : 0);
}

std::vector<uint8_t> mp3_write_stream(const std::vector<Mp3TestFrame>& frames, bool reservoir)
{
    if (!g_tables_ready && mp3_tables_init() != 0) {
        fail("tables");
    }
    // Per frame: its side information, its main data bits, where its own area starts in the shared
    // array and its size, and where its main data actually start, which may lie before its area.
    struct Placed {
        BitWriter side;
        BitWriter main;
        int area_start;
        int area_bytes;
        int main_start;
    };
    std::vector<Placed> placed(frames.size());
    int area_total = 0;
    int write_pos = 0;
    for (size_t k = 0; k < frames.size(); k++) {
        const Mp3TestFrame& f = frames[k];
        Placed& p = placed[k];
        int channels = mp3_frame_channels(f);
        ChannelData data[2][2];
        for (int gr = 0; gr < mp3_frame_granules(f); gr++) {
            for (int ch = 0; ch < channels; ch++) {
                data[gr][ch] = encode_channel(f, f.granule[gr][ch]);
                p.main.append(data[gr][ch].bits);
            }
        }
        p.area_start = area_total;
        // The area is the frame less its 4 header bytes, the CRC word if any and the side
        // information.
        p.area_bytes = mp3_frame_bytes(f) - 4 - (f.crc ? 2 : 0) - side_info_bytes(f);
        area_total += p.area_bytes;
        int main_bytes = (p.main.count() + 7) / 8;
        // main_data_begin has 8 bits in LSF and 9 in MPEG-1, so a frame reaches back at most 255
        // or 511 bytes.
        int max_begin = lsf(f) ? 255 : 511;
        int begin;
        if (f.main_data_begin >= 0) {
            begin = f.main_data_begin;
        } else if (reservoir) {
            // With the reservoir, main data start right after the previous frame's main data, but
            // no further back than max_begin and never after the area start; e.g. area start 1000
            // and previous data ending at 900 give earliest 900 and begin 100.
            int earliest = write_pos > p.area_start - max_begin ? write_pos : p.area_start - max_begin;
            begin = p.area_start - (earliest < p.area_start ? earliest : p.area_start);
        } else {
            begin = 0;
        }
        p.main_start = p.area_start - begin;
        // A main_data_begin given by the test is written without the fit check.
        if (f.main_data_begin < 0 && p.main_start + main_bytes > p.area_start + p.area_bytes) {
            fail("main data do not fit the frame");
        }
        // The next frame's reservoir data may start only from here.
        write_pos = p.main_start + main_bytes;

        BitWriter& w = p.side;
        w.put(begin, lsf(f) ? 8 : 9);
        // The private bits are written as zero: 1 or 2 bits for LSF, 5 or 3 for MPEG-1 mono or
        // stereo.
        w.put(0, lsf(f) ? (channels == 1 ? 1 : 2) : (channels == 1 ? 5 : 3));
        if (!lsf(f)) {
            for (int ch = 0; ch < channels; ch++) {
                // scfsi is taken from each channel's granule 1 entry.
                w.put(f.granule[1][ch].scfsi, 4);
            }
        }
        for (int gr = 0; gr < mp3_frame_granules(f); gr++) {
            for (int ch = 0; ch < channels; ch++) {
                put_granule_side_info(&w, f, f.granule[gr][ch], data[gr][ch]);
            }
        }
    }
    // All main data go into one array of every area end to end; bytes before the first area or
    // past the last are dropped, and where frames' data overlap the later frame's bytes are kept.
    std::vector<uint8_t> areas(area_total, 0);
    for (const Placed& p : placed) {
        const std::vector<uint8_t>& bytes = p.main.bytes();
        for (size_t i = 0; i < bytes.size() && p.main_start + i < areas.size(); i++) {
            if (p.main_start + static_cast<int>(i) >= 0) {
                areas[p.main_start + i] = bytes[i];
            }
        }
    }
    std::vector<uint8_t> stream;
    for (size_t k = 0; k < frames.size(); k++) {
        const Mp3TestFrame& f = frames[k];
        uint32_t h = 0xFFE00000u | uint32_t(f.version) << 19 | uint32_t(f.layer) << 17 | uint32_t(f.crc ? 0 : 1) << 16 |
                     uint32_t(f.bitrate_index) << 12 | uint32_t(f.sample_rate_index) << 10 | uint32_t(f.padding) << 9 |
                     uint32_t(f.mode) << 6 | uint32_t(f.mode_extension) << 4;
        for (int s = 24; s >= 0; s -= 8) {
            stream.push_back(static_cast<uint8_t>(h >> s));
        }
        if (f.crc) {
            // The CRC word is the same two bytes in every frame, whatever the frame holds.
            stream.push_back(0x5A);
            stream.push_back(0xA5);
        }
        const std::vector<uint8_t>& side = placed[k].side.bytes();
        stream.insert(stream.end(), side.begin(), side.end());
        // Each frame gets exactly its own area's bytes, so its length matches mp3_frame_bytes
        // whatever main data spill into it.
        stream.insert(stream.end(), areas.begin() + placed[k].area_start,
                      areas.begin() + placed[k].area_start + placed[k].area_bytes);
    }
    return stream;
}

Mp3TestFrame mp3_mono_frame(int version, int sample_rate_index, int bitrate_index)
{
    // Sets only version, rate, bitrate and mode 3; every other field keeps Mp3TestFrame's
    // defaults.
    Mp3TestFrame f;
    f.version = version;
    f.sample_rate_index = sample_rate_index;
    f.bitrate_index = bitrate_index;
    f.mode = 3;
    return f;
}

Mp3TestFrame mp3_stereo_frame(int version, int sample_rate_index, int bitrate_index, int mode, int mode_extension)
{
    Mp3TestFrame f = mp3_mono_frame(version, sample_rate_index, bitrate_index);
    f.mode = mode;
    f.mode_extension = mode_extension;
    return f;
}

void mp3_random_scale_factors(Mp3TestFrame* frame, int granule, int channel, std::mt19937* random)
{
    // Fills scale_factor_bits with random values of the widths the decoder reads for this
    // granule's block type and scalefac_compress, so the scale factors end where the Huffman data
    // begin.
    Mp3TestGranule& g = frame->granule[granule][channel];
    // (count, width) of each group of scale factors.
    std::vector<std::pair<int, int>> groups;
    if (!lsf(*frame)) {
        int slen1 = MPEG1_SLEN[0][g.scalefac_compress];
        int slen2 = MPEG1_SLEN[1][g.scalefac_compress];
        if (g.block_type == 2) {
            groups = {{g.mixed_block ? 17 : 18, slen1}, {18, slen2}};
        } else {
            static const int COUNTS[4] = {6, 5, 5, 5};
            for (int group = 0; group < 4; group++) {
                // A group whose scfsi bit is set in granule 1 is reused from granule 0 and gets no
                // bits.
                bool copied = granule == 1 && ((frame->granule[1][channel].scfsi >> (3 - group)) & 1);
                groups.push_back({copied ? 0 : COUNTS[group], group < 2 ? slen1 : slen2});
            }
        }
    } else {
        int c = g.scalefac_compress;
        if (c >= 400) {
            fail("random scale factors need scalefac_compress below 400");
        }
        int kind = g.block_type != 2 ? 0 : (g.mixed_block ? 2 : 1);
        // E.g. scalefac_compress 200 gives 200 / 16 / 5 = 2, 200 / 16 % 5 = 2, 200 % 16 / 4 = 2
        // and 200 % 4 = 0.
        const int slen[4] = {c / 16 / 5, c / 16 % 5, c % 16 / 4, c % 4};
        for (int group = 0; group < 4; group++) {
            groups.push_back({LSF_GROUP_COUNTS[kind][group], slen[group]});
        }
    }
    g.scale_factor_bits.clear();
    for (const auto& group : groups) {
        for (int i = 0; i < group.first; i++) {
            g.scale_factor_bits.push_back({static_cast<uint32_t>((*random)() % (1u << group.second)), group.second});
        }
    }
}

Mp3DecodedStream mp3_decode_frames(const std::vector<uint8_t>& stream)
{
    // Decodes with one decoder, advancing by what each call consumed, until a call consumes 0;
    // frame info, consumed counts and all PCM are kept in order, so summing consumed gives each
    // frame's end.
    Mp3DecodedStream out;
    Mp3Decoder* decoder = mp3_decoder_create();
    size_t pos = 0;
    int16_t pcm[MP3_MAX_FRAME_PCM_BYTES / 2];
    for (;;) {
        Mp3FrameInfo info = {0, 0, 0};
        int n = mp3_decode_frame(decoder, stream.data() + pos, static_cast<int>(stream.size() - pos), pcm, &info);
        if (n == 0) {
            break;
        }
        pos += n;
        out.frames.push_back(info);
        out.consumed.push_back(n);
        // A consumed frame with pcm_bytes 0 is recorded but adds no samples.
        if (info.pcm_bytes > 0) {
            out.pcm.insert(out.pcm.end(), pcm, pcm + info.pcm_bytes / 2);
        }
    }
    mp3_decoder_free(decoder);
    return out;
}
