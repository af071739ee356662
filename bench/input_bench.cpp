// Remote input figures from the program's own sender thread and DirectInput
// devices, against a listener of its own on 127.0.0.1 and the input port:
//   - key latency: from a key press injected into the window (SendInput) to
//     its keyboard message arriving at the listener, median / p99 / max over
//     the presses, each press at a random moment of the sender's loop,
//   - the sender thread's CPU share in play mode, at rest and while the
//     presses go on, and the messages per second it sends at rest.
// The input port is fixed, so run it where nothing else listens there, e.g.
// in a network namespace of its own, on an X display:
//   unshare -n sh -c 'ip link set lo up; wine64 build/x86_64/input_bench.exe [presses]'
#include <winsock2.h>
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/config.h"
#include "app/win_helpers.h"
#include "app/window.h"
#include "bench/bench_timing.h"
#include "input/input_devices.h"
#include "input/input_sender.h"
#include "screens/assets.h"
#include "screens/screens.h"
#include "screens/stream_screen.h"

namespace {

const UINT TIMER_RESOLUTION_MS = 1;
const int DEFAULT_PRESSES = 200;
const int WINDOW_SIZE = 320;
const wchar_t* const WINDOW_CLASS = L"LumivaneInputBench";
const char* const LOOPBACK = "127.0.0.1";
const DWORD CONNECT_LIMIT_MS = 10000;
const DWORD IN_FRONT_LIMIT_MS = 10000;
const DWORD PRESS_LIMIT_MS = 1000;
const DWORD REST_MS = 3000;
// Presses come at random moments so that every phase of the sender's loop
// is sampled.
const DWORD GAP_MIN_MS = 15;
const DWORD GAP_SPREAD_MS = 30;
const WORD SCAN_A = 0x1E;
const int DELIVERY_PRESSES = 100;
const char* const HELD_A = "k 0 0 4 0 0 0 0 0@";
const char* const RELEASED = "k 0 0 0 0 0 0 0 0@";
const double HUNDRED_NS_PER_MS = 10000.0;

// Messages of the one connection, split at their NUL bytes.
struct MessageReader {
    SOCKET socket = INVALID_SOCKET;
    std::string pending;
    int64_t received = 0;

    // The next message, waiting until the deadline (performance-counter
    // ticks) at most.
    bool next(std::string* message, int64_t deadline)
    {
        for (;;) {
            size_t end = pending.find('\0');
            if (end != std::string::npos) {
                message->assign(pending, 0, end);
                pending.erase(0, end + 1);
                ++received;
                return true;
            }
            int64_t left = deadline - ticks_now();
            if (left <= 0)
                return false;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(socket, &readable);
            long left_us = static_cast<long>(ms_between(0, left) * 1000.0);
            timeval wait = {left_us / 1000000, left_us % 1000000};
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
                continue;
            char buffer[4096];
            int n = recv(socket, buffer, sizeof(buffer), 0);
            if (n <= 0)
                return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }

    // Reads until the wanted message; false when it did not come in time.
    bool until(const char* wanted, DWORD limit_ms)
    {
        int64_t deadline = ticks_now() + ticks_from_ms(limit_ms);
        std::string message;
        while (next(&message, deadline)) {
            if (message == wanted)
                return true;
        }
        return false;
    }

    // Keeps the sender's messages flowing away for a while; the gaps
    // between their arrivals go to gaps when asked for.
    void drain(DWORD ms, std::vector<double>* gaps = nullptr)
    {
        int64_t deadline = ticks_now() + ticks_from_ms(ms);
        std::string message;
        int64_t last = 0;
        while (next(&message, deadline)) {
            int64_t now = ticks_now();
            if (gaps && last)
                gaps->push_back(ms_between(last, now));
            last = now;
        }
    }
};

void inject_key(WORD scan, bool up)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wScan = scan;
    input.ki.dwFlags = KEYEVENTF_SCANCODE | (up ? KEYEVENTF_KEYUP : 0);
    SendInput(1, &input, sizeof(input));
}

double thread_cpu_ms(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return 0.0;
    ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
    return static_cast<double>(k.QuadPart + u.QuadPart) / HUNDRED_NS_PER_MS;
}

// How long the system takes to show an injected key to the program's own
// DirectInput keyboard, read in a tight loop: the part of the latency that
// the sender does not control. Play mode is off, so the sender leaves the
// keyboard alone meanwhile.
bool a_held()
{
    if (input_read_keyboard() != INPUT_READ_OK)
        return false;
    PressedKeys keys = {};
    input_get_pressed_keys(&keys);
    return std::find(keys.codes, keys.codes + keys.count, SCAN_A) != keys.codes + keys.count;
}

std::vector<double> delivery_times(int presses)
{
    std::vector<double> times;
    for (int i = 0; i < presses; ++i) {
        for (bool up : {false, true}) {
            Sleep(GAP_MIN_MS);
            int64_t injected = ticks_now();
            int64_t deadline = injected + ticks_from_ms(PRESS_LIMIT_MS);
            inject_key(SCAN_A, up);
            bool seen = false;
            while (!seen && ticks_now() < deadline)
                seen = a_held() != up;
            if (seen && !up)
                times.push_back(ms_between(injected, ticks_now()));
        }
    }
    return times;
}

struct CpuWatch {
    HANDLE thread;
    double cpu_ms;
    int64_t started;

    explicit CpuWatch(HANDLE t) : thread(t), cpu_ms(thread_cpu_ms(t)), started(ticks_now()) {}
    double share_percent() const
    {
        double wall = ms_between(started, ticks_now());
        return wall > 0.0 ? 100.0 * (thread_cpu_ms(thread) - cpu_ms) / wall : 0.0;
    }
    double seconds() const { return ms_between(started, ticks_now()) / 1000.0; }
};

struct Run {
    int presses;
    SOCKET listener;
    HANDLE sender;
    int status;
};

DWORD WINAPI measure(LPVOID context)
{
    Run* run = static_cast<Run*>(context);
    run->status = 1;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(run->listener, &readable);
    timeval wait = {CONNECT_LIMIT_MS / 1000, 0};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) {
        fprintf(stderr, "input_bench: the sender did not connect\n");
        return 0;
    }
    MessageReader reader;
    reader.socket = accept(run->listener, nullptr, nullptr);

    // Play mode begins, as on the stream screen: the centre first.
    RECT area;
    GetWindowRect(g_main_window, &area);
    g_capture_center.store(POINT{(area.left + area.right) / 2, (area.top + area.bottom) / 2},
                           std::memory_order_relaxed);
    g_play_mode.store(true, std::memory_order_release);
    if (!reader.until(RELEASED, IN_FRONT_LIMIT_MS)) {
        fprintf(stderr, "input_bench: no keyboard messages: the window is not in front\n");
        closesocket(reader.socket);
        return 0;
    }

    CpuWatch rest(run->sender);
    int64_t before = reader.received;
    std::vector<double> gaps;
    reader.drain(REST_MS, &gaps);
    double rest_share = rest.share_percent();
    double rest_rate = static_cast<double>(reader.received - before) / rest.seconds();

    std::vector<double> latencies;
    int missed = 0;
    srand(GetTickCount());
    CpuWatch busy(run->sender);
    for (int i = 0; i < run->presses; ++i) {
        reader.drain(GAP_MIN_MS + static_cast<DWORD>(rand()) % GAP_SPREAD_MS);
        int64_t pressed = ticks_now();
        inject_key(SCAN_A, false);
        bool arrived = reader.until(HELD_A, PRESS_LIMIT_MS);
        int64_t at = ticks_now();
        inject_key(SCAN_A, true);
        if (arrived)
            latencies.push_back(ms_between(pressed, at));
        else
            ++missed;
        reader.until(RELEASED, PRESS_LIMIT_MS);
    }
    double busy_share = busy.share_percent();
    g_play_mode.store(false, std::memory_order_relaxed);
    closesocket(reader.socket);
    std::vector<double> delivery = delivery_times(DELIVERY_PRESSES);

    printf("key press to message: %zu presses", latencies.size());
    if (missed)
        printf(" (%d never arrived)", missed);
    printf(", median %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(latencies, 0.5), percentile(latencies, 0.99),
           percentile(latencies, 1.0));
    printf("of which the system's delivery of the key to DirectInput: median %.2f ms, p99 %.2f ms (%zu presses)\n",
           percentile(delivery, 0.5), percentile(delivery, 0.99), delivery.size());
    printf("gap between keyboard messages at rest: median %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(gaps, 0.5),
           percentile(gaps, 0.99), percentile(gaps, 1.0));
    printf("sender thread CPU in play mode: %.2f %% at rest (%.0f messages/s), %.2f %% while keys are pressed\n",
           rest_share, rest_rate, busy_share);
    run->status = latencies.empty() ? 1 : 0;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    timeBeginPeriod(TIMER_RESOLUTION_MS);
    bench_timing_init();
    Run run = {argc > 1 ? atoi(argv[1]) : DEFAULT_PRESSES, INVALID_SOCKET, nullptr, 1};
    if (run.presses <= 0)
        run.presses = DEFAULT_PRESSES;

    if (net_startup() != 0) {
        fprintf(stderr, "input_bench: no Winsock\n");
        return 1;
    }
    run.listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(INPUT_PORT);
    address.sin_addr.s_addr = inet_addr(LOOPBACK);
    if (bind(run.listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(run.listener, 1) != 0) {
        fprintf(stderr, "input_bench: port %u on %s is taken\n", INPUT_PORT, LOOPBACK);
        return 1;
    }

    static ClientConfig config = {};
    std::strcpy(config.server_ip, LOOPBACK);
    config.mouse_sensitivity = 1.0f;
    g_config = &config;

    WNDCLASSW window_class = {};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = WINDOW_CLASS;
    RegisterClassW(&window_class);
    g_main_window = CreateWindowExW(0, WINDOW_CLASS, L"input bench", WS_POPUP | WS_VISIBLE, 40, 40, WINDOW_SIZE,
                                    WINDOW_SIZE, nullptr, nullptr, window_class.hInstance, nullptr);
    SetForegroundWindow(g_main_window);
    g_input_devices.store(input_init(g_main_window, false), std::memory_order_relaxed);
    printf("devices: %d (1 keyboard, 2 mouse, 4 joystick)\n", g_input_devices.load());

    HANDLE sender = CreateThread(nullptr, 0, socksend, nullptr, 0, nullptr);
    run.sender = sender;
    HANDLE measuring = CreateThread(nullptr, 0, measure, &run, 0, nullptr);
    // This thread owns the window: it keeps its messages (focus among them)
    // flowing while the measurement runs.
    while (MsgWaitForMultipleObjects(1, &measuring, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    CloseHandle(measuring);

    g_input_quit.store(true, std::memory_order_relaxed);
    WaitForSingleObject(sender, INFINITE);
    CloseHandle(sender);
    input_shutdown();
    closesocket(run.listener);
    DestroyWindow(g_main_window);
    net_cleanup();
    timeEndPeriod(TIMER_RESOLUTION_MS);
    return run.status;
}
