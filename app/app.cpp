#include "app/app.h"

#include "app/window.h"
#include "player/stream_player.h"
#include "screens/screens.h"

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
static const WORD WINSOCK_VERSION_2_2 = MAKEWORD(2, 2);
// How often the shutdown looks at the connect thread's handle while it still
// delivers messages sent to its windows.
static const DWORD CONNECT_POLL_MS = 10;

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------
int32_t g_screen_width = 0;
int32_t g_screen_height = 0;
ClientConfig* g_config = nullptr;

std::atomic<bool> g_net_started{false};
WSADATA g_wsadata = {};
std::atomic<bool> g_render_quit{false};
std::atomic<bool> g_input_quit{false};

std::atomic<HANDLE> g_render_thread{INVALID_HANDLE_VALUE};
std::atomic<HANDLE> g_input_thread{INVALID_HANDLE_VALUE};
std::atomic<HANDLE> g_connect_thread{INVALID_HANDLE_VALUE};

// ---------------------------------------------------------------------------
// Start-up size check
// ---------------------------------------------------------------------------
// Too large in either direction: the whole screen, at its origin. Compared
// unsigned, so a negative size counts as too large.
void fit_window_to_screen()
{
    if (static_cast<uint32_t>(g_config->width) > static_cast<uint32_t>(g_screen_width) ||
        static_cast<uint32_t>(g_config->height) > static_cast<uint32_t>(g_screen_height)) {
        g_config->x = 0;
        g_config->y = 0;
        g_config->width = g_screen_width;
        g_config->height = g_screen_height;
    }
}

// ---------------------------------------------------------------------------
// Networking
// ---------------------------------------------------------------------------
int net_startup()
{
    int result = WSAStartup(WINSOCK_VERSION_2_2, &g_wsadata);
    if (result == 0)
        g_net_started.store(true, std::memory_order_relaxed);
    return result;
}

void net_cleanup()
{
    if (g_net_started.load(std::memory_order_relaxed)) {
        WSACleanup();
        g_net_started.store(false, std::memory_order_relaxed);
    }
}

// ---------------------------------------------------------------------------
// Waiting for workers without blocking their sent messages
// ---------------------------------------------------------------------------
static void deliver_sent_messages()
{
    MSG msg;
    // PM_QS_SENDMESSAGE runs the sent messages inside PeekMessage and leaves
    // posted ones (WM_QUIT among them) queued for the message loop.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

void wait_handle_pumping(HANDLE h)
{
    for (;;) {
        DWORD r = MsgWaitForMultipleObjectsEx(1, &h, INFINITE, QS_SENDMESSAGE, 0);
        if (r == WAIT_OBJECT_0 + 1) {
            deliver_sent_messages();
            continue;
        }
        return;  // ended, or the handle is unusable: nothing left to wait for
    }
}

static void join_thread(std::atomic<HANDLE>& slot)
{
    HANDLE h = slot.load(std::memory_order_relaxed);
    if (h == INVALID_HANDLE_VALUE)
        return;
    wait_handle_pumping(h);
    CloseHandle(h);
    slot.store(INVALID_HANDLE_VALUE, std::memory_order_relaxed);
}

void stop_worker_threads()
{
    g_render_quit.store(true, std::memory_order_relaxed);
    g_input_quit.store(true, std::memory_order_relaxed);
    join_thread(g_render_thread);
    join_thread(g_input_thread);
    // The connect thread clears its own handle as its last act (release);
    // the render thread has ended, so no new one can start meanwhile.
    while (g_connect_thread.load(std::memory_order_acquire) != INVALID_HANDLE_VALUE) {
        MsgWaitForMultipleObjectsEx(0, nullptr, CONNECT_POLL_MS, QS_SENDMESSAGE, 0);
        deliver_sent_messages();
    }
}

// ---------------------------------------------------------------------------
// Message loop and shutdown
// ---------------------------------------------------------------------------
int run_message_loop()
{
    MSG msg;
    for (;;) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            if (GetMessageW(&msg, nullptr, 0, 0) == 0)
                return static_cast<int>(msg.wParam);
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            WaitMessage();
        }
    }
}

void shutdown_sequence()
{
    stop_worker_threads();
    g_player.stop();
    release_graphics_resources();
    ShowCursor(TRUE);
    config_save();
    config_close();
    net_cleanup();
    PostQuitMessage(0);
}
