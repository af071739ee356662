/*
 * Draws and animates the main menu: a slowly turning gear in the corner, the logo, and a row of
 * four item pictures. The items slide in, shrink toward their target size and fade in, and they
 * fade out once fading is requested. compute_menu_layout fills g_menu_layout and must run before
 * the first draw. After that, each call to draw_main_menu draws back to front and advances the
 * animation by one step, so the animation speed follows the frame rate. Once a fade-out reaches
 * zero opacity, every further call advances g_screen_state and posts a close if a quit was
 * requested.
 */
#include "screens/main_menu.h"
#include "app/app.h"
#include "app/window.h"
#include "screens/assets.h"

namespace {
// Layout factors of W and H.
const int32_t GAP_DIVISOR = 43;
// 0.0078125 is 1/128, so a width of 1280 gives a 10-pixel margin.
const double MARGIN_FACTOR = 0.0078125;
// Items start at 0.8 H and shrink toward 0.2 H; for H = 720 that is from 576 down toward 144.
const double ITEM_START_FACTOR = 0.8;
const double ITEM_TARGET_FACTOR = 0.2;
const double LOGO_FACTOR = 0.2;
const float LOGO_LIFT_FACTOR = 0.2f;
const float ICON_FACTOR = 0.1f;
const double BUTTON_FACTOR = 0.05;
// The spinner ring is four margins wide.
const int32_t SPINNER_RING_MARGINS = 4;
// The gear's side is 1.2 H, for example 864 for H = 720.
const double GEAR_FACTOR = 1.2;

// Animation steps per frame.
const float GEAR_STEP_DEGREES = 0.1f;
const float FULL_TURN_DEGREES = 360.0f;
const int32_t ITEM_EASE_DIVISOR = 20;
const int32_t ROW_EASE_DIVISOR = 10;
// Fading in from 0 takes about 80 frames. Fading out from 0.8 takes 8 frames.
const float FADE_IN_STEP = 0.01f;
const float FADE_IN_LIMIT = 0.8f;
const float FADE_OUT_STEP = 0.1f;
// At full menu opacity of 0.8, the gear draws at about 0.27, the logo at 0.96 and a hovered item
// at 1.0.
const float GEAR_OPACITY_DIVISOR = 3.0f;
const float LOGO_OPACITY_FACTOR = 1.2f;
const float HOVER_OPACITY_BOOST = 0.2f;

// The gear size is computed on the first draw and is not recomputed if the drawing size changes
// later.
float g_gear_angle = 0.0f;
int32_t g_gear_size = 0;
D2D1_RECT_F g_gear_rect = {0.0f, 0.0f, 0.0f, 0.0f};

const D2D1_MATRIX_3X2_F IDENTITY = {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};

// Applies a first and then b, with points as row vectors. A point p maps to (p a) b.
D2D1_MATRIX_3X2_F multiply(const D2D1_MATRIX_3X2_F& a, const D2D1_MATRIX_3X2_F& b)
{
    D2D1_MATRIX_3X2_F m;
    m._11 = a._11 * b._11 + a._12 * b._21;
    m._12 = a._11 * b._12 + a._12 * b._22;
    m._21 = a._21 * b._11 + a._22 * b._21;
    m._22 = a._21 * b._12 + a._22 * b._22;
    m._31 = a._31 * b._11 + a._32 * b._21 + b._31;
    m._32 = a._31 * b._12 + a._32 * b._22 + b._32;
    return m;
}

D2D1_MATRIX_3X2_F translation(float x, float y)
{
    D2D1_MATRIX_3X2_F m = IDENTITY;
    m._31 = x;
    m._32 = y;
    return m;
}

D2D1_RECT_F square(int32_t x, int32_t y, int32_t side)
{
    return D2D1_RECT_F{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + side),
                       static_cast<float>(y + side)};
}

void draw_picture(ID2D1Bitmap* bitmap, const D2D1_RECT_F& rect, float opacity)
{
    g_render_target->DrawBitmap(bitmap, &rect, opacity, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
}

// The gear turns about its own centre, which stands at (G/3, G/3).
void draw_gear()
{
    // The bitmap is moved so its centre sits at the origin, rotated there, and then moved so the
    // centre lands at (G/3, G/3). For G = 864, that is a shift of -432 and then +288, which leaves
    // much of the gear outside the top-left corner.
    if (g_gear_size == 0) {
        int32_t h = drawing_size().height;
        g_gear_size = static_cast<int32_t>(GEAR_FACTOR * h);
        g_gear_rect = D2D1_RECT_F{0.0f, 0.0f, static_cast<float>(g_gear_size), static_cast<float>(g_gear_size)};
    }
    int32_t g = g_gear_size;
    D2D1_MATRIX_3X2_F rotation;
    D2D1MakeRotateMatrix(g_gear_angle, D2D1_POINT_2F{0.0f, 0.0f}, &rotation);
    D2D1_MATRIX_3X2_F transform =
        multiply(multiply(translation(static_cast<float>(-(g / 2)), static_cast<float>(-(g / 2))), rotation),
                 translation(static_cast<float>(g / 3), static_cast<float>(g / 3)));
    g_render_target->SetTransform(&transform);
    if (g_bmp_gear)
        draw_picture(g_bmp_gear, g_gear_rect, g_menu_layout.menu_alpha / GEAR_OPACITY_DIVISOR);
    // At 0.1 degrees per frame, a full turn takes 3600 frames.
    g_gear_angle += GEAR_STEP_DEGREES;
    if (g_gear_angle > FULL_TURN_DEGREES)
        g_gear_angle = 0.0f;
    // Restoring the identity transform keeps the rotation from affecting the logo and items drawn
    // afterwards.
    g_render_target->SetTransform(&IDENTITY);
}

// Edges do not count as inside.
bool mouse_over(int32_t x, int32_t y, int32_t side)
{
    float mx = static_cast<float>(g_mouse_x.load(std::memory_order_relaxed));
    float my = static_cast<float>(g_mouse_y.load(std::memory_order_relaxed));
    return mx > static_cast<float>(x) && my > static_cast<float>(y) && mx < static_cast<float>(x + side) &&
           my < static_cast<float>(y + side);
}

void draw_items(bool fading)
{
    MenuLayout& l = g_menu_layout;
    for (int32_t i = 0; i < MENU_ITEM_COUNT; ++i) {
        ID2D1Bitmap* picture = g_bmp_menu[i];
        if (!picture)
            continue;
        // Each item's position depends on the current item size, so the row's spacing tightens as
        // the items shrink.
        int32_t x = l.row_x + i * (l.gap + l.item_size);
        bool hovered = mouse_over(x, l.row_y, l.item_size);
        // The button flag is a level: holding it while moving onto an item
        // selects that item.
        if (hovered && !fading && g_left_button.load(std::memory_order_relaxed) == 1) {
            g_selected_item.store(i, std::memory_order_relaxed);
            if (g_bleep)
                g_bleep->Play(0, 0, 0);
        }
        float opacity = hovered ? l.menu_alpha + HOVER_OPACITY_BOOST : l.menu_alpha;
        draw_picture(picture, square(x, l.row_y, l.item_size), opacity);
    }
}

// Integer easing stops short of its target once the step rounds to 0.
void advance_animation(bool fading)
{
    MenuLayout& l = g_menu_layout;
    if (l.item_size > l.item_target_size) {
        // Each frame removes a twentieth of the remaining gap. From 576 toward 144, the first step
        // is 432 / 20 = 21. Steps stop once the gap falls below 20.
        l.item_size -= (l.item_size - l.item_target_size) / ITEM_EASE_DIVISOR;
        if (l.item_size < l.item_target_size)
            l.item_size = l.item_target_size;
    }
    if (fading) {
        if (l.menu_alpha > 0.0f) {
            l.menu_alpha -= FADE_OUT_STEP;
            if (l.menu_alpha < 0.0f)
                l.menu_alpha = 0.0f;
        } else {
            // This branch runs on every call after the fade-out ends, so g_screen_state rises once
            // per frame until the caller stops passing fading.
            g_screen_state.store(g_screen_state.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            // Posted, never sent: the main thread may be waiting for us.
            if (g_quit_requested.load(std::memory_order_relaxed))
                PostMessageW(g_main_window, WM_CLOSE, 0, 0);
        }
        return;
    }
    if (l.menu_alpha < FADE_IN_LIMIT)
        l.menu_alpha += FADE_IN_STEP;
    if (l.row_x < l.row_target_x)
        l.row_x += (l.row_target_x - l.row_x) / ROW_EASE_DIVISOR;
    // The row drops in from above. With a target of 288 and a start of -576, the first step is 864
    // / 10 = 86, and the steps end once the gap falls below 10.
    if (l.row_y < l.row_target_y)
        l.row_y += (l.row_target_y - l.row_y) / ROW_EASE_DIVISOR;
}
}  // namespace

MenuLayout g_menu_layout = {};

// --- layout ------------------------------------------------------------------------

void compute_menu_layout()
{
    const DrawingSize size = text_layout_size();
    int32_t w = size.width;
    int32_t h = size.height;
    MenuLayout& l = g_menu_layout;
    // Resetting the opacity makes the menu fade in again each time the layout is computed.
    l.menu_alpha = 0.0f;
    // A width of 1280 gives a gap of 1280 / 43 = 29.
    l.gap = w / GAP_DIVISOR;
    l.margin = static_cast<int32_t>(w * MARGIN_FACTOR);
    l.item_size = static_cast<int32_t>(h * ITEM_START_FACTOR);
    l.item_target_size = static_cast<int32_t>(h * ITEM_TARGET_FACTOR);
    int32_t t = l.item_target_size;
    l.logo_size = static_cast<int32_t>(h * LOGO_FACTOR);
    l.logo_x = (w - t) / 2;
    // For H = 720 and t = 144: (576 / 2) - 144 = 144, minus 0.2 * 144 = 28.8, which gives 115.2
    // and truncates to 115.
    l.logo_y = static_cast<int32_t>(static_cast<float>((h - t) / 2 - t) - LOGO_LIFT_FACTOR * t);
    // With W = 1280, a gap of 29 and t = 144: (1280 - 116 - 576) / 4 = 147.
    l.row_target_x = (w - 4 * l.gap - 4 * t) / 4;
    // This centres the row vertically: (720 - 144) / 2 = 288.
    l.row_target_y = (h - t) / 2;
    l.row_x = 2 * l.row_target_x;
    l.row_y = -2 * l.row_target_y;
    l.icon_x = l.margin;
    l.icon_y = l.margin;
    l.icon_size = static_cast<int32_t>(h * ICON_FACTOR);
    l.button_size = static_cast<int32_t>(h * BUTTON_FACTOR);
    // The button sits in the top-right corner, inset by one margin.
    l.button_x = w - l.button_size - l.margin;
    l.button_y = l.margin;
    l.spinner_ring_width = SPINNER_RING_MARGINS * l.margin;
}

// --- drawing -----------------------------------------------------------------------
// Back to front: gear, logo, items.

void draw_main_menu(bool fading)
{
    if (!g_render_target)
        return;
    draw_gear();
    const MenuLayout& l = g_menu_layout;
    if (g_bmp_logo)
        draw_picture(g_bmp_logo, square(l.logo_x, l.logo_y, l.logo_size), LOGO_OPACITY_FACTOR * l.menu_alpha);
    draw_items(fading);
    // The animation advances after drawing, so each change first appears on the next frame.
    advance_animation(fading);
}
