#include "graphics/gfx_state.h"
#include "app/win_helpers.h"

namespace {
const UINT FIRST_FRAME = 0;
const UINT32 BYTES_PER_PIXEL = 4;
const double NO_ALPHA_THRESHOLD = 0.0;

bool create_bitmap_from_memory(const void* pixels, int32_t width, int32_t height, DXGI_FORMAT format,
                               D2D1_ALPHA_MODE alpha_mode, ID2D1Bitmap** bitmap)
{
    if (!pixels || width <= 0 || height <= 0)
        return false;
    D2D1_BITMAP_PROPERTIES props = {};
    props.pixelFormat.format = format;
    props.pixelFormat.alphaMode = alpha_mode;
    props.dpiX = gfx_state::g_dpi_x;
    props.dpiY = gfx_state::g_dpi_y;
    ID2D1RenderTarget* target = gfx_state::current_target();
    if (!target)
        return false;
    D2D1_SIZE_U size = {static_cast<UINT32>(width), static_cast<UINT32>(height)};
    ID2D1Bitmap* made = nullptr;
    if (target->CreateBitmap(size, pixels, static_cast<UINT32>(width) * BYTES_PER_PIXEL, &props, &made) != S_OK)
        return false;
    *bitmap = made;
    return true;
}
}  // namespace

// --- image files -----------------------------------------------------------------

bool gfx_load_bitmap_file(const wchar_t* path, ID2D1Bitmap** bitmap)
{
    IWICImagingFactory* wic = gfx_state::g_wic_factory;
    if (!wic)
        return false;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    ID2D1Bitmap* made = nullptr;
    bool ok = false;
    if (wic->CreateDecoderFromFilename(path, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder) == S_OK &&
        decoder->GetFrame(FIRST_FRAME, &frame) == S_OK && wic->CreateFormatConverter(&converter) == S_OK) {
        // Only the bitmap creation decides: a converter that could not be set
        // up makes that call fail.
        converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                              NO_ALPHA_THRESHOLD, WICBitmapPaletteTypeCustom);
        ID2D1RenderTarget* target = gfx_state::current_target();
        ok = target && target->CreateBitmapFromWicBitmap(converter, nullptr, &made) == S_OK;
    }
    release(decoder);
    release(converter);
    release(frame);
    if (!ok)
        return false;
    *bitmap = made;
    return true;
}

// --- pixel memory ----------------------------------------------------------------
// The video path calls this for every frame, so it is one platform call that
// copies the caller's pixels; the ring slot can be reused at once.

bool gfx_create_bitmap_bgrx(const void* pixels, int32_t width, int32_t height, ID2D1Bitmap** bitmap)
{
    return create_bitmap_from_memory(pixels, width, height, DXGI_FORMAT_B8G8R8X8_UNORM, D2D1_ALPHA_MODE_IGNORE, bitmap);
}

bool gfx_create_bitmap_bgra(const void* pixels, int32_t width, int32_t height, ID2D1Bitmap** bitmap)
{
    return create_bitmap_from_memory(pixels, width, height, DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED,
                                     bitmap);
}

// Making a bitmap costs far more than refilling one (under Wine's software
// Direct2D a 1280x720 bitmap took several milliseconds per picture), so a
// picture stream keeps one bitmap per size and render target.
bool gfx_upload_bitmap_bgrx(const void* pixels, int32_t width, int32_t height, ID2D1Bitmap** bitmap, uint32_t* made_on)
{
    if (!pixels || width <= 0 || height <= 0 || !bitmap || !made_on)
        return false;
    if (*bitmap && *made_on == gfx_state::g_target_generation) {
        D2D1_SIZE_U size = (*bitmap)->GetPixelSize();
        if (size.width == static_cast<UINT32>(width) && size.height == static_cast<UINT32>(height))
            return (*bitmap)->CopyFromMemory(nullptr, pixels, static_cast<UINT32>(width) * BYTES_PER_PIXEL) == S_OK;
    }
    release(*bitmap);
    if (!gfx_create_bitmap_bgrx(pixels, width, height, bitmap))
        return false;
    *made_on = gfx_state::g_target_generation;
    return true;
}
