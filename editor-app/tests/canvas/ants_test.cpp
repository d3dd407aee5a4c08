/*
 * Checks how an outline becomes moving dashes: thin_closed reduces and closes the points,
 * dash_runs cuts a path into dash pieces, and ants_phase turns time into the pattern's offset.
 */
#include "canvas/ants.hpp"

#include <gtest/gtest.h>

namespace {

using canvas::Vec2;

TEST(Ants, ThinningDropsPointsUnderHalfAPointAndCloses) {
  const std::vector<Vec2> square{{0, 0}, {0.3f, 0}, {10, 0}, {10, 10}, {10.2f, 10.2f}, {0, 10}};
  // The point at 10.2, 10.2 is only 0.28 from 10, 10, so it goes; the first point is repeated at
  // the end.
  EXPECT_EQ(canvas::thin_closed(square),
            (std::vector<Vec2>{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}));
  EXPECT_TRUE(canvas::thin_closed(std::vector<Vec2>{{1, 1}}).empty());
  EXPECT_TRUE(canvas::thin_closed(std::vector<Vec2>{{1, 1}, {1.2f, 1.1f}, {1.1f, 1.3f}}).empty());
}

TEST(Ants, DashesRunFourOnFourOffFromThePhase) {
  const std::vector<Vec2> line{{0, 0}, {10, 0}, {10, 10}};
  struct Case {
    float phase;
    std::vector<std::vector<Vec2>> runs;
  };
  // Phase 11 is 3 into the 8-long pattern, so the first dash has 1 left. A dash that crosses the
  // corner keeps it as a point.
  const Case cases[] = {
      {0, {{{0, 0}, {4, 0}}, {{8, 0}, {10, 0}, {10, 2}}, {{10, 6}, {10, 10}}}},
      {6, {{{2, 0}, {6, 0}}, {{10, 0}, {10, 4}}, {{10, 8}, {10, 10}}}},
      {11, {{{0, 0}, {1, 0}}, {{5, 0}, {9, 0}}, {{10, 3}, {10, 7}}}},
  };
  for (const Case& c : cases) {
    const auto runs = canvas::dash_runs(line, 4, 4, c.phase);
    ASSERT_EQ(runs.size(), c.runs.size()) << c.phase;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ASSERT_EQ(runs[i].size(), c.runs[i].size()) << c.phase << " " << i;
      for (std::size_t k = 0; k < runs[i].size(); ++k) {
        EXPECT_NEAR(runs[i][k].x, c.runs[i][k].x, 1e-4f);
        EXPECT_NEAR(runs[i][k].y, c.runs[i][k].y, 1e-4f);
      }
    }
  }
  // Both values fit 12 units a second wrapped at 8: 0.5 gives 6, and 1.0 gives 12 - 8 = 4.
  EXPECT_FLOAT_EQ(canvas::ants_phase(0.5), 6.0f);
  EXPECT_FLOAT_EQ(canvas::ants_phase(1.0), 4.0f);
}

}  // namespace
