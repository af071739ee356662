#include "sound/sound.h"

#include <algorithm>
#include <cstring>

namespace {

// Every buffer is filled once and never streamed into, and users may ask for
// play-position notifications on it.
constexpr DWORD CREATOR_FLAGS = DSBCAPS_STATIC | DSBCAPS_CTRLPOSITIONNOTIFY;
constexpr WORD BITS_PER_SAMPLE = 16;
constexpr WORD BYTES_PER_SAMPLE = BITS_PER_SAMPLE / 8;
// PCM formats carry no extra bytes, so the device ignores this field; it is
// set to the record's own size as the sound-file loaders do.
constexpr WORD FORMAT_RECORD_BYTES = sizeof(WAVEFORMATEX);

static_assert(sizeof(WAVEFORMATEX) == 18, "packed PCM format record");

}  // namespace

std::atomic<IDirectSound*> g_direct_sound{nullptr};

// --- device ------------------------------------------------------------------

bool sound_init(HWND window)
{
    if (g_direct_sound.load(std::memory_order_relaxed) != nullptr)
        return true;

    IDirectSound* device = nullptr;
    if (DirectSoundCreate(nullptr, &device, nullptr) != DS_OK || device == nullptr)
        return false;
    g_direct_sound.store(device, std::memory_order_relaxed);

    // A refusal is not reported: the device still exists, and the users'
    // Play calls are where a missing level would show.
    device->SetCooperativeLevel(window, DSSCL_NORMAL);
    return true;
}

void sound_shutdown()
{
    IDirectSound* device = g_direct_sound.load(std::memory_order_relaxed);
    if (device == nullptr)
        return;
    device->Release();
    g_direct_sound.store(nullptr, std::memory_order_relaxed);
}

IDirectSound* sound_device()
{
    return g_direct_sound.load(std::memory_order_relaxed);
}

// --- PCM buffers -------------------------------------------------------------

WAVEFORMATEX sound_pcm_format(int channels, int sample_rate)
{
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(sample_rate);
    format.nBlockAlign = static_cast<WORD>(BYTES_PER_SAMPLE * channels);
    format.nAvgBytesPerSec = static_cast<DWORD>(format.nBlockAlign) * static_cast<DWORD>(sample_rate);
    format.wBitsPerSample = BITS_PER_SAMPLE;
    format.cbSize = FORMAT_RECORD_BYTES;
    return format;
}

namespace {

bool pcm_arguments_ok(IDirectSound* device, const void* samples, int channels, int sample_rate, int bytes,
                      const DSBUFFERDESC* description)
{
    return device != nullptr && samples != nullptr && channels > 0 && sample_rate > 0 && bytes > 0 &&
           description != nullptr;
}

// Steps shared by every creator, after its argument checks. Returns the new
// buffer holding a copy of the bytes, or null; a buffer whose lock fails is
// released, so nothing is left behind.
IDirectSoundBuffer* make_buffer(IDirectSound* device, const WAVEFORMATEX* format, const void* bytes, DWORD byte_count,
                                DSBUFFERDESC* description)
{
    const DWORD caller_flags = description->dwFlags;
    std::memset(description, 0, sizeof(*description));
    // The platform checks dwSize against its own layout, which is 4 bytes
    // longer in 64-bit builds because of the pointer's alignment.
    description->dwSize = sizeof(DSBUFFERDESC);
    description->dwFlags = caller_flags | CREATOR_FLAGS;
    description->dwBufferBytes = byte_count;
    // Only read during the creation, which keeps its own copy.
    description->lpwfxFormat = const_cast<WAVEFORMATEX*>(format);

    IDirectSoundBuffer* buffer = nullptr;
    if (device->CreateSoundBuffer(description, &buffer, nullptr) != DS_OK) {
        // A success code other than DS_OK still hands out a buffer.
        if (buffer != nullptr)
            buffer->Release();
        return nullptr;
    }

    void* region = nullptr;
    DWORD region_bytes = 0;
    void* second_region = nullptr;
    DWORD second_region_bytes = 0;
    if (FAILED(buffer->Lock(0, byte_count, &region, &region_bytes, &second_region, &second_region_bytes, 0)) ||
        region == nullptr) {
        buffer->Release();
        return nullptr;
    }
    // The whole buffer comes back as the first region; never write past what
    // the lock handed out should the device have made it shorter.
    const DWORD copied = std::min(region_bytes, byte_count);
    std::memcpy(region, bytes, copied);
    buffer->Unlock(region, copied, nullptr, 0);
    return buffer;
}

IDirectSoundBuffer* make_pcm_buffer(IDirectSound* device, const void* samples, int channels, int sample_rate, int bytes,
                                    DSBUFFERDESC* description)
{
    // Only needs to outlive the creation.
    const WAVEFORMATEX format = sound_pcm_format(channels, sample_rate);
    return make_buffer(device, &format, samples, static_cast<DWORD>(bytes), description);
}

}  // namespace

IDirectSoundBuffer* sound_create_pcm_buffer(const void* samples, int channels, int sample_rate, int bytes,
                                            DSBUFFERDESC* description)
{
    IDirectSound* device = g_direct_sound.load(std::memory_order_relaxed);
    if (!pcm_arguments_ok(device, samples, channels, sample_rate, bytes, description))
        return nullptr;
    return make_pcm_buffer(device, samples, channels, sample_rate, bytes, description);
}

bool sound_fill_pcm_buffer(IDirectSoundBuffer** out, const void* samples, int channels, int sample_rate, int bytes,
                           DSBUFFERDESC* description)
{
    IDirectSound* device = g_direct_sound.load(std::memory_order_relaxed);
    // Same checks as the other creator: a null sample pointer or a negative
    // size would otherwise reach the copy.
    if (out == nullptr || !pcm_arguments_ok(device, samples, channels, sample_rate, bytes, description)) {
        return false;
    }
    *out = make_pcm_buffer(device, samples, channels, sample_rate, bytes, description);
    return *out != nullptr;
}

bool sound_fill_format_buffer(IDirectSoundBuffer** out, const WAVEFORMATEX* format, const void* bytes, DWORD byte_count,
                              DSBUFFERDESC* description)
{
    IDirectSound* device = g_direct_sound.load(std::memory_order_relaxed);
    if (out == nullptr || device == nullptr || format == nullptr || bytes == nullptr || byte_count == 0 ||
        description == nullptr)
        return false;
    *out = make_buffer(device, format, bytes, byte_count, description);
    return *out != nullptr;
}
