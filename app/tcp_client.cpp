#include "app/tcp_client.h"

#include <cstring>

#include "app/win_helpers.h"

namespace {
// How long one select lasts before the quit flag and the time-out are looked
// at again: short enough that closing the window never waits on the network.
const int64_t WAIT_SLICE_MS = 20;
const int64_t MS_PER_SECOND = 1000;
const int64_t US_PER_MS = 1000;
const int IPV4_PARTS = 4;
const int IPV4_PART_MAX = 255;
const int IPV4_PART_DIGITS = 3;

// Writable alone is not proof: only SO_ERROR tells whether the connection
// was made.
bool socket_connect_succeeded(SOCKET socket)
{
    int error = 0;
    int length = sizeof(error);
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 && error == 0;
}
}  // namespace

// ---------------------------------------------------------------------------
// Address check
// ---------------------------------------------------------------------------
// Only "a.b.c.d" with four decimal parts 0-255 passes. inet_addr would also
// take "10.1" (two parts), "0x7f.1" (hex), "010.0.0.1" (octal), names fail
// silently as INADDR_NONE equals 255.255.255.255, and trailing text could end
// up in the URL; none of that may reach a socket or the player.
bool parse_strict_ipv4(const char* text, in_addr* address)
{
    if (!text)
        return false;
    uint8_t parts[IPV4_PARTS];
    const char* p = text;
    for (int part = 0; part < IPV4_PARTS; ++part) {
        if (part > 0) {
            if (*p != '.')
                return false;
            ++p;
        }
        int value = 0;
        int digits = 0;
        const char* first = p;
        while (*p >= '0' && *p <= '9') {
            if (++digits > IPV4_PART_DIGITS)
                return false;
            value = value * 10 + (*p - '0');
            ++p;
        }
        if (digits == 0 || value > IPV4_PART_MAX)
            return false;
        // A leading zero would read as octal elsewhere ("010" is 8 to inet_addr).
        if (digits > 1 && *first == '0')
            return false;
        parts[part] = static_cast<uint8_t>(value);
    }
    if (*p != '\0')
        return false;
    if (address)
        std::memcpy(address, parts, sizeof(parts));
    return true;
}

bool is_strict_ipv4(const char* text)
{
    return parse_strict_ipv4(text, nullptr);
}

// ---------------------------------------------------------------------------
// Connecting and waiting
// ---------------------------------------------------------------------------
bool tcp_connect_ipv4(SOCKET socket, const char* ip, uint16_t port, int64_t timeout_ms, const std::atomic<bool>* quit)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (socket == INVALID_SOCKET || !parse_strict_ipv4(ip, &address.sin_addr))
        return false;
    u_long non_blocking = 1;
    if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0)
        return false;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return true;
    return WSAGetLastError() == WSAEWOULDBLOCK && wait_socket_writable(socket, timeout_ms, quit) == SocketWait::READY &&
           socket_connect_succeeded(socket);
}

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
