// The made-up camera of the tests that write the program's own DNGs: a Canon whose one
// calibration at 6504 K has a plausible colour matrix and neutral.
#pragma once

#include <string>
#include <utility>

#include "camcolor/mod.hpp"

namespace test_camera {

inline camcolor::CameraColor colour(std::string model = "EOS Test") {
  camcolor::CameraColor c;
  c.make = "Canon";
  c.model = std::move(model);
  camcolor::CameraProfile p;
  p.temperature = 6504.0f;
  p.color_matrix.m = {0.6f, -0.1f, -0.05f, -0.4f, 1.3f, 0.1f, -0.1f, 0.2f, 0.6f};
  c.profiles.push_back(p);
  c.white_gains = {0.5f, 1.0f, 0.625f};
  return c;
}

}  // namespace test_camera
