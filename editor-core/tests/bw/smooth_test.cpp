// The zone map's edge-preserving smoothing, against a plain reading of its rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bw/mod.hpp"

namespace {

// One pass as the rule reads, with no table and no precomputed weights.
std::vector<float> plain_pass(const std::vector<float>& in, int w, int h) {
  std::vector<float> out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float c = in[static_cast<std::size_t>(y * w + x)];
      double sum = 0, weight = 0;
      for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx) {
          const int sx = std::clamp(x + dx, 0, w - 1), sy = std::clamp(y + dy, 0, h - 1);
          const float v = in[static_cast<std::size_t>(sy * w + sx)];
          const int k = static_cast<int>(std::min(400.0f, std::fabs(v - c) * 10.0f));
          const double wt =
              std::exp(-(dx * dx + dy * dy) / 8.0) * std::exp(-std::pow(k / 10.0, 2) / 32.0);
          sum += wt * v;
          weight += wt;
        }
      out[static_cast<std::size_t>(y * w + x)] = static_cast<float>(sum / weight);
    }
  return out;
}

TEST(SmoothLightness, TwoPassesOfTheWindowedRangeWeightedMean) {
  const int w = 11, h = 7;
  std::vector<float> map;
  for (int i = 0; i < w * h; ++i)
    map.push_back(50.0f + 6.0f * std::sin(static_cast<float>(i) * 1.7f) +
                  (i % w > 5 ? 30.0f : 0.0f));
  const auto want = plain_pass(plain_pass(map, w, h), w, h);
  const auto got = bw::smooth_lightness(map, w, h);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3f) << i;
}

TEST(SmoothLightness, EdgesStayGrainGoesAndAWrongLengthIsCopied) {
  // Black against paper white keeps its edge: 100 apart weigh practically nothing.
  std::vector<float> edge;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) edge.push_back(x < 4 ? 0.0f : 100.0f);
  const auto kept = bw::smooth_lightness(edge, 8, 8);
  for (std::size_t i = 0; i < edge.size(); ++i) EXPECT_NEAR(kept[i], edge[i], 1e-3f) << i;
  // Grain of one unit round 52 is pulled most of the way to the middle.
  std::vector<float> grain;
  for (int i = 0; i < 64; ++i) grain.push_back(i % 2 ? 53.0f : 51.0f);
  for (const float v : bw::smooth_lightness(grain, 8, 8)) EXPECT_NEAR(v, 52.0f, 0.5f);
  // A list of another length, and an empty map, come back as they are.
  const std::vector<float> odd = {1.0f, 40.0f, 7.0f};
  EXPECT_EQ(bw::smooth_lightness(odd, 2, 2), odd);
  EXPECT_EQ(bw::smooth_lightness(odd, 0, 3), odd);
  EXPECT_TRUE(bw::smooth_lightness({}, 0, 0).empty());
}

}  // namespace
