#include "matting.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "filters.hpp"

namespace {

TEST(Matting, DistanceTransformCases) {
  // One set element: exact Euclidean distances.
  std::vector<std::uint8_t> one(10 * 8, 0);
  one[2 * 10 + 1] = 1;
  const auto d = matting::distance_transform(one, 10, 8);
  EXPECT_FLOAT_EQ(d[2 * 10 + 1], 0.0f);
  EXPECT_FLOAT_EQ(d[6 * 10 + 4], 5.0f);  // offset (3, 4)
  EXPECT_FLOAT_EQ(d[2 * 10 + 9], 8.0f);
  // No flag set: the cap everywhere; all set: zero everywhere; a single row.
  const auto none = matting::distance_transform(std::vector<std::uint8_t>(12, 0), 4, 3);
  for (float v : none) EXPECT_FLOAT_EQ(v, 1e10f);
  const auto all = matting::distance_transform(std::vector<std::uint8_t>(12, 1), 4, 3);
  for (float v : all) EXPECT_EQ(v, 0.0f);
  const auto row = matting::distance_transform(std::vector<std::uint8_t>{0, 0, 1, 0}, 4, 1);
  EXPECT_EQ(row, (std::vector<float>{2, 1, 0, 1}));
}

TEST(Matting, BoxMeanClipsTheWindowAtTheBorder) {
  const std::vector<float> p{1, 2, 3, 4, 5, 6};  // 3 x 2
  EXPECT_EQ(matting::box_mean(p, 3, 2, 0), p);
  const auto m = matting::box_mean(p, 3, 2, 1);
  EXPECT_FLOAT_EQ(m[0], (1 + 2 + 4 + 5) / 4.0f);
  EXPECT_FLOAT_EQ(m[1], 21 / 6.0f);
}

TEST(Filters, GaussianKeepsConstantsAndMass) {
  for (float sigma : {0.1f, 1.0f, 2.5f, 6.0f}) {
    std::vector<float> c(40 * 30, 0.25f);
    filters::gaussian(c, 40, 30, sigma);
    for (float v : c) ASSERT_NEAR(v, 0.25f, 1e-6f) << sigma;
    // A centred impulse spreads symmetrically and keeps its mass far from the border.
    std::vector<float> imp(61 * 61, 0.0f);
    imp[30 * 61 + 30] = 1.0f;
    filters::gaussian(imp, 61, 61, sigma);
    double sum = 0;
    for (float v : imp) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-4) << sigma;
    EXPECT_NEAR(imp[30 * 61 + 27], imp[30 * 61 + 33], 1e-6f);
    EXPECT_NEAR(imp[27 * 61 + 30], imp[30 * 61 + 27], 1e-6f);
  }
}

}  // namespace
