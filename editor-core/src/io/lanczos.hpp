// Lanczos resampling: the three-lobe weight tables of every change of pixel size and the resize
// of a float RGBA raster on alpha-weighted colour. All arithmetic is single precision.
//
// Callable from any thread; both passes of a resize run on the calling thread's pool (inside a
// job, the job's own pool). The source is only read.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/mod.hpp"

namespace io {

// One output position: the first contributing source position and the normalised weights of
// first, first + 1, ...
struct ResampleWeight {
  std::uint64_t first = 0;
  std::vector<float> weights;
};
using ResampleWeights = std::vector<ResampleWeight>;

// The weights of m output positions over n source positions (n >= 1).
ResampleWeights lanczos_weights(std::uint64_t n, std::uint64_t m);

// A new raster of width x height. A zero side on either end, or an unchanged size, gives a copy
// sharing the source's tiles. Output tiles not started when the current job is cancelled stay
// transparent.
raster::RgbaRaster resample_image(const raster::RgbaRaster& src, std::uint64_t width,
                                  std::uint64_t height);

}  // namespace io
