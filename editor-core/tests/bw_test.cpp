/*
 * Checks the bilateral filter one pixel at a time on small planes stored row by row, with both
 * weight tables built once and passed to each bilateral_at call.
 */
#include "bw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

const auto SPATIAL = bw::spatial_weights();
const auto RANGE = bw::range_weights();

TEST(Bilateral, Tables) {
  // Entry 24 = 3 * 7 + 3 is the centre of the 7 x 7 window; entry 0 is the offset (-3, -3), whose
  // squared distance is 18.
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
      // Pixel 0 is the centre, so offsets 1 to 3 read the right column. Its difference of 1 falls
      // on range entry 10, ten entries to a unit.
      const float v = dx > 0 ? 1.0f : 0.0f;
      const float w =
          SPATIAL[static_cast<std::size_t>((dy + 3) * 7 + dx + 3)] * RANGE[v > 0 ? 10 : 0];
      sum += w * v;
      weight += w;
    }
  EXPECT_FLOAT_EQ(bw::bilateral_at(two, 2, 1, SPATIAL, RANGE, 0), sum / weight);
}

}  // namespace
