// libFuzzer target: any input through the whole-buffer decode must end in a
// whole number of frames or "no frame", without a sanitizer report.
#include <cstdlib>
#include "audio_files/mp3/mp3_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) {
        return 0;
    }
    int16_t* pcm = nullptr;
    Mp3FrameInfo info = {0, 0, 0};
    int result = mp3_decode_buffer(data, static_cast<int>(size), &pcm, &info);
    if (result > 0) {
        if (info.pcm_bytes <= 0 || result % info.pcm_bytes != 0) {
            abort();
        }
        free(pcm);
    } else if (result != MP3_ERROR_NO_FRAME && !(size == 0 && result == MP3_ERROR_EMPTY_INPUT)) {
        abort();
    }
    return 0;
}
