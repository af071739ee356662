// Stream player: the process's one FFmpeg client. Opens the server's RTSP
// stream, decodes video into a three-slot ring of BGRA pictures and sound into
// short DirectSound chunks, and hands the newest picture to the render thread.
//   StreamPlayer::open / stop / destroy     connect thread / render thread / exit
//   StreamPlayer::take_frame_bitmap         next complete picture as a bitmap
//   StreamPlayer::video_width / video_height  picture size noted at opening
//   StreamPlayer::stream_lost               the server has evidently gone
//   FrameRing::begin_write / finish_write   writer side of the ring (read thread)
//   FrameRing::acquire_read / release_read  reader side of the ring (render thread)
//   pcm_append                              accumulator arithmetic of the chunks
//   connect_thread                          probe port 554, open g_player, report
//   probe_rtsp_port / probe_tcp_port        non-blocking TCP reachability test
//   player_read_thread                      thread entry of the packet loop
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include <cstdint>

struct AVFormatContext;
struct AVDictionary;
struct AVPacket;
struct AVStream;
struct AVFrame;
struct AVCodecContext;
struct SwrContext;
struct SwsContext;
struct ID2D1Bitmap;
struct IDirectSoundBuffer;
struct IDirectSound;
struct ResamplerInput;

// ---------------------------------------------------------------------------
// Frame ring

enum FrameSlotState : int32_t {
    SLOT_NO_BUFFER = -1,
    SLOT_COMPLETE = 0,
    SLOT_WRITING = 1,
    // The render thread is copying the slot; the writer goes elsewhere.
    SLOT_HELD = 2,
};

struct FrameSlot {
    std::atomic<int32_t> state{SLOT_NO_BUFFER};
    uint8_t* pixels = nullptr;  // frame_width x frame_height BGRA, no row gaps
    int32_t size = 0;           // bytes of pixels
    // Written by the writer before the slot becomes complete: the picture's
    // number (grows with every picture of the player) and when it completed
    // (QueryPerformanceCounter ticks, for measurements). The reader compares
    // numbers of slots it does not hold, so they are atomic.
    std::atomic<uint32_t> sequence{0};
    std::atomic<int64_t> completed_at{0};
};

// Three slots shared by one writer (read thread) and one reader (render
// thread) without locks: each side claims a slot with a compare-and-swap on its
// state, so a picture handed out is never overwritten while it is copied, and
// neither side ever waits for the other. A reader that has caught up gets the
// newest complete picture; one that is behind gets the older ones first; a
// picture older than one already handed out never comes.
class FrameRing {
public:
    static constexpr int32_t SLOT_COUNT = 3;

    FrameSlot frames[SLOT_COUNT];
    std::atomic<int32_t> write_index{0};
    std::atomic<int32_t> read_index{0};
    // Reader only: the number of the picture handed out last, 0 for none.
    uint32_t last_handed = 0;

    // Writer: the slot to convert the next picture into, now in state
    // SLOT_WRITING (its buffer may still be missing), or -1 when none is free.
    int32_t begin_write();
    // Writer: a converted picture completes the slot and advances the write
    // index; a failed one leaves the slot in SLOT_WRITING for the next picture.
    void finish_write(int32_t slot, bool converted, uint32_t sequence, int64_t completed_at);
    // Reader: the slot to hand out, now held, or -1 (nothing usable).
    int32_t acquire_read();
    // Reader: gives the slot back; a picture really handed out moves the
    // reader on to the next slot.
    void release_read(int32_t slot, bool handed_out);
    // Reader: the complete slot holding the highest picture number, or -1.
    int32_t newest_complete() const;

    // While no read thread runs: all slots without buffer, indices 0.
    void reset();
    // While no read thread runs: frees the buffers, slots without buffer.
    void release_buffers();
};

// ---------------------------------------------------------------------------
// Sound accumulator

constexpr int32_t PCM_BUFFER_BYTES = 81920;
constexpr int32_t PCM_CHUNK_THRESHOLD = 40960;
// Largest append that always fits behind an accumulator holding at most the
// threshold: 40960 bytes = 10240 stereo 16-bit sample frames.
constexpr int32_t PCM_MAX_APPEND_FRAMES = (PCM_BUFFER_BYTES - PCM_CHUNK_THRESHOLD) / 4;

// Appends `frames` stereo 16-bit sample frames (at most PCM_MAX_APPEND_FRAMES)
// to the accumulator. Returns the byte size of the chunk to play now (the
// second half of the appended sound repeated behind it when that fits, else
// the whole accumulator), or 0 when no chunk is due or the append was refused.
int32_t pcm_append(uint8_t* pcm_buffer, int32_t* pcm_fill, const uint8_t* samples, int32_t frames);

// ---------------------------------------------------------------------------
// Player

// A read thread that has not ended by then is left running, with everything
// it can touch.
constexpr DWORD PLAYER_STOP_WAIT_MS = 10000;

// Counters for measurements; the read thread writes them. Nothing in the
// program decides anything by them.
struct PlayerStats {
    std::atomic<uint32_t> pictures_decoded{0};
    std::atomic<uint32_t> pictures_completed{0};
    std::atomic<uint32_t> pictures_dropped{0};
    std::atomic<int64_t> video_ticks{0};     // QPC ticks spent decoding and converting video
    std::atomic<uint32_t> audio_chunks{0};   // chunks due (whether or not a buffer could be made)
    std::atomic<uint32_t> audio_buffers{0};  // chunks that became a playing buffer
    std::atomic<int64_t> audio_bytes{0};     // converted sound gathered, 44100 Hz stereo 16-bit
    // The picture take_frame_bitmap handed out last (render thread).
    std::atomic<uint32_t> handed_sequence{0};
    std::atomic<int64_t> handed_completed_at{0};
};

class StreamPlayer {
public:
    StreamPlayer();
    ~StreamPlayer();
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    // Connect thread, on a new or stopped player. True only when a video
    // stream is being decoded and the read thread runs.
    bool open(const char* url);
    // Render thread or shutdown: ends the read thread and frees the stream.
    void stop();
    // At exit: stop, then everything else.
    void destroy();

    // Render thread: a reference (owned by the caller) to a bitmap showing
    // the next complete picture, the newest one again when nothing newer is
    // complete, or null. The bitmap is one per picture size and render
    // target, refilled only when a new picture is handed out, so a bitmap
    // handed out earlier shows the newer picture too.
    ID2D1Bitmap* take_frame_bitmap();
    int32_t video_width() const;
    int32_t video_height() const;
    // Render thread, while a stream plays: true once no packet of any stream
    // has arrived for a while, or the input has ended and nothing came since.
    bool stream_lost(int64_t now_ticks) const;

    void init_ffmpeg();
    void reset();
    int open_stream_component(AVFormatContext* input, int index);
    void close_stream_component(AVFormatContext* input, int index);
    int run();
    void read_loop();
    void decode_video_packet(AVPacket* pkt);
    // Converts decoded_frame into the ring at the size noted at opening.
    void convert_picture();
    void decode_audio_packet(AVPacket* pkt);
    void release_audio_chunk();
    // Frees the sound converter and what it was built for.
    void release_resampler();
    // Takes a reference to the sound device for the read thread's chunks.
    void hold_sound_device();

    std::atomic<HANDLE> read_thread{INVALID_HANDLE_VALUE};
    FrameRing ring;
    std::atomic<IDirectSoundBuffer*> audio_chunk{nullptr};
    uint8_t* pcm_buffer = nullptr;
    int32_t pcm_fill = 0;
    uint8_t* resample_buffer = nullptr;
    AVFormatContext* format_context = nullptr;
    AVDictionary* format_options = nullptr;
    AVDictionary* codec_options = nullptr;
    AVPacket* packet = nullptr;
    int32_t audio_index = -1;
    int32_t video_index = -1;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    AVCodecContext* video_decoder = nullptr;
    AVCodecContext* audio_decoder = nullptr;
    AVFrame* decoded_frame = nullptr;
    AVFrame* picture_frame = nullptr;
    SwrContext* resampler = nullptr;
    // The decoder format the resampler was built for; made with it.
    ResamplerInput* resampler_input = nullptr;
    SwsContext* scaler = nullptr;
    uint8_t needs_registration = 1;
    std::atomic<uint8_t> abort_requested{0};
    std::atomic<int32_t> frame_width{0};
    std::atomic<int32_t> frame_height{0};

    // Opening (and stream analysis) gives up at this QPC tick; 0 = no limit.
    std::atomic<int64_t> open_deadline{0};
    // Set while stop closes the input after the read thread has ended: the
    // goodbye to the server is then bounded by the deadline alone.
    std::atomic<uint8_t> closing{0};
    // A read thread that outlived the wait of stop: everything it can touch
    // stays allocated (leaked rather than freed under it).
    std::atomic<bool> read_thread_stuck{false};
    // How long stop waits for the read thread.
    DWORD stop_wait_ms = PLAYER_STOP_WAIT_MS;
    // The sound device the read thread plays its chunks on, held for as
    // long as the thread may use it: it outlives a shutdown that stop could
    // not wait out.
    IDirectSound* held_sound_device = nullptr;
    uint32_t picture_sequence = 0;

    // Evidence that the server is there, written by the read thread: when
    // the last packet of any stream arrived (from the opening on), and
    // whether the latest read found the input ended or broken.
    std::atomic<int64_t> last_packet_at{0};
    std::atomic<bool> input_ended{false};

    // The bitmap take_frame_bitmap refills, the render target generation it
    // was made on, and the picture it holds (render thread).
    ID2D1Bitmap* picture_bitmap = nullptr;
    uint32_t picture_bitmap_target = 0;
    uint32_t uploaded_sequence = 0;

    PlayerStats stats;
};

extern StreamPlayer g_player;

DWORD WINAPI player_read_thread(LPVOID player);

// ---------------------------------------------------------------------------
// Connect thread

enum ConnectResult : int32_t {
    CONNECT_PENDING = 0,
    CONNECT_OPENED = 1,
    CONNECT_FAILED = -1,
};

// A ConnectResult. The connect thread stores the outcome with release
// ordering, so a reader that loads it with acquire sees the opened player.
extern std::atomic<int32_t> g_connect_result;
extern char g_stream_url[512];

// Thread entry; ignores its argument. Its last act closes the handle held in
// g_connect_thread (app/app.h) and stores INVALID_HANDLE_VALUE (release).
DWORD WINAPI connect_thread(LPVOID unused);

// True only when a TCP connection to port 554 of the dotted-decimal address
// really completed within `seconds`.
bool probe_rtsp_port(const char* ip, int32_t seconds);
bool probe_tcp_port(const char* ip, uint16_t port, int32_t seconds);
