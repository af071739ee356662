#include "graphics/gfx_state.h"
#include <cwchar>

namespace {
const float COLOUR_SCALE = 255.0f;

// The layout box reaches to the far edge of the whole display (DC target) or
// of the window in screen coordinates (window target), so text never wraps
// early wherever it starts.
void layout_box(int32_t x, int32_t y, D2D1_RECT_F* box)
{
    box->left = static_cast<float>(x);
    box->top = static_cast<float>(y);
    if (gfx_state::g_target_kind == gfx_state::TARGET_DC) {
        box->right = static_cast<float>(GetDeviceCaps(gfx_state::g_target_hdc, HORZRES));
        box->bottom = static_cast<float>(GetDeviceCaps(gfx_state::g_target_hdc, VERTRES));
        return;
    }
    RECT window = {};
    GetWindowRect(gfx_state::g_target_hwnd, &window);
    box->right = static_cast<float>(window.right);
    box->bottom = static_cast<float>(window.bottom);
}
}  // namespace

// --- text formats ----------------------------------------------------------------
// Formats belong to their makers; the current one is only borrowed.

IDWriteTextFormat* gfx_create_text_format(const wchar_t* family, float size, const wchar_t* locale)
{
    IDWriteFactory* factory = gfx_state::g_dwrite_factory;
    if (!factory)
        return nullptr;
    IDWriteTextFormat* format = nullptr;
    if (factory->CreateTextFormat(family, nullptr, DWRITE_FONT_WEIGHT_NORMAL, DWRITE_FONT_STYLE_NORMAL,
                                  DWRITE_FONT_STRETCH_NORMAL, size, locale, &format) != S_OK)
        return nullptr;
    return format;
}

void gfx_set_text_format(IDWriteTextFormat* format)
{
    gfx_state::g_text_format = format;
}

IDWriteTextFormat* gfx_get_text_format()
{
    return gfx_state::g_text_format;
}

// --- drawing ---------------------------------------------------------------------

bool gfx_draw_text(int32_t x, int32_t y, const wchar_t* text, int32_t red, int32_t green, int32_t blue, float opacity)
{
    ID2D1RenderTarget* target = gfx_state::current_target();
    IDWriteTextFormat* format = gfx_state::g_text_format;
    if (!target || !format || !text)
        return false;
    D2D1_RECT_F box;
    layout_box(x, y, &box);
    // Components are scaled, not clamped: out-of-range values pass through.
    D2D1_COLOR_F colour = {red / COLOUR_SCALE, green / COLOUR_SCALE, blue / COLOUR_SCALE, opacity};
    ID2D1SolidColorBrush* brush = nullptr;
    if (target->CreateSolidColorBrush(&colour, nullptr, &brush) != S_OK || !brush)
        return false;
    target->DrawText(text, static_cast<UINT32>(wcslen(text)), format, &box, brush, D2D1_DRAW_TEXT_OPTIONS_NONE,
                     DWRITE_MEASURING_MODE_NATURAL);
    brush->Release();
    return true;
}
