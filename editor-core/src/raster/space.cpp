/*
 * Converts rasters between colour spaces by one of two routes: an ICC engine transform, or a
 * color::SpaceConversion fitted a tile at a time. Both are kernels that return a new tile, or
 * nothing to keep the old one, and map_changed_tiles applies them over the raster. A profile or
 * transform that cannot be made therefore yields the source pixels, except in apply_icc, which
 * reports it to its caller. Cancelling midway can leave converted and unconverted tiles side by
 * side, so a cancelled job's result should not be taken as a finished conversion.
 */
#include "raster/space.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "icc.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/map.hpp"

namespace raster {

struct SpaceTransform::Handles {
  icc::Transform t;
};

namespace {

// The elements of a tile as interleaved samples.
template <class T>
std::span<const typename T::value_type> samples(const TileBuf<T>& tile) {
  // Relies on a pixel being four adjacent samples with no padding, which is why the length is
  // TILE_LEN * 4.
  return {reinterpret_cast<const typename T::value_type*>(tile.elems().data()), TILE_LEN * 4};
}
template <class T>
std::span<typename T::value_type> samples(TileWriter<T>& w) {
  return {reinterpret_cast<typename T::value_type*>(w.elems().data()), TILE_LEN * 4};
}

// One pass from the source tile into a new one (see icc::Transform::run_clamped): colours
// clamped, the source's alpha kept. A failed call leaves the tile as it was.
template <class T>
std::optional<TileWriter<T>> run_tile(const TileBuf<T>& tile, const icc::Transform& t) {
  if (job::cancelled()) return std::nullopt;
  auto w = TileWriter<T>::for_overwrite();
  // The count is in pixels, while the spans hold four samples for each. On failure the partly
  // written buffer is discarded with w.
  if (!t.run_clamped(samples(tile), samples(w), TILE_LEN)) return std::nullopt;
  return w;
}

template <class T>
Raster<T> engine_path(const Raster<T>& src, color::WorkingSpace from, color::WorkingSpace to) {
  const auto t = SpaceTransform::make(from, to);
  if (!t) return src;  // refused: the pixels stay as they are
  return map_changed_tiles(src,
                           [&](const TileBuf<T>& tile) { return space_tile_kernel(tile, *t); });
}

}  // namespace

std::optional<SpaceTransform> SpaceTransform::make(color::WorkingSpace from,
                                                   color::WorkingSpace to) {
  // Nothing comes back if either profile is unavailable or the engine refuses the pair;
  // engine_path turns that into an unchanged raster.
  const auto src = icc::Profile::working_space(from);
  const auto dst = icc::Profile::working_space(to);
  if (!src || !dst) return std::nullopt;
  auto t = icc::Transform::make(*src, *dst, icc::Layout::Rgba);
  if (!t) return std::nullopt;
  return SpaceTransform(std::make_shared<const Handles>(Handles{std::move(*t)}));
}

void SpaceTransform::run(std::span<const float> in, std::span<float> out,
                         std::size_t pixels) const {
  // Unlike the tile kernels, this calls the unclamped run and treats a refusal as fatal, so the
  // caller must size both spans for `pixels` RGBA pixels.
  if (!h_->t.run(in, out, pixels)) fatal("transform buffer too short");
}

const icc::Transform& SpaceTransform::transform() const {
  return h_->t;
}

std::optional<TileWriter<Rgba>> space_tile_kernel(const TileBuf<Rgba>& tile,
                                                  const SpaceTransform& t) {
  return run_tile(tile, t.transform());
}
std::optional<TileWriter<Rgba16>> space_tile_kernel(const TileBuf<Rgba16>& tile,
                                                    const SpaceTransform& t) {
  return run_tile(tile, t.transform());
}

std::optional<TileWriter<Rgba>> space_tile_kernel(const TileBuf<Rgba>& tile,
                                                  const color::SpaceConversion& fit) {
  if (job::cancelled()) return std::nullopt;
  auto w = TileWriter<Rgba>::for_overwrite();
  const auto in = tile.elems();
  auto o = w.elems();
  // apply_row works in place, so the source is copied into the new tile first and the shared
  // original stays untouched.
  std::copy(in.begin(), in.end(), o.begin());
  // The tile's fits taken together (the vivid colours search eight side by side): the same bits
  // as a pixel at a time.
  thread_local std::vector<color::Rgb> linear;
  // The scratch buffer belongs to the thread and the size is constant, so only a thread's first
  // tile has to allocate.
  linear.resize(TILE_LEN);
  fit.apply_row(o, linear);
  return w;
}

std::optional<TileWriter<Rgba16>> space_tile_kernel(const TileBuf<Rgba16>& tile,
                                                    const color::SpaceConversion& fit) {
  if (job::cancelled()) return std::nullopt;
  auto w = TileWriter<Rgba16>::for_overwrite();
  const auto in = tile.elems();
  auto o = w.elems();
  thread_local std::vector<Rgba> px;
  thread_local std::vector<color::Rgb> linear;
  px.resize(TILE_LEN);
  linear.resize(TILE_LEN);
  // The fit works on float pixels, so the 16-bit tile is widened into px, fitted there and
  // quantised back. Alpha makes the same round trip.
  for (std::size_t i = 0; i < TILE_LEN; ++i)
    px[i] = {num::widen16(in[i][0]), num::widen16(in[i][1]), num::widen16(in[i][2]),
             num::widen16(in[i][3])};
  fit.apply_row(px, linear);
  for (std::size_t i = 0; i < TILE_LEN; ++i)
    o[i] = {num::quant16(px[i][0]), num::quant16(px[i][1]), num::quant16(px[i][2]),
            num::quant16(px[i][3])};
  return w;
}

RgbaRaster convert_space_rgba(const RgbaRaster& src, color::WorkingSpace from,
                              color::WorkingSpace to, bool engine) {
  // Equal spaces return early, which avoids rounding changes from a conversion that should do
  // nothing.
  if (from == to) return src;
  if (engine) return engine_path(src, from, to);
  const color::SpaceConversion fit = color::SpaceConversion::make(from, to);
  return map_changed_tiles(src,
                           [&](const TileBuf<Rgba>& tile) { return space_tile_kernel(tile, fit); });
}

Rgba16Raster convert_space_rgba16(const Rgba16Raster& src, color::WorkingSpace from,
                                  color::WorkingSpace to) {
  if (from == to) return src;
  return engine_path(src, from, to);
}

Rgba16Raster convert_space_layer(const Rgba16Raster& plane, color::WorkingSpace from,
                                 color::WorkingSpace to, bool relative) {
  if (from == to) return plane;
  // The relative route goes through the ICC engine and falls back to the unchanged plane if a
  // profile or the transform is missing; the other route uses the fit and has no such failure
  // exit.
  if (relative) {
    const auto src = icc::Profile::working_space(from);
    const auto dst = icc::Profile::working_space(to);
    if (!src || !dst) return plane;
    return apply_icc(plane, *src, *dst).value_or(plane);
  }
  const color::SpaceConversion fit = color::SpaceConversion::make(from, to);
  return map_changed_tiles(
      plane, [&](const TileBuf<Rgba16>& tile) { return space_tile_kernel(tile, fit); });
}

std::optional<Rgba16Raster> apply_icc(const Rgba16Raster& plane, const icc::Profile& from,
                                      const icc::Profile& to) {
  const auto t = icc::Transform::make(from, to, icc::Layout::Rgba);
  if (!t) return std::nullopt;
  return map_changed_tiles(plane, [&](const TileBuf<Rgba16>& tile) { return run_tile(tile, *t); });
}

Rgba16Raster apply_gray_table(const Rgba16Raster& plane, std::span<const float> table) {
  const std::size_t n = table.size();
  // Interpolation needs two neighbouring entries, and n - 2 below would wrap around for a shorter
  // table.
  if (n < 2) return plane;
  return map_changed_tiles(plane, [&](const TileBuf<Rgba16>& tile) {
    return map_changed_elems(tile, [&](const Rgba16& p) {
      // Only the first lane is looked up; its result goes to all three colour lanes and alpha is
      // kept.
      const float v = std::min(num::widen16(p[0]), 1.0f);
      const float w = v * static_cast<float>(n - 1);
      // Capping at n - 2 keeps table[i + 1] in range. With n = 5, v = 0.6 gives w = 2.4, i = 2 and
      // a blend of 0.4 towards table[3]; v = 1 gives w = 4, i = 3 and a blend of 1, which is
      // table[4].
      const std::size_t i =
          std::min(static_cast<std::size_t>(std::max(std::floor(w), 0.0f)), n - 2);
      const float g = table[i] + (w - static_cast<float>(i)) * (table[i + 1] - table[i]);
      const std::uint16_t q = num::quant16(g);
      return Rgba16{q, q, q, p[3]};
    });
  });
}

}  // namespace raster
