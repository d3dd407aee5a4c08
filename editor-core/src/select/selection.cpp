/*
 * Turns vector, raster and feathered selection shapes into 16-bit masks, and turns masks back into
 * outlines. Composing selections builds a tree of lists and feathers without touching pixels;
 * rasterize then walks that tree through rasterize_shape, where plain shapes compute coverage
 * directly, lists recurse into a scratch mask and feathers recurse into an inner mask that is
 * softened tile by tile. In the other direction, outline traces the half-coverage contour of a
 * plane, and ants, outline_scaled and map_points build on it. Pixel work is split into parallel
 * tasks that write to separate tiles, rows or ranges, so the results need no locking.
 */
#include "select/selection.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <type_traits>
#include <unordered_map>

#include "filters/mod.hpp"
#include "job.hpp"
#include "matting/mod.hpp"
#include "num.hpp"
#include "raster/combine.hpp"
#include "raster/mask.hpp"
#include "raster/resample.hpp"
#include "raster/rows.hpp"

namespace selection {

using raster::MaskRaster;
using raster::PlaneRaster;
using raster::Rect;
using raster::TILE;
using raster::TILE_LEN;

namespace {

// Gathers the call operators of several lambdas into one object, so std::visit picks the lambda
// whose parameter matches the alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

Bounds unite(const Bounds& a, const Bounds& b) {
  return {num::fmin_nan(a.x0, b.x0), num::fmin_nan(a.y0, b.y0), num::fmax_nan(a.x1, b.x1),
          num::fmax_nan(a.y1, b.y1)};
}

// Grows acc point by point, so a caller can chain several polygons through one box; an empty path
// returns acc unchanged.
Bounds path_bounds(const Path& p, Bounds acc) {
  for (const Point& q : p) acc = unite(acc, Bounds{q.x, q.y, q.x, q.y});
  return acc;
}

// Side bytes other than Outside and Center behave as Inside.
FeatherSide normalise(FeatherSide s) {
  return s == FeatherSide::Outside || s == FeatherSide::Center ? s : FeatherSide::Inside;
}

// Growing the complement of a shape outward is the same as eating into the shape itself. An
// inverted part can therefore be feathered uninverted on the opposite side and flipped afterwards.
FeatherSide opposite(FeatherSide s) {
  switch (normalise(s)) {
    case FeatherSide::Outside:
      return FeatherSide::Inside;
    case FeatherSide::Center:
      return FeatherSide::Center;
    default:
      return FeatherSide::Outside;
  }
}

// A float pixel coordinate as an index clamped to 0..limit (NaN counts as 0).
std::uint64_t clamp_index(float v, std::uint64_t limit) {
  // Written as a negated comparison so that NaN joins zero and negatives here. None of them may
  // reach the cast below, which is undefined for values an unsigned integer cannot hold.
  if (!(v > 0.0f)) return 0;
  if (v >= static_cast<float>(limit)) return limit;
  return std::min(static_cast<std::uint64_t>(v), limit);
}

// Total order of IEEE floats as signed integers (NaNs sort by sign and payload).
std::int32_t total_order_key(float x) {
  std::int32_t i = std::bit_cast<std::int32_t>(x);
  // Negative floats have bit patterns that grow with magnitude, so their low 31 bits are flipped.
  // For example -1 (0xBF800000) becomes 0xC07FFFFF and -2 (0xC0000000) becomes 0xBFFFFFFF, which
  // is smaller as a signed integer, as it should be.
  return i ^ ((i >> 31) & 0x7fffffff);
}

}  // namespace

// ---- Constructors and composition --------------------------------------------------------

SelectionShape rectangle(float x0, float y0, float x1, float y1) {
  return {RectShape{x0, y0, x1, y1}};
}
SelectionShape ellipse(float x0, float y0, float x1, float y1) {
  return {EllipseShape{x0, y0, x1, y1}};
}
SelectionShape polygon(Path points) {
  return {PolygonShape{std::move(points)}};
}
SelectionShape polygons(std::vector<Path> polys) {
  return {PolygonsShape{std::move(polys)}};
}
SelectionShape list(std::vector<ListEntry> entries) {
  return {ListShape{std::move(entries)}};
}
SelectionShape raster_shape(std::shared_ptr<const MaskRaster> mask, Bounds b) {
  return {RasterShape{std::move(mask), b}};
}
SelectionShape feathered(SelectionPart part, float width, FeatherSide side) {
  return {FeatheredShape{Owned<FeatherRecord>(FeatherRecord{std::move(part), width, side})}};
}

namespace {
// Appends q to an existing uninverted list instead of nesting, which keeps repeated edits flat. An
// inverted list must be nested as a single entry, because its inversion applies to the combined
// result and would be lost if its entries were copied out.
SelectionPart combined(const SelectionPart& p, SelectionPart q, std::uint8_t mode) {
  std::vector<ListEntry> entries;
  if (const auto* l = std::get_if<ListShape>(&p.shape.v); l && !p.inverted)
    entries = l->entries;
  else
    entries.push_back({p, raster::MODE_ADD});
  entries.push_back({std::move(q), mode});
  return {list(std::move(entries)), false};
}
}  // namespace

// Adding to no selection yields the new shape, while subtracting from or intersecting with no
// selection leaves none.
std::optional<SelectionPart> compose(const std::optional<SelectionPart>& p, SelectionShape q,
                                     SelectMode mode) {
  SelectionPart part{std::move(q), false};
  switch (mode) {
    case SelectMode::New:
      return part;
    case SelectMode::Add:
      if (!p) return part;
      return combined(*p, std::move(part), raster::MODE_ADD);
    case SelectMode::Subtract:
      if (!p) return p;
      return combined(*p, std::move(part), raster::MODE_SUBTRACT);
    case SelectMode::Intersect:
      if (!p) return p;
      // Intersection is stored as subtraction of the complement, so lists need no mode of their
      // own for it. Where q covers a pixel fully its complement is 0 and nothing is removed; where
      // q is absent the complement is 1.
      part.inverted = true;
      return combined(*p, std::move(part), raster::MODE_SUBTRACT);
  }
  return p;
}

// Feathering replaces an existing outer feather instead of stacking on it: the hard part is
// unwrapped first and then wrapped with the new width. Only the outermost feather is unwrapped.
std::optional<SelectionPart> feather_selection(const std::optional<SelectionPart>& p, float width,
                                               FeatherSide side) {
  if (!p) return p;
  SelectionPart inner = *p;
  if (const auto* f = std::get_if<FeatheredShape>(&p->shape.v)) {
    inner = f->record->part;
    // The wrapper's inversion is folded into the inner part, where two inversions cancel: an
    // inverted feather around an uninverted part gives an inverted part, and around an inverted
    // part a plain one.
    inner.inverted = inner.inverted != p->inverted;
  }
  // Widths below half a pixel, and NaN, return the unwrapped part, so a width of 0 removes the
  // feather.
  if (!(width >= 0.5f)) return inner;
  return SelectionPart{feathered(std::move(inner), width, side), false};
}

// ---- Geometry ----------------------------------------------------------------------------

float feather_pad_factor(FeatherSide side) {
  // How far, in feather widths, the softened result reaches beyond the hard edge. It follows the
  // constants in feather_plane: the edge moves by 0.5 widths and the blur has a sigma of 0.25, so
  // three sigmas add 0.75. With width 20, Outside reaches 10 + 15 = 25 pixels and Center 15;
  // Inside only lowers values and needs no room.
  switch (normalise(side)) {
    case FeatherSide::Outside:
      return 1.25f;
    case FeatherSide::Center:
      return 0.75f;
    default:
      return 0.0f;
  }
}

// The box belongs to the shape alone; the inversion of the part that holds the shape is left to
// the caller. A list without add entries stays at EMPTY_BOUNDS.
Bounds bounds(const SelectionShape& s) {
  return std::visit(Overloaded{
                        [](const RectShape& r) {
                          return Bounds{r.x0, r.y0, r.x1, r.y1};
                        },
                        [](const EllipseShape& e) {
                          return Bounds{e.x0, e.y0, e.x1, e.y1};
                        },
                        [](const PolygonShape& p) { return path_bounds(p.points, EMPTY_BOUNDS); },
                        [](const PolygonsShape& p) {
                          Bounds b = EMPTY_BOUNDS;
                          for (const auto& poly : p.polygons) b = path_bounds(poly, b);
                          return b;
                        },
                        [](const ListShape& l) {
                          Bounds b = EMPTY_BOUNDS;
                          for (const auto& e : l.entries) {
                            // Subtracted entries can only take away from what the add entries
                            // cover, so they never widen the box. This also keeps the box of an
                            // intersection, which is stored as a subtraction, no larger than that
                            // of its first operand.
                            if (e.mode != raster::MODE_ADD) continue;
                            b = unite(b, e.part.inverted ? UNBOUNDED : bounds(e.part.shape));
                          }
                          return b;
                        },
                        [](const RasterShape& r) { return r.bounds; },
                        [](const FeatheredShape& f) {
                          const FeatherRecord& rec = *f.record;
                          // The complement of the inner part reaches past any finite box, so
                          // padding its shape's box would be too small.
                          if (rec.part.inverted) return UNBOUNDED;
                          const float pad = feather_pad_factor(rec.side) * rec.width;
                          const Bounds b = bounds(rec.part.shape);
                          return Bounds{b.x0 - pad, b.y0 - pad, b.x1 + pad, b.y1 + pad};
                        },
                    },
                    s.v);
}

// Rectangles, ellipses and single polygons are answered here without calling walk, and walk calls
// back for exactly those three, so the mutual recursion ends. For other shapes all loops are
// joined into one point list and the breaks between them are lost.
Path outline_points(const SelectionShape& s) {
  if (const auto* r = std::get_if<RectShape>(&s.v))
    return {{r->x0, r->y0}, {r->x1, r->y0}, {r->x1, r->y1}, {r->x0, r->y1}};
  if (const auto* e = std::get_if<EllipseShape>(&s.v)) {
    const float cx = (e->x0 + e->x1) / 2.0f, cy = (e->y0 + e->y1) / 2.0f;
    const float rx = (e->x1 - e->x0) / 2.0f, ry = (e->y1 - e->y0) / 2.0f;
    // Ninety-six points spaced 3.75 degrees apart. The first is not repeated at the end, since
    // paths are treated as closed.
    Path p(96);
    for (std::size_t i = 0; i < 96; ++i) {
      const float t = (static_cast<float>(i) / 96.0f) * 6.2831855f;
      p[i] = {cx + rx * std::cos(t), cy + ry * std::sin(t)};
    }
    return p;
  }
  if (const auto* p = std::get_if<PolygonShape>(&s.v)) return p->points;
  Path flat;
  for (const Path& p : walk(s)) flat.insert(flat.end(), p.begin(), p.end());
  return flat;
}

// Collects loops without regard to list modes or inversion, so a subtracted entry contributes its
// outline like an added one, and a feather contributes the hard outline of its inner part. The
// kind numbers must agree with the alternatives fetched, as std::get throws on a mismatch.
std::vector<Path> walk(const SelectionShape& s) {
  switch (s.kind()) {
    case 0:
    case 1:
    case 2:
      return {outline_points(s)};
    case 3:
      return std::get<PolygonsShape>(s.v).polygons;
    case 4: {
      std::vector<Path> out;
      for (const auto& e : std::get<ListShape>(s.v).entries) {
        auto paths = walk(e.part.shape);
        out.insert(out.end(), std::make_move_iterator(paths.begin()),
                   std::make_move_iterator(paths.end()));
      }
      return out;
    }
    case 5: {
      const auto& r = std::get<RasterShape>(s.v);
      if (!r.mask) return {};
      return outline_scaled(*r.mask);
    }
    default:
      return walk(std::get<FeatheredShape>(s.v).record->part.shape);
  }
}

// Only shapes that carry their own coordinates are scaled. Lists, rasters and feathers come back
// unchanged, because rasterize_shape passes the scale down to list entries, resamples rasters to
// the target size, and rasterize_feathered scales its own width and box.
SelectionShape scaled(const SelectionShape& s, float k) {
  if (k == 1.0f) return s;
  return std::visit(
      Overloaded{
          [&](const RectShape& r) { return rectangle(r.x0 * k, r.y0 * k, r.x1 * k, r.y1 * k); },
          [&](const EllipseShape& e) { return ellipse(e.x0 * k, e.y0 * k, e.x1 * k, e.y1 * k); },
          [&](const PolygonShape& p) {
            Path q = p.points;
            for (auto& pt : q) pt = {pt.x * k, pt.y * k};
            return polygon(std::move(q));
          },
          [&](const PolygonsShape& p) {
            auto q = p.polygons;
            for (auto& poly : q)
              for (auto& pt : poly) pt = {pt.x * k, pt.y * k};
            return polygons(std::move(q));
          },
          [&](const auto&) { return s; },
      },
      s.v);
}

// ---- Coverage ----------------------------------------------------------------------------

namespace {

// Rows [r0, r1) of the polygon plane of a W x H area, as a (r1 - r0) x W row-major band. Every
// pixel row depends only on the crossings of its own four sub-rows, so a band is exactly those
// rows of the whole plane.
std::vector<float> coverage_band(std::span<const Path> paths, std::size_t W, std::size_t H,
                                 std::size_t r0, std::size_t r1) {
  r1 = std::min(r1, H);
  // The size test keeps the unsigned subtraction from wrapping when clamping r1 leaves it below
  // r0.
  std::vector<float> plane(W * (r1 > r0 ? r1 - r0 : 0), 0.0f);
  if (W == 0 || r1 <= r0) return plane;
  struct Crossing {
    std::uint32_t row;  // sub-row
    float x;
  };
  std::vector<Crossing> xs;
  const float sub_rows = static_cast<float>(4 * H);
  for (const Path& p : paths) {
    // Fewer than three points enclose no area.
    if (p.size() <= 2) continue;
    for (std::size_t k = 0; k < p.size(); ++k) {
      const Point a = p[k], b = p[(k + 1) % p.size()];
      // A horizontal edge crosses no sub-row centre, and skipping it also avoids dividing by zero
      // in the crossing formula.
      if (!std::isfinite(a.y) || !std::isfinite(b.y) || a.y == b.y) continue;
      const float ymin = std::min(a.y, b.y), ymax = std::max(a.y, b.y);
      // Sub-row j is sampled at y = (j + 0.5) / 4, so the first one at or below the edge's start
      // is ceil(4 * ymin - 0.5). An edge from y 1 to 2 gives ceil(3.5) = 4 and ceil(7.5) = 8,
      // hence sub-rows 4 to 7, which are pixel row 1. The half-open range makes a vertex shared by
      // two edges count once. Clamping before the cast keeps it in range.
      const float j0f = std::clamp(std::ceil(ymin * 4.0f - 0.5f), 0.0f, sub_rows);
      const float j1f = std::clamp(std::ceil(ymax * 4.0f - 0.5f), 0.0f, sub_rows);
      // Trims the edge to the band. The crossing at each remaining sub-row is computed from the
      // full edge, so neighbouring bands join without a seam.
      const auto j0 = std::max(static_cast<std::uint32_t>(j0f), static_cast<std::uint32_t>(4 * r0));
      const auto j1 = std::min(static_cast<std::uint32_t>(j1f), static_cast<std::uint32_t>(4 * r1));
      for (std::uint32_t j = j0; j < j1; ++j) {
        const float y = (static_cast<float>(j) + 0.5f) * 0.25f;
        xs.push_back({j, (y - a.y) * (b.x - a.x) / (b.y - a.y) + a.x});
      }
    }
  }
  // Sub-row, then x in IEEE total order: a NaN x must not break the sort's ordering contract.
  std::sort(xs.begin(), xs.end(), [](const Crossing& l, const Crossing& r) {
    if (l.row != r.row) return l.row < r.row;
    return total_order_key(l.x) < total_order_key(r.x);
  });
  // Holds changes in coverage rather than coverage: whole pixels of a span are recorded as +0.25
  // where they start and -0.25 where they end, so a wide span costs two writes. The extra element
  // takes the end mark of a span that reaches the right edge.
  std::vector<float> acc(W + 1, 0.0f);
  const float fw = static_cast<float>(W);
  std::size_t cur_row = SIZE_MAX;
  // Turns the collected changes into values by a running sum and adds them to the row's partial
  // pixels, then clears them for the next row. It must run once per pixel row, after all four of
  // its sub-rows. SIZE_MAX means that no row has been started.
  auto flush = [&]() {
    if (cur_row == SIZE_MAX) return;
    float run = 0.0f;
    float* dst = plane.data() + (cur_row - r0) * W;
    for (std::size_t x = 0; x < W; ++x) {
      run += acc[x];
      dst[x] += run;
    }
    std::fill(acc.begin(), acc.end(), 0.0f);
  };
  for (std::size_t i = 0; i < xs.size();) {
    std::size_t e = i;
    while (e < xs.size() && xs[e].row == xs[i].row) ++e;
    const std::size_t row = xs[i].row / 4;
    if (row != cur_row) {
      flush();
      cur_row = row;
    }
    float* dst = plane.data() + (row - r0) * W;
    // Crossings are paired in x order, which is the even-odd rule over all paths together: a loop
    // inside another cuts a hole. A last crossing without a partner is ignored.
    for (std::size_t k = i; k + 1 < e; k += 2) {
      const float u = num::clamp_keep_nan(xs[k].x, 0.0f, fw),
                  v = num::clamp_keep_nan(xs[k + 1].x, 0.0f, fw);
      // Drops spans that clamping has reduced to nothing, and also spans with a NaN end, which
      // must not reach the index casts.
      if (!(v > u)) continue;
      const auto a = static_cast<std::size_t>(std::floor(u)),
                 b = static_cast<std::size_t>(std::floor(v));
      if (a == b) {
        if (a < W) dst[a] += (v - u) * 0.25f;
      } else {
        // Each sub-row is worth a quarter of a pixel. For a span from 1.25 to 4.5, pixel 1 gets
        // 0.75 * 0.25 = 0.1875, pixels 2 and 3 get 0.25 each through acc, and pixel 4 gets 0.5 *
        // 0.25 = 0.125.
        dst[a] += (static_cast<float>(a + 1) - u) * 0.25f;
        acc[a + 1] += 0.25f;
        acc[b] -= 0.25f;
        // A span ending at the right edge has b equal to W; writing there would land in the next
        // row or past the end of the band.
        if (b < W) dst[b] += (v - static_cast<float>(b)) * 0.25f;
      }
    }
    i = e;
  }
  // The loop flushes a row only when the next one begins, so the last row is still pending here.
  flush();
  return plane;
}

}  // namespace

// Paths are in the plane's own pixel coordinates, and the result is row-major with W values per
// row.
std::vector<float> polygon_coverage(std::span<const Path> paths, std::size_t W, std::size_t H) {
  if (W == 0 || H == 0) return {};
  return coverage_band(paths, W, H, 0, H);
}

// Rounds outward, so pixels that are only partly covered are included: x from 2.3 to 5.1 gives the
// half-open range 2 to 6. Clamping to the image lets the results be used as indices.
Rect pixel_rect(const Bounds& b, std::uint64_t w, std::uint64_t h) {
  return {clamp_index(std::floor(b.x0), w), clamp_index(std::floor(b.y0), h),
          clamp_index(std::ceil(b.x1), w), clamp_index(std::ceil(b.y1), h)};
}

namespace {

float rect_coverage(const RectShape& r, std::uint64_t x, std::uint64_t y) {
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  // Length of the overlap between the pixel and the rectangle along x. With x0 at 2.25, pixel 2
  // gets 3 - 2.25 = 0.75; the product of both axes is the exact covered area.
  const float ax = num::fmin_nan(
      1.0f, num::fmax_nan(0.0f, num::fmin_nan(fx + 1.0f, r.x1) - num::fmax_nan(fx, r.x0)));
  const float ay = num::fmin_nan(
      1.0f, num::fmax_nan(0.0f, num::fmin_nan(fy + 1.0f, r.y1) - num::fmax_nan(fy, r.y0)));
  return ax * ay;
}

float ellipse_coverage(const EllipseShape& e, std::uint64_t x, std::uint64_t y) {
  const float rx = (e.x1 - e.x0) / 2.0f, ry = (e.y1 - e.y0) / 2.0f;
  // Zero, negative and NaN radii stop here, before they are used as divisors.
  if (!(rx > 0.0f) || !(ry > 0.0f)) return 0.0f;
  const float nx = (static_cast<float>(x) + 0.5f - (e.x0 + rx)) / rx;
  const float ny = (static_cast<float>(y) + 0.5f - (e.y0 + ry)) / ry;
  const float d = std::sqrt(nx * nx + ny * ny);
  // At the centre both the distance and its gradient lose meaning and d would be a divisor near
  // zero; the centre counts as covered.
  if (d < 1e-6f) return 1.0f;
  const float gx = nx / rx, gy = ny / ry;
  // Dividing by the length of the gradient turns the normalised distance into roughly pixels, and
  // the half-pixel offset centres the ramp on the edge. For a circle of radius 10 and a pixel
  // centre 10.25 away, d is 1.025 and g is 0.1, so coverage is -0.25 + 0.5 = 0.25.
  const float g = std::sqrt(gx * gx + gy * gy) / d;
  return std::clamp((1.0f - d) / g + 0.5f, 0.0f, 1.0f);
}

}  // namespace

// A non-empty plane takes precedence and is read as row-major values over pr. Without one, only
// rectangles and ellipses have a formula, so any other shape reads as 0.
float shape_coverage(const SelectionShape& s, const Rect& pr, std::span<const float> plane,
                     std::uint64_t x, std::uint64_t y) {
  if (x < pr.x0 || x >= pr.x1 || y < pr.y0 || y >= pr.y1) return 0.0f;
  if (!plane.empty()) {
    const std::size_t i = static_cast<std::size_t>((x - pr.x0) + (y - pr.y0) * (pr.x1 - pr.x0));
    return i < plane.size() ? plane[i] : 0.0f;
  }
  if (const auto* r = std::get_if<RectShape>(&s.v)) return rect_coverage(*r, x, y);
  if (const auto* e = std::get_if<EllipseShape>(&s.v)) return ellipse_coverage(*e, x, y);
  return 0.0f;
}

// Gives the final coverage of one pixel of a feathered part. An empty tile means that feathering
// left the tile alone, and the inner mask is read instead. Inversions come last, so outside fr the
// value is 0 with none or two of them and 1 with exactly one.
float combine_part(std::uint64_t x, std::uint64_t y, const Rect& fr, const FeatherTiles& tiles,
                   const MaskRaster& inner, bool inner_inverted, bool outer_inverted) {
  float c = 0.0f;
  if (x >= fr.x0 && x < fr.x1 && y >= fr.y0 && y < fr.y1) {
    const std::size_t slot = static_cast<std::size_t>((y / TILE) * tiles.tiles_x + x / TILE);
    const auto* t =
        slot < tiles.tiles.size() && !tiles.tiles[slot].empty() ? &tiles.tiles[slot] : nullptr;
    c = t ? (*t)[MaskRaster::index_in_tile(x, y)] : num::widen16(inner.get(x, y));
  }
  if (inner_inverted) c = 1.0f - c;
  if (outer_inverted) c = 1.0f - c;
  return c;
}

namespace {

// The rectangle kernel for polygon coverage, one tile row at a time: each task builds the band of
// the polygon plane under its tile row, so the whole plane never exists at once. Element (x, y)
// of the pixel rectangle becomes f(old, plane value).
template <class T, class F>
std::vector<raster::TileResult<T>> map_polygon_rows(const raster::Raster<T>& r, const Rect& pr,
                                                    std::span<const Path> paths, F&& f) {
  std::vector<raster::TileResult<T>> out(r.slot_count());
  // Must come before the tile ranges below, where subtracting 1 from an unsigned end of 0 would
  // wrap.
  if (pr.empty()) return out;
  const std::size_t W = static_cast<std::size_t>(pr.x1 - pr.x0),
                    H = static_cast<std::size_t>(pr.y1 - pr.y0);
  // Half-open ranges of the tiles touched. With 256-pixel tiles, rows 300 to 600 give ty0 = 1 and
  // ty1 = 599 / 256 + 1 = 3, so tile rows 1 and 2.
  const std::uint64_t ty0 = pr.y0 / TILE, ty1 = (pr.y1 - 1) / TILE + 1;
  const std::uint64_t tx0 = pr.x0 / TILE, tx1 = (pr.x1 - 1) / TILE + 1;
  job::parallel_for(static_cast<std::size_t>(ty1 - ty0), [&](std::size_t k) {
    const std::uint64_t ty = ty0 + k;
    const std::uint64_t y0 = std::max(ty * TILE, pr.y0), y1 = std::min(ty * TILE + TILE, pr.y1);
    // Rows are counted from the top of pr, because the caller has already moved the paths to that
    // origin.
    const auto band = coverage_band(paths, W, H, static_cast<std::size_t>(y0 - pr.y0),
                                    static_cast<std::size_t>(y1 - pr.y0));
    const Rect band_rect{pr.x0, y0, pr.x1, y1};
    for (std::uint64_t tx = tx0; tx < tx1; ++tx) {
      // Each slot belongs to one tile row and so to one task, which lets the tasks fill out
      // without a lock.
      const std::size_t slot = static_cast<std::size_t>(ty * r.tiles_x() + tx);
      out[slot] = raster::map_tile_in_rect(
          r, slot, band_rect, [&](T old, std::uint64_t x, std::uint64_t y) {
            return f(old, band[static_cast<std::size_t>((y - y0) * W + (x - pr.x0))]);
          });
    }
  });
  return out;
}

void rasterize_plain(MaskRaster& dest, const SelectionPart& part, std::uint8_t mode, float scale) {
  const SelectionShape s = scaled(part.shape, scale);
  const Rect pr = pixel_rect(bounds(s), dest.width(), dest.height());
  const bool poly = s.kind() == 2 || s.kind() == 3;
  std::vector<Path> paths;
  if (poly) {
    paths = walk(s);
    // The band builder works on a plane whose corner is pr's corner, so the paths are shifted to
    // match. Since pr is clamped to the image, parts hanging off the left or top keep negative
    // coordinates and are clipped there.
    const float ox = static_cast<float>(pr.x0), oy = static_cast<float>(pr.y0);
    for (auto& p : paths)
      for (auto& q : p) q = {q.x - ox, q.y - oy};
  }
  auto coverage = [&](std::uint64_t x, std::uint64_t y) { return shape_coverage(s, pr, {}, x, y); };
  // Inverted parts first take their plain coverage into a plane, whose complement then covers
  // everything outside the shape's rectangle too.
  std::optional<PlaneRaster> cov;
  if (part.inverted) cov = raster::new_plane(dest.width(), dest.height(), 0.0f);
  if (!pr.empty()) {
    if (!part.inverted) {
      auto merge = [&](std::uint16_t old, float c) {
        return raster::combine_element(old, c, mode);
      };
      auto res = poly ? map_polygon_rows(dest, pr, paths, merge)
                      : raster::combine_add_subtract(dest, pr, mode, coverage);
      raster::install_tile_results(dest, res);
    } else {
      auto res = poly ? map_polygon_rows(*cov, pr, paths, [](float, float c) { return c; })
                      : raster::map_in_rect(*cov, pr, [&](float, std::uint64_t x, std::uint64_t y) {
                          return coverage(x, y);
                        });
      raster::install_tile_results(*cov, res);
    }
  }
  // Runs even if pr is empty: an inverted shape lying wholly outside the image still covers all of
  // it, which is the complement of a plane of zeros.
  if (cov) raster::combine_inverse_plane(dest, *cov, mode);
}

void rasterize_feathered(MaskRaster& dest, const FeatheredShape& f, bool outer_inverted,
                         std::uint8_t mode, float scale) {
  const FeatherRecord& rec = *f.record;
  SelectionPart inner = rec.part;
  const bool inner_inverted = inner.inverted;
  // The shape is feathered uninverted and flipped per pixel later, so the side is swapped here to
  // keep the soft edge on the side asked for.
  const FeatherSide side = inner_inverted ? opposite(rec.side) : normalise(rec.side);
  inner.inverted = false;

  // A separate mask is needed because the feather must see only this part, not what dest already
  // holds.
  MaskRaster inner_mask = raster::new_mask(dest.width(), dest.height(), 0);
  rasterize_shape(inner_mask, inner, raster::MODE_ADD, scale);

  const float r = rec.width * scale;
  // A wide feather is worked on means of cells of M pixels over its rectangle. An Inside feather
  // reaches no further out than 2 pixels, which would leave every edge cell at least half
  // selected, and a grid with no cell below one half reads as wholly inside: the edge would stay
  // hard. One more cell of room keeps unselected cells around the shape.
  const std::uint64_t M = feather_reduction(r, false);
  // With a scaled width of 100, M is 6: an Outside feather gets 125 + 2 + 6 = 133 pixels of room
  // and an Inside one 2 + 6 = 8.
  const float m = feather_pad_factor(side) * r + 2.0f + (M > 1 ? static_cast<float>(M) : 0.0f);
  const Bounds b = bounds(inner.shape);
  const Rect fr =
      pixel_rect(Bounds{b.x0 * scale - m, b.y0 * scale - m, b.x1 * scale + m, b.y1 * scale + m},
                 dest.width(), dest.height());
  const FeatherTiles tiles = feather_tiles(inner_mask, fr, side, r);

  // With equal inversions the coverage outside fr is 0 and only fr has to be merged. With one
  // inversion it is 1 out there, so the whole image must be visited.
  const Rect area = inner_inverted == outer_inverted ? fr : Rect{0, 0, dest.width(), dest.height()};
  if (area.empty()) return;
  auto coverage = [&](std::uint64_t x, std::uint64_t y) {
    return combine_part(x, y, fr, tiles, inner_mask, inner_inverted, outer_inverted);
  };
  auto res = raster::combine_add_subtract(dest, area, mode, coverage);
  raster::install_tile_results(dest, res);
}

}  // namespace

// Merges one part into dest under the given mode. The scale applies to shape coordinates and
// feather widths, while the size of the result is that of dest.
void rasterize_shape(MaskRaster& dest, const SelectionPart& part, std::uint8_t mode, float scale) {
  const SelectionShape& s = part.shape;
  switch (s.kind()) {
    case 0:
    case 1:
    case 2:
    case 3:
      rasterize_plain(dest, part, mode, scale);
      return;
    case 4: {
      // Entries are combined in order in a scratch mask, so a subtracting entry removes only what
      // earlier entries of the same list added and never what dest already contains. The finished
      // list is then merged as a single mask, which is also where its inversion applies.
      MaskRaster tmp = raster::new_mask(dest.width(), dest.height(), 0);
      for (const auto& e : std::get<ListShape>(s.v).entries)
        rasterize_shape(tmp, e.part, e.mode, scale);
      raster::combine_mask(dest, tmp, mode, part.inverted);
      return;
    }
    case 5: {
      const auto& r = std::get<RasterShape>(s.v);
      // A missing or empty raster covers nothing.
      if (!r.mask || r.mask->width() == 0 || r.mask->height() == 0) {
        raster::combine_mask(dest, raster::new_mask(dest.width(), dest.height(), 0), mode,
                             part.inverted);
      } else if (r.mask->width() == dest.width() && r.mask->height() == dest.height()) {
        raster::combine_mask(dest, *r.mask, mode, part.inverted);
      } else {
        // Rasters ignore the scale: a mask of another size is stretched to cover the whole of
        // dest.
        raster::combine_mask(dest, raster::box_downscale_mask(*r.mask, dest.width(), dest.height()),
                             mode, part.inverted);
      }
      return;
    }
    default:
      rasterize_feathered(dest, std::get<FeatheredShape>(s.v), part.inverted, mode, scale);
      return;
  }
}

// An uninverted raster that already has the requested size is returned as a copy, without a merge.
// Everything else is added to an empty mask.
MaskRaster rasterize(const SelectionPart& part, std::uint64_t width, std::uint64_t height,
                     float scale) {
  if (const auto* r = std::get_if<RasterShape>(&part.shape.v);
      r && !part.inverted && r->mask && r->mask->width() == width && r->mask->height() == height)
    return *r->mask;
  MaskRaster m = raster::new_mask(width, height, 0);
  rasterize_shape(m, part, raster::MODE_ADD, scale);
  return m;
}

// ---- Feathering --------------------------------------------------------------------------

std::vector<float> feather_plane(std::span<const float> plane, std::size_t w, std::size_t h,
                                 FeatherSide side, float fw) {
  const float half = 0.5f * fw, sigma = 0.25f * fw;
  // Starts as a copy because Center blurs the input directly, whereas the other sides overwrite
  // every element first.
  std::vector<float> out(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(w * h));
  if (w == 0 || h == 0) return out;
  side = normalise(side);
  if (side != FeatherSide::Center) {
    const bool outside = side == FeatherSide::Outside;
    std::vector<std::uint8_t> flags(w * h);
    bool any = false;
    for (std::size_t i = 0; i < flags.size(); ++i) {
      // Marks the pixels from which distance is measured: the selected ones when growing outward,
      // the unselected ones when shrinking inward. NaN counts as unselected.
      flags[i] = outside ? plane[i] >= 0.5f : !(plane[i] >= 0.5f);
      any = any || flags[i] != 0;
    }
    // With nothing marked there is no distance to measure. An Outside feather of an empty plane
    // stays empty, and an Inside feather of a full plane stays full.
    if (!any) {
      std::fill(out.begin(), out.end(), outside ? 0.0f : 1.0f);
      return out;
    }
    const auto d = matting::distance_transform(flags, w, h);
    job::parallel_ranges(out.size(), 4096, [&](std::size_t a, std::size_t b) {
      // Rebuilds a hard edge moved by half the width, with a ramp one pixel wide. For width 20, a
      // pixel 10.5 from the selection gets 10 + 1 - 10.5 = 0.5 for Outside; for Inside, a pixel
      // 10.5 from the nearest unselected one also gets 0.5. The blur below then softens the moved
      // edge.
      for (std::size_t i = a; i < b; ++i)
        out[i] = outside ? std::clamp(half + 1.0f - d[i], 0.0f, 1.0f)
                         : std::clamp(d[i] - half, 0.0f, 1.0f);
    });
  }
  filters::gaussian(out, w, h, sigma);
  return out;
}

// Softens the plane in place. Widths below 0.5, and NaN, leave it as it was.
void feather(std::span<float> plane, std::size_t w, std::size_t h, FeatherSide side, float fw) {
  if (w == 0 || h == 0 || !(fw >= 0.5f)) return;
  side = normalise(side);
  const auto t = feather_plane(plane, w, h, side, fw);
  job::parallel_ranges(w * h, 4096, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      const float o = plane[i], f = t[i];
      // A NaN result keeps the original value, because the comparisons below would not handle it
      // consistently.
      if (f != f) continue;
      // Outside may only raise coverage and Inside may only lower it, so the part of the original
      // on the far side of the edge survives the blur. Center takes the blurred value as it is.
      plane[i] = side == FeatherSide::Outside  ? std::max(o, f)
                 : side == FeatherSide::Center ? f
                                               : std::min(o, f);
    }
  });
}

namespace {

// Bounding box of a tile's edge pixels: pixels whose value is neither 0 nor 65535 or differs
// from the left or upper neighbour (across tile borders).
std::optional<Rect> edge_box(const MaskRaster& m, std::size_t slot,
                             const std::vector<raster::UniformEntry<std::uint16_t>>& uni) {
  const std::uint64_t x0 = m.slot_x0(slot), y0 = m.slot_y0(slot);
  if (x0 >= m.width() || y0 >= m.height()) return std::nullopt;
  // Tiles on the right and bottom edges may stick out past the image; only the part inside is
  // examined.
  const std::size_t cw = static_cast<std::size_t>(std::min<std::uint64_t>(TILE, m.width() - x0));
  const std::size_t ch = static_cast<std::size_t>(std::min<std::uint64_t>(TILE, m.height() - y0));
  const auto e = m.tile(slot).elems();
  const auto* left = x0 > 0 ? &m.tile(slot - 1) : nullptr;
  const auto* up = y0 > 0 ? &m.tile(slot - m.tiles_x()) : nullptr;
  // A uniform tile that is fully empty or fully selected can only have edge pixels in its first
  // column or row, so comparing those with the neighbours' last column and row is enough. The
  // right and lower borders are checked when the tiles beyond them are handled.
  if (uni[slot].uniform && (uni[slot].value == 0 || uni[slot].value == 65535)) {
    const std::uint16_t v = uni[slot].value;
    bool same = true;
    for (std::size_t y = 0; left && same && y < ch; ++y) same = (*left)[(y << 8) | 255] == v;
    for (std::size_t x = 0; up && same && x < cw; ++x) same = (*up)[(255u << 8) | x] == v;
    if (same) return std::nullopt;
  }
  // The box starts inside out, so the first edge pixel sets all four sides; bx1 still being 0
  // afterwards means that none was found.
  std::size_t bx0 = cw, by0 = ch, bx1 = 0, by1 = 0;
  for (std::size_t y = 0; y < ch; ++y) {
    for (std::size_t x = 0; x < cw; ++x) {
      const std::uint16_t v = e[(y << 8) | x];
      bool edge = v != 0 && v != 65535;
      // Pixels on the left border of the image have no neighbour to compare with, so the image
      // border alone is never an edge.
      if (!edge && (x > 0 || left))
        edge = v != (x > 0 ? e[(y << 8) | (x - 1)] : (*left)[(y << 8) | 255]);
      if (!edge && (y > 0 || up))
        edge = v != (y > 0 ? e[((y - 1) << 8) | x] : (*up)[(255u << 8) | x]);
      if (edge) {
        bx0 = std::min(bx0, x);
        by0 = std::min(by0, y);
        bx1 = std::max(bx1, x + 1);
        by1 = std::max(by1, y + 1);
      }
    }
  }
  if (bx1 == 0) return std::nullopt;
  return Rect{x0 + bx0, y0 + by0, x0 + bx1, y0 + by1};
}

// Linear blend of a and b by t.
inline float lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

// The same rule as in feather, applied to a single value: NaN keeps the original, and Outside only
// raises while Inside only lowers.
inline float merge_side(float u, float t, FeatherSide side) {
  if (t != t) return u;
  switch (side) {
    case FeatherSide::Outside:
      return std::max(u, t);
    case FeatherSide::Center:
      return t;
    default:
      return std::min(u, t);
  }
}

}  // namespace

// Side of the square cells on which a wide feather is computed: a sixteenth of the width, rounded
// down and held to 1..32, where 1 means full resolution. A width of 31 gives 1, 32 gives 2, 100
// gives 6 and 600 gives 37, capped to 32.
std::uint64_t feather_reduction(float radius, bool rect_empty) {
  const auto l = num::sat_cast<std::uint64_t>(std::floor(radius * 0.0625f));
  return rect_empty || l <= 1 ? 1 : std::min<std::uint64_t>(l, 32);
}

// Returns one vector per tile of m. It stays empty where no edge is near, and otherwise holds
// TILE_LEN softened values in the tile's own index order. Edge boxes decide which tiles are
// flagged; then a reduced or a full-resolution pass fills the flagged ones.
FeatherTiles feather_tiles(const MaskRaster& m, const Rect& rect, FeatherSide side, float r) {
  side = normalise(side);
  const std::uint64_t w = m.width(), h = m.height();
  const std::size_t n = m.slot_count();
  FeatherTiles out;
  out.tiles_x = m.tiles_x();
  out.tiles.resize(n);

  const auto uni = raster::uniform_table(m);
  const auto boxes = job::parallel_map(n, [&](std::size_t s) { return edge_box(m, s, uni); });

  // A margin past the whole image flags every tile and clips every window alike, so capping it
  // there changes nothing and keeps huge widths from overflowing the tile arithmetic.
  const std::uint64_t F =
      std::min(num::sat_cast<std::uint64_t>(std::ceil(feather_pad_factor(side) * r + 2.0f)),
               std::max(w, h) + TILE);
  // The margin in whole tiles, rounded up: with 256-pixel tiles, F = 127 gives 1 and F = 300 gives
  // 2. This limits how many neighbours have to be searched.
  const std::uint64_t Ft = (F + TILE - 1) / TILE;
  const std::uint64_t tx_n = m.tiles_x(), ty_n = m.tiles_y();
  // One byte per tile rather than packed bits, so parallel tasks can set neighbouring flags
  // without touching the same memory.
  std::vector<std::uint8_t> flags(n, 0);
  job::parallel_for(n, [&](std::size_t s) {
    const std::uint64_t tx = s % tx_n, ty = s / tx_n;
    const std::uint64_t sx0 = tx * TILE, sy0 = ty * TILE, sx1 = sx0 + TILE, sy1 = sy0 + TILE;
    // The indices are unsigned, so the lower bounds are tested before subtracting instead of being
    // clamped afterwards.
    const std::uint64_t ny0 = ty >= Ft ? ty - Ft : 0, ny1 = std::min(ty_n - 1, ty + Ft);
    const std::uint64_t nx0 = tx >= Ft ? tx - Ft : 0, nx1 = std::min(tx_n - 1, tx + Ft);
    for (std::uint64_t ny = ny0; ny <= ny1; ++ny)
      for (std::uint64_t nx = nx0; nx <= nx1; ++nx) {
        const auto& b = boxes[ny * tx_n + nx];
        if (!b) continue;
        const std::uint64_t gx0 = b->x0 >= F ? b->x0 - F : 0, gy0 = b->y0 >= F ? b->y0 - F : 0;
        // True when the neighbour's edge box, grown by F on all sides, overlaps this tile. One hit
        // is enough to flag it.
        if (gx0 < sx1 && b->x1 + F > sx0 && gy0 < sy1 && b->y1 + F > sy0) {
          flags[s] = 1;
          return;
        }
      }
  });

  constexpr float INV = 1.0f / 65535.0f;
  if (const std::uint64_t M = feather_reduction(r, rect.empty()); M > 1) {
    // Reduced path: feather block means of the rectangle and blend them back bilinearly.
    const std::uint64_t rw = rect.x1 - rect.x0, rh = rect.y1 - rect.y0;
    // Rounded up, so leftover pixels get a cell of their own: a rectangle 100 wide with M = 6 has
    // 17 columns, the last only 4 pixels wide.
    const std::size_t N = static_cast<std::size_t>((rw + M - 1) / M),
                      O = static_cast<std::size_t>((rh + M - 1) / M);
    std::vector<float> grid(N * O, 0.0f);
    job::parallel_for(O, [&](std::size_t cy) {
      const std::uint64_t y0 = rect.y0 + cy * M, y1 = std::min(y0 + M, rect.y1);
      std::vector<double> sums(N, 0.0);
      for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = rect.x0; x < rect.x1; ++x)
          sums[static_cast<std::size_t>((x - rect.x0) / M)] +=
              static_cast<double>(num::widen16(m.get(x, y)));
      for (std::size_t cx = 0; cx < N; ++cx) {
        const std::uint64_t x0 = rect.x0 + cx * M, x1 = std::min(x0 + M, rect.x1);
        // Divides by the pixels really present, so the narrower cells at the right and bottom are
        // true means and not darkened.
        grid[cy * N + cx] =
            static_cast<float>(sums[cx] / static_cast<double>((x1 - x0) * (y1 - y0)));
      }
    });
    // The width is converted to cells. As M is at most a sixteenth of r, the feather still spans
    // at least 16 cells, enough for a smooth ramp.
    const auto t = feather_plane(grid, N, O, side, r / static_cast<float>(M));
    const float fM = static_cast<float>(M);
    job::parallel_for(n, [&](std::size_t s) {
      if (!flags[s]) return;
      std::vector<float> tile(TILE_LEN, 0.0f);
      const std::uint64_t x0 = m.slot_x0(s), y0 = m.slot_y0(s);
      const std::uint64_t x1 = std::min(w, x0 + TILE), y1 = std::min(h, y0 + TILE);
      const auto e = m.tile(s).elems();
      auto grid_x = [&](std::uint64_t x) {
        // Cell values sit at cell centres, hence the half offsets. With M = 6, the pixel at offset
        // 8 maps to 8.5 / 6 - 0.5 = 0.917, mostly cell 1 with a little of cell 0. Clamping holds
        // the outermost values constant up to the rectangle's edge.
        return std::clamp((static_cast<float>(x - rect.x0) + 0.5f) / fM - 0.5f, 0.0f,
                          static_cast<float>(N - 1));
      };
      // Only the grid columns under this tile's part of the rectangle are blended per row.
      const std::uint64_t cx0 = std::max(x0, rect.x0), cx1 = std::min(x1, rect.x1);
      const std::size_t lo = cx0 < cx1 ? static_cast<std::size_t>(grid_x(cx0)) : 0;
      // The extra column is the right-hand partner needed to blend the last pixel, limited to the
      // grid. Without any overlap both limits are 0, and the value computed there is never read.
      const std::size_t hi =
          cx0 < cx1 ? std::min(static_cast<std::size_t>(grid_x(cx1 - 1)) + 1, N - 1) : 0;
      std::vector<float> row(N);
      for (std::uint64_t y = y0; y < y1; ++y) {
        const bool in_y = y >= rect.y0 && y < rect.y1;
        if (in_y) {
          const float v = std::clamp((static_cast<float>(y - rect.y0) + 0.5f) / fM - 0.5f, 0.0f,
                                     static_cast<float>(O - 1));
          const auto j0 = static_cast<std::size_t>(v);
          const std::size_t j1 = std::min(j0 + 1, O - 1);
          const float fy = v - static_cast<float>(j0);
          // Blends vertically once per row, so each pixel needs only one horizontal blend. The row
          // buffer is indexed by grid column and is valid only from lo to hi.
          for (std::size_t i = lo; i <= hi; ++i) row[i] = lerp(t[j0 * N + i], t[j1 * N + i], fy);
        }
        for (std::uint64_t x = x0; x < x1; ++x) {
          const std::size_t idx = MaskRaster::index_in_tile(x, y);
          // Pixels of a flagged tile that lie outside the rectangle keep their original value,
          // since combine_part reads the whole tile from this buffer.
          float u = num::widen16(e[idx]);
          if (in_y && x >= rect.x0 && x < rect.x1) {
            const float q = grid_x(x);
            const auto i0 = static_cast<std::size_t>(q);
            const std::size_t i1 = std::min(i0 + 1, N - 1);
            // Merging with the full-resolution value keeps the untouched side of the edge sharp,
            // although the softened value comes from coarse cells.
            u = merge_side(u, lerp(row[i0], row[i1], q - static_cast<float>(i0)), side);
          }
          tile[idx] = u;
        }
      }
      out.tiles[s] = std::move(tile);
    });
    return out;
  }

  // Full-resolution path: feather each flagged tile with its neighbourhood of F pixels.
  job::parallel_for(n, [&](std::size_t s) {
    // Unflagged tiles keep an empty vector, which combine_part takes as a sign to read the mask
    // itself.
    if (!flags[s]) return;
    const std::uint64_t tx0 = m.slot_x0(s), ty0 = m.slot_y0(s);
    const std::uint64_t wx0 = tx0 >= F ? tx0 - F : 0, wy0 = ty0 >= F ? ty0 - F : 0;
    const std::uint64_t wx1 = std::min(w, tx0 + TILE + F), wy1 = std::min(h, ty0 + TILE + F);
    if (wx0 >= wx1 || wy0 >= wy1) return;
    const std::size_t ww = static_cast<std::size_t>(wx1 - wx0),
                      wh = static_cast<std::size_t>(wy1 - wy0);
    std::vector<float> plane(ww * wh);
    for (std::uint64_t y = wy0; y < wy1; ++y)
      for (std::uint64_t x = wx0; x < wx1; ++x)
        plane[static_cast<std::size_t>((y - wy0) * ww + (x - wx0))] =
            static_cast<float>(m.get(x, y)) * INV;
    feather(plane, ww, wh, side, r);
    std::vector<float> tile(TILE_LEN, 0.0f);
    // Only the tile's own pixels are copied out; the surrounding margin served as input to the
    // feather and is dropped.
    const std::uint64_t x1 = std::min(w, tx0 + TILE), y1 = std::min(h, ty0 + TILE);
    for (std::uint64_t y = ty0; y < y1; ++y)
      for (std::uint64_t x = tx0; x < x1; ++x)
        tile[MaskRaster::index_in_tile(x, y)] =
            plane[static_cast<std::size_t>((y - wy0) * ww + (x - wx0))];
    out.tiles[s] = std::move(tile);
  });
  return out;
}

// ---- Outlines ----------------------------------------------------------------------------

namespace {

// Grid edge key: orientation in the top bit, x + 1 and y + 1 (both >= 0) below.
inline std::uint64_t edge_key(unsigned orient, std::int64_t x, std::int64_t y) {
  // Adding 1 allows for the ring of cells that starts at -1. Neighbouring cells build the same key
  // for the edge they share, as the right edge of cell (j, i) is the left edge of cell (j + 1, i),
  // and this is how segments are linked into loops.
  return (static_cast<std::uint64_t>(orient) << 63) | (static_cast<std::uint64_t>(x + 1) << 31) |
         static_cast<std::uint64_t>(y + 1);
}

// Reads the plane as if surrounded by zeros, so shapes that touch the image border still give
// closed loops. Its points are computed from the edge key alone, so the same edge always yields
// the identical point, which the closing test in outline relies on.
struct Tracer {
  std::span<const float> plane;
  std::int64_t w, h;

  float sample(std::int64_t x, std::int64_t y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return 0.0f;
    return plane[static_cast<std::size_t>(y * w + x)];
  }
  Point point(std::uint64_t key) const {
    const unsigned orient = static_cast<unsigned>(key >> 63);
    const std::int64_t x = static_cast<std::int64_t>((key >> 31) & 0xFFFFFFFFull) - 1;
    const std::int64_t y = static_cast<std::int64_t>(key & 0x7FFFFFFFull) - 1;
    const float p = sample(x, y), q = orient == 0 ? sample(x + 1, y) : sample(x, y + 1);
    // Finds by linear interpolation where the value passes one half. For p = 0.2 and q = 1, t is
    // 0.3 / 0.8 = 0.375; for a hard edge from 1 to 0 it is 0.5, exactly on the border between the
    // two pixels. Nearly equal values would make the division unstable, so the middle is taken.
    const float t = std::fabs(q - p) > 1e-9f ? std::clamp((0.5f - p) / (q - p), 0.0f, 1.0f) : 0.5f;
    const float fx = static_cast<float>(x) + 0.5f, fy = static_cast<float>(y) + 0.5f;
    return orient == 0 ? Point{fx + t, fy} : Point{fx, fy + t};
  }
};

// Squared distance to the segment and not to the infinite line, so a point beyond an end is
// measured to that end. If the two ends coincide it is the distance to a.
float seg_dist2(Point p, Point a, Point b) {
  const float dx = b.x - a.x, dy = b.y - a.y;
  const float len2 = dx * dx + dy * dy;
  if (len2 < 1e-12f) return (p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y);
  const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0f, 1.0f);
  const float ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

// Ramer-Douglas-Peucker on a closed loop, distances to segments.
Path thin_loop(const Path& p, float tol) {
  const std::size_t n = p.size();
  // A loop has no natural ends, so it is split at point 0 and at the point farthest from it. Both
  // are always kept, and each half is thinned as an open line. The loop must have at least one
  // point; outline passes four or more.
  std::size_t anchor = 0;
  float best = -1.0f;
  for (std::size_t i = 1; i < n; ++i) {
    const float d = (p[i].x - p[0].x) * (p[i].x - p[0].x) + (p[i].y - p[0].y) * (p[i].y - p[0].y);
    if (d >= best) {
      best = d;
      anchor = i;
    }
  }
  auto at = [&](std::size_t i) { return i == n ? p[0] : p[i]; };  // index n is the closing copy
  std::vector<std::uint8_t> keep(n, 0);
  keep[0] = 1;
  keep[anchor] = 1;
  // An explicit stack takes the place of recursion, so long outlines cannot exhaust the call
  // stack. The order of work does not matter, because the result is read from keep in index order.
  std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, anchor}, {anchor, n}};
  while (!ranges.empty()) {
    const auto [s, e] = ranges.back();
    ranges.pop_back();
    if (e <= s + 1) continue;
    std::size_t far = s + 1;
    float fd = -1.0f;
    for (std::size_t i = s + 1; i < e; ++i) {
      const float d = seg_dist2(p[i], at(s), at(e));
      if (d > fd) {
        fd = d;
        far = i;
      }
    }
    // A stretch whose farthest point lies within the tolerance loses all its inner points;
    // otherwise that point is kept and both sides are examined again.
    if (std::sqrt(fd) > tol) {
      keep[far] = 1;
      ranges.push_back({s, far});
      ranges.push_back({far, e});
    }
  }
  Path out;
  for (std::size_t i = 0; i < n; ++i)
    if (keep[i]) out.push_back(p[i]);
  return out;
}

}  // namespace

// Traces the contour at one half by marching squares: each cell between four pixel centres emits
// segments between its sides, and segments that share a side are then chained into loops. A
// tolerance of 0 or less keeps every point.
std::vector<Path> outline(std::span<const float> plane, std::size_t width, std::size_t height,
                          float tolerance) {
  const Tracer tr{plane, static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> segs;
  // Starting at -1 adds a ring of cells that straddle the border, where the outside reads as 0, so
  // every contour closes.
  for (std::int64_t i = -1; i < tr.h; ++i) {
    for (std::int64_t j = -1; j < tr.w; ++j) {
      const float a = tr.sample(j, i), b = tr.sample(j + 1, i), c = tr.sample(j + 1, i + 1),
                  d = tr.sample(j, i + 1);
      // One bit per corner, clockwise from the top left with the highest bit first. Only the top
      // left selected gives 8, a segment from left to top; the whole top row gives 12, from left
      // to right. Complementary codes share a segment because segments carry no direction.
      const int code =
          (a >= 0.5f ? 8 : 0) | (b >= 0.5f ? 4 : 0) | (c >= 0.5f ? 2 : 0) | (d >= 0.5f ? 1 : 0);
      if (code == 0 || code == 15) continue;
      const std::uint64_t top = edge_key(0, j, i), bottom = edge_key(0, j, i + 1);
      const std::uint64_t left = edge_key(1, j, i), right = edge_key(1, j + 1, i);
      const bool low_mean = (a + b + c + d) / 4.0f < 0.5f;
      switch (code) {
        case 1:
        case 14:
          segs.push_back({left, bottom});
          break;
        case 2:
        case 13:
          segs.push_back({bottom, right});
          break;
        case 3:
        case 12:
          segs.push_back({left, right});
          break;
        case 4:
        case 11:
          segs.push_back({top, right});
          break;
        case 6:
        case 9:
          segs.push_back({top, bottom});
          break;
        case 7:
        case 8:
          segs.push_back({left, top});
          break;
        case 5:
          // Two opposite corners are selected, which fits two drawings. A low mean treats them as
          // separate and cuts off each selected corner; a high mean joins them and cuts off the
          // two unselected corners instead.
          if (low_mean) {
            segs.push_back({top, right});
            segs.push_back({left, bottom});
          } else {
            segs.push_back({left, top});
            segs.push_back({bottom, right});
          }
          break;
        default:  // 10
          if (low_mean) {
            segs.push_back({left, top});
            segs.push_back({bottom, right});
          } else {
            segs.push_back({top, right});
            segs.push_back({left, bottom});
          }
          break;
      }
    }
  }
  // Maps each side to the segments that end on it. A side belongs to two cells and each cell uses
  // it at most once, so two slots are enough; -1 marks a free slot.
  std::unordered_map<std::uint64_t, std::array<std::int64_t, 2>> index;
  index.reserve(segs.size() * 2);
  auto enter = [&](std::uint64_t e, std::int64_t k) {
    auto [it, fresh] = index.try_emplace(e, std::array<std::int64_t, 2>{k, -1});
    if (!fresh && it->second[1] < 0) it->second[1] = k;
  };
  for (std::size_t k = 0; k < segs.size(); ++k) {
    enter(segs[k].first, static_cast<std::int64_t>(k));
    enter(segs[k].second, static_cast<std::int64_t>(k));
  }
  std::vector<std::uint8_t> visited(segs.size(), 0);
  std::vector<Path> paths;
  for (std::size_t k = 0; k < segs.size(); ++k) {
    if (visited[k]) continue;
    visited[k] = 1;
    Path path{tr.point(segs[k].first), tr.point(segs[k].second)};
    std::uint64_t cur = segs[k].second;
    std::int64_t seg = static_cast<std::int64_t>(k);
    for (;;) {
      const auto& slots = index[cur];
      // Steps to the other segment on the current side. The walk ends when that segment is already
      // used, which happens on returning to the start of the loop.
      const std::int64_t other = slots[0] == seg ? slots[1] : slots[0];
      if (other < 0 || visited[static_cast<std::size_t>(other)]) break;
      visited[static_cast<std::size_t>(other)] = 1;
      const auto& sg = segs[static_cast<std::size_t>(other)];
      // Segments were stored without a consistent direction, so the far end is whichever side is
      // not the current one.
      cur = sg.first == cur ? sg.second : sg.first;
      seg = other;
      path.push_back(tr.point(cur));
    }
    // The walk arrives back at the first point and adds it again; loops are stored without that
    // copy.
    if (path.size() >= 2 && path.back() == path.front()) path.pop_back();
    if (tolerance > 0.0f && path.size() >= 4) path = thin_loop(path, tolerance);
    if (path.size() >= 3) paths.push_back(std::move(path));
  }
  return paths;
}

namespace {
// Scale at which outlines of a w x h area are traced: at most 2048 pixels on the longer side.
float trace_scale(std::uint64_t w, std::uint64_t h) {
  const std::uint64_t longer = std::max<std::uint64_t>(1, std::max(w, h));
  // Never enlarges. A longer side of 8192 gives 0.25, and anything up to 2048 stays at 1.
  return std::min(1.0f, 2048.0f / static_cast<float>(longer));
}
std::uint64_t reduced_side(std::uint64_t n, float s) {
  // A very thin image would otherwise shrink to nothing; at least one pixel remains.
  return std::max<std::uint64_t>(
      1, num::sat_cast<std::uint64_t>(std::ceil(static_cast<float>(n) * s)));
}
std::vector<float> mask_plane(const MaskRaster& m) {
  const auto rows = raster::rows_from_tiles(m);
  std::vector<float> plane(rows.size());
  std::transform(rows.begin(), rows.end(), plane.begin(), num::widen16);
  return plane;
}
std::vector<Path> trace_mask(const MaskRaster& m, float s) {
  auto paths = outline(mask_plane(m), static_cast<std::size_t>(m.width()),
                       static_cast<std::size_t>(m.height()), 0.25f);
  // Traced points are in reduced pixels and are brought back to full size. The thinning tolerance
  // of 0.25 was applied before this, so at a scale of 0.25 it amounts to one full-size pixel.
  for (auto& p : paths)
    for (auto& q : p) q = {q.x / s, q.y / s};
  return paths;
}
}  // namespace

std::vector<float> coverage_at_scale(const SelectionPart& part, std::uint64_t width,
                                     std::uint64_t height, float scale) {
  return mask_plane(rasterize(part, width, height, scale));
}

// Traces a mask in its own full-size coordinates, shrinking large ones first to bound the work.
std::vector<Path> outline_scaled(const MaskRaster& mask) {
  const std::uint64_t w = mask.width(), h = mask.height();
  if (w == 0 || h == 0) return {};
  const float s = trace_scale(w, h);
  const std::uint64_t rw = reduced_side(w, s), rh = reduced_side(h, s);
  if (rw == w && rh == h) return trace_mask(mask, s);
  return trace_mask(raster::box_downscale_mask(mask, rw, rh), s);
}

// Plain shapes and rasters use their own outlines. Lists and feathers are rasterized and traced,
// because only the combined coverage shows the effect of add and subtract modes and where a soft
// edge passes one half.
std::vector<Path> ants(const SelectionPart& part, std::uint64_t width, std::uint64_t height) {
  const auto kind = part.shape.kind();
  if (kind <= 3 || kind == 5) return walk(part.shape);
  if (width == 0 || height == 0) return {};
  const float s = trace_scale(width, height);
  SelectionPart plain = part;
  // An inverted part would be selected up to the image border and would gain an outline there; the
  // shape's own edge is the same either way.
  plain.inverted = false;
  return trace_mask(rasterize(plain, reduced_side(width, s), reduced_side(height, s), s), s);
}

// Marks in keep the points strictly between first and last that deviate from the chord by more
// than tol. The two end points are not marked here, so the caller has to keep them. Unlike
// thin_loop, distances are to the infinite line through the ends.
void simplify(std::span<const Point> pts, std::span<std::uint8_t> keep, std::size_t first,
              std::size_t last, float tol) {
  for (;;) {
    if (last <= first + 1) return;
    const Point s = pts[first];
    const float cx = pts[last].x - s.x, cy = pts[last].y - s.y;
    // The floor keeps the division finite: a stretch whose ends coincide has a zero chord, so
    // every cross product is 0 and nothing in it is kept; the caller splits a closed outline at
    // its farthest point first, so its halves always have a chord.
    const float len = std::max(std::sqrt(cx * cx + cy * cy), 1e-6f);
    std::size_t m = first + 1;
    float best = -1.0f;
    for (std::size_t i = first + 1; i < last; ++i) {
      const float dx = pts[i].x - s.x, dy = pts[i].y - s.y;
      // The cross product divided by the chord length is the distance to the line. For a chord
      // from (0,0) to (10,0), a point at (4,3) gives |4 * 0 - 3 * 10| / 10 = 3.
      const float d = std::fabs(dx * cy - dy * cx) / len;
      if (d > best) {
        best = d;
        m = i;
      }
    }
    if (!(best > tol)) return;
    keep[m] = 1;
    simplify(pts, keep, first, m, tol);
    // The second half continues in this loop and only the first half recurses, which saves stack
    // depth.
    first = m;
  }
}

// ---- Masks as selections -----------------------------------------------------------------

std::optional<RasterShape> from_mask(MaskRaster mask) {
  mask.share_uniform_tiles();
  const Rect b = raster::coverage_bounds(mask);
  // A mask with no coverage is reported as no selection, so callers never receive an empty raster
  // from here.
  if (!(b.x1 > b.x0)) return std::nullopt;
  return RasterShape{std::make_shared<const MaskRaster>(std::move(mask)),
                     Bounds{static_cast<float>(b.x0), static_cast<float>(b.y0),
                            static_cast<float>(b.x1), static_cast<float>(b.y1)}};
}

namespace {

Path mapped(const Path& p, const PointMap& f) {
  Path out;
  out.reserve(p.size());
  for (const Point& q : p) out.push_back(f(q));
  return out;
}

}  // namespace

// Applies an arbitrary point mapping. It may rotate or bend, so rectangles and ellipses become
// polygons, and rasters become polygons traced at half coverage, losing their soft values. List
// modes and inversion flags are carried over unchanged; a raster without a mask becomes an empty
// set of polygons.
SelectionShape map_points(const SelectionShape& s, const PointMap& f) {
  return std::visit(
      [&](const auto& k) -> SelectionShape {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, PolygonShape>) {
          return polygon(mapped(k.points, f));
        } else if constexpr (std::is_same_v<K, PolygonsShape>) {
          std::vector<Path> out;
          for (const Path& p : k.polygons) out.push_back(mapped(p, f));
          return polygons(std::move(out));
        } else if constexpr (std::is_same_v<K, ListShape>) {
          std::vector<ListEntry> out;
          for (const ListEntry& e : k.entries)
            out.push_back(
                ListEntry{SelectionPart{map_points(e.part.shape, f), e.part.inverted}, e.mode});
          return list(std::move(out));
        } else if constexpr (std::is_same_v<K, RasterShape>) {
          std::vector<Path> out;
          if (k.mask)
            for (const Path& p : outline_scaled(*k.mask)) out.push_back(mapped(p, f));
          return polygons(std::move(out));
        } else if constexpr (std::is_same_v<K, FeatheredShape>) {
          const FeatherRecord& r = *k.record;
          const Bounds b = bounds(r.part.shape);
          Point c{0.0f, 0.0f};
          // The mapping is sampled at the middle of the shape. Empty or practically unbounded
          // boxes have no usable middle, so the origin is used.
          if (b.x1 - b.x0 < 1e8f && b.x0 <= b.x1) c = {(b.x0 + b.x1) * 0.5f, (b.y0 + b.y1) * 0.5f};
          const Point c2 = f(c), e1 = f({c.x + 1.0f, c.y}), e2 = f({c.x, c.y + 1.0f});
          // Area of the mapped unit square, taken from one-pixel steps along x and y.
          const float d = std::fabs((e1.x - c2.x) * (e2.y - c2.y) - (e1.y - c2.y) * (e2.x - c2.x));
          // The width is a length, so it grows with the square root of the area: stretching x by 4
          // and leaving y alone gives d = 4 and doubles the width. A mapping that collapses to a
          // line or gives a non-finite area keeps the width as it was.
          const float k_scale = d > 0.0f && std::isfinite(d) ? std::sqrt(d) : 1.0f;
          SelectionShape out;
          out.v = FeatheredShape{Owned<FeatherRecord>(
              FeatherRecord{SelectionPart{map_points(r.part.shape, f), r.part.inverted},
                            r.width * k_scale, r.side})};
          return out;
        } else {
          return polygon(mapped(outline_points(SelectionShape{k}), f));
        }
      },
      s.v);
}

}  // namespace selection
