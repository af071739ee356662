// The DirectInput-to-HID key table against the USB HID usage tables
// (Keyboard/Keypad page), and the turning of held keys into a boot report.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <set>

#include "input/input_messages.h"

namespace {

// One row of the expected table: a DirectInput code, its Keyboard/Keypad page usage, and a key
// name used only in failure messages.
struct KeyUsage {
    uint8_t dik;
    uint8_t usage;
    const char* key;
};

// Keyboard/Keypad page usages, by the DirectInput names of the keys.
const KeyUsage HID_USAGES[] = {
    {DIK_ESCAPE, 0x29, "Escape"},
    {DIK_1, 0x1E, "1"},
    {DIK_2, 0x1F, "2"},
    {DIK_3, 0x20, "3"},
    {DIK_4, 0x21, "4"},
    {DIK_5, 0x22, "5"},
    {DIK_6, 0x23, "6"},
    {DIK_7, 0x24, "7"},
    {DIK_8, 0x25, "8"},
    {DIK_9, 0x26, "9"},
    {DIK_0, 0x27, "0"},
    {DIK_MINUS, 0x2D, "- and _"},
    {DIK_EQUALS, 0x2E, "= and +"},
    {DIK_BACK, 0x2A, "Backspace"},
    {DIK_TAB, 0x2B, "Tab"},
    {DIK_Q, 0x14, "q"},
    {DIK_W, 0x1A, "w"},
    {DIK_E, 0x08, "e"},
    {DIK_R, 0x15, "r"},
    {DIK_T, 0x17, "t"},
    {DIK_Y, 0x1C, "y"},
    {DIK_U, 0x18, "u"},
    {DIK_I, 0x0C, "i"},
    {DIK_O, 0x12, "o"},
    {DIK_P, 0x13, "p"},
    {DIK_LBRACKET, 0x2F, "[ and {"},
    {DIK_RBRACKET, 0x30, "] and }"},
    {DIK_RETURN, 0x28, "Return"},
    {DIK_A, 0x04, "a"},
    {DIK_S, 0x16, "s"},
    {DIK_D, 0x07, "d"},
    {DIK_F, 0x09, "f"},
    {DIK_G, 0x0A, "g"},
    {DIK_H, 0x0B, "h"},
    {DIK_J, 0x0D, "j"},
    {DIK_K, 0x0E, "k"},
    {DIK_L, 0x0F, "l"},
    {DIK_SEMICOLON, 0x33, "; and :"},
    {DIK_APOSTROPHE, 0x34, "' and \""},
    {DIK_GRAVE, 0x35, "` and ~"},
    {DIK_BACKSLASH, 0x31, "\\ and |"},
    {DIK_Z, 0x1D, "z"},
    {DIK_X, 0x1B, "x"},
    {DIK_C, 0x06, "c"},
    {DIK_V, 0x19, "v"},
    {DIK_B, 0x05, "b"},
    {DIK_N, 0x11, "n"},
    {DIK_M, 0x10, "m"},
    {DIK_COMMA, 0x36, ", and <"},
    {DIK_PERIOD, 0x37, ". and >"},
    {DIK_SLASH, 0x38, "/ and ?"},
    {DIK_MULTIPLY, 0x55, "Keypad *"},
    {DIK_SPACE, 0x2C, "Spacebar"},
    {DIK_CAPITAL, 0x39, "Caps Lock"},
    {DIK_F1, 0x3A, "F1"},
    {DIK_F2, 0x3B, "F2"},
    {DIK_F3, 0x3C, "F3"},
    {DIK_F4, 0x3D, "F4"},
    {DIK_F5, 0x3E, "F5"},
    {DIK_F6, 0x3F, "F6"},
    {DIK_F7, 0x40, "F7"},
    {DIK_F8, 0x41, "F8"},
    {DIK_F9, 0x42, "F9"},
    {DIK_F10, 0x43, "F10"},
    {DIK_NUMLOCK, 0x53, "Keypad Num Lock"},
    {DIK_SCROLL, 0x47, "Scroll Lock"},
    {DIK_NUMPAD7, 0x5F, "Keypad 7"},
    {DIK_NUMPAD8, 0x60, "Keypad 8"},
    {DIK_NUMPAD9, 0x61, "Keypad 9"},
    {DIK_SUBTRACT, 0x56, "Keypad -"},
    {DIK_NUMPAD4, 0x5C, "Keypad 4"},
    {DIK_NUMPAD5, 0x5D, "Keypad 5"},
    {DIK_NUMPAD6, 0x5E, "Keypad 6"},
    {DIK_ADD, 0x57, "Keypad +"},
    {DIK_NUMPAD1, 0x59, "Keypad 1"},
    {DIK_NUMPAD2, 0x5A, "Keypad 2"},
    {DIK_NUMPAD3, 0x5B, "Keypad 3"},
    {DIK_NUMPAD0, 0x62, "Keypad 0"},
    {DIK_DECIMAL, 0x63, "Keypad ."},
    {DIK_OEM_102, 0x64, "Non-US \\ and |"},
    {DIK_F11, 0x44, "F11"},
    {DIK_F12, 0x45, "F12"},
    {DIK_F13, 0x68, "F13"},
    {DIK_F14, 0x69, "F14"},
    {DIK_F15, 0x6A, "F15"},
    {DIK_NUMPADEQUALS, 0x67, "Keypad ="},
    {DIK_NUMPADENTER, 0x58, "Keypad Enter"},
    {DIK_MUTE, 0x7F, "Mute"},
    {DIK_MEDIASTOP, 0x78, "Stop"},
    {DIK_VOLUMEDOWN, 0x81, "Volume Down"},
    {DIK_VOLUMEUP, 0x80, "Volume Up"},
    {DIK_NUMPADCOMMA, 0x85, "Keypad Comma"},
    {DIK_DIVIDE, 0x54, "Keypad /"},
    {DIK_SYSRQ, 0x46, "Print Screen"},
    {DIK_PAUSE, 0x48, "Pause"},
    {DIK_HOME, 0x4A, "Home"},
    {DIK_UP, 0x52, "Up Arrow"},
    {DIK_PRIOR, 0x4B, "Page Up"},
    {DIK_LEFT, 0x50, "Left Arrow"},
    {DIK_RIGHT, 0x4F, "Right Arrow"},
    {DIK_END, 0x4D, "End"},
    {DIK_DOWN, 0x51, "Down Arrow"},
    {DIK_NEXT, 0x4E, "Page Down"},
    {DIK_INSERT, 0x49, "Insert"},
    {DIK_DELETE, 0x4C, "Delete Forward"},
    {DIK_APPS, 0x65, "Application"},
    {DIK_POWER, 0x66, "Power"},
};

TEST(KeyTable, EveryCodeCarriesItsHidUsageOrNone)
{
    const uint8_t* table = get_dik_to_hid_table();
    // Indexed by DirectInput code; any entry left at zero means the code has no usage.
    uint8_t expected[KEY_CODE_COUNT] = {};
    for (const KeyUsage& key : HID_USAGES) {
        // Guards the list itself: a code listed twice would silently overwrite its first usage.
        ASSERT_EQ(expected[key.dik], 0) << key.key << " listed twice";
        expected[key.dik] = key.usage;
    }
    // Everything else has no usage on the page: the modifiers (they travel in
    // the modifier byte), the consumer keys such as Play/Pause, codes that no
    // key produces.
    for (int code = 0; code < KEY_CODE_COUNT; ++code) {
        SCOPED_TRACE(testing::Message() << "DirectInput code 0x" << std::hex << code);
        EXPECT_EQ(table[code], expected[code]);
        // The single-code lookup must agree with the table for every code, including those with no
        // usage.
        EXPECT_EQ(dik_to_hid_usage(static_cast<uint8_t>(code)), table[code]);
    }
}

TEST(KeyTable, NoTwoKeysShareAUsage)
{
    // Only non-zero usages are collected; insert reports false for a usage it has already seen.
    std::set<uint8_t> seen;
    for (int code = 0; code < KEY_CODE_COUNT; ++code) {
        uint8_t usage = dik_to_hid_usage(static_cast<uint8_t>(code));
        if (usage) {
            EXPECT_TRUE(seen.insert(usage).second) << "usage 0x" << std::hex << int(usage) << " twice";
        }
    }
}

// --- held keys to a boot report ----------------------------------------------------

PressedKeys held(std::initializer_list<uint8_t> codes)
{
    // Zeroed first so unused codes and count start at 0; the given codes are then appended in
    // order.
    PressedKeys keys;
    std::memset(&keys, 0, sizeof(keys));
    for (uint8_t code : codes)
        keys.codes[keys.count++] = code;
    return keys;
}

// One report case: the held keys, the expected modifier byte, the number of key places filled, and
// the usages expected in those places.
struct ReportCase {
    const char* name;
    PressedKeys keys;
    uint8_t modifiers;
    int32_t count;
    uint8_t usages[HID_KEY_SLOTS];
};

TEST(PressedKeysToHid, ModifiersGoToTheirByteAndSixKeysAtMost)
{
    // In the HID boot-report modifier byte, left control is 0x01 and right alt is 0x40, so control
    // plus right alt gives 0x41, and all eight modifiers give 0xFF.
    const ReportCase cases[] = {
        {"nothing held", held({}), 0x00, 0, {}},
        {"shift and a", held({DIK_A, DIK_LSHIFT}), HID_LEFT_SHIFT, 1, {0x04}},
        {"every modifier",
         held({DIK_LCONTROL, DIK_LSHIFT, DIK_RSHIFT, DIK_LMENU, DIK_RCONTROL, DIK_RMENU, DIK_LWIN, DIK_RWIN}),
         0xFF,
         0,
         {}},
        {"ctrl and right alt", held({DIK_LCONTROL, DIK_RMENU}), 0x41, 0, {}},
        // A key without a usage still takes its place.
        {"a key without usage", held({DIK_A, 0x54, DIK_S}), 0, 3, {0x04, 0x00, 0x16}},
        {"caps lock and a", held({DIK_A, DIK_CAPITAL}), 0, 2, {0x04, 0x39}},
        {"eight keys and shift",
         held({DIK_Q, DIK_W, DIK_E, DIK_R, DIK_T, DIK_Y, DIK_U, DIK_I, DIK_LSHIFT}),
         HID_LEFT_SHIFT,
         6,
         {0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C}},
        // A modifier after the sixth key is still seen.
        {"seven keys then right ctrl",
         held({DIK_A, DIK_S, DIK_D, DIK_F, DIK_G, DIK_H, DIK_J, DIK_RCONTROL}),
         HID_RIGHT_CTRL,
         6,
         {0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B}},
    };
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t modifiers = 0;
        // Two spare places, zeroed, catch any write past the sixth slot.
        uint8_t usages[HID_KEY_SLOTS + 2] = {};
        // The return value is the number of key places filled, modifiers not counted.
        EXPECT_EQ(pressed_keys_to_hid(&c.keys, &modifiers, usages), c.count);
        EXPECT_EQ(modifiers, c.modifiers);
        for (int i = 0; i < HID_KEY_SLOTS; ++i)
            EXPECT_EQ(usages[i], c.usages[i]) << "place " << i;
        EXPECT_EQ(usages[HID_KEY_SLOTS], 0) << "wrote past the sixth place";
    }
}

TEST(PressedKeysToHid, NullListWritesNothing)
{
    // Preset values show that a null list leaves both outputs untouched.
    uint8_t modifiers = 0x5A;
    uint8_t usages[HID_KEY_SLOTS] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(pressed_keys_to_hid(nullptr, &modifiers, usages), 0);
    EXPECT_EQ(modifiers, 0x5A);
    EXPECT_EQ(usages[0], 1);
}

}  // namespace
