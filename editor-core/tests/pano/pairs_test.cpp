#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "job.hpp"
#include "pano/mod.hpp"
#include "scene.hpp"
#include "views.hpp"

namespace {

using pano::Mat3;
using pano::Point;
using pano::features::Feature;

TEST(PanoPairs, NearestRotationCases) {
  const Mat3 r = pano_test::mul(pano_test::rot_y(0.4), pano_test::rot_x(-0.2));
  Mat3 twice = r, reflection = r, negated = r;
  for (int i = 0; i < 9; ++i) {
    twice[i] *= 2;
    negated[i] = -r[i];
  }
  for (int i = 0; i < 3; ++i) reflection[i] = -r[i];  // determinant -1
  Mat3 reflection_negated = reflection;
  for (double& v : reflection_negated) v = -v;
  const struct {
    const char* name;
    Mat3 m;
    std::optional<Mat3> want;
  } cases[] = {
      {"rotation", r, r},
      {"rotation times 2", twice, r},
      {"reflection", reflection, reflection_negated},
      {"zero row", Mat3{1, 0, 0, 0, 0, 0, 0, 0, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = pano::nearest_rotation(c.m);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR((*got)[i], (*c.want)[i], 1e-12) << c.name;
  }
  // Close to a rotation: the polar factor is orthonormal.
  Mat3 skewed = r;
  skewed[1] += 0.05;
  const auto p = pano::nearest_rotation(skewed);
  ASSERT_TRUE(p);
  const Mat3 ident = pano_test::mul(*p, pano_test::transpose(*p));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(ident[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12);
}

// Two flat photos (so the second look at the overlap finds nothing) whose feature lists are
// made by hand: `inliers` features of a reappear in b through h with the same descriptor,
// `outliers` reappear with the same descriptor somewhere else, and `extra` more features of a
// with descriptors of their own land inside b too.
struct HandMade {
  std::vector<pano::PanoPhoto> photos;
  std::vector<pano::WorkImage> work;
  std::vector<std::vector<Feature>> features;
  std::vector<double> scales{1.0, 1.0};
  pano::PhotoSet set() const { return {work, features, photos, scales}; }
};

HandMade hand_made(int inliers, int outliers, int extra, const Mat3& h) {
  HandMade m;
  for (int i = 0; i < 2; ++i) {
    pano::PanoPhoto p;
    p.width = 400;
    p.height = 300;
    p.pixels.assign(400 * 300 * 3, pano_test::to_half(0.25f));
    m.work.push_back(pano_test::work_of(p));
    m.photos.push_back(std::move(p));
  }
  m.features.resize(2);
  std::uint64_t s = 5;
  auto next = [&] {
    s = s * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  auto descriptor = [&] {
    Feature f;
    for (float& d : f.descriptor) d = static_cast<float>(next() * 2 - 1);
    return f;
  };
  for (int k = 0; k < inliers + outliers + extra; ++k) {
    // Points in the middle of a, whose transfer stays inside b for the turns used here.
    const Point p{std::round(-90 + 180 * next()), std::round(-70 + 140 * next())};
    Feature fa = descriptor();
    fa.x = static_cast<float>(p.x + 200);
    fa.y = static_cast<float>(p.y + 150);
    m.features[0].push_back(fa);
    if (k < inliers + outliers) {
      const Point q =
          k < inliers ? pano_test::apply(h, p) : Point{-180 + 360 * next(), -130 + 260 * next()};
      Feature fb = fa;
      fb.x = static_cast<float>(q.x + 200);
      fb.y = static_cast<float>(q.y + 150);
      m.features[1].push_back(fb);
    }
  }
  return m;
}

TEST(PanoPairs, AcceptanceRules) {
  const double f = 400.0;
  const Mat3 turn = pano_test::true_homography(pano_test::view_rotation(0.0, 0.0),
                                               pano_test::view_rotation(0.12, 0.01), f);
  const Mat3 stretch{1.25, 0, 3, 0, 1, -2, 0, 0, 1};  // no turn of a camera does this
  const struct {
    const char* name;
    int inliers, outliers, extra;
    Mat3 h;
    std::optional<double> focal;
    bool accepted;
  } cases[] = {
      {"19 matches", 19, 0, 0, turn, std::nullopt, false},
      {"20 matches", 20, 0, 0, turn, std::nullopt, true},
      {"14 of 20 agree", 14, 6, 0, turn, std::nullopt, false},
      {"15 of 20 agree", 15, 5, 0, turn, std::nullopt, true},
      {"15 of 200 covered", 15, 5, 180, turn, std::nullopt, true},
      {"15 of 201 covered", 15, 5, 181, turn, std::nullopt, false},
      {"a turn passes the rotation test", 25, 5, 0, turn, f, true},
      {"a stretch fails the rotation test", 25, 5, 0, stretch, f, false},
      {"no focal, no rotation test", 25, 5, 0, stretch, std::nullopt, true},
      {"40 inliers skip the rotation test", 40, 0, 0, stretch, f, true},
  };
  for (const auto& c : cases) {
    const HandMade m = hand_made(c.inliers, c.outliers, c.extra, c.h);
    const auto got = pano::match_pair(0, 1, m.set(), c.focal);
    EXPECT_EQ(got.has_value(), c.accepted) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->a, 0u);
    EXPECT_EQ(got->b, 1u);
    EXPECT_EQ(got->points_a.size(), static_cast<std::size_t>(c.inliers)) << c.name;
    for (std::size_t k = 0; k < got->points_a.size(); ++k) {
      // Points come back in working pixels, in match order.
      const Point q = pano_test::apply(c.h, {got->points_a[k].x - 200, got->points_a[k].y - 150});
      EXPECT_NEAR(got->points_b[k].x - 200, q.x, 1e-3) << c.name;
      EXPECT_NEAR(got->points_b[k].y - 150, q.y, 1e-3) << c.name;
    }
  }
}

TEST(PanoPairs, OverlapRegionCases) {
  HandMade m = hand_made(0, 0, 0, Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1});
  m.scales = {0.5, 0.5};  // photos of 800 x 600 full pixels behind 400 x 300 working copies
  for (auto& p : m.photos) {
    p.width = 800;
    p.height = 600;
  }
  const struct {
    const char* name;
    Mat3 m;
    std::optional<pano::Region> want;
  } cases[] = {
      {"the same view", Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, pano::Region{0, 0, 800, 600}},
      // Photo q lies 300 working pixels to the right: p's right 100 working columns see it,
      // widened by 20 (a tenth of p's longer half side).
      {"shifted", Mat3{1, 0, 300, 0, 1, 0, 0, 0, 1}, pano::Region{560, 0, 800, 600}},
      {"shifted up", Mat3{1, 0, 0, 0, 1, -250.5, 0, 0, 1}, pano::Region{0, 0, 800, 139}},
      {"too thin", Mat3{1, 0, 0, 0, 1, -300, 0, 0, 1}, std::nullopt},
      {"a corner at infinity", Mat3{1, 0, 0, 0, 1, 0, 0.005, 0, 1}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pano::overlap_region(0, 1, c.m, m.set()), c.want) << c.name;
}

TEST(PanoPairs, RegionFeaturesAreCentredWorkingPositions) {
  const auto& v = pano_test::three_views();
  const pano::Region region{100, 40, 420, 300};
  const std::uint64_t rw = region.x1 - region.x0, rh = region.y1 - region.y0;
  std::vector<float> crop(rw * rh);
  for (std::uint64_t y = 0; y < rh; ++y)
    for (std::uint64_t x = 0; x < rw; ++x)
      crop[y * rw + x] = v.work[1].gamma[(y + region.y0) * v.work[1].width + x + region.x0];
  const auto direct = pano::features::detect(crop, rw, rh);
  ASSERT_GT(direct.size(), 20u);
  // A working scale of a half: full pixels are halved, then centred on the working copy.
  for (double scale : {1.0, 0.5}) {
    const auto got = pano::region_features(v.photos[1], v.work[1], scale, region);
    ASSERT_EQ(got.size(), direct.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].descriptor, direct[k].descriptor);
      EXPECT_EQ(got[k].x, static_cast<float>((direct[k].x + 100.0) * scale - 240.0));
      EXPECT_EQ(got[k].y, static_cast<float>((direct[k].y + 40.0) * scale - 160.0));
    }
  }
}

TEST(PanoPairs, TurnedViewsJoinAtTheTrueHomography) {
  const auto& v = pano_test::four_views();
  auto run = [&](unsigned threads) {
    return job::run_on(
               job::make_job(), threads,
               [&] { return pano::match_pairs(v.work, v.features, v.photos, v.scales, 400.0); })
        .value;
  };
  const auto pairs = run(1);
  ASSERT_GE(pairs.size(), 2u);
  ASSERT_LE(pairs.size(), 3u);
  EXPECT_EQ(pairs.front().a, 0u);
  EXPECT_EQ(pairs.front().b, 1u);
  EXPECT_EQ(pairs.back().a, 1u);
  EXPECT_EQ(pairs.back().b, 2u);
  for (const auto& p : pairs) {
    EXPECT_LT(p.b, 3u) << "the unrelated photo joins nothing";
    ASSERT_GE(p.points_a.size(), 40u);
    const Mat3 truth = pano_test::true_homography(v.rotations[p.a], v.rotations[p.b], 400.0);
    for (const Point& q : std::vector<Point>{{-150, -100}, {0, 0}, {150, 100}, {-150, 100}}) {
      const Point got = pano_test::apply(p.homography, q);
      const Point want = pano_test::apply(truth, q);
      if (std::fabs(want.x) > 240) continue;  // only where b sees it
      EXPECT_NEAR(got.x, want.x, 1.5) << p.a << "-" << p.b;
      EXPECT_NEAR(got.y, want.y, 1.5) << p.a << "-" << p.b;
    }
    // Inliers lie within 4 pixels of the fitted model, which itself is close to the truth.
    for (std::size_t k = 0; k < p.points_a.size(); ++k) {
      const Point t = pano_test::apply(truth, {p.points_a[k].x - 240, p.points_a[k].y - 160});
      EXPECT_NEAR(std::hypot(t.x + 240 - p.points_b[k].x, t.y + 160 - p.points_b[k].y), 0.0, 4.5);
    }
  }
  const auto four = run(4);
  ASSERT_EQ(four.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(four[i].a, pairs[i].a);
    EXPECT_EQ(four[i].b, pairs[i].b);
    EXPECT_EQ(four[i].homography, pairs[i].homography);
    EXPECT_EQ(four[i].points_a, pairs[i].points_a);
    EXPECT_EQ(four[i].points_b, pairs[i].points_b);
  }
}

}  // namespace
