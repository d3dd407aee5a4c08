/*
 * Rebuilds a document's rasters for a change of size or position, then brings the raw layers'
 * records into line. The edits share one shape: each_raster swaps in new pixels, K plane and mask
 * for a layer, the document's own fields follow, and record_step comes last. That order matters,
 * because record_step reads the new size from the document and takes the old one as arguments.
 * Size changes also rebuild the alpha channels, while offset_layers touches only the chosen
 * layers.
 */
#include "document/geom.hpp"

#include <algorithm>
#include <unordered_set>

#include "num.hpp"
#include "raster/geom.hpp"
#include "transform/resize.hpp"

namespace document {

namespace {

// Fill values for places the old raster does not reach. A full mask hides nothing, so newly gained
// area of a masked layer is not cut off by its mask.
constexpr raster::Rgba16 CLEAR{0, 0, 0, 0};
constexpr std::uint16_t MASK_FULL = 65535, MASK_NONE = 0;

// Applies a rebuild to every pixel raster and K plane, and a mask rebuild to every mask.
template <class Px, class Mask>
void each_raster(Layer& l, Px&& px, Mask&& mask) {
  // Pixels and K plane go through the same callback, so the two stay aligned sample for sample. A
  // layer without pixels, such as a group or an adjustment, can still have a mask to rebuild.
  if (auto* p = l.pixels()) {
    *p = px(*p);
    if (l.k_plane) l.k_plane = px(*l.k_plane);
  }
  if (l.mask) l.mask = mask(*l.mask);
}

// Records a geometry step on the raw layers accepted by `pick`. A held key that was current
// for the old size stays current: it is recomputed for the new size and the new step list.
template <class Pick>
void record_step(DocumentContent& c, std::uint64_t old_w, std::uint64_t old_h,
                 const develop::GeomOp& op, Pick&& pick) {
  // Expects c to hold the new size already; old_w and old_h serve only to test whether the held
  // key was current.
  for (Layer& l : c.layers) {
    if (!l.raw || !pick(l)) continue;
    RawSource& raw = *l.raw;
    // Taken before the step is appended, since the key depends on the step list: computed
    // afterwards it would no longer match the held one, and a current development would pass for
    // stale.
    const auto k0 = develop_key(raw, c.mode, c.space, old_w, old_h);
    raw.geometry.push_back(op);
    // A key that was already out of date is left alone, so the layer still counts as needing
    // development. If no new key can be computed, the held one stays.
    if (k0 && raw.key == *k0)
      raw.key = develop_key(raw, c.mode, c.space, c.width, c.height).value_or(raw.key);
  }
}

void record_step(DocumentContent& c, std::uint64_t old_w, std::uint64_t old_h,
                 const develop::GeomOp& op) {
  record_step(c, old_w, old_h, op, [](const Layer&) { return true; });
}

raster::Rgba16 fill_of(float a, float b, float c) {
  return raster::Rgba16{num::quant16(a), num::quant16(b), num::quant16(c), 65535};
}

}  // namespace

void record_raw_geometry(DocumentContent& c, std::span<const std::uint64_t> ids,
                         const develop::GeomOp& op) {
  // Old and new size are the same here, so a current key changes only through the longer step
  // list. The rasters are not touched.
  record_step(c, c.width, c.height, op,
              [&](const Layer& l) { return std::ranges::find(ids, l.id) != ids.end(); });
}

void resize_canvas(DocumentContent& c, std::uint64_t width, std::uint64_t height,
                   std::int64_t offset_x, std::int64_t offset_y,
                   std::optional<CanvasColour> background, std::string name) {
  const std::uint64_t w = std::clamp<std::uint64_t>(width, 1, MAX_SIDE);
  const std::uint64_t h = std::clamp<std::uint64_t>(height, 1, MAX_SIDE);
  // Compared after clamping, so a request that clamps to the current size leaves mask windows,
  // perspective and raw steps as they were.
  if (offset_x == 0 && offset_y == 0 && w == c.width && h == c.height) return;
  const std::uint64_t old_w = c.width, old_h = c.height;
  for (Layer& l : c.layers) {
    each_raster(
        l,
        [&](const raster::Rgba16Raster& r) {
          return raster::placed(r, w, h, offset_x, offset_y, CLEAR);
        },
        [&](const raster::MaskRaster& m) {
          return raster::placed(m, w, h, offset_x, offset_y, MASK_FULL);
        });
    l.windows.clear();  // the mask stays, as a plain mask
  }
  // Unlike layer masks, alpha channels gain uncovered area here, so a saved selection does not
  // grow with the canvas.
  for (Channel& ch : c.channels)
    ch.coverage = raster::placed(ch.coverage, w, h, offset_x, offset_y, MASK_NONE);
  c.width = w;
  c.height = h;
  c.perspective.reset();
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // CropTo takes its centre in old image coordinates. Widening 100 to 120 with offset 10 gives 60
  // - 10 = 50, the middle of the old image.
  record_step(c, old_w, old_h,
              develop::CropTo{{fw * 0.5f - static_cast<float>(offset_x),
                               fh * 0.5f - static_cast<float>(offset_y)},
                              fw,
                              fh,
                              0.0f});

  const auto sw = static_cast<std::int64_t>(old_w), sh = static_cast<std::int64_t>(old_h);
  // True if a strip is left free on at least one side. With offset -10, an old width of 100 and a
  // new width of 80, the old image ends at 90 and covers the canvas across.
  const bool uncovered = offset_x > 0 || offset_y > 0 ||
                         offset_x + sw < static_cast<std::int64_t>(w) ||
                         offset_y + sh < static_cast<std::int64_t>(h);
  if (!background || !uncovered) return;
  const CanvasColour& col = *background;
  // A transparent raster of the old size, placed into a fill of the background colour, leaves
  // colour only around the old image. Transparent areas inside the old image therefore stay
  // transparent.
  const raster::Rgba16Raster hole = raster::new_rgba16(old_w, old_h, CLEAR);
  Layer bg;
  bg.id = c.next_layer_id++;
  bg.name = std::move(name);
  bg.content =
      Pixels{raster::placed(hole, w, h, offset_x, offset_y, fill_of(col[0], col[1], col[2]))};
  // The K value is repeated in the three colour lanes of an opaque raster, the form a K plane is
  // stored in.
  if (c.mode == MODE_CMYK)
    bg.k_plane = raster::placed(hole, w, h, offset_x, offset_y, fill_of(col[3], col[3], col[3]));
  const bool had_layers = !c.layers.empty();
  c.layers.insert(c.layers.begin(), std::move(bg));
  // Inserting at the bottom moves each existing layer up one index, so the active index follows to
  // stay on the same layer.
  if (had_layers) ++c.active;
}

void resize_image(DocumentContent& c, std::uint64_t width, std::uint64_t height) {
  const std::uint64_t w = std::clamp<std::uint64_t>(width, 1, MAX_SIDE);
  const std::uint64_t h = std::clamp<std::uint64_t>(height, 1, MAX_SIDE);
  if (w == c.width && h == c.height) return;
  for (Layer& l : c.layers) {
    each_raster(
        l, [&](const raster::Rgba16Raster& p) { return transform::resize_rgba16(p, w, h); },
        [&](const raster::MaskRaster& m) { return transform::resize_mask(m, w, h); });
    l.windows.clear();  // the resized mask keeps what they drew
  }
  for (Channel& ch : c.channels) ch.coverage = transform::resize_mask(ch.coverage, w, h);
  const std::uint64_t old_w = c.width, old_h = c.height;
  c.width = w;
  c.height = h;
  c.perspective.reset();
  record_step(c, old_w, old_h, develop::Scale{w, h});
}

void offset_layers(DocumentContent& c, std::span<const std::uint64_t> ids, std::int64_t dx,
                   std::int64_t dy, const WindowMover& move_window) {
  if (dx == 0 && dy == 0) return;
  // Collects the ids actually moved, including layers inside selected groups, so that the step is
  // recorded for those and not just for the ids passed in.
  std::unordered_set<std::uint64_t> moved;
  for (const Range& r : selected_roots(c.layers, ids)) {
    if (r.end > c.layers.size()) raster::fatal("layer range beyond the list");
    for (std::size_t i = r.start; i < r.end; ++i) {
      Layer& l = c.layers[i];
      each_raster(
          l, [&](const raster::Rgba16Raster& p) { return raster::shifted(p, dx, dy); },
          [&](const raster::MaskRaster& m) {
            raster::MaskRaster out = raster::shifted_edge(m, dx, dy);
            out.share_uniform_tiles();
            return out;
          });
      // The canvas keeps its size, so windows can move along with the mask instead of being
      // dropped. Without a mover they stay where they are.
      if (move_window)
        for (gradmask::MaskWindow& win : l.windows) move_window(win, dx, dy);
      moved.insert(l.id);
    }
  }
  record_step(c, c.width, c.height, develop::Shift{dx, dy},
              [&](const Layer& l) { return moved.contains(l.id); });
}

void crop_layers(DocumentContent& c, const raster::Rect& r) {
  // Clamping both corners also catches a rectangle wholly outside. At width 120, x from 50 to 200
  // becomes 50 to 120, and x from 130 to 200 becomes the empty 120 to 120.
  const std::uint64_t x1 = std::min(c.width, r.x1), y1 = std::min(c.height, r.y1);
  const std::uint64_t x0 = std::min(c.width, r.x0), y0 = std::min(c.height, r.y0);
  if (x0 >= x1 || y0 >= y1) return;
  const std::uint64_t w = x1 - x0, h = y1 - y0;
  const raster::Rect whole{0, 0, w, h};
  for (Layer& l : c.layers) {
    each_raster(
        l,
        [&](const raster::Rgba16Raster& p) {
          return raster::cropped(p, w, h, whole, x0, y0, CLEAR);
        },
        [&](const raster::MaskRaster& m) {
          return raster::cropped(m, w, h, whole, x0, y0, MASK_FULL);
        });
    l.windows.clear();
  }
  for (Channel& ch : c.channels)
    ch.coverage = raster::cropped(ch.coverage, w, h, whole, x0, y0, MASK_FULL);
  const std::uint64_t old_w = c.width, old_h = c.height;
  c.width = w;
  c.height = h;
  c.perspective.reset();
  record_step(c, old_w, old_h, develop::Crop{x0, y0, w, h});
}

void crop(DocumentContent& c, const CropFrame& frame) {
  const CropFrame f = frame.normalised();
  const CropTarget t = crop_target(frame);
  const std::uint64_t w = t.width, h = t.height;
  // An unturned frame with whole sides puts every sample on an old pixel's centre, where the
  // bilinear read is that pixel: a copy of rows gives the same values much faster (and keeps
  // the colour of fully transparent pixels, which an alpha-weighted read would blank).
  const bool exact =
      f.angle == 0.0f && f.width == static_cast<float>(w) && f.height == static_cast<float>(h);
  // The frame is given by its centre. A 100 x 80 frame around (60, 50) has its corner at (10, 10),
  // and placing with offset (-10, -10) brings that old pixel to (0, 0).
  const std::int64_t left = num::sat_cast<std::int64_t>(f.cx - f.width / 2.0f);
  const std::int64_t top = num::sat_cast<std::int64_t>(f.cy - f.height / 2.0f);
  const raster::CropRect turned{f.cx, f.cy, f.width, f.height, f.angle};
  // Shared by layer masks and alpha channels, so both are cut by the same path as the pixels,
  // copied or sampled.
  const auto cut_mask = [&](const raster::MaskRaster& m) {
    return exact ? raster::placed(m, w, h, -left, -top, MASK_FULL) : raster::cropped_to(m, turned);
  };
  for (Layer& l : c.layers) {
    each_raster(
        l,
        [&](const raster::Rgba16Raster& p) {
          return exact ? raster::placed(p, w, h, -left, -top, CLEAR)
                       : raster::cropped_to(p, turned);
        },
        cut_mask);
    l.windows.clear();
  }
  for (Channel& ch : c.channels) ch.coverage = cut_mask(ch.coverage);
  const std::uint64_t old_w = c.width, old_h = c.height;
  c.width = w;
  c.height = h;
  c.perspective.reset();
  record_step(c, old_w, old_h, develop::CropTo{{f.cx, f.cy}, f.width, f.height, f.angle});
}

void remap_layers(DocumentContent& c, bool clockwise) {
  for (Layer& l : c.layers) {
    each_raster(
        l,
        [&](const raster::Rgba16Raster& p) { return raster::rotated_quarter(p, clockwise, CLEAR); },
        [&](const raster::MaskRaster& m) {
          return raster::rotated_quarter(m, clockwise, MASK_FULL);
        });
    l.windows.clear();
  }
  for (Channel& ch : c.channels)
    ch.coverage = raster::rotated_quarter(ch.coverage, clockwise, MASK_FULL);
  const std::uint64_t old_w = c.width, old_h = c.height;
  // Swapped only after the rasters are turned, with the old sides saved first: a 300 x 200
  // document is recorded as going from 300 x 200 to 200 x 300.
  std::swap(c.width, c.height);
  c.perspective.reset();
  record_step(c, old_w, old_h, develop::Rotate{clockwise});
}

void flip(DocumentContent& c, bool horizontal) {
  const raster::Rect whole{0, 0, c.width, c.height};
  for (Layer& l : c.layers) {
    each_raster(
        l,
        [&](const raster::Rgba16Raster& p) {
          return raster::remap_tiles(p, whole, horizontal, CLEAR);
        },
        [&](const raster::MaskRaster& m) {
          return raster::remap_tiles(m, whole, horizontal, MASK_FULL);
        });
    l.windows.clear();
  }
  for (Channel& ch : c.channels)
    ch.coverage = raster::remap_tiles(ch.coverage, whole, horizontal, MASK_FULL);
  c.perspective.reset();
  // Mirroring keeps the size, so the current sides serve as the old ones too.
  record_step(c, c.width, c.height, develop::Flip{horizontal});
}

}  // namespace document
