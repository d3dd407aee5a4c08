// Cubic Bézier curves cut into straight pieces, for drawing pen paths and turning them into
// selection polygons. Pure functions; any thread.
#pragma once

#include <array>
#include <vector>

namespace bezier {

using Point = std::array<float, 2>;

// Appends B(k / n) for k = 1..n of the cubic through p0..p3. A segment whose inner control
// points lie on its ends is straight and costs one piece; otherwise n follows the control
// polygon's length over the tolerance (held at 0.1 or more so that a tiny tolerance cannot
// explode the count), between 1 and 512.
void flatten_cubic(std::vector<Point>& out, Point p0, Point p1, Point p2, Point p3,
                   float tolerance);

// The most pieces one segment is cut into.
inline constexpr int MAX_PIECES = 512;

}  // namespace bezier
