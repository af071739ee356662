#include "screen_fixture.h"

namespace {

// --- layout ----------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    int32_t width, height, fullscreen, screen_width, screen_height;
    MenuLayout expected;
};

void expect_layout(const MenuLayout& a, const MenuLayout& e)
{
    EXPECT_EQ(a.menu_alpha, 0.0f);
    EXPECT_EQ(a.gap, e.gap);
    EXPECT_EQ(a.margin, e.margin);
    EXPECT_EQ(a.item_size, e.item_size);
    EXPECT_EQ(a.item_target_size, e.item_target_size);
    EXPECT_EQ(a.logo_size, e.logo_size);
    EXPECT_EQ(a.logo_x, e.logo_x);
    EXPECT_EQ(a.logo_y, e.logo_y);
    EXPECT_EQ(a.row_target_x, e.row_target_x);
    EXPECT_EQ(a.row_target_y, e.row_target_y);
    EXPECT_EQ(a.row_x, e.row_x);
    EXPECT_EQ(a.row_y, e.row_y);
    EXPECT_EQ(a.icon_x, e.icon_x);
    EXPECT_EQ(a.icon_y, e.icon_y);
    EXPECT_EQ(a.icon_size, e.icon_size);
    EXPECT_EQ(a.button_x, e.button_x);
    EXPECT_EQ(a.button_y, e.button_y);
    EXPECT_EQ(a.button_size, e.button_size);
    EXPECT_EQ(a.spinner_ring_width, e.spinner_ring_width);
}

// Worked by hand from the layout rules (t = item target size):
//
// 640 x 360:  gap = 640/43 = 14; margin = trunc(640 * 0.0078125) = 5;
//   items start at trunc(360 * 0.8) = 288, t = trunc(360 * 0.2) = 72, logo 72;
//   logo_x = (640 - 72)/2 = 284; logo_y = trunc((288/2 - 72) - 0.2 * 72)
//   = trunc(72 - 14.4) = 57; row target x = (640 - 4*14 - 4*72)/4 = 296/4 = 74,
//   so row_x = 148; row target y = (360 - 72)/2 = 144, so row_y = -288;
//   icon (5, 5) side trunc(360 * 0.1) = 36; button side trunc(360 * 0.05) = 18
//   at (640 - 18 - 5, 5) = (617, 5); spinner ring 4 * 5 = 20.
//
// 1280 x 720: gap = 1280/43 = 29; margin = 10; items start at 576, t = 144,
//   logo 144; logo_x = (1280 - 144)/2 = 568; logo_y = trunc((576/2 - 144)
//   - 28.8) = trunc(115.2) = 115; row target x = (1280 - 116 - 576)/4 = 147,
//   row_x = 294; row target y = (720 - 144)/2 = 288, row_y = -576; icon
//   (10, 10) side 72; button side 36 at (1280 - 36 - 10, 10) = (1234, 10);
//   spinner ring 40.
const MenuLayout LAYOUT_640x360 = {0.0f, 14, 5, 288, 72, 72, 284, 57, 74, 144, 148, -288, 5, 5, 36, 617, 5, 18, 20};
const MenuLayout LAYOUT_1280x720 = {0.0f, 29,   10, 576, 144, 144,  568, 115, 147, 288,
                                    294,  -576, 10, 10,  72,  1234, 10,  36,  40};

TEST_F(ScreenTest, LayoutFollowsTheWindowOrTheScreenInFullScreenMode)
{
    const LayoutCase cases[] = {
        {"640x360 window", 640, 360, 0, 1920, 1080, LAYOUT_640x360},
        {"1280x720 window", 1280, 720, 0, 1920, 1080, LAYOUT_1280x720},
        // Any nonzero full-screen value takes the screen's size, the negative
        // one included.
        {"full screen", 640, 360, 1, 1280, 720, LAYOUT_1280x720},
        {"negative full screen", 640, 360, -1, 1280, 720, LAYOUT_1280x720},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        use_size(c.width, c.height);
        config_.fullscreen = c.fullscreen;
        g_screen_width = c.screen_width;
        g_screen_height = c.screen_height;
        g_menu_layout.menu_alpha = 0.5f;
        compute_menu_layout();
        expect_layout(g_menu_layout, c.expected);
    }
}

// --- entrance animation ------------------------------------------------------------

TEST_F(ScreenTest, EntranceAnimationStepsAndSettlesShortOfItsTargets)
{
    compute_menu_layout();
    menu_frame(false);
    // First frame at 1280 x 720: items 576 - (576 - 144)/20 = 576 - 21 = 555;
    // row_y -576 + (288 + 576)/10 = -576 + 86 = -490; row_x (294) is right of
    // its target (147) and stays.
    EXPECT_EQ(g_menu_layout.item_size, 555);
    EXPECT_EQ(g_menu_layout.row_y, -490);
    EXPECT_EQ(g_menu_layout.row_x, 294);
    EXPECT_FLOAT_EQ(g_menu_layout.menu_alpha, 0.01f);

    for (int i = 0; i < 300; ++i)
        menu_frame(false);
    // Integer steps stop once they round to 0: 19 above and 9 short.
    EXPECT_EQ(g_menu_layout.item_size, 144 + 19);
    EXPECT_EQ(g_menu_layout.row_y, 288 - 9);
    EXPECT_EQ(g_menu_layout.row_x, 294);
    EXPECT_GE(g_menu_layout.menu_alpha, 0.8f);
    EXPECT_LT(g_menu_layout.menu_alpha, 0.82f);
}

TEST_F(ScreenTest, NarrowWindowSlidesTheRowRight)
{
    // 400 x 720: gap 9, t 144, row target x = (400 - 36 - 576)/4 = -53, so the
    // row starts at -106 and settles 9 short of the target, at -62.
    use_size(400, 720);
    compute_menu_layout();
    EXPECT_EQ(g_menu_layout.row_x, -106);
    for (int i = 0; i < 300; ++i)
        menu_frame(false);
    EXPECT_EQ(g_menu_layout.row_x, -62);
}

// --- choosing an item ----------------------------------------------------------------

TEST_F(ScreenTest, AClickSelectsOnlyTheItemStrictlyUnderThePointer)
{
    give_items_pictures();
    compute_menu_layout();
    for (int i = 0; i < 300; ++i)
        menu_frame(false);
    const MenuLayout settled = g_menu_layout;
    // Settled at 1280 x 720: side 163, row at (294, 279), items every
    // 163 + 29 = 192: item 0 from x 294, item 1 from 486, item 3 from 870.
    struct Case {
        const char* name;
        int32_t x, y, button;
        bool fading;
        int missing;  // item whose picture is taken away, or -1
        int32_t selected;
    };
    const Case cases[] = {
        {"inside item 1", 567, 360, 1, false, -1, ITEM_VIEW},
        {"inside item 3", 950, 300, 1, false, -1, ITEM_EXIT},
        {"inside item 0, near its corner", 295, 280, 1, false, -1, ITEM_PLAY},
        {"button up", 567, 360, 0, false, -1, ITEM_NONE},
        {"fading menu ignores clicks", 567, 360, 1, true, -1, ITEM_NONE},
        {"left edge is outside", 486, 360, 1, false, -1, ITEM_NONE},
        {"top edge is outside", 567, 279, 1, false, -1, ITEM_NONE},
        {"right edge is outside", 649, 360, 1, false, -1, ITEM_NONE},
        {"between items 0 and 1", 470, 360, 1, false, -1, ITEM_NONE},
        {"below the row", 567, 500, 1, false, -1, ITEM_NONE},
        {"item without picture", 567, 360, 1, false, 1, ITEM_NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_menu_layout = settled;
        g_selected_item.store(ITEM_NONE);
        g_mouse_x.store(c.x);
        g_mouse_y.store(c.y);
        g_left_button.store(c.button);
        ID2D1Bitmap* removed = nullptr;
        if (c.missing >= 0) {
            removed = g_bmp_menu[c.missing];
            g_bmp_menu[c.missing] = nullptr;
        }
        menu_frame(c.fading);
        if (removed)
            g_bmp_menu[c.missing] = removed;
        EXPECT_EQ(g_selected_item.load(), c.selected);
    }
}

// --- fading out ------------------------------------------------------------------------

TEST_F(ScreenTest, FadeOutEndsOnTheTenthFrameAndAsksOnceToCloseAfterExit)
{
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "exit chosen" : "other item");
        compute_menu_layout();
        for (int i = 0; i < 300; ++i)
            menu_frame(false);
        g_screen_state.store(SCREEN_MENU_FADING);
        g_quit_requested.store(quit);
        count_close_requests();
        // About 0.81 falls by 0.1 a frame: 0 after 9 frames, then the state moves on.
        for (int frame = 1; frame <= 9; ++frame) {
            menu_frame(true);
            EXPECT_EQ(g_screen_state.load(), SCREEN_MENU_FADING) << "frame " << frame;
        }
        EXPECT_EQ(g_menu_layout.menu_alpha, 0.0f);
        EXPECT_EQ(count_close_requests(), 0);
        menu_frame(true);
        EXPECT_EQ(g_screen_state.load(), SCREEN_STREAM);
        EXPECT_EQ(count_close_requests(), quit ? 1 : 0);
        g_screen_state.store(SCREEN_MENU);
    }
}

}  // namespace
