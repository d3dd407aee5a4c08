#include "gpu/transfer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "gpu/host_texels.hpp"
#include "gpu/params_transfer.hpp"
#include "gpu/test_util.hpp"

namespace {

using gpu::transfer::Rgb;

TEST(TransferSizes, BandsChunksAndPaddedRows) {
  EXPECT_EQ(gpu::transfer::rows_per_band(5000), 419u);
  EXPECT_EQ(gpu::transfer::padded_row(5000, 16), 80'128u);
  EXPECT_EQ(gpu::transfer::rows_per_chunk(80'128), 418u);
  EXPECT_EQ(gpu::transfer::rows_per_band(2'097'153), 1u);  // a row over 32 MiB
  EXPECT_EQ(gpu::transfer::rows_per_chunk(gpu::transfer::padded_row(2'097'153, 16)), 1u);
  EXPECT_EQ(gpu::transfer::padded_row(100, 16), 1'792u);
}

// A plane whose texel (x, y) holds (x, y, x + 1000 y).
std::vector<Rgb> coordinate_plane(std::uint64_t w, std::uint64_t h) {
  std::vector<Rgb> px(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) px[y * w + x] = {float(x), float(y), float(x + 1000 * y)};
  return px;
}

// A float texture copied into a half-float one rounds to a half (the cases round the same to
// nearest and towards zero), and the read-backs give the halves back as floats: subnormals, the
// largest half and negative values included.
TEST(TransferGpu, FloatToHalfCopyRoundsAndReadsBack) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->half_float) GTEST_SKIP() << "no half-float textures on this device";
  const std::pair<float, float> cases[] = {
      {0.0f, 0.0f},
      {1.0f, 1.0f},
      {0.1f, 0.0999755859375f},
      {-2.5f, -2.5f},
      {65504.0f, 65504.0f},
      {1.0f + 1.0f / 4096.0f, 1.0f},
      {6.0e-8f, std::ldexp(1.0f, -24)},
      {3.0e-5f, std::ldexp(503.0f, -24)},
      {1.0f / 3.0f, 0.333251953125f},
  };
  const std::uint64_t w = std::size(cases), h = 3;
  std::vector<Rgb> px(w * h);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) px[y * w + x] = {cases[x].first, -cases[x].first, 0.5f};
  auto src = std::make_shared<gpu::Texture>(
      gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float));
  gpu::upload_rgba(*ctx, *src, px);
  auto half = std::make_shared<gpu::Texture>(
      gpu::new_texture(*ctx->device, w + 4, h + 1, gpu::Format::Rgba16Float));
  auto enc = ctx->device->create_command_encoder();
  enc.copy_texture_region(src->handle(), 0, 0, half->handle(), 4, 1, w, h);
  std::vector<gpu::hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  ctx->device->submit(std::move(cbs));
  auto back = gpu::transfer::read_back_region(*ctx, *half, 1, h + 1, 4, w + 4);
  ASSERT_TRUE(back);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const auto& t = (*back)[y * w + x];
      EXPECT_EQ(t[0], cases[x].second) << x;
      EXPECT_EQ(t[1], -cases[x].second) << x;
      EXPECT_EQ(t[2], 0.5f);
      EXPECT_EQ(t[3], 1.0f);
    }
  // Into the tiles of a float raster, as the composite's read-back does.
  auto r = raster::new_rgba(w + 4, h + 1, raster::Rgba{});
  ASSERT_TRUE(gpu::read_back_into_tiles(*ctx, *half, r, 0, 0, {4, 1, w + 4, h + 1}));
  EXPECT_EQ(r.get(4 + 2, 2)[0], cases[2].second);
  EXPECT_EQ(r.get(4 + 3, 1)[1], 2.5f);
}

TEST(TransferGpu, UploadAndReadBackColumnsAndRows) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 100, h = 37;
  auto px = coordinate_plane(w, h);
  const float nan = std::numeric_limits<float>::quiet_NaN(),
              inf = std::numeric_limits<float>::infinity();
  px[0] = {nan, inf, -inf};
  auto tex = gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float);
  gpu::upload_rgba(*ctx, tex, px);

  auto cols = gpu::read_back(*ctx, tex, 5, 7, 10, 20);
  ASSERT_TRUE(cols);
  ASSERT_EQ(cols->size(), 20u);
  EXPECT_EQ((*cols)[0], (Rgb{10, 5, 5010}));
  EXPECT_EQ((*cols)[19], (Rgb{19, 6, 6019}));

  auto region = gpu::transfer::read_back_region(*ctx, tex, 0, 1, 0, 2);
  ASSERT_TRUE(region);
  EXPECT_EQ((*region)[0], (raster::Rgba{0, 0, 0, 1}));  // NaN and infinities became 0, alpha 1
  EXPECT_EQ((*region)[1], (raster::Rgba{1, 0, 1, 1}));

  auto cut = gpu::read_back(*ctx, tex, 30, 1000, 0, w);  // y1 beyond the height is cut
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 7u * w);
  for (auto [y0, y1, x0, x1] :
       {std::array<std::uint64_t, 4>{100, 50, 0, 10}, {0, 5, 120, 130}, {3, 3, 0, 10}}) {
    auto empty = gpu::read_back(*ctx, tex, y0, y1, x0, x1);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
  }
}

TEST(TransferGpu, SixteenBitAndFloatReadRounding) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Rgb> px = {{0.5f, 1.0f, 2.0f}, {-0.1f, nan, 0.25f}};
  auto tex = gpu::new_texture(*ctx->device, 2, 1, gpu::Format::Rgba32Float);
  gpu::upload_rgba(*ctx, tex, px);
  auto q = gpu::read_back_rgba16(*ctx, tex, 0, 1, 0, 2, false);
  ASSERT_TRUE(q);
  const auto& v = std::get<std::vector<raster::Rgba16>>(*q);
  EXPECT_EQ(v[0], (raster::Rgba16{32768, 65535, 65535, 65535}));
  EXPECT_EQ(v[1], (raster::Rgba16{0, 0, 16384, 65535}));  // NaN was uploaded as 0
  auto f = gpu::read_back_rgba16(*ctx, tex, 0, 1, 0, 2, true);
  ASSERT_TRUE(f);
  EXPECT_EQ(std::get<std::vector<Rgb>>(*f)[0], (Rgb{0.5f, 1.0f, 2.0f}));
  auto rgba = gpu::read_back_rgba(*ctx, tex, 0, 1, 0, 1, false);
  ASSERT_TRUE(rgba);
  EXPECT_EQ(std::get<std::vector<raster::Rgba>>(*rgba)[0], (raster::Rgba{0.5f, 1.0f, 2.0f, 1.0f}));
}

TEST(TransferGpu, UploadCacheKeepsTwoAndKeysOnIdentityAndSamples) {
  GPU_CONTEXT_OR_SKIP(ctx);
  {
    std::lock_guard lk(ctx->uploads_mutex);
    ctx->uploads.clear();
  }
  auto px = coordinate_plane(64, 64);
  auto [k1, t1] = gpu::upload_cached(*ctx, 7, px, 64, 64);
  auto [k1b, t1b] = gpu::upload_cached(*ctx, 7, px, 64, 64);
  EXPECT_EQ(k1, k1b);
  EXPECT_EQ(t1, t1b);
  EXPECT_NE(gpu::transfer::upload_key(8, px, 64, 64), k1);  // another source
  px[5] = {9, 9, 9};  // every triple of a small plane is sampled
  auto [k2, t2] = gpu::upload_cached(*ctx, 7, px, 64, 64);
  EXPECT_NE(k2, k1);
  EXPECT_NE(t2, t1);
  auto [k3, t3] = gpu::upload_cached(*ctx, 9, px, 64, 64);
  std::lock_guard lk(ctx->uploads_mutex);
  ASSERT_EQ(ctx->uploads.size(), 2u);
  EXPECT_EQ(ctx->uploads[0].first, k3);
  EXPECT_EQ(ctx->uploads[1].first, k2);  // the first upload was pushed out
}

// An upload pushed out of the list while nobody else holds it goes to the texture pool, and the
// next upload of its size takes it from there instead of making a texture; it then holds the
// new pixels.
TEST(TransferGpu, UploadsPushedOutAreReusedFromThePool) {
  GPU_CONTEXT_OR_SKIP(ctx);
  {
    std::lock_guard lk(ctx->uploads_mutex);
    ctx->uploads.clear();
  }
  const auto px = coordinate_plane(48, 40);
  for (std::uint64_t identity : {101, 102, 103})  // the third pushes the first out
    (void)gpu::upload_cached(*ctx, identity, px, 48, 40);
  const auto made = gpu::TEXTURES_MADE.load();
  auto other = px;
  other[0] = {5.0f, 6.0f, 7.0f};
  auto [key, tex] = gpu::upload_cached(*ctx, 104, other, 48, 40);
  EXPECT_EQ(gpu::TEXTURES_MADE.load(), made);
  auto back = gpu::read_back(*ctx, *tex, 0, 40, 0, 48);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, other);
  std::lock_guard lk(ctx->uploads_mutex);
  EXPECT_EQ(ctx->uploads.size(), 2u);
}

TEST(TransferGpu, LargePlanesAreSampledNotHashedWhole) {
  std::vector<Rgb> px(100'000, Rgb{1, 2, 3});
  const auto key = gpu::transfer::upload_key(1, px, 1000, 100);
  const std::uint64_t step = 100'000 / 8191;
  px[1] = {5, 5, 5};  // not a sampled index
  EXPECT_EQ(gpu::transfer::upload_key(1, px, 1000, 100), key);
  px[step] = {5, 5, 5};
  EXPECT_NE(gpu::transfer::upload_key(1, px, 1000, 100), key);
}

TEST(TransferGpu, ReadBackIntoTilesWritesOnlyTheRectangle) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 120, h = 40, ox = 200, oy = 240;
  auto px = coordinate_plane(w, h);
  auto tex = gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float);
  gpu::upload_rgba(*ctx, tex, px);
  auto r = raster::new_rgba(300, 300, raster::Rgba{-1, -1, -1, -1});
  const raster::Rect rect{210, 250, 300, 270};  // crosses a tile corner at (256, 256)
  ASSERT_TRUE(gpu::read_back_into_tiles(*ctx, tex, r, ox, oy, rect));
  EXPECT_EQ(r.get(210, 250), (raster::Rgba{10, 10, 10010, 1}));
  EXPECT_EQ(r.get(299, 269), (raster::Rgba{99, 29, 29099, 1}));
  EXPECT_EQ(r.get(256, 256), (raster::Rgba{56, 16, 16056, 1}));
  EXPECT_EQ(r.get(209, 250), (raster::Rgba{-1, -1, -1, -1}));
  EXPECT_EQ(r.get(210, 270), (raster::Rgba{-1, -1, -1, -1}));
  EXPECT_EQ(r.get(0, 0), (raster::Rgba{-1, -1, -1, -1}));
  ASSERT_TRUE(
      gpu::read_back_into_tiles(*ctx, tex, r, ox, oy, raster::Rect{5, 5, 5, 9}));  // empty: nothing
}

TEST(TransferGpu, KernelRunByNameBetweenUploadAndReadBack) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto r = gpu::guarded<std::vector<raster::Rgba>>([](const gpu::ContextRef& c) {
    auto src = gpu::new_texture(*c->device, 32, 32, gpu::Format::Rgba32Float);
    gpu::upload_rgba(*c, src, coordinate_plane(32, 32));
    auto dst = gpu::new_texture(*c->device, 16, 16, gpu::Format::Rgba32Float);
    gpu::Batch b(c);
    const std::vector<gpu::Binding> bindings = {
        gpu::read(src), gpu::write(dst),
        gpu::buffer(gpu::params_buffer(*c, gpu::ReducePrm{2.0f, 2.0f}))};
    gpu::run(b, "reduce", bindings, 1, 1);
    b.submit();
    return gpu::transfer::read_back_region(*c, dst, 0, 16, 0, 16);
  });
  ASSERT_TRUE(r);
  // Output (x, y) is the mean of source 2x..2x+1, 2y..2y+1, fully covered.
  EXPECT_EQ((*r)[0], (raster::Rgba{0.5f, 0.5f, 500.5f, 1.0f}));
  EXPECT_EQ((*r)[3 * 16 + 5], (raster::Rgba{10.5f, 6.5f, 6510.5f, 1.0f}));
}

// Uploads the coordinate plane into a new texture and reads it back whole; every texel must
// come back as it went up.
void expect_round_trip(gpu::GpuContext& c, std::uint64_t w, std::uint64_t h) {
  SCOPED_TRACE(::testing::Message() << w << " x " << h);
  const auto px = coordinate_plane(w, h);
  auto tex = gpu::new_texture(*c.device, w, h, gpu::Format::Rgba32Float);
  gpu::upload_rgba(c, tex, px);
  auto back = gpu::read_back(c, tex, 0, h, 0, w);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), px.size());
  for (std::size_t i = 0; i < px.size(); ++i) ASSERT_EQ((*back)[i], px[i]) << "texel " << i;
}

// Waits until every staging block has come back to the pool: a block returns when the work that
// used it is retired, which another thread (the frame watcher) may be doing at that moment.
void settle_staging(gpu::GpuContext& c) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (c.device->staging_stats().lent_bytes != 0 && std::chrono::steady_clock::now() < deadline) {
    c.device->poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Half-float texels written with a queue write and read back: both ways go through staging
// buffers on every device (only float textures may live in host-mapped memory). Waits for
// every block to come back after each step.
void staged_round_trip(gpu::GpuContext& c, std::uint64_t w, std::uint64_t h) {
  SCOPED_TRACE(::testing::Message() << w << " x " << h << " half floats");
  const std::uint16_t bits[4] = {0x0000, 0x3C00, 0x4000, 0x3800};  // 0, 1, 2, 0.5
  const float values[4] = {0.0f, 1.0f, 2.0f, 0.5f};
  std::vector<std::uint16_t> halfs(w * h * 4);
  for (std::size_t i = 0; i < halfs.size(); ++i) halfs[i] = bits[(i + i / 5) % 4];
  auto tex = gpu::new_texture(*c.device, w, h, gpu::Format::Rgba16Float);
  ASSERT_EQ(gpu::hal::host_texels(*tex.handle()).data, nullptr);
  c.device->write_texture(tex.handle(), 0, 0, w, h, std::as_bytes(std::span(halfs)), w * 8);
  settle_staging(c);
  auto back = gpu::transfer::read_back_region(c, tex, 0, h, 0, w);
  ASSERT_TRUE(back);
  // A read-back has waited for its work, so its block is back in the pool when it returns, even
  // when another thread (a frame watcher polling) retired that work.
  EXPECT_EQ(c.device->staging_stats().lent_bytes, 0u);
  ASSERT_EQ(back->size(), w * h);
  for (std::size_t i = 0; i < back->size(); ++i)
    for (std::size_t k = 0; k < 4; ++k)
      ASSERT_EQ((*back)[i][k], values[(4 * i + k + (4 * i + k) / 5) % 4]) << "texel " << i;
  settle_staging(c);
}

TEST(StagingPool, ASecondTransferMakesNoNewStagingMemory) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->half_float) GTEST_SKIP() << "no half-float textures";
  // Work in flight keeps its block until it retires, so an upload still running when the read-back
  // starts rightly makes the read-back take a block of its own. Each step here waits for every
  // block to come back first: a step that then finds an idle block of its size must reuse it.
  const auto round_trip = [&] { staged_round_trip(*ctx, 300, 200); };
  round_trip();
  EXPECT_EQ(ctx->device->staging_stats().lent_bytes, 0u);
  const auto first = ctx->device->staging_stats();
  EXPECT_GT(first.blocks_made, 0u);
  round_trip();
  const auto second = ctx->device->staging_stats();
  EXPECT_EQ(second.blocks_made, first.blocks_made);
  EXPECT_EQ(second.bytes_made, first.bytes_made);
  EXPECT_GT(second.reused, first.reused);
}

TEST(StagingPool, OddSizesAndPiecesCrossing32MiBRoundTripThroughReusedBlocks) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // 4099 x 520: two upload bands (511 rows and 9) and two read-back chunks (510 and 10) of
  // rows that are not a multiple of 256 bytes; the smaller sizes after it reuse its blocks,
  // which still hold its bytes.
  ASSERT_EQ(gpu::transfer::rows_per_band(4099), 511u);
  ASSERT_EQ(gpu::transfer::rows_per_chunk(gpu::transfer::padded_row(4099, 16)), 510u);
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{4099, 520},
                      {257, 129},
                      {3, 5},
                      {1, 1},
                      {4099, 520}})
    expect_round_trip(*ctx, w, h);
  const auto s = ctx->device->staging_stats();
  EXPECT_LE(s.idle_bytes + s.lent_bytes, 128u << 20);
}

// On a CPU device float textures live in host-mapped memory: an upload and a read-back then
// touch the texels in place, take no staging memory, and every texel still comes back as it
// went up (odd widths, whose rows are padded, included).
TEST(HostTextures, FloatTexturesOnACpuDeviceTransferInPlace) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto probe = gpu::new_texture(*ctx->device, 3, 3, gpu::Format::Rgba32Float);
  const auto texels = gpu::hal::host_texels(*probe.handle());
  if (ctx->device->info().device_type != gpu::hal::DeviceType::Cpu || texels.data == nullptr)
    GTEST_SKIP() << "float textures are not host-mapped on this device";
  EXPECT_GE(texels.row_pitch, 3u * 16u);
  settle_staging(*ctx);
  const auto before = ctx->device->staging_stats();
  for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{4099, 520}, {257, 129}, {1, 1}})
    expect_round_trip(*ctx, w, h);
  const auto after = ctx->device->staging_stats();
  EXPECT_EQ(after.blocks_made, before.blocks_made);
  EXPECT_EQ(after.reused, before.reused);
  EXPECT_EQ(after.lent_bytes, 0u);
}

TEST(StagingPool, TrimFreesIdleBlocksAndALostDeviceKeepsNone) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->half_float) GTEST_SKIP() << "no half-float textures";
  staged_round_trip(*ctx, 64, 64);
  EXPECT_GT(ctx->device->staging_stats().idle_blocks, 0u);
  ctx->device->trim_staging();
  EXPECT_EQ(ctx->device->staging_stats().idle_blocks, 0u);
  EXPECT_EQ(ctx->device->staging_stats().idle_bytes, 0u);

  staged_round_trip(*ctx, 64, 64);  // the pool fills again after a trim
  EXPECT_GT(ctx->device->staging_stats().idle_blocks, 0u);
  auto held = ctx->device->staging_buffer(1000, true);
  ASSERT_TRUE(held->valid());
  ctx->device->destroy();
  EXPECT_EQ(ctx->device->staging_stats().idle_blocks, 0u);
  held.reset();  // a block coming back to a lost device is freed, not kept
  EXPECT_EQ(ctx->device->staging_stats().idle_blocks, 0u);
  EXPECT_EQ(ctx->device->staging_stats().lent_bytes, 0u);
  auto next = gpu::context();  // a new context replaces the lost one
  ASSERT_TRUE(next);
  EXPECT_NE(next->get(), ctx.get());
}

}  // namespace
