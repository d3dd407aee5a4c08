#include "haze/estimators.hpp"

#include <gtest/gtest.h>

#include <array>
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
