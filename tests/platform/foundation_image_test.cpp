// Image decoding (png, gif, jpg through SDL2_image) and PNG encoding.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>
#include <cairo.h>

#include <atomic>
#include <filesystem>

#include "platform/foundation/Base64.h"
#include "platform/graphics/Image.h"
#include "support/TempDir.h"

using namespace kvn;

namespace {
uint32_t pixel(const ImageRef& img, int x, int y) {
    cairo_surface_flush(img->surface());
    auto* row = cairo_image_surface_get_data(img->surface()) + y * cairo_image_surface_get_stride(img->surface());
    return reinterpret_cast<const uint32_t*>(row)[x];
}
}  // namespace

TEST(Image, PngRoundTripKeepsPremultipliedPixels) {
    auto img = Image::create(3, 2);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(img, 0, 0), 0u);   // starts transparent
    cairo_t* cr = cairo_create(img->surface());
    cairo_set_source_rgba(cr, 1, 0, 0, 1);
    cairo_rectangle(cr, 0, 0, 1, 1);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
    cairo_rectangle(cr, 1, 0, 1, 1);
    cairo_fill(cr);
    cairo_destroy(cr);

    auto png = img->pngData();
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    auto back = Image::fromData(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 3);
    EXPECT_EQ(back->height(), 2);
    EXPECT_EQ(pixel(back, 0, 0), 0xFFFF0000u);
    uint32_t half = pixel(back, 1, 0);
    EXPECT_NEAR(double(half >> 24), 128, 1);
    EXPECT_NEAR(double(half & 0xFF), 128, 1);   // premultiplied blue
    EXPECT_EQ(pixel(back, 2, 1), 0u);

    test::TempDir dir;
    ASSERT_TRUE(img->writePng(dir.file("x.png")));
    auto fromFile = Image::fromFile(dir.file("x.png"));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(pixel(fromFile, 0, 0), 0xFFFF0000u);
}

TEST(Image, DecodesGifAndJpeg) {
    // A 1x1 GIF with one red pixel.
    auto gif = base64::decode("R0lGODlhAQABAPAAAP8AAP///yH5BAAAAAAALAAAAAABAAEAAAICRAEAOw==");
    ASSERT_TRUE(gif);
    auto g = Image::fromData(*gif);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width(), 1);
    EXPECT_EQ(pixel(g, 0, 0), 0xFFFF0000u);

    // The classic transparent 1x1 GIF: its colour key becomes alpha 0.
    auto clear = Image::fromData(*base64::decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"));
    ASSERT_TRUE(clear);
    EXPECT_EQ(pixel(clear, 0, 0) >> 24, 0u);

    // A JPEG written by SDL2_image itself.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 16, 8, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 200, 0, 255));
    test::TempDir dir;
    std::string path = dir.file("x.jpg");
    ASSERT_EQ(IMG_SaveJPG(s, path.c_str(), 90), 0) << IMG_GetError();
    SDL_FreeSurface(s);
    auto j = Image::fromFile(path);
    ASSERT_TRUE(j);
    EXPECT_EQ(j->width(), 16);
    EXPECT_EQ(j->height(), 8);
    uint32_t p = pixel(j, 3, 3);
    EXPECT_EQ(p >> 24, 0xFFu);
    EXPECT_NEAR(double((p >> 8) & 0xFF), 200, 4);
}

TEST(Image, NonImagesGiveNone) {
    EXPECT_FALSE(Image::fromData(std::string()));
    EXPECT_FALSE(Image::fromData(std::string("<html>not found</html>")));
    EXPECT_FALSE(Image::fromData(std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)));   // truncated PNG
    EXPECT_FALSE(Image::fromFile("/nonexistent/file.png"));
    // Formats other than png, gif and jpg are not handed to a decoder.
    EXPECT_FALSE(Image::fromData(std::string(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" height=\"4\"/></svg>")));
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 32, SDL_PIXELFORMAT_RGBA32);
    test::TempDir dir;
    ASSERT_EQ(SDL_SaveBMP(s, dir.file("x.bmp").c_str()), 0);
    SDL_FreeSurface(s);
    EXPECT_FALSE(Image::fromFile(dir.file("x.bmp")));
    EXPECT_FALSE(Image::create(0, 5));
    // A PNG whose header declares 100000 x 100000 pixels is refused before decoding.
    auto png = Image::create(1, 1)->pngData();
    png[16] = 0; png[17] = 1; png[18] = 0x86; png[19] = 0xA0;
    png[20] = 0; png[21] = 1; png[22] = 0x86; png[23] = 0xA0;
    EXPECT_FALSE(Image::fromData(png));
}

// Pictures decoded ahead (the start-up's skins): fromFile hands out what the
// file holds when it is asked for, whether the copy decoded ahead still
// matches it or not, and each copy only once.
TEST(Image, PrefetchedFilesGiveWhatTheFileHoldsWhenAskedFor) {
    test::TempDir dir;
    auto solid = [](uint32_t argb, int w) {
        auto img = Image::create(w, 1);
        cairo_t* cr = cairo_create(img->surface());
        cairo_set_source_rgba(cr, ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0, 1);
        cairo_paint(cr);
        cairo_destroy(cr);
        return img;
    };
    const std::string kept = dir.file("kept.png"), rewritten = dir.file("rewritten.png"), broken = dir.file("broken.png"),
                      removed = dir.file("removed.png"), missing = dir.file("missing.png");
    ASSERT_TRUE(solid(0xFFFF0000, 1)->writePng(kept));
    ASSERT_TRUE(solid(0xFFFF0000, 1)->writePng(rewritten));
    ASSERT_TRUE(solid(0xFFFF0000, 1)->writePng(removed));
    dir.write("broken.png", "\x89PNG\r\n\x1a\n not really");

    std::atomic<bool> stop{false};
    Image::prefetch({kept, rewritten, broken, removed, missing}, stop);
    // Changed after it was decoded ahead: a wider picture in the file now.
    ASSERT_TRUE(solid(0xFF0000FF, 2)->writePng(rewritten));
    std::filesystem::remove(removed);

    auto a = Image::fromFile(kept);
    ASSERT_TRUE(a);
    EXPECT_EQ(pixel(a, 0, 0), 0xFFFF0000u);
    auto again = Image::fromFile(kept);   // handed out once: a fresh picture now
    ASSERT_TRUE(again);
    EXPECT_NE(a, again);
    EXPECT_EQ(pixel(again, 0, 0), 0xFFFF0000u);
    auto b = Image::fromFile(rewritten);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), 2);
    EXPECT_EQ(pixel(b, 1, 0), 0xFF0000FFu);
    EXPECT_FALSE(Image::fromFile(broken));
    EXPECT_FALSE(Image::fromFile(removed));
    EXPECT_FALSE(Image::fromFile(missing));

    // Stopped before it began: nothing is held back, fromFile decodes.
    std::atomic<bool> stopped{true};
    Image::prefetch({kept}, stopped);
    auto c = Image::fromFile(kept);
    ASSERT_TRUE(c);
    EXPECT_EQ(pixel(c, 0, 0), 0xFFFF0000u);
    Image::dropPrefetched();
}
