#include "input/input_devices.h"

#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>
#include <cstring>
#include <cwchar>
#include <new>

#include "app/win_helpers.h"

namespace {

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
const DWORD KEYBOARD_LEVEL = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
const DWORD MOUSE_LEVEL = DISCL_NONEXCLUSIVE | DISCL_FOREGROUND;
const DWORD JOYSTICK_LEVEL = DISCL_EXCLUSIVE | DISCL_FOREGROUND;
const LONG JOYSTICK_AXIS_MIN = -1000;
const LONG JOYSTICK_AXIS_MAX = 1000;
const UINT PREFERRED_JOYSTICK_ID = 0;

const wchar_t* const WMI_NAMESPACE = L"\\\\.\\root\\cimv2";
const wchar_t* const WMI_DEVICE_ID = L"DeviceID";
const wchar_t* const WMI_DEVICE_CLASS = L"Win32_PNPEntity";
const wchar_t* const XINPUT_ID_MARK = L"IG_";
const wchar_t* const VENDOR_MARK = L"VID_";
const wchar_t* const VENDOR_FORMAT = L"VID_%4X";
const wchar_t* const PRODUCT_MARK = L"PID_";
const wchar_t* const PRODUCT_FORMAT = L"PID_%4X";
const LONG WMI_NEXT_TIMEOUT_MS = 10000;
const ULONG WMI_BATCH = 20;

static_assert(sizeof(DIJOYCONFIG) == 1176, "the joystick configuration record the system expects");
static_assert(sizeof(DIJOYSTATE2) == 272 && sizeof(DIMOUSESTATE) == 16, "the predefined data formats' records");

// ---------------------------------------------------------------------------
// Module state
// ---------------------------------------------------------------------------
IDirectInput8W* g_direct_input = nullptr;
IDirectInputDevice8W* g_keyboard = nullptr;
IDirectInputDevice8W* g_mouse = nullptr;
IDirectInputDevice8W* g_joystick = nullptr;
BYTE g_key_state[KEY_CODE_COUNT] = {};
DIMOUSESTATE g_mouse_state = {};
DIJOYSTATE2 g_joy_state = {};
JoystickCaps g_joystick_caps = {};
XInputDeviceNode* g_xinput_list = nullptr;
// Set by DirectInput whenever the keyboard's state changes, so the sender's
// pause after a message can end as soon as a key goes down or up.
HANDLE g_keyboard_changed = nullptr;
bool g_filter_xinput = false;
int32_t g_input_result = 0;

HRESULT note(HRESULT result)
{
    g_input_result = static_cast<int32_t>(result);
    return result;
}

bool input_lost(HRESULT result)
{
    return result == DIERR_INPUTLOST || result == DIERR_NOTACQUIRED;
}

// ---------------------------------------------------------------------------
// Set-up of each device
// ---------------------------------------------------------------------------
// Keyboard and mouse: a data format that is not taken is not consulted,
// since the device then only reports failed reads.
bool setup_system_device(const GUID& guid, IDirectInputDevice8W** device, LPCDIDATAFORMAT format, HWND window,
                         DWORD level)
{
    if (FAILED(note(g_direct_input->CreateDevice(guid, device, nullptr))))
        return false;
    note((*device)->SetDataFormat(format));
    return SUCCEEDED(note((*device)->SetCooperativeLevel(window, level)));
}

// Only the game controller the system holds as joystick id 0 is taken; with
// no such configuration no joystick is looked for at all.
bool find_preferred_joystick()
{
    DIJOYCONFIG config;
    std::memset(&config, 0, sizeof(config));
    config.dwSize = sizeof(config);
    JoystickEnumContext context = {&config, false};

    IDirectInputJoyConfig8* joy_config = nullptr;
    if (FAILED(note(g_direct_input->QueryInterface(IID_IDirectInputJoyConfig8, reinterpret_cast<void**>(&joy_config)))))
        return false;
    HRESULT configured = joy_config->GetConfig(PREFERRED_JOYSTICK_ID, &config, DIJC_GUIDINSTANCE);
    release(joy_config);
    if (FAILED(configured))
        return false;
    context.config_valid = true;

    return SUCCEEDED(note(g_direct_input->EnumDevices(DI8DEVCLASS_GAMECTRL, input_enum_joysticks_callback, &context,
                                                      DIEDFL_ATTACHEDONLY)));
}

bool setup_joystick(HWND window)
{
    if (FAILED(note(g_joystick->SetCooperativeLevel(window, JOYSTICK_LEVEL))))
        return false;
    if (FAILED(note(g_joystick->SetDataFormat(&c_dfDIJoystick2))))
        return false;
    return SUCCEEDED(note(g_joystick->EnumObjects(input_enum_objects_callback, window, DIDFT_ALL)));
}

void note_flag(int32_t* count, uint8_t* flags, int32_t limit)
{
    if (*count < limit) {
        flags[*count] = 1;
        ++*count;
    }
}

// ---------------------------------------------------------------------------
// WMI helpers
// ---------------------------------------------------------------------------
// Up to four hexadecimal digits after the mark; 0 when the mark is missing or
// no number follows it.
uint32_t scan_id(const wchar_t* text, const wchar_t* mark, const wchar_t* format)
{
    const wchar_t* at = std::wcsstr(text, mark);
    unsigned int value = 0;
    if (!at || std::swscanf(at, format, &value) != 1)
        return 0;
    return value;
}

void note_xinput_device(IWbemClassObject* object, BSTR property)
{
    VARIANT id;
    VariantInit(&id);
    if (SUCCEEDED(note(object->Get(property, 0, &id, nullptr, nullptr))) && id.vt == VT_BSTR && id.bstrVal &&
        std::wcsstr(id.bstrVal, XINPUT_ID_MARK)) {
        uint32_t vendor = scan_id(id.bstrVal, VENDOR_MARK, VENDOR_FORMAT);
        uint32_t product = scan_id(id.bstrVal, PRODUCT_MARK, PRODUCT_FORMAT);
        XInputDeviceNode* node = new (std::nothrow) XInputDeviceNode;
        if (node) {
            node->id = (product << 16) | (vendor & 0xFFFF);
            node->next = g_xinput_list;
            g_xinput_list = node;
        }
    }
    VariantClear(&id);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and release
// ---------------------------------------------------------------------------
int32_t input_init(HWND window, bool filter_xinput)
{
    g_input_result = INPUT_NO_DEVICE;
    if (FAILED(note(DirectInput8Create(GetModuleHandleW(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8W,
                                       reinterpret_cast<void**>(&g_direct_input), nullptr))))
        return 0;
    g_filter_xinput = filter_xinput;
    int32_t mask = 0;

    // Without a keyboard the other devices are not worth having.
    if (!g_keyboard) {
        if (!setup_system_device(GUID_SysKeyboard, &g_keyboard, &c_dfDIKeyboard, window, KEYBOARD_LEVEL))
            return 0;
        mask |= INPUT_DEVICE_KEYBOARD;
        // Notification can only be set while the device is not acquired.
        // Without it the sender still works, paced by its pauses alone.
        g_keyboard_changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (g_keyboard_changed && FAILED(g_keyboard->SetEventNotification(g_keyboard_changed))) {
            CloseHandle(g_keyboard_changed);
            g_keyboard_changed = nullptr;
        }
        note(g_keyboard->Acquire());
    }
    if (!g_mouse) {
        if (!setup_system_device(GUID_SysMouse, &g_mouse, &c_dfDIMouse, window, MOUSE_LEVEL))
            return mask;
        mask |= INPUT_DEVICE_MOUSE;
        note(g_mouse->Acquire());
    }
    if (g_joystick)
        return mask;

    if (filter_xinput)
        input_build_xinput_list(false);
    bool searched = find_preferred_joystick();
    if (filter_xinput)
        input_free_xinput_list();
    // Exclusive and foreground: the first poll acquires it, once the window
    // is in front.
    if (searched && g_joystick && setup_joystick(window))
        mask |= INPUT_DEVICE_JOYSTICK;
    return mask;
}

void input_shutdown()
{
    if (g_joystick)
        g_joystick->Unacquire();
    if (g_mouse)
        g_mouse->Unacquire();
    if (g_keyboard) {
        g_keyboard->Unacquire();
        g_keyboard->SetEventNotification(nullptr);
    }
    if (g_keyboard_changed) {
        CloseHandle(g_keyboard_changed);
        g_keyboard_changed = nullptr;
    }
    release(g_joystick);
    release(g_mouse);
    release(g_keyboard);
    release(g_direct_input);
}

HANDLE input_keyboard_change_event()
{
    return g_keyboard_changed;
}

// ---------------------------------------------------------------------------
// Reads
// ---------------------------------------------------------------------------
// A failed read is reported as such: what GetDeviceState leaves behind on
// failure is undefined, and sending it would repeat or invent held keys.
int32_t input_read_keyboard()
{
    if (!g_keyboard)
        return INPUT_NO_DEVICE;
    HRESULT result = note(g_keyboard->GetDeviceState(sizeof(g_key_state), g_key_state));
    if (input_lost(result)) {
        HRESULT acquired = note(g_keyboard->Acquire());
        if (FAILED(acquired))
            return static_cast<int32_t>(acquired);
        result = note(g_keyboard->GetDeviceState(sizeof(g_key_state), g_key_state));
    }
    return FAILED(result) ? static_cast<int32_t>(result) : INPUT_READ_OK;
}

// One Acquire per failed read: a foreground device cannot be had while the
// window is behind, and the next pass tries again.
int32_t input_read_mouse()
{
    if (!g_mouse)
        return INPUT_NO_DEVICE;
    HRESULT result = note(g_mouse->GetDeviceState(sizeof(g_mouse_state), &g_mouse_state));
    if (SUCCEEDED(result))
        return INPUT_READ_OK;
    note(g_mouse->Acquire());
    return static_cast<int32_t>(result);
}

int32_t input_poll_joystick()
{
    if (!g_joystick)
        return INPUT_NO_DEVICE;
    HRESULT polled = note(g_joystick->Poll());
    if (FAILED(polled)) {
        note(g_joystick->Acquire());
        return static_cast<int32_t>(polled);
    }
    HRESULT result = note(g_joystick->GetDeviceState(sizeof(g_joy_state), &g_joy_state));
    return FAILED(result) ? static_cast<int32_t>(result) : INPUT_READ_OK;
}

// ---------------------------------------------------------------------------
// Copies
// ---------------------------------------------------------------------------
void input_get_pressed_keys(PressedKeys* out)
{
    if (!out || !g_keyboard || !g_direct_input)
        return;
    std::memset(out, 0, sizeof(*out));
    for (int32_t code = 0; code < KEY_CODE_COUNT; ++code) {
        if (g_key_state[code] & 0x80)
            out->codes[out->count++] = static_cast<uint8_t>(code);
    }
}

DIMOUSESTATE* input_get_mouse_state(DIMOUSESTATE* out)
{
    if (out && g_mouse && g_direct_input)
        *out = g_mouse_state;
    return out;
}

void input_get_joystick_state(DIJOYSTATE2* out)
{
    if (out && g_joystick && g_direct_input)
        *out = g_joy_state;
}

void input_get_joystick_caps(JoystickCaps* out)
{
    if (out && g_joystick && g_direct_input)
        *out = g_joystick_caps;
}

int32_t input_last_result()
{
    return g_input_result;
}

// ---------------------------------------------------------------------------
// Enumeration callbacks
// ---------------------------------------------------------------------------
BOOL CALLBACK input_enum_joysticks_callback(LPCDIDEVICEINSTANCEW device, LPVOID context)
{
    const JoystickEnumContext* wanted = static_cast<const JoystickEnumContext*>(context);
    if (g_filter_xinput && g_xinput_list) {
        const uint32_t product = static_cast<uint32_t>(device->guidProduct.Data1);
        if (input_is_xinput_device(&product))
            return DIENUM_CONTINUE;
    }
    if (wanted && wanted->config_valid && !IsEqualGUID(device->guidInstance, wanted->config->guidInstance))
        return DIENUM_CONTINUE;
    if (FAILED(note(g_direct_input->CreateDevice(device->guidInstance, &g_joystick, nullptr))))
        return DIENUM_CONTINUE;
    return DIENUM_STOP;
}

BOOL CALLBACK input_enum_objects_callback(LPCDIDEVICEOBJECTINSTANCEW object, LPVOID)
{
    if (object->dwType & DIDFT_AXIS) {
        DIPROPRANGE range;
        range.diph.dwSize = sizeof(DIPROPRANGE);
        range.diph.dwHeaderSize = sizeof(DIPROPHEADER);
        range.diph.dwObj = object->dwType;
        range.diph.dwHow = DIPH_BYID;
        range.lMin = JOYSTICK_AXIS_MIN;
        range.lMax = JOYSTICK_AXIS_MAX;
        if (FAILED(note(g_joystick->SetProperty(DIPROP_RANGE, &range.diph))))
            return DIENUM_STOP;
    }

    JoystickCaps& caps = g_joystick_caps;
    const GUID& type = object->guidType;
    if (IsEqualGUID(type, GUID_XAxis))
        caps.x_axis = 1;
    else if (IsEqualGUID(type, GUID_YAxis))
        caps.y_axis = 1;
    else if (IsEqualGUID(type, GUID_ZAxis))
        caps.z_axis = 1;
    else if (IsEqualGUID(type, GUID_RxAxis))
        caps.rx_axis = 1;
    else if (IsEqualGUID(type, GUID_RyAxis))
        caps.ry_axis = 1;
    else if (IsEqualGUID(type, GUID_RzAxis))
        caps.rz_axis = 1;
    else if (IsEqualGUID(type, GUID_Slider))
        note_flag(&caps.slider_count, caps.sliders, JOYSTICK_CAPS_SLOTS);
    else if (IsEqualGUID(type, GUID_POV))
        note_flag(&caps.pov_count, caps.povs, JOYSTICK_CAPS_SLOTS);
    else if (IsEqualGUID(type, GUID_Button))
        note_flag(&caps.button_count, caps.buttons, JOYSTICK_CAPS_SLOTS);
    else if (IsEqualGUID(type, GUID_Key))
        note_flag(&caps.key_count, caps.keys, JOYSTICK_CAPS_KEY_SLOTS);
    return DIENUM_CONTINUE;
}

// ---------------------------------------------------------------------------
// XInput game pads (WMI)
// ---------------------------------------------------------------------------
// XInput pads show up among the plug-and-play devices with "IG_" in their
// device id; their vendor and product ids let the joystick search pass them
// over.
int32_t input_build_xinput_list(bool initialise_com)
{
    if (initialise_com && FAILED(note(CoInitialize(nullptr))))
        return g_input_result;

    IWbemLocator* locator = nullptr;
    IWbemServices* services = nullptr;
    IEnumWbemClassObject* devices = nullptr;
    BSTR name_space = SysAllocString(WMI_NAMESPACE);
    BSTR device_id = SysAllocString(WMI_DEVICE_ID);
    BSTR device_class = SysAllocString(WMI_DEVICE_CLASS);

    if (SUCCEEDED(note(CoCreateInstance(__uuidof(WbemLocator), nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWbemLocator),
                                        reinterpret_cast<void**>(&locator)))) &&
        locator && name_space && device_id && device_class &&
        SUCCEEDED(
            note(locator->ConnectServer(name_space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services))) &&
        services) {
        CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                          RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
        if (SUCCEEDED(note(services->CreateInstanceEnum(device_class, 0, nullptr, &devices))) && devices) {
            for (;;) {
                IWbemClassObject* batch[WMI_BATCH] = {};
                ULONG returned = 0;
                if (FAILED(note(devices->Next(WMI_NEXT_TIMEOUT_MS, WMI_BATCH, batch, &returned))) || returned == 0)
                    break;
                for (ULONG i = 0; i < returned; ++i) {
                    note_xinput_device(batch[i], device_id);
                    release(batch[i]);
                }
            }
        }
    }

    SysFreeString(name_space);
    SysFreeString(device_id);
    SysFreeString(device_class);
    release(devices);
    release(services);
    release(locator);
    return g_input_result;
}

bool input_is_xinput_device(const uint32_t* id)
{
    if (!id)
        return false;
    for (const XInputDeviceNode* node = g_xinput_list; node; node = node->next) {
        if (node->id == *id)
            return true;
    }
    return false;
}

void input_free_xinput_list()
{
    while (g_xinput_list) {
        XInputDeviceNode* next = g_xinput_list->next;
        delete g_xinput_list;
        g_xinput_list = next;
    }
}
