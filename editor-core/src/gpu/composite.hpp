// GPU textures of layer pixels, masks and K planes, kept in cache lists owned by the
// compositors and brought up to date tile by tile: a tile whose handle is the one recorded has
// not changed (tiles are copied before they are written). A new texture may start as a GPU copy
// of a cached "twin" that shares more than half of the tiles.
//
// Called by the compositors on their own thread; the cache lists are theirs and not shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "gpu/mod.hpp"
#include "raster/mod.hpp"

namespace gpu::composite {

// The process-wide content version counter, from 1; the composite plan draws from it too.
inline std::atomic<std::uint64_t> CONTENT_VERSION{1};
std::uint64_t next_version();

struct TileChange {
  enum class Kind : std::uint8_t { None, Dirty, All };
  Kind kind = Kind::None;
  std::vector<std::size_t> dirty;  // for Dirty: ascending for one raster, concatenated when merged
  // For Dirty, when known (a tracked raster): entry for entry with `dirty`, the part of the tile
  // whose elements changed, in the raster's coordinates. Empty: the whole tiles.
  std::vector<raster::Rect> parts;

  static TileChange none() { return {}; }
  static TileChange all() { return {Kind::All, {}, {}}; }
  static TileChange of(std::vector<std::size_t> tiles, std::vector<raster::Rect> parts = {}) {
    return {Kind::Dirty, std::move(tiles), std::move(parts)};
  }
  // Folds a change into this accumulated one.
  void merge(const TileChange& c);
  friend bool operator==(const TileChange&, const TileChange&) = default;
};

// A tile's identity as held by a cache entry: the handle itself, so the address cannot be reused
// while the entry remembers it.
using TileRef = std::shared_ptr<const void>;

struct LayerTexture {
  std::vector<TileRef> tiles;
  std::shared_ptr<Texture> texture;
  std::uint64_t key = 0;
  std::uint64_t version = 0;  // 0 until first filled
  std::uint64_t last_used = 0;
  std::uint64_t last_changed = 0;
  // The texture holds zeros only and is shared by every entry of such a layer's part: it is
  // never written, and a change to one of them gives that one a texture of its own.
  bool blank = false;
};

struct TileTrack {
  std::vector<TileRef> tiles;
  std::uint64_t key = 0;
  std::uint64_t width = 0, height = 0;
  std::uint64_t last_used = 0;
};

// Whether an upload may wait for the device before it writes a host-memory texture in place
// (a fresh texture's first layout move may be queued behind other work). Without waiting, such
// a texture is filled through staging copies queued behind that work: the interface thread
// never waits for the device. `OwnUses` waits for every queued use of the texture as well (an
// earlier copy out of it or into it), for a caller whose next step reads the texture on the host
// and would wait for a staging copy anyway; a window of one tile then takes the tile's own
// memory as lent texels on a device whose kernels run natively (host_texels.hpp).
enum class DeviceWait : std::uint8_t { Allowed, Never, OwnUses };

// Formats by kind, with and without the 16-bit normalised formats.
Format pixels_format(const GpuContext& c);
Format mask_format(const GpuContext& c);

std::pair<std::uint64_t, TileChange> layer_texture(GpuContext& c, std::vector<LayerTexture>& cache,
                                                   std::uint64_t key, const raster::Rgba16Raster& r,
                                                   std::uint64_t generation,
                                                   DeviceWait wait = DeviceWait::Allowed);
std::pair<std::uint64_t, TileChange> plane_texture(GpuContext& c, std::vector<LayerTexture>& cache,
                                                   std::uint64_t key, const raster::MaskRaster& r,
                                                   std::uint64_t generation,
                                                   DeviceWait wait = DeviceWait::Allowed);

TileChange track_tiles(std::vector<TileTrack>& tracks, std::uint64_t key,
                       const raster::Rgba16Raster& r, std::uint64_t generation);
TileChange track_tiles(std::vector<TileTrack>& tracks, std::uint64_t key,
                       const raster::MaskRaster& r, std::uint64_t generation);

// Tiles upload_tiles has sent to the GPU in this process; never reset.
inline std::atomic<std::uint64_t> TILES_UPLOADED{0};

// How a tile upload went: direct queue writes, or staging buffers with their tile counts.
struct UploadReport {
  std::size_t direct_writes = 0;
  std::vector<std::size_t> staged;
};

// One tile's bytes in the texture's format into `out` (256 x 256 texels, cut to out's size);
// returns the count the whole tile makes.
std::size_t tile_bytes(const raster::TileBuf<raster::Rgba16>& t, Format f,
                       std::span<std::byte> out);
std::size_t tile_bytes(const raster::TileBuf<std::uint16_t>& t, Format f, std::span<std::byte> out);
std::size_t tile_bytes(const raster::TileBuf<raster::Rgba>& t, Format f, std::span<std::byte> out);

// Uploads the listed tiles (by index) of the raster into the texture: fewer than 3 tiles by
// direct writes, more through mapped staging buffers of at most 64 tiles filled in parallel.
template <class T>
UploadReport upload_tiles(GpuContext& c, const Texture& t, const raster::Raster<T>& r,
                          std::span<const std::size_t> tiles,
                          DeviceWait wait = DeviceWait::Allowed);

}  // namespace gpu::composite
