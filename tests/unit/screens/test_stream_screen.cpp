#include <gtest/gtest.h>
#include "screens/stream_screen.h"

namespace {

struct VideoRectCase {
    const char* name;
    int32_t window_w, window_h, video_w, video_h;
    float left, top, right, bottom;
};

TEST(ComputeVideoRect, ScalesToWindowWidthAndCentresVertically)
{
    const VideoRectCase cases[] = {
        {"same size", 1280, 720, 1280, 720, 0.0f, 0.0f, 1280.0f, 720.0f},
        {"same aspect, larger", 1280, 720, 1920, 1080, 0.0f, 0.0f, 1280.0f, 720.0f},
        {"same aspect, smaller", 1920, 1080, 640, 360, 0.0f, 0.0f, 1920.0f, 1080.0f},
        {"wider picture", 1280, 720, 1920, 800, 0.0f, 93.33333f, 1280.0f, 626.66667f},
        {"wider picture, 4:3 window", 1024, 768, 1280, 720, 0.0f, 96.0f, 1024.0f, 672.0f},
        {"taller picture, same width", 1280, 720, 1280, 1024, 0.0f, -152.0f, 1280.0f, 872.0f},
        {"taller picture, scaled up", 1920, 1080, 640, 480, 0.0f, -180.0f, 1920.0f, 1260.0f},
    };
    for (const VideoRectCase& c : cases) {
        SCOPED_TRACE(c.name);
        D2D1_RECT_F rect{};
        ASSERT_TRUE(compute_video_rect(c.window_w, c.window_h, c.video_w, c.video_h, &rect));
        EXPECT_FLOAT_EQ(rect.left, c.left);
        EXPECT_NEAR(rect.top, c.top, 1e-3);
        EXPECT_FLOAT_EQ(rect.right, c.right);
        EXPECT_NEAR(rect.bottom, c.bottom, 1e-3);
        // The picture keeps its proportions and its orientation.
        EXPECT_LT(rect.top, rect.bottom);
        EXPECT_NEAR((rect.bottom - rect.top) / (rect.right - rect.left), static_cast<double>(c.video_h) / c.video_w,
                    1e-5);
    }
}

TEST(ComputeVideoRect, EmptyPictureOrWindowDrawsNothing)
{
    const int32_t cases[][4] = {
        {1280, 720, 0, 720}, {1280, 720, 1280, 0}, {1280, 720, -1280, 720}, {0, 720, 1280, 720}, {1280, 0, 1280, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << "x" << c[1] << " window, " << c[2] << "x" << c[3] << " picture");
        D2D1_RECT_F rect = D2D1::RectF(1, 2, 3, 4);
        EXPECT_FALSE(compute_video_rect(c[0], c[1], c[2], c[3], &rect));
        EXPECT_FLOAT_EQ(rect.left, 1.0f);  // untouched
        EXPECT_FLOAT_EQ(rect.bottom, 4.0f);
    }
}

// Runs frames and reports the frame (1-based) on which the stream counted as
// lost, or 0 when it never did.
int32_t run_frames(int32_t* stall, int32_t count, bool new_picture)
{
    for (int32_t i = 1; i <= count; ++i)
        if (stall_frame_step(stall, new_picture))
            return i;
    return 0;
}

TEST(StallFrameStep, LostOnlyAfterTheWholeAllowanceAndANewPictureRestartsIt)
{
    int32_t stall = 0;
    EXPECT_EQ(run_frames(&stall, STALL_LIMIT_FRAMES, false), 0);
    EXPECT_EQ(run_frames(&stall, 1, true), 0);
    EXPECT_EQ(stall, 0);
    EXPECT_EQ(run_frames(&stall, STALL_LIMIT_FRAMES + 5, false), STALL_LIMIT_FRAMES + 1);
}

}  // namespace
