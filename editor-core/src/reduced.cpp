/*
 * Picks the size of reduced rasters, finds which rectangles of the full image need rescaling, and
 * keeps recent results for reuse. A size from fit goes to scaled, which asks reduced_cache first
 * and runs the installed resized hook only on a miss. For partial updates, tile_rects or
 * changed_rects turn tile indices into rectangles of the kind the two rescale hooks take. Since
 * scaled stores nothing, a later hit needs a separate insert with the tiles_of list of the same
 * full raster. The shared state sits in function-local statics built on first use: the limit is
 * atomic, while the hooks and the cache each have their own mutex.
 */
#include "reduced.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "num.hpp"
#include "raster/resample.hpp"

namespace reduced {

namespace {

std::atomic<std::uint64_t>& limit_word() {
  static std::atomic<std::uint64_t> word{MIN_LIMIT};
  return word;
}

std::mutex& hooks_lock() {
  static std::mutex m;
  return m;
}
// Touch the returned object only while holding hooks_lock, because std::function members cannot be
// copied and replaced concurrently.
Downscalers& hooks() {
  static Downscalers d = box_downscalers();
  return d;
}

template <class T>
std::vector<raster::Rect> rects_of(std::span<const std::size_t> indices,
                                   const raster::Raster<T>& r) {
  std::vector<raster::Rect> out;
  out.reserve(indices.size());
  for (std::size_t i : indices) {
    // Indices run row by row: with 3 tiles across, index 4 is column 1, row 1, so the rectangle
    // starts at (TILE, TILE).
    const std::uint64_t x0 = (i % r.tiles_x()) * raster::TILE,
                        y0 = (i / r.tiles_x()) * raster::TILE;
    out.push_back(raster::Rect{x0, y0, std::min(r.width(), x0 + raster::TILE),
                               std::min(r.height(), y0 + raster::TILE)});
  }
  return out;
}

template <class T>
std::vector<raster::Rect> differing_rects(std::span<const std::size_t> indices,
                                          const raster::Raster<T>& r,
                                          std::span<const raster::Tile<T>> recorded) {
  std::vector<raster::Rect> out;
  for (std::size_t i : indices) {
    // A tile with no recorded counterpart, either past the end of the list or an empty handle,
    // counts as changed in full. Taking [0] is valid because rects_of returns one rectangle per
    // index.
    const raster::Rect part = i < recorded.size() && recorded[i] ? r.differing_part(i, *recorded[i])
                                                                 : rects_of(std::span(&i, 1), r)[0];
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace

std::uint64_t limit() {
  // Relaxed order is enough because no other data is published through this value.
  return limit_word().load(std::memory_order_relaxed);
}
void set_limit(std::uint64_t longest_side) {
  limit_word().store(std::clamp(longest_side, MIN_LIMIT, MAX_LIMIT), std::memory_order_relaxed);
}

Size fit(std::uint64_t width, std::uint64_t height, std::uint64_t lim) {
  const std::uint64_t m = std::max(width, height);
  // This also catches a 0 x 0 image, so the division below never has a zero divisor.
  if (lim >= m) return {width, height, 1.0f};
  const float s = static_cast<float>(lim) / static_cast<float>(m);
  const auto side = [s](std::uint64_t v) {
    // 6000 x 4000 with limit 2560 gives s = 0.42667 and 2560 x 1707. The floor of 1 keeps thin
    // images from vanishing: 10000 x 1 would otherwise round its height from 0.256 to 0.
    return std::max<std::uint64_t>(
        1, num::sat_cast<std::uint64_t>(num::round_half_away(static_cast<float>(v) * s)));
  };
  return {side(width), side(height), s};
}

Downscalers downscalers() {
  // The lock covers only the copy, so a hook runs unlocked and a replacement made meanwhile does
  // not affect it.
  std::lock_guard lock(hooks_lock());
  return hooks();
}

void set_downscalers(Downscalers d) {
  std::lock_guard lock(hooks_lock());
  hooks() = std::move(d);
}

Downscalers box_downscalers() {
  return Downscalers{
      [](const raster::Rgba16Raster& r, std::uint64_t w, std::uint64_t h) {
        return raster::resized(r, w, h);
      },
      [](const raster::MaskRaster& r, std::uint64_t w, std::uint64_t h) {
        return raster::box_downscale_mask(r, w, h);
      },
      [](raster::Rgba16Raster& d, const raster::Rgba16Raster& s,
         std::span<const raster::Rect> rects) { raster::downscale_rects(s, d, rects); },
      [](raster::MaskRaster& d, const raster::MaskRaster& s, std::span<const raster::Rect> rects) {
        // The hooks take the destination first, downscale_rects the source first.
        raster::downscale_rects(s, d, rects);
      },
  };
}

std::vector<raster::Rect> tile_rects(std::span<const std::size_t> indices,
                                     const raster::Rgba16Raster& r) {
  return rects_of(indices, r);
}
std::vector<raster::Rect> tile_rects(std::span<const std::size_t> indices,
                                     const raster::MaskRaster& r) {
  return rects_of(indices, r);
}

std::vector<raster::Rect> changed_rects(std::span<const std::size_t> indices,
                                        const raster::Rgba16Raster& r,
                                        std::span<const raster::Tile<raster::Rgba16>> recorded) {
  return differing_rects(indices, r, recorded);
}
std::vector<raster::Rect> changed_rects(std::span<const std::size_t> indices,
                                        const raster::MaskRaster& r,
                                        std::span<const raster::Tile<std::uint16_t>> recorded) {
  return differing_rects(indices, r, recorded);
}

raster::Rgba16Raster scaled(const raster::Rgba16Raster& full, std::uint64_t w, std::uint64_t h) {
  if (auto hit = reduced_cache::lookup(reduced_cache::tiles_of(full), w, h)) return std::move(*hit);
  return downscalers().resized(full, w, h);
}

}  // namespace reduced

namespace reduced_cache {

namespace {

struct Entry {
  // Weak references let tiles be freed while cached, whereas the reduced raster below is held by
  // the entry itself.
  std::vector<std::weak_ptr<const raster::TileBuf<raster::Rgba16>>> source;
  std::uint64_t width = 0, height = 0;
  raster::Rgba16Raster reduced;
};

struct Cache {
  std::mutex lock;
  std::vector<Entry> entries;  // newest first
};

Cache& cache() {
  static Cache c;
  return c;
}

// Same source tiles, compared by ownership: a freed tile's address may come back for another.
bool same_source(const Entry& e, const Tiles& source, std::uint64_t w, std::uint64_t h) {
  if (e.width != w || e.height != h || e.source.size() != source.size()) return false;
  // Two handles share an owner when neither orders before the other. The entry's weak reference
  // keeps the control block allocated, so a new tile cannot match a freed one.
  for (std::size_t i = 0; i < source.size(); ++i)
    if (e.source[i].owner_before(source[i]) || source[i].owner_before(e.source[i])) return false;
  return true;
}

bool all_alive(const Entry& e) {
  return std::none_of(e.source.begin(), e.source.end(), [](const auto& w) { return w.expired(); });
}

}  // namespace

Tiles tiles_of(const raster::Rgba16Raster& r) {
  Tiles t;
  t.reserve(r.slot_count());
  for (std::size_t s = 0; s < r.slot_count(); ++s) t.push_back(r.tile_handle(s));
  return t;
}

std::optional<raster::Rgba16Raster> lookup(const Tiles& source, std::uint64_t w, std::uint64_t h) {
  Cache& c = cache();
  std::lock_guard lock(c.lock);
  for (const Entry& e : c.entries)
    if (same_source(e, source, w, h)) return e.reduced;
  return std::nullopt;
}

void insert(const Tiles& source, std::uint64_t w, std::uint64_t h,
            const raster::Rgba16Raster& reduced) {
  // Built before locking, so copying the tile list does not hold up other threads.
  Entry fresh{{source.begin(), source.end()}, w, h, reduced};
  Cache& c = cache();
  std::lock_guard lock(c.lock);
  // Dropping an entry with the same key first means a repeated insert replaces it and moves it to
  // the front.
  std::erase_if(c.entries,
                [&](const Entry& e) { return !all_alive(e) || same_source(e, source, w, h); });
  // With 8 entries the last one goes, leaving 7 plus the new one. Lookups do not reorder the list,
  // so eviction follows insertion age, not use.
  if (c.entries.size() >= MAX_ENTRIES) c.entries.resize(MAX_ENTRIES - 1);
  c.entries.insert(c.entries.begin(), std::move(fresh));
}

void clear() {
  Cache& c = cache();
  std::lock_guard lock(c.lock);
  c.entries.clear();
}

}  // namespace reduced_cache
