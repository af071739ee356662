#include "audio_files/sound_files.h"

#include "audio_files/mp3/mp3_decoder.h"
#include "sound/sound.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The part of a "fmt " chunk every WAV format shares: tag to bits per sample.
constexpr DWORD WAVE_FORMAT_BYTES = 16;
const FOURCC WAVE_FORM = mmioFOURCC('W', 'A', 'V', 'E');
const FOURCC FORMAT_CHUNK = mmioFOURCC('f', 'm', 't', ' ');
const FOURCC DATA_CHUNK = mmioFOURCC('d', 'a', 't', 'a');

static_assert(sizeof(PCMWAVEFORMAT) == WAVE_FORMAT_BYTES, "packed WAV format bytes");

// The whole file, opened by its wide name: a conversion to the 8-bit code
// page, or a platform routine that makes one, would lose every character
// outside it. False when the file cannot be opened or measured, is too large
// for the int-sized lengths downstream, or cannot be held in memory; an empty
// file gives true with no bytes.
bool read_whole_file(const wchar_t* path, std::unique_ptr<uint8_t[]>* contents, size_t* bytes)
{
    contents->reset();
    *bytes = 0;
    if (path == nullptr)
        return false;
    FILE* file = _wfopen(path, L"rb");
    if (file == nullptr)
        return false;
    int64_t file_bytes = -1;
    if (_fseeki64(file, 0, SEEK_END) == 0) {
        file_bytes = _ftelli64(file);
        if (_fseeki64(file, 0, SEEK_SET) != 0)
            file_bytes = -1;
    }
    bool ok = file_bytes >= 0 && file_bytes <= INT_MAX;
    if (ok && file_bytes > 0) {
        contents->reset(new (std::nothrow) uint8_t[static_cast<size_t>(file_bytes)]);
        ok = *contents != nullptr;
        if (ok)
            *bytes = std::fread(contents->get(), 1, static_cast<size_t>(file_bytes), file);
    }
    std::fclose(file);
    return ok;
}

}  // namespace

// --- MP3 sounds --------------------------------------------------------------

Mp3Sound::Mp3Sound() : wave_format(), pcm(nullptr), pcm_bytes(0) {}

Mp3Sound::~Mp3Sound()
{
    free_samples();
}

void Mp3Sound::free_samples()
{
    // The decoder hands out a standard-heap block.
    std::free(pcm);
    pcm = nullptr;
    pcm_bytes = 0;
}

bool Mp3Sound::load(const wchar_t* path)
{
    free_samples();
    wave_format = WAVEFORMATEX();
    std::unique_ptr<uint8_t[]> contents;
    size_t read = 0;
    if (!read_whole_file(path, &contents, &read))
        return false;

    if (read > 0) {
        Mp3FrameInfo info = {};
        pcm_bytes = mp3_decode_buffer(contents.get(), static_cast<int>(read), &pcm, &info);
        wave_format = sound_pcm_format(info.channels, info.sample_rate);
    }
    return true;
}

bool sound_create_mp3_buffer(IDirectSoundBuffer** out, Mp3Sound* sound, DSBUFFERDESC* description)
{
    if (sound == nullptr || sound->pcm == nullptr || sound->pcm_bytes <= 0)
        return false;
    return sound_fill_format_buffer(out, sound->format(), sound->pcm, static_cast<DWORD>(sound->pcm_bytes),
                                    description);
}

IDirectSoundBuffer* sound_load_mp3(const wchar_t* path, DSBUFFERDESC* description)
{
    if (path == nullptr)
        return nullptr;
    Mp3Sound sound;
    if (!sound.load(path))
        return nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    if (!sound_create_mp3_buffer(&buffer, &sound, description))
        return nullptr;
    return buffer;
}

// --- WAV files ---------------------------------------------------------------

WaveFile::WaveFile() : format(nullptr), data(nullptr), size(0), image_bytes_(0) {}

WaveFile::~WaveFile()
{
    delete[] data;
    delete format;
}

HRESULT WaveFile::read_format(HMMIO file, MMCKINFO* riff)
{
    delete format;
    format = nullptr;

    riff->fccType = WAVE_FORM;
    if (mmioDescend(file, riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
        return E_FAIL;
    MMCKINFO chunk = {};
    chunk.ckid = FORMAT_CHUNK;
    if (mmioDescend(file, &chunk, riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
        return E_FAIL;
    // A shorter chunk would let the read run on into the next chunk's bytes.
    if (chunk.cksize < WAVE_FORMAT_BYTES)
        return E_FAIL;
    PCMWAVEFORMAT bytes = {};
    if (mmioRead(file, reinterpret_cast<HPSTR>(&bytes), WAVE_FORMAT_BYTES) != static_cast<LONG>(WAVE_FORMAT_BYTES))
        return E_FAIL;

    format = new (std::nothrow) WAVEFORMATEX();
    if (format == nullptr)
        return E_FAIL;
    format->wFormatTag = bytes.wf.wFormatTag;
    format->nChannels = bytes.wf.nChannels;
    format->nSamplesPerSec = bytes.wf.nSamplesPerSec;
    format->nAvgBytesPerSec = bytes.wf.nAvgBytesPerSec;
    format->nBlockAlign = bytes.wf.nBlockAlign;
    format->wBitsPerSample = bytes.wBitsPerSample;
    format->cbSize = 0;
    // Skips whatever the chunk holds beyond the shared part.
    mmioAscend(file, &chunk, 0);
    return S_OK;
}

HRESULT WaveFile::open(const wchar_t* path, HMMIO* out, MMCKINFO* riff)
{
    if (out == nullptr || riff == nullptr)
        return E_FAIL;
    // The multimedia I/O routines would open the path through the 8-bit code
    // page; they read an image of the file taken by its wide name instead.
    std::unique_ptr<uint8_t[]> image;
    size_t image_bytes = 0;
    if (!read_whole_file(path, &image, &image_bytes) || image_bytes == 0)
        return E_FAIL;
    MMIOINFO memory = {};
    memory.fccIOProc = FOURCC_MEM;
    memory.pchBuffer = reinterpret_cast<HPSTR>(image.get());
    memory.cchBuffer = static_cast<LONG>(image_bytes);
    HMMIO file = mmioOpenW(nullptr, &memory, MMIO_READ);
    if (file == nullptr)
        return E_FAIL;
    if (FAILED(read_format(file, riff))) {
        mmioClose(file, 0);
        return E_FAIL;
    }
    image_ = std::move(image);
    image_bytes_ = image_bytes;
    *out = file;
    return S_OK;
}

HRESULT WaveFile::find_data_chunk(HMMIO* file, MMCKINFO* chunk, MMCKINFO* parent)
{
    if (file == nullptr || chunk == nullptr)
        return E_FAIL;
    chunk->ckid = DATA_CHUNK;
    return mmioDescend(*file, chunk, parent, MMIO_FINDCHUNK) == MMSYSERR_NOERROR ? S_OK : E_FAIL;
}

HRESULT WaveFile::read_data(HMMIO file, uint32_t count, BYTE* destination)
{
    size = 0;
    if (destination == nullptr && count > 0)
        return E_FAIL;
    if (count > static_cast<uint32_t>(LONG_MAX))
        count = LONG_MAX;
    const LONG read = mmioRead(file, reinterpret_cast<HPSTR>(destination), static_cast<LONG>(count));
    if (read < 0)
        return E_FAIL;
    size = static_cast<uint32_t>(read);
    return S_OK;
}

HRESULT WaveFile::load(const wchar_t* path)
{
    delete[] data;
    data = nullptr;
    size = 0;

    HMMIO file = nullptr;
    MMCKINFO riff = {};
    if (FAILED(open(path, &file, &riff)))
        return E_FAIL;
    MMCKINFO chunk = {};
    HRESULT result = find_data_chunk(&file, &chunk, &riff);
    if (SUCCEEDED(result)) {
        // A cut file, or a declared size past the end, must neither leave
        // part of the block unwritten nor ask for memory the file cannot
        // fill: only the bytes really there are taken.
        const size_t present = image_bytes_ > chunk.dwDataOffset ? image_bytes_ - chunk.dwDataOffset : 0;
        const uint32_t wanted = static_cast<uint32_t>(std::min<size_t>(chunk.cksize, present));
        if (wanted > 0) {
            data = new (std::nothrow) BYTE[wanted];
            result = data != nullptr ? read_data(file, wanted, data) : E_FAIL;
        }
    }
    mmioClose(file, 0);
    image_.reset();
    image_bytes_ = 0;
    if (FAILED(result)) {
        delete[] data;
        data = nullptr;
        size = 0;
        delete format;
        format = nullptr;
        return E_FAIL;
    }
    // A partial sample frame at a cut would play as a click of noise.
    if (format->nBlockAlign > 0)
        size -= size % format->nBlockAlign;
    return S_OK;
}

bool sound_create_wave_buffer(IDirectSoundBuffer** out, WaveFile* wave, DSBUFFERDESC* description)
{
    if (wave == nullptr || wave->format == nullptr || wave->data == nullptr || wave->size == 0)
        return false;
    return sound_fill_format_buffer(out, wave->format, wave->data, wave->size, description);
}

IDirectSoundBuffer* sound_load_wave(const wchar_t* path, DSBUFFERDESC* description)
{
    if (path == nullptr)
        return nullptr;
    WaveFile wave;
    if (FAILED(wave.load(path)))
        return nullptr;
    IDirectSoundBuffer* buffer = nullptr;
    if (!sound_create_wave_buffer(&buffer, &wave, description))
        return nullptr;
    return buffer;
}
