// Hand-over order of the three-slot ring and its guarantee that a picture
// handed out is one whole picture, without FFmpeg or Direct2D: "pictures" are
// buffers filled with their sequence number.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "player/stream_player.h"

namespace {

const int32_t PICTURE_BYTES = 64;

class FrameRingTest : public ::testing::Test {
protected:
    void SetUp() override { ring.reset(); }
    void TearDown() override { ring.release_buffers(); }

    // The read thread's part for one picture: claim, fill, complete.
    int32_t complete(uint32_t picture, bool converted = true)
    {
        int32_t slot = ring.begin_write();
        EXPECT_GE(slot, 0);
        if (slot < 0)
            return -1;
        FrameSlot& s = ring.frames[slot];
        if (!s.pixels) {
            s.pixels = new uint8_t[PICTURE_BYTES];
            s.size = PICTURE_BYTES;
        }
        if (converted)
            memset(s.pixels, static_cast<int>(picture), PICTURE_BYTES);
        ring.finish_write(slot, converted, picture, 0);
        return slot;
    }

    // The render thread's part: the picture handed out, 0 for none.
    uint32_t take()
    {
        int32_t slot = ring.acquire_read();
        if (slot < 0)
            return 0;
        uint32_t picture = ring.frames[slot].pixels[0];
        ring.release_read(slot, true);
        return picture;
    }

    std::vector<uint32_t> take_n(int n)
    {
        std::vector<uint32_t> got;
        for (int i = 0; i < n; ++i)
            got.push_back(take());
        return got;
    }

    FrameRing ring;
};

TEST_F(FrameRingTest, AskingAroundTheFirstPicturesSkipsTheFirstAndRepeatsTheNewest)
{
    std::vector<uint32_t> got;
    got.push_back(take());
    for (uint32_t p = 1; p <= 3; ++p) {
        complete(p);
        got.push_back(take());
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 0, 2, 3}));
    EXPECT_EQ(take_n(10), std::vector<uint32_t>(10, 3u));
    complete(4);
    EXPECT_EQ(take(), 4u);
}

TEST_F(FrameRingTest, ManyAsksBetweenTwoPicturesGiveTheSamePictureNeverNull)
{
    complete(1);
    complete(2);
    ASSERT_EQ(take_n(2), (std::vector<uint32_t>{1, 2}));
    for (uint32_t p = 3; p <= 9; ++p) {
        complete(p);
        EXPECT_EQ(take_n(10), std::vector<uint32_t>(10, p)) << "after picture " << p;
    }
}

TEST_F(FrameRingTest, PicturesCompletedBetweenCallsAreTakenOldestFirstUnlessTheWriterLapped)
{
    complete(1);
    complete(2);
    ASSERT_EQ(take_n(3), (std::vector<uint32_t>{1, 2, 2}));  // then caught up

    // Two between two calls: both, older first.
    complete(3);
    complete(4);
    EXPECT_EQ(take_n(3), (std::vector<uint32_t>{3, 4, 4}));

    // Three between two calls: the writer reaches the reader's slot again,
    // so only the newest comes; the two older ones are never handed out.
    complete(5);
    complete(6);
    complete(7);
    EXPECT_EQ(take_n(3), (std::vector<uint32_t>{7, 7, 7}));
}

TEST_F(FrameRingTest, FailedConversionIsNeverHandedOutAndTheNextPictureReusesItsSlot)
{
    complete(1);
    complete(2);
    ASSERT_EQ(take_n(2), (std::vector<uint32_t>{1, 2}));
    int32_t failed_slot = complete(3, false);
    EXPECT_EQ(ring.frames[failed_slot].state.load(), SLOT_WRITING);
    EXPECT_EQ(take_n(3), (std::vector<uint32_t>{2, 2, 2}));
    EXPECT_EQ(complete(4), failed_slot);
    EXPECT_EQ(take(), 4u);
}

TEST_F(FrameRingTest, StoppedRingHandsOutNothing)
{
    complete(1);
    complete(2);
    ring.release_buffers();
    EXPECT_EQ(take(), 0u);
    EXPECT_GE(ring.begin_write(), 0);  // a new stream starts writing again
}

TEST_F(FrameRingTest, WriterSkipsTheSlotTheReaderHoldsAndTheReaderNeverGoesBack)
{
    complete(1);
    complete(2);
    ASSERT_EQ(take_n(2), (std::vector<uint32_t>{1, 2}));

    int32_t held = ring.acquire_read();  // render thread is copying picture 2
    ASSERT_GE(held, 0);
    ASSERT_EQ(ring.frames[held].pixels[0], 2);
    for (uint32_t p = 3; p <= 6; ++p)
        EXPECT_NE(complete(p), held) << "picture " << p;
    // The held copy was never touched while held.
    std::vector<uint8_t> expected(PICTURE_BYTES, 2);
    EXPECT_EQ(0, memcmp(ring.frames[held].pixels, expected.data(), PICTURE_BYTES));
    ring.release_read(held, true);

    // After the copy the reader moves on to newer pictures only.
    uint32_t last = 2;
    for (uint32_t got : take_n(3)) {
        EXPECT_GE(got, last);
        last = got;
    }
    EXPECT_EQ(last, 6u);
}

// One writer and one reader thread as in the player: every picture the
// reader holds must be a single picture (all bytes equal to its sequence)
// and the pictures must never go backwards.
struct RaceState {
    FrameRing* ring;
    std::atomic<bool> done{false};
    uint32_t pictures;
};

DWORD WINAPI race_writer(LPVOID arg)
{
    RaceState* state = static_cast<RaceState*>(arg);
    const int32_t bytes = 256 * 1024;
    for (uint32_t p = 1; p <= state->pictures; ++p) {
        int32_t slot = state->ring->begin_write();
        if (slot < 0)
            continue;
        FrameSlot& s = state->ring->frames[slot];
        if (!s.pixels) {
            s.pixels = new uint8_t[bytes];
            s.size = bytes;
        }
        // Word by word, so a copy running alongside would see a mix.
        uint32_t* words = reinterpret_cast<uint32_t*>(s.pixels);
        for (int32_t i = 0; i < bytes / 4; ++i)
            words[i] = p;
        state->ring->finish_write(slot, true, p, 0);
    }
    state->done.store(true);
    return 0;
}

TEST(FrameRingRace, HandedOutPicturesAreWholeAndInOrder)
{
    FrameRing ring;
    ring.reset();
    RaceState state;
    state.ring = &ring;
    state.pictures = 3000;
    HANDLE writer = CreateThread(nullptr, 0, race_writer, &state, 0, nullptr);
    ASSERT_NE(writer, nullptr);

    uint32_t last = 0;
    uint32_t mixed = 0;
    uint32_t backwards = 0;
    uint32_t handed = 0;
    while (!state.done.load()) {
        int32_t slot = ring.acquire_read();
        if (slot < 0)
            continue;
        const FrameSlot& s = ring.frames[slot];
        const uint32_t* words = reinterpret_cast<const uint32_t*>(s.pixels);
        uint32_t first = words[0];
        for (int32_t i = 1; i < s.size / 4; ++i) {
            if (words[i] != first) {
                ++mixed;
                break;
            }
        }
        if (first != s.sequence)
            ++mixed;
        if (first < last)
            ++backwards;
        last = first;
        ++handed;
        ring.release_read(slot, true);
    }
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    ring.release_buffers();

    EXPECT_EQ(mixed, 0u);
    EXPECT_EQ(backwards, 0u);
    EXPECT_GT(handed, 0u);
}

}  // namespace
