#include "bw/mod.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

const auto SPATIAL = bw::spatial_weights();
const auto RANGE = bw::range_weights();

TEST(Bilateral, Tables) {
  EXPECT_FLOAT_EQ(SPATIAL[24], 1.0f);
  EXPECT_FLOAT_EQ(SPATIAL[0], std::exp(-18.0f / 8.0f));
  EXPECT_FLOAT_EQ(RANGE[0], 1.0f);
  EXPECT_FLOAT_EQ(RANGE[400], std::exp(-50.0f));
}

TEST(Bilateral, ConstantPlaneAndSinglePixel) {
  const std::vector<float> flat(5 * 4, 0.25f);
  for (std::size_t i = 0; i < flat.size(); ++i)
    EXPECT_FLOAT_EQ(bw::bilateral_at(flat, 5, 4, SPATIAL, RANGE, i), 0.25f);
  const std::vector<float> one{7.5f};
  EXPECT_FLOAT_EQ(bw::bilateral_at(one, 1, 1, SPATIAL, RANGE, 0), 7.5f);
}

TEST(Bilateral, SharpEdgeSurvivesAndBorderRepeats) {
  // Left half 0, right half 50: the far side weighs like entry 400 (about 1.9e-22).
  std::vector<float> edge(8 * 8);
  for (std::size_t i = 0; i < edge.size(); ++i) edge[i] = (i % 8) < 4 ? 0.0f : 50.0f;
  EXPECT_NEAR(bw::bilateral_at(edge, 8, 8, SPATIAL, RANGE, 3 * 8 + 3), 0.0f, 1e-15f);
  EXPECT_NEAR(bw::bilateral_at(edge, 8, 8, SPATIAL, RANGE, 3 * 8 + 4), 50.0f, 1e-3f);

  // A 2 x 1 plane: the border column is counted again for each offset beyond it.
  const std::vector<float> two{0.0f, 1.0f};
  float sum = 0.0f, weight = 0.0f;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      const float v = dx > 0 ? 1.0f : 0.0f;
      const float w =
          SPATIAL[static_cast<std::size_t>((dy + 3) * 7 + dx + 3)] * RANGE[v > 0 ? 10 : 0];
      sum += w * v;
      weight += w;
    }
  EXPECT_FLOAT_EQ(bw::bilateral_at(two, 2, 1, SPATIAL, RANGE, 0), sum / weight);
}

// [SECTION] zones and toning

std::array<float, 11> places(const std::array<float, 11>& zones) {
  bw::Bw b;
  b.zones = zones;
  const auto z = bw::zone_positions(b);
  std::array<float, 11> p{};
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(z[2 * i], 10.0f * static_cast<float>(i));
    p[i] = z[2 * i + 1];
  }
  return p;
}

TEST(Zones, Positions) {
  struct Case {
    std::array<float, 11> zones;
    std::array<float, 11> want;
  };
  std::array<float, 11> plus{};
  plus.fill(1.0f);
  std::array<float, 11> mid{};
  mid[4] = 1.0f;
  mid[5] = -1.0f;
  std::array<float, 11> far{};
  far[3] = 3.0f;
  far[7] = -5.0f;
  const Case cases[] = {
      {{}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}},
      {plus, {10, 20, 30, 40, 50, 60, 70, 80, 90, 99, 100}},
      {mid, {0, 10, 20, 30, 50, 51, 60, 70, 80, 90, 100}},
      {far, {0, 10, 20, 40, 41, 50, 60, 61, 80, 90, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(places(c.zones), c.want);
}

TEST(Toning, NoneWithoutTonerOrPaper) {
  bw::Bw b;
  EXPECT_FALSE(bw::toning(b).has_value());
  b.toner = bw::Toner::Gold;
  b.toning = 0.0f;
  const auto t = bw::toning(b);
  ASSERT_TRUE(t.has_value());
  // A toner at intensity 0 reduces to the (white) paper's part: nothing.
  for (const auto& e : *t) EXPECT_EQ(e, (std::array<float, 3>{0, 0, 0}));
}

TEST(Toning, WarmPaper) {
  bw::Bw b;
  b.paper_tone = 100.0f;
  const auto t = bw::toning(b);
  ASSERT_TRUE(t.has_value());
  for (std::size_t i = 0; i < bw::TONING_STEPS; i += 16) {
    const float s = static_cast<float>(i) / 64.0f;
    EXPECT_NEAR((*t)[i][0], 0.018f * std::cos(1.3962634f) * s * s, 1e-7f);
    EXPECT_NEAR((*t)[i][1], 0.018f * std::sin(1.3962634f) * s * s, 1e-7f);
    EXPECT_NEAR((*t)[i][2], -0.025f * s * s, 1e-7f);
  }
}

TEST(Toning, SeleniumDarkensMidGreyOnly) {
  bw::Bw b;
  b.toner = bw::Toner::Selenium;
  b.toning = 100.0f;
  b.toning_reach = 100.0f;
  const auto t = bw::toning(b);
  ASSERT_TRUE(t.has_value());
  // The toned colour keeps the grey's luminance, so it differs from grey only in colour; its
  // lightness change beyond the toner's own bump is small.
  const auto& mid = (*t)[32];
  EXPECT_LT(mid[2], -0.02f);
  EXPECT_GT(mid[2], -0.04f);
  EXPECT_NE(mid[0], 0.0f);
  // White carries no bump and no colour to speak of.
  EXPECT_NEAR((*t)[64][2], 0.0f, 1e-3f);
  EXPECT_NEAR((*t)[64][0], 0.0f, 1e-3f);
}

TEST(Toning, ReachLimitsWhereShadowTonersAct) {
  bw::Bw b;
  b.toner = bw::Toner::Selenium;
  b.toning_reach = 0.0f;
  const auto none = bw::toning(b);
  ASSERT_TRUE(none.has_value());
  for (const auto& e : *none) EXPECT_EQ(e, (std::array<float, 3>{0, 0, 0}));
  b.toning_reach = 50.0f;  // reach 0.62: full up to 0.38, nothing from 0.62
  const auto half = bw::toning(b);
  ASSERT_TRUE(half.has_value());
  EXPECT_NE((*half)[16][0], 0.0f);
  EXPECT_EQ((*half)[48], (std::array<float, 3>{0, 0, 0}));
}

}  // namespace
