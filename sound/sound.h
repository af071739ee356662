// Sound output: the process's one DirectSound device and static secondary
// buffers holding signed 16-bit PCM copied from memory. Playing, looping,
// stopping and volume are left to the users of the returned buffers.
//   sound_init               create the device for a window, once
//   sound_shutdown           release the device (after all buffers are gone)
//   sound_device             the device, or null (no reference added)
//   sound_pcm_format         the format record of 16-bit PCM
//   sound_create_pcm_buffer  new static buffer holding a copy of the samples
//   sound_fill_pcm_buffer    the same, buffer handed back through `out`
//   sound_fill_format_buffer the same for bytes in a format record of the
//                            caller's (the sound-file loaders)
//
// Buffer descriptions belong to the caller: on entry only dwFlags matter (the
// capabilities asked for beyond the creator's own; clear a record of your own
// first), and after a call that got past the argument checks the record holds
// the description the buffer was made from. Its lpwfxFormat then points at a
// record that lived only during the call and must not be followed.
#pragma once
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <atomic>

// Written only by sound_init and sound_shutdown, while no other thread runs;
// read by the buffer creators, which may run on the player's read thread.
extern std::atomic<IDirectSound*> g_direct_sound;

bool sound_init(HWND window);
void sound_shutdown();
IDirectSound* sound_device();

// Interleaved signed 16-bit PCM of that many channels and that rate.
WAVEFORMATEX sound_pcm_format(int channels, int sample_rate);

// `samples` are interleaved signed 16-bit values, channel by channel within
// each frame. Null on no device, bad arguments or a failed creation or lock;
// the caller owns the one reference of a returned buffer.

IDirectSoundBuffer* sound_create_pcm_buffer(const void* samples, int channels, int sample_rate, int bytes,
                                            DSBUFFERDESC* description);
bool sound_fill_pcm_buffer(IDirectSoundBuffer** out, const void* samples, int channels, int sample_rate, int bytes,
                           DSBUFFERDESC* description);

// `format` is read during the call only; the filled description points at
// it. False, `out` and the description untouched, on no device or bad
// arguments; false with `out` null after a failed creation or lock.
bool sound_fill_format_buffer(IDirectSoundBuffer** out, const WAVEFORMATEX* format, const void* bytes, DWORD byte_count,
                              DSBUFFERDESC* description);
