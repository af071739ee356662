// The video decoder as the player opens it hands each picture on as soon as
// its packet has been decoded: a server that sends one picture every few
// seconds (or a remote-play screen at 30 pictures a second) must not see its
// pictures held back behind later ones.
#include <gtest/gtest.h>

#include <cstring>

#include "player/stream_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

const int32_t PICTURE_SIZE = 16;

// Twelve 16x16 H.264 baseline pictures, one access unit each, as the RTSP
// demuxer hands them over: a key picture with its parameter sets, then
// predicted ones. Made with GStreamer (videotestsrc pattern=ball ! x264enc
// tune=zerolatency key-int-max=300 ! profile=baseline, alignment=au), the
// encoder's SEI and access-unit delimiters left out.
const uint8_t PICTURES[] = {
    0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xc0, 0x15, 0xda, 0x7b, 0x01, 0x6a, 0x0c, 0x0c, 0x0d, 0x4a, 0x00, 0x00,
    0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x00, 0x79, 0x1e, 0x2c, 0x5d, 0x40, 0x00, 0x00, 0x00, 0x01, 0x68, 0xce,
    0x3c, 0x80, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x06, 0xa8, 0x93, 0x0a, 0x00, 0x03, 0xe4, 0xd8,  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9a, 0x20, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9a, 0x40, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9a, 0x60, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9a, 0x80, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9a, 0xa0, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9a, 0xc0, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9a, 0xe0, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9b, 0x00, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9b, 0x20, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9b, 0x40, 0x1a, 0xa5,                                                  //
    0x00, 0x00, 0x00, 0x01, 0x41, 0x9b, 0x60, 0x1a, 0xa5,
};
const int KEY_PICTURE_BYTES = 53;
const int PREDICTED_PICTURE_BYTES = 9;
const int PICTURE_COUNT = 1 + (static_cast<int>(sizeof(PICTURES)) - KEY_PICTURE_BYTES) / PREDICTED_PICTURE_BYTES;

// A demuxer's view of the stream: one H.264 video stream of the fixture's size.
class VideoDecodingTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        input = avformat_alloc_context();
        ASSERT_NE(input, nullptr);
        AVStream* stream = avformat_new_stream(input, nullptr);
        ASSERT_NE(stream, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        stream->codecpar->codec_id = AV_CODEC_ID_H264;
        stream->codecpar->width = PICTURE_SIZE;
        stream->codecpar->height = PICTURE_SIZE;
        stream->time_base = AVRational{1, 90000};
        player.frame_width.store(PICTURE_SIZE);
        player.frame_height.store(PICTURE_SIZE);
        player.decoded_frame = av_frame_alloc();
        packet = av_packet_alloc();
        ASSERT_NE(player.decoded_frame, nullptr);
        ASSERT_NE(packet, nullptr);
    }
    void TearDown() override
    {
        player.stop();
        av_packet_free(&packet);
        avformat_free_context(input);
    }

    void feed(const uint8_t* data, int size)
    {
        ASSERT_EQ(av_new_packet(packet, size), 0);
        memcpy(packet->data, data, size);
        player.decode_video_packet(packet);
    }

    StreamPlayer player;
    AVFormatContext* input = nullptr;
    AVPacket* packet = nullptr;
};

TEST_P(VideoDecodingTest, EachPictureIsHandedOnOnceItsOwnPacketIsDecoded)
{
    if (GetParam())
        av_dict_set(&player.codec_options, "threads", GetParam(), 0);
    ASSERT_EQ(player.open_stream_component(input, 0), 0);
    ASSERT_NE(player.video_decoder, nullptr);

    const uint8_t* next = PICTURES;
    for (int picture = 1; picture <= PICTURE_COUNT; ++picture) {
        const int bytes = picture == 1 ? KEY_PICTURE_BYTES : PREDICTED_PICTURE_BYTES;
        feed(next, bytes);
        next += bytes;
        int32_t slot = player.ring.acquire_read();
        ASSERT_GE(slot, 0) << "no picture after packet " << picture << " (decoder threads "
                           << player.video_decoder->thread_count << ")";
        EXPECT_EQ(player.ring.frames[slot].sequence.load(), static_cast<uint32_t>(picture))
            << "the picture of packet " << picture << " is held back (decoder threads "
            << player.video_decoder->thread_count << ")";
        player.ring.release_read(slot, true);
    }
    EXPECT_EQ(next, PICTURES + sizeof(PICTURES));
}

// The program's own setting ("auto": threads by the machine's core count),
// and a fixed count, so the check also bites on a one-core machine.
INSTANTIATE_TEST_SUITE_P(ThreadSettings, VideoDecodingTest, ::testing::Values(nullptr, "4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param ? "Threads" : "Auto") + (info.param ? info.param : "");
                         });

}  // namespace
