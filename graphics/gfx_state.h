// State shared by the graphics layer's own files; nothing outside graphics/
// includes this. The creation functions write it during start-up on the main
// thread; afterwards only the render thread reads it.
//   current_target   the render target that bitmaps and text go to, or null
#pragma once
#include "graphics/gfx.h"

namespace gfx_state {

enum RenderTargetKind : int32_t { TARGET_NONE = -1, TARGET_HWND = 0, TARGET_DC = 1 };

extern RenderTargetKind g_target_kind;
extern ID2D1Factory* g_d2d_factory;
extern IDWriteFactory* g_dwrite_factory;
extern IWICImagingFactory* g_wic_factory;
extern ID2D1DCRenderTarget* g_dc_target;
extern ID2D1HwndRenderTarget* g_hwnd_target;
extern float g_dpi_x;
extern float g_dpi_y;
extern HDC g_target_hdc;
extern HWND g_target_hwnd;
extern IDWriteTextFormat* g_text_format;
// Grows with every render target made, so a resource made on an earlier one
// is recognised even when the new target reuses the old one's address.
extern uint32_t g_target_generation;

ID2D1RenderTarget* current_target();

}  // namespace gfx_state
