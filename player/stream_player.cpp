// The player object: construction, FFmpeg set-up, opening of the input and
// its decoders, stop and destroy.
#include "player/stream_player.h"

#include <new>

#include "app/app.h"
#include "app/win_helpers.h"
#include "graphics/gfx.h"
#include "player/codec_options.h"
#include "sound/sound.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
// Opening covers the RTSP handshake and the stream analysis. A server that
// says nothing is given up after SERVER_SILENCE_LIMIT_MS; this only cuts off
// one that keeps talking without ever giving a stream that can be analysed.
// It must leave room for a stream whose pictures are seconds apart (the
// analysis waits for a picture, and senders often hold their output back by
// a picture's duration) and for FFmpeg's fallback from UDP to TCP, which
// comes after one silence limit.
static const int64_t OPEN_DEADLINE_MS = 30000;
// Closing the input sends the server its TEARDOWN; a server that no longer
// reads gets this long.
static const int64_t CLOSE_DEADLINE_MS = 1000;
// A live stream sends packets all the time, even while its picture stands
// still (sound, repeated pictures, RTCP-driven RTP): this long without any
// packet means the server has gone, over UDP where nothing reports it. It is
// also FFmpeg's own socket time-out, which lets the opening give up on a
// silent server without cutting short one that is slow but talking.
static const int64_t SERVER_SILENCE_LIMIT_MS = 10000;
// The stream analysis reads until every stream's parameters are known, but
// gives up after this much stream time of any one stream. A server whose
// sound flows from the start may send its first picture seconds later (one
// picture every few seconds, held back by a picture's duration), and FFmpeg
// has an H.264 picture over RTP whole only once the next one begins.
static const int64_t STREAM_ANALYSIS_LIMIT_MS = 20000;
// An input that reported its end (end of stream, closed connection, FFmpeg's
// own time-out) and has stayed silent this long is over.
static const int64_t ENDED_SILENCE_LIMIT_MS = 2000;
static const int DECODER_WORKAROUND_BUGS = FF_BUG_AUTODETECT;
static const int DECODER_ERROR_CONCEALMENT = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
static const int DECODER_THREAD_TYPE = FF_THREAD_SLICE;

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------
StreamPlayer g_player;

static StreamPlayer* g_player_instance = nullptr;

static int64_t ticks_after_ms(int64_t ms)
{
    return ticks_now() + ticks_from_ms(ms);
}

// Every blocking FFmpeg network operation polls this (about every 100 ms), so
// stop, shutdown and the opening deadline end a wait within a fraction of a
// second.
static int player_interrupt(void* opaque)
{
    const StreamPlayer* player = static_cast<const StreamPlayer*>(opaque);
    int64_t deadline = player->open_deadline.load(std::memory_order_relaxed);
    bool past_deadline = deadline != 0 && ticks_now() > deadline;
    if (player->closing.load(std::memory_order_relaxed))
        return past_deadline ? 1 : 0;
    if (player->abort_requested.load(std::memory_order_relaxed))
        return 1;
    // The shutdown sets it before it waits for a connect thread that may be
    // inside open.
    if (g_render_quit.load(std::memory_order_relaxed))
        return 1;
    return past_deadline ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Construction and set-up
// ---------------------------------------------------------------------------
StreamPlayer::StreamPlayer()
{
    // Any earlier player is left alone: only g_player lives for the process,
    // other instances (tests, benchmarks) manage themselves.
    g_player_instance = this;
    init_ffmpeg();
    reset();
}

StreamPlayer::~StreamPlayer()
{
    destroy();
}

void StreamPlayer::init_ffmpeg()
{
    if (needs_registration) {
        needs_registration = 0;
        avdevice_register_all();
        avformat_network_init();
    }
    if (!format_context) {
        format_context = avformat_alloc_context();
        if (format_context) {
            format_context->interrupt_callback.callback = player_interrupt;
            format_context->interrupt_callback.opaque = this;
        }
    }
}

void StreamPlayer::reset()
{
    ring.reset();
    audio_index = -1;
    video_index = -1;
    if (!pcm_buffer) {
        pcm_buffer = new (std::nothrow) uint8_t[PCM_BUFFER_BYTES];
        if (pcm_buffer)
            memset(pcm_buffer, 0, PCM_BUFFER_BYTES);
    }
    pcm_fill = 0;
    abort_requested.store(0, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------
bool StreamPlayer::open(const char* url)
{
    if (!url)
        return false;
    if (read_thread_stuck.load(std::memory_order_relaxed)) {
        // A read thread that outlived an earlier stop may still end; until it
        // has, its stream stays allocated and no new one can be opened.
        stop();
        if (read_thread_stuck.load(std::memory_order_relaxed))
            return false;
    }
    // Only a new or stopped player is opened; one left half-open by a failed
    // opening is stopped first rather than opened twice.
    if (format_context && format_context->iformat)
        stop();
    if (!format_context) {
        init_ffmpeg();
        reset();
        if (!format_context)
            return false;
    }

    open_deadline.store(ticks_after_ms(OPEN_DEADLINE_MS), std::memory_order_relaxed);
    // In microseconds. Without it FFmpeg waits for ever on a silent TCP
    // connection and never falls back from UDP that does not get through.
    av_dict_set_int(&format_options, "timeout", SERVER_SILENCE_LIMIT_MS * 1000, 0);
    av_dict_set_int(&format_options, "analyzeduration", STREAM_ANALYSIS_LIMIT_MS * 1000, 0);
    // Pictures are shown as they come: nothing here uses the frame rate or
    // the first time stamp. Guessing them would keep the analysis reading up
    // to 20 pictures (an H.264 stream's first time stamp waits for seven):
    // half a minute and more of a sparse stream, its first picture unseen.
    av_dict_set_int(&format_options, "fpsprobesize", 0, 0);
    av_dict_set_int(&format_options, "max_ts_probe", 0, 0);
    bool opened = false;
    do {
        if (avformat_open_input(&format_context, url, nullptr, &format_options) < 0) {
            format_context = nullptr;  // FFmpeg freed it
            break;
        }

        AVDictionary** stream_options = find_stream_info_options(format_context, codec_options);
        // The analysis may add streams (an MPEG-TS payload does); the array
        // only has entries for the streams known before it.
        const unsigned option_count = format_context->nb_streams;
        int analysed = avformat_find_stream_info(format_context, stream_options);
        if (stream_options) {
            for (unsigned i = 0; i < option_count; ++i)
                av_dict_free(&stream_options[i]);
            av_freep(&stream_options);
        }
        if (analysed < 0) {
            avformat_close_input(&format_context);
            break;
        }

        int best_video = av_find_best_stream(format_context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        int best_audio = av_find_best_stream(format_context, AVMEDIA_TYPE_AUDIO, -1, best_video, nullptr, 0);

        if (best_video >= 0) {
            const AVCodecParameters* par = format_context->streams[best_video]->codecpar;
            frame_width.store(par->width, std::memory_order_relaxed);
            frame_height.store(par->height, std::memory_order_relaxed);
        }

        if (best_audio >= 0 && open_stream_component(format_context, best_audio) < 0)
            break;
        if (best_video >= 0 && open_stream_component(format_context, best_video) < 0)
            break;

        // The ring is sized from the noted picture size; a size that cannot
        // be held in one buffer means no picture could ever be shown.
        int32_t width = frame_width.load(std::memory_order_relaxed);
        int32_t height = frame_height.load(std::memory_order_relaxed);
        bool size_usable = width > 0 && height > 0 && av_image_check_size(width, height, 0, nullptr) >= 0 &&
                           av_image_get_buffer_size(AV_PIX_FMT_BGRA, width, height, 1) > 0;

        if (video_index != -1 && size_usable) {
            if (!packet)
                packet = av_packet_alloc();
            if (!packet)
                break;
            abort_requested.store(0, std::memory_order_relaxed);
            open_deadline.store(0, std::memory_order_relaxed);
            last_packet_at.store(ticks_now(), std::memory_order_relaxed);
            input_ended.store(false, std::memory_order_relaxed);
            hold_sound_device();
            HANDLE thread = CreateThread(nullptr, 0, player_read_thread, this, 0, nullptr);
            // Without a read thread no picture can ever arrive: that is a
            // failed opening, not a stream that will stall later.
            if (!thread) {
                release(held_sound_device);
                break;
            }
            read_thread.store(thread, std::memory_order_relaxed);
            opened = true;
            break;
        }

        close_stream_component(format_context, audio_index);
        close_stream_component(format_context, video_index);
        avformat_close_input(&format_context);
    } while (false);

    open_deadline.store(0, std::memory_order_relaxed);
    return opened;
}

int StreamPlayer::open_stream_component(AVFormatContext* input, int index)
{
    if (!input || index < 0 || static_cast<unsigned>(index) >= input->nb_streams)
        return -1;
    AVStream* stream = input->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return -1;

    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (!context)
        return -1;
    if (avcodec_parameters_to_context(context, stream->codecpar) < 0) {
        avcodec_free_context(&context);
        return -1;
    }
    context->pkt_timebase = stream->time_base;
    context->codec_id = decoder->id;
    context->workaround_bugs = DECODER_WORKAROUND_BUGS;
    av_opt_set_int(context, "lowres", 0, 0);
    context->error_concealment = DECODER_ERROR_CONCEALMENT;
    context->flags2 |= AV_CODEC_FLAG2_FAST;
    // Edge emulation is always on in current decoders; frames are always
    // reference counted, so neither needs asking for.

    AVDictionary* options = filter_codec_options(codec_options, context->codec_id, input, stream, decoder);
    if (!av_dict_get(options, "threads", nullptr, 0))
        av_dict_set(&options, "threads", "auto", 0);
    // Frame threads each take a whole picture, so a picture leaves the
    // decoder only after as many later packets as there are threads: seconds
    // for a server that sends a picture every few seconds, a lag felt in
    // remote play at any rate. Slices split the picture itself and hold
    // nothing back.
    context->thread_type = DECODER_THREAD_TYPE;
    int result = avcodec_open2(context, decoder, &options);
    av_dict_free(&options);
    if (result < 0) {
        avcodec_free_context(&context);
        return -1;
    }

    stream->discard = AVDISCARD_DEFAULT;
    switch (context->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            avcodec_free_context(&video_decoder);
            video_decoder = context;
            video_stream = stream;
            video_index = index;
            break;
        case AVMEDIA_TYPE_AUDIO:
            avcodec_free_context(&audio_decoder);
            audio_decoder = context;
            audio_stream = stream;
            audio_index = index;
            break;
        default:
            // Nothing reads other media; their decoder is not kept.
            avcodec_free_context(&context);
            break;
    }
    return 0;
}

void StreamPlayer::close_stream_component(AVFormatContext* input, int index)
{
    if (!input || index < 0 || static_cast<unsigned>(index) >= input->nb_streams)
        return;
    AVStream* stream = input->streams[index];
    stream->discard = AVDISCARD_ALL;
    if (index == audio_index) {
        delete[] resample_buffer;
        resample_buffer = nullptr;
        av_frame_free(&decoded_frame);
        avcodec_free_context(&audio_decoder);
        audio_stream = nullptr;
        audio_index = -1;
    } else if (index == video_index) {
        avcodec_free_context(&video_decoder);
        video_stream = nullptr;
        video_index = -1;
    }
}

void StreamPlayer::hold_sound_device()
{
    release(held_sound_device);
    held_sound_device = sound_device();
    if (held_sound_device)
        held_sound_device->AddRef();
}

// ---------------------------------------------------------------------------
// Liveness
// ---------------------------------------------------------------------------
bool StreamPlayer::stream_lost(int64_t now_ticks) const
{
    if (read_thread.load(std::memory_order_relaxed) == INVALID_HANDLE_VALUE)
        return false;
    const int64_t silent = now_ticks - last_packet_at.load(std::memory_order_relaxed);
    if (silent > ticks_from_ms(SERVER_SILENCE_LIMIT_MS))
        return true;
    return input_ended.load(std::memory_order_relaxed) && silent > ticks_from_ms(ENDED_SILENCE_LIMIT_MS);
}

// ---------------------------------------------------------------------------
// Stop and destroy
// ---------------------------------------------------------------------------
void StreamPlayer::stop()
{
    abort_requested.store(1, std::memory_order_relaxed);
    // Only the render thread draws with it; the read thread never touches it.
    release(picture_bitmap);
    uploaded_sequence = 0;

    HANDLE thread = read_thread.load(std::memory_order_relaxed);
    if (thread != INVALID_HANDLE_VALUE) {
        // Reads are interruptible, so the thread normally ends within a
        // fraction of a second; one already found stuck is only looked at.
        DWORD wait = read_thread_stuck.load(std::memory_order_relaxed) ? 0 : stop_wait_ms;
        if (WaitForSingleObject(thread, wait) != WAIT_OBJECT_0) {
            // Everything below may still be in use by that thread: leave it
            // allocated rather than free it under the thread.
            read_thread_stuck.store(true, std::memory_order_relaxed);
            return;
        }
        CloseHandle(thread);
        read_thread.store(INVALID_HANDLE_VALUE, std::memory_order_relaxed);
        read_thread_stuck.store(false, std::memory_order_relaxed);
    }

    release_audio_chunk();
    release(held_sound_device);
    release_resampler();
    avcodec_free_context(&video_decoder);
    avcodec_free_context(&audio_decoder);
    video_stream = nullptr;
    audio_stream = nullptr;
    if (format_context) {
        open_deadline.store(ticks_after_ms(CLOSE_DEADLINE_MS), std::memory_order_relaxed);
        closing.store(1, std::memory_order_relaxed);
        avformat_close_input(&format_context);
        closing.store(0, std::memory_order_relaxed);
    }
    sws_freeContext(scaler);
    scaler = nullptr;
    av_frame_free(&picture_frame);
    av_frame_free(&decoded_frame);
    av_packet_free(&packet);
    ring.release_buffers();
    open_deadline.store(0, std::memory_order_relaxed);
}

void StreamPlayer::destroy()
{
    stop();
    if (read_thread_stuck.load(std::memory_order_relaxed)) {
        // At process exit a thread that never ended keeps what it uses.
        if (g_player_instance == this)
            g_player_instance = nullptr;
        return;
    }
    ring.release_buffers();
    release_audio_chunk();
    delete[] pcm_buffer;
    pcm_buffer = nullptr;
    pcm_fill = 0;
    delete[] resample_buffer;
    resample_buffer = nullptr;
    av_dict_free(&format_options);
    av_dict_free(&codec_options);
    if (g_player_instance == this)
        g_player_instance = nullptr;
}

int32_t StreamPlayer::video_width() const
{
    return frame_width.load(std::memory_order_relaxed);
}

int32_t StreamPlayer::video_height() const
{
    return frame_height.load(std::memory_order_relaxed);
}
