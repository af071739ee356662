// The stream screen: connect spinner, live video with fade-in, mode overlays,
// return to the menu, and the stream-lost box.
#include "screens/stream_screen.h"
#include "app/app.h"
#include "app/win_helpers.h"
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
// When the last picture was handed out, or the stream opened (ticks).
int64_t g_last_picture_at = 0;
ID2D1Bitmap* g_video_bitmap = nullptr;  // kept across visits on purpose
// The render target generation g_video_bitmap was made on: a bitmap cannot be
// drawn on a target that replaced it after a lost device.
uint32_t g_video_bitmap_generation = 0;
float g_video_alpha = 0.0f;
float g_overlay_alpha = 1.0f;
float g_spinner_angle = 0.0f;

// --- the program's own ports -----------------------------------------------

class ProgramPorts : public StreamScreenPorts {
public:
    bool connect_thread_running() override
    {
        return g_connect_thread.load(std::memory_order_acquire) != INVALID_HANDLE_VALUE;
    }

    // The connect thread closes its own handle and clears g_connect_thread
    // as its last act, so the handle must be stored before it can run: it is
    // created suspended. One that cannot be resumed never runs and never
    // clears the handle; it is taken back here, so neither this screen nor
    // the shutdown waits for it.
    bool start_connect_thread() override
    {
        HANDLE thread = CreateThread(nullptr, 0, connect_thread, nullptr, CREATE_SUSPENDED, nullptr);
        if (!thread)
            return false;
        g_connect_thread.store(thread, std::memory_order_release);
        if (ResumeThread(thread) != static_cast<DWORD>(-1))
            return true;
        HANDLE taken = g_connect_thread.exchange(INVALID_HANDLE_VALUE, std::memory_order_acq_rel);
        if (taken != INVALID_HANDLE_VALUE)
            CloseHandle(taken);
        return false;
    }

    // Acquire: the player was opened on the connect thread before it reported
    // success, and this thread uses the player from then on.
    int32_t connect_result() override { return g_connect_result.load(std::memory_order_acquire); }
    void reset_connect_result() override { g_connect_result.store(CONNECT_PENDING, std::memory_order_relaxed); }
    ID2D1Bitmap* take_frame_bitmap() override { return g_player.take_frame_bitmap(); }
    int32_t video_width() override { return g_player.video_width(); }
    int32_t video_height() override { return g_player.video_height(); }
    bool stream_lost(int64_t now) override { return g_player.stream_lost(now); }
    void stop_player() override { g_player.stop(); }

    // Owned by the main window, whose thread keeps delivering the messages
    // the box sends even while shutting down.
    void show_lost_box() override
    {
        ShowCursor(TRUE);
        MessageBoxW(g_main_window, STREAM_LOST_TEXT, STREAM_LOST_CAPTION, MB_ICONERROR);
        ShowCursor(FALSE);
    }

    int64_t now_ticks() override { return ticks_now(); }
};

ProgramPorts g_program_ports;
StreamScreenPorts* g_ports = &g_program_ports;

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
    release(g_video_bitmap);
}

// --- leaving ---------------------------------------------------------------

void leave_stream_screen()
{
    g_selected_item.store(ITEM_NONE, std::memory_order_relaxed);
    compute_menu_layout();

    g_leave_requested = false;
    g_stream_opened = 0;
    g_last_picture_at = 0;
    g_screen_state.store(SCREEN_MENU, std::memory_order_relaxed);
    g_play_mode.store(false, std::memory_order_relaxed);
    g_view_mode.store(false, std::memory_order_relaxed);
    g_video_shown.store(false, std::memory_order_relaxed);
    g_video_alpha = 0.0f;
    g_stream_phase = STREAM_IDLE;
    g_ports->reset_connect_result();
    g_overlay_alpha = 1.0f;

    gfx_set_text_format(g_text_small);
    g_ports->stop_player();
    // Resumes where the render loop stopped it, no rewind.
    if (g_music)
        g_music->Play(0, 0, DSBPLAY_LOOPING);
}

// --- connecting ------------------------------------------------------------

// A connect thread from an earlier visit may be past its result but not yet
// ended; its late result must not be taken for this attempt's, so the attempt
// waits for it to end (the user can still return meanwhile). A connect thread
// that cannot be made to run is a failed connection.
void start_connection()
{
    if (g_ports->connect_thread_running())
        return;
    g_ports->reset_connect_result();
    if (g_ports->start_connect_thread())
        g_stream_phase = STREAM_CONNECTING;
    else
        g_leave_requested = true;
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
    const int32_t result = g_ports->connect_result();
    if (result > 0) {
        g_stream_opened = 1;
        // The probe and the opening may take many seconds on a healthy
        // server; the time without pictures counts from here.
        g_last_picture_at = g_ports->now_ticks();
        return;
    }
    spinner_frame();
    if (result < 0)
        g_leave_requested = true;
}

// --- playing ---------------------------------------------------------------

bool video_bitmap_usable()
{
    return g_video_bitmap && g_video_bitmap_generation == gfx_target_generation();
}

void draw_video()
{
    if (g_overlay_alpha > 0.0f)
        g_overlay_alpha -= OVERLAY_FADE_STEP;
    D2D1_RECT_F rect;
    const DrawingSize size = drawing_size();
    if (!compute_video_rect(size.width, size.height, g_ports->video_width(), g_ports->video_height(), &rect))
        return;
    if (g_render_target)
        g_render_target->DrawBitmap(g_video_bitmap, rect, g_video_alpha, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR,
                                    nullptr);
    Sleep(AFTER_PICTURE_SLEEP_MS);
}

// Play mode ends before the player stops and the box opens, so no more input
// goes out.
void stream_lost()
{
    g_play_mode.store(false, std::memory_order_relaxed);
    g_ports->stop_player();
    g_ports->show_lost_box();
    release_video_bitmap();
    g_leave_requested = true;
}

void playing_frame()
{
    g_stream_phase = STREAM_STREAMING;
    if (!video_bitmap_usable())
        release_video_bitmap();
    const int64_t now = g_ports->now_ticks();
    ID2D1Bitmap* picture = g_ports->take_frame_bitmap();
    if (picture) {
        release_video_bitmap();
        g_video_bitmap = picture;
        g_video_bitmap_generation = gfx_target_generation();
        g_video_shown.store(true, std::memory_order_relaxed);
        if (g_video_alpha < 1.0f)
            g_video_alpha += VIDEO_FADE_IN_STEP;
        g_last_picture_at = now;
    } else {
        spinner_frame();
        if (g_video_alpha < VIDEO_FADE_OUT_BELOW) {
            g_video_alpha -= VIDEO_FADE_OUT_STEP;
            if (g_video_alpha < VIDEO_MIN_ALPHA)
                g_video_alpha = VIDEO_MIN_ALPHA;
        }
    }
    // The player hands out its newest picture again while nothing newer is
    // complete, so a frozen picture alone is not a lost stream: either no
    // picture at all for a long time, or the player's own evidence that the
    // server is gone.
    const bool lost = now - g_last_picture_at > ticks_from_ms(STALL_LIMIT_MS) || g_ports->stream_lost(now);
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

bool stream_frame_covers_window(int32_t client_width, int32_t client_height)
{
    const int32_t item = g_selected_item.load(std::memory_order_relaxed);
    if ((item != ITEM_PLAY && item != ITEM_VIEW) || g_leave_requested || !g_stream_opened || !video_bitmap_usable() ||
        g_video_alpha < 1.0f)
        return false;
    D2D1_RECT_F rect;
    const DrawingSize size = drawing_size();
    if (!compute_video_rect(size.width, size.height, g_ports->video_width(), g_ports->video_height(), &rect))
        return false;
    return rect.left <= 0.0f && rect.top <= 0.0f && rect.right >= static_cast<float>(client_width) &&
           rect.bottom >= static_cast<float>(client_height);
}

void release_stream_screen_resources()
{
    release_video_bitmap();
}

void stream_screen_use_ports(StreamScreenPorts* ports)
{
    g_ports = ports ? ports : &g_program_ports;
}

StreamPhase stream_screen_phase()
{
    return static_cast<StreamPhase>(g_stream_phase);
}

// --- the screen ----------------------------------------------------------------

void draw_busy_spinner(float angle)
{
    if (!g_d2d_factory || !g_render_target)
        return;
    ID2D1PathGeometry* geometry = nullptr;
    if (FAILED(g_d2d_factory->CreatePathGeometry(&geometry)) || !geometry)
        return;
    const DrawingSize size = drawing_size();
    const float width = static_cast<float>(size.width);
    const float height = static_cast<float>(size.height);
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
