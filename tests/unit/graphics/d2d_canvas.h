// A small off-screen canvas for drawing tests: a 32-bit top-down DIB section
// in a memory DC, with a DC render target of the graphics layer bound to it,
// so tests can draw through Direct2D and read the resulting pixels back.
//   D2dCanvas(width, height)   factories, DIB, target made current and bound
//   pixel(x, y)                BGRA bytes packed as 0xAARRGGBB after EndDraw
//   write_png                  a PNG file written through WIC, for loaders
#pragma once
#include <windows.h>
#include <d2d1.h>
#include <cstdint>

class D2dCanvas {
public:
    D2dCanvas(int32_t width, int32_t height);
    ~D2dCanvas();
    D2dCanvas(const D2dCanvas&) = delete;
    D2dCanvas& operator=(const D2dCanvas&) = delete;

    bool ready() const { return target_ != nullptr; }
    ID2D1DCRenderTarget* target() const { return target_; }
    HDC dc() const { return dc_; }
    void begin(D2D1_COLOR_F clear);
    HRESULT end();
    uint32_t pixel(int32_t x, int32_t y) const;

private:
    int32_t width_;
    int32_t height_;
    HDC dc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ old_ = nullptr;
    uint32_t* bits_ = nullptr;
    ID2D1DCRenderTarget* target_ = nullptr;
};

uint8_t channel_red(uint32_t pixel);
uint8_t channel_green(uint32_t pixel);
uint8_t channel_blue(uint32_t pixel);

// Writes a 32bpp straight-alpha BGRA image as PNG; pixels are 0xAARRGGBB.
bool write_png(const wchar_t* path, int32_t width, int32_t height, const uint32_t* pixels);
