#include "input/input_sender.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "app/tcp_client.h"
#include "app/window.h"
#include "input/input_messages.h"
#include "screens/assets.h"
#include "screens/screens.h"
#include "screens/stream_screen.h"

namespace {

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
const DWORD IDLE_PASS_MS = 10;
const DWORD AFTER_MESSAGE_MS = 5;

const double MOUSE_LIMIT = 127.0;
const int64_t JOYSTICK_SCALE = 127;
const int64_t JOYSTICK_RANGE = 1000;
const int32_t MOUSE_BUTTONS_SENT = 3;
const int32_t JOYSTICK_BUTTONS_SENT = 16;
const BYTE BUTTON_DOWN = 0x80;

const char* const START_LINE = " socksend thread ... \n ";
const char* const END_LINE = " ... socksend thread \n ";

void print_line(const char* line)
{
    std::fputs(line, stdout);
    // Standard output of a windowed program is usually a pipe or a file:
    // without the flush the line would wait for the process to end.
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Messages of a pass
// ---------------------------------------------------------------------------
// The pause after a message paces the channel; a key going down or up ends
// it early, so a press reaches the server without waiting out the pause.
void pause_after_message()
{
    HANDLE keyboard_changed = input_keyboard_change_event();
    if (keyboard_changed)
        WaitForSingleObject(keyboard_changed, AFTER_MESSAGE_MS);
    else
        Sleep(AFTER_MESSAGE_MS);
}

int32_t send_built(InputSender* sender, char* message, int32_t length, const std::atomic<bool>& quit)
{
    int32_t sent = 0;
    if (message && length > 0 && sender->channel.up) {
        // The terminating NUL goes along: it is the receiver's separator.
        if (input_channel_send(&sender->channel, message, length + 1, quit)) {
            sent = 1;
            pause_after_message();
        }
    }
    free_message(&message);
    return sent;
}

int32_t send_keyboard(InputSender* sender, uint8_t modifiers, const uint8_t* usages, int32_t count,
                      const std::atomic<bool>& quit)
{
    bool held = modifiers != 0;
    for (int32_t i = 0; i < count; ++i)
        held = held || usages[i] != 0;
    char* message = nullptr;
    int32_t length = format_keyboard_message(modifiers, usages, count, &message);
    sender->keys_held_sent = held;
    return send_built(sender, message, length, quit);
}

bool same_mouse(const MouseValues& a, const MouseValues& b)
{
    return a.dx == b.dx && a.dy == b.dy && a.wheel == b.wheel && a.buttons == b.buttons;
}

bool same_joystick(const JoystickValues& a, const JoystickValues& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.rx == b.rx && a.ry == b.ry && a.rz == b.rz &&
           a.buttons == b.buttons;
}

// The values become the last ones also while the channel is down, so change
// detection follows the devices whatever happened to the connection.
int32_t send_mouse_if_changed(InputSender* sender, const MouseValues& now, const std::atomic<bool>& quit)
{
    if (same_mouse(now, sender->last_mouse))
        return 0;
    char* message = nullptr;
    int32_t length =
        format_mouse_message(static_cast<int16_t>(now.dx), static_cast<int16_t>(now.dy),
                             static_cast<int16_t>(now.wheel), 0, static_cast<uint8_t>(now.buttons), &message);
    sender->last_mouse = now;
    return send_built(sender, message, length, quit);
}

int32_t send_joystick_if_changed(InputSender* sender, const JoystickValues& now, const std::atomic<bool>& quit)
{
    if (same_joystick(now, sender->last_joystick))
        return 0;
    char* message = nullptr;
    int32_t length =
        format_joystick_message(static_cast<int16_t>(now.x), static_cast<int16_t>(now.y), static_cast<int16_t>(now.z),
                                static_cast<int16_t>(now.rx), static_cast<int16_t>(now.ry),
                                static_cast<int16_t>(now.rz), static_cast<uint16_t>(now.buttons), &message);
    sender->last_joystick = now;
    return send_built(sender, message, length, quit);
}

MouseValues mouse_values(const DIMOUSESTATE& state, float sensitivity)
{
    MouseValues values = {};
    values.dx = mouse_axis_value(state.lX, sensitivity);
    values.dy = mouse_axis_value(state.lY, sensitivity);
    values.wheel = state.lZ < 0 ? -1 : (state.lZ > 0 ? 1 : 0);
    for (int32_t i = 0; i < MOUSE_BUTTONS_SENT; ++i) {
        if (state.rgbButtons[i] & BUTTON_DOWN)
            values.buttons |= 1 << i;
    }
    return values;
}

JoystickValues joystick_values(const DIJOYSTATE2& state)
{
    JoystickValues values = {};
    values.x = joystick_axis_value(state.lX);
    values.y = joystick_axis_value(state.lY);
    values.z = joystick_axis_value(state.lZ);
    values.rx = joystick_axis_value(state.lRx);
    values.ry = joystick_axis_value(state.lRy);
    values.rz = joystick_axis_value(state.lRz);
    for (int32_t i = 0; i < JOYSTICK_BUTTONS_SENT; ++i) {
        if (state.rgbButtons[i] & BUTTON_DOWN)
            values.buttons |= 1 << i;
    }
    return values;
}

// ---------------------------------------------------------------------------
// Device steps: a failed read counts as the device released
// ---------------------------------------------------------------------------
int32_t keyboard_step(InputSender* sender, const InputDeviceOps& devices, const std::atomic<bool>& quit)
{
    int32_t read = devices.read_keyboard();
    if (read > 0)
        return 0;
    uint8_t modifiers = 0;
    uint8_t usages[HID_KEY_SLOTS] = {};
    int32_t count = 0;
    if (read == INPUT_READ_OK) {
        PressedKeys keys;
        std::memset(&keys, 0, sizeof(keys));
        devices.get_pressed_keys(&keys);
        count = pressed_keys_to_hid(&keys, &modifiers, usages);
    } else if (!sender->keys_held_sent) {
        return 0;
    }
    return send_keyboard(sender, modifiers, usages, count, quit);
}

int32_t mouse_step(InputSender* sender, const InputDeviceOps& devices, const PassInput& input,
                   const std::atomic<bool>& quit)
{
    int32_t read = devices.read_mouse();
    if (read > 0)
        return 0;
    MouseValues now = {};
    if (read == INPUT_READ_OK) {
        DIMOUSESTATE state;
        std::memset(&state, 0, sizeof(state));
        devices.get_mouse_state(&state);
        // Motion is relative: the cursor goes back where play mode caught it,
        // so it never runs into a screen edge.
        devices.set_cursor_pos(input.capture_center.x, input.capture_center.y);
        now = mouse_values(state, input.sensitivity);
    }
    return send_mouse_if_changed(sender, now, quit);
}

int32_t joystick_step(InputSender* sender, const InputDeviceOps& devices, const std::atomic<bool>& quit)
{
    int32_t read = devices.poll_joystick();
    if (read > 0)
        return 0;
    JoystickValues now = {};
    if (read == INPUT_READ_OK) {
        DIJOYSTATE2 state;
        std::memset(&state, 0, sizeof(state));
        devices.get_joystick_state(&state);
        now = joystick_values(state);
    }
    return send_joystick_if_changed(sender, now, quit);
}

int32_t release_all(InputSender* sender, int32_t devices, const std::atomic<bool>& quit)
{
    int32_t sent = 0;
    if (devices & INPUT_DEVICE_KEYBOARD)
        sent += send_keyboard(sender, 0, nullptr, 0, quit);
    if (devices & INPUT_DEVICE_MOUSE)
        sent += send_mouse_if_changed(sender, MouseValues{}, quit);
    if (devices & INPUT_DEVICE_JOYSTICK)
        sent += send_joystick_if_changed(sender, JoystickValues{}, quit);
    return sent;
}

}  // namespace

const InputDeviceOps DIRECT_INPUT_DEVICES = {
    input_read_keyboard, input_get_pressed_keys,   input_read_mouse, input_get_mouse_state,
    input_poll_joystick, input_get_joystick_state, SetCursorPos,
};

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------
float effective_sensitivity(float sensitivity)
{
    return std::isfinite(sensitivity) && sensitivity > 0.0f ? sensitivity : 1.0f;
}

// Limited before narrowing: a fast motion times a large factor must not wrap
// round to a small or reversed one.
int32_t mouse_axis_value(LONG motion, float sensitivity)
{
    double value = static_cast<double>(motion) * static_cast<double>(effective_sensitivity(sensitivity));
    if (value > MOUSE_LIMIT)
        value = MOUSE_LIMIT;
    else if (value < -MOUSE_LIMIT)
        value = -MOUSE_LIMIT;
    return static_cast<int32_t>(value);
}

int32_t joystick_axis_value(LONG axis)
{
    return static_cast<int32_t>(static_cast<int64_t>(axis) * JOYSTICK_SCALE / JOYSTICK_RANGE);
}

// ---------------------------------------------------------------------------
// Channel
// ---------------------------------------------------------------------------
bool input_channel_connect(InputChannel* channel, const char* ip, uint16_t port, const std::atomic<bool>& quit)
{
    channel->up = tcp_connect_ipv4(channel->socket, ip, port, -1, &quit);
    return channel->up;
}

bool input_channel_send(InputChannel* channel, const char* data, int32_t length, const std::atomic<bool>& quit)
{
    int32_t done = 0;
    while (channel->up && done < length) {
        int sent = send(channel->socket, data + done, length - done, 0);
        if (sent > 0) {
            done += sent;
        } else if (sent == 0 || WSAGetLastError() != WSAEWOULDBLOCK ||
                   wait_socket_writable(channel->socket, -1, &quit) != SocketWait::READY) {
            // The server is gone or stopped reading while we are told to end:
            // nothing more goes out on this connection.
            channel->up = false;
        }
    }
    return channel->up && done == length;
}

// ---------------------------------------------------------------------------
// One pass
// ---------------------------------------------------------------------------
int32_t input_sender_pass(InputSender* sender, const InputDeviceOps& devices, const PassInput& input,
                          const std::atomic<bool>& quit)
{
    // Keys typed into other programs must not leave the machine, and the end
    // of play must not leave a key or button held on the server (in a game:
    // a character that keeps walking): whatever it holds is let go once.
    if (!input.play_mode || !input.in_front) {
        int32_t sent = sender->was_active ? release_all(sender, input.devices, quit) : 0;
        sender->was_active = false;
        return sent;
    }
    sender->was_active = true;

    int32_t sent = 0;
    if (input.devices & INPUT_DEVICE_KEYBOARD)
        sent += keyboard_step(sender, devices, quit);
    if (input.devices & INPUT_DEVICE_MOUSE)
        sent += mouse_step(sender, devices, input, quit);
    if (input.devices & INPUT_DEVICE_JOYSTICK)
        sent += joystick_step(sender, devices, quit);
    return sent;
}

// ---------------------------------------------------------------------------
// Thread
// ---------------------------------------------------------------------------
DWORD WINAPI socksend(LPVOID)
{
    print_line(START_LINE);
    if (!g_net_started.load(std::memory_order_relaxed))
        return 0;

    InputSender sender;
    sender.channel.socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sender.channel.socket == INVALID_SOCKET)
        return 0;

    const ClientConfig* config = g_config;
    char ip[sizeof(ClientConfig::server_ip)] = {};
    if (config)
        std::memcpy(ip, config->server_ip, sizeof(ip) - 1);
    // The only attempt for the life of the process: no retry, no reconnect.
    input_channel_connect(&sender.channel, ip, INPUT_PORT, g_input_quit);

    PassInput input = {};
    input.sensitivity = config ? config->mouse_sensitivity : 1.0f;
    while (!g_input_quit.load(std::memory_order_relaxed)) {
        input.devices = g_input_devices.load(std::memory_order_relaxed);
        // Acquire: the capture centre stored before play mode was set is seen.
        input.play_mode = g_play_mode.load(std::memory_order_acquire);
        input.in_front = input.play_mode && g_main_window && GetForegroundWindow() == g_main_window;
        input.capture_center = g_capture_center.load(std::memory_order_relaxed);
        // A pass that sent nothing (outside play mode, no connection, nothing
        // changed, behind other windows) waits: never a spin.
        if (input_sender_pass(&sender, DIRECT_INPUT_DEVICES, input, g_input_quit) == 0)
            Sleep(IDLE_PASS_MS);
    }
    // The program ends, maybe in the middle of play: the last pass lets go
    // of what the server holds. The socket buffer takes these few bytes at
    // once; a server that stopped reading gets nothing, as quit is set.
    input.play_mode = false;
    input_sender_pass(&sender, DIRECT_INPUT_DEVICES, input, g_input_quit);
    closesocket(sender.channel.socket);
    print_line(END_LINE);
    return 0;
}
