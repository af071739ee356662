// Decoded pictures of any size and format end up as pictures of the size
// noted at opening, and reach the render thread as Direct2D bitmaps.
#include <gtest/gtest.h>

#include <cstring>

#include "../graphics/d2d_canvas.h"
#include "player/stream_player.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace {

const int32_t NOTED_WIDTH = 64;
const int32_t NOTED_HEIGHT = 48;

// Solid pure colours in limited-range BT.601.
struct Yuv {
    uint8_t y, u, v;
};
const Yuv RED = {81, 90, 240};
const Yuv BLUE = {41, 240, 110};

class HandOverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        player.frame_width.store(NOTED_WIDTH);
        player.frame_height.store(NOTED_HEIGHT);
        player.decoded_frame = av_frame_alloc();
        ASSERT_NE(player.decoded_frame, nullptr);
    }
    void TearDown() override { player.stop(); }

    // A decoded picture of the given size and planar YUV format, all one colour.
    void decode_solid(int width, int height, AVPixelFormat format, Yuv colour = RED)
    {
        AVFrame* frame = player.decoded_frame;
        av_frame_unref(frame);
        frame->width = width;
        frame->height = height;
        frame->format = format;
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        int chroma_height = format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height;
        memset(frame->data[0], colour.y, static_cast<size_t>(frame->linesize[0]) * height);
        memset(frame->data[1], colour.u, static_cast<size_t>(frame->linesize[1]) * chroma_height);
        memset(frame->data[2], colour.v, static_cast<size_t>(frame->linesize[2]) * chroma_height);
    }

    // The newest complete slot's pixels, or null.
    const uint8_t* newest_pixels()
    {
        int32_t slot = player.ring.newest_complete();
        if (slot < 0)
            return nullptr;
        EXPECT_EQ(player.ring.frames[slot].size, NOTED_WIDTH * NOTED_HEIGHT * 4);
        return player.ring.frames[slot].pixels;
    }

    static bool all_red(const uint8_t* bgra)
    {
        for (int32_t i = 0; i < NOTED_WIDTH * NOTED_HEIGHT; ++i) {
            const uint8_t* p = bgra + 4 * i;
            if (p[0] > 40 || p[1] > 40 || p[2] < 215)
                return false;
        }
        return true;
    }

    // Draws the bitmap over a background of another colour, so a bitmap that
    // draws nothing shows, and expects the picture's solid colour: its
    // channel high, the background's low.
    static void draw_and_expect(D2dCanvas& canvas, ID2D1Bitmap* bitmap, uint8_t (*high)(uint32_t),
                                uint8_t (*low)(uint32_t), D2D1::ColorF background)
    {
        canvas.begin(background);
        canvas.target()->DrawBitmap(bitmap);
        ASSERT_EQ(canvas.end(), S_OK);
        for (int32_t y = 0; y < NOTED_HEIGHT; y += 7) {
            for (int32_t x = 0; x < NOTED_WIDTH; x += 7) {
                uint32_t pixel = canvas.pixel(x, y);
                EXPECT_GT(high(pixel), 215) << x << "," << y;
                EXPECT_LT(low(pixel), 40) << x << "," << y;
            }
        }
    }

    StreamPlayer player;
};

TEST_F(HandOverTest, PicturesOfOtherSizesAndFormatsAreConvertedToTheNotedSize)
{
    const struct {
        int width;
        int height;
        AVPixelFormat format;
    } pictures[] = {
        {NOTED_WIDTH, NOTED_HEIGHT, AV_PIX_FMT_YUV420P},
        {1920, 1080, AV_PIX_FMT_YUV420P},  // larger than the ring's slots
        {17, 9, AV_PIX_FMT_YUV420P},       // smaller, odd sizes
        {NOTED_WIDTH, NOTED_HEIGHT, AV_PIX_FMT_YUV444P},
    };
    uint32_t completed = 0;
    for (const auto& p : pictures) {
        decode_solid(p.width, p.height, p.format);
        player.convert_picture();
        EXPECT_EQ(player.stats.pictures_completed.load(), ++completed) << p.width << "x" << p.height;
        const uint8_t* pixels = newest_pixels();
        ASSERT_NE(pixels, nullptr);
        EXPECT_TRUE(all_red(pixels)) << p.width << "x" << p.height;
    }
}

TEST_F(HandOverTest, PicturesWithoutUsableSizeAreDropped)
{
    decode_solid(NOTED_WIDTH, NOTED_HEIGHT, AV_PIX_FMT_YUV420P);
    player.decoded_frame->width = 0;
    player.convert_picture();
    player.decoded_frame->width = NOTED_WIDTH;
    player.decoded_frame->height = -4;
    player.convert_picture();
    EXPECT_EQ(player.stats.pictures_dropped.load(), 2u);
    EXPECT_EQ(player.stats.pictures_completed.load(), 0u);
    EXPECT_EQ(player.ring.write_index.load(), 0);
}

TEST_F(HandOverTest, BitmapShowsTheRingPictureAndNothingAfterStop)
{
    D2dCanvas canvas(NOTED_WIDTH, NOTED_HEIGHT);
    ASSERT_TRUE(canvas.ready());
    EXPECT_EQ(player.take_frame_bitmap(), nullptr);  // nothing yet

    // The first picture, although the render thread asked before it.
    decode_solid(NOTED_WIDTH, NOTED_HEIGHT, AV_PIX_FMT_YUV420P);
    player.convert_picture();
    ID2D1Bitmap* bitmap = player.take_frame_bitmap();
    ASSERT_NE(bitmap, nullptr);
    D2D1_SIZE_U size = bitmap->GetPixelSize();
    EXPECT_EQ(static_cast<int32_t>(size.width), NOTED_WIDTH);
    EXPECT_EQ(static_cast<int32_t>(size.height), NOTED_HEIGHT);

    draw_and_expect(canvas, bitmap, channel_red, channel_blue, D2D1::ColorF(0.0f, 0.0f, 1.0f));
    bitmap->Release();

    // The newest picture again while nothing newer is complete.
    bitmap = player.take_frame_bitmap();
    ASSERT_NE(bitmap, nullptr);
    bitmap->Release();

    // A newer picture of the same size refills the bitmap the player keeps.
    decode_solid(NOTED_WIDTH, NOTED_HEIGHT, AV_PIX_FMT_YUV420P, BLUE);
    player.convert_picture();
    ID2D1Bitmap* refilled = player.take_frame_bitmap();
    ASSERT_NE(refilled, nullptr);
    EXPECT_EQ(refilled, bitmap);
    draw_and_expect(canvas, refilled, channel_blue, channel_red, D2D1::ColorF(1.0f, 0.0f, 0.0f));
    refilled->Release();

    player.stop();
    EXPECT_EQ(player.take_frame_bitmap(), nullptr);
}

}  // namespace
