/*
 * Turns brush dabs into seed cells and the seeds into graph cut boxes, and holds the smoothing
 * passes shared with other selection code. paint_seeds writes the label of new cells and queues
 * them in pending; run_cuts drains that queue, groups it with cut_boxes and cuts box after box
 * with the press's workspace and residual. The smoothing functions keep no state: each reads one
 * plane and writes a separate one, so their rows can run in parallel.
 */
#include "select/quickselect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "job.hpp"

namespace quickselect {

// The tightest of the three limits wins: radius 96 on a 4000 x 3000 picture gives min(0.5, 0.512,
// 1) = 0.5, so the brush spans 48 cells.
float grid_scale(float radius, std::uint64_t width, std::uint64_t height) {
  const auto longer = static_cast<float>(std::max<std::uint64_t>({width, height, 1}));
  // NaN is the smallest brush and +inf the largest finite one, so that the scale stays a
  // positive number for any radius.
  const float r =
      std::isnan(radius) ? 0.5f : std::clamp(radius, 0.5f, std::numeric_limits<float>::max());
  return std::min({MAX_RADIUS_CELLS / r, MAX_GRID_SIDE / longer, 1.0f});
}

float beta(std::span<const Colour> colours, std::uint64_t width, std::uint64_t height) {
  double sum = 0.0;
  std::uint64_t pairs = 0;
  // Testing x + 1 < width instead of x < width - 1 keeps a width of 0 from wrapping around.
  for (std::uint64_t y = 0; y < height; y += 2)
    for (std::uint64_t x = 0; x + 1 < width; x += 2) {
      const Colour& a = colours[y * width + x];
      const Colour& b = colours[y * width + x + 1];
      const float dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
      // A 2048 x 2048 grid adds up about a million pairs; a float total would lose the small
      // differences.
      sum += static_cast<double>(dr * dr + dg * dg + db * db);
      ++pairs;
    }
  if (pairs == 0) return 1.0f / 0.02f;
  const auto mean = static_cast<float>(sum / static_cast<double>(pairs));
  // The floor keeps a flat picture from dividing by zero and caps the result at 500000.
  return 1.0f / (2.0f * std::max(mean, 0.000001f));
}

void QuickSelect::paint_seeds(float x, float y) {
  const float cx = x * scale, cy = y * scale, r = radius;
  const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
  // Bounds as floats first: a far-off or huge point must not overflow an integer.
  const auto clamp_to = [](float v, std::int64_t hi) {
    // The negated test also sends NaN to 0, since converting NaN to an integer is undefined.
    if (!(v > 0.0f)) return std::int64_t{0};
    return v >= static_cast<float>(hi) ? hi : static_cast<std::int64_t>(v);
  };
  const std::int64_t x0 = clamp_to(std::floor(cx - r), w), x1 = clamp_to(std::ceil(cx + r), w);
  const std::int64_t y0 = clamp_to(std::floor(cy - r), h), y1 = clamp_to(std::ceil(cy + r), h);
  const auto seed = [this](std::uint64_t i) {
    // seeded outlives the cuts, so overlapping dabs queue a cell only once per press.
    if (seeded[i]) return;
    seeded[i] = 1;
    labels[i] = label;
    pending.push_back(i);
  };
  bool any = false;
  for (std::int64_t py = y0; py < y1; ++py)
    for (std::int64_t px = x0; px < x1; ++px) {
      const float dx = static_cast<float>(px) + 0.5f - cx, dy = static_cast<float>(py) + 0.5f - cy;
      if (dx * dx + dy * dy > r * r) continue;
      // Set even for a cell seeded earlier, so going over painted ground does not trigger the
      // fallback below.
      any = true;
      seed(static_cast<std::uint64_t>(py) * width + static_cast<std::uint64_t>(px));
    }
  if (any) return;
  // A small disc can miss every centre: radius 0.5 at (2, 2) is about 0.71 from the nearest ones,
  // so cell (2, 2) is taken. A NaN point fails the comparisons and seeds nothing.
  const float fx = std::floor(cx), fy = std::floor(cy);
  if (fx >= 0.0f && fy >= 0.0f && fx < static_cast<float>(width) && fy < static_cast<float>(height))
    seed(static_cast<std::uint64_t>(fy) * width + static_cast<std::uint64_t>(fx));
}

graphcut::Grid QuickSelect::grid() {
  return {width, height, colours, labels, seeded, beta, label};
}

// NaN needs its own case because std::max(NaN, 4) would return NaN.
float distance_limit(float radius) {
  // NaN is the smallest brush; +inf stays, every seed distance is within it.
  return std::isnan(radius) ? 4.0f : std::max(0.9f * radius, 4.0f);
}

std::vector<graphcut::Box> cut_boxes(std::span<const std::uint64_t> cells, std::uint64_t width,
                                     std::uint64_t height, float radius) {
  std::vector<graphcut::Box> out;
  // A zero width would also make the division in cell undefined.
  if (cells.empty() || width == 0) return out;
  // A limit past the grid's longer side makes every box the whole grid already; capping it there
  // keeps the integer sides finite for any radius.
  const float longer = static_cast<float>(std::max(width, height));
  const auto h =
      static_cast<std::int64_t>(std::ceil(std::min(distance_limit(radius), longer + 1.0f)));
  const std::int64_t margin = h + 2;
  // For radius 48, h is 44, the margin 46 and this limit max(184, 384) = 384; the fixed minimum
  // rules until h passes 94.
  const std::int64_t largest = std::max(4 * h + 8, MIN_BOX_SIDE);
  const auto w = static_cast<std::int64_t>(width), ht = static_cast<std::int64_t>(height);
  struct Span {
    std::int64_t x0, y0, x1, y1;
  };
  // Subtraction stays signed until after the clamp: x0 = 10 with margin 46 gives -36, which would
  // wrap in the box's unsigned fields.
  const auto grown = [&](const Span& s) {
    return graphcut::Box{static_cast<std::uint64_t>(std::max<std::int64_t>(s.x0 - margin, 0)),
                         static_cast<std::uint64_t>(std::max<std::int64_t>(s.y0 - margin, 0)),
                         static_cast<std::uint64_t>(std::min(s.x1 + margin, w)),
                         static_cast<std::uint64_t>(std::min(s.y1 + margin, ht))};
  };
  const auto cell = [width](std::uint64_t i) {
    const auto cx = static_cast<std::int64_t>(i % width), cy = static_cast<std::int64_t>(i / width);
    return Span{cx, cy, cx + 1, cy + 1};
  };
  Span box = cell(cells.front());
  for (std::size_t i = 1; i < cells.size(); ++i) {
    const Span c = cell(cells[i]);
    const std::int64_t x0 = std::min(box.x0, c.x0), x1 = std::max(box.x1, c.x1);
    const std::int64_t y0 = std::min(box.y0, c.y0), y1 = std::max(box.y1, c.y1);
    // Ends are exclusive, so cells at x = 0 and x = 383 share a box while x = 384 starts a new
    // one. Closed boxes are never reopened, so painting order affects the grouping.
    if (x1 - x0 > largest || y1 - y0 > largest) {
      out.push_back(grown(box));
      box = c;
    } else {
      box = {x0, y0, x1, y1};
    }
  }
  out.push_back(grown(box));
  return out;
}

bool QuickSelect::run_cuts() {
  if (pending.empty()) return false;
  const std::vector<std::uint64_t> cells = std::exchange(pending, {});
  const graphcut::Grid g = grid();
  const float limit = distance_limit(radius);
  // Boxes go one at a time: they share the workspace and residual, and their margins can overlap.
  for (const graphcut::Box& b : cut_boxes(cells, width, height, radius))
    graphcut::cut_box(g, b, limit, workspace, residual);
  return true;
}

void smooth_colors(std::span<const Colour> in, std::uint64_t width, std::uint64_t height,
                   std::uint64_t y, std::span<Colour> out) {
  const std::uint64_t ya = y > 0 ? y - 1 : 0, yb = std::min(y + 1, height - 1);
  for (std::uint64_t x = 0; x < width; ++x) {
    const std::uint64_t xa = x > 0 ? x - 1 : 0, xb = std::min(x + 1, width - 1);
    Colour sum{};
    for (std::uint64_t yy = ya; yy <= yb; ++yy)
      for (std::uint64_t xx = xa; xx <= xb; ++xx) {
        const Colour& c = in[yy * width + xx];
        sum[0] += c[0];
        sum[1] += c[1];
        sum[2] += c[2];
      }
    // Only real cells count: 9 inside, 6 along an edge, 4 in a corner of a grid at least 2 x 2.
    const auto n = static_cast<float>((yb - ya + 1) * (xb - xa + 1));
    out[x] = {sum[0] / n, sum[1] / n, sum[2] / n};
  }
}

std::vector<Colour> colour_plane(std::span<const Colour> in, std::uint64_t width,
                                 std::uint64_t height) {
  std::vector<Colour> out(in.size());
  job::parallel_for(height, [&](std::size_t y) {
    smooth_colors(in, width, height, y, std::span(out).subspan(y * width, width));
  });
  return out;
}

// The repeated edge cell weighs double, unlike in smooth_colors: the row 3, 0, 0 becomes 2, 1, 0.
void row_pass(std::span<const float> in, std::uint64_t width, std::uint64_t y,
              std::span<float> out) {
  const float* r = in.data() + y * width;
  for (std::uint64_t x = 0; x < width; ++x)
    out[x] = (r[x > 0 ? x - 1 : 0] + r[x] + r[std::min(x + 1, width - 1)]) / 3.0f;
}

void column_pass(std::span<const float> in, std::uint64_t width, std::uint64_t height,
                 std::uint64_t y, std::span<float> out) {
  const float* above = in.data() + (y > 0 ? y - 1 : 0) * width;
  const float* row = in.data() + y * width;
  const float* below = in.data() + std::min(y + 1, height - 1) * width;
  for (std::uint64_t x = 0; x < width; ++x) out[x] = (above[x] + row[x] + below[x]) / 3.0f;
}

std::vector<float> box3(std::span<const float> plane, std::uint64_t width, std::uint64_t height) {
  std::vector<float> rows(plane.size()), out(plane.size());
  job::parallel_for(height, [&](std::size_t y) {
    row_pass(plane, width, y, std::span(rows).subspan(y * width, width));
  });
  // Row y reads rows y - 1 to y + 1 of the first pass, which must therefore be complete. A lone 9
  // away from the border becomes three 3s, then a 3 x 3 block of 1s.
  job::parallel_for(height, [&](std::size_t y) {
    column_pass(rows, width, height, y, std::span(out).subspan(y * width, width));
  });
  return out;
}

}  // namespace quickselect
