/*
 * Unit tests for the sound module's device lifetime (sound_init, sound_device, sound_shutdown) and
 * its two PCM buffer creators, run against the real DirectSound device. Both creators are driven
 * through the CREATORS table, with create_through_fill adapting the out-parameter form to the same
 * signature, so every buffer test checks both. The SoundOutput fixture opens the device in SetUp
 * and closes it in TearDown, and SetUp first expects that no device is open, so a test that leaks
 * the device shows up in the next one. Failure cases compare descriptions byte for byte against
 * garbage-filled copies to prove nothing was written.
 */
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../support/sound_descriptions.h"

namespace {

// Registered once per process by make_hidden_window; every hidden window the fixture makes uses
// this class.
constexpr wchar_t WINDOW_CLASS[] = L"LumivaneSoundTestWindow";
// Flags each creator must OR into the caller's dwFlags: DSBCAPS_STATIC is 0x2 and
// DSBCAPS_CTRLPOSITIONNOTIFY is 0x100, giving 0x102.
constexpr DWORD CREATOR_FLAGS = DSBCAPS_STATIC | DSBCAPS_CTRLPOSITIONNOTIFY;  // 0x102

// The tone that tests/e2e/test_sound_output.py looks for in the recording.
constexpr int TONE_HZ = 1000;
constexpr int TONE_RATE = 44100;
constexpr int TONE_CHANNELS = 2;
// 66150 frames, so the tone buffer holds 132300 samples, or 264600 bytes.
constexpr int TONE_FRAMES = TONE_RATE * 3 / 2;  // 1.5 s
// Half of full 16-bit scale, about 16383.5, so every rounded sample stays well inside int16_t.
constexpr double TONE_AMPLITUDE = 0.5 * 32767.0;
// Far above the 1.5 s tone; it only ends the polling loop if playback never stops.
constexpr DWORD PLAYBACK_LIMIT_MS = 6000;  // hang guard only
constexpr DWORD POLL_MS = 10;
// Lets the device mixer hand its last queued period to the sink before the
// device goes away.
constexpr DWORD DRAIN_MS = 300;

using Creator = IDirectSoundBuffer* (*)(const void*, int, int, int, DSBUFFERDESC*);

// Adapts sound_fill_pcm_buffer to the Creator signature so the table-driven tests run both
// creators the same way.
IDirectSoundBuffer* create_through_fill(const void* samples, int channels, int rate, int bytes,
                                        DSBUFFERDESC* description)
{
    // Starting from the non-null sentinel means a fill that reports failure but leaves out
    // untouched trips the check below, so a creation the device refuses must clear out to nullptr.
    IDirectSoundBuffer* out = untouched_buffer();
    const bool made = sound_fill_pcm_buffer(&out, samples, channels, rate, bytes, description);
    EXPECT_EQ(made, out != nullptr) << "result and out disagree";
    return made ? out : nullptr;
}

struct NamedCreator {
    const char* name;
    Creator create;
};
// Each buffer test loops over both entries and puts the name in its trace, so a failure says which
// creator broke.
const NamedCreator CREATORS[] = {
    {"sound_create_pcm_buffer", sound_create_pcm_buffer},
    {"sound_fill_pcm_buffer", create_through_fill},
};

// Deterministic filler taken from the index alone, e.g. i=0 gives 13 and i=1 gives 7932; masking
// to 16 bits before the cast lets larger values wrap into negative samples, so copies can be
// compared exactly.
std::vector<int16_t> pattern_samples(size_t count)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<int16_t>((i * 7919u + 13u) & 0xFFFFu);
    return samples;
}

std::vector<int16_t> tone_samples()
{
    const double pi = std::acos(-1.0);
    // Interleaved stereo: both channels of a frame sit side by side, so the same rounded sine
    // value is written at frame*2 and frame*2+1.
    std::vector<int16_t> samples(static_cast<size_t>(TONE_FRAMES) * TONE_CHANNELS);
    for (int frame = 0; frame < TONE_FRAMES; ++frame) {
        // At frame 11 the phase is 2π·1000·11/44100, just under a quarter turn, so that sample
        // lies close to the full amplitude.
        const double value = TONE_AMPLITUDE * std::sin(2.0 * pi * TONE_HZ * frame / TONE_RATE);
        for (int channel = 0; channel < TONE_CHANNELS; ++channel)
            samples[static_cast<size_t>(frame) * TONE_CHANNELS + channel] = static_cast<int16_t>(std::lround(value));
    }
    return samples;
}

int byte_count(const std::vector<int16_t>& samples)
{
    // Returned as int because the creators take an int byte count; the tone's 264600 bytes fit
    // easily.
    return static_cast<int>(samples.size() * sizeof(int16_t));
}

// Asked of the platform directly, so that a machine without sound skips the
// device tests while a sound_init that fails on a working device still fails.
bool platform_has_output()
{
    // Probed once per process and cached; the probe device is released at once, so only the yes or
    // no answer is kept.
    static const bool has_output = [] {
        IDirectSound* probe = nullptr;
        if (DirectSoundCreate(nullptr, &probe, nullptr) != DS_OK || probe == nullptr)
            return false;
        probe->Release();
        return true;
    }();
    return has_output;
}

// DirectSound wants a real top-level window for its cooperative level; a
// never-shown one will do.
HWND make_hidden_window()
{
    // Registration runs once; if it fails, every later call returns nullptr and SetUp's assertion
    // stops the test.
    static const bool registered = [] {
        WNDCLASSW window_class = {};
        window_class.lpfnWndProc = DefWindowProcW;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = WINDOW_CLASS;
        return RegisterClassW(&window_class) != 0;
    }();
    if (!registered)
        return nullptr;
    // Without WS_VISIBLE the window is never shown; TearDown destroys it.
    return CreateWindowExW(0, WINDOW_CLASS, L"", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

class SoundOutput : public testing::Test {
protected:
    void SetUp() override
    {
        // Checked before anything else so a leaked device is blamed on the earlier test rather
        // than hidden by a new sound_init.
        ASSERT_EQ(sound_device(), nullptr) << "an earlier test left the device open";
        window_ = make_hidden_window();
        ASSERT_NE(window_, nullptr);
        // The window already exists here, so a skipped test still has it destroyed in TearDown.
        if (!platform_has_output())
            GTEST_SKIP() << "no audio output device on this machine";
        // Only reached on a machine with output, so a failing sound_init here is a real failure
        // rather than a skip.
        ASSERT_TRUE(sound_init(window_));
        ASSERT_NE(sound_device(), nullptr);
    }
    void TearDown() override
    {
        // Also runs when SetUp skipped or failed before sound_init; SoundNoDevice shows that a
        // shutdown with no device open is harmless.
        sound_shutdown();
        if (window_ != nullptr)
            DestroyWindow(window_);
    }

    HWND window_ = nullptr;
};

}  // namespace

// Runs without the fixture, so no device is open: both creators must fail, leave the garbage
// description unchanged and not write the out-pointer, and a shutdown with nothing open must not
// create a device.
TEST(SoundNoDevice, CreatorsRefuseAndTouchNothing)
{
    ASSERT_EQ(sound_device(), nullptr);
    sound_shutdown();
    EXPECT_EQ(sound_device(), nullptr);

    const std::vector<int16_t> samples = pattern_samples(64);
    const DSBUFFERDESC before = garbage_description();
    DSBUFFERDESC description = before;
    EXPECT_EQ(sound_create_pcm_buffer(samples.data(), 2, 44100, byte_count(samples), &description), nullptr);
    EXPECT_TRUE(same_bytes(description, before));

    IDirectSoundBuffer* const untouched = untouched_buffer();
    IDirectSoundBuffer* out = untouched;
    EXPECT_FALSE(sound_fill_pcm_buffer(&out, samples.data(), 2, 44100, byte_count(samples), &description));
    EXPECT_EQ(out, untouched);
    EXPECT_TRUE(same_bytes(description, before));
}

TEST_F(SoundOutput, InitKeepsOneDeviceAndShutdownClearsIt)
{
    IDirectSound* const first = sound_device();
    // A second init, even with a null window, succeeds and keeps the existing device instead of
    // making another.
    EXPECT_TRUE(sound_init(window_));
    EXPECT_TRUE(sound_init(nullptr));
    EXPECT_EQ(sound_device(), first);

    // With a reference of our own, the device must be down to just that one.
    first->AddRef();
    sound_shutdown();
    EXPECT_EQ(sound_device(), nullptr);
    // Release returning 0 proves shutdown dropped every reference it held, leaving only the one
    // taken above.
    EXPECT_EQ(first->Release(), 0u);
    // A second shutdown with nothing open must be a no-op.
    sound_shutdown();
    EXPECT_EQ(sound_device(), nullptr);

    // The program makes its device once, but nothing stops a fresh start.
    EXPECT_TRUE(sound_init(window_));
    EXPECT_NE(sound_device(), nullptr);
}

TEST_F(SoundOutput, BadArgumentsGiveNothingAndLeaveDescription)
{
    const std::vector<int16_t> samples = pattern_samples(64);
    const int bytes = byte_count(samples);
    struct Case {
        const char* what;
        const void* samples;
        int channels;
        int rate;
        int bytes;
    };
    // Each case breaks exactly one argument; both creators must refuse it before touching the
    // description or the out-pointer.
    const Case cases[] = {
        {"null samples", nullptr, 2, 44100, bytes},
        {"zero channels", samples.data(), 0, 44100, bytes},
        {"negative channels", samples.data(), -2, 44100, bytes},
        {"zero rate", samples.data(), 2, 0, bytes},
        {"negative rate", samples.data(), 2, -44100, bytes},
        {"zero bytes", samples.data(), 2, 44100, 0},
        {"negative bytes", samples.data(), 2, 44100, -4},
    };
    IDirectSoundBuffer* const untouched = untouched_buffer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DSBUFFERDESC before = garbage_description();
        DSBUFFERDESC description = before;
        EXPECT_EQ(sound_create_pcm_buffer(c.samples, c.channels, c.rate, c.bytes, &description), nullptr);
        EXPECT_TRUE(same_bytes(description, before));

        IDirectSoundBuffer* out = untouched;
        EXPECT_FALSE(sound_fill_pcm_buffer(&out, c.samples, c.channels, c.rate, c.bytes, &description));
        EXPECT_EQ(out, untouched);
        EXPECT_TRUE(same_bytes(description, before));
    }

    const DSBUFFERDESC before = garbage_description();
    DSBUFFERDESC description = before;
    // A null description or a null out-pointer is refused as well; the unchanged description shows
    // the fill call wrote nothing through its other arguments.
    EXPECT_EQ(sound_create_pcm_buffer(samples.data(), 2, 44100, bytes, nullptr), nullptr);
    EXPECT_FALSE(sound_fill_pcm_buffer(nullptr, samples.data(), 2, 44100, bytes, &description));
    EXPECT_TRUE(same_bytes(description, before));
}

TEST_F(SoundOutput, DescriptionTakesCallerFlagsPlusCreatorFlags)
{
    const std::vector<int16_t> samples = pattern_samples(2 * 441);
    const int bytes = byte_count(samples);
    struct Case {
        DWORD preset;
        DWORD expected;
        bool has_volume;
    };
    // Expected flags are the preset ORed with CREATOR_FLAGS: 0x80 | 0x8 | 0x2 from the preset plus
    // 0x102 gives 0x18A, DSBCAPS_STATIC being present on both sides.
    const Case cases[] = {
        {0, 0x102, false},
        {DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE | DSBCAPS_STATIC, 0x18A, true},
    };
    for (const NamedCreator& creator : CREATORS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << creator.name << " preset 0x" << std::hex << c.preset);
            // Only the flags may matter on entry: the rest is left as garbage.
            DSBUFFERDESC description = garbage_description();
            description.dwFlags = c.preset;
            IDirectSoundBuffer* buffer = creator.create(samples.data(), 2, 44100, bytes, &description);
            ASSERT_NE(buffer, nullptr);

            // Every other field must be overwritten from the garbage: the structure size, a length
            // equal to the sample bytes, a zeroed reserved field, a format pointer and a null 3D
            // algorithm.
            EXPECT_EQ(description.dwSize, sizeof(DSBUFFERDESC));
            EXPECT_EQ(description.dwFlags, c.expected);
            EXPECT_EQ(description.dwBufferBytes, static_cast<DWORD>(bytes));
            EXPECT_EQ(description.dwReserved, 0u);
            EXPECT_NE(description.lpwfxFormat, nullptr);
            EXPECT_TRUE(IsEqualGUID(description.guid3DAlgorithm, GUID_NULL));

            DSBCAPS caps = {};
            caps.dwSize = sizeof(caps);
            ASSERT_EQ(buffer->GetCaps(&caps), DS_OK);
            // Masked because the device may report extra flags; only the requested ones must be
            // present.
            EXPECT_EQ(caps.dwFlags & c.expected, c.expected) << std::hex << caps.dwFlags;
            EXPECT_EQ(caps.dwBufferBytes, static_cast<DWORD>(bytes));

            // Volume control exists only when DSBCAPS_CTRLVOLUME was asked for, so SetVolume must
            // fail in the first case and succeed in the second.
            const HRESULT volume = buffer->SetVolume(-600);
            if (c.has_volume)
                EXPECT_EQ(volume, DS_OK);
            else
                EXPECT_TRUE(FAILED(volume));
            buffer->Release();
        }
    }
}

TEST_F(SoundOutput, FormatFollowsChannelsAndRate)
{
    struct Case {
        int channels;
        int rate;
        WORD block_align;
        DWORD bytes_per_second;
    };
    // Block align is channels times 2 bytes and bytes per second is rate times block align:
    // 44100·4 = 176400 and 22050·2 = 44100.
    const Case cases[] = {
        {2, 44100, 4, 176400},
        {1, 22050, 2, 44100},
    };
    const std::vector<int16_t> samples = pattern_samples(4 * 1024);
    for (const NamedCreator& creator : CREATORS) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << creator.name << ' ' << c.channels << " ch " << c.rate);
            // Zeroed, so the creators start from no caller flags.
            DSBUFFERDESC description = {};
            IDirectSoundBuffer* buffer =
                creator.create(samples.data(), c.channels, c.rate, byte_count(samples), &description);
            ASSERT_NE(buffer, nullptr);

            WAVEFORMATEX format = {};
            DWORD written = 0;
            ASSERT_EQ(buffer->GetFormat(&format, sizeof(format), &written), DS_OK);
            EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
            EXPECT_EQ(format.nChannels, c.channels);
            EXPECT_EQ(format.nSamplesPerSec, static_cast<DWORD>(c.rate));
            EXPECT_EQ(format.nBlockAlign, c.block_align);
            EXPECT_EQ(format.nAvgBytesPerSec, c.bytes_per_second);
            EXPECT_EQ(format.wBitsPerSample, 16);
            buffer->Release();
        }
    }
}

TEST_F(SoundOutput, BufferHoldsCopyOfSamples)
{
    for (const NamedCreator& creator : CREATORS) {
        SCOPED_TRACE(creator.name);
        // 4410 stereo frames, 0.1 s at 44100 Hz, or 17640 bytes.
        const std::vector<int16_t> original = pattern_samples(2 * 4410);
        std::vector<int16_t> source = original;
        const int bytes = byte_count(source);
        DSBUFFERDESC description = {};
        IDirectSoundBuffer* buffer = creator.create(source.data(), 2, 44100, bytes, &description);
        ASSERT_NE(buffer, nullptr);
        // The player reuses its block at once; the buffer must not follow it.
        std::fill(source.begin(), source.end(), int16_t{0});

        void* region = nullptr;
        DWORD region_bytes = 0;
        void* second = nullptr;
        DWORD second_bytes = 0;
        // Locking the whole buffer from offset 0 must give a single region of exactly that size,
        // so one memcmp covers every byte.
        ASSERT_EQ(buffer->Lock(0, static_cast<DWORD>(bytes), &region, &region_bytes, &second, &second_bytes, 0), DS_OK);
        ASSERT_EQ(region_bytes, static_cast<DWORD>(bytes));
        EXPECT_EQ(std::memcmp(region, original.data(), static_cast<size_t>(bytes)), 0);
        buffer->Unlock(region, region_bytes, second, second_bytes);
        buffer->Release();
    }
}

TEST_F(SoundOutput, RefusedCreationKeepsFilledDescription)
{
    // One mono sample is below the smallest buffer the device makes.
    const int16_t one_sample = 1000;
    for (const NamedCreator& creator : CREATORS) {
        SCOPED_TRACE(creator.name);
        DSBUFFERDESC description = garbage_description();
        description.dwFlags = 0;
        // Both creators fill the description before the device refuses, and leave it filled:
        // dwBufferBytes is the 2 bytes asked for and the flags are just CREATOR_FLAGS.
        EXPECT_EQ(creator.create(&one_sample, 1, 44100, sizeof(one_sample), &description), nullptr);
        EXPECT_EQ(description.dwSize, sizeof(DSBUFFERDESC));
        EXPECT_EQ(description.dwFlags, CREATOR_FLAGS);
        EXPECT_EQ(description.dwBufferBytes, sizeof(one_sample));
        EXPECT_EQ(description.dwReserved, 0u);
    }
}

// Run alone by tests/e2e/test_sound_output.py, which records the sink and
// checks for the tone.
TEST_F(SoundOutput, PlaysToneForRecording)
{
    const std::vector<int16_t> tone = tone_samples();
    const int bytes = byte_count(tone);
    DSBUFFERDESC description = {};
    IDirectSoundBuffer* buffer = sound_create_pcm_buffer(tone.data(), TONE_CHANNELS, TONE_RATE, bytes, &description);
    ASSERT_NE(buffer, nullptr);

    // Play with flags 0 plays once without looping, so the buffer should stop on its own after 1.5
    // s.
    ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_TRUE(status & DSBSTATUS_PLAYING);

    // Keeps the largest play cursor seen, so a cursor that returns toward the start once playback
    // ends still shows how far it got.
    DWORD furthest = 0;
    const DWORD start = GetTickCount();
    // Unsigned tick subtraction stays correct across a GetTickCount wraparound.
    while ((status & DSBSTATUS_PLAYING) && GetTickCount() - start < PLAYBACK_LIMIT_MS) {
        DWORD play = 0;
        DWORD write = 0;
        if (buffer->GetCurrentPosition(&play, &write) == DS_OK && play > furthest)
            furthest = play;
        Sleep(POLL_MS);
        // A failing GetStatus keeps the last status read and ends the poll.
        if (buffer->GetStatus(&status) != DS_OK)
            break;
    }
    EXPECT_FALSE(status & DSBSTATUS_PLAYING) << "played once, yet still playing";
    // The cursor must have passed more than half the buffer, 132300 of its 264600 bytes.
    EXPECT_GT(furthest, static_cast<DWORD>(bytes / 2)) << "play cursor hardly moved";

    Sleep(DRAIN_MS);
    buffer->Release();
}
