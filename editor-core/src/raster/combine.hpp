// Merging coverage into a MaskRaster in place: add (max) or subtract (min with the complement)
// a mask, the inverse of a plane, or a per-pixel coverage function inside a rectangle.
//
// Every pass reads the destination and its source in parallel on the calling thread's pool,
// hands back one TileResult per tile, and the calling thread installs the results afterwards
// (install_tile_results), so no tile is ever written in place and no locks are taken. None of
// these passes polls the current job: a combination, once started, runs to the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster/mod.hpp"

namespace raster {

// Mode byte of a combination: 0 adds, any other value subtracts. There is no intersect mode:
// subtracting an inverted source gives the intersection.
inline constexpr std::uint8_t MODE_ADD = 0;
inline constexpr std::uint8_t MODE_SUBTRACT = 1;

// One element: add gives max(m, c), subtract min(m, 1 - c), a NaN coverage leaving m; the
// result is quantised to 16 bits (rounded, halves up).
inline std::uint16_t combine_element(std::uint16_t old, float c, std::uint8_t mode) {
  const float m = num::widen16(old);
  const float r = mode == MODE_ADD ? num::fmax_nan(m, c) : num::fmin_nan(m, 1.0f - c);
  return num::quant16(r);
}

// What a parallel tile pass hands back for one tile.
template <class T>
struct TileResult {
  enum class Kind : std::uint8_t { Unchanged, Skipped, Uniform, Buffer };
  Kind kind = Kind::Unchanged;
  T value{};                         // Uniform
  std::optional<TileWriter<T>> buf;  // Buffer: a fresh 65,536-element tile
};

// Per tile, in slot order: whether all 65,536 elements equal the first, and that first element.
// Each distinct tile (by identity) is tested once.
template <class T>
struct UniformEntry {
  bool uniform = false;
  T value{};
};
template <class T>
std::vector<UniformEntry<T>> uniform_table(const Raster<T>& r);

// Replaces dest's tiles by the results, on the calling thread and in slot order. A slot with a
// precomputed value (same-size combinations) takes that value as a uniform tile. Uniform values
// share one tile through a cache of at most MAX_SHARED_UNIFORMS values local to the call.
template <class T>
void install_tile_results(Raster<T>& dest, std::vector<TileResult<T>>& results,
                          std::span<const std::optional<T>> precomputed = {});

// The per-tile step of map_in_rect: for the tile at `slot`, a copy in which each element (x, y)
// inside `rect` becomes f(old element, x, y); Unchanged when the tile does not meet the
// rectangle, Uniform when every element of the copy equals its first.
template <class T, class F>
TileResult<T> map_tile_in_rect(const Raster<T>& src, std::size_t slot, const Rect& rect, F&& f) {
  TileResult<T> res;
  const std::uint64_t tx0 = src.slot_x0(slot), ty0 = src.slot_y0(slot);
  const std::uint64_t x0 = std::max(rect.x0, tx0),
                      x1 = std::min({rect.x1, tx0 + TILE, src.width()});
  const std::uint64_t y0 = std::max(rect.y0, ty0),
                      y1 = std::min({rect.y1, ty0 + TILE, src.height()});
  if (x0 >= x1 || y0 >= y1) return res;
  auto w = TileWriter<T>::for_overwrite();  // the whole tile is copied first
  const auto in = src.tile(slot).elems();
  auto e = w.elems();
  std::copy(in.begin(), in.end(), e.begin());
  for (std::uint64_t y = y0; y < y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y - ty0) << 8;
    for (std::uint64_t x = x0; x < x1; ++x) {
      T& v = e[row + static_cast<std::size_t>(x - tx0)];
      v = f(v, x, y);
    }
  }
  const T first = e[0];
  if (std::all_of(e.begin(), e.end(),
                  [&](const T& v) { return Raster<T>::same_value(v, first); })) {
    res.kind = TileResult<T>::Kind::Uniform;
    res.value = first;
  } else {
    res.kind = TileResult<T>::Kind::Buffer;
    res.buf.emplace(std::move(w));
  }
  return res;
}

// The rectangle kernel: map_tile_in_rect over every tile, in parallel, results in slot order.
template <class T, class F>
std::vector<TileResult<T>> map_in_rect(const Raster<T>& src, const Rect& rect, F&& f) {
  std::vector<TileResult<T>> out(src.slot_count());
  if (rect.empty()) return out;
  job::parallel_for(src.slot_count(),
                    [&](std::size_t slot) { out[slot] = map_tile_in_rect(src, slot, rect, f); });
  return out;
}

// Combines a coverage function c(x, y) into dest over a rectangle by mode.
template <class F>
std::vector<TileResult<std::uint16_t>> combine_add_subtract(const MaskRaster& dest, Rect rect,
                                                            std::uint8_t mode, F&& coverage) {
  return map_in_rect(dest, rect, [&](std::uint16_t old, std::uint64_t x, std::uint64_t y) {
    return combine_element(old, coverage(x, y), mode);
  });
}

// Combines source (read inverted when `invert` is set) into dest by mode. Same sizes combine
// tile by tile, full tiles uniform on both sides in one step; otherwise the source is read
// element by element over the rectangle both cover, and dest keeps its values outside it.
void combine_mask(MaskRaster& dest, const MaskRaster& source, std::uint8_t mode, bool invert);

// Combines 1 - plane value into dest by mode, by the same rules as combine_mask.
void combine_inverse_plane(MaskRaster& dest, const PlaneRaster& plane, std::uint8_t mode);

}  // namespace raster
