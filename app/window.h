// The borderless main window and its procedure.
//   create_main_window   register class, create, show, place
//   set_window_drag      begin/end a title-bar drag
//   main_window_proc     mouse state, drag, resize correction, shutdown
//   make_rect / mouse_in_rect
//   edge_past_screen     the placement test of a windowed window's right or
//                        bottom edge
#pragma once
#include <windows.h>
#include <d2d1.h>
#include <atomic>
#include <cstdint>

extern HWND g_main_window;
extern HWND g_window_z_order;
extern std::atomic<int32_t> g_mouse_x;
extern std::atomic<int32_t> g_mouse_y;
extern std::atomic<int32_t> g_left_button;
extern std::atomic<int32_t> g_middle_button;
extern std::atomic<int32_t> g_right_button;
extern bool g_dragging;
extern POINT g_drag_cursor;
extern RECT g_saved_window_rect;

extern const wchar_t* const MAIN_WINDOW_TITLE;

bool create_main_window(int32_t x, int32_t y, int32_t width, int32_t height, const wchar_t* name, WNDPROC proc,
                        HINSTANCE instance);
void set_window_drag(bool begin);
LRESULT CALLBACK main_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
D2D1_RECT_F* make_rect(D2D1_RECT_F* rect, int32_t x, int32_t y, int32_t width, int32_t height);
bool mouse_in_rect(const D2D1_RECT_F* rect);
// The sum is formed in unsigned arithmetic, where it wraps instead of
// overflowing for any configured position, and a sum below zero counts as off
// screen. Constant-evaluable, so a test can prove it free of overflow.
constexpr bool edge_past_screen(int32_t start, int32_t size, int32_t screen_size)
{
    return static_cast<uint32_t>(start) + static_cast<uint32_t>(size) > static_cast<uint32_t>(screen_size);
}
