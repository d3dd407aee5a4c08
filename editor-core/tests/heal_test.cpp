#include "heal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "raster/build.hpp"

namespace {

using heal::Rgb;

// A fixed ring, 4 pixels wide, around a free interior, the ring holding a plane a + b x + c y
// per channel; the harmonic fill of a plane is the plane itself. (A ring of one pixel leaves no
// fixed cell on the coarser levels, and the few fine sweeps could not carry the border inwards.)
struct Ring {
  std::size_t w, h;
  std::vector<Rgb> values;
  std::vector<std::uint8_t> fixed;
  static Rgb plane(std::size_t x, std::size_t y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    return {0.1f + 0.01f * fx, 0.5f - 0.005f * fy, 0.2f + 0.003f * fx + 0.004f * fy};
  }
  Ring(std::size_t w_, std::size_t h_) : w(w_), h(h_), values(w_ * h_), fixed(w_ * h_) {
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const bool edge = x < 4 || y < 4 || x + 4 >= w || y + 4 >= h;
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
    heal::solve(r.values, r.fixed, w, h);
    EXPECT_LT(r.worst_error(), 0.003f) << w << " x " << h;
  }
}

TEST(HealSolve, NoFreePixelChangesNothing) {
  Ring r(30, 30);
  std::ranges::fill(r.fixed, std::uint8_t{1});
  const auto before = r.values;
  heal::solve(r.values, r.fixed, r.w, r.h);
  EXPECT_EQ(r.values, before);
}

TEST(HealSolve, NeighboursOutsideTheGridAreLeftOut) {
  // One fixed pixel: the free pixels have no slope across the grid's border, so they all settle
  // at its value.
  std::vector<Rgb> v(8 * 6, Rgb{});
  std::vector<std::uint8_t> fixed(8 * 6, 0);
  v[2 * 8 + 3] = {0.4f, 0.6f, 0.8f};
  fixed[2 * 8 + 3] = 1;
  heal::relax(v, fixed, 8, 6, 400);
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
      heal::relax(got, fixed, static_cast<std::size_t>(w), static_cast<std::size_t>(h), sweeps);
      EXPECT_EQ(got, expected) << w << " x " << h << ", " << sweeps << " sweeps";
    }
  }
}

raster::Rgba16 rgba16(float r, float g, float b, float a) {
  auto q = [](float v) { return static_cast<std::uint16_t>(v * 65535.0f + 0.5f); };
  return {q(r), q(g), q(b), q(a)};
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
  heal::heal_region(img, spoiled_source, rect, weights, heal::Offset{DX, 0}, false);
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
    heal::heal_region(target, source, {0, 0, 4, 4}, std::vector<float>(16, c.weight),
                      heal::Offset{1, 1}, c.all_layers);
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
  heal::heal_region(target, source, {0, 0, 20, 20}, weights, std::nullopt, false);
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
  heal::write_back(target, {0, 0, 8, 8}, inside, membrane, weights, source, heal::Offset{0, 0},
                   false);
  const raster::Rgba healed = target.get(3, 3);
  const raster::Rgba expected{0.7f, 0.4f, 1.0f, 1.0f};
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR(healed[c], expected[c], 1e-6f);
  EXPECT_EQ(source.get(3, 3), (raster::Rgba{0.5f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(target.get(2, 3), source.get(2, 3));
}

TEST(HealHelpers, DensifyPath) {
  const std::vector<heal::Point> one{{1.0f, 2.0f}};
  EXPECT_EQ(heal::densify_path(one, 1.0f), one);
  const std::vector<heal::Point> two{{0.0f, 0.0f}, {2.5f, 0.0f}};
  const auto d = heal::densify_path(two, 1.0f);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_NEAR(d[1].first, 0.8333f, 1e-4f);
  EXPECT_FLOAT_EQ(d[3].first, 2.5f);
  // A zero-length segment appends its end once more.
  const std::vector<heal::Point> still{{1.0f, 1.0f}, {1.0f, 1.0f}};
  EXPECT_EQ(heal::densify_path(still, 1.0f).size(), 2u);
}

TEST(HealHelpers, SamplePointsStride) {
  for (const auto& [count, expected] :
       {std::pair<std::size_t, std::size_t>{3000, 1500}, {2999, 2999}, {10, 10}}) {
    std::vector<std::uint8_t> mask(4000, 0);
    std::fill(mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(count), 1);
    const auto pts = heal::sample_points(mask, 100, 1, count, 1500);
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
  EXPECT_EQ(heal::boundary_pixels(m, 4, 3), (std::vector<std::size_t>{1, 5, 9}));
}

// ---- spot healing ----

raster::Rgba16Raster image(std::uint64_t w, std::uint64_t h,
                           float (*value)(std::uint64_t x, std::uint64_t y)) {
  return raster::build_tiles<raster::Rgba16>(w, h, raster::Rgba16{},
                                             [value](std::uint64_t x, std::uint64_t y) {
                                               const float v = value(x, y);
                                               return rgba16(v, v, v, 1);
                                             });
}

float grey(const raster::Rgba16Raster& r, std::uint64_t x, std::uint64_t y) {
  return static_cast<float>(r.get(x, y)[0]) / 65535.0f;
}

// Vertical stripes two pixels wide: unchanged by any vertical shift, out of step by a shift of
// two columns.
float stripes(std::uint64_t x, std::uint64_t) {
  return 0.3f + 0.2f * static_cast<float>((x / 2) % 2);
}
float flat(std::uint64_t, std::uint64_t) {
  return 0.4f;
}

TEST(SpotHeal, GeometryAndReach) {
  struct Case {
    float size;
    heal::SpotGeometry g;
  };
  const Case cases[] = {
      {1.0f, {1.0f, 0.5f, 3.0f}},
      {std::nanf(""), {1.0f, 0.5f, 3.0f}},  // NaN counts as 1
      {100.0f, {50.0f, 12.5f, 30.0f}},
  };
  for (const Case& c : cases) {
    const heal::SpotGeometry g = heal::spot_geometry(c.size);
    EXPECT_EQ(g.radius, c.g.radius) << c.size;
    EXPECT_EQ(g.step, c.g.step) << c.size;
    EXPECT_FLOAT_EQ(g.margin, c.g.margin) << c.size;
  }
  // A 100 px click: the box with its radius is 100 x 100.
  const heal::SearchReach click = heal::search_reach(heal::spot_geometry(100.0f), 100, 100);
  EXPECT_FLOAT_EQ(click.start, 136.5f);
  EXPECT_FLOAT_EQ(click.limit, 286.0f);
  // A limit under the start distance is raised to it.
  const heal::SearchReach tiny = heal::search_reach(heal::spot_geometry(100.0f), 0, 0);
  EXPECT_FLOAT_EQ(tiny.limit, 136.5f);
}

TEST(SpotHeal, WeightsFallOffAndFollowTheSelection) {
  // One dab of radius 10 at (20.5, 20.5), hardness 0.5, over 41 x 41.
  const raster::Rect rect{0, 0, 41, 41};
  const std::vector<heal::Point> dab{{20.5f, 20.5f}};
  std::vector<float> w(41 * 41, 0.0f);
  heal::spot_weights(w, rect, dab, 10.0f, 0.5f, nullptr);
  EXPECT_EQ(w[20 * 41 + 20], 1.0f);
  EXPECT_EQ(w[20 * 41 + 25], 1.0f);             // t = 0.5: still the hard core
  EXPECT_NEAR(w[20 * 41 + 27], 0.648f, 1e-3f);  // t = 0.7: s = 0.4
  EXPECT_EQ(w[20 * 41 + 30], 0.0f);             // t = 1
  // With a hardness of 0.99 the outermost percent still falls off: t = 0.995 is half-way.
  std::vector<float> hard(41 * 41, 0.0f);
  heal::spot_weights(hard, rect, std::vector<heal::Point>{{10.55f, 20.5f}}, 10.0f, 0.99f, nullptr);
  EXPECT_NEAR(hard[20 * 41 + 20], 0.5f, 0.02f);
  EXPECT_EQ(hard[20 * 41 + 19], 1.0f);
  // The selection's coverage multiplies the weights: none on its left half, half on the right.
  auto sel = raster::new_mask(41, 41, 0);
  for (std::uint64_t y = 0; y < 41; ++y)
    for (std::uint64_t x = 21; x < 41; ++x) sel.tile_mut(0)[sel.index_in_tile(x, y)] = 32768;
  std::vector<float> masked(41 * 41, 0.0f);
  heal::spot_weights(masked, rect, dab, 10.0f, 0.5f, &sel);
  EXPECT_EQ(masked[20 * 41 + 15], 0.0f);
  EXPECT_NEAR(masked[20 * 41 + 25], 0.5f, 1e-4f);
}

// The search of spot_patch for a stroke, for the tests that look at the offset it picks.
heal::HealSource search_for(const raster::Rgba16Raster& src, std::vector<heal::Point> stroke,
                            float size) {
  const heal::SpotGeometry g = heal::spot_geometry(size);
  const auto path = heal::densify_path(stroke, g.step);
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
  heal::spot_weights(w, rect, path, g.radius, 0.6f, nullptr);
  std::vector<std::uint8_t> inside(n);
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += inside[i] = w[i] > heal::INSIDE_WEIGHT ? 1 : 0;
  const auto ring = heal::sample_points(inside, rw, 0, n - count, 1500);
  const auto inner = heal::sample_points(inside, rw, 1, count, 4000);
  return heal::spot_search(src, rect, inside, ring, inner,
                           heal::search_reach(g, x1 - x0 + 2 * g.radius, y1 - y0 + 2 * g.radius));
}

TEST(SpotHeal, SearchOrderRejectionAndScore) {
  struct Case {
    const char* name;
    std::uint64_t w, h;
    float (*value)(std::uint64_t, std::uint64_t);
    heal::Point at;
    heal::HealSource expected;
  };
  const Case cases[] = {
      // Every candidate matches: the first one scored, straight right at the start distance
      // (2 r + m) x 1.05 = 13.65, wins over the equal later ones.
      {"flat, first of equals", 200, 200, flat, {100.0f, 100.0f}, heal::Offset{14, 0}},
      // By the right edge every rightward candidate leaves the image; the first direction whose
      // candidates stay inside is straight down (after 15 to 75 degrees pushed too much out).
      {"right edge", 200, 200, flat, {195.0f, 100.0f}, heal::Offset{0, 14}},
      // Stripes with a period of four columns: straight right the shifts of 14, 18 and 25
      // columns are out of step; at 15 degrees the third candidate, 24 columns, is the first
      // exact match.
      {"stripes", 200, 200, stripes, {100.0f, 100.0f}, heal::Offset{24, 6}},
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
  const std::vector<heal::Point> click{{100.5f, 100.5f}};
  const auto rect = heal::spot_patch(target, source, click, 16.0f, 0.6f, false, nullptr);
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
    std::vector<heal::Point> stroke;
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
    EXPECT_FALSE(heal::spot_patch(target, c.source, c.stroke, c.size, 0.5f, false, nullptr))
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
  const auto rect = heal::spot_patch(target, source, std::vector<heal::Point>{{10.0f, 10.0f}},
                                     10.0f, 0.6f, false, nullptr);
  ASSERT_TRUE(rect);
  EXPECT_NEAR(grey(target, 10, 10), 0.4f, 0.002f);
}

// ---- the patch tool ----

raster::MaskRaster square_mask(std::uint64_t w, std::uint64_t h, raster::Rect r, std::uint16_t v) {
  auto m = raster::new_mask(w, h, 0);
  for (std::uint64_t y = r.y0; y < r.y1; ++y)
    for (std::uint64_t x = r.x0; x < r.x1; ++x) m.tile_mut(0)[m.index_in_tile(x, y)] = v;
  return m;
}

TEST(PatchTool, NothingHappens) {
  const auto src = image(100, 80, flat);
  const auto sel = square_mask(100, 80, {10, 10, 20, 20}, 65535);
  struct Case {
    const char* name;
    raster::Rgba16Raster source;
    raster::MaskRaster mask;
    std::int64_t dx, dy;
  };
  const Case cases[] = {
      {"zero offset", src, sel, 0, 0},
      {"2 x 100", image(2, 100, flat), raster::new_mask(2, 100, 65535), 1, 0},
      {"weak selection", src, square_mask(100, 80, {10, 10, 20, 20}, 65), 30, 0},
      {"mask of another size", src, square_mask(90, 80, {10, 10, 20, 20}, 65535), 30, 0},
      {"moved off the image", src, sel, 0, 500},
  };
  for (const Case& c : cases)
    for (const bool destination : {false, true}) {
      if (!destination && std::string_view(c.name) == "moved off the image") continue;
      raster::Rgba16Raster target = c.source;
      EXPECT_FALSE(heal::patch_tool(target, c.source, c.mask, c.dx, c.dy, destination, false))
          << c.name << " " << destination;
      EXPECT_EQ(target.tile_id(0), c.source.tile_id(0)) << c.name;
    }
}

TEST(PatchTool, SourceModeRepairsTheSelectionFromTheDropPlace) {
  auto target = image(100, 80, flat);
  for (std::uint64_t y = 12; y < 18; ++y)
    for (std::uint64_t x = 12; x < 18; ++x)
      target.tile_mut(0)[target.index_in_tile(x, y)] = rgba16(0.9f, 0.9f, 0.9f, 1);
  const raster::Rgba16Raster source = target;
  const auto sel = square_mask(100, 80, {10, 10, 20, 20}, 65535);
  const auto rect = heal::patch_tool(target, source, sel, 40, 5, false, false);
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, (raster::Rect{8, 8, 22, 22}));
  EXPECT_NEAR(grey(target, 15, 15), 0.4f, 0.002f);
  // A half-covered pixel moves half-way to the healed colour.
  auto soft = square_mask(100, 80, {10, 10, 20, 20}, 65535);
  for (std::uint64_t x = 10; x < 20; ++x) soft.tile_mut(0)[soft.index_in_tile(x, 12)] = 32768;
  raster::Rgba16Raster half = source;
  ASSERT_TRUE(heal::patch_tool(half, source, soft, 40, 5, false, false));
  EXPECT_NEAR(grey(half, 15, 12), 0.65f, 0.003f);
}

TEST(PatchTool, DestinationModeLaysTheSelectionsTextureAtTheDropPlace) {
  auto target = image(120, 80, flat);
  // A checker inside the selection, flat around it.
  for (std::uint64_t y = 12; y < 28; ++y)
    for (std::uint64_t x = 12; x < 28; ++x) {
      const float v = ((x + y) % 2) ? 0.7f : 0.1f;
      target.tile_mut(0)[target.index_in_tile(x, y)] = rgba16(v, v, v, 1);
    }
  const raster::Rgba16Raster source = target;
  const auto sel = square_mask(120, 80, {10, 10, 30, 30}, 65535);
  const auto rect = heal::patch_tool(target, source, sel, 60, 20, true, false);
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, (raster::Rect{68, 28, 92, 52}));
  float worst = 0.0f;
  for (std::uint64_t y = 12; y < 28; ++y)
    for (std::uint64_t x = 12; x < 28; ++x)
      worst = std::max(worst, std::fabs(grey(target, x + 60, y + 20) - grey(source, x, y)));
  EXPECT_LT(worst, 0.003f);
  // The selection's own place keeps its content.
  EXPECT_EQ(target.get(15, 15), source.get(15, 15));
  // Dropped partly off the image: only what lands inside is healed.
  raster::Rgba16Raster edge = source;
  const auto cut = heal::patch_tool(edge, source, sel, 100, 0, true, false);
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, (raster::Rect{108, 8, 120, 32}));
}

}  // namespace
