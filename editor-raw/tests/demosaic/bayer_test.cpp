#include "demosaic/bayer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>

#include "mosaics.hpp"

namespace {

using demosaic::Plane;
using demosaic::Rgb;

TEST(DemosaicBayer, UniformMosaicStaysUniformBordersIncluded) {
  for (const auto& [w, h] : {std::pair<std::size_t, std::size_t>{16, 16}, {37, 23}, {17, 40}})
    for (const float k : {0.0f, 0.3f, 1.0f}) {
      const auto out = demosaic::bayer(mosaics::uniform(w, h, k), w, h, mosaics::bayer_cfa());
      ASSERT_EQ(out.size(), w * h);
      for (std::size_t i = 0; i < out.size(); ++i)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_NEAR(out[i][ch], k, 0.00001f) << w << "x" << h << " k " << k << " at " << i;
    }
}

TEST(DemosaicBayer, BoxSumIsASumWithAZeroRing) {
  const std::size_t w = 5, h = 4;
  Plane in(w * h, 1.0f);
  in[1 * w + 1] = 10.0f;
  const Plane out = demosaic::box_sum(in, w, h);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const bool ring = x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const bool near_spike = x <= 2 && y <= 2;
      const float expected = ring ? 0.0f : (near_spike ? 18.0f : 9.0f);
      EXPECT_EQ(out[y * w + x], expected) << x << "," << y;
    }
}

TEST(DemosaicBayer, WeightsKeepOneHalfInTheirBorders) {
  const std::size_t w = 20, h = 18;
  const Plane c = mosaics::scene(w, h);
  const auto [s1, s2] = demosaic::gradients_diagonal(c, w, h);
  const Plane wd = demosaic::direction_weight(s1, s2, w, h);
  const auto [sv, sh] = demosaic::gradients_vh(c, w, h);
  const Plane wv = demosaic::refine_weight(demosaic::direction_weight(sv, sh, w, h), w, h);
  const auto ring = [&](std::size_t x, std::size_t y, std::size_t n) {
    return x < n || y < n || x + n >= w || y + n >= h;
  };
  bool inner_moved = false;
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      if (ring(x, y, 3)) {
        EXPECT_EQ(wd[i], 0.5f) << x << "," << y;
      }
      if (ring(x, y, 2)) {
        EXPECT_EQ(wv[i], 0.5f) << x << "," << y;
      }
      if (!ring(x, y, 3)) inner_moved = inner_moved || wd[i] != 0.5f;
      EXPECT_GE(wv[i], 0.0f);
      EXPECT_LE(wv[i], 1.0f);
    }
  EXPECT_TRUE(inner_moved);
}

// The whole-plane passes one after another, as the demosaic defines them.
struct WholePlanes {
  Plane wv, green, opposite;
  demosaic::RgbPlane out;
};
WholePlanes whole_plane_passes(const Plane& c, std::size_t w, std::size_t h,
                               const demosaic::Cfa& cfa) {
  WholePlanes p;
  const auto [sv, sh] = demosaic::gradients_vh(c, w, h);
  p.wv = demosaic::refine_weight(demosaic::direction_weight(sv, sh, w, h), w, h);
  p.green = demosaic::bayer_green(c, demosaic::low_pass(c, w, h), p.wv, cfa, w, h);
  const auto [s1, s2] = demosaic::gradients_diagonal(c, w, h);
  p.opposite =
      demosaic::bayer_opposite(c, p.green, demosaic::direction_weight(s1, s2, w, h), cfa, w, h);
  p.out = demosaic::bayer_assemble({c, p.green, p.opposite, p.wv, w, h}, cfa);
  return p;
}

// With w = 16 the green pass reaches columns 4..11, the opposite pass 5..10 and the assembled
// interior 6..9; everything else keeps its plane's first value or the border fill.
TEST(DemosaicBayer, PassesStayInsideTheirRanges) {
  const std::size_t w = 16, h = 16;
  const auto cfa = mosaics::bayer_cfa();
  const Plane c = mosaics::scene(w, h);
  const WholePlanes passes = whole_plane_passes(c, w, h, cfa);
  const Plane& green = passes.green;
  const Plane& opposite = passes.opposite;
  const auto& out = passes.out;
  struct Case {
    const char* name;
    std::size_t lo, hi;
    std::function<bool(std::size_t, std::size_t)> changed;
  };
  const std::vector<Case> cases = {
      {"green", 4, 11,
       [&](std::size_t x, std::size_t y) { return green[y * w + x] != c[y * w + x]; }},
      {"opposite", 5, 10,
       [&](std::size_t x, std::size_t y) { return opposite[y * w + x] != c[y * w + x]; }},
      {"assembled", 6, 9,
       [&](std::size_t x, std::size_t y) {
         return out[y * w + x] != demosaic::border_pixel(c, w, h, cfa, x, y);
       }},
  };
  for (const auto& k : cases) {
    bool reached_both_ends = false;
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const bool inside = x >= k.lo && x <= k.hi && y >= k.lo && y <= k.hi;
        if (!inside) {
          EXPECT_FALSE(k.changed(x, y)) << k.name << " " << x << "," << y;
        }
        if (inside && y == k.lo && (x == k.lo || x == k.lo + 1))
          reached_both_ends = reached_both_ends || k.changed(x, y);
      }
    EXPECT_TRUE(reached_both_ends) << k.name;
  }
  // Inside, green sites keep their sample.
  for (std::size_t y = 6; y <= 9; ++y)
    for (std::size_t x = 6; x <= 9; ++x)
      if (cfa.colour(x, y) == 1) {
        EXPECT_EQ(out[y * w + x][1], c[y * w + x]);
      }
}

// The whole demosaic computes its passes in bands of rows with margins of recomputed rows, and
// keeps the vertical weight in green's own sites when green lies on the diagonals; it must give
// the bits of the whole-plane passes one after another for every band layout (one band, a last
// band of one row or nearly whole, exact multiples of the band) and for both kinds of 2 x 2
// cell, green on a diagonal (either one) or not.
TEST(DemosaicBayer, BandsGiveTheBitsOfTheWholePlanePasses) {
  const auto cell = [](std::array<std::uint8_t, 4> c) {
    std::array<std::uint8_t, 36> t{};
    for (std::size_t i = 0; i < 36; ++i) t[i] = c[(i / 6 % 2) * 2 + i % 2];
    return *demosaic::Cfa::make(t.data(), 2);
  };
  const std::pair<const char*, demosaic::Cfa> patterns[] = {
      {"RGGB", mosaics::bayer_cfa()}, {"GRBG", cell({1, 0, 2, 1})}, {"RG/BG", cell({0, 1, 2, 1})}};
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {16, 16}, {17, 31}, {23, 32}, {40, 33}, {19, 63}, {16, 64}, {33, 65}, {21, 97}, {18, 130}};
  for (const auto& [name, cfa] : patterns)
    for (const auto& [w, h] : sizes) {
      const Plane c = mosaics::scene(w, h, static_cast<std::uint32_t>(w * 131 + h));
      const auto expected = whole_plane_passes(c, w, h, cfa).out;
      const auto out = demosaic::bayer(c, w, h, cfa);
      ASSERT_EQ(out.size(), expected.size());
      for (std::size_t i = 0; i < out.size(); ++i)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(out[i][ch], expected[i][ch]) << name << " " << w << "x" << h << " at " << i % w
                                                 << "," << i / w << " channel " << ch;
    }
}

TEST(DemosaicBayer, GreenSitesKeepTheirSampleInside) {
  const std::size_t w = 41, h = 29;
  const auto cfa = mosaics::bayer_cfa();
  const Plane c = mosaics::scene(w, h);
  const auto out = demosaic::bayer(c, w, h, cfa);
  for (std::size_t y = 6; y + 6 < h; ++y)
    for (std::size_t x = 6; x + 6 < w; ++x)
      if (cfa.colour(x, y) == 1) {
        ASSERT_EQ(out[y * w + x][1], c[y * w + x]) << x << "," << y;
      }
}

// The passes take a row's pixels several at a time on vector lanes and the last ones alone; every
// pixel must come out as the one-pixel form computes it, wherever it falls, on widths that leave
// every length of remainder, and on scenes with steps, spikes and huge values.
TEST(DemosaicBayer, PixelsTakenSideBySideGiveTheOnePixelFormsBits) {
  const auto cfa = mosaics::bayer_cfa();
  const auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  for (std::size_t w = 29; w <= 45; ++w) {
    const std::size_t h = 21;
    Plane spiky = mosaics::scene(w, h);
    for (std::size_t i = 0; i < spiky.size(); i += 7) spiky[i] = i % 2 ? 1e30f : 0.0f;
    for (const Plane& c : {mosaics::scene(w, h), spiky}) {
      const auto [sv, sh] = demosaic::gradients_vh(c, w, h);
      const Plane wv = demosaic::refine_weight(demosaic::direction_weight(sv, sh, w, h), w, h);
      const Plane low = demosaic::low_pass(c, w, h);
      const Plane green = demosaic::bayer_green(c, low, wv, cfa, w, h);
      const auto [s1, s2] = demosaic::gradients_diagonal(c, w, h);
      const Plane wd = demosaic::direction_weight(s1, s2, w, h);
      const Plane opposite = demosaic::bayer_opposite(c, green, wd, cfa, w, h);
      const auto rgb = demosaic::bayer_assemble({c, green, opposite, wv, w, h}, cfa);
      const demosaic::BayerPlanes planes{c, green, opposite, wv, w, h};
      std::size_t differing = 0;
      for (std::size_t y = 6; y + 6 < h; ++y)
        for (std::size_t x = 6; x + 6 < w; ++x) {
          const std::size_t i = y * w + x;
          if (cfa.colour(x, y) != 1) {
            differing += bits(green[i]) != bits(demosaic::green_estimate_at(c, low, wv, w, i));
            differing +=
                bits(opposite[i]) != bits(demosaic::opposite_estimate_at(c, green, wd, w, i));
            continue;
          }
          // A green site's red and blue from its colour differences, mixed by wv.
          for (const unsigned t : {0u, 2u}) {
            const float hd = demosaic::colour_difference(planes, cfa, i, 1, t);
            const float vd =
                demosaic::colour_difference(planes, cfa, i, static_cast<std::ptrdiff_t>(w), t);
            const float v = c[i] - ((1.0f - wv[i]) * hd + wv[i] * vd);
            differing += bits(rgb[i][t]) != bits(v < 0.0f ? 0.0f : v);
          }
        }
      EXPECT_EQ(differing, 0u) << "width " << w;
    }
  }
}

TEST(DemosaicBayer, ExtremeSamplesGiveNoNegativeOrNonFiniteOutput) {
  const std::size_t w = 24, h = 20;
  Plane spike(w * h, 0.0f);
  spike[10 * w + 10] = 1.0f;  // a red site of RGGB
  Plane checker(w * h);
  for (std::size_t i = 0; i < checker.size(); ++i) checker[i] = ((i / w + i % w) % 3) ? 1.0f : 0.0f;
  for (const Plane& c : {spike, checker, mosaics::scene(w, h)}) {
    const auto out = demosaic::bayer(c, w, h, mosaics::bayer_cfa());
    for (const Rgb& p : out)
      for (float v : p) {
        ASSERT_GE(v, 0.0f);
        ASSERT_TRUE(std::isfinite(v));
      }
  }
}

TEST(DemosaicBayer, CornerTakesMissingColoursFromTheClippedWindow) {
  const std::size_t w = 16, h = 16;
  const Plane c = mosaics::scene(w, h);
  const auto out = demosaic::bayer(c, w, h, mosaics::bayer_cfa());
  // (0, 0) is red; its 2 x 2 window holds two greens and one blue.
  EXPECT_EQ(out[0][0], c[0]);
  EXPECT_EQ(out[0][1], (c[1] + c[w]) / 2.0f);
  EXPECT_EQ(out[0][2], c[w + 1]);
  // (15, 15) is blue.
  const std::size_t last = w * h - 1;
  EXPECT_EQ(out[last][2], c[last]);
  EXPECT_EQ(out[last][0], c[last - w - 1]);
}

// A pattern whose corner window lacks blue: the 5 x 5 window adds to the sums of the 3 x 3 one,
// so the nearest greens count twice.
TEST(DemosaicBayer, BorderFillAddsTheWideWindowWithoutClearing) {
  std::array<std::uint8_t, 36> table{};
  table.fill(1);
  table[0] = 0;          // red at (0, 0)
  table[2 * 6 + 2] = 2;  // the only blue, at (2, 2)
  const auto cfa = *demosaic::Cfa::make(table.data(), 6);
  const std::size_t w = 6, h = 6;
  Plane c(w * h);
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(i + 1) / 64.0f;
  const auto at = [&](std::size_t x, std::size_t y) { return c[y * w + x]; };
  const Rgb p = demosaic::border_pixel(c, w, h, cfa, 0, 0);
  const float inner = at(1, 0) + at(0, 1) + at(1, 1);
  const float outer = at(1, 0) + at(2, 0) + at(0, 1) + at(1, 1) + at(2, 1) + at(0, 2) + at(1, 2);
  EXPECT_EQ(p[0], at(0, 0));
  EXPECT_FLOAT_EQ(p[1], (inner + outer) / 10.0f);
  EXPECT_EQ(p[2], at(2, 2));
  // A colour missing from both windows is 0.
  table[2 * 6 + 2] = 1;
  table[5 * 6 + 5] = 2;
  const auto far = *demosaic::Cfa::make(table.data(), 6);
  EXPECT_EQ(demosaic::border_pixel(c, w, h, far, 0, 0)[2], 0.0f);
}

}  // namespace
