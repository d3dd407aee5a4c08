/*
 * Checks the feature stage of the panorama code: the Gaussian blur, the corner detector and the
 * descriptor matcher. Blur and matcher get tiny hand-made inputs whose results can be worked out
 * on paper, while the detector gets synthetic patterns and rendered views of one test scene. The
 * last test runs the whole path, from two turned views through detection to matching, and judges
 * the pairs by the known homography. Several checks compare floats exactly, so even a new order of
 * arithmetic can fail them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "job.hpp"
#include "pano/features.hpp"
#include "scene.hpp"

namespace {

using pano::features::Feature;
using pano::features::Match;

constexpr float INF = std::numeric_limits<float>::infinity();

// A grey plane of the test scene seen straight ahead.
std::vector<float> scene_plane(std::uint64_t w, std::uint64_t h, double yaw = 0.0) {
  // Built on the first call and shared by later ones, so views at different yaws show the same
  // world.
  static const pano_test::Scene scene;
  const auto photo = pano_test::render(scene, pano_test::view_rotation(yaw, 0.0), 300.0, w, h);
  return pano_test::work_of(photo).gamma;
}

// The expected radii are three sigmas with halves rounded up: 1.5 gives 4.5 and so 5, 4.5 gives
// 13.5 and so 14. The bright column has 20 columns on each side, so radius 14 stays clear of the
// edges.
TEST(PanoFeatures, BlurReachesExactlyItsRadius) {
  const struct {
    float sigma;
    std::uint64_t radius;
  } cases[] = {{1.0f, 3}, {1.5f, 5}, {2.0f, 6}, {4.5f, 14}};
  const std::uint64_t w = 41, h = 3;
  for (const auto& c : cases) {
    std::vector<float> plane(w * h, 0.0f);
    for (std::uint64_t y = 0; y < h; ++y) plane[y * w + 20] = 1.0f;
    const auto out = pano::features::gaussian_blur(plane, w, h, c.sigma);
    const float* row = out.data() + w;  // the middle row: the columns are constant
    EXPECT_GT(row[20 + c.radius], 0.0f) << c.sigma;
    EXPECT_EQ(row[20 + c.radius + 1], 0.0f) << c.sigma;
    EXPECT_EQ(row[20 - c.radius], row[20 + c.radius]) << c.sigma;
    EXPECT_EQ(row[20 - c.radius - 1], 0.0f) << c.sigma;
    float total = 0.0f;
    for (std::uint64_t x = 0; x < w; ++x) total += row[x];
    EXPECT_NEAR(total, 1.0f, 1e-6f) << c.sigma;
  }
}

TEST(PanoFeatures, BlurRepeatsTheEdge) {
  // A step at the left edge: repeating the edge keeps the edge column bright, where filling
  // with zeros would darken it.
  const std::uint64_t w = 20, h = 20;
  std::vector<float> plane(w * h, 0.0f);
  for (std::uint64_t y = 0; y < h; ++y) plane[y * w] = plane[y * w + 1] = 1.0f;
  const auto out = pano::features::gaussian_blur(plane, w, h, 1.0f);
  // Over a constant column the vertical pass changes nothing, so the row profile is exact.
  for (std::uint64_t y = 0; y < h; ++y) EXPECT_EQ(out[y * w], out[10 * w]);
  // A sampled Gaussian cut at radius 3 has weights of about 0.40, 0.24, 0.05 and 0.004 from the
  // centre outward. Column 0 then gets about 0.94 with the edge repeated but 0.64 with zeros, and
  // 0.75 tells them apart.
  EXPECT_GT(out[10 * w], 0.75f);
  EXPECT_GT(out[10 * w], out[10 * w + 1]);
}

// A side of 63 is one pixel below the 64 at which the next test does get features. The ramp has a
// gradient in one direction only, so xx * yy equals xy * xy and the corner response vanishes.
TEST(PanoFeatures, NothingToFind) {
  const struct {
    const char* name;
    std::uint64_t w, h;
    float (*value)(std::uint64_t, std::uint64_t);
  } cases[] = {
      {"too narrow", 63, 4000,
       [](std::uint64_t x, std::uint64_t y) { return float((x * 7 + y * 13) % 5); }},
      {"too low", 4000, 63,
       [](std::uint64_t x, std::uint64_t y) { return float((x * 7 + y * 13) % 5); }},
      {"constant", 128, 96, [](std::uint64_t, std::uint64_t) { return 0.5f; }},
      {"ramp", 128, 96, [](std::uint64_t x, std::uint64_t y) { return 0.002f * float(x + 2 * y); }},
  };
  for (const auto& c : cases) {
    std::vector<float> plane(c.w * c.h);
    for (std::uint64_t y = 0; y < c.h; ++y)
      for (std::uint64_t x = 0; x < c.w; ++x) plane[y * c.w + x] = c.value(x, y);
    EXPECT_TRUE(pano::features::detect(plane, c.w, c.h).empty()) << c.name;
  }
}

TEST(PanoFeatures, SmallestPlaneLooksOnlyAtItsCentre) {
  // 64 x 64 with a bright square whose corner sits in the 4 x 4 centre that the border leaves.
  const std::uint64_t n = 64;
  std::vector<float> plane(n * n, 0.1f);
  for (std::uint64_t y = 32; y < 50; ++y)
    for (std::uint64_t x = 32; x < 50; ++x) plane[y * n + x] = 0.9f;
  const auto found = pano::features::detect(plane, n, n);
  // Guards the loop below, which would pass on an empty list without checking anything.
  ASSERT_FALSE(found.empty());
  for (const Feature& f : found) {
    EXPECT_GE(f.x, 30.0f);
    EXPECT_LT(f.x, 34.0f);
    EXPECT_GE(f.y, 30.0f);
    EXPECT_LT(f.y, 34.0f);
  }
}

TEST(PanoFeatures, SceneFeaturesAreSpreadNormalisedAndThreadFree) {
  const std::uint64_t w = 480, h = 320;
  const auto plane = scene_plane(w, h);
  // Results from one and four threads are compared by index and bit for bit, so neither the output
  // order nor the order of float sums may depend on how the work is split.
  const auto one =
      job::run_on(job::make_job(), 1, [&] { return pano::features::detect(plane, w, h); }).value;
  const auto four =
      job::run_on(job::make_job(), 4, [&] { return pano::features::detect(plane, w, h); }).value;
  ASSERT_GT(one.size(), 150u);
  EXPECT_LE(one.size(), 1500u);
  ASSERT_EQ(one.size(), four.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].x, four[i].x);
    EXPECT_EQ(one[i].y, four[i].y);
    EXPECT_EQ(one[i].descriptor, four[i].descriptor);
  }
  for (const Feature& f : one) {
    EXPECT_GE(f.x, 30.0f);
    EXPECT_LT(f.x, float(w - 30));
    EXPECT_GE(f.y, 30.0f);
    EXPECT_LT(f.y, float(h - 30));
    // With a mean of 0, the mean square over the 64 entries is the variance, which has to be 1.
    double sum = 0.0, sq = 0.0;
    for (float v : f.descriptor) sum += v;
    for (float v : f.descriptor) sq += double(v) * v;
    EXPECT_NEAR(sum / 64.0, 0.0, 1e-4);
    EXPECT_NEAR(sq / 64.0, 1.0, 1e-3);
  }
}

TEST(PanoFeatures, CapsTheCountAtFifteenHundred) {
  // A fine checkerboard of random greys has a corner at nearly every crossing.
  const std::uint64_t w = 800, h = 600;
  std::vector<float> plane(w * h);
  std::uint32_t s = 12345;
  std::vector<float> cells(200 * 150);
  for (float& c : cells) {
    // Unsigned overflow wraps, so the fixed start value repeats the same plane. The top 24 bits
    // over 2^24 fit a float exactly and stay in [0, 1).
    s = s * 1664525u + 1013904223u;
    c = float(s >> 8) / 16777216.0f;
  }
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) plane[y * w + x] = cells[(y / 4) * 200 + x / 4];
  const auto found = pano::features::detect(plane, w, h);
  EXPECT_EQ(found.size(), 1500u);
}

TEST(PanoFeatures, StrongestCornerComesFirst) {
  // The response recomputed from the public blur: the largest strict local maximum inside the
  // border has an infinite spreading radius and so leads the output.
  const std::uint64_t w = 480, h = 320;
  const auto plane = scene_plane(w, h, 0.3);
  const auto s = pano::features::gaussian_blur(plane, w, h, 1.0f);
  std::vector<float> xx(w * h), yy(w * h), xy(w * h);
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      // Indices are clamped at the plane's edge: column 0 uses s[1] - s[0], still halved. The
      // conditional 1 keeps the unsigned x from wrapping below 0.
      const float gx = (s[y * w + std::min(x + 1, w - 1)] - s[y * w + x - (x > 0 ? 1 : 0)]) * 0.5f;
      const float gy =
          (s[std::min(y + 1, h - 1) * w + x] - s[(y - (y > 0 ? 1 : 0)) * w + x]) * 0.5f;
      xx[y * w + x] = gx * gx;
      yy[y * w + x] = gy * gy;
      xy[y * w + x] = gx * gy;
    }
  }
  // The products are blurred, not the gradients: before this step xx * yy equals xy * xy at each
  // pixel, and the response would be zero.
  xx = pano::features::gaussian_blur(xx, w, h, 1.5f);
  yy = pano::features::gaussian_blur(yy, w, h, 1.5f);
  xy = pano::features::gaussian_blur(xy, w, h, 1.5f);
  auto response = [&](std::uint64_t x, std::uint64_t y) {
    const std::size_t i = y * w + x;
    return (xx[i] * yy[i] - xy[i] * xy[i]) / (xx[i] + yy[i] + 1e-12f);
  };
  float best = -1.0f;
  std::uint64_t bx = 0, by = 0;
  for (std::uint64_t y = 30; y < h - 30; ++y) {
    for (std::uint64_t x = 30; x < w - 30; ++x) {
      const float r = response(x, y);
      bool top = true;
      // Adding -1 to an unsigned x wraps round to x - 1, which works because the border keeps x
      // and y at 30 or more. A tie with a neighbour rules the pixel out.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && !(r > response(x + dx, y + dy))) top = false;
      if (top && r > best) {
        best = r;
        bx = x;
        by = y;
      }
    }
  }
  const auto found = pano::features::detect(plane, w, h);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].x, float(bx));
  EXPECT_EQ(found[0].y, float(by));
}

// The distances expected below count these two entries alone, so the ones left at their defaults
// must be equal across features.
Feature feature_with(float first, float second) {
  Feature f;
  f.descriptor[0] = first;
  f.descriptor[1] = second;
  return f;
}

TEST(PanoFeatures, NearestTwoKeepsTheEarlierOnTies) {
  const std::vector<Feature> other{feature_with(1, 0), feature_with(0, 1), feature_with(1, 0),
                                   feature_with(3, 0)};
  const std::vector<Feature> query{feature_with(1, 0), feature_with(3, 0), feature_with(0, 0)};
  // Distances are squared. From the query (3, 0) the candidates lie at 4, 10, 4 and 0, giving
  // index 3, best 0 and second 4. From (0, 0) they lie at 1, 1, 1 and 9, so index 0 wins the tie.
  const auto nt = pano::features::nearest_two(query, other);
  ASSERT_EQ(nt.size(), 3u);
  const struct {
    std::uint64_t index;
    float best, second;
  } want[] = {{0, 0.0f, 0.0f}, {3, 0.0f, 4.0f}, {0, 1.0f, 1.0f}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(nt[i].index, want[i].index) << i;
    EXPECT_EQ(nt[i].best, want[i].best) << i;
    EXPECT_EQ(nt[i].second, want[i].second) << i;
  }
  const auto single = pano::features::nearest_two(query, std::vector<Feature>{feature_with(2, 0)});
  EXPECT_EQ(single[0].second, INF);
  // A lone feature passes the ratio test: infinity times 0.75 is still infinity.
  EXPECT_EQ(pano::features::match_features(std::vector<Feature>{feature_with(1, 0)},
                                           std::vector<Feature>{feature_with(2, 0)}),
            (std::vector<Match>{{0, 0}}));
}

TEST(PanoFeatures, MatchingWantsRatioAndAgreement) {
  // In "one way only" a0 lies 4.84 from b0 but a1 only 0.04, so b0 picks a1 although a0 passes the
  // ratio test. In "ratio fails" 1 < 0.75 * 1.21 = 0.9075 is false. The order of the pairs counts
  // too.
  const struct {
    const char* name;
    std::vector<Feature> a, b;
    std::vector<Match> want;
  } cases[] = {
      {"empty", {}, {feature_with(1, 0)}, {}},
      {"copies pair up",
       {feature_with(0, 0), feature_with(5, 0), feature_with(0, 9)},
       {feature_with(0, 9), feature_with(0, 0), feature_with(5, 0)},
       {{0, 1}, {1, 2}, {2, 0}}},
      // The repeated descriptor has a second-best of 0 as well and fails the ratio test.
      {"duplicates fail",
       {feature_with(0, 0), feature_with(5, 0)},
       {feature_with(0, 0), feature_with(0, 0), feature_with(5, 0)},
       {{1, 2}}},
      // a0 and a1 both prefer b0, which prefers a1: only a1 pairs.
      {"one way only",
       {feature_with(0, 0), feature_with(2, 0)},
       {feature_with(2.2f, 0), feature_with(-9, 0)},
       {
           {1, 0},
       }},
      // b's nearest is 1.0 away and the second 1.2: 1 < 0.75 * 1.44 holds on squares only.
      {"ratio on squares",
       {feature_with(0, 0)},
       {feature_with(1.0f, 0), feature_with(0, 1.2f)},
       {{0, 0}}},
      {"ratio fails", {feature_with(0, 0)}, {feature_with(1.0f, 0), feature_with(0, 1.1f)}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pano::features::match_features(c.a, c.b), c.want) << c.name;
}

TEST(PanoFeatures, TurnedViewsMatchAtTheTrueShift) {
  // Two views 0.2 rad apart at focal 300: the scene moves left by about 300 * tan(0.2) pixels
  // near the centre; most matches agree with the turn.
  const std::uint64_t w = 480, h = 320;
  const auto pa = scene_plane(w, h, 0.0), pb = scene_plane(w, h, 0.2);
  const auto fa = pano::features::detect(pa, w, h), fb = pano::features::detect(pb, w, h);
  const auto matches = pano::features::match_features(fa, fb);
  ASSERT_GT(matches.size(), 40u);
  const auto hm = pano_test::true_homography(pano_test::view_rotation(0.0, 0.0),
                                             pano_test::view_rotation(0.2, 0.0), 300.0);
  std::size_t good = 0;
  for (std::size_t k = 0; k < matches.size(); ++k) {
    // Strictly rising indices show that the matches are sorted and that no feature of the first
    // view is used twice.
    if (k > 0) {
      EXPECT_LT(matches[k - 1].a, matches[k].a);
    }
    const Feature& a = fa[matches[k].a];
    const Feature& b = fb[matches[k].b];
    // The homography works around the image centre, so half the size comes off before it and is
    // added back after.
    const auto t = pano_test::apply(hm, {a.x - 240.0, a.y - 160.0});
    if (std::hypot(t.x + 240.0 - b.x, t.y + 160.0 - b.y) < 2.0) ++good;
  }
  EXPECT_GT(good, matches.size() * 8 / 10);
}

}  // namespace
