// Invert kernels: per-tile complements of colour pixels, K planes and masks, and the tile
// classification of a selection that decides where they apply. The whole-tile kernels take a
// list of distinct tiles (each shared buffer once) and give one result per tile in the same
// order: none when nothing in the tile changes (the tile stays shared), else a new buffer that
// the caller installs in every slot that held the tile.
//
// Callable from any thread; the lists run in parallel on the caller's worker pool and only read
// their tiles. The polling forms skip a tile (result none) once the current job is cancelled.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "raster/mod.hpp"

namespace raster {

// Class of a selection tile: every value 0, every value 65535, or anything else.
inline constexpr std::uint8_t TILE_OUTSIDE = 0, TILE_INSIDE = 1, TILE_PARTIAL = 2;
std::uint8_t classify_tile(const TileBuf<std::uint16_t>& t);
std::vector<std::uint8_t> classify_tiles(std::span<const Tile<std::uint16_t>> tiles);

// Channel flags: byte i (bit 0) asks for colour lane i (0..2); byte 3, the K plane, is read by
// the edit, not by these kernels.
inline constexpr std::uint32_t ALL_CHANNELS = 0x01010101u;
inline bool lane_flagged(std::uint32_t flags, int lane) {
  return ((flags >> (8 * lane)) & 1u) != 0;
}

// One pixel moved `t` of the way to its complement in the flagged lanes: v + (K - 2v) t, K = 1,
// or 256/255 for the second and third lanes of Lab pixels (a and b mirror about neutral).
// t = 1 is the plain complement K - v. Pixels with alpha 0 and the alpha lane never change.
Rgba16 invert_pixel(const Rgba16& p, bool lab, std::uint32_t flags, float t);
// The same for all three colour lanes, without the Lab rule (K planes).
Rgba16 invert_pixel_all(const Rgba16& p, float t);
// A mask value moved `t` of the way to 65535 - v.
std::uint16_t invert_value(std::uint16_t v, float t);

using PixelResults = std::vector<std::optional<TileWriter<Rgba16>>>;
using MaskResults = std::vector<std::optional<TileWriter<std::uint16_t>>>;

PixelResults invert_colour_tiles(std::span<const Tile<Rgba16>> tiles, bool lab, std::uint32_t flags,
                                 bool poll);
PixelResults invert_all_lanes_tiles(std::span<const Tile<Rgba16>> tiles, bool poll);
MaskResults invert_mask_tiles(std::span<const Tile<std::uint16_t>> tiles, bool poll);

}  // namespace raster
