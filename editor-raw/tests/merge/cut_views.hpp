// Small views cut from the Canon CR2 sample as a camera turning on its tripod would see it: the
// photo, reduced, is a flat scene in front of the camera, and each view looks at it through
// K R K^-1 of a known yaw and roll, so that the views overlap and differ by rotations only. Each
// view is written as the program's own linear DNG with the CR2's make, model, colour matrix and
// neutral, an exposure time to match its brightness and the focal length the views were cut
// with, and no lens. Shared by the panorama merge tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "../../editor-core/tests/pano/scene.hpp"
#include "bracket.hpp"
#include "lensprofile/mod.hpp"

namespace merge_views {

// The views' size and focal length in pixels: a few hundred pixels, so that a merge of them is
// quick on two cores.
inline constexpr std::uint64_t WIDTH = 320, HEIGHT = 224;
inline constexpr double FOCAL = 320.0;

// The reduced CR2 as the flat scene: its white-balanced green channel averaged over 4 x 4 pixel
// blocks, seen from the camera's centre with focal length `focal`, the view axis meeting it a
// little below its middle, where the forest and the fields give the detail matching needs.
struct Source {
  std::vector<float> green;
  std::uint64_t width = 0, height = 0;
  double focal = 480.0, cx = 0.0, cy = 0.0;
  camcolor::CameraColor colour;
  camcolor::AsShot shot;
};

inline const Source* source() {
  static const std::optional<Source> s = []() -> std::optional<Source> {
    const merge_bracket::Photo* p = merge_bracket::cr2_photo();
    if (!p) return std::nullopt;
    constexpr std::uint64_t BLOCK = 4;
    Source out;
    out.width = p->width / BLOCK;
    out.height = p->height / BLOCK;
    out.green.resize(out.width * out.height);
    for (std::uint64_t y = 0; y < out.height; ++y)
      for (std::uint64_t x = 0; x < out.width; ++x) {
        float sum = 0.0f;
        for (std::uint64_t dy = 0; dy < BLOCK; ++dy)
          for (std::uint64_t dx = 0; dx < BLOCK; ++dx)
            sum += p->frame[(y * BLOCK + dy) * p->width + x * BLOCK + dx][1];
        out.green[y * out.width + x] = sum / static_cast<float>(BLOCK * BLOCK);
      }
    out.cx = static_cast<double>(out.width) / 2.0;
    out.cy = static_cast<double>(out.height) / 2.0 + 60.0;
    out.colour = p->prepared.decoded.profile->color;
    out.shot = p->prepared.shot;
    return out;
  }();
  return s ? &*s : nullptr;
}

// Bilinear sample of the source with clamped edges.
inline float sample(const Source& s, double x, double y) {
  x = std::clamp(x - 0.5, 0.0, static_cast<double>(s.width - 1));
  y = std::clamp(y - 0.5, 0.0, static_cast<double>(s.height - 1));
  const auto x0 = static_cast<std::uint64_t>(x), y0 = static_cast<std::uint64_t>(y);
  const std::uint64_t x1 = std::min(x0 + 1, s.width - 1), y1 = std::min(y0 + 1, s.height - 1);
  const auto fx = static_cast<float>(x - static_cast<double>(x0));
  const auto fy = static_cast<float>(y - static_cast<double>(y0));
  const auto at = [&](std::uint64_t xx, std::uint64_t yy) { return s.green[yy * s.width + xx]; };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
         (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// The view of a camera turned by `yaw` and rolled by `roll`, its linear values times `gain` and
// clipped at 1, averaged over 2 x 2 samples a pixel. Gray: the three channels are equal, so the
// decode measures no colour fringes and the merge has no lens work to do.
inline merge::Pixels cut(const Source& s, double yaw, double roll, float gain) {
  const pano::Mat3 r = pano_test::view_rotation(yaw, roll);
  merge::Pixels px(WIDTH * HEIGHT);
  const double half_w = static_cast<double>(WIDTH) / 2, half_h = static_cast<double>(HEIGHT) / 2;
  for (std::uint64_t y = 0; y < HEIGHT; ++y)
    for (std::uint64_t x = 0; x < WIDTH; ++x) {
      float sum = 0.0f;
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          const double u = (static_cast<double>(x) + 0.25 + 0.5 * sx - half_w) / FOCAL;
          const double v = (static_cast<double>(y) + 0.25 + 0.5 * sy - half_h) / FOCAL;
          // The ray in the world, r^T (u, v, 1), where it meets the scene's plane.
          const double dx = r[0] * u + r[3] * v + r[6];
          const double dy = r[1] * u + r[4] * v + r[7];
          const double dz = r[2] * u + r[5] * v + r[8];
          sum += sample(s, s.cx + s.focal * dx / dz, s.cy + s.focal * dy / dz);
        }
      const float g = std::min(sum * 0.25f * gain, 1.0f);
      px[y * WIDTH + x] = {g, g, g};
    }
  return px;
}

// The focal length in millimetres that the camera's crop factor turns into FOCAL pixels for a
// view, or 0 when the camera is not known.
inline float focal_mm(const Source& s) {
  const auto* cam = lensprofile::camera(s.shot.camera);
  if (!cam || !(cam->crop > 0.0f)) return 0.0f;
  return static_cast<float>(
      FOCAL * 36.0 /
      (static_cast<double>(std::max(WIDTH, HEIGHT)) * static_cast<double>(cam->crop)));
}

// The shot of a view `gain` times as bright as the CR2: as long an exposure, FOCAL's focal length
// and no lens, since the views were cut through a perfect pinhole.
inline camcolor::AsShot view_shot(const Source& s, float gain) {
  camcolor::AsShot shot = s.shot;
  shot.shutter *= gain;
  shot.focal_len = focal_mm(s);
  shot.lens.clear();
  return shot;
}

// One view as a DNG.
inline merge::Bytes view_dng(const Source& s, double yaw, double roll, float gain) {
  auto bytes = merge::encode_dng(s.colour, view_shot(s, gain), 1.0f, "", cut(s, yaw, roll, gain),
                                 WIDTH, HEIGHT, nullptr);
  return bytes ? std::move(*bytes) : merge::Bytes{};
}

}  // namespace merge_views
