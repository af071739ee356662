/*
 * Narrows an option dictionary to the entries that one stream's codec accepts. A key may carry a
 * ':' stream specifier, which decides whether the entry applies to the stream and is cut off
 * before lookup. The bare name is then checked against the generic codec options and the codec's
 * private ones. The two public filters differ only in whether subtitle streams get the 's' prefix,
 * and find_stream_info_options runs the subtitle-aware one over every stream of an input.
 */
#include "player/codec_options.h"

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

AVDictionary* filter_options(AVDictionary* options, AVCodecID codec_id, AVFormatContext* input, AVStream* stream,
                             const AVCodec* codec, bool know_subtitles)
{
    if (!options || !input || !stream)
        return nullptr;
    AVDictionary* result = nullptr;
    // An input with an output format is being written, so encoder options count; otherwise decoder
    // options do.
    int flags = input->oformat ? AV_OPT_FLAG_ENCODING_PARAM : AV_OPT_FLAG_DECODING_PARAM;
    char prefix = 0;
    const AVClass* generic_class = avcodec_get_class();

    // With no codec given, it is looked up by id so that its private options can match too.
    if (!codec)
        codec = input->oformat ? avcodec_find_encoder(codec_id) : avcodec_find_decoder(codec_id);

    switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            prefix = 'v';
            flags |= AV_OPT_FLAG_VIDEO_PARAM;
            break;
        case AVMEDIA_TYPE_AUDIO:
            prefix = 'a';
            flags |= AV_OPT_FLAG_AUDIO_PARAM;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            // Without subtitle knowledge a subtitle stream gets no prefix, so only unprefixed
            // names can pass.
            if (know_subtitles) {
                prefix = 's';
                flags |= AV_OPT_FLAG_SUBTITLE_PARAM;
            }
            break;
        default:
            break;
    }

    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(options, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        // The lookups need the bare name; a copy keeps the caller's
        // dictionary untouched.
        char* name = av_strdup(entry->key);
        if (!name) {
            av_dict_free(&result);
            return nullptr;
        }
        char* colon = strchr(name, ':');
        if (colon) {
            // A result of 1 keeps the entry for this stream and 0 skips it; any other value drops
            // everything gathered and returns null.
            int match = avformat_match_stream_specifier(input, stream, colon + 1);
            if (match == 0) {
                av_free(name);
                continue;
            }
            if (match != 1) {
                av_free(name);
                av_dict_free(&result);
                return nullptr;
            }
            *colon = 0;
        }

        const AVClass* private_class = codec ? codec->priv_class : nullptr;
        // A name known as it stands is kept unchanged; otherwise, on a video stream, 'vX' is kept
        // as 'X' when X is a generic option, so one key can aim at one media type.
        if (av_opt_find(&generic_class, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) ||
            (private_class && av_opt_find(&private_class, name, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ))) {
            av_dict_set(&result, name, entry->value, 0);
        } else if (prefix && name[0] == prefix &&
                   av_opt_find(&generic_class, name + 1, nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ)) {
            av_dict_set(&result, name + 1, entry->value, 0);
        }
        av_free(name);
    }
    // Null also when no entry was kept; the caller frees the dictionary.
    return result;
}

}  // namespace

AVDictionary* filter_codec_options(AVDictionary* options, AVCodecID codec_id, AVFormatContext* input, AVStream* stream,
                                   const AVCodec* codec)
{
    return filter_options(options, codec_id, input, stream, codec, false);
}

AVDictionary* filter_codec_options_all(AVDictionary* options, AVCodecID codec_id, AVFormatContext* input,
                                       AVStream* stream, const AVCodec* codec)
{
    return filter_options(options, codec_id, input, stream, codec, true);
}

AVDictionary** find_stream_info_options(AVFormatContext* input, AVDictionary* options)
{
    if (!input || input->nb_streams == 0)
        return nullptr;
    // One zeroed slot per stream; the caller owns the array and each dictionary in it.
    AVDictionary** per_stream = static_cast<AVDictionary**>(av_mallocz(sizeof(AVDictionary*) * input->nb_streams));
    if (!per_stream)
        return nullptr;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = input->streams[i];
        // Subtitle streams are included, and each stream's codec is looked up from its codec id.
        per_stream[i] = filter_codec_options_all(options, stream->codecpar->codec_id, input, stream, nullptr);
    }
    return per_stream;
}

int check_stream_specifier(AVFormatContext* input, AVStream* stream, const char* specifier)
{
    return avformat_match_stream_specifier(input, stream, specifier);
}
