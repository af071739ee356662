// Whole-buffer decoding: result codes, tags, junk, damaged frames and format
// changes.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "audio_files/mp3/mp3_decoder.h"
#include "tests/unit/audio_files/mp3/mp3_frame_writer.h"

namespace {

Mp3TestFrame stereo_content_frame(int seed)
{
    Mp3TestFrame f = mp3_stereo_frame(3, 0, 9, 0, 0);
    for (int gr = 0; gr < 2; gr++) {
        for (int ch = 0; ch < 2; ch++) {
            Mp3TestGranule& g = f.granule[gr][ch];
            g.global_gain = 185 + ch;
            for (int i = 0; i < 30; i++) {
                g.values[i] = ((i * 5 + seed + gr + ch) % 7) - 3;
            }
        }
    }
    return f;
}

std::vector<Mp3TestFrame> stereo_frames(int count)
{
    std::vector<Mp3TestFrame> frames;
    for (int i = 0; i < count; i++) {
        frames.push_back(stereo_content_frame(i));
    }
    return frames;
}

struct Decoded {
    int result = 0;
    Mp3FrameInfo info = {0, 0, 0};
    std::vector<int16_t> pcm;
};

Decoded decode(const std::vector<uint8_t>& file)
{
    Decoded out;
    int16_t* pcm = nullptr;
    out.result = mp3_decode_buffer(file.data(), static_cast<int>(file.size()), &pcm, &out.info);
    if (out.result > 0) {
        out.pcm.assign(pcm, pcm + out.result / 2);
        free(pcm);
    } else {
        EXPECT_EQ(pcm, nullptr);
    }
    return out;
}

TEST(Mp3Buffer, BadArgumentsLeaveTheOutPointersAlone)
{
    int16_t marker = 0;
    int16_t* pcm = &marker;
    Mp3FrameInfo info = {1, 2, 3};
    uint8_t byte = 0;
    EXPECT_EQ(mp3_decode_buffer(nullptr, 100, &pcm, &info), MP3_ERROR_NULL_INPUT);
    EXPECT_EQ(mp3_decode_buffer(&byte, 0, &pcm, &info), MP3_ERROR_EMPTY_INPUT);
    EXPECT_EQ(mp3_decode_buffer(&byte, -5, &pcm, &info), MP3_ERROR_EMPTY_INPUT);
    std::vector<uint8_t> zeros(5000, 0);
    EXPECT_EQ(mp3_decode_buffer(zeros.data(), static_cast<int>(zeros.size()), &pcm, &info), MP3_ERROR_NO_FRAME);
    EXPECT_EQ(mp3_decode_buffer(zeros.data(), 3, &pcm, &info), MP3_ERROR_NO_FRAME);
    EXPECT_EQ(pcm, &marker);
    EXPECT_EQ(info.sample_rate, 1);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.pcm_bytes, 3);
}

// The last 128 bytes are left out only when they are an ID3v1 tag; every
// complete frame decodes once, the last one at the end.
TEST(Mp3Buffer, TrailerIsLeftOutOnlyWhenItIsATag)
{
    std::vector<uint8_t> frames = mp3_write_stream(stereo_frames(5), true);
    Mp3DecodedStream reference = mp3_decode_frames(frames);
    ASSERT_EQ(reference.pcm.size(), 5u * 2304);

    std::vector<uint8_t> tag(128, 'x');
    memcpy(tag.data(), "TAG", 3);
    std::vector<uint8_t> junk(128, 0x55);
    for (const auto& file : {frames, mp3_join({frames, tag}), mp3_join({frames, junk})}) {
        Decoded out = decode(file);
        ASSERT_EQ(out.result, 5 * 4608);
        EXPECT_EQ(out.pcm, reference.pcm);
        EXPECT_EQ(out.info.sample_rate, 44100);
        EXPECT_EQ(out.info.channels, 2);
        EXPECT_EQ(out.info.pcm_bytes, 4608);
    }
}

// An ID3v2 tag is skipped by its declared size, even when what it holds
// looks like frames.
TEST(Mp3Buffer, Id3v2TagIsSkippedByItsSize)
{
    std::vector<uint8_t> frames = mp3_write_stream(stereo_frames(3), true);
    std::vector<uint8_t> inside = mp3_write_stream({mp3_mono_frame(2, 0, 8), mp3_mono_frame(2, 0, 8)}, false);
    for (bool footer : {false, true}) {
        std::vector<uint8_t> body = inside;
        body.resize(300, 0);
        std::vector<uint8_t> file = {'I', 'D', '3', 4, 0, uint8_t(footer ? 0x10 : 0), 0, 0, 0x02, 0x2C};  // 300
        file = mp3_join({file, body});
        if (footer) {
            file = mp3_join<uint8_t>({file, {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0x02, 0x2C}});
        }
        Decoded out = decode(mp3_join({file, frames}));
        EXPECT_EQ(out.info.sample_rate, 44100) << footer;
        EXPECT_EQ(out.info.channels, 2);
        EXPECT_EQ(out.result, 3 * 4608);
    }
}

TEST(Mp3Buffer, LeadingJunkChangesNothingButItsLength)
{
    std::vector<uint8_t> frames = mp3_write_stream(stereo_frames(6), true);
    Decoded plain = decode(frames);
    ASSERT_EQ(plain.result, 6 * 4608);
    // The frame-count estimate from a first "frame" of 20000 bytes is far too
    // small: the output has to grow.
    Decoded padded = decode(mp3_join({std::vector<uint8_t>(20000, 0), frames}));
    EXPECT_EQ(padded.pcm, plain.pcm);
    Decoded again = decode(frames);
    EXPECT_EQ(again.pcm, plain.pcm);
}

TEST(Mp3Buffer, DamagedFramesKeepTheTimeline)
{
    std::vector<Mp3TestFrame> frames = stereo_frames(5);
    frames[2].granule[0][1].window_switching = true;
    Decoded middle = decode(mp3_write_stream(frames, true));
    ASSERT_EQ(middle.result, 5 * 4608);
    EXPECT_TRUE(
        std::all_of(middle.pcm.begin() + 2 * 2304, middle.pcm.begin() + 3 * 2304, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::any_of(middle.pcm.begin() + 4 * 2304, middle.pcm.end(), [](int16_t v) { return v != 0; }));

    // A first frame that gives nothing but silence does not fail the file.
    frames = stereo_frames(4);
    frames[0].granule[1][0].window_switching = true;
    Decoded first = decode(mp3_write_stream(frames, true));
    ASSERT_EQ(first.result, 4 * 4608);
    EXPECT_EQ(first.info.pcm_bytes, 4608);
    EXPECT_TRUE(std::all_of(first.pcm.begin(), first.pcm.begin() + 2304, [](int16_t v) { return v == 0; }));
    EXPECT_TRUE(std::any_of(first.pcm.begin() + 2304, first.pcm.end(), [](int16_t v) { return v != 0; }));
}

// One block holds the first frame's format: frames of another rate are
// dropped, frames of another channel count converted (one channel becomes
// two equal ones, two become their mean), so nothing of their sound is lost.
TEST(Mp3Buffer, FramesOfAnotherRateAreDroppedAndOfAnotherChannelCountConverted)
{
    Mp3TestFrame mono = mp3_mono_frame(3, 0, 9);
    for (int gr = 0; gr < 2; gr++) {
        mono.granule[gr][0].global_gain = 190;
        mono.granule[gr][0].values[7 + gr] = 5;
    }
    Mp3TestFrame mono_lsf = mp3_mono_frame(2, 0, 8);
    mono_lsf.granule[0][0].values[5] = 3;

    std::vector<Mp3TestFrame> frames = stereo_frames(4);
    frames.insert(frames.begin() + 1, mono);
    frames.insert(frames.begin() + 3, mono_lsf);
    std::vector<uint8_t> stream = mp3_write_stream(frames, false);
    Mp3DecodedStream each = mp3_decode_frames(stream);
    Decoded out = decode(stream);
    EXPECT_EQ(out.info.channels, 2);
    ASSERT_EQ(out.result, 5 * 4608);
    // The mono frame, second in the block, as two equal channels.
    const int16_t* mono_pcm = each.pcm.data() + 2304;
    for (int i = 0; i < 1152; i++) {
        ASSERT_EQ(out.pcm[2304 + 2 * i], mono_pcm[i]) << i;
        ASSERT_EQ(out.pcm[2304 + 2 * i + 1], mono_pcm[i]) << i;
    }
    EXPECT_TRUE(std::any_of(mono_pcm, mono_pcm + 1152, [](int16_t v) { return v != 0; }));

    std::vector<Mp3TestFrame> mono_first = {mono, stereo_content_frame(0), mono_lsf, mono};
    stream = mp3_write_stream(mono_first, false);
    each = mp3_decode_frames(stream);
    out = decode(stream);
    EXPECT_EQ(out.info.sample_rate, 44100);
    EXPECT_EQ(out.info.channels, 1);
    EXPECT_EQ(out.info.pcm_bytes, 2304);
    ASSERT_EQ(out.result, 3 * 2304);
    // The stereo frame as the mean of its channels.
    const int16_t* stereo_pcm = each.pcm.data() + 1152;
    for (int i = 0; i < 1152; i++) {
        ASSERT_EQ(out.pcm[1152 + i], (stereo_pcm[2 * i] + stereo_pcm[2 * i + 1]) / 2) << i;
    }
    EXPECT_TRUE(std::any_of(stereo_pcm, stereo_pcm + 2304, [](int16_t v) { return v != 0; }));
}

}  // namespace
