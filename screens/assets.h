// Screen assets: every resource the screens draw or play with. Made once on
// the main thread before the render thread starts, released once after it has
// ended; only a lost render target makes the render thread rebuild the
// target's own resources.
//   create_graphics_resources          (screens.h) start-up, main thread
//   release_graphics_resources         (screens.h) window destruction
//   clear_background                   (screens.h) first drawing of every frame
//   recreate_render_target_resources   render thread, after EndDraw reported
//                                      D2DERR_RECREATE_TARGET
//   drawing_size / text_layout_size    W and H of the screens
#pragma once
#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>
#include <mmsystem.h>
#include <dsound.h>
#include <atomic>
#include <cstdint>
#include "screens/screens.h"

const int32_t MENU_ITEM_COUNT = 4;

struct DrawingSize {
    int32_t width;
    int32_t height;
};

// W and H of the screens: the configured window size, or the screen's in
// full-screen mode. For the window's own size, the title-bar gradient, the
// gear, the spinner, the video and the title lines only a positive
// `fullscreen` is full-screen mode; for the text sizes, the title-bar height
// and the menu layout any value other than 0 is.
DrawingSize drawing_size();
DrawingSize text_layout_size();

// The same object as the graphics layer's cached factory; released here only.
extern ID2D1Factory* g_d2d_factory;

extern float g_font_small;
extern float g_font_medium;
extern float g_font_large;
extern IDWriteTextFormat* g_text_small;
extern IDWriteTextFormat* g_text_medium;
extern IDWriteTextFormat* g_text_large;

extern ID2D1DCRenderTarget* g_render_target;
// Set when the render target could not be bound to the window's DC: nothing
// drawn on it would reach the window, so the render thread makes it again
// as it would a lost one. Render thread only, once it runs.
extern bool g_render_target_unbound;
extern ID2D1SolidColorBrush* g_brush_black;
extern ID2D1SolidColorBrush* g_brush_white;
extern ID2D1SolidColorBrush* g_brush_white80;
extern ID2D1SolidColorBrush* g_brush_white60;
extern ID2D1SolidColorBrush* g_brush_grey;
extern ID2D1GradientStopCollection* g_top_bar_stops;
extern ID2D1LinearGradientBrush* g_top_bar_brush;

extern ID2D1Bitmap* g_bmp_menu[MENU_ITEM_COUNT];
extern ID2D1Bitmap* g_bmp_play;
extern ID2D1Bitmap* g_bmp_view;
extern ID2D1Bitmap* g_bmp_logo;
extern ID2D1Bitmap* g_bmp_xbox;
extern ID2D1Bitmap* g_bmp_gear;

extern DSBUFFERDESC g_music_desc;
extern DSBUFFERDESC g_bleep_desc;
extern IDirectSoundBuffer* g_music;
extern IDirectSoundBuffer* g_bleep;

// Input device mask (1 keyboard, 2 mouse, 4 joystick) for the input sender.
extern std::atomic<int32_t> g_input_devices;

// Makes a new DC render target on the held window DC, binds it to the client
// area and rebuilds the brushes, the gradient and the nine images on it. The
// old target and its resources are dropped only once the new target exists,
// so a failure leaves everything drawable and the next lost frame retries.
bool recreate_render_target_resources();
