// The program's own MPEG-1, MPEG-2 and MPEG-2.5 Audio Layer III decoder:
// integer arithmetic per frame, tables built once per process, no platform
// dependency. Its working data is of file scope, so one decode runs at a time
// in the process.
//   mp3_decode_buffer        a whole file in memory to one block of 16-bit PCM
//   mp3_buffer_decode_reset  return the whole-buffer state to empty
//   mp3_decoder_create       a decoder for one stream (null on failure)
//   mp3_decoder_free         free it (null accepted)
//   mp3_decode_frame         find and decode the next frame of a stream
#pragma once
#include <cstdint>

// What the decoder reports for a frame; for a whole file, the first frame's.
struct Mp3FrameInfo {
    int32_t sample_rate;  // Hz
    int32_t channels;     // 1 or 2
    int32_t pcm_bytes;    // PCM bytes it wrote (a damaged frame: silence of its length)
};

// Results of mp3_decode_buffer other than a positive PCM byte count.
enum Mp3BufferResult : int32_t {
    MP3_ERROR_NULL_INPUT = -1,
    MP3_ERROR_EMPTY_INPUT = -2,
    MP3_ERROR_NO_FRAME = -3,
    MP3_ERROR_TOO_MANY_FRAMES = -4,
    MP3_ERROR_NO_MEMORY = -5,
};

// The largest PCM output of one frame: 1152 samples of two channels.
const int32_t MP3_MAX_FRAME_PCM_BYTES = 4608;

struct Mp3Decoder;

// Decodes `length` bytes at `input` into interleaved signed 16-bit PCM in the
// first frame's format: frames with another channel count are converted to
// it (one channel duplicated, two mixed to their mean), frames with another
// sample rate left out. On a positive result *pcm receives a block of that
// many bytes from the standard heap, which the caller releases with free(),
// and *info (when not null) the format of the first frame. Otherwise one of
// Mp3BufferResult, and *pcm is left as it was.
int mp3_decode_buffer(const uint8_t* input, int length, int16_t** pcm, Mp3FrameInfo* info);
void mp3_buffer_decode_reset();

Mp3Decoder* mp3_decoder_create();
void mp3_decoder_free(Mp3Decoder* decoder);

// Looks for the next frame from input[0] on and decodes it into `pcm`, which
// must hold MP3_MAX_FRAME_PCM_BYTES. Returns the bytes consumed (skipped bytes
// plus the frame) when a frame was taken, 0 when none was (then neither `pcm`
// nor `info` is written). Frames of one stream go to one decoder in order.
int mp3_decode_frame(Mp3Decoder* decoder, const uint8_t* input, int bytes, int16_t* pcm, Mp3FrameInfo* info);
