#include "livewire/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

namespace {

using livewire::EdgeImage;
using livewire::Pixel;
using livewire::PixelPath;

// An opaque image whose grey value at each pixel comes from `grey`.
raster::RgbaRaster image_of(std::uint64_t w, std::uint64_t h,
                            const std::function<float(std::uint64_t, std::uint64_t)>& grey) {
  raster::RgbaRaster r = raster::new_rgba(w, h, {0, 0, 0, 1});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float v = grey(x, y);
      r.tile_mut(r.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = {v, v, v, 1};
    }
  return r;
}

// Every step of the path moves to one of the eight neighbours.
bool connected(const PixelPath& p) {
  for (std::size_t i = 1; i < p.size(); ++i) {
    const auto dx = std::abs(int(p[i].x) - int(p[i - 1].x));
    const auto dy = std::abs(int(p[i].y) - int(p[i - 1].y));
    if (dx > 1 || dy > 1 || dx + dy == 0) return false;
  }
  return true;
}

TEST(LiveWire, EdgeStrengthIsTheLargestSobelMagnitudeScaled) {
  struct Case {
    float step;  // grey on the right of x = 10
    float edge;  // at x = 10
  };
  for (const Case c : {Case{1.0f, 1.0f}, Case{0.1f, 0.1f / 0.35f}, Case{0.0f, 0.0f}}) {
    EdgeImage e(image_of(20, 8, [&](auto x, auto) { return x > 10 ? c.step : 0.0f; }));
    EXPECT_NEAR(e.edge_at(10, 4), c.edge, 1e-6f) << c.step;
    EXPECT_EQ(e.edge_at(3, 4), 0.0f);
  }
  // Transparent pixels weigh nothing: a colour step under zero alpha is no edge.
  raster::RgbaRaster clear = image_of(20, 8, [](auto x, auto) { return x > 10 ? 1.0f : 0.0f; });
  for (std::uint64_t y = 0; y < 8; ++y)
    for (std::uint64_t x = 0; x < 20; ++x)
      clear.tile_mut(0)[raster::RgbaRaster::index_in_tile(x, y)][3] = 0.0f;
  EdgeImage t(std::move(clear));
  EXPECT_EQ(t.edge_at(10, 4), 0.0f);
  EXPECT_EQ(t.blocks_made(), 1u);
}

TEST(LiveWire, TraceToItselfIsOnePoint) {
  EdgeImage e(image_of(16, 16, [](auto, auto) { return 0.5f; }));
  EXPECT_EQ(livewire::trace(e, {3, 4}, {3, 4}, 4, 0.1f, 8), (PixelPath{{3, 4}}));
}

TEST(LiveWire, OnAFlatImageThePathIsAShortestEightConnectedPath) {
  EdgeImage e(image_of(64, 64, [](auto, auto) { return 0.5f; }));
  for (const auto& [a, b] :
       {std::pair{Pixel{2, 3}, Pixel{40, 20}}, std::pair{Pixel{50, 60}, Pixel{5, 1}}}) {
    const PixelPath p = livewire::trace(e, a, b, 4, 0.1f, livewire::margin_for(4));
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front(), a);
    EXPECT_EQ(p.back(), b);
    EXPECT_TRUE(connected(p));
    const auto cheb = std::max(std::abs(int(b.x) - int(a.x)), std::abs(int(b.y) - int(a.y)));
    EXPECT_EQ(p.size(), std::size_t(cheb) + 1);
  }
  // Only the pixels near the window were looked at.
  EdgeImage big(image_of(1024, 1024, [](auto, auto) { return 0.5f; }));
  livewire::trace(big, {10, 10}, {60, 20}, 4, 0.1f, livewire::margin_for(4));
  EXPECT_LE(big.blocks_made(), 4u);
}

TEST(LiveWire, ThePathFollowsAnEdge) {
  // A bright disc of radius 40 around (64, 64): the wire between two points of its rim follows
  // the rim rather than the chord.
  EdgeImage e(image_of(128, 128, [](auto x, auto y) {
    const double d = std::hypot(double(x) - 64, double(y) - 64);
    return d < 40 ? 1.0f : 0.0f;
  }));
  const PixelPath p = livewire::trace(e, {24, 64}, {64, 24}, 8, 0.1f, livewire::margin_for(8));
  ASSERT_GT(p.size(), 2u);
  EXPECT_TRUE(connected(p));
  for (const Pixel& q : p) EXPECT_NEAR(std::hypot(double(q.x) - 64, double(q.y) - 64), 40.0, 2.0);
}

TEST(LiveWire, SnapFindsTheStrongestNearbyEdge) {
  // A vertical edge at x = 10 and 11 (the pixels either side of the step).
  EdgeImage e(image_of(32, 32, [](auto x, auto) { return x > 10 ? 1.0f : 0.0f; }));
  EXPECT_EQ(e.snap(14.5f, 5.5f, 6, 0.1f).y, 5u);
  EXPECT_LE(std::abs(int(e.snap(14.5f, 5.5f, 6, 0.1f).x) - 10), 1);
  // Too far: the clamped centre.
  EXPECT_EQ(e.snap(20.5f, 5.5f, 3, 0.1f), (Pixel{20, 5}));
  // A radius under 1 still reaches the four direct neighbours, never the diagonal ones.
  EXPECT_EQ(e.snap(12.2f, 5.0f, 0.3f, 0.1f), (Pixel{11, 5}));
  EdgeImage dot(image_of(16, 16, [](auto x, auto y) { return x == 8 && y == 8 ? 1.0f : 0.0f; }));
  // The edges around a single bright pixel: its diagonal neighbour (7, 7) sees it, but the snap
  // from (6, 6) with radius 0.5 looks only at (6, 6) and its direct neighbours.
  const Pixel s = dot.snap(6.0f, 6.0f, 0.5f, 0.0f);
  EXPECT_LE(std::abs(int(s.x) - 6) + std::abs(int(s.y) - 6), 1);
  // Outside the image the centre is clamped.
  EXPECT_EQ(e.snap(-5.0f, 100.0f, 1, 0.99f), (Pixel{0, 31}));
}

TEST(LiveWire, ContrastIsClampedAndAnEdgeAtTheContrastCountsAsNone) {
  // Edge strength 0.1 / 0.35 at x = 10 and 11.
  const auto img = [] {
    return image_of(32, 32, [](auto x, auto) { return x > 10 ? 0.1f : 0.0f; });
  };
  EdgeImage e(img());
  const float at = e.edge_at(10, 4);
  EXPECT_EQ(e.snap(14.0f, 4.0f, 6, at), (Pixel{14, 4}));
  EXPECT_NE(e.snap(14.0f, 4.0f, 6, at - 0.01f), (Pixel{14, 4}));
  struct Case {
    float a, b;  // contrasts that must behave alike
  };
  for (const Case c : {Case{0.95f, 3.0f}, Case{0.0f, -1.0f}, Case{0.0f, NAN}}) {
    EdgeImage x(img()), y(img());
    EXPECT_EQ(livewire::trace(x, {2, 2}, {30, 29}, 4, c.a, 12),
              livewire::trace(y, {2, 2}, {30, 29}, 4, c.b, 12))
        << c.a << " " << c.b;
    EXPECT_EQ(x.snap(14, 4, 6, c.a), y.snap(14, 4, 6, c.b));
  }
}

TEST(LiveWire, LargeWindowsAreTracedCoarseToFine) {
  // 1300 x 1300 pixels with a margin reaching the whole image: more than 1,500,000 in the window.
  EdgeImage e(image_of(1300, 1300, [](auto x, auto y) { return (x + y) % 97 < 48 ? 0.3f : 0.6f; }));
  const PixelPath p = livewire::trace(e, {5, 7}, {1290, 1280}, 10, 0.1f, 40);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.front(), (Pixel{5, 7}));
  EXPECT_EQ(p.back(), (Pixel{1290, 1280}));
  EXPECT_TRUE(connected(p));
  // The fine image was only read near the path.
  EXPECT_LT(e.blocks_made(), 21u * 21u / 2);
}

TEST(LiveWire, SimplifyKeepsTheEndsAndThePointsFarFromTheChord) {
  using P = std::vector<std::array<float, 2>>;
  struct Case {
    P in;
    float tolerance;
    P out;
  };
  const Case cases[] = {
      {{{0, 0}, {1, 0.1f}, {2, 0}}, 0.35f, {{0, 0}, {2, 0}}},
      {{{0, 0}, {1, 0.5f}, {2, 0}}, 0.35f, {{0, 0}, {1, 0.5f}, {2, 0}}},
      {{{0, 0}, {5, 0}}, 1.0f, {{0, 0}, {5, 0}}},
      // A closed ring (first = last): distances from the first point decide.
      {{{0, 0}, {4, 0}, {4, 4}, {0, 0}}, 0.25f, {{0, 0}, {4, 0}, {4, 4}, {0, 0}}},
      // Ties: the first farthest point stays.
      {{{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 0.4f, {{0, 0}, {1, 1}, {2, 1}, {3, 0}}},
      {{{0, 0}, {1, 1}, {2, 1}, {3, 0}}, 0.5f, {{0, 0}, {1, 1}, {3, 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(livewire::simplify(c.in, c.tolerance), c.out);
}

}  // namespace
