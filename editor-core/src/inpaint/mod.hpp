// Filling a hole in a rectangle of pixels from patches. Each pixel is described by its colour plus
// two texture features. A pyramid of halved levels is deep enough for the hole, the coarsest
// level's hole is filled from its border inwards, and on every level the fill alternates between
// finding the closest 7 x 7 patch for each position and a voting step that rebuilds every hole
// pixel from all the patches overlapping it.
//
// Planes are flat and row-major, (x, y) at y * w + x. Loops use the caller's pool (a job's own pool
// inside a job) and write separate slices. Random choices use fixed seeds, and parallel work is
// divided according to the data rather than the number of threads, so the same input always gives
// the same fill regardless of the pool.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "raster/mod.hpp"

namespace inpaint {

// A patch distance that no candidate has beaten yet.
inline constexpr float INF = std::numeric_limits<float>::infinity();

// Why a fill failed: what the fill, its preview and the application's fill commands report.
enum class FillError : std::uint8_t { NoSelection, NoSource, PixelsOnly, Failed };

// The UI text key that tells the user why.
constexpr std::string_view fill_error_key(FillError e) {
  switch (e) {
    case FillError::NoSelection:
      return "fill.no.selection";
    case FillError::NoSource:
      return "fill.no.source";
    case FillError::PixelsOnly:
      return "fill.pixels.only";
    case FillError::Failed:
      break;
  }
  return "op.failed";
}

// red, green, blue (x 255), the two texture features, alpha (0..1). Distances compare the first
// five; votes carry all six.
using Feature = std::array<float, 6>;

struct Level {
  std::vector<Feature> image;
  // Features 0..4 of every pixel packed five to a pixel (and a few zeros after the last), the
  // form the patch distances read: a window row is one run of floats. Kept equal to the image.
  std::vector<float> compare;
  std::vector<std::uint8_t> hole;    // 1 = to be filled
  std::vector<std::uint8_t> source;  // 1 = may be copied from
  // Every pixel whose 7 x 7 patch overlaps the hole, ascending, and each pixel's place among
  // them (-1 when not a target).
  std::vector<std::uint32_t> targets;
  std::vector<std::int32_t> target_of;
  std::vector<std::uint8_t> centre_ok;  // a patch may be copied from here
  std::vector<std::uint32_t> centres;   // ascending indices where centre_ok is 1
  std::uint32_t width = 0, height = 0;
};

// The matched source patch centre of every target (in the order of targets) and its distance.
struct NearestField {
  std::vector<std::uint32_t> nnf;
  std::vector<float> dist;
};

// ---- mask operations of the levels ----

// 1 where the 7 x 7 square around a pixel (clipped) holds a byte equal to 1.
std::vector<std::uint8_t> dilate3(std::span<const std::uint8_t> mask, std::uint32_t w,
                                  std::uint32_t h);
// 1 where a whole 7 x 7 patch of source lies around the pixel, 3 pixels inside the border.
std::vector<std::uint8_t> patch_centres(std::span<const std::uint8_t> source, std::uint32_t w,
                                        std::uint32_t h);
bool any_set(std::span<const std::uint8_t> mask);

struct Halved {
  std::vector<std::uint8_t> hole, source;
  std::uint32_t width = 0, height = 0;
};
// The masks of the next coarser level: a coarse pixel is hole when any pixel of the 3 x 3
// window around its finer twin is, and source when none is hole and all are source.
Halved halve_masks(std::span<const std::uint8_t> hole, std::span<const std::uint8_t> source,
                   std::uint32_t w, std::uint32_t h);

// For each pixel, the average of the valid samples inside the window from x - r1 to x + r2 and y -
// r1 to y + r2, clipped to the plane; 0 if none are valid. Samples are (valid, value) pairs.
std::vector<float> masked_box_mean(std::span<const std::pair<std::uint8_t, float>> samples,
                                   std::uint32_t w, std::uint32_t h, std::uint32_t r1,
                                   std::uint32_t r2);

// Floats of `compare` per pixel and after the last pixel.
inline constexpr std::size_t COMPARE_STRIDE = 5, COMPARE_TAIL = 8;
// Makes `compare` hold the image's features again (all of them, or pixel i alone).
void refresh_compare(Level& level);
inline void refresh_compare(Level& level, std::size_t i) {
  for (std::size_t c = 0; c < COMPARE_STRIDE; ++c)
    level.compare[i * COMPARE_STRIDE + c] = level.image[i][c];
}

Level build_level(std::vector<Feature> image, std::vector<std::uint8_t> hole,
                  std::vector<std::uint8_t> source, std::uint32_t w, std::uint32_t h);
// One pixel of the next coarser level (width `coarse_width`): weighted colours and alpha of the
// non-hole pixels around its finer twin, the twin's own texture features.
Feature reduce_pixel(const Level& finer, std::uint32_t coarse_width, std::uint32_t index);

// The chessboard depth of the hole: the largest distance of a hole pixel to a non-hole pixel.
std::uint32_t hole_depth(std::span<const std::uint8_t> hole, std::uint32_t w, std::uint32_t h);
// Levels a hole of that depth asks for: the coarsest hole stays under about 14 pixels deep.
std::uint32_t wanted_levels(std::uint32_t depth);

// The pyramid, finest first. Call it only when the hole holds a 1 and the source a patch centre.
std::vector<Level> build_pyramid(std::uint32_t w, std::uint32_t h,
                                 std::span<const raster::Rgba> pixels,
                                 std::span<const std::uint8_t> hole,
                                 std::span<const std::uint8_t> source);

// ---- search and vote ----

// Mean squared difference of features 0..4 over the target's 7 x 7 window (clipped to the
// level) against the same offsets around centre `c`; +inf as soon as a row's running sum passes
// bound x count. The masked form compares only window pixels whose mask byte is 0 (0 when none).
float patch_distance(const Level& level, std::uint32_t p, std::uint32_t c, float bound);
float patch_distance_masked(const Level& level, std::span<const std::uint8_t> mask, std::uint32_t p,
                            std::uint32_t c, float bound);

// Random-search window half-sizes of a level, largest first.
std::vector<std::int32_t> search_radii(std::uint32_t w, std::uint32_t h);
// The first target of every band (runs of 32 rows counted from the first target's row).
std::vector<std::size_t> band_starts(const Level& level);

// Ten iterations of propagation and random search over every target, bands in parallel.
void search_pass(const Level& level, NearestField& field,
                 std::optional<std::span<const std::uint8_t>> mask, std::uint64_t seed);
// Rebuilds the listed pixels from the patches over them (weighted, or the best one); returns
// the mean absolute colour change on the 0..255 scale.
float vote(Level& level, const NearestField& field, std::span<const std::uint32_t> list,
           std::optional<std::span<const std::uint8_t>> mask, bool best);

// ---- the core ----

inline constexpr std::uint64_t SEED_STEP = 0xD6E8FEB86659FD93ull;
inline constexpr std::uint64_t SEED_TAG = 0x5EED;

std::uint64_t splitmix64(std::uint64_t s);
// xorshift 13/7/17 from a splitmix64 start (never 0).
struct Random {
  std::uint64_t state;
  explicit Random(std::uint64_t seed) : state(splitmix64(seed) | 1) {}
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// Fills the hole of a w x h rectangle from its source: the filled RGBA of every pixel, or
// NoSelection / NoSource. Polls the current job (a cancel still gives a whole plane) and
// reports progress to it.
std::expected<std::vector<raster::Rgba>, FillError> fill_planes(
    std::uint32_t w, std::uint32_t h, std::span<const raster::Rgba> pixels,
    std::span<const std::uint8_t> hole, std::span<const std::uint8_t> source);

}  // namespace inpaint
