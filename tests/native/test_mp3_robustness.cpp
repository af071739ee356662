// Cut, damaged and padded input: no crash and no sanitizer report, and the
// output is always a whole number of frames of the first frame's format.
// Every input is decoded from a heap block of its exact size, so that the
// address sanitizer sees any read beyond it.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <random>
#include "audio_files/mp3/mp3_decoder.h"
#include "tests/native/mp3_material.h"
#include "tests/unit/audio_files/mp3/mp3_frame_writer.h"

namespace {

struct Outcome {
    int result = 0;
    Mp3FrameInfo info = {0, 0, 0};
};

Outcome decode_exactly(const uint8_t* bytes, size_t size)
{
    std::vector<uint8_t> block(bytes, bytes + size);
    Outcome out;
    int16_t* pcm = nullptr;
    out.result = mp3_decode_buffer(size ? block.data() : bytes, static_cast<int>(size), &pcm, &out.info);
    if (out.result > 0) {
        free(pcm);
    }
    return out;
}

void expect_whole_frames(const Outcome& out, const std::string& what)
{
    if (out.result > 0) {
        ASSERT_GT(out.info.pcm_bytes, 0) << what;
        EXPECT_EQ(out.result % out.info.pcm_bytes, 0) << what;
    } else {
        EXPECT_TRUE(out.result == MP3_ERROR_NO_FRAME || out.result == MP3_ERROR_EMPTY_INPUT)
            << what << ": " << out.result;
    }
}

class Mp3Robustness : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string dir = mp3_scratch_dir("mp3-robustness");
        std::string path = dir + "/short.mp3";
        if (mp3_encode(mp3_test_signal(44100, 2, 0.3, true), path, "-t -m j -b 128 --resample 44.1")) {
            stream_ = mp3_read_file(path);
        }
        path = dir + "/lsf.mp3";
        if (mp3_encode(mp3_test_signal(22050, 1, 0.5, false), path, "-t -p -m m -b 32 --resample 22.05")) {
            lsf_stream_ = mp3_read_file(path);
        }
        mp3_remove_dir(dir);
    }
    // Offsets of the frames, and where each ends.
    static std::vector<size_t> frame_ends(const std::vector<uint8_t>& stream)
    {
        Mp3DecodedStream frames = mp3_decode_frames(stream);
        std::vector<size_t> ends;
        size_t pos = 0;
        for (int n : frames.consumed) {
            pos += n;
            ends.push_back(pos);
        }
        return ends;
    }
    static std::vector<uint8_t> stream_;
    static std::vector<uint8_t> lsf_stream_;
};
std::vector<uint8_t> Mp3Robustness::stream_;
std::vector<uint8_t> Mp3Robustness::lsf_stream_;

// A stream cut anywhere decodes to exactly its complete frames.
TEST_F(Mp3Robustness, TruncationAtEveryOffset)
{
    for (const auto* stream : {&stream_, &lsf_stream_}) {
        ASSERT_FALSE(stream->empty());
        std::vector<size_t> ends = frame_ends(*stream);
        ASSERT_GT(ends.size(), 5u);
        Outcome whole = decode_exactly(stream->data(), stream->size());
        ASSERT_GT(whole.result, 0);
        int frame_pcm = whole.info.pcm_bytes;
        for (size_t length = 0; length <= stream->size(); length++) {
            size_t complete = std::upper_bound(ends.begin(), ends.end(), length) - ends.begin();
            Outcome out = decode_exactly(stream->data(), length);
            if (complete == 0) {
                ASSERT_LE(out.result, 0) << length;
            } else {
                ASSERT_EQ(out.result, static_cast<int>(complete) * frame_pcm) << length;
            }
        }
    }
}

TEST_F(Mp3Robustness, RandomBitFlipsInHeadersAndSideInformation)
{
    std::mt19937 random(2024);
    for (const auto* stream : {&stream_, &lsf_stream_}) {
        ASSERT_FALSE(stream->empty());
        std::vector<size_t> ends = frame_ends(*stream);
        std::vector<size_t> starts = {0};
        starts.insert(starts.end(), ends.begin(), ends.end() - 1);
        for (int trial = 0; trial < 1500; trial++) {
            std::vector<uint8_t> damaged = *stream;
            int frames = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < frames; f++) {
                size_t start = starts[random() % starts.size()];
                int flips = 1 + static_cast<int>(random() % 3);
                for (int i = 0; i < flips; i++) {
                    // Header, CRC word and the longest side information.
                    size_t bit = random() % ((4 + 2 + 32) * 8);
                    if (start + bit / 8 < damaged.size()) {
                        damaged[start + bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
                    }
                }
            }
            expect_whole_frames(decode_exactly(damaged.data(), damaged.size()), "flip trial " + std::to_string(trial));
        }
    }
}

std::vector<uint8_t> junk(std::mt19937* random, const std::vector<uint8_t>& stream)
{
    std::vector<uint8_t> out(1 + (*random)() % 300);
    for (uint8_t& byte : out) {
        // Random bytes, sync-like bytes, and bytes of frames.
        int kind = static_cast<int>((*random)() % 8);
        byte = kind == 0 ? 0xFF : (kind == 1 ? stream[(*random)() % stream.size()] : static_cast<uint8_t>((*random)()));
    }
    return out;
}

TEST_F(Mp3Robustness, JunkBetweenFrames)
{
    ASSERT_FALSE(stream_.empty());
    std::mt19937 random(99);
    std::vector<size_t> ends = frame_ends(stream_);
    int16_t* clean_pcm = nullptr;
    Mp3FrameInfo clean_info;
    int clean = mp3_decode_buffer(stream_.data(), static_cast<int>(stream_.size()), &clean_pcm, &clean_info);
    ASSERT_GT(clean, 0);
    std::vector<int16_t> reference(clean_pcm, clean_pcm + clean / 2);
    free(clean_pcm);

    // Junk after any frame: whatever is found, it is whole frames.
    for (int trial = 0; trial < 300; trial++) {
        std::vector<uint8_t> padded;
        size_t start = 0;
        for (size_t end : ends) {
            padded.insert(padded.end(), stream_.begin() + start, stream_.begin() + end);
            start = end;
            if (random() % 2 == 0) {
                std::vector<uint8_t> piece = junk(&random, stream_);
                padded.insert(padded.end(), piece.begin(), piece.end());
            }
        }
        expect_whole_frames(decode_exactly(padded.data(), padded.size()), "junk trial " + std::to_string(trial));
    }

    // One piece of junk: it is skipped, and every frame decodes as without it
    // (the frame after it finds its reservoir bytes). Only right after the
    // first frame is it different: nothing confirms that frame, so the
    // stream is entered at the next one.
    for (int trial = 0; trial < 200; trial++) {
        size_t at = ends[1 + random() % (ends.size() - 2)];
        std::vector<uint8_t> padded(stream_.begin(), stream_.begin() + at);
        std::vector<uint8_t> piece = junk(&random, stream_);
        padded.insert(padded.end(), piece.begin(), piece.end());
        padded.insert(padded.end(), stream_.begin() + at, stream_.end());
        std::vector<uint8_t> block = padded;
        int16_t* pcm = nullptr;
        Mp3FrameInfo info;
        int result = mp3_decode_buffer(block.data(), static_cast<int>(block.size()), &pcm, &info);
        ASSERT_EQ(result, clean) << "trial " << trial << " at " << at;
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), pcm)) << "trial " << trial;
        free(pcm);
    }
    std::vector<uint8_t> padded(stream_.begin(), stream_.begin() + ends[0]);
    std::vector<uint8_t> piece = junk(&random, stream_);
    padded.insert(padded.end(), piece.begin(), piece.end());
    padded.insert(padded.end(), stream_.begin() + ends[0], stream_.end());
    EXPECT_EQ(decode_exactly(padded.data(), padded.size()).result, clean - clean_info.pcm_bytes);
}

}  // namespace
