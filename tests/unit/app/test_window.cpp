// Placement of a windowed main window: an edge past the screen moves the
// window back to 0, whatever position the configuration file holds.
#include <gtest/gtest.h>

#include <cstdint>

#include "app/window.h"

namespace {

struct EdgeCase {
    int32_t start;
    int32_t size;
    int32_t screen;
    bool past;
};

const int32_t SCREEN = 1920;
const int32_t WIDTH = 640;

constexpr EdgeCase EDGE_CASES[] = {
    {0, WIDTH, SCREEN, false},
    {SCREEN - WIDTH, WIDTH, SCREEN, false},  // the edge on the screen's edge stays
    {SCREEN - WIDTH + 1, WIDTH, SCREEN, true},
    {-100, WIDTH, SCREEN, false},  // partly left of the screen, edge on it
    {-WIDTH, WIDTH, SCREEN, false},
    {-WIDTH - 1, WIDTH, SCREEN, true},  // a sum below zero counts as past
    {INT32_MAX, WIDTH, SCREEN, true},   // a signed sum would overflow here
    {INT32_MAX - WIDTH + 1, WIDTH, SCREEN, true},
    {INT32_MAX - WIDTH, WIDTH, SCREEN, true},
    {INT32_MIN, WIDTH, SCREEN, true},
    {INT32_MIN + 1, INT32_MAX, SCREEN, false},  // the sum is 0
    {SCREEN, 0, SCREEN, false},
};
constexpr int EDGE_CASE_COUNT = static_cast<int>(sizeof(EDGE_CASES) / sizeof(EDGE_CASES[0]));

struct EdgeResults {
    bool past[EDGE_CASE_COUNT];
};

// Evaluated by the compiler, which refuses to compile a signed overflow in a
// constant expression: an implementation that overflows for any case above
// breaks the build of these tests.
constexpr EdgeResults evaluate_at_compile_time()
{
    EdgeResults results{};
    for (int i = 0; i < EDGE_CASE_COUNT; ++i)
        results.past[i] = edge_past_screen(EDGE_CASES[i].start, EDGE_CASES[i].size, EDGE_CASES[i].screen);
    return results;
}
constexpr EdgeResults COMPILE_TIME_RESULTS = evaluate_at_compile_time();

TEST(WindowPlacement, EdgePastTheScreenForAnyConfiguredPosition)
{
    for (int i = 0; i < EDGE_CASE_COUNT; ++i) {
        const EdgeCase& c = EDGE_CASES[i];
        EXPECT_EQ(edge_past_screen(c.start, c.size, c.screen), c.past) << c.start << " + " << c.size;
        EXPECT_EQ(COMPILE_TIME_RESULTS.past[i], c.past) << c.start << " + " << c.size;
    }
}

}  // namespace
