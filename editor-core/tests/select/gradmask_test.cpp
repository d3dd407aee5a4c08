// Shape-mask windows: polygons rendered through their edge grid against a plain per-pixel
// reference, outline thinning, and the handles a window offers on the canvas.
#include "select/gradmask.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using gradmask::MaskWindow;
using Points = std::vector<std::array<float, 2>>;

MaskWindow polygon(Points p, float softness) {
  MaskWindow w;
  w.kind = gradmask::POLYGON;
  w.points = std::move(p);
  w.softness = softness;
  return w;
}

// Every edge tested at every pixel: the even-odd rule by counting crossings at or left of x and
// the soft band by the distance to the nearest of all edges.
float reference(const MaskWindow& w, float x, float y) {
  const Points& p = w.points;
  int left = 0;
  double sum = 0.0;
  float best = INFINITY;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& a = p[i];
    const auto& b = p[(i + 1) % p.size()];
    // An edge counts only if its ends lie on different sides of y, with an end exactly at y
    // counted as below. A corner shared by two edges is therefore not counted twice by a line
    // passing through it, and a horizontal edge is skipped before the division by its zero height.
    // At (100, 100) in the square from 20 to 220 only the edge at x = 20 counts, and one is odd:
    // inside.
    if ((y < a[1]) != (y < b[1]) && a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) <= x) ++left;
    // Shoelace sum, twice the signed area. Its sign depends on the direction of the points, so the
    // absolute value is taken below.
    sum += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
    const float ex = b[0] - a[0], ey = b[1] - a[1];
    // Clamping t keeps the nearest point on the segment instead of on its endless line; the floor
    // of 1e-9 avoids dividing by zero when two points coincide.
    const float t = std::clamp(
        ((x - a[0]) * ex + (y - a[1]) * ey) / std::max(ex * ex + ey * ey, 1e-9f), 0.0f, 1.0f);
    const float dx = x - (a[0] + t * ex), dy = y - (a[1] + t * ey);
    best = std::min(best, dx * dx + dy * dy);
  }
  if (left % 2 == 0) return 0.0f;
  // The band is a quarter of the square root of the area, times the softness. A square of side 200
  // at softness 1 has area 40000 and a band of 50 pixels.
  const float band = 0.25f * std::sqrt(static_cast<float>(std::fabs(sum) / 2)) *
                     std::clamp(w.softness, 0.0f, 1.0f);
  // A hard edge ends here, which also keeps the next line from dividing by zero.
  if (band <= 0.0f) return 1.0f;
  // This runs from 1 on the outline to 0 at the band's inner end, and the smoothstep below turns
  // it into coverage. Halfway, a = 0.5 gives (3 - 1) * 0.25 = 0.5, so the coverage is 0.5.
  const float a = std::min(std::max((band - std::sqrt(best)) / band, 0.0f), 1.0f);
  return 1.0f - (3.0f - 2.0f * a) * a * a;
}

TEST(PolygonRender, MatchesThePerPixelReference) {
  struct Case {
    const char* name;
    MaskWindow w;
    std::uint64_t width, height;
    float scale;
    int tolerance;  // in mask steps; 0 for a hard edge
  };
  const Points square = {{20, 20}, {220, 20}, {220, 220}, {20, 220}};
  const Points ell = {{10, 10}, {200, 10}, {200, 60}, {60, 60}, {60, 240}, {10, 240}};
  const Points star = {{128, 5}, {200, 250}, {5, 90}, {250, 90}, {56, 250}};  // crosses itself
  const Points thin = {{3, 100}, {250, 96}, {251, 104}};
  // The tolerance of 2 steps out of 65535 leaves room for float rounding in soft bands; hard edges
  // must match exactly. At half scale the 130 x 128 raster covers 260 x 256 window units, enough
  // for the whole L.
  const std::vector<Case> cases = {
      {"hard square", polygon(square, 0.0f), 256, 256, 1.0f, 0},
      {"hard self-crossing star", polygon(star, 0.0f), 256, 256, 1.0f, 0},
      {"soft square", polygon(square, 1.0f), 256, 256, 1.0f, 2},
      {"soft concave L", polygon(ell, 0.6f), 256, 256, 1.0f, 2},
      {"soft star", polygon(star, 0.8f), 256, 256, 1.0f, 2},
      {"soft sliver", polygon(thin, 1.0f), 256, 256, 1.0f, 2},
      {"soft L at half scale", polygon(ell, 0.6f), 130, 128, 0.5f, 2},
      {"across tile edges", polygon({{5, 5}, {600, 40}, {300, 300}}, 0.3f), 610, 310, 1.0f, 2},
  };
  for (const Case& c : cases) {
    const std::vector<MaskWindow> ws = {c.w};
    const raster::MaskRaster m = gradmask::render(ws, c.width, c.height, c.scale);
    ASSERT_EQ(m.width(), c.width) << c.name;
    int worst = 0, covered = 0;
    for (std::uint64_t y = 0; y < c.height; ++y)
      for (std::uint64_t x = 0; x < c.width; ++x) {
        // The window is sampled at pixel centres, converted back to its own coordinates: at scale
        // 0.5, pixel 0 lies at 0.5 / 0.5 = 1.
        const float want = reference(c.w, (static_cast<float>(x) + 0.5f) / c.scale,
                                     (static_cast<float>(y) + 0.5f) / c.scale);
        // Rounds to the raster's 16-bit steps, so a coverage of 0.5 becomes 32768; the cap holds
        // full coverage at 65535.
        const int w16 = static_cast<int>(std::min(want * 65535.0f + 0.5f, 65535.0f));
        worst = std::max(worst, std::abs(w16 - static_cast<int>(m.get(x, y))));
        covered += m.get(x, y) > 0;
      }
    EXPECT_LE(worst, c.tolerance) << c.name;
    // Without this, a render that is empty where the reference is empty too would pass.
    EXPECT_GT(covered, 100) << c.name;
  }
}

TEST(PolygonRender, FeatheredSquareHasItsBandInside) {
  // A square of side 400 with full softness fades over 100 pixels inside its outline.
  const std::vector<MaskWindow> ws = {polygon({{0, 0}, {400, 0}, {400, 400}, {0, 400}}, 1.0f)};
  struct Probe {
    float x, y, want;
  };
  // The band runs from the outline at x = 0 to x = 100. At 50 the fade is halfway, at 100.5 it is
  // over, and at 0.5 coverage is only about 0.0001, within the allowance.
  for (const Probe p : {Probe{200, 200, 1.0f}, Probe{100.5f, 200, 1.0f}, Probe{50, 200, 0.5f},
                        Probe{0.5f, 200, 0.0f}, Probe{401, 200, 0.0f}})
    EXPECT_NEAR(gradmask::coverage(ws, p.x, p.y), p.want, 2e-3f) << p.x;
  // Two points enclose no area, so nothing is covered.
  EXPECT_EQ(gradmask::coverage(std::vector<MaskWindow>{polygon({{0, 0}, {9, 9}}, 0.0f)}, 3, 3),
            0.0f);
}

TEST(Simplify, KeepsOnlyPointsBeyondTheTolerance) {
  struct Case {
    const char* name;
    std::vector<selection::Point> p;
    float tolerance;
    std::vector<std::uint8_t> want;
  };
  // A point is kept only when its distance from the chord is strictly greater than the tolerance;
  // then both halves are tested against their own chords. With equal distances, (2, 2) and (4, 2)
  // are both 2 from the chord. Index 1 wins, and (4, 2) is then only 0.89 from the new chord to
  // (6, 0), so it goes. Picking index 2 first would give 1, 0, 1, 1.
  const std::vector<Case> cases = {
      {"collinear", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, 0.5f, {1, 0, 0, 0, 1}},
      {"at the tolerance", {{0, 0}, {5, 1}, {10, 0}}, 1.0f, {1, 0, 1}},
      {"just beyond", {{0, 0}, {5, 1.01f}, {10, 0}}, 1.0f, {1, 1, 1}},
      {"equal distances, lower index first", {{0, 0}, {2, 2}, {4, 2}, {6, 0}}, 1.0f, {1, 1, 0, 1}},
      {"a bump on a line", {{0, 0}, {2, 0.1f}, {4, 3}, {6, 0.1f}, {8, 0}}, 1.5f, {1, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> keep(c.p.size(), 0);
    // The two ends are marked here before the call, which decides about the points between them.
    // The last index passed is inclusive.
    keep.front() = keep.back() = 1;
    gradmask::simplify(c.p, keep, 0, c.p.size() - 1, c.tolerance);
    EXPECT_EQ(keep, c.want) << c.name;
  }
}

TEST(OutlineCorners, ThinsAClosedOutlineFromItsFarthestPoint) {
  // A 100 x 60 rectangle traced with a point every 10 pixels and a little jitter.
  std::vector<selection::Point> traced;
  // Each side stops one step short of the next corner, which the following loop adds, so no point
  // occurs twice. The jitter puts x = 10, 30, 50 and so on 0.2 off the top side.
  for (int x = 0; x < 100; x += 10) traced.push_back({float(x), x % 20 ? 0.2f : 0.0f});
  for (int y = 0; y < 60; y += 10) traced.push_back({100, float(y)});
  for (int x = 100; x > 0; x -= 10) traced.push_back({float(x), 60});
  for (int y = 60; y > 0; y -= 10) traced.push_back({0, float(y)});
  const auto corners = gradmask::outline_corners(traced, 1000, 800);
  // The corners come back in traced order from the first traced point, with exact coordinates,
  // since thinning picks points and does not move them.
  const Points want = {{0, 0}, {100, 0}, {100, 60}, {0, 60}};
  EXPECT_EQ(corners, want);
  // Three points or fewer are kept as they are.
  const std::vector<selection::Point> tiny = {{0, 0}, {5, 0}, {0, 5}};
  EXPECT_EQ(gradmask::outline_corners(tiny, 1000, 800).size(), 3u);
}

TEST(WindowHandles, DraggingEachHandleMovesIt) {
  MaskWindow e;
  e.kind = gradmask::ELLIPSE;
  // Centre (100, 100), radii 40 and 20, no turn. The linear window below runs from (10, 10) to
  // (50, 10).
  e.geometry = {100, 100, 40, 20, 0, 0, 0, 0};
  MaskWindow lin;
  lin.kind = gradmask::LINEAR;
  lin.geometry = {10, 10, 50, 10, 0, 0, 0, 0};
  const MaskWindow poly = polygon({{0, 0}, {30, 0}, {0, 30}}, 0.15f);
  struct Case {
    const char* name;
    // A reference, so the windows above have to outlive the table.
    const MaskWindow& w;
    std::uint8_t id;
    std::uint32_t value;
  };
  const std::vector<Case> cases = {
      {"ellipse centre", e, gradmask::MOVE, 0},      {"ellipse width", e, gradmask::AXIS_U, 0},
      {"ellipse height", e, gradmask::AXIS_V, 0},    {"ellipse turn", e, gradmask::TURN, 0},
      {"linear middle", lin, gradmask::MOVE, 0},     {"linear start", lin, gradmask::START, 0},
      {"linear end", lin, gradmask::END, 0},         {"polygon middle", poly, gradmask::MOVE, 0},
      {"polygon corner", poly, gradmask::CORNER, 2},
  };
  // Handles are looked up by id and value together, as a polygon has several CORNER handles that
  // differ only in value. A missing one records a failure and returns (0, 0), so the remaining
  // cases still run.
  const auto find = [](const MaskWindow& w, std::uint8_t id, std::uint32_t value) {
    for (const gradmask::Handle& h : gradmask::window_handles(w))
      if (h.id == id && h.value == value) return h.at;
    ADD_FAILURE() << "no handle " << int(id);
    return std::array<float, 2>{};
  };
  for (const Case& c : cases) {
    const auto from = find(c.w, c.id, c.value);
    // A move at right angles to the handle's axis would not show for the axis handles.
    const std::array<float, 2> d = c.id == gradmask::AXIS_U   ? std::array<float, 2>{7, 0}
                                   : c.id == gradmask::AXIS_V ? std::array<float, 2>{0, 7}
                                                              : std::array<float, 2>{7, -5};
    const std::array<float, 2> to = {from[0] + d[0], from[1] + d[1]};
    const MaskWindow moved = gradmask::drag_handle(c.w, c.id, c.value, from, to);
    if (c.id == gradmask::TURN) {
      // The turning handle stays on the line from the centre through the pointer.
      const auto at = find(moved, c.id, c.value);
      // The cross product of centre to handle and centre to pointer is zero when all three lie on
      // one line. The handle need not land on the pointer itself, so the position check further
      // down is skipped for it.
      const float cross = (at[0] - 100) * (to[1] - 100) - (at[1] - 100) * (to[0] - 100);
      EXPECT_NEAR(cross, 0.0f, 1e-2f) << c.name;
      EXPECT_NE(moved.geometry[4], 0.0f) << c.name;
      continue;
    }
    const auto at = find(moved, c.id, c.value);
    EXPECT_NEAR(at[0], to[0], 1e-3f) << c.name;
    EXPECT_NEAR(at[1], to[1], 1e-3f) << c.name;
    // Pressed beside the handle and not moved, the handle stays where it is.
    if (c.id != gradmask::AXIS_U && c.id != gradmask::AXIS_V) {
      // A press is rarely exact. The drag has to apply the pointer's movement, not its position,
      // or the window would jump by (4, -3) on being pressed.
      const std::array<float, 2> beside = {from[0] + 4, from[1] - 3};
      EXPECT_EQ(gradmask::drag_handle(c.w, c.id, c.value, beside, beside), c.w) << c.name;
    }
  }
  // A radius never falls below 2 pixels.
  EXPECT_EQ(gradmask::drag_handle(e, gradmask::AXIS_U, 0, {140, 100}, {100, 100}).geometry[2],
            2.0f);
  // The ellipse offers its centre, two radii and the turn; the linear window its middle and two
  // ends; the triangle its middle and three corners.
  EXPECT_EQ(gradmask::window_handles(e).size(), 4u);
  EXPECT_EQ(gradmask::window_handles(lin).size(), 3u);
  EXPECT_EQ(gradmask::window_handles(poly).size(), 4u);
}

}  // namespace
