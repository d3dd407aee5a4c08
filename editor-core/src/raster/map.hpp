// Whole-raster maps that run a per-tile function once per distinct tile (or distinct pair of
// tiles) and give every slot that held that tile the same result tile:
// - map_tiles_memo: always builds new tiles, may change the element kind, never polls the
//   current job and ends with uniform-tile sharing. Built on it: the CMYK <-> RGB conversions
//   of whole rasters and the coverage planes made from a composite.
// - map_changed_tiles: a per-tile function that answers "no change" leaves the slot sharing the
//   source's tile, so a conversion that changes nothing costs no pixel memory. No uniform-tile
//   sharing follows. Its colour users poll the current job per tile themselves.
//
// Tile identity is the tile's serial (Raster::tile_id); the null identity is 0. The parallel
// step runs on the calling thread's pool (inside a job, the job's own pool); the per-tile
// functions only read shared tiles and build fresh ones. Sources are only read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "job.hpp"
#include "raster/build.hpp"
#include "raster/mod.hpp"

namespace raster {

// Slots numbered by distinct key in slot order: the first slot holding a key gives it the next
// number and becomes its representative.
struct DistinctSlots {
  std::vector<std::size_t> first_slot;  // representative slot of each distinct number
  std::vector<std::size_t> number;      // distinct number of each slot
};

namespace detail {

struct PairHash {
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
    return std::hash<std::uint64_t>{}(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
  }
};

template <class KeyOf>
DistinctSlots number_slots(std::size_t slots, KeyOf&& key_of) {
  DistinctSlots ds;
  ds.number.resize(slots);
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, PairHash> ids;
  for (std::size_t s = 0; s < slots; ++s) {
    const auto [it, fresh] = ids.emplace(key_of(s), ds.first_slot.size());
    if (fresh) ds.first_slot.push_back(s);
    ds.number[s] = it->second;
  }
  return ds;
}

template <class W>
struct WriterElem;
template <class R>
struct WriterElem<TileWriter<R>> {
  using type = R;
};

}  // namespace detail

// Distinct tiles of a raster, or distinct (tile, paired tile) pairs when a paired raster is
// given (callers pass only a paired raster of the same size).
template <class T>
DistinctSlots number_distinct(const Raster<T>& r) {
  return detail::number_slots(r.slot_count(), [&](std::size_t s) {
    return std::pair{r.tile_id(s), std::uint64_t{0}};
  });
}
template <class T, class U>
DistinctSlots number_distinct(const Raster<T>& r, const Raster<U>* paired) {
  if (paired == nullptr) return number_distinct(r);
  return detail::number_slots(r.slot_count(), [&](std::size_t s) {
    return std::pair{r.tile_id(s), paired->tile_id(s)};
  });
}

// Installs result d in every slot numbered d: the representative slot takes the new buffer and
// the others a handle on it. A slot whose result is none keeps the tile it holds.
template <class R>
void install_shared(Raster<R>& out, const DistinctSlots& ds,
                    std::vector<std::optional<TileWriter<R>>>& results) {
  if (results.size() != ds.first_slot.size()) fatal("result table out of bounds");
  std::vector<Tile<R>> handles(results.size());
  for (std::size_t d = 0; d < results.size(); ++d) {
    if (!results[d]) continue;
    out.set_tile(ds.first_slot[d], std::move(*results[d]));
    handles[d] = out.tile_handle(ds.first_slot[d]);
  }
  for (std::size_t s = 0; s < ds.number.size(); ++s) {
    const std::size_t d = ds.number[s];
    if (handles[d] && s != ds.first_slot[d]) out.set_tile_handle(s, handles[d]);
  }
}

// A per-tile function of map_tiles_memo: (source tile, paired tile or null) -> TileWriter<R>.
template <class F, class T, class U>
using MemoResult = typename detail::WriterElem<
    std::invoke_result_t<F&, const TileBuf<T>&, const TileBuf<U>*>>::type;

// A new raster of the source's size whose slot i holds f(source tile i, paired tile i), computed
// once per distinct pair in parallel and shared by the slots of that pair, then compacted by
// uniform-tile sharing. A paired raster of another size is dropped silently. f must not write
// its inputs and may run on several threads at once.
template <class T, class U, class F>
Raster<MemoResult<F, T, U>> map_tiles_memo(const Raster<T>& src, const Raster<U>* paired, F&& f) {
  using R = MemoResult<F, T, U>;
  if (paired != nullptr && (paired->width() != src.width() || paired->height() != src.height()))
    paired = nullptr;
  const DistinctSlots ds = number_distinct(src, paired);
  auto built = job::parallel_map(ds.first_slot.size(), [&](std::size_t d) {
    const std::size_t s = ds.first_slot[d];
    return std::optional<TileWriter<R>>(
        f(src.tile(s), paired != nullptr ? &paired->tile(s) : nullptr));
  });
  Raster<R> out = detail::construct(src.width(), src.height(), R{});
  install_shared(out, ds, built);
  if constexpr (!std::is_same_v<R, float>) out.share_uniform_tiles();
  return out;
}

// The source with every distinct tile passed once through f (in parallel): f returns a new
// tile for every slot that held the tile, or none to keep it shared. No uniform-tile sharing.
template <class T, class F>
requires std::is_invocable_r_v<std::optional<TileWriter<T>>, F&, const TileBuf<T>&> Raster<T>
map_changed_tiles(const Raster<T>& src, F&& f) {
  Raster<T> out = src;  // shares every tile
  const DistinctSlots ds = number_distinct(src);
  auto results = job::parallel_map(
      ds.first_slot.size(),
      [&](std::size_t d) -> std::optional<TileWriter<T>> { return f(src.tile(ds.first_slot[d])); });
  install_shared(out, ds, results);
  return out;
}

// The copy-on-write pixel kernel of map_changed_tiles: polls the current job (cancelled: none),
// then maps every element through f; none while every result equals its element, else a new
// tile copied up to the first element that differs and mapped from there on.
template <class T, class F>
requires std::is_invocable_r_v<T, F&, const T&> std::optional<TileWriter<T>> map_changed_elems(
    const TileBuf<T>& tile, F&& f) {
  if (job::cancelled()) return std::nullopt;
  const auto in = tile.elems();
  std::size_t i = 0;
  T changed{};
  for (; i < TILE_LEN; ++i) {
    changed = f(in[i]);
    if (!Raster<T>::same_value(changed, in[i])) break;
  }
  if (i == TILE_LEN) return std::nullopt;
  auto w = TileWriter<T>::for_overwrite();
  auto out = w.elems();
  std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i), out.begin());
  out[i] = changed;
  for (++i; i < TILE_LEN; ++i) out[i] = f(in[i]);
  return w;
}

// ---------------------------------------------------------------------------------------------
// CMYK storage: a CMY raster holding 1 - ink of cyan, magenta and yellow in lanes 0..2 and alpha
// in lane 3, and a K plane of the same size and kind holding 1 - K in lanes 0..2 (readers take
// lane 0) and the same alpha. Float rasters hold 0..1, 16-bit ones v / 65535.

// A colour transform over a contiguous buffer of `pixels` pixels, components in pixel order
// (RGB -> CMYK: 3 floats in, 4 ink floats out; CMYK -> RGB: 4 in, 3 out). False on failure.
// One transform serves many workers at once.
using PixelTransform =
    std::function<bool(std::span<const float> in, std::span<float> out, std::size_t pixels)>;

// The RGB tile of a CMY tile and its K tile (none: no black ink): ink = 1 - stored value, one
// transform call over the whole tile into a zero-filled buffer (a failed or missing transform
// leaves black), R, G, B clamped to 0..1 (16-bit: quantised), alpha of the CMY tile kept.
TileWriter<Rgba> cmyk_to_rgb_tile(const TileBuf<Rgba>& cmy, const TileBuf<Rgba>* k,
                                  const PixelTransform& to_rgb);
TileWriter<Rgba16> cmyk_to_rgb_tile(const TileBuf<Rgba16>& cmy, const TileBuf<Rgba16>* k,
                                    const PixelTransform& to_rgb);

// The CMY tile and the K tile of an RGB tile: one transform call over the whole tile into a
// zero-filled buffer (a failed or missing transform leaves no ink); CMY = 1 - ink, K lanes
// 1 - black, alpha kept. Float tiles store the values unclamped, 16-bit ones quantised.
std::pair<TileWriter<Rgba>, TileWriter<Rgba>> rgb_to_cmyk_tile(const TileBuf<Rgba>& rgb,
                                                               const PixelTransform& to_cmyk);
std::pair<TileWriter<Rgba16>, TileWriter<Rgba16>> rgb_to_cmyk_tile(const TileBuf<Rgba16>& rgb,
                                                                   const PixelTransform& to_cmyk);

// RGB of the working space of a CMY raster and its optional K plane (a K plane of another size
// is ignored), once per distinct tile pair, uniform tiles shared at the end.
RgbaRaster cmyk_to_rgb_rgba(const RgbaRaster& cmy, const RgbaRaster* k,
                            const PixelTransform& to_rgb);
Rgba16Raster cmyk_to_rgb_rgba16(const Rgba16Raster& cmy, const Rgba16Raster* k,
                                const PixelTransform& to_rgb);

// The two planes (CMY, K) of an RGB raster, once per distinct tile, each compacted by
// uniform-tile sharing.
template <class T>
std::pair<Raster<T>, Raster<T>> map_tiles_memo_rgb(const Raster<T>& src,
                                                   const PixelTransform& to_cmyk);

extern template std::pair<RgbaRaster, RgbaRaster> map_tiles_memo_rgb(const RgbaRaster&,
                                                                     const PixelTransform&);
extern template std::pair<Rgba16Raster, Rgba16Raster> map_tiles_memo_rgb(const Rgba16Raster&,
                                                                         const PixelTransform&);

// ---------------------------------------------------------------------------------------------
// Coverage planes of a composite (channels panel), quantised to 16 bits.

// ((0.3 R + 0.59 G) + 0.11 B) x A per element.
TileWriter<std::uint16_t> gray_from_luminosity(const TileBuf<Rgba>& tile);
// Lane min(c, 2) x alpha; with a K tile and c = 3, K lane 0 x alpha of the source.
TileWriter<std::uint16_t> mask_from_channel(const TileBuf<Rgba>& tile, const TileBuf<Rgba>* k,
                                            unsigned channel);

MaskRaster luminosity_coverage(const RgbaRaster& composite);
// `k` is used only for channel 3.
MaskRaster channel_coverage(const RgbaRaster& composite, const RgbaRaster* k, unsigned channel);

}  // namespace raster
