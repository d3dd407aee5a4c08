// Raw layers into layer pixels: the geometry replay against CPU references, the final resize,
// and develops of a small synthetic raw image through the GPU (identity, colour modes, the
// texture cache, the size limit).
#include "gpu/composite_develop.hpp"

#include <gtest/gtest.h>

#include "gpu/composite_passes.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/test_util.hpp"
#include "job.hpp"
#include "num.hpp"
#include "perspective/warp.hpp"
#include "raster/geom.hpp"
#include "raster/mode.hpp"
#include "raster/resample.hpp"
#include "transform/resize.hpp"

namespace {

using namespace gpu::composite;
using raster::Rgba16;
using raster::Rgba16Raster;

// Every pixel tells where it came from.
Rgba16Raster coordinates(std::uint64_t w, std::uint64_t h) {
  auto r = raster::new_rgba16(w, h, {0, 0, 0, 0});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      r.tile_mut(r.slot_of(x, y))[Rgba16Raster::index_in_tile(x, y)] =
          Rgba16{static_cast<std::uint16_t>(x * 300 + 1), static_cast<std::uint16_t>(y * 500 + 1),
                 static_cast<std::uint16_t>((x + y) * 100), 65535};
  return r;
}

// The crop of `src` of w x h from (x0, y0): what a replayed crop must equal.
void expect_cut(const Rgba16Raster& got, const Rgba16Raster& src, std::uint64_t x0,
                std::uint64_t y0, std::uint64_t w, std::uint64_t h) {
  ASSERT_EQ(got.width(), w);
  ASSERT_EQ(got.height(), h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      ASSERT_EQ(got.get(x, y), src.get(x + x0, y + y0)) << x << "," << y;
}

void expect_same(const Rgba16Raster& a, const Rgba16Raster& b) {
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  for (std::uint64_t y = 0; y < a.height(); ++y)
    for (std::uint64_t x = 0; x < a.width(); ++x)
      ASSERT_EQ(a.get(x, y), b.get(x, y)) << x << "," << y;
}

TEST(ReplayGeometry, CropsAreScaledAndClamped) {
  const auto src = coordinates(100, 80);
  struct Case {
    const char* name;
    ::develop::Crop crop;
    float s;
    std::uint64_t x0, y0, w, h;
  };
  const Case cases[] = {
      {"empty rectangle", {0, 0, 0, 0}, 1.0f, 0, 0, 1, 1},
      {"beyond the right edge", {500, 10, 100, 10}, 1.0f, 99, 10, 1, 10},
      {"half-size source", {10, 10, 11, 11}, 0.5f, 5, 5, 6, 6},
      {"inside", {3, 4, 20, 30}, 1.0f, 3, 4, 20, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<::develop::GeomOp> ops{c.crop};
    expect_cut(replay_geometry(src, ops, c.s), src, c.x0, c.y0, c.w, c.h);
  }
}

// A float raster goes through each edit as the layer's pixels do: the same size and, up to the
// 16-bit rounding of the layer, the same values, transparent where the edit brings in nothing.
TEST(ReplayGeometry, FloatRasterFollowsTheLayersPixels) {
  const auto src = coordinates(40, 30);
  auto fsrc = raster::new_rgba(40, 30, {0.0f, 0.0f, 0.0f, 0.0f});
  for (std::uint64_t y = 0; y < 30; ++y)
    for (std::uint64_t x = 0; x < 40; ++x) {
      const Rgba16 p = src.get(x, y);
      fsrc.tile_mut(fsrc.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = {
          num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]), num::widen16(p[3])};
    }
  const ::develop::GeomOp ops[] = {
      ::develop::Rotate{true},
      ::develop::Rotate{false},
      ::develop::Flip{false},
      ::develop::Crop{6, 4, 20, 14},
      ::develop::CropTo{{20.0f, 15.0f}, 30.0f, 20.0f, 0.2f},
      ::develop::CropTo{{10.2f, 10.2f}, 5.5f, 5.5f, 0.0f},
      ::develop::Shift{9, -7},
      ::develop::Warp{{1.0, 0.1, 3.0, 0.0, 1.0, -2.0, 0.0, 0.001, 1.0}},
      ::develop::Scale{60, 20},
  };
  for (const float s : {1.0f, 0.5f}) {
    for (const auto& op : ops) {
      SCOPED_TRACE(::develop::debug_text(op) + " at " + std::to_string(s));
      const auto want = replay_geometry(src, std::span(&op, 1), s);
      const auto got = apply_rgba(fsrc, op, s);
      ASSERT_EQ(got.width(), want.width());
      ASSERT_EQ(got.height(), want.height());
      for (std::uint64_t y = 0; y < got.height(); ++y)
        for (std::uint64_t x = 0; x < got.width(); ++x)
          for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(got.get(x, y)[c], num::widen16(want.get(x, y)[c]), 1.0f / 65535.0f)
                << x << "," << y << " channel " << c;
    }
  }
}

TEST(ReplayGeometry, ShiftIsScaledAndRounded) {
  const auto src = coordinates(100, 80);
  const std::vector<::develop::GeomOp> ops{::develop::Shift{101, -3}};
  expect_same(replay_geometry(src, ops, 0.5f), raster::shifted(src, 51, -2));
}

TEST(ReplayGeometry, UprightCropToSnapsToWholePixels) {
  const auto src = coordinates(100, 80);
  const std::vector<::develop::GeomOp> ops{::develop::CropTo{{10.2f, 10.2f}, 5.5f, 5.5f, 0.0f}};
  // 6 x 6 centred on (10, 10): a pixel copy from (7, 7).
  expect_cut(replay_geometry(src, ops, 1.0f), src, 7, 7, 6, 6);
}

TEST(ReplayGeometry, TurnedCropToTooLargeIsPassedOver) {
  const auto src = coordinates(40, 30);
  // 100 x 100 turned is more than four times 40 x 30.
  const std::vector<::develop::GeomOp> ops{::develop::CropTo{{20.0f, 15.0f}, 100.0f, 100.0f, 0.3f},
                                           ::develop::Crop{1, 2, 5, 5}};
  expect_cut(replay_geometry(src, ops, 1.0f), src, 1, 2, 5, 5);
}

TEST(ReplayGeometry, OversizedScaleIsPassedOver) {
  const auto src = coordinates(30, 20);
  const std::vector<::develop::GeomOp> ops{::develop::Scale{40000, 100}, ::develop::Rotate{true}};
  const auto got = replay_geometry(src, ops, 1.0f);
  ASSERT_EQ(got.width(), 20u);
  ASSERT_EQ(got.height(), 30u);
  // Clockwise: (X, Y) from (Y, h - 1 - X).
  for (std::uint64_t y = 0; y < 30; ++y)
    for (std::uint64_t x = 0; x < 20; ++x) ASSERT_EQ(got.get(x, y), src.get(y, 19 - x));
}

TEST(ReplayGeometry, TurnsMirrorsScalesAndWarps) {
  const auto src = coordinates(30, 20);
  const std::uint64_t w = 30, h = 20;
  {
    SCOPED_TRACE("counter-clockwise");
    const std::vector<::develop::GeomOp> ops{::develop::Rotate{false}};
    const auto got = replay_geometry(src, ops, 1.0f);
    ASSERT_EQ(got.width(), h);
    for (std::uint64_t y = 0; y < w; ++y)
      for (std::uint64_t x = 0; x < h; ++x) ASSERT_EQ(got.get(x, y), src.get(w - 1 - y, x));
  }
  for (const bool horizontal : {true, false}) {
    SCOPED_TRACE(horizontal ? "left-right" : "top-bottom");
    const std::vector<::develop::GeomOp> ops{::develop::Flip{horizontal}};
    const auto got = replay_geometry(src, ops, 1.0f);
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        ASSERT_EQ(got.get(x, y), horizontal ? src.get(w - 1 - x, y) : src.get(x, h - 1 - y));
  }
  {
    SCOPED_TRACE("scale");
    const std::vector<::develop::GeomOp> ops{::develop::Scale{100, 60}};
    expect_same(replay_geometry(src, ops, 0.5f), transform::resize_rgba16(src, 50, 30));
  }
  {
    SCOPED_TRACE("warp");
    // A translation of 4 recorded at full size moves a half-size source by 2; the projective
    // terms are divided by s, so (0.001 at full size) becomes 0.002 here.
    ::develop::Warp wp{{1, 0, 4, 0, 1, 0, 0.0005, 0, 1}};
    auto m = wp.matrix;
    m[2] = 2;
    m[6] = 0.001;
    const std::vector<::develop::GeomOp> ops{wp};
    expect_same(replay_geometry(src, ops, 0.5f), perspective::warp_rgba16(src, m));
  }
}

TEST(ResizeLayer, SamplesScaledCentres) {
  auto src = raster::new_rgba16(2, 1, {0, 0, 0, 65535});
  src.tile_mut(0)[1] = Rgba16{65535, 0, 0, 65535};
  const auto got = resize_layer(src, 4, 1);
  ASSERT_EQ(got.width(), 4u);
  // Centres 0.25, 0.75, 1.25, 1.75 clamped to 0.5..1.5: red 0, 0.25, 0.75, 1.
  const std::uint16_t want[4] = {0, num::quant16(0.25f), num::quant16(0.75f), 65535};
  for (std::uint64_t x = 0; x < 4; ++x) {
    EXPECT_EQ(got.get(x, 0)[0], want[x]) << x;
    EXPECT_EQ(got.get(x, 0)[3], 65535);
  }
  // The same size is the raster itself, tiles shared.
  const auto same = resize_layer(src, 2, 1);
  EXPECT_EQ(same.tile_id(0), src.tile_id(0));
}

TEST(GeometryScale, FromTheFullWidthOrTheScale) {
  EXPECT_FLOAT_EQ(geometry_scale(500, 1000, 0.3f), 0.5f);
  EXPECT_FLOAT_EQ(geometry_scale(500, 0, 0.3f), 0.3f);
}

// ---- develops on the GPU ------------------------------------------------------------------

struct Photo {
  std::uint64_t w, h;
  std::vector<raw::Rgb16> samples;
  std::uint64_t generation = gpu::develop::new_generation();
  Photo(std::uint64_t w_, std::uint64_t h_) : w(w_), h(h_), samples(w_ * h_) {
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        samples[y * w + x] = {static_cast<std::uint16_t>((x * 331 + y * 7) % 50000),
                              static_cast<std::uint16_t>((x * 17 + y * 211) % 45000),
                              static_cast<std::uint16_t>((x * y * 5) % 40000)};
  }
  gpu::develop::RawInput input() const {
    return {raw::RawImage::from_u16(samples, 1.0f / 50000.0f, w, h), generation};
  }
};

document::RawSource layer_source() {
  document::RawSource s;
  s.develop.exposure = 0.3f;
  s.develop.temperature = 5200.0f;
  return s;
}

TEST(DevelopLayer, IdentityEqualsTheDriverAndKeepsTheTexture) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Photo p(64, 48);
  const auto src = layer_source();
  const gpu::develop::Shot shot;
  const gpu::develop::RawAnalysis a;
  auto want = gpu::develop::render(p.input(), a, shot, src.develop, 0, 1.0f);
  ASSERT_TRUE(want.has_value());
  clear_developed();
  // Two entries already there: the oldest goes.
  for (int i = 0; i < 2; ++i) {
    const std::lock_guard lk(developed_mutex());
    developed().push_back(DevelopedEntry{{}, gpu::develop::KeptTexture{}});
    developed().back().texture.index = 100 + static_cast<std::uint64_t>(i);
  }
  auto got = develop_layer(src, shot, p.input(), a, document::MODE_RGB, 0, 1.0f, 64, 48);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->k_plane.has_value());
  expect_same(got->pixels, want->raster);
  {
    const std::lock_guard lk(developed_mutex());
    ASSERT_EQ(developed().size(), 2u);
    EXPECT_EQ(developed()[0].texture.index, 101u);
  }
  if (want->texture) {
    // The kept texture is the one a composite of these very tiles takes.
    auto taken = take_developed(got->pixels, ctx);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->width, 64u);
    EXPECT_FALSE(take_developed(got->pixels, ctx).has_value());
  }
  clear_developed();
}

// The cache keeps only what a composite could still take: an entry whose raster is gone or
// empty goes at every view build, and for a streamed view one of no layer of the document.
TEST(DevelopLayer, TrimLetsGoOfEntriesNoLayerCanTake) {
  const auto entry_of = [](const Rgba16Raster& r, std::uint64_t index) {
    DevelopedEntry e;
    for (std::size_t i = 0; i < r.slot_count(); ++i) e.tiles.push_back(r.tile_handle(i));
    e.texture.index = index;
    return e;
  };
  document::DocumentContent doc;
  doc.width = 300;
  doc.height = 20;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(300, 20, {1, 2, 3, 65535})};
  doc.layers.push_back(l);
  const Rgba16Raster other = raster::new_rgba16(300, 20, {9, 9, 9, 65535});
  const auto indices = [] {
    std::vector<std::uint64_t> out;
    const std::lock_guard lk(developed_mutex());
    for (const auto& e : developed()) out.push_back(e.texture.index);
    return out;
  };
  const auto fill = [&] {
    clear_developed();
    // A tile of its own: uniform fills share theirs with every raster of that fill.
    Rgba16Raster gone = raster::new_rgba16(300, 20, {5, 5, 5, 65535});
    gone.tile_mut(0)[0] = Rgba16{6, 6, 6, 65535};
    const std::lock_guard lk(developed_mutex());
    developed().push_back(DevelopedEntry{{}, gpu::develop::KeptTexture{}});
    developed().push_back(entry_of(gone, 1));
    developed().push_back(entry_of(*doc.layers[0].pixels(), 2));
    developed().push_back(entry_of(other, 3));
  };
  fill();
  trim_developed(doc, false);
  EXPECT_EQ(indices(), (std::vector<std::uint64_t>{2, 3}));
  fill();
  trim_developed(doc, true);
  EXPECT_EQ(indices(), (std::vector<std::uint64_t>{2}));
  clear_developed();
}

// A composite right after a develop reads the develop's texture: the plan adopts it for the
// layer (nothing uploaded, the texture leaves the cache) and reports every tile as changed; a
// plan that is not asked to, or a raster with other tiles, uploads as before.
TEST(DevelopLayer, CompositeAdoptsTheDevelopedTexture) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Photo p(64, 48);
  const auto src = layer_source();
  clear_developed();
  auto got = develop_layer(src, {}, p.input(), {}, document::MODE_RGB, 0, 1.0f, 64, 48);
  ASSERT_TRUE(got.has_value());
  std::shared_ptr<gpu::Texture> kept;
  {
    const std::lock_guard lk(developed_mutex());
    if (developed().empty()) GTEST_SKIP() << "this device develops in bands: nothing is kept";
    kept = developed().back().texture.texture;
  }
  document::DocumentContent doc;
  doc.width = 64;
  doc.height = 48;
  document::Layer l;
  l.id = 7;
  l.content = document::Pixels{got->pixels};
  doc.layers.push_back(std::move(l));
  // Not asked: uploaded, the cache keeps its entry.
  {
    CompositePlan plain;
    const auto before = TILES_UPLOADED.load();
    plan(plain, ctx, doc, 64, 48, false);
    EXPECT_GT(TILES_UPLOADED.load(), before);
    const std::lock_guard lk(developed_mutex());
    EXPECT_EQ(developed().size(), 1u);
  }
  // Asked: adopted.
  CompositePlan asked;
  const auto before = TILES_UPLOADED.load();
  const auto lists = plan(asked, ctx, doc, 64, 48, true);
  EXPECT_EQ(TILES_UPLOADED.load(), before);
  ASSERT_EQ(asked.pixels.size(), 1u);
  EXPECT_EQ(asked.pixels[0].texture, kept);
  EXPECT_EQ(lists.changes[0], TileChange::all());
  {
    const std::lock_guard lk(developed_mutex());
    EXPECT_TRUE(developed().empty());
  }
  // The next plan of the same tiles keeps the adopted texture and reports no change.
  const auto again = plan(asked, ctx, doc, 64, 48, true);
  EXPECT_EQ(asked.pixels[0].texture, kept);
  EXPECT_EQ(again.changes[0], TileChange::none());
  // And the composite shows the developed pixels.
  auto image = document::composite_gpu(doc, 0, 1, true);
  ASSERT_TRUE(image.has_value());
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{63, 47}, std::pair{20, 30}})
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(image->color.get(x, y)[k], num::widen16(got->pixels.get(x, y)[k]), 1e-3) << x;
  clear_developed();
}

TEST(DevelopLayer, GeometryAndSizeFollowTheDriver) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Photo p(64, 48);
  auto src = layer_source();
  src.geometry = {::develop::Rotate{true}, ::develop::Crop{4, 6, 30, 40}};
  src.full_width = 128;  // the photo at half size: s = 0.5
  const gpu::develop::Shot shot;
  const gpu::develop::RawAnalysis a;
  auto dev = gpu::develop::render(p.input(), a, shot, src.develop, 1, 0.5f);
  ASSERT_TRUE(dev.has_value());
  const auto replayed = replay_geometry(dev->raster, src.geometry, 0.5f);
  ASSERT_EQ(replayed.width(), 15u);
  ASSERT_EQ(replayed.height(), 20u);
  auto got = develop_layer(src, shot, p.input(), a, document::MODE_RGB, 1, 0.5f, 30, 40);
  ASSERT_TRUE(got.has_value());
  expect_same(got->pixels, resize_layer(replayed, 30, 40));
}

TEST(DevelopLayer, GrayDevelopsInProPhoto) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Photo p(40, 30);
  const auto src = layer_source();
  const gpu::develop::Shot shot;
  const gpu::develop::RawAnalysis a;
  auto pro = gpu::develop::render(p.input(), a, shot, src.develop, 2, 1.0f);
  ASSERT_TRUE(pro.has_value());
  auto got = develop_layer(src, shot, p.input(), a, document::MODE_GRAY, 0, 1.0f, 40, 30);
  ASSERT_TRUE(got.has_value());
  expect_same(got->pixels, raster::rgb_to_mode_rgba16(pro->raster, color::ColorMode::Gray,
                                                      color::WorkingSpace::ProPhoto));
  std::size_t lit = 0;
  for (std::uint64_t y = 0; y < 30; ++y)
    for (std::uint64_t x = 0; x < 40; ++x) {
      const auto q = got->pixels.get(x, y);
      ASSERT_EQ(q[0], q[1]);
      ASSERT_EQ(q[1], q[2]);
      lit += q[0] > 0;
    }
  EXPECT_GT(lit, 600u);
}

TEST(DevelopLayer, CmykGivesTheKPlane) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Photo p(32, 24);
  const auto src = layer_source();
  auto got = develop_layer(src, {}, p.input(), {}, document::MODE_CMYK, 0, 1.0f, 32, 24);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->k_plane.has_value());
  EXPECT_EQ(got->k_plane->width(), 32u);
  EXPECT_EQ(got->pixels.height(), 24u);
}

TEST(DevelopLayer, SidesAboveTheLimitAreTooLarge) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Photo p(16, 16);
  const auto src = layer_source();
  for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{30001, 10}, {10, 30001}}) {
    auto got = develop_layer(src, {}, p.input(), {}, document::MODE_RGB, 0, 1.0f, w, h);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), gpu::GpuError::TooLarge);
  }
}

TEST(DevelopLayer, DriverErrorsPassUnchanged) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Photo p(16, 16);
  auto job = job::make_job();
  job->request_cancel();
  const job::ScopedCurrent scope(job);
  auto got = develop_layer(layer_source(), {}, p.input(), {}, 0, 0, 1.0f, 16, 16);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), gpu::GpuError::Cancelled);
}

}  // namespace
