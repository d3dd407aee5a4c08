// The neutral measurement of the white balance. Its camera path is the camera colour model's white
// search, so it is defined beside that model: the white balance conversions stay below camera
// colour, which builds on them.
#include <algorithm>
#include <cmath>

#include "camcolor/mod.hpp"
#include "whitebalance.hpp"

namespace whitebalance {

namespace {
color::Rgb xyz_of_white(const Xy& w) {
  return {w.x / w.y, 1.0f, (1.0f - w.x - w.y) / w.y};
}
}  // namespace

Neutral white_from_neutral(const camcolor::CameraColor* camera, const color::Rgb& rgb,
                           float current_temperature, float current_tint) {
  if (camera != nullptr) {
    const auto& w = camera->white_gains;
    const color::Rgb q = {rgb[0] / w[0], rgb[1] / w[1], rgb[2] / w[2]};
    if (!(q[0] > 0.0f && q[1] > 0.0f && q[2] > 0.0f)) return {};
    const float m = std::max({q[0], q[1], q[2]});
    if (!std::isfinite(m)) return {};
    const auto [x, y] = camcolor::white_xy(*camera, {q[0] / m, q[1] / m, q[2] / m});
    return {true, {x, y}};
  }

  // The image is linear ProPhoto, already adapted from the current white to D50: undo that
  // adaptation in cone space to find the light the patch was grey under.
  const color::Mat3 b{BRADFORD};
  const color::Mat3 b_inv{BRADFORD_INV};
  const color::Rgb xyz = color::space_info(color::WorkingSpace::ProPhoto).to_xyz.apply(rgb);
  const color::Rgb cone = b.apply(xyz);
  if (!(cone[0] > 0.0f && cone[1] > 0.0f && cone[2] > 0.0f)) return {};

  const Xy cw = xy_from_temperature_tint(current_temperature, current_tint);
  const color::Rgb cone_w = b.apply(xyz_of_white(cw));
  color::Rgb scene{};
  for (std::size_t i = 0; i < 3; ++i) scene[i] = cone[i] * cone_w[i] / D50_CONE[i];

  const color::Rgb xyz_s = b_inv.apply(scene);
  const float s = xyz_s[0] + xyz_s[1] + xyz_s[2];
  if (!(s > 1e-12f) || !std::isfinite(s)) return {};
  const float x = xyz_s[0] / s;
  const float y = xyz_s[1] / s;
  if (!(x > 0.0f && y > 0.0f && x + y < 1.0f)) return {};
  return {true, {x, y}};
}

}  // namespace whitebalance
