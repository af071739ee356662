// Which decoder options reach which stream.
#include <gtest/gtest.h>

#include <string>

#include "player/codec_options.h"

namespace {

class CodecOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        input = avformat_alloc_context();
        // A failed ASSERT in SetUp skips the test body, so no test runs with a null input context.
        ASSERT_NE(input, nullptr);
        // The streams are added in the order video, audio, subtitles, so they get indices 0, 1 and
        // 2; the per-stream test below relies on this order.
        video = add_stream(AVMEDIA_TYPE_VIDEO, AV_CODEC_ID_H264);
        audio = add_stream(AVMEDIA_TYPE_AUDIO, AV_CODEC_ID_AAC);
        subtitles = add_stream(AVMEDIA_TYPE_SUBTITLE, AV_CODEC_ID_TEXT);
    }
    void TearDown() override
    {
        // Each test's option dictionary is freed here, after the filtered copies have already been
        // freed by text.
        av_dict_free(&options);
        avformat_free_context(input);
    }

    AVStream* add_stream(AVMediaType type, AVCodecID id)
    {
        // Passing no codec leaves the parameters to be filled in by hand; if allocation fails,
        // null is returned without touching any parameters.
        AVStream* stream = avformat_new_stream(input, nullptr);
        if (stream) {
            stream->codecpar->codec_type = type;
            stream->codecpar->codec_id = id;
        }
        return stream;
    }

    // With flags 0, setting a key that is already present replaces its earlier value.
    void set(const char* key, const char* value) { av_dict_set(&options, key, value, 0); }

    // The filtered dictionary as "key=value;..." in its order, "" for none.
    static std::string text(AVDictionary* dict)
    {
        std::string out;
        const AVDictionaryEntry* e = nullptr;
        // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous
        // entry walks them in stored order; for example threads=2 then enable_er=1 gives
        // "threads=2;enable_er=1;".
        while ((e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
            out += std::string(e->key) + "=" + e->value + ";";
        // text takes ownership of the dictionary it is given and frees it, so every filtered
        // result passed to it is released here.
        av_dict_free(&dict);
        return out;
    }

    std::string for_stream(AVStream* stream)
    {
        // The codec id comes from the stream's own parameters, so each stream is filtered for its
        // own decoder.
        return text(filter_codec_options(options, stream->codecpar->codec_id, input, stream, nullptr));
    }

    AVFormatContext* input = nullptr;
    AVDictionary* options = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AVStream* subtitles = nullptr;
};

TEST_F(CodecOptionsTest, EachStreamGetsTheOptionsOfItsMediaAndDecoder)
{
    set("skip_frame:v", "nokey");        // specifier: video only, under the bare name
    set("request_sample_fmt", "s16");    // generic, audio-only option
    set("vskip_alpha", "1");             // video prefix
    set("arequest_sample_fmt", "fltp");  // audio prefix (later entry wins)
    set("threads", "2");                 // generic, both
    set("enable_er", "1");               // private option of the H.264 decoder
    set("no_such_option", "1");

    // For video, "skip_frame:v" arrives under its bare name, the "v" prefix is stripped from
    // skip_alpha, the audio-only and unknown options are dropped, and the decoder's private option
    // stays.
    EXPECT_EQ(for_stream(video), "skip_frame=nokey;skip_alpha=1;threads=2;enable_er=1;");
    // For audio, the prefixed "arequest_sample_fmt" set later wins over the generic s16 value, and
    // both end up under the one bare name.
    EXPECT_EQ(for_stream(audio), "request_sample_fmt=fltp;threads=2;");
}

TEST_F(CodecOptionsTest, InvalidSpecifierGivesTheStreamNoOptionsAtAll)
{
    set("threads", "2");
    set("skip_frame:zz", "nokey");
    // A single unparsable specifier empties the result for every stream, even options that are
    // valid, such as threads.
    EXPECT_EQ(for_stream(video), "");
    EXPECT_EQ(for_stream(audio), "");
}

TEST_F(CodecOptionsTest, EmptySourceGivesNothing)
{
    EXPECT_EQ(for_stream(video), "");
    // Even with no options at all, an array is returned and its first stream's entry is null.
    AVDictionary** per_stream = find_stream_info_options(input, nullptr);
    ASSERT_NE(per_stream, nullptr);
    EXPECT_EQ(per_stream[0], nullptr);
    av_freep(&per_stream);
}

TEST_F(CodecOptionsTest, SubtitlePrefixIsKnownOnlyToTheAllMediaForm)
{
    set("ssub_charenc", "UTF-8");
    // The single-stream form does not recognise the subtitle prefix, while the all-media form
    // below strips it.
    EXPECT_EQ(for_stream(subtitles), "");
    EXPECT_EQ(text(filter_codec_options_all(options, AV_CODEC_ID_TEXT, input, subtitles, nullptr)),
              "sub_charenc=UTF-8;");
}

TEST_F(CodecOptionsTest, StreamInfoOptionsHoldOneDictionaryPerStreamInOrder)
{
    set("skip_frame:v", "nokey");
    set("ssub_charenc", "UTF-8");
    set("athreads", "3");
    AVDictionary** per_stream = find_stream_info_options(input, options);
    ASSERT_NE(per_stream, nullptr);
    EXPECT_EQ(text(per_stream[0]), "skip_frame=nokey;");
    // "athreads" reaches only the audio stream, and reaches it as threads=3.
    EXPECT_EQ(text(per_stream[1]), "threads=3;");
    EXPECT_EQ(text(per_stream[2]), "sub_charenc=UTF-8;");
    av_freep(&per_stream);

    AVFormatContext* empty = avformat_alloc_context();
    // A context without streams yields no array at all.
    EXPECT_EQ(find_stream_info_options(empty, options), nullptr);
    avformat_free_context(empty);
}

}  // namespace
