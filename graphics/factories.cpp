#include "graphics/gfx_state.h"

namespace {
// Asks Direct2D for its default DPI instead of a fixed one.
const FLOAT DEFAULT_DPI = 0.0f;
}  // namespace

namespace gfx_state {

RenderTargetKind g_target_kind = TARGET_NONE;
ID2D1Factory* g_d2d_factory = nullptr;
IDWriteFactory* g_dwrite_factory = nullptr;
IWICImagingFactory* g_wic_factory = nullptr;
ID2D1DCRenderTarget* g_dc_target = nullptr;
ID2D1HwndRenderTarget* g_hwnd_target = nullptr;
float g_dpi_x = 0.0f;
float g_dpi_y = 0.0f;
HDC g_target_hdc = nullptr;
HWND g_target_hwnd = nullptr;
IDWriteTextFormat* g_text_format = nullptr;
uint32_t g_target_generation = 0;

ID2D1RenderTarget* current_target()
{
    switch (g_target_kind) {
        case TARGET_DC:
            return g_dc_target;
        case TARGET_HWND:
            return g_hwnd_target;
        default:
            return nullptr;
    }
}

}  // namespace gfx_state

using namespace gfx_state;

// --- factories ---------------------------------------------------------------
// Each factory keeps the one reference the platform hands out; callers share
// it, so nothing here adds or drops references. A failed creation leaves the
// cache empty so the next call tries again.

ID2D1Factory* gfx_create_d2d_factory(HWND window)
{
    if (g_d2d_factory)
        return g_d2d_factory;
    ID2D1Factory* factory = nullptr;
    if (D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                          reinterpret_cast<void**>(&factory)) != S_OK)
        return nullptr;
    g_d2d_factory = factory;
    g_target_hwnd = window;
    g_d2d_factory->GetDesktopDpi(&g_dpi_x, &g_dpi_y);
    return g_d2d_factory;
}

IDWriteFactory* gfx_create_dwrite_factory()
{
    if (g_dwrite_factory)
        return g_dwrite_factory;
    IUnknown* factory = nullptr;
    if (DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), &factory) != S_OK)
        return nullptr;
    g_dwrite_factory = static_cast<IDWriteFactory*>(factory);
    return g_dwrite_factory;
}

IWICImagingFactory* gfx_create_wic_factory()
{
    if (g_wic_factory)
        return g_wic_factory;
    // COM may already be up on this thread; either way it stays up for the
    // life of the process, since the factory is never released.
    CoInitialize(nullptr);
    IWICImagingFactory* factory = nullptr;
    if (CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                         reinterpret_cast<void**>(&factory)) != S_OK)
        return nullptr;
    g_wic_factory = factory;
    return g_wic_factory;
}

// --- render targets ------------------------------------------------------------
// Every call makes a new target and makes it current; an older one is left to
// whoever still holds it.

ID2D1DCRenderTarget* gfx_create_dc_render_target(HDC dc)
{
    if (!g_d2d_factory || !dc)
        return nullptr;
    // Keeps GDI from mirroring bitmaps on right-to-left layouts.
    SetLayout(dc, LAYOUT_BITMAPORIENTATIONPRESERVED);
    D2D1_RENDER_TARGET_PROPERTIES props = {};
    props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
    props.pixelFormat.format = DXGI_FORMAT_B8G8R8A8_UNORM;
    props.pixelFormat.alphaMode = D2D1_ALPHA_MODE_PREMULTIPLIED;
    props.dpiX = DEFAULT_DPI;
    props.dpiY = DEFAULT_DPI;
    props.usage = D2D1_RENDER_TARGET_USAGE_NONE;
    props.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
    ID2D1DCRenderTarget* target = nullptr;
    if (g_d2d_factory->CreateDCRenderTarget(&props, &target) != S_OK)
        return nullptr;
    g_dc_target = target;
    g_target_hdc = dc;
    g_target_kind = TARGET_DC;
    ++g_target_generation;
    return target;
}

ID2D1HwndRenderTarget* gfx_create_hwnd_render_target()
{
    if (!g_d2d_factory || !g_target_hwnd)
        return nullptr;
    RECT client = {};
    GetClientRect(g_target_hwnd, &client);
    D2D1_RENDER_TARGET_PROPERTIES props = {};
    props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
    props.pixelFormat.format = DXGI_FORMAT_UNKNOWN;
    props.pixelFormat.alphaMode = D2D1_ALPHA_MODE_UNKNOWN;
    props.dpiX = DEFAULT_DPI;
    props.dpiY = DEFAULT_DPI;
    props.usage = D2D1_RENDER_TARGET_USAGE_GDI_COMPATIBLE;
    props.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
    D2D1_HWND_RENDER_TARGET_PROPERTIES hwnd_props = {};
    hwnd_props.hwnd = g_target_hwnd;
    hwnd_props.pixelSize.width = static_cast<UINT32>(client.right - client.left);
    hwnd_props.pixelSize.height = static_cast<UINT32>(client.bottom - client.top);
    hwnd_props.presentOptions = D2D1_PRESENT_OPTIONS_NONE;
    ID2D1HwndRenderTarget* target = nullptr;
    if (g_d2d_factory->CreateHwndRenderTarget(&props, &hwnd_props, &target) != S_OK)
        return nullptr;
    g_hwnd_target = target;
    g_target_kind = TARGET_HWND;
    ++g_target_generation;
    return target;
}

uint32_t gfx_target_generation()
{
    return g_target_generation;
}
