#include "select/gradmask.hpp"

#include <algorithm>
#include <cmath>

#include "job.hpp"
#include "num.hpp"

namespace gradmask {

namespace {

using Point = std::array<float, 2>;

// 1 at a = 0 falling smoothly to 0 at a >= 1.
float falloff(float a) {
  a = std::min(a, 1.0f);
  return 1.0f - (3.0f - 2.0f * a) * a * a;
}

float soft_edge(float depth, float band) {
  // depth: signed distance, negative inside; the band runs inside the outline.
  if (band <= 0.0f) return depth <= 0.0f ? 1.0f : 0.0f;
  return falloff(std::max((depth + band) / band, 0.0f));
}

// A polygon readied for many lookups: its soft band width and, for a feathered one, a grid of
// cells listing the edges whose bounding boxes meet each cell, so the nearest edge is searched
// among a few edges instead of all of them.
struct PreparedPolygon {
  const std::vector<Point>* points = nullptr;
  float min_x = 0, min_y = 0;
  float band = 0;  // W
  float cell = 1;  // N
  std::uint32_t cols = 0, rows = 0;
  std::vector<std::vector<std::uint32_t>> cells;
};

PreparedPolygon prepare_polygon(const MaskWindow& w) {
  PreparedPolygon pp;
  const auto& p = w.points;
  pp.points = &p;
  float max_x = p[0][0], max_y = p[0][1];
  pp.min_x = p[0][0];
  pp.min_y = p[0][1];
  double sum = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    pp.min_x = std::min(pp.min_x, a[0]);
    pp.min_y = std::min(pp.min_y, a[1]);
    max_x = std::max(max_x, a[0]);
    max_y = std::max(max_y, a[1]);
    sum += static_cast<double>(a[0]) * b[1] - static_cast<double>(b[0]) * a[1];
  }
  const float area = static_cast<float>(std::fabs(sum) / 2.0);
  pp.band = 0.25f * std::sqrt(area) * std::clamp(w.softness, 0.0f, 1.0f);
  if (pp.band <= 0.0f) return pp;
  const float bw = max_x - pp.min_x, bh = max_y - pp.min_y;
  // Cells no smaller than the band, so every edge nearer than the band lies in the 3x3 cells
  // around a point; about a million cells at most over the bounding box.
  pp.cell = std::max({std::sqrt(bw * bh / 1'000'000.0f), pp.band, 8.0f});
  pp.cols = static_cast<std::uint32_t>(std::floor(bw / pp.cell)) + 1;
  pp.rows = static_cast<std::uint32_t>(std::floor(bh / pp.cell)) + 1;
  pp.cells.resize(static_cast<std::size_t>(pp.cols) * pp.rows);
  const auto cut = [](float v, std::uint32_t n) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(n - 1)));
  };
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    const std::uint32_t r0 = cut(std::floor((std::min(a[1], b[1]) - pp.min_y) / pp.cell), pp.rows);
    const std::uint32_t r1 = cut(std::floor((std::max(a[1], b[1]) - pp.min_y) / pp.cell), pp.rows);
    const std::uint32_t c0 = cut(std::floor((std::min(a[0], b[0]) - pp.min_x) / pp.cell), pp.cols);
    const std::uint32_t c1 = cut(std::floor((std::max(a[0], b[0]) - pp.min_x) / pp.cell), pp.cols);
    for (std::uint32_t r = r0; r <= r1; ++r)
      for (std::uint32_t c = c0; c <= c1; ++c)
        pp.cells[static_cast<std::size_t>(r) * pp.cols + c].push_back(
            static_cast<std::uint32_t>(i));
  }
  return pp;
}

// The x positions where the horizontal line at y crosses the polygon's edges, ascending.
void row_crossings(const std::vector<Point>& p, float y, std::vector<float>& out) {
  out.clear();
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    const Point& a = p[j];
    const Point& b = p[i];
    if ((y < a[1]) != (y < b[1])) out.push_back(a[0] + (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]));
  }
  std::sort(out.begin(), out.end());
}

// The value of a feathered polygon at a point known to be inside it.
float polygon_inside_value(const PreparedPolygon& pp, float x, float y) {
  if (pp.band <= 0.0f) return 1.0f;
  const auto& p = *pp.points;
  const auto cell_of = [&](float v, float lo, std::uint32_t n) {
    return static_cast<std::int64_t>(
        std::clamp(std::floor((v - lo) / pp.cell), 0.0f, static_cast<float>(n - 1)));
  };
  const std::int64_t cx = cell_of(x, pp.min_x, pp.cols), cy = cell_of(y, pp.min_y, pp.rows);
  float best = INFINITY;
  for (std::int64_t r = std::max<std::int64_t>(cy - 1, 0);
       r <= std::min<std::int64_t>(cy + 1, pp.rows - 1); ++r) {
    for (std::int64_t c = std::max<std::int64_t>(cx - 1, 0);
         c <= std::min<std::int64_t>(cx + 1, pp.cols - 1); ++c) {
      for (const std::uint32_t e : pp.cells[static_cast<std::size_t>(r) * pp.cols + c]) {
        const Point& a = p[e];
        const Point& b = p[(e + 1) % p.size()];
        const float ex = b[0] - a[0], ey = b[1] - a[1];
        const float t = std::clamp(
            ((x - a[0]) * ex + (y - a[1]) * ey) / std::max(ex * ex + ey * ey, 1e-9f), 0.0f, 1.0f);
        const float dx = x - (a[0] + t * ex), dy = y - (a[1] + t * ey);
        best = std::min(best, dx * dx + dy * dy);
      }
    }
  }
  if (best == INFINITY) return 1.0f;
  return falloff(std::max((pp.band - std::sqrt(best)) / pp.band, 0.0f));
}

float shape_value(const MaskWindow& w, float x, float y) {
  const auto& g = w.geometry;
  switch (w.kind) {
    case ELLIPSE:
    case RECT: {
      const float s = std::sin(g[4]), c = std::cos(g[4]);
      const float rx = std::max(g[2], 0.5f), ry = std::max(g[3], 0.5f);
      const float u = (x - g[0]) * c + (y - g[1]) * s;
      const float v = -(x - g[0]) * s + (y - g[1]) * c;
      const float J = std::clamp(w.softness, 0.0f, 1.0f);
      if (w.kind == ELLIPSE)
        return soft_edge(std::sqrt((u / rx) * (u / rx) + (v / ry) * (v / ry)) - 1.0f, J);
      const float du = std::fabs(u) - rx, dv = std::fabs(v) - ry;
      const float o =
          std::min(std::max(du, dv), 0.0f) + std::sqrt(std::max(du, 0.0f) * std::max(du, 0.0f) +
                                                       std::max(dv, 0.0f) * std::max(dv, 0.0f));
      return soft_edge(o, J * std::min(rx, ry));
    }
    case LINEAR: {
      const float dx = g[2] - g[0], dy = g[3] - g[1];
      const float t = ((x - g[0]) * dx + (y - g[1]) * dy) / std::max(dx * dx + dy * dy, 1e-6f);
      return falloff(std::max(t, 0.0f));
    }
    default:
      return 0.0f;
  }
}

// Everything a list of windows needs before it is evaluated, made once per call.
struct Prepared {
  std::span<const MaskWindow> windows;
  // One entry per window; only polygons with three or more corners have a grid.
  std::vector<std::optional<PreparedPolygon>> polygons;
};

Prepared prepare(std::span<const MaskWindow> windows) {
  Prepared p{windows, {}};
  p.polygons.reserve(windows.size());
  for (const MaskWindow& w : windows) {
    if (w.kind == POLYGON && w.points.size() >= 3)
      p.polygons.emplace_back(prepare_polygon(w));
    else
      p.polygons.emplace_back();
  }
  return p;
}

// Evaluates one row: the full-size points (xs[i], y) for ascending xs, into out. The polygons'
// inside tests walk the row's sorted crossings once.
void eval_row(const Prepared& p, float y, std::span<const float> xs, std::span<float> out) {
  std::fill(out.begin(), out.end(), 0.0f);
  std::vector<float> keep(xs.size(), 1.0f);
  bool adds = false;
  std::vector<float> crossings;
  for (std::size_t k = 0; k < p.windows.size(); ++k) {
    const MaskWindow& w = p.windows[k];
    const auto& pp = p.polygons[k];
    if (pp) row_crossings(w.points, y, crossings);
    std::size_t seen = 0;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const float x = xs[i];
      float g = 0.0f;
      if (w.kind == POLYGON) {
        if (pp) {
          while (seen < crossings.size() && crossings[seen] <= x) ++seen;
          if (seen % 2 == 1) g = polygon_inside_value(*pp, x, y);
        }
      } else {
        g = shape_value(w, x, y);
      }
      if (w.inverted) g = 1.0f - g;
      if (w.subtract)
        keep[i] *= 1.0f - g;
      else
        out[i] = std::max(out[i], g);
    }
    adds = adds || !w.subtract;
  }
  for (std::size_t i = 0; i < xs.size(); ++i) out[i] = adds ? out[i] * keep[i] : keep[i];
}

}  // namespace

float coverage(std::span<const MaskWindow> windows, float x, float y) {
  const Prepared p = prepare(windows);
  float out = 0.0f;
  eval_row(p, y, std::span<const float>(&x, 1), std::span<float>(&out, 1));
  return out;
}

raster::MaskRaster render(std::span<const MaskWindow> windows, std::uint64_t width,
                          std::uint64_t height, float scale) {
  const float s = std::max(scale, 0.000001f);
  raster::MaskRaster out = raster::new_mask(width, height, 0);
  if (width == 0 || height == 0) return out;
  const Prepared p = prepare(windows);
  std::vector<float> xs(width);
  for (std::uint64_t px = 0; px < width; ++px) xs[px] = (static_cast<float>(px) + 0.5f) / s;
  // Band by band: the band's rows in parallel into floats, then its tiles in parallel.
  std::vector<float> band(width * raster::TILE);
  for (std::uint64_t by = 0; by < height; by += raster::TILE) {
    if (job::cancelled()) break;
    const std::uint64_t rows = std::min<std::uint64_t>(raster::TILE, height - by);
    job::parallel_for(rows, [&](std::size_t r) {
      const float y = (static_cast<float>(by + r) + 0.5f) / s;
      eval_row(p, y, xs, std::span<float>(band.data() + r * width, width));
    });
    job::parallel_for(out.tiles_x(), [&](std::size_t tx) {
      const std::uint64_t x0 = tx * raster::TILE;
      const std::uint64_t cols = std::min<std::uint64_t>(raster::TILE, width - x0);
      auto w = raster::TileWriter<std::uint16_t>::for_overwrite_within(cols, rows);
      std::uint16_t* e = w.elems().data();
      bool all_zero = true;
      for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t c = 0; c < cols; ++c) {
          const std::uint16_t v = num::quant16(band[r * width + x0 + c]);
          e[r * raster::TILE + c] = v;
          all_zero = all_zero && v == 0;
        }
      // A tile with nothing in it keeps the raster's shared zero tile.
      if (!all_zero) out.set_tile(out.slot_of(x0, by), std::move(w));
    });
  }
  out.share_uniform_tiles();
  return out;
}

std::vector<std::array<float, 2>> outline_corners(std::span<const selection::Point> outline,
                                                  std::uint64_t width, std::uint64_t height) {
  std::vector<Point> out;
  if (outline.size() <= 3) {
    for (const selection::Point& p : outline) out.push_back({p.x, p.y});
    return out;
  }
  // The outline closed by repeating its first point, split at the point farthest from it so
  // that neither half has a chord of zero length.
  std::vector<selection::Point> closed(outline.begin(), outline.end());
  closed.push_back(outline.front());
  std::size_t far = 0;
  float far_d = -1.0f;
  for (std::size_t i = 1; i < outline.size(); ++i) {
    const float dx = outline[i].x - outline[0].x, dy = outline[i].y - outline[0].y;
    if (dx * dx + dy * dy > far_d) {
      far_d = dx * dx + dy * dy;
      far = i;
    }
  }
  std::vector<std::uint8_t> keep(closed.size(), 0);
  keep[0] = keep[far] = keep.back() = 1;
  const float tolerance = std::max(static_cast<float>(std::max(width, height)) * 0.0008f, 1.0f);
  gradmask::simplify(closed, keep, 0, far, tolerance);
  gradmask::simplify(closed, keep, far, closed.size() - 1, tolerance);
  // The repeated first point closes the outline; the polygon closes itself.
  for (std::size_t i = 0; i + 1 < closed.size(); ++i)
    if (keep[i]) out.push_back({closed[i].x, closed[i].y});
  return out;
}

std::vector<Handle> window_handles(const MaskWindow& w) {
  std::vector<Handle> out;
  const auto& g = w.geometry;
  switch (w.kind) {
    case ELLIPSE:
    case RECT: {
      const float s = std::sin(g[4]), c = std::cos(g[4]);
      out.push_back({MOVE, 0, {g[0], g[1]}});
      out.push_back({AXIS_U, 0, {g[0] + g[2] * c, g[1] + g[2] * s}});
      out.push_back({AXIS_V, 0, {g[0] - g[3] * s, g[1] + g[3] * c}});
      out.push_back({TURN, 0, {g[0] + 1.25f * g[3] * s, g[1] - 1.25f * g[3] * c}});
      break;
    }
    case LINEAR:
      out.push_back({MOVE, 0, {(g[0] + g[2]) / 2, (g[1] + g[3]) / 2}});
      out.push_back({START, 0, {g[0], g[1]}});
      out.push_back({END, 0, {g[2], g[3]}});
      break;
    case POLYGON: {
      if (w.points.empty()) break;
      Point mid{0, 0};
      for (const Point& p : w.points) {
        mid[0] += p[0];
        mid[1] += p[1];
      }
      const float n = static_cast<float>(w.points.size());
      out.push_back({MOVE, 0, {mid[0] / n, mid[1] / n}});
      for (std::size_t i = 0; i < w.points.size(); ++i)
        out.push_back({CORNER, static_cast<std::uint32_t>(i), w.points[i]});
      break;
    }
    default:
      break;
  }
  return out;
}

MaskWindow drag_handle(const MaskWindow& w, std::uint8_t id, std::uint32_t value, Point from,
                       Point to) {
  MaskWindow out = w;
  auto& g = out.geometry;
  const float dx = to[0] - from[0], dy = to[1] - from[1];
  const float s = std::sin(g[4]), c = std::cos(g[4]);
  switch (id) {
    case MOVE:
      if (w.kind == POLYGON) {
        for (Point& p : out.points) p = {p[0] + dx, p[1] + dy};
      } else {
        g[0] += dx;
        g[1] += dy;
        if (w.kind == LINEAR) {
          g[2] += dx;
          g[3] += dy;
        }
      }
      break;
    case AXIS_U:
      // The half-size follows the pointer's distance along its own axis.
      g[2] = std::max(std::fabs((to[0] - g[0]) * c + (to[1] - g[1]) * s), 2.0f);
      break;
    case AXIS_V:
      g[3] = std::max(std::fabs(-(to[0] - g[0]) * s + (to[1] - g[1]) * c), 2.0f);
      break;
    case TURN:
      // The turning handle stays under the pointer: it sits at angle + 90 degrees from the
      // first axis, on the side opposite the second axis' end.
      if (to[0] != g[0] || to[1] != g[1]) g[4] = std::atan2(to[0] - g[0], -(to[1] - g[1]));
      break;
    // The ends and corners move by the drag, not onto the pointer: a press beside the handle
    // moves nothing until the pointer does.
    case START:
      g[0] += dx;
      g[1] += dy;
      break;
    case END:
      g[2] += dx;
      g[3] += dy;
      break;
    case CORNER:
      if (value < out.points.size())
        out.points[value] = {out.points[value][0] + dx, out.points[value][1] + dy};
      break;
    default:
      break;
  }
  return out;
}

}  // namespace gradmask
