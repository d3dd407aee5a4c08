#include "raw/tone.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// A smooth rising print curve over levels -16..+4: p = 2^v / (2^v + 0.18), near 0 in the
// deep shadows and 0.989 at the top.
std::vector<float> print_curve() {
  std::vector<float> curve(raw::PRINT_CURVE_SIZE);
  for (std::size_t i = 0; i < curve.size(); ++i) {
    const double v = std::exp2(-16.0 + 20.0 * static_cast<double>(i) / 2047.0);
    curve[i] = static_cast<float>(v / (v + 0.18));
  }
  return curve;
}

double print_at(const std::vector<float>& curve, double level) {
  const double x = std::clamp((level + 16.0) / 20.0 * 2047.0, 0.0, 2047.0);
  const auto i = static_cast<std::size_t>(x);
  const std::size_t j = std::min<std::size_t>(i + 1, 2047);
  return curve[i] + (x - static_cast<double>(i)) * (curve[j] - curve[i]);
}

raw::LevelGrid grid_for(float c) {
  return {raw::HIGHLIGHT_START, raw::TONE_STEP, raw::tone_levels(c)};
}

TEST(ToneTables, GridSize) {
  struct Case {
    float c;
    std::size_t n;
  };
  // N = ceil((max(log2(max(c, 1)) + 2, 4) + 16) / 0.02) + 1
  for (const Case k : {Case{0.0f, 1001}, Case{0.5f, 1001}, Case{1.0f, 1001}, Case{4.0f, 1001},
                       Case{8.0f, 1051}, Case{1024.0f, 1401}, Case{3.0f, 1001}, Case{6.0f, 1031},
                       Case{NaN, 1001}, Case{INF, 7301}}) {
    EXPECT_EQ(raw::tone_levels(k.c), k.n) << k.c;
  }
  const auto curve = print_curve();
  const auto map = raw::tone_tables(std::vector<float>{1.0f}, {}, false, 1.0f, 0.0f, 8.0f, curve);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->count, 1051u);
  EXPECT_EQ(map->start, -16.0);
  EXPECT_EQ(map->step, 0.02);
  EXPECT_EQ(map->values.size(), 1051u);
}

TEST(ToneTables, OrderOfTables) {
  const auto curve = print_curve();
  const float a = 1.5f, b = 2.0f, c = 12.0f;
  const std::vector<float> hi = {0.0f, a, -1.0f}, sh = {0.0f, 1.5f, -2.0f, NaN};
  const auto map = raw::tone_tables(hi, sh, true, a, b, c, curve);
  ASSERT_TRUE(map.has_value());
  const std::size_t n = map->count;
  ASSERT_EQ(map->values.size(), 7 * n);
  const auto table = [&](std::size_t k) {
    return std::vector<float>(map->values.begin() + static_cast<std::ptrdiff_t>(k * n),
                              map->values.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
  };
  const auto grid = grid_for(c);
  EXPECT_EQ(table(0), std::vector<float>(n, 0.0f));
  EXPECT_EQ(table(1), raw::highlight_table(a, b, c, true, grid));
  EXPECT_EQ(table(2), raw::highlight_table(-1.0f, b, c, true, grid));
  EXPECT_NE(table(1), table(2));
  EXPECT_EQ(table(3), std::vector<float>(n, 0.0f));
  EXPECT_GT(table(4)[0], 0.0f);  // a lift
  EXPECT_LT(table(5)[0], 0.0f);  // a darkening
  EXPECT_EQ(table(6), std::vector<float>(n, 0.0f));
  EXPECT_FALSE(raw::tone_tables(hi, sh, true, a, b, c, std::span(curve).first(2047)).has_value());
}

TEST(ToneTables, HighlightEdgeCases) {
  struct Case {
    float s, c;
  };
  for (const Case k : {Case{0.0f, 20.0f}, Case{NaN, 20.0f}}) {
    const auto t = raw::highlight_table(k.s, 0.0f, k.c, false, grid_for(k.c));
    EXPECT_EQ(t, std::vector<float>(t.size(), 0.0f));
  }
  for (const Case k : {Case{1.0f, 20.0f}, Case{3.0f, 50.0f}, Case{6.0f, 500.0f}, Case{-1.9f, 20.0f},
                       Case{-5.0f, 1.0f}, Case{2.0f, 0.5f}}) {
    const auto grid = grid_for(k.c);
    const auto t = raw::highlight_table(k.s, 0.0f, k.c, false, grid);
    ASSERT_EQ(t.size(), grid.count);
    double smallest = 0.0, largest = 0.0;
    for (std::size_t i = 0; i < t.size(); ++i) {
      smallest = std::min(smallest, static_cast<double>(t[i]));
      largest = std::max(largest, static_cast<double>(t[i]));
      // The curve rises at least a quarter stop per stop.
      if (i > 0) {
        EXPECT_GE(t[i] - t[i - 1], -0.75 * grid.step - 1e-5) << k.s << " " << i;
      }
    }
    // Deep shadows are never touched.
    EXPECT_EQ(t[0], 0.0f);
    if (k.s < 0) {
      // Brightens the band and compresses nothing.
      EXPECT_GE(smallest, 0.0) << k.s;
      EXPECT_GT(largest, 0.1) << k.s;
      EXPECT_LE(largest, 1.9 * 1.2 / 2.5 + 1e-5) << k.s;
    } else {
      EXPECT_LT(smallest, -0.1) << k.s;
    }
  }
}

// The brightest level P moves down by the compression H, and the band under it, at its top,
// by 0.3 of the band's darkening: shift(P) = -H - 0.3 * min(s, 2.5) * 1.2 / 2.5.
TEST(ToneTables, BrightestLevelShift) {
  struct Case {
    float s, b, c;
    bool cap;
    double p, shift;  // P (in levels from 0.082) and the shift there
  };
  for (const Case k : {Case{1.0f, 0.0f, 20.0f, false, 7.9301604, -1.144},  // H from the amount
                       Case{6.0f, 0.0f, 500.0f, false, 12.5740166, -9.5075971},  // 0.7275 Q
                       Case{3.0f, 0.0f, 50.0f, false, 9.2520885, -3.86},
                       Case{3.0f, 6.0f, 50.0f, true, 6.0, -3.2517677}}) {
    const auto grid = grid_for(k.c);
    const auto t = raw::highlight_table(k.s, k.b, k.c, k.cap, grid);
    const double pos = (k.p - grid.start) / grid.step;
    const auto i = static_cast<std::size_t>(pos);
    ASSERT_LT(i + 1, t.size());
    const double f = pos - static_cast<double>(i);
    EXPECT_NEAR(t[i] + f * (t[i + 1] - t[i]), k.shift, 2e-3) << k.s << " " << k.c;
  }
}

// The shadows read their shift where the photo's highlights have moved each level.
TEST(ToneTables, ShadowsActOnTheLightTheHighlightsLeave) {
  auto curve = print_curve();
  for (auto& v : curve) v *= 0.02f;  // dark everywhere, so the shadows lift every level
  const float c = 50.0f, a = 3.0f;
  const auto plain = raw::tone_tables({}, std::vector<float>{2.0f}, false, 0.0f, 0.0f, c, curve);
  const auto moved = raw::tone_tables({}, std::vector<float>{2.0f}, false, a, 0.0f, c, curve);
  ASSERT_TRUE(plain.has_value() && moved.has_value());
  const auto photo = raw::highlight_table(a, 0.0f, c, false, grid_for(c));
  const auto& p = plain->values;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double pos = std::clamp(static_cast<double>(i) + photo[i] / 0.02, 0.0, 1000.0);
    const auto j = std::min<std::size_t>(static_cast<std::size_t>(pos), 999);
    const double want = p[j] + (pos - static_cast<double>(j)) * (p[j + 1] - p[j]);
    EXPECT_NEAR(moved->values[i], want, 1e-4) << i;
    if (std::abs(moved->values[i] - p[i]) > 1e-3) ++differ;
  }
  EXPECT_GT(differ, 100u);
}

TEST(ToneTables, CapLimitsTheBrightestLevel) {
  const float c = 64.0f;
  const auto grid = grid_for(c);
  const auto free = raw::highlight_table(3.0f, 2.0f, c, false, grid);
  const auto capped = raw::highlight_table(3.0f, 2.0f, c, true, grid);
  const auto no_cap = raw::highlight_table(3.0f, NaN, c, true, grid);
  EXPECT_NE(free, capped);
  EXPECT_EQ(free, no_cap);
}

TEST(ToneTables, ShadowLiftKnots) {
  struct Case {
    double lightness, lift;
  };
  for (const Case k : {Case{-5, 3.3}, Case{0, 3.3}, Case{2, 3.3}, Case{5, 3.05}, Case{20, 1.42},
                       Case{60, 0.01}, Case{65, 0.0}, Case{80, 0.0}}) {
    EXPECT_NEAR(raw::shadow_lift(k.lightness), k.lift, 1e-12) << k.lightness;
  }
  // Monotone between knots: no overshoot.
  for (double l = 0.0; l < 65.0; l += 0.05)
    EXPECT_GE(raw::shadow_lift(l), raw::shadow_lift(l + 0.05) - 1e-12) << l;
}

TEST(ToneTables, ShadowAmounts) {
  const auto curve = print_curve();
  struct Case {
    float amount;
    double stops;  // the print value's change in the deepest shadows
  };
  for (const Case k : {Case{3.3f, 3.3}, Case{5.0f, 3.3}, Case{-3.3f, -1.65}, Case{1.65f, 1.65}}) {
    const auto map =
        raw::tone_tables({}, std::vector<float>{k.amount}, false, 0.0f, 0.0f, 1.0f, curve);
    ASSERT_TRUE(map.has_value());
    const auto& t = map->values;
    // Level -12: print value about 2.7e-4, L* about 0.25.
    const std::size_t i = 200;
    const double level = -16.0 + 0.02 * i;
    const double before = print_at(curve, level), after = print_at(curve, level + t[i]);
    EXPECT_NEAR(std::log2(after / before), k.stops, 2e-3) << k.amount;
    // Every shift goes the amount's way, and light tones do not move.
    for (std::size_t j = 0; j < t.size(); ++j) EXPECT_GE(t[j] * k.amount, 0.0f) << j;
    EXPECT_EQ(t[950], 0.0f);  // level +3
  }
}

// A strong lift at the top of the curve asks for more than it prints: held at the top.
TEST(ToneTables, LiftHeldAtTheCurvesTop) {
  std::vector<float> curve(raw::PRINT_CURVE_SIZE);
  for (std::size_t i = 0; i < curve.size(); ++i)
    curve[i] = std::min(0.004f, static_cast<float>(i) * 2e-5f);  // L* under 4 everywhere
  const auto map = raw::tone_tables({}, std::vector<float>{3.3f}, false, 0.0f, 0.0f, 1.0f, curve);
  ASSERT_TRUE(map.has_value());
  bool held = false;
  for (std::size_t j = 0; j < map->count; ++j) {
    const double got = print_at(curve, -16.0 + 0.02 * j + map->values[j]);
    EXPECT_LE(got, 0.004 + 1e-7);
    held = held || std::abs(got - 0.004) < 1e-7;
  }
  EXPECT_TRUE(held);
}

}  // namespace
