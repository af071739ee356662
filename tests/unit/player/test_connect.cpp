// Port probe and bounded opening, against listeners on
// 127.0.0.1 that the tests open themselves.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "player/stream_player.h"

namespace {

// A refused connection is reported within a moment, even on a loaded
// machine; the probe's own time-out is many times longer.
const int32_t REFUSED_PROBE_SECONDS = 30;
// The refused probe must finish within 5 s, against a 30 s probe time-out.
const ULONGLONG REFUSAL_BOUND_MS = 5000;

// Winsock is started and cleaned up around every test, and the one listener socket, if any, is
// closed in TearDown.
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0); }
    void TearDown() override
    {
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        WSACleanup();
    }

    // A socket bound to 127.0.0.1 on a free port; listening when asked.
    uint16_t bind_loopback(bool listening)
    {
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(listener, INVALID_SOCKET);
        sockaddr_in address;
        memset(&address, 0, sizeof(address));
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 asks the system for a free port; getsockname then reads back the port that was
        // actually assigned.
        address.sin_port = 0;
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        int length = sizeof(address);
        EXPECT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        if (listening) {
            // A listening socket lets the connection complete even though the test never calls
            // accept, so the server is connected but never sends anything.
            EXPECT_EQ(listen(listener, 4), 0);
        }
        return ntohs(address.sin_port);
    }

    WSADATA wsa;
    SOCKET listener = INVALID_SOCKET;
};

TEST_F(LoopbackTest, ProbeSucceedsOnAListeningPort)
{
    uint16_t port = bind_loopback(true);
    // A time-out of 3 seconds is given.
    EXPECT_TRUE(probe_tcp_port("127.0.0.1", port, 3));
}

TEST_F(LoopbackTest, ProbeEndsAtTheRefusalNotAtItsTimeOut)
{
    // Bound but not listening: connections are refused. The time-out is far
    // above the bound, so a probe that only notices the refusal when its
    // time runs out cannot pass.
    uint16_t port = bind_loopback(false);
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(probe_tcp_port("127.0.0.1", port, REFUSED_PROBE_SECONDS));
    EXPECT_LT(GetTickCount64() - start, REFUSAL_BOUND_MS);
}

TEST_F(LoopbackTest, ProbeRefusesZeroTimeAndAddressesThatAreNotStrict)
{
    uint16_t port = bind_loopback(true);
    // A zero time-out is refused, as are the short "127.1" and the name "localhost", although both
    // would reach the same loopback listener.
    EXPECT_FALSE(probe_tcp_port("127.0.0.1", port, 0));
    EXPECT_FALSE(probe_tcp_port("127.1", port, 1));
    EXPECT_FALSE(probe_tcp_port("localhost", port, 1));
}

// A server that takes the connection and never answers.
TEST_F(LoopbackTest, OpeningAgainstASilentServerFailsAtTheDeadline)
{
    uint16_t port = bind_loopback(true);
    char url[128];
    // The port is a uint16_t promoted to int, so %u prints it correctly.
    snprintf(url, sizeof(url), "rtsp://127.0.0.1:%u/live1.sdp", port);
    StreamPlayer player;
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(player.open(url));
    ULONGLONG took = GetTickCount64() - start;
    EXPECT_LT(took, 15000u);
    // A failed open leaves no read thread behind.
    EXPECT_EQ(player.read_thread.load(), INVALID_HANDLE_VALUE);
    player.stop();
}

struct OpenCall {
    StreamPlayer* player;
    const char* url;
    // result starts as true, so a false afterwards shows that open really returned false.
    bool result;
};

DWORD WINAPI open_on_thread(LPVOID arg)
{
    OpenCall* call = static_cast<OpenCall*>(arg);
    call->result = call->player->open(call->url);
    return 0;
}

TEST_F(LoopbackTest, ShutdownEndsAnOpeningInProgress)
{
    uint16_t port = bind_loopback(true);
    char url[128];
    snprintf(url, sizeof(url), "rtsp://127.0.0.1:%u/live1.sdp", port);
    StreamPlayer player;
    OpenCall call = {&player, url, true};
    HANDLE thread = CreateThread(nullptr, 0, open_on_thread, &call, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The half-second pause lets open reach the silent server before the quit flag is raised.
    Sleep(500);
    g_render_quit.store(true);
    DWORD waited = WaitForSingleObject(thread, 5000);
    // The flag is cleared before any further wait, so tests that follow start with it down.
    g_render_quit.store(false);
    // If open has not ended in time, the test waits without limit, so player, call and url on this
    // stack outlive the thread that uses them.
    if (waited != WAIT_OBJECT_0)
        WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(call.result);
    player.stop();
}

TEST(ConnectThread, BadServerAddressFailsAndTheThreadClearsItsOwnHandle)
{
    ClientConfig config = {};
    // An address followed by extra text must be rejected before any connection is tried.
    strcpy(config.server_ip, "127.0.0.1 extra");
    ClientConfig* saved = g_config;
    g_config = &config;

    // Presetting CONNECT_OPENED means CONNECT_FAILED can only come from the thread itself.
    g_connect_result.store(CONNECT_OPENED);
    // The thread is created suspended so that its handle is stored in g_connect_thread before it
    // can run and clear it.
    HANDLE thread = CreateThread(nullptr, 0, connect_thread, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    HANDLE watch = nullptr;
    // A duplicate handle is waited on because the thread closes the original handle itself.
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &watch, 0, FALSE, DUPLICATE_SAME_ACCESS));
    g_connect_thread.store(thread);
    ResumeThread(thread);
    EXPECT_EQ(WaitForSingleObject(watch, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(watch);
    g_config = saved;

    EXPECT_EQ(g_connect_result.load(), CONNECT_FAILED);
    EXPECT_EQ(g_connect_thread.load(), INVALID_HANDLE_VALUE);
    EXPECT_STREQ(g_stream_url, "");
    DWORD flags = 0;
    // GetHandleInformation fails on a handle that has already been closed.
    EXPECT_FALSE(GetHandleInformation(thread, &flags)) << "the thread's own handle must be closed";
}

}  // namespace
