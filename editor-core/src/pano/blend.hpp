// Final stitching stage. It decides which photo owns each part of the canvas, renders every photo
// into its own window of the canvas, and blends them all across frequency bands into one linear RGB
// image. It also finds the biggest rectangle fully covered by photos, for the optional crop.
//
// Ownership is decided per 4 x 4 cell: a cell belongs to the photo whose centre it lies closest to,
// relatively, so seams fall midway between centres. Each band is blended using a Gaussian pyramid
// of those ownership masks, which blends low frequencies over broad areas and keeps edges crisp.
// Time and memory for a photo are bounded by its footprint plus a margin, and the windows are
// aligned to multiples of 2^L so every pyramid level of a photo sits on the shared pyramid's grid.
//
// Every pass writes rows (or cells, for the label map) that no other task writes, always in the
// same arithmetic order, so thread count does not change the output.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pano/mod.hpp"

namespace pano::blend {

// Cells of the label map are 4 x 4 canvas pixels; NO_LABEL (255) marks a cell no photo reaches,
// so only photos 0 to 254 can own cells.
inline constexpr std::uint64_t LABEL_CELL = 4;

// The blended canvas: W x H pixels of three f32 (never negative, uncovered ones exactly 0) and
// one byte per pixel, 1 where covered.
struct BlendedCanvas {
  std::vector<float> pixels;
  std::vector<std::uint8_t> coverage;
};

struct Cancelled {};

// A photo's part of the canvas at level 0, in canvas pixels; every field a multiple of 2^L.
struct Window {
  std::uint64_t x0 = 0, y0 = 0, w = 0, h = 0;
  friend bool operator==(const Window&, const Window&) = default;
};

// A photo rendered into its window: colour (three f32 a pixel), coverage (1 where sampled) and
// ownership (1 where sampled and the pixel's cell is the photo's).
struct Warped {
  std::vector<float> colour, coverage, ownership;
};

// The exact value of an IEEE 754 half-precision bit pattern, read from a table built once: the
// warp converts up to sixteen halves per channel and sample.
float half_to_float(std::uint16_t bits);

// A world ray for canvas pixel (x, y) of the frame, or none beyond a pole of the sphere.
struct Ray {
  double x = 0, y = 0, z = 0;
};
std::optional<Ray> canvas_ray(const CanvasFrame& frame, double x, double y);

// Canvas units of a world ray in a projection of scale s, or none where the projection has no
// point for it (zero ray; cylinder axis; at or behind the perspective plane).
std::optional<std::pair<double, double>> project(const Ray& d, double s, Projection projection);

// The owner of every 4 x 4 cell of a W x H canvas.
LabelMap label_map(const CanvasFrame& frame, std::span<const PlacedPhoto> photos, double focal,
                   std::uint64_t width, std::uint64_t height);

// The window a photo touches at `levels` pyramid levels, or none when its border maps nowhere or
// the window is empty.
std::optional<Window> photo_window(const CanvasFrame& frame, const PlacedPhoto& photo, double focal,
                                   std::uint64_t levels, std::uint64_t width, std::uint64_t height);

Warped warp_photo(const CanvasFrame& frame, const PlacedPhoto& photo, std::uint64_t index,
                  double focal, const LabelMap& labels, std::uint64_t width, std::uint64_t height,
                  const Window& window);

// Extends the colours beyond the weighted part of the plane by a push-pull fill, in place.
void fill_holes(std::span<float> colour, std::span<const float> weight, std::uint64_t width,
                std::uint64_t height);

// 5-tap binomial reduction to ceil(w/2) x ceil(h/2), edges clamped.
std::vector<float> reduce_colour(std::span<const float> colour, std::uint64_t width,
                                 std::uint64_t height);
std::vector<float> reduce_weight(std::span<const float> weight, std::uint64_t width,
                                 std::uint64_t height);
std::vector<float> reduce_weighted(std::span<const float> colour, std::span<const float> weight,
                                   std::uint64_t width, std::uint64_t height);

// Bilinear expansion of a colour plane to a target of about twice its size.
std::vector<float> expand(std::span<const float> colour, std::uint64_t width, std::uint64_t height,
                          std::uint64_t target_width, std::uint64_t target_height);

// Blends the photos into a W x H canvas over `levels` bands. `cancelled` is asked before each
// photo.
std::expected<BlendedCanvas, Cancelled> blend(const CanvasFrame& frame,
                                              std::span<const PlacedPhoto> photos,
                                              std::uint64_t width, std::uint64_t height,
                                              double focal, std::uint64_t levels,
                                              const LabelMap& labels,
                                              const std::function<bool()>& cancelled);

// The largest rectangle of covered cells, right and bottom exclusive.
struct CellRect {
  std::uint64_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const CellRect&, const CellRect&) = default;
};

// Row by row with column heights and a stack; the first of equal areas wins. None when no cell
// is covered.
std::optional<CellRect> auto_crop(std::span<const std::uint8_t> cells, std::uint64_t cols,
                                  std::uint64_t rows);

}  // namespace pano::blend
