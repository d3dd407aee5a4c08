#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "pano/geom.hpp"
#include "scene.hpp"

namespace {

using pano::Mat3;
using pano::Point;
namespace geom = pano::geom;

TEST(PanoGeom, SolveLinearCases) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::vector<double> a, b;
    std::optional<std::vector<double>> want;
  } cases[] = {
      {"nothing", {}, {}, std::vector<double>{}},
      {"swap", {0, 1, 1, 0}, {2, 3}, std::vector<double>{3, 2}},
      {"three", {2, 1, -1, -3, -1, 2, -2, 1, 2}, {8, -11, -3}, std::vector<double>{2, 3, -1}},
      {"zero column", {1, 0, 2, 0}, {1, 1}, std::nullopt},
      {"tiny pivot", {1e-15, 0, 0, 1e-15}, {1, 1}, std::nullopt},
      {"overflows", {1e-10, 0, 0, 1e-10}, {1e300, 1}, std::nullopt},
      {"infinite", {1, 0, 0, 1}, {inf, 1}, std::nullopt},
  };
  for (auto c : cases) {
    const std::size_t n = c.b.size();
    const auto x = geom::solve_linear(c.a, c.b, n);
    ASSERT_EQ(x.has_value(), c.want.has_value()) << c.name;
    if (!x) continue;
    ASSERT_EQ(x->size(), c.want->size()) << c.name;
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR((*x)[i], (*c.want)[i], 1e-12) << c.name;
  }
}

TEST(PanoGeom, FitHomographyCases) {
  const Mat3 truth = pano_test::true_homography(pano_test::view_rotation(0.0, 0.0),
                                                pano_test::view_rotation(0.35, 0.03), 420.0);
  auto targets = [&](const std::vector<Point>& src) {
    std::vector<Point> t;
    for (const Point& p : src) t.push_back(pano_test::apply(truth, p));
    return t;
  };
  const std::vector<Point> four{{-100, -80}, {120, -60}, {90, 110}, {-130, 70}};
  const auto h = geom::fit_homography(four, targets(four));
  ASSERT_TRUE(h);
  EXPECT_EQ((*h)[8], 1.0);
  for (const Point& p : four) {
    const Point got = pano_test::apply(*h, p), want = pano_test::apply(truth, p);
    EXPECT_NEAR(got.x, want.x, 1e-8);
    EXPECT_NEAR(got.y, want.y, 1e-8);
  }
  const auto mask = geom::inlier_mask(*h, four, targets(four), 4.0);
  EXPECT_EQ(mask, (std::vector<std::uint8_t>{1, 1, 1, 1}));

  const struct {
    const char* name;
    std::vector<Point> src;
  } none[] = {
      {"three points", {{0, 0}, {10, 0}, {0, 10}}},
      {"one point four times", {{5, 5}, {5, 5}, {5, 5}, {5, 5}}},
      {"on a line", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}},
  };
  for (const auto& c : none) EXPECT_FALSE(geom::fit_homography(c.src, targets(c.src))) << c.name;
}

TEST(PanoGeom, InlierTestIsStrictAndOneWay) {
  const Mat3 shift{1, 0, 10, 0, 1, 0, 0, 0, 1};
  const Mat3 vanishing{1, 0, 0, 0, 1, 0, 0.01, 0, 1};  // x = -100 maps to infinity
  const struct {
    const char* name;
    Mat3 h;
    Point from, to;
    std::uint8_t want;
  } cases[] = {
      {"exact", shift, {0, 0}, {10, 0}, 1},
      {"4.0 away", shift, {0, 0}, {14, 0}, 0},
      {"3.999 away", shift, {0, 0}, {13.999, 0}, 1},
      // Measured in the target only: 3 pixels there, 30 back in the source.
      {"one way", Mat3{0.1, 0, 0, 0, 0.1, 0, 0, 0, 1}, {30, 0}, {0, 0}, 1},
      {"to infinity", vanishing, {-100, 0}, {-1e9, 0}, 0},
  };
  for (const auto& c : cases) {
    const std::vector<Point> from{c.from}, to{c.to};
    EXPECT_EQ(geom::inlier_mask(c.h, from, to, 4.0), std::vector<std::uint8_t>{c.want}) << c.name;
  }
}

TEST(PanoGeom, RansacFindsTheTurnAmongOutliers) {
  const Mat3 truth = pano_test::true_homography(pano_test::view_rotation(0.0, 0.0),
                                                pano_test::view_rotation(0.3, 0.02), 500.0);
  std::vector<Point> a, b;
  std::vector<std::uint8_t> want;
  std::uint64_t s = 99;
  auto next = [&] {
    s = s * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  for (int k = 0; k < 300; ++k) {
    const Point p{-300 + 600 * next(), -200 + 400 * next()};
    Point q = pano_test::apply(truth, p);
    const bool outlier = k % 3 == 1;
    // Inliers carry up to half a pixel of noise; outliers land 20 to 120 pixels away.
    const double jitter = outlier ? 20 + 100 * next() : 0.5 * next();
    const double angle = 6.283185307179586 * next();
    q.x += jitter * std::cos(angle);
    q.y += jitter * std::sin(angle);
    a.push_back(p);
    b.push_back(q);
    want.push_back(outlier ? 0 : 1);
  }
  const auto fit = geom::ransac_homography(a, b, 7919);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->mask, want);
  EXPECT_EQ(fit->homography[8], 1.0);
  for (const Point& p : std::vector<Point>{{-250, -150}, {0, 0}, {250, 150}}) {
    const Point got = pano_test::apply(fit->homography, p), ref = pano_test::apply(truth, p);
    EXPECT_NEAR(got.x, ref.x, 0.3);
    EXPECT_NEAR(got.y, ref.y, 0.3);
  }
  const auto again = geom::ransac_homography(a, b, 7919);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->homography, fit->homography);
  EXPECT_EQ(again->mask, fit->mask);
}

TEST(PanoGeom, RansacGivesUpWithoutAModel) {
  // Every point of one side at one place: no sample can be fitted.
  const std::vector<Point> a(30, Point{3, 4});
  std::vector<Point> b;
  for (int k = 0; k < 30; ++k) b.push_back({double(k), double(k * k % 7)});
  EXPECT_FALSE(geom::ransac_homography(a, b, 1));
  EXPECT_FALSE(geom::ransac_homography(std::span(a).first(3), std::span(b).first(3), 1));
}

}  // namespace
