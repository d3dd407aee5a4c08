// The frame map's rules that need no GPU: the reduced size, when a tone map is needed, the map's
// develop copy and key, the masks' spans, the clip level, the area resampling and the points
// whose light the auto strokes compare with.
#include "gpu/develop/framemap.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gpu/develop/reduced_light.hpp"
#include "haze/filters.hpp"

namespace {

using namespace gpu::develop;

rawmask::Mask framemap_mask_with(std::size_t control, float v) {
  rawmask::Mask m;
  m.parts.push_back(rawmask::Part{rawmask::Radial{}});
  m.local[control] = v;
  return m;
}

TEST(FrameMap, ReducedSize) {
  struct Case {
    std::uint64_t w, h, rw, rh;
  } cases[] = {{6000, 4000, 1500, 1000},
               {2048, 1365, 2048, 1365},
               {2049, 10, 1025, 5},
               {4097, 100, 1025, 25},
               {0, 0, 1, 1}};
  for (const auto& c : cases) {
    const auto r = reduced_size(c.w, c.h);
    EXPECT_EQ(r.width, c.rw) << c.w;
    EXPECT_EQ(r.height, c.rh) << c.w;
  }
}

TEST(FrameMap, ToneNeeded) {
  ::develop::Develop d;
  EXPECT_FALSE(tone_needed(d));
  d.highlights = 0.2f;
  EXPECT_TRUE(tone_needed(d));
  d.scan = true;  // a film scan never
  EXPECT_FALSE(tone_needed(d));
  ::develop::Develop m;
  m.masks.edit().push_back(framemap_mask_with(SHADOWS, -20.0f));
  EXPECT_TRUE(tone_needed(m));
  ::develop::Develop w;
  w.masks.edit().push_back(framemap_mask_with(WHITES, 30.0f));
  EXPECT_FALSE(tone_needed(w));
}

TEST(FrameMap, DevelopCopyKeepsOnlyWhatTheToneMapReads) {
  ::develop::Develop d;
  d.whites = 20.0f;
  d.clarity = 10.0f;
  d.defringe.purple.amount = 5.0f;
  d.masks.edit().push_back(framemap_mask_with(WHITES, 30.0f));
  d.masks.edit().push_back(framemap_mask_with(HIGHLIGHTS, 30.0f));
  const auto m = map_develop(d);
  EXPECT_EQ(m.whites, 0.0f);
  EXPECT_EQ(m.clarity, 0.0f);
  EXPECT_EQ(m.defringe, ::develop::Defringe{});
  ASSERT_EQ(m.masks.size(), 1u);  // the whites-only mask is dropped
  EXPECT_EQ(m.masks.list()[0].local[HIGHLIGHTS], 30.0f);
  ::develop::Develop e = d;
  e.whites = -40.0f;  // a control the tone map does not read keeps the key
  std::vector<raw::Rgb> px(4 * 3, {0.2f, 0.2f, 0.2f});
  const auto img = raw::RawImage::from_f32(px, 4, 3);
  const Shot shot;
  const RawAnalysis a;
  EXPECT_EQ(map_key(img, a, shot, d), map_key(img, a, shot, e));
  e.exposure = 1.0f;
  EXPECT_NE(map_key(img, a, shot, d), map_key(img, a, shot, e));
}

TEST(FrameMap, MaskSpansAndClipLevel) {
  std::vector<rawmask::Mask> masks = {framemap_mask_with(HIGHLIGHTS, 50.0f),
                                      framemap_mask_with(HIGHLIGHTS, -20.0f),
                                      framemap_mask_with(SHADOWS, 40.0f)};
  masks[1].amount = 0.5f;
  const auto s = mask_spans(masks);
  EXPECT_NEAR(s.highlights[0], -0.95f, 1e-6f);
  EXPECT_NEAR(s.highlights[1], 0.19f, 1e-6f);
  EXPECT_NEAR(s.shadows[0], 0.0f, 1e-6f);
  EXPECT_NEAR(s.shadows[1], 1.32f, 1e-6f);
  EXPECT_EQ(mask_spans({}).highlights, (std::array<float, 2>{0.0f, 0.0f}));
  Shot shot;
  RawAnalysis a;
  ::develop::Develop d;
  d.exposure = 9.0f;
  EXPECT_FLOAT_EQ(clip_level(a, shot, d), 32.0f);  // not HDR: exposure clamped to 5 stops
  shot.baseline_ev = 1.5f;
  EXPECT_FLOAT_EQ(clip_level(a, shot, d), 64.0f);
  EXPECT_FALSE(is_hdr(a));
}

TEST(ReducedLight, ResampleByArea) {
  const std::vector<raw::Rgb> src = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  const auto out = haze::area_resample(src, 3, 1, 2, 1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_NEAR(out[0][0], 4.0f / 3, 1e-6f);
  EXPECT_NEAR(out[1][2], 8.0f / 3, 1e-6f);
}

TEST(ReducedLight, PaintedPointsOfActiveAutoStrokes) {
  rawmask::Brush b;
  b.strokes_mut() = {rawmask::Stroke{{{0.1f, 0.1f}, {0.2f, 0.2f}}, 0.01f},
                     rawmask::Stroke{{{0.3f, 0.3f}}, 0.01f}};
  b.strokes_mut()[0].auto_ = true;
  rawmask::Mask m = framemap_mask_with(EXPOSURE, 1.0f);
  m.parts.push_back(rawmask::Part{b});
  rawmask::Mask off = m;
  off.on = false;
  const std::vector<rawmask::Mask> masks = {off, m};
  // The switched-off mask has no painted points; the plain stroke adds none.
  const auto pts = painted_points(masks);
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[1], (rawmask::Point{0.2f, 0.2f}));
  EXPECT_EQ(auto_points(m), 2u);
}

}  // namespace

namespace {

using namespace gpu::develop;

// The 5 x 5 Gaussian about a point of the reduced light, as the brush_refs kernel computes it.
BrushRef cpu_ref(const std::vector<raw::Rgb>& light, std::uint64_t w, std::uint64_t h,
                 rawmask::Point p) {
  // The position in 32-bit floats, as the kernel has it (0.9 x 40 is 36 there, not 35.99).
  const float L = float(std::max(w, h));
  const double ax = p[0] * L - 0.5f, ay = p[1] * L - 0.5f;
  const auto cx = static_cast<std::int64_t>(std::nearbyint(ax));
  const auto cy = static_cast<std::int64_t>(std::nearbyint(ay));
  double sum[3] = {0, 0, 0}, ws = 0;
  for (std::int64_t j = -2; j <= 2; ++j)
    for (std::int64_t k = -2; k <= 2; ++k) {
      const double dx = double(cx + k) - ax, dy = double(cy + j) - ay;
      const double wt = std::exp(-0.5 * (dx * dx + dy * dy));
      const auto qx = std::clamp<std::int64_t>(cx + k, 0, std::int64_t(w) - 1);
      const auto qy = std::clamp<std::int64_t>(cy + j, 0, std::int64_t(h) - 1);
      for (int c = 0; c < 3; ++c) sum[c] += wt * light[std::size_t(qy) * w + std::size_t(qx)][c];
      ws += wt;
    }
  const double r = sum[0] / ws, g = sum[1] / ws, b = sum[2] / ws;
  const double s = std::max(r + g + b, 1e-6);
  return {float(std::log2(s)), float(std::max(r, 0.0) / s), float(std::max(b, 0.0) / s)};
}

TEST(BrushRefs, SampledOnTheReducedLight) {
  auto ctx = gpu::context();
  if (!ctx) GTEST_SKIP() << "no GPU context";
  // A small raw without lens corrections: its reduced light is the image itself.
  const std::uint64_t w = 40, h = 30;
  std::vector<raw::Rgb> px(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      px[y * w + x] = {0.05f + 0.01f * float(x), 0.2f, 0.02f + 0.02f * float(y)};
  const auto img = raw::RawImage::from_f32(px, w, h);
  ::develop::Develop d;
  rawmask::Brush b;
  rawmask::Stroke s{{{0.0f, 0.0f}, {0.5f, 0.3f}, {0.9f, 0.7f}}, 0.05f};
  s.auto_ = true;
  b.strokes_mut().push_back(s);
  rawmask::Mask m = framemap_mask_with(EXPOSURE, 1.0f);
  m.parts = {rawmask::Part{b}};
  d.masks.edit().push_back(m);
  const Shot shot;
  const RawAnalysis a;
  auto refs = sample_brush_refs(img, a, shot, d);
  ASSERT_TRUE(refs.has_value());
  ASSERT_TRUE(*refs);
  ASSERT_EQ((*refs)->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto want = cpu_ref(px, w, h, s.points[i]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((**refs)[i][c], want[c], 1e-4f) << i << " " << c;
  }
  // The same points again come from the cache; a film scan has none.
  auto again = sample_brush_refs(img, a, shot, d);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), refs->get());
  d.scan = true;
  EXPECT_FALSE(*sample_brush_refs(img, a, shot, d));
}

}  // namespace
