// The selection as a shape description and everything that turns it into pixels and lines:
// the shape record and its composition by the selection modes, its bounds and outline points,
// anti-aliased coverage of plain shapes (including the even-odd polygon scan converter),
// rasterisation of any shape into a MaskRaster, feathering, marching-squares outlines and
// their thinning, and the conversion of a computed mask into a raster shape.
//
// Shapes are small values: copying one duplicates point lists, entries and the feathered record
// and shares the raster of a raster shape. All functions may be called from any thread; the
// raster passes run their parallel loops on the calling thread's pool and never poll the
// current job (only the mask resize used for raster shapes does).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "raster/mod.hpp"

namespace selection {

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
using Path = std::vector<Point>;

// x0, y0, x1, y1 in image pixels (f32).
struct Bounds {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};
// Nothing to bound: the largest finite floats, reversed.
inline constexpr Bounds EMPTY_BOUNDS{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
// What an inverted part covers.
inline constexpr Bounds UNBOUNDED{-1e9f, -1e9f, 1e9f, 1e9f};

// Where a feather's soft edge lies. Any byte other than 0 and 1 behaves as Inside.
enum class FeatherSide : std::uint8_t { Outside = 0, Center = 1, Inside = 2 };

// A heap record owned by value: copies are deep.
template <class T>
class Owned {
 public:
  explicit Owned(T v) : p_(std::make_unique<T>(std::move(v))) {}
  Owned(const Owned& o) : p_(std::make_unique<T>(*o.p_)) {}
  Owned(Owned&&) noexcept = default;
  Owned& operator=(const Owned& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Owned& operator=(Owned&&) noexcept = default;
  const T& operator*() const { return *p_; }
  const T* operator->() const { return p_.get(); }
  T& operator*() { return *p_; }
  T* operator->() { return p_.get(); }
  friend bool operator==(const Owned& a, const Owned& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

struct SelectionPart;
struct ListEntry;
struct FeatherRecord;

struct RectShape {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const RectShape&, const RectShape&) = default;
};
struct EllipseShape {  // the box of an axis-aligned ellipse
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const EllipseShape&, const EllipseShape&) = default;
};
struct PolygonShape {  // the last point joins the first
  Path points;
  friend bool operator==(const PolygonShape&, const PolygonShape&) = default;
};
struct PolygonsShape {  // filled together by the even-odd rule
  std::vector<Path> polygons;
  friend bool operator==(const PolygonsShape&, const PolygonsShape&) = default;
};
struct ListShape {  // applied in order to an all-zero coverage
  std::vector<ListEntry> entries;
  friend bool operator==(const ListShape&, const ListShape&);
};
struct RasterShape {  // a shared mask of the document's size and the box of its coverage
  std::shared_ptr<const raster::MaskRaster> mask;
  Bounds bounds;
  // Raster shapes are equal when they share one mask; the box is derived from it.
  friend bool operator==(const RasterShape& a, const RasterShape& b) { return a.mask == b.mask; }
};
struct FeatheredShape {
  Owned<FeatherRecord> record;
  friend bool operator==(const FeatheredShape&, const FeatheredShape&) = default;
};

// Kinds in this order: 0 rectangle, 1 ellipse, 2 polygon, 3 polygons, 4 list, 5 raster,
// 6 feathered.
struct SelectionShape {
  std::variant<RectShape, EllipseShape, PolygonShape, PolygonsShape, ListShape, RasterShape,
               FeatheredShape>
      v;

  std::uint32_t kind() const { return static_cast<std::uint32_t>(v.index()); }
  // The deep copy (the raster of a raster shape is shared). Defined below, where the list
  // entry and the feather record are complete (clang needs them to instantiate the copy).
  SelectionShape clone() const;
  friend bool operator==(const SelectionShape&, const SelectionShape&) = default;
};

// A shape with a flag: an inverted part covers 1 - c.
struct SelectionPart {
  SelectionShape shape;
  bool inverted = false;
  friend bool operator==(const SelectionPart&, const SelectionPart&) = default;
};

// Entry of a list: mode 0 adds the part's coverage, 1 (any non-zero) subtracts it.
struct ListEntry {
  SelectionPart part;
  std::uint8_t mode = 0;
  friend bool operator==(const ListEntry&, const ListEntry&) = default;
};

inline bool operator==(const ListShape& a, const ListShape& b) {
  return a.entries == b.entries;
}

struct FeatherRecord {
  SelectionPart part;
  float width = 0;  // pixels
  FeatherSide side = FeatherSide::Outside;
  friend bool operator==(const FeatherRecord&, const FeatherRecord&) = default;
};

inline SelectionShape SelectionShape::clone() const {
  return *this;
}

// Constructors of each kind.
SelectionShape rectangle(float x0, float y0, float x1, float y1);
SelectionShape ellipse(float x0, float y0, float x1, float y1);
SelectionShape polygon(Path points);
SelectionShape polygons(std::vector<Path> polys);
SelectionShape list(std::vector<ListEntry> entries);
SelectionShape raster_shape(std::shared_ptr<const raster::MaskRaster> mask, Bounds bounds);
SelectionShape feathered(SelectionPart part, float width, FeatherSide side);

// ---- Composition -------------------------------------------------------------------------

// The selection modes of the tool options.
enum class SelectMode : std::uint8_t { New, Add, Subtract, Intersect };

// The selection after applying the new shape q to the current selection p by mode: New
// replaces; Add, Subtract and Intersect append q to a list (Intersect as an inverted part that
// is subtracted); Subtract and Intersect without a selection change nothing.
std::optional<SelectionPart> compose(const std::optional<SelectionPart>& p, SelectionShape q,
                                     SelectMode mode);

// The feather command: an already feathered selection is unwrapped first (feathers never nest),
// its inversion moving into the record's part. A width under 0.5 gives the unwrapped part.
std::optional<SelectionPart> feather_selection(const std::optional<SelectionPart>& p, float width,
                                               FeatherSide side);

// ---- Geometry ----------------------------------------------------------------------------

// The bounding rectangle by kind (EMPTY_BOUNDS when nothing is covered, UNBOUNDED for inverted
// list entries and inverted feathered parts). The shape's own part inversion is not looked at.
Bounds bounds(const SelectionShape& s);

// One flat point list along the outline: four rectangle corners, 96 ellipse points, the
// polygon's points, or the walk's paths concatenated.
Path outline_points(const SelectionShape& s);

// The outline as a list of closed paths: plain shapes one path, polygons their own lists, a list
// the paths of every entry, a raster its traced outline, a feathered shape its part's paths.
std::vector<Path> walk(const SelectionShape& s);

// A plain shape (kinds 0 to 3) with every coordinate multiplied by the scale; other kinds and a
// scale of exactly 1 give a plain copy.
SelectionShape scaled(const SelectionShape& s, float scale);

// ---- Coverage ----------------------------------------------------------------------------

// Even-odd coverage of closed paths over a W x H plane (row-major), four sub-rows per pixel row
// with exact horizontal coverage. Paths of two points or fewer are ignored. Runs on the
// calling thread.
std::vector<float> polygon_coverage(std::span<const Path> paths, std::size_t width,
                                    std::size_t height);

// Pixel rectangle of bounds: [floor(x0), ceil(x1)) x [floor(y0), ceil(y1)), clamped to the
// raster (NaN ends count as 0).
raster::Rect pixel_rect(const Bounds& b, std::uint64_t width, std::uint64_t height);

// Coverage of pixel (x, y) by a scaled plain shape, given its pixel rectangle and polygon plane
// (the plane is empty for rectangles and ellipses). 0 outside the rectangle.
float shape_coverage(const SelectionShape& s, const raster::Rect& pr, std::span<const float> plane,
                     std::uint64_t x, std::uint64_t y);

// Combines the part's coverage into dest by mode (0 add, other subtract) at render scale
// `scale` (shape coordinates times scale give dest pixels).
void rasterize_shape(raster::MaskRaster& dest, const SelectionPart& part, std::uint8_t mode,
                     float scale);

// A new mask of the given size holding the part's coverage; a non-inverted raster shape of that
// size shares its tiles.
raster::MaskRaster rasterize(const SelectionPart& part, std::uint64_t width, std::uint64_t height,
                             float scale);

// The part's coverage at width x height and render scale `scale` as a row-major plane of
// 0..1 floats (the mask's values / 65535), for the tools that work on a reduced grid.
std::vector<float> coverage_at_scale(const SelectionPart& part, std::uint64_t width,
                                     std::uint64_t height, float scale);

// ---- Feathering --------------------------------------------------------------------------

// The feathered copy of a coverage plane: Center blurs it; Outside grows the >= 0.5 region by
// half the width and blurs; Inside shrinks it likewise. Gaussian sigma = width / 4.
std::vector<float> feather_plane(std::span<const float> plane, std::size_t width,
                                 std::size_t height, FeatherSide side, float feather_width);

// Feathers a plane in place: max(v, t) Outside, t Center, min(v, t) Inside (a NaN t keeps v).
// Nothing happens for an empty plane or a feather width below 0.5.
void feather(std::span<float> plane, std::size_t width, std::size_t height, FeatherSide side,
             float feather_width);

// Feathered tiles of an inner mask: one optional 65,536-element f32 tile per slot, present only
// for tiles within reach of an edge.
struct FeatherTiles {
  std::vector<std::vector<float>> tiles;  // empty vector: not feathered
  std::uint64_t tiles_x = 1;
};

// Margin factor of a side: 1.25 Outside, 0.75 Center, 0 Inside.
float feather_pad_factor(FeatherSide side);

// Reduction factor of a feather of that radius: 1 feathers at full resolution; radii from 32
// pixels (when the rectangle is not empty) feather a grid reduced by floor(r / 16), at most 32.
std::uint64_t feather_reduction(float radius, bool rect_empty);

FeatherTiles feather_tiles(const raster::MaskRaster& inner, const raster::Rect& rect,
                           FeatherSide side, float radius);

// How much a feathered shape covers pixel (x, y). Inside the feather rectangle, the feathered
// tile's value is used if that tile exists, otherwise the inner mask's value; outside it the answer
// is 0. The value is inverted once if the inner part was inverted, and again if the feathered part
// is inverted too.
float combine_part(std::uint64_t x, std::uint64_t y, const raster::Rect& feather_rect,
                   const FeatherTiles& tiles, const raster::MaskRaster& inner, bool inner_inverted,
                   bool outer_inverted);

// ---- Outlines ----------------------------------------------------------------------------

// Closed paths of a coverage plane at the 0.5 level by marching squares (samples outside read
// 0), thinned to the tolerance (<= 0 keeps every point). Paths of fewer than 3 points dropped.
std::vector<Path> outline(std::span<const float> plane, std::size_t width, std::size_t height,
                          float tolerance);

// Traces a mask's outline in the mask's pixel coordinates, working on a copy no bigger than 2048
// pixels along its long side, with a tolerance of 0.25.
std::vector<Path> outline_scaled(const raster::MaskRaster& mask);

// The shape carried through a point mapping (a transform of the selected pixels): rectangles and
// ellipses become their outline polygon, a raster its traced outline polygons; lists keep their
// modes and flags; a feather's width follows the mapping's local area scale.
using PointMap = std::function<Point(Point)>;
SelectionShape map_points(const SelectionShape& s, const PointMap& f);

// Marching-ants paths of a selection on a document of the given size: exact outline points for
// rectangles, ellipses and polygons; traced outlines (inversion cleared) for the others.
std::vector<Path> ants(const SelectionPart& part, std::uint64_t width, std::uint64_t height);

// Ramer-Douglas-Peucker on the stretch (first, last) of points, measuring distances to the
// chord's line: sets keep flags of the points that stay (the ends are not touched).
void simplify(std::span<const Point> points, std::span<std::uint8_t> keep, std::size_t first,
              std::size_t last, float tolerance);

// ---- Masks as selections -----------------------------------------------------------------

// A computed mask as a raster shape: uniform tiles shared, bounds of its visible coverage.
// Nothing when no element is covered (the mask is then released).
std::optional<RasterShape> from_mask(raster::MaskRaster mask);

}  // namespace selection
