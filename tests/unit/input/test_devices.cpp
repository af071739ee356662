// The DirectInput devices on the machine the tests run on: a keyboard and a
// mouse, no joystick configured.
#include <gtest/gtest.h>

#include <cstring>

#include "input/input_devices.h"

namespace {

class Devices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A WS_POPUP window without WS_VISIBLE gives input_init a handle and never appears on
        // screen.
        window_ = CreateWindowExW(0, L"STATIC", L"input test", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(window_, nullptr);
    }

    void TearDown() override
    {
        // Shutting down in TearDown leaves no device held for the next test, even when a check
        // stopped a test part way.
        input_shutdown();
        DestroyWindow(window_);
    }

    HWND window_ = nullptr;
};

TEST_F(Devices, NothingIsReadBeforeSetUpOrAfterRelease)
{
    // Round 0 runs before any set-up; round 1 runs after an init and shutdown pair, which the end
    // of round 0 performs.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before set-up" : "after release");
        EXPECT_EQ(input_read_keyboard(), INPUT_NO_DEVICE);
        EXPECT_EQ(input_read_mouse(), INPUT_NO_DEVICE);
        EXPECT_EQ(input_poll_joystick(), INPUT_NO_DEVICE);

        PressedKeys keys;
        // Filling with 0xAB makes any write by the getters visible.
        std::memset(&keys, 0xAB, sizeof(keys));
        input_get_pressed_keys(&keys);
        EXPECT_EQ(keys.codes[0], 0xAB) << "the record must stay untouched";
        DIMOUSESTATE mouse;
        std::memset(&mouse, 0xAB, sizeof(mouse));
        // Even with no mouse, the call hands back the caller's own record unchanged.
        EXPECT_EQ(input_get_mouse_state(&mouse), &mouse);
        EXPECT_EQ(mouse.rgbButtons[0], 0xAB);

        if (round == 0) {
            input_init(window_, false);
            input_shutdown();
        }
    }
}

TEST_F(Devices, KeyboardAndMouseWithoutAConfiguredJoystick)
{
    int32_t mask = input_init(window_, false);
    // Exactly the keyboard and mouse bits; no joystick bit is set.
    EXPECT_EQ(mask, INPUT_DEVICE_KEYBOARD | INPUT_DEVICE_MOUSE);

    // The keyboard is read in the background, also with no window in front.
    EXPECT_EQ(input_read_keyboard(), INPUT_READ_OK);
    PressedKeys keys;
    std::memset(&keys, 0xAB, sizeof(keys));
    input_get_pressed_keys(&keys);
    // Nothing is held while the tests run, so the count and every code must be zero.
    EXPECT_EQ(keys.count, 0);
    for (int i = 0; i < KEY_CODE_COUNT; ++i)
        ASSERT_EQ(keys.codes[i], 0) << "code " << i;

    EXPECT_EQ(input_poll_joystick(), INPUT_NO_DEVICE);
}

}  // namespace
