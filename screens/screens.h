// Screen and mode state shared by the render thread, the window procedure and
// the input sender, plus the entry points of the screens subsystem.
//   render_thread                 thread entry: the frame loop
//   create_graphics_resources     all screen assets, once, main thread
//   release_graphics_resources    at window destruction, after the workers
//   clear_background              first drawing of every frame
#pragma once
#include <windows.h>
#include <atomic>
#include <cstdint>

enum ScreenState : int32_t { SCREEN_MENU = 0, SCREEN_MENU_FADING = 1, SCREEN_STREAM = 2 };
enum MenuItem : int32_t { ITEM_NONE = -1, ITEM_PLAY = 0, ITEM_VIEW = 1, ITEM_NO_FUNCTION = 2, ITEM_EXIT = 3 };

extern std::atomic<int32_t> g_screen_state;
extern std::atomic<int32_t> g_selected_item;
extern std::atomic<bool> g_quit_requested;
extern std::atomic<bool> g_play_mode;
extern std::atomic<bool> g_view_mode;
extern std::atomic<bool> g_video_shown;

// Frames the render thread has finished (one per BeginDraw/EndDraw pass);
// nothing in the program reads it, it exists so benchmarks can measure the
// frame rate of the real render loop.
extern std::atomic<uint32_t> g_frames_drawn;
// Called on the render thread after each frame has been presented, when set;
// nothing in the program sets it (benchmarks time what the window shows).
extern std::atomic<void (*)()> g_frame_observer;

// Title-bar height in pixels; written once before the render thread starts.
extern float g_top_bar_height;

DWORD WINAPI render_thread(LPVOID unused);
bool create_graphics_resources(HWND window);
void release_graphics_resources();
void clear_background();
