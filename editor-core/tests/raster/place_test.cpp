/*
 * Exercises placing a raster in a document and turning a document rectangle into 8-bit RGBA.
 * Placement takes its resampler and its RGB-to-ink transform as arguments, so simple local
 * functions stand in and the expected values can be worked out by hand. The rectangle tests go the
 * other way, feeding stored 16-bit planes, an optional K plane and an optional mask through the
 * ink-to-RGB function. No state passes between the tests.
 */
#include "raster/place.hpp"

#include <gtest/gtest.h>

#include "raster/build.hpp"

namespace {

using color::ColorMode;
using color::WorkingSpace;
using raster::Rgba16;
using Px = std::array<std::uint8_t, 4>;

// Nearest-neighbour stand-in for the resampler.
raster::Rgba16Raster nearest(const raster::Rgba16Raster& src, std::uint64_t w, std::uint64_t h) {
  // Integer division floors, so the source index stays below the source size. From 400 to 300
  // columns, x = 299 reads column 299 * 400 / 300 = 398.
  return raster::build_tiles(w, h, Rgba16{}, [&](std::uint64_t x, std::uint64_t y) {
    return src.get(x * src.width() / w, y * src.height() / h);
  });
}

// Inks: CMY = 1 - RGB, K = 0.5 everywhere; and back, RGB = (1 - c)(1 - k).
bool to_cmyk(std::span<const float> in, std::span<float> out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[4 * i + c] = 1.0f - in[3 * i + c];
    out[4 * i + 3] = 0.5f;
  }
  return true;
}
bool to_rgb(std::span<const float> in, std::span<float> out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c)
      out[3 * i + c] = (1.0f - in[4 * i + c]) * (1.0f - in[4 * i + 3]);
  return true;
}

Px place_px(const raster::ByteImage& img, std::uint64_t x, std::uint64_t y) {
  // The image is addressed from the rectangle's own corner, not in document coordinates: for a
  // rectangle starting at column 250, x = 6 here is document column 256.
  const std::size_t i = (y * img.width + x) * 4;
  return {img.bytes[i], img.bytes[i + 1], img.bytes[i + 2], img.bytes[i + 3]};
}

TEST(RasterPlace, RgbDocumentKeepsColoursAndCentres) {
  const Rgba16 c{1000, 20000, 40000, 65535};
  // The source fits, so it keeps its size and is centred: (1000 - 10) / 2 = 495 and (800 - 10) / 2
  // = 395. It covers columns 495 to 504 and rows 395 to 404, and column 494 is the first one left
  // transparent.
  const auto placed = raster::place_in_document_rgba16(raster::new_rgba16(10, 10, c), 42, 1000, 800,
                                                       WorkingSpace::AdobeRgb, ColorMode::Rgb,
                                                       "Layer 3", nearest, to_cmyk);
  EXPECT_EQ(placed.name, "Layer 3");
  EXPECT_EQ(placed.doc_id, 42u);
  EXPECT_EQ(placed.mode, ColorMode::Rgb);
  EXPECT_EQ(placed.space, WorkingSpace::AdobeRgb);
  EXPECT_FALSE(placed.k_plane.has_value());
  EXPECT_EQ(placed.pixels.width(), 1000u);
  EXPECT_EQ(placed.pixels.height(), 800u);
  EXPECT_EQ(placed.pixels.get(495, 395), c);
  EXPECT_EQ(placed.pixels.get(504, 404), c);
  EXPECT_EQ(placed.pixels.get(494, 395), (Rgba16{0, 0, 0, 0}));
}

TEST(RasterPlace, CmykDocumentGetsTwoCanvasPlanes) {
  // Larger than the canvas: shrunk to 300 x 75 and placed at (0, 112).
  const auto placed = raster::place_in_document_rgba16(
      raster::new_rgba16(400, 100, {65535, 0, 32768, 30000}), 7, 300, 300, WorkingSpace::Srgb,
      ColorMode::Cmyk, "cmyk", nearest, to_cmyk);
  // An assertion that stops the test, because the lines below dereference the optional.
  ASSERT_TRUE(placed.k_plane.has_value());
  for (const auto* r : {&placed.pixels, &*placed.k_plane}) {
    EXPECT_EQ(r->width(), 300u);
    EXPECT_EQ(r->height(), 300u);
  }
  // Planes hold 1 - ink. Red 65535 becomes 0 ink in to_cmyk and is stored as 65535 again, so the
  // CMY plane shows the source numbers unchanged.
  EXPECT_EQ(placed.pixels.get(0, 112), (Rgba16{65535, 0, 32768, 30000}));
  // K ink 0.5 is stored as 0.5 * 65535 = 32767.5, rounded to 32768 and repeated in the three
  // colour lanes. (299, 186) is the last placed pixel, since 112 + 75 - 1 = 186.
  EXPECT_EQ(placed.k_plane->get(299, 186), (Rgba16{32768, 32768, 32768, 30000}));
  EXPECT_EQ(placed.k_plane->get(0, 111), (Rgba16{0, 0, 0, 0}));
  // The rows lie on both sides of each edge of the placed band. Both planes must carry the same
  // alpha, inside and outside it.
  for (std::uint64_t y : {0u, 111u, 112u, 186u, 187u, 299u})
    EXPECT_EQ(placed.pixels.get(150, y)[3], placed.k_plane->get(150, y)[3]);
}

TEST(RasterPlace, RectangleToBytes) {
  auto src = raster::new_rgba16(300, 20, {65535, 32768, 128, 65535});
  src.tile_mut(1)[0] = {0, 65535, 0, 65535};  // (256, 0)
  // The rectangle crosses the tile border at column 256, so its rows are gathered from two tiles.
  const raster::Rect r{250, 0, 260, 4};
  // An empty rectangle gives no bytes.
  const auto none = raster::rgba16_rect_to_rgba8(src, nullptr, ColorMode::Rgb, WorkingSpace::Srgb,
                                                 {5, 5, 5, 9}, nullptr, to_rgb);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->bytes.empty());

  // sRGB: the bytes are the quantised values; the mask pairs in document coordinates.
  auto mask = raster::new_mask(300, 20, 65535);
  mask.tile_mut(0)[250] = 32768;  // (250, 0)
  const auto img = raster::rgba16_rect_to_rgba8(src, nullptr, ColorMode::Rgb, WorkingSpace::Srgb, r,
                                                &mask, to_rgb);
  ASSERT_TRUE(img.has_value());
  EXPECT_EQ(img->width, 10u);
  EXPECT_EQ(img->bytes.size(), 10u * 4 * 4);
  // 32768 * 255 / 65535 is just over 127.5 and gives 128, while 128 * 255 / 65535 is about 0.498
  // and gives 0. The mask value 32768 halves the alpha in the same way.
  EXPECT_EQ(place_px(*img, 0, 0), (Px{255, 128, 0, 128}));
  EXPECT_EQ(place_px(*img, 1, 0), (Px{255, 128, 0, 255}));
  EXPECT_EQ(place_px(*img, 6, 0), (Px{0, 255, 0, 255}));

  // CMYK without a K plane goes through the mode formulas (which only clamp).
  const auto cmyk = raster::rgba16_rect_to_rgba8(src, nullptr, ColorMode::Cmyk, WorkingSpace::Srgb,
                                                 r, nullptr, to_rgb);
  EXPECT_EQ(place_px(*cmyk, 0, 0), (Px{255, 128, 0, 255}));
  // With a K plane: through the transform. K stored 32768 is about half ink.
  const auto k = raster::new_rgba16(300, 20, {32768, 32768, 32768, 65535});
  const auto with_k = raster::rgba16_rect_to_rgba8(src, &k, ColorMode::Cmyk, WorkingSpace::Srgb, r,
                                                   nullptr, to_rgb);
  // Red has no cyan ink, so it gives 1 * 0.5, or 128. Green is about 0.5 * 0.5 = 0.25, which is
  // 63.75 and rounds to 64.
  EXPECT_EQ(place_px(*with_k, 0, 0), (Px{128, 64, 0, 255}));

  // A rectangle past the source is clipped to it.
  const auto clipped = raster::rgba16_rect_to_rgba8(
      src, nullptr, ColorMode::Rgb, WorkingSpace::Srgb, {290, 15, 400, 40}, nullptr, to_rgb);
  // Columns 290 to 299 and rows 15 to 19 remain of the 110 x 25 asked for.
  EXPECT_EQ(clipped->width, 10u);
  EXPECT_EQ(clipped->height, 5u);

  // Another working space goes to sRGB through the engine: white stays white.
  const auto white = raster::rgba16_rect_to_rgba8(
      raster::new_rgba16(4, 4, {65535, 65535, 65535, 65535}), nullptr, ColorMode::Gray,
      WorkingSpace::ProPhoto, {0, 0, 4, 4}, nullptr, to_rgb);
  EXPECT_EQ(place_px(*white, 3, 3), (Px{255, 255, 255, 255}));
}

}  // namespace
