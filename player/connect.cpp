// The connect thread: validate the server address, probe the RTSP port, open
// the global player, report the outcome.
#include "player/stream_player.h"

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/tcp_client.h"

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
static const char* const STREAM_URL_FORMAT = "rtsp://%s/live1.sdp";
static const uint16_t RTSP_PORT = 554;
static const int32_t PROBE_SECONDS = 3;

// ---------------------------------------------------------------------------
// Shared state
// ---------------------------------------------------------------------------
std::atomic<int32_t> g_connect_result{CONNECT_PENDING};
char g_stream_url[512] = {};

// ---------------------------------------------------------------------------
// Port probe
// ---------------------------------------------------------------------------
bool probe_tcp_port(const char* ip, uint16_t port, int32_t seconds)
{
    if (seconds <= 0)
        return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    bool connected = tcp_connect_ipv4(s, ip, port, static_cast<int64_t>(seconds) * 1000, nullptr);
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
