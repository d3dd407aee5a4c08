// Lanczos resampling: the three-lobe weight tables of every change of pixel size and the resize
// of a float RGBA raster on alpha-weighted colour. All arithmetic is single precision.
//
// Callable from any thread; a resize runs on the calling thread's pool (inside a job, the job's own
// pool), one output tile per task, each doing both passes for its own pixels. The source is only
// read.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/mod.hpp"

namespace raster {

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

// The part `window` of resizing the `box` part of `src` to width x height, pixel for pixel what
// resample_image of a copy of the box would hold there, without copying the box or computing the
// rest of the output. The box lies inside the source and the window inside width x height; the
// result is the window's size. An unchanged size cuts the window straight out of the box.
raster::RgbaRaster resample_window(const raster::RgbaRaster& src, const raster::Rect& box,
                                   std::uint64_t width, std::uint64_t height,
                                   const raster::Rect& window);

}  // namespace raster
