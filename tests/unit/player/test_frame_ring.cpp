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

// A server that sends pictures only when its screen changes may send just
// one for a long while: the first picture must come as soon as it is
// complete, however often the reader asked before it.
TEST_F(FrameRingTest, AskingAroundTheFirstPicturesGivesEachAtOnceAndRepeatsTheNewest)
{
    std::vector<uint32_t> got;
    got.push_back(take());
    got.push_back(take());
    for (uint32_t p = 1; p <= 3; ++p) {
        complete(p);
        got.push_back(take());
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{0, 0, 1, 2, 3}));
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

TEST_F(FrameRingTest, ReaderThatCaughtUpGetsTheNewestEvenAfterTheWriterSkippedItsSlot)
{
    complete(1);
    complete(2);
    ASSERT_EQ(take_n(3), (std::vector<uint32_t>{1, 2, 2}));

    // The render thread holds picture 2 while the writer completes 3 and 4
    // and starts 5 in the slot past the held one.
    int32_t held = ring.acquire_read();
    ASSERT_GE(held, 0);
    ASSERT_EQ(ring.frames[held].pixels[0], 2);
    complete(3);
    complete(4);
    int32_t fifth = ring.begin_write();
    ASSERT_GE(fifth, 0);
    ASSERT_NE(fifth, held);
    ring.release_read(held, true);

    // 4 is complete and newest: it comes next, and again while 5 is written.
    EXPECT_EQ(take_n(3), (std::vector<uint32_t>{4, 4, 4}));
    memset(ring.frames[fifth].pixels, 5, PICTURE_BYTES);
    ring.finish_write(fifth, true, 5, 0);
    EXPECT_EQ(take_n(2), (std::vector<uint32_t>{5, 5}));
}

// One writer's and one reader's steps interleaved in many random orders,
// run step by step. Checked on each hand-out:
// never an older picture than the last one; the same picture again only
// while no newer one is complete; and never nothing while a complete picture
// is there.
TEST(FrameRingSchedules, NeverBackwardsNeverAStaleRepeatNeverEmptyHanded)
{
    const int SCHEDULES = 2000;
    const int STEPS = 60;
    const int32_t BYTES = 4;
    uint32_t rng = 12345;
    auto next = [&rng] {
        rng = rng * 1103515245u + 12345u;
        return rng >> 16;
    };
    for (int schedule = 0; schedule < SCHEDULES; ++schedule) {
        FrameRing ring;
        ring.reset();
        int32_t writing = -1;
        int32_t holding = -1;
        uint32_t picture = 0;
        uint32_t last = 0;
        for (int step = 0; step < STEPS; ++step) {
            SCOPED_TRACE(testing::Message() << "schedule " << schedule << " step " << step);
            if (next() % 2 == 0) {
                // Writer: start a picture, or complete the one it is on.
                if (writing < 0) {
                    writing = ring.begin_write();
                    ASSERT_GE(writing, 0) << "the writer always finds a slot";
                    ASSERT_NE(writing, holding) << "the writer never takes the held slot";
                    FrameSlot& s = ring.frames[writing];
                    if (!s.pixels) {
                        s.pixels = new uint8_t[BYTES];
                        s.size = BYTES;
                    }
                } else {
                    ring.frames[writing].pixels[0] = static_cast<uint8_t>(++picture);
                    ring.finish_write(writing, true, picture, 0);
                    writing = -1;
                }
                continue;
            }
            // Reader: take a picture, or give back the one it holds.
            if (holding >= 0) {
                ring.release_read(holding, true);
                holding = -1;
                continue;
            }
            uint32_t newest = 0;
            for (const FrameSlot& s : ring.frames)
                if (s.state.load() == SLOT_COMPLETE && s.sequence.load() > newest)
                    newest = s.sequence.load();
            holding = ring.acquire_read();
            if (holding < 0) {
                ASSERT_EQ(newest, 0u) << "nothing handed out although " << newest << " is complete";
                continue;
            }
            uint32_t got = ring.frames[holding].sequence.load();
            ASSERT_EQ(ring.frames[holding].pixels[0], static_cast<uint8_t>(got));
            ASSERT_GE(got, last) << "went back in time";
            if (got == last) {
                ASSERT_EQ(newest, last) << "repeated " << last << " although " << newest << " is complete";
            }
            last = got;
        }
        ring.release_buffers();
    }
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
        if (first != s.sequence.load())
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
