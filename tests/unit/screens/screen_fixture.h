// Shared set-up for menu and render-thread tests: a configuration record of
// a chosen size, a hidden main window that receives posted messages, and an
// off-screen DC render target standing in for the window's. Everything the
// tests change in the program's globals is put back afterwards.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include "app/app.h"
#include "app/window.h"
#include "graphics/gfx.h"
#include "screens/assets.h"
#include "screens/main_menu.h"
#include "../graphics/d2d_canvas.h"

// SetUp saves every global it replaces and TearDown puts each back, so a test may point g_config,
// g_main_window and g_render_target at this fixture's members without the change reaching later
// tests.
class ScreenTest : public ::testing::Test {
protected:
    static const int32_t CANVAS_SIZE = 64;

    // The canvas is square at CANVAS_SIZE; SetUp asserts it is ready before its target becomes
    // g_render_target.
    ScreenTest() : canvas_(CANVAS_SIZE, CANVAS_SIZE) {}

    void SetUp() override
    {
        saved_config_ = g_config;
        saved_window_ = g_main_window;
        saved_target_ = g_render_target;
        saved_screen_w_ = g_screen_width;
        saved_screen_h_ = g_screen_height;
        // Zeroing leaves every field a test does not set at 0; fullscreen 0, for one, makes the
        // layout follow config_.width and height rather than the screen's size.
        std::memset(&config_, 0, sizeof(config_));
        use_size(1280, 720);
        config_.cleartype = 1;
        g_config = &config_;
        // The window is never shown; it exists so code under test has a main window to post to,
        // and count_close_requests reads WM_CLOSE from its queue.
        window_ = CreateWindowExW(0, L"STATIC", L"menu test", WS_POPUP, 0, 0, 1280, 720, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        g_main_window = window_;
        ASSERT_TRUE(canvas_.ready());
        g_render_target = canvas_.target();
        reset_screen_state();
    }

    void TearDown() override
    {
        // Menu bitmaps made on the fixture's canvas target are released and nulled here, so the
        // next test starts with no item pictures.
        for (ID2D1Bitmap*& bitmap : g_bmp_menu) {
            if (bitmap)
                bitmap->Release();
            bitmap = nullptr;
        }
        reset_screen_state();
        g_render_target = saved_target_;
        g_main_window = saved_window_;
        g_config = saved_config_;
        g_screen_width = saved_screen_w_;
        g_screen_height = saved_screen_h_;
        // After the window is destroyed the thread's queue is emptied, so a message posted in this
        // test cannot be read by the next one.
        if (window_)
            DestroyWindow(window_);
        drain_messages();
    }

    void use_size(int32_t width, int32_t height)
    {
        config_.width = width;
        config_.height = height;
    }

    // Pointer at -1000, -1000 lies outside any menu item and the button is up, so no frame selects
    // anything until a test moves the pointer.
    static void reset_screen_state()
    {
        g_screen_state.store(SCREEN_MENU);
        g_selected_item.store(ITEM_NONE);
        g_quit_requested.store(false);
        g_play_mode.store(false);
        g_view_mode.store(false);
        g_video_shown.store(false);
        g_mouse_x.store(-1000);
        g_mouse_y.store(-1000);
        g_left_button.store(0);
    }

    // One-pixel pictures for the four items, made on the test target.
    void give_items_pictures()
    {
        const uint32_t pixel = 0xff808080u;
        for (ID2D1Bitmap*& bitmap : g_bmp_menu)
            ASSERT_TRUE(gfx_create_bitmap_bgrx(&pixel, 1, 1, &bitmap));
    }

    void menu_frame(bool fading)
    {
        g_render_target->BeginDraw();
        draw_main_menu(fading);
        g_render_target->EndDraw(nullptr, nullptr);
    }

    // Counting removes the messages it counts, so calling it once beforehand clears earlier closes
    // and a later call sees only new ones.
    int count_close_requests()
    {
        int closes = 0;
        MSG msg;
        while (PeekMessageW(&msg, window_, WM_CLOSE, WM_CLOSE, PM_REMOVE))
            ++closes;
        return closes;
    }

    void drain_messages()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
    }

    ClientConfig config_;
    HWND window_ = nullptr;
    D2dCanvas canvas_;

private:
    ClientConfig* saved_config_ = nullptr;
    HWND saved_window_ = nullptr;
    ID2D1DCRenderTarget* saved_target_ = nullptr;
    int32_t saved_screen_w_ = 0;
    int32_t saved_screen_h_ = 0;
};
