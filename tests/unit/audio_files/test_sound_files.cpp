/*
 * Drives the WAV and MP3 loaders and the sound-buffer builders from files the tests write
 * themselves, so every expected format, size and byte is known in advance. Helpers build RIFF
 * files chunk by chunk and MP3 streams of silent frames, and write them with wide-character paths.
 * The tests then check what WaveFile, Mp3Sound and the sound_load_ and sound_create_ functions
 * leave behind. Each test starts with no sound device and shuts down any device it opened; tests
 * that need real output open one and skip when none exists, and device and buffer doubles take the
 * global device's place to force lock failures.
 */
#include "audio_files/sound_files.h"
#include "audio_files/mp3/mp3_decoder.h"
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../support/scratch_dir.h"
#include "../support/direct_sound_doubles.h"
#include "../support/sound_descriptions.h"

namespace {

// Preset flags for music buffers; the volume check below expects SetVolume to succeed only when a
// buffer's flags carry DSBCAPS_CTRLVOLUME, as these do.
constexpr DWORD MUSIC_FLAGS = DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE | DSBCAPS_STATIC;  // 0x8A
// Sentinel for out-parameters: a call that must not touch its output is checked by comparing the
// pointer against this value afterwards.
IDirectSoundBuffer* const UNTOUCHED = untouched_buffer();

// Outside every 8-bit code page at once: Cyrillic and CJK.
const wchar_t NON_ASCII_STEM[] = L"\u0437\u0432\u0443\u043a-\u97f3";

// Writes through _wfopen so non-ASCII wide paths reach the file system as they are; returns true
// only when every byte was written and the close also succeeded, since fclose can report a failed
// flush.
bool write_file(const std::wstring& path, const std::string& bytes)
{
    FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// Two bytes, low byte first, from the low 16 bits of value only: le16(0x1234) gives 0x34 then
// 0x12.
std::string le16(uint32_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Four little-endian bytes built from the two halves: le32(0x00012345) gives 45 23 01 00.
std::string le32(uint32_t value)
{
    return le16(value & 0xFFFF) + le16(value >> 16);
}

// Deterministic bytes that vary from position to position, so a shifted or misplaced copy shows up
// in comparisons; the seed makes them differ between tests. With seed 1, byte 1 is (7919 + 1) >> 3
// = 990, kept as its low byte 0xDE.
std::string pattern_bytes(size_t count, uint32_t seed)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7919u + seed) >> 3);
    return bytes;
}

// --- WAV files made by the tests ---------------------------------------------

struct Chunk {
    std::string id;
    std::string body;
    // The size written in the chunk header; the body's own length when unset.
    int64_t declared = -1;
};

// A RIFF file of the given chunks, each padded to an even length as RIFF
// asks, except a last chunk that is meant to be cut short.
std::string riff_file(const std::vector<Chunk>& chunks, const char* form = "WAVE")
{
    // The form type opens the contents so the RIFF size field covers it.
    std::string contents = form;
    for (const Chunk& chunk : chunks) {
        const uint32_t declared =
            chunk.declared >= 0 ? static_cast<uint32_t>(chunk.declared) : static_cast<uint32_t>(chunk.body.size());
        // Header is the id, then the 32-bit declared size, then the body as given, whatever size
        // was declared.
        contents += chunk.id + le32(declared) + chunk.body;
        // Padding follows only a body whose size was not overridden, so a chunk declared larger
        // than its body ends the file with no pad byte: the 3-byte "cue " body gets one zero, a
        // 1003-byte cut data chunk gets none.
        if (chunk.declared < 0 && chunk.body.size() % 2 == 1)
            contents += '\0';
    }
    // The outer size counts the form and all chunks but not the eight bytes of "RIFF" and the size
    // field itself.
    return "RIFF" + le32(static_cast<uint32_t>(contents.size())) + contents;
}

struct PcmLayout {
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    // Bytes per sample frame: 2 channels of 16 bits give 4, 1 channel of 8 bits gives 1.
    uint16_t block_align() const { return static_cast<uint16_t>(channels * bits / 8); }
};
// 44100 frames of 4 bytes each, so nAvgBytesPerSec is 176400; the 8-bit mono layout gives 22050.
const PcmLayout STEREO_44100 = {WAVE_FORMAT_PCM, 2, 44100, 16};
const PcmLayout MONO_22050_8BIT = {WAVE_FORMAT_PCM, 1, 22050, 8};

// The 16 bytes every format shares, then `extra` bytes of its own.
Chunk format_chunk(const PcmLayout& layout, size_t extra)
{
    std::string body = le16(layout.tag) + le16(layout.channels) + le32(layout.rate) +
                       le32(layout.rate * layout.block_align()) + le16(layout.block_align()) + le16(layout.bits);
    // An extra of 0 gives the bare 16-byte body; 2 gives 18 bytes whose size field reads 0; 24
    // gives 40 bytes, a size field of 22 and then 22 pattern bytes. An extra of 1 adds nothing.
    if (extra >= 2)
        body += le16(static_cast<uint32_t>(extra - 2)) + pattern_bytes(extra - 2, 99);
    return {"fmt ", body};
}

Chunk data_chunk(const std::string& samples, int64_t declared = -1)
{
    return {"data", samples, declared};
}

// --- MP3 streams made by the tests -------------------------------------------

// Layer III frames whose side information is all zero: every granule holds
// no coefficients, so the decoder's output is silence of a known length.
struct Mp3Layout {
    const char* name;
    uint8_t header[4];
    size_t frame_bytes;
    // Bytes of 16-bit PCM one frame decodes to: 1152 samples times 2 channels times 2 bytes is
    // 4608 for the MPEG-1 stereo layout, and 576 times 1 times 2 is 1152 for the MPEG-2 mono one.
    int32_t pcm_bytes_per_frame;
    WORD channels;
    DWORD rate;
};
const Mp3Layout MPEG1_STEREO_44100 = {"MPEG-1 stereo 44100", {0xFF, 0xFB, 0x90, 0x00}, 417, 1152 * 2 * 2, 2, 44100};
const Mp3Layout MPEG2_MONO_22050 = {"MPEG-2 mono 22050", {0xFF, 0xF3, 0x80, 0xC0}, 208, 576 * 1 * 2, 1, 22050};
// Twelve frames decode to 55296 bytes of stereo or 13824 bytes of mono.
constexpr int MP3_FRAMES = 12;
constexpr size_t ID3V1_BYTES = 128;
constexpr size_t NO_FRAME_BYTES = 131;  // too short for the decoder to take a frame

std::string silent_mp3(const Mp3Layout& layout, int frames)
{
    // Each frame is its four header bytes followed by zeros, which gives the all-zero side
    // information the struct comment relies on.
    std::string frame(layout.frame_bytes, '\0');
    std::memcpy(&frame[0], layout.header, sizeof(layout.header));
    std::string stream;
    for (int i = 0; i < frames; ++i)
        stream += frame;
    // A closing ID3v1 tag: the decoder leaves the last 128 bytes out either way.
    std::string tag(ID3V1_BYTES, '\0');
    // Only the "TAG" marker is set; the rest of the tag stays zero.
    tag.replace(0, 3, "TAG");
    return stream + tag;
}

// --- device helpers ------------------------------------------------------------

std::string buffer_contents(IDirectSoundBuffer* buffer)
{
    DSBCAPS caps = {};
    // dwSize must be set before GetCaps; the buffer size it returns lets the lock cover the whole
    // buffer.
    caps.dwSize = sizeof(caps);
    if (buffer->GetCaps(&caps) != DS_OK)
        return "<no caps>";
    void* region = nullptr;
    DWORD region_bytes = 0;
    void* second = nullptr;
    DWORD second_bytes = 0;
    // A failed lock returns a marker string that differs from every byte string the tests expect,
    // so the comparison fails instead of passing on empty data.
    if (buffer->Lock(0, caps.dwBufferBytes, &region, &region_bytes, &second, &second_bytes, 0) != DS_OK)
        return "<no lock>";
    // Only the first region is read; the second pointer and size are taken only to hand back to
    // Unlock.
    std::string bytes(static_cast<const char*>(region), region_bytes);
    buffer->Unlock(region, region_bytes, second, second_bytes);
    return bytes;
}

// A failing GetFormat is recorded by the EXPECT and a zeroed format comes back, which then also
// fails the caller's field checks.
WAVEFORMATEX buffer_format(IDirectSoundBuffer* buffer)
{
    WAVEFORMATEX format = {};
    DWORD written = 0;
    EXPECT_EQ(buffer->GetFormat(&format, sizeof(format), &written), DS_OK);
    return format;
}

// DirectSound may report more flags than were asked for, which is why the test masks this value
// before comparing it.
DWORD buffer_flags(IDirectSoundBuffer* buffer)
{
    DSBCAPS caps = {};
    caps.dwSize = sizeof(caps);
    EXPECT_EQ(buffer->GetCaps(&caps), DS_OK);
    return caps.dwFlags;
}

// A sound whose samples the test chose, as a decode would have left it.
void fill_sound(Mp3Sound* sound, const std::string& samples, WORD channels, DWORD rate)
{
    // Frees any earlier samples first, so filling the same sound twice does not leak.
    sound->free_samples();
    sound->pcm = static_cast<int16_t*>(std::malloc(samples.size()));
    // An ASSERT in a void helper only returns from this helper; the caller carries on, so a failed
    // allocation is reported but does not stop the test.
    ASSERT_NE(sound->pcm, nullptr);
    std::memcpy(sound->pcm, samples.data(), samples.size());
    sound->pcm_bytes = static_cast<int32_t>(samples.size());
    // The format is built by sound_pcm_format from channels and rate rather than field by field.
    sound->wave_format = sound_pcm_format(channels, static_cast<int>(rate));
}

// Fixture shared by every test: each test must start with no global device and shuts down whatever
// device it opened, so no test sees another's device.
class SoundFilesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sound_device(), nullptr) << "an earlier test left a device"; }
    void TearDown() override { sound_shutdown(); }

    // Tests that need the real device skip on a machine without sound output.
    bool open_device()
    {
        // The cooperative level only needs some top-level window.
        return sound_init(GetDesktopWindow());
    }

    ScratchDir scratch_;
};

// --- WAV loading -----------------------------------------------------------------

using WaveFileTest = SoundFilesTest;

// Every case writes the same file name and loads it again, so the format fields and data bytes
// checked come from that case's file alone.
TEST_F(WaveFileTest, LoadsFormatAndDataAsTheFileHoldsThem)
{
    // 600 stereo 16-bit frames: 2400 bytes.
    const std::string samples = pattern_bytes(4 * 600, 1);
    struct Case {
        const char* what;
        std::string file;
        PcmLayout layout;
        std::string expected_data;
    };
    // A 16-, 18- or 40-byte format chunk must give the same format. In the cut case 1003 of 2400
    // declared bytes are present, and 1003 / 4 = 250 whole frames gives the 1000 bytes expected;
    // the oversized declaration must give just the 2400 bytes present.
    const Case cases[] = {
        {"fmt of 16 bytes", riff_file({format_chunk(STEREO_44100, 0), data_chunk(samples)}), STEREO_44100, samples},
        {"fmt of 18 bytes", riff_file({format_chunk(STEREO_44100, 2), data_chunk(samples)}), STEREO_44100, samples},
        {"fmt of 40 bytes", riff_file({format_chunk(STEREO_44100, 24), data_chunk(samples)}), STEREO_44100, samples},
        {"8-bit mono", riff_file({format_chunk(MONO_22050_8BIT, 0), data_chunk(samples)}), MONO_22050_8BIT, samples},
        {"other chunks around data",
         riff_file({{"LIST", "INFOjunk!"},
                    format_chunk(STEREO_44100, 0),
                    {"fact", le32(600)},
                    data_chunk(samples),
                    {"cue ", "abc"}}),
         STEREO_44100, samples},
        // Cut files and lying headers give the bytes really there, in whole
        // sample frames: never bytes the file does not hold.
        {"data cut short", riff_file({format_chunk(STEREO_44100, 0), data_chunk(samples.substr(0, 1003), 2400)}),
         STEREO_44100, samples.substr(0, 1000)},
        {"data larger than the file", riff_file({format_chunk(STEREO_44100, 0), data_chunk(samples, 0xFFFFFFF0u)}),
         STEREO_44100, samples},
        {"empty data", riff_file({format_chunk(STEREO_44100, 0), data_chunk("")}), STEREO_44100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(L"sound.wav", c.file));
        WaveFile wave;
        ASSERT_EQ(wave.load(L"sound.wav"), S_OK);
        ASSERT_NE(wave.format, nullptr);
        EXPECT_EQ(wave.format->wFormatTag, c.layout.tag);
        EXPECT_EQ(wave.format->nChannels, c.layout.channels);
        EXPECT_EQ(wave.format->nSamplesPerSec, c.layout.rate);
        EXPECT_EQ(wave.format->nAvgBytesPerSec, c.layout.rate * c.layout.block_align());
        EXPECT_EQ(wave.format->nBlockAlign, c.layout.block_align());
        EXPECT_EQ(wave.format->wBitsPerSample, c.layout.bits);
        // The loader must report cbSize 0 even when the file's 40-byte format carries 22 extension
        // bytes.
        EXPECT_EQ(wave.format->cbSize, 0);
        ASSERT_EQ(wave.size, c.expected_data.size());
        // With empty data the size is 0 and data is not compared.
        if (wave.size > 0) {
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(wave.data), wave.size) == c.expected_data);
        }
    }
}

// Each malformed file must fail in two ways: through WaveFile::load, which must leave every field
// empty, and through sound_load_wave, which must leave the caller's description byte for byte as
// it was.
TEST_F(WaveFileTest, RefusesFilesWithoutTheChunksItNeeds)
{
    const std::string samples = pattern_bytes(400, 2);
    Chunk short_format = format_chunk(STEREO_44100, 0);
    // 14 bytes is short of the 16 that every format needs.
    short_format.body.resize(14);
    struct Case {
        const char* what;
        std::string file;
    };
    // Chunk order matters: data before fmt must fail even though both chunks are present.
    const Case cases[] = {
        {"data before fmt", riff_file({data_chunk(samples), format_chunk(STEREO_44100, 0)})},
        {"no data chunk", riff_file({format_chunk(STEREO_44100, 0)})},
        {"no fmt chunk", riff_file({data_chunk(samples)})},
        {"fmt of 14 bytes", riff_file({short_format, data_chunk(samples)})},
        {"not a WAVE form", riff_file({format_chunk(STEREO_44100, 0), data_chunk(samples)}, "AVI ")},
        {"not RIFF", "RIFX" + riff_file({format_chunk(STEREO_44100, 0), data_chunk(samples)}).substr(4)},
        {"empty file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(L"bad.wav", c.file));
        WaveFile wave;
        EXPECT_EQ(wave.load(L"bad.wav"), E_FAIL);
        EXPECT_EQ(wave.format, nullptr);
        EXPECT_EQ(wave.data, nullptr);
        EXPECT_EQ(wave.size, 0u);

        // Garbage in the description shows whether the loader wrote into it before failing.
        DSBUFFERDESC description = garbage_description(0);
        const DSBUFFERDESC before = description;
        EXPECT_EQ(sound_load_wave(L"bad.wav", &description), nullptr);
        EXPECT_TRUE(same_bytes(description, before));
    }
    WaveFile wave;
    EXPECT_EQ(wave.load(L"no-such-file.wav"), E_FAIL);
    // Neither a missing file nor a null path may succeed.
    EXPECT_EQ(wave.load(nullptr), E_FAIL);
}

// Runs by hand the three steps load is made of. open returns the handle and RIFF chunk info and
// sets format; find_data_chunk searches from there; read_data then reads from the position that
// search leaves.
TEST_F(WaveFileTest, StepsLeaveTheFileWhereTheNextStepNeedsIt)
{
    const std::string samples = pattern_bytes(4 * 50, 3);
    ASSERT_TRUE(write_file(L"steps.wav", riff_file({format_chunk(STEREO_44100, 24), data_chunk(samples)})));
    WaveFile wave;
    HMMIO file = nullptr;
    MMCKINFO riff = {};
    ASSERT_EQ(wave.open(L"steps.wav", &file, &riff), S_OK);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(wave.format, nullptr);
    EXPECT_EQ(wave.format->nChannels, 2);

    MMCKINFO chunk = {};
    // The RIFF chunk returned by open bounds the search for the data chunk.
    ASSERT_EQ(wave.find_data_chunk(&file, &chunk, &riff), S_OK);
    EXPECT_EQ(chunk.cksize, samples.size());

    // Asking for more than the chunk holds gives what the file holds.
    std::vector<BYTE> destination(samples.size() + 64, GARBAGE_BYTE);
    // 64 more bytes than the chunk holds are offered; size must come back as the chunk's 200
    // bytes.
    EXPECT_EQ(wave.read_data(file, static_cast<uint32_t>(destination.size()), destination.data()), S_OK);
    EXPECT_EQ(wave.size, samples.size());
    EXPECT_EQ(std::memcmp(destination.data(), samples.data(), samples.size()), 0);
    // With the file now past the data chunk, a second search inside the same RIFF finds nothing.
    EXPECT_EQ(wave.find_data_chunk(&file, &chunk, &riff), E_FAIL) << "no second data chunk";
    // The handle that open returned belongs to the caller, which closes it.
    mmioClose(file, 0);

    // An arbitrary non-null handle value: a failed open must not overwrite the caller's handle.
    HMMIO untouched = reinterpret_cast<HMMIO>(uintptr_t{0x1234});
    HMMIO out = untouched;
    EXPECT_EQ(wave.open(L"no-such-file.wav", &out, &riff), E_FAIL);
    EXPECT_EQ(out, untouched);
}

// --- MP3 loading -----------------------------------------------------------------

using Mp3SoundTest = SoundFilesTest;

// A new sound is empty with a zeroed format, and format() returns the address of its own
// wave_format member.
TEST_F(Mp3SoundTest, StartsEmptyAndFreesItsSamples)
{
    Mp3Sound sound;
    const WAVEFORMATEX zero = {};
    EXPECT_EQ(std::memcmp(&sound.wave_format, &zero, sizeof(zero)), 0);
    EXPECT_EQ(sound.pcm, nullptr);
    EXPECT_EQ(sound.pcm_bytes, 0);
    EXPECT_EQ(sound.format(), &sound.wave_format);

    fill_sound(&sound, pattern_bytes(64, 4), 2, 44100);
    // Freeing resets both the pointer and the byte count, so a later load or free starts from
    // empty.
    sound.free_samples();
    EXPECT_EQ(sound.pcm, nullptr);
    EXPECT_EQ(sound.pcm_bytes, 0);
}

// Both layouts decode 12 frames of silence. The format must describe 16-bit PCM with the first
// frame's channels and rate: for stereo 44100 that is block align 4 and 176400 bytes per second.
TEST_F(Mp3SoundTest, DecodesTheFileAndTakesTheFirstFramesFormat)
{
    for (const Mp3Layout& layout : {MPEG1_STEREO_44100, MPEG2_MONO_22050}) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(write_file(L"sound.mp3", silent_mp3(layout, MP3_FRAMES)));
        Mp3Sound sound;
        ASSERT_TRUE(sound.load(L"sound.mp3"));
        EXPECT_EQ(sound.pcm_bytes, MP3_FRAMES * layout.pcm_bytes_per_frame);
        ASSERT_NE(sound.pcm, nullptr);
        const WAVEFORMATEX& format = sound.wave_format;
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(format.nChannels, layout.channels);
        EXPECT_EQ(format.nSamplesPerSec, layout.rate);
        EXPECT_EQ(format.nBlockAlign, 2 * layout.channels);
        EXPECT_EQ(format.nAvgBytesPerSec, 2 * layout.channels * layout.rate);
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(format.cbSize, sizeof(WAVEFORMATEX));

        // A second load replaces the first one's samples.
        ASSERT_TRUE(write_file(L"other.mp3", silent_mp3(MPEG2_MONO_22050, 3)));
        ASSERT_TRUE(sound.load(L"other.mp3"));
        EXPECT_EQ(sound.pcm_bytes, 3 * MPEG2_MONO_22050.pcm_bytes_per_frame);
        EXPECT_EQ(sound.wave_format.nChannels, 1);
    }
}

// Three files hold no decodable frame: an empty one, a 131-byte one and 4000 zero bytes. The empty
// one loads with nothing set, and the other two load but keep the decoder's no-frame result in
// pcm_bytes. Only a missing file or a null path fails, and none of them yields a buffer.
TEST_F(Mp3SoundTest, FilesWithoutSoundLoadButGiveNoBuffer)
{
    const std::string stream = silent_mp3(MPEG1_STEREO_44100, MP3_FRAMES);
    ASSERT_TRUE(write_file(L"empty.mp3", ""));
    // The cut keeps the first frame header but far fewer bytes than the 417-byte frame.
    ASSERT_TRUE(write_file(L"short.mp3", stream.substr(0, NO_FRAME_BYTES)));
    ASSERT_TRUE(write_file(L"zeros.mp3", std::string(4000, '\0')));

    Mp3Sound empty;
    ASSERT_TRUE(empty.load(L"empty.mp3"));
    EXPECT_EQ(empty.pcm_bytes, 0);
    EXPECT_EQ(empty.pcm, nullptr);
    const WAVEFORMATEX zero = {};
    EXPECT_EQ(std::memcmp(&empty.wave_format, &zero, sizeof(zero)), 0);

    for (const wchar_t* path : {L"short.mp3", L"zeros.mp3"}) {
        SCOPED_TRACE(testing::Message() << path);
        Mp3Sound sound;
        ASSERT_TRUE(sound.load(path));
        EXPECT_EQ(sound.pcm_bytes, MP3_ERROR_NO_FRAME) << "the decoder's result is kept";
        EXPECT_EQ(sound.pcm, nullptr);
    }

    Mp3Sound missing;
    EXPECT_FALSE(missing.load(L"no-such-file.mp3"));
    EXPECT_FALSE(missing.load(nullptr));
    EXPECT_EQ(missing.pcm_bytes, 0);

    // None of them makes a buffer, even with a device there.
    const bool has_device = open_device();
    for (const wchar_t* path : {L"empty.mp3", L"short.mp3", L"zeros.mp3", L"no-such-file.mp3"}) {
        SCOPED_TRACE(testing::Message() << path << (has_device ? " with device" : " without device"));
        DSBUFFERDESC description = garbage_description(0);
        const DSBUFFERDESC before = description;
        EXPECT_EQ(sound_load_mp3(path, &description), nullptr);
        EXPECT_TRUE(same_bytes(description, before));
    }
    // A null path together with a null description must also give null.
    EXPECT_EQ(sound_load_mp3(nullptr, nullptr), nullptr);
}

// Both loaders must open files whose names mix Cyrillic and CJK letters, which no single 8-bit
// code page can represent.
TEST_F(SoundFilesTest, NonAsciiPathsLoad)
{
    const std::wstring mp3_path = std::wstring(NON_ASCII_STEM) + L".mp3";
    const std::wstring wav_path = std::wstring(NON_ASCII_STEM) + L".wav";
    const std::string samples = pattern_bytes(4 * 100, 5);
    ASSERT_TRUE(write_file(mp3_path, silent_mp3(MPEG2_MONO_22050, MP3_FRAMES)));
    ASSERT_TRUE(write_file(wav_path, riff_file({format_chunk(STEREO_44100, 0), data_chunk(samples)})));

    Mp3Sound sound;
    ASSERT_TRUE(sound.load(mp3_path.c_str()));
    // 12 mono frames: 13824 bytes.
    EXPECT_EQ(sound.pcm_bytes, MP3_FRAMES * MPEG2_MONO_22050.pcm_bytes_per_frame);
    WaveFile wave;
    ASSERT_EQ(wave.load(wav_path.c_str()), S_OK);
    EXPECT_EQ(wave.size, samples.size());
}

// --- buffers on the real device ------------------------------------------------

TEST_F(SoundFilesTest, NoDeviceMeansNoBufferAndNothingTouched)
{
    // The inputs are all valid, so only the missing device can cause failure. Every loading and
    // creating call must fail without touching anything: out stays at the sentinel and the
    // music-flagged description stays byte-identical.
    ASSERT_EQ(sound_device(), nullptr);
    ASSERT_TRUE(write_file(L"sound.mp3", silent_mp3(MPEG1_STEREO_44100, MP3_FRAMES)));
    ASSERT_TRUE(write_file(L"sound.wav", riff_file({format_chunk(STEREO_44100, 0), data_chunk(pattern_bytes(64, 6))})));
    Mp3Sound sound;
    fill_sound(&sound, pattern_bytes(64, 7), 2, 44100);
    WaveFile wave;
    ASSERT_EQ(wave.load(L"sound.wav"), S_OK);

    const DSBUFFERDESC before = garbage_description(MUSIC_FLAGS);
    DSBUFFERDESC description = before;
    IDirectSoundBuffer* out = UNTOUCHED;
    EXPECT_EQ(sound_load_mp3(L"sound.mp3", &description), nullptr);
    EXPECT_EQ(sound_load_wave(L"sound.wav", &description), nullptr);
    EXPECT_FALSE(sound_create_mp3_buffer(&out, &sound, &description));
    EXPECT_FALSE(sound_create_wave_buffer(&out, &wave, &description));
    EXPECT_EQ(out, UNTOUCHED);
    EXPECT_TRUE(same_bytes(description, before));
}

TEST_F(SoundFilesTest, LoadedFilesBecomeBuffersOfTheirFormatAndFlags)
{
    // The test is skipped, not failed, where no output device opens.
    if (!open_device())
        GTEST_SKIP() << "no audio output device on this machine";
    // 2205 stereo frames make 8820 bytes; the same bytes are also written as 8-bit mono, where
    // they count as 8820 frames.
    const std::string samples = pattern_bytes(4 * 2205, 8);
    ASSERT_TRUE(write_file(L"stereo.mp3", silent_mp3(MPEG1_STEREO_44100, MP3_FRAMES)));
    ASSERT_TRUE(write_file(L"mono.mp3", silent_mp3(MPEG2_MONO_22050, MP3_FRAMES)));
    ASSERT_TRUE(write_file(L"stereo.wav", riff_file({format_chunk(STEREO_44100, 2), data_chunk(samples)})));
    ASSERT_TRUE(write_file(L"mono8.wav", riff_file({format_chunk(MONO_22050_8BIT, 0), data_chunk(samples)})));
    struct Case {
        const wchar_t* path;
        DWORD preset;
        DWORD expected_flags;
        WORD channels;
        DWORD rate;
        WORD bits;
        int32_t bytes;
    };
    // Each case gives the flags preset in the description before loading and the flags the loader
    // must leave there. The expected values differ from the presets, so the loaders set flags of
    // their own rather than passing the preset through.
    const Case cases[] = {
        {L"stereo.mp3", MUSIC_FLAGS, 0x18A, 2, 44100, 16, MP3_FRAMES * MPEG1_STEREO_44100.pcm_bytes_per_frame},
        {L"mono.mp3", 0, 0x102, 1, 22050, 16, MP3_FRAMES * MPEG2_MONO_22050.pcm_bytes_per_frame},
        {L"stereo.wav", MUSIC_FLAGS, 0x18A, 2, 44100, 16, static_cast<int32_t>(samples.size())},
        {L"mono8.wav", 0, 0x102, 1, 22050, 8, static_cast<int32_t>(samples.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path);
        // The loader is chosen by the file's extension.
        const bool is_mp3 = std::wstring(c.path).find(L".mp3") != std::wstring::npos;
        DSBUFFERDESC description = garbage_description(c.preset);
        IDirectSoundBuffer* buffer =
            is_mp3 ? sound_load_mp3(c.path, &description) : sound_load_wave(c.path, &description);
        ASSERT_NE(buffer, nullptr);
        // The loader must rewrite the whole description, including the reserved field, which
        // started as garbage.
        EXPECT_EQ(description.dwSize, sizeof(DSBUFFERDESC));
        EXPECT_EQ(description.dwFlags, c.expected_flags);
        EXPECT_EQ(description.dwBufferBytes, static_cast<DWORD>(c.bytes));
        EXPECT_EQ(description.dwReserved, 0u);
        // The created buffer may report more flags than requested, so only the requested ones are
        // checked.
        EXPECT_EQ(buffer_flags(buffer) & c.expected_flags, c.expected_flags);
        const WAVEFORMATEX format = buffer_format(buffer);
        EXPECT_EQ(format.nChannels, c.channels);
        EXPECT_EQ(format.nSamplesPerSec, c.rate);
        EXPECT_EQ(format.wBitsPerSample, c.bits);
        EXPECT_EQ(format.nBlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(format.nAvgBytesPerSec, c.rate * c.channels * c.bits / 8);
        // MP3 frames decode to silence, so the buffer must be all zero bytes; a WAV buffer must
        // hold the file's samples exactly.
        const std::string contents = buffer_contents(buffer);
        if (is_mp3) {
            EXPECT_TRUE(contents == std::string(static_cast<size_t>(c.bytes), '\0')) << "the frames are silent";
        } else {
            EXPECT_TRUE(contents == samples) << "buffer differs from the file's samples";
        }
        // Only the music's flags take a volume.
        EXPECT_EQ(SUCCEEDED(buffer->SetVolume(-56)), (c.expected_flags & DSBCAPS_CTRLVOLUME) != 0);
        // Each created buffer is released before the next case.
        buffer->Release();
    }
}

// The buffer must keep its own copy of the samples: they are freed before the buffer is read back
// and must still match. The description's format pointer is the sound's own format.
TEST_F(SoundFilesTest, BuffersHoldACopyOfTheSoundsBytes)
{
    if (!open_device())
        GTEST_SKIP() << "no audio output device on this machine";
    const std::string samples = pattern_bytes(4 * 4410, 9);
    Mp3Sound sound;
    fill_sound(&sound, samples, 2, 44100);
    DSBUFFERDESC description = {};
    IDirectSoundBuffer* buffer = UNTOUCHED;
    ASSERT_TRUE(sound_create_mp3_buffer(&buffer, &sound, &description));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(description.lpwfxFormat, sound.format());
    sound.free_samples();
    EXPECT_TRUE(buffer_contents(buffer) == samples);
    buffer->Release();

    // Only 4002 of the 17640 declared bytes exist; 4002 / 4 gives 1000 whole frames, so 4000
    // bytes.
    ASSERT_TRUE(write_file(
        L"cut.wav", riff_file({format_chunk(STEREO_44100, 0), data_chunk(samples.substr(0, 4002), samples.size())})));
    WaveFile wave;
    ASSERT_EQ(wave.load(L"cut.wav"), S_OK);
    description = {};
    buffer = UNTOUCHED;
    ASSERT_TRUE(sound_create_wave_buffer(&buffer, &wave, &description));
    EXPECT_EQ(description.lpwfxFormat, wave.format);
    EXPECT_EQ(description.dwBufferBytes, 4000u) << "the bytes present, in whole sample frames";
    EXPECT_TRUE(buffer_contents(buffer) == samples.substr(0, 4000));
    buffer->Release();

    // Nothing to make a buffer of.
    Mp3Sound empty;
    WaveFile no_wave;
    description = garbage_description(0);
    const DSBUFFERDESC before = description;
    buffer = UNTOUCHED;
    EXPECT_FALSE(sound_create_mp3_buffer(&buffer, &empty, &description));
    EXPECT_FALSE(sound_create_mp3_buffer(&buffer, nullptr, &description));
    EXPECT_FALSE(sound_create_wave_buffer(&buffer, &no_wave, &description));
    EXPECT_FALSE(sound_create_wave_buffer(&buffer, nullptr, &description));
    EXPECT_EQ(buffer, UNTOUCHED);
    EXPECT_TRUE(same_bytes(description, before));
}

// --- a device that misbehaves ------------------------------------------------------

// Buffer double: hands out a region of its own memory, or refuses the lock.
class FakeBuffer : public StubSoundBuffer {
public:
    // Refused fails the lock; NullRegion reports success with no memory; ShortRegion hands out
    // SHORT_BY bytes fewer than requested.
    enum class LockBehaviour { Refused, NullRegion, ShortRegion };
    static constexpr DWORD SHORT_BY = 6;

    explicit FakeBuffer(LockBehaviour behaviour) : behaviour_(behaviour) {}

    // What Unlock was told, so the test can check that the builder unlocks with the size it was
    // given.
    DWORD unlocked_bytes = 0;
    bool unlocked = false;
    std::vector<BYTE> memory;

    STDMETHOD(Lock)
    (DWORD, DWORD bytes, LPVOID* first, LPDWORD first_bytes, LPVOID* second, LPDWORD second_bytes, DWORD) override
    {
        // A lost-buffer error stands for any refused lock.
        if (behaviour_ == LockBehaviour::Refused)
            return DSERR_BUFFERLOST;
        // Guard bytes past the region show any write beyond it.
        memory.assign(bytes + 64, GARBAGE_BYTE);
        *first = behaviour_ == LockBehaviour::NullRegion ? nullptr : memory.data();
        *first_bytes = behaviour_ == LockBehaviour::ShortRegion ? bytes - SHORT_BY : bytes;
        *second = nullptr;
        *second_bytes = 0;
        return DS_OK;
    }
    // Records that Unlock was called and the first region's size; the pointers are not checked.
    STDMETHOD(Unlock)(LPVOID, DWORD first_bytes, LPVOID, DWORD) override
    {
        unlocked = true;
        unlocked_bytes = first_bytes;
        return DS_OK;
    }

private:
    LockBehaviour behaviour_;
};

// Device double: every creation hands out the one buffer double.
class FakeDevice : public StubDirectSound {
public:
    // Holds the buffer double without owning it; both live on the test's stack.
    explicit FakeDevice(FakeBuffer* buffer) : buffer_(buffer) {}

    int creations = 0;

    // Counts the calls so the test can require exactly one creation per attempt. The description
    // is ignored, and Lock is later asked for the size to copy.
    STDMETHOD(CreateSoundBuffer)(LPCDSBUFFERDESC, LPLPDIRECTSOUNDBUFFER out, IUnknown*) override
    {
        ++creations;
        *out = buffer_;
        return DS_OK;
    }

private:
    FakeBuffer* buffer_;
};

// Each builder is tried with each lock behaviour. A refused lock or a null region must fail and
// release the buffer. A short region must succeed but copy no more than the region it got.
TEST_F(SoundFilesTest, LockTroubleLeavesNothingBehindAndNeverWritesPastTheRegion)
{
    const std::string samples = pattern_bytes(4 * 256, 10);
    ASSERT_TRUE(write_file(L"sound.wav", riff_file({format_chunk(STEREO_44100, 0), data_chunk(samples)})));
    using Create = std::function<bool(IDirectSoundBuffer**, DSBUFFERDESC*)>;
    Mp3Sound sound;
    fill_sound(&sound, samples, 2, 44100);
    WaveFile wave;
    ASSERT_EQ(wave.load(L"sound.wav"), S_OK);
    // Both builders get the same 1024 bytes: the sound through fill_sound, the wave by loading a
    // file of them.
    const std::pair<const char*, Create> creators[] = {
        {"mp3", [&](IDirectSoundBuffer** out, DSBUFFERDESC* d) { return sound_create_mp3_buffer(out, &sound, d); }},
        {"wave", [&](IDirectSoundBuffer** out, DSBUFFERDESC* d) { return sound_create_wave_buffer(out, &wave, d); }},
    };

    for (const auto& [name, create] : creators) {
        for (FakeBuffer::LockBehaviour behaviour :
             {FakeBuffer::LockBehaviour::Refused, FakeBuffer::LockBehaviour::NullRegion,
              FakeBuffer::LockBehaviour::ShortRegion}) {
            SCOPED_TRACE(testing::Message() << name << " lock case " << static_cast<int>(behaviour));
            FakeBuffer buffer(behaviour);
            FakeDevice device(&buffer);
            // The double replaces the global device only around the call and is cleared straight
            // after, before any ASSERT can return, so the global never outlives the stack objects
            // it points to.
            g_direct_sound.store(&device);
            DSBUFFERDESC description = {};
            IDirectSoundBuffer* out = UNTOUCHED;
            const bool made = create(&out, &description);
            g_direct_sound.store(nullptr);
            EXPECT_EQ(device.creations, 1);

            if (behaviour != FakeBuffer::LockBehaviour::ShortRegion) {
                EXPECT_FALSE(made);
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(buffer.references, 0u) << "the failed buffer is released";
                // After a failed lock, Unlock must never be called.
                EXPECT_FALSE(buffer.unlocked);
                continue;
            }
            ASSERT_TRUE(made);
            EXPECT_EQ(out, &buffer);
            EXPECT_EQ(buffer.references, 1u) << "the caller's reference";
            // 1024 - 6 = 1018 bytes must be copied and reported back to Unlock, and the guard
            // bytes after them must stay unchanged.
            const size_t region = samples.size() - FakeBuffer::SHORT_BY;
            EXPECT_EQ(buffer.unlocked_bytes, region);
            EXPECT_EQ(std::memcmp(buffer.memory.data(), samples.data(), region), 0);
            EXPECT_TRUE(std::all_of(buffer.memory.begin() + region, buffer.memory.end(), [](BYTE b) {
                return b == GARBAGE_BYTE;
            })) << "bytes written past the locked region";
        }
    }
}

}  // namespace
