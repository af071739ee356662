#include "input/input_messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
const char KEYBOARD_LETTER = 'k';
const char MOUSE_LETTER = 'm';
const char JOYSTICK_LETTER = 'j';
const char MESSAGE_END = '@';

const size_t KEYBOARD_BUFFER = 34;
const size_t MOUSE_BUFFER = 40;
const size_t JOYSTICK_BUFFER = 80;

const int32_t AXIS_LIMIT = 127;
const int32_t HEX_DIGITS_MAX = 4;

struct ModifierKey {
    uint8_t code;
    uint8_t bit;
};
const ModifierKey MODIFIER_KEYS[] = {
    {DIK_LCONTROL, HID_LEFT_CTRL}, {DIK_LSHIFT, HID_LEFT_SHIFT},   {DIK_LMENU, HID_LEFT_ALT},
    {DIK_LWIN, HID_LEFT_GUI},      {DIK_RCONTROL, HID_RIGHT_CTRL}, {DIK_RSHIFT, HID_RIGHT_SHIFT},
    {DIK_RMENU, HID_RIGHT_ALT},    {DIK_RWIN, HID_RIGHT_GUI},
};

// DirectInput key code (row: high nibble, column: low nibble) -> USB HID
// keyboard usage (Keyboard/Keypad page). The server reads these values as
// HID usages, so each one is the key's standard usage; 0 for the modifiers
// (they travel in the modifier byte) and for keys the page has no usage for.
// clang-format off
const uint8_t DIK_TO_HID_TABLE[KEY_CODE_COUNT] = {
    //  0     1     2     3     4     5     6     7     8     9     A     B     C     D     E     F
    0x00, 0x29, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2D, 0x2E, 0x2A, 0x2B,  // 0x00 Esc 1-0 - = Bksp Tab
    0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30, 0x28, 0x00, 0x04, 0x16,  // 0x10 Q-P [ ] Enter LCtrl A S
    0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33, 0x34, 0x35, 0x00, 0x31, 0x1D, 0x1B, 0x06, 0x19,  // 0x20 D-L ; ' ` LShift \ Z X C V
    0x05, 0x11, 0x10, 0x36, 0x37, 0x38, 0x00, 0x55, 0x00, 0x2C, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,  // 0x30 B N M , . / RShift KP* LAlt Space Caps F1-F5
    0x3F, 0x40, 0x41, 0x42, 0x43, 0x53, 0x47, 0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59,  // 0x40 F6-F10 NumLk ScrLk KP7-9 KP- KP4-6 KP+ KP1
    0x5A, 0x5B, 0x62, 0x63, 0x00, 0x00, 0x64, 0x44, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x50 KP2 KP3 KP0 KP. ISO-extra F11 F12
    0x00, 0x00, 0x00, 0x00, 0x68, 0x69, 0x6A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x60 F13-F15
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0x70
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x67, 0x00, 0x00,  // 0x80 KP=
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x58, 0x00, 0x00, 0x00,  // 0x90 KPEnter RCtrl
    0x7F, 0x00, 0x00, 0x00, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81, 0x00,  // 0xA0 Mute Stop VolDown
    0x80, 0x00, 0x00, 0x85, 0x00, 0x54, 0x00, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xB0 VolUp KP, KP/ PrtSc RAlt
    0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x00, 0x4A, 0x52, 0x4B, 0x00, 0x50, 0x00, 0x4F, 0x00, 0x4D,  // 0xC0 Pause Home Up PgUp Left Right End
    0x51, 0x4E, 0x49, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x65, 0x66, 0x00,  // 0xD0 Down PgDn Ins Del LWin RWin App Power
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xE0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 0xF0
};
// clang-format on

struct KeysymUsage {
    uint16_t keysym;
    uint8_t usage;
};
const KeysymUsage KEYSYM_USAGES[] = {
    {0x20, 0x2C},   {0x27, 0x34},   {0x2C, 0x36},   {0x2D, 0x2D},   {0x2E, 0x37},   {0x2F, 0x38},   {0x30, 0x27},
    {0x3B, 0x33},   {0x3D, 0x2E},   {0x5B, 0x2F},   {0x5C, 0x31},   {0x5D, 0x30},   {0x18, 0x90},   {0x19, 0x91},
    {0xFF08, 0x2A}, {0xFF09, 0x2B}, {0xFF0D, 0x28}, {0xFF13, 0x48}, {0xFF14, 0x47}, {0xFF1B, 0x29}, {0xFF50, 0x4A},
    {0xFF51, 0x50}, {0xFF52, 0x52}, {0xFF53, 0x4F}, {0xFF54, 0x51}, {0xFF55, 0x4B}, {0xFF56, 0x4E}, {0xFF57, 0x4D},
    {0xFF61, 0x46}, {0xFF63, 0x49}, {0xFF67, 0x76}, {0xFFFF, 0x4C}, {0xFFE1, 0xE1}, {0xFFE2, 0xE5}, {0xFFE3, 0xE0},
    {0xFFE4, 0xE4}, {0xFFE5, 0x39}, {0xFFE7, 0xE3}, {0xFFE8, 0xE7}, {0xFFE9, 0xE2}, {0xFFEA, 0xE6}, {0xEF11, 0x81},
    {0xEF12, 0x7F}, {0xEF13, 0x80}, {0xEF14, 0x78}, {0xEF16, 0x7A}, {0xEF17, 0x79},
};
// Runs of keysyms whose usages follow in order.
struct KeysymRun {
    uint16_t first;
    uint16_t last;
    uint8_t first_usage;
};
const KeysymRun KEYSYM_RUNS[] = {
    {0x61, 0x7A, 0x04},      // a-z
    {0x31, 0x39, 0x1E},      // 1-9
    {0xFFBE, 0xFFC9, 0x3A},  // F1-F12
};

int32_t hand_out(const char* text, char** out)
{
    *out = _strdup(text);
    return static_cast<int32_t>(std::strlen(text));
}

int32_t limit_axis(int16_t value)
{
    if (value < -AXIS_LIMIT)
        return -AXIS_LIMIT;
    if (value > AXIS_LIMIT)
        return AXIS_LIMIT;
    return value;
}

uint8_t modifier_bit(uint8_t code)
{
    for (const ModifierKey& key : MODIFIER_KEYS) {
        if (key.code == code)
            return key.bit;
    }
    return 0;
}

bool keysym_usage(uint16_t keysym, uint8_t* usage)
{
    for (const KeysymRun& run : KEYSYM_RUNS) {
        if (keysym >= run.first && keysym <= run.last) {
            *usage = static_cast<uint8_t>(run.first_usage + (keysym - run.first));
            return true;
        }
    }
    for (const KeysymUsage& entry : KEYSYM_USAGES) {
        if (entry.keysym == keysym) {
            *usage = entry.usage;
            return true;
        }
    }
    return false;
}

int32_t hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return static_cast<signed char>(c);
}

}  // namespace

// ---------------------------------------------------------------------------
// Key table
// ---------------------------------------------------------------------------
uint8_t dik_to_hid_usage(uint8_t code)
{
    return DIK_TO_HID_TABLE[code];
}

const uint8_t* get_dik_to_hid_table()
{
    return DIK_TO_HID_TABLE;
}

int32_t pressed_keys_to_hid(const PressedKeys* keys, uint8_t* modifiers, uint8_t* usages)
{
    if (!keys || keys->count <= 0)
        return 0;
    int32_t count = keys->count < KEY_CODE_COUNT ? keys->count : KEY_CODE_COUNT;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t code = keys->codes[i];
        uint8_t bit = modifier_bit(code);
        if (bit)
            *modifiers |= bit;
        else if (written < HID_KEY_SLOTS)
            usages[written++] = dik_to_hid_usage(code);
    }
    return written;
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
int32_t format_keyboard_message(int32_t modifiers, const uint8_t* usages, int32_t count, char** out)
{
    if (count < 0 || count > HID_KEY_SLOTS)
        return -1;
    // Always six key slots, the unused ones 0, as in the keyboard's report.
    static_assert(HID_KEY_SLOTS == 6, "the format below names six slots");
    uint8_t slots[HID_KEY_SLOTS] = {};
    for (int32_t i = 0; i < count; ++i)
        slots[i] = usages[i];
    char text[KEYBOARD_BUFFER];
    std::snprintf(text, sizeof(text), "%c %d 0 %d %d %d %d %d %d%c", KEYBOARD_LETTER, modifiers & 0xFF, slots[0],
                  slots[1], slots[2], slots[3], slots[4], slots[5], MESSAGE_END);
    return hand_out(text, out);
}

int32_t format_mouse_message(int16_t dx, int16_t dy, int16_t wheel, int16_t fourth, uint8_t buttons, char** out)
{
    char text[MOUSE_BUFFER];
    std::snprintf(text, sizeof(text), "%c %d %d %d %d %d %c", MOUSE_LETTER, limit_axis(dx), limit_axis(dy), wheel,
                  fourth, buttons, MESSAGE_END);
    return hand_out(text, out);
}

int32_t format_joystick_message(int16_t x, int16_t y, int16_t z, int16_t rx, int16_t ry, int16_t rz, uint16_t buttons,
                                char** out)
{
    char text[JOYSTICK_BUFFER];
    std::snprintf(text, sizeof(text), "%c %d %d %d %d %d %d %d %d %c", JOYSTICK_LETTER, limit_axis(x), limit_axis(y),
                  limit_axis(rx), limit_axis(ry), limit_axis(z), limit_axis(rz), buttons & 0xFF, (buttons >> 8) & 0xFF,
                  MESSAGE_END);
    return hand_out(text, out);
}

void free_message(char** message)
{
    if (message && *message) {
        std::free(*message);
        *message = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Small conversions
// ---------------------------------------------------------------------------
int16_t clamp_to_int8_range(int32_t value)
{
    return static_cast<int16_t>(limit_axis(static_cast<int16_t>(value)));
}

// Unsigned arithmetic gives the wrap-around without overflowing a signed
// integer.
int32_t int_power(int32_t base, int32_t exponent)
{
    if (exponent == 0)
        return 1;
    if (exponent < 0)
        return base;
    uint32_t result = static_cast<uint32_t>(base);
    for (int32_t i = 1; i < exponent; ++i)
        result *= static_cast<uint32_t>(base);
    return static_cast<int32_t>(result);
}

int32_t parse_hex_digits(const char* text, int32_t* out)
{
    if (!text)
        return 0;
    int32_t length = 0;
    while (text[length] != '\0' && text[length] != ' ') {
        if (++length > HEX_DIGITS_MAX)
            return 0;
    }
    uint32_t value = 0;
    for (int32_t i = 0; i < length; ++i)
        value = value * 16 + static_cast<uint32_t>(hex_digit_value(text[i]));
    *out = static_cast<int32_t>(value);
    return length;
}

uint16_t parse_hex_u16(const char* text)
{
    int32_t value = 0;
    parse_hex_digits(text, &value);
    return static_cast<uint16_t>(value & 0xFFFF);
}

char* format_decimal(char* out, int32_t value)
{
    if (!out)
        return nullptr;
    int written = std::sprintf(out, "%d", value);
    return out + written;
}

char* format_hex(char* out, int32_t value)
{
    if (!out)
        return nullptr;
    static const char DIGITS[] = "0123456789ABCDEF";
    if (value <= 0) {
        *out = '0';
        return out + 1;
    }
    char reversed[8];
    int32_t count = 0;
    for (uint32_t rest = static_cast<uint32_t>(value); rest; rest >>= 4)
        reversed[count++] = DIGITS[rest & 0xF];
    while (count > 0)
        *out++ = reversed[--count];
    return out;
}

int32_t keysyms_to_hid(const uint16_t* keysyms, int32_t count, uint8_t* out)
{
    if (!keysyms || !out || count <= 0)
        return 0;
    int32_t written = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t usage = 0;
        if (keysym_usage(keysyms[i], &usage))
            out[written++] = usage;
        else if (keysyms[i] < 0x100)
            out[written++] = static_cast<uint8_t>(keysyms[i]);
    }
    return written;
}
