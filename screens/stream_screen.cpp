// The stream screen: connect spinner, live video with fade-in, mode overlays,
// return to the menu, and the stream-lost box.
//   draw_stream_screen   one frame for the chosen menu item
//   draw_busy_spinner    the turning ring segment in the bottom-right corner
//   compute_video_rect   picture placement in the window
//   stall_frame_step     stall counting
#include "screens/stream_screen.h"
#include "app/app.h"
#include "app/window.h"
#include "graphics/gfx.h"
#include "player/stream_player.h"
#include "screens/assets.h"
#include "screens/main_menu.h"
#include "screens/screens.h"

std::atomic<POINT> g_capture_center{POINT{0, 0}};

namespace {

const float SPINNER_STEP_DEGREES = 2.5f;
const float SPINNER_FULL_TURN = 360.0f;
const float SPINNER_SWEEP_DEGREES = 100.0f;
const float SPINNER_EDGE_DISTANCE = 10.0f;
const float SPINNER_RADIUS_DIVISOR = 10.0f;

const float VIDEO_FADE_IN_STEP = 0.02f;
const float VIDEO_FADE_OUT_STEP = 0.02f;
const float VIDEO_FADE_OUT_BELOW = 0.5f;
// Without a floor a long wait for the first picture would push the opacity so
// far below zero that the arriving video stayed invisible for as many
// pictures as the wait had frames.
const float VIDEO_MIN_ALPHA = 0.0f;
const float OVERLAY_FADE_STEP = 0.01f;
const float BUTTON_MIN_ALPHA = 0.4f;
const float BUTTON_ALPHA_SCALE = 0.8f;
const float BUTTON_HOVER_ALPHA = 1.0f;
const DWORD AFTER_PICTURE_SLEEP_MS = 1;

const wchar_t* const PLAY_HINT_TEXT = L"Press special key to return to the main menu ...";
const int32_t HINT_GREY = 180;
const wchar_t* const STREAM_LOST_TEXT = L"Lumivane data stream lost";
const wchar_t* const STREAM_LOST_CAPTION = L"Error";

// One visit's state; the render thread is its only user.
int32_t g_stream_phase = STREAM_IDLE;
int32_t g_stream_opened = 0;
bool g_leave_requested = false;
int32_t g_stall_frames = 0;
ID2D1Bitmap* g_video_bitmap = nullptr;  // kept across visits on purpose
// The render target generation g_video_bitmap was made on: a bitmap cannot be
// drawn on a target that replaced it after a lost device.
uint32_t g_video_bitmap_generation = 0;
float g_video_alpha = 0.0f;
float g_overlay_alpha = 1.0f;
float g_spinner_angle = 0.0f;
// The player's count of completed pictures at the previous playing frame.
uint32_t g_pictures_completed = 0;

// --- sizes -----------------------------------------------------------------

int32_t drawing_width()
{
    return g_config->fullscreen > 0 ? g_screen_width : g_config->width;
}

int32_t drawing_height()
{
    return g_config->fullscreen > 0 ? g_screen_height : g_config->height;
}

D2D1_RECT_F square_rect(int32_t x, int32_t y, int32_t size)
{
    return D2D1::RectF(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + size),
                       static_cast<float>(y + size));
}

bool pointer_inside(const D2D1_RECT_F& rect)
{
    const float x = static_cast<float>(g_mouse_x.load(std::memory_order_relaxed));
    const float y = static_cast<float>(g_mouse_y.load(std::memory_order_relaxed));
    return x > rect.left && y > rect.top && x < rect.right && y < rect.bottom;
}

void draw_bitmap(ID2D1Bitmap* bitmap, const D2D1_RECT_F& rect, float opacity)
{
    if (!bitmap || !g_render_target)
        return;
    g_render_target->DrawBitmap(bitmap, rect, opacity, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
}

void release_video_bitmap()
{
    if (g_video_bitmap) {
        g_video_bitmap->Release();
        g_video_bitmap = nullptr;
    }
}

// --- leaving ---------------------------------------------------------------

void leave_stream_screen()
{
    g_selected_item.store(ITEM_NONE, std::memory_order_relaxed);
    compute_menu_layout();

    g_leave_requested = false;
    g_stream_opened = 0;
    g_stall_frames = 0;
    g_screen_state.store(SCREEN_MENU, std::memory_order_relaxed);
    g_play_mode.store(false, std::memory_order_relaxed);
    g_view_mode.store(false, std::memory_order_relaxed);
    g_video_shown.store(false, std::memory_order_relaxed);
    g_video_alpha = 0.0f;
    g_stream_phase = STREAM_IDLE;
    g_connect_result.store(CONNECT_PENDING, std::memory_order_relaxed);
    g_overlay_alpha = 1.0f;

    gfx_set_text_format(g_text_small);
    g_player.stop();
    // Resumes where the render loop stopped it, no rewind.
    if (g_music)
        g_music->Play(0, 0, DSBPLAY_LOOPING);
}

// --- connecting ------------------------------------------------------------

// The connect thread closes its own handle and stores -1 as its last act, so
// the handle must be in g_connect_thread before it can run: it is created
// suspended. The connection counts as started only once a thread runs; a
// thread that cannot be made leaves the phase idle and the next frame tries
// again, while the user can still return to the menu.
void start_connection()
{
    // A thread from an earlier attempt is past its result but has not ended
    // yet; its late result must not be taken for this attempt's.
    if (g_connect_thread.load(std::memory_order_acquire) != INVALID_HANDLE_VALUE)
        return;

    g_connect_result.store(CONNECT_PENDING, std::memory_order_relaxed);
    HANDLE thread = CreateThread(nullptr, 0, connect_thread, nullptr, CREATE_SUSPENDED, nullptr);
    if (!thread)
        return;
    g_connect_thread.store(thread, std::memory_order_release);
    g_stream_phase = STREAM_CONNECTING;
    ResumeThread(thread);
}

void spinner_frame()
{
    g_spinner_angle += SPINNER_STEP_DEGREES;
    if (g_spinner_angle >= SPINNER_FULL_TURN)
        g_spinner_angle = 0.0f;
    draw_busy_spinner(g_spinner_angle);
}

void connecting_frame()
{
    if (g_stream_phase == STREAM_IDLE)
        start_connection();
    if (g_stream_phase != STREAM_CONNECTING) {
        spinner_frame();
        return;
    }
    // Acquire: the player was opened on the connect thread before it
    // reported success, and this thread uses the player from now on.
    const int32_t result = g_connect_result.load(std::memory_order_acquire);
    if (result > 0) {
        g_stream_opened = 1;
        g_pictures_completed = g_player.stats.pictures_completed.load(std::memory_order_relaxed);
        return;
    }
    // Connecting frames do not count towards the stall limit: the probe and
    // the opening may take many seconds on a healthy server.
    spinner_frame();
    if (result < 0)
        g_leave_requested = true;
}

// --- playing ---------------------------------------------------------------

void draw_video()
{
    if (g_overlay_alpha > 0.0f)
        g_overlay_alpha -= OVERLAY_FADE_STEP;
    D2D1_RECT_F rect;
    if (!compute_video_rect(drawing_width(), drawing_height(), g_player.video_width(), g_player.video_height(), &rect))
        return;
    if (g_render_target)
        g_render_target->DrawBitmap(g_video_bitmap, rect, g_video_alpha, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR,
                                    nullptr);
    Sleep(AFTER_PICTURE_SLEEP_MS);
}

// Play mode ends before the box opens so no more input goes out; the box is
// owned by the main window, whose thread keeps delivering the messages it
// sends even while shutting down.
void stream_lost()
{
    g_play_mode.store(false, std::memory_order_relaxed);
    g_player.stop();
    ShowCursor(TRUE);
    MessageBoxW(g_main_window, STREAM_LOST_TEXT, STREAM_LOST_CAPTION, MB_ICONERROR);
    ShowCursor(FALSE);
    release_video_bitmap();
    g_leave_requested = true;
}

void playing_frame()
{
    g_stream_phase = STREAM_STREAMING;
    if (g_video_bitmap_generation != g_render_target_generation)
        release_video_bitmap();
    ID2D1Bitmap* picture = g_player.take_frame_bitmap();
    if (picture) {
        release_video_bitmap();
        g_video_bitmap = picture;
        g_video_bitmap_generation = g_render_target_generation;
        g_video_shown.store(true, std::memory_order_relaxed);
        if (g_video_alpha < 1.0f)
            g_video_alpha += VIDEO_FADE_IN_STEP;
    } else {
        spinner_frame();
        if (g_video_alpha < VIDEO_FADE_OUT_BELOW) {
            g_video_alpha -= VIDEO_FADE_OUT_STEP;
            if (g_video_alpha < VIDEO_MIN_ALPHA)
                g_video_alpha = VIDEO_MIN_ALPHA;
        }
    }
    // The player hands out its last picture again while nothing newer
    // arrives, so only a newly completed picture shows that the stream lives;
    // otherwise a dead server would leave a frozen picture up for good.
    const uint32_t completed = g_player.stats.pictures_completed.load(std::memory_order_relaxed);
    const bool new_picture = completed != g_pictures_completed;
    g_pictures_completed = completed;
    const bool lost = stall_frame_step(&g_stall_frames, new_picture);
    if (g_video_bitmap)
        draw_video();
    if (lost)
        stream_lost();
}

// --- overlays --------------------------------------------------------------

void draw_overlays()
{
    const MenuLayout& layout = g_menu_layout;
    const D2D1_RECT_F icon = square_rect(layout.icon_x, layout.icon_y, layout.icon_size);
    const bool may_leave = g_stream_phase != STREAM_CONNECTING;

    if (g_play_mode.load(std::memory_order_relaxed)) {
        draw_bitmap(g_bmp_play, icon, g_overlay_alpha);
        gfx_draw_text(layout.icon_x + layout.icon_size + layout.margin, layout.margin, PLAY_HINT_TEXT, HINT_GREY,
                      HINT_GREY, HINT_GREY, g_overlay_alpha);
        if (g_middle_button.load(std::memory_order_relaxed) == 1 && may_leave)
            g_leave_requested = true;
    } else if (g_view_mode.load(std::memory_order_relaxed)) {
        draw_bitmap(g_bmp_view, icon, g_overlay_alpha);
        const D2D1_RECT_F button = square_rect(layout.button_x, layout.button_y, layout.button_size);
        const bool hovered = pointer_inside(button);
        float button_alpha = BUTTON_ALPHA_SCALE * g_overlay_alpha;
        if (button_alpha < BUTTON_MIN_ALPHA)
            button_alpha = BUTTON_MIN_ALPHA;
        draw_bitmap(g_bmp_xbox, button, hovered ? BUTTON_HOVER_ALPHA : button_alpha);
        if (g_left_button.load(std::memory_order_relaxed) == 1 && hovered && may_leave) {
            g_leave_requested = true;
            g_left_button.store(0, std::memory_order_relaxed);
        }
    }
}

}  // namespace

// --- pure helpers ------------------------------------------------------------

bool compute_video_rect(int32_t window_width, int32_t window_height, int32_t video_width, int32_t video_height,
                        D2D1_RECT_F* rect)
{
    if (window_width <= 0 || window_height <= 0 || video_width <= 0 || video_height <= 0)
        return false;
    // Double precision keeps a picture of the window's proportions exactly on
    // the window's edges.
    const double height = static_cast<double>(video_height) * window_width / video_width;
    const double top = (window_height - height) / 2.0;
    *rect =
        D2D1::RectF(0.0f, static_cast<float>(top), static_cast<float>(window_width), static_cast<float>(top + height));
    return true;
}

bool stall_frame_step(int32_t* stall_frames, bool new_picture)
{
    if (new_picture) {
        *stall_frames = 0;
        return false;
    }
    ++*stall_frames;
    return *stall_frames > STALL_LIMIT_FRAMES;
}

// --- the screen ----------------------------------------------------------------

void draw_busy_spinner(float angle)
{
    if (!g_d2d_factory || !g_render_target)
        return;
    ID2D1PathGeometry* geometry = nullptr;
    if (FAILED(g_d2d_factory->CreatePathGeometry(&geometry)) || !geometry)
        return;
    const float width = static_cast<float>(drawing_width());
    const float height = static_cast<float>(drawing_height());
    const float radius = height / SPINNER_RADIUS_DIVISOR;
    gfx_build_ring_segment(geometry, width - radius - SPINNER_EDGE_DISTANCE, height - radius - SPINNER_EDGE_DISTANCE,
                           angle, SPINNER_SWEEP_DEGREES, radius,
                           radius - static_cast<float>(g_menu_layout.spinner_ring_width), D2D1_FILL_MODE_WINDING,
                           D2D1_FIGURE_BEGIN_FILLED, D2D1_FIGURE_END_CLOSED);
    if (g_brush_white60)
        g_render_target->FillGeometry(geometry, g_brush_white60, nullptr);
    geometry->Release();
}

void draw_stream_screen(int32_t item)
{
    switch (item) {
        case ITEM_NO_FUNCTION:
            leave_stream_screen();
            return;
        case ITEM_PLAY:
            if (!g_leave_requested && !g_play_mode.load(std::memory_order_relaxed)) {
                POINT cursor{0, 0};
                GetCursorPos(&cursor);
                g_capture_center.store(cursor, std::memory_order_relaxed);
                // Release: the input sender sees the new centre once it sees play mode.
                g_play_mode.store(true, std::memory_order_release);
                gfx_set_text_format(g_text_large);
            }
            break;
        case ITEM_VIEW:
            if (!g_leave_requested && !g_view_mode.load(std::memory_order_relaxed)) {
                g_view_mode.store(true, std::memory_order_relaxed);
                gfx_set_text_format(g_text_large);
            }
            break;
        default:
            // The exit item stays here, drawing nothing, until the window closes.
            if (g_leave_requested)
                leave_stream_screen();
            return;
    }

    if (g_stream_opened == 0)
        connecting_frame();
    else
        playing_frame();

    draw_overlays();
    if (g_leave_requested)
        leave_stream_screen();
}
