// Bayer demosaic: ratio-corrected directional interpolation of a period-2 mosaic plane. Green at
// red and blue sites comes from the four cardinal neighbours, corrected by a low-pass image and
// mixed by box-summed vertical and horizontal activity; the missing chroma comes from colour
// differences to green along the diagonals (red and blue sites) and along rows and columns
// (green sites). Each step below is one row-parallel pass over whole planes; a pixel outside a
// step's range keeps the value its output plane was created with. The whole demosaic runs the
// same steps fused in bands of rows, so that only three planes are whole at once (each fresh
// plane costs its pages' faults), with the same result. Any thread may call these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "demosaic/plane.hpp"

namespace demosaic {

// Box-summed activity along columns and rows: (Sv, Sh).
std::pair<Plane, Plane> gradients_vh(const Plane& c, std::size_t w, std::size_t h);
// Box-summed activity along the main and the anti-diagonal: (S1, S2).
std::pair<Plane, Plane> gradients_diagonal(const Plane& c, std::size_t w, std::size_t h);
// second / (first + second + eps) away from a three-pixel ring of 0.5: the weight of the
// direction that `first` measures.
Plane direction_weight(const Plane& first, const Plane& second, std::size_t w, std::size_t h);
// Takes the mean of the four cardinal neighbours where it is more decided than the pixel.
Plane refine_weight(const Plane& weight, std::size_t w, std::size_t h);
// 1-2-1 low-pass in both directions; the outermost ring keeps the mosaic.
Plane low_pass(const Plane& c, std::size_t w, std::size_t h);
// c with estimated green at red and blue sites.
Plane bayer_green(const Plane& c, const Plane& low, const Plane& wv, const Cfa& cfa, std::size_t w,
                  std::size_t h);
// c with blue estimated at red sites and red at blue sites.
Plane bayer_opposite(const Plane& c, const Plane& green, const Plane& wd, const Cfa& cfa,
                     std::size_t w, std::size_t h);
// The two passes' estimates at plane index i of a red or blue site inside their borders, one
// pixel alone (the passes take several side by side).
float green_estimate_at(const Plane& c, const Plane& low, const Plane& wv, std::size_t w,
                        std::size_t i);
float opposite_estimate_at(const Plane& c, const Plane& green, const Plane& wd, std::size_t w,
                           std::size_t i);

// Planes that the assembly reads.
struct BayerPlanes {
  const Plane& c;
  const Plane& green;
  const Plane& opposite;
  const Plane& wv;
  std::size_t w = 0, h = 0;
};

// |c(i+s) - c(i-s)| + |c(i) - c(i+2s)| + |c(i+s) - c(i+3s)| + eps at plane index i, step s.
float direction_cost(const Plane& c, std::size_t i, std::ptrdiff_t s);
// Green minus colour `target` carried over from the two same-coloured neighbours i - s and
// i + s, each weighted by the cost of the other side.
float colour_difference(const BayerPlanes& p, const Cfa& cfa, std::size_t i, std::ptrdiff_t s,
                        unsigned target);
// Every pixel's triple: assembled inside, border fill in the outer six pixels.
RgbPlane bayer_assemble(const BayerPlanes& p, const Cfa& cfa);

// The whole demosaic. The caller guarantees sides of at least 16 and a plane of w x h.
RgbPlane bayer(Plane c, std::size_t w, std::size_t h, const Cfa& cfa);
// The same over one block of 3 x w x h floats that holds the mosaic in its first third and takes
// green and the weight in the other two, its last pass storing every pixel straight into
// LibRaw's working image as 16-bit red, green, blue and a 0. The block has the size of the
// float image a decode makes next, which a reuse scope then lays in its pages
// (hugemem_reuse.hpp) instead of fresh ones.
void bayer_in_block(Plane& block, std::size_t w, std::size_t h, const Cfa& cfa,
                    std::uint16_t (*image)[4]);

// A value 0..1 as a 16-bit sample: times 65535, rounded half away from zero, clamped; NaN is 0.
// Inline and without the library's rounding call, three of which a pixel cost more than the rest
// of the store: below 65535 the fraction of the product is exact.
inline std::uint16_t to_u16(float v) {
  const float s = v * 65535.0f;
  if (!(s > 0.0f)) return 0;  // negative, zero or NaN
  if (s >= 65535.0f) return 65535;
  const auto whole = static_cast<std::int32_t>(s);
  return static_cast<std::uint16_t>(whole + (s - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

}  // namespace demosaic
