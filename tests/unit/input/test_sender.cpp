// The input sender's passes against a device double and a real loopback
// connection, and its channel: the one connection attempt, whole sends, a
// server that goes away or stops reading.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "input/input_sender.h"

namespace {

// --- device double ----------------------------------------------------------------

struct DeviceDouble {
    // Each read result starts at INPUT_READ_OK, so a fresh double reports every device present and
    // readable; a test sets one of these fields to READ_FAILED or INPUT_NO_DEVICE to change only
    // that device's outcome.
    int32_t keyboard_result = INPUT_READ_OK;
    PressedKeys keys = {};
    int32_t mouse_result = INPUT_READ_OK;
    DIMOUSESTATE mouse = {};
    int32_t joystick_result = INPUT_READ_OK;
    DIJOYSTATE2 joystick = {};
    // Counts calls to the three read functions only, not the state getters, so a test can show
    // that a device was not read at all.
    int32_t reads = 0;
    // Each call of the cursor setter is appended in order, so tests can count cursor moves per
    // pass and check where each one landed.
    std::vector<POINT> cursor_moves;
};
// One global, because the ops table holds plain function pointers with no context argument;
// Loopback::SetUp resets it before every test.
DeviceDouble g_double;

// Every read bumps the shared counter before reporting the configured result, whatever that result
// is.
int32_t double_read_keyboard()
{
    ++g_double.reads;
    return g_double.keyboard_result;
}
// Hands back whatever hold_keys last stored, whether or not the read before it succeeded.
void double_get_pressed_keys(PressedKeys* out)
{
    *out = g_double.keys;
}
int32_t double_read_mouse()
{
    ++g_double.reads;
    return g_double.mouse_result;
}
// Copies the stored state and returns the caller's own pointer.
DIMOUSESTATE* double_get_mouse_state(DIMOUSESTATE* out)
{
    *out = g_double.mouse;
    return out;
}
int32_t double_poll_joystick()
{
    ++g_double.reads;
    return g_double.joystick_result;
}
void double_get_joystick_state(DIJOYSTATE2* out)
{
    *out = g_double.joystick;
}
// Records the position instead of moving any real cursor and always reports success.
BOOL WINAPI double_set_cursor_pos(int x, int y)
{
    g_double.cursor_moves.push_back(POINT{x, y});
    return TRUE;
}

// Aggregate initialisation is positional, so these entries must follow the member order of
// InputDeviceOps.
const InputDeviceOps DOUBLE_DEVICES = {
    double_read_keyboard, double_get_pressed_keys,   double_read_mouse,     double_get_mouse_state,
    double_poll_joystick, double_get_joystick_state, double_set_cursor_pos,
};

// The mask passed to a pass when all three devices are to be read.
const int32_t ALL_DEVICES = INPUT_DEVICE_KEYBOARD | INPUT_DEVICE_MOUSE | INPUT_DEVICE_JOYSTICK;
// An arbitrary point passed in every PassInput; the mouse tests check that each cursor move lands
// exactly here.
const POINT CENTRE = {321, 123};
// A DirectInput error used as a read result that is neither INPUT_READ_OK nor INPUT_NO_DEVICE.
const int32_t READ_FAILED = static_cast<int32_t>(DIERR_INPUTLOST);
// DirectInput marks a pressed key or button by the high bit of its byte.
const BYTE DOWN = 0x80;

void hold_keys(std::initializer_list<uint8_t> codes)
{
    // Clearing first resets count and the unused slots, so keys from an earlier call do not
    // linger; hold_keys({}) leaves count at zero.
    std::memset(&g_double.keys, 0, sizeof(g_double.keys));
    for (uint8_t code : codes)
        g_double.keys.codes[g_double.keys.count++] = code;
}

// The button numbers index rgbButtons directly, so only 0 to 3 fit a DIMOUSESTATE.
DIMOUSESTATE mouse_state(LONG x, LONG y, LONG z, std::initializer_list<int> buttons_down)
{
    DIMOUSESTATE state = {};
    state.lX = x;
    state.lY = y;
    state.lZ = z;
    for (int button : buttons_down)
        state.rgbButtons[button] = DOWN;
    return state;
}

// --- loopback ----------------------------------------------------------------------

class Loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Paired with WSACleanup in TearDown; the ASSERT ends SetUp at once if Winsock cannot
        // start.
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa_), 0);
        // Starts every test from the double's defaults so that counters and held state do not
        // carry over.
        g_double = DeviceDouble();
    }

    void TearDown() override
    {
        // Entries already closed by close_now are INVALID_SOCKET and are skipped.
        for (SOCKET s : sockets_) {
            if (s != INVALID_SOCKET)
                closesocket(s);
        }
        WSACleanup();
    }

    // Registering every socket means TearDown closes it even when an assertion returns from the
    // test early.
    SOCKET track(SOCKET s)
    {
        sockets_.push_back(s);
        return s;
    }

    // Marking the entry stops TearDown from closing the same handle value a second time after
    // Winsock may have reused it.
    void close_now(SOCKET s)
    {
        closesocket(s);
        for (SOCKET& tracked : sockets_) {
            if (tracked == s)
                tracked = INVALID_SOCKET;
        }
    }

    // A socket on 127.0.0.1 with a free port, listening with the backlog given.
    uint16_t listen_loopback(SOCKET* listener, int backlog)
    {
        *listener = track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        // sin_port stays zero so bind picks a free port, which getsockname then reads back.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(*listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        int length = sizeof(address);
        getsockname(*listener, reinterpret_cast<sockaddr*>(&address), &length);
        // A negative backlog leaves the socket bound but not listening, so connections to its port
        // are refused.
        if (backlog >= 0) {
            EXPECT_EQ(listen(*listener, backlog), 0);
        }
        return ntohs(address.sin_port);
    }

    // The channel connected to a listener of ours, and our end of it.
    void connect_channel(InputChannel* channel, SOCKET* peer)
    {
        // A backlog of one is enough, as only the channel connects here.
        SOCKET listener;
        uint16_t port = listen_loopback(&listener, 1);
        // The channel is handed a socket made here, and track closes it at TearDown.
        channel->socket = track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        ASSERT_TRUE(input_channel_connect(channel, "127.0.0.1", port, quit_));
        *peer = track(accept(listener, nullptr, nullptr));
        ASSERT_NE(*peer, INVALID_SOCKET);
    }

    // Everything that arrived, split at the NUL bytes; each message must be
    // complete with its NUL.
    std::vector<std::string> received(SOCKET peer)
    {
        std::string bytes;
        for (;;) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(peer, &readable);
            // 30 ms of silence ends the read, so a message arriving later than that after the last
            // one is not collected.
            timeval wait = {0, 30000};
            // Winsock ignores select's first argument, hence 0.
            if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
                break;
            char buffer[4096];
            int n = recv(peer, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            bytes.append(buffer, static_cast<size_t>(n));
        }
        std::vector<std::string> messages;
        size_t start = 0;
        // For example "a\0b\0" yields "a" with start moving to 2, then "b" with start moving to 4,
        // the size.
        for (size_t end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
            messages.push_back(bytes.substr(start, end - start));
        // Bytes after the last NUL leave start short of the size.
        EXPECT_EQ(start, bytes.size()) << "a message arrived without its NUL";
        return messages;
    }

    // Shared with every channel call; setting it makes pending connects and sends give up.
    std::atomic<bool> quit_{false};

private:
    WSADATA wsa_;
    std::vector<SOCKET> sockets_;
};

class SenderPass : public Loopback {
protected:
    void SetUp() override
    {
        Loopback::SetUp();
        // Every SenderPass test therefore begins with a connected channel and our end in peer_.
        connect_channel(&sender_.channel, &peer_);
    }

    // One pass; returns what the server received from it.
    std::vector<std::string> pass(int32_t devices, bool in_front = true, float sensitivity = 1.0f,
                                  bool play_mode = true)
    {
        // PassInput takes play_mode before in_front, the reverse of this function's parameter
        // order.
        PassInput input = {devices, play_mode, in_front, sensitivity, CENTRE};
        // The return value is the number of messages the pass sent, checked below against what
        // arrived.
        int32_t sent = input_sender_pass(&sender_, DOUBLE_DEVICES, input, quit_);
        std::vector<std::string> messages = received(peer_);
        EXPECT_EQ(sent, static_cast<int32_t>(messages.size()));
        return messages;
    }

    using Messages = std::vector<std::string>;
    // Kept across passes within a test, so the sender compares each pass with what it last sent.
    InputSender sender_;
    SOCKET peer_ = INVALID_SOCKET;
};

// --- passes -------------------------------------------------------------------------

TEST_F(SenderPass, KeyboardGoesOutOnEveryPassWithTheHeldKeys)
{
    hold_keys({DIK_A, DIK_LSHIFT});
    // The keyboard message goes out on every pass, even when nothing changed, unlike mouse and
    // joystick.
    EXPECT_EQ(pass(INPUT_DEVICE_KEYBOARD), Messages{"k 2 0 4 0 0 0 0 0@"});
    EXPECT_EQ(pass(INPUT_DEVICE_KEYBOARD), Messages{"k 2 0 4 0 0 0 0 0@"});
    hold_keys({});
    EXPECT_EQ(pass(INPUT_DEVICE_KEYBOARD), Messages{"k 0 0 0 0 0 0 0 0@"});
    EXPECT_TRUE(g_double.cursor_moves.empty()) << "the cursor belongs to the mouse step";
}

TEST_F(SenderPass, MouseSendsChangesWithSensitivityAndKeepsTheCursorAtTheCentre)
{
    struct Step {
        DIMOUSESTATE state;
        const char* message;  // null: nothing is sent
    };
    const Step steps[] = {
        {mouse_state(0, 0, 0, {}), nullptr},  // at rest from the start
        {mouse_state(5, -3, 0, {0}), "m 10 -6 0 0 1 @"},
        {mouse_state(5, -3, 0, {0}), nullptr},  // the same motion again
        {mouse_state(0, 0, 0, {0}), "m 0 0 0 0 1 @"},
        {mouse_state(0, 0, 120, {0}), "m 0 0 1 0 1 @"},
        {mouse_state(0, 0, -1, {0}), "m 0 0 -1 0 1 @"},
        {mouse_state(0, 0, 0, {1, 2, 3}), "m 0 0 0 0 6 @"},  // the fourth button is not sent
        {mouse_state(1000, -100000, 0, {1, 2}), "m 127 -127 0 0 6 @"},
        {mouse_state(0, 0, 0, {}), "m 0 0 0 0 0 @"},
    };
    // Counts passes that send nothing too, because every successful mouse read moves the cursor.
    int32_t pass_count = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.message ? step.message : "nothing");
        g_double.mouse = step.state;
        Messages expected;
        if (step.message)
            expected.push_back(step.message);
        // With sensitivity 2, motion 5,-3 becomes 10,-6; motion 1000 and -100000 become 2000 and
        // -200000 and are limited to 127 and -127; wheel 120 and -1 both reduce to their sign.
        EXPECT_EQ(pass(INPUT_DEVICE_MOUSE, true, 2.0f), expected);
        ++pass_count;
    }
    ASSERT_EQ(static_cast<int32_t>(g_double.cursor_moves.size()), pass_count);
    for (const POINT& at : g_double.cursor_moves) {
        EXPECT_EQ(at.x, CENTRE.x);
        EXPECT_EQ(at.y, CENTRE.y);
    }
}

TEST_F(SenderPass, JoystickSendsChangesOfItsAxesAndFirstSixteenButtons)
{
    // A reference into the double, so every edit below is what the next poll reports.
    DIJOYSTATE2& joy = g_double.joystick;
    EXPECT_EQ(pass(INPUT_DEVICE_JOYSTICK), Messages{}) << "centred with no button: nothing";

    joy.lY = 1000;
    joy.lZ = -1000;
    joy.rgbButtons[0] = DOWN;
    // lY 1000 gives 127 in the second field, lZ -1000 gives -127 in the fifth, and button 0 gives
    // 1 in the seventh.
    EXPECT_EQ(pass(INPUT_DEVICE_JOYSTICK), Messages{"j 0 127 0 0 -127 0 1 0 @"});
    // An unchanged state is not sent again.
    EXPECT_EQ(pass(INPUT_DEVICE_JOYSTICK), Messages{});

    joy = DIJOYSTATE2{};
    joy.lRx = 500;
    joy.lRz = -7;
    joy.rgbButtons[9] = DOWN;
    // lRx 500 gives 63 since 500 times 127 over 1000 is 63.5, cut toward zero; lRz -7 gives 0;
    // button 9 shows as 2 in the eighth field, while button 0 showed in the seventh.
    EXPECT_EQ(pass(INPUT_DEVICE_JOYSTICK), Messages{"j 0 0 63 0 0 0 0 2 @"});

    // Buttons from 16 on, sliders and hats are not sent.
    joy.rgbButtons[16] = DOWN;
    joy.rglSlider[0] = 900;
    joy.rgdwPOV[0] = 9000;
    EXPECT_EQ(pass(INPUT_DEVICE_JOYSTICK), Messages{});

    joy = DIJOYSTATE2{};
    // Returning to rest differs from the last state sent, so the zero message goes out once.
    EXPECT_EQ(pass(INPUT_DEVICE_JOYSTICK), Messages{"j 0 0 0 0 0 0 0 0 @"});
}

TEST_F(SenderPass, AFailedReadLetsGoOnceAndNeverRepeatsTheOldState)
{
    hold_keys({DIK_W});
    g_double.mouse = mouse_state(0, 0, 0, {0});
    g_double.joystick.rgbButtons[2] = DOWN;
    const Messages held = {"k 0 0 26 0 0 0 0 0@", "m 0 0 0 0 1 @", "j 0 0 0 0 0 0 4 0 @"};
    EXPECT_EQ(pass(ALL_DEVICES), held);
    // One cursor move per successful mouse read.
    ASSERT_EQ(g_double.cursor_moves.size(), 1u);

    // The double still holds the old state: none of it may go out.
    g_double.keyboard_result = g_double.mouse_result = g_double.joystick_result = READ_FAILED;
    // Each failed device sends its released state once, although the double still reports the old
    // state.
    EXPECT_EQ(pass(ALL_DEVICES), (Messages{"k 0 0 0 0 0 0 0 0@", "m 0 0 0 0 0 @", "j 0 0 0 0 0 0 0 0 @"}));
    // Once released, further failed reads send nothing.
    EXPECT_EQ(pass(ALL_DEVICES), Messages{});
    EXPECT_EQ(g_double.cursor_moves.size(), 1u) << "no cursor move after a failed mouse read";

    g_double.keyboard_result = g_double.mouse_result = g_double.joystick_result = INPUT_READ_OK;
    // After the release, the held state differs from what was last sent, so it goes out again in
    // full.
    EXPECT_EQ(pass(ALL_DEVICES), held);
}

TEST_F(SenderPass, MissingDevicesAreSkipped)
{
    // Unlike a failed read, a missing device sends no release at all.
    g_double.keyboard_result = g_double.mouse_result = g_double.joystick_result = INPUT_NO_DEVICE;
    hold_keys({DIK_A});
    g_double.mouse = mouse_state(3, 3, 0, {0});
    EXPECT_EQ(pass(ALL_DEVICES), Messages{});
    EXPECT_TRUE(g_double.cursor_moves.empty());

    // Devices not in the mask are not even read.
    g_double = DeviceDouble();
    hold_keys({DIK_A});
    g_double.mouse = mouse_state(3, 3, 0, {0});
    EXPECT_EQ(pass(0), Messages{});
    EXPECT_EQ(g_double.reads, 0);
}

TEST_F(SenderPass, LosingTheFrontOrLeavingPlayLetsEverythingGoOnceThenNothing)
{
    // A window that was never in front has nothing to let go.
    hold_keys({DIK_SPACE});
    // Nothing was ever sent, so there is nothing to release.
    EXPECT_EQ(pass(ALL_DEVICES, false), Messages{});

    struct Inactive {
        const char* what;
        bool in_front;
        bool play_mode;
    };
    const Inactive ways[] = {{"another window in front", false, true}, {"play mode over", true, false}};
    const Messages held = {"k 0 0 44 0 0 0 0 0@", "m 4 0 0 0 2 @", "j -127 0 0 0 0 0 0 0 @"};
    for (const Inactive& way : ways) {
        SCOPED_TRACE(way.what);
        g_double.mouse = mouse_state(4, 0, 0, {1});
        // lX -1000 gives -127 in the joystick's first field.
        g_double.joystick.lX = -1000;
        EXPECT_EQ(pass(ALL_DEVICES), held);
        // Snapshots taken while active, to show that inactive passes neither read the devices nor
        // move the cursor.
        const int32_t reads_active = g_double.reads;
        const size_t moves_active = g_double.cursor_moves.size();

        // The devices still hold everything down: none of it may go out.
        EXPECT_EQ(pass(ALL_DEVICES, way.in_front, 1.0f, way.play_mode),
                  (Messages{"k 0 0 0 0 0 0 0 0@", "m 0 0 0 0 0 @", "j 0 0 0 0 0 0 0 0 @"}));
        // Three more inactive passes, to show that the release is sent only once.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pass(ALL_DEVICES, way.in_front, 1.0f, way.play_mode), Messages{});
        EXPECT_EQ(g_double.reads, reads_active) << "no device is read";
        EXPECT_EQ(g_double.cursor_moves.size(), moves_active) << "the cursor is left alone";
    }

    // Back in play and in front: the held state goes out again.
    EXPECT_EQ(pass(ALL_DEVICES), held);
    // Only what was held is let go: a mouse and joystick at rest send nothing.
    g_double.mouse = mouse_state(0, 0, 0, {});
    g_double.joystick = DIJOYSTATE2{};
    // The keyboard goes out on every pass; mouse and joystick went from held to rest, a change, so
    // each sends its zero message once.
    EXPECT_EQ(pass(ALL_DEVICES), (Messages{"k 0 0 44 0 0 0 0 0@", "m 0 0 0 0 0 @", "j 0 0 0 0 0 0 0 0 @"}));
    // Leaving play mode releases only the keyboard, since mouse and joystick already sent their
    // rest states.
    EXPECT_EQ(pass(ALL_DEVICES, true, 1.0f, false), Messages{"k 0 0 0 0 0 0 0 0@"});
}

TEST_F(SenderPass, WithoutAConnectionNothingIsSentButChangesAreStillFollowed)
{
    // A default sender whose channel was never connected.
    InputSender unconnected;
    g_double.mouse = mouse_state(2, 2, 0, {});
    hold_keys({DIK_A});
    PassInput input = {ALL_DEVICES, true, true, 1.0f, CENTRE};
    EXPECT_EQ(input_sender_pass(&unconnected, DOUBLE_DEVICES, input, quit_), 0);
    // The mouse state is recorded even though nothing was sent, so later passes compare against
    // the current state.
    EXPECT_EQ(unconnected.last_mouse.dx, 2);
    EXPECT_EQ(g_double.cursor_moves.size(), 1u);
    // The fixture's connection belongs to a different sender and must get nothing.
    EXPECT_EQ(received(peer_), Messages{});
}

// --- values ----------------------------------------------------------------------------

TEST(MouseAxisValue, ProductIsLimitedBeforeItIsNarrowed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        LONG motion;
        float sensitivity;
        int32_t value;
    };
    // -7 times 0.5 is -3.5 and gives -3; 2147483647 times 3 is limited to 127 before any narrowing
    // to an integer.
    const Case cases[] = {
        {5, 1.0f, 5},
        {-7, 0.5f, -3},  // toward zero
        {7, 0.5f, 3},
        {100, 2.0f, 127},
        {-64, 2.0f, -127},
        {65537, 1.0f, 127},  // its low 16 bits alone would be 1
        {2147483647, 3.0f, 127},
        {-2147483647 - 1, 1.0f, -127},
        // Not a finite positive number: counts as 1.
        {5, 0.0f, 5},
        {5, -2.0f, 5},
        {5, nan, 5},
        {5, infinity, 5},
        {-5, -infinity, -5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mouse_axis_value(c.motion, c.sensitivity), c.value) << c.motion << " x " << c.sensitivity;
    // A finite positive value passes through unchanged; NaN becomes 1.
    EXPECT_EQ(effective_sensitivity(0.25f), 0.25f);
    EXPECT_EQ(effective_sensitivity(nan), 1.0f);
}

TEST(JoystickAxisValue, ScalesTheAxisRangeTowardZero)
{
    // Each value is the axis times 127 over 1000, cut toward zero: 999 gives 126.87 and so 126, 8
    // gives 1.016 and so 1, -7 gives 0.
    const LONG cases[][2] = {{1000, 127}, {999, 126}, {-7, 0}, {-1000, -127}, {0, 0}, {500, 63}, {-999, -126}, {8, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(joystick_axis_value(c[0]), c[1]) << c[0];
}

// --- channel ------------------------------------------------------------------------------

using ChannelTest = Loopback;

TEST_F(ChannelTest, AddressesThatAreNotDottedDecimalOrRefusedLeaveTheChannelDown)
{
    SOCKET closed;
    uint16_t refused_port = listen_loopback(&closed, -1);  // bound, not listening
    // The first address is well formed but refused; the others are not four dotted decimal
    // numbers.
    const char* addresses[] = {"127.0.0.1", "localhost", "127.1", "", "127.0.0.1:1"};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        InputChannel channel;
        channel.socket = track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        EXPECT_FALSE(input_channel_connect(&channel, address, refused_port, quit_));
        EXPECT_FALSE(channel.up);
        // Three bytes, so the NUL is sent too; a channel left down refuses every send.
        EXPECT_FALSE(input_channel_send(&channel, "k@", 3, quit_));
    }
}

// A channel call on a thread of its own, so that the test can watch it wait.
struct Call {
    // The thread writes result; the test reads it only after the thread has ended, which makes the
    // write visible.
    InputChannel* channel;
    std::atomic<bool>* quit;
    uint16_t port;
    std::vector<char> data;
    bool result;
};

DWORD WINAPI connect_call(LPVOID context)
{
    Call* call = static_cast<Call*>(context);
    call->result = input_channel_connect(call->channel, "127.0.0.1", call->port, *call->quit);
    return 0;
}

DWORD WINAPI send_call(LPVOID context)
{
    Call* call = static_cast<Call*>(context);
    call->result =
        input_channel_send(call->channel, call->data.data(), static_cast<int32_t>(call->data.size()), *call->quit);
    return 0;
}

// Generous: the call must end once quit is set, not within any given time.
const DWORD CALL_END_LIMIT_MS = 10000;
// A call still running after this long counts as waiting.
const DWORD STILL_WAITING_MS = 500;

TEST_F(ChannelTest, APendingConnectIsGivenUpWhenQuitIsSet)
{
    // A listener that never accepts, its queue full: further connections get
    // no answer and stay pending.
    SOCKET listener;
    // Backlog 0 keeps the queue as small as the stack allows.
    uint16_t port = listen_loopback(&listener, 0);
    bool queue_full = false;
    // Each filler either connects at once, filling a queue slot, or is still pending after
    // STILL_WAITING_MS, which shows the queue is full.
    for (int i = 0; i < 16 && !queue_full; ++i) {
        InputChannel filler;
        filler.socket = track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        std::atomic<bool> give_up{false};
        Call call{&filler, &give_up, port, {}, false};
        HANDLE thread = CreateThread(nullptr, 0, connect_call, &call, 0, nullptr);
        queue_full = WaitForSingleObject(thread, STILL_WAITING_MS) == WAIT_TIMEOUT;
        // Ends the filler's call; waiting for the thread keeps call and filler alive until it is
        // done with them.
        give_up = true;
        WaitForSingleObject(thread, CALL_END_LIMIT_MS);
        CloseHandle(thread);
    }
    ASSERT_TRUE(queue_full) << "could not make a connect stay pending";

    InputChannel channel;
    channel.socket = track(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    Call call{&channel, &quit_, port, {}, false};
    HANDLE thread = CreateThread(nullptr, 0, connect_call, &call, 0, nullptr);
    // Still running after 500 ms: the connect is pending and not refused.
    EXPECT_EQ(WaitForSingleObject(thread, STILL_WAITING_MS), static_cast<DWORD>(WAIT_TIMEOUT));
    quit_ = true;
    EXPECT_EQ(WaitForSingleObject(thread, CALL_END_LIMIT_MS), WAIT_OBJECT_0) << "the connect ignored quit";
    CloseHandle(thread);
    EXPECT_FALSE(call.result);
    EXPECT_FALSE(channel.up);
}

// Much more than the socket buffers hold: the sends complete piece by piece.
const size_t LARGE = 32 * 1024 * 1024;

// The i/251 term shifts the i*7 sequence every 251 bytes, so it does not repeat with a period of
// 256 and loss, repetition or reordering shows up in the comparison.
std::vector<char> pattern(size_t size)
{
    std::vector<char> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

class LargeSend : public ChannelTest {
protected:
    // Starts sending LARGE bytes to our end of a fresh channel.
    void SetUp() override
    {
        ChannelTest::SetUp();
        connect_channel(&channel_, &peer_);
        // The send starts before the test body runs; the port in call_ is not used by sends.
        thread_ = CreateThread(nullptr, 0, send_call, &call_, 0, nullptr);
        ASSERT_NE(thread_, nullptr);
    }

    void TearDown() override
    {
        // Setting quit ends the send even when a test stopped early; the thread must finish before
        // Loopback closes the sockets and channel_ goes away.
        if (thread_) {
            quit_ = true;
            WaitForSingleObject(thread_, CALL_END_LIMIT_MS);
            CloseHandle(thread_);
        }
        ChannelTest::TearDown();
    }

    InputChannel channel_;
    SOCKET peer_ = INVALID_SOCKET;
    // Declared after channel_, so &channel_ refers to an already constructed member; the data is
    // 32 MiB.
    Call call_{&channel_, &quit_, 0, pattern(LARGE), false};
    HANDLE thread_ = nullptr;
};

TEST_F(LargeSend, PartialSendsAreCompletedInOrder)
{
    // The receiver starts late, so the sender has to wait for room.
    Sleep(200);
    std::vector<char> got;
    got.reserve(LARGE);
    char buffer[65536];
    // recv returns pieces of any size, so reading goes on until every byte is in.
    while (got.size() < LARGE) {
        int n = recv(peer_, buffer, sizeof(buffer), 0);
        // Zero or less means the connection closed or failed before all the data arrived.
        ASSERT_GT(n, 0);
        got.insert(got.end(), buffer, buffer + n);
    }
    ASSERT_EQ(WaitForSingleObject(thread_, CALL_END_LIMIT_MS), WAIT_OBJECT_0);
    EXPECT_TRUE(call_.result);
    EXPECT_TRUE(channel_.up);
    EXPECT_TRUE(got == call_.data) << "bytes lost, repeated or out of order";
}

TEST_F(LargeSend, AServerThatStopsReadingDoesNotHoldUpQuit)
{
    // Had the send finished within 500 ms, the socket buffers would have held all the data without
    // any wait.
    EXPECT_EQ(WaitForSingleObject(thread_, STILL_WAITING_MS), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the buffers took everything; the test proves nothing";
    quit_ = true;
    EXPECT_EQ(WaitForSingleObject(thread_, CALL_END_LIMIT_MS), WAIT_OBJECT_0) << "the send ignored quit";
    EXPECT_FALSE(call_.result);
    EXPECT_FALSE(channel_.up);
}

TEST_F(ChannelTest, ASendErrorTakesTheChannelDownForGood)
{
    InputChannel channel;
    SOCKET peer;
    connect_channel(&channel, &peer);
    // The message is 18 characters plus its NUL.
    EXPECT_TRUE(input_channel_send(&channel, "k 0 0 0 0 0 0 0 0@", 19, quit_));

    // The server resets the connection.
    linger reset = {1, 0};
    // l_onoff 1 with l_linger 0 makes closesocket abort the connection with a reset.
    setsockopt(peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof(reset));
    close_now(peer);
    bool failed = false;
    // Sends right after the reset may still succeed by only queueing data locally, so up to 100
    // attempts are made, 10 ms apart.
    for (int i = 0; i < 100 && !failed; ++i) {
        failed = !input_channel_send(&channel, "k 0 0 0 0 0 0 0 0@", 19, quit_);
        Sleep(10);
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(channel.up);
    // A send on a channel that went down fails without trying again.
    EXPECT_FALSE(input_channel_send(&channel, "k 0 0 0 0 0 0 0 0@", 19, quit_));
}

}  // namespace
