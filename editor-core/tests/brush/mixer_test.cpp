#include "brush/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "num.hpp"

namespace {

using brush::Params;
using brush::Point;
using raster::Rgba16;

TEST(MixerState, SideIsTheCeiledSizePlusTwoWithOnlyTheTopClamped) {
  struct Case {
    float size;
    std::uint64_t side;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {{10.0f, 12}, {10.2f, 13},   {1.0f, 3},
                                   {0.0f, 2},   {-4.0f, 2},    {std::nanf(""), 2},
                                   {inf, 2502}, {1e30f, 2502}, {2500.0f, 2502}};
  for (const auto& c : cases) {
    const brush::MixerState s = brush::mixer_stroke_state(c.size, 0.1f, 0.2f, 0.3f, std::nullopt);
    EXPECT_EQ(s.side, c.side) << c.size;
    EXPECT_EQ(s.grid.size(), c.side * c.side) << c.size;
  }
  const brush::MixerState s =
      brush::mixer_stroke_state(10.0f, 0.1f, 0.2f, 0.3f, color::Rgb{0.4f, 0.5f, 0.6f});
  EXPECT_TRUE(s.scratch.empty() && s.scratch2.empty());
  for (const auto& cell : s.grid) EXPECT_EQ(cell, (brush::Cell{0.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(s.loaded, (color::Rgb{0.4f, 0.5f, 0.6f}));
  EXPECT_FLOAT_EQ(s.wet, 0.1f);
  EXPECT_FLOAT_EQ(s.load, 0.2f);
  EXPECT_FLOAT_EQ(s.mix, 0.3f);
  EXPECT_FLOAT_EQ(s.amount, 1.0f);
  EXPECT_FALSE(s.started);
}

TEST(MixerDab, NoMixWithFullLoadPaintsLikeTheBrush) {
  const color::Rgb colour{0.9f, 0.3f, 0.1f};
  auto a = raster::new_rgba16(120, 80, Rgba16{5000, 30000, 60000, 40000});
  auto b = a;
  const auto src = a;
  const Params p{24.0f, 0.4f, 0.6f};
  auto st = brush::mixer_stroke_state(p.size, 0.8f, 1.0f, 0.0f, colour);
  for (const Point c : {Point{30.0f, 40.0f}, Point{34.0f, 41.0f}, Point{38.5f, 42.5f}}) {
    brush::mixer_dab(st, a, src, nullptr, p, c);
    brush::paint_dab(b, p, nullptr, c, brush::PaintMode::Paint, colour);
  }
  for (std::uint64_t y = 0; y < 80; ++y)
    for (std::uint64_t x = 0; x < 120; ++x) ASSERT_EQ(a.get(x, y), b.get(x, y)) << x << ", " << y;
  EXPECT_FLOAT_EQ(st.amount, 1.0f) << "load 1 keeps the reservoir full";
}

TEST(MixerDab, ReservoirRunsOutByEightPercentPerDabAtLoadZero) {
  auto layer = raster::new_rgba16(64, 64, Rgba16{0, 0, 0, 0});
  auto st = brush::mixer_stroke_state(8.0f, 0.5f, 0.0f, 0.25f, color::Rgb{1.0f, 1.0f, 1.0f});
  for (int k = 1; k <= 5; ++k) {
    brush::mixer_dab(st, layer, layer, nullptr, {8.0f, 0.5f, 1.0f}, {32.0f, 32.0f});
    EXPECT_NEAR(st.amount, std::pow(0.92f, static_cast<float>(k)), 1e-6f) << k;
  }
}

TEST(MixerDab, DryBrushCarriesItsFirstPaintAlongTheStroke) {
  // Left half red, right half blue; a clean brush starts on red and, with wet 0, picks nothing
  // up on the way, so it lays red onto the blue.
  auto layer = raster::new_rgba16(256, 64, Rgba16{0, 0, 65535, 65535});
  for (std::uint64_t y = 0; y < 64; ++y)
    for (std::uint64_t x = 0; x < 128; ++x)
      layer.tile_mut(0)[raster::Rgba16Raster::index_in_tile(x, y)] = {65535, 0, 0, 65535};
  const auto src = layer;
  const Params p{16.0f, 0.9f, 1.0f};
  auto st = brush::mixer_stroke_state(p.size, 0.0f, 0.5f, 0.5f, std::nullopt);
  for (float x = 40.0f; x <= 200.0f; x += 4.0f)
    brush::mixer_dab(st, layer, src, nullptr, p, {x, 32.0f});
  const Rgba16 px = layer.get(200, 32);
  EXPECT_EQ(px[0], 65535);
  EXPECT_EQ(px[2], 0);
  for (const auto& cell : st.grid) EXPECT_NEAR(cell[0], 1.0f, 1e-5f);
}

TEST(MixerDab, TransparentPaintPickedUpAtFullWetLaysNothing) {
  auto layer = raster::new_rgba16(64, 64, Rgba16{0, 0, 0, 0});
  const auto before = layer;
  const Params p{12.0f, 0.5f, 1.0f};
  auto st = brush::mixer_stroke_state(p.size, 1.0f, 0.5f, 0.5f, std::nullopt);
  for (float x = 20.0f; x <= 40.0f; x += 2.0f)
    brush::mixer_dab(st, layer, before, nullptr, p, {x, 30.0f});
  for (std::size_t s = 0; s < layer.slot_count(); ++s) {
    const auto t = layer.tile(s).elems();
    for (const auto& e : t) ASSERT_EQ(e[3], 0);
  }
  for (const auto& cell : st.grid) EXPECT_EQ(cell[3], 0.0f);
}

TEST(MixerDab, PickupSmearsTheSourceIntoTheGridAndSmoothingSpreadsIt) {
  // One white opaque pixel in a transparent source; a wet clean brush picks it up into the cell
  // that lies over it, and smoothing spreads part of it to the neighbours.
  auto src = raster::new_rgba16(64, 64, Rgba16{0, 0, 0, 0});
  src.tile_mut(0)[raster::Rgba16Raster::index_in_tile(30, 30)] = {65535, 65535, 65535, 65535};
  auto layer = raster::new_rgba16(64, 64, Rgba16{0, 0, 0, 0});
  const Params p{6.0f, 0.99f, 1.0f};
  auto st = brush::mixer_stroke_state(p.size, 1.0f, 0.5f, 0.5f, std::nullopt);
  brush::mixer_dab(st, layer, src, nullptr, p, {30.5f, 30.5f});
  // side 8, h 4: pixel 30 lies in cell floor(30 + 0.5 - 30.5 + 4) = 4.
  const std::uint64_t n = st.side;
  ASSERT_EQ(n, 8u);
  // The first dab filled the grid from the source (the white pixel at cell (4, 4)), the pickup
  // kept it, and the half blur left (1 + 1/9) / 2 of its alpha there.
  EXPECT_NEAR(st.grid[4 * n + 4][3], 0.5f + 0.5f / 9.0f, 1e-5f);
  EXPECT_NEAR(st.grid[4 * n + 5][3], 0.5f / 9.0f, 1e-5f);
  EXPECT_NEAR(st.grid[4 * n + 5][0], 1.0f, 1e-5f) << "colour of the alpha that came";
  EXPECT_EQ(st.grid[0][3], 0.0f);
}

}  // namespace
