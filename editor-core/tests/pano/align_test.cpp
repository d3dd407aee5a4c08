/*
 * Checks how pano::align turns matched point pairs into one group of photos, a reference photo, a
 * rotation for each camera and a shared focal length. Most tests feed it pairs computed from known
 * rotations, so the right answer is known almost to rounding. The last one starts from the
 * features of prepared views and goes through match_pairs first, with wider tolerances. Rotations
 * are compared only between neighbouring cameras, so the frame that align picks for the whole
 * group does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "job.hpp"
#include "pano/mod.hpp"
#include "scene.hpp"
#include "views.hpp"

namespace {

using pano::Mat3;
using pano::PairMatch;
using pano::Point;

// Rotations of a turning camera that also tilts a little, so that every pair gives a focal
// estimate.
Mat3 turned(int i) {
  return pano_test::mul(pano_test::rot_x(0.05 + 0.02 * i),
                        pano_test::view_rotation(0.35 * i, 0.01 * i));
}

// A pair between photos a and b of `count` exact correspondences (none when count is 0) seen
// at focal f by 480 x 320 cameras.
PairMatch pair_of(std::uint64_t a, std::uint64_t b, std::size_t count, double f) {
  PairMatch p;
  p.a = a;
  p.b = b;
  p.homography = pano_test::true_homography(turned(int(a)), turned(int(b)), f);
  for (std::size_t k = 0; k < count; ++k) {
    // The grid is measured from the image centre, because the homography acts on centred
    // coordinates; adding 240 and 160 turns both points into pixels. There are 12 points to a row,
    // so k = 13 gives (-50, -42). Mapped points are not clipped and may fall outside photo b.
    const Point q{-60.0 + double(k % 12) * 10, -50.0 + double(k / 12) * 8};
    const Point t = pano_test::apply(p.homography, q);
    p.points_a.push_back({q.x + 240, q.y + 160});
    p.points_b.push_back({t.x + 240, t.y + 160});
  }
  return p;
}

// Only the sizes are filled in, so tests using these images cannot depend on their pixels.
std::vector<pano::WorkImage> blank_work(std::size_t n) {
  std::vector<pano::WorkImage> w(n);
  for (auto& x : w) {
    x.width = 480;
    x.height = 320;
  }
  return w;
}

TEST(PanoAlign, FocalFromHomographyCases) {
  const Mat3 flat_turn = pano_test::true_homography(pano_test::view_rotation(0.0, 0.0),
                                                    pano_test::view_rotation(0.3, 0.0), 500.0);
  const struct {
    const char* name;
    Mat3 h;
    std::optional<double> want;
  } cases[] = {
      {"tilted turn at 300", pano_test::true_homography(turned(0), turned(1), 300.0), 300.0},
      {"tilted turn at 800", pano_test::true_homography(turned(1), turned(3), 800.0), 800.0},
      {"level turn", flat_turn, 500.0},
      {"identity", Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, std::nullopt},
      {"a shift", Mat3{1, 0, 40, 0, 1, 0, 0, 0, 1}, std::nullopt},
  };
  // The last two matrices have the bottom row 0 0 1. Without perspective terms they say nothing
  // about the focal length, so no value may be returned. The tolerance is relative to the expected
  // focal length.
  for (const auto& c : cases) {
    const auto got = pano::focal_from_homography(c.h);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-6 * *c.want) << c.name;
    }
  }
}

// The group with more photos wins, whatever its point counts: three photos with 20 points a pair
// beat two with 90. Between groups of equal size the later one wins, even with 30 points against
// 50. The reference is the photo with the largest sum of points over its pairs. In the chain the
// sums are 50, 80 and 30, so it is photo 1, and a tie goes to the higher index.
TEST(PanoAlign, GroupsAndReference) {
  const double f = 400.0;
  const struct {
    const char* name;
    std::uint64_t n;
    std::vector<PairMatch> pairs;
    std::vector<std::uint64_t> group;
    std::uint64_t reference;
  } cases[] = {
      {"chain", 3, {pair_of(0, 1, 50, f), pair_of(1, 2, 30, f)}, {0, 1, 2}, 1},
      {"photo 2 unmatched", 3, {pair_of(0, 1, 50, f)}, {0, 1}, 1},
      {"two groups: the larger root", 4, {pair_of(0, 1, 50, f), pair_of(2, 3, 30, f)}, {2, 3}, 3},
      {"larger group wins",
       5,
       {pair_of(3, 4, 90, f), pair_of(0, 1, 20, f), pair_of(1, 2, 20, f)},
       {0, 1, 2},
       1},
      {"equal sums: the later photo",
       3,
       {pair_of(0, 1, 20, f), pair_of(1, 2, 20, f), pair_of(0, 2, 20, f)},
       {0, 1, 2},
       2},
  };
  for (const auto& c : cases) {
    const std::vector<double> scales(c.n, 1.0);
    // The true focal length goes in as the hint and the scales are 1, so the refinement starts at
    // the right answer and must stay there.
    const auto out = pano::align(c.pairs, blank_work(c.n), c.n, f, scales);
    EXPECT_EQ(out.group, c.group) << c.name;
    EXPECT_EQ(out.reference, c.reference) << c.name;
    // Has to stop the test on a mismatch, since the loop below indexes cameras by position in the
    // group.
    ASSERT_EQ(out.cameras.size(), c.group.size()) << c.name;
    // Pairs of the groups that lost must be gone from the result.
    for (const auto& p : out.pairs) {
      EXPECT_TRUE(std::count(c.group.begin(), c.group.end(), p.a)) << c.name;
    }
    // Exact correspondences: the relative turns come back.
    for (std::size_t i = 0; i + 1 < c.group.size(); ++i) {
      // A transposed rotation is its inverse, so this is the turn from camera i to the next. A
      // rotation G common to all cameras cancels: (B G)(A G)^T = B A^T.
      const Mat3 got = pano_test::mul(out.cameras[i + 1].rotation,
                                      pano_test::transpose(out.cameras[i].rotation));
      const Mat3 want = pano_test::mul(turned(int(c.group[i + 1])),
                                       pano_test::transpose(turned(int(c.group[i]))));
      EXPECT_LT(pano_test::angle_between(got, want), 1e-6) << c.name;
    }
    EXPECT_NEAR(out.focal, f, 1e-3) << c.name;
  }
}

TEST(PanoAlign, FocalChoiceCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Pairs without points: the refinement has nothing to change, so the first choice shows.
  PairMatch none = pair_of(0, 1, 0, 300.0);
  // A pure shift gives no focal estimate, which forces the last fallback, the longer image side.
  none.homography = {1, 0, 40, 0, 1, 0, 0, 0, 1};
  const struct {
    const char* name;
    std::vector<PairMatch> pairs;
    std::optional<double> hint;
    std::vector<double> scales;
    double want;
  } cases[] = {
      {"hint times the first photo's scale",
       {pair_of(0, 1, 0, 300.0)},
       1000.0,
       {0.5, 0.25, 1},
       500},
      {"group starts at photo 1", {pair_of(1, 2, 0, 300.0)}, 1000.0, {0.5, 0.25, 1}, 250},
      {"zero hint", {pair_of(0, 1, 0, 300.0)}, 0.0, {1, 1, 1}, 300},
      {"negative hint", {pair_of(0, 1, 0, 300.0)}, -5.0, {1, 1, 1}, 300},
      {"NaN hint", {pair_of(0, 1, 0, 300.0)}, nan, {1, 1, 1}, 300},
      {"infinite hint", {pair_of(0, 1, 0, 300.0)}, inf, {1, 1, 1}, 300},
      {"two estimates: the larger",
       {pair_of(0, 1, 0, 300.0), pair_of(1, 2, 0, 500.0)},
       std::nullopt,
       {1, 1, 1},
       500},
      {"three: the middle",
       {pair_of(0, 1, 0, 300.0), pair_of(1, 2, 0, 500.0), pair_of(0, 2, 0, 400.0)},
       std::nullopt,
       {1, 1, 1},
       400},
      {"no estimate: the longer side", {none}, std::nullopt, {1, 1, 1}, 480},
  };
  // A usable hint is multiplied by the scale of the group's first photo: 1000 * 0.5 = 500, or 1000
  // * 0.25 = 250 when the group starts at photo 1. A hint that is zero, negative or not finite is
  // ignored in favour of the estimates from the pairs. Of those, the one at position n / 2 in
  // sorted order fits both cases: the larger of two, the middle of three.
  for (const auto& c : cases) {
    const auto out = pano::align(c.pairs, blank_work(3), 3, c.hint, c.scales);
    EXPECT_NEAR(out.focal, c.want, 1e-6) << c.name;
  }
}

TEST(PanoAlign, TurnedViewsAlign) {
  const auto& v = pano_test::four_views();
  const double truth = pano_test::Views::FOCAL;
  auto run = [&](unsigned threads, std::optional<double> hint) {
    return job::run_on(job::make_job(), threads,
                       [&] {
                         // align scales the hint itself and so gets the raw value below, while
                         // match_pairs is handed the product.
                         const std::optional<double> focal =
                             hint ? std::optional<double>(*hint * v.scales[0]) : std::nullopt;
                         const auto pairs =
                             pano::match_pairs(v.work, v.features, v.photos, v.scales, focal);
                         return pano::align(pairs, v.work, v.photos.size(), hint, v.scales);
                       })
        .value;
  };
  for (const std::optional<double> hint : {std::optional<double>(), std::optional<double>(390.0)}) {
    const auto one = run(1, hint);
    EXPECT_EQ(one.group, (std::vector<std::uint64_t>{0, 1, 2}));
    // These matches are found in images and are not exact, hence 2 percent here against 1e-3 for
    // the computed pairs.
    EXPECT_NEAR(one.focal, truth, 0.02 * truth);
    ASSERT_EQ(one.cameras.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
      const Mat3 got = pano_test::mul(one.cameras[i + 1].rotation,
                                      pano_test::transpose(one.cameras[i].rotation));
      const Mat3 want = pano_test::mul(v.rotations[i + 1], pano_test::transpose(v.rotations[i]));
      EXPECT_LT(pano_test::angle_between(got, want), 0.005) << i;
    }
    // Exact equality is intended: the thread count must not change a single bit, so sums of
    // floating-point values may not depend on the order in which threads finish.
    const auto four = run(4, hint);
    EXPECT_EQ(four.group, one.group);
    EXPECT_EQ(four.focal, one.focal);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(four.cameras[i].rotation, one.cameras[i].rotation);
  }
}

}  // namespace
