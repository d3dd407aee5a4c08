// The panorama pipeline: working copies, feature points, pair matching, alignment, exposure
// evening, the canvas and its limits, blending and the optional crop. It reads no files and
// shows nothing; every failure is one PanoError.
//
// Everything up to the canvas works on working copies no larger than 1600 pixels; only blending
// touches full pixels, and the canvas is checked against its limits (and the memory blending
// would take) before anything of it is allocated.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "pano/blend.hpp"
#include "pano/mod.hpp"

namespace pano {

// Canvas limits: per side and in pixels.
inline constexpr std::uint64_t MAX_CANVAS_SIDE = 300'000;
inline constexpr std::uint64_t MAX_CANVAS_PIXELS = 400'000'000;
// A perspective canvas may span at most this many focal lengths either way.
inline constexpr double MAX_PERSPECTIVE_SPAN = 12.0;

// Progress, in thousandths, at the pipeline's fixed points.
inline constexpr std::uint32_t PROGRESS_FEATURES = 568;
inline constexpr std::uint32_t PROGRESS_PAIRS = 635;
inline constexpr std::uint32_t PROGRESS_ALIGNED = 680;
inline constexpr std::uint32_t PROGRESS_LABELS = 725;
inline constexpr std::uint32_t PROGRESS_BLENDED = 905;
inline constexpr std::uint32_t PROGRESS_DONE = 950;

// The reduced working copy of one photo (longer side at most 1600).
WorkImage prepare(const PanoPhoto& photo);

// Bounds of the placed photos' borders in canvas units, or none when the projection cannot hold
// them.
std::optional<CanvasBounds> canvas_bounds(std::span<const PlacedPhoto> photos, double scale,
                                          double focal, Projection projection);

struct CanvasSize {
  std::uint64_t width = 0, height = 0;
  friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};

// The canvas size for the bounds: TooWide for a perspective canvas over 12 focal lengths,
// TooLarge for an empty or oversized one. Nothing is allocated.
std::expected<CanvasSize, PanoError> canvas_size(const CanvasBounds& bounds, double focal,
                                                 Projection projection);

// Bytes blending and cropping a W x H canvas of `levels` pyramid levels take at their peak
// (the shared pyramid, the result and the label map), and whether that fits the memory the
// system has available now.
std::uint64_t blend_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t levels);
bool fits_memory(std::uint64_t bytes);

// Pyramid levels for the smallest photo: floor(log2(m / 24)) within 1..7.
std::uint64_t pyramid_levels(std::span<const PlacedPhoto> photos);

// The 8 x 8 cell grid of a coverage mask (floor(W/8) x floor(H/8)), 1 where all 64 are covered.
std::vector<std::uint8_t> crop_cells(std::span<const std::uint8_t> coverage, std::uint64_t width,
                                     std::uint64_t height);

// The pixel rectangle of a cell rectangle: one pixel inside its border on every side.
struct PixelRect {
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
PixelRect crop_pixels(const blend::CellRect& cells);

// The stitch. `focal_hint` counts when above 0 and finite; `progress` takes thousandths and
// `cancelled` is asked at the fixed points; both are called on the calling thread only.
std::expected<PanoResult, PanoError> stitch(std::span<const PanoPhoto> photos,
                                            std::optional<double> focal_hint, bool auto_crop,
                                            Projection projection,
                                            const std::function<void(std::uint32_t)>& progress,
                                            const std::function<bool()>& cancelled);

}  // namespace pano
