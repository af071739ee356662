// Per-stream decoder options: which entries of an option dictionary apply to
// one stream's decoder, honouring "name:specifier" keys and the one-letter
// media prefixes ("vflags" for video, "aflags" for audio, "sflags" for
// subtitles in the all-media form).
//   filter_codec_options       options for one stream's decoder (video, audio)
//   filter_codec_options_all   the same, also knowing the subtitle prefix
//   find_stream_info_options   one filtered dictionary per stream of an input
//   check_stream_specifier     does a stream match a stream specifier
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// A new dictionary (null when nothing applies, or when a key's stream
// specifier is invalid); the caller frees it with av_dict_free.
AVDictionary* filter_codec_options(AVDictionary* options, AVCodecID codec_id, AVFormatContext* input, AVStream* stream,
                                   const AVCodec* codec);
AVDictionary* filter_codec_options_all(AVDictionary* options, AVCodecID codec_id, AVFormatContext* input,
                                       AVStream* stream, const AVCodec* codec);
// As many dictionaries as the input has streams, or null when it has none or
// the array cannot be made. Free each with av_dict_free and the array with av_freep.
AVDictionary** find_stream_info_options(AVFormatContext* input, AVDictionary* options);
int check_stream_specifier(AVFormatContext* input, AVStream* stream, const char* specifier);
