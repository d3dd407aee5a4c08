#include "defringe.hpp"

#include <algorithm>
#include <cmath>

namespace defringe {

namespace {

// h mod 360 brought into [0, 360).
float wrap_degrees(float h) {
  const float d = std::fmod(h, 360.0f);
  return d < 0.0f ? d + 360.0f : d;
}

// Distance on the hue circle; NaN stays NaN so that such a fringe never counts as nearer.
float circular_distance(float h, float hue) {
  const float d = wrap_degrees(h - hue);
  return std::isnan(d) ? d : std::min(d, 360.0f - d);
}

}  // namespace

void take_hue(Defringe& d, float hue) {
  const bool green = circular_distance(hue, d.green.hue) < circular_distance(hue, d.purple.hue);
  Fringe& f = green ? d.green : d.purple;
  f.hue = wrap_degrees(hue);
  f.range = std::clamp(f.range, 30.0f, 70.0f);
  if (f.amount == 0.0f) f.amount = 60.0f;
}

}  // namespace defringe
