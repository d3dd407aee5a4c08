// A mask's coverage plane for the canvas: plain shapes and strokes follow the CPU coverage rule,
// an auto stroke keeps to the light it was painted on, and a mask that does not exist fails.
#include "gpu/develop/maskplane.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "develop/coverage.hpp"
#include "gpu/test_util.hpp"

namespace {

using namespace gpu::develop;

// Dark on the left half, five stops brighter on the right, a little texture throughout.
raw::RawImage two_halves(std::vector<raw::Rgb>& px, std::uint64_t w, std::uint64_t h) {
  px.assign(w * h, {});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float v = (x < w / 2 ? 0.02f : 0.64f) * (1.0f + 0.01f * float((x + 3 * y) % 5));
      px[y * w + x] = {v, v, v};
    }
  return raw::RawImage::from_f32(px, w, h);
}

rawmask::Mask brush_mask(bool auto_) {
  rawmask::Brush b;
  rawmask::Stroke s{{{0.08f, 0.25f}, {0.42f, 0.25f}}, 0.15f};
  s.feather = 0.3f;
  s.auto_ = auto_;
  b.strokes_mut().push_back(s);
  rawmask::Mask m;
  m.parts.push_back(rawmask::Part{b});
  return m;
}

::develop::Develop with_masks(std::vector<rawmask::Mask> masks) {
  ::develop::Develop d;
  d.masks.edit() = std::move(masks);
  return d;
}

TEST(MaskPlane, PlainPartsFollowTheCoverageRule) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<raw::Rgb> px;
  const std::uint64_t w = 200, h = 120;
  const raw::RawImage img = two_halves(px, w, h);
  // A brush joined by a subtracted radial: the parts and modes as the develop joins them. The
  // mask is neutral and switched off: the canvas shows it all the same.
  rawmask::Mask m = brush_mask(false);
  m.parts.push_back(rawmask::Part{rawmask::Radial{{0.3f, 0.25f}, {0.1f, 0.08f}, 0.3f, 0.5f},
                                  rawmask::MaskMode::Subtract, false});
  m.on = false;
  m.amount = 0.25f;
  auto plane = mask_plane(img, {}, {}, with_masks({rawmask::Mask{}, m}), 1);
  ASSERT_TRUE(plane.has_value());
  const CoveragePlane& p = **plane;
  ASSERT_EQ(p.width, w);
  ASSERT_EQ(p.height, h);
  ASSERT_EQ(p.values.size(), w * h);
  const float L = float(w), px1 = 1.0f / L;
  float worst = 0.0f;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float want = rawmask::coverage(m, {(float(x) + 0.5f) / L, (float(y) + 0.5f) / L}, px1);
      worst = std::max(worst, std::abs(p.values[y * w + x] - want));
    }
  EXPECT_LT(worst, 2e-3f);
}

TEST(MaskPlane, AnAutoStrokeKeepsToTheLightItWasPaintedOn) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<raw::Rgb> px;
  const std::uint64_t w = 200, h = 120;
  const raw::RawImage img = two_halves(px, w, h);
  const rawmask::Mask m = brush_mask(true);
  auto plane = mask_plane(img, {}, {}, with_masks({m}), 0);
  ASSERT_TRUE(plane.has_value());
  const CoveragePlane& p = **plane;
  ASSERT_EQ(p.values.size(), w * h);
  const auto at = [&](std::uint64_t x, std::uint64_t y) { return p.values[y * w + x]; };
  const auto cpu = [&](std::uint64_t x, std::uint64_t y) {
    return rawmask::coverage(m, {(float(x) + 0.5f) / w, (float(y) + 0.5f) / w}, 1.0f / w);
  };
  // Under the stroke on the dark half: covered.
  EXPECT_GT(at(50, 50), 0.9f);
  // Across the edge the brush reaches into the bright half, where the light is unlike the
  // light under the stroke: nothing there, though the plain rule covers it.
  for (std::uint64_t x : {101u, 104u, 107u}) {
    EXPECT_GT(cpu(x, 50), 0.3f) << x;
    EXPECT_LT(at(x, 50), 0.05f) << x;
  }
  // Far away from the stroke: nothing either way.
  EXPECT_LT(at(50, 115), 1e-3f);
}

TEST(MaskPlane, NoSuchMaskOrAFilmScanFails) {
  std::vector<raw::Rgb> px;
  const raw::RawImage img = two_halves(px, 16, 8);
  EXPECT_EQ(mask_plane(img, {}, {}, with_masks({}), 0).error(), gpu::GpuError::Failed);
  ::develop::Develop scan = with_masks({brush_mask(false)});
  scan.scan = true;
  EXPECT_EQ(mask_plane(img, {}, {}, scan, 0).error(), gpu::GpuError::Failed);
}

}  // namespace
