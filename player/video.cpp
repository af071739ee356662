// Packet reading, video decoding into the frame ring, and the hand-over of
// the newest picture to the render thread.
#include "player/stream_player.h"

#include <new>

#include "app/win_helpers.h"
#include "graphics/gfx.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
// A broken or ended stream keeps failing at once; a short pause keeps the
// retrying read loop from burning a whole core until the player is stopped.
static const DWORD READ_RETRY_PAUSE_MS = 5;
static const int SCALER_FLAGS = SWS_BICUBIC;
static const AVPixelFormat RING_PIXEL_FORMAT = AV_PIX_FMT_BGRA;
// The reader looks again once when the writer moved onto its slot between
// reading the write index and claiming the slot.
static const int READER_ATTEMPTS = 2;

// ---------------------------------------------------------------------------
// Frame ring
// ---------------------------------------------------------------------------
// Slot states are the only hand-over between the two sides. The reader claims
// a complete slot (0 -> held) and the writer a complete one (0 -> writing)
// with a compare-and-swap, so exactly one side wins a contested slot; slots in
// the other states belong to the writer alone. Release stores on the way out
// and acquire loads on the way in order the pixel copies.
int32_t FrameRing::begin_write()
{
    int32_t w = write_index.load(std::memory_order_relaxed);
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        int32_t candidate = (w + i) % SLOT_COUNT;
        FrameSlot& slot = frames[candidate];
        int32_t state = slot.state.load(std::memory_order_acquire);
        if (state == SLOT_HELD)
            continue;
        if (state == SLOT_COMPLETE) {
            if (!slot.state.compare_exchange_strong(state, SLOT_WRITING, std::memory_order_acq_rel))
                continue;
        } else {
            slot.state.store(SLOT_WRITING, std::memory_order_relaxed);
        }
        // Skipping the slot the reader holds: the held slot now sits just
        // behind the write index, where a reader that catches up looks for
        // the picture it handed out last.
        if (candidate != w)
            write_index.store(candidate, std::memory_order_release);
        return candidate;
    }
    return -1;
}

void FrameRing::finish_write(int32_t slot, bool converted, uint32_t sequence, int64_t completed_at)
{
    if (slot < 0 || slot >= SLOT_COUNT || !converted)
        return;
    FrameSlot& s = frames[slot];
    s.sequence.store(sequence, std::memory_order_relaxed);
    s.completed_at.store(completed_at, std::memory_order_relaxed);
    s.state.store(SLOT_COMPLETE, std::memory_order_release);
    write_index.store((slot + 1) % SLOT_COUNT, std::memory_order_release);
}

int32_t FrameRing::newest_complete() const
{
    int32_t newest = -1;
    uint32_t newest_sequence = 0;
    for (int32_t i = 0; i < SLOT_COUNT; ++i) {
        if (frames[i].state.load(std::memory_order_acquire) != SLOT_COMPLETE)
            continue;
        uint32_t sequence = frames[i].sequence.load(std::memory_order_relaxed);
        if (newest < 0 || sequence > newest_sequence) {
            newest = i;
            newest_sequence = sequence;
        }
    }
    return newest;
}

// The index order alone breaks down once the writer has skipped the slot the
// reader held: the slot behind the write index is then not the newest, and
// the slot at the read index may hold a picture older than one already
// handed out. The picture numbers settle both cases.
int32_t FrameRing::acquire_read()
{
    for (int attempt = 0; attempt < READER_ATTEMPTS; ++attempt) {
        int32_t w = write_index.load(std::memory_order_acquire);
        int32_t r = read_index.load(std::memory_order_relaxed);
        if (r == w) {
            // Caught up: the newest complete picture. Before any picture is
            // complete the reader stays where it is, at the slot the first
            // picture goes into: stepping back behind the writer would pass
            // that picture by, and a server that sends pictures only when
            // its screen changes may send no second one for a long while.
            int32_t newest = newest_complete();
            if (newest < 0)
                return -1;
            r = newest;
            read_index.store(r, std::memory_order_relaxed);
        } else if (last_handed != 0 && frames[r].state.load(std::memory_order_acquire) == SLOT_COMPLETE &&
                   frames[r].sequence.load(std::memory_order_relaxed) <= last_handed) {
            // An old picture where the next one was expected: the writer went
            // past this slot, so the reader has in fact caught up.
            int32_t newest = newest_complete();
            if (newest >= 0)
                r = newest;
        }
        int32_t state = SLOT_COMPLETE;
        if (frames[r].state.compare_exchange_strong(state, SLOT_HELD, std::memory_order_acquire)) {
            // Held now, so its number is stable; never go back in time.
            if (frames[r].sequence.load(std::memory_order_relaxed) >= last_handed)
                return r;
            frames[r].state.store(SLOT_COMPLETE, std::memory_order_release);
            return -1;
        }
        if (state != SLOT_WRITING)
            return -1;
    }
    return -1;
}

void FrameRing::release_read(int32_t slot, bool handed_out)
{
    if (slot < 0 || slot >= SLOT_COUNT)
        return;
    if (handed_out) {
        last_handed = frames[slot].sequence.load(std::memory_order_relaxed);
        read_index.store((slot + 1) % SLOT_COUNT, std::memory_order_relaxed);
    }
    frames[slot].state.store(SLOT_COMPLETE, std::memory_order_release);
}

void FrameRing::reset()
{
    for (FrameSlot& slot : frames) {
        slot.state.store(SLOT_NO_BUFFER, std::memory_order_relaxed);
        slot.pixels = nullptr;
        slot.size = 0;
        slot.sequence.store(0, std::memory_order_relaxed);
        slot.completed_at.store(0, std::memory_order_relaxed);
    }
    write_index.store(0, std::memory_order_relaxed);
    read_index.store(0, std::memory_order_relaxed);
    last_handed = 0;
}

void FrameRing::release_buffers()
{
    for (FrameSlot& slot : frames) {
        if (!slot.pixels)
            continue;
        slot.state.store(SLOT_NO_BUFFER, std::memory_order_relaxed);
        delete[] slot.pixels;
        slot.pixels = nullptr;
        slot.size = 0;
    }
}

// ---------------------------------------------------------------------------
// Read thread
// ---------------------------------------------------------------------------
DWORD WINAPI player_read_thread(LPVOID player)
{
    if (!player)
        return 0;
    static_cast<StreamPlayer*>(player)->run();
    return 0;
}

int StreamPlayer::run()
{
    if (format_context) {
        av_read_play(format_context);
        read_loop();
    }
    return 0;
}

void StreamPlayer::read_loop()
{
    for (;;) {
        if (abort_requested.load(std::memory_order_relaxed))
            return;
        int result = av_read_frame(format_context, packet);
        if (result < 0) {
            av_packet_unref(packet);
            // A momentary shortage is not an end; anything else (end of
            // stream, a closed connection, FFmpeg's RTSP time-out) is, until
            // a packet proves otherwise.
            if (result != AVERROR(EAGAIN))
                input_ended.store(true, std::memory_order_relaxed);
            Sleep(READ_RETRY_PAUSE_MS);
            continue;
        }
        last_packet_at.store(ticks_now(), std::memory_order_relaxed);
        input_ended.store(false, std::memory_order_relaxed);
        if (!decoded_frame)
            decoded_frame = av_frame_alloc();
        if (packet->stream_index == audio_index) {
            decode_audio_packet(packet);
        } else if (packet->stream_index == video_index) {
            decode_video_packet(packet);
        } else {
            av_packet_unref(packet);
        }
    }
}

// ---------------------------------------------------------------------------
// Video decoding
// ---------------------------------------------------------------------------
// Converts the decoded picture into the ring. The scaler reads the picture
// at its own size and format and always writes the size noted at opening, so
// a stream that changes its picture size mid-way is scaled, never over-read
// or over-written.
void StreamPlayer::convert_picture()
{
    const AVFrame* picture = decoded_frame;
    if (!picture)
        return;
    int32_t width = frame_width.load(std::memory_order_relaxed);
    int32_t height = frame_height.load(std::memory_order_relaxed);
    int bytes = av_image_get_buffer_size(RING_PIXEL_FORMAT, width, height, 1);
    if (bytes <= 0 || picture->width <= 0 || picture->height <= 0 || picture->format < 0 ||
        av_image_check_size(picture->width, picture->height, 0, nullptr) < 0) {
        stats.pictures_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }

    if (!picture_frame)
        picture_frame = av_frame_alloc();
    int32_t index = picture_frame ? ring.begin_write() : -1;
    if (index < 0) {
        stats.pictures_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    FrameSlot& slot = ring.frames[index];
    if (!slot.pixels) {
        slot.pixels = new (std::nothrow) uint8_t[bytes];
        slot.size = slot.pixels ? bytes : 0;
    }
    bool converted = false;
    if (slot.pixels && slot.size == bytes) {
        av_image_fill_arrays(picture_frame->data, picture_frame->linesize, slot.pixels, RING_PIXEL_FORMAT, width,
                             height, 1);
        scaler =
            sws_getCachedContext(scaler, picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                                 width, height, RING_PIXEL_FORMAT, SCALER_FLAGS, nullptr, nullptr, nullptr);
        if (scaler) {
            converted = sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, picture_frame->data,
                                  picture_frame->linesize) > 0;
        }
    }
    // A failed conversion leaves the slot being written: it is never handed
    // out, and the next picture goes into it again.
    ring.finish_write(index, converted, ++picture_sequence, ticks_now());
    if (converted) {
        stats.pictures_completed.fetch_add(1, std::memory_order_relaxed);
    } else {
        stats.pictures_dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void StreamPlayer::decode_video_packet(AVPacket* pkt)
{
    int64_t start = ticks_now();
    if (!video_decoder || !decoded_frame) {
        av_packet_unref(pkt);
        return;
    }
    // A packet the decoder refuses is dropped; pictures it still holds are
    // collected all the same.
    avcodec_send_packet(video_decoder, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(video_decoder, decoded_frame) == 0) {
        stats.pictures_decoded.fetch_add(1, std::memory_order_relaxed);
        convert_picture();
        av_frame_unref(decoded_frame);
    }
    stats.video_ticks.fetch_add(ticks_now() - start, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Hand-over to the render thread
// ---------------------------------------------------------------------------
ID2D1Bitmap* StreamPlayer::take_frame_bitmap()
{
    int32_t index = ring.acquire_read();
    if (index < 0)
        return nullptr;
    const FrameSlot& slot = ring.frames[index];
    const uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
    // The same picture again needs no upload, unless the render target that
    // the bitmap belongs to has been replaced.
    bool ready = picture_bitmap && sequence == uploaded_sequence && picture_bitmap_target == gfx_target_generation();
    if (!ready) {
        ready = gfx_upload_bitmap_bgrx(slot.pixels, frame_width.load(std::memory_order_relaxed),
                                       frame_height.load(std::memory_order_relaxed), &picture_bitmap,
                                       &picture_bitmap_target);
        uploaded_sequence = ready ? sequence : 0;
    }
    if (ready) {
        stats.handed_sequence.store(sequence, std::memory_order_relaxed);
        stats.handed_completed_at.store(slot.completed_at.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    // A picture that could not be uploaded leaves the slot to be offered again.
    ring.release_read(index, ready);
    if (!ready)
        return nullptr;
    picture_bitmap->AddRef();
    return picture_bitmap;
}
