// The paint bucket's decision: which pixels a click fills. Every pixel gets one byte saying how
// far its colour is from the clicked pixel's (0 the same, 255 as different as can be); the
// tolerance is then tested on those bytes, by a flood from the seed or over the whole raster,
// optionally with a soft one-pixel rim, and the result comes back as a coverage plane.
//
// The per-pixel passes run in parallel on the calling thread's pool over disjoint rows or
// ranges; the flood runs on the calling thread. Inputs are only read. No pass polls the current
// job: a fill is one synchronous step of the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "raster/mod.hpp"

namespace fill {

// The flags word: bit 0 contiguous, bit 8 anti-alias, bits 16..23 the tolerance.
inline constexpr std::uint32_t CONTIGUOUS = 1u;
inline constexpr std::uint32_t ANTI_ALIAS = 1u << 8;
constexpr std::uint32_t flags(bool contiguous, bool anti_alias, std::uint8_t tolerance) {
  return (contiguous ? CONTIGUOUS : 0u) | (anti_alias ? ANTI_ALIAS : 0u) |
         (std::uint32_t{tolerance} << 16);
}
constexpr std::uint8_t tolerance_of(std::uint32_t flags) {
  return static_cast<std::uint8_t>((flags >> 16) & 0xFF);
}

// The tolerance setting as the 8-bit tolerance: rounded half away from zero and clamped to
// 0..255; NaN counts as 0 (a settings file may hold anything).
std::uint8_t tolerance_from_setting(float v);
// The opacity setting clamped to 0..1; NaN counts as 0.
float opacity_from_setting(float v);

// B(d): clamp(d, 0, 1) x 255 rounded half away from zero; NaN gives 0.
std::uint8_t distance_byte(float d);
// The colour distance of a pixel from the seed: the alpha difference in full, colour differences
// weighted by the smaller alpha. min and max take the other operand when one is NaN.
float colour_distance(const raster::Rgba& p, const raster::Rgba& seed);

// One image row of a w x h byte array: the bytes of row y.
struct RowRecord {
  std::uint64_t y = 0;
  std::span<std::uint8_t> bytes;
};
// The records of every row of a w x h byte array.
std::vector<RowRecord> row_records(std::span<std::uint8_t> bytes, std::uint64_t w, std::uint64_t h);

// A K plane beside a colour raster (a CMYK layer's black, first channel) with its seed value.
template <class T>
struct KPlane {
  const raster::Raster<T>* plane = nullptr;
  float seed = 0.0f;
};

// The distance byte of every pixel of the rows from the seed, rows in parallel. The K plane is
// read only when given and of the layer's size. Rows must lie inside the layer and be no longer
// than its width.
void distance_rows(const raster::RgbaRaster& layer, const raster::Rgba& seed,
                   KPlane<raster::Rgba> k, std::span<const RowRecord> rows);
void distance_rows(const raster::Rgba16Raster& layer, const raster::Rgba& seed,
                   KPlane<raster::Rgba16> k, std::span<const RowRecord> rows);
void distance_rows(const raster::MaskRaster& layer, float seed, std::span<const RowRecord> rows);

// A part of a buffer handed to one parallel task: its index, first element and length.
struct Chunk {
  std::size_t index = 0, start = 0, length = 0;
  friend bool operator==(const Chunk&, const Chunk&) = default;
};
// ceil(length / chunk) chunks of `chunk` elements, the last one possibly shorter; none for an
// empty buffer or a chunk length of 0.
std::vector<Chunk> chunks(std::size_t length, std::size_t chunk);

// The fill mask steps over w x h byte buffers (row-major, distance and mask side by side).
// Scanline flood from (x, y) over 4-connected pixels of distance <= tolerance: 255 where filled.
void flood(std::span<const std::uint8_t> distance, std::span<std::uint8_t> mask, std::uint64_t w,
           std::uint64_t h, std::uint64_t x, std::uint64_t y, std::uint8_t tolerance);
// 255 for every pixel of distance <= tolerance, wherever it lies.
void threshold_kernel(std::span<const std::uint8_t> distance, std::span<std::uint8_t> mask,
                      std::uint8_t tolerance);
// The soft rim: every unfilled pixel touching a filled one (8 neighbours) gets
// round(max(clamp(1 - (distance - tolerance) / soft, 0, 1), 0.2) x 255), soft =
// max(0.75 tolerance, 24), judged against the mask as it was before the pass.
void antialias(std::span<const std::uint8_t> distance, std::span<std::uint8_t> mask,
               std::uint64_t w, std::uint64_t h, std::uint8_t tolerance);
// The extent of the non-zero mask bytes (exclusive ends); none when every byte is 0.
std::optional<raster::Rect> bounds(std::span<const std::uint8_t> mask, std::uint64_t w,
                                   std::uint64_t h);
// A w x h plane of mask byte / 255 inside the box and 0 elsewhere; only tiles meeting the box
// get a tile of their own, the others share one zero tile.
raster::PlaneRaster coverage_tiles(std::span<const std::uint8_t> mask, std::uint64_t w,
                                   std::uint64_t h, const raster::Rect& box);

// What a bucket click fills: the coverage (0..1) and the box outside which it is 0.
struct BucketFill {
  raster::PlaneRaster coverage;
  raster::Rect box;
};

// The bucket fill from the seed pixel on a colour raster (with a CMYK layer's K plane when one
// is given: used only at the raster's size), with the flags word. None when the seed lies
// outside the raster or nothing is covered.
std::optional<BucketFill> bucket(const raster::RgbaRaster& sample, const raster::RgbaRaster* k,
                                 std::uint64_t x, std::uint64_t y, std::uint32_t flags);
// The same on 16-bit colour, each value read as v / 65535.
std::optional<BucketFill> bucket(const raster::Rgba16Raster& sample, const raster::Rgba16Raster* k,
                                 std::uint64_t x, std::uint64_t y, std::uint32_t flags);
// The same on a single 16-bit plane (a layer mask).
std::optional<BucketFill> bucket16(const raster::MaskRaster& sample, std::uint64_t x,
                                   std::uint64_t y, std::uint32_t flags);

}  // namespace fill
