// Demosaicing for X-Trans sensors (a 6 x 6 colour pattern). Because the distance to the closest
// green and to the closest pixel of the same colour changes from site to site, both are tabulated
// for every pattern position and direction, and every ratio is guided by a luminance plane built
// from local colour means. At red and blue sites, green blends four directional estimates weighted
// by distance, using gradient activity and how consistent the colour differences are. Red and blue
// are then computed as ratios to green from every pixel of their colour within a 7 x 7 window.
// Passes run row-parallel and may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "demosaic/plane.hpp"

namespace demosaic {

// The one set of tuning values of the X-Trans demosaic.
struct XtransParams {
  unsigned radius = 3;                // half-size of the chroma window (7 by 7)
  float gradient_exponent = 2.0f;     // on the gradient activity in the direction weight
  float chroma_damping = 0.2f;        // luminance share in the chroma weights
  float consistency_exponent = 1.0f;  // on the colour-difference consistency
  float luminance_share = 0.01f;      // luminance share in the consistency term
};

// (dx, dy): horizontal, vertical, main diagonal, anti-diagonal, in this order.
struct Direction {
  int dx = 0, dy = 0;
};
inline constexpr std::array<Direction, 4> DIRECTIONS = {Direction{1, 0}, Direction{0, 1},
                                                        Direction{1, 1}, Direction{1, -1}};

// Step counts (1..3, 0 for none within three steps) to the nearest pixel looked for, along and
// against one direction.
struct Steps {
  std::uint8_t forward = 0, backward = 0;
  bool operator==(const Steps&) const = default;
};

// Per pattern position (row * 6 + column) and direction: the nearest green and the nearest
// pixel of the position's own colour.
struct XtransTables {
  std::array<std::array<Steps, 4>, 36> green{};
  std::array<std::array<Steps, 4>, 36> same{};
};

struct Neighbour {
  int dx = 0, dy = 0;
  float distance = 0;
};

// Per pattern position: the red and the blue pixels of the 7 by 7 window other than the centre,
// in order of dy, then dx.
struct XtransNeighbours {
  std::array<std::vector<Neighbour>, 36> red, blue;
};

// (mean red + 2 mean green + mean blue) / 4 over the 3 by 3 window, else the 5 by 5 one, else 0.
Plane luminance_plane(const Plane& c, std::size_t w, std::size_t h, const Cfa& cfa);
XtransTables xtrans_tables(const Cfa& cfa);
XtransNeighbours xtrans_neighbours(const Cfa& cfa, const XtransParams& params = {});

// Box-summed gradient activity along direction d.
Plane xtrans_gradient(const Plane& c, const Plane& lum, std::size_t w, std::size_t h,
                      const Cfa& cfa, const XtransTables& tables, unsigned d);
// Green at red and blue sites from the nearest greens along d; NaN where there is none.
Plane xtrans_estimate(const Plane& c, const Plane& lum, std::size_t w, std::size_t h,
                      const Cfa& cfa, const XtransTables& tables, unsigned d);
// How much the estimate of one direction counts; 0 where it is not used.
Plane xtrans_weight(const Plane& c, const Plane& lum, const Plane& gradient, const Plane& estimate,
                    std::size_t w, std::size_t h, const Cfa& cfa, const XtransParams& params = {});
// c with green at red and blue sites: the weighted mean of the defined estimates, else Y.
Plane xtrans_green(const Plane& c, const Plane& lum, const std::array<Plane, 4>& estimates,
                   const std::array<Plane, 4>& weights, std::size_t w, std::size_t h,
                   const Cfa& cfa);
// Every pixel's triple: chroma from the 7 by 7 window inside, border fill in the outer twelve.
RgbPlane xtrans_chroma(const Plane& c, const Plane& green, const Plane& lum, std::size_t w,
                       std::size_t h, const Cfa& cfa, const XtransNeighbours& neighbours,
                       const XtransParams& params = {});

// The whole demosaic. The caller guarantees sides of at least 16 and a plane of w x h.
RgbPlane xtrans(Plane c, std::size_t w, std::size_t h, const Cfa& cfa);

}  // namespace demosaic
