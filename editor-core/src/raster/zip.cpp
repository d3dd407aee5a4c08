/*
 * Changes a raster only under a mask, in two phases. One generic loop finds the mask tiles with a
 * non-zero element, builds a rewritten destination tile for each such slot in parallel and returns
 * them as a list; the through forms then install that list slot by slot. The clear and the move
 * differ only in the rule applied per element. Since the list is complete before the first
 * install, no rule sees a half-changed destination.
 */
#include "raster/zip.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "job.hpp"
#include "num.hpp"

namespace raster {

namespace {

// Looks at the whole tile, so a non-zero element in the margin beyond the raster is enough to have
// the tile rewritten.
bool covers_any(const TileBuf<std::uint16_t>& t) {
  const auto e = t.elems();
  return std::any_of(e.begin(), e.end(), [](std::uint16_t v) { return v != 0; });
}

// The shared loop: a fresh copy of each covered destination tile, rewritten element by element
// with the mask's widened element beside it.
template <class T, class Rule>
std::vector<ZipTile<T>> zip(const MaskRaster& mask, const Raster<T>& dest, Rule rule) {
  const std::size_t n = dest.slot_count();
  // A selection's empty tiles are mostly one shared tile: each distinct mask tile is scanned once.
  std::unordered_map<std::uint64_t, std::size_t> index;
  // Mask tile ids A B A A give first = {0, 1} (the slot where each distinct tile first appears)
  // and distinct = {0, 1, 0, 0}.
  std::vector<std::size_t> first, distinct(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [it, fresh] = index.try_emplace(mask.tile_id(i), first.size());
    if (fresh) first.push_back(i);
    distinct[i] = it->second;
  }
  // Bytes, because a vector of bool packs its entries into shared words and parallel writes to
  // neighbours would race.
  std::vector<std::uint8_t> covered(first.size());
  job::parallel_for(first.size(),
                    [&](std::size_t d) { covered[d] = covers_any(mask.tile(first[d])) ? 1 : 0; });
  // One place per slot lets the workers store results without a lock and keeps the list below in
  // slot order.
  std::vector<std::optional<TileWriter<T>>> made(n);
  job::parallel_for(n, [&](std::size_t i) {
    if (!covered[distinct[i]]) return;
    const auto& mt = mask.tile(i);
    TileWriter<T> w = TileWriter<T>::for_overwrite();
    const auto src = dest.tile(i).elems();
    const auto m = mt.elems();
    auto out = w.elems();
    for (std::size_t j = 0; j < TILE_LEN; ++j) out[j] = rule(src[j], num::widen16(m[j]));
    made[i].emplace(std::move(w));
  });
  std::vector<ZipTile<T>> list;
  for (std::size_t i = 0; i < n; ++i)
    if (made[i]) list.emplace_back(i, std::move(*made[i]));
  return list;
}

template <class T>
void install(Raster<T>& dest, std::vector<ZipTile<T>> list) {
  for (auto& [slot, tile] : list) dest.set_tile(slot, std::move(tile));
}

bool same_size(const MaskRaster& m, std::uint64_t w, std::uint64_t h) {
  return m.width() == w && m.height() == h;
}

}  // namespace

std::vector<ZipTile<Rgba16>> zip_tiles_clear(const MaskRaster& mask, const Rgba16Raster& dest) {
  return zip(mask, dest, [](const Rgba16& p, float m) {
    // Where m is 0 the element survives widening and quantising unchanged.
    return Rgba16{p[0], p[1], p[2], num::quant16((1.0f - m) * num::widen16(p[3]))};
  });
}

std::vector<ZipTile<std::uint16_t>> zip_tiles_value(const MaskRaster& mask, const MaskRaster& dest,
                                                    float t) {
  // With p = 0.2, t = 1 and m = 0.5 the result is 0.2 + 0.5 x 0.8 = 0.6.
  return zip(mask, dest, [t](std::uint16_t v, float m) {
    const float p = num::widen16(v);
    return num::quant16(p + m * (t - p));
  });
}

void clear_through(Rgba16Raster& dest, const MaskRaster& mask) {
  // Must come before the kernel, which indexes both rasters by the same slot number.
  if (!same_size(mask, dest.width(), dest.height())) return;
  install(dest, zip_tiles_clear(mask, dest));
}

void move_toward_through(MaskRaster& dest, const MaskRaster& mask, float t) {
  if (!same_size(mask, dest.width(), dest.height())) return;
  install(dest, zip_tiles_value(mask, dest, t));
}

}  // namespace raster
