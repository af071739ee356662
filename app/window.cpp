/*
 * Creates and places the borderless popup main window, then in its procedure keeps the mouse
 * position and button state that other code reads, moves the window during a drag and runs
 * shutdown on destruction. Fullscreen (config fullscreen above zero) covers the screen and stays
 * topmost, while windowed (zero) can be dragged. set_window_drag records the window rectangle and
 * cursor at the start of a drag, and follow_drag moves the window by the cursor's offset from that
 * point, writing the new position back to the config.
 */
#include "app/window.h"

#include "app/app.h"
#include "screens/screens.h"

// ---------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------
const wchar_t* const MAIN_WINDOW_TITLE = L"Lumivane win32 client";

// The class asks for this icon number, which the program's resources do not
// carry (their one icon group is number 1), so the class has no icon of its own.
static const WORD CLASS_ICON_ID = 32512;
// In view mode the right tenth of the window is the controller button's strip
// and must stay clickable; the rest of the window is a drag handle.
static const float VIEW_DRAG_WIDTH_FRACTION = 0.9f;

// ---------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------
HWND g_main_window = nullptr;
// The z order passed to every SetWindowPos here; it becomes HWND_TOPMOST in fullscreen.
HWND g_window_z_order = HWND_TOP;
// Client coordinates from the last WM_MOUSEMOVE, read relaxed because each value is an independent
// reading.
std::atomic<int32_t> g_mouse_x{0};
std::atomic<int32_t> g_mouse_y{0};
std::atomic<int32_t> g_left_button{0};
std::atomic<int32_t> g_middle_button{0};
std::atomic<int32_t> g_right_button{0};
bool g_dragging = false;
POINT g_drag_cursor = {0, 0};
// Window rectangle in screen coordinates, taken when a drag starts; WM_SIZE also reuses its
// top-left corner.
RECT g_saved_window_rect = {0, 0, 0, 0};

static bool is_fullscreen()
{
    return g_config->fullscreen > 0;
}
// A negative fullscreen value counts as neither mode, so it gets no drop shadow, no topmost order,
// no edge correction and no dragging.
static bool is_windowed()
{
    return g_config->fullscreen == 0;
}

// ---------------------------------------------------------------------------
// Creation and placement
// ---------------------------------------------------------------------------
bool create_main_window(int32_t x, int32_t y, int32_t width, int32_t height, const wchar_t* name, WNDPROC proc,
                        HINSTANCE instance)
{
    WNDCLASSW wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW | (is_windowed() ? CS_DROPSHADOW : 0);
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(CLASS_ICON_ID));
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = name;
    RegisterClassW(&wc);

    // Fullscreen ignores the requested geometry and takes the whole screen.
    if (is_fullscreen()) {
        x = 0;
        y = 0;
        width = g_screen_width;
        height = g_screen_height;
    }
    g_main_window = CreateWindowExW(WS_EX_APPWINDOW, name, name, WS_POPUP, x, y, width, height, nullptr, nullptr,
                                    instance, nullptr);
    if (!g_main_window)
        return false;

    ShowWindow(g_main_window, SW_SHOWNORMAL);
    UpdateWindow(g_main_window);
    SetFocus(g_main_window);
    ShowCursor(FALSE);

    if (is_fullscreen()) {
        g_window_z_order = HWND_TOPMOST;
    } else if (is_windowed()) {
        // Example: x 1800, width 300 on a 1920-wide screen gives 2100 > 1920, so x becomes 0 and
        // is saved to the config.
        if (edge_past_screen(x, width, g_screen_width)) {
            x = 0;
            g_config->x = 0;
        }
        if (edge_past_screen(y, height, g_screen_height)) {
            y = 0;
            g_config->y = 0;
        }
    }
    // Applies the final z order and the corrected position after the window is shown.
    SetWindowPos(g_main_window, g_window_z_order, x, y, width, height, 0);
    return true;
}

// ---------------------------------------------------------------------------
// Dragging
// ---------------------------------------------------------------------------
void set_window_drag(bool begin)
{
    if (is_fullscreen())
        return;
    if (begin) {
        // SetCapture keeps mouse messages arriving when a fast drag leaves the window before it
        // catches up.
        GetWindowRect(g_main_window, &g_saved_window_rect);
        GetCursorPos(&g_drag_cursor);
        SetCapture(g_main_window);
        g_dragging = true;
    } else if (g_dragging) {
        g_dragging = false;
        ReleaseCapture();
    }
}

static bool in_drag_area()
{
    // In view mode, with width 800, presses at x < 720 drag the window and the rest go to the
    // button strip.
    if (g_view_mode.load(std::memory_order_relaxed))
        return static_cast<float>(g_mouse_x.load(std::memory_order_relaxed)) <
               VIEW_DRAG_WIDTH_FRACTION * static_cast<float>(g_config->width);
    return static_cast<float>(g_mouse_y.load(std::memory_order_relaxed)) < g_top_bar_height;
}

static void follow_drag()
{
    POINT cursor;
    GetCursorPos(&cursor);
    // Example: the window was at left 100 when the drag began with the cursor at 150; a cursor at
    // 170 gives left 120.
    int32_t left = cursor.x + g_saved_window_rect.left - g_drag_cursor.x;
    int32_t top = cursor.y + g_saved_window_rect.top - g_drag_cursor.y;
    // Sizes come from the config, so a drag never resizes the window.
    SetWindowPos(g_main_window, g_window_z_order, left, top, g_config->width, g_config->height, 0);
    g_config->x = left;
    g_config->y = top;
}

// ---------------------------------------------------------------------------
// Window procedure
// ---------------------------------------------------------------------------
LRESULT CALLBACK main_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
    switch (msg) {
        case WM_MOUSEMOVE:
            g_mouse_x.store(static_cast<int32_t>(LOWORD(lparam)), std::memory_order_relaxed);
            g_mouse_y.store(static_cast<int32_t>(HIWORD(lparam)), std::memory_order_relaxed);
            // A drag start clears the left button, so this condition holds for the whole drag and
            // moves never reach other code as a held press.
            if (is_windowed() && g_left_button.load(std::memory_order_relaxed) == 0 && g_dragging)
                follow_drag();
            break;
        case WM_LBUTTONDOWN:
            g_left_button.store(1, std::memory_order_relaxed);
            // A press in the drag area starts a drag instead of a click, so the button state is
            // cleared again.
            if (is_windowed() && in_drag_area()) {
                g_left_button.store(0, std::memory_order_relaxed);
                set_window_drag(true);
            }
            break;
        case WM_LBUTTONUP:
            g_left_button.store(0, std::memory_order_relaxed);
            // A release of any button, or a press of the right or middle button, ends a drag.
            set_window_drag(false);
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            g_right_button.store(msg == WM_RBUTTONDOWN ? 1 : 0, std::memory_order_relaxed);
            set_window_drag(false);
            break;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            g_middle_button.store(msg == WM_MBUTTONDOWN ? 1 : 0, std::memory_order_relaxed);
            set_window_drag(false);
            break;
        case WM_SIZE:
            // Outside a drag, a windowed resize puts the window back at the saved top-left corner
            // with the size reported by the message.
            if (is_windowed() && !g_dragging)
                SetWindowPos(hwnd, g_window_z_order, g_saved_window_rect.left, g_saved_window_rect.top, LOWORD(lparam),
                             HIWORD(lparam), 0);
            // Marks the whole client area for repainting without erasing the background.
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_DISPLAYCHANGE:
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_ENDSESSION:
            // Logging off or shutting down: the process may be ended as soon
            // as this returns, without WM_DESTROY. Shutting down here lets the
            // server's held keys go and saves the settings.
            if (wparam)
                DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            // Runs shutdown, then falls through to DefWindowProcW.
            shutdown_sequence();
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// ---------------------------------------------------------------------------
// Rectangle helpers
// ---------------------------------------------------------------------------
D2D1_RECT_F* make_rect(D2D1_RECT_F* rect, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // A null rectangle is returned as it is, untouched.
    if (rect) {
        rect->left = static_cast<float>(x);
        rect->top = static_cast<float>(y);
        // Example: x 10, width 30 gives left 10 and right 40.
        rect->right = static_cast<float>(x + width);
        rect->bottom = static_cast<float>(y + height);
    }
    return rect;
}

bool mouse_in_rect(const D2D1_RECT_F* rect)
{
    float mx = static_cast<float>(g_mouse_x.load(std::memory_order_relaxed));
    float my = static_cast<float>(g_mouse_y.load(std::memory_order_relaxed));
    // The comparisons are strict, so a pointer exactly on an edge is outside the rectangle.
    return mx > rect->left && mx < rect->right && my > rect->top && my < rect->bottom;
}
