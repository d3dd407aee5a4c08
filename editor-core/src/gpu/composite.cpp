#include "gpu/composite.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <type_traits>

#include "gpu/composite_host.hpp"
#include "gpu/host_texels.hpp"
#include "job.hpp"

namespace gpu::composite {

std::uint64_t next_version() {
  return CONTENT_VERSION.fetch_add(1);
}

void TileChange::merge(const TileChange& c) {
  if (kind == Kind::All) return;
  if (c.kind == Kind::All) {
    *this = all();
  } else if (kind == Kind::None) {
    *this = c;
  } else if (c.kind == Kind::Dirty) {
    // Parts stay known only while both sides know theirs.
    const bool known = parts.size() == dirty.size() && c.parts.size() == c.dirty.size();
    dirty.insert(dirty.end(), c.dirty.begin(), c.dirty.end());
    if (known)
      parts.insert(parts.end(), c.parts.begin(), c.parts.end());
    else
      parts.clear();
  }
}

Format pixels_format(const GpuContext& c) {
  return c.unorm16 ? Format::Rgba16Unorm : Format::Rgba32Float;
}
Format mask_format(const GpuContext& c) {
  return c.unorm16 ? Format::R16Unorm : Format::R32Float;
}

// [SECTION] tile conversions

namespace {

template <class T>
std::size_t copy_as_stored(const raster::TileBuf<T>& t, std::span<std::byte> out) {
  const auto src = std::as_bytes(t.elems());
  const std::size_t m = std::min(out.size(), src.size());
  std::memcpy(out.data(), src.data(), m);
  return src.size();
}

template <class T, std::size_t Lanes>
std::size_t as_unit_floats(const raster::TileBuf<T>& t, std::span<std::byte> out) {
  const std::size_t m = raster::TILE_LEN * Lanes * sizeof(float);
  const std::size_t n = std::min(out.size(), m) / (Lanes * sizeof(float));
  float* dst = reinterpret_cast<float*>(out.data());
  const auto src = t.elems();
  for (std::size_t i = 0; i < n; ++i) {
    if constexpr (Lanes == 1) {
      dst[i] = float(src[i]) / 65535.0f;
    } else {
      for (std::size_t k = 0; k < Lanes; ++k) dst[i * Lanes + k] = float(src[i][k]) / 65535.0f;
    }
  }
  return m;
}

}  // namespace

std::size_t tile_bytes(const raster::TileBuf<raster::Rgba16>& t, Format f,
                       std::span<std::byte> out) {
  return f == Format::Rgba16Unorm ? copy_as_stored(t, out)
                                  : as_unit_floats<raster::Rgba16, 4>(t, out);
}

std::size_t tile_bytes(const raster::TileBuf<std::uint16_t>& t, Format f,
                       std::span<std::byte> out) {
  return f == Format::R16Unorm ? copy_as_stored(t, out) : as_unit_floats<std::uint16_t, 1>(t, out);
}

std::size_t tile_bytes(const raster::TileBuf<raster::Rgba>& t, Format, std::span<std::byte> out) {
  return copy_as_stored(t, out);
}

// [SECTION] tile uploads

namespace {

// One tile row of n texels in the texture's format, converted exactly as tile_bytes does.
template <class T>
void put_row(const T* src, std::size_t n, Format f, std::byte* out) {
  constexpr bool is_rgba16 = std::is_same_v<T, raster::Rgba16>;
  const bool as_stored = std::is_same_v<T, raster::Rgba> ||
                         (is_rgba16 && f == Format::Rgba16Unorm) ||
                         (std::is_same_v<T, std::uint16_t> && f == Format::R16Unorm);
  if (as_stored) {
    std::memcpy(out, src, n * sizeof(T));
    return;
  }
  if constexpr (!std::is_same_v<T, raster::Rgba>) {
    float* dst = reinterpret_cast<float*>(out);
    for (std::size_t i = 0; i < n; ++i) {
      if constexpr (is_rgba16) {
        for (std::size_t k = 0; k < 4; ++k) dst[i * 4 + k] = float(src[i][k]) / 65535.0f;
      } else {
        dst[i] = float(src[i]) / 65535.0f;
      }
    }
  }
}

// Whether the CPU may write the texture's texels now: they live in host memory and no submitted
// work holds the texture (work keeps what it uses until it retires). A fresh texture waits for
// its move into its layout, which nothing else is queued behind in a composite on a worker
// thread; the view queues its tiles one after another, so there the move is only looked at.
std::optional<hal::HostTexels> writable_in_place(GpuContext& c, const Texture& t, DeviceWait wait) {
  const auto& h = t.handle();
  if (!h) return std::nullopt;
  auto texels = hal::host_texels(*h);
  if (!texels) return std::nullopt;
  if (h.use_count() > 1) {
    const std::uint64_t until =
        wait == DeviceWait::OwnUses ? std::max(texels.ready_at, h->last_use()) : texels.ready_at;
    const bool done = wait == DeviceWait::Never ? c.device->wait(until, 0) == hal::WaitResult::Done
                                                : hal::wait_done(*c.device, until);
    if (!done) return std::nullopt;
    // The finished submissions let go of what they kept.
    c.device->poll();
  }
  if (h.use_count() != 1) return std::nullopt;
  return texels;
}

// The tiles written straight into the texture's rows by the worker threads, so that the copies
// and the first touches of fresh pages are spread over all of them.
template <class T>
void write_in_place(const Texture& t, const hal::HostTexels& texels, const raster::Raster<T>& r,
                    std::span<const std::size_t> tiles) {
  std::byte* const base = texels.data;
  const std::uint64_t pitch = texels.row_pitch, b = hal::bytes_per_texel(t.format);
  job::parallel_for(tiles.size(), [&](std::size_t k) {
    const std::size_t i = tiles[k];
    const std::uint64_t x = (i % r.tiles_x()) * raster::TILE, y = (i / r.tiles_x()) * raster::TILE;
    const std::uint64_t w = std::min<std::uint64_t>(r.width() - x, raster::TILE);
    const std::uint64_t rows = std::min<std::uint64_t>(r.height() - y, raster::TILE);
    const T* src = r.tile(i).elems().data();
    for (std::uint64_t row = 0; row < rows; ++row)
      put_row(src + row * raster::TILE, w, t.format, base + (y + row) * pitch + x * b);
  });
}

constexpr std::size_t STAGED_TILES = 64;

struct TilePlace {
  std::uint64_t x, y, w, h;
};

template <class T>
TilePlace place_of(const raster::Raster<T>& r, std::size_t i) {
  const std::uint64_t x = (i % r.tiles_x()) * raster::TILE, y = (i / r.tiles_x()) * raster::TILE;
  return {x, y, std::min<std::uint64_t>(r.width() - x, raster::TILE),
          std::min<std::uint64_t>(r.height() - y, raster::TILE)};
}

// The sequential writer: one reused zeroed tile buffer, one queue write per tile.
template <class T>
void write_tiles(GpuContext& c, const Texture& t, const raster::Raster<T>& r,
                 std::span<const std::size_t> tiles, UploadReport& report) {
  const std::uint64_t b = hal::bytes_per_texel(t.format);
  std::vector<std::byte> host(raster::TILE_LEN * b, std::byte{0});
  for (std::size_t i : tiles) {
    tile_bytes(r.tile(i), t.format, host);
    const TilePlace p = place_of(r, i);
    c.device->write_texture(t.handle(), p.x, p.y, p.w, p.h, host, raster::TILE * b);
    ++report.direct_writes;
  }
}

// The parallel gatherer: a chunk's tiles converted into their slots of a mapped buffer.
template <class T>
void gather_tiles(const Texture& t, const raster::Raster<T>& r, std::span<const std::size_t> chunk,
                  std::span<std::byte> mapped) {
  const std::size_t tile_size = raster::TILE_LEN * hal::bytes_per_texel(t.format);
  job::parallel_for(chunk.size(), [&](std::size_t k) {
    tile_bytes(r.tile(chunk[k]), t.format, mapped.subspan(k * tile_size, tile_size));
  });
}

// Whether the texture may take the raster's one tile as lent texels rather than a copy of it:
// the tile's rows are the texture's rows as stored.
template <class T>
bool lendable(const Texture& t, const raster::Raster<T>& r) {
  const bool as_stored = std::is_same_v<T, raster::Rgba> ||
                         (std::is_same_v<T, raster::Rgba16> && t.format == Format::Rgba16Unorm) ||
                         (std::is_same_v<T, std::uint16_t> && t.format == Format::R16Unorm);
  return as_stored && r.slot_count() == 1 && t.width == r.width() && t.height == r.height();
}

}  // namespace

template <class T>
UploadReport upload_tiles(GpuContext& c, const Texture& t, const raster::Raster<T>& r,
                          std::span<const std::size_t> tiles, DeviceWait wait) {
  UploadReport report;
  TILES_UPLOADED.fetch_add(tiles.size());
  if (tiles.empty()) return report;
  // What the texture holds beside these tiles must be in its own memory before they join it.
  if (t.handle()) {
    if (tiles.size() == r.slot_count())
      hal::drop_lent_texels(*t.handle());
    else
      hal::settle_texels(*t.handle());
  }
  if (const auto texels = writable_in_place(c, t, wait)) {
    // Read next only by the native engine, on this thread: the tile itself will do.
    if (wait == DeviceWait::OwnUses && c.native && lendable(t, r)) {
      const auto& tile = r.tile_handle(0);
      hal::lend_texels(*t.handle(), {reinterpret_cast<const std::byte*>(tile->elems().data()),
                                     raster::TILE * sizeof(T), tile});
      return report;
    }
    write_in_place(t, *texels, r, tiles);
    return report;
  }
  if (tiles.size() < 3) {
    write_tiles(c, t, r, tiles, report);
    return report;
  }
  const std::uint64_t b = hal::bytes_per_texel(t.format);
  const std::uint64_t tile_size = raster::TILE_LEN * b;
  for (std::size_t at = 0; at < tiles.size(); at += STAGED_TILES) {
    const auto chunk = tiles.subspan(at, std::min(STAGED_TILES, tiles.size() - at));
    auto staging = c.device->staging_buffer(chunk.size() * tile_size, true);
    auto mapped = staging->mapped_range(0, chunk.size() * tile_size);
    if (mapped.empty()) {
      write_tiles(c, t, r, chunk, report);
      continue;
    }
    gather_tiles(t, r, chunk, mapped);
    staging->unmap();
    auto enc = c.device->create_command_encoder();
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      const TilePlace p = place_of(r, chunk[k]);
      enc.copy_buffer_to_texture(staging, k * tile_size, raster::TILE * b, t.handle(), p.x, p.y,
                                 p.w, p.h);
    }
    std::vector<hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    c.device->submit(std::move(cbs));
    report.staged.push_back(chunk.size());
  }
  return report;
}

template UploadReport upload_tiles(GpuContext&, const Texture&,
                                   const raster::Raster<raster::Rgba16>&,
                                   std::span<const std::size_t>, DeviceWait);
template UploadReport upload_tiles(GpuContext&, const Texture&,
                                   const raster::Raster<std::uint16_t>&,
                                   std::span<const std::size_t>, DeviceWait);
template UploadReport upload_tiles(GpuContext&, const Texture&, const raster::Raster<raster::Rgba>&,
                                   std::span<const std::size_t>, DeviceWait);

// [SECTION] the caches

Texture layer_record(GpuContext& c, std::uint64_t width, std::uint64_t height, Format format) {
  // A pooled host texture is in its layout already, where a fresh one's first write waits for
  // its layout move on the device's queue: behind a frame's work there, milliseconds.
  if (hal::host_memory(*c.device))
    if (auto pooled = c.take_host_texture(width, height, format)) return std::move(*pooled);
  if (auto t = hal::create_host_texture(*c.device, width, height, format))
    return Texture(std::move(t), width, height, format);
  return new_texture(*c.device, width, height, format);
}

namespace {

template <class T>
std::vector<TileRef> handles_of(const raster::Raster<T>& r) {
  std::vector<TileRef> out(r.slot_count());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = r.tile_handle(i);
  return out;
}

void copy_whole(GpuContext& c, const Texture& from, const Texture& to) {
  auto enc = c.device->create_command_encoder();
  enc.copy_texture_to_texture(from.handle(), to.handle(), to.width, to.height);
  std::vector<hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  c.device->submit(std::move(cbs));
}

template <class T>
std::pair<std::uint64_t, TileChange> cached_texture(GpuContext& c, std::vector<LayerTexture>& cache,
                                                    std::uint64_t key, const raster::Raster<T>& r,
                                                    std::uint64_t generation, Format format,
                                                    DeviceWait wait) {
  const std::uint64_t w = r.width(), h = r.height();
  const std::size_t n = r.slot_count();
  auto found = std::find_if(cache.begin(), cache.end(), [&](const LayerTexture& e) {
    return e.key == key && e.texture && e.texture->width == w && e.texture->height == h;
  });
  const bool fresh = found == cache.end();
  if (fresh) {
    std::erase_if(cache, [&](const LayerTexture& e) { return e.key == key; });
    const bool blank = r.known_zero();
    if (blank) {
      const auto shared = std::find_if(cache.begin(), cache.end(), [&](const LayerTexture& e) {
        return e.blank && e.texture->width == w && e.texture->height == h &&
               e.texture->format == format;
      });
      if (shared != cache.end()) {
        cache.push_back(LayerTexture{handles_of(r), shared->texture, key, shared->version,
                                     generation, generation, true});
        return {cache.back().version, TileChange::all()};
      }
    }
    auto tex = std::make_shared<Texture>(layer_record(c, w, h, format));
    const LayerTexture* twin = nullptr;
    std::size_t best = 0;
    for (const auto& e : cache) {
      if (!e.texture || e.texture->width != w || e.texture->height != h ||
          e.texture->format != format || e.tiles.size() != n)
        continue;
      std::size_t same = 0;
      for (std::size_t i = 0; i < n; ++i) same += e.tiles[i].get() == r.tile_handle(i).get();
      if (!twin || same >= best) {  // a later entry wins a tie
        twin = &e;
        best = same;
      }
    }
    std::vector<TileRef> tiles;
    if (twin && 2 * best > n) {
      copy_whole(c, *twin->texture, *tex);
      tiles = twin->tiles;
    }
    cache.push_back(
        LayerTexture{std::move(tiles), std::move(tex), key, 0, generation, generation, blank});
    found = std::prev(cache.end());
  }
  LayerTexture& e = *found;
  e.last_used = generation;
  std::vector<std::size_t> dirty;
  for (std::size_t i = 0; i < n; ++i)
    if (i >= e.tiles.size() || e.tiles[i].get() != r.tile_handle(i).get()) dirty.push_back(i);
  // A blank part changed: it leaves the shared texture for a copy of its own, which takes the
  // changed tiles.
  if (!fresh && e.blank && !dirty.empty()) {
    auto own = std::make_shared<Texture>(layer_record(c, w, h, format));
    copy_whole(c, *e.texture, *own);
    e.texture = std::move(own);
    e.blank = false;
  }
  upload_tiles(c, *e.texture, r, dirty, wait);
  if (!dirty.empty()) e.last_changed = generation;
  if (!dirty.empty() || e.version == 0) {
    e.tiles = handles_of(r);
    e.version = next_version();
  }
  if (fresh) return {e.version, TileChange::all()};
  if (dirty.empty()) return {e.version, TileChange::none()};
  return {e.version, TileChange::of(std::move(dirty))};
}

template <class T>
TileChange track(std::vector<TileTrack>& tracks, std::uint64_t key, const raster::Raster<T>& r,
                 std::uint64_t generation) {
  const std::size_t n = r.slot_count();
  auto it = std::find_if(tracks.begin(), tracks.end(), [&](const TileTrack& t) {
    return t.key == key && t.width == r.width() && t.height == r.height() && t.tiles.size() == n;
  });
  if (it != tracks.end()) {
    it->last_used = generation;
    // The tracked handles still hold the tiles as they were: a new tile is compared with its
    // old one, and only the part that differs counts (a stroke's frame changes a few pixels).
    std::vector<std::size_t> dirty;
    std::vector<raster::Rect> parts;
    bool moved = false;
    for (std::size_t i = 0; i < n; ++i) {
      const void* was = it->tiles[i].get();
      if (was == r.tile_handle(i).get()) continue;
      moved = true;
      const raster::Rect part = r.differing_part(i, *static_cast<const raster::TileBuf<T>*>(was));
      if (part.empty()) continue;
      dirty.push_back(i);
      parts.push_back(part);
    }
    if (moved) it->tiles = handles_of(r);
    if (dirty.empty()) return TileChange::none();
    return TileChange::of(std::move(dirty), std::move(parts));
  }
  std::erase_if(tracks, [&](const TileTrack& t) { return t.key == key; });
  tracks.push_back(TileTrack{handles_of(r), key, r.width(), r.height(), generation});
  return TileChange::all();
}

}  // namespace

std::pair<std::uint64_t, TileChange> layer_texture(GpuContext& c, std::vector<LayerTexture>& cache,
                                                   std::uint64_t key, const raster::Rgba16Raster& r,
                                                   std::uint64_t generation, DeviceWait wait) {
  return cached_texture(c, cache, key, r, generation, pixels_format(c), wait);
}

std::pair<std::uint64_t, TileChange> plane_texture(GpuContext& c, std::vector<LayerTexture>& cache,
                                                   std::uint64_t key, const raster::MaskRaster& r,
                                                   std::uint64_t generation, DeviceWait wait) {
  return cached_texture(c, cache, key, r, generation, mask_format(c), wait);
}

TileChange track_tiles(std::vector<TileTrack>& tracks, std::uint64_t key,
                       const raster::Rgba16Raster& r, std::uint64_t generation) {
  return track(tracks, key, r, generation);
}

TileChange track_tiles(std::vector<TileTrack>& tracks, std::uint64_t key,
                       const raster::MaskRaster& r, std::uint64_t generation) {
  return track(tracks, key, r, generation);
}

}  // namespace gpu::composite
