// What the player keeps and frees around its read thread: the evidence that
// the server is gone, the stop that cannot wait a read thread out, and the
// sound converter that belongs to each player.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstring>
#include <vector>

#include "app/win_helpers.h"
#include "player/stream_player.h"

#include "../support/direct_sound_doubles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

// Counts its references and its stops; every other call fails.
class FakeChunk : public StubSoundBuffer {
public:
    STDMETHOD(Stop)() override
    {
        ++stops;
        return S_OK;
    }
    int stops = 0;
};

// A read thread that does not react to the abort flag until it is let go.
DWORD WINAPI stuck_read_thread(LPVOID release_event)
{
    WaitForSingleObject(static_cast<HANDLE>(release_event), INFINITE);
    return 0;
}

TEST(PlayerStop, AReadThreadThatOutlivesTheWaitKeepsItsSoundBufferAndDevice)
{
    StreamPlayer player;
    StubDirectSound device;
    FakeChunk chunk;
    HANDLE let_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(let_go, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, stuck_read_thread, let_go, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // What open leaves for a running read thread.
    device.AddRef();
    player.held_sound_device = &device;
    player.audio_chunk.store(&chunk);
    player.read_thread.store(thread);
    player.stop_wait_ms = 50;

    player.stop();
    EXPECT_TRUE(player.read_thread_stuck.load());
    EXPECT_EQ(chunk.references, 1u) << "the thread's buffer was released under it";
    EXPECT_EQ(chunk.stops, 0);
    EXPECT_EQ(device.references, 2u) << "the player gave up the device the thread plays on";
    EXPECT_FALSE(player.open("rtsp://127.0.0.1:1/live1.sdp")) << "no new stream while the old thread runs";

    // Once the thread has ended, the next stop frees both.
    SetEvent(let_go);
    WaitForSingleObject(thread, INFINITE);
    player.stop();
    EXPECT_FALSE(player.read_thread_stuck.load());
    EXPECT_EQ(player.read_thread.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(chunk.references, 0u);
    EXPECT_EQ(chunk.stops, 1);
    EXPECT_EQ(device.references, 1u);
    EXPECT_EQ(player.held_sound_device, nullptr);
    CloseHandle(let_go);
}

TEST(PlayerLiveness, ServerGoneByLongSilenceOrByAnEndedInputThatStaysSilent)
{
    StreamPlayer player;
    EXPECT_FALSE(player.stream_lost(ticks_now() + ticks_from_ms(60000))) << "nothing open, nothing lost";

    HANDLE stand_in = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(stand_in, nullptr);
    player.read_thread.store(stand_in);
    const int64_t last_packet = ticks_now();
    player.last_packet_at.store(last_packet);
    struct Case {
        bool ended;
        int64_t silent_ms;
        bool lost;
    };
    const Case cases[] = {
        {false, 0, false},   {false, 5000, false}, {false, 9900, false}, {false, 10100, true},
        {true, 1900, false}, {true, 2100, true},   {true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.ended ? "ended, " : "") << c.silent_ms << " ms silent");
        player.input_ended.store(c.ended);
        EXPECT_EQ(player.stream_lost(last_packet + ticks_from_ms(c.silent_ms)), c.lost);
    }
    player.read_thread.store(INVALID_HANDLE_VALUE);
    CloseHandle(stand_in);
}

// --- each player's own sound converter ------------------------------------------------

AVCodecContext* pcm_decoder(int channels, int rate)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context)
        return nullptr;
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_rate = rate;
    if (avcodec_open2(context, codec, nullptr) < 0)
        avcodec_free_context(&context);
    return context;
}

bool give_decoder(StreamPlayer* player, int channels, int rate)
{
    player->audio_decoder = pcm_decoder(channels, rate);
    player->decoded_frame = av_frame_alloc();
    return player->audio_decoder && player->decoded_frame;
}

void feed(StreamPlayer* player, int channels, int frames)
{
    std::vector<int16_t> samples(static_cast<size_t>(channels) * frames);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>((i * 37) % 2000);
    AVPacket* packet = av_packet_alloc();
    ASSERT_NE(packet, nullptr);
    ASSERT_EQ(av_new_packet(packet, static_cast<int>(samples.size() * 2)), 0);
    memcpy(packet->data, samples.data(), samples.size() * 2);
    player->decode_audio_packet(packet);
    av_packet_free(&packet);
}

TEST(PlayerSound, TwoPlayersConvertingAtOnceDoNotDisturbEachOther)
{
    // Upsampling holds samples back between packets; a converter rebuilt
    // between two packets loses them, so the output count shows any
    // disturbance.
    const int PACKETS = 12;
    const int FRAMES = 441;
    StreamPlayer alone;
    ASSERT_TRUE(give_decoder(&alone, 2, 22050));
    for (int p = 0; p < PACKETS; ++p)
        feed(&alone, 2, FRAMES);
    const int64_t expected = alone.stats.audio_bytes.load();
    ASSERT_GT(expected, 0);

    StreamPlayer first;
    StreamPlayer second;
    ASSERT_TRUE(give_decoder(&first, 2, 22050));
    ASSERT_TRUE(give_decoder(&second, 1, 16000));
    for (int p = 0; p < PACKETS; ++p) {
        feed(&first, 2, FRAMES);
        feed(&second, 1, FRAMES);
    }
    EXPECT_EQ(first.stats.audio_bytes.load(), expected);

    // Stop frees the converter and what it was built for.
    first.stop();
    EXPECT_EQ(first.resampler, nullptr);
    EXPECT_EQ(first.resampler_input, nullptr);
}

}  // namespace
