// The session's GPU develop functions refuse a call that names no decode or no source before any
// GPU work starts, so a session bug shows as a failed develop rather than a crash.
#include "session/gpu.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

#include "gpu/test_util.hpp"

namespace {

TEST(GpuDevelop, ACallWithoutDecodeOrSourceFails) {
  const document::RawSource source;
  const auto decoded = std::make_shared<const raw::Decoded>();
  const session::DevelopFn develop = session::gpu_develop();
  const session::PartFn part = session::gpu_part();
  const struct {
    const document::RawSource* source;
    std::shared_ptr<const raw::Decoded> decoded;
  } cases[] = {{nullptr, decoded}, {&source, nullptr}, {nullptr, nullptr}};
  for (const auto& c : cases) {
    session::DevelopCall call;
    call.source = c.source;
    call.decoded = c.decoded;
    const auto got = develop(call);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), gpu::GpuError::Failed);
    session::PartCall pc;
    pc.source = c.source;
    pc.decoded = c.decoded;
    std::optional<gpu::develop::PartCache> cache;
    const auto part_got = part(pc, cache);
    ASSERT_FALSE(part_got);
    EXPECT_EQ(part_got.error(), gpu::GpuError::Failed);
    EXPECT_FALSE(cache);  // nothing was made to keep
  }
}

// A part of a layer with geometry is developed from the photo's rectangle behind it and
// resampled into the layer's orientation and place; a layer the photo does not make through its
// geometry as recorded gets no part. (The part was developed from the photo's own rectangle at
// the layer's coordinates: a turned or cropped layer showed another area, upright, until the
// full size came.)
TEST(GpuDevelop, PartOfALayerWithGeometryFollowsIt) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 96, h = 64;
  raw::Pixels px(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x)
      px[y * w + x] = {0.05f + 0.8f * static_cast<float>(x) / w,
                       0.1f + 0.01f * ((x * 7 + y * 3) % 13),
                       0.05f + 0.8f * static_cast<float>(y) / h};
  auto decoded = std::make_shared<raw::Decoded>();
  decoded->samples = std::move(px);
  decoded->width = w;
  decoded->height = h;
  const session::PartFn part = session::gpu_part();
  const auto run = [&](const document::RawSource& source, std::uint64_t lw, std::uint64_t lh,
                       session::Region region, float scale = 1.0f) {
    session::PartCall call;
    call.source = &source;
    call.decoded = decoded;
    call.space = 2;
    call.layer_width = lw;
    call.layer_height = lh;
    call.scale = scale;
    call.region = region;
    std::optional<gpu::develop::PartCache> cache;
    return part(call, cache);
  };
  // The photo itself, whole: what the turned layer's parts must show.
  const document::RawSource plain;
  const auto whole = run(plain, w, h, {0, 0, w, h});
  ASSERT_TRUE(whole && *whole) << (whole ? "none" : gpu::error_name(whole.error()));
  const raster::Rgba16Raster& photo = (*whole)->pixels;

  document::RawSource turned;
  turned.geometry = {develop::GeomOp{develop::Rotate{true}}};
  turned.full_width = w;
  // The layer is h wide and w high; its rectangle x 16..48, y 8..72.
  const auto got = run(turned, h, w, {16, 8, 48, 72});
  ASSERT_TRUE(got && *got) << (got ? "none" : gpu::error_name(got.error()));
  const session::ScreenPart& p = **got;
  EXPECT_EQ(p.region.x0, 16u);
  EXPECT_EQ(p.region.y0, 8u);
  ASSERT_EQ(p.pixels.width(), 32u);
  ASSERT_EQ(p.pixels.height(), 64u);
  int worst = 0;
  for (std::uint64_t y = 0; y < 64; ++y)
    for (std::uint64_t x = 0; x < 32; ++x) {
      // A quarter turn clockwise: the layer's (x, y) is the photo's (y, h - 1 - x).
      const std::uint64_t lx = 16 + x, ly = 8 + y;
      const auto a = p.pixels.get(x, y), b = photo.get(ly, h - 1 - lx);
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{a[c]} - int{b[c]}));
    }
  // The develop's neighbourhoods see the photo from another rectangle: a unit or two.
  EXPECT_LE(worst, 3);

  // A resized layer's part is the photo developed at the zoom times the resize: the turned
  // layer at half size, at 100 %, is the photo developed at 50 %, turned. (A resize had no part,
  // and the held view showed the reduced picture enlarged.)
  const auto half = run(plain, w, h, {0, 0, w, h}, 0.5f);
  ASSERT_TRUE(half && *half) << (half ? "none" : gpu::error_name(half.error()));
  ASSERT_EQ((*half)->pixels.width(), w / 2);
  document::RawSource resized = turned;
  resized.geometry.push_back(develop::GeomOp{develop::Scale{h / 2, w / 2}});
  const auto small = run(resized, h / 2, w / 2, {0, 0, h / 2, w / 2});
  ASSERT_TRUE(small && *small) << (small ? "none" : gpu::error_name(small.error()));
  ASSERT_EQ((*small)->pixels.width(), h / 2);
  ASSERT_EQ((*small)->pixels.height(), w / 2);
  worst = 0;
  for (std::uint64_t y = 0; y < w / 2; ++y)
    for (std::uint64_t x = 0; x < h / 2; ++x) {
      const auto a = (*small)->pixels.get(x, y), b = (*half)->pixels.get(y, h / 2 - 1 - x);
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{a[c]} - int{b[c]}));
    }
  EXPECT_LE(worst, 3);

  // No part where the layer is not what the geometry makes of this photo.
  document::RawSource other_photo = turned;
  other_photo.full_width = 2 * w;
  for (const auto& [what, source, lw, lh] : {std::tuple{"another decoded size", &other_photo, h, w},
                                             std::tuple{"another layer size", &turned, w, h}}) {
    const auto none = run(*source, lw, lh, {0, 0, 16, 16});
    ASSERT_TRUE(none) << what;
    EXPECT_FALSE(*none) << what;
  }
}

}  // namespace
