/*
 * Finds a pixel path between two points that clings to image edges, by an A* search in a window
 * around them where steps onto strong edges are cheap. Edge strengths are computed when first
 * asked for and cached in blocks, so later searches over the same area reuse them; the cache has
 * no lock, so one image must not be searched from two threads at once. A window that is too large
 * is first traced on a reduced copy, and points of that rough path, snapped to nearby edges, then
 * split the full-size search into short legs. A separate helper thins polygons to a tolerance.
 */
#include "livewire/mod.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "raster/resample.hpp"

namespace livewire {

namespace {

constexpr float SQRT2 = 1.4142135f;
// The estimate's diagonal surplus, kept just under sqrt(2) - 1 so that it never overestimates.
constexpr float DIAGONAL_SURPLUS = 0.41421354f;
// The price of a step onto a perfect edge. Being above 0, it makes detours along an edge cost
// something and gives the search estimate a lower bound to build on.
constexpr float FLOOR_COST = 0.04f;
// Keeps 1 - c at 0.05 or more, since edge strengths are divided by it.
constexpr float MAX_CONTRAST = 0.95f;

float clamp_contrast(float c) {
  if (!(c > 0.0f)) return 0.0f;  // NaN counts as no contrast
  return std::min(c, MAX_CONTRAST);
}

// `n` must be at least 1, or n - 1 wraps.
std::uint64_t clamp_index(std::int64_t v, std::uint64_t n) {
  if (v < 0) return 0;
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(v), n - 1);
}

std::int64_t round_away(double v) {
  return static_cast<std::int64_t>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

// The straight pixel line from a to b, for a search that found no way (it always should).
PixelPath straight(Pixel a, Pixel b) {
  // The coordinates go to double before subtracting, so a line to the left or upwards doesn't
  // wrap.
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  // One step per pixel of the longer axis leaves no gaps: (0, 0) to (4, 2) takes 4 steps and gives
  // y = 0, 1, 1, 2, 2.
  const auto n = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::ceil(std::max(std::abs(dx), std::abs(dy)))));
  PixelPath out;
  out.reserve(static_cast<std::size_t>(n) + 1);
  for (std::int64_t i = 0; i <= n; ++i)
    out.push_back({static_cast<std::uint32_t>(round_away(a.x + dx * double(i) / double(n))),
                   static_cast<std::uint32_t>(round_away(a.y + dy * double(i) / double(n)))});
  return out;
}

PixelPath coarse_to_fine(EdgeImage& image, Pixel start, Pixel end, float width, float contrast) {
  const std::uint64_t w = image.width(), h = image.height();
  const double span =
      (std::abs(double(end.x) - start.x) + 1) * (std::abs(double(end.y) - start.y) + 1);
  // How many full pixels one coarse pixel should stand for: the first term holds the box between
  // the points to about 375000 coarse pixels, the second the whole image to about 1.5 million. For
  // a 6000 x 4000 image and a 3000 x 2500 box these are 20 and 16, so t = ceil(sqrt(20)) = 5 and
  // the copy is 1200 x 800.
  const double want = std::max(span / 375000.0, double(w) * double(h) / 1.5e6);
  const std::uint64_t t =
      std::max<std::uint64_t>(2, static_cast<std::uint64_t>(std::ceil(std::sqrt(want))));
  const std::uint64_t cw = (w + t - 1) / t, ch = (h + t - 1) / t;
  EdgeImage coarse(raster::resized(image.image(), cw, ch));
  const auto to_coarse = [&](Pixel p) {
    return Pixel{static_cast<std::uint32_t>(std::min<std::uint64_t>(p.x / t, cw - 1)),
                 static_cast<std::uint32_t>(std::min<std::uint64_t>(p.y / t, ch - 1))};
  };
  const float tf = static_cast<float>(t);
  // The margin spans the longer side, so the window is the entire coarse image and the rough path
  // may take any detour. The brush width shrinks with the image.
  const PixelPath rough =
      trace(coarse, to_coarse(start), to_coarse(end), width / tf, contrast, std::max(cw, ch));
  const std::uint64_t margin = margin_for(width);
  // Waypoints lie about 96 full-size steps apart: t = 5 takes each 19th coarse pixel. For t above
  // 96 the division gives 0, and the lower bound of 1 keeps the modulo valid.
  const std::uint64_t every = std::max<std::uint64_t>(1, 96 / t);
  PixelPath fine{start};
  // Both ends of the rough path are left out, because the exact start and end are used instead.
  for (std::size_t i = 1; i + 1 < rough.size(); ++i) {
    if (i % every != 0) continue;
    // The middle of the coarse pixel at full size: t = 5 and x = 10 give 52.
    const float fx = static_cast<float>(t * rough[i].x + t / 2);
    const float fy = static_cast<float>(t * rough[i].y + t / 2);
    // The rough path is only as exact as a coarse pixel, so the snap reaches at least one and a
    // half of them.
    const Pixel to = image.snap(fx, fy, std::max(1.5f * tf, width), contrast);
    extend_path(fine, trace(image, fine.back(), to, width, contrast, margin));
  }
  // The last leg reaches the exact end, and is the whole path when no waypoint was taken.
  extend_path(fine, trace(image, fine.back(), end, width, contrast, margin));
  return fine;
}

}  // namespace

EdgeImage::EdgeImage(raster::RgbaRaster image) : image_(std::move(image)) {
  blocks_x_ = std::max<std::uint64_t>(1, (image_.width() + EDGE_BLOCK - 1) / EDGE_BLOCK);
  const std::uint64_t blocks_y =
      std::max<std::uint64_t>(1, (image_.height() + EDGE_BLOCK - 1) / EDGE_BLOCK);
  // The entries start as null pointers; a block takes memory only once a pixel in it is read.
  cache_.resize(blocks_x_ * blocks_y);
}

raster::Rgba EdgeImage::pixel(std::uint64_t x, std::uint64_t y, int dx, int dy) const {
  const std::uint64_t px = clamp_index(static_cast<std::int64_t>(x) + dx, image_.width());
  const std::uint64_t py = clamp_index(static_cast<std::int64_t>(y) + dy, image_.height());
  const raster::Rgba p = image_.get(px, py);
  // Colour is multiplied by alpha so that differences hidden under transparent pixels make no
  // edge.
  return {p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
}

float EdgeImage::compute(std::uint64_t x, std::uint64_t y) const {
  std::array<raster::Rgba, 9> n;  // row-major, (-1, -1) first
  const std::uint64_t tx = x % raster::TILE, ty = y % raster::TILE;
  // A pixel on a tile's rim or the image's border has neighbours elsewhere or none, and takes the
  // slower clamped reads.
  if (tx > 0 && ty > 0 && tx + 1 < raster::TILE && ty + 1 < raster::TILE && x + 1 < width() &&
      y + 1 < height()) {
    // The whole neighbourhood lies in one tile: read it there, without clamping.
    const auto& tile = image_.tile(image_.slot_of(x, y));
    const std::size_t at = raster::RgbaRaster::index_in_tile(x, y);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const raster::Rgba p = tile[static_cast<std::size_t>(
            static_cast<std::ptrdiff_t>(at) + dy * std::ptrdiff_t(raster::TILE) + dx)];
        n[(dy + 1) * 3 + dx + 1] = {p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
      }
  } else {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) n[(dy + 1) * 3 + dx + 1] = pixel(x, y, dx, dy);
  }
  float largest = 0.0f;
  // The strongest of the four channels decides, so an edge in a single colour, or in alpha alone,
  // counts fully.
  for (int c = 0; c < 4; ++c) {
    const auto p = [&](int dx, int dy) { return n[(dy + 1) * 3 + dx + 1][c]; };
    // Sobel gradients: a clean vertical step of 1 gives gx = 4, which the factor 0.25 brings back
    // to 1.
    const float gx = (p(1, -1) + 2 * p(1, 0) + p(1, 1)) - (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1));
    const float gy = (p(-1, 1) + 2 * p(0, 1) + p(1, 1)) - (p(-1, -1) + 2 * p(0, -1) + p(1, -1));
    largest = std::max(largest, 0.25f * std::sqrt(gx * gx + gy * gy));
  }
  // A step of 0.35 already counts as a full edge, and one of 0.1 gives about 0.29.
  return std::min(1.0f, std::max(0.0f, largest) / 0.35f);
}

float EdgeImage::edge_at(std::uint64_t x, std::uint64_t y) {
  auto& block = cache_[(y / EDGE_BLOCK) * blocks_x_ + x / EDGE_BLOCK];
  if (!block) {
    block = std::make_unique<std::array<float, EDGE_BLOCK * EDGE_BLOCK>>();
    block->fill(std::numeric_limits<float>::quiet_NaN());
  }
  float& v = (*block)[(y % EDGE_BLOCK) * EDGE_BLOCK + x % EDGE_BLOCK];
  // NaN marks a value not yet computed. `compute` never returns it, since std::max keeps its first
  // argument when the second is NaN, so each pixel is computed once.
  if (std::isnan(v)) v = compute(x, y);
  return v;
}

std::size_t EdgeImage::blocks_made() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(cache_, [](const auto& b) { return b != nullptr; }));
}

Pixel EdgeImage::snap(float x, float y, float radius, float contrast) {
  // At least 1, which also keeps the division d / g valid.
  const float g = std::max(radius, 1.0f);
  const auto e = static_cast<std::int64_t>(std::ceil(g));
  const auto centre = [](float v, std::uint64_t n) {
    const float f = std::floor(std::max(v, 0.0f));  // NaN gives 0
    // Compared as floats before the cast, so a huge coordinate becomes the last pixel instead of
    // overflowing.
    return f >= float(n - 1) ? n - 1 : static_cast<std::uint64_t>(f);
  };
  const std::uint64_t x0 = centre(x, width()), y0 = centre(y, height());
  const float c = clamp_contrast(contrast);
  float best = 0.0f;
  Pixel out{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0)};
  for (std::int64_t dy = -e; dy <= e; ++dy) {
    const std::int64_t py = static_cast<std::int64_t>(y0) + dy;
    if (py < 0 || py >= static_cast<std::int64_t>(height())) continue;
    for (std::int64_t dx = -e; dx <= e; ++dx) {
      const std::int64_t px = static_cast<std::int64_t>(x0) + dx;
      if (px < 0 || px >= static_cast<std::int64_t>(width())) continue;
      const float d = std::sqrt(float(dx * dx + dy * dy));
      if (d > g) continue;
      const float edge = edge_at(static_cast<std::uint64_t>(px), static_cast<std::uint64_t>(py));
      // Distance takes off up to 30 percent. With contrast 0.2, an edge of 0.6 scores 0.5 at the
      // centre and 0.35 at the rim.
      const float score = (1.0f - 0.3f * d / g) * std::max(0.0f, (edge - c) / (1.0f - c));
      // Where nothing exceeds the contrast the clamped centre stays the answer; near ties keep the
      // pixel scanned first.
      if (score > best + 0.0001f) {
        best = score;
        out = {static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)};
      }
    }
  }
  return out;
}

std::uint64_t margin_for(float width) {
  const float w = std::max(width, 4.0f);  // NaN gives 4
  // Width 10 gives 28 and anything up to 4 gives 16; the cap at 1e6 keeps the cast in range.
  return static_cast<std::uint64_t>(std::floor(2.0f * std::min(w, 1e6f))) + 8;
}

void extend_path(PixelPath& path, const PixelPath& segment) {
  // The segment is expected to begin at the pixel the path ends with, so its first one is dropped;
  // a segment of one pixel adds nothing.
  if (segment.size() > 1) path.insert(path.end(), segment.begin() + 1, segment.end());
}

// Both points must lie inside the image, as they are turned into window indices unchecked. The
// result runs from start to end, both included.
PixelPath trace(EdgeImage& image, Pixel start, Pixel end, float width, float contrast,
                std::uint64_t margin) {
  if (start == end) return {start};
  const std::uint64_t w = image.width(), h = image.height();
  const auto lo = [margin](std::uint32_t a, std::uint32_t b) {
    const std::uint64_t m = std::min(a, b);
    // Avoids wrapping below 0: a coordinate of 5 with margin 16 gives 0.
    return m > margin ? m - margin : 0;
  };
  const std::uint64_t x0 = lo(start.x, end.x), y0 = lo(start.y, end.y);
  const std::uint64_t x1 =
      std::min<std::uint64_t>(w, std::uint64_t{std::max(start.x, end.x)} + margin + 1);
  const std::uint64_t y1 =
      std::min<std::uint64_t>(h, std::uint64_t{std::max(start.y, end.y)} + margin + 1);
  const std::uint64_t ww = x1 - x0, wh = y1 - y0;
  if (ww * wh > MAX_WINDOW) return coarse_to_fine(image, start, end, width, contrast);

  const float c = clamp_contrast(contrast);
  const std::size_t n = static_cast<std::size_t>(ww * wh);
  constexpr float INF = std::numeric_limits<float>::infinity();
  // A negative cost means not yet looked up; real costs are at least FLOOR_COST.
  std::vector<float> cost(n, -1.0f), g(n, INF);
  std::vector<std::uint32_t> pred(n, std::numeric_limits<std::uint32_t>::max());
  const auto index = [&](std::uint64_t x, std::uint64_t y) {
    return static_cast<std::uint32_t>((y - y0) * ww + (x - x0));
  };
  const auto cost_of = [&](std::uint32_t i) {
    float& v = cost[i];
    if (v < 0.0f) {
      const auto w32 = static_cast<std::uint32_t>(ww);
      const float e = image.edge_at(x0 + i % w32, y0 + i / w32);
      // With contrast 0.2, an edge of 0.6 gives k = 0.5 and a cost of 0.29; no edge costs 1.04 and
      // a full one 0.04. Changing this range means checking the estimate, which relies on the
      // minimum.
      const float k = 1.0f - std::max(0.0f, (e - c) / (1.0f - c));
      v = k * k + FLOOR_COST;
    }
    return v;
  };
  const auto estimate = [&](std::uint64_t x, std::uint64_t y) {
    const float dx = std::abs(float(x) - float(end.x)), dy = std::abs(float(y) - float(end.y));
    // The shortest eight-way distance at the cheapest price: 3 across and 1 down give 0.04 x
    // 3.414. Since it never exceeds the real cost, the goal's path is the cheapest, up to
    // rounding, when the goal leaves the heap.
    return FLOOR_COST * (std::max(dx, dy) + DIAGONAL_SURPLUS * std::min(dx, dy));
  };
  using Entry = std::pair<float, std::uint32_t>;
  std::vector<Entry> heap;
  heap.reserve(4096);
  const auto push = [&heap](float f, std::uint32_t i) {
    heap.emplace_back(f, i);
    // std::greater turns the standard max-heap into one with the smallest total on top.
    std::push_heap(heap.begin(), heap.end(), std::greater<>{});
  };
  const std::uint32_t s = index(start.x, start.y), goal = index(end.x, end.y);
  g[s] = 0.0f;
  push(estimate(start.x, start.y), s);
  constexpr int DX[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  constexpr int DY[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  const auto iw = static_cast<std::int64_t>(ww), ih = static_cast<std::int64_t>(wh);
  const auto ww32 = static_cast<std::uint32_t>(ww);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), std::greater<>{});
    const auto [f, u] = heap.back();
    heap.pop_back();
    if (u == goal) break;
    // 32-bit division: the window has at most MAX_WINDOW pixels.
    const std::int64_t wx = u % ww32, wy = u / ww32;
    const float gu = g[u];
    // A pixel is pushed again whenever a cheaper way to it turns up, and its older entries stay in
    // the heap. Their total is now too high and they are skipped here; the 0.001 allows for
    // rounding.
    if (f > gu + estimate(x0 + wx, y0 + wy) + 0.001f) continue;
    for (int k = 0; k < 8; ++k) {
      const std::int64_t vx = wx + DX[k], vy = wy + DY[k];
      if (vx < 0 || vy < 0 || vx >= iw || vy >= ih) continue;
      const auto v = static_cast<std::uint32_t>(vy * iw + vx);
      const float step = (DX[k] != 0 && DY[k] != 0) ? SQRT2 : 1.0f;
      // The price is that of the pixel entered, so the start's own cost never counts.
      const float gv = gu + step * cost_of(v);
      if (gv < g[v]) {
        g[v] = gv;
        pred[v] = u;
        push(
            gv + estimate(x0 + static_cast<std::uint64_t>(vx), y0 + static_cast<std::uint64_t>(vy)),
            v);
      }
    }
  }
  // The start differs from the goal here, so a goal without a predecessor was never reached.
  if (pred[goal] == std::numeric_limits<std::uint32_t>::max()) return straight(start, end);
  PixelPath out;
  for (std::uint32_t i = goal;; i = pred[i]) {
    out.push_back(
        {static_cast<std::uint32_t>(x0 + i % ww), static_cast<std::uint32_t>(y0 + i / ww)});
    // The start never gets a predecessor, because its cost is 0 and steps cost more than that; the
    // walk has to stop before reading one.
    if (i == s) break;
  }
  std::ranges::reverse(out);
  return out;
}

// Ramer-Douglas-Peucker: a stretch is split at its point farthest from the chord until all its
// points are within the tolerance. The first and last points always stay.
std::vector<std::array<float, 2>> simplify(const std::vector<std::array<float, 2>>& polygon,
                                           float tolerance) {
  if (polygon.size() <= 2) return polygon;
  std::vector<std::uint8_t> keep(polygon.size(), 0);
  keep.front() = keep.back() = 1;
  // An explicit stack instead of recursion, so long polygons can't exhaust the call stack.
  std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, polygon.size() - 1}};
  while (!ranges.empty()) {
    const auto [i, j] = ranges.back();
    ranges.pop_back();
    if (j <= i + 1) continue;
    const auto [ax, ay] = polygon[i];
    const float cx = polygon[j][0] - ax, cy = polygon[j][1] - ay;
    const float chord = std::sqrt(cx * cx + cy * cy);
    float far = -1.0f;
    std::size_t at = i + 1;
    for (std::size_t k = i + 1; k < j; ++k) {
      const float px = polygon[k][0] - ax, py = polygon[k][1] - ay;
      // Distance to the line through both ends, or to the point itself when they coincide, as in a
      // closed outline. For (0, 0), (5, 1), (10, 0) it is 10 / 10 = 1, so the middle point stays
      // at tolerance 0.5 and goes at 1.
      const float d =
          chord < 0.000001f ? std::sqrt(px * px + py * py) : std::abs(cx * py - cy * px) / chord;
      if (d > far) {
        far = d;
        at = k;
      }
    }
    if (far > tolerance) {
      keep[at] = 1;
      ranges.push_back({at, j});
      ranges.push_back({i, at});
    }
  }
  std::vector<std::array<float, 2>> out;
  // Collecting by index restores the polygon's order, whatever order the stretches were handled
  // in.
  for (std::size_t k = 0; k < polygon.size(); ++k)
    if (keep[k]) out.push_back(polygon[k]);
  return out;
}

}  // namespace livewire
