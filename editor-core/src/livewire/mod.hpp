// The live wire of the magnetic lasso: the cheapest 8-connected pixel path between two points of
// an image, where a pixel on a strong edge costs little. The edge image computes its edge
// strengths lazily per 64 x 64 block and keeps them for the gesture; the pointer is snapped to
// the strongest nearby edge; windows too large for a direct search are traced coarse to fine.
// The polygon thinning that ends a magnetic gesture lives here too.
//
// Everything runs on the calling (interface) thread; an edge image is plain mutable state.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "raster/mod.hpp"

namespace livewire {

struct Pixel {
  std::uint32_t x = 0, y = 0;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
using PixelPath = std::vector<Pixel>;

// Edge strengths are cached in blocks of this side.
inline constexpr std::uint64_t EDGE_BLOCK = 64;
// Above this many pixels a search window is traced coarse to fine.
inline constexpr std::uint64_t MAX_WINDOW = 1'500'000;

class EdgeImage {
 public:
  explicit EdgeImage(raster::RgbaRaster image);

  std::uint64_t width() const { return image_.width(); }
  std::uint64_t height() const { return image_.height(); }
  const raster::RgbaRaster& image() const { return image_; }

  // The pixel at (x + dx, y + dy), both coordinates clamped into the image, premultiplied.
  raster::Rgba pixel(std::uint64_t x, std::uint64_t y, int dx, int dy) const;
  // Edge strength in 0..1: the largest Sobel magnitude of the premultiplied channels, scaled.
  float edge_at(std::uint64_t x, std::uint64_t y);
  // The pixel of the strongest edge within `radius` of (x, y), level pixels; the clamped centre
  // when no edge beats the contrast.
  Pixel snap(float x, float y, float radius, float contrast);
  // How many blocks hold computed strengths (for tests and measurements).
  std::size_t blocks_made() const;

 private:
  float compute(std::uint64_t x, std::uint64_t y) const;
  raster::RgbaRaster image_;
  std::uint64_t blocks_x_ = 1;
  std::vector<std::unique_ptr<std::array<float, EDGE_BLOCK * EDGE_BLOCK>>> cache_;
};

// The path from start to end inclusive. Both lie inside the image; `width` is the snap radius of
// the coarse-to-fine refinement in level pixels; `margin` grows the search window around the two
// points.
PixelPath trace(EdgeImage& image, Pixel start, Pixel end, float width, float contrast,
                std::uint64_t margin);

// The window margin of a search of that width.
std::uint64_t margin_for(float width);

// Appends every point of segment after its first.
void extend_path(PixelPath& path, const PixelPath& segment);

// Ramer-Douglas-Peucker thinning of an open point list (the ends stay); lists of two points or
// fewer come back unchanged.
std::vector<std::array<float, 2>> simplify(const std::vector<std::array<float, 2>>& polygon,
                                           float tolerance);

}  // namespace livewire
