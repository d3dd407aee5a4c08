// The develop colour transform: decoded camera samples to linear ProPhoto RGB with a chosen white
// balanced to the ProPhoto white. A plain value record of 21 floats; any thread.
#pragma once

#include <array>

namespace camcolor {

struct Transform {
  std::array<float, 3> gains{1.0f, 1.0f, 1.0f};  // decoded samples to balanced camera RGB
  // Rows: balanced camera RGB to linear ProPhoto.
  std::array<std::array<float, 3>, 3> matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // Rows: the contribution of the root terms; all zero unless the camera has a built-in spectral
  // calibration.
  std::array<std::array<float, 3>, 3> roots{};

  // k = c × gains; with p = max(k, 0) (NaN counting 0) and the roots
  // q = (√(p_r p_g), √(p_g p_b), √(p_r p_b)), the result is matrix × k + roots × q.
  std::array<float, 3> apply(const std::array<float, 3>& c) const;

  friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace camcolor
