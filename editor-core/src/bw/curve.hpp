// The mixer as a curve over hue: its value at any hue, for the conversion of every pixel and for
// the panel that draws and edits the curve. Pure; any thread.
#pragma once

#include <span>

#include "bw.hpp"

namespace bw {

// The curve through `points` (sorted by hue, as mix_points gives them) at `hue` degrees:
// half-cosine steps between neighbouring points, the last segment wrapping round to the first;
// -100..100. No points: 0.
float mix_curve_value(std::span<const MixPoint> points, float hue);
// The same for a record's own points.
float mix_curve_value(const Bw& b, float hue);

}  // namespace bw
