// Waiting on a non-blocking TCP socket, shared by the port probe and the
// input channel.
//   wait_socket_writable     until a connect or send can go on, a time-out or quit
//   socket_connect_succeeded whether a connect that became writable really completed
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include <cstdint>

enum class SocketWait { READY, FAILED, TIMED_OUT, QUIT };

// timeout_ms < 0 waits without a time-out; quit may be null.
SocketWait wait_socket_writable(SOCKET socket, int64_t timeout_ms, const std::atomic<bool>* quit);
bool socket_connect_succeeded(SOCKET socket);
