// Wire format of the input channel: the DirectInput-to-HID key table and the
// keyboard, mouse and joystick messages ("k ...@", "m ... @", "j ... @"),
// each sent with its terminating NUL byte.
//   pressed_keys_to_hid       held keys -> HID modifier byte and up to six usages
//   dik_to_hid_usage          one DirectInput key code -> HID keyboard usage (0: none)
//   get_dik_to_hid_table      the whole 256-entry table
//   format_keyboard_message / format_mouse_message / format_joystick_message
//                             message text on the heap, length without the NUL
//   free_message              releases a message and nulls the pointer
// Small conversions offered beside them (the program itself does not use them):
//   clamp_to_int8_range, int_power, parse_hex_digits, parse_hex_u16,
//   format_decimal, format_hex, keysyms_to_hid
#pragma once
#include <cstdint>

#include "input/input_devices.h"

constexpr int32_t HID_KEY_SLOTS = 6;

// HID modifier byte bits.
constexpr uint8_t HID_LEFT_CTRL = 0x01;
constexpr uint8_t HID_LEFT_SHIFT = 0x02;
constexpr uint8_t HID_LEFT_ALT = 0x04;
constexpr uint8_t HID_LEFT_GUI = 0x08;
constexpr uint8_t HID_RIGHT_CTRL = 0x10;
constexpr uint8_t HID_RIGHT_SHIFT = 0x20;
constexpr uint8_t HID_RIGHT_ALT = 0x40;
constexpr uint8_t HID_RIGHT_GUI = 0x80;

// Fills the modifier byte (ORed into what the caller cleared) and the usage
// places in list order; returns how many usages were written (0 to 6). A key
// without a usage still takes a place; keys past the sixth are dropped.
int32_t pressed_keys_to_hid(const PressedKeys* keys, uint8_t* modifiers, uint8_t* usages);
uint8_t dik_to_hid_usage(uint8_t code);
const uint8_t* get_dik_to_hid_table();

// -1 (and *out untouched) when count is outside 0..6. When the heap copy
// cannot be made *out is null and the length is still returned.
int32_t format_keyboard_message(int32_t modifiers, const uint8_t* usages, int32_t count, char** out);
// dx and dy are limited to -127..127; wheel and the fourth value are printed
// as given.
int32_t format_mouse_message(int16_t dx, int16_t dy, int16_t wheel, int16_t fourth, uint8_t buttons, char** out);
// Axes limited to -127..127 and sent as x, y, rx, ry, z, rz; buttons 0-7 and
// 8-15 as two byte values.
int32_t format_joystick_message(int16_t x, int16_t y, int16_t z, int16_t rx, int16_t ry, int16_t rz, uint16_t buttons,
                                char** out);
void free_message(char** message);

// The low 16 bits read as signed, limited to -127..127.
int16_t clamp_to_int8_range(int32_t value);
// base^exponent in wrapping 32-bit arithmetic; a negative exponent gives base.
int32_t int_power(int32_t base, int32_t exponent);
// Up to four characters before the first NUL or space, as hexadecimal digits
// (any other character counts with its own code). Null text or a fifth
// character leaves *out unwritten. The result carries no information.
int32_t parse_hex_digits(const char* text, int32_t* out);
uint16_t parse_hex_u16(const char* text);
// Decimal text and its NUL; returns the position of the NUL (null for null).
char* format_decimal(char* out, int32_t value);
// Upper-case hexadecimal without NUL ("0" for values of 0 or less); returns
// the position after the last character.
char* format_hex(char* out, int32_t value);
// One usage per recognised X11 keysym; unlisted keysyms below 0x100 are
// written as they are, unlisted ones above are skipped. Returns the count.
int32_t keysyms_to_hid(const uint16_t* keysyms, int32_t count, uint8_t* out);
