// A synthetic scene around the camera and photos of it taken by a turning camera, for the
// panorama tests: overlapping coloured rectangles on the sphere (plenty of corners, as walls
// and windows give), seen through K R K^-1 of known rotations with an exact pinhole.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pano/mod.hpp"

namespace pano_test {

using pano::Mat3;

inline Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
  return m;
}

inline Mat3 transpose(const Mat3& a) {
  return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}

// Angle of the rotation that takes a to b.
inline double angle_between(const Mat3& a, const Mat3& b) {
  const Mat3 d = mul(b, transpose(a));
  return std::acos(std::clamp((d[0] + d[4] + d[8] - 1.0) / 2.0, -1.0, 1.0));
}

inline Mat3 rot_y(double t) {
  return {std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)};
}
inline Mat3 rot_z(double t) {
  return {std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1};
}
inline Mat3 rot_x(double t) {
  return {1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t)};
}

// World-to-camera rotation of a camera turned by `yaw` about the vertical and rolled by `roll`
// about its viewing axis.
inline Mat3 view_rotation(double yaw, double roll) {
  return transpose(mul(rot_y(yaw), rot_z(roll)));
}

// Homography between centred coordinates of photo a and photo b for rotations ra, rb and one
// focal length: K rb ra^T K^-1.
inline Mat3 true_homography(const Mat3& ra, const Mat3& rb, double f) {
  const Mat3 k{f, 0, 0, 0, f, 0, 0, 0, 1};
  const Mat3 ki{1 / f, 0, 0, 0, 1 / f, 0, 0, 0, 1};
  Mat3 h = mul(mul(k, mul(rb, transpose(ra))), ki);
  for (double& v : h) v /= h[8];
  return h;
}

inline pano::Point apply(const Mat3& h, pano::Point p) {
  const double w = h[6] * p.x + h[7] * p.y + h[8];
  return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

// Round-to-nearest-even half-precision bits of a float in the range the scenes use.
inline std::uint16_t to_half(float v) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const float a = std::fabs(v);
  if (a >= 65520.0f) return static_cast<std::uint16_t>(sign | 0x7C00u);
  if (a < 6.103515625e-05f) {
    // Subnormal: a multiple of 2^-24, rounded to even by nearbyint.
    const float q = std::nearbyint(a * 16777216.0f);
    return static_cast<std::uint16_t>(sign | static_cast<std::uint32_t>(q));
  }
  const std::uint32_t ab = bits & 0x7FFFFFFFu;
  std::uint32_t e = (ab >> 23) - 112u, m = ab & 0x7FFFFFu;
  std::uint32_t half = (e << 10) | (m >> 13);
  const std::uint32_t rest = m & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<std::uint16_t>(sign | half);
}

struct Rect {
  double lon0, lat0, lon1, lat1;
  std::array<float, 3> colour;
  double fx, fy, phase;  // a wave across the rectangle, so that corners look unlike each other
};

// Rectangles in longitude and latitude (radians), later ones painted over earlier ones, over a
// softly shaded ground.
class Scene {
 public:
  explicit Scene(std::uint64_t seed = 7, int count = 900) {
    std::uint64_t s = seed * 2654435761u + 1;
    auto next = [&] {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < count; ++i) {
      const double lon = -2.2 + 4.4 * next(), lat = -0.9 + 1.8 * next();
      const double w = 0.015 + 0.09 * next(), h = 0.015 + 0.09 * next();
      const float g = static_cast<float>(0.05 + 0.9 * next());
      const std::array<float, 3> c{g * static_cast<float>(0.7 + 0.6 * next()), g,
                                   g * static_cast<float>(0.7 + 0.6 * next())};
      const double fx = 20 + 60 * next(), fy = 20 + 60 * next(), phase = 6.2831853 * next();
      rects_.push_back({lon, lat, lon + w, lat + h, c, fx, fy, phase});
    }
    buckets_.resize(BUCKETS);
    for (std::size_t i = 0; i < rects_.size(); ++i) {
      const int b0 = bucket(rects_[i].lon0), b1 = bucket(rects_[i].lon1);
      for (int b = b0; b <= b1; ++b) buckets_[static_cast<std::size_t>(b)].push_back(i);
    }
  }

  std::array<float, 3> colour(double lon, double lat) const {
    const float ground = static_cast<float>(0.35 + 0.1 * std::sin(3 * lon) * std::cos(2 * lat));
    std::array<float, 3> c{ground, ground, ground};
    for (std::size_t i : buckets_[static_cast<std::size_t>(bucket(lon))]) {
      const Rect& r = rects_[i];
      if (lon >= r.lon0 && lon < r.lon1 && lat >= r.lat0 && lat < r.lat1) {
        const float wave =
            static_cast<float>(1.0 + 0.3 * std::sin(r.fx * lon + r.fy * lat + r.phase));
        c = {r.colour[0] * wave, r.colour[1] * wave, r.colour[2] * wave};
      }
    }
    return c;
  }

  // Colour seen along a world direction.
  std::array<float, 3> along(double x, double y, double z) const {
    const double lon = std::atan2(x, z);
    const double lat = std::atan2(y, std::hypot(x, z));
    return colour(lon, lat);
  }

 private:
  static constexpr int BUCKETS = 256;
  static int bucket(double lon) {
    const int b = static_cast<int>(std::floor((lon + 3.2) / 6.4 * BUCKETS));
    return std::clamp(b, 0, BUCKETS - 1);
  }
  std::vector<Rect> rects_;
  std::vector<std::vector<std::size_t>> buckets_;
};

// The photo a camera of rotation r (world to camera) and focal f sees, w x h pixels, averaged
// over 2 x 2 samples per pixel and scaled by `exposure`.
inline pano::PanoPhoto render(const Scene& scene, const Mat3& r, double f, std::uint64_t w,
                              std::uint64_t h, float exposure = 1.0f) {
  pano::PanoPhoto p;
  p.width = w;
  p.height = h;
  p.clip = 1.0f;
  p.pixels.resize(w * h * 3);
  const double cx = static_cast<double>(w) / 2, cy = static_cast<double>(h) / 2;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      std::array<float, 3> sum{};
      for (int sy = 0; sy < 2; ++sy) {
        for (int sx = 0; sx < 2; ++sx) {
          const double px = static_cast<double>(x) + 0.25 + 0.5 * sx;
          const double py = static_cast<double>(y) + 0.25 + 0.5 * sy;
          const double cxr = (px - cx) / f, cyr = (py - cy) / f;
          // World ray: r^T (cxr, cyr, 1).
          const double dx = r[0] * cxr + r[3] * cyr + r[6];
          const double dy = r[1] * cxr + r[4] * cyr + r[7];
          const double dz = r[2] * cxr + r[5] * cyr + r[8];
          const auto c = scene.along(dx, dy, dz);
          for (int k = 0; k < 3; ++k)
            sum[static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(k)];
        }
      }
      for (int k = 0; k < 3; ++k)
        p.pixels[(y * w + x) * 3 + static_cast<std::size_t>(k)] =
            to_half(std::min(sum[static_cast<std::size_t>(k)] * 0.25f * exposure, 1.0f));
    }
  }
  return p;
}

// The working copy of a photo no larger than 1600 a side: one pixel per pixel.
inline pano::WorkImage work_of(const pano::PanoPhoto& p) {
  pano::WorkImage w;
  w.width = p.width;
  w.height = p.height;
  w.linear.resize(p.width * p.height);
  w.gamma.resize(p.width * p.height);
  for (std::size_t i = 0; i < w.linear.size(); ++i) {
    const float r = pano::half_to_float(p.pixels[i * 3]);
    const float g = pano::half_to_float(p.pixels[i * 3 + 1]);
    const float b = pano::half_to_float(p.pixels[i * 3 + 2]);
    w.linear[i] = (r + 2 * g + b) * 0.25f;
    w.gamma[i] = std::pow(std::max(w.linear[i], 0.0f), 0.45454544f);
  }
  return w;
}

}  // namespace pano_test
