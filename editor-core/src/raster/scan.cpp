/*
 * Answers whole-raster questions tile by tile and rewrites tiles in place where a pixel is not
 * opaque. The scans clip each tile to the image before an element can count, and the bounds
 * functions merge per-row boxes by minimum and maximum, so the order in which tiles finish does
 * not alter the result. The rewriting path works in two phases: tasks build new buffers while the
 * raster is only read, then the calling thread installs them.
 */
#include "raster/scan.hpp"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"

namespace raster {

namespace {

// The part of a slot's tile inside the image.
template <class T>
Rect image_part(const Raster<T>& r, std::size_t slot) {
  return slot_part(r, slot, Rect{0, 0, r.width(), r.height()});
}

// Replaces the tiles that `change` rewrites. Tiles are visited once per distinct buffer (by
// identity), in parallel; change(tile) gives a new buffer or nothing. Slots that shared a tile
// share its new buffer. A tile not yet visited when the current job is cancelled stays as it is.
template <class T, class Change>
void map_changed_tiles(Raster<T>& r, Change&& change) {
  // Grouping is finished before anything is replaced, since installing a tile changes what a slot
  // holds. For slots holding tiles A, B, A, first_slot becomes {0, 1} and distinct {0, 1, 0}.
  std::vector<std::size_t> first_slot;                // a slot of each distinct tile
  std::vector<std::size_t> distinct(r.slot_count());  // the distinct tile of each slot
  std::unordered_map<std::uint64_t, std::size_t> seen;
  for (std::size_t s = 0; s < r.slot_count(); ++s) {
    const auto [it, fresh] = seen.emplace(r.tile_id(s), first_slot.size());
    if (fresh) first_slot.push_back(s);
    distinct[s] = it->second;
  }
  // Each task writes only its own entry, so no lock is needed. An entry left empty, by
  // cancellation or because `change` had nothing to do, means the old tile stays.
  std::vector<std::optional<TileWriter<T>>> changed(first_slot.size());
  job::parallel_for(first_slot.size(), [&](std::size_t i) {
    if (job::cancelled()) return;
    changed[i] = change(r.tile(first_slot[i]));
  });
  std::vector<std::optional<Tile<T>>> installed(first_slot.size());
  for (std::size_t s = 0; s < r.slot_count(); ++s) {
    const std::size_t d = distinct[s];
    // This test must come first: moving the writer out leaves changed[d] engaged, so a later slot
    // of the same group would otherwise install a moved-from writer instead of sharing the handle.
    if (installed[d]) {
      r.set_tile_handle(s, *installed[d]);
    } else if (changed[d]) {
      r.set_tile(s, std::move(*changed[d]));
      installed[d] = r.tile_handle(s);
    }
  }
}

}  // namespace

bool has_transparency(const RgbaRaster& r) {
  // Relaxed order is enough because the flag publishes no other data. It is polled once per tile,
  // so a task already inside a tile carries on until it finds a pixel itself or reaches the end.
  std::atomic<bool> found{false};
  job::parallel_for(r.slot_count(), [&](std::size_t slot) {
    if (found.load(std::memory_order_relaxed)) return;
    const Rect part = image_part(r, slot);
    const Rgba* elems = r.tile(slot).elems().data();
    const std::uint64_t x0 = r.slot_x0(slot), y0 = r.slot_y0(slot);
    for (std::uint64_t y = part.y0; y < part.y1; ++y) {
      const Rgba* row = elems + (y - y0) * TILE;
      for (std::uint64_t x = part.x0; x < part.x1; ++x)
        if (!(row[x - x0][3] >= 1.0f)) {  // also NaN
          found.store(true, std::memory_order_relaxed);
          return;
        }
    }
  });
  return found.load(std::memory_order_relaxed);
}

void opaque_rgba16(Rgba16Raster& r) {
  map_changed_tiles(r, [](const TileBuf<Rgba16>& t) -> std::optional<TileWriter<Rgba16>> {
    const auto src = t.elems();
    if (std::all_of(src.begin(), src.end(), [](const Rgba16& p) { return p[3] == 65535; }))
      return std::nullopt;
    // The loop below assigns all TILE_LEN elements, margins included, so nothing depends on the
    // buffer's initial contents.
    auto w = TileWriter<Rgba16>::for_overwrite();
    auto dst = w.elems();
    for (std::size_t i = 0; i < TILE_LEN; ++i) dst[i] = {src[i][0], src[i][1], src[i][2], 65535};
    return w;
  });
}

namespace {

// NO_BOUNDS is the neutral element here: its maximal starts lose every minimum and its zero ends
// lose every maximum.
Rect join(const Rect& a, const Rect& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Widens `box` by every element of the slot's image part for which keep(element) holds.
template <class T, class Keep>
void widen_by_tile(const Raster<T>& r, std::size_t slot, Rect& box, Keep&& keep) {
  const Rect part = image_part(r, slot);
  const T* elems = r.tile(slot).elems().data();
  const std::uint64_t x0 = r.slot_x0(slot), y0 = r.slot_y0(slot);
  for (std::uint64_t y = part.y0; y < part.y1; ++y) {
    const T* row = elems + (y - y0) * TILE;
    std::uint64_t first = part.x0;
    while (first < part.x1 && !keep(row[first - x0])) ++first;
    if (first == part.x1) continue;
    // This backward search needs no bound, because the element at `first` is known to satisfy
    // keep. With hits at columns 2 and 5, first is 2 and last is 6.
    std::uint64_t last = part.x1;
    while (!keep(row[last - 1 - x0])) --last;
    box = join(box, Rect{first, y, last, y + 1});
  }
}

}  // namespace

Rect alpha_bounds(const Rgba16Raster& r) {
  constexpr float threshold = 1.0f / 510.0f;
  return job::parallel_reduce(
      r.slot_count(), 1, NO_BOUNDS,
      [&](std::size_t begin, std::size_t end, Rect box) {
        for (std::size_t slot = begin; slot < end; ++slot)
          widen_by_tile(r, slot, box,
                        [](const Rgba16& p) { return num::widen16(p[3]) > threshold; });
        return box;
      },
      join);
}

std::optional<Rect> mask_bounds(const MaskRaster& m) {
  Rect box = NO_BOUNDS;
  for (std::size_t slot = 0; slot < m.slot_count(); ++slot) {
    const auto elems = m.tile(slot).elems();
    // The quick test covers the margins too, so a tile with non-zero values only there passes it,
    // and widen_by_tile then adds nothing.
    if (std::all_of(elems.begin(), elems.end(), [](std::uint16_t v) { return v == 0; })) continue;
    widen_by_tile(m, slot, box, [](std::uint16_t v) { return v != 0; });
  }
  if (box.empty()) return std::nullopt;
  return box;
}

SignedRect mask_bounds_above(const MaskRaster& m) {
  // 65 / 65535 is about 0.00099 and 66 / 65535 about 0.00101, so the strict comparison puts the
  // cut at 0.001.
  constexpr std::uint16_t floor_value = 65;
  const auto join_signed = [](const SignedRect& a, const SignedRect& b) {
    return SignedRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                      std::max(a.y1, b.y1)};
  };
  return job::parallel_reduce(
      m.slot_count(), 1, NO_SIGNED_BOUNDS,
      [&](std::size_t begin, std::size_t end, SignedRect box) {
        for (std::size_t slot = begin; slot < end; ++slot) {
          const auto elems = m.tile(slot).elems();
          if (std::none_of(elems.begin(), elems.end(),
                           [](std::uint16_t v) { return v > floor_value; }))
            continue;
          // Kept apart from `box` so that an empty result can be dropped before the casts: the
          // unsigned maximum in NO_BOUNDS would become -1 and pull the joined start to -1.
          Rect part = NO_BOUNDS;
          widen_by_tile(m, slot, part, [](std::uint16_t v) { return v > floor_value; });
          if (part.empty()) continue;  // only the margin of an edge tile held any
          box = join_signed(
              box,
              SignedRect{static_cast<std::int64_t>(part.x0), static_cast<std::int64_t>(part.y0),
                         static_cast<std::int64_t>(part.x1), static_cast<std::int64_t>(part.y1)});
        }
        return box;
      },
      join_signed);
}

}  // namespace raster
