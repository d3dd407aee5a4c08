// The parameter blocks of the read-back kernels "gather_plane", "reduce" and "histogram". The GLSL
// side is generated from them (params.hpp).
#pragma once

#include <cstdint>

#include "gpu/params.hpp"

namespace gpu {

// Every step-th texel of a plane of the given width, count of them, in row-major order.
struct GatherPrm {
  std::uint32_t width = 0;
  std::uint32_t step = 1;
  std::uint32_t count = 0;
};
GPU_PARAMS(GatherPrm, width, step, count);

// Source pixels one output pixel spans across and down.
struct ReducePrm {
  float span_x = 1.0f;
  float span_y = 1.0f;
};
GPU_PARAMS(ReducePrm, span_x, span_y);

// One pixel counted in `step` on each axis (at least 1).
struct HistogramPrm {
  float step = 1.0f;
};
GPU_PARAMS(HistogramPrm, step);

}  // namespace gpu
