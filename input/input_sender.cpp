#include "input/input_sender.h"
#include <cstdio>
#include "app/app.h"

namespace {
const DWORD IDLE_PASS_MS = 5;
}

// Until the device and message layers exist this thread only honours its
// lifetime contract: it announces itself and ends on its quit flag.
DWORD WINAPI socksend(LPVOID)
{
    std::fputs(" socksend thread ... \n ", stdout);
    std::fflush(stdout);
    while (!g_input_quit.load(std::memory_order_relaxed))
        Sleep(IDLE_PASS_MS);
    std::fputs(" ... socksend thread \n ", stdout);
    std::fflush(stdout);
    return 0;
}
