// Chunking of the stream's sound: the accumulator arithmetic, and the
// decode path with frames too large for one append (no sound device here, so
// chunks are counted, not played).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "player/stream_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace {

const int32_t CANARY_BYTES = 64;

// Accumulator with a guard area behind it.
struct Accumulator {
    std::vector<uint8_t> memory = std::vector<uint8_t>(PCM_BUFFER_BYTES + CANARY_BYTES, 0);
    int32_t fill = 0;
    uint8_t* data() { return memory.data(); }
    bool guard_intact() const
    {
        for (int32_t i = PCM_BUFFER_BYTES; i < PCM_BUFFER_BYTES + CANARY_BYTES; ++i)
            if (memory[i] != 0)
                return false;
        return true;
    }
};

// `frames` stereo 16-bit frames whose bytes count up from `seed`.
std::vector<uint8_t> packet_samples(int32_t frames, uint8_t seed)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

TEST(PcmAppend, ElevenPacketsOf1024FramesMakeOneChunkRepeatingHalfThePacket)
{
    Accumulator acc;
    for (int p = 0; p < 10; ++p) {
        std::vector<uint8_t> samples = packet_samples(1024, static_cast<uint8_t>(p));
        EXPECT_EQ(pcm_append(acc.data(), &acc.fill, samples.data(), 1024), 0) << "packet " << p + 1;
    }
    EXPECT_EQ(acc.fill, 40960);

    std::vector<uint8_t> last = packet_samples(1024, 200);
    EXPECT_EQ(pcm_append(acc.data(), &acc.fill, last.data(), 1024), 47104);
    EXPECT_EQ(acc.fill, 45056);
    EXPECT_EQ(0, memcmp(acc.data() + 40960, last.data(), 4096));
    EXPECT_EQ(0, memcmp(acc.data() + 45056, acc.data() + 43008, 2048));
}

TEST(PcmAppend, ChunkIsTheWholeAccumulatorWhenTheRepeatWouldNotFit)
{
    Accumulator acc;
    std::vector<uint8_t> nine = packet_samples(9 * 1024, 1);
    ASSERT_EQ(pcm_append(acc.data(), &acc.fill, nine.data(), 9 * 1024), 0);
    std::vector<uint8_t> big = packet_samples(10000, 2);
    EXPECT_EQ(pcm_append(acc.data(), &acc.fill, big.data(), 10000), PCM_BUFFER_BYTES);
    EXPECT_EQ(acc.fill, 36864 + 40000);
    // Nothing repeated: the tail stays the silence it was.
    for (int32_t i = acc.fill; i < PCM_BUFFER_BYTES; ++i)
        ASSERT_EQ(acc.data()[i], 0) << i;
    EXPECT_TRUE(acc.guard_intact());
}

TEST(PcmAppend, FullAppendOnTopOfTheThresholdFillsExactlyToTheEnd)
{
    Accumulator acc;
    std::vector<uint8_t> ten = packet_samples(10240, 3);
    ASSERT_EQ(pcm_append(acc.data(), &acc.fill, ten.data(), 10240), 0);
    ASSERT_EQ(acc.fill, PCM_CHUNK_THRESHOLD);
    EXPECT_EQ(pcm_append(acc.data(), &acc.fill, ten.data(), PCM_MAX_APPEND_FRAMES), PCM_BUFFER_BYTES);
    EXPECT_EQ(acc.fill, PCM_BUFFER_BYTES);
    EXPECT_TRUE(acc.guard_intact());
}

TEST(PcmAppend, OddFrameCountRepeatsWholeFramesOnly)
{
    Accumulator acc;
    std::vector<uint8_t> ten = packet_samples(10240, 4);
    ASSERT_EQ(pcm_append(acc.data(), &acc.fill, ten.data(), 10240), 0);
    std::vector<uint8_t> odd = packet_samples(1023, 5);
    int32_t chunk = pcm_append(acc.data(), &acc.fill, odd.data(), 1023);
    EXPECT_EQ(chunk, 40960 + 4092 + 511 * 4);
    EXPECT_EQ(chunk % 4, 0);
    EXPECT_EQ(0, memcmp(acc.data() + acc.fill, acc.data() + acc.fill - 2044, 2044));
}

TEST(PcmAppend, AppendsThatCouldOverrunAreRefusedUntouched)
{
    Accumulator acc;
    std::vector<uint8_t> huge = packet_samples(PCM_MAX_APPEND_FRAMES + 1, 6);
    EXPECT_EQ(pcm_append(acc.data(), &acc.fill, huge.data(), PCM_MAX_APPEND_FRAMES + 1), 0);
    EXPECT_EQ(acc.fill, 0);

    // An accumulator above the threshold has had its chunk and must be emptied first.
    acc.fill = PCM_CHUNK_THRESHOLD + 4;
    EXPECT_EQ(pcm_append(acc.data(), &acc.fill, huge.data(), 1), 0);
    EXPECT_EQ(acc.fill, PCM_CHUNK_THRESHOLD + 4);
    EXPECT_TRUE(acc.guard_intact());
    for (uint8_t b : acc.memory)
        ASSERT_EQ(b, 0);
}

// The player's decode path with an uncompressed decoder, which hands back one
// frame per packet whatever its size.
class AudioDecodeTest : public ::testing::Test {
protected:
    void TearDown() override { player.stop(); }

    void open_pcm_decoder(int channels, bool positioned, int rate)
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
        ASSERT_NE(codec, nullptr);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        ASSERT_NE(context, nullptr);
        if (positioned) {
            av_channel_layout_default(&context->ch_layout, channels);
        } else {
            context->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
            context->ch_layout.nb_channels = channels;
        }
        context->sample_rate = rate;
        ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
        player.audio_decoder = context;
        if (!player.decoded_frame)
            player.decoded_frame = av_frame_alloc();
        ASSERT_NE(player.decoded_frame, nullptr);
    }

    void feed(const std::vector<int16_t>& samples)
    {
        AVPacket* packet = av_packet_alloc();
        ASSERT_NE(packet, nullptr);
        ASSERT_EQ(av_new_packet(packet, static_cast<int>(samples.size() * 2)), 0);
        memcpy(packet->data, samples.data(), samples.size() * 2);
        player.decode_audio_packet(packet);
        EXPECT_EQ(packet->data, nullptr);  // the packet is always freed
        av_packet_free(&packet);
    }

    StreamPlayer player;
};

TEST_F(AudioDecodeTest, FrameLargerThanOneAppendIsSlicedIntoChunks)
{
    open_pcm_decoder(2, true, 44100);
    // 100000 stereo frames, ten times what one append may add.
    feed(std::vector<int16_t>(200000, 1000));
    // Same rate and format: every frame comes through, in slices that each
    // fit one append, so the accumulator never runs over.
    EXPECT_EQ(player.stats.audio_bytes.load(), 400000);
    EXPECT_GE(player.stats.audio_chunks.load(), 400000u / PCM_BUFFER_BYTES);
    EXPECT_LE(player.pcm_fill, PCM_CHUNK_THRESHOLD);
}

TEST_F(AudioDecodeTest, MonoWithoutChannelPositionsIsPlayedOnBothChannels)
{
    open_pcm_decoder(1, false, 44100);
    for (int p = 0; p < 5; ++p)
        feed(std::vector<int16_t>(1024, 8000));
    ASSERT_GT(player.pcm_fill, 0);
    ASSERT_LE(player.pcm_fill, PCM_CHUNK_THRESHOLD);
    const int16_t* out = reinterpret_cast<const int16_t*>(player.pcm_buffer);
    int32_t frames = player.pcm_fill / 4;
    for (int32_t i = frames / 2; i < frames; ++i) {
        ASSERT_NE(out[2 * i], 0) << i;
        ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
    }
}

TEST_F(AudioDecodeTest, RateChangeAloneRebuildsTheResampler)
{
    open_pcm_decoder(2, true, 22050);
    feed(std::vector<int16_t>(2 * 2205, 500));  // 0.1 s
    int32_t first = player.pcm_fill;
    EXPECT_GT(first, 4 * 4000);  // about 4410 frames at 44100 Hz

    // Same layout and format, another rate; the resampler is kept by the player.
    avcodec_free_context(&player.audio_decoder);
    open_pcm_decoder(2, true, 11025);
    feed(std::vector<int16_t>(2 * 1102, 500));  // another 0.1 s
    ASSERT_EQ(player.stats.audio_chunks.load(), 0u);
    // Taken as 22050 Hz it would give about 2205 frames, not about 4410.
    EXPECT_GT(player.pcm_fill - first, 4 * 4000);
}

}  // namespace
