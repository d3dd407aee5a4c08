// Where refine edge works: the strokes of its brush stamped into a plane, one bit per pixel for
// the edge of a selection mask, and the two questions asked of those bits (any inside a
// rectangle, and the box around all of them).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "raster/mod.hpp"

namespace matting {

// One stroke of the refine brush: its points in image pixels in painting order, its radius in
// pixels, and whether it gives the selection's own hard edge back (erase) instead of adding the
// pixels under it to the band that is worked out again.
struct RefineStroke {
  std::vector<std::array<float, 2>> points;
  float radius = 0.0f;
  bool erase = false;
  friend bool operator==(const RefineStroke&, const RefineStroke&) = default;
};

// One bit per pixel in rows of 64-bit words: bit x of row y is bit x % 64 (from the least
// significant) of word y * words_per_row + x / 64.
struct BitPlane {
  std::vector<std::uint64_t> words;
  std::size_t words_per_row = 1;
  std::size_t height = 0;

  // A clear plane of width x height bits (at least one word per row).
  static BitPlane make(std::size_t width, std::size_t height);
  void set(std::size_t x, std::size_t y) {
    words[y * words_per_row + (x >> 6)] |= std::uint64_t{1} << (x & 63);
  }
  bool get(std::size_t x, std::size_t y) const {
    return ((words[y * words_per_row + (x >> 6)] >> (x & 63)) & 1u) != 0;
  }
  // Whether a bit is set inside the rectangle (ends exclusive, within the plane); false when
  // it is empty.
  bool any_in(const raster::Rect& r) const;
  // The box around every set bit; none when no bit is set.
  std::optional<raster::Rect> bounds() const;
};

// Stamps the strokes in order into `plane`, which covers `rect` row by row (rect's width values
// a row): +1 under an adding stroke, -1 under an erasing one, a later stroke winning where they
// meet. Dabs of radius max(radius, 0.5) at most max(0.3 r, 0.5) apart along every segment; a
// pixel is under a dab when its centre lies within the radius. Nothing outside `rect` is written.
void stamp_strokes(std::span<const RefineStroke> strokes, const raster::Rect& rect,
                   std::span<float> plane);

// The edge pixels of a mask: those of partial coverage (above 0.02 and below 0.98), and those
// whose right or lower neighbour lies on the other side of 0.5. Tiles that are uniform and
// saturated, with uniform right and lower neighbours on the same side, are never read pixel by
// pixel, and tiles sharing a buffer are tested once: most of a large mask costs nothing.
BitPlane edge_bits(const raster::MaskRaster& mask);

}  // namespace matting
