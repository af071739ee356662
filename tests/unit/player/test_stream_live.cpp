// Against a live RTSP server (tests/e2e/rtsp_server.py); skipped unless
// LUMI_RTSP_URL names its stream (LUMI_RTSP_SERVER_IP: its address, when it
// listens on port 554, for the connect thread). With LUMI_RTSP_STALL set, the test prints
// "STALL-NOW" once pictures flow and waits for whoever runs it to freeze the
// server, then checks that stopping a stalled stream does not hang.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../graphics/d2d_canvas.h"
#include "app/app.h"
#include "player/stream_player.h"
#include "sound/sound.h"

namespace {

// These limits set how long pictures are watched, how long to wait for the first one, how much
// quiet counts as a stall, and how long to wait for that stall.
const DWORD WATCH_MS = 4000;
const ULONGLONG FIRST_PICTURE_WAIT_MS = 30000;
const DWORD STALL_QUIET_MS = 1500;
const DWORD STALL_GIVE_UP_MS = 30000;

TEST(StreamPlayerLive, PicturesAndSoundChunksComeOut)
{
    // The test is skipped unless LUMI_RTSP_URL names a live stream.
    const char* url = getenv("LUMI_RTSP_URL");
    if (!url)
        GTEST_SKIP() << "LUMI_RTSP_URL not set";

    // The 1x1 STATIC window exists only to hand to sound_init; if it or sound setup fails, the
    // test goes on without sound.
    HWND window = CreateWindowW(L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    bool have_sound = window && sound_init(window);

    StreamPlayer player;
    ULONGLONG open_start = GetTickCount64();
    ASSERT_TRUE(player.open(url));
    ULONGLONG opened_ms = GetTickCount64() - open_start;
    // The wait for the first picture polls every millisecond and gives up after 30 s; the size
    // assertions below then fail if no picture has come.
    while (player.stats.pictures_completed.load() == 0 && GetTickCount64() - open_start < FIRST_PICTURE_WAIT_MS)
        Sleep(1);
    printf("opened after %llu ms, first picture complete %llu ms after opening began\n", opened_ms,
           GetTickCount64() - open_start);
    int32_t width = player.video_width();
    int32_t height = player.video_height();
    ASSERT_GT(width, 0);
    ASSERT_GT(height, 0);
    D2dCanvas canvas(width, height);
    ASSERT_TRUE(canvas.ready());

    uint32_t handed = 0;
    ULONGLONG start = GetTickCount64();
    ID2D1Bitmap* last = nullptr;
    // Every non-null take is counted, including repeats of the same picture, and only the newest
    // bitmap is kept while the previous one is released.
    while (GetTickCount64() - start < WATCH_MS) {
        ID2D1Bitmap* bitmap = player.take_frame_bitmap();
        if (bitmap) {
            ++handed;
            if (last)
                last->Release();
            last = bitmap;
        }
        Sleep(2);
    }
    EXPECT_GT(player.stats.pictures_completed.load(), 30u);
    EXPECT_GT(handed, 30u);
    // An audio_index of -1 means the stream has no sound, so no chunks may appear.
    if (player.audio_index != -1) {
        EXPECT_GT(player.stats.audio_chunks.load(), 0u);
        if (have_sound) {
            EXPECT_GT(player.stats.audio_buffers.load(), 0u);
        }
    } else {
        // A stream without sound (rtsp_server.py --no-audio) plays pictures only.
        EXPECT_EQ(player.stats.audio_chunks.load(), 0u);
    }

    // The picture is the moving pattern, not a blank.
    ASSERT_NE(last, nullptr);
    // The blue background shows through wherever the bitmap draws nothing.
    canvas.begin(D2D1::ColorF(0.0f, 0.0f, 1.0f));
    canvas.target()->DrawBitmap(last);
    ASSERT_EQ(canvas.end(), S_OK);
    last->Release();
    // A pixel's channel sum lies between 0 and 765, so darkest starts at the highest possible
    // value.
    uint32_t darkest = 255 * 3;
    uint32_t brightest = 0;
    for (int32_t y = 0; y < height; y += 4) {
        for (int32_t x = 0; x < width; x += 4) {
            uint32_t p = canvas.pixel(x, y);
            uint32_t sum = channel_red(p) + channel_green(p) + channel_blue(p);
            if (sum < darkest)
                darkest = sum;
            if (sum > brightest)
                brightest = sum;
        }
    }
    // A spread of more than 300 in brightness rules out a single flat colour.
    EXPECT_GT(brightest, darkest + 300u);

    player.stop();
    EXPECT_EQ(player.take_frame_bitmap(), nullptr);

    // A stopped player opens again, with a new input and an empty ring.
    uint32_t completed = player.stats.pictures_completed.load();
    ASSERT_TRUE(player.open(url));
    start = GetTickCount64();
    // The loop waits up to 8 s for three pictures beyond the count reached before reopening.
    while (player.stats.pictures_completed.load() < completed + 3 && GetTickCount64() - start < 8000)
        Sleep(10);
    EXPECT_GE(player.stats.pictures_completed.load(), completed + 3);

    if (getenv("LUMI_RTSP_STALL")) {
        printf("STALL-NOW\n");
        // Output is flushed so that whoever watches the output sees the marker at once.
        fflush(stdout);
        uint32_t seen = player.stats.pictures_completed.load();
        ULONGLONG quiet_since = GetTickCount64();
        ULONGLONG asked = quiet_since;
        // The loop ends after 1.5 s without a new picture, or 30 s after the marker if pictures
        // keep arriving; for example, the last picture at 2.0 s ends the loop at 3.5 s.
        while (GetTickCount64() - quiet_since < STALL_QUIET_MS && GetTickCount64() - asked < STALL_GIVE_UP_MS) {
            Sleep(50);
            uint32_t now = player.stats.pictures_completed.load();
            if (now != seen) {
                seen = now;
                quiet_since = GetTickCount64();
            }
        }
        // The last picture keeps coming while the stream is silent.
        ID2D1Bitmap* again = player.take_frame_bitmap();
        EXPECT_NE(again, nullptr);
        if (again)
            again->Release();
        ULONGLONG stop_start = GetTickCount64();
        player.stop();
        ULONGLONG stop_ms = GetTickCount64() - stop_start;
        printf("stop on a stalled stream took %llu ms\n", stop_ms);
        // The stop must finish within 5 s, and the read thread must have ended within the stop's
        // wait instead of being left stuck.
        EXPECT_LT(stop_ms, 5000u);
        EXPECT_FALSE(player.read_thread_stuck.load());
    }

    // This stop also covers the case without a stall; after the earlier stop it is called a second
    // time.
    player.stop();
    if (have_sound)
        sound_shutdown();
    if (window)
        DestroyWindow(window);
}

TEST(StreamPlayerLive, ConnectThreadProbesAndOpensTheGlobalPlayer)
{
    // This test runs only when LUMI_RTSP_SERVER_IP gives the server's address.
    const char* ip = getenv("LUMI_RTSP_SERVER_IP");
    if (!ip)
        GTEST_SKIP() << "LUMI_RTSP_SERVER_IP not set";
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    ClientConfig config = {};
    strncpy(config.server_ip, ip, sizeof(config.server_ip) - 1);
    ClientConfig* saved = g_config;
    g_config = &config;

    // The thread is created suspended so its handle is in g_connect_thread before it runs; the
    // thread resets that handle when it finishes.
    HANDLE thread = CreateThread(nullptr, 0, connect_thread, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    g_connect_thread.store(thread);
    ResumeThread(thread);
    ULONGLONG start = GetTickCount64();
    // The loop waits up to 20 s for the connect thread to reset its handle; the acquire load pairs
    // with the thread's own store.
    while (g_connect_thread.load(std::memory_order_acquire) != INVALID_HANDLE_VALUE && GetTickCount64() - start < 20000)
        Sleep(10);
    // The saved configuration is restored once polling ends.
    g_config = saved;

    EXPECT_EQ(g_connect_thread.load(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(g_connect_result.load(std::memory_order_acquire), CONNECT_OPENED);
    // The stream URL is built from the configured address with the fixed path /live1.sdp.
    EXPECT_EQ(std::string(g_stream_url), std::string("rtsp://") + ip + "/live1.sdp");
    // Pictures start at the stream's next key picture.
    start = GetTickCount64();
    while (g_player.stats.pictures_completed.load() == 0 && GetTickCount64() - start < 5000)
        Sleep(10);
    EXPECT_GT(g_player.stats.pictures_completed.load(), 0u);
    // The global player is stopped so no read thread outlives the test.
    g_player.stop();
    WSACleanup();
}

}  // namespace
