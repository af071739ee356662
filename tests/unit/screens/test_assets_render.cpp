#include "screen_fixture.h"
#include "../support/scratch_dir.h"

namespace {

const D2D1_COLOR_F MAGENTA = {1.0f, 0.0f, 1.0f, 1.0f};

void expect_target_resources()
{
    EXPECT_NE(g_brush_black, nullptr);
    EXPECT_NE(g_brush_white, nullptr);
    EXPECT_NE(g_brush_white80, nullptr);
    EXPECT_NE(g_brush_white60, nullptr);
    EXPECT_NE(g_brush_grey, nullptr);
    EXPECT_NE(g_top_bar_stops, nullptr);
    EXPECT_NE(g_top_bar_brush, nullptr);
    // Only these two image files exist in the test's res folder.
    EXPECT_NE(g_bmp_menu[0], nullptr);
    EXPECT_NE(g_bmp_gear, nullptr);
    EXPECT_EQ(g_bmp_menu[1], nullptr);
    EXPECT_EQ(g_bmp_logo, nullptr);
    EXPECT_EQ(g_bmp_xbox, nullptr);
    // Bound to the window's client area.
    ASSERT_NE(g_render_target, nullptr);
    D2D1_SIZE_U size = g_render_target->GetPixelSize();
    EXPECT_EQ(size.width, 1280u);
    EXPECT_EQ(size.height, 720u);
}

// The graphics layer keeps its cached factory for the rest of the tests in
// this process; the release drops only the assets' reference.
void release_assets_keeping_factory()
{
    g_d2d_factory->AddRef();
    release_graphics_resources();
    gfx_set_text_format(nullptr);
}

// --- assets ----------------------------------------------------------------------------

TEST_F(ScreenTest, AssetsAreMadeForTheWindowAndRebuiltWhenTheTargetIsLost)
{
    ScratchDir scratch;
    ASSERT_TRUE(CreateDirectoryW(L"res", nullptr));
    const uint32_t pixels[4] = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0x80ffffffu};
    ASSERT_TRUE(write_png(L"res/menu1.png", 2, 2, pixels));
    ASSERT_TRUE(write_png(L"res/main-gear-white.png", 2, 2, pixels));
    SetWindowPos(window_, nullptr, 0, 0, 1280, 720, SWP_NOZORDER | SWP_NOACTIVATE);

    ASSERT_TRUE(create_graphics_resources(window_));
    // 720 high: text sizes 720/60, 720/50, 720/35; the bar is two small lines.
    EXPECT_FLOAT_EQ(g_font_small, 12.0f);
    EXPECT_FLOAT_EQ(g_font_medium, 14.4f);
    EXPECT_FLOAT_EQ(g_font_large, 720.0f / 35.0f);
    EXPECT_FLOAT_EQ(g_top_bar_height, 24.0f);
    EXPECT_NE(g_text_small, nullptr);
    EXPECT_NE(g_text_medium, nullptr);
    EXPECT_NE(g_text_large, nullptr);
    EXPECT_EQ(gfx_get_text_format(), g_text_small);
    EXPECT_NE(g_render_target, canvas_.target());
    expect_target_resources();

    ID2D1DCRenderTarget* lost = g_render_target;
    ASSERT_TRUE(recreate_render_target_resources());
    EXPECT_NE(g_render_target, lost);
    expect_target_resources();
    // A whole menu frame on the new target, with everything made for it.
    compute_menu_layout();
    g_render_target->BeginDraw();
    clear_background();
    draw_main_menu(false);
    EXPECT_EQ(g_render_target->EndDraw(nullptr, nullptr), S_OK);

    release_assets_keeping_factory();
    EXPECT_EQ(g_d2d_factory, nullptr);
    EXPECT_EQ(g_brush_grey, nullptr);
    EXPECT_EQ(g_top_bar_brush, nullptr);
    EXPECT_EQ(g_bmp_menu[0], nullptr);
    EXPECT_EQ(g_bmp_gear, nullptr);
    EXPECT_EQ(g_text_small, nullptr);
}

TEST_F(ScreenTest, BackgroundIsGreyUntilVideoWasShownThenBlack)
{
    SetWindowPos(window_, nullptr, 0, 0, 1280, 720, SWP_NOZORDER | SWP_NOACTIVATE);
    const D2D1_COLOR_F grey = {0.199f, 0.199f, 0.199f, 1.0f};
    const D2D1_COLOR_F black = {0.0f, 0.0f, 0.0f, 1.0f};
    ASSERT_EQ(g_render_target->CreateSolidColorBrush(&grey, nullptr, &g_brush_grey), S_OK);
    ASSERT_EQ(g_render_target->CreateSolidColorBrush(&black, nullptr, &g_brush_black), S_OK);
    struct Case {
        bool video_shown;
        uint32_t colour;
    };
    // 0.199 of 255 is 50.7, stored as 0x33.
    const Case cases[] = {{false, 0x333333u}, {true, 0x000000u}, {false, 0x333333u}};
    for (const Case& c : cases) {
        g_video_shown.store(c.video_shown);
        canvas_.begin(MAGENTA);
        clear_background();
        ASSERT_EQ(canvas_.end(), S_OK);
        for (int32_t at : {0, CANVAS_SIZE - 1})
            EXPECT_NEAR(static_cast<int>(canvas_.pixel(at, at) & 0xffffffu), static_cast<int>(c.colour), 0x010101)
                << "video shown " << c.video_shown;
    }
    // Without its brush the frame is not cleared at all.
    g_brush_grey->Release();
    g_brush_grey = nullptr;
    g_video_shown.store(false);
    canvas_.begin(MAGENTA);
    clear_background();
    ASSERT_EQ(canvas_.end(), S_OK);
    EXPECT_EQ(canvas_.pixel(0, 0) & 0xffffffu, 0xff00ffu);
    g_brush_black->Release();
    g_brush_black = nullptr;
}

// --- render thread ---------------------------------------------------------------------

HANDLE start_render_thread()
{
    g_render_quit.store(false);
    return CreateThread(nullptr, 0, render_thread, nullptr, 0, nullptr);
}

bool stop_render_thread(HANDLE thread)
{
    g_render_quit.store(true);
    bool ended = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    g_render_quit.store(false);
    return ended;
}

TEST_F(ScreenTest, RenderThreadWithoutTargetOnlyWaitsForItsQuitFlag)
{
    g_render_target = nullptr;
    HANDLE thread = start_render_thread();
    ASSERT_NE(thread, nullptr);
    Sleep(50);
    EXPECT_TRUE(stop_render_thread(thread));
    EXPECT_EQ(g_screen_state.load(), SCREEN_MENU);
}

TEST_F(ScreenTest, RenderThreadTurnsAClickOnExitIntoOnePostedClose)
{
    // Only the exit item has a picture, so only it can be chosen while the
    // row slides in under the pointer.
    const uint32_t pixel = 0xff808080u;
    ASSERT_TRUE(gfx_create_bitmap_bgrx(&pixel, 1, 1, &g_bmp_menu[ITEM_EXIT]));
    // Item 3 of the settled 1280 x 720 row spans x 870-1033, y 279-442.
    g_mouse_x.store(950);
    g_mouse_y.store(360);
    g_left_button.store(1);
    HANDLE thread = start_render_thread();
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 2000 && g_screen_state.load() != SCREEN_STREAM; ++i)
        Sleep(10);
    EXPECT_TRUE(stop_render_thread(thread));
    EXPECT_EQ(g_screen_state.load(), SCREEN_STREAM);
    EXPECT_EQ(g_selected_item.load(), ITEM_EXIT);
    EXPECT_TRUE(g_quit_requested.load());
    EXPECT_EQ(count_close_requests(), 1);
}

// Under Wine binding fails only for a null DC, which never gets this far, so
// the failed binding is stated here as the asset code records it.
TEST_F(ScreenTest, RenderThreadRemakesATargetThatCouldNotBeBoundBeforeDrawing)
{
    ScratchDir scratch;
    SetWindowPos(window_, nullptr, 0, 0, 1280, 720, SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(create_graphics_resources(window_));
    const uint32_t unbound_generation = gfx_target_generation();
    g_render_target_unbound = true;
    const uint32_t frames_before = g_frames_drawn.load();

    HANDLE thread = start_render_thread();
    ASSERT_NE(thread, nullptr);
    for (int i = 0; i < 1000 && g_frames_drawn.load() == frames_before; ++i)
        Sleep(10);
    EXPECT_TRUE(stop_render_thread(thread));

    EXPECT_GT(g_frames_drawn.load(), frames_before) << "drawing never resumed";
    EXPECT_FALSE(g_render_target_unbound);
    EXPECT_GT(gfx_target_generation(), unbound_generation) << "frames were drawn on the unbound target";
    ASSERT_NE(g_render_target, nullptr);
    D2D1_SIZE_U size = g_render_target->GetPixelSize();
    EXPECT_EQ(size.width, 1280u);
    EXPECT_EQ(size.height, 720u);
    release_assets_keeping_factory();
}

}  // namespace
