// Sound files made into static buffers on the sound module's device.
//   Mp3Sound                  an MP3 file decoded whole to 16-bit PCM
//   sound_create_mp3_buffer   buffer holding a copy of an Mp3Sound's samples
//   sound_load_mp3            file to buffer: decode, copy, discard the sound
//   WaveFile                  a WAV file's format record and sample bytes
//   sound_create_wave_buffer  buffer holding a copy of a WaveFile's bytes
//   sound_load_wave           file to buffer
//
// Descriptions follow the sound module's rule: on entry only dwFlags matter,
// and after a call that got past its checks the record holds the description
// the buffer was made from, its lpwfxFormat pointing into the sound object
// (not to be followed once that object is gone). The caller receives the one
// reference of a returned buffer. Paths are UTF-16 and are opened as such, so
// any name the file system holds loads.
//
// Only one MP3 load may run at a time in the process: the decoder keeps its
// working state at file scope.
#pragma once
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <cstdint>
#include <memory>

class Mp3Sound {
public:
    Mp3Sound();
    ~Mp3Sound();
    Mp3Sound(const Mp3Sound&) = delete;
    Mp3Sound& operator=(const Mp3Sound&) = delete;

    // True when the file could be opened and read, whatever the decode gave:
    // `pcm_bytes` then holds the PCM byte count, 0 for an empty file, or the
    // decoder's negative code. Samples of an earlier load are dropped first.
    bool load(const wchar_t* path);
    void free_samples();
    WAVEFORMATEX* format() { return &wave_format; }

    // 16-bit PCM with the first frame's channels and rate; all zero until a
    // load read some bytes.
    WAVEFORMATEX wave_format;
    // Interleaved samples from the decoder's standard-heap block; null until a
    // decode produced samples.
    int16_t* pcm;
    int32_t pcm_bytes;
};

bool sound_create_mp3_buffer(IDirectSoundBuffer** out, Mp3Sound* sound, DSBUFFERDESC* description);
IDirectSoundBuffer* sound_load_mp3(const wchar_t* path, DSBUFFERDESC* description);

class WaveFile {
public:
    WaveFile();
    ~WaveFile();
    WaveFile(const WaveFile&) = delete;
    WaveFile& operator=(const WaveFile&) = delete;

    // Descends into the RIFF "WAVE" chunk and reads the first 16 bytes of its
    // "fmt " chunk (which must hold at least that many) into `format`,
    // leaving the file just past that chunk.
    HRESULT read_format(HMMIO file, MMCKINFO* riff);
    // Opens the file for reading and runs read_format; the handle is handed
    // out only on success. It reads an image of the file that this object
    // holds: close it before the next open and before the object goes.
    HRESULT open(const wchar_t* path, HMMIO* out, MMCKINFO* riff);
    // The format and the "data" chunk that follows it. A chunk that declares
    // more bytes than the file holds gives the bytes that are there.
    HRESULT load(const wchar_t* path);
    HRESULT find_data_chunk(HMMIO* file, MMCKINFO* chunk, MMCKINFO* parent);
    // Reads up to `count` bytes into `destination`; `size` becomes the count
    // really read. E_FAIL only when the read itself failed.
    HRESULT read_data(HMMIO file, uint32_t count, BYTE* destination);

    // 18-byte record: the file's 16 format bytes and cbSize 0; null when none.
    WAVEFORMATEX* format;
    // The sample bytes present in the file, in whole sample frames.
    BYTE* data;
    uint32_t size;

private:
    std::unique_ptr<uint8_t[]> image_;
    size_t image_bytes_;
};

bool sound_create_wave_buffer(IDirectSoundBuffer** out, WaveFile* wave, DSBUFFERDESC* description);
IDirectSoundBuffer* sound_load_wave(const wchar_t* path, DSBUFFERDESC* description);
