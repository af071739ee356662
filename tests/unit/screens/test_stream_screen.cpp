// The stream screen's placement of the picture, and its visit as a state
// machine driven frame by frame against a double of the connect thread, the
// player, the stream-lost box and the clock.
#include <vector>

#include "screen_fixture.h"
#include "app/win_helpers.h"
#include "player/stream_player.h"
#include "screens/stream_screen.h"

namespace {

// Window and picture sizes in, and the rectangle's expected edges out.
struct VideoRectCase {
    const char* name;
    int32_t window_w, window_h, video_w, video_h;
    float left, top, right, bottom;
};

// Width always fills the window and height follows the picture's aspect. Worked: 1920 x 800 in
// 1280 x 720 scales by 2/3 to 533.33 high, top (720 - 533.33)/2 = 93.33, bottom 626.67; 1280 x
// 1024 in 1280 x 720 stays 1024 high and overflows evenly, top -152, bottom 872.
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
        // Top and bottom come out of a division, hence the 1e-3 tolerance below where left and
        // right are exact.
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

// A zero window side or a zero or negative picture side yields false.
TEST(ComputeVideoRect, EmptyPictureOrWindowDrawsNothing)
{
    const int32_t cases[][4] = {
        {1280, 720, 0, 720}, {1280, 720, 1280, 0}, {1280, 720, -1280, 720}, {0, 720, 1280, 720}, {1280, 0, 1280, 720},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << "x" << c[1] << " window, " << c[2] << "x" << c[3] << " picture");
        // Prefilled with 1, 2, 3, 4 so a write of any kind would show in the two checks below.
        D2D1_RECT_F rect = D2D1::RectF(1, 2, 3, 4);
        EXPECT_FALSE(compute_video_rect(c[0], c[1], c[2], c[3], &rect));
        EXPECT_FLOAT_EQ(rect.left, 1.0f);  // untouched
        EXPECT_FLOAT_EQ(rect.bottom, 4.0f);
    }
}

// --- the visit as a state machine ----------------------------------------------------

// Stands in for the connect thread, the player, the box and the clock. Its
// pictures are 1x1 bitmaps on the test's render target; it keeps a reference
// to the last one so tests can see who else still holds it.
class PortsDouble : public StreamScreenPorts {
public:
    // The destructor drops only the double's own reference; any reference handed to the screen is
    // the screen's to release.
    ~PortsDouble() override { release(picture_); }

    bool connect_thread_running() override { return thread_running; }
    // Each call counts as an attempt; a successful start sets the result back to CONNECT_PENDING,
    // so the frame that starts the thread sees no result even if its Frame row gave one.
    bool start_connect_thread() override
    {
        ++start_attempts;
        if (thread_starts)
            result = CONNECT_PENDING;
        return thread_starts;
    }
    int32_t connect_result() override { return result; }
    void reset_connect_result() override { result = CONNECT_PENDING; }
    // Each ready picture is a fresh bitmap; the previous one loses the double's reference first.
    // The extra AddRef gives the caller its own reference while the double keeps one for
    // picture_holders.
    ID2D1Bitmap* take_frame_bitmap() override
    {
        if (!picture_ready)
            return nullptr;
        release(picture_);
        const uint32_t pixel = 0xff20a040u;
        if (!gfx_create_bitmap_bgrx(&pixel, 1, 1, &picture_))
            return nullptr;
        picture_->AddRef();
        return picture_;
    }
    int32_t video_width() override { return video_w; }
    int32_t video_height() override { return video_h; }
    bool stream_lost(int64_t) override { return lost; }
    void stop_player() override { ++stops; }
    void show_lost_box() override { ++boxes; }
    // Tests give time in milliseconds; ticks_from_ms turns it into the screen's tick unit.
    int64_t now_ticks() override { return ticks_from_ms(now_ms); }

    // References to the last picture other than the double's own.
    ULONG picture_holders()
    {
        if (!picture_)
            return 0;
        picture_->AddRef();
        return picture_->Release() - 1;
    }

    bool thread_running = false;
    // Set to false, every start_connect_thread call fails and still counts as an attempt.
    bool thread_starts = true;
    int32_t result = CONNECT_PENDING;
    bool picture_ready = false;
    bool lost = false;
    int64_t now_ms = 0;
    int32_t video_w = 1280;
    int32_t video_h = 720;
    int start_attempts = 0;
    int stops = 0;
    int boxes = 0;

private:
    ID2D1Bitmap* picture_ = nullptr;
};

// One frame's world, and what the screen must show afterwards. Unset
// expectations (-1) are not checked.
struct Frame {
    const char* what;
    int32_t result;  // connect result the double reports
    bool picture;
    bool lost;
    int64_t at_ms;
    bool thread_running = false;
    bool thread_starts = true;
    bool middle_button = false;
    int32_t phase = -1;      // StreamPhase after the frame
    int32_t on_screen = -1;  // 1 still on the stream screen, 0 back in the menu
    int32_t start_attempts = -1;
    int32_t boxes = -1;
};

// Each test runs against the double: SetUp installs it as the screen's ports and TearDown
// uninstalls it only after the screen's resources are released.
class StreamVisitTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        stream_screen_use_ports(&ports_);
        // The middle button is the key Frame rows call special; it starts up so no visit leaves by
        // accident.
        g_middle_button.store(0);
    }
    void TearDown() override
    {
        // Leaves whatever visit is still open, as the no-function item does.
        if (g_screen_state.load() == SCREEN_STREAM)
            frame(ITEM_NO_FUNCTION);
        // The screen can still hold the last picture after leaving, so this runs while the double
        // and the canvas target still exist.
        release_stream_screen_resources();
        stream_screen_use_ports(nullptr);
        g_middle_button.store(0);
        ScreenTest::TearDown();
    }

    void frame(int32_t item)
    {
        // The magenta start shows any pixel the screen did not draw over.
        canvas_.begin(D2D1::ColorF(1.0f, 0.0f, 1.0f));
        draw_stream_screen(item);
        canvas_.end();
    }

    // Each row's world is copied into the double before its frame is drawn. The frame uses the
    // current g_selected_item rather than the argument, since leaving sets it to ITEM_NONE.
    // Expectations of -1 are skipped.
    void run(int32_t item, const std::vector<Frame>& frames)
    {
        g_screen_state.store(SCREEN_STREAM);
        g_selected_item.store(item);
        for (const Frame& f : frames) {
            SCOPED_TRACE(f.what);
            ports_.result = f.result;
            ports_.picture_ready = f.picture;
            ports_.lost = f.lost;
            ports_.now_ms = f.at_ms;
            ports_.thread_running = f.thread_running;
            ports_.thread_starts = f.thread_starts;
            g_middle_button.store(f.middle_button ? 1 : 0);
            frame(g_selected_item.load());
            if (f.phase >= 0) {
                EXPECT_EQ(stream_screen_phase(), f.phase);
            }
            if (f.on_screen >= 0) {
                EXPECT_EQ(g_screen_state.load() == SCREEN_STREAM, f.on_screen == 1);
            }
            if (f.start_attempts >= 0) {
                EXPECT_EQ(ports_.start_attempts, f.start_attempts);
            }
            if (f.boxes >= 0) {
                EXPECT_EQ(ports_.boxes, f.boxes);
            }
        }
    }

    // Frames every `step_ms` from `from_ms` to `to_ms`, a picture on every
    // `picture_every_ms` (0: none), none of them expected to end the visit.
    static void add_playing(std::vector<Frame>* frames, int64_t from_ms, int64_t to_ms, int64_t step_ms,
                            int64_t picture_every_ms)
    {
        // Inclusive of to_ms when the steps land on it: 20 to 10000 by 500 gives 20, 520, through
        // 9520. Every row expects STREAM_STREAMING, still on screen, one start attempt and no box,
        // so it fits only after a single successful start.
        for (int64_t t = from_ms; t <= to_ms; t += step_ms) {
            // Worked: from 10010 by 500 with pictures every 5000 gives pictures at 10010, 15010,
            // through 70010, thirteen in all.
            bool picture = picture_every_ms > 0 && (t - from_ms) % picture_every_ms == 0;
            frames->push_back(
                Frame{"playing", CONNECT_OPENED, picture, false, t, false, true, false, STREAM_STREAMING, 1, 1, 0});
        }
    }

    PortsDouble ports_;
};

const int32_t PENDING = CONNECT_PENDING;
const int32_t OPENED = CONNECT_OPENED;
const int32_t FAILED = CONNECT_FAILED;

TEST_F(StreamVisitTest, ConnectOpenStreamAndReturnByTheSpecialKey)
{
    // Leaving stops the player once and resets the connect result to CONNECT_PENDING, so the next
    // visit cannot read this one's outcome.
    run(ITEM_PLAY,
        {
            {"first frame starts the connection", PENDING, false, false, 0, false, true, false, STREAM_CONNECTING, 1, 1,
             0},
            {"the key does nothing while connecting", PENDING, false, false, 10, false, true, true, STREAM_CONNECTING,
             1, 1, 0},
            {"opened: one frame of overlays", OPENED, false, false, 20, false, true, false, STREAM_CONNECTING, 1, 1, 0},
            {"streaming", OPENED, true, false, 30, false, true, false, STREAM_STREAMING, 1, 1, 0},
            {"the special key returns", OPENED, false, false, 40, false, true, true, STREAM_IDLE, 0, 1, 0},
        });
    EXPECT_EQ(ports_.stops, 1) << "leaving stops the player";
    EXPECT_FALSE(g_play_mode.load());
    EXPECT_EQ(g_selected_item.load(), ITEM_NONE);
    EXPECT_EQ(ports_.result, CONNECT_PENDING);
}

// The double lives across both runs, so attempts reach 2 and stops 2: one stop per visit left.
TEST_F(StreamVisitTest, FailedOrUnstartableConnectionsReturnWithoutBox)
{
    run(ITEM_VIEW, {
                       {"connecting", PENDING, false, false, 0, false, true, false, STREAM_CONNECTING, 1, 1, 0},
                       {"refused", FAILED, false, false, 10, false, true, false, STREAM_IDLE, 0, 1, 0},
                   });
    // The start fails in the first frame and the visit leaves at once with phase STREAM_IDLE.
    run(ITEM_VIEW, {
                       {"no connect thread can be made to run", PENDING, false, false, 0, false, false, false,
                        STREAM_IDLE, 0, 2, 0},
                   });
    EXPECT_EQ(ports_.stops, 2);
}

TEST_F(StreamVisitTest, WaitsForAnEarlierConnectThreadBeforeStartingItsOwn)
{
    // While an earlier thread runs no attempt is made and even an OPENED result is ignored; the
    // screen stays, idle, until that thread is gone.
    run(ITEM_VIEW,
        {
            {"earlier thread still there", FAILED, false, false, 0, true, true, false, STREAM_IDLE, 1, 0, 0},
            {"its late result is not taken", OPENED, false, false, 10, true, true, false, STREAM_IDLE, 1, 0, 0},
            {"gone: this visit's attempt starts", PENDING, false, false, 20, false, true, false, STREAM_CONNECTING, 1,
             1, 0},
        });
}

// The stall clock starts at the opening frame at 20000, not at the first frame at 0. Playing rows
// run up to at most 20000 + STALL_LIMIT_MS and keep the stream; 1 ms past it the visit ends with
// one box.
TEST_F(StreamVisitTest, LostOnlyAfterFifteenSecondsWithoutAnyPictureFromTheOpening)
{
    // A slow opening (20 s of connecting frames) does not count.
    std::vector<Frame> frames = {
        {"connecting", PENDING, false, false, 0, false, true, false, STREAM_CONNECTING, 1, 1, 0},
        {"still connecting", PENDING, false, false, 20000, false, true, false, STREAM_CONNECTING, 1, 1, 0},
        {"opened", OPENED, false, false, 20000, false, true, false, STREAM_CONNECTING, 1, 1, 0},
    };
    add_playing(&frames, 20010, 20000 + STALL_LIMIT_MS, 250, 0);
    frames.push_back({"just past the limit", OPENED, false, false, 20001 + STALL_LIMIT_MS, false, true, false,
                      STREAM_IDLE, 0, 1, 1});
    run(ITEM_PLAY, frames);
    EXPECT_EQ(ports_.stops, 2) << "stopped for the box, and again on leaving";
    EXPECT_FALSE(g_play_mode.load());
}

// The gap from the opening at 10 ms to the first picture at 10010 ms is 10000 ms, and later gaps
// are 5000 ms; neither ends the visit.
TEST_F(StreamVisitTest, SparsePicturesKeepTheStreamForAMinute)
{
    // A picture every 5 s, and a first picture 10 s after the opening.
    std::vector<Frame> frames = {
        {"connecting", PENDING, false, false, 0, false, true, false, STREAM_CONNECTING, 1, 1, 0},
        {"opened", OPENED, false, false, 10, false, true, false, STREAM_CONNECTING, 1, 1, 0},
    };
    add_playing(&frames, 20, 10000, 500, 0);
    add_playing(&frames, 10010, 70010, 500, 5000);
    run(ITEM_VIEW, frames);
    EXPECT_EQ(ports_.boxes, 0);
}

TEST_F(StreamVisitTest, ThePlayersEvidenceEndsTheStreamAtOnce)
{
    // A lost report from the player ends the visit in that frame even though pictures keep
    // arriving.
    run(ITEM_PLAY,
        {
            {"connecting", PENDING, false, false, 0, false, true, false, STREAM_CONNECTING, 1, 1, 0},
            {"opened", OPENED, false, false, 10, false, true, false, STREAM_CONNECTING, 1, 1, 0},
            {"pictures", OPENED, true, false, 20, false, true, false, STREAM_STREAMING, 1, 1, 0},
            {"the player says the server is gone", OPENED, true, true, 30, false, true, false, STREAM_IDLE, 0, 1, 1},
        });
    EXPECT_EQ(ports_.picture_holders(), 0u) << "the box drops the last picture";
}

TEST_F(StreamVisitTest, NoFunctionItemLeavesInItsFirstFrame)
{
    // The no-function item makes no start attempt.
    run(ITEM_NO_FUNCTION, {{"first frame", PENDING, false, false, 0, false, true, false, STREAM_IDLE, 0, 0, 0}});
    EXPECT_EQ(ports_.stops, 1);
}

// --- video over the whole window -----------------------------------------------------

TEST_F(StreamVisitTest, FillIsLeftOutOnlyWhileAnOpaquePictureCoversTheWindow)
{
    // Window and picture share the canvas size, so the picture's rectangle is exactly the canvas.
    use_size(CANVAS_SIZE, CANVAS_SIZE);
    ports_.video_w = CANVAS_SIZE;
    ports_.video_h = CANVAS_SIZE;
    std::vector<Frame> frames = {
        {"connecting", PENDING, false, false, 0, false, true, false, STREAM_CONNECTING, 1, 1, 0},
        {"opened", OPENED, false, false, 10, false, true, false, STREAM_CONNECTING, 1, 1, 0},
        {"first picture", OPENED, true, false, 20, false, true, false, STREAM_STREAMING, 1, 1, 0},
    };
    run(ITEM_VIEW, frames);
    EXPECT_FALSE(stream_frame_covers_window(CANVAS_SIZE, CANVAS_SIZE)) << "still fading in";

    // The picture reaches full opacity after 50 more pictures.
    frames.clear();
    // Rows from 30 to 530 ms every 10 ms each carry a picture, 51 in all, after which the picture
    // covers the window.
    add_playing(&frames, 30, 30 + 50 * 10, 10, 10);
    run(ITEM_VIEW, frames);
    EXPECT_TRUE(stream_frame_covers_window(CANVAS_SIZE, CANVAS_SIZE));
    EXPECT_FALSE(stream_frame_covers_window(CANVAS_SIZE + 1, CANVAS_SIZE)) << "client area wider than drawn";
    // Only the picture's height changes; the square window then leaves room above and below the
    // picture.
    ports_.video_h = CANVAS_SIZE / 2;
    EXPECT_FALSE(stream_frame_covers_window(CANVAS_SIZE, CANVAS_SIZE)) << "bars above and below";
    ports_.video_h = CANVAS_SIZE;

    // Drawn without any fill, the frame holds no pixel of the magenta the
    // canvas starts with.
    ports_.picture_ready = false;
    frame(ITEM_VIEW);
    for (int32_t y = 0; y < CANVAS_SIZE; ++y) {
        for (int32_t x = 0; x < CANVAS_SIZE; ++x) {
            // ASSERT stops at the first uncovered pixel instead of reporting every one.
            ASSERT_NE(canvas_.pixel(x, y) & 0xffffffu, 0xff00ffu) << x << "," << y;
        }
    }
}

TEST_F(StreamVisitTest, LastPictureIsReleasedAtShutdown)
{
    run(ITEM_VIEW, {
                       {"connecting", PENDING, false, false, 0, false, true, false, STREAM_CONNECTING, 1, 1, 0},
                       {"opened", OPENED, false, false, 10, false, true, false, STREAM_CONNECTING, 1, 1, 0},
                       {"picture", OPENED, true, false, 20, false, true, false, STREAM_STREAMING, 1, 1, 0},
                   });
    // Leaving by the no-function item keeps the last picture; only release_stream_screen_resources
    // drops the screen's reference.
    frame(ITEM_NO_FUNCTION);
    EXPECT_EQ(ports_.picture_holders(), 1u) << "the last picture stays after leaving";
    release_stream_screen_resources();
    EXPECT_EQ(ports_.picture_holders(), 0u);
}

}  // namespace
