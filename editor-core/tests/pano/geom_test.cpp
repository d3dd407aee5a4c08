/*
 * Tests the panorama geometry in two parts: first the linear solver, the homography fit, the
 * inlier mask and the RANSAC search, then the residuals, the step, the refinement and the
 * levelling of a set of cameras. Most inputs are made from known rotations, so the true answer is
 * at hand. Homographies take points measured from the image centre, whereas the refinement pairs
 * hold pixel positions and each camera carries its centre.
 */
#include <gtest/gtest.h>

#include <algorithm>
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

// An empty system has an empty solution, not a missing one. "swap" starts with a zero pivot and
// needs a row exchange: its rows read y = 2 and x = 3. In "overflows" 1e300 / 1e-10 = 1e310 is
// beyond a double, so a result that is not finite must be refused too.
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
  // Taken by value, so c.a and c.b are writable and the const table stays as it is whatever the
  // solver does with them.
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
  // Four pairs give eight equations for eight free entries, the ninth being fixed at exactly 1, so
  // the fit meets the points up to rounding.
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

  // Three pairs leave the system short, and repeated or collinear points make its rows dependent,
  // so no single homography follows from them.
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
  // For that point the divisor is 0.01 * -100 + 1 = 0. The result is not finite and must count as
  // an outlier, even against a very distant target.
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
  // Wrapping 64-bit arithmetic from a fixed start value repeats the same points. The top 53 bits
  // over 2^53 fit a double exactly and lie in [0, 1).
  auto next = [&] {
    s = s * 6364136223846793005u + 1442695040888963407u;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  for (int k = 0; k < 300; ++k) {
    // Braces fix the order of the two draws, left to right; as function arguments their order
    // would be open and the points could differ between compilers.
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
  // The gap between 0.5 and 20 pixels leaves no doubtful point, so the mask can be compared whole:
  // 200 inliers and 100 outliers.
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

// ---------------------------------------------------------------------------------------------
// Camera refinement and levelling

using pano::BundlePair;
using pano::PanoCamera;

// The centre (240, 160) is the same offset that exact_pairs takes off and adds back, so the two
// must change together.
PanoCamera camera(const Mat3& r) {
  return {r, 240.0, 160.0};
}

// Correspondences that three cameras of focal f see exactly, on a grid of points of photo a.
std::vector<BundlePair> exact_pairs(const std::vector<Mat3>& r, double f) {
  std::vector<BundlePair> out;
  // Links each camera with the next; a + 1 < size also copes with an empty list, where size - 1
  // would wrap. The grid has 8 x 8 points in the right half of photo a, x from 260 to 470.
  for (std::uint64_t a = 0; a + 1 < r.size(); ++a) {
    BundlePair p;
    p.a = a;
    p.b = a + 1;
    const Mat3 h = pano_test::true_homography(r[a], r[a + 1], f);
    for (double y = 20; y < 320; y += 40) {
      for (double x = 260; x < 480; x += 30) {
        const Point q = pano_test::apply(h, {x - 240, y - 160});
        p.points_a.push_back({x, y});
        p.points_b.push_back({q.x + 240, q.y + 160});
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// A counted point pair gives four numbers, x and y in both directions. A turn of 3.0 rad, about
// 172 degrees, puts the points behind the other camera, and 1000 stands in for each residual. With
// equal cameras, (250, 170) against (240, 160) leaves 10 one way and -10 the other.
TEST(PanoRefine, ResidualsBothWaysAndBehindTheCamera) {
  const Mat3 ident{1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<PanoCamera> cams{camera(ident), camera(pano_test::rot_y(3.0))};
  BundlePair p;
  p.a = 0;
  p.b = 1;
  p.points_a = {{250, 170}, {0, 0}};
  p.points_b = {{240, 160}};  // only the first min(len) entries count
  const auto r = pano::geom::pair_residuals(std::vector<BundlePair>{p}, cams, 400.0);
  EXPECT_EQ(r, (std::vector<double>{1000, 1000, 1000, 1000}));
  const std::vector<PanoCamera> same{camera(ident), camera(ident)};
  EXPECT_EQ(pano::geom::pair_residuals(std::vector<BundlePair>{p}, same, 400.0),
            (std::vector<double>{10, 10, -10, -10}));
}

// A step holds three rotation entries per camera and then one for the focal length: 2 * 3 + 1 = 7.
// The last argument names the fixed camera. A zero step must return the rotations bit for bit.
TEST(PanoRefine, ApplyStepCases) {
  const std::vector<PanoCamera> cams{camera(pano_test::rot_y(0.3)), camera(pano_test::rot_x(0.2))};
  const std::vector<double> zero(7, 0.0);
  const auto same = pano::geom::apply_step(cams, 400.0, zero, 0);
  EXPECT_EQ(same.focal, 400.0);
  for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(same.cameras[j].rotation, cams[j].rotation);

  // A turn about z acts on the camera side; the fixed camera is copied whatever its entries say.
  const std::vector<double> step{0.5, 0.5, 0.5, 0, 0, 0.25, std::log(1.1)};
  const auto turned = pano::geom::apply_step(cams, 400.0, step, 0);
  EXPECT_EQ(turned.cameras[0].rotation, cams[0].rotation);
  const Mat3 want = pano_test::mul(pano_test::rot_z(0.25), cams[1].rotation);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(turned.cameras[1].rotation[i], want[i], 1e-15);
  // The last entry is a logarithm: 400 * exp(log(1.1)) = 440, so a step cannot turn the focal
  // length negative.
  EXPECT_NEAR(turned.focal, 440.0, 1e-9);
  EXPECT_EQ(turned.cameras[1].cx, 240.0);

  // Below 1e-12 the first-order matrix is used.
  const std::vector<double> tiny{0, 0, 0, 0, 0, 1e-13, 0};
  const auto small = pano::geom::apply_step(cams, 400.0, tiny, 0);
  const Mat3 first_order{1, -1e-13, 0, 1e-13, 1, 0, 0, 0, 1};
  EXPECT_EQ(small.cameras[1].rotation, pano_test::mul(first_order, cams[1].rotation));
}

// The pairs are exact, so a solution with zero cost exists and the limits can be tight. One camera
// has to stay fixed, because turning all of them together changes no residual and would leave the
// answer open.
TEST(PanoRefine, RecoversTurnsAndFocal) {
  const double f = 400.0;
  const std::vector<Mat3> truth{pano_test::view_rotation(-0.4, 0.02),
                                pano_test::view_rotation(0.0, -0.01),
                                pano_test::view_rotation(0.4, 0.015)};
  const auto pairs = exact_pairs(truth, f);
  // Start 8 % off in focal and a degree or so off in each free rotation.
  std::vector<PanoCamera> cams{camera(pano_test::mul(pano_test::rot_x(0.02), truth[0])),
                               camera(truth[1]),
                               camera(pano_test::mul(pano_test::rot_y(-0.03), truth[2]))};
  double focal = 432.0;
  pano::geom::refine_cameras(cams, focal, pairs, 1);
  EXPECT_EQ(cams[1].rotation, truth[1]) << "the fixed camera never moves";
  EXPECT_NEAR(focal, f, 0.01);
  for (int j : {0, 2}) EXPECT_LT(pano_test::angle_between(cams[j].rotation, truth[j]), 1e-5) << j;

  // Cameras that agree exactly (cost 0; a power-of-two focal keeps the residuals exact) cannot
  // be improved and stay bit for bit as they were.
  const Mat3 ident{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<PanoCamera> still{camera(ident), camera(ident)};
  BundlePair same;
  same.a = 0;
  same.b = 1;
  same.points_a = same.points_b = {{100, 50}, {300, 200}, {20, 310}};
  const std::vector<BundlePair> zero_cost{same};
  // Three points at four numbers each make 12 residuals. The checks below rest on a start at
  // exactly zero, hence the ASSERT.
  ASSERT_EQ(pano::geom::pair_residuals(zero_cost, still, 256.0), std::vector<double>(12, 0.0));
  double same_focal = 256.0;
  // Camera 0 is the fixed one here, so the check on still[1] looks at the camera that was free to
  // move.
  pano::geom::refine_cameras(still, same_focal, zero_cost, 0);
  EXPECT_EQ(same_focal, 256.0);
  EXPECT_EQ(still[1].rotation, ident);

  // Nothing to fit: unchanged.
  std::vector<PanoCamera> alone = cams;
  double alone_focal = 123.0;
  pano::geom::refine_cameras(alone, alone_focal, {}, 0);
  EXPECT_EQ(alone_focal, 123.0);
  EXPECT_EQ(alone[2].rotation, cams[2].rotation);
}

// Up in the world after levelling is -y for every level camera: its y row is (0, 1, 0).
void expect_level(const std::vector<PanoCamera>& cams, const char* name) {
  double sz[3] = {};
  for (const auto& c : cams) {
    EXPECT_NEAR(c.rotation[3], 0.0, 1e-9) << name;
    EXPECT_NEAR(c.rotation[4], 1.0, 1e-9) << name;
    EXPECT_NEAR(c.rotation[5], 0.0, 1e-9) << name;
    // Only the direction matters, so the sum can stand for the mean. Its y part needs no check, as
    // a viewing row is perpendicular to the y row (0, 1, 0).
    for (int i = 0; i < 3; ++i) sz[i] += c.rotation[6 + i];
  }
  // The mean viewing direction faces +z.
  EXPECT_NEAR(sz[0], 0.0, 1e-9) << name;
  EXPECT_GT(sz[2], 0.0) << name;
}

TEST(PanoRefine, LevellingCases) {
  // A rig of three turned cameras, tilted and rolled as a whole, comes back level and keeps its
  // relative turns.
  const Mat3 tilt = pano_test::mul(pano_test::rot_x(0.3), pano_test::rot_z(0.2));
  std::vector<PanoCamera> rig;
  for (double yaw : {0.5, 0.9, 1.3})
    rig.push_back(camera(pano_test::mul(pano_test::view_rotation(yaw, 0.0), tilt)));
  const auto before = rig;
  pano::geom::level_cameras(rig);
  expect_level(rig, "tilted rig");
  // A common world turn G cancels in a relative rotation, (A G)(B G)^T = A B^T, so levelling may
  // change each camera but not this product.
  EXPECT_NEAR(pano_test::angle_between(
                  pano_test::mul(rig[0].rotation, pano_test::transpose(rig[2].rotation)),
                  pano_test::mul(before[0].rotation, pano_test::transpose(before[2].rotation))),
              0.0, 1e-9);

  // Two cameras side by side with a level horizon only turn about the vertical.
  std::vector<PanoCamera> pair{camera(pano_test::view_rotation(0.0, 0.0)),
                               camera(pano_test::view_rotation(0.6, 0.0))};
  pano::geom::level_cameras(pair);
  expect_level(pair, "level pair");
  // The yaws 0 and 0.6 average 0.3, which becomes the new straight ahead, so the first camera ends
  // at -0.3.
  EXPECT_NEAR(pano_test::angle_between(pair[0].rotation, pano_test::view_rotation(-0.3, 0.0)), 0.0,
              1e-9);

  // Parallel x axes span no plane: the summed y axes give up.
  std::vector<PanoCamera> rolled{camera(pano_test::view_rotation(0.0, 0.3)),
                                 camera(pano_test::view_rotation(0.0, 0.3))};
  pano::geom::level_cameras(rolled);
  expect_level(rolled, "parallel");

  // One camera is never levelled.
  std::vector<PanoCamera> one{camera(tilt)};
  pano::geom::level_cameras(one);
  EXPECT_EQ(one[0].rotation, tilt);
}

}  // namespace
