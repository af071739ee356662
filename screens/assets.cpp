/*
 * Builds and tears down the drawing and sound resources the screens share: a Direct2D factory,
 * DirectWrite text formats sized from the layout height, a DC render target bound to the window's
 * device context with its brushes and top-bar gradient, the menu images, and the looping music and
 * click sounds. create_graphics_resources runs these steps in order, since each later step draws
 * on objects made earlier. recreate_render_target_resources rebuilds only what belongs to a render
 * target. release_graphics_resources stops input and sound before dropping the drawing resources.
 * drawing_size and text_layout_size differ only in how they read the fullscreen setting.
 */
#include "screens/assets.h"
#include "app/app.h"
#include "app/win_helpers.h"
#include "app/window.h"
#include "audio_files/sound_files.h"
#include "graphics/gfx.h"
#include "input/input_devices.h"
#include "screens/stream_screen.h"
#include "sound/sound.h"
#include <iterator>

namespace {
// Font sizes are the layout height H divided by these; for H = 1080 they come to 18, 21.6 and
// about 30.9.
const float FONT_SMALL_DIVISOR = 60.0f;
const float FONT_MEDIUM_DIVISOR = 50.0f;
const float FONT_LARGE_DIVISOR = 35.0f;
// The top bar is two small-font lines high; for H = 1080 that is 2 * 1080 / 60 = 36.
const float TOP_BAR_FONT_LINES = 2.0f;
const wchar_t* const FONT_FAMILY = L"Tahoma";
const wchar_t* const FONT_LOCALE = L"en-us";

// Red, green, blue and alpha, each from 0 to 1.
const D2D1_COLOR_F COLOUR_BLACK = {0.0f, 0.0f, 0.0f, 1.0f};
const D2D1_COLOR_F COLOUR_WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
const D2D1_COLOR_F COLOUR_WHITE80 = {1.0f, 1.0f, 1.0f, 0.8f};
const D2D1_COLOR_F COLOUR_WHITE60 = {1.0f, 1.0f, 1.0f, 0.6f};
const D2D1_COLOR_F COLOUR_GREY = {0.199f, 0.199f, 0.199f, 1.0f};
// Half-transparent white at the top of the bar, fading to fully transparent at its bottom edge;
// the clamp extend mode keeps the end colours beyond that range.
const D2D1_GRADIENT_STOP TOP_BAR_STOPS[] = {
    {0.0f, {1.0f, 1.0f, 1.0f, 0.5f}},
    {1.0f, {1.0f, 1.0f, 1.0f, 0.0f}},
};

// Music buffer capabilities: volume control, software mixing, static.
const DWORD MUSIC_BUFFER_FLAGS = DSBCAPS_CTRLVOLUME | DSBCAPS_LOCSOFTWARE | DSBCAPS_STATIC;
// Hundredths of a decibel.
const LONG MUSIC_VOLUME = -56;
// Relative paths, so they resolve against the process's working directory.
const wchar_t* const MUSIC_FILE = L"./res/Magic-music-loop.mp3";
const wchar_t* const CLICK_FILE = L"./res/Bleep-sound.mp3";

// Pairs an image file with the global bitmap pointer that the loader is given for it.
struct ImageFile {
    const wchar_t* path;
    ID2D1Bitmap** bitmap;
};
// These are the same nine globals that release_images drops, so an added entry needs a matching
// release there.
const ImageFile IMAGE_FILES[] = {
    {L"./res/menu1.png", &g_bmp_menu[0]},
    {L"./res/menu2.png", &g_bmp_menu[1]},
    {L"./res/menu3.png", &g_bmp_menu[2]},
    {L"./res/menu4.png", &g_bmp_menu[3]},
    {L"./res/play.png", &g_bmp_play},
    {L"./res/view.png", &g_bmp_view},
    {L"./res/lumivane.png", &g_bmp_logo},
    {L"./res/xbox.png", &g_bmp_xbox},
    {L"./res/main-gear-white.png", &g_bmp_gear},
};

// Held for the whole run: the render target draws into it and is rebound to
// it when the target has to be made again.
HDC g_window_dc = nullptr;
IDWriteFactory* g_dwrite_factory = nullptr;
// While this is null, load_images loads nothing and every image pointer stays null.
IWICImagingFactory* g_wic_factory = nullptr;

// --- render target and what is made from it -------------------------------------

void setup_render_target()
{
    RECT client = {};
    GetClientRect(g_main_window, &client);
    // Binds to the client rectangle as it is now. Any result other than S_OK raises the unbound
    // flag, so the render thread makes the target again.
    g_render_target_unbound = g_render_target->BindDC(g_window_dc, &client) != S_OK;
    // A positive cleartype setting selects ClearType; zero or a negative value selects grayscale.
    g_render_target->SetTextAntialiasMode(g_config->cleartype > 0 ? D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE
                                                                  : D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    g_render_target->CreateSolidColorBrush(&COLOUR_BLACK, nullptr, &g_brush_black);
    g_render_target->CreateSolidColorBrush(&COLOUR_WHITE, nullptr, &g_brush_white);
    g_render_target->CreateSolidColorBrush(&COLOUR_WHITE80, nullptr, &g_brush_white80);
    g_render_target->CreateSolidColorBrush(&COLOUR_WHITE60, nullptr, &g_brush_white60);
    g_render_target->CreateSolidColorBrush(&COLOUR_GREY, nullptr, &g_brush_grey);
    UINT32 stop_count = static_cast<UINT32>(std::size(TOP_BAR_STOPS));
    // If the stop collection cannot be made, the function returns early and the top-bar brush is
    // not created.
    if (g_render_target->CreateGradientStopCollection(TOP_BAR_STOPS, stop_count, D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                                      &g_top_bar_stops) != S_OK)
        return;
    // The gradient runs straight down the horizontal centre, so its colour changes only with y. A
    // width of 1366 gives a centre of 683.
    float center_x = static_cast<float>(drawing_size().width / 2);
    D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES line = {{center_x, 0.0f}, {center_x, g_top_bar_height}};
    g_render_target->CreateLinearGradientBrush(&line, nullptr, g_top_bar_stops, &g_top_bar_brush);
}

// The menu images are made on the current render target, so they are loaded again whenever that
// target is replaced.
void load_images()
{
    if (!g_wic_factory)
        return;
    for (const ImageFile& image : IMAGE_FILES)
        gfx_load_bitmap_file(image.path, image.bitmap);
}

void release_images()
{
    for (ID2D1Bitmap*& bitmap : g_bmp_menu)
        release(bitmap);
    release(g_bmp_play);
    release(g_bmp_view);
    release(g_bmp_logo);
    release(g_bmp_gear);
    release(g_bmp_xbox);
}

// Also drops the gradient's stop collection. The collection belongs to the render target just as
// the brushes do.
void release_brushes()
{
    release(g_brush_black);
    release(g_brush_white);
    release(g_brush_white80);
    release(g_brush_white60);
    release(g_brush_grey);
    release(g_top_bar_brush);
    release(g_top_bar_stops);
}

// --- sounds ----------------------------------------------------------------------

void start_sound()
{
    // If sound cannot start, the music and click buffers stay null.
    if (!sound_init(g_main_window))
        return;
    // Only the music description gets flags; the click's description keeps its zero-initialised
    // fields.
    g_music_desc.dwFlags = MUSIC_BUFFER_FLAGS;
    // One after the other: the MP3 decoder runs one decode at a time. A sound
    // that fails stays null, and every user tests it first.
    g_music = sound_load_mp3(MUSIC_FILE, &g_music_desc);
    g_bleep = sound_load_mp3(CLICK_FILE, &g_bleep_desc);
    if (g_music) {
        // -56 hundredths of a decibel is 0.56 dB below full volume.
        g_music->SetVolume(MUSIC_VOLUME);
        g_music->Play(0, 0, DSBPLAY_LOOPING);
    }
}
}  // namespace

// --- drawing size ----------------------------------------------------------------------

DrawingSize drawing_size()
{
    // Only a positive setting counts as full-screen here, while text_layout_size treats any
    // non-zero value as full-screen. With a setting of -1, this function returns the configured
    // size and text_layout_size returns the screen size.
    if (g_config->fullscreen > 0)
        return DrawingSize{g_screen_width, g_screen_height};
    return DrawingSize{g_config->width, g_config->height};
}

DrawingSize text_layout_size()
{
    if (g_config->fullscreen != 0)
        return DrawingSize{g_screen_width, g_screen_height};
    return DrawingSize{g_config->width, g_config->height};
}

// --- asset globals -------------------------------------------------------------------

ID2D1Factory* g_d2d_factory = nullptr;
// These stay 0 until create_graphics_resources sets them, and they stay 0 if the DirectWrite
// factory cannot be made.
float g_font_small = 0.0f;
float g_font_medium = 0.0f;
float g_font_large = 0.0f;
float g_top_bar_height = 0.0f;
IDWriteTextFormat* g_text_small = nullptr;
IDWriteTextFormat* g_text_medium = nullptr;
IDWriteTextFormat* g_text_large = nullptr;

ID2D1DCRenderTarget* g_render_target = nullptr;
bool g_render_target_unbound = false;
ID2D1SolidColorBrush* g_brush_black = nullptr;
ID2D1SolidColorBrush* g_brush_white = nullptr;
ID2D1SolidColorBrush* g_brush_white80 = nullptr;
ID2D1SolidColorBrush* g_brush_white60 = nullptr;
ID2D1SolidColorBrush* g_brush_grey = nullptr;
ID2D1GradientStopCollection* g_top_bar_stops = nullptr;
ID2D1LinearGradientBrush* g_top_bar_brush = nullptr;

ID2D1Bitmap* g_bmp_menu[MENU_ITEM_COUNT] = {};
ID2D1Bitmap* g_bmp_play = nullptr;
ID2D1Bitmap* g_bmp_view = nullptr;
ID2D1Bitmap* g_bmp_logo = nullptr;
ID2D1Bitmap* g_bmp_xbox = nullptr;
ID2D1Bitmap* g_bmp_gear = nullptr;

DSBUFFERDESC g_music_desc = {};
DSBUFFERDESC g_bleep_desc = {};
IDirectSoundBuffer* g_music = nullptr;
IDirectSoundBuffer* g_bleep = nullptr;

std::atomic<int32_t> g_input_devices{0};

// --- creation and release ------------------------------------------------------------

bool create_graphics_resources(HWND window)
{
    // Only a missing Direct2D factory makes start-up fail. Any later failure still returns true
    // and leaves the affected resources null.
    g_d2d_factory = gfx_create_d2d_factory(window);
    if (!g_d2d_factory)
        return false;

    g_dwrite_factory = gfx_create_dwrite_factory();
    // Without a DirectWrite factory, no text formats are made and the font sizes stay 0.
    if (g_dwrite_factory) {
        float h = static_cast<float>(text_layout_size().height);
        g_font_small = h / FONT_SMALL_DIVISOR;
        g_font_medium = h / FONT_MEDIUM_DIVISOR;
        g_font_large = h / FONT_LARGE_DIVISOR;
        g_top_bar_height = TOP_BAR_FONT_LINES * h / FONT_SMALL_DIVISOR;
        g_text_small = gfx_create_text_format(FONT_FAMILY, g_font_small, FONT_LOCALE);
        g_text_medium = gfx_create_text_format(FONT_FAMILY, g_font_medium, FONT_LOCALE);
        g_text_large = gfx_create_text_format(FONT_FAMILY, g_font_large, FONT_LOCALE);
        gfx_set_text_format(g_text_small);
    }

    g_window_dc = GetDC(window);
    g_render_target = gfx_create_dc_render_target(g_window_dc);
    // setup_render_target uses the target without checking it, so it must run only after the
    // target exists.
    if (g_render_target)
        setup_render_target();

    g_wic_factory = gfx_create_wic_factory();
    load_images();

    start_sound();
    // The device mask is stored atomically because other threads read it.
    g_input_devices.store(input_init(g_main_window, false), std::memory_order_relaxed);
    return true;
}

void release_graphics_resources()
{
    // Input stops first, and each sound buffer is stopped before it is released. The sound system
    // shuts down only after both buffers are gone.
    input_shutdown();
    if (g_music)
        g_music->Stop();
    release(g_music);
    if (g_bleep)
        g_bleep->Stop();
    release(g_bleep);
    sound_shutdown();

    release_stream_screen_resources();
    release_images();
    release_brushes();
    release(g_text_small);
    release(g_text_medium);
    release(g_text_large);
    // The factory is released last, after the objects made from it.
    release(g_d2d_factory);
}

bool recreate_render_target_resources()
{
    ID2D1DCRenderTarget* fresh = gfx_create_dc_render_target(g_window_dc);
    if (!fresh)
        return false;
    // Images and brushes made on the old target are dropped before that target is released and
    // remade on the new one.
    release_images();
    release_brushes();
    // The graphics layer now caches the new target; the old one's single
    // reference is ours to drop.
    release(g_render_target);
    g_render_target = fresh;
    setup_render_target();
    // Image decoding uses COM objects on this thread, which never initialised
    // COM itself; the matching uninitialise keeps the count balanced.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    load_images();
    if (SUCCEEDED(com))
        CoUninitialize();
    return true;
}

// --- per frame -----------------------------------------------------------------------

void clear_background()
{
    if (!g_render_target)
        return;
    // The background is black while video is shown and grey otherwise.
    ID2D1SolidColorBrush* brush = g_video_shown.load(std::memory_order_relaxed) ? g_brush_black : g_brush_grey;
    if (!brush)
        return;
    // The window's current client size, not the size bound at start-up.
    RECT client = {};
    GetClientRect(g_main_window, &client);
    // A client rectangle of (0, 0, 1280, 720) fills a 1280 by 720 area from the origin.
    D2D1_RECT_F area = {0.0f, 0.0f, static_cast<float>(client.right - client.left),
                        static_cast<float>(client.bottom - client.top)};
    g_render_target->FillRectangle(&area, brush);
}
