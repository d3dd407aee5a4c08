// The parameter blocks of the read-back kernels "gather_plane", "reduce" and "histogram". The GLSL
// side is generated from them (params.hpp).
#pragma once

#include <cstdint>

#include "gpu/params.hpp"

namespace gpu {

// Every `step`-th pixel of a plane `w` wide, in row-major order, `count` samples in all.
struct GatherPrm {
  float w = 1.0f;
  float step = 1.0f;
  float count = 0.0f;
};
GPU_PARAMS(GatherPrm, w, step, count);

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
