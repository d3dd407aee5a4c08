#include "develop/pick.hpp"

#include <algorithm>
#include <cmath>

namespace develop {

void set_hue_from_pick(Defringe& d, float hue) {
  const auto distance = [hue](float h) {
    float diff = std::fmod(hue - h, 360.0f);
    if (diff < 0.0f) diff += 360.0f;
    return std::min(diff, 360.0f - diff);
  };
  Fringe& f = distance(d.green.hue) < distance(d.purple.hue) ? d.green : d.purple;
  // Kept within 0..360: a hue of 370 is the hue of 10, and a float rounded up to 360 is 0.
  f.hue = std::fmod(hue, 360.0f);
  if (f.hue < 0.0f) f.hue += 360.0f;
  if (f.hue >= 360.0f) f.hue = 0.0f;
  f.range = std::clamp(f.range, 30.0f, 70.0f);
  if (f.amount == 0.0f) f.amount = 60.0f;
  d.view = false;
}

}  // namespace develop
