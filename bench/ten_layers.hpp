// The benchmarks' layer stacks: ten pixel layers of different modes and opacities, each layer
// one shared uniform tile on the CPU, so the document costs little memory (the GPU still uploads
// and composites every pixel it is asked for); and two layers of varied pixels, every tile its
// own, the upper one multiplied onto the lower.
#pragma once

#include <cstdint>
#include <utility>

#include "document/mod.hpp"
#include "raster/build.hpp"
#include "raster/mod.hpp"

namespace bench_docs {

inline document::DocumentContent ten_layers(std::uint64_t w, std::uint64_t h,
                                            std::uint64_t count = 10) {
  document::DocumentContent d;
  d.width = w;
  d.height = h;
  for (std::uint64_t i = 0; i < count; ++i) {
    document::Layer l;
    l.id = i + 1;
    const auto v = static_cast<std::uint16_t>(6000 * (i + 1));
    l.content = document::Pixels{
        raster::new_rgba16(w, h, {v, static_cast<std::uint16_t>(65535 - v), 30000, 50000})};
    l.blend = static_cast<document::BlendMode>((i * 3) % 26);
    l.opacity = 0.5f + 0.05f * static_cast<float>(i);
    d.layers.push_back(std::move(l));
  }
  return d;
}

// Varied 16-bit pixels, alpha included, that differ from tile to tile.
inline raster::Rgba16 varied_pixel(std::uint64_t x, std::uint64_t y, std::uint64_t seed) {
  const auto h = static_cast<std::uint32_t>((x * 73856093u) ^ (y * 19349663u) ^ (seed * 83492791u));
  const auto v = static_cast<std::uint16_t>(h >> 8);
  return {v, static_cast<std::uint16_t>(v ^ 0x5a5a), static_cast<std::uint16_t>(x * 11 + y * 3),
          static_cast<std::uint16_t>(20000 + (h >> 18))};
}

inline document::Layer varied_layer(std::uint64_t w, std::uint64_t h, std::uint64_t seed) {
  document::Layer l;
  l.id = seed;
  l.content = document::Pixels{raster::build_tiles(
      w, h, raster::Rgba16{},
      [seed](std::uint64_t x, std::uint64_t y) { return varied_pixel(x, y, seed); })};
  return l;
}

// A Normal layer with a Multiply layer at 80 % opacity above it, both of varied pixels.
inline document::DocumentContent two_layer_multiply(std::uint64_t w, std::uint64_t h) {
  document::DocumentContent d;
  d.width = w;
  d.height = h;
  d.layers.push_back(varied_layer(w, h, 1));
  document::Layer top = varied_layer(w, h, 2);
  top.blend = document::BlendMode::Multiply;
  top.opacity = 0.8f;
  d.layers.push_back(std::move(top));
  return d;
}

}  // namespace bench_docs
