// The main menu: rotating gear, logo and four image items that animate in,
// brighten on hover and fade out after a click; also the layout that the
// stream screen's overlays use.
//   compute_menu_layout   fill g_menu_layout from the window size; restarts
//                         the entrance animation
//   draw_main_menu        one menu frame on the render thread (fading: the
//                         menu is on its way out and ignores clicks)
#pragma once
#include <cstdint>

struct MenuLayout {
    float menu_alpha;
    int32_t gap;
    int32_t margin;
    int32_t item_size;
    int32_t item_target_size;
    int32_t logo_size;
    int32_t logo_x;
    int32_t logo_y;
    int32_t row_target_x;
    int32_t row_target_y;
    int32_t row_x;
    int32_t row_y;
    int32_t icon_x;
    int32_t icon_y;
    int32_t icon_size;
    int32_t button_x;
    int32_t button_y;
    int32_t button_size;
    int32_t spinner_ring_width;
};

// Render thread only.
extern MenuLayout g_menu_layout;

void compute_menu_layout();
void draw_main_menu(bool fading);
