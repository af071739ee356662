// Test-only Layer III stream writer: headers, side information, scale factor
// bits and Huffman-coded spectra laid out as ISO/IEC 11172-3 and 13818-3 say,
// so that tests can make frames no encoder at hand writes (intensity stereo,
// mixed blocks, damaged fields) and know exactly what each frame holds.
//   mp3_write_stream  frames one after another, main data optionally carried
//                     in the bit reservoir
//   mp3_frame_bytes   size of one frame
//   mp3_mono_frame / mp3_stereo_frame  frames with silent granules
//   mp3_random_scale_factors  scale factor bits of random value for a granule
//   mp3_decode_frames  a stream through one decoder, frame by frame
//   mp3_join          byte (or frame) vectors one after another
#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>
#include "audio_files/mp3/mp3_decoder.h"

struct Mp3TestGranule {
    int global_gain = 210;
    int scalefac_compress = 0;
    // Any nonzero block type, or window_switching, sets the window switching
    // flag (block type 0 with the flag set is a damaged frame).
    int block_type = 0;
    bool window_switching = false;
    bool mixed_block = false;
    int table_select[3] = {-1, -1, -1};  // -1: the smallest table that codes the region
    int subblock_gain[3] = {0, 0, 0};
    int region0_count = 7;
    int region1_count = 7;
    int preflag = 0;
    int scalefac_scale = 0;
    int count1table_select = 0;
    uint8_t scfsi = 0;
    // Scale factor bits as written: (value, bits) in order.
    std::vector<std::pair<uint32_t, int>> scale_factor_bits;
    // Quantised lines with signs, in bitstream order (short bands window by
    // window).
    int values[576] = {};
    int big_values = -1;      // -1: from the values
    int part2_3_length = -1;  // -1: the bits written
    int extra_main_bits = 0;  // zero bits appended after the channel's data
};

struct Mp3TestFrame {
    int version = 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5, 1 reserved
    int layer = 1;    // header layer bits: 1 is Layer III
    int bitrate_index = 9;
    int sample_rate_index = 0;
    bool padding = false;
    bool crc = false;
    int mode = 3;
    int mode_extension = 0;
    int main_data_begin = -1;      // -1: where the writer puts the main data
    Mp3TestGranule granule[2][2];  // [granule][channel]
};

int mp3_frame_bytes(const Mp3TestFrame& frame);
int mp3_frame_channels(const Mp3TestFrame& frame);
int mp3_frame_granules(const Mp3TestFrame& frame);
int mp3_frame_rate(const Mp3TestFrame& frame);

// With `reservoir`, each frame's main data begins right after the previous
// frame's wherever main_data_begin allows, as encoders do; otherwise every
// frame holds its own. Aborts the test program when the data do not fit.
std::vector<uint8_t> mp3_write_stream(const std::vector<Mp3TestFrame>& frames, bool reservoir);

Mp3TestFrame mp3_mono_frame(int version, int sample_rate_index, int bitrate_index);
Mp3TestFrame mp3_stereo_frame(int version, int sample_rate_index, int bitrate_index, int mode, int mode_extension);

// Fills scale_factor_bits of granule [granule][channel] with random values
// in the widths that its scalefac_compress and block layout give (in LSF,
// scalefac_compress must be below 400, as for a channel without intensity
// stereo); in MPEG-1 the groups that the second granule's scfsi copies are
// left out.
void mp3_random_scale_factors(Mp3TestFrame* frame, int granule, int channel, std::mt19937* random);

// Every frame of a stream through one fresh decoder, in order, until the
// decoder takes no more.
struct Mp3DecodedStream {
    std::vector<int16_t> pcm;
    std::vector<Mp3FrameInfo> frames;
    std::vector<int> consumed;
};
Mp3DecodedStream mp3_decode_frames(const std::vector<uint8_t>& stream);

// The elements of `parts` one after another (copied into a vector of the
// whole size: GCC 12 misreports growing vector inserts at -O3 in the
// Windows builds).
template <typename T>
std::vector<T> mp3_join(std::initializer_list<std::vector<T>> parts)
{
    size_t total = 0;
    for (const auto& part : parts) {
        total += part.size();
    }
    std::vector<T> out(total);
    size_t at = 0;
    for (const auto& part : parts) {
        std::copy(part.begin(), part.end(), out.begin() + at);
        at += part.size();
    }
    return out;
}
