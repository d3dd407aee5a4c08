// The part on screen: where a part lies for a view, a part that equals the same crop of a whole
// develop, the ring of view textures, and the warp into the view.
#include "gpu/develop/part.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "gpu/develop/writers.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"

namespace {

using namespace gpu::develop;
using raster::Rect;

TEST(PartGeometry, CentredOnTheViewInsideTheFrameInStepsOf64) {
  EXPECT_EQ(ceil64(0), 0u);
  EXPECT_EQ(ceil64(1), 64u);
  EXPECT_EQ(ceil64(320), 320u);
  EXPECT_EQ(ceil64(220), 256u);
  // 300 x 200 visible with reach 10: a 320 x 256 part centred on it.
  auto g = part_geometry(4000, 3000, 1.0f, Rect{1000, 1000, 1300, 1200}, 10);
  EXPECT_EQ(g.part, (Rect{990, 972, 1310, 1228}));
  EXPECT_EQ(g.upload, (Rect{990 - 37, 972 - 25, 1310 + 37, 1228 + 25}));
  // At the right edge the part ends at the frame and reaches further left.
  g = part_geometry(4000, 3000, 1.0f, Rect{3700, 0, 4000, 200}, 10);
  EXPECT_EQ(g.part.x1, 4000u);
  EXPECT_EQ(g.part.x0, 4000u - 320);
  EXPECT_EQ(g.part.y0, 0u);
  // A frame smaller than the part is the part, whatever the reach.
  g = part_geometry(100, 80, 1.0f, Rect{10, 10, 50, 50}, 500);
  EXPECT_EQ(g.part, (Rect{0, 0, 100, 80}));
  // The zoom is clamped to 0.01 .. 1.
  EXPECT_EQ(part_geometry(4000, 3000, 0.005f, Rect{}, 0).s, 0.01f);
  EXPECT_EQ(part_geometry(4000, 3000, 0.005f, Rect{}, 0).W, 40u);
  EXPECT_EQ(part_geometry(4000, 3000, 2.0f, Rect{}, 0).s, 1.0f);
}

// A float raw image with gradients and texture, so that neighbourhoods matter.
struct Photo {
  std::uint64_t w, h;
  std::vector<raw::Rgb> px;
  std::uint64_t generation = new_generation();
  explicit Photo(std::uint64_t width = 320, std::uint64_t height = 240)
      : w(width), h(height), px(w * h) {
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        px[y * w + x] = {0.05f + 0.6f * static_cast<float>(x) / static_cast<float>(w),
                         0.1f + 0.3f * static_cast<float>((x * 7 + y * 13) % 17) / 17.0f,
                         0.2f + 0.5f * static_cast<float>(y) / static_cast<float>(h)};
  }
  raw::RawImage image() const { return raw::RawImage::from_f32(px, w, h); }
};

raster::Rgba16Raster read_part(const gpu::Texture& t) {
  auto rgb = gpu::guarded<std::vector<gpu::transfer::Rgb>>([&](gpu::ContextRef ctx) {
    return gpu::transfer::read_back(*ctx, t, 0, t.height, 0, t.width);
  });
  EXPECT_TRUE(rgb.has_value());
  raster::Rgba16Raster r = raster::new_rgba16(t.width, t.height, {0, 0, 0, 65535});
  if (rgb) to_layer(r, *rgb);
  return r;
}

TEST(RenderPart, EqualsTheSameCropOfAWholeDevelop) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Photo p;
  RawAnalysis a;
  Shot shot;
  ::develop::Develop d;
  d.exposure = 0.3f;
  d.vignette = -0.4f;  // depends on the position in the whole frame
  d.clarity = 15.0f;   // reads a neighbourhood
  const Rect visible{50, 40, 170, 130};
  // Without the lens stage; and with a distortion that fetches a corner's pixels from further
  // outside a view near it than the other steps reach, which the part must then hold.
  const Photo large(1600, 1200);
  struct Case {
    const Photo& photo;
    float distortion, clarity;
    Rect visible;
  };
  for (const Case& c :
       {Case{p, 0.0f, 15.0f, visible}, Case{large, 1.0f, 0.0f, {1450, 1050, 1570, 1140}}}) {
    SCOPED_TRACE(c.distortion);
    d.distortion = c.distortion;
    d.clarity = c.clarity;
    auto whole = render(RawInput{c.photo.image(), c.photo.generation}, a, shot, d, 2, 1.0f);
    ASSERT_TRUE(whole.has_value());
    std::optional<PartCache> fresh;
    auto part = render_part(c.photo.image(), a, shot, d, 2, 1.0f, c.visible, fresh);
    ASSERT_TRUE(part.has_value()) << gpu::error_name(part.error());
    ASSERT_EQ((*part)->width, 120u);
    ASSERT_EQ((*part)->height, 90u);
    const raster::Rgba16Raster got = read_part(**part);
    int worst = 0;
    for (std::uint64_t y = 0; y < 90; ++y)
      for (std::uint64_t x = 0; x < 120; ++x) {
        const auto a16 = got.get(x, y);
        const auto b16 = whole->raster.get(c.visible.x0 + x, c.visible.y0 + y);
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{a16[k]} - int{b16[k]}));
      }
    // Running box sums round differently from another origin: a unit or two of 65535.
    EXPECT_LE(worst, 3);
  }
  d.distortion = 0.0f;
  d.clarity = 15.0f;
  std::optional<PartCache> cache;
  ASSERT_TRUE(render_part(p.image(), a, shot, d, 2, 1.0f, visible, cache).has_value());
  // A small pan stays inside the uploaded region: nothing is sent up again.
  ASSERT_TRUE(cache.has_value());
  const auto light = cache->light;
  auto panned = render_part(p.image(), a, shot, d, 2, 1.0f, Rect{54, 40, 174, 130}, cache);
  ASSERT_TRUE(panned.has_value());
  EXPECT_EQ(cache->light, light);
  // Nothing visible: no GPU work, a failure.
  EXPECT_FALSE(render_part(p.image(), a, shot, d, 2, 1.0f, Rect{400, 0, 500, 10}, cache));
}

TEST(ViewTexture, ARingOfAtMostThree) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<std::shared_ptr<gpu::Texture>> ring;
  auto a = view_texture(*ctx->device, ring, 8, 8);
  auto b = view_texture(*ctx->device, ring, 8, 8);
  auto c = view_texture(*ctx->device, ring, 8, 8);
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_NE(a, b);
  auto d = view_texture(*ctx->device, ring, 8, 8);  // all three held: a new one
  EXPECT_EQ(ring.size(), 3u);
  EXPECT_EQ(ring[0], a);
  EXPECT_EQ(ring[1], b);
  EXPECT_EQ(ring[2], d);
  c.reset();
  d.reset();
  EXPECT_EQ(view_texture(*ctx->device, ring, 8, 8), ring[2]);    // nobody holds it any more
  EXPECT_EQ(view_texture(*ctx->device, ring, 4, 4)->width, 4u);  // another size empties the ring
  EXPECT_EQ(ring.size(), 1u);
}

TEST(WarpView, IdentityKeepsThePartAndPastTheHorizonIsTransparent) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 16, h = 12;
  std::vector<gpu::transfer::Rgb> px(w * h);
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = {static_cast<float>(i % w) / 16.0f, static_cast<float>(i / w) / 12.0f, 0.25f};
  auto src = std::make_shared<gpu::Texture>(
      gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float));
  gpu::transfer::upload_rgba(*ctx, *src, px);
  std::optional<PartCache> cache;
  auto same = warp_view(*src, w, h, {1, 0, 0, 0, 1, 0, 0, 0, 1}, cache);
  ASSERT_TRUE(same.has_value());
  auto out = gpu::guarded<std::vector<raster::Rgba>>(
      [&](gpu::ContextRef c) { return gpu::transfer::read_back_region(*c, **same, 0, h, 0, w); });
  ASSERT_TRUE(out.has_value());
  for (std::size_t i = 0; i < px.size(); ++i) {
    EXPECT_NEAR((*out)[i][0], px[i][0], 1e-5) << i;
    EXPECT_NEAR((*out)[i][3], 1.0f, 1e-6) << i;
  }
  // w = -1 everywhere: the whole view looks past the horizon.
  auto past = warp_view(*src, w, h, {1, 0, 0, 0, 1, 0, 0, 0, -1}, cache);
  ASSERT_TRUE(past.has_value());
  auto none = gpu::guarded<std::vector<raster::Rgba>>(
      [&](gpu::ContextRef c) { return gpu::transfer::read_back_region(*c, **past, 0, h, 0, w); });
  ASSERT_TRUE(none.has_value());
  for (const auto& v : *none) EXPECT_EQ(v, (raster::Rgba{0, 0, 0, 0}));
  // A view pixel whose centre maps onto the left edge takes half its weight from outside: alpha
  // one half, the border colour kept.
  auto edge = warp_view(*src, 1, 1, {1, 0, -0.5, 0, 1, 0, 0, 0, 1}, cache);
  ASSERT_TRUE(edge.has_value());
  auto e = gpu::guarded<std::vector<raster::Rgba>>(
      [&](gpu::ContextRef c) { return gpu::transfer::read_back_region(*c, **edge, 0, 1, 0, 1); });
  ASSERT_TRUE(e.has_value());
  EXPECT_NEAR((*e)[0][3], 0.5f, 1e-5);
  EXPECT_NEAR((*e)[0][2], 0.25f, 1e-5);
  // Nothing of the layer in view: a transparent part.
  auto empty = empty_view(5, 3);
  ASSERT_TRUE(empty.has_value());
  auto z = gpu::guarded<std::vector<raster::Rgba>>(
      [&](gpu::ContextRef c) { return gpu::transfer::read_back_region(*c, **empty, 0, 3, 0, 5); });
  ASSERT_TRUE(z.has_value());
  for (const auto& v : *z) EXPECT_EQ(v, (raster::Rgba{0, 0, 0, 0}));
}

// The pool keeps a part develop's textures above its budget while parts keep their size, and
// gives them up (and the extra budget) when the size changes.
TEST(PartReservation, KeepsTheLastPartsTexturesUntilItsSizeChanges) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::GpuContext& c = *ctx;
  const auto clear = [&] {
    {
      std::lock_guard lk(c.pool_mutex);
      c.pool.clear();
    }
    std::lock_guard lk(c.part_reservation_mutex);
    c.part_reservation.clear();
    c.pool_budget = gpu::POOL_BUDGET;
  };
  clear();
  const auto pooled = [&] {
    std::vector<gpu::ReservedTexture> v;
    std::lock_guard lk(c.pool_mutex);
    for (const auto& t : c.pool) v.push_back({t.width, t.height, t.format});
    std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
      return std::tie(a.width, a.height, a.format) < std::tie(b.width, b.height, b.format);
    });
    return v;
  };
  const auto reservation = [&] {
    std::lock_guard lk(c.part_reservation_mutex);
    return c.part_reservation;
  };
  using F = gpu::Format;
  gpu::BatchTextures t;
  t.context = ctx;
  t.frame_width = 128;
  t.frame_height = 64;
  // Given back in an order unlike the lists' order: the reservation follows the lists.
  t.others.push_back(gpu::new_texture(*c.device, 32, 16, F::R32Float));
  t.images.push_back(gpu::new_texture(*c.device, 128, 64, F::Rgba32Float));
  t.planes.push_back(gpu::new_texture(*c.device, 128, 64, F::R32Float));
  t.pairs.push_back(gpu::new_texture(*c.device, 128, 64, F::Rg32Float));
  reserve_part_textures(c, t);
  EXPECT_TRUE(t.planes.empty() && t.pairs.empty() && t.images.empty() && t.others.empty());
  const std::uint64_t bytes = 128 * 64 * (4 + 8 + 16) + 32 * 16 * 4;
  EXPECT_EQ(c.pool_budget.load(), gpu::POOL_BUDGET + bytes);
  const std::vector<gpu::ReservedTexture> held = {{128, 64, F::R32Float},
                                                  {128, 64, F::Rg32Float},
                                                  {128, 64, F::Rgba32Float},
                                                  {32, 16, F::R32Float}};
  EXPECT_EQ(reservation(), held);
  EXPECT_EQ(pooled().size(), 4u);

  // The same part size (a pan): nothing changes.
  check_part_reservation(c, 128, 64);
  EXPECT_EQ(reservation(), held);
  EXPECT_EQ(c.pool_budget.load(), gpu::POOL_BUDGET + bytes);
  EXPECT_EQ(pooled().size(), 4u);

  // Another size: the reserved sizes leave the pool, other records stay, the budget is 640 MiB.
  std::vector<gpu::Texture> other;
  other.push_back(gpu::new_texture(*c.device, 128, 64, F::R16Unorm));
  other.push_back(gpu::new_texture(*c.device, 64, 64, F::R32Float));
  c.return_textures(std::move(other));
  check_part_reservation(c, 192, 64);
  EXPECT_TRUE(reservation().empty());
  EXPECT_EQ(c.pool_budget.load(), gpu::POOL_BUDGET);
  EXPECT_EQ(pooled(),
            (std::vector<gpu::ReservedTexture>{{64, 64, F::R32Float}, {128, 64, F::R16Unorm}}));
  // An empty reservation checks nothing.
  check_part_reservation(c, 8, 8);
  EXPECT_EQ(pooled().size(), 2u);

  // A develop with nothing left in its lists reserves nothing and gives the plain budget.
  gpu::BatchTextures none;
  none.context = ctx;
  c.pool_budget = gpu::POOL_BUDGET + 99;
  reserve_part_textures(c, none);
  EXPECT_EQ(c.pool_budget.load(), gpu::POOL_BUDGET);
  clear();
}

// The largest reserved entry decides; among equal areas the later one.
TEST(PartReservation, TheLargestEntryDecidesTheLaterAmongEqualAreas) {
  struct Case {
    std::vector<gpu::ReservedTexture> held;
    std::uint64_t pw, ph;
    bool kept;
  };
  using F = gpu::Format;
  const Case cases[] = {
      {{{64, 32, F::R32Float}, {32, 64, F::R32Float}}, 32, 64, true},
      {{{64, 32, F::R32Float}, {32, 64, F::R32Float}}, 64, 32, false},
      {{{16, 16, F::R32Float}, {64, 64, F::Rgba32Float}, {8, 8, F::R32Float}}, 64, 64, true},
      {{{16, 16, F::R32Float}, {64, 64, F::Rgba32Float}, {8, 8, F::R32Float}}, 16, 16, false},
  };
  // Bookkeeping only: no device, no textures in the pool.
  auto c = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
  for (const Case& k : cases) {
    c->part_reservation = k.held;
    c->pool_budget = gpu::POOL_BUDGET + 1;
    check_part_reservation(*c, k.pw, k.ph);
    EXPECT_EQ(c->part_reservation.empty(), !k.kept) << k.pw << "x" << k.ph;
    EXPECT_EQ(c->pool_budget.load(), k.kept ? gpu::POOL_BUDGET + 1 : gpu::POOL_BUDGET);
  }
}

}  // namespace
