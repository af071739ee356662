// The stream screen: connect spinner, live video with fade-in, mode overlays,
// return to the menu, and the stream-lost box.
//   draw_stream_screen   one frame, on the render thread, for the chosen item
//   draw_busy_spinner    the turning ring segment in the bottom-right corner
//   compute_video_rect   where a picture of the stream's size goes in the window
//   stall_frame_step     one frame's effect on the stall count
#pragma once
#include <windows.h>
#include <d2d1.h>
#include <atomic>
#include <cstdint>

enum StreamPhase : int32_t { STREAM_IDLE = 0, STREAM_CONNECTING = 1, STREAM_STREAMING = 2 };

// Frames in a row without a new picture, once the stream is open, after which the
// stream counts as lost.
constexpr int32_t STALL_LIMIT_FRAMES = 1000;

// Screen position of the system cursor when play mode began. Stored before
// g_play_mode is set with release ordering; the input sender puts the cursor
// back here.
extern std::atomic<POINT> g_capture_center;

void draw_stream_screen(int32_t item);
void draw_busy_spinner(float angle);

// Scales the picture to the window's width and centres it vertically, so it
// is never squeezed or flipped. False (nothing to draw) for an empty picture
// or window.
bool compute_video_rect(int32_t window_width, int32_t window_height, int32_t video_width, int32_t video_height,
                        D2D1_RECT_F* rect);

// One playing frame's effect on the count of frames without a new picture
// from the stream: a new picture clears it. True when the count has passed
// STALL_LIMIT_FRAMES. Connecting frames are never counted.
bool stall_frame_step(int32_t* stall_frames, bool new_picture);
