// The reduced working copy's shared pieces: the process-wide size limit, the size rule, the
// downscalers it is built with, and the process-wide cache of reduced rasters that lets undo
// and redo of pixel edits find an earlier reduced raster without scaling.
//
// The limit and the cache may be used from any thread (the cache behind one lock, held only
// while its list is searched or changed). The downscalers are the box averages unless replaced
// (before any document exists), for example by tests that count calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "raster/mod.hpp"

namespace reduced {

inline constexpr std::uint64_t MIN_LIMIT = 2560, MAX_LIMIT = 4096;

// The longest side a new document's reduced copy may have: 2560 at start; the canvas sets it
// to the longer side of its on-screen area, clamped to 2560..4096.
std::uint64_t limit();
void set_limit(std::uint64_t longest_side);

// The size rule: for a w x h image and a limit, the reduced size and the factor s (1 when the
// image is not larger than the limit).
struct Size {
  std::uint64_t width = 0, height = 0;
  float scale = 1.0f;
  friend bool operator==(const Size&, const Size&) = default;
};
Size fit(std::uint64_t width, std::uint64_t height, std::uint64_t limit);

// The resampling the reduced copy is built with: whole rasters to a new size, and the parts of
// a reduced raster that cover some rectangles of the full one, recomputed in place.
struct Downscalers {
  std::function<raster::Rgba16Raster(const raster::Rgba16Raster&, std::uint64_t w, std::uint64_t h)>
      resized;
  std::function<raster::MaskRaster(const raster::MaskRaster&, std::uint64_t w, std::uint64_t h)>
      resized_mask;
  std::function<void(raster::Rgba16Raster& dst, const raster::Rgba16Raster& src,
                     std::span<const raster::Rect> rects)>
      rescale_rects;
  std::function<void(raster::MaskRaster& dst, const raster::MaskRaster& src,
                     std::span<const raster::Rect> rects)>
      rescale_mask_rects;
};
// A copy of the installed downscalers: the box averages of raster_resample unless others were
// installed (tests count calls through their own).
Downscalers downscalers();
void set_downscalers(Downscalers d);
// The box-average downscalers installed at start.
Downscalers box_downscalers();

// The rectangle of each tile index of a raster, its right and bottom limited to the raster.
std::vector<raster::Rect> tile_rects(std::span<const std::size_t> indices,
                                     const raster::Rgba16Raster& r);
std::vector<raster::Rect> tile_rects(std::span<const std::size_t> indices,
                                     const raster::MaskRaster& r);
// The part of each tile index whose elements differ from the recorded tile's, limited to the
// raster; nothing for a tile that holds the same elements under a new handle. A brush's dabs
// change some tens of pixels of a tile in a frame, and a patch of that part reads that much of
// the source instead of the whole tile.
std::vector<raster::Rect> changed_rects(std::span<const std::size_t> indices,
                                        const raster::Rgba16Raster& r,
                                        std::span<const raster::Tile<raster::Rgba16>> recorded);
std::vector<raster::Rect> changed_rects(std::span<const std::size_t> indices,
                                        const raster::MaskRaster& r,
                                        std::span<const raster::Tile<std::uint16_t>> recorded);

// The reduced raster for a full one: from the cache when it holds one, else downscaled. It
// inserts nothing into the cache.
raster::Rgba16Raster scaled(const raster::Rgba16Raster& full, std::uint64_t w, std::uint64_t h);

}  // namespace reduced

namespace reduced_cache {

inline constexpr std::size_t MAX_ENTRIES = 8;

using Tiles = std::vector<raster::Tile<raster::Rgba16>>;
// The tile list of a raster.
Tiles tiles_of(const raster::Rgba16Raster& r);

// A copy of the cached reduced raster made from exactly these source tiles at that size.
std::optional<raster::Rgba16Raster> lookup(const Tiles& source, std::uint64_t w, std::uint64_t h);
// Remembers a reduced raster. Entries hold only weak references to their source tiles and go
// once any of them has been freed; at most MAX_ENTRIES are kept, newest first.
void insert(const Tiles& source, std::uint64_t w, std::uint64_t h,
            const raster::Rgba16Raster& reduced);
// Empties the cache.
void clear();

}  // namespace reduced_cache
