// Process spine: start-up order, worker-thread control, networking start.
//   stop_worker_threads   quit flags, wait for render/input/connect threads
//   fit_window_to_screen  start-up size check of the configured window
//   net_startup / net_cleanup
//   run_message_loop      until WM_QUIT, returns its exit code
//   shutdown_sequence     what the main window runs on WM_DESTROY
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include "app/config.h"

extern int32_t g_screen_width;
extern int32_t g_screen_height;
extern ClientConfig* g_config;

extern std::atomic<bool> g_net_started;
extern WSADATA g_wsadata;
extern std::atomic<bool> g_render_quit;
extern std::atomic<bool> g_input_quit;

// INVALID_HANDLE_VALUE when there is no such thread, never null.
extern std::atomic<HANDLE> g_render_thread;
extern std::atomic<HANDLE> g_input_thread;
extern std::atomic<HANDLE> g_connect_thread;

void fit_window_to_screen();
int net_startup();
void net_cleanup();
void stop_worker_threads();
int run_message_loop();
void shutdown_sequence();

// Waits for a thread handle while still delivering messages sent to this
// thread's windows, so a worker blocked in SendMessage (e.g. a message box
// owned by our window) can finish.
void wait_handle_pumping(HANDLE h);
