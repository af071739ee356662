#include "app/socket_wait.h"

#include "app/win_helpers.h"

namespace {
// How long one select lasts before the quit flag and the time-out are looked
// at again: short enough that closing the window never waits on the network.
const int64_t WAIT_SLICE_MS = 20;
const int64_t MS_PER_SECOND = 1000;
const int64_t US_PER_MS = 1000;
}  // namespace

// The exception set is watched too: Windows reports a refused non-blocking
// connect there, not in the write set, so a refusal ends the wait at once.
SocketWait wait_socket_writable(SOCKET socket, int64_t timeout_ms, const std::atomic<bool>* quit)
{
    const int64_t deadline = timeout_ms < 0 ? -1 : ticks_now() + ticks_from_ms(timeout_ms);
    for (;;) {
        if (quit && quit->load(std::memory_order_relaxed))
            return SocketWait::QUIT;
        int64_t slice_ms = WAIT_SLICE_MS;
        if (deadline >= 0) {
            int64_t left_ms = (deadline - ticks_now()) * MS_PER_SECOND / ticks_per_second();
            if (left_ms <= 0)
                return SocketWait::TIMED_OUT;
            if (left_ms < slice_ms)
                slice_ms = left_ms;
        }
        fd_set writable;
        fd_set failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        timeval slice = {0, static_cast<long>(slice_ms * US_PER_MS)};
        int ready = select(0, nullptr, &writable, &failed, &slice);
        if (ready == SOCKET_ERROR)
            return SocketWait::FAILED;
        if (ready > 0)
            return FD_ISSET(socket, &failed) ? SocketWait::FAILED : SocketWait::READY;
    }
}

// Writable alone is not proof: only SO_ERROR tells whether the connection
// was made.
bool socket_connect_succeeded(SOCKET socket)
{
    int error = 0;
    int length = sizeof(error);
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}
