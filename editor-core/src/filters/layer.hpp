// Filters on a pixel layer: one plane filter, the noise or the fringe removal over a layer's
// 16-bit RGBA pixels, with colour filtered premultiplied wherever the layer has transparency so
// that fully transparent pixels lend no colour. Also the position-hashed noise and the high-pass
// and unsharp combinations that the mask path shares. Any thread; the caller's pool.
#pragma once

#include <array>
#include <cstdint>

#include "filters/record.hpp"
#include "raster/mod.hpp"

namespace filters {

inline constexpr std::uint64_t SEED_RED = 0x165667b19e3779f9ull;  // also the mask's
inline constexpr std::uint64_t SEED_BLUE = 0x43033714daa66debull;

// The seeds of red, green and blue: one seed for all three when `mono`.
std::array<std::uint64_t, 3> noise_seeds(bool mono);

// Noise at column x, row y of the raster being filtered: uniform in -1..1, or (gaussian) close
// to a normal value of standard deviation 0.5. Depends only on the position and the seed.
float noise(std::uint64_t x, std::uint64_t y, std::uint64_t seed, bool gaussian);

// High pass and unsharp mask of an unfiltered value o and its blur b.
float high_pass(float o, float b);
float unsharp(float o, float b, float amount, float threshold);

// The layer filtered by `f` (a plane filter already scaled to the layer), as a new raster of the
// same size; the input is only read and unchanged tiles stay shared with it. Apply Image gives
// the layer back unchanged. `origin` is where the raster's first pixel lies in the image: the
// noise is a pattern of image positions, the same in a cut-out of the image as in the whole.
raster::Rgba16Raster apply_layer(const PlaneFilter& f, const raster::Rgba16Raster& pixels,
                                 std::array<std::uint64_t, 2> origin = {});

}  // namespace filters
