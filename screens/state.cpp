/*
 * Defines the state shared between threads with its start values: the interactive menu, no item
 * chosen, no mode active and no quit requested.
 */
#include "screens/screens.h"

std::atomic<int32_t> g_screen_state{SCREEN_MENU};
std::atomic<int32_t> g_selected_item{ITEM_NONE};
std::atomic<bool> g_quit_requested{false};
std::atomic<bool> g_play_mode{false};
std::atomic<bool> g_view_mode{false};
std::atomic<bool> g_video_shown{false};
// Read by benchmarks only (frame-rate measurements).
std::atomic<uint32_t> g_frames_drawn{0};
// While this stays null, the render loop skips the observer call after each frame.
std::atomic<void (*)()> g_frame_observer{nullptr};
