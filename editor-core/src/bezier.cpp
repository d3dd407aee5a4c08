/*
 * Turns a cubic segment into points by evaluating it at even parameter steps, with the step count
 * taken from the control polygon's length.
 */
#include "bezier.hpp"

#include <algorithm>
#include <cmath>

namespace bezier {

void flatten_cubic(std::vector<Point>& out, Point p0, Point p1, Point p2, Point p3,
                   float tolerance) {
  int n = 1;
  if (!(p0 == p1 && p2 == p3)) {
    const auto dist = [](Point a, Point b) { return std::hypot(b[0] - a[0], b[1] - a[1]); };
    const double len = double(dist(p0, p1)) + dist(p1, p2) + dist(p2, p3);
    // A polygon length of 100 at tolerance 0.25 gives 400 pieces; at 0.01 the tolerance is raised
    // to 0.1, and the 1000 pieces are cut to 512.
    const double pieces = std::ceil(len / std::max(double(tolerance), 0.1));
    // NaN lengths (a handle at infinity) fall to one piece rather than to an undefined cast.
    n = pieces >= 1.0 ? static_cast<int>(std::min(pieces, double(MAX_PIECES))) : 1;
  }
  out.reserve(out.size() + static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) {
    const float t = float(k) / float(n), u = 1.0f - t;
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    out.push_back({w0 * p0[0] + w1 * p1[0] + w2 * p2[0] + w3 * p3[0],
                   w0 * p0[1] + w1 * p1[1] + w2 * p2[1] + w3 * p3[1]});
  }
}

}  // namespace bezier
