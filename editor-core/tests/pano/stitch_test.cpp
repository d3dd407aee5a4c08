#include "pano/stitch.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstring>

#include <cmath>
#include <limits>
#include <vector>

#include "views.hpp"

namespace {

using pano::CanvasBounds;
using pano::PanoError;
using pano::Projection;

TEST(PanoCanvas, SizeLimitsBeforeAnythingIsAllocated) {
  constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    CanvasBounds b;
    double focal;
    Projection proj;
    std::expected<pano::CanvasSize, PanoError> want;
  };
  const Case cases[] = {
      // Exactly 12 focal lengths wide passes; any wider is too wide for a plane only.
      {{-600, -10, 600, 10}, 100, Projection::Perspective, pano::CanvasSize{1200, 20}},
      {{-600, -10, 600.001, 10}, 100, Projection::Perspective, std::unexpected(PanoError::TooWide)},
      {{-10, -600, 10, 601}, 100, Projection::Perspective, std::unexpected(PanoError::TooWide)},
      {{-600, -10, 900, 10}, 100, Projection::Spherical, pano::CanvasSize{1500, 20}},
      {{0, 0, 300000, 1333}, 1e9, Projection::Cylindrical, pano::CanvasSize{300000, 1333}},
      {{0, 0, 300001, 10}, 1e9, Projection::Spherical, std::unexpected(PanoError::TooLarge)},
      {{0, 0, 20000, 20001}, 1e9, Projection::Spherical, std::unexpected(PanoError::TooLarge)},
      {{0, 0, 0, 10}, 100, Projection::Spherical, std::unexpected(PanoError::TooLarge)},
      {{0, 0, NaN, 10}, 100, Projection::Spherical, std::unexpected(PanoError::TooLarge)},
      {{0, 0, 1e300, 1e300}, 1e300, Projection::Spherical, std::unexpected(PanoError::TooLarge)},
      {{0.2, 0, 10.1, 0.5}, 100, Projection::Spherical, pano::CanvasSize{10, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pano::canvas_size(c.b, c.focal, c.proj), c.want) << c.b.max_x;
}

// The largest canvas within the limits needs about 14 GB: judged before anything is allocated.
TEST(PanoCanvas, MemoryOfTheLargestCanvas) {
  const std::uint64_t bytes = pano::blend_bytes(20000, 20000, 7);
  EXPECT_GT(bytes, 13'000'000'000u);
  EXPECT_LT(bytes, 15'000'000'000u);
  EXPECT_FALSE(pano::fits_memory(std::uint64_t{1} << 62));
  EXPECT_TRUE(pano::fits_memory(1024));
}

TEST(PanoCanvas, BoundsFailForARayBehindThePlane) {
  pano::PlacedPhoto p;
  p.width = 100;
  p.height = 50;
  p.camera.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  p.camera.cx = 50;
  p.camera.cy = 25;
  const std::vector<pano::PlacedPhoto> one{p};
  const auto b = pano::canvas_bounds(one, 100, 100, Projection::Perspective);
  ASSERT_TRUE(b);
  EXPECT_DOUBLE_EQ(b->min_x, -50);
  EXPECT_DOUBLE_EQ(b->max_y, 25);
  // Turned 90 degrees: the border reaches behind the image plane.
  p.camera.rotation = {0, 0, -1, 0, 1, 0, 1, 0, 0};
  const std::vector<pano::PlacedPhoto> turned{p};
  EXPECT_FALSE(pano::canvas_bounds(turned, 100, 100, Projection::Perspective));
  EXPECT_TRUE(pano::canvas_bounds(turned, 100, 100, Projection::Cylindrical));
  EXPECT_FALSE(pano::canvas_bounds({}, 100, 100, Projection::Spherical));
}

TEST(PanoCanvas, PyramidLevelsFromTheSmallestPhoto) {
  struct Case {
    std::uint64_t w, h, want;
  };
  const Case cases[] = {{6000, 4000, 7}, {1000, 667, 4}, {30, 200, 1}, {10, 10, 1}, {96, 200, 2}};
  for (const auto& c : cases) {
    pano::PlacedPhoto p;
    p.width = c.w;
    p.height = c.h;
    const std::vector<pano::PlacedPhoto> ps{p};
    EXPECT_EQ(pano::pyramid_levels(ps), c.want) << c.w << "x" << c.h;
  }
  EXPECT_EQ(pano::pyramid_levels({}), 1u);
}

TEST(PanoCanvas, CropCellsLeaveOutPartialCells) {
  const std::uint64_t w = 19, h = 17;
  std::vector<std::uint8_t> cov(w * h, 1);
  cov[9 * w + 3] = 0;  // cell (0, 1)
  const auto cells = pano::crop_cells(cov, w, h);
  EXPECT_EQ(cells, (std::vector<std::uint8_t>{1, 1, 0, 1}));
}

TEST(PanoPrepare, WorkingCopySizesAndBoxMeans) {
  // Small photos keep their size and each value is (R + 2G + B) / 4 of one pixel.
  pano::PanoPhoto small;
  small.width = 3;
  small.height = 2;
  small.pixels = {0x3C00, 0x3800, 0x0000, 0x4000, 0x3C00, 0x3C00, 0, 0,      0,
                  0x3800, 0x3800, 0x3800, 0x3C00, 0,      0,      0, 0x4400, 0};
  const auto w = pano::prepare(small);
  ASSERT_EQ(w.width, 3u);
  ASSERT_EQ(w.height, 2u);
  const std::vector<float> want = {0.5f, 1.25f, 0.0f, 0.5f, 0.25f, 2.0f};
  EXPECT_EQ(w.linear, want);
  EXPECT_FLOAT_EQ(w.gamma[1], std::pow(1.25f, 0.45454544f));
  // A 3201 x 3 photo: scale 1600 / 3201, 1600 x 1 (2 rounded down from 1.4995).
  pano::PanoPhoto wide;
  wide.width = 3201;
  wide.height = 3;
  wide.pixels.assign(3201 * 3 * 3, 0x3C00);
  const auto ww = pano::prepare(wide);
  EXPECT_EQ(ww.width, 1600u);
  EXPECT_EQ(ww.height, 1u);
  for (float v : ww.linear) ASSERT_EQ(v, 1.0f);
}

}  // namespace

namespace {

// Three views cut from a scene through known yaws with a small roll and uneven exposure: all
// are used, the focal length comes back within 2 %, the crop lies inside what the photos cover,
// and one and four threads give the same bits.
TEST(PanoStitch, ThreeCutViewsEndToEnd) {
  const auto& v = pano_test::three_views();
  std::vector<std::uint32_t> seen;
  auto run = [&](int threads, bool crop) {
    tbb::task_arena arena(threads);
    return arena.execute([&] {
      return pano::stitch(
          v.photos, std::nullopt, crop, Projection::Spherical,
          [&](std::uint32_t p) { seen.push_back(p); }, [] { return false; });
    });
  };
  const auto full = run(4, false);
  ASSERT_TRUE(full) << static_cast<int>(full.error());
  EXPECT_EQ(full->used, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_NEAR(full->focal, pano_test::Views::FOCAL, 0.02 * pano_test::Views::FOCAL);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{568, 635, 680, 725, 905, 950}));
  // Brighter photos get smaller gains; the white level follows the largest gain.
  ASSERT_EQ(full->gains.size(), 3u);
  EXPECT_GT(full->gains[1], full->gains[0]);
  EXPECT_LT(full->gains[2], full->gains[0]);
  EXPECT_FLOAT_EQ(full->clip, *std::max_element(full->gains.begin(), full->gains.end()));

  const auto one = run(1, true);
  const auto four = run(4, true);
  ASSERT_TRUE(one && four);
  ASSERT_EQ(one->width, four->width);
  ASSERT_EQ(one->height, four->height);
  ASSERT_EQ(0, std::memcmp(one->pixels.data(), four->pixels.data(), one->pixels.size() * 4));
  EXPECT_EQ(one->gains, four->gains);
  // The crop is smaller than the canvas, wider than one photo, and nothing in it is black.
  EXPECT_LT(one->width, full->width);
  EXPECT_LT(one->height, full->height);
  EXPECT_GT(one->width, pano_test::Views::WIDTH);
  for (std::size_t i = 0; i < one->width * one->height; ++i) {
    const float* p = &one->pixels[i * 3];
    ASSERT_GT(p[0] + p[1] + p[2], 0.0f) << i % one->width << "," << i / one->width;
  }
}

TEST(PanoStitch, FailuresAndStops) {
  const auto& v = pano_test::three_views();
  const std::vector<pano::PanoPhoto> one{v.photos[0]};
  EXPECT_EQ(pano::stitch(one, std::nullopt, true, Projection::Spherical, {}, {}).error(),
            PanoError::NoOverlap);
  EXPECT_EQ(
      pano::stitch(v.photos, std::nullopt, true, Projection::Spherical, {}, [] { return true; })
          .error(),
      PanoError::Stopped);
  // A stop asked for once the cameras are known: noticed by blending.
  int asked = 0;
  EXPECT_EQ(pano::stitch(v.photos, std::nullopt, true, Projection::Spherical, {},
                         [&] { return ++asked > 3; })
                .error(),
            PanoError::Stopped);
  // An unrelated fourth photo is left out.
  const auto& four = pano_test::four_views();
  const auto r = pano::stitch(four.photos, 400.0, false, Projection::Cylindrical, {}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->used, (std::vector<std::uint64_t>{0, 1, 2}));
}

}  // namespace
