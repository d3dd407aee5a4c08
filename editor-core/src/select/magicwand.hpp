// The magic wand's engine: a brush whose every dab seeds the pixels under a disc, learns their
// colours (up to three k-means centres), and floods outward (Dijkstra) over pixels close to those
// colours that no strong local edge cuts off from the disc. The regions of all dabs of one press
// accumulate in a byte mask; its coverage is the mask closed (grow, then shrink) and softened by
// two 3 x 3 box means.
//
// There is no tolerance setting: the edge threshold is measured once per press from the image's
// own neighbour differences, the colour spread at every dab.
//
// One press's engine has one owner at a time: the canvas tool's "magic-wand" thread builds it,
// floods each batch of dabs (`stroke`) and reads its coverage, the engine going back and forth
// whole between that thread and the UI thread (everything runs on the UI thread when that thread
// does not start). The flood itself is sequential; the smoothing and
// grow/shrink passes run on the calling thread's pool, one output row per work item.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster/mod.hpp"

namespace magicwand {

using Rgb = std::array<float, 3>;

// The wand's colour distance, in single precision:
// 1.7 · sqrt(0.35 Δr² + 0.45 Δg² + 0.2 Δb²).
float distance(const Rgb& a, const Rgb& b);

// The distances of horizontal neighbour pairs (x, y)–(x + 1, y) at every third row and every
// third column (x < width − 1), row by row.
std::vector<float> neighbour_distances(std::span<const Rgb> colours, std::size_t width,
                                       std::size_t height);

// The press's local edge threshold: 1.5 × the median (element n / 2 in float order) of the
// neighbour distances, within 0.004..0.06; 0.01 for an image under 2 pixels wide or without a
// pair.
float local_threshold(std::span<const Rgb> colours, std::size_t width, std::size_t height);

// One pass of a 3 x 3 dilation (grow: OR) or erosion (shrink: AND) of a 0/1 mask along rows, and
// its twin along columns; indexes are clamped to the plane, so the border is its own neighbour.
std::vector<std::uint8_t> grow_shrink_rows(std::span<const std::uint8_t> mask, std::size_t width,
                                           std::size_t height, bool grow);
std::vector<std::uint8_t> grow_shrink_columns(std::span<const std::uint8_t> mask, std::size_t width,
                                              std::size_t height, bool grow);
// The 3 x 3 dilation (grow) or erosion of a 0/1 mask: the row pass, then the column pass.
std::vector<std::uint8_t> grow_shrink(std::span<const std::uint8_t> mask, std::size_t width,
                                      std::size_t height, bool grow);

// The smoothed coverage of a region: grown, then shrunk (closing holes and gaps up to two cells
// wide), as 0.0 / 1.0, then the quick selection's 3 x 3 box blur (`quickselect::box3`) twice.
std::vector<float> finish_region(std::span<const std::uint8_t> mask, std::size_t width,
                                 std::size_t height);

// The colour plane of an image for the wand: premultiplied RGB, the 3 x 3 mean of the quick
// selection's cells (`quickselect::colour_plane`).
std::vector<Rgb> colour_plane(const raster::RgbaRaster& image);

// The state of one press.
class MagicWand {
 public:
  // `colours`: width × height smoothed colours, row-major (width, height at least 1);
  // `scale`: wand pixels per document pixel; `threshold`: the press's local edge threshold.
  MagicWand(std::vector<Rgb> colours, std::size_t width, std::size_t height, float scale,
            float threshold);

  // Grows the mask by one dab at (x, y) of the given radius, both in document pixels. A dab
  // with nothing to seed, or whose seeds are at least 95 % set already, changes nothing.
  void stroke(float x, float y, float radius);

  // The smoothed coverage of the mask (finish_region), width × height values in 0..1.
  std::vector<float> coverage() const;

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  float scale() const { return scale_; }
  float threshold() const { return threshold_; }
  std::span<const std::uint8_t> mask() const { return mask_; }
  std::span<const Rgb> colours() const { return colours_; }

 private:
  std::vector<Rgb> colours_;
  std::vector<float> cost_;
  std::vector<float> term_;  // the colour term of the pixels the current dab reached
  std::vector<std::vector<std::uint64_t>> queue_;  // the flood queue's memory, kept
  std::vector<std::uint8_t> mask_;
  std::size_t width_, height_;
  float scale_, threshold_;
};

}  // namespace magicwand
