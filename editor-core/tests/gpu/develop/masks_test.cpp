// Mask coverage and the masks' control planes on the GPU against the CPU rule, on small frames:
// gradients, ellipses, parts joined by their modes, painted strokes laid down in order, the
// tile binning of brush segments and the auto mask's light test.
#include "gpu/develop/masks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "develop/coverage.hpp"
#include "gpu/develop/planes.hpp"

namespace {

using dev_test::download;
using dev_test::GpuRun;
using dev_test::max_diff;
using dev_test::upload;
using gpu::Format;
using gpu::develop::LightContext;
using rawmask::Brush;
using rawmask::Linear;
using rawmask::Mask;
using rawmask::MaskMode;
using rawmask::Part;
using rawmask::Radial;
using rawmask::Stroke;

Mask mask_of(std::vector<Part> parts, float amount = 1.0f) {
  Mask m;
  m.name = "m";
  m.amount = amount;
  m.parts = std::move(parts);
  m.local[rawmask::LOCAL_EXPOSURE] = 1.0f;
  return m;
}

Part brush_part(std::vector<Stroke> strokes, MaskMode mode = MaskMode::Add) {
  Brush b;
  b.strokes_mut() = std::move(strokes);
  return Part{b, mode, false};
}

Stroke stroke(std::vector<rawmask::Point> pts, float r, float flow, float density = 1.0f,
              bool erase = false) {
  Stroke s;
  s.points = std::move(pts);
  s.r = r;
  s.feather = 0.5f;
  s.flow = flow;
  s.density = density;
  s.erase = erase;
  return s;
}

// The frame (left, top, w, h) of a whole image W x H, on the CPU.
std::vector<float> cpu_coverage(const Mask& m, std::uint64_t W, std::uint64_t H, std::uint64_t left,
                                std::uint64_t top, std::uint64_t w, std::uint64_t h) {
  const float px = 1.0f / static_cast<float>(std::max(W, H));
  std::vector<float> out(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const rawmask::Point p = {(float(x + left) + 0.5f) * px, (float(y + top) + 0.5f) * px};
      out[y * w + x] =
          std::clamp(rawmask::coverage(m, p, px), 0.0f, 1.0f) * std::clamp(m.amount, 0.0f, 1.0f);
    }
  return out;
}

std::vector<float> gpu_coverage(const gpu::ContextRef& ctx, const Mask& m, std::uint64_t W,
                                std::uint64_t H, std::uint64_t left, std::uint64_t top,
                                std::uint64_t w, std::uint64_t h, LightContext light = {}) {
  GpuRun run(ctx, w, h);
  run.lists.whole_width = W;
  run.lists.whole_height = H;
  run.lists.left = left;
  run.lists.top = top;
  auto cov = gpu::develop::mask_coverage(run.batch, run.lists, m, light);
  EXPECT_TRUE(run.submit());
  return download(*ctx, cov);
}

TEST(MaskCoverage, MatchesTheCpuRule) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Radial centre{{0.5f, 0.3f}, {0.1f, 0.1f}, 0.0f, 1.0f};
  const Radial turned{{0.3f, 0.2f}, {0.2f, 0.05f}, 0.6f, 0.3f};
  const Linear down{{0.0f, 0.1f}, {0.0f, 0.5f}};
  const Linear edge{{0.2f, 0.25f}, {0.2f, 0.25f}};
  const std::vector<Stroke> paint = {
      stroke({{0.1f, 0.1f}, {0.6f, 0.5f}, {0.9f, 0.1f}}, 0.04f, 0.5f),
      stroke({{0.4f, 0.3f}}, 0.08f, 1.0f, 0.7f),
      stroke({{0.1f, 0.4f}, {0.9f, 0.2f}}, 0.02f, 1.0f, 1.0f, true),
  };
  struct Case {
    const char* name;
    Mask mask;
  };
  const Case cases[] = {
      {"radial", mask_of({Part{centre}})},
      {"turned inverted", mask_of({Part{turned, MaskMode::Add, true}})},
      {"first subtract counts as add", mask_of({Part{centre, MaskMode::Subtract}})},
      {"linear and subtract", mask_of({Part{down}, Part{centre, MaskMode::Subtract}})},
      {"edge intersect", mask_of({Part{turned}, Part{edge, MaskMode::Intersect}})},
      {"brush", mask_of({brush_part(paint)})},
      {"brush inverted",
       mask_of({Part{std::get<Brush>(brush_part(paint).shape), MaskMode::Add, true}})},
      {"brush at half", mask_of({brush_part(paint)}, 0.5f)},
      {"brush then radial", mask_of({brush_part(paint), Part{centre, MaskMode::Subtract}})},
      {"run, brush, run at half",
       mask_of({Part{down}, brush_part(paint, MaskMode::Intersect), Part{turned, MaskMode::Add}},
               0.5f)},
  };
  // A whole frame, and a band whose top and left are not tile aligned.
  for (const auto& c : cases) {
    EXPECT_LT(max_diff(gpu_coverage(ctx, c.mask, 120, 80, 0, 0, 120, 80),
                       cpu_coverage(c.mask, 120, 80, 0, 0, 120, 80)),
              2e-4f)
        << c.name;
    EXPECT_LT(max_diff(gpu_coverage(ctx, c.mask, 120, 80, 7, 21, 50, 37),
                       cpu_coverage(c.mask, 120, 80, 7, 21, 50, 37)),
              2e-4f)
        << c.name << " band";
  }
}

TEST(MaskCoverage, BandEqualsTheCropOfTheWhole) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Mask m = mask_of({Part{Radial{{0.4f, 0.3f}, {0.25f, 0.15f}, 0.3f, 0.6f}},
                          brush_part({stroke({{0.1f, 0.1f}, {0.8f, 0.5f}}, 0.05f, 0.8f)})});
  const auto whole = gpu_coverage(ctx, m, 100, 70, 0, 0, 100, 70);
  const auto band = gpu_coverage(ctx, m, 100, 70, 0, 33, 100, 20);
  std::vector<float> crop(whole.begin() + 33 * 100, whole.begin() + 53 * 100);
  EXPECT_EQ(band, crop);
}

TEST(MaskCoverage, RadialCentreAndEdge) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // Radii 0.1 on a 200 x 200 image: full at the centre, none from 20 pixels out.
  const Mask m = mask_of({Part{Radial{{0.5f, 0.5f}, {0.1f, 0.1f}, 0.0f, 1.0f}}});
  const auto v = gpu_coverage(ctx, m, 200, 200, 0, 0, 200, 200);
  // Pixel centres lie half a pixel off the centre.
  EXPECT_NEAR(v[100 * 200 + 100], 1.0f, 5e-3f);
  EXPECT_NEAR(v[100 * 200 + 99], 1.0f, 5e-3f);
  EXPECT_EQ(v[100 * 200 + 121], 0.0f);
  EXPECT_EQ(v[100 * 200 + 79], 0.0f);
  EXPECT_GT(v[100 * 200 + 110], 0.3f);
  EXPECT_LT(v[100 * 200 + 110], 0.7f);
}

TEST(MaskCoverage, PaintBuildsUpAndEraseClears) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto dab = [](float flow, float density, bool erase) {
    return stroke({{0.5f, 0.5f}}, 0.2f, flow, density, erase);
  };
  struct Case {
    std::vector<Stroke> strokes;
    float centre;
  };
  const Case cases[] = {
      {{dab(0.5f, 1.0f, false)}, 0.5f},
      {{dab(0.5f, 1.0f, false), dab(0.5f, 1.0f, false)}, 0.75f},
      {{dab(1.0f, 0.5f, false), dab(1.0f, 0.5f, false), dab(1.0f, 0.5f, false)}, 0.5f},
      {{dab(0.5f, 1.0f, false), dab(0.5f, 1.0f, false), dab(1.0f, 1.0f, true)}, 0.0f},
  };
  for (const auto& c : cases) {
    const auto v = gpu_coverage(ctx, mask_of({brush_part(c.strokes)}), 64, 64, 0, 0, 64, 64);
    EXPECT_NEAR(v[32 * 64 + 32], c.centre, 1e-5f) << c.strokes.size();
    EXPECT_EQ(v[0], 0.0f);
  }
}

TEST(MaskCoverage, SegmentsOutsideTheFrameAreNotBinned) {
  const gpu::develop::MaskFrame f{40, 20, 100, 100, 30, 50};
  const std::vector<Stroke> strokes = {
      stroke({{0.9f, 0.1f}, {0.95f, 0.1f}}, 0.01f, 1.0f),  // far right and above
      stroke({{0.5f, 0.6f}}, 0.02f, 1.0f),                 // inside
      stroke({{NAN, 0.6f}, {0.5f, 0.6f}}, 0.02f, 1.0f),    // not finite
  };
  const auto pack = gpu::develop::pack_brush(strokes, f, {}, 0);
  EXPECT_EQ(pack.tiles_across, 3u);
  EXPECT_EQ(pack.tiles_down, 2u);
  EXPECT_EQ(pack.segs.size(), 3 * gpu::develop::SEGMENT_FLOATS);
  EXPECT_EQ(pack.strokes.size(), 3 * gpu::develop::STROKE_FLOATS);
  ASSERT_EQ(pack.tiles.front(), 7u);  // T + 1 offsets come first
  // Only the dab (segment 1) is binned: it reaches columns 16..23 and rows 6..13, tile 1 alone.
  std::vector<std::uint32_t> indices(pack.tiles.begin() + 7, pack.tiles.end());
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(pack.tiles[1] - pack.tiles[0], 0u);
  EXPECT_EQ(pack.tiles[2] - pack.tiles[1], 1u);
  EXPECT_EQ(pack.tiles[6], 8u);
}

// The tile lists of a part stop at their entry limit: a sidecar's thousands of whole-image
// segments made tens of gigabytes of them, and the system ended the program.
TEST(MaskCoverage, ABrushPartsListsStopAtTheirLimit) {
  const gpu::develop::MaskFrame f{40, 20, 40, 20, 0, 0};  // 3 x 2 tiles
  std::vector<Stroke> strokes = {
      stroke({{0.5f, 0.5f}, {0.6f, 0.5f}, {0.7f, 0.5f}}, 5.0f, 1.0f),  // two whole-frame segments
      stroke({{0.5f, 0.5f}}, 5.0f, 1.0f),
      stroke({{0.2f, 0.2f}, {0.3f, 0.2f}}, 5.0f, 1.0f),
  };
  for (Stroke& s : strokes) s.auto_ = true;
  const auto whole = gpu::develop::pack_brush(strokes, f, {}, 0);
  EXPECT_EQ(whole.tiles.size(), 7u + 4 * 6);
  const auto cut = gpu::develop::pack_brush(strokes, f, {}, 0, 13);
  ASSERT_EQ(cut.tiles.size(), 7u + 2 * 6);
  // The strokes left out still move the reference cursor past their points, for the next part.
  EXPECT_EQ(cut.refs_used, 6u);
  // Every tile lists the two segments that fit, in order.
  for (std::size_t t = 0; t < 6; ++t) {
    ASSERT_EQ(cut.tiles[t + 1] - cut.tiles[t], 2u);
    EXPECT_EQ(cut.tiles[cut.tiles[t]], 0u);
    EXPECT_EQ(cut.tiles[cut.tiles[t] + 1], 1u);
  }
}

TEST(MaskCoverage, AutoStrokeKeepsOnlyLikeLight) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // Left half at the reference light, the right half 0.4 and 0.8 stops brighter in two rows.
  const std::uint64_t w = 48, h = 32;
  std::vector<float> light(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float stops = x < 16 ? 0.0f : x < 32 ? 0.4f : 0.8f;
      const float v = std::exp2(stops) / 3.0f;
      for (int c = 0; c < 3; ++c) light[(y * w + x) * 4 + c] = v;
      light[(y * w + x) * 4 + 3] = 1.0f;
    }
  auto tex = upload(*ctx, w, h, Format::Rgba32Float, light);
  Stroke s = stroke({{0.05f, 0.3f}, {0.95f, 0.3f}}, 0.5f, 1.0f);
  s.auto_ = true;
  s.feather = 0.0f;
  const gpu::develop::BrushRefs refs = {{0.0f, 1.0f / 3, 1.0f / 3}, {0.0f, 1.0f / 3, 1.0f / 3}};
  const Mask m = mask_of({brush_part({s})});
  const auto with = gpu_coverage(ctx, m, w, h, 0, 0, w, h, LightContext{&tex, refs});
  const auto without = gpu_coverage(ctx, m, w, h, 0, 0, w, h, {});
  EXPECT_NEAR(with[10 * w + 8], 1.0f, 0.02f);      // the reference light
  EXPECT_NEAR(with[10 * w + 24], 1.0f, 0.02f);     // 0.4 stops: within the tolerance
  EXPECT_NEAR(with[10 * w + 44], 0.0f, 0.02f);     // 0.8 stops: twice it
  EXPECT_NEAR(without[10 * w + 44], 1.0f, 1e-5f);  // no light: a plain stroke
  // A plain dab in the same part covers the brighter light all the same.
  const Mask mixed = mask_of({brush_part({s, stroke({{0.85f, 0.55f}}, 0.1f, 1.0f)})});
  const auto both = gpu_coverage(ctx, mixed, w, h, 0, 0, w, h, LightContext{&tex, refs});
  EXPECT_NEAR(both[26 * w + 41], 1.0f, 0.02f);
  EXPECT_NEAR(both[10 * w + 44], 0.0f, 0.02f);
}

TEST(LocalPlanes, SumCoverageTimesScaledOffsets) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Mask a = mask_of({Part{Radial{{0.3f, 0.3f}, {0.2f, 0.2f}, 0.0f, 0.5f}}}, 0.8f);
  a.local = {};
  a.local[2] = 1.0f;   // exposure
  a.local[4] = 50.0f;  // highlights
  Mask b = mask_of({Part{Linear{{0.0f, 0.5f}, {0.0f, 0.7f}}}});
  b.local = {};
  b.local[2] = 1.0f;
  b.local[5] = 50.0f;  // shadows
  Mask whites = b;
  whites.local = {};
  whites.local[6] = 30.0f;
  Mask off = a;
  off.on = false;
  const std::vector<Mask> masks = {a, off, b, whites};
  const std::vector<gpu::develop::ControlGroup> groups = {
      {2, 0, 1, 3}, {6, 7, 10, 255}, {4, 5, 8, 9}, {13, 255, 255, 255}};
  const std::uint64_t w = 40, h = 30;
  GpuRun run(ctx, w, h);
  auto planes = gpu::develop::local_planes(run.batch, run.lists, masks, groups, {});
  ASSERT_TRUE(run.submit());
  ASSERT_EQ(planes.size(), 4u);
  ASSERT_TRUE(planes[0] && planes[1] && planes[2]);
  EXPECT_FALSE(planes[3]);
  for (std::size_t k = 0; k < 3; ++k) {
    const auto got = download(*ctx, *planes[k]);
    std::vector<float> want;
    const float px = 1.0f / 40.0f;
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const auto l = rawmask::local_at(masks, {(x + 0.5f) * px, (y + 0.5f) * px}, px);
        for (auto c : groups[k]) want.push_back(c < rawmask::LOCAL_COUNT ? l[c] : 0.0f);
      }
    EXPECT_LT(max_diff(got, want), 1e-4f) << k;
  }
  // Two masks of exposure 1 covering the top-left corner fully add up to 2 there (a at 0.8).
  EXPECT_NEAR(download(*ctx, *planes[0])[(12 * w + 12) * 4], 1.8f, 1e-3f);
}

TEST(LocalPlanes, NothingToDoTouchesNoGpu) {
  GPU_CONTEXT_OR_SKIP(ctx);
  Mask m = mask_of({Part{Linear{{0.0f, 0.0f}, {0.0f, 1.0f}}}});
  m.on = false;
  const std::vector<Mask> masks = {m};
  const std::vector<gpu::develop::ControlGroup> groups = {{2, 0, 1, 3}};
  GpuRun run(ctx, 16, 16);
  auto planes = gpu::develop::local_planes(run.batch, run.lists, masks, groups, {});
  EXPECT_TRUE(run.batch.names.empty());
  ASSERT_EQ(planes.size(), 1u);
  EXPECT_FALSE(planes[0]);
}

}  // namespace
