#include "screens/screens.h"
#include "app/app.h"
#include "app/win_helpers.h"
#include "app/window.h"
#include "graphics/gfx.h"
#include "screens/assets.h"
#include "screens/main_menu.h"
#include "screens/stream_screen.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {
const DWORD MENU_FRAME_SLEEP_MS = 10;
const DWORD STREAM_FRAME_SLEEP_MS = 2;
const DWORD NO_TARGET_SLEEP_MS = 2;
// A target that could not be bound is made again at once, then no more often
// than this: every attempt reloads the images.
const int64_t UNBOUND_RETRY_MS = 250;

// View mode hides the drawn cursor after this many frames without movement.
const uint32_t CURSOR_STILL_LIMIT = 100;
const float CURSOR_RADIUS = 10.0f;
const float CURSOR_STROKE = 2.0f;

const int32_t TEXT_X = 5;
const int32_t TITLE_Y = 5;
const int32_t TEXT_WHITE = 255;
const float CREDIT_OPACITY_FACTOR = 0.4f;
const float CREDIT_LINES_ABOVE_BOTTOM = 4.0f;

#if defined(__MINGW32__) && defined(__GNUC__) && !defined(__clang__)
#define LUMI_TOOLCHAIN L"mingw-w64 GCC " __VERSION__
#elif defined(__clang__)
#define LUMI_TOOLCHAIN L"Clang " __clang_version__
#else
#define LUMI_TOOLCHAIN L"unknown toolchain"
#endif
const wchar_t* const TITLE_TEXT = L"Lumivane Client - Win32 / DirectX10 / " LUMI_TOOLCHAIN;
const wchar_t* const FFMPEG_CREDIT_PREFIX = L"Video and sound decoding: FFmpeg ";
const wchar_t* const MUSIC_CREDIT = L"Menu music and click sound: composed for Lumivane";
const wchar_t* const RIGHTS_NOTICE = L"(c) 2026 Lumivane project";
const size_t CREDIT_CAPACITY = 128;

// Built once when the thread starts; frames only read it.
wchar_t g_ffmpeg_credit[CREDIT_CAPACITY];

int32_t g_cursor_last_x = 0;
int32_t g_cursor_last_y = 0;
uint32_t g_cursor_still_frames = 0;

void build_ffmpeg_credit()
{
    size_t n = 0;
    for (const wchar_t* p = FFMPEG_CREDIT_PREFIX; *p && n + 1 < CREDIT_CAPACITY; ++p)
        g_ffmpeg_credit[n++] = *p;
    // The version string is plain ASCII.
    for (const char* p = av_version_info(); p && *p && n + 1 < CREDIT_CAPACITY; ++p)
        g_ffmpeg_credit[n++] = static_cast<wchar_t>(static_cast<unsigned char>(*p));
    g_ffmpeg_credit[n] = L'\0';
}

void draw_title_bar()
{
    if (g_top_bar_brush) {
        D2D1_RECT_F bar = {0.0f, 0.0f, static_cast<float>(drawing_size().width), g_top_bar_height};
        g_render_target->FillRectangle(&bar, g_top_bar_brush);
    }
    float alpha = g_menu_layout.menu_alpha;
    gfx_draw_text(TEXT_X, TITLE_Y, TITLE_TEXT, TEXT_WHITE, TEXT_WHITE, TEXT_WHITE, alpha);
    float credit_alpha = CREDIT_OPACITY_FACTOR * alpha;
    int32_t y1 =
        static_cast<int32_t>(static_cast<float>(drawing_size().height) - CREDIT_LINES_ABOVE_BOTTOM * g_font_small);
    int32_t y2 = static_cast<int32_t>(static_cast<float>(y1) + g_font_small);
    int32_t y3 = static_cast<int32_t>(static_cast<float>(y2) + g_font_small);
    gfx_draw_text(TEXT_X, y1, g_ffmpeg_credit, TEXT_WHITE, TEXT_WHITE, TEXT_WHITE, credit_alpha);
    gfx_draw_text(TEXT_X, y2, MUSIC_CREDIT, TEXT_WHITE, TEXT_WHITE, TEXT_WHITE, credit_alpha);
    gfx_draw_text(TEXT_X, y3, RIGHTS_NOTICE, TEXT_WHITE, TEXT_WHITE, TEXT_WHITE, credit_alpha);
}

void draw_cursor(int32_t x, int32_t y)
{
    g_render_target->SetTransform(D2D1_MATRIX_3X2_F{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
    if (!g_brush_white80)
        return;
    D2D1_ELLIPSE ring = {{static_cast<float>(x), static_cast<float>(y)}, CURSOR_RADIUS, CURSOR_RADIUS};
    g_render_target->DrawEllipse(&ring, g_brush_white80, CURSOR_STROKE, nullptr);
}

// View mode: the pointer disappears after a while without movement and comes
// back with the next move.
void draw_view_cursor()
{
    int32_t x = g_mouse_x.load(std::memory_order_relaxed);
    int32_t y = g_mouse_y.load(std::memory_order_relaxed);
    if (x == g_cursor_last_x && y == g_cursor_last_y) {
        ++g_cursor_still_frames;
        if (g_cursor_still_frames <= CURSOR_STILL_LIMIT)
            draw_cursor(x, y);
        return;
    }
    g_cursor_last_x = x;
    g_cursor_last_y = y;
    g_cursor_still_frames = 0;
    draw_cursor(x, y);
}

void draw_menu_overlays()
{
    draw_title_bar();
    int32_t x = g_mouse_x.load(std::memory_order_relaxed);
    int32_t y = g_mouse_y.load(std::memory_order_relaxed);
    g_cursor_still_frames = 0;
    g_cursor_last_x = x;
    g_cursor_last_y = y;
    draw_cursor(x, y);
}

// Returns true for a menu frame, which paces the loop more slowly.
bool draw_screen()
{
    switch (g_screen_state.load(std::memory_order_relaxed)) {
        case SCREEN_MENU:
            draw_main_menu(false);
            return true;
        case SCREEN_MENU_FADING:
            draw_main_menu(true);
            return true;
        case SCREEN_STREAM:
            // Every stream frame, so the music stays silent for the whole visit.
            if (g_music)
                g_music->Stop();
            draw_stream_screen(g_selected_item.load(std::memory_order_relaxed));
            return false;
        default:
            return false;
    }
}

// A click in the interactive menu starts its fade-out in the same frame.
void apply_selection()
{
    if (g_screen_state.load(std::memory_order_relaxed) != SCREEN_MENU)
        return;
    int32_t item = g_selected_item.load(std::memory_order_relaxed);
    if (item < ITEM_PLAY || item > ITEM_EXIT)
        return;
    g_screen_state.store(SCREEN_MENU_FADING, std::memory_order_relaxed);
    if (item == ITEM_EXIT)
        g_quit_requested.store(true, std::memory_order_relaxed);
}

// A target that is not bound to the window draws nowhere: it is made again
// like a lost one. True when the pass can draw.
bool target_bound(int64_t* next_attempt)
{
    if (!g_render_target_unbound)
        return true;
    const int64_t now = ticks_now();
    if (now >= *next_attempt) {
        *next_attempt = now + ticks_from_ms(UNBOUND_RETRY_MS);
        recreate_render_target_resources();
    }
    return !g_render_target_unbound;
}

// Once the video covers the whole window at full opacity the background fill
// changes no pixel, and under software rendering it is a good part of a
// frame's cost.
void clear_unless_covered()
{
    if (g_screen_state.load(std::memory_order_relaxed) == SCREEN_STREAM) {
        RECT client = {};
        GetClientRect(g_main_window, &client);
        if (stream_frame_covers_window(client.right - client.left, client.bottom - client.top))
            return;
    }
    clear_background();
}
}  // namespace

// --- the frame loop ----------------------------------------------------------------

DWORD WINAPI render_thread(LPVOID)
{
    build_ffmpeg_credit();
    compute_menu_layout();
    int64_t next_bind_attempt = 0;
    while (!g_render_quit.load(std::memory_order_relaxed)) {
        if (!g_render_target || !target_bound(&next_bind_attempt)) {
            Sleep(NO_TARGET_SLEEP_MS);
            continue;
        }
        g_render_target->BeginDraw();
        clear_unless_covered();
        bool menu_frame = draw_screen();
        apply_selection();
        bool play = g_play_mode.load(std::memory_order_relaxed);
        bool view = g_view_mode.load(std::memory_order_relaxed);
        if (!play) {
            if (view)
                draw_view_cursor();
            else
                draw_menu_overlays();
        }
        // A lost device would otherwise leave the window blank for good; the
        // rebuild keeps the old target when it fails, so the next frame's
        // EndDraw reports the loss again and retries.
        if (g_render_target->EndDraw(nullptr, nullptr) == static_cast<HRESULT>(D2DERR_RECREATE_TARGET))
            recreate_render_target_resources();
        // Counted for frame-rate measurements only.
        g_frames_drawn.fetch_add(1, std::memory_order_relaxed);
        if (void (*observer)() = g_frame_observer.load(std::memory_order_relaxed))
            observer();
        Sleep(menu_frame ? MENU_FRAME_SLEEP_MS : STREAM_FRAME_SLEEP_MS);
    }
    return 0;
}
