#include "select/magicwand.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace magicwand_test {
namespace {

using magicwand::Rgb;

std::vector<Rgb> flat(std::size_t w, std::size_t h, Rgb c) {
  return std::vector<Rgb>(w * h, c);
}

bool at(const magicwand::MagicWand& m, std::size_t x, std::size_t y) {
  return m.mask()[y * m.width() + x] != 0;
}

TEST(MagicWand, DistanceWeighsTheChannelsInSinglePrecision) {
  const Rgb o{0, 0, 0};
  EXPECT_EQ(magicwand::distance({1, 0, 0}, o), 1.7f * std::sqrt(0.35f));
  EXPECT_EQ(magicwand::distance(o, {0, 1, 0}), 1.7f * std::sqrt(0.45f));
  EXPECT_EQ(magicwand::distance(o, {0, 0, 2}), 1.7f * std::sqrt(0.2f * 4.0f));
}

TEST(MagicWand, LocalThresholdComesFromEveryThirdPair) {
  // 7 x 4: rows 0 and 3, columns 0 and 3 (x < 6): four pairs.
  std::vector<Rgb> c = flat(7, 4, {0, 0, 0});
  c[1] = {0.01f, 0, 0};          // pair (0, 0)
  c[3 * 7 + 4] = {0.02f, 0, 0};  // pair (3, 3)
  c[2] = {1.0f, 1.0f, 1.0f};     // (2, 0) is in no pair
  const auto d = magicwand::neighbour_distances(c, 7, 4);
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0], magicwand::distance(c[0], c[1]));
  EXPECT_EQ(d[3], magicwand::distance(c[24], c[25]));
  // Sorted 0, 0, d0, d3: the median is element 2.
  EXPECT_EQ(magicwand::local_threshold(c, 7, 4), 1.5f * d[0]);

  std::vector<Rgb> noisy(40 * 40);
  for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = {float(i % 2), 0, float(i % 3) / 2};
  struct Case {
    std::vector<Rgb> colours;
    std::size_t w, h;
    float want;
  };
  for (const Case& k : {Case{flat(30, 20, {0.3f, 0.4f, 0.5f}), 30, 20, 0.004f},
                        Case{noisy, 40, 40, 0.06f}, Case{flat(1, 50, {0, 0, 0}), 1, 50, 0.01f}})
    EXPECT_EQ(magicwand::local_threshold(k.colours, k.w, k.h), k.want) << k.w << " x " << k.h;
}

// A flat image of longer side 40 costs exactly 1/16 a straight step and √2 times that a
// diagonal one: the dab reaches every pixel whose cheapest path costs less than 1.
TEST(MagicWand, FlatImageFloodsByPathCost) {
  magicwand::MagicWand m(flat(40, 40, {0.5f, 0.5f, 0.5f}), 40, 40, 1.0f, 0.004f);
  // Radius below one pixel: the centres within one pixel of the point are the five seeds.
  m.stroke(20.5f, 20.5f, 0.25f);
  struct Case {
    std::size_t x, y;
    bool in;
  };
  for (const Case c : {Case{20, 20, true}, Case{36, 20, true}, Case{37, 20, false},
                       Case{4, 20, true}, Case{3, 20, false}, Case{20, 4, true}, Case{20, 3, false},
                       Case{31, 31, true}, Case{32, 32, false}})
    EXPECT_EQ(at(m, c.x, c.y), c.in) << c.x << ", " << c.y;
}

TEST(MagicWand, ColourEdgeStopsTheFlood) {
  // Left half dark, right half bright: a dab in the dark half stays there.
  std::vector<Rgb> c = flat(60, 30, {0.1f, 0.1f, 0.1f});
  for (std::size_t y = 0; y < 30; ++y)
    for (std::size_t x = 30; x < 60; ++x) c[y * 60 + x] = {0.9f, 0.8f, 0.7f};
  magicwand::MagicWand m(c, 60, 30, 0.5f, magicwand::local_threshold(c, 60, 30));
  m.stroke(20.0f, 30.0f, 6.0f);  // document pixels: wand (10, 15), radius 3
  std::size_t left = 0, right = 0;
  for (std::size_t y = 0; y < 30; ++y)
    for (std::size_t x = 0; x < 60; ++x) (x < 30 ? left : right) += at(m, x, y);
  EXPECT_EQ(left, 30u * 30u);
  EXPECT_EQ(right, 0u);
  // A second dab on the bright half adds to the first; dabs only ever add.
  m.stroke(100.0f, 30.0f, 6.0f);
  EXPECT_TRUE(at(m, 50, 15));
  EXPECT_TRUE(at(m, 0, 0));
}

TEST(MagicWand, DabOffTheImageWithoutSeedsDoesNothing) {
  magicwand::MagicWand m(flat(20, 20, {0.5f, 0.5f, 0.5f}), 20, 20, 1.0f, 0.004f);
  m.stroke(-3.0f, 5.0f, 1.0f);  // the disc of radius 1 covers no pixel centre
  m.stroke(21.2f, 5.0f, 0.5f);
  m.stroke(std::nanf(""), 5.0f, 10.0f);
  for (const std::uint8_t v : m.mask()) EXPECT_EQ(v, 0);
  // A disc reaching in from outside seeds what it covers.
  m.stroke(-1.0f, 5.0f, 2.0f);
  EXPECT_TRUE(at(m, 0, 5));
  // So does a wide brush pressed farther beside the image than its diagonal.
  magicwand::MagicWand far(flat(20, 20, {0.5f, 0.5f, 0.5f}), 20, 20, 1.0f, 0.004f);
  far.stroke(-40.0f, 10.0f, 45.0f);
  EXPECT_TRUE(at(far, 0, 10));
}

// Closing fills gaps up to two cells wide and keeps wider ones.
TEST(MagicWand, ClosingFillsGapsUpToTwoCells) {
  struct Case {
    std::size_t gap;
    bool closed;
  };
  for (const Case c : {Case{1, true}, Case{2, true}, Case{3, false}}) {
    const std::size_t w = 12, h = 7;
    std::vector<std::uint8_t> mask(w * h, 1);
    for (std::size_t y = 0; y < h; ++y)
      for (std::size_t x = 4; x < 4 + c.gap; ++x) mask[y * w + x] = 0;
    const auto closed =
        magicwand::grow_shrink(magicwand::grow_shrink(mask, w, h, true), w, h, false);
    EXPECT_EQ(closed[3 * w + 4], c.closed ? 1 : 0) << "gap " << c.gap;
    // Straight borders and the image's own border stay where they were.
    EXPECT_EQ(closed[0], 1);
    EXPECT_EQ(closed[3 * w + 3], 1);
  }
}

TEST(MagicWand, FinishedRegionIsSoft) {
  // An isolated cell survives the closing and ends at 9/81 in its centre: below 0.5.
  std::vector<std::uint8_t> one(9 * 9, 0);
  one[4 * 9 + 4] = 1;
  const auto soft = magicwand::finish_region(one, 9, 9);
  EXPECT_NEAR(soft[4 * 9 + 4], 9.0f / 81.0f, 1e-6f);
  EXPECT_NEAR(soft[2 * 9 + 2], 1.0f / 81.0f, 1e-6f);
  EXPECT_EQ(soft[0], 0.0f);
  // A region covering the grid keeps full coverage along the border; none gives zeros.
  for (const float v : magicwand::finish_region(std::vector<std::uint8_t>(8 * 5, 1), 8, 5))
    EXPECT_EQ(v, 1.0f);
  for (const float v : magicwand::finish_region(std::vector<std::uint8_t>(8 * 5, 0), 8, 5))
    EXPECT_EQ(v, 0.0f);
}

TEST(MagicWand, HugeOrMissingRadiusStillSeeds) {
  // A radius past the image covers all of it (+inf included); NaN is the smallest brush, which
  // still seeds the pixel under the point.
  for (const float radius : {INFINITY, 1e30f, NAN}) {
    magicwand::MagicWand m(flat(20, 20, {0.5f, 0.5f, 0.5f}), 20, 20, 1.0f, 0.004f);
    m.stroke(10.5f, 10.5f, radius);
    EXPECT_TRUE(at(m, 10, 10)) << radius;
    if (!std::isnan(radius)) {
      EXPECT_TRUE(at(m, 0, 0) && at(m, 19, 19)) << radius;
    }
  }
}

}  // namespace
}  // namespace magicwand_test
