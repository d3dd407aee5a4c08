#include "haze/estimators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using haze::Rgb;

TEST(HazeEstimators, RobustLowCases) {
  // One pixel: no lattice sample but itself.
  const std::vector<Rgb> g1{{0, 0, 0}};
  EXPECT_EQ(haze::robust_low(std::vector<float>{0.7f}, g1, 1, 1, 2, 1), (std::vector<float>{0.7f}));
  // Guides that differ a lot give no sample weight: the own value.
  const std::vector<Rgb> g2{{0, 0, 0}, {1, 1, 1}};
  EXPECT_EQ(haze::robust_low(std::vector<float>{0.9f, 0.1f}, g2, 2, 1, 2, 1)[0], 0.9f);
  // Equal guides: a low sample pulls the percentile down, interpolated between entries.
  const std::vector<Rgb> flat(9, Rgb{0.5f, 0.5f, 0.5f});
  std::vector<float> v(9, 0.8f);
  v[0] = 0.1f;
  const auto r = haze::robust_low(v, flat, 3, 3, 3, 1);
  EXPECT_LT(r[4], 0.8f);
  EXPECT_GE(r[4], 0.1f);
}

// The percentile as the definition states it, one pixel at a time: its own lattice samples
// listed, sorted and walked.
float low_reference(const std::vector<float>& v, const std::vector<Rgb>& g, std::size_t w,
                    std::size_t h, std::size_t reach, std::size_t step, std::size_t x,
                    std::size_t y) {
  const auto start = [&](std::size_t p, std::size_t n) {
    const std::size_t from = p + 1 > reach ? p + 1 - reach : 0;
    return std::pair{(from + step - 1) / step * step, std::min(n, p + reach)};
  };
  std::vector<std::pair<float, float>> list;
  const auto [r0, r1] = start(y, h);
  const auto [c0, c1] = start(x, w);
  const auto fr = static_cast<float>(reach);
  for (std::size_t r = r0; r < r1; r += step)
    for (std::size_t u = c0; u < c1; u += step) {
      const Rgb &a = g[y * w + x], &b = g[r * w + u];
      const float dg = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
      const float wgt = (1.0f - std::abs(float(r) - float(y)) / fr) *
                        (1.0f - std::abs(float(u) - float(x)) / fr) *
                        (1.0f - haze::smooth((dg - 0.1f) / 0.20000002f));
      if (wgt > 0.0f) list.emplace_back(v[r * w + u], wgt);
    }
  list.emplace_back(v[y * w + x], 1.0f);
  std::sort(list.begin(), list.end());
  float total = 0.0f;
  for (const auto& e : list) total += e.second;
  const float target = 0.1f * total;
  if (list[0].second >= target) return list[0].first;
  float before = list[0].second;
  for (std::size_t k = 1; k < list.size(); ++k) {
    if (before + list[k].second >= target)
      return list[k - 1].first + (list[k].first - list[k - 1].first) *
                                     std::clamp((target - before) / list[k].second, 0.0f, 1.0f);
    before += list[k].second;
  }
  return list.back().first;
}

// Distinct values make the sorted order unique, so the filter must match the reference bit for
// bit, whatever way it shares work between pixels.
TEST(HazeEstimators, RobustLowMatchesThePerPixelDefinition) {
  constexpr std::size_t w = 37, h = 29;
  std::vector<float> v(w * h);
  std::vector<Rgb> g(w * h);
  std::uint32_t seed = 3;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (std::size_t i = 0; i < w * h; ++i) {
    v[i] = (static_cast<float>(i) + next()) / static_cast<float>(w * h);
    const float base = (i % w) < w / 2 ? 0.2f : 0.6f;  // an edge the guide weights see
    g[i] = {base + 0.1f * next(), base + 0.1f * next(), base + 0.1f * next()};
  }
  std::shuffle(v.begin(), v.end(), std::mt19937(5));
  const std::pair<std::size_t, std::size_t> cases[] = {{2, 1}, {8, 2}, {9, 3}, {13, 4}, {50, 7}};
  for (const auto& [reach, step] : cases) {
    const auto got = haze::robust_low(v, g, w, h, reach, step);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 0; x < w; ++x)
        ASSERT_EQ(got[y * w + x], low_reference(v, g, w, h, reach, step, x, y))
            << "reach " << reach << " step " << step << " at " << x << ", " << y;
  }
}

TEST(HazeEstimators, ColorLine) {
  // One colour: no line.
  const std::vector<Rgb> same(9, Rgb{0.3f, 0.3f, 0.3f});
  for (const auto& l : haze::color_line(same, 3, 3)) {
    EXPECT_EQ(l.own, 1.0f);
    EXPECT_EQ(l.t, 0.0f);
  }
  // A grey ramp: the middle pixel lies on the segment, half way: the line is trusted.
  const std::vector<Rgb> ramp{{0.1f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.5f}, {0.9f, 0.9f, 0.9f}};
  const auto l = haze::color_line(ramp, 3, 1)[1];
  EXPECT_EQ(l.dark, 0u);
  EXPECT_EQ(l.bright, 2u);
  EXPECT_FLOAT_EQ(l.own, 0.0f);
  EXPECT_FLOAT_EQ(l.t, 0.5f);
}

TEST(HazeEstimators, ClearRules) {
  const std::vector<Rgb> air{{0.8f, 0.8f, 0.8f}}, local{{0.8f, 0.8f, 0.8f}};
  const Rgb c{0.5f, 0.6f, 0.9f};
  // Looks like air: unchanged.
  {
    const std::vector<float> hz{0.5f}, lq{1.0f};
    EXPECT_EQ(haze::clear(0, c, {air, hz, lq, local}), c);
  }
  // Hazy: darker channels move away from the air, the one above the air stays, and no more
  // than 90 % of the haze is removed.
  const std::vector<float> hz{0.6f}, lq{0.0f};
  const Rgb j = haze::clear(0, c, {air, hz, lq, local});
  EXPECT_LT(j[0], c[0]);
  EXPECT_LT(j[1], c[1]);
  EXPECT_EQ(j[2], c[2]);
  const float t = std::min(0.5f / 0.8f, 0.6f);
  const float f = (c[0] - j[0]) / (0.8f - c[0]);  // 1/T - 1
  EXPECT_GE(1.0f / (f + 1.0f), 1.0f - 0.9f * t - 1e-6f);
}

TEST(HazeEstimators, FitCoefficients) {
  // Flat neighbourhood with a prior: the gain on the target's own channel.
  const Rgb mean{0.5f, 0.4f, 0.3f};
  const std::array<float, 6> prod{0.25f, 0.2f, 0.15f, 0.16f, 0.12f, 0.09f};
  std::array<haze::FitTarget, 4> t{};
  t[0] = {0.25f, {0.125f, 0.1f, 0.075f}, 0};
  t[3] = {0.3f, {0.15f, 0.12f, 0.09f}, -1};
  const auto c = haze::fit_coefficients(mean, prod, t);
  EXPECT_NEAR(c[0][0], 0.5f, 1e-3f);
  EXPECT_NEAR(c[0][1], 0.0f, 1e-3f);
  EXPECT_NEAR(c[0][3], 0.0f, 1e-3f);
  EXPECT_NEAR(c[3][3], 0.3f, 1e-3f);  // no prior: a constant
  // A singular system (black guide): a = 0 and b = the target's mean.
  const auto z = haze::fit_coefficients(Rgb{0, 0, 0}, std::array<float, 6>{}, t);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(z[k][0], 0.0f);
    EXPECT_EQ(z[k][2], 0.0f);
    EXPECT_EQ(z[k][3], t[k].mean);
  }
  // A guide that varies along red alone: the target following red gets its slope there.
  const Rgb m2{0.5f, 0.5f, 0.5f};
  const std::array<float, 6> p2{0.25f + 0.04f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f};
  std::array<haze::FitTarget, 4> t2{};
  t2[3] = {0.5f, {0.25f + 0.08f, 0.25f, 0.25f}, -1};  // target = 2 R - 0.5
  const auto c2 = haze::fit_coefficients(m2, p2, t2);
  EXPECT_GT(c2[3][0], 1.5f);
  EXPECT_LT(c2[3][0], 2.0f);  // the regulariser only shrinks it
}

}  // namespace
