// Stream player figures against a live RTSP server (tests/e2e/rtsp_server.py):
//   - the player's decode-and-convert time per picture,
//   - time from a picture's completion to its hand-over (p50/p99), with a
//     render loop asking every ~2 ms and making a Direct2D bitmap as the
//     stream screen does,
//   - pictures handed out per second against pictures sent,
//   - the same decode-and-convert loop written plainly with FFmpeg.
// Usage: player_bench [url] [seconds] [sent-fps]
//
// With --screen it instead starts the program's own window at 1280x720 and
// its real render thread on the play item's stream screen, and prints what
// the window shows: distinct pictures per second against the stream's and
// the render loop's rates, the time from a picture's completion to the end
// of the first frame that shows it (p50/p99), the longest spell without a
// new picture, and the process's CPU.
// Usage: player_bench --screen <server-ip> [seconds] [sent-fps] [res-folder]
//   res-folder defaults to .\res of the folder it is started in;
//   bench/player_bench.sh serves the stream and runs both modes.
#include <windows.h>
#include <mmsystem.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "bench/bench_program.h"
#include "bench/bench_timing.h"
#include "graphics/gfx.h"
#include "player/stream_player.h"
#include "screens/screens.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

const char* const DEFAULT_URL = "rtsp://127.0.0.1:554/live1.sdp";
const int DEFAULT_SECONDS = 10;
const int DEFAULT_FPS = 30;
const DWORD RENDER_PAUSE_MS = 2;

const wchar_t* const SCREEN_SCRATCH_PREFIX = L"lumivane-player-bench-";
const wchar_t* const DEFAULT_RES_FOLDER = L"res";
// The 1280x720 size class, at the screen's corner.
const char SCREEN_CONFIG_TEXT[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config>\n"
    "    <window x=\"0\" y=\"0\" restype=\"1\" cleartype=\"1\" />\n"
    "    <output fullscreen=\"0\" />\n"
    "    <input kbd=\"0\" mouse=\"0\" joystick=\"0\" />\n"
    "    <sensitive mouse=\"1\" />\n"
    "    <server ip=\"%s\" />\n"
    "</config>\n";
// The first picture can take the stream's key-picture interval and more.
const DWORD FIRST_PICTURE_LIMIT_MS = 40000;
// Past the video's fade-in and the first pictures' decoder warm-up.
const DWORD SCREEN_SETTLE_MS = 2000;
const size_t MAX_RECORDED_FRAMES = 1 << 20;

// A DC render target bound to an off-screen DIB, so bitmaps can be made as on
// the render thread.
bool make_render_target(int32_t width, int32_t height)
{
    if (!gfx_create_d2d_factory(nullptr))
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib)
        return false;
    SelectObject(dc, dib);
    ID2D1DCRenderTarget* target = gfx_create_dc_render_target(dc);
    if (!target)
        return false;
    RECT area = {0, 0, width, height};
    return target->BindDC(dc, &area) == S_OK;
}

void bench_player(const char* url, int seconds, int sent_fps)
{
    StreamPlayer player;
    int64_t open_start = ticks_now();
    if (!player.open(url)) {
        printf("player: cannot open %s\n", url);
        return;
    }
    double open_ms = ms_between(open_start, ticks_now());
    int32_t width = player.video_width();
    int32_t height = player.video_height();
    bool have_target = make_render_target(width, height);
    printf("player: opened %dx%d in %.0f ms%s\n", width, height, open_ms,
           have_target ? "" : " (no render target: bitmaps not made)");

    // Let the stream settle before counting.
    Sleep(1000);
    uint32_t decoded_before = player.stats.pictures_decoded.load();
    uint32_t completed_before = player.stats.pictures_completed.load();
    int64_t video_ticks_before = player.stats.video_ticks.load();
    int64_t audio_bytes_before = player.stats.audio_bytes.load();

    std::vector<double> latencies;
    std::vector<double> bitmap_ms;
    uint32_t last_sequence = 0;
    uint32_t distinct = 0;
    uint32_t skipped = 0;
    uint32_t asks = 0;
    uint32_t nulls = 0;
    uint32_t longest_null_run = 0;
    uint32_t null_run = 0;
    int64_t start = ticks_now();
    int64_t end = start + static_cast<int64_t>(seconds * 1000.0 * g_ticks_per_ms);
    while (ticks_now() < end) {
        ++asks;
        int64_t ask_start = ticks_now();
        ID2D1Bitmap* bitmap = have_target ? player.take_frame_bitmap() : nullptr;
        int64_t handed_at = ticks_now();
        if (bitmap) {
            bitmap_ms.push_back(ms_between(ask_start, handed_at));
            uint32_t sequence = player.stats.handed_sequence.load();
            if (sequence != last_sequence) {
                latencies.push_back(ms_between(player.stats.handed_completed_at.load(), handed_at));
                if (last_sequence != 0 && sequence > last_sequence + 1)
                    skipped += sequence - last_sequence - 1;
                last_sequence = sequence;
                ++distinct;
            }
            bitmap->Release();
            null_run = 0;
        } else {
            ++nulls;
            longest_null_run = std::max(longest_null_run, ++null_run);
        }
        Sleep(RENDER_PAUSE_MS);
    }
    double elapsed_s = ms_between(start, ticks_now()) / 1000.0;

    uint32_t decoded = player.stats.pictures_decoded.load() - decoded_before;
    uint32_t completed = player.stats.pictures_completed.load() - completed_before;
    double video_ms = ms_between(0, player.stats.video_ticks.load() - video_ticks_before);
    double audio_s = static_cast<double>(player.stats.audio_bytes.load() - audio_bytes_before) / 176400.0;
    player.stop();

    printf(
        "player: %.1f s, sent %.1f/s, decoded %.1f/s, completed %.1f/s, handed out %.1f/s "
        "(%u skipped by the ring)\n",
        elapsed_s, static_cast<double>(sent_fps), decoded / elapsed_s, completed / elapsed_s, distinct / elapsed_s,
        skipped);
    printf("player: decode+convert %.2f ms per picture (read thread, incl. packets without picture)\n",
           completed ? video_ms / completed : 0.0);
    printf("player: complete -> bitmap handed out p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu pictures)\n",
           percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0), latencies.size());
    printf(
        "player: %u asks (%.0f/s), %u null, longest null run %u; hand-over p50 %.2f ms, p99 %.2f ms; "
        "sound %.2f s per s\n",
        asks, asks / elapsed_s, nulls, longest_null_run, percentile(bitmap_ms, 0.5), percentile(bitmap_ms, 0.99),
        audio_s / elapsed_s);
}

// The same work without the player: read, decode, convert to BGRA.
void bench_plain(const char* url, int seconds)
{
    AVFormatContext* input = nullptr;
    int64_t open_start = ticks_now();
    if (avformat_open_input(&input, url, nullptr, nullptr) < 0) {
        printf("plain: cannot open %s\n", url);
        return;
    }
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return;
    }
    int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        avformat_close_input(&input);
        return;
    }
    AVStream* stream = input->streams[video];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, stream->codecpar);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "threads", "auto", 0);
    avcodec_open2(decoder, codec, &options);
    av_dict_free(&options);
    printf("plain: opened in %.0f ms\n", ms_between(open_start, ticks_now()));

    int width = stream->codecpar->width;
    int height = stream->codecpar->height;
    std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
    uint8_t* dst_data[4];
    int dst_linesize[4];
    av_image_fill_arrays(dst_data, dst_linesize, bgra.data(), AV_PIX_FMT_BGRA, width, height, 1);
    SwsContext* scaler = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    std::vector<double> per_picture;
    // Decoding time of packets that complete no picture (parameter sets,
    // slices before the last one) counts towards the next picture, as it does
    // in the player's figure.
    double pending_ms = 0.0;
    int64_t end = ticks_now() + static_cast<int64_t>(seconds * 1000.0 * g_ticks_per_ms);
    while (ticks_now() < end) {
        if (av_read_frame(input, packet) < 0)
            continue;
        if (packet->stream_index != video) {
            av_packet_unref(packet);
            continue;
        }
        int64_t t0 = ticks_now();
        avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        pending_ms += ms_between(t0, ticks_now());
        int64_t t1 = ticks_now();
        while (avcodec_receive_frame(decoder, frame) == 0) {
            scaler =
                sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     width, height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst_data, dst_linesize);
            av_frame_unref(frame);
            per_picture.push_back(pending_ms + ms_between(t1, ticks_now()));
            pending_ms = 0.0;
            t1 = ticks_now();
        }
    }
    double total = 0.0;
    for (double v : per_picture)
        total += v;
    printf("plain: %zu pictures, decode+convert mean %.2f ms, p50 %.2f ms, p99 %.2f ms\n", per_picture.size(),
           per_picture.empty() ? 0.0 : total / per_picture.size(), percentile(per_picture, 0.5),
           percentile(per_picture, 0.99));

    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
}

// --- the real stream screen ----------------------------------------------------------

// One presented frame: when it ended and which picture it showed.
struct ShownFrame {
    int64_t ended;
    uint32_t sequence;
    int64_t completed_at;
};

// Reserved before the render thread starts; only the render thread appends
// while recording, and it is read after that thread has ended.
std::vector<ShownFrame> g_shown;
std::atomic<bool> g_recording{false};

void observe_frame()
{
    if (!g_recording.load(std::memory_order_relaxed) || g_shown.size() == g_shown.capacity())
        return;
    g_shown.push_back(ShownFrame{ticks_now(), g_player.stats.handed_sequence.load(std::memory_order_relaxed),
                                 g_player.stats.handed_completed_at.load(std::memory_order_relaxed)});
}

struct ScreenRun {
    DWORD seconds;
    HANDLE done;
    bool got_picture;
    uint32_t completed_start;
    uint32_t completed_end;
    int64_t started;
    int64_t ended;
    double cpu_start_ms;
    double cpu_end_ms;
};

// Waits for the first picture, lets the screen settle, then records.
DWORD WINAPI screen_recorder(LPVOID param)
{
    ScreenRun& run = *static_cast<ScreenRun*>(param);
    int64_t limit = ticks_now() + ticks_from_ms(FIRST_PICTURE_LIMIT_MS);
    while (g_player.stats.handed_sequence.load(std::memory_order_relaxed) == 0 && ticks_now() < limit)
        Sleep(10);
    run.got_picture = g_player.stats.handed_sequence.load(std::memory_order_relaxed) != 0;
    if (run.got_picture) {
        Sleep(SCREEN_SETTLE_MS);
        run.completed_start = g_player.stats.pictures_completed.load(std::memory_order_relaxed);
        run.cpu_start_ms = bench_process_cpu_ms();
        run.started = ticks_now();
        g_recording.store(true, std::memory_order_relaxed);
        Sleep(run.seconds * 1000);
        g_recording.store(false, std::memory_order_relaxed);
        run.ended = ticks_now();
        run.cpu_end_ms = bench_process_cpu_ms();
        run.completed_end = g_player.stats.pictures_completed.load(std::memory_order_relaxed);
    }
    SetEvent(run.done);
    return 0;
}

void report_screen(const ScreenRun& run, int sent_fps)
{
    double elapsed_s = ms_between(run.started, run.ended) / 1000.0;
    double received = (run.completed_end - run.completed_start) / elapsed_s;
    double frames = g_shown.size() / elapsed_s;
    uint32_t distinct = 0;
    std::vector<double> latencies;
    double longest_still_ms = 0.0;
    int64_t last_change = g_shown.empty() ? run.started : g_shown.front().ended;
    for (size_t i = 1; i < g_shown.size(); ++i) {
        const ShownFrame& f = g_shown[i];
        if (f.sequence == g_shown[i - 1].sequence)
            continue;
        ++distinct;
        latencies.push_back(ms_between(f.completed_at, f.ended));
        longest_still_ms = std::max(longest_still_ms, ms_between(last_change, f.ended));
        last_change = f.ended;
    }
    double shown = distinct / elapsed_s;
    double bound = std::min(received, frames);
    printf("screen: %dx%d sent %d/s over %.1f s: received %.1f pictures/s, render loop %.1f frames/s\n",
           g_player.video_width(), g_player.video_height(), sent_fps, elapsed_s, received, frames);
    printf("screen: distinct pictures shown %.1f/s = %.2f x the smaller rate (%.1f/s)\n", shown,
           bound > 0.0 ? shown / bound : 0.0, bound);
    printf("screen: complete -> end of the frame showing it p50 %.2f ms, p99 %.2f ms; longest still spell %.0f ms\n",
           percentile(latencies, 0.5), percentile(latencies, 0.99), longest_still_ms);
    printf("screen: process CPU %.0f %% of one core\n",
           100.0 * (run.cpu_end_ms - run.cpu_start_ms) / ms_between(run.started, run.ended));
}

int bench_screen(const char* server_ip, int seconds, int sent_fps, const wchar_t* res_source)
{
    char config_text[sizeof(SCREEN_CONFIG_TEXT) + 64];
    snprintf(config_text, sizeof(config_text), SCREEN_CONFIG_TEXT, server_ip);
    if (!bench_make_scratch_folder(SCREEN_SCRATCH_PREFIX, res_source, config_text) || !bench_start_like_the_program()) {
        bench_remove_scratch_folder();
        return 1;
    }
    g_shown.reserve(MAX_RECORDED_FRAMES);
    g_frame_observer.store(observe_frame, std::memory_order_relaxed);
    // The play item, as if clicked: the menu fades out and the stream screen
    // connects.
    g_selected_item.store(ITEM_PLAY, std::memory_order_relaxed);

    ScreenRun run = {};
    run.seconds = static_cast<DWORD>(seconds);
    run.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, render_thread, nullptr, 0, nullptr);
    HANDLE recorder = thread && run.done ? CreateThread(nullptr, 0, screen_recorder, &run, 0, nullptr) : nullptr;
    int result = 1;
    if (recorder) {
        g_render_thread.store(thread, std::memory_order_relaxed);
        bool open = bench_pump_until(run.done);
        WaitForSingleObject(recorder, INFINITE);
        CloseHandle(recorder);
        if (open) {
            stop_worker_threads();
            if (run.got_picture) {
                report_screen(run, sent_fps);
                result = 0;
            } else {
                printf("screen: no picture within %lu ms\n", FIRST_PICTURE_LIMIT_MS);
            }
            bench_shut_down();
        }
    } else {
        fprintf(stderr, "screen: cannot start the render thread\n");
    }
    if (run.done)
        CloseHandle(run.done);
    g_frame_observer.store(nullptr, std::memory_order_relaxed);
    bench_remove_scratch_folder();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && strcmp(argv[1], "--screen") == 0) {
        int seconds = argc > 3 ? atoi(argv[3]) : DEFAULT_SECONDS;
        int sent_fps = argc > 4 ? atoi(argv[4]) : DEFAULT_FPS;
        wchar_t res_source[MAX_PATH];
        if (argc > 5)
            MultiByteToWideChar(CP_ACP, 0, argv[5], -1, res_source, MAX_PATH);
        else
            wcscpy(res_source, DEFAULT_RES_FOLDER);
        bench_timing_init();
        timeBeginPeriod(1);
        av_log_set_level(AV_LOG_ERROR);
        int result = bench_screen(argv[2], seconds > 0 ? seconds : DEFAULT_SECONDS, sent_fps, res_source);
        timeEndPeriod(1);
        fflush(stdout);
        return result;
    }
    const char* url = argc > 1 ? argv[1] : DEFAULT_URL;
    int seconds = argc > 2 ? atoi(argv[2]) : DEFAULT_SECONDS;
    int sent_fps = argc > 3 ? atoi(argv[3]) : DEFAULT_FPS;
    if (seconds <= 0)
        seconds = DEFAULT_SECONDS;

    bench_timing_init();
    timeBeginPeriod(1);
    av_log_set_level(AV_LOG_ERROR);

    bench_player(url, seconds, sent_fps);
    bench_plain(url, seconds);

    timeEndPeriod(1);
    return 0;
}
