// The program's own start-up and shutdown, for benchmarks that measure the
// real render thread in a real window.
//   bench_make_scratch_folder   %TEMP%\<prefix><pid> with config.xml and res\,
//                               made the working folder
//   bench_remove_scratch_folder
//   bench_start_like_the_program   WinMain's steps up to the worker threads
//   bench_pump_until            the message loop, until an event is set
//   bench_shut_down             the window's destruction and its shutdown
//   bench_thread_cpu_ms / bench_process_cpu_ms   CPU time so far
#pragma once
#include <windows.h>
#include <d2d1.h>

#include <cstdio>
#include <cwchar>
#include <initializer_list>

#include "app/app.h"
#include "app/config.h"
#include "app/window.h"
#include "screens/assets.h"
#include "screens/screens.h"

// Full path of the scratch folder; stays empty until bench_make_scratch_folder names it, and
// bench_remove_scratch_folder does nothing while it is empty.
inline wchar_t g_bench_scratch[MAX_PATH];

inline double bench_filetime_ms(const FILETIME& t)
{
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    // FILETIME counts 100-nanosecond units, so dividing by 10000 gives milliseconds: 25,000,000
    // units become 2500 ms.
    return static_cast<double>(v.QuadPart) / 10000.0;
}

// Kernel plus user time; -1 when the platform does not say.
inline double bench_thread_cpu_ms(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return -1.0;
    return bench_filetime_ms(kernel) + bench_filetime_ms(user);
}

inline double bench_process_cpu_ms()
{
    FILETIME created, exited, kernel, user;
    // Process times sum the kernel and user time of all the process's threads, so this can exceed
    // wall time on several cores.
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1.0;
    return bench_filetime_ms(kernel) + bench_filetime_ms(user);
}

// --- scratch working folder ----------------------------------------------------------

inline bool bench_copy_folder_files(const wchar_t* from, const wchar_t* to, int* copied)
{
    wchar_t pattern[MAX_PATH];
    swprintf(pattern, MAX_PATH, L"%ls\\*", from);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    do {
        // The "*" pattern also returns "." and "..", which carry the directory attribute; skipping
        // directories drops them and makes the copy flat, not recursive.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        wchar_t source[MAX_PATH];
        wchar_t target[MAX_PATH];
        swprintf(source, MAX_PATH, L"%ls\\%ls", from, found.cFileName);
        swprintf(target, MAX_PATH, L"%ls\\%ls", to, found.cFileName);
        // FALSE lets an existing target be overwritten; a failed copy marks the result false, but
        // the loop goes on with the other files.
        if (CopyFileW(source, target, FALSE))
            ++*copied;
        else
            ok = false;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

inline void bench_remove_folder_files(const wchar_t* folder)
{
    wchar_t pattern[MAX_PATH];
    swprintf(pattern, MAX_PATH, L"%ls\\*", folder);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        wchar_t path[MAX_PATH];
        swprintf(path, MAX_PATH, L"%ls\\%ls", folder, found.cFileName);
        // Failures are ignored here; a file left behind makes the later RemoveDirectoryW fail,
        // because it removes only empty folders.
        DeleteFileW(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

// The program expects to be started in a folder holding config.xml and res\.
inline bool bench_make_scratch_folder(const wchar_t* prefix, const wchar_t* res_source, const char* config_text)
{
    wchar_t source[MAX_PATH];
    if (!GetFullPathNameW(res_source, MAX_PATH, source, nullptr))
        return false;
    wchar_t temp[MAX_PATH];
    if (!GetTempPathW(MAX_PATH, temp))
        return false;
    // GetTempPathW's result ends in a backslash, so prefix L"bench" in process 4242 gives
    // ...\Temp\bench4242; the process id keeps concurrent runs apart.
    swprintf(g_bench_scratch, MAX_PATH, L"%ls%ls%lu", temp, prefix, GetCurrentProcessId());
    wchar_t res[MAX_PATH];
    swprintf(res, MAX_PATH, L"%ls\\res", g_bench_scratch);
    // CreateDirectoryW fails on an existing folder, so a left-over folder with the same name stops
    // the set-up.
    if (!CreateDirectoryW(g_bench_scratch, nullptr) || !CreateDirectoryW(res, nullptr))
        return false;
    int copied = 0;
    // An empty source folder counts as failure, as does any single file that would not copy.
    if (!bench_copy_folder_files(source, res, &copied) || copied == 0) {
        fprintf(stderr, "bench: cannot copy images from %ls\n", source);
        return false;
    }
    if (!SetCurrentDirectoryW(g_bench_scratch))
        return false;
    FILE* fp = fopen(CONFIG_FILE_NAME, "wb");
    if (!fp)
        return false;
    bool written = fputs(config_text, fp) >= 0;
    return fclose(fp) == 0 && written;
}

inline void bench_remove_scratch_folder()
{
    if (!g_bench_scratch[0])
        return;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Moves the working folder out first, since Windows will not remove a folder that is the
    // process's current directory.
    SetCurrentDirectoryW(temp);
    wchar_t res[MAX_PATH];
    swprintf(res, MAX_PATH, L"%ls\\res", g_bench_scratch);
    bench_remove_folder_files(res);
    RemoveDirectoryW(res);
    bench_remove_folder_files(g_bench_scratch);
    RemoveDirectoryW(g_bench_scratch);
}

// --- start-up and shutdown as the program does them ---------------------------------------

inline bool bench_start_like_the_program()
{
    g_screen_width = GetSystemMetrics(SM_CXSCREEN);
    g_screen_height = GetSystemMetrics(SM_CYSCREEN);
    // Short-circuit order: config_reload runs only after config_open succeeds, and g_config is
    // assigned inside the condition, null failing the check.
    if (!config_open() || !config_reload() || !(g_config = config_get())) {
        fprintf(stderr, "bench: config.xml not loaded\n");
        return false;
    }
    fit_window_to_screen();
    if (!create_main_window(g_config->x, g_config->y, g_config->width, g_config->height, MAIN_WINDOW_TITLE,
                            main_window_proc, GetModuleHandleW(nullptr)) ||
        !g_main_window) {
        fprintf(stderr, "bench: no main window\n");
        return false;
    }
    net_startup();
    GetWindowRect(g_main_window, &g_saved_window_rect);
    if (!create_graphics_resources(g_main_window) || !g_render_target) {
        fprintf(stderr, "bench: no Direct2D render target\n");
        return false;
    }
    // Counts the null bitmaps among the nine image globals; missing images give only a warning, so
    // a run can go on without them.
    int missing = 0;
    for (ID2D1Bitmap* b : {g_bmp_menu[0], g_bmp_menu[1], g_bmp_menu[2], g_bmp_menu[3], g_bmp_play, g_bmp_view,
                           g_bmp_logo, g_bmp_xbox, g_bmp_gear})
        missing += b ? 0 : 1;
    if (missing)
        printf("warning: %d of the 9 images did not load\n", missing);
    return true;
}

// The program's message loop, until `done` is set. False when the window was
// closed meanwhile.
inline bool bench_pump_until(HANDLE done)
{
    for (;;) {
        // Returns WAIT_OBJECT_0 once the event is set; any other result means input is queued,
        // which is drained below before waiting again.
        DWORD r = MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (r == WAIT_OBJECT_0)
            return true;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is taken off the queue here and not dispatched.
            if (msg.message == WM_QUIT)
                return false;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// The program's own shutdown path, driven from the window's destruction.
inline void bench_shut_down()
{
    DestroyWindow(g_main_window);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 on failure; both end the loop, so the destruction's
    // messages are all dispatched before it returns.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}
