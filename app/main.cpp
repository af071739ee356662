// Program entry: the fixed start-up order, its failure boxes and exit codes.
#include "app/app.h"

#include <mmsystem.h>

#include "app/window.h"
#include "input/input_sender.h"
#include "screens/screens.h"

namespace {

// Every exit code but the message loop's is negative: -1 when the settings or the graphics fail,
// -2 when the window or a worker thread fails.
const int EXIT_CONFIG_OR_GRAPHICS = -1;
const int EXIT_WINDOW_OR_THREADS = -2;
// Frame pacing sleeps 2 and 10 ms; the default ~15.6 ms tick would stretch
// every frame-counted animation several-fold.
const UINT TIMER_RESOLUTION_MS = 1;

const wchar_t* const TEXT_CONFIG =
    L"Configuration load failure, check file of config.xml in same folder.\nProgram not be able to executed.";
const wchar_t* const TITLE_CONFIG = L"Config load failure";
const wchar_t* const TEXT_WINDOW = L"Creating a main window not possible in this time,\nCheck your Windows system.";
const wchar_t* const TEXT_GRAPHICS =
    L"Failed to create DirectX 2D surface.\nCheck your system supports DirectX 10 or above.";
const wchar_t* const TITLE_GRAPHICS = L"DirectX error.";
const wchar_t* const TEXT_THREADS = L"Application could not started to a processing for rendering.";
const wchar_t* const TITLE_ERROR = L"Error";

// Returns `code` so each failure is a single return; `owner` stays null until the main window
// exists.
int fail(HWND owner, const wchar_t* text, const wchar_t* title, int code)
{
    MessageBoxW(owner, text, title, MB_ICONERROR);
    return code;
}

// The slot is written only on success, so after a failed CreateThread it keeps
// INVALID_HANDLE_VALUE and join_thread skips it.
bool start_thread(LPTHREAD_START_ROUTINE entry, std::atomic<HANDLE>& slot)
{
    HANDLE h = CreateThread(nullptr, 0, entry, nullptr, 0, nullptr);
    if (!h)
        return false;
    slot.store(h, std::memory_order_relaxed);
    return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    timeBeginPeriod(TIMER_RESOLUTION_MS);

    g_screen_width = GetSystemMetrics(SM_CXSCREEN);
    g_screen_height = GetSystemMetrics(SM_CYSCREEN);

    // config_open parses the file; config_reload parses it again and fills the record through
    // config_read_values.
    if (!config_open() || !config_reload())
        return fail(nullptr, TEXT_CONFIG, TITLE_CONFIG, EXIT_CONFIG_OR_GRAPHICS);
    g_config = config_get();
    if (!g_config)
        return fail(nullptr, TEXT_CONFIG, TITLE_CONFIG, EXIT_CONFIG_OR_GRAPHICS);

    // Runs before the window is created, since it may replace the configured position and size
    // with the full screen.
    fit_window_to_screen();

    if (!create_main_window(g_config->x, g_config->y, g_config->width, g_config->height, MAIN_WINDOW_TITLE,
                            main_window_proc, instance) ||
        !g_main_window)
        return fail(nullptr, TEXT_WINDOW, TITLE_ERROR, EXIT_WINDOW_OR_THREADS);

    net_startup();
    GetWindowRect(g_main_window, &g_saved_window_rect);

    if (!create_graphics_resources(g_main_window))
        return fail(g_main_window, TEXT_GRAPHICS, TITLE_GRAPHICS, EXIT_CONFIG_OR_GRAPHICS);

    if (!start_thread(render_thread, g_render_thread))
        return fail(g_main_window, TEXT_THREADS, TITLE_ERROR, EXIT_WINDOW_OR_THREADS);
    // The render thread is already running, so it is stopped and joined before returning.
    if (!start_thread(socksend, g_input_thread)) {
        stop_worker_threads();
        return fail(g_main_window, TEXT_THREADS, TITLE_ERROR, EXIT_WINDOW_OR_THREADS);
    }

    // Ends when WM_QUIT arrives, which shutdown_sequence posts with exit code 0.
    return run_message_loop();
}
