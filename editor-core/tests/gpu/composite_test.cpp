#include "gpu/composite.hpp"
#include "gpu/composite_adjust.hpp"
#include "gpu/composite_host.hpp"
#include "gpu/host_texels.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <vector>

#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"

namespace {

using gpu::composite::TileChange;

// The compositor's parameters read a document's mode and space bytes as the CPU paths do: an
// unknown byte is RGB in sRGB, not the last mode (CMYK) by clamping.
TEST(SpaceParams, UnknownBytesReadAsRgbInSrgb) {
  // Parameter blocks compare as the bytes the kernels read.
  const auto bytes = [](std::uint8_t space, std::uint8_t mode) {
    const auto block = gpu::composite::space_params(space, mode);
    const auto b = std::as_bytes(std::span(&block, 1));
    return std::vector<std::byte>(b.begin(), b.end());
  };
  EXPECT_EQ(bytes(0, 7), bytes(0, 0));
  EXPECT_EQ(bytes(9, 0), bytes(0, 0));
  EXPECT_NE(bytes(0, 3), bytes(0, 0));
}

TEST(TileChangeMerge, Table) {
  TileChange a = TileChange::of({1, 2});
  a.merge(TileChange::of({2, 5}));
  EXPECT_EQ(a, TileChange::of({1, 2, 2, 5}));
  a.merge(TileChange::none());
  EXPECT_EQ(a, TileChange::of({1, 2, 2, 5}));
  a.merge(TileChange::all());
  EXPECT_EQ(a, TileChange::all());
  a.merge(TileChange::of({7}));
  EXPECT_EQ(a, TileChange::all());
  TileChange n;
  n.merge(TileChange::of({3}));
  EXPECT_EQ(n, TileChange::of({3}));
  // Changed parts stay known while both sides know theirs; else the whole tiles count.
  TileChange p = TileChange::of({0}, {{1, 1, 2, 2}});
  p.merge(TileChange::of({3}, {{5, 5, 6, 6}}));
  EXPECT_EQ(p, TileChange::of({0, 3}, {{1, 1, 2, 2}, {5, 5, 6, 6}}));
  p.merge(TileChange::of({4}));
  EXPECT_EQ(p, TileChange::of({0, 3, 4}));
}

TEST(TrackTiles, ChangesByTileIdentity) {
  std::vector<gpu::composite::TileTrack> tracks;
  auto r = raster::new_mask(600, 300, 0);  // 3 x 2 tiles, all one shared tile
  r.own_zero_tiles();
  EXPECT_EQ(gpu::composite::track_tiles(tracks, 1, r, 1), TileChange::all());
  EXPECT_EQ(gpu::composite::track_tiles(tracks, 1, r, 2), TileChange::none());
  auto copy = r;
  copy.tile_mut(4)[0] = 9;  // shared before: copied on write, so its identity changes
  copy.tile_mut(1)[0] = 9;
  // With the part of each tile whose elements changed.
  EXPECT_EQ(gpu::composite::track_tiles(tracks, 1, copy, 3),
            TileChange::of({1, 4}, {{256, 0, 257, 1}, {256, 256, 257, 257}}));
  EXPECT_EQ(gpu::composite::track_tiles(tracks, 1, copy, 4), TileChange::none());
  auto same = copy;
  same.tile_mut(0)[5] = 0;  // a new identity, the value it held
  EXPECT_EQ(gpu::composite::track_tiles(tracks, 1, same, 5), TileChange::none());
  auto other = raster::new_mask(10, 10, 0);
  EXPECT_EQ(gpu::composite::track_tiles(tracks, 1, other, 6), TileChange::all());
  ASSERT_EQ(tracks.size(), 1u);  // the old size is forgotten
  EXPECT_EQ(gpu::composite::track_tiles(tracks, 1, copy, 7), TileChange::all());
}

// The texel at (x, y) of any texture, as its raw bytes.
std::vector<std::byte> texel(gpu::GpuContext& c, const gpu::Texture& t, std::uint64_t x,
                             std::uint64_t y) {
  const std::uint64_t b = gpu::hal::bytes_per_texel(t.format);
  std::vector<std::byte> out(b);
  EXPECT_TRUE(gpu::transfer::read_rows(c, t, y, y + 1, b,
                                       [&](auto, auto, std::span<const std::byte> m, auto) {
                                         std::memcpy(out.data(), m.data() + x * b, b);
                                       }));
  return out;
}

float mask_value(gpu::GpuContext& c, const gpu::Texture& t, std::uint64_t x, std::uint64_t y) {
  auto b = texel(c, t, x, y);
  if (t.format == gpu::Format::R16Unorm) {
    std::uint16_t v;
    std::memcpy(&v, b.data(), 2);
    return float(v) / 65535.0f;
  }
  float v;
  std::memcpy(&v, b.data(), 4);
  return v;
}

TEST(LayerTextures, UploadsOnlyChangedTilesAndKeepsVersions) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<gpu::composite::LayerTexture> cache;
  auto r = raster::new_rgba16(300, 260, raster::Rgba16{0, 0, 0, 65535});  // 2 x 2 tiles
  r.own_zero_tiles();
  auto [v1, c1] = gpu::composite::layer_texture(*ctx, cache, 7, r, 1);
  EXPECT_EQ(c1, TileChange::all());
  auto [v2, c2] = gpu::composite::layer_texture(*ctx, cache, 7, r, 2);
  EXPECT_EQ(c2, TileChange::none());
  EXPECT_EQ(v2, v1);
  r.tile_mut(3)[raster::Rgba16Raster::index_in_tile(299, 259)] =
      raster::Rgba16{65535, 32768, 0, 65535};
  auto [v3, c3] = gpu::composite::layer_texture(*ctx, cache, 7, r, 3);
  EXPECT_EQ(c3, TileChange::of({3}));
  EXPECT_GT(v3, v2);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].last_changed, 3u);
  const auto& tex = *cache[0].texture;
  auto bytes = texel(*ctx, tex, 299, 259);  // an edge tile's last pixel
  if (tex.format == gpu::Format::Rgba16Unorm) {
    raster::Rgba16 v;
    std::memcpy(&v, bytes.data(), 8);
    EXPECT_EQ(v, (raster::Rgba16{65535, 32768, 0, 65535}));
  } else {
    raster::Rgba v;
    std::memcpy(&v, bytes.data(), 16);
    EXPECT_EQ(v[1], 32768.0f / 65535.0f);
  }
  auto smaller = raster::new_rgba16(100, 100, raster::Rgba16{});
  auto [v4, c4] = gpu::composite::layer_texture(*ctx, cache, 7, smaller, 4);
  EXPECT_EQ(c4, TileChange::all());
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache[0].texture->width, 100u);
}

// Layers whose part is only zero tiles share one texture; a stroke on one gives it a texture of
// its own, with only its changed tile reported, and leaves the others' zeros alone.
TEST(LayerTextures, BlankPartsShareOneTexture) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<gpu::composite::LayerTexture> cache;
  std::vector<raster::Rgba16Raster> layers;
  for (int i = 0; i < 3; ++i) layers.push_back(raster::new_rgba16(300, 260, raster::Rgba16{}));
  for (std::uint64_t k = 0; k < 3; ++k) {
    const auto [v, change] = gpu::composite::layer_texture(*ctx, cache, k + 1, layers[k], 1);
    EXPECT_EQ(change, TileChange::all());
  }
  ASSERT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache[1].texture, cache[0].texture);
  EXPECT_EQ(cache[2].texture, cache[0].texture);

  layers[1].tile_mut(3)[raster::Rgba16Raster::index_in_tile(299, 259)] =
      raster::Rgba16{65535, 32768, 0, 65535};
  const auto [v, change] = gpu::composite::layer_texture(*ctx, cache, 2, layers[1], 2);
  EXPECT_EQ(change, TileChange::of({3}));
  EXPECT_NE(cache[1].texture, cache[0].texture);
  EXPECT_EQ(cache[2].texture, cache[0].texture);
  for (const auto* t : {cache[0].texture.get(), cache[1].texture.get()}) {
    const auto bytes = texel(*ctx, *t, 299, 259);
    const bool painted = t == cache[1].texture.get();
    if (t->format == gpu::Format::Rgba16Unorm) {
      raster::Rgba16 px;
      std::memcpy(&px, bytes.data(), 8);
      EXPECT_EQ(px[1], painted ? 32768 : 0);
    } else {
      raster::Rgba px;
      std::memcpy(&px, bytes.data(), 16);
      EXPECT_EQ(px[1], painted ? 32768.0f / 65535.0f : 0.0f);
    }
  }
}

// A mask raster whose tile i is filled with i + 1, each tile its own.
raster::MaskRaster numbered_mask(std::uint64_t w, std::uint64_t h) {
  auto r = raster::new_mask(w, h, 0);
  for (std::size_t i = 0; i < r.slot_count(); ++i) {
    auto t = r.tile_mut(i);
    std::fill(t.begin(), t.end(), std::uint16_t(i + 1));
  }
  return r;
}

TEST(LayerTextures, TwinIsCopiedOnlyWhenMoreThanHalfIsShared) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<gpu::composite::LayerTexture> cache;
  auto a = numbered_mask(512, 256);  // 2 tiles
  gpu::composite::plane_texture(*ctx, cache, 1, a, 1);
  // Mark the cached texture so that a GPU copy of it can be told from a fresh upload.
  const auto& ta = *cache[0].texture;
  const std::uint64_t b = gpu::hal::bytes_per_texel(ta.format);
  std::vector<std::byte> mark(b, std::byte{0x11});
  ctx->device->write_texture(ta.handle(), 0, 0, 1, 1, mark, 256);

  auto dup = a;  // shares both tiles: the twin copy, nothing uploaded
  auto [v, c] = gpu::composite::plane_texture(*ctx, cache, 2, dup, 1);
  EXPECT_EQ(c, TileChange::all());
  EXPECT_EQ(v, cache.back().version);
  EXPECT_NE(mask_value(*ctx, *cache.back().texture, 0, 0), 1.0f / 65535.0f);  // the mark came along

  auto half = a;  // exactly half shared: no twin, every tile uploaded
  half.tile_mut(1)[0] = 5;
  gpu::composite::plane_texture(*ctx, cache, 3, half, 1);
  EXPECT_EQ(mask_value(*ctx, *cache.back().texture, 0, 0), 1.0f / 65535.0f);
  EXPECT_EQ(mask_value(*ctx, *cache.back().texture, 256, 0), 5.0f / 65535.0f);
}

TEST(LayerTextures, DirectWritesBelowThreeTilesStagingInSixtyFours) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto r = numbered_mask(256 * 9, 256 * 8);  // 72 tiles of a 16-bit plane
  auto tex =
      gpu::new_texture(*ctx->device, r.width(), r.height(), gpu::composite::mask_format(*ctx));
  std::vector<std::size_t> all(r.slot_count());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const std::vector<std::size_t> two = {0, 5}, three = {1, 2, 3};
  auto two_report = gpu::composite::upload_tiles(*ctx, tex, r, std::span(two));
  EXPECT_EQ(two_report.direct_writes, 2u);
  EXPECT_TRUE(two_report.staged.empty());
  auto three_report = gpu::composite::upload_tiles(*ctx, tex, r, std::span(three));
  EXPECT_EQ(three_report.staged, (std::vector<std::size_t>{3}));
  auto many = gpu::composite::upload_tiles(*ctx, tex, r, std::span(all).subspan(0, 65));
  EXPECT_EQ(many.staged, (std::vector<std::size_t>{64, 1}));
  EXPECT_EQ(mask_value(*ctx, tex, 256 * 8 + 3, 256 * 7 + 9), 0.0f);  // tile 71 not uploaded
  EXPECT_EQ(mask_value(*ctx, tex, 256 * 1 + 3, 256 * 7 + 9), 65.0f / 65535.0f);  // tile 64

  // Through the cache: 65 changed tiles of 72 come back as exactly those.
  std::vector<gpu::composite::LayerTexture> cache;
  gpu::composite::plane_texture(*ctx, cache, 1, r, 1);
  auto changed = r;
  for (std::size_t i = 0; i < 65; ++i) changed.tile_mut(i + 7)[0] = 1;
  auto [v, c] = gpu::composite::plane_texture(*ctx, cache, 1, changed, 2);
  ASSERT_EQ(c.kind, TileChange::Kind::Dirty);
  EXPECT_EQ(c.dirty.size(), 65u);
  EXPECT_EQ(c.dirty.front(), 7u);
  EXPECT_EQ(mask_value(*ctx, *cache[0].texture, 256 * 8, 256 * 7), 1.0f / 65535.0f);
}

// Every texel of a texture as its raw bytes, row after row.
std::vector<std::byte> all_texels(gpu::GpuContext& c, const gpu::Texture& t) {
  const std::uint64_t b = gpu::hal::bytes_per_texel(t.format), row = t.width * b;
  std::vector<std::byte> out(t.height * row);
  EXPECT_TRUE(gpu::transfer::read_rows(
      c, t, 0, t.height, b, [&](std::uint64_t y, std::uint64_t rows, auto m, std::uint64_t pad) {
        for (std::uint64_t i = 0; i < rows; ++i)
          std::memcpy(out.data() + (y + i) * row, m.data() + i * pad, row);
      }));
  return out;
}

// On a device whose memory is the host's, a layer texture is filled by the CPU in place and must
// hold exactly what a staged upload into an ordinary texture holds, edge tiles and float
// conversions included; a texture that submitted work still holds goes through staging instead.
TEST(LayerTextures, InPlaceWritesMatchStagedUploads) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!gpu::hal::host_memory(*ctx->device))
    GTEST_SKIP() << "the device's memory is not host memory";
  auto px = raster::new_rgba16(300, 260, raster::Rgba16{});
  for (std::uint64_t y = 0; y < px.height(); ++y)
    for (std::uint64_t x = 0; x < px.width(); ++x)
      px.tile_mut(px.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] =
          raster::Rgba16{std::uint16_t(x * 211), std::uint16_t(y * 251), std::uint16_t(x * y),
                         std::uint16_t(65535 - x)};
  auto mask = numbered_mask(530, 270);
  mask.tile_mut(5)[raster::MaskRaster::index_in_tile(529, 269)] = 40000;
  const auto check = [&](const auto& r, gpu::Format f) {
    SCOPED_TRACE(static_cast<int>(f));
    std::vector<std::size_t> all(r.slot_count());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    auto staged = gpu::new_texture(*ctx->device, r.width(), r.height(), f);
    // Float textures live in host memory on such a device anyway; every other format's
    // reference goes through staging.
    const bool float_format =
        f == gpu::Format::Rgba32Float || f == gpu::Format::Rg32Float || f == gpu::Format::R32Float;
    const bool float_host = float_format && gpu::hal::host_texels(*staged.handle());
    EXPECT_EQ(static_cast<bool>(gpu::hal::host_texels(*staged.handle())), float_host);
    EXPECT_EQ(gpu::composite::upload_tiles(*ctx, staged, r, all).staged.empty(), float_host);
    auto placed = gpu::composite::layer_record(*ctx, r.width(), r.height(), f);
    ASSERT_TRUE(gpu::hal::host_texels(*placed.handle()));
    const auto in_place = gpu::composite::upload_tiles(*ctx, placed, r, all);
    EXPECT_EQ(in_place.direct_writes, 0u);  // neither queue writes nor staging
    EXPECT_TRUE(in_place.staged.empty());
    EXPECT_EQ(all_texels(*ctx, placed), all_texels(*ctx, staged));
    // Held, as a submission still in flight would hold it: queued writes, waited for or not.
    for (const auto wait :
         {gpu::composite::DeviceWait::Allowed, gpu::composite::DeviceWait::Never}) {
      auto fresh = gpu::composite::layer_record(*ctx, r.width(), r.height(), f);
      const auto also_held = fresh.handle();
      const auto report = gpu::composite::upload_tiles(*ctx, fresh, r, all, wait);
      EXPECT_EQ(report.direct_writes + report.staged.size(), all.size() < 3 ? all.size() : 1u);
      EXPECT_EQ(all_texels(*ctx, fresh), all_texels(*ctx, staged));
    }
  };
  check(px, gpu::Format::Rgba16Unorm);
  check(px, gpu::Format::Rgba32Float);
  check(mask, gpu::Format::R16Unorm);
  check(mask, gpu::Format::R32Float);
}

// The view fills its window textures without waiting for the device: one that queued work still
// holds (a fresh one's first layout move, or an earlier composite reading it) is filled through
// staging copies queued behind that work. A composite queued right after the fill must read the
// new texels, on the first fill and on an update of a few tiles alike.
TEST(LayerTextures, StagedFillsOfAHeldTextureReachTheWorkQueuedAfterThem) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!gpu::hal::host_memory(*ctx->device))
    GTEST_SKIP() << "the device's memory is not host memory";
  auto first = raster::new_rgba16(520, 300, raster::Rgba16{});
  for (std::uint64_t y = 0; y < first.height(); ++y)
    for (std::uint64_t x = 0; x < first.width(); ++x)
      first.tile_mut(first.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] =
          raster::Rgba16{std::uint16_t(x * 97), std::uint16_t(y * 131), 4000, 65535};
  auto second = first;  // one tile written: copied on write, so only its identity changes
  second.tile_mut(4)[raster::Rgba16Raster::index_in_tile(10, 20)] = raster::Rgba16{1, 2, 3, 4};
  const gpu::Format f = gpu::composite::pixels_format(*ctx);
  const auto reference = [&](const raster::Rgba16Raster& r) {
    auto t = gpu::new_texture(*ctx->device, r.width(), r.height(), f);
    std::vector<std::size_t> all(r.slot_count());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    gpu::composite::upload_tiles(*ctx, t, r, all);
    return all_texels(*ctx, t);
  };
  // What a composite queued after the fill reads: a device copy of the texture.
  const auto read_after = [&](const gpu::Texture& t) {
    auto seen = gpu::new_texture(*ctx->device, t.width, t.height, f);
    auto enc = ctx->device->create_command_encoder();
    enc.copy_texture_to_texture(t.handle(), seen.handle(), t.width, t.height);
    std::vector<gpu::hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    ctx->device->submit(std::move(cbs));
    return all_texels(*ctx, seen);
  };
  std::vector<gpu::composite::LayerTexture> cache;
  const auto never = gpu::composite::DeviceWait::Never;
  const auto [v1, c1] = gpu::composite::layer_texture(*ctx, cache, 3, first, 1, never);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(c1, TileChange::all());
  // Held by a composite still on its way, as the next tile of a frame finds it.
  const auto held = cache.front().texture->handle();
  EXPECT_EQ(read_after(*cache.front().texture), reference(first));
  const auto [v2, c2] = gpu::composite::layer_texture(*ctx, cache, 3, second, 2, never);
  EXPECT_EQ(c2, TileChange::of({4}));
  EXPECT_NE(v1, v2);
  EXPECT_EQ(read_after(*cache.front().texture), reference(second));
  EXPECT_EQ(all_texels(*ctx, *cache.front().texture), reference(second));
}

// A fill whose next step reads the texture on the host waits for the texture's own queued uses
// and writes it in place, never staged: a copy out of it queued before still reads the old
// texels, and the texture then holds the new ones.
TEST(LayerTextures, AFillThatWaitsForItsOwnUsesWritesInPlaceAfterThem) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!gpu::hal::host_memory(*ctx->device))
    GTEST_SKIP() << "the device's memory is not host memory";
  // Large enough that the driver's copy is still running when the fill begins.
  const auto old_pixels = raster::new_rgba16(2048, 2048, raster::Rgba16{100, 200, 300, 65535});
  const auto new_pixels = raster::new_rgba16(2048, 2048, raster::Rgba16{7, 8, 9, 40000});
  const gpu::Format f = gpu::composite::pixels_format(*ctx);
  std::vector<std::size_t> all(old_pixels.slot_count());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto texels_of = [&](const raster::Rgba16Raster& r) {
    auto t = gpu::new_texture(*ctx->device, r.width(), r.height(), f);
    gpu::composite::upload_tiles(*ctx, t, r, all);
    return all_texels(*ctx, t);
  };
  auto window = gpu::composite::layer_record(*ctx, 2048, 2048, f);
  gpu::composite::upload_tiles(*ctx, window, old_pixels, all);
  auto seen = gpu::new_texture(*ctx->device, 2048, 2048, f);
  auto enc = ctx->device->create_command_encoder();
  enc.copy_texture_to_texture(window.handle(), seen.handle(), 2048, 2048);
  std::vector<gpu::hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  ctx->device->submit(std::move(cbs));
  const auto report = gpu::composite::upload_tiles(*ctx, window, new_pixels, all,
                                                   gpu::composite::DeviceWait::OwnUses);
  EXPECT_EQ(report.direct_writes, 0u);
  EXPECT_TRUE(report.staged.empty());
  EXPECT_EQ(all_texels(*ctx, seen), texels_of(old_pixels));
  EXPECT_EQ(all_texels(*ctx, window), texels_of(new_pixels));
}

// A host texture of a size the device can't lay out row by row is not made at all: the caller
// gets none and no error is reported, rather than a texture made and thrown away.
TEST(LayerTextures, NoHostTextureBeyondTheRowLayoutsLimits) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto& d = *ctx->device;
  if (!gpu::hal::host_memory(d)) GTEST_SKIP() << "the device's memory is not host memory";
  const std::uint64_t too_wide = std::uint64_t{d.limits().max_texture_dimension_2d} + 1;
  d.push_error_scope(gpu::hal::ErrorFilter::Validation);
  EXPECT_EQ(gpu::hal::create_host_texture(d, too_wide, 1, gpu::Format::Rgba16Unorm), nullptr);
  EXPECT_EQ(gpu::hal::create_host_texture(d, 0, 16, gpu::Format::Rgba16Unorm), nullptr);
  EXPECT_FALSE(d.pop_error_scope().has_value());
  const auto fits = gpu::hal::create_host_texture(d, 16, 16, gpu::Format::Rgba16Unorm);
  ASSERT_NE(fits, nullptr);
  EXPECT_TRUE(gpu::hal::host_texels(*fits));
}

}  // namespace

namespace {

// A host texture's texels read once the queued work on that texture is done: the device's copy
// into it is marked on both textures with its submission, the read waits for it (and sees what
// was copied), and a texture the copy does not use keeps its older mark.
TEST(HostAccess, AReadWaitsForTheQueuedWorkOnItsOwnTexture) {
  GPU_CONTEXT_OR_SKIP(ctx);
  auto& d = *ctx->device;
  if (!gpu::hal::host_memory(d)) GTEST_SKIP() << "the device's memory is not host memory";
  // Large enough that the driver's copy is still running when the read begins.
  constexpr std::uint64_t SIDE = 1024;
  const auto make = [&] {
    return gpu::hal::create_host_texture(d, SIDE, SIDE, gpu::Format::Rgba32Float);
  };
  const auto from = make(), to = make(), apart = make();
  ASSERT_TRUE(from && to && apart);
  ASSERT_TRUE(gpu::hal::host_access(d));
  const gpu::hal::HostTexels src = gpu::hal::host_texels(*from);
  for (std::uint64_t y = 0; y < SIDE; ++y) {
    auto* row = reinterpret_cast<float*>(src.data + y * src.row_pitch);
    for (std::uint64_t i = 0; i < SIDE * 4; ++i) row[i] = float(y * 7 + i);
  }
  const std::uint64_t before = apart->last_use();
  auto enc = d.create_command_encoder();
  enc.copy_texture_region(from, 0, 0, to, 0, 0, SIDE, SIDE);
  std::vector<gpu::hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  const std::uint64_t index = d.submit(std::move(cbs));
  EXPECT_EQ(from->last_use(), index);
  EXPECT_EQ(to->last_use(), index);
  EXPECT_EQ(apart->last_use(), before);
  const gpu::Texture read(to, SIDE, SIDE, gpu::Format::Rgba32Float);
  const auto texels = gpu::transfer::host_texels(*ctx, read);
  ASSERT_TRUE(texels && texels->data);
  EXPECT_GE(d.completed(), index);
  for (std::uint64_t y = 0; y < SIDE; y += 97) {
    const auto* row = reinterpret_cast<const float*>(texels->data + y * texels->row_pitch);
    for (std::uint64_t i = 0; i < SIDE * 4; i += 131) ASSERT_EQ(row[i], float(y * 7 + i)) << y;
  }
}

}  // namespace

namespace {

// Every texel of the texels' w x h rows equals the raster's one tile.
bool holds_tile(const gpu::hal::HostTexels& t, const raster::Rgba16Raster& r) {
  const auto* tile = r.tile(0).elems().data();
  for (std::uint64_t y = 0; y < r.height(); ++y)
    if (std::memcmp(t.data + y * t.row_pitch, tile + y * raster::TILE,
                    r.width() * sizeof(raster::Rgba16)) != 0)
      return false;
  return true;
}

// A window of one tile that the native engine reads next takes the tile's memory instead of a
// copy of it; the device's commands, a later upload and the texture pool each see or leave the
// texture holding exactly its content.
TEST(LayerTextures, AOneTileWindowReadNativelyTakesTheTileItself) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->native) GTEST_SKIP() << "lent texels are for a device whose kernels run natively";
  using gpu::composite::DeviceWait;
  constexpr std::uint64_t w = 200, h = 100;  // within one tile, whose rows are longer
  const auto numbered = [&](std::uint16_t seed) {
    auto r = raster::new_rgba16(w, h, {0, 0, 0, 0});
    auto px = r.tile_mut(0);
    for (std::size_t i = 0; i < px.size(); ++i)
      px[i] = {std::uint16_t(i * 7 + seed), std::uint16_t(i * 13), std::uint16_t(i), 65535};
    return r;
  };
  const std::vector<std::size_t> all = {0};
  const auto fmt = gpu::Format::Rgba16Unorm;
  const auto own = [](const gpu::Texture& t) { return gpu::hal::host_texels(*t.handle()); };
  const auto read = [](const gpu::Texture& t) { return gpu::hal::read_texels(*t.handle()); };
  const auto tile_bytes = [](const raster::Rgba16Raster& r) {
    return reinterpret_cast<const std::byte*>(r.tile(0).elems().data());
  };

  const auto a = numbered(1);
  auto tex = gpu::composite::layer_record(*ctx, w, h, fmt);
  ASSERT_TRUE(own(tex));
  gpu::composite::upload_tiles(*ctx, tex, a, all, DeviceWait::OwnUses);
  EXPECT_EQ(read(tex).data, tile_bytes(a));
  EXPECT_EQ(read(tex).row_pitch, raster::TILE * sizeof(raster::Rgba16));

  // A copy on the device reads the texture's own memory, which takes the tile's rows first.
  auto copy = gpu::composite::layer_record(*ctx, w, h, fmt);
  auto enc = ctx->device->create_command_encoder();
  enc.copy_texture_to_texture(tex.handle(), copy.handle(), w, h);
  std::vector<gpu::hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  ctx->device->submit(std::move(cbs));
  ASSERT_TRUE(gpu::hal::host_access(*ctx->device));
  EXPECT_EQ(read(tex).data, own(tex).data);
  EXPECT_TRUE(holds_tile(own(tex), a));
  EXPECT_TRUE(holds_tile(own(copy), a));

  // Lent again, then an upload for the device: the texture's own memory holds the new tile.
  gpu::composite::upload_tiles(*ctx, tex, a, all, DeviceWait::OwnUses);
  const auto b = numbered(2);
  gpu::composite::upload_tiles(*ctx, tex, b, all, DeviceWait::Allowed);
  EXPECT_EQ(read(tex).data, own(tex).data);
  EXPECT_TRUE(holds_tile(own(tex), b));

  // A read-back sees the lent texels.
  gpu::composite::upload_tiles(*ctx, tex, a, all, DeviceWait::OwnUses);
  ASSERT_EQ(read(tex).data, tile_bytes(a));
  const auto texels = gpu::transfer::host_texels(*ctx, tex);
  ASSERT_TRUE(texels && texels->data);
  EXPECT_TRUE(holds_tile(*texels, a));

  // To the pool: whatever comes out of it again is its own memory.
  gpu::composite::upload_tiles(*ctx, tex, b, all, DeviceWait::OwnUses);
  ASSERT_EQ(read(tex).data, tile_bytes(b));
  std::vector<gpu::Texture> pooled;
  pooled.push_back(std::move(tex));
  ctx->return_textures(std::move(pooled));
  const auto again = ctx->take_host_texture(w, h, fmt);
  ASSERT_TRUE(again);
  EXPECT_EQ(read(*again).data, own(*again).data);
}

}  // namespace
