#include "retouch/membrane.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "images.hpp"

#include "raster/build.hpp"

namespace {

using retouch::Rgb;
using retouchtest::rgba16;

// A fixed ring, 4 pixels wide unless told, around a free interior, the ring holding a plane
// a + b x + c y per channel; the harmonic fill of a plane is the plane itself.
struct Ring {
  std::size_t w, h;
  std::vector<Rgb> values;
  std::vector<std::uint8_t> fixed;
  static Rgb plane(std::size_t x, std::size_t y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    return {0.1f + 0.01f * fx, 0.5f - 0.005f * fy, 0.2f + 0.003f * fx + 0.004f * fy};
  }
  Ring(std::size_t w_, std::size_t h_, std::size_t width = 4)
      : w(w_), h(h_), values(w_ * h_), fixed(w_ * h_) {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const bool edge = x < width || y < width || x + width >= w || y + width >= h;
        fixed[y * w + x] = edge ? 1 : 0;
        values[y * w + x] = edge ? plane(x, y) : Rgb{};
      }
  }
  float worst_error() const {
    float worst = 0.0f;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        for (std::size_t c = 0; c < 3; ++c)
          worst = std::max(worst, std::fabs(values[y * w + x][c] - plane(x, y)[c]));
    return worst;
  }
};

TEST(HealSolve, FillsAPlaneFromItsBorderDirectlyAndCoarseToFine) {
  // 24 wide is relaxed directly; 25 x 25 and up go through coarser levels first; 90 x 70 needs
  // three levels. All must reach the plane the border describes.
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{24, 30}, {25, 25}, {90, 70}}) {
    Ring r(w, h);
    retouch::solve(r.values, r.fixed, w, h);
    EXPECT_LT(r.worst_error(), 0.003f) << w << " x " << h;
  }
}

// The patch tool's frame is two pixels wide, a dust spot's ring one. The coarse levels must keep
// such a border: without it the coarse solution was zero and the few fine sweeps carried the
// border only a few dozen pixels in, so a 360 x 220 patch stayed up to 93 levels off inside.
TEST(HealSolve, ThinBordersReachTheMiddleOfLargeGrids) {
  for (const auto& [w, h, width] : {std::tuple<std::size_t, std::size_t, std::size_t>{124, 124, 2},
                                    {364, 224, 2},
                                    {404, 404, 1},
                                    {600, 500, 2}}) {
    Ring r(w, h, width);
    retouch::solve(r.values, r.fixed, w, h);
    // Within 0.6 % of the plane's span across the grid (its red rises 0.01 a pixel): half a
    // level where a patch's colours differ by a hundred.
    const float span = 0.01f * static_cast<float>(std::max(w, h));
    EXPECT_LT(r.worst_error(), 0.006f * span) << w << " x " << h << ", border " << width;
  }
}

TEST(HealSolve, NoFreePixelChangesNothing) {
  Ring r(30, 30);
  std::ranges::fill(r.fixed, std::uint8_t{1});
  const auto before = r.values;
  retouch::solve(r.values, r.fixed, r.w, r.h);
  EXPECT_EQ(r.values, before);
}

TEST(HealSolve, NeighboursOutsideTheGridAreLeftOut) {
  // One fixed pixel: the free pixels have no slope across the grid's border, so they all settle
  // at its value.
  std::vector<Rgb> v(8 * 6, Rgb{});
  std::vector<std::uint8_t> fixed(8 * 6, 0);
  v[2 * 8 + 3] = {0.4f, 0.6f, 0.8f};
  fixed[2 * 8 + 3] = 1;
  retouch::relax(v, fixed, 8, 6, 400);
  for (const Rgb& p : v) {
    EXPECT_NEAR(p[0], 0.4f, 0.002f);
    EXPECT_NEAR(p[2], 0.8f, 0.002f);
  }
}

// Plain raster-order over-relaxed sweeps, one pixel after the other: the sweeps must give the
// same bits whatever order of work the solver chooses, since the sweep order decides its result.
void raster_order_relax(std::vector<Rgb>& v, const std::vector<std::uint8_t>& fixed, std::size_t w,
                        std::size_t h, unsigned sweeps) {
  if (w * h < 2) return;
  for (unsigned s = 0; s < sweeps; ++s) {
    float largest = 0.0f;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        if (fixed[i]) continue;
        Rgb sum{};
        int count = 0;
        const auto add = [&](std::size_t k) {
          for (std::size_t c = 0; c < 3; ++c) sum[c] += v[k][c];
          ++count;
        };
        if (x > 0) add(i - 1);
        if (x + 1 < w) add(i + 1);
        if (y > 0) add(i - w);
        if (y + 1 < h) add(i + w);
        for (std::size_t c = 0; c < 3; ++c) {
          const float mean = sum[c] / static_cast<float>(count);
          const float step = 1.7f * (mean - v[i][c]);
          v[i][c] += step;
          if (std::fabs(step) > largest) largest = std::fabs(step);
        }
      }
    if (largest < 0.0001f) break;
  }
}

TEST(HealSolve, SweepsGiveTheBitsOfRasterOrder) {
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  // Band edges (8 rows), single rows and columns, and a grid with no fixed pixel.
  for (const auto& [w, h, fixed_share] : {std::tuple{1, 2, 0.3f},
                                          {2, 1, 0.3f},
                                          {1, 17, 0.2f},
                                          {13, 1, 0.2f},
                                          {9, 8, 0.1f},
                                          {31, 17, 0.05f},
                                          {40, 25, 0.5f},
                                          {7, 7, 0.0f}}) {
    const auto n = static_cast<std::size_t>(w * h);
    std::vector<Rgb> v(n);
    std::vector<std::uint8_t> fixed(n);
    for (std::size_t i = 0; i < n; ++i) {
      fixed[i] = next() < fixed_share ? 1 : 0;
      v[i] = {next(), next(), next()};
    }
    for (const unsigned sweeps : {1u, 7u, 400u}) {
      std::vector<Rgb> expected = v, got = v;
      raster_order_relax(expected, fixed, static_cast<std::size_t>(w), static_cast<std::size_t>(h),
                         sweeps);
      retouch::relax(got, fixed, static_cast<std::size_t>(w), static_cast<std::size_t>(h), sweeps);
      EXPECT_EQ(got, expected) << w << " x " << h << ", " << sweeps << " sweeps";
    }
  }
}

TEST(HealRegion, SourceTextureTakesTheDestinationsTone) {
  // The destination is the source's texture raised by 0.2: a hole healed from the source keeps
  // the texture and takes the raised tone from its rim.
  constexpr std::uint64_t W = 120, H = 80, DX = 50;
  auto texture = [](std::uint64_t x, std::uint64_t y) {
    return 0.3f + 0.1f * static_cast<float>((x * 7 + y * 13) % 5) / 4.0f;
  };
  auto img = raster::new_rgba16(W, H, rgba16(0, 0, 0, 1));
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      const float t = texture(x, y) + (x < 60 ? 0.2f : 0.0f);
      img.tile_mut(img.slot_of(x, y))[img.index_in_tile(x, y)] = rgba16(t, t, t, 1);
    }
  // The right half carries the texture one period (5 columns) apart in x.
  const raster::Rgba16Raster source = img;
  const raster::Rect rect{10, 10, 40, 40};
  std::vector<float> weights(30 * 30, 0.0f);
  for (std::uint64_t y = 5; y < 25; ++y)
    for (std::uint64_t x = 5; x < 25; ++x) weights[y * 30 + x] = 1.0f;
  // Spoil the hole in the target so that the heal must rebuild it.
  for (std::uint64_t y = 15; y < 35; ++y)
    for (std::uint64_t x = 15; x < 35; ++x)
      img.tile_mut(img.slot_of(x, y))[img.index_in_tile(x, y)] = rgba16(1, 0, 0, 1);
  const raster::Rgba16Raster spoiled_source = img;
  retouch::heal_region(img, spoiled_source, rect, weights, retouch::Offset{DX, 0}, false);
  float worst = 0.0f;
  for (std::uint64_t y = 15; y < 35; ++y)
    for (std::uint64_t x = 15; x < 35; ++x) {
      const auto p = img.get(x, y);
      for (std::size_t c = 0; c < 3; ++c)
        worst = std::max(worst, std::fabs(p[c] / 65535.0f - (texture(x, y) + 0.2f)));
      EXPECT_EQ(p[3], 65535);
    }
  EXPECT_LT(worst, 0.01f);
  // Outside the hole nothing moved.
  EXPECT_EQ(img.get(12, 12), source.get(12, 12));
}

TEST(HealRegion, WeightsAndAlphaCases) {
  struct Case {
    float weight;
    bool all_layers;
    raster::Rgba16 before;
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      // Alpha kept: the colour moves by the weight towards the healed colour.
      {1.0f, false, rgba16(0, 0, 0, 0.5f), {0.6f, 0.4f, 0.2f, 0.5f}},
      {0.5f, false, rgba16(0, 0, 0, 1), {0.3f, 0.2f, 0.1f, 1}},
      // Source-over onto a transparent pixel: the healed colour with the weight as alpha.
      {1.0f, true, rgba16(0, 0, 0, 0), {0.6f, 0.4f, 0.2f, 1}},
      {0.5f, true, rgba16(0, 0, 0, 0), {0.6f, 0.4f, 0.2f, 0.5f}},
      // Exactly 0.001 is outside: untouched.
      {0.001f, false, rgba16(0.1f, 0.1f, 0.1f, 1), {0.1f, 0.1f, 0.1f, 1}},
  };
  for (const Case& c : cases) {
    auto target = raster::new_rgba16(4, 4, c.before);
    const auto source = raster::new_rgba16(4, 4, rgba16(0.6f, 0.4f, 0.2f, 1));
    // Every pixel weighted: no solve, the heal copies the source.
    retouch::heal_region(target, source, {0, 0, 4, 4}, std::vector<float>(16, c.weight),
                         retouch::Offset{1, 1}, c.all_layers);
    const auto p = target.get(3, 3);  // its shifted read clamps to the edge
    for (std::size_t ch = 0; ch < 4; ++ch)
      EXPECT_NEAR(p[ch] / 65535.0f, c.expected[ch], 1e-4f) << c.weight << " " << c.all_layers;
  }
}

TEST(HealRegion, WithoutSourceTheHoleIsASmoothBlendAndFarTilesStayShared) {
  // 600 x 300: the hole lies in the first tile; the other tiles must stay shared with a copy.
  auto target = raster::new_rgba16(600, 300, rgba16(0.25f, 0.5f, 0.75f, 1));
  const raster::Rgba16Raster before = target;
  std::vector<float> weights(20 * 20, 0.0f);
  for (std::size_t y = 5; y < 15; ++y)
    for (std::size_t x = 5; x < 15; ++x) weights[y * 20 + x] = 1.0f;
  target.tile_mut(0)[target.index_in_tile(10, 10)] = rgba16(1, 1, 1, 1);
  const raster::Rgba16Raster source = target;
  retouch::heal_region(target, source, {0, 0, 20, 20}, weights, std::nullopt, false);
  const auto p = target.get(10, 10);
  EXPECT_NEAR(p[0] / 65535.0f, 0.25f, 0.002f);
  EXPECT_NEAR(p[2] / 65535.0f, 0.75f, 0.002f);
  for (std::size_t slot = 1; slot < target.slot_count(); ++slot)
    EXPECT_EQ(target.tile_id(slot), before.tile_id(slot));
}

TEST(HealFloat, WriteBackClampsTheHealedColourAndLeavesTheSource) {
  auto source = raster::new_rgba(8, 8, {0.5f, 0.5f, 0.5f, 1.0f});
  raster::RgbaRaster target = source;
  std::vector<std::uint8_t> inside(64, 0);
  inside[3 * 8 + 3] = 1;
  std::vector<Rgb> membrane(64, Rgb{});
  membrane[3 * 8 + 3] = {0.2f, -0.1f, 0.9f};
  const std::vector<float> weights(64, 1.0f);
  retouch::write_back(target, {0, 0, 8, 8}, inside, membrane, weights, source,
                      retouch::Offset{0, 0}, false);
  const raster::Rgba healed = target.get(3, 3);
  const raster::Rgba expected{0.7f, 0.4f, 1.0f, 1.0f};
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(healed[c], expected[c], 1e-6f);
  EXPECT_EQ(source.get(3, 3), (raster::Rgba{0.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(target.get(2, 3), source.get(2, 3));
}

TEST(HealHelpers, DensifyPath) {
  const std::vector<retouch::Point> one{{1.0f, 2.0f}};
  EXPECT_EQ(retouch::densify_path(one, 1.0f), one);
  const std::vector<retouch::Point> two{{0.0f, 0.0f}, {2.5f, 0.0f}};
  const auto d = retouch::densify_path(two, 1.0f);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_NEAR(d[1].first, 0.8333f, 1e-4f);
  EXPECT_FLOAT_EQ(d[3].first, 2.5f);
  // A zero-length segment appends its end once more.
  const std::vector<retouch::Point> still{{1.0f, 1.0f}, {1.0f, 1.0f}};
  EXPECT_EQ(retouch::densify_path(still, 1.0f).size(), 2u);
}

TEST(HealHelpers, SamplePointsStride) {
  for (const auto& [count, expected] :
       {std::pair<std::size_t, std::size_t>{3000, 1500}, {2999, 2999}, {10, 10}}) {
    std::vector<std::uint8_t> mask(4000, 0);
    std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(count), 1);
    const auto pts = retouch::sample_points(mask, 100, 1, count, 1500);
    EXPECT_EQ(pts.size(), expected) << count;
    if (count == 3000) {
      EXPECT_EQ(pts[1], (std::pair<std::uint64_t, std::uint64_t>{2, 0}));
    }
  }
}

TEST(HealHelpers, BoundaryPixelsHaveAnUnsetNeighbour) {
  // 4 x 3, set pixels:   . X X X
  //                      . X X X
  //                      . X X X
  const std::vector<std::uint8_t> m{0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1};
  EXPECT_EQ(retouch::boundary_pixels(m, 4, 3), (std::vector<std::size_t>{1, 5, 9}));
}

}  // namespace
