// The develop settings of a raw photo opened for the first time.
#include <algorithm>
#include <cmath>
#include <limits>

#include "develop/mod.hpp"

namespace develop {

Develop Develop::defaults_for_raw(const RawFacts& facts) {
  Develop d;
  d.capture = 1.0f;
  d.lens_profile = true;
  d.ca_auto = true;
  d.look = Look::Standard;
  d.process = 4;
  if (facts.has_profile) {
    // Headroom above white: the lowest clip level among the channels, in stops. A NaN level
    // says nothing and is passed over; a level below 1 (clipping before white) gives none.
    float m = std::numeric_limits<float>::infinity();
    for (float c : facts.clip)
      if (!std::isnan(c)) m = std::min(m, c);
    d.highlights = std::log2(std::min(1000000.0f, std::max(1.0f, m)));
  }
  if (facts.pano) {
    // A merged panorama was corrected before merging.
    d.ca_auto = false;
    d.lens_profile = false;
  }
  if (facts.bw) {
    // A black-and-white negative has no colour fringes to measure.
    d.bw = facts.bw;
    d.ca_auto = false;
    d.lens_ca = 0.0f;
  }
  return d;
}

}  // namespace develop
