// Pulls small versions of GPU images back to the CPU. gather_plane takes a sparse sample of a plane
// for statistics, roughly 200,000 to 400,000 values regardless of the plane's size; reduce shrinks
// an image with exact area weighting. Every call creates its own textures and buffers and frees
// them before it returns. Matching CPU versions produce the same numbers for tests and checks.
//
// Call from worker threads; each call waits for the GPU to finish.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "gpu/mod.hpp"
#include "raster/mod.hpp"

namespace gpu {

inline constexpr std::uint64_t GATHER_SAMPLES = 200'000;

// For a plane of n pixels: every `step`-th pixel, `count` samples.
struct GatherLayout {
  std::uint64_t step = 1, count = 0;
};
GatherLayout gather_layout(std::uint64_t n);

// The first channel of every step-th pixel of `plane`, in row-major order from pixel 0.
std::expected<std::vector<float>, GpuError> gather_plane(const ContextRef& c, const Texture& plane);
// The twin over the plane's values in row-major order.
std::vector<float> gather_plane_cpu(std::span<const float> plane);

// `source` reduced to width x height: each output pixel the opacity-weighted mean of the
// source pixels under it (weighted by the part of each that it covers), alpha the covered part.
std::expected<raster::RgbaRaster, GpuError> reduce(const ContextRef& c, std::uint64_t width,
                                                   std::uint64_t height, const Texture& source);
// The twin over row-major RGBA pixels of sw x sh.
std::vector<raster::Rgba> reduce_cpu(std::span<const raster::Rgba> source, std::uint64_t sw,
                                     std::uint64_t sh, std::uint64_t width, std::uint64_t height);

}  // namespace gpu
