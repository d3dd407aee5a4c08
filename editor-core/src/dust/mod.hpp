// Infrared dust and scratch removal of film scans. The infrared plane of a scan is dark where
// dust, hairs and scratches sit on the film (the dyes are nearly transparent to infrared), so
// the repair finds the defects there (detect.cpp), moves them onto the visible image and weights
// them (register.cpp), and heals each weighted region from nearby film grain without a seam
// (mod.cpp). The scan itself is never changed: the result is the list of pixels to replace.
//
// Every call is synchronous; the loops run on the calling thread's pool through the job loops
// and their results never depend on how many threads that pool has.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "raw/image.hpp"

namespace dust {

using Rgb = std::array<float, 3>;

// ---- detection ------------------------------------------------------------------------------

// Side of the squares whose clean film level is measured.
inline constexpr std::uint64_t LEVEL_TILE = 64;

// Red and infrared density of one pixel: -log10(max(v, 0.0001)).
struct DensityPair {
  float red = 0.0f, ir = 0.0f;
};

// One 4-connected defect of the smoothed normalised infrared plane.
struct DefectComponent {
  std::vector<std::uint32_t> pixels;             // in the order the fill took them
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // bounding box, exclusive ends
  float level = 1.0f;                            // the lowest smoothed value, at most 1
};

struct Thresholds {
  float seed = 0.0f, growth = 0.0f;
};

// What detection leaves for the later stages.
struct Detection {
  std::vector<float> smoothed;  // S: 5 x 5 mean of the normalised plane
  std::vector<DefectComponent> components;
};

float density(float v);
// The density pairs of the sample grid of step s (rows and columns 0, s, 2s, ...).
std::vector<DensityPair> density_pairs(std::span<const Rgb> rgb, std::span<const std::uint16_t> ir,
                                       std::uint64_t w, std::uint64_t h, std::uint64_t step);
// The share of the infrared density that follows the red dye's density, 0..0.3 (sorts pairs).
float crosstalk_slope(std::vector<DensityPair>& pairs);
// Infrared transmission with the red dye's share removed.
std::vector<float> correct_ir(std::span<const Rgb> rgb, std::span<const std::uint16_t> ir,
                              std::size_t n, float k);
// The clean level of one 64 x 64 tile: the 70th percentile of a quarter of its pixels.
float tile_level(std::span<const float> t, std::uint64_t w, std::uint64_t h, std::size_t tile);
// The corrected plane divided by the interpolated clean level at one pixel, clamped to 0..1.5.
float normalized_ir(std::span<const float> t, std::span<const float> levels, std::uint64_t tx,
                    std::uint64_t ty, std::uint64_t w, std::size_t p);
// Seed and growth thresholds from the noise of the clean film.
Thresholds ir_thresholds(std::span<const float> smoothed);
// Hysteresis flood fill: components of at most 60,000 pixels, in the raster order of their seeds.
std::vector<DefectComponent> find_defects(std::span<const float> smoothed, std::uint64_t w,
                                          std::uint64_t h, const Thresholds& th);
// The whole detection on a scan of at least w * h values in each plane.
Detection detect(std::span<const Rgb> rgb, std::span<const std::uint16_t> ir, std::uint64_t w,
                 std::uint64_t h);

// ---- registration and repair weights --------------------------------------------------------

// Side of the cells that each get one infrared-to-visible offset.
inline constexpr std::uint64_t OFFSET_CELL = 512;

struct Offset {
  std::int32_t dx = 0, dy = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};
struct Shift {
  Offset offset;
  float ratio = 0.0f;  // the best score over the median score
};
struct ShiftMatch {
  std::uint64_t cx = 0, cy = 0;
  Offset offset;
};
struct RepairRegion {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint32_t label = 0;
  friend bool operator==(const RepairRegion&, const RepairRegion&) = default;
};
struct Labels {
  std::vector<std::uint32_t> plane;  // 0 outside every region, else the region's label
  std::vector<RepairRegion> regions;
};

// How much darker each pixel is than the mean of its 17 x 17 surroundings, 0..1.
std::vector<float> darkness(std::span<const Rgb> rgb, std::uint64_t w, std::uint64_t h);
// The offset within +-e of `start` that lands the component's infrared shape best on darkness.
Shift best_shift(const DefectComponent& c, std::span<const float> smoothed,
                 std::span<const float> dark, std::uint64_t w, std::uint64_t h, Offset start,
                 std::int32_t e);
std::optional<Offset> median_offset(std::span<const Offset> offsets);
// The offset of every component, in their order.
std::vector<Offset> registration(std::span<const DefectComponent> components,
                                 std::span<const float> smoothed, std::span<const float> dark,
                                 std::uint64_t w, std::uint64_t h);
Offset component_offset(const DefectComponent& c, std::span<const Offset> cells,
                        std::span<const float> smoothed, std::span<const float> dark,
                        std::uint64_t w, std::uint64_t h);
// The repair weights: 255 within 2 pixels of a moved defect, then 170 and 85, else 0.
std::vector<std::uint8_t> weight_map(std::span<const DefectComponent> components,
                                     std::span<const Offset> offsets, std::uint64_t w,
                                     std::uint64_t h);
// 4-connected regions of weight above 0, in the raster order of their first pixels.
Labels label_regions(std::span<const std::uint8_t> weights, std::uint64_t w, std::uint64_t h);

// ---- repair ---------------------------------------------------------------------------------

// The largest channel value of the scan, NaN left out, starting from 0.
float max_channel(std::span<const Rgb> rgb);

// What every region's repair reads.
struct Context {
  std::span<const Rgb> rgb;
  std::span<const std::uint8_t> weights;
  std::span<const std::uint32_t> labels;
  std::uint64_t w = 0, h = 0;
  float vmax = 1.0f;
};

// The repaired pixels of one region, in any order.
std::vector<raw::RepairedPixel> repair_region(const RepairRegion& region, const Context& ctx);

// The pixels to replace, sorted by index, each once; empty for a scan under 32 x 32, planes
// shorter than w * h, or a scan without defects. `ir` is 0 (no light) .. 65535 (full light).
std::vector<raw::RepairedPixel> repair(std::span<const Rgb> rgb, std::span<const std::uint16_t> ir,
                                       std::uint64_t w, std::uint64_t h);

// The repair as camera-raw code calls it: the dust plane holds light values 0..1 (the scan's
// infrared plane read as value / 65535).
std::vector<raw::RepairedPixel> repair_scan(std::span<const raw::Rgb> colours,
                                            std::span<const float> plane, std::uint64_t w,
                                            std::uint64_t h);

}  // namespace dust
