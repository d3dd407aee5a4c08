/*
 * Turns straightening settings into a 3 x 3 matrix and finds the camera angles that make lines
 * level or plumb. For the angles, mode_angles picks guides or detected segments, which become
 * weighted lines for solve_angles; that solver tries angles through rotation_homography and
 * measures the remaining tilt with residual. For the matrix, correction_transform chains the
 * automatic angles, the manual ones, aspect, scale and offset, and pixel_homography wraps the
 * result for pixel units. Both paths build on the same rotation_homography, so a change to its
 * camera model affects solved angles and rendered pictures alike. Nothing is kept between calls.
 */
#include "perspective/model.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace perspective {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double MAX_ANGLE = 0.6981317007977318;   // 40 degrees: beyond it the fit is nonsense
constexpr double AUTO_ANGLE = 0.4363323129985824;  // 25 degrees: Auto is never extreme
constexpr double DEG30 = 0.5235987755982988, DEG12 = 0.20943951023931956,
                 DEG10 = 0.17453292519943295;

using M3 = std::array<std::array<double, 3>, 3>;

M3 mul3(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return r;
}

Homography flat(const M3& m) {
  return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]};
}

double cross(std::array<double, 2> a, std::array<double, 2> b) {
  return a[0] * b[1] - a[1] * b[0];
}

// How much the corrected, scaled polygon must grow so that every frame corner lies inside it;
// 1 whenever any step of the test is not well defined.
double fill_factor(const Homography& g, double s, double ew, double eh, std::array<double, 2> o) {
  const std::array<std::array<double, 2>, 4> corners{{{-ew, -eh}, {ew, -eh}, {ew, eh}, {-ew, eh}}};
  std::array<std::array<double, 2>, 4> q{};
  for (int i = 0; i < 4; ++i) {
    const auto p = map_point(g, corners[i][0], corners[i][1]);
    if (!p) return 1.0;
    q[i] = {(*p)[0] * s, (*p)[1] * s};
  }
  std::array<std::array<double, 2>, 4> edge{};
  int sign = 0;
  for (int i = 0; i < 4; ++i) {
    const auto& a = q[i];
    const auto& b = q[(i + 1) % 4];
    edge[i] = {b[0] - a[0], b[1] - a[1]};
    // The same non-zero sign on all four edges means the origin lies strictly inside the polygon,
    // which the ray test below depends on.
    const double c = cross(a, edge[i]);
    const int si = c > 0.0 ? 1 : (c < 0.0 ? -1 : 0);
    if (si == 0 || (sign != 0 && si != sign)) return 1.0;
    sign = si;
  }
  double f = 1.0;
  for (const auto& k : corners) {
    // The offset is applied after scaling, so the polygon grows about the origin and the frame
    // corner is shifted back by o instead.
    const std::array<double, 2> d{k[0] - o[0], k[1] - o[1]};
    std::optional<double> best;
    for (int i = 0; i < 4; ++i) {
      const double den = cross(d, edge[i]);
      if (std::abs(den) < 1e-12) continue;
      // t is where the ray from the origin to the corner crosses the edge line, as a fraction of
      // the way to the corner; u is the position along that edge. A crossing at t = 0.8 means the
      // corner sticks out and the polygon must grow by 1 / 0.8 = 1.25.
      const double t = cross(q[i], edge[i]) / den;
      const double u = cross(q[i], d) / den;
      if (t > 1e-9 && u >= -1e-9 && u <= 1.000000001 && (!best || t < *best)) best = t;
    }
    if (best) f = std::max(f, 1.0 / *best);
  }
  return std::min(f, 8.0);
}

// Signed sine of the angle between the mapped line and its wanted axis, so 5 degrees off gives
// about 0.087. A line with an end behind the viewer counts as 1, the worst value, which steers the
// solver away from such angles.
double residual(const Line& l, const Homography& h) {
  const auto a = map_point(h, l.seg.x0, l.seg.y0);
  const auto b = map_point(h, l.seg.x1, l.seg.y1);
  if (!a || !b) return 1.0;
  const double dx = (*b)[0] - (*a)[0], dy = (*b)[1] - (*a)[1];
  const double len = std::max(std::hypot(dx, dy), 1e-12);
  return l.horizontal ? dy / len : dx / len;
}

// Gauss-Jordan with partial pivoting on an n x n system; false when a pivot is below 1e-15.
bool solve_small(std::array<std::array<double, 4>, 3>& a, int n) {
  for (int col = 0; col < n; ++col) {
    int piv = col;
    for (int r = col + 1; r < n; ++r)
      if (std::abs(a[r][col]) >= std::abs(a[piv][col])) piv = r;
    if (std::abs(a[piv][col]) < 1e-15) return false;
    std::swap(a[piv], a[col]);
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = a[r][col] / a[col][col];
      for (int c = col; c <= n; ++c) a[r][c] -= f * a[col][c];
    }
  }
  for (int r = 0; r < n; ++r) a[r][n] /= a[r][r];
  return true;
}

}  // namespace

// fill is not compared because at these values the mapped frame equals the frame itself and the
// fill factor comes out as 1.
bool is_neutral(const Settings& s) {
  return s.pitch == 0.0 && s.yaw == 0.0 && s.roll == 0.0 && s.vertical == 0.0f &&
         s.horizontal == 0.0f && s.rotate == 0.0f && s.aspect == 0.0f && s.scale == 100.0f &&
         s.offset_x == 0.0f && s.offset_y == 0.0f;
}

std::optional<std::array<double, 2>> map_point(const Homography& h, double x, double y) {
  const double d = h[6] * x + h[7] * y + h[8];
  // The negated comparison also refuses a NaN denominator.
  if (!(d > MIN_DENOMINATOR)) return std::nullopt;
  return std::array<double, 2>{(h[0] * x + h[1] * y + h[2]) / d, (h[3] * x + h[4] * y + h[5]) / d};
}

// With column vectors the product a * b applies b first, then a.
Homography multiply(const Homography& a, const Homography& b) {
  Homography r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}

double determinant(const Homography& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

std::optional<Homography> inverse(const Homography& m) {
  const double det = determinant(m);
  if (!(std::abs(det) >= MIN_DETERMINANT)) return std::nullopt;
  const Homography adj{
      m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
      m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
      m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
  Homography r{};
  for (int i = 0; i < 9; ++i) r[i] = adj[i] / det;
  return r;
}

Homography rotation_homography(double a0, double a1, double a2) {
  const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1),
               c2 = std::cos(a2), s2 = std::sin(a2);
  const M3 rx{{{1, 0, 0}, {0, c0, -s0}, {0, s0, c0}}};
  const M3 ry{{{c1, 0, s1}, {0, 1, 0}, {-s1, 0, c1}}};
  const M3 rz{{{c2, -s2, 0}, {s2, c2, 0}, {0, 0, 1}}};
  // The matrix acts on column vectors, so the pan a1 takes effect first, then the tilt a0, and the
  // spin a2 last.
  const M3 r = mul3(mul3(rz, rx), ry);
  constexpr std::array<double, 3> k{2.0, 2.0, 1.0};
  M3 b{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i][j] = k[i] * r[i][j] / k[j];
  if (b[2][2] > 1e-9) {
    // Shifts the image of the centre back to (0, 0). A tilt of a0 = 0.1 alone moves it to y = -2
    // tan(0.1), about -0.2, and ty adds that back.
    const double tx = -b[0][2] / b[2][2], ty = -b[1][2] / b[2][2];
    const M3 t{{{1, 0, tx}, {0, 1, ty}, {0, 0, 1}}};
    b = mul3(t, b);
  }
  return flat(b);
}

Homography correction_transform(const Settings& st, double width, double height) {
  const double hd = std::hypot(width, height) / 2.0;
  const double ew = hd > 0.0 ? (width / 2.0) / hd : 0.0, eh = hd > 0.0 ? (height / 2.0) / hd : 0.0;
  const double manual = PI / 600.0;
  const Homography m =
      rotation_homography(std::clamp(static_cast<double>(st.vertical), -100.0, 100.0) * manual,
                          std::clamp(static_cast<double>(st.horizontal), -100.0, 100.0) * manual,
                          std::clamp(static_cast<double>(st.rotate), -45.0, 45.0) * PI / 180.0);
  const Homography a = rotation_homography(st.pitch, st.yaw, st.roll);
  const Homography p = multiply(m, a);
  // Width is multiplied by q and height divided by it, so area is kept at the centre scale. Aspect
  // 100 gives q = sqrt(2^0.4), about 1.149, and changes the width to height ratio by about 1.32.
  const double q = std::sqrt(
      std::pow(2.0, std::clamp(static_cast<double>(st.aspect), -100.0, 100.0) / 100.0 * 0.4));
  const Homography g = multiply(Homography{q, 0, 0, 0, 1.0 / q, 0, 0, 0, 1}, p);
  double s = std::clamp(static_cast<double>(st.scale), 50.0, 150.0) / 100.0;
  const std::array<double, 2> o{
      std::clamp(static_cast<double>(st.offset_x), -100.0, 100.0) / 100.0 * ew,
      std::clamp(static_cast<double>(st.offset_y), -100.0, 100.0) / 100.0 * eh};
  // Fill multiplies the user's scale and must come after the offset is known, since a shifted
  // picture needs more growth to cover the frame.
  if (st.fill != 0) s *= fill_factor(g, s, ew, eh, o);
  return multiply(Homography{s, 0, o[0], 0, s, o[1], 0, 0, 1}, g);
}

Homography pixel_homography(const Settings& s, double width, double height) {
  const double r = std::hypot(width, height) / 2.0;
  const double cx = width / 2.0, cy = height / 2.0;
  const Homography a{r, 0, cx, 0, r, cy, 0, 0, 1};
  const double ir = r > 0.0 ? 1.0 / r : 0.0;
  const Homography a_inv{ir, 0, -cx * ir, 0, ir, -cy * ir, 0, 0, 1};
  // Read right to left: pixels to size-free units, the correction, then back to pixels.
  return multiply(multiply(a, correction_transform(s, width, height)), a_inv);
}

// Width and height must not both be 0, because their half diagonal is the divisor.
std::array<double, 2> to_normalised(double x, double y, double width, double height) {
  const double r = std::hypot(width, height) / 2.0;
  return {(x - width / 2.0) / r, (y - height / 2.0) / r};
}

std::array<double, 2> from_normalised(double x, double y, double width, double height) {
  const double r = std::hypot(width, height) / 2.0;
  return {width / 2.0 + x * r, height / 2.0 + y * r};
}

// Damped least squares (Levenberg-Marquardt), with line weights recomputed in each round so that
// outliers lose influence. lambda pulls the angles towards 0 and settles directions the lines say
// little about. No lines or no enabled angle gives zeros.
Angles solve_angles(std::span<const Line> lines, bool pitch, bool yaw, bool roll, double lambda) {
  if (lines.empty()) return {};
  // Maps the compact unknowns of the small system to angle indices: pitch and roll without yaw
  // gives active = {0, 2} and n = 2.
  std::array<int, 3> active{};
  int n = 0;
  if (pitch) active[n++] = 0;
  if (yaw) active[n++] = 1;
  if (roll) active[n++] = 2;
  if (n == 0) return {};
  std::array<double, 3> th{0.0, 0.0, 0.0};
  const auto residuals = [&](const std::array<double, 3>& t, std::vector<double>& out) {
    const Homography h = rotation_homography(t[0], t[1], t[2]);
    out.resize(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) out[i] = residual(lines[i], h);
  };
  std::vector<double> r, w(lines.size()), rj, trial;
  std::vector<std::array<double, 3>> jac(lines.size());
  double mu = 0.001;
  for (int k = 0; k < 60; ++k) {
    residuals(th, r);
    // A residual equal to c halves a line's weight. The wide 0.12 (about 7 degrees) lets tilted
    // lines pull at first; 0.05 (about 3 degrees) then favours those that agree.
    const double c = k <= 15 ? 0.12 : 0.05;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const double q = r[i] / c;
      w[i] = lines[i].weight / (1.0 + q * q);
    }
    for (int j = 0; j < n; ++j) {
      // The Jacobian comes from forward differences, one angle nudged at a time.
      auto t = th;
      t[active[j]] += 1e-5;
      residuals(t, rj);
      for (std::size_t i = 0; i < lines.size(); ++i) jac[i][j] = (rj[i] - r[i]) / 1e-5;
    }
    std::array<std::array<double, 3>, 3> a{};
    std::array<double, 3> g{};
    for (std::size_t i = 0; i < lines.size(); ++i)
      for (int p = 0; p < n; ++p) {
        g[p] += jac[i][p] * w[i] * r[i];
        for (int q = 0; q < n; ++q) a[p][q] += jac[i][p] * w[i] * jac[i][q];
      }
    double reg0 = 0.0;
    for (int p = 0; p < n; ++p) {
      a[p][p] += lambda;
      g[p] += lambda * th[active[p]];
      reg0 += th[active[p]] * th[active[p]];
    }
    double c0 = lambda * reg0;
    // The weights stay fixed while steps are tried, so c0 and c1 measure the same cost and can be
    // compared.
    for (std::size_t i = 0; i < lines.size(); ++i) c0 += w[i] * r[i] * r[i];
    bool accepted = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::array<std::array<double, 4>, 3> aug{};
      for (int p = 0; p < n; ++p) {
        for (int q = 0; q < n; ++q) aug[p][q] = a[p][q];
        // A larger mu shortens the step. It drops after a success, rises tenfold after a rejection
        // and carries over to the next round.
        aug[p][p] = a[p][p] * (1.0 + mu) + 1e-12;
        aug[p][n] = g[p];
      }
      if (!solve_small(aug, n)) break;  // singular: the iteration fails
      auto t = th;
      double reg1 = 0.0;
      for (int p = 0; p < n; ++p) {
        t[active[p]] = std::clamp(th[active[p]] - aug[p][n], -MAX_ANGLE, MAX_ANGLE);
        reg1 += t[active[p]] * t[active[p]];
      }
      residuals(t, trial);
      double c1 = lambda * reg1;
      for (std::size_t i = 0; i < lines.size(); ++i) c1 += w[i] * trial[i] * trial[i];
      if (c1 < c0) {
        th = t;
        mu = std::max(mu * 0.3, 1e-7);
        accepted = true;
        break;
      }
      mu *= 10.0;
    }
    // A failed round does not stop the loop before k = 17, so the narrower c, in use from k = 16,
    // gets its turn even when the wide one has settled early.
    if (!accepted && k >= 17) break;
  }
  return {pitch ? th[0] : 0.0, yaw ? th[1] : 0.0, roll ? th[2] : 0.0};
}

Angles from_guides(std::span<const Guide> guides) {
  std::vector<Line> lines;
  int nv = 0, nh = 0;
  for (const Guide& g : guides) {
    const double dx = g.x1 - g.x0, dy = g.y1 - g.y0;
    if (!(std::hypot(dx, dy) > 1e-4)) continue;
    // An exact diagonal counts as horizontal. The guide's weight is 1 whatever its length.
    const bool horizontal = std::atan2(std::abs(dx), std::abs(dy)) >= PI / 4.0;
    lines.push_back(Line{g, 1.0, horizontal});
    (horizontal ? nh : nv) += 1;
  }
  if (lines.empty()) return {};
  const bool two = lines.size() >= 2;
  // Pitch needs a near-vertical guide and yaw a near-horizontal one, each with at least two guides
  // in total; roll is solved in every case.
  return solve_angles(lines, two && nv >= 1, two && nh >= 1, true, 1e-6);
}

// Sorts segments into near-vertical and near-horizontal by the mode's tolerances, weights them by
// length and drops the rest: at 30 degrees each, a 45 degree segment is ignored.
Angles auto_angles(Mode mode, std::span<const Segment> segs) {
  double tv = DEG30, th = DEG30, kh = 1.0;
  switch (mode) {
    case Mode::Auto:
    case Mode::Full:
      break;
    case Mode::Level:
      tv = th = DEG12;
      break;
    case Mode::Vertical:
      // Vertical mode keeps horizontals only as a weak hint for roll, within 10 degrees and at 0.3
      // of their length.
      th = DEG10;
      kh = 0.3;
      break;
    default:
      return {};
  }
  std::vector<Line> lines;
  double total = 0.0, horiz = 0.0;
  for (const Segment& s : segs) {
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double a = std::atan2(std::abs(dx), std::abs(dy)), b = PI / 2.0 - a;
    const double len = std::hypot(dx, dy);
    if (a < tv) {
      lines.push_back(Line{s, len, false});
      total += len;
    } else if (b < th) {
      lines.push_back(Line{s, len * kh, true});
      total += len * kh;
      horiz += len * kh;
    }
  }
  // lambda scales with the total weight, so the pull towards 0 has the same relative strength for
  // few or many lines.
  const double wt = std::max(total, 1e-6);
  switch (mode) {
    case Mode::Auto: {
      // Yaw is solved only when horizontals hold over 35 percent of the weight. The pull of 0.02
      // is 200 times that of the other modes, which keeps Auto cautious.
      Angles r = solve_angles(lines, true, horiz > 0.35 * total, true, 0.02 * wt);
      r.pitch = std::clamp(r.pitch, -AUTO_ANGLE, AUTO_ANGLE);
      r.yaw = std::clamp(r.yaw, -AUTO_ANGLE, AUTO_ANGLE);
      r.roll = std::clamp(r.roll, -AUTO_ANGLE, AUTO_ANGLE);
      return r;
    }
    case Mode::Level:
      return solve_angles(lines, false, false, true, 1e-4 * wt);
    case Mode::Vertical:
      return solve_angles(lines, true, false, true, 1e-4 * wt);
    default:
      return solve_angles(lines, true, true, true, 1e-4 * wt);
  }
}

Angles mode_angles(Mode mode, std::span<const Guide> guides, std::span<const Segment> lines) {
  if (mode == Mode::Off) return {};
  if (mode == Mode::Guided) return from_guides(guides);
  return auto_angles(mode, lines);
}

}  // namespace perspective
