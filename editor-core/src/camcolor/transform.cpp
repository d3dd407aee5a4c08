#include "camcolor/transform.hpp"

#include <cmath>

namespace camcolor {

std::array<float, 3> Transform::apply(const std::array<float, 3>& c) const {
  const std::array<float, 3> k{c[0] * gains[0], c[1] * gains[1], c[2] * gains[2]};
  std::array<float, 3> p{};
  for (int i = 0; i < 3; ++i) p[i] = k[i] > 0.0f ? k[i] : 0.0f;  // NaN fails the test: 0
  const std::array<float, 3> q{std::sqrt(p[0] * p[1]), std::sqrt(p[1] * p[2]),
                               std::sqrt(p[0] * p[2])};
  std::array<float, 3> out{};
  for (int r = 0; r < 3; ++r) {
    out[r] = matrix[r][0] * k[0] + matrix[r][1] * k[1] + matrix[r][2] * k[2] +
             (roots[r][0] * q[0] + roots[r][1] * q[1] + roots[r][2] * q[2]);
  }
  return out;
}

}  // namespace camcolor
