// TCP client sockets of the port probe and the input channel: the server's
// address checked strictly, non-blocking connects and sends waited for in
// short slices.
//   is_strict_ipv4 / parse_strict_ipv4  "a.b.c.d", each 0-255, nothing else
//   tcp_connect_ipv4                    a non-blocking connect, waited for
//   wait_socket_writable                until a connect or send can go on, a time-out or quit
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include <cstdint>

bool parse_strict_ipv4(const char* text, in_addr* address);
bool is_strict_ipv4(const char* text);

enum class SocketWait { READY, FAILED, TIMED_OUT, QUIT };

// Makes the socket non-blocking (it stays so, for the sends) and connects it
// to ip:port. True once the connection is made; false for an address that is
// not strict dotted decimal, a refusal, an error, the time-out or quit.
// timeout_ms < 0 waits without a time-out; quit may be null.
bool tcp_connect_ipv4(SOCKET socket, const char* ip, uint16_t port, int64_t timeout_ms, const std::atomic<bool>* quit);

// timeout_ms < 0 waits without a time-out; quit may be null.
SocketWait wait_socket_writable(SOCKET socket, int64_t timeout_ms, const std::atomic<bool>* quit);
