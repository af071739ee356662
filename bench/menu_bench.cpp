// Launcher menu figures at one window size, from the program's own start-up
// and its real render thread:
//   - frames drawn per second, frame interval mean / p50 / p99,
//   - render thread CPU per frame and the whole process's CPU,
//   - afterwards, on the same render target and images, what one frame's
//     parts cost on their own (to see where the time goes), including the
//     same images pre-scaled to the size they are drawn at.
// It runs in a scratch folder of its own (config.xml + a copy of res/), so
// the module state is fresh; one size per process. Counting starts once the
// menu's entrance animation is over (2 s and at least 100 frames).
// Usage: menu_bench <restype 0-3> [seconds] [res-folder]
//   res-folder defaults to .\res of the folder it is started in;
//   bench/menu_bench.sh runs both sizes under wine64.
#include <windows.h>
#include <mmsystem.h>
#include <d2d1.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <vector>

#include "app/app.h"
#include "app/config.h"
#include "app/window.h"
#include "bench/bench_program.h"
#include "bench/bench_timing.h"
#include "graphics/gfx.h"
#include "screens/assets.h"
#include "screens/main_menu.h"
#include "screens/screens.h"

namespace {

const UINT TIMER_RESOLUTION_MS = 1;
const int DEFAULT_SECONDS = 10;
// Animation advances per frame, not per unit of time: the fade-in takes 80
// frames and the items' easing about as many, so a slow machine needs more
// than the time to reach the settled menu that is meant to be measured.
const DWORD WARM_UP_MS = 2000;
const uint32_t WARM_UP_FRAMES = 100;
const DWORD WARM_UP_LIMIT_MS = 60000;
// How often the sampler looks at the frame counter; bounds the error of a
// single frame interval.
const DWORD SAMPLE_PERIOD_MS = 1;
const int RESTYPE_MAX = 3;
const wchar_t* const DEFAULT_RES_FOLDER = L"res";
const wchar_t* const SCRATCH_PREFIX = L"lumivane-menu-bench-";

// Parts of a frame timed on their own: every part once per round, the
// median of the rounds reported, so a burst of other load on the machine
// spoils one round, not the figure.
const int PART_ROUNDS = 3;
const int PART_WARM_FRAMES = 2;
const int PART_MIN_FRAMES = 3;
const double PART_MIN_MS = 400.0;
const float SMALL_FILL_SIDE = 8.0f;
const float PART_GEAR_DEGREES = 30.0f;
const float GEAR_ALPHA_DIVISOR = 3.0f;
const float LOGO_OPACITY_FACTOR = 1.2f;
const float CREDIT_OPACITY_FACTOR = 0.4f;
const double GEAR_FACTOR = 1.2;
const float CURSOR_RADIUS = 10.0f;
const float CURSOR_STROKE = 2.0f;
const int32_t TEXT_X = 5;
const int32_t TITLE_Y = 5;
const float CREDIT_LINES_ABOVE_BOTTOM = 4.0f;
// Stand-ins of the same length as the program's title and credit lines.
const wchar_t* const TEXT_LINES[] = {
    L"Lumivane Client - Win32 / DirectX10 / mingw-w64 GCC 12-win32",
    L"Video and sound decoding: FFmpeg 5.1.4",
    L"Menu music and click sound: composed for Lumivane",
    L"(c) 2026 Lumivane project",
};

const char CONFIG_TEMPLATE_TEXT[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "    <window x=\"0\" y=\"0\" restype=\"%d\" cleartype=\"1\" />\n"
    "    <output fullscreen=\"0\" />\n"
    "    <input kbd=\"0\" mouse=\"0\" joystick=\"0\" />\n"
    "    <sensitive mouse=\"0.5\" />\n"
    "    <server ip=\"127.0.0.1\" />\n"
    "</config>\n";

// --- measuring the real render thread -----------------------------------------------------
// A sampler thread watches the frame counter, so the main thread can block
// for messages exactly as the program's message loop does.

struct Snapshot {
    int64_t ticks;
    uint32_t frames;
    double render_cpu_ms;
    double process_cpu_ms;
};

struct Run {
    HANDLE render_thread;
    HANDLE done;
    DWORD seconds;
    int64_t started;
    Snapshot start;
    Snapshot end;
    std::vector<double> intervals_ms;
    double sampler_cpu_ms;
};

Snapshot take_snapshot(HANDLE render_thread)
{
    Snapshot s;
    s.ticks = ticks_now();
    s.frames = g_frames_drawn.load(std::memory_order_relaxed);
    s.render_cpu_ms = bench_thread_cpu_ms(render_thread);
    s.process_cpu_ms = bench_process_cpu_ms();
    return s;
}

DWORD WINAPI sampler_thread(LPVOID param)
{
    Run& run = *static_cast<Run*>(param);
    Sleep(WARM_UP_MS);
    for (DWORD waited = WARM_UP_MS; waited < WARM_UP_LIMIT_MS; waited += WARM_UP_MS) {
        if (g_frames_drawn.load(std::memory_order_relaxed) >= WARM_UP_FRAMES)
            break;
        Sleep(WARM_UP_MS);
    }
    run.start = take_snapshot(run.render_thread);
    double sampler_start = bench_thread_cpu_ms(GetCurrentThread());
    int64_t end = run.start.ticks + static_cast<int64_t>(run.seconds * 1000.0 * g_ticks_per_ms);
    uint32_t seen = run.start.frames;
    int64_t seen_at = 0;
    for (int64_t now = ticks_now(); now < end; now = ticks_now()) {
        Sleep(SAMPLE_PERIOD_MS);
        uint32_t frames = g_frames_drawn.load(std::memory_order_relaxed);
        if (frames == seen)
            continue;
        int64_t at = ticks_now();
        // The first change only starts the clock; frames finished within one
        // sample share its interval.
        if (seen_at != 0) {
            uint32_t count = frames - seen;
            double each = ms_between(seen_at, at) / count;
            for (uint32_t i = 0; i < count; ++i)
                run.intervals_ms.push_back(each);
        }
        seen = frames;
        seen_at = at;
    }
    run.end = take_snapshot(run.render_thread);
    run.sampler_cpu_ms = bench_thread_cpu_ms(GetCurrentThread()) - sampler_start;
    SetEvent(run.done);
    return 0;
}

enum RunResult { RUN_MEASURED, RUN_FAILED, RUN_WINDOW_CLOSED };

RunResult measure_render_thread(int seconds)
{
    Run run = {};
    run.seconds = static_cast<DWORD>(seconds);
    run.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, render_thread, nullptr, 0, nullptr);
    if (!run.done || !thread) {
        fprintf(stderr, "menu_bench: cannot start the render thread\n");
        return RUN_FAILED;
    }
    // As the program holds it, so its shutdown would stop and wait for the
    // thread; the sampler reads the times through a copy of its own, which
    // that shutdown cannot close under it.
    g_render_thread.store(thread, std::memory_order_relaxed);
    run.started = ticks_now();
    HANDLE process = GetCurrentProcess();
    HANDLE sampler = nullptr;
    if (DuplicateHandle(process, thread, process, &run.render_thread, 0, FALSE, DUPLICATE_SAME_ACCESS))
        sampler = CreateThread(nullptr, 0, sampler_thread, &run, 0, nullptr);
    if (!sampler) {
        stop_worker_threads();
        return RUN_FAILED;
    }
    bool completed = bench_pump_until(run.done);
    WaitForSingleObject(sampler, INFINITE);
    CloseHandle(sampler);
    CloseHandle(run.done);
    CloseHandle(run.render_thread);
    if (!completed) {
        // The window's destruction has already stopped the thread.
        fprintf(stderr, "menu_bench: the window closed during the run\n");
        return RUN_WINDOW_CLOSED;
    }
    // The program's own stop: quit flag, then wait while delivering messages.
    stop_worker_threads();

    double wall_ms = ms_between(run.start.ticks, run.end.ticks);
    printf("warm-up: %.1f s, %u frames\n", ms_between(run.started, run.start.ticks) / 1000.0, run.start.frames);
    uint32_t frames = run.end.frames - run.start.frames;
    if (frames == 0) {
        printf("no frames drawn in %.1f s\n", wall_ms / 1000.0);
        return RUN_FAILED;
    }
    double fps = frames * 1000.0 / wall_ms;
    double render_ms = run.end.render_cpu_ms - run.start.render_cpu_ms;
    double process_ms = run.end.process_cpu_ms - run.start.process_cpu_ms;
    double own_ms = process_ms - run.sampler_cpu_ms;
    printf("frames: %u in %.2f s = %.1f frames/s\n", frames, wall_ms / 1000.0, fps);
    printf(
        "frame interval: mean %.2f ms, p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu intervals, sampled every %lu ms)\n",
        wall_ms / frames, percentile(run.intervals_ms, 0.5), percentile(run.intervals_ms, 0.99),
        percentile(run.intervals_ms, 1.0), run.intervals_ms.size(), SAMPLE_PERIOD_MS);
    if (run.start.render_cpu_ms < 0.0 || run.end.render_cpu_ms < 0.0)
        printf("render thread CPU: not reported by the platform\n");
    else
        printf("render thread CPU: %.2f ms/frame (%.1f %% of one core)\n", render_ms / frames,
               100.0 * render_ms / wall_ms);
    printf("process CPU: %.2f ms/frame (%.1f %% of one core), without the bench's sampler %.2f ms/frame (%.1f %%)\n",
           process_ms / frames, 100.0 * process_ms / wall_ms, own_ms / frames, 100.0 * own_ms / wall_ms);
    return RUN_MEASURED;
}

// --- parts of one frame --------------------------------------------------------------
// Drawn by the main thread once the render thread has ended (the factory is
// single-threaded, so never both at once), on the program's own target and
// images, with the layout and opacity the render thread left behind.

struct Scaled {
    ID2D1Bitmap* gear;
    ID2D1Bitmap* logo;
    ID2D1Bitmap* items[MENU_ITEM_COUNT];
};
Scaled g_scaled = {};
int32_t g_gear_side = 0;

ID2D1Bitmap* load_scaled(const wchar_t* path, int32_t side)
{
    IWICImagingFactory* wic = gfx_create_wic_factory();
    if (!wic || side <= 0)
        return nullptr;
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    IWICBitmapScaler* scaler = nullptr;
    IWICFormatConverter* converter = nullptr;
    ID2D1Bitmap* made = nullptr;
    if (wic->CreateDecoderFromFilename(path, nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, &decoder) == S_OK &&
        decoder->GetFrame(0, &frame) == S_OK && wic->CreateBitmapScaler(&scaler) == S_OK &&
        scaler->Initialize(frame, static_cast<UINT>(side), static_cast<UINT>(side), WICBitmapInterpolationModeFant) ==
            S_OK &&
        wic->CreateFormatConverter(&converter) == S_OK &&
        converter->Initialize(scaler, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom) == S_OK)
        g_render_target->CreateBitmapFromWicBitmap(converter, nullptr, &made);
    if (converter)
        converter->Release();
    if (scaler)
        scaler->Release();
    if (frame)
        frame->Release();
    if (decoder)
        decoder->Release();
    return made;
}

D2D1_RECT_F square(int32_t x, int32_t y, int32_t side)
{
    return D2D1_RECT_F{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + side),
                       static_cast<float>(y + side)};
}

void picture(ID2D1Bitmap* bitmap, const D2D1_RECT_F& rect, float opacity)
{
    if (bitmap)
        g_render_target->DrawBitmap(bitmap, &rect, opacity, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
}

// The gear as the menu draws it: G square, centre at (G/3, G/3), turned.
void gear_with(ID2D1Bitmap* bitmap)
{
    int32_t g = g_gear_side;
    D2D1_MATRIX_3X2_F turn;
    D2D1MakeRotateMatrix(PART_GEAR_DEGREES, D2D1_POINT_2F{static_cast<float>(g / 2), static_cast<float>(g / 2)}, &turn);
    turn._31 += static_cast<float>(g / 3 - g / 2);
    turn._32 += static_cast<float>(g / 3 - g / 2);
    g_render_target->SetTransform(&turn);
    picture(bitmap, square(0, 0, g), g_menu_layout.menu_alpha / GEAR_ALPHA_DIVISOR);
    g_render_target->SetTransform(D2D1_MATRIX_3X2_F{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f});
}

void items_with(ID2D1Bitmap* const* bitmaps)
{
    const MenuLayout& l = g_menu_layout;
    for (int32_t i = 0; i < MENU_ITEM_COUNT; ++i)
        picture(bitmaps[i], square(l.row_x + i * (l.gap + l.item_size), l.row_y, l.item_size), l.menu_alpha);
}

void part_nothing() {}
void part_small_fill()
{
    if (!g_brush_grey)
        return;
    D2D1_RECT_F spot = {0.0f, 0.0f, SMALL_FILL_SIDE, SMALL_FILL_SIDE};
    g_render_target->FillRectangle(&spot, g_brush_grey);
}
// What clear_background's fill would cost as a Clear of the same colour.
void part_clear()
{
    if (g_brush_grey)
        g_render_target->Clear(g_brush_grey->GetColor());
}
void part_gear()
{
    gear_with(g_bmp_gear);
}
void part_gear_scaled()
{
    gear_with(g_scaled.gear);
}
void part_logo()
{
    const MenuLayout& l = g_menu_layout;
    picture(g_bmp_logo, square(l.logo_x, l.logo_y, l.logo_size), LOGO_OPACITY_FACTOR * l.menu_alpha);
}
void part_logo_scaled()
{
    const MenuLayout& l = g_menu_layout;
    picture(g_scaled.logo, square(l.logo_x, l.logo_y, l.logo_size), LOGO_OPACITY_FACTOR * l.menu_alpha);
}
void part_items()
{
    items_with(g_bmp_menu);
}
void part_items_scaled()
{
    items_with(g_scaled.items);
}

void part_title_and_credits()
{
    if (g_top_bar_brush) {
        D2D1_RECT_F bar = {0.0f, 0.0f, static_cast<float>(g_config->width), g_top_bar_height};
        g_render_target->FillRectangle(&bar, g_top_bar_brush);
    }
    float alpha = g_menu_layout.menu_alpha;
    gfx_draw_text(TEXT_X, TITLE_Y, TEXT_LINES[0], 255, 255, 255, alpha);
    int32_t y = static_cast<int32_t>(static_cast<float>(g_config->height) - CREDIT_LINES_ABOVE_BOTTOM * g_font_small);
    for (int i = 1; i < 4; ++i) {
        gfx_draw_text(TEXT_X, y, TEXT_LINES[i], 255, 255, 255, CREDIT_OPACITY_FACTOR * alpha);
        y = static_cast<int32_t>(static_cast<float>(y) + g_font_small);
    }
}

void part_cursor()
{
    if (!g_brush_white80)
        return;
    D2D1_ELLIPSE ring = {{100.0f, 100.0f}, CURSOR_RADIUS, CURSOR_RADIUS};
    g_render_target->DrawEllipse(&ring, g_brush_white80, CURSOR_STROKE, nullptr);
}

void part_whole_menu()
{
    part_gear();
    part_logo();
    part_items();
    part_title_and_credits();
    part_cursor();
}

void part_whole_menu_scaled()
{
    part_gear_scaled();
    part_logo_scaled();
    part_items_scaled();
    part_title_and_credits();
    part_cursor();
}

struct PartCost {
    double wall_ms;
    double cpu_ms;
};

void one_frame(void (*draw)(), bool background)
{
    g_render_target->BeginDraw();
    if (background)
        clear_background();
    draw();
    g_render_target->EndDraw(nullptr, nullptr);
}

// Frames as the render thread makes them, without the sleep; per frame.
PartCost time_frames(void (*draw)(), bool background)
{
    for (int i = 0; i < PART_WARM_FRAMES; ++i)
        one_frame(draw, background);
    int64_t start = ticks_now();
    double cpu_start = bench_process_cpu_ms();
    int frames = 0;
    double wall = 0.0;
    while (frames < PART_MIN_FRAMES || wall < PART_MIN_MS) {
        one_frame(draw, background);
        ++frames;
        wall = ms_between(start, ticks_now());
    }
    PartCost cost;
    cost.wall_ms = wall / frames;
    cost.cpu_ms = (bench_process_cpu_ms() - cpu_start) / frames;
    return cost;
}

void measure_parts()
{
    const MenuLayout& l = g_menu_layout;
    g_gear_side = static_cast<int32_t>(GEAR_FACTOR * g_config->height);
    g_scaled.gear = load_scaled(L"./res/main-gear-white.png", g_gear_side);
    g_scaled.logo = load_scaled(L"./res/lumivane.png", l.logo_size);
    const wchar_t* const item_files[MENU_ITEM_COUNT] = {L"./res/menu1.png", L"./res/menu2.png", L"./res/menu3.png",
                                                        L"./res/menu4.png"};
    for (int32_t i = 0; i < MENU_ITEM_COUNT; ++i)
        g_scaled.items[i] = load_scaled(item_files[i], l.item_size);

    struct Part {
        const char* name;
        void (*draw)();
        bool background;
    };
    const Part parts[] = {
        {"empty: BeginDraw + EndDraw", part_nothing, false},
        {"8x8 fill only", part_small_fill, false},
        {"Clear() only, no fill", part_clear, false},
        {"background fill (= base)", part_nothing, true},
        {"gear, rotated, as loaded", part_gear, true},
        {"gear, rotated, pre-scaled", part_gear_scaled, true},
        {"logo, as loaded", part_logo, true},
        {"logo, pre-scaled", part_logo_scaled, true},
        {"4 items, as loaded", part_items, true},
        {"4 items, pre-scaled", part_items_scaled, true},
        {"title bar + 4 text lines", part_title_and_credits, true},
        {"cursor ring", part_cursor, true},
        {"whole menu frame, as loaded", part_whole_menu, true},
        {"whole menu frame, pre-scaled", part_whole_menu_scaled, true},
    };
    D2D1_SIZE_U gear_px = g_bmp_gear ? g_bmp_gear->GetPixelSize() : D2D1_SIZE_U{0, 0};
    D2D1_SIZE_U item_px = g_bmp_menu[0] ? g_bmp_menu[0]->GetPixelSize() : D2D1_SIZE_U{0, 0};
    const size_t part_count = sizeof(parts) / sizeof(parts[0]);
    std::vector<std::vector<double>> wall(part_count);
    std::vector<std::vector<double>> cpu(part_count);
    for (int round = 0; round < PART_ROUNDS; ++round)
        for (size_t i = 0; i < part_count; ++i) {
            PartCost c = time_frames(parts[i].draw, parts[i].background);
            wall[i].push_back(c.wall_ms);
            cpu[i].push_back(c.cpu_ms);
        }

    printf(
        "parts of a frame, per frame without the sleep (median of %d rounds of >= %.0f ms each;\n"
        "  gear %ux%u drawn at %d turned %.0f deg, items %ux%u drawn at %d, logo at %d):\n",
        PART_ROUNDS, PART_MIN_MS, gear_px.width, gear_px.height, g_gear_side, PART_GEAR_DEGREES, item_px.width,
        item_px.height, l.item_size, l.logo_size);
    printf("  %-34s %9s %9s %12s\n", "frame drawing", "wall ms", "CPU ms", "wall - base");
    double base = 0.0;
    for (size_t i = 0; i < part_count; ++i) {
        const Part& p = parts[i];
        double w = percentile(wall[i], 0.5);
        double c = percentile(cpu[i], 0.5);
        if (p.draw == part_nothing && p.background)
            base = w;
        if (p.background && p.draw != part_nothing)
            printf("  %-34s %9.2f %9.2f %+12.2f\n", p.name, w, c, w - base);
        else
            printf("  %-34s %9.2f %9.2f\n", p.name, w, c);
    }

    ID2D1Bitmap** made[] = {&g_scaled.gear,     &g_scaled.logo,     &g_scaled.items[0],
                            &g_scaled.items[1], &g_scaled.items[2], &g_scaled.items[3]};
    for (ID2D1Bitmap** b : made)
        if (*b) {
            (*b)->Release();
            *b = nullptr;
        }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] < '0' || argv[1][0] > '0' + RESTYPE_MAX || argv[1][1]) {
        fprintf(stderr, "usage: menu_bench <restype 0-3> [seconds] [res-folder]\n");
        return 2;
    }
    int restype = argv[1][0] - '0';
    int seconds = argc > 2 ? atoi(argv[2]) : DEFAULT_SECONDS;
    if (seconds <= 0)
        seconds = DEFAULT_SECONDS;
    wchar_t res_source[MAX_PATH];
    if (argc > 3)
        MultiByteToWideChar(CP_ACP, 0, argv[3], -1, res_source, MAX_PATH);
    else
        wcscpy(res_source, DEFAULT_RES_FOLDER);

    bench_timing_init();
    timeBeginPeriod(TIMER_RESOLUTION_MS);

    int result = 1;
    RunResult run = RUN_FAILED;
    char config_text[sizeof(CONFIG_TEMPLATE_TEXT) + 8];
    snprintf(config_text, sizeof(config_text), CONFIG_TEMPLATE_TEXT, restype);
    if (bench_make_scratch_folder(SCRATCH_PREFIX, res_source, config_text) && bench_start_like_the_program()) {
        printf("menu at restype %d: %dx%d window, screen %dx%d, %d s measured\n", restype, g_config->width,
               g_config->height, g_screen_width, g_screen_height, seconds);
        fflush(stdout);
        run = measure_render_thread(seconds);
        if (run == RUN_MEASURED) {
            fflush(stdout);
            measure_parts();
            result = 0;
        }
    }
    if (g_main_window && run != RUN_WINDOW_CLOSED)
        bench_shut_down();
    timeEndPeriod(TIMER_RESOLUTION_MS);
    bench_remove_scratch_folder();
    fflush(stdout);
    return result;
}
