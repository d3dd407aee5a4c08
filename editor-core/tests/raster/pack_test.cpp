/*
 * Turns rasters into 8-bit RGBA bytes and checks them in two groups: the display path, which
 * converts to sRGB, dithers and may mark out-of-gamut colours, and the plain packers, which round
 * and can apply a mask. Further tests cover byte counts for empty and overflowing sizes, widening
 * of 16-bit tiles, and placing an image centred on a canvas. Most expected bytes are worked out by
 * hand; the rest come from a second route that has to agree, such as the float kernel against the
 * 16-bit one.
 */
#include "raster/pack.hpp"

#include "cmyk/mod.hpp"
#include "num.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace {

using color::WorkingSpace;
using raster::ByteImage;
using raster::Rgba;
using raster::Rgba16;

// Rows are packed without padding, four bytes a pixel: in an 8-wide image, pixel (1, 2) starts at
// byte (2 * 8 + 1) * 4 = 68. Nothing checks the range, so x and y must lie inside the image.
std::array<std::uint8_t, 4> px(const ByteImage& img, std::uint64_t x, std::uint64_t y) {
  const std::size_t i = (y * img.width + x) * 4;
  return {img.bytes[i], img.bytes[i + 1], img.bytes[i + 2], img.bytes[i + 3]};
}

using Px = std::array<std::uint8_t, 4>;

// Passes no K plane, so CMYK tests call `display_rgba8_with` themselves.
std::expected<ByteImage, raster::Error> show(const raster::RgbaRaster& r, WorkingSpace s, bool warn,
                                             color::ColorMode m = color::ColorMode::Rgb) {
  return color::display_rgba8_with(r, nullptr, m, s, warn);
}

TEST(RasterPack, DisplayOfSrgbDitherPattern) {
  const auto img =
      show(raster::new_rgba(8, 4, {1.0f, 0.5f, 0.0f, 1.0f}), WorkingSpace::Srgb, false);
  ASSERT_TRUE(img.has_value());
  ASSERT_EQ(img->bytes.size(), 8u * 4 * 4);
  // 0.5 scales to 127.5, so the dither offset alone decides between 127 and 128.
  EXPECT_EQ(px(*img, 0, 0), (Px{255, 127, 0, 255}));
  EXPECT_EQ(px(*img, 1, 0), (Px{255, 128, 0, 255}));
  // Non-finite values end in defined bytes.
  auto odd = raster::new_rgba(2, 1, {std::numeric_limits<float>::quiet_NaN(), -1.0f, 7.0f, 0.5f});
  odd.tile_mut(0)[1] = {std::numeric_limits<float>::infinity(), 0.0f,
                        std::numeric_limits<float>::quiet_NaN(), 2.0f};
  for (const auto s : color::ALL_SPACES) {
    const auto o = show(odd, s, false);
    // Alpha is rounded, not dithered: 0.5 gives 128 here, where a colour value of 0.5 gives 127 at
    // the same position.
    EXPECT_EQ(px(*o, 0, 0)[3], 128);
    EXPECT_EQ(px(*o, 1, 0)[3], 255);
  }
  // NaN and negative values end at 0, and 7.0 is held at 255.
  EXPECT_EQ(px(*show(odd, WorkingSpace::Srgb, false), 0, 0), (Px{0, 0, 255, 128}));
  // 1.0 gives 255 under every offset; 0.5 gives 128 exactly where the dither value is 8 or more.
  for (std::uint64_t y = 0; y < 4; ++y) {
    for (std::uint64_t x = 0; x < 8; ++x) {
      const Px p = px(*img, x, y);
      EXPECT_EQ(p[0], 255);
      // The 4 x 4 dither pattern repeats over the image: pixel (6, 3) reads entry 3 * 4 + 2 = 14.
      EXPECT_EQ(p[1], color::DITHER[(y % 4) * 4 + x % 4] >= 8 ? 128 : 127) << x << "," << y;
    }
  }
}

TEST(RasterPack, DisplayConversionAndGamutWarning) {
  // Opaque ProPhoto white reaches 255 after any offset (never 256).
  const auto white = show(raster::new_rgba(4, 4, {1, 1, 1, 1}), WorkingSpace::ProPhoto, true);
  ASSERT_TRUE(white.has_value());
  for (std::uint64_t y = 0; y < 4; ++y)
    for (std::uint64_t x = 0; x < 4; ++x) EXPECT_EQ(px(*white, x, y), (Px{255, 255, 255, 255}));

  // ProPhoto green lies far outside sRGB.
  auto r = raster::new_rgba(3, 1, {0, 1, 0, 1});
  // Same green with alpha 0 and then 0.5. The warning grey replaces a colour only where alpha is
  // above zero, and it leaves alpha alone.
  r.tile_mut(0)[1] = {0, 1, 0, 0};
  r.tile_mut(0)[2] = {0, 1, 0, 0.5f};
  const auto warned = show(r, WorkingSpace::ProPhoto, true);
  ASSERT_TRUE(warned.has_value());
  EXPECT_EQ(px(*warned, 0, 0), (Px{128, 128, 128, 255}));
  EXPECT_EQ(px(*warned, 2, 0), (Px{128, 128, 128, 128}));
  const Px transparent = px(*warned, 1, 0);
  EXPECT_EQ(transparent[3], 0);
  EXPECT_GT(transparent[1], 200);  // converted normally: a fitted green
  const auto plain = show(r, WorkingSpace::ProPhoto, false);
  EXPECT_EQ(px(*plain, 0, 0)[1], transparent[1]);
  // Red below 128 tells the fitted green from the warning grey, which is 128 in all three
  // channels.
  EXPECT_LT(px(*plain, 0, 0)[0], 128);

  // The u16 row kernel agrees with the float one on widened values.
  auto r16 = raster::new_rgba16(5, 2, {0, 0, 0, 65535});
  auto rf = raster::new_rgba(5, 2, {0, 0, 0, 1});
  const std::array<Rgba16, 5> vals = {{{65535, 0, 0, 65535},
                                       {1000, 40000, 60000, 30000},
                                       {32768, 32768, 32768, 65535},
                                       {0, 65535, 0, 65535},
                                       {12, 0, 65535, 0}}};
  for (std::uint64_t x = 0; x < 5; ++x) {
    r16.tile_mut(0)[x] = vals[x];
    rf.tile_mut(0)[x] = {vals[x][0] / 65535.0f, vals[x][1] / 65535.0f, vals[x][2] / 65535.0f,
                         vals[x][3] / 65535.0f};
  }
  const color::DisplayArgs args{true, &color::display_tables(WorkingSpace::AdobeRgb),
                                &color::encode_table(), false};
  std::vector<std::uint8_t> a(5 * 4), b(5 * 4);
  // The buffers hold five pixels, so the range 0, 1 covers the first row only, although both
  // rasters are two rows tall.
  color::to_srgb8_rows(a, 0, 1, rf, args);
  color::to_srgb8_rows_channels(b, 0, 1, r16, args);
  EXPECT_EQ(a, b);

  // Every 16-bit value in each channel (the 16-bit kernel reads its tables at the value itself),
  // ProPhoto with and without the gamut warning.
  constexpr std::uint64_t N = 65536;
  auto all16 = raster::new_rgba16(N, 1, {0, 0, 0, 65535});
  auto allf = raster::new_rgba(N, 1, {0, 0, 0, 1});
  for (std::uint64_t x = 0; x < N; ++x) {
    // Multiplying by an odd number modulo 65536 gives each value exactly once, so green and blue
    // also pass through all 16-bit values, but in other orders than red. For x = 2 the pixel is 2,
    // 15838, 12853 with alpha 2; every third pixel is opaque.
    const Rgba16 v{static_cast<std::uint16_t>(x), static_cast<std::uint16_t>((x * 7919) % N),
                   static_cast<std::uint16_t>((x * 104729 + 3) % N),
                   static_cast<std::uint16_t>(x % 3 == 0 ? 65535 : x)};
    // The raster is one row high, so slot x / 256 holds the pixel at element x % 256 of its first
    // row.
    all16.tile_mut(x / 256)[x % 256] = v;
    allf.tile_mut(x / 256)[x % 256] = {num::widen16(v[0]), num::widen16(v[1]), num::widen16(v[2]),
                                       num::widen16(v[3])};
  }
  for (const bool warn : {false, true}) {
    const color::DisplayArgs pro{true, &color::display_tables(WorkingSpace::ProPhoto),
                                 &color::encode_table(), warn};
    std::vector<std::uint8_t> fa(N * 4), fb(N * 4);
    color::to_srgb8_rows(fa, 0, 1, allf, pro);
    color::to_srgb8_rows_channels(fb, 0, 1, all16, pro);
    EXPECT_EQ(fa, fb) << (warn ? "warned" : "");
  }
}

// A converted row's colours are fitted together; each pixel still gets the bytes its colour
// alone gets from the tables, the fit and the dither: colours in and far outside sRGB, a run of
// one colour, transparent and translucent pixels, with and without the gamut warning, over a
// width that is no multiple of eight.
TEST(RasterPack, DisplayRowsPutEachColourAsItsOwnFitDoes) {
  constexpr std::uint64_t W = 37, H = 3;
  auto r = raster::new_rgba(W, H, {0, 0, 0, 1});
  // The cast truncates toward zero, which gives the fractional part for the non-negative inputs
  // used here: 2.19 becomes 0.19.
  const auto frac = [](float v) { return v - static_cast<float>(static_cast<int>(v)); };
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const float a = x % 5 == 0 ? 0.0f : x % 5 == 1 ? 0.5f : 1.0f;
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      // Pixels 10 to 16 share one opaque colour regardless of the alpha pattern. Width and height
      // are below 256, so all pixels are in slot 0, at element y * 256 + x.
      r.tile_mut(0)[(y << 8) | x] = x >= 10 && x < 17
                                        ? Rgba{0.1f, 0.9f, 0.05f, 1.0f}
                                        : Rgba{frac(fx * 0.37f + fy * 0.11f), frac(fx * 0.73f),
                                               frac(fx * 0.19f + fy * 0.5f), a};
    }
  const color::DisplayTable& t = color::display_tables(WorkingSpace::ProPhoto);
  const color::Table16& enc = color::encode_table();
  // Nearest index into a table with an entry for each 16-bit value: 0.5 gives 32768, and 1.0 gives
  // 65535, the last entry. Clamping first keeps out-of-range colours inside the table.
  const auto step = [](float v) {
    return static_cast<std::size_t>(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f);
  };
  for (const bool warn : {false, true}) {
    const auto img = show(r, WorkingSpace::ProPhoto, warn);
    ASSERT_TRUE(img.has_value());
    int greyed = 0;
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x) {
        const Rgba p = r.get(x, y);
        // Decodes each channel through the table, then converts to sRGB. The result is left
        // unclamped, since values outside 0 to 1 are what the gamut test looks for.
        const color::Rgb c =
            t.to_srgb.apply({t.dec[step(p[0])], t.dec[step(p[1])], t.dec[step(p[2])]});
        // The margin of 0.002 keeps colours on the gamut edge from being reported because of
        // rounding.
        const bool outside =
            std::any_of(c.begin(), c.end(), [](float v) { return v < -0.002f || v > 1.002f; });
        // Starts as the warning grey. Alpha is copied from the output itself, so only the colours
        // are compared here.
        Px want{128, 128, 128, px(*img, x, y)[3]};
        if (!(outside && warn && p[3] > 0.0f)) {
          // The encode table yields values on the 0 to 255 scale. The dither offset is added
          // before the cast drops the fraction, and the cap at 255 keeps white from wrapping to 0.
          const color::Rgb f = t.fit.apply(c);
          for (int k = 0; k < 3; ++k)
            want[k] = static_cast<std::uint8_t>(
                std::min(enc[step(f[k])] + color::dither_offset(x, y), 255.0f));
        } else {
          ++greyed;
        }
        EXPECT_EQ(px(*img, x, y), want) << x << "," << y << (warn ? " warned" : "");
      }
    // Requires at least one greyed pixel when warnings are on, so the grey case cannot pass by
    // never occurring.
    EXPECT_EQ(greyed > 0, warn);
  }
}

TEST(RasterPack, DisplayOfGrayAndLabGoesThroughRgb) {
  for (const auto m : {color::ColorMode::Gray, color::ColorMode::Lab}) {
    for (const auto s : {WorkingSpace::Srgb, WorkingSpace::AdobeRgb}) {
      const color::Rgb v = {0.45f, 0.3f, 0.7f};
      // The reference converts the colour in the same working space and then displays it as RGB.
      // Both images have the same pixel positions and so the same dither, which allows exact
      // comparison.
      const color::Rgb rgb = mode::to_rgb(v, m, s);
      const auto a = show(raster::new_rgba(4, 4, {v[0], v[1], v[2], 1}), s, false, m);
      const auto b = show(raster::new_rgba(4, 4, {rgb[0], rgb[1], rgb[2], 1}), s, false);
      ASSERT_TRUE(a.has_value());
      EXPECT_EQ(a->bytes, b->bytes);
    }
  }
}

TEST(RasterPack, DisplayOfCmykThroughTheBuiltInProfile) {
  // Paper shows white in every space; without a K plane there is no black ink, and a K plane
  // of another size is not used.
  const auto paper = raster::new_rgba(4, 4, {1, 1, 1, 1});
  // 0 in the K plane means full ink, just as 1 in the colour planes means bare paper. This plane
  // therefore darkens the whole image when it is used.
  const auto black_k = raster::new_rgba(4, 4, {0, 0, 0, 1});
  const auto small_k = raster::new_rgba(2, 2, {0, 0, 0, 1});
  for (const auto s : color::ALL_SPACES) {
    const auto img = color::display_rgba8_with(paper, nullptr, color::ColorMode::Cmyk, s, false);
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(px(*img, 3, 3), (Px{255, 255, 255, 255}));
    // The 2 x 2 plane would also print black, so bytes equal to those of the image without a K
    // plane show that it was ignored.
    const auto mismatched =
        color::display_rgba8_with(paper, &small_k, color::ColorMode::Cmyk, s, false);
    EXPECT_EQ(mismatched->bytes, img->bytes);
    const auto inked = color::display_rgba8_with(paper, &black_k, color::ColorMode::Cmyk, s, false);
    const Px k = px(*inked, 0, 0);
    EXPECT_LT(k[0], 90);  // solid black ink alone is L* 20.5
    // Nearly equal channels mean that the black comes out neutral in every working space.
    EXPECT_NEAR(k[0], k[1], 3);
    EXPECT_NEAR(k[1], k[2], 3);
  }
}

TEST(RasterPack, MaskedPackers) {
  auto r16 = raster::new_rgba16(3, 1, {0, 0, 0, 65535});
  // Packing rounds value / 257 to the nearest byte, with no dither: 32768 gives 127.502, so 128,
  // and 128 gives 0.498, so 0.
  r16.tile_mut(0)[0] = {65535, 32768, 128, 65535};
  std::vector<std::uint8_t> out(3 * 4);
  raster::rgba16_to_rgba8_rows(out, {r16});
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 255);

  // With a mask element of 32768 an opaque pixel gets alpha 128; the mask is read at an offset.
  auto mask = raster::new_mask(300, 2, 65535);
  mask.tile_mut(1)[raster::MaskRaster::index_in_tile(257, 1)] = 32768;
  // The raster's origin is placed at mask position (256, 1), so its pixel 1 reads the mask at
  // (257, 1), the one element lowered above. Its alpha is byte 7; both neighbours read 65535 and
  // stay opaque.
  raster::rgba16_to_rgba8_rows(out, {r16, &mask, 256, 1});
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(out[7], 128);
  EXPECT_EQ(out[11], 255);

  const auto rf = raster::new_rgba(2, 2, {-1.0f, 0.5f, 2.0f, 1.0f});
  std::vector<std::uint8_t> outf(2 * 2 * 4);
  const auto half = raster::new_mask(2, 2, 32768);
  raster::rgba_to_rgba8_rows(outf, {rf, &half});
  // Bytes 12 to 15 are pixel (1, 1), since (1 * 2 + 1) * 4 = 12. Colours are clamped to 0 to 1,
  // and the mask scales alpha only.
  EXPECT_EQ(outf[12], 0);
  EXPECT_EQ(outf[13], 128);
  EXPECT_EQ(outf[14], 255);
  EXPECT_EQ(outf[15], 128);
}

TEST(RasterPack, ExportRowsAcrossTileColumns) {
  auto r = raster::new_rgba(300, 1, {0, 0, 0, 0});
  // Fills exactly the part of the second tile column that lies inside the image, so a row copied
  // with a wrong tile offset would show at x = 255 or 256.
  for (std::uint64_t x = 256; x < 300; ++x) r.tile_mut(1)[x - 256] = {1, 0.5f, -3, 1};
  const auto img = raster::export_rows(r);
  ASSERT_TRUE(img.has_value());
  ASSERT_EQ(img->bytes.size(), 1200u);
  EXPECT_EQ(px(*img, 255, 0), (Px{0, 0, 0, 0}));
  // Export has no dither: 0.5 is 128 at every x.
  for (std::uint64_t x = 256; x < 300; ++x) EXPECT_EQ(px(*img, x, 0), (Px{255, 128, 0, 255}));
}

TEST(RasterPack, EmptyAndOverflowingSizes) {
  EXPECT_TRUE(raster::export_rows(raster::new_rgba(0, 5, {1, 1, 1, 1}))->bytes.empty());
  EXPECT_TRUE(
      show(raster::new_rgba(0, 5, {1, 1, 1, 1}), WorkingSpace::ProPhoto, true)->bytes.empty());
  EXPECT_TRUE(show(raster::new_rgba(5, 0, {1, 1, 1, 1}), WorkingSpace::Srgb, true)->bytes.empty());
  std::vector<std::uint8_t> none;
  // A zero width or height leaves nothing to write, so an empty output buffer is the right size.
  raster::rgba_to_rgba8_rows(none, {raster::new_rgba(0, 3, {1, 1, 1, 1})});
  raster::rgba16_to_rgba8_rows(none, {raster::new_rgba16(4, 0, {1, 1, 1, 1})});

  constexpr auto big = std::numeric_limits<std::uint64_t>::max();
  // Each pixel count still fits in 64 bits; it is the four bytes per pixel that overflow. The last
  // case is the tightest: 2^31 * 2^31 * 4 is 2^64, one more than the largest value.
  for (const auto& [w, h] : {std::pair{big, std::uint64_t{1}}, std::pair{big / 4, std::uint64_t{3}},
                             std::pair{std::uint64_t{1} << 31, std::uint64_t{1} << 31}}) {
    const auto len = raster::byte_image_len(w, h);
    ASSERT_FALSE(len.has_value());
    EXPECT_NE(len.error().message.find("capacity overflow"), std::string::npos);
  }
  EXPECT_EQ(raster::byte_image_len(300, 2).value(), 2400u);
}

TEST(RasterPack, WidenSharesDistinctTiles) {
  auto r = raster::new_rgba16(600, 400, {65535, 0, 32768, 65535});
  const auto f = raster::rgba16_to_rgba(r);
  ASSERT_EQ(f.slot_count(), 6u);
  // A fresh raster uses one tile for all six slots, and widening keeps that sharing instead of
  // making six equal tiles.
  for (std::size_t s = 1; s < 6; ++s) EXPECT_EQ(f.tile_id(s), f.tile_id(0));
  EXPECT_EQ(f.get(599, 399), (Rgba{1.0f, 0.0f, 32768 / 65535.0f, 1.0f}));

  // Writing to the shared tile gives slot 4 its own copy. In a grid three tiles wide that is tile
  // (1, 1), whose first pixel is (256, 256).
  r.tile_mut(4)[0] = {1, 2, 3, 4};
  const auto g = raster::rgba16_to_rgba(r);
  EXPECT_NE(g.tile_id(4), g.tile_id(0));
  EXPECT_EQ(g.tile_id(5), g.tile_id(0));
  EXPECT_EQ(g.get(256, 256)[3], 4 / 65535.0f);
}

TEST(RasterPack, CanvasFit) {
  struct Case {
    std::uint64_t w, h, cw, ch;
    float scale;
    std::uint64_t fw, fh;
    std::int64_t ox, oy;
  };
  for (const Case& c :
       {Case{4000, 1000, 1000, 1000, 0.25f, 1000, 250, 0, 375},
        Case{10, 10, 1000, 800, 1, 10, 10, 495, 395}, Case{3, 2000, 100, 100, 0.05f, 1, 100, 49, 0},
        Case{7, 7, 7, 7, 1, 7, 7, 0, 0}}) {
    const auto f = raster::canvas_fit(c.w, c.h, c.cw, c.ch);
    // The scale is the smaller of the two side ratios and never exceeds 1, so small images are not
    // enlarged. 4000 x 1000 on 1000 x 1000 gives 0.25, a size of 1000 x 250 and a top margin of
    // (1000 - 250) / 2 = 375. 3 x 2000 on 100 x 100 would be 0.15 wide, so the width is held at 1
    // and the left margin is 99 / 2 = 49, rounded down.
    EXPECT_FLOAT_EQ(f.scale, c.scale);
    EXPECT_EQ(f.width, c.fw);
    EXPECT_EQ(f.height, c.fh);
    EXPECT_EQ(f.ox, c.ox);
    EXPECT_EQ(f.oy, c.oy);
  }
}

TEST(RasterPack, FitToCanvasPlacesTheImage) {
  int resizes = 0;
  // Stands in for a real resampler: it counts its calls and returns one flat colour, so the tests
  // below see only where the image is placed.
  const raster::Resize16 resize = [&](const raster::Rgba16Raster&, std::uint64_t w,
                                      std::uint64_t h) {
    ++resizes;
    return raster::new_rgba16(w, h, {1, 2, 3, 4});
  };
  const auto wide = raster::fit_to_canvas_rgba16(raster::new_rgba16(4000, 1000, {9, 9, 9, 9}), 1000,
                                                 1000, resize);
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(wide.width(), 1000u);
  // The scaled image is 250 rows high and covers rows 375 to 624; the rows on either side stay
  // transparent.
  EXPECT_EQ(wide.get(0, 374), (Rgba16{0, 0, 0, 0}));
  EXPECT_EQ(wide.get(0, 375), (Rgba16{1, 2, 3, 4}));
  EXPECT_EQ(wide.get(999, 624), (Rgba16{1, 2, 3, 4}));
  EXPECT_EQ(wide.get(999, 625), (Rgba16{0, 0, 0, 0}));

  auto small = raster::new_rgba16(10, 10, {0, 0, 0, 0});
  for (std::uint64_t y = 0; y < 10; ++y)
    for (std::uint64_t x = 0; x < 10; ++x)
      small.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = {
          static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y), 7, 65535};
  const auto placed = raster::fit_to_canvas_rgba16(small, 1000, 800, resize);
  // The image already fits at scale 1, so it is placed without a second call to `resize`.
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(placed.height(), 800u);
  EXPECT_EQ(placed.get(495, 395), (Rgba16{0, 0, 7, 65535}));
  // The last source pixel, (9, 9), lands at 495 + 9 and 395 + 9.
  EXPECT_EQ(placed.get(504, 404), (Rgba16{9, 9, 7, 65535}));
  // The first four points lie just outside the left, right, top and bottom edges of the placed
  // image, and the last two are canvas corners.
  for (const auto& [x, y] : {std::pair{494, 395}, std::pair{505, 400}, std::pair{500, 394},
                             std::pair{500, 405}, std::pair{0, 0}, std::pair{999, 799}})
    EXPECT_EQ(placed.get(x, y), (Rgba16{0, 0, 0, 0}));
  // Tiles away from the image stay shared transparent tiles.
  EXPECT_EQ(placed.tile_id(0), placed.tile_id(placed.slot_count() - 1));
}

}  // namespace
