/*
 * Carries image sizes and points through a list of geometry steps. geometry_sizes records the size
 * before and after each step; point_from_source applies the steps first to last using those sizes,
 * and point_to_source_in undoes them last to first. Both take a straighten crop's frame from
 * crop_frame, so they agree on its snapped centre. Coordinates are continuous, with pixel edges at
 * whole numbers, which is why a flip is W - x and not W - 1 - x.
 */
#include "raw/geometry.hpp"

#include <algorithm>
#include <cmath>

#include "num.hpp"

namespace raw {

namespace {

using develop::Crop;
using develop::CropTo;
using develop::Flip;
using develop::Rotate;
using develop::Scale;
using develop::Shift;
using develop::Warp;

// Rounds half away from zero and saturates into 0..u64 max (NaN gives 0).
std::uint64_t round_size(double v) {
  return num::sat_cast<std::uint64_t>(num::round_half_away(v));
}

// Keeps a size from reaching 0, so that the division by a resize's target size in
// point_to_source_in stays defined.
std::uint64_t at_least_1(std::uint64_t v) {
  return std::max<std::uint64_t>(v, 1);
}

// A straightening crop without rotation is snapped to whole pixels, so that it cuts exactly
// along pixel edges.
struct CropFrame {
  // The centre lies in the old image's coordinates; wc and hc are the new image's whole-pixel
  // size; c and s are the cosine and sine of the angle in radians.
  double cx, cy, wc, hc, c, s;
};
CropFrame crop_frame(const CropTo& t) {
  const double wc = static_cast<double>(at_least_1(round_size(t.width)));
  const double hc = static_cast<double>(at_least_1(round_size(t.height)));
  double cx = t.center[0], cy = t.center[1];
  // Snaps the left and top edges, not the centre, since an odd size needs a centre on a half
  // pixel. With centre 10.3 and width 5, the left edge 7.8 becomes 8 and the centre 10.5.
  if (t.angle == 0.0f) {
    cx = std::round(cx - wc / 2) + wc / 2;
    cy = std::round(cy - hc / 2) + hc / 2;
  }
  const double a = t.angle;
  return {cx, cy, wc, hc, std::cos(a), std::sin(a)};
}

// Expanded along the first row. It equals the det that point_from_source gets from its adjugate,
// so both directions refuse the same singular warps.
double determinant(const std::array<double, 9>& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

}  // namespace

std::vector<Size> geometry_sizes(std::span<const develop::GeomOp> ops, std::uint64_t width,
                                 std::uint64_t height) {
  std::vector<Size> out;
  out.reserve(ops.size() + 1);
  Size s{width, height};
  out.push_back(s);
  for (const develop::GeomOp& op : ops) {
    if (std::holds_alternative<Rotate>(op)) {
      s = {s.second, s.first};
    } else if (const auto* c = std::get_if<Crop>(&op)) {
      s = {at_least_1(c->width), at_least_1(c->height)};
    } else if (const auto* t = std::get_if<CropTo>(&op)) {
      s = {at_least_1(round_size(t->width)), at_least_1(round_size(t->height))};
    } else if (const auto* k = std::get_if<Scale>(&op)) {
      s = {at_least_1(k->width), at_least_1(k->height)};
    }
    // Flips, shifts and warps match no branch and repeat the current size, so entry i stays the
    // size before step i.
    out.push_back(s);
  }
  return out;
}

std::optional<std::array<float, 2>> point_from_source(std::span<const develop::GeomOp> ops,
                                                      std::uint64_t width, std::uint64_t height,
                                                      std::array<float, 2> p) {
  const auto sizes = geometry_sizes(ops, width, height);
  double x = p[0], y = p[1];
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const double W = static_cast<double>(sizes[i].first), H = static_cast<double>(sizes[i].second);
    const develop::GeomOp& op = ops[i];
    if (const auto* r = std::get_if<Rotate>(&op)) {
      const double ox = x;
      // In a 6 x 4 image the point (1, 1) turns clockwise to (3, 1) and counter-clockwise to (1,
      // 5). The old x is kept in ox because x is overwritten first.
      if (r->clockwise) {
        x = H - y;
        y = ox;
      } else {
        x = y;
        y = W - ox;
      }
    } else if (const auto* f = std::get_if<Flip>(&op)) {
      if (f->horizontal)
        x = W - x;
      else
        y = H - y;
    } else if (const auto* c = std::get_if<Crop>(&op)) {
      x -= static_cast<double>(c->x);
      y -= static_cast<double>(c->y);
    } else if (const auto* t = std::get_if<CropTo>(&op)) {
      const CropFrame fr = crop_frame(*t);
      const double dx = x - fr.cx, dy = y - fr.cy;
      // Turns the offset from the crop's centre by minus the angle, then moves the origin from the
      // centre to the new top-left corner.
      x = fr.c * dx + fr.s * dy + fr.wc / 2;
      y = -fr.s * dx + fr.c * dy + fr.hc / 2;
    } else if (const auto* s = std::get_if<Shift>(&op)) {
      x += static_cast<double>(s->dx);
      y += static_cast<double>(s->dy);
    } else if (const auto* w = std::get_if<Warp>(&op)) {
      const auto& m = w->matrix;
      // The matrix maps the new image to the old one; going forward needs its inverse, taken as
      // the adjugate over the determinant.
      const double a00 = m[4] * m[8] - m[5] * m[7], a01 = m[2] * m[7] - m[1] * m[8],
                   a02 = m[1] * m[5] - m[2] * m[4];
      const double a10 = m[5] * m[6] - m[3] * m[8], a11 = m[0] * m[8] - m[2] * m[6],
                   a12 = m[2] * m[3] - m[0] * m[5];
      const double a20 = m[3] * m[7] - m[4] * m[6], a21 = m[1] * m[6] - m[0] * m[7],
                   a22 = m[0] * m[4] - m[1] * m[3];
      const double det = m[0] * a00 + m[1] * a10 + m[2] * a20;
      // The negated comparison also refuses a NaN determinant, which a plain "less than" would let
      // through.
      if (!(std::abs(det) >= 1e-14)) return std::nullopt;
      // The determinant would cancel out in u / q, but without this division a negative one would
      // flip the sign of q and spoil the test below.
      const double u = (a00 * x + a01 * y + a02) / det;
      const double v = (a10 * x + a11 * y + a12) / det;
      const double q = (a20 * x + a21 * y + a22) / det;
      if (!(q > 1e-9)) return std::nullopt;
      x = u / q;
      y = v / q;
    } else if (const auto* k = std::get_if<Scale>(&op)) {
      // Scales by new width over old, so going from 400 to 100 wide takes x = 200 to 50. The max
      // avoids dividing by zero for an empty source.
      x = x * static_cast<double>(k->width) / std::max(W, 1.0);
      y = y * static_cast<double>(k->height) / std::max(H, 1.0);
    }
  }
  return std::array<float, 2>{static_cast<float>(x), static_cast<float>(y)};
}

std::optional<std::array<double, 2>> point_to_source_in(std::span<const develop::GeomOp> ops,
                                                        std::span<const Size> sizes,
                                                        std::array<double, 2> p) {
  double x = p[0], y = p[1];
  // The decrement sits in the condition so that the body sees the last index down to 0 without the
  // unsigned counter wrapping inside it.
  for (std::size_t j = ops.size(); j-- > 0;) {
    // Undoing a step needs the size before it, which is entry j. A list that is too short falls
    // back to 1 x 1 instead of being read past its end.
    const Size before = j < sizes.size() ? sizes[j] : Size{1, 1};
    const double W = static_cast<double>(before.first), H = static_cast<double>(before.second);
    const develop::GeomOp& op = ops[j];
    if (const auto* r = std::get_if<Rotate>(&op)) {
      const double ox = x;
      if (r->clockwise) {
        x = y;
        y = H - ox;
      } else {
        x = W - y;
        y = ox;
      }
    } else if (const auto* f = std::get_if<Flip>(&op)) {
      if (f->horizontal)
        x = W - x;
      else
        y = H - y;
    } else if (const auto* c = std::get_if<Crop>(&op)) {
      x += static_cast<double>(c->x);
      y += static_cast<double>(c->y);
    } else if (const auto* t = std::get_if<CropTo>(&op)) {
      const CropFrame fr = crop_frame(*t);
      const double ux = x - fr.wc / 2, uy = y - fr.hc / 2;
      // Turns by plus the angle, the transpose of the matrix used going forward, and returns to
      // the old image's centre.
      x = fr.cx + fr.c * ux - fr.s * uy;
      y = fr.cy + fr.s * ux + fr.c * uy;
    } else if (const auto* s = std::get_if<Shift>(&op)) {
      x -= static_cast<double>(s->dx);
      y -= static_cast<double>(s->dy);
    } else if (const auto* w = std::get_if<Warp>(&op)) {
      const auto& m = w->matrix;
      // A singular warp has no forward mapping, so it maps nothing back either.
      if (!(std::abs(determinant(m)) >= 1e-14)) return std::nullopt;
      // The stored matrix already maps new to old, so it is applied as it is. This q is the
      // reciprocal of the forward one, so the two have the same sign.
      const double q = m[6] * x + m[7] * y + m[8];
      if (!(q > 1e-9)) return std::nullopt;
      const double u = (m[0] * x + m[1] * y + m[2]) / q;
      const double v = (m[3] * x + m[4] * y + m[5]) / q;
      x = u;
      y = v;
    } else if (const auto* k = std::get_if<Scale>(&op)) {
      x = x * W / static_cast<double>(at_least_1(k->width));
      y = y * H / static_cast<double>(at_least_1(k->height));
    }
  }
  return std::array<double, 2>{x, y};
}

}  // namespace raw
