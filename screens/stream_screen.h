// The stream screen: connect spinner, live video with fade-in, mode overlays,
// return to the menu, and the stream-lost box.
//   draw_stream_screen            one frame, on the render thread, for the chosen item
//   draw_busy_spinner             the turning ring segment in the bottom-right corner
//   compute_video_rect            where a picture of the stream's size goes in the window
//   stream_frame_covers_window    the coming frame's video hides every pixel beneath it
//   release_stream_screen_resources   the last video picture, at shutdown
//   stream_screen_use_ports       what the screen talks to (tests put a double there)
//   stream_screen_phase           where the current visit stands
#pragma once
#include <windows.h>
#include <d2d1.h>
#include <atomic>
#include <cstdint>

enum StreamPhase : int32_t { STREAM_IDLE = 0, STREAM_CONNECTING = 1, STREAM_STREAMING = 2 };

// Once the stream has opened, this long without a picture handed out means
// the stream is lost: about what 1000 frames took at the platform's default
// timer pacing.
constexpr int64_t STALL_LIMIT_MS = 15000;

// Screen position of the system cursor when play mode began. Stored before
// g_play_mode is set with release ordering; the input sender puts the cursor
// back here.
extern std::atomic<POINT> g_capture_center;

// Everything the stream screen uses outside the render thread: the connect
// thread, the player, the stream-lost box and the clock.
class StreamScreenPorts {
public:
    virtual ~StreamScreenPorts() = default;
    virtual bool connect_thread_running() = 0;
    // Starts a connect thread; false when none could be made to run.
    virtual bool start_connect_thread() = 0;
    // A ConnectResult: 0 pending, 1 opened, -1 failed.
    virtual int32_t connect_result() = 0;
    virtual void reset_connect_result() = 0;
    virtual ID2D1Bitmap* take_frame_bitmap() = 0;
    virtual int32_t video_width() = 0;
    virtual int32_t video_height() = 0;
    virtual bool stream_lost(int64_t now_ticks) = 0;
    virtual void stop_player() = 0;
    // Returns once the user has closed the box.
    virtual void show_lost_box() = 0;
    virtual int64_t now_ticks() = 0;
};

// Null restores the program's own ports (connect_thread, g_player, a message
// box owned by the main window, the performance counter).
void stream_screen_use_ports(StreamScreenPorts* ports);

void draw_stream_screen(int32_t item);
void draw_busy_spinner(float angle);
// Where the current visit stands (render thread).
StreamPhase stream_screen_phase();

// Scales the picture to the window's width and centres it vertically, so it
// is never squeezed or flipped. False (nothing to draw) for an empty picture
// or window.
bool compute_video_rect(int32_t window_width, int32_t window_height, int32_t video_width, int32_t video_height,
                        D2D1_RECT_F* rect);

// True when the stream frame about to be drawn puts an opaque picture over
// the whole client area, so filling the background first would change no
// pixel. Render thread, before the frame.
bool stream_frame_covers_window(int32_t client_width, int32_t client_height);

// Shutdown, after the render thread has ended.
void release_stream_screen_resources();
