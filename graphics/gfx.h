// Graphics layer: plain functions over Direct2D, DirectWrite and WIC. The
// factories and the render target are created once and cached here; bitmaps
// and text formats belong to their callers.
//   gfx_create_d2d_factory        the one Direct2D factory (remembers the window)
//   gfx_create_dwrite_factory     the one shared DirectWrite factory
//   gfx_create_wic_factory        the one WIC imaging factory (initialises COM)
//   gfx_create_dc_render_target   a new, unbound DC render target; becomes current
//   gfx_create_hwnd_render_target a new window render target; becomes current
//   gfx_load_bitmap_file          image file -> bitmap of the current target
//   gfx_create_bitmap_bgrx        opaque 32-bit pixel memory -> bitmap
//   gfx_create_bitmap_bgra        premultiplied 32-bit pixel memory -> bitmap
//   gfx_upload_bitmap_bgrx        opaque 32-bit pixels into a kept bitmap, made
//                                 anew only for a new size or render target
//   gfx_target_generation         grows with every render target made
//   gfx_create_text_format        Tahoma-style format: family, size, locale
//   gfx_set_text_format / gfx_get_text_format   the current text format
//   gfx_draw_text                 text at a point, colour 0-255, opacity 0-1
//   gfx_polar_point               point at an angle (0 = up, clockwise) and radius
//   gfx_build_ring_segment        annulus segment figure into a path geometry
//   gfx_build_pie_figure          pie-slice figure into a path geometry
#pragma once
#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>
#include <cstdint>

ID2D1Factory* gfx_create_d2d_factory(HWND window);
IDWriteFactory* gfx_create_dwrite_factory();
IWICImagingFactory* gfx_create_wic_factory();
ID2D1DCRenderTarget* gfx_create_dc_render_target(HDC dc);
ID2D1HwndRenderTarget* gfx_create_hwnd_render_target();

bool gfx_load_bitmap_file(const wchar_t* path, ID2D1Bitmap** bitmap);
bool gfx_create_bitmap_bgrx(const void* pixels, int32_t width, int32_t height, ID2D1Bitmap** bitmap);
bool gfx_create_bitmap_bgra(const void* pixels, int32_t width, int32_t height, ID2D1Bitmap** bitmap);
// *made_on is the generation the kept *bitmap was made on; both are updated
// when a new bitmap replaces it. On failure *bitmap may be null afterwards.
bool gfx_upload_bitmap_bgrx(const void* pixels, int32_t width, int32_t height, ID2D1Bitmap** bitmap, uint32_t* made_on);
uint32_t gfx_target_generation();

IDWriteTextFormat* gfx_create_text_format(const wchar_t* family, float size, const wchar_t* locale);
void gfx_set_text_format(IDWriteTextFormat* format);
IDWriteTextFormat* gfx_get_text_format();
bool gfx_draw_text(int32_t x, int32_t y, const wchar_t* text, int32_t red, int32_t green, int32_t blue, float opacity);

D2D1_POINT_2F gfx_polar_point(float angle, float radius);
void gfx_build_ring_segment(ID2D1PathGeometry* geometry, float center_x, float center_y, float start_angle, float sweep,
                            float radius1, float radius2, D2D1_FILL_MODE fill_mode, D2D1_FIGURE_BEGIN figure_begin,
                            D2D1_FIGURE_END figure_end);
void gfx_build_pie_figure(ID2D1PathGeometry* geometry, float center_x, float center_y, float start_angle, float sweep,
                          float radius, D2D1_FILL_MODE fill_mode, D2D1_FIGURE_BEGIN figure_begin,
                          D2D1_FIGURE_END figure_end);
