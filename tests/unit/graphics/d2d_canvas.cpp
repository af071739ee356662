/*
 * Builds the off-screen test canvas: the constructor gets a D2D factory from the graphics layer,
 * makes a top-down 32-bit DIB selected into a memory DC, then a DC render target bound to it. It
 * stops at the first failure, which leaves ready() false. begin and end bracket drawing, and end
 * flushes GDI so pixel reads see the result; write_png encodes BGRA pixels through WIC.
 */
#include "d2d_canvas.h"
#include <wincodec.h>
#include "graphics/gfx.h"

D2dCanvas::D2dCanvas(int32_t width, int32_t height) : width_(width), height_(height)
{
    // Every failure returns early with target_ still null; the destructor frees whatever was made.
    if (!gfx_create_d2d_factory(nullptr))
        return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    dc_ = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    // bits receives the DIB's own pixel memory, which pixel() reads directly.
    dib_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib_)
        return;
    bits_ = static_cast<uint32_t*>(bits);
    // The DC's previous bitmap is kept so the destructor can select it back before deleting the
    // DC.
    old_ = SelectObject(dc_, dib_);
    target_ = gfx_create_dc_render_target(dc_);
    if (!target_)
        return;
    RECT area = {0, 0, width, height};
    // A target that cannot bind is released and dropped, so the canvas is not ready.
    if (target_->BindDC(dc_, &area) != S_OK) {
        target_->Release();
        target_ = nullptr;
    }
}

D2dCanvas::~D2dCanvas()
{
    // The target is left alive on purpose: the graphics layer keeps pointing
    // at the last target it made, as it does in the program, and a later test
    // must not reach a freed one through it.
    if (dc_) {
        if (old_)
            SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    if (dib_)
        DeleteObject(dib_);
}

void D2dCanvas::begin(D2D1_COLOR_F clear)
{
    // Callers must check ready() first, since begin and end use target_ directly.
    target_->BeginDraw();
    target_->Clear(&clear);
}

HRESULT D2dCanvas::end()
{
    HRESULT hr = target_->EndDraw(nullptr, nullptr);
    // GDI may batch work on the DIB; flushing makes the bits current before pixel() reads them.
    GdiFlush();
    return hr;
}

uint32_t D2dCanvas::pixel(int32_t x, int32_t y) const
{
    // Rows are width_ pixels with no padding at 32 bits each, so (3, 2) on an 8-wide canvas is
    // index 19; x and y must lie inside the canvas.
    return bits_[y * width_ + x];
}

uint8_t channel_red(uint32_t pixel)
{
    // Bits 16 to 23 of 0xAARRGGBB hold red: 0x00FF8040 gives 0xFF.
    return static_cast<uint8_t>(pixel >> 16);
}
uint8_t channel_green(uint32_t pixel)
{
    return static_cast<uint8_t>(pixel >> 8);
}
uint8_t channel_blue(uint32_t pixel)
{
    return static_cast<uint8_t>(pixel);
}

bool write_png(const wchar_t* path, int32_t width, int32_t height, const uint32_t* pixels)
{
    IWICImagingFactory* wic = gfx_create_wic_factory();
    if (!wic)
        return false;
    IWICStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    // Each step runs only if the one before it succeeded; whatever objects were made are released
    // below either way.
    bool ok = wic->CreateStream(&stream) == S_OK && stream->InitializeFromFilename(path, GENERIC_WRITE) == S_OK &&
              wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder) == S_OK &&
              encoder->Initialize(stream, WICBitmapEncoderNoCache) == S_OK &&
              encoder->CreateNewFrame(&frame, nullptr) == S_OK && frame->Initialize(nullptr) == S_OK &&
              frame->SetSize(width, height) == S_OK;
    if (ok) {
        // SetPixelFormat may replace the format with one the encoder prefers, so pixels are
        // written only if it stayed 32bpp BGRA; the stride is width * 4 bytes.
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        ok = frame->SetPixelFormat(&format) == S_OK && IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) &&
             frame->WritePixels(height, width * 4, width * height * 4,
                                reinterpret_cast<BYTE*>(const_cast<uint32_t*>(pixels))) == S_OK &&
             frame->Commit() == S_OK && encoder->Commit() == S_OK;
    }
    if (frame)
        frame->Release();
    if (encoder)
        encoder->Release();
    if (stream)
        stream->Release();
    return ok;
}
