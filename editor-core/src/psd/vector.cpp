/*
 * Turns the 26-byte path records of a layer's vector mask into closed polygons in document pixels.
 * Knots are first gathered per subpath, then each cubic segment between neighbouring knots is
 * flattened, and last vector_mask_cost prices the whole result. Either limit ends in a log line
 * and an empty list, which looks the same to the caller as a mask without usable subpaths.
 */
#include "psd/vector.hpp"

#include <algorithm>
#include <cmath>

#include "hooks.hpp"

namespace psd {

namespace {

// No bounds check: the caller must make sure that at + 3 still lies inside `b`.
std::int32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
                                   std::uint32_t{b[at + 2]} << 8 | b[at + 3]);
}

struct Knot {
  selection::Point before, anchor, after;
};

}  // namespace

double vector_mask_cost(std::span<const selection::Path> polygons, std::uint64_t height) {
  const double h = static_cast<double>(height);
  double cost = 0.0;
  for (const selection::Path& p : polygons)
    for (std::size_t i = 0; i < p.size(); ++i) {
      // Clamping keeps far-off points cheap: on a canvas 100 high, an edge from y = -50 to y = 10
      // costs 4 x 10 + 1 = 41.
      const double y1 = std::clamp(static_cast<double>(p[i].y), 0.0, h);
      const double y2 = std::clamp(static_cast<double>(p[(i + 1) % p.size()].y), 0.0, h);
      cost += 4.0 * std::abs(y2 - y1) + 1.0;
    }
  return cost;
}

std::vector<selection::Path> read_vector_mask(std::span<const std::uint8_t> bytes,
                                              std::uint64_t width, std::uint64_t height) {
  if (bytes.size() >= VECTOR_MASK_MAX_BYTES) {
    hooks::log("PSD: a vector mask with too many knots was left out (damaged file?)");
    return {};
  }
  const float fx = static_cast<float>(width), fy = static_cast<float>(height);
  // Coordinates are fractions of the canvas in 8.24 fixed point, vertical first.
  auto point = [&](std::size_t at) {
    // 2^24 is 1.0, so a raw 0x00800000 is 0.5 and lands on x = 500 in a canvas 1000 wide.
    constexpr double ONE = 16777216.0;
    return selection::Point{static_cast<float>(be32(bytes, at + 4) / ONE * fx),
                            static_cast<float>(be32(bytes, at) / ONE * fy)};
  };
  std::vector<std::vector<Knot>> subpaths;
  for (std::size_t at = 0; at + PATH_RECORD <= bytes.size(); at += PATH_RECORD) {
    const unsigned selector = static_cast<unsigned>(bytes[at] << 8 | bytes[at + 1]);
    if (selector == 0 || selector == 3) {
      subpaths.emplace_back();
    } else if ((selector == 1 || selector == 2) && !subpaths.empty()) {
      subpaths.back().push_back({point(at + 2), point(at + 10), point(at + 18)});
    }
  }
  std::vector<selection::Path> out;
  for (const auto& knots : subpaths) {
    if (knots.size() < 2) continue;
    selection::Path poly;
    poly.reserve(knots.size() * CURVE_STEPS);
    for (std::size_t k = 0; k < knots.size(); ++k) {
      const Knot& a = knots[k];
      const Knot& b = knots[(k + 1) % knots.size()];
      for (std::size_t j = 0; j < CURVE_STEPS; ++j) {
        // t stops short of 1, since the segment's end is the first point of the next one.
        const float t = static_cast<float>(j) / static_cast<float>(CURVE_STEPS), u = 1.0f - t;
        const float c0 = u * u * u, c1 = 3 * u * u * t, c2 = 3 * u * t * t, c3 = t * t * t;
        poly.push_back({c0 * a.anchor.x + c1 * a.after.x + c2 * b.before.x + c3 * b.anchor.x,
                        c0 * a.anchor.y + c1 * a.after.y + c2 * b.before.y + c3 * b.anchor.y});
      }
    }
    out.push_back(std::move(poly));
  }
  const double cost = vector_mask_cost(out, height);
  // Written as a negation so that a NaN cost is refused as well.
  if (!(cost <= VECTOR_MASK_MAX_COST)) {
    hooks::log("PSD: a vector mask too complex to fill was left out (damaged file?)");
    return {};
  }
  return out;
}

}  // namespace psd
