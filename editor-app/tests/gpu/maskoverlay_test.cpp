// The red overlay of a mask with auto strokes comes from the GPU coverage plane: pixel for
// pixel the plane's coverage, not the plain rule; and it is rebuilt only when what it shows
// changes (a geometry edit does, a second frame does not).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "develop/coverage.hpp"
#include "gpu/develop/maskplane.hpp"
#include "panels/maskui/plane.hpp"

namespace {

// Dark on the left half, five stops brighter on the right.
raw::RawImage two_halves(std::vector<raw::Rgb>& px, std::uint64_t w, std::uint64_t h) {
  px.assign(w * h, {});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float v = x < w / 2 ? 0.02f : 0.64f;
      px[y * w + x] = {v, v, v};
    }
  return raw::RawImage::from_f32(px, w, h);
}

std::uint8_t alpha_of(float c) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0f, 1.0f) * 150.0f));
}

TEST(MaskOverlay, AnAutoMaskShowsItsGpuCoverage) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<raw::Rgb> px;
  const std::uint64_t w = 192, h = 128;
  const raw::RawImage img = two_halves(px, w, h);
  rawmask::Brush b;
  rawmask::Stroke s{{{0.1f, 0.3f}, {0.4f, 0.3f}}, 0.16f};
  s.auto_ = true;
  b.strokes_mut().push_back(s);
  rawmask::Mask m;
  m.parts.push_back(rawmask::Part{b});
  develop::Develop d;
  d.masks.edit().push_back(m);
  auto plane = gpu::develop::mask_plane(img, {}, {}, d, 0);
  ASSERT_TRUE(plane.has_value());
  ASSERT_EQ((*plane)->width, w);

  // The document is the source, so overlay pixel (i, j) samples plane cell (i, j) exactly.
  maskui::OverlayCache cache;
  const std::vector<develop::GeomOp> none;
  maskui::OverlayInput in{&m, none, w, h, w, h, *plane};
  ASSERT_TRUE(cache.update(in));
  ASSERT_EQ(cache.size.width, w);
  ASSERT_EQ(cache.size.height, h);
  std::size_t differs_from_rule = 0;
  for (std::uint64_t j = 0; j < h; ++j)
    for (std::uint64_t i = 0; i < w; ++i) {
      const std::size_t n = j * w + i;
      const float c = (*plane)->values[n];
      ASSERT_EQ(cache.rgba[4 * n + 3], alpha_of(c)) << i << "," << j;
      EXPECT_EQ(cache.rgba[4 * n], 235);
      const float rule = rawmask::coverage(m, {(i + 0.5f) / w, (j + 0.5f) / w}, 1.0f / w);
      if (alpha_of(rule) > alpha_of(c) + 30) ++differs_from_rule;
    }
  // Where the brush reaches into the bright half the plain rule would paint red; the overlay
  // does not.
  EXPECT_GT(differs_from_rule, 100u);
  EXPECT_GT(cache.rgba[4 * (40 * w + 40) + 3], 120);

  // The same input again: kept. A crop of the layer: rebuilt at the new document size.
  EXPECT_FALSE(cache.update(in));
  EXPECT_EQ(cache.builds, 1u);
  const std::vector<develop::GeomOp> crop{develop::Crop{10, 0, 150, 128}};
  maskui::OverlayInput cropped{&m, crop, w, h, 150, 128, *plane};
  EXPECT_TRUE(cache.update(cropped));
  EXPECT_EQ(cache.builds, 2u);
  EXPECT_EQ(cache.size.width, 150u);
  // Overlay pixel (i, j) of the crop is source pixel (i + 10, j).
  for (std::uint64_t i : {20u, 60u, 100u})
    EXPECT_EQ(cache.rgba[4 * (40 * 150 + i) + 3], alpha_of((*plane)->values[40 * w + i + 10])) << i;
  EXPECT_FALSE(cache.update(cropped));
  // A new plane (the mask painted on) rebuilds too.
  auto again = gpu::develop::mask_plane(img, {}, {}, d, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(cache.update({&m, crop, w, h, 150, 128, *again}));
}

}  // namespace
