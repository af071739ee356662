// Whole-buffer decoding: a file held in memory, frame by frame, into one block
// of interleaved 16-bit PCM with the first frame's format.
#include <cstdlib>
#include <cstring>
#include "audio_files/mp3/mp3_internal.h"

namespace {

const int32_t ID3V1_BYTES = 128;
const int32_t ID3V2_HEADER_BYTES = 10;
const int32_t ID3V2_FOOTER_FLAG = 0x10;
const int32_t FRAME_PCM_BYTES = 18432;
const int64_t INT32_LIMIT = 0x7FFFFFFF;

struct Mp3BufferDecodeState {
    Mp3Decoder* decoder;
    const uint8_t* read_pos;
    int32_t remaining;
    int32_t last_consumed;
    int32_t pcm_total;
    int16_t frame_pcm[FRAME_PCM_BYTES / 2];
    Mp3FrameInfo frame_info;
    uint8_t* pcm_output;
};

Mp3BufferDecodeState g_state;

// Bytes an ID3v2 tag at the start takes, by its declared size; 0 without one.
int32_t id3v2_size(const uint8_t* input, int32_t length)
{
    if (length < ID3V2_HEADER_BYTES || memcmp(input, "ID3", 3) != 0 || input[3] == 0xFF || input[4] == 0xFF) {
        return 0;
    }
    int32_t size = 0;
    for (int i = 6; i < 10; i++) {
        if (input[i] & 0x80) {
            return 0;
        }
        size = (size << 7) | input[i];
    }
    int64_t total = int64_t(ID3V2_HEADER_BYTES) + size + ((input[5] & ID3V2_FOOTER_FLAG) ? ID3V2_HEADER_BYTES : 0);
    return total > length ? length : static_cast<int32_t>(total);
}

// A frame's `samples` samples per channel, in place, from the other channel
// count to `channels`: one channel becomes two equal ones, two become their
// mean. Returns the PCM bytes it then takes.
int32_t convert_channels(int16_t* pcm, int32_t samples, int32_t channels)
{
    if (channels == 2) {
        for (int32_t i = samples - 1; i >= 0; i--) {
            pcm[2 * i] = pcm[i];
            pcm[2 * i + 1] = pcm[i];
        }
    } else {
        for (int32_t i = 0; i < samples; i++) {
            pcm[i] = static_cast<int16_t>((pcm[2 * i] + pcm[2 * i + 1]) / 2);
        }
    }
    return samples * channels * 2;
}

int fail(int result)
{
    mp3_decoder_free(g_state.decoder);
    mp3_buffer_decode_reset();
    return result;
}

}  // namespace

void mp3_buffer_decode_reset()
{
    g_state.decoder = nullptr;
    g_state.read_pos = nullptr;
    g_state.remaining = 0;
    g_state.last_consumed = 0;
    g_state.pcm_total = 0;
    g_state.frame_info.sample_rate = 0;
    g_state.frame_info.channels = 0;
    g_state.frame_info.pcm_bytes = 0;
    memset(g_state.frame_pcm, 0, sizeof(g_state.frame_pcm));
    free(g_state.pcm_output);
    g_state.pcm_output = nullptr;
}

Mp3Decoder* mp3_decoder_create()
{
    Mp3Decoder* decoder = static_cast<Mp3Decoder*>(calloc(1, sizeof(Mp3Decoder)));
    if (!decoder) {
        return nullptr;
    }
    if (mp3_tables_init() != 0) {
        free(decoder);
        return nullptr;
    }
    return decoder;
}

void mp3_decoder_free(Mp3Decoder* decoder)
{
    free(decoder);
}

int mp3_decode_buffer(const uint8_t* input, int length, int16_t** pcm, Mp3FrameInfo* info)
{
    if (!input) {
        return MP3_ERROR_NULL_INPUT;
    }
    if (length <= 0) {
        return MP3_ERROR_EMPTY_INPUT;
    }
    mp3_buffer_decode_reset();
    g_state.decoder = mp3_decoder_create();

    // Tags are not audio: an ID3v2 tag is skipped by its declared size, and
    // the last 128 bytes are left out only when they are an ID3v1 tag.
    int32_t skip = id3v2_size(input, length);
    int32_t end = length;
    if (length - skip >= ID3V1_BYTES && memcmp(input + length - ID3V1_BYTES, "TAG", 3) == 0) {
        end = length - ID3V1_BYTES;
    }
    g_state.read_pos = input + skip;
    g_state.remaining = end - skip;

    g_state.last_consumed =
        mp3_decode_frame(g_state.decoder, g_state.read_pos, g_state.remaining, g_state.frame_pcm, &g_state.frame_info);
    if (g_state.last_consumed == 0) {
        return fail(MP3_ERROR_NO_FRAME);
    }
    const Mp3FrameInfo first = g_state.frame_info;
    if (info) {
        *info = first;
    }

    int64_t estimate = int64_t(length) / g_state.last_consumed + 1;
    if (estimate <= 0 || estimate > INT32_LIMIT) {
        return fail(MP3_ERROR_TOO_MANY_FRAMES);
    }
    int64_t capacity = estimate * first.pcm_bytes;
    if (capacity <= 0 || capacity > INT32_LIMIT) {
        return fail(MP3_ERROR_NO_MEMORY);
    }
    g_state.pcm_output = static_cast<uint8_t*>(malloc(static_cast<size_t>(capacity)));
    if (!g_state.pcm_output) {
        return fail(MP3_ERROR_NO_MEMORY);
    }
    memcpy(g_state.pcm_output, g_state.frame_pcm, first.pcm_bytes);
    g_state.pcm_total = first.pcm_bytes;

    for (;;) {
        g_state.read_pos += g_state.last_consumed;
        g_state.remaining -= g_state.last_consumed;
        g_state.last_consumed = mp3_decode_frame(g_state.decoder, g_state.read_pos, g_state.remaining,
                                                 g_state.frame_pcm, &g_state.frame_info);
        if (g_state.last_consumed == 0) {
            break;
        }
        const Mp3FrameInfo& frame = g_state.frame_info;
        // One block has one format. A frame of another rate (a stray sync in
        // junk, a spliced stream) is dropped; one of another channel count
        // (streams may switch between mono and stereo frames) is converted.
        if (frame.pcm_bytes <= 0 || frame.sample_rate != first.sample_rate) {
            continue;
        }
        int32_t frame_bytes = frame.pcm_bytes;
        if (frame.channels != first.channels) {
            frame_bytes = convert_channels(g_state.frame_pcm, frame.pcm_bytes / 2 / frame.channels, first.channels);
        }
        int64_t needed = int64_t(g_state.pcm_total) + frame_bytes;
        if (needed > capacity) {
            if (needed > INT32_LIMIT) {
                return fail(MP3_ERROR_NO_MEMORY);
            }
            while (capacity < needed) {
                capacity = capacity * 2 < INT32_LIMIT ? capacity * 2 : INT32_LIMIT;
            }
            void* grown = realloc(g_state.pcm_output, static_cast<size_t>(capacity));
            if (!grown) {
                return fail(MP3_ERROR_NO_MEMORY);
            }
            g_state.pcm_output = static_cast<uint8_t*>(grown);
        }
        memcpy(g_state.pcm_output + g_state.pcm_total, g_state.frame_pcm, frame_bytes);
        g_state.pcm_total += frame_bytes;
    }

    // The gathered block, cut to exactly its bytes, is what is handed out:
    // shrinking it in place spares a second output-sized block and copy,
    // which cost as much as decoding.
    void* block = realloc(g_state.pcm_output, g_state.pcm_total);
    if (!block) {
        return fail(MP3_ERROR_NO_MEMORY);
    }
    g_state.pcm_output = nullptr;
    *pcm = static_cast<int16_t*>(block);
    int total = g_state.pcm_total;
    mp3_decoder_free(g_state.decoder);
    mp3_buffer_decode_reset();
    return total;
}
