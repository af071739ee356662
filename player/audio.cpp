// Sound of the stream: decoding, conversion to 44100 Hz stereo 16-bit, and
// playback in chunks of about a quarter second on the program's DirectSound
// device.
#include "player/stream_player.h"

#include <cstring>
#include <new>

#include "sound/sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
static const int OUTPUT_CHANNELS = 2;
static const int OUTPUT_RATE = 44100;
static const AVSampleFormat OUTPUT_FORMAT = AV_SAMPLE_FMT_S16;
static const int32_t OUTPUT_FRAME_BYTES = 4;
// 48000 sample frames of two 16-bit channels.
static const int32_t RESAMPLE_BUFFER_BYTES = 192000;
// More input channels than the resampler takes: the frame is dropped.
static const int MAX_INPUT_CHANNELS = 64;

// What a player's current resampler was built for. Each player has its own;
// only its read thread touches it (and stop or destroy, once that thread has
// ended).
struct ResamplerInput {
    AVChannelLayout layout;
    int32_t format;
    int32_t rate;
};

// ---------------------------------------------------------------------------
// Accumulator
// ---------------------------------------------------------------------------
int32_t pcm_append(uint8_t* pcm_buffer, int32_t* pcm_fill, const uint8_t* samples, int32_t frames)
{
    if (!pcm_buffer || !pcm_fill || !samples)
        return 0;
    int32_t fill = *pcm_fill;
    if (frames <= 0 || frames > PCM_MAX_APPEND_FRAMES || fill < 0 || fill > PCM_CHUNK_THRESHOLD)
        return 0;

    int32_t bytes = frames * OUTPUT_FRAME_BYTES;
    memcpy(pcm_buffer + fill, samples, bytes);
    fill += bytes;
    *pcm_fill = fill;
    if (fill <= PCM_CHUNK_THRESHOLD)
        return 0;

    // The second half of what was just appended plays once more, bridging
    // part of the gap until the next chunk. Whole sample frames only: half an
    // odd frame count would shift the repeat by one channel.
    int32_t repeat = (frames / 2) * OUTPUT_FRAME_BYTES;
    if (fill + repeat < PCM_BUFFER_BYTES) {
        memcpy(pcm_buffer + fill, pcm_buffer + fill - repeat, repeat);
        return fill + repeat;
    }
    return PCM_BUFFER_BYTES;
}

// Makes the chunk due, plays it once, and lets it replace the one before.
static void play_chunk(StreamPlayer& player, int32_t chunk_bytes)
{
    player.stats.audio_chunks.fetch_add(1, std::memory_order_relaxed);
    IDirectSoundBuffer* previous = player.audio_chunk.load(std::memory_order_relaxed);
    DSBUFFERDESC description;
    memset(&description, 0, sizeof(description));
    IDirectSoundBuffer* chunk = nullptr;
    // A thread that outlived stop must not reach a device being shut down.
    if (!player.abort_requested.load(std::memory_order_relaxed)) {
        chunk = sound_create_pcm_buffer(player.pcm_buffer, OUTPUT_CHANNELS, OUTPUT_RATE, chunk_bytes, &description);
    }
    if (chunk) {
        chunk->Play(0, 0, 0);
        player.stats.audio_buffers.fetch_add(1, std::memory_order_relaxed);
    }
    player.audio_chunk.store(chunk, std::memory_order_relaxed);
    memset(player.pcm_buffer, 0, PCM_BUFFER_BYTES);
    player.pcm_fill = 0;
    if (previous)
        previous->Release();
}

// ---------------------------------------------------------------------------
// Resampler
// ---------------------------------------------------------------------------
// Built anew whenever the frame's layout, channel count, sample format or
// rate differs from what the current one was made for; a rate change alone
// would otherwise play the sound at the wrong speed.
static bool prepare_resampler(StreamPlayer& player, const AVFrame* frame)
{
    AVChannelLayout layout = {};
    // A layout without channel positions is taken as the usual one for its
    // channel count, so the resampler can mix it down or up to stereo.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
        return false;
    }

    const ResamplerInput* built = player.resampler_input;
    bool same = player.resampler && built && av_channel_layout_compare(&layout, &built->layout) == 0 &&
                frame->format == built->format && frame->sample_rate == built->rate;
    if (!same) {
        player.release_resampler();
        ResamplerInput* input = new (std::nothrow) ResamplerInput{};
        if (!input || av_channel_layout_copy(&input->layout, &layout) < 0) {
            delete input;
            av_channel_layout_uninit(&layout);
            return false;
        }
        input->format = frame->format;
        input->rate = frame->sample_rate;
        player.resampler_input = input;
        AVChannelLayout stereo;
        av_channel_layout_default(&stereo, 2);
        if (swr_alloc_set_opts2(&player.resampler, &stereo, OUTPUT_FORMAT, OUTPUT_RATE, &layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0) {
            swr_free(&player.resampler);
        }
        av_channel_layout_uninit(&stereo);
    }
    av_channel_layout_uninit(&layout);
    if (!player.resampler)
        return false;
    // Initialised once, not per packet: re-initialising drops the samples the
    // resampler holds back and clicks at every packet. A failed
    // initialisation is tried again on the next frame.
    if (!swr_is_initialized(player.resampler) && swr_init(player.resampler) < 0)
        return false;
    return true;
}

// Converts one decoded frame in slices whose output always fits both the
// resampler buffer and what the accumulator can take in one append.
static void play_audio_frame(StreamPlayer& player, const AVFrame* frame)
{
    int channels = frame->ch_layout.nb_channels;
    if (frame->nb_samples <= 0 || channels <= 0 || channels > MAX_INPUT_CHANNELS || frame->sample_rate <= 0 ||
        frame->format < 0)
        return;
    if (!prepare_resampler(player, frame))
        return;

    AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
    bool planar = av_sample_fmt_is_planar(format) != 0;
    size_t sample_bytes = static_cast<size_t>(av_get_bytes_per_sample(format));
    size_t step_bytes = planar ? sample_bytes : sample_bytes * static_cast<size_t>(channels);
    int planes = planar ? channels : 1;
    const uint8_t* input[MAX_INPUT_CHANNELS];

    int remaining = frame->nb_samples;
    size_t offset = 0;
    while (remaining > 0) {
        int slice = remaining;
        while (slice > 1 && swr_get_out_samples(player.resampler, slice) > PCM_MAX_APPEND_FRAMES)
            slice /= 2;
        for (int p = 0; p < planes; ++p)
            input[p] = frame->extended_data[p] + offset * step_bytes;
        uint8_t* output[1] = {player.resample_buffer};
        int n = swr_convert(player.resampler, output, PCM_MAX_APPEND_FRAMES, input, slice);
        if (n < 0)
            return;
        if (n > 0) {
            player.stats.audio_bytes.fetch_add(static_cast<int64_t>(n) * OUTPUT_FRAME_BYTES, std::memory_order_relaxed);
            int32_t chunk_bytes = pcm_append(player.pcm_buffer, &player.pcm_fill, player.resample_buffer, n);
            if (chunk_bytes > 0)
                play_chunk(player, chunk_bytes);
        }
        offset += static_cast<size_t>(slice);
        remaining -= slice;
    }
}

// ---------------------------------------------------------------------------
// Audio decoding
// ---------------------------------------------------------------------------
void StreamPlayer::decode_audio_packet(AVPacket* pkt)
{
    if (!resample_buffer)
        resample_buffer = new (std::nothrow) uint8_t[RESAMPLE_BUFFER_BYTES];
    if (!audio_decoder || !decoded_frame || !resample_buffer || !pcm_buffer) {
        av_packet_unref(pkt);
        return;
    }
    avcodec_send_packet(audio_decoder, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(audio_decoder, decoded_frame) == 0) {
        play_audio_frame(*this, decoded_frame);
        av_frame_unref(decoded_frame);
    }
}

void StreamPlayer::release_resampler()
{
    swr_free(&resampler);
    if (resampler_input) {
        av_channel_layout_uninit(&resampler_input->layout);
        delete resampler_input;
        resampler_input = nullptr;
    }
}

void StreamPlayer::release_audio_chunk()
{
    IDirectSoundBuffer* chunk = audio_chunk.exchange(nullptr, std::memory_order_relaxed);
    if (chunk) {
        chunk->Stop();
        chunk->Release();
    }
}
