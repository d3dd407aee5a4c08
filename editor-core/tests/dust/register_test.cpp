/*
 * Checks the steps between finding defects and repairing them: estimating how far the visible
 * defects sit from the infrared ones, then spreading the moved defects into a weight map and
 * grouping it into regions. The weight tests use hand-made one-pixel components, while the
 * registration tests run detection on a synthetic scan first, because registration needs its
 * components and smoothed plane. Offsets are matched to components by position, so both lists must
 * have the same length and order.
 */
#include <gtest/gtest.h>

#include "dust/mod.hpp"
#include "dust_scan.hpp"

namespace {

dust::DefectComponent pixel_component(std::uint64_t w, std::uint64_t x, std::uint64_t y) {
  dust::DefectComponent c;
  c.pixels = {static_cast<std::uint32_t>(y * w + x)};
  c.x0 = x;
  c.y0 = y;
  // The box's far edges are exclusive, one past the pixel.
  c.x1 = x + 1;
  c.y1 = y + 1;
  c.level = 0.3f;
  return c;
}

TEST(DustWeights, OnePixelGivesRingsOfFullPartAndThirdWeight) {
  constexpr std::uint64_t W = 40, H = 40;
  const std::vector<dust::DefectComponent> comps{pixel_component(W, 20, 20)};
  const auto weights = dust::weight_map(comps, std::vector<dust::Offset>{{0, 0}}, W, H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      // Chessboard distance. The larger coordinate comes first in each subtraction because the
      // values are unsigned and would wrap around.
      const std::uint64_t d = std::max(x > 20 ? x - 20 : 20 - x, y > 20 ? y - 20 : 20 - y);
      const std::uint8_t expected = d <= 2 ? 255 : d == 3 ? 170 : d == 4 ? 85 : 0;
      ASSERT_EQ(weights[y * W + x], expected) << x << "," << y;
    }
  const auto labels = dust::label_regions(weights, W, H);
  ASSERT_EQ(labels.regions.size(), 1u);
  // Weights reach 4 pixels out, so the box runs from 20 - 4 = 16 to the exclusive edge 20 + 4 + 1
  // = 25.
  EXPECT_EQ(labels.regions[0], (dust::RepairRegion{16, 16, 25, 25, 1}));
}

TEST(DustWeights, GapsOfEightJoinAndNineSplit) {
  constexpr std::uint64_t W = 60, H = 20;
  for (const auto& [gap, regions] : {std::pair<std::uint64_t, std::size_t>{8, 1}, {9, 2}}) {
    // With gap 8 the pixels sit at 20 and 29, and their weights end at 24 and start at 25, so they
    // touch. With gap 9 the second starts at 26 and column 25 stays empty.
    const std::vector<dust::DefectComponent> comps{pixel_component(W, 20, 10),
                                                   pixel_component(W, 20 + gap + 1, 10)};
    const auto weights = dust::weight_map(comps, std::vector<dust::Offset>(2), W, H);
    EXPECT_EQ(dust::label_regions(weights, W, H).regions.size(), regions) << gap;
  }
}

TEST(DustWeights, MovedOutsideTheImageLeavesNothing) {
  const std::vector<dust::DefectComponent> comps{pixel_component(40, 1, 1)};
  // The pixel lands at x = -4. Its weights would still reach column 0, so the empty result shows
  // that pixels outside the image are dropped before spreading.
  const auto weights = dust::weight_map(comps, std::vector<dust::Offset>{{-5, 0}}, 40, 40);
  EXPECT_TRUE(dust::label_regions(weights, 40, 40).regions.empty());
}

TEST(DustRegistration, MedianOffsetTakesTheUpperMiddle) {
  const std::vector<dust::Offset> four{{1, 5}, {3, 2}, {2, 9}, {7, 1}};
  // The axes are taken separately: x sorts to 1, 2, 3, 7 and y to 1, 2, 5, 9, and the upper
  // middles give (3, 5), a pair not in the list.
  EXPECT_EQ(dust::median_offset(four), (dust::Offset{3, 5}));
  EXPECT_FALSE(dust::median_offset({}).has_value());
}

TEST(DustRegistration, NoVisibleDarknessKeepsEveryDefectInPlace) {
  const auto scan = scanfix::usual();
  const auto found = dust::detect(scan.rgb, scan.ir, scan.w, scan.h);
  const std::vector<float> dark(scan.w * scan.h, 0.0f);
  const auto offsets = dust::registration(found.components, found.smoothed, dark, scan.w, scan.h);
  ASSERT_EQ(offsets.size(), found.components.size());
  for (const auto& o : offsets) EXPECT_EQ(o, (dust::Offset{0, 0}));
  // Equal scores: the first offset in order (smallest dy, then dx) wins, with ratio 0.
  const auto s =
      dust::best_shift(found.components[0], found.smoothed, dark, scan.w, scan.h, {1, 1}, 3);
  // The search starts at the centre minus the radius, 1 - 3 = -2 on both axes.
  EXPECT_EQ(s.offset, (dust::Offset{-2, -2}));
  EXPECT_EQ(s.ratio, 0.0f);
}

TEST(DustRegistration, FindsTheScannersOffset) {
  // The visible defects sit (3, -2) from the infrared ones.
  const auto scan = scanfix::usual(3, -2);
  const auto found = dust::detect(scan.rgb, scan.ir, scan.w, scan.h);
  const auto dark = dust::darkness(scan.rgb, scan.w, scan.h);
  const auto offsets = dust::registration(found.components, found.smoothed, dark, scan.w, scan.h);
  for (const auto& o : offsets) EXPECT_EQ(o, (dust::Offset{3, -2}));
}

}  // namespace
