// Message texts of the input channel, their limits, and the small
// conversions offered beside them.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "input/input_messages.h"

namespace {

// Takes a built message, checks its length against the text, frees it.
std::string take(int32_t length, char* message)
{
    // Builds the text, checks the returned length against strlen, frees the message, and checks
    // that the caller's pointer was cleared.
    EXPECT_NE(message, nullptr);
    if (!message)
        return std::string();
    std::string text(message);
    EXPECT_EQ(length, static_cast<int32_t>(text.size()));
    free_message(&message);
    EXPECT_EQ(message, nullptr);
    return text;
}

TEST(KeyboardMessage, CarriesTheBootReportAsEightNumbers)
{
    struct Case {
        int32_t modifiers;
        uint8_t usages[HID_KEY_SLOTS];
        int32_t count;
        const char* text;
    };
    // The text is "k", the modifier byte, a zero byte, then six usage places, ending in "@"; 0x1FE
    // keeps only its low 8 bits, 254.
    const Case cases[] = {
        {0x00, {}, 0, "k 0 0 0 0 0 0 0 0@"},
        {0x02, {0x04}, 1, "k 2 0 4 0 0 0 0 0@"},
        {0x41, {}, 0, "k 65 0 0 0 0 0 0 0@"},
        {0x00, {0x04, 0x00}, 2, "k 0 0 4 0 0 0 0 0@"},
        {0xFF, {255, 255, 255, 255, 255, 255}, 6, "k 255 0 255 255 255 255 255 255@"},  // the longest
        {0x1FE, {0x29}, 1, "k 254 0 41 0 0 0 0 0@"},                                    // low 8 bits only
        // Usages past the count are not sent.
        {0x00, {0x04, 0x16, 0x07}, 1, "k 0 0 4 0 0 0 0 0@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* message = nullptr;
        int32_t length = format_keyboard_message(c.modifiers, c.usages, c.count, &message);
        EXPECT_EQ(take(length, message), c.text);
    }
}

TEST(KeyboardMessage, MoreThanSixKeysOrANegativeCountIsRefused)
{
    const uint8_t usages[8] = {4, 5, 6, 7, 8, 9, 10, 11};
    char marker = 'x';
    // Seven keys or a negative count both return -1 and leave the out pointer exactly where it
    // was.
    for (int32_t count : {7, -1}) {
        char* message = &marker;
        EXPECT_EQ(format_keyboard_message(0, usages, count, &message), -1);
        EXPECT_EQ(message, &marker) << "out must stay untouched";
    }
}

TEST(MouseMessage, MotionIsLimitedWheelAndButtonsAreNot)
{
    struct Case {
        int32_t dx, dy, wheel, fourth, buttons;
        const char* text;
    };
    // dx and dy are cut to int16 and then limited to ±127: 40000 becomes -25536 and then -127, and
    // 65536 becomes 0. Wheel and the fourth value pass through unlimited, and buttons keep their
    // low byte, so 0x102 gives 2.
    const Case cases[] = {
        {5, -3, 0, 0, 1, "m 5 -3 0 0 1 @"},
        {300, -128, 0, 0, 0, "m 127 -127 0 0 0 @"},
        {127, -127, 1, 0, 7, "m 127 -127 1 0 7 @"},
        {0, 0, 5, -2, 0, "m 0 0 5 -2 0 @"},
        {40000, 65536, -1, 0, 0x102, "m -127 0 -1 0 2 @"},  // low 16 bits, then the limit
        {-32768, 32767, -32768, -32768, 255, "m -127 127 -32768 -32768 255 @"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* message = nullptr;
        int32_t length =
            format_mouse_message(static_cast<int16_t>(c.dx), static_cast<int16_t>(c.dy), static_cast<int16_t>(c.wheel),
                                 static_cast<int16_t>(c.fourth), static_cast<uint8_t>(c.buttons), &message);
        EXPECT_EQ(take(length, message), c.text);
    }
}

TEST(JoystickMessage, RotationsBeforeZAndButtonsAsTwoBytes)
{
    struct Case {
        int32_t x, y, z, rx, ry, rz, buttons;
        const char* text;
    };
    // Fields go out as x, y, rx, ry, z, rz, then the buttons' low and high bytes: (1,2,3,4,5,6)
    // prints "1 2 4 5 3 6", and bit 9 lands in the high byte as 2.
    const Case cases[] = {
        {0, 127, -127, 0, 0, 0, 0x0001, "j 0 127 0 0 -127 0 1 0 @"},
        {1, 2, 3, 4, 5, 6, 0, "j 1 2 4 5 3 6 0 0 @"},
        {0, 0, 0, 0, 0, 0, 1 << 9, "j 0 0 0 0 0 0 0 2 @"},
        {200, -200, 40000, 0, 0, 0, 0xFFFF, "j 127 -127 0 0 -127 0 255 255 @"},
        {-127, -127, -127, -127, -127, -127, 0xFFFF, "j -127 -127 -127 -127 -127 -127 255 255 @"},  // the longest
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char* message = nullptr;
        int32_t length = format_joystick_message(
            static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), static_cast<int16_t>(c.z), static_cast<int16_t>(c.rx),
            static_cast<int16_t>(c.ry), static_cast<int16_t>(c.rz), static_cast<uint16_t>(c.buttons), &message);
        EXPECT_EQ(take(length, message), c.text);
    }
}

TEST(FreeMessage, FreesAndClearsTheMessageAndTakesNull)
{
    char* message = nullptr;
    // A null usage array with count zero is accepted and still builds a message.
    ASSERT_GT(format_keyboard_message(0, nullptr, 0, &message), 0);
    ASSERT_NE(message, nullptr);
    free_message(&message);
    EXPECT_EQ(message, nullptr);
    // Already cleared, or no place at all: nothing to do.
    free_message(&message);
    free_message(nullptr);
    EXPECT_EQ(message, nullptr);
}

// --- small conversions ------------------------------------------------------

TEST(SmallConversions, ClampAndPower)
{
    // The value is read as its low 16 bits, signed, and then limited to ±127: 40000 → -25536 →
    // -127, 65663 = 65536 + 127 → 127, INT_MIN → 0, INT_MAX → 0xFFFF → -1.
    const int32_t clamp_cases[][2] = {{0, 0},     {127, 127},   {128, 127}, {-128, -127}, {40000, -127},
                                      {65536, 0}, {65663, 127}, {-1, -1},   {INT_MIN, 0}, {INT_MAX, -1}};
    for (const auto& c : clamp_cases)
        EXPECT_EQ(clamp_to_int8_range(c[0]), c[1]) << c[0];

    // Results follow 32-bit wrap-around: 2^31 gives INT_MIN and 2^32 gives 0; an exponent of 0
    // gives 1.
    const int32_t power_cases[][3] = {{3, 0, 1},  {3, 1, 3},        {3, 4, 81}, {-2, 3, -8},
                                      {5, -2, 5}, {2, 31, INT_MIN}, {2, 32, 0}, {7, 2, 49}};
    for (const auto& c : power_cases)
        EXPECT_EQ(int_power(c[0], c[1]), c[2]) << c[0] << "^" << c[1];
}

TEST(SmallConversions, HexParsing)
{
    struct Case {
        const char* text;
        bool written;
        int32_t value;
    };
    // Reading stops at a space, so " 12" writes 0 and "ab 99" writes 0xAB; five characters write
    // nothing at all, and an empty string writes 0.
    const Case cases[] = {
        {"1F", true, 0x1F},    {"ffff", true, 0xFFFF}, {"0", true, 0},   {"", true, 0},          {" 12", true, 0},
        {"ab 99", true, 0xAB}, {"12345", false, 0},    {"G", true, 'G'}, {"1g", true, 16 + 'g'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t value = -555;
        parse_hex_digits(c.text, &value);
        EXPECT_EQ(value, c.written ? c.value : -555);
    }
    int32_t untouched = -555;
    // A null text leaves the value untouched.
    parse_hex_digits(nullptr, &untouched);
    EXPECT_EQ(untouched, -555);

    EXPECT_EQ(parse_hex_u16("BEEF"), 0xBEEF);
    // parse_hex_u16 returns 0 both for too long a text and for null.
    EXPECT_EQ(parse_hex_u16("12345"), 0);  // too long: nothing read
    EXPECT_EQ(parse_hex_u16(nullptr), 0);
}

TEST(SmallConversions, DecimalAndHexText)
{
    // INT_MIN and INT_MAX check the widest texts; the buffer is prefilled with 'x' so a missing
    // terminator would show.
    const int32_t decimal_cases[] = {0, 7, -7, 12345, INT_MIN, INT_MAX};
    for (int32_t value : decimal_cases) {
        char text[16];
        std::memset(text, 'x', sizeof(text));
        char* end = format_decimal(text, value);
        EXPECT_EQ(std::string(text), std::to_string(value));
        // The returned pointer marks the terminator, so calls can be chained to append text.
        EXPECT_EQ(end, text + std::to_string(value).size());
        EXPECT_EQ(*end, '\0');
    }
    // A null buffer gives back null and writes nothing.
    EXPECT_EQ(format_decimal(nullptr, 5), nullptr);

    struct HexCase {
        int32_t value;
        const char* text;
    };
    // Negative values print as "0", and letters come out upper case.
    const HexCase hex_cases[] = {{0, "0"}, {-5, "0"}, {10, "A"}, {0x1F, "1F"}, {INT_MAX, "7FFFFFFF"}};
    for (const HexCase& c : hex_cases) {
        char text[16];
        std::memset(text, 0, sizeof(text));
        char* end = format_hex(text, c.value);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(end, text + std::strlen(c.text));
    }
}

TEST(SmallConversions, KeysymsToHid)
{
    // Twelve keysyms give eleven usages: 0x1234 is dropped, and the later results close up behind
    // it.
    const uint16_t keysyms[] = {0x61, 0x7A, 0x31, 0x30, 0xFF0D, 0xFFC9, 0xFFE1, 0xFF55, 0x41, 0x1234, 0xEF12, 0x5C};
    const uint8_t usages[] = {0x04, 0x1D, 0x1E, 0x27, 0x28, 0x45, 0xE1, 0x4B, 0x41, /* 0x1234 skipped */ 0x7F, 0x31};
    uint8_t out[16] = {};
    ASSERT_EQ(keysyms_to_hid(keysyms, 12, out), 11);
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(out[i], usages[i]) << "place " << i;
    EXPECT_EQ(keysyms_to_hid(keysyms, 0, out), 0);
    // Zero and negative counts both convert nothing and return 0.
    EXPECT_EQ(keysyms_to_hid(keysyms, -3, out), 0);
}

}  // namespace
