/*
 * Inverts pixels and mask values tile by tile and classifies selection tiles. The per-pixel
 * functions do the arithmetic through step; the list functions run them at t = 1 through
 * apply_tiles, which maps apply_tile over the list in parallel and keeps its order.
 */
#include "raster/invert.hpp"

#include <algorithm>

#include "job.hpp"
#include "num.hpp"

namespace raster {

namespace {

// 256/255 in single precision: mirrors Lab's a and b about their neutral 128/255.
constexpr float LAB_AB_PIVOT = 1.0039216f;

// At t = 1 or more the complement is taken directly, without the rounding of the mix. With k = 1,
// x = 0.2 and t = 0.25 the result is 0.2 + 0.6 * 0.25 = 0.35.
std::uint16_t step(std::uint16_t v, float k, float t) {
  const float x = num::widen16(v);
  return num::quant16(t >= 1.0f ? k - x : x + (k - 2.0f * x) * t);
}

// Copy on write: reads on while every result equals the stored value; at the first that
// differs the tile is copied and the rest computed into the copy.
template <class T, class Step>
std::optional<TileWriter<T>> apply_tile(const TileBuf<T>& tile, Step&& f) {
  const auto in = tile.elems();
  for (std::size_t i = 0; i < TILE_LEN; ++i) {
    const T r = f(in[i]);
    if (Raster<T>::same_value(r, in[i])) continue;
    auto out = TileWriter<T>::for_overwrite();  // every element is copied or computed below
    auto e = out.elems();
    std::copy_n(in.begin(), i, e.begin());
    e[i] = r;
    // Earlier elements were equal and are copied, so f runs once per element.
    for (std::size_t j = i + 1; j < TILE_LEN; ++j) e[j] = f(in[j]);
    return out;
  }
  return std::nullopt;
}

template <class T, class Step>
std::vector<std::optional<TileWriter<T>>> apply_tiles(std::span<const Tile<T>> tiles, bool poll,
                                                      Step&& f) {
  return job::parallel_map(tiles.size(), [&](std::size_t i) -> std::optional<TileWriter<T>> {
    // A cancelled tile looks the same as an unchanged one, so the caller has to check the job
    // itself to tell them apart.
    if (poll && job::cancelled()) return std::nullopt;
    return apply_tile(*tiles[i], f);
  });
}

}  // namespace

std::uint8_t classify_tile(const TileBuf<std::uint16_t>& t) {
  const auto e = t.elems();
  const auto first = std::find_if(e.begin(), e.end(), [](std::uint16_t v) { return v != 0; });
  if (first == e.end()) return TILE_OUTSIDE;
  // All-zero tiles have already returned, so a mix of 0 and 65535 is partial even with no value in
  // between.
  return std::all_of(e.begin(), e.end(), [](std::uint16_t v) { return v == 65535; }) ? TILE_INSIDE
                                                                                     : TILE_PARTIAL;
}

std::vector<std::uint8_t> classify_tiles(std::span<const Tile<std::uint16_t>> tiles) {
  return job::parallel_map(tiles.size(), [&](std::size_t i) { return classify_tile(*tiles[i]); });
}

Rgba16 invert_pixel(const Rgba16& p, bool lab, std::uint32_t flags, float t) {
  // Keeps the hidden colour of transparent pixels, and lets a wholly transparent tile stay shared.
  if (p[3] == 0) return p;
  Rgba16 out = p;
  for (int c = 0; c < 3; ++c)
    if (lane_flagged(flags, c)) out[c] = step(p[c], lab && c > 0 ? LAB_AB_PIVOT : 1.0f, t);
  return out;
}

Rgba16 invert_pixel_all(const Rgba16& p, float t) {
  if (p[3] == 0) return p;
  return Rgba16{step(p[0], 1.0f, t), step(p[1], 1.0f, t), step(p[2], 1.0f, t), p[3]};
}

std::uint16_t invert_value(std::uint16_t v, float t) {
  // The full complement stays in integers and is exact: 20000 becomes 45535.
  return t >= 1.0f ? static_cast<std::uint16_t>(65535 - v) : step(v, 1.0f, t);
}

PixelResults invert_colour_tiles(std::span<const Tile<Rgba16>> tiles, bool lab, std::uint32_t flags,
                                 bool poll) {
  return apply_tiles(tiles, poll,
                     [&](const Rgba16& p) { return invert_pixel(p, lab, flags, 1.0f); });
}

PixelResults invert_all_lanes_tiles(std::span<const Tile<Rgba16>> tiles, bool poll) {
  return apply_tiles(tiles, poll, [](const Rgba16& p) { return invert_pixel_all(p, 1.0f); });
}

MaskResults invert_mask_tiles(std::span<const Tile<std::uint16_t>> tiles, bool poll) {
  // 65535 is odd, so no value is its own complement (32767 becomes 32768) and a tile that is not
  // skipped yields a new buffer.
  return apply_tiles(tiles, poll, [](std::uint16_t v) { return invert_value(v, 1.0f); });
}

}  // namespace raster
