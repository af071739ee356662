// The input sender thread: owns the TCP channel to the server's input port
// and, while play mode is on and the main window is in front, sends the
// keyboard, mouse and joystick state as messages.
//   socksend                 thread entry: one connection attempt, then passes until g_input_quit
//   input_channel_connect    the one connection attempt, given up when quit is set
//   input_channel_send       a whole message, or the channel goes down for good
//   input_sender_pass        one play-mode pass: devices -> messages -> channel
//   effective_sensitivity / mouse_axis_value / joystick_axis_value
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <atomic>
#include <cstdint>

#include "input/input_devices.h"

constexpr uint16_t INPUT_PORT = 8803;

// The device reads a pass makes: DirectInput in the program, a double in
// tests (no joystick can be plugged in where they run).
struct InputDeviceOps {
    int32_t (*read_keyboard)();
    void (*get_pressed_keys)(PressedKeys* out);
    int32_t (*read_mouse)();
    DIMOUSESTATE* (*get_mouse_state)(DIMOUSESTATE* out);
    int32_t (*poll_joystick)();
    void (*get_joystick_state)(DIJOYSTATE2* out);
    BOOL(WINAPI* set_cursor_pos)(int x, int y);
};
extern const InputDeviceOps DIRECT_INPUT_DEVICES;

struct InputChannel {
    SOCKET socket = INVALID_SOCKET;
    // Connected and no send has failed; once false it stays so.
    bool up = false;
};

struct MouseValues {
    int32_t dx;
    int32_t dy;
    int32_t wheel;
    int32_t buttons;
};

struct JoystickValues {
    int32_t x;
    int32_t y;
    int32_t z;
    int32_t rx;
    int32_t ry;
    int32_t rz;
    int32_t buttons;
};

// What the server was last told, kept for the whole run of the thread.
struct InputSender {
    InputChannel channel;
    MouseValues last_mouse = {};
    JoystickValues last_joystick = {};
    // The last keyboard message carried a modifier or a key.
    bool keys_held_sent = false;
    // The previous pass read the devices: play mode on, the window in front.
    bool was_active = false;
};

// What one pass takes from the shared state.
struct PassInput {
    int32_t devices;  // InputDeviceMask
    bool play_mode;
    bool in_front;
    float sensitivity;
    POINT capture_center;
};

// Non-blocking connect, waited for in short slices so that quit is seen
// within one slice. Sets and returns channel->up. The socket stays
// non-blocking for the sends.
bool input_channel_connect(InputChannel* channel, const char* ip, uint16_t port, const std::atomic<bool>& quit);
// Sends all bytes, completing partial sends; waits for room in short slices.
// An error, or quit while waiting, takes the channel down.
bool input_channel_send(InputChannel* channel, const char* data, int32_t length, const std::atomic<bool>& quit);

// In play mode with the window in front: keyboard every pass, mouse and
// joystick when their values changed, each message followed by a 5 ms pause.
// On the pass that finds play mode over or the window no longer in front: one
// message per device with everything released, then nothing. A failed read
// counts as everything released for that device. Returns the number of
// messages sent.
int32_t input_sender_pass(InputSender* sender, const InputDeviceOps& devices, const PassInput& input,
                          const std::atomic<bool>& quit);

// A sensitivity that is not a finite positive number counts as 1.
float effective_sensitivity(float sensitivity);
// motion x sensitivity limited to -127..127, then truncated toward zero.
int32_t mouse_axis_value(LONG motion, float sensitivity);
// An axis ranged -1000..1000 as -127..127, truncated toward zero.
int32_t joystick_axis_value(LONG axis);

DWORD WINAPI socksend(LPVOID unused);
