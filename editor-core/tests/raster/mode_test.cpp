/*
 * Converts rasters between a stored colour mode and RGB and checks both the pixels and which tiles
 * the result still shares with its source. Sharing is judged through tile identities: equal `ids`
 * mean that no tile was replaced, while a differing `tile_id` means a new tile was made. Expected
 * colours come from the single-colour functions `mode::to_rgb` and `mode::from_rgb`, so the raster
 * versions are held to the same arithmetic.
 */
#include "raster/mode.hpp"

#include <gtest/gtest.h>

#include "tile_ids.hpp"

#include <limits>

#include "job.hpp"
#include "mode.hpp"
#include "num.hpp"

namespace {

using color::ColorMode;
using color::WorkingSpace;
using raster::Rgba;
using raster::Rgba16;

constexpr float kModeNaN = std::numeric_limits<float>::quiet_NaN();

// A cancelled job installed on this thread for the scope.
struct Cancelled {
  // Must stay declared before `scope`: members are initialised in declaration order, so the job
  // exists when `scope` is built from it, and `scope` is destroyed first.
  job::JobPtr j = [] {
    auto p = job::make_job();
    p->request_cancel();
    return p;
  }();
  job::ScopedCurrent scope{j};
};

TEST(RasterMode, RgbModeSharesEverythingEvenWhenCancelled) {
  auto src = raster::new_rgba(600, 300, {kModeNaN, 2.0f, -1.0f, 1.0f});
  src.tile_mut(4)[0] = {0.1f, 0.2f, 0.3f, 0.4f};
  Cancelled c;
  EXPECT_EQ(ids(mode::image_to_rgb(src, ColorMode::Rgb, WorkingSpace::ProPhoto)), ids(src));
  EXPECT_EQ(ids(raster::rgb_to_mode_rgba(src, ColorMode::Rgb, WorkingSpace::Srgb)), ids(src));
}

TEST(RasterMode, IdentityConversionsCopyNothing) {
  // CMYK from RGB is the identity; every 16-bit value widens and quantises back to itself.
  auto px16 = raster::new_rgba16(512, 256, {0, 0, 0, 0});
  // A tile holds 65536 elements, so `i` runs through every 16-bit value once, and the second
  // channel runs through them backwards. Slot 1 keeps the zero fill.
  auto t = px16.tile_mut(0);
  for (std::size_t i = 0; i < raster::TILE_LEN; ++i) {
    const auto v = static_cast<std::uint16_t>(i);
    t[i] = {v, static_cast<std::uint16_t>(65535 - i), v, v};
  }
  EXPECT_EQ(ids(raster::rgb_to_mode_rgba16(px16, ColorMode::Cmyk, WorkingSpace::Srgb)), ids(px16));
  EXPECT_EQ(ids(raster::mode_to_rgb_rgba16(px16, ColorMode::Cmyk, WorkingSpace::Srgb)), ids(px16));

  // A float NaN anywhere, alpha included, counts as a change.
  auto f = raster::new_rgba(768, 256, {0.25f, 0.5f, 0.75f, 1.0f});
  // Only the middle of three tiles gets a NaN. NaN compares unequal even to itself, so that tile
  // is replaced although its colour is unchanged.
  f.tile_mut(1)[300] = {0.25f, 0.5f, 0.75f, kModeNaN};
  const auto out = raster::rgb_to_mode_rgba(f, ColorMode::Cmyk, WorkingSpace::Srgb);
  EXPECT_EQ(out.tile_id(0), f.tile_id(0));
  EXPECT_EQ(out.tile_id(2), f.tile_id(2));
  EXPECT_NE(out.tile_id(1), f.tile_id(1));
}

TEST(RasterMode, GrayAndLabConvertPerPixelAndKeepAlpha) {
  for (const auto m : {ColorMode::Gray, ColorMode::Lab}) {
    auto src = raster::new_rgba16(300, 2, {30000, 20000, 40000, 1234});
    // Slot 1 starts at x = 256, so this writes pixel (256, 0).
    src.tile_mut(1)[0] = {65535, 32768, 32768, 65535};
    const auto rgb = raster::mode_to_rgb_rgba16(src, m, WorkingSpace::AdobeRgb);
    const auto want = mode::to_rgb({num::widen16(30000), num::widen16(20000), num::widen16(40000)},
                                   m, WorkingSpace::AdobeRgb);
    EXPECT_EQ(rgb.get(0, 1),
              (Rgba16{num::quant16(want[0]), num::quant16(want[1]), num::quant16(want[2]), 1234}));
    EXPECT_EQ(rgb.get(256, 0)[3], 65535);

    // An alpha of 1.7 shows that float alpha passes through without being clamped to 1.
    const auto back = raster::rgb_to_mode_rgba(raster::new_rgba(4, 4, {0.2f, 0.4f, 0.6f, 1.7f}), m,
                                               WorkingSpace::Srgb);
    const auto want_back = mode::from_rgb({0.2f, 0.4f, 0.6f}, m, WorkingSpace::Srgb);
    EXPECT_EQ(back.get(3, 3), (Rgba{want_back[0], want_back[1], want_back[2], 1.7f}));
  }
  // The float composite path.
  const auto gray = mode::image_to_rgb(raster::new_rgba(2, 2, {0.5f, 0.5f, 0.5f, 0.25f}),
                                       ColorMode::Gray, WorkingSpace::Srgb);
  const auto g = mode::to_rgb({0.5f, 0.5f, 0.5f}, ColorMode::Gray, WorkingSpace::Srgb);
  EXPECT_EQ(gray.get(1, 1), (Rgba{g[0], g[1], g[2], 0.25f}));
}

TEST(RasterMode, CancelledJobKeepsTheSourceTiles) {
  const auto src = raster::new_rgba(600, 300, {0.5f, 0.5f, 0.5f, 1.0f});
  Cancelled c;
  const auto out = mode::image_to_rgb(src, ColorMode::Gray, WorkingSpace::Srgb);
  EXPECT_EQ(out.width(), 600u);
  EXPECT_EQ(ids(out), ids(src));
}

}  // namespace
