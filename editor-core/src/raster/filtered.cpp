/*
 * Combines an edited raster with the unedited one tile by tile, and cuts one raster in two along a
 * coverage mask. Tile ids and mask classes settle whole tiles first, so pixel arithmetic is left
 * to tiles whose mask is mixed. The merge decides in parallel and installs serially. The two
 * in-place repairs walk the tiles meeting a rectangle and ask for a writable tile only after
 * finding that it needs one.
 */
#include "raster/filtered.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster/invert.hpp"

namespace raster {

namespace {

// Works in floats from 0 to 1: u = 0, f = 65535 and a mask value of 13107 (m = 0.2) give 0.2,
// which quantises back to 13107.
float mix_lane(std::uint16_t u, std::uint16_t f, float m) {
  const float uu = num::widen16(u);
  return uu + (num::widen16(f) - uu) * m;
}

Rgba16 mix_elem(const Rgba16& u, const Rgba16& f, float m) {
  return {num::quant16(mix_lane(u[0], f[0], m)), num::quant16(mix_lane(u[1], f[1], m)),
          num::quant16(mix_lane(u[2], f[2], m)), num::quant16(mix_lane(u[3], f[3], m))};
}
std::uint16_t mix_elem(std::uint16_t u, std::uint16_t f, float m) {
  return num::quant16(mix_lane(u, f, m));
}

// Two phases: workers write only their own slot of the decision list, then the calling thread
// alone changes the result raster.
template <class T>
Raster<T> merge(const Raster<T>& unfiltered, const Raster<T>& filtered, const MaskRaster& mask) {
  if (filtered.width() != unfiltered.width() || filtered.height() != unfiltered.height() ||
      mask.width() != unfiltered.width() || mask.height() != unfiltered.height())
    return filtered;
  enum class Take : std::uint8_t { Keep, Unfiltered, New };
  // The buffer is filled only for New; Keep, the default, leaves the filtered tile in place.
  struct Decision {
    Take take = Take::Keep;
    std::optional<TileWriter<T>> buf;
  };
  std::vector<Decision> d(filtered.slot_count());
  job::parallel_for(d.size(), [&](std::size_t i) {
    // One shared tile means equal pixels on both sides, so no mask value could change the outcome
    // and the mask tile isn't read.
    if (unfiltered.tile_id(i) == filtered.tile_id(i)) return;
    const auto& mt = mask.tile(i);
    switch (classify_tile(mt)) {
      case TILE_OUTSIDE:
        d[i].take = Take::Unfiltered;
        return;
      case TILE_INSIDE:
        return;
      default:
        break;
    }
    // The buffer starts without defined contents, so the loop below must write all TILE_LEN
    // elements.
    auto w = TileWriter<T>::for_overwrite();
    const auto u = unfiltered.tile(i).elems(), f = filtered.tile(i).elems(), m = mt.elems();
    auto out = w.elems();
    for (std::size_t k = 0; k < TILE_LEN; ++k) out[k] = mix_elem(u[k], f[k], num::widen16(m[k]));
    d[i].take = Take::New;
    d[i].buf.emplace(std::move(w));
  });
  // Starting from the filtered raster is what makes Keep need no action in the loop.
  Raster<T> out = filtered;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (d[i].take == Take::Unfiltered) out.share_tile_from(unfiltered, i);
    if (d[i].take == Take::New) out.set_tile(i, std::move(*d[i].buf));
  }
  return out;
}

}  // namespace

Rgba16Raster merge_filtered(const Rgba16Raster& unfiltered, const Rgba16Raster& filtered,
                            const MaskRaster& mask) {
  return merge(unfiltered, filtered, mask);
}

MaskRaster merge_filtered(const MaskRaster& unfiltered, const MaskRaster& filtered,
                          const MaskRaster& mask) {
  return merge(unfiltered, filtered, mask);
}

std::pair<Rgba16Raster, Rgba16Raster> split_by_mask(const Rgba16Raster& source,
                                                    const MaskRaster& mask) {
  const std::uint64_t w = source.width(), h = source.height();
  Rgba16Raster inside = new_rgba16(w, h, Rgba16{0, 0, 0, 0});
  // The starting pair is already the answer for an empty mask, so the size mismatch returns it as
  // is and TILE_OUTSIDE only continues.
  Rgba16Raster outside = source;
  if (mask.width() != w || mask.height() != h) return {std::move(inside), std::move(outside)};
  for (std::size_t i = 0; i < source.slot_count(); ++i) {
    const auto& mt = mask.tile(i);
    switch (classify_tile(mt)) {
      case TILE_OUTSIDE:
        continue;
      case TILE_INSIDE:
        inside.share_tile_from(source, i);
        outside.set_tile(i, TileWriter<Rgba16>());
        continue;
      default:
        break;
    }
    auto in = TileWriter<Rgba16>::for_overwrite(), out = TileWriter<Rgba16>::for_overwrite();
    const auto src = source.tile(i).elems();
    const auto m = mt.elems();
    for (std::size_t k = 0; k < TILE_LEN; ++k) {
      const Rgba16 p = src[k];
      // An opaque pixel under a mask value of 13107 (c = 0.2) gets alpha 13107 inside and 52428
      // outside, which add up to the original 65535.
      const float a = num::widen16(p[3]), c = num::widen16(m[k]);
      // Colour lanes stay bit for bit, also where the alpha becomes 0.
      in[k] = Rgba16{p[0], p[1], p[2], num::quant16(std::min(1.0f, a * c))};
      out[k] = Rgba16{p[0], p[1], p[2], num::quant16((1.0f - c) * a)};
    }
    inside.set_tile(i, std::move(in));
    outside.set_tile(i, std::move(out));
  }
  return {std::move(inside), std::move(outside)};
}

void restore_channels(Rgba16Raster& edited, const Rgba16Raster& unedited,
                      const std::array<bool, 3>& flags, Rect rect) {
  // This return comes before the alpha step too, so with all three flags on an edited alpha
  // survives.
  if (flags[0] && flags[1] && flags[2]) return;
  if (edited.width() != unedited.width() || edited.height() != unedited.height()) return;
  const std::uint64_t w = edited.width(), h = edited.height();
  rect = {std::min(w, rect.x0), std::min(h, rect.y0), std::min(w, rect.x1), std::min(h, rect.y1)};
  for (const std::size_t slot : edited.tiles_in_rect(rect)) {
    // Skipping shared tiles also avoids asking for a writable tile where there is nothing to
    // restore.
    if (edited.tile_id(slot) == unedited.tile_id(slot)) continue;
    const Tile<Rgba16> keep = unedited.tile_handle(slot);
    const auto u = keep->elems();
    auto e = edited.tile_mut(slot);
    // The whole tile is restored, including pixels outside `rect`: the rectangle selects tiles and
    // doesn't clip pixels.
    for (std::size_t k = 0; k < TILE_LEN; ++k) {
      Rgba16& v = e[k];
      for (int c = 0; c < 3; ++c)
        if (!flags[static_cast<std::size_t>(c)])
          v[static_cast<std::size_t>(c)] = u[k][static_cast<std::size_t>(c)];
      v[3] = u[k][3];
    }
  }
}

void match_alpha(Rgba16Raster& plane, const Rgba16Raster& pixels, Rect rect) {
  if (plane.width() != pixels.width() || plane.height() != pixels.height()) return;
  const std::uint64_t w = plane.width(), h = plane.height();
  rect = {std::min(w, rect.x0), std::min(h, rect.y0), std::min(w, rect.x1), std::min(h, rect.y1)};
  for (const std::size_t slot : plane.tiles_in_rect(rect)) {
    const Tile<Rgba16> alpha = pixels.tile_handle(slot);
    const auto a = alpha->elems();
    // Compares through a read-only handle and stops at the first differing alpha; tile_mut is
    // reached only after a mismatch, so agreeing tiles stay shared.
    const auto agrees = [&] {
      const auto p = plane.tile_handle(slot)->elems();
      for (std::size_t k = 0; k < TILE_LEN; ++k)
        if (p[k][3] != a[k][3]) return false;
      return true;
    };
    if (agrees()) continue;
    auto p = plane.tile_mut(slot);
    // As above, the rectangle only picks tiles; lanes 0 to 2 of the plane are left alone.
    for (std::size_t k = 0; k < TILE_LEN; ++k) p[k][3] = a[k][3];
  }
}

}  // namespace raster
