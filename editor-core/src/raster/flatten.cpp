/*
 * Converts whole rasters between pixel formats, one tile at a time. The two flattening functions
 * pass a per-pixel formula to a shared parallel builder that writes every tile anew. The 8-bit
 * reduction goes through the change-detecting map helpers instead, and the float conversion
 * computes one result per distinct tile before handing it to all the slots that use it.
 */
#include "raster/flatten.hpp"

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/map.hpp"

namespace raster {
namespace {

// Every tile of a new raster of the source's size built from the same tile of the source (the
// tile's slot and element index given too), in parallel; a cancelled job leaves zero tiles.
template <class Px>
Rgba16Raster from_tiles(const RgbaRaster& src, Px&& px) {
  Rgba16Raster out = detail::construct(src.width(), src.height(), Rgba16{0, 0, 0, 0});
  job::parallel_for(out.slot_count(), [&](std::size_t s) {
    if (job::cancelled()) return;
    auto t = TileWriter<Rgba16>::for_overwrite();  // px writes every element, margins too
    const auto in = src.tile(s).elems();
    auto e = t.elems();
    for (std::size_t i = 0; i < TILE_LEN; ++i) e[i] = px(in[i], s, i);
    out.set_tile(s, std::move(t));
  });
  return out;
}

}  // namespace

color::Rgb flatten_background(color::ColorMode mode) {
  if (mode == color::ColorMode::Lab) return {1.0f, 128.0f / 255.0f, 128.0f / 255.0f};
  return {1.0f, 1.0f, 1.0f};
}

Rgba16Raster flatten_rgba16(const RgbaRaster& composite, const color::Rgb& bg) {
  return from_tiles(composite, [&](const Rgba& p, std::size_t, std::size_t) {
    const float a = p[3];
    Rgba16 out{0, 0, 0, 65535};
    // Colour lanes are not premultiplied: A = 0.25 and p = 0.2 over white give 0.75 + 0.05 = 0.8,
    // stored as 52428. Where A is 0 the background comes through alone.
    for (std::size_t k = 0; k < 3; ++k) out[k] = num::quant16((1.0f - a) * bg[k] + a * p[k]);
    return out;
  });
}

Rgba16Raster flatten_k_plane(const RgbaRaster& composite, const RgbaRaster& k_composite) {
  // The lambda below uses the K raster's slot and element index on the composite, which name the
  // same pixel only when both sizes match.
  if (k_composite.width() != composite.width() || k_composite.height() != composite.height())
    fatal("K composite of another size");
  return from_tiles(k_composite, [&](const Rgba& p, std::size_t s, std::size_t i) {
    const float a = composite.tile(s)[i][3];
    // Coverage comes from the composite, not from the K raster's own alpha; where it is 0 the
    // result is 1, whatever K holds.
    const std::uint16_t v = num::quant16(a * p[0] + (1.0f - a));
    return Rgba16{v, v, v, 65535};
  });
}

// For example 1000 scales to about 3.89, rounds to level 4 and returns as 1028. Feeding 1028 in
// gives 1028 again, so a second reduction changes nothing.
std::uint16_t level8(std::uint16_t v) {
  const float t = num::widen16(v) * 255.0f;
  const float k = num::round_half_away(t);
  return num::quant16(std::min(1.0f, k / 255.0f));
}

// Alpha is reduced along with the colours.
Rgba16Raster to_8bit_levels(const Rgba16Raster& src) {
  return map_changed_tiles(src, [](const TileBuf<Rgba16>& tile) {
    return map_changed_elems(tile, [](const Rgba16& p) {
      return Rgba16{level8(p[0]), level8(p[1]), level8(p[2]), level8(p[3])};
    });
  });
}

MaskRaster to_8bit_levels(const MaskRaster& src) {
  return map_changed_tiles(src, [](const TileBuf<std::uint16_t>& tile) {
    return map_changed_elems(tile, [](const std::uint16_t& v) { return level8(v); });
  });
}

Rgba16Raster to_rgba16(const RgbaRaster& src) {
  Rgba16Raster out = detail::construct(src.width(), src.height(), Rgba16{0, 0, 0, 0});
  const DistinctSlots ds = number_distinct(src);
  // Results are indexed by distinct tile, not by slot; install_shared needs `ds` to spread them
  // over the slots.
  auto built = job::parallel_map(ds.first_slot.size(), [&](std::size_t d) {
    auto w = TileWriter<Rgba16>::for_overwrite();
    const auto in = src.tile(ds.first_slot[d]).elems();
    auto o = w.elems();
    for (std::size_t i = 0; i < TILE_LEN; ++i)
      o[i] = {num::quant16(in[i][0]), num::quant16(in[i][1]), num::quant16(in[i][2]),
              num::quant16(in[i][3])};
    return std::optional<TileWriter<Rgba16>>(std::move(w));
  });
  install_shared(out, ds, built);
  return out;
}

}  // namespace raster
