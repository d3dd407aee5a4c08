// The benchmarks' layer stack: ten pixel layers of different modes and opacities. Each layer is
// one shared uniform tile on the CPU, so the document costs little memory; the GPU still uploads
// and composites every pixel it is asked for.
#pragma once

#include <cstdint>
#include <utility>

#include "document/mod.hpp"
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

}  // namespace bench_docs
