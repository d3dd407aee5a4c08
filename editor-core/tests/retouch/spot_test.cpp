#include "retouch/spot.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "images.hpp"
#include "retouch/membrane.hpp"

namespace {

using retouchtest::flat;
using retouchtest::grey;
using retouchtest::image;
using retouchtest::rgba16;

// Vertical stripes two pixels wide: unchanged by any vertical shift, out of step by a shift of
// two columns.
float stripes(std::uint64_t x, std::uint64_t) {
  return 0.3f + 0.2f * static_cast<float>((x / 2) % 2);
}

TEST(SpotHeal, GeometryAndReach) {
  struct Case {
    float size;
    retouch::SpotGeometry g;
  };
  const Case cases[] = {
      {1.0f, {1.0f, 0.5f, 3.0f}},
      {std::nanf(""), {1.0f, 0.5f, 3.0f}},  // NaN counts as 1
      {100.0f, {50.0f, 12.5f, 30.0f}},
  };
  for (const Case& c : cases) {
    const retouch::SpotGeometry g = retouch::spot_geometry(c.size);
    EXPECT_EQ(g.radius, c.g.radius) << c.size;
    EXPECT_EQ(g.step, c.g.step) << c.size;
    EXPECT_FLOAT_EQ(g.margin, c.g.margin) << c.size;
  }
  // A 100 px click: the box with its radius is 100 x 100.
  const retouch::SearchReach click =
      retouch::search_reach(retouch::spot_geometry(100.0f), 100, 100);
  EXPECT_FLOAT_EQ(click.start, 136.5f);
  EXPECT_FLOAT_EQ(click.limit, 286.0f);
  // A limit under the start distance is raised to it.
  const retouch::SearchReach tiny = retouch::search_reach(retouch::spot_geometry(100.0f), 0, 0);
  EXPECT_FLOAT_EQ(tiny.limit, 136.5f);
}

TEST(SpotHeal, WeightsFallOffAndFollowTheSelection) {
  // One dab of radius 10 at (20.5, 20.5), hardness 0.5, over 41 x 41.
  const raster::Rect rect{0, 0, 41, 41};
  const std::vector<retouch::Point> dab{{20.5f, 20.5f}};
  std::vector<float> w(41 * 41, 0.0f);
  retouch::spot_weights(w, rect, dab, 10.0f, 0.5f, nullptr);
  EXPECT_EQ(w[20 * 41 + 20], 1.0f);
  EXPECT_EQ(w[20 * 41 + 25], 1.0f);             // t = 0.5: still the hard core
  EXPECT_NEAR(w[20 * 41 + 27], 0.648f, 1e-3f);  // t = 0.7: s = 0.4
  EXPECT_EQ(w[20 * 41 + 30], 0.0f);             // t = 1
  // With a hardness of 0.99 the outermost percent still falls off: t = 0.995 is half-way.
  std::vector<float> hard(41 * 41, 0.0f);
  retouch::spot_weights(hard, rect, std::vector<retouch::Point>{{10.55f, 20.5f}}, 10.0f, 0.99f,
                        nullptr);
  EXPECT_NEAR(hard[20 * 41 + 20], 0.5f, 0.02f);
  EXPECT_EQ(hard[20 * 41 + 19], 1.0f);
  // The selection's coverage multiplies the weights: none on its left half, half on the right.
  auto sel = raster::new_mask(41, 41, 0);
  for (std::uint64_t y = 0; y < 41; ++y)
    for (std::uint64_t x = 21; x < 41; ++x) sel.tile_mut(0)[sel.index_in_tile(x, y)] = 32768;
  std::vector<float> masked(41 * 41, 0.0f);
  retouch::spot_weights(masked, rect, dab, 10.0f, 0.5f, &sel);
  EXPECT_EQ(masked[20 * 41 + 15], 0.0f);
  EXPECT_NEAR(masked[20 * 41 + 25], 0.5f, 1e-4f);
}

// The search of spot_patch for a stroke, for the tests that look at the offset it picks.
retouch::HealSource search_for(const raster::Rgba16Raster& src, std::vector<retouch::Point> stroke,
                               float size) {
  const retouch::SpotGeometry g = retouch::spot_geometry(size);
  const auto path = retouch::densify_path(stroke, g.step);
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (const auto& [x, y] : path) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  const float reach = g.radius + g.margin;
  const auto cut = [](float v, std::uint64_t n) {
    return static_cast<std::uint64_t>(std::clamp(v, 0.0f, static_cast<float>(n)));
  };
  const raster::Rect rect{
      cut(std::floor(x0 - reach), src.width()), cut(std::floor(y0 - reach), src.height()),
      cut(std::ceil(x1 + reach), src.width()), cut(std::ceil(y1 + reach), src.height())};
  const std::size_t rw = rect.x1 - rect.x0, n = rw * (rect.y1 - rect.y0);
  std::vector<float> w(n, 0.0f);
  retouch::spot_weights(w, rect, path, g.radius, 0.6f, nullptr);
  std::vector<std::uint8_t> inside(n);
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += inside[i] = w[i] > retouch::INSIDE_WEIGHT ? 1 : 0;
  const auto ring = retouch::sample_points(inside, rw, 0, n - count, 1500);
  const auto inner = retouch::sample_points(inside, rw, 1, count, 4000);
  return retouch::spot_search(
      src, rect, inside, ring, inner,
      retouch::search_reach(g, x1 - x0 + 2 * g.radius, y1 - y0 + 2 * g.radius));
}

TEST(SpotHeal, SearchOrderRejectionAndScore) {
  struct Case {
    const char* name;
    std::uint64_t w, h;
    float (*value)(std::uint64_t, std::uint64_t);
    retouch::Point at;
    retouch::HealSource expected;
  };
  const Case cases[] = {
      // Every candidate matches: the first one scored, straight right at the start distance
      // (2 r + m) x 1.05 = 13.65, wins over the equal later ones.
      {"flat, first of equals", 200, 200, flat, {100.0f, 100.0f}, retouch::Offset{14, 0}},
      // By the right edge every rightward candidate leaves the image; the first direction whose
      // candidates stay inside is straight down (after 15 to 75 degrees pushed too much out).
      {"right edge", 200, 200, flat, {195.0f, 100.0f}, retouch::Offset{0, 14}},
      // Stripes with a period of four columns: straight right the shifts of 14, 18 and 25
      // columns are out of step; at 15 degrees the third candidate, 24 columns, is the first
      // exact match.
      {"stripes", 200, 200, stripes, {100.0f, 100.0f}, retouch::Offset{24, 6}},
      // On a 20 x 20 image every candidate pushes more than a tenth of the stroke outside.
      {"too small", 20, 20, flat, {10.0f, 10.0f}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto src = image(c.w, c.h, c.value);
    EXPECT_EQ(search_for(src, {c.at}, 10.0f), c.expected) << c.name;
  }
}

TEST(SpotHeal, AClickHealsTheBlemishFromAMatchingPlace) {
  auto target = image(200, 160, stripes);
  for (std::uint64_t y = 98; y <= 102; ++y)
    for (std::uint64_t x = 98; x <= 102; ++x)
      target.tile_mut(0)[target.index_in_tile(x, y)] = rgba16(0, 0, 0, 1);
  const raster::Rgba16Raster source = target;
  const std::vector<retouch::Point> click{{100.5f, 100.5f}};
  const auto rect = retouch::spot_patch(target, source, click, 16.0f, 0.6f, false, nullptr);
  ASSERT_TRUE(rect);
  // r = 8, m = 4.8: floor(100.5 - 12.8) to ceil(100.5 + 12.8).
  EXPECT_EQ(*rect, (raster::Rect{87, 87, 114, 114}));
  float worst = 0.0f;
  for (std::uint64_t y = 80; y < 120; ++y)
    for (std::uint64_t x = 80; x < 120; ++x)
      worst = std::max(worst, std::fabs(grey(target, x, y) - stripes(x, y)));
  EXPECT_LT(worst, 0.01f);
}

TEST(SpotHeal, NothingToHeal) {
  const auto flat_image = image(60, 40, flat);
  struct Case {
    const char* name;
    raster::Rgba16Raster source;
    std::vector<retouch::Point> stroke;
    float size;
  };
  const Case cases[] = {
      {"no point", flat_image, {}, 10.0f},
      {"under 3 x 3", image(2, 40, flat), {{1.0f, 10.0f}}, 10.0f},
      {"the whole image", flat_image, {{30.0f, 20.0f}}, 1000.0f},
      {"outside the image", flat_image, {{500.0f, 20.0f}}, 10.0f},
  };
  for (const Case& c : cases) {
    raster::Rgba16Raster target = c.source;
    EXPECT_FALSE(retouch::spot_patch(target, c.source, c.stroke, c.size, 0.5f, false, nullptr))
        << c.name;
    for (std::size_t slot = 0; slot < target.slot_count(); ++slot)
      EXPECT_EQ(target.tile_id(slot), c.source.tile_id(slot)) << c.name;
  }
}

TEST(SpotHeal, WithoutACandidateTheMembraneStillFills) {
  auto target = image(20, 20, flat);
  target.tile_mut(0)[target.index_in_tile(10, 10)] = rgba16(1, 0, 0, 1);
  const raster::Rgba16Raster source = target;
  ASSERT_FALSE(search_for(source, {{10.0f, 10.0f}}, 10.0f));
  const auto rect = retouch::spot_patch(target, source, std::vector<retouch::Point>{{10.0f, 10.0f}},
                                        10.0f, 0.6f, false, nullptr);
  ASSERT_TRUE(rect);
  EXPECT_NEAR(grey(target, 10, 10), 0.4f, 0.002f);
}

}  // namespace
