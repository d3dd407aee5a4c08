// The mixer as a curve over hue: its value at any hue, for the conversion of every pixel and for
// the panel that draws and edits the curve. Pure; any thread.
#pragma once

#include <span>

#include "bw/mod.hpp"

namespace bw {

// The curve through `points` (sorted by hue, as mix_points gives them) at `hue` degrees:
// half-cosine steps between neighbouring points, the last segment wrapping round to the first;
// -100..100. No points: 0.
float mix_curve_value(std::span<const MixPoint> points, float hue);
// The same for a record's own points.
float mix_curve_value(const Bw& b, float hue);

// How much of the curve's value at `hue` comes from the point (kind, index): the half-cosine
// weight of that point when it is one of the two around the hue, else 0.
float mix_share(std::span<const MixPoint> points, MixKind kind, std::size_t index, float hue);

// How strongly the mixer moves a colour of the given relative chroma (Oklab chroma over
// lightness), 0..1. A wider reach (positive) lets muted colours count; a narrower one (negative)
// keeps a dead zone so that only intense colours move. Greys never move.
float reach_weight(float reach, float chroma);

}  // namespace bw
