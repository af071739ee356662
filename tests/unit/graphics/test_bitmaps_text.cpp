/*
 * Exercises the gfx layer against a real Direct2D canvas: shared factories, DC render targets,
 * bitmaps built from pixel memory or loaded from image files, and text drawn through a current
 * text format. Each drawing test runs in the same order: it makes a D2dCanvas and checks ready(),
 * begins with a clear colour, draws, requires end() to return S_OK, and then reads pixels back
 * with the top byte masked off. The test releases each bitmap and format itself once drawing is
 * done. The current text format is global state, so the text tests set it back to null before
 * releasing their format.
 */
#include <gtest/gtest.h>
#include <cstdint>
#include "d2d_canvas.h"
#include "graphics/gfx.h"
#include "../support/scratch_dir.h"

namespace {

const D2D1_COLOR_F BLACK = {0.0f, 0.0f, 0.0f, 1.0f};
const D2D1_COLOR_F WHITE = {1.0f, 1.0f, 1.0f, 1.0f};

// Fills a destination rectangle the size of the bitmap at full opacity with nearest-neighbour
// sampling, so each read-back pixel equals exactly one bitmap pixel and is never blended with its
// neighbours.
void draw_at_origin(D2dCanvas& canvas, ID2D1Bitmap* bitmap, float width, float height)
{
    D2D1_RECT_F dest = {0.0f, 0.0f, width, height};
    canvas.target()->DrawBitmap(bitmap, &dest, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, nullptr);
}

// --- factories and targets -------------------------------------------------------

TEST(GfxFactories, AreMadeOnceAndShared)
{
    ID2D1Factory* first = gfx_create_d2d_factory(nullptr);
    ASSERT_NE(first, nullptr);
    // A different, non-null window argument must still give back the first factory, so the
    // argument does not select a new one.
    EXPECT_EQ(gfx_create_d2d_factory(reinterpret_cast<HWND>(static_cast<intptr_t>(0x1234))), first);
    IDWriteFactory* dwrite = gfx_create_dwrite_factory();
    ASSERT_NE(dwrite, nullptr);
    EXPECT_EQ(gfx_create_dwrite_factory(), dwrite);
    IWICImagingFactory* wic = gfx_create_wic_factory();
    ASSERT_NE(wic, nullptr);
    EXPECT_EQ(gfx_create_wic_factory(), wic);
}

TEST(GfxDcRenderTarget, NullDeviceContextGivesNoTargetAndEveryCallANewOne)
{
    // Makes sure the shared factory exists before render targets are requested.
    ASSERT_NE(gfx_create_d2d_factory(nullptr), nullptr);
    // A null device context gives no target at all rather than a half-made one.
    EXPECT_EQ(gfx_create_dc_render_target(nullptr), nullptr);
    D2dCanvas a(8, 8);
    D2dCanvas b(8, 8);
    ASSERT_TRUE(a.ready());
    ASSERT_TRUE(b.ready());
    // Two canvases made from the one shared factory must still hold distinct targets.
    EXPECT_NE(a.target(), b.target());
}

// --- bitmaps from pixel memory -----------------------------------------------------

TEST(GfxBitmapMemory, RejectsEmptyOrMissingPixels)
{
    D2dCanvas canvas(4, 4);
    ASSERT_TRUE(canvas.ready());
    uint32_t pixels[4] = {};
    struct Case {
        const void* pixels;
        int32_t width, height;
    };
    // Null pixels, zero width, zero height, negative width and negative height: every one of them
    // must be refused by both pixel layouts.
    const Case cases[] = {{nullptr, 2, 2}, {pixels, 0, 2}, {pixels, 2, 0}, {pixels, -2, 2}, {pixels, 2, -1}};
    for (const Case& c : cases) {
        ID2D1Bitmap* bitmap = nullptr;
        EXPECT_FALSE(gfx_create_bitmap_bgrx(c.pixels, c.width, c.height, &bitmap));
        EXPECT_FALSE(gfx_create_bitmap_bgra(c.pixels, c.width, c.height, &bitmap));
        // The out pointer must stay null after both failed calls, so a caller can test it instead
        // of the return value.
        EXPECT_EQ(bitmap, nullptr);
    }
}

TEST(GfxBitmapMemory, BgrxIsOpaqueWhateverTheFourthByteAndOwnsItsPixels)
{
    D2dCanvas canvas(2, 1);
    ASSERT_TRUE(canvas.ready());
    // 0xAARRGGBB in memory order B, G, R, A; the fourth byte is junk.
    uint32_t pixels[2] = {0x00204080u, 0x7fc01008u};
    ID2D1Bitmap* bitmap = nullptr;
    ASSERT_TRUE(gfx_create_bitmap_bgrx(pixels, 2, 1, &bitmap));
    ASSERT_NE(bitmap, nullptr);
    // The bitmap must have copied the pixels: the video ring reuses its slot.
    pixels[0] = pixels[1] = 0xffffffffu;
    canvas.begin(WHITE);
    draw_at_origin(canvas, bitmap, 2.0f, 1.0f);
    ASSERT_EQ(canvas.end(), S_OK);
    bitmap->Release();
    // 0x00204080 lies in memory as B=0x80, G=0x40, R=0x20, X=0x00; read back and masked it is
    // 0x204080 again, drawn unblended over white even though the fourth byte is zero.
    EXPECT_EQ(canvas.pixel(0, 0) & 0xffffffu, 0x204080u);
    // The second pixel's fourth byte, 0x7f, would blend toward white if it were treated as alpha,
    // so an exact match shows that it was ignored.
    EXPECT_EQ(canvas.pixel(1, 0) & 0xffffffu, 0xc01008u);
}

TEST(GfxBitmapMemory, BgraHonoursPremultipliedAlpha)
{
    D2dCanvas canvas(2, 1);
    ASSERT_TRUE(canvas.ready());
    // A fully transparent pixel and a half-transparent red (premultiplied).
    uint32_t pixels[2] = {0x00000000u, 0x80800000u};
    ID2D1Bitmap* bitmap = nullptr;
    ASSERT_TRUE(gfx_create_bitmap_bgra(pixels, 2, 1, &bitmap));
    canvas.begin(WHITE);
    draw_at_origin(canvas, bitmap, 2.0f, 1.0f);
    ASSERT_EQ(canvas.end(), S_OK);
    bitmap->Release();
    EXPECT_EQ(canvas.pixel(0, 0) & 0xffffffu, 0xffffffu) << "transparent pixel leaves the background";
    // Red over white: 0x80 + (1 - 0x80/255) * 0xff = 0xff; green and blue: 0x7f.
    EXPECT_EQ(channel_red(canvas.pixel(1, 0)), 0xff);
    // Green and blue are 0 in the source, giving 0 + (1 - 0x80/255) * 0xff ≈ 0x7f; the tolerance
    // of 1 covers rounding.
    EXPECT_NEAR(channel_green(canvas.pixel(1, 0)), 0x7f, 1);
    EXPECT_NEAR(channel_blue(canvas.pixel(1, 0)), 0x7f, 1);
}

// --- bitmaps from files ------------------------------------------------------------

TEST(GfxBitmapFile, LoadsPngAsPremultipliedPixels)
{
    ScratchDir scratch;
    D2dCanvas canvas(3, 1);
    ASSERT_TRUE(canvas.ready());
    // Straight alpha in the file: opaque blue, opaque green, half-transparent red.
    const uint32_t file_pixels[3] = {0xff0000ffu, 0xff00ff00u, 0x80ff0000u};
    ASSERT_TRUE(write_png(L"image.png", 3, 1, file_pixels));
    ID2D1Bitmap* bitmap = nullptr;
    ASSERT_TRUE(gfx_load_bitmap_file(L"image.png", &bitmap));
    ASSERT_NE(bitmap, nullptr);
    // The loaded bitmap keeps the file's pixel size of 3 by 1.
    D2D1_SIZE_U size = bitmap->GetPixelSize();
    EXPECT_EQ(size.width, 3u);
    EXPECT_EQ(size.height, 1u);
    // A black background adds nothing under the blend, so each read-back channel equals the
    // premultiplied source channel.
    canvas.begin(BLACK);
    draw_at_origin(canvas, bitmap, 3.0f, 1.0f);
    ASSERT_EQ(canvas.end(), S_OK);
    bitmap->Release();
    EXPECT_EQ(canvas.pixel(0, 0) & 0xffffffu, 0x0000ffu);
    EXPECT_EQ(canvas.pixel(1, 0) & 0xffffffu, 0x00ff00u);
    // Over black a correctly premultiplied half red stays half red; treating
    // the file's straight alpha as premultiplied would give full red.
    EXPECT_NEAR(channel_red(canvas.pixel(2, 0)), 0x80, 2);
    EXPECT_EQ(channel_green(canvas.pixel(2, 0)), 0);
}

TEST(GfxBitmapFile, MissingOrUnreadableFileLeavesTheCallersPointer)
{
    ScratchDir scratch;
    D2dCanvas canvas(2, 2);
    ASSERT_TRUE(canvas.ready());
    ScratchDir::write_file("not-an-image.png", "plain text, not a picture");
    // The three paths cover a file that does not exist, a file that exists but is not an image,
    // and a file in a directory that does not exist.
    const wchar_t* paths[] = {L"no-such-file.png", L"not-an-image.png", L"./res/missing/menu1.png"};
    for (const wchar_t* path : paths) {
        ID2D1Bitmap* bitmap = nullptr;
        EXPECT_FALSE(gfx_load_bitmap_file(path, &bitmap));
        EXPECT_EQ(bitmap, nullptr);
    }
}

// --- text ----------------------------------------------------------------------------

TEST(GfxText, NeedsACurrentFormat)
{
    D2dCanvas canvas(16, 16);
    ASSERT_TRUE(canvas.ready());
    ASSERT_NE(gfx_create_dwrite_factory(), nullptr);
    IDWriteTextFormat* format = gfx_create_text_format(L"Tahoma", 12.0f, L"en-us");
    ASSERT_NE(format, nullptr);
    EXPECT_FLOAT_EQ(format->GetFontSize(), 12.0f);

    canvas.begin(BLACK);
    // With no current format, drawing must fail instead of drawing with a default.
    gfx_set_text_format(nullptr);
    EXPECT_FALSE(gfx_draw_text(0, 0, L"x", 255, 255, 255, 1.0f));
    gfx_set_text_format(format);
    EXPECT_EQ(gfx_get_text_format(), format);
    // An empty string still counts as success, as does zero opacity on the next line; the pixel
    // scan below checks that neither one painted.
    EXPECT_TRUE(gfx_draw_text(0, 0, L"", 255, 255, 255, 1.0f));
    EXPECT_TRUE(gfx_draw_text(0, 0, L"x", 255, 255, 255, 0.0f));
    ASSERT_EQ(canvas.end(), S_OK);
    // Neither the empty string nor the invisible text leaves a mark.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(canvas.pixel(x, y) & 0xffffffu, 0u) << x << "," << y;
    // The format is global, so it is cleared before release; otherwise later tests would see a
    // freed format.
    gfx_set_text_format(nullptr);
    format->Release();
}

// The drawing test needs glyphs, not a particular face: it takes any family
// that the system collection holds (a bare Wine prefix has no Tahoma).
bool first_system_family(IDWriteFactory* factory, wchar_t* name, UINT32 capacity)
{
    IDWriteFontCollection* fonts = nullptr;
    // FALSE asks for the collection as it is, without checking for font updates.
    if (factory->GetSystemFontCollection(&fonts, FALSE) != S_OK)
        return false;
    bool found = false;
    IDWriteFontFamily* family = nullptr;
    IDWriteLocalizedStrings* names = nullptr;
    // Each step runs only when the one before succeeded, so family or names may still be null when
    // the chain stops early.
    if (fonts->GetFontFamilyCount() > 0 && fonts->GetFontFamily(0, &family) == S_OK &&
        family->GetFamilyNames(&names) == S_OK)
        found = names->GetString(0, name, capacity) == S_OK;
    // Releases in reverse order of acquisition; the null checks cover a chain that stopped part
    // way.
    if (names)
        names->Release();
    if (family)
        family->Release();
    fonts->Release();
    return found;
}

TEST(GfxText, DrawsInTheGivenColourAtTheGivenPoint)
{
    const int32_t size = 64;
    D2dCanvas canvas(size, size);
    ASSERT_TRUE(canvas.ready());
    IDWriteFactory* dwrite = gfx_create_dwrite_factory();
    ASSERT_NE(dwrite, nullptr);
    wchar_t family[LF_FACESIZE * 2] = {};
    ASSERT_TRUE(first_system_family(dwrite, family, LF_FACESIZE * 2)) << "no font installed";
    IDWriteTextFormat* format = gfx_create_text_format(family, 40.0f, L"en-us");
    ASSERT_NE(format, nullptr);
    gfx_set_text_format(format);
    canvas.begin(BLACK);
    // Grayscale antialiasing keeps the glyph edges in the green channel alone; subpixel
    // antialiasing could tint red or blue and fail the per-pixel checks below.
    canvas.target()->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    // The text starts at x = 32 on a 64-pixel canvas, so every lit pixel must lie in the right
    // half.
    EXPECT_TRUE(gfx_draw_text(32, 8, L"MW", 0, 255, 0, 1.0f));
    ASSERT_EQ(canvas.end(), S_OK);
    gfx_set_text_format(nullptr);
    format->Release();

    int lit = 0;
    for (int32_t y = 0; y < size; ++y) {
        for (int32_t x = 0; x < size; ++x) {
            uint32_t p = canvas.pixel(x, y);
            // Black background: any pixel with no green is untouched by the text.
            if (channel_green(p) == 0)
                continue;
            ++lit;
            EXPECT_GE(x, 32) << "text starts at its x";
            EXPECT_EQ(channel_red(p), 0);
            EXPECT_EQ(channel_blue(p), 0);
        }
    }
    // More than 20 lit pixels shows that glyphs were actually rasterised and not just a stray
    // pixel.
    EXPECT_GT(lit, 20) << "no glyph reached the target";
}

}  // namespace
