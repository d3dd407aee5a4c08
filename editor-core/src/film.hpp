// Film characteristic curves as short lists of points and how they are read: a monotone cubic
// through every point that holds its end values and never overshoots, and the fast log10 the
// per-pixel film and scan paths use (their tables are built for this approximation).
// Pure functions, callable from any thread.
#pragma once

#include <span>

namespace film {

struct CurvePoint {
  float x = 0.0f;
  float y = 0.0f;
};

// The curve's value at x: the end values beyond the ends, each point's own value at it, monotone
// cubic Hermite in between (harmonic-mean slopes, 0 where neighbouring secants disagree in
// sign). The points rise strictly in x; the list is not empty.
float curve_at(std::span<const CurvePoint> curve, float x);

// log10 of a positive normal float from its binary exponent and a polynomial in its mantissa;
// within about 1e-5 of the true value.
float fast_log10(float v);

// ln(1 + e^v), and v itself above 20 where the two agree in single precision.
float softplus(float v);

}  // namespace film
