// The connect thread: validate the server address, probe the RTSP port, open
// the global player, report the outcome.
#include "player/stream_player.h"

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/socket_wait.h"

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
static const char* const STREAM_URL_FORMAT = "rtsp://%s/live1.sdp";
static const uint16_t RTSP_PORT = 554;
static const int32_t PROBE_SECONDS = 3;
static const int IPV4_PARTS = 4;
static const int IPV4_PART_MAX = 255;
static const int IPV4_PART_DIGITS = 3;

// ---------------------------------------------------------------------------
// Shared state
// ---------------------------------------------------------------------------
std::atomic<int32_t> g_connect_result{CONNECT_PENDING};
char g_stream_url[512] = {};

// ---------------------------------------------------------------------------
// Address check
// ---------------------------------------------------------------------------
// Only "a.b.c.d" with four decimal parts 0-255 passes. inet_addr would also
// take "10.1" (two parts), "0x7f.1" (hex), "010.0.0.1" (octal), names fail
// silently as INADDR_NONE equals 255.255.255.255, and trailing text could end
// up in the URL; none of that may reach the probe or the player.
static bool parse_strict_ipv4(const char* text, uint8_t parts[IPV4_PARTS])
{
    if (!text)
        return false;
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
    return *p == '\0';
}

bool is_strict_ipv4(const char* text)
{
    uint8_t parts[IPV4_PARTS];
    return parse_strict_ipv4(text, parts);
}

// ---------------------------------------------------------------------------
// Port probe
// ---------------------------------------------------------------------------
bool probe_tcp_port(const char* ip, uint16_t port, int32_t seconds)
{
    uint8_t parts[IPV4_PARTS];
    if (seconds <= 0 || !parse_strict_ipv4(ip, parts))
        return false;

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    u_long non_blocking = 1;
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0) {
        closesocket(s);
        return false;
    }

    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    memcpy(&address.sin_addr, parts, sizeof(parts));

    bool connected = false;
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != SOCKET_ERROR) {
        connected = true;
    } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
        connected = wait_socket_writable(s, static_cast<int64_t>(seconds) * 1000, nullptr) == SocketWait::READY &&
                    socket_connect_succeeded(s);
    }
    closesocket(s);
    return connected;
}

bool probe_rtsp_port(const char* ip, int32_t seconds)
{
    return probe_tcp_port(ip, RTSP_PORT, seconds);
}

// ---------------------------------------------------------------------------
// Connect thread
// ---------------------------------------------------------------------------
DWORD WINAPI connect_thread(LPVOID)
{
    g_connect_result.store(CONNECT_PENDING, std::memory_order_relaxed);

    char ip[sizeof(ClientConfig::server_ip)] = {};
    const ClientConfig* config = g_config;
    if (config) {
        memcpy(ip, config->server_ip, sizeof(ip) - 1);
        ip[sizeof(ip) - 1] = '\0';
    }

    bool opened = false;
    g_stream_url[0] = '\0';
    // An address that is not strict dotted decimal fails like an
    // unreachable server, before any URL is built from it.
    if (is_strict_ipv4(ip)) {
        snprintf(g_stream_url, sizeof(g_stream_url), STREAM_URL_FORMAT, ip);
        if (probe_rtsp_port(ip, PROBE_SECONDS))
            opened = g_player.open(g_stream_url);
    }
    // Release: the reader that sees "opened" also sees the opened player.
    g_connect_result.store(opened ? CONNECT_OPENED : CONNECT_FAILED, std::memory_order_release);

    // Taken and cleared in one step: a starter that could not resume this
    // thread takes the handle back the same way, so it is closed once.
    HANDLE self = g_connect_thread.exchange(INVALID_HANDLE_VALUE, std::memory_order_acq_rel);
    if (self != INVALID_HANDLE_VALUE && self != nullptr)
        CloseHandle(self);
    return 0;
}
