/*
 * Moves pen points and turns pen paths into polylines.
 */
#include "bezier.hpp"
#include "document/mod.hpp"

namespace document {

void PenPoint::translate(float dx, float dy) {
  // Both handles move with the anchor, which keeps the curve's shape.
  for (auto* p : {&anchor, &in, &out}) {
    (*p)[0] += dx;
    (*p)[1] += dy;
  }
}

std::vector<std::array<float, 2>> PenPath::flatten(float tolerance) const {
  std::vector<std::array<float, 2>> out;
  if (points.empty()) return out;
  out.push_back(points.front().anchor);
  const auto segment = [&](const PenPoint& a, const PenPoint& b) {
    bezier::flatten_cubic(out, a.anchor, a.out, b.in, b.anchor, tolerance);
  };
  for (std::size_t i = 1; i < points.size(); ++i) segment(points[i - 1], points[i]);
  if (closed && points.size() > 1) {
    segment(points.back(), points.front());
    // The closing curve ends on the first anchor, which already starts the list, so the repeat is
    // dropped.
    out.pop_back();
  }
  return out;
}

}  // namespace document
