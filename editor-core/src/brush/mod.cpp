/*
 * Turns each stretch of pointer movement into dabs and applies them to the active layer, or to its
 * mask when that is being edited. `stroke` drives it: place the dabs, prepare the sources they
 * read, stamp them in order, then restore the channels that are not selected. The caller keeps one
 * `Stroke` for the whole drag, and the carried distance, source snapshots and mixer paint in it
 * link one call to the next. Sources must be complete over the call's rectangle before the dab
 * loop starts, since the loop only reads them. The helpers build those sources and the paint
 * values.
 */
#include "brush/mod.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

#include "cmyk/mod.hpp"
#include "gpu/document_composite.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "mode.hpp"
#include "num.hpp"
#include "raster/filtered.hpp"

namespace brush {

namespace {

constexpr std::uint64_t K_TILE = raster::TILE;

// A rectangle moved by whole pixels, its low ends kept at 0 or above.
raster::Rect moved(const raster::Rect& r, std::int64_t dx, std::int64_t dy) {
  const auto shift = [](std::uint64_t v, std::int64_t d) -> std::uint64_t {
    const std::int64_t s = static_cast<std::int64_t>(v) + d;
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
  };
  return {shift(r.x0, dx), shift(r.y0, dy), shift(r.x1, dx), shift(r.y1, dy)};
}

// Whether every 1024-block of the all-layers source under `r` has been composited.
bool blocks_ready(const document::SamplingComposite& s, const raster::Rect& r) {
  const std::uint64_t W = s.image.width, H = s.image.height;
  const std::uint64_t x1 = std::min(W, r.x1), y1 = std::min(H, r.y1);
  if (r.x0 >= x1 || r.y0 >= y1) return true;  // reads only beyond the image: transparent
  const std::uint64_t B = document::SAMPLING_BLOCK;
  // The high ends are exclusive, so the last block comes from x1 - 1 and y1 - 1; the early return
  // above keeps both from wrapping at 0. A block index outside `valid` counts as not composited.
  for (std::uint64_t by = r.y0 / B; by <= (y1 - 1) / B; ++by)
    for (std::uint64_t bx = r.x0 / B; bx <= (x1 - 1) / B; ++bx) {
      const std::uint64_t i = by * s.blocks_x + bx;
      if (i >= s.valid.size() || s.valid[i] == 0) return false;
    }
  return true;
}

// Fills the tiles of a fresh K source that `r` reaches for the first time with no ink and the
// layer copy's alpha.
void fill_k_source(KSource& ks, const raster::Rgba16Raster* copy, const raster::Rect& r) {
  raster::Rgba16Raster& k = ks.plane;
  // The flag covers a whole tile, so the whole tile is filled even if `r` touches a corner of it.
  // Each tile is filled once per source, and one with its flag set is left as it is.
  for (std::size_t slot : k.tiles_in_rect(r)) {
    if (slot >= ks.filled.size() || ks.filled[slot] != 0) continue;
    ks.filled[slot] = 1;
    auto out = k.tile_mut(slot);
    const std::uint64_t x0 = k.slot_x0(slot), y0 = k.slot_y0(slot);
    const std::uint64_t x1 = std::min(k.width(), x0 + K_TILE),
                        y1 = std::min(k.height(), y0 + K_TILE);
    // Without a layer copy of the same size there is no alpha to take, and the tile becomes fully
    // transparent.
    const bool same = copy && copy->width() == k.width() && copy->height() == k.height();
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) {
        const std::uint16_t a = same ? copy->get(x, y)[3] : 0;
        out[raster::Rgba16Raster::index_in_tile(x, y)] = {65535, 65535, 65535, a};
      }
  }
}

template <class F>
auto timed_step(const char* name, F&& work) {
  // `work` must return a value, which is passed through unchanged. It runs exactly once on either
  // path, and steps under 50 ms are not logged.
  if (!hooks::profiling()) return work();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = work();
  const double ms = hooks::ms_since(t0);
  if (ms >= 50.0) hooks::log(fmt::format("{}: {:.0f} ms", name, ms));
  return r;
}

}  // namespace

Options options_of(const settings::Settings& s) {
  Options o;
  o.brush = {s.brush.size, s.brush.hardness, s.brush.flow};
  o.mixer_wet = s.mixer_wet;
  o.mixer_load = s.mixer_load;
  o.mixer_mix = s.mixer_mix;
  o.mixer_clean = s.mixer_clean;
  o.mixer_all_layers = s.mixer_all_layers;
  o.clone_all_layers = s.clone_all_layers;
  o.tone_range = s.tone_range;
  o.tone_exposure = s.tone_exposure;
  o.tone_protect = s.tone_protect;
  return o;
}

// An empty `filled` means the plane holds the layer's own K values and needs no filling. Otherwise
// the plane starts blank with one zero flag per tile, and `stroke` has fill_k_source complete just
// the tiles the dabs reach. A layer without pixels gives a 0 x 0 plane.
KSource k_source(const document::Layer& layer) {
  const raster::Rgba16Raster* px = layer.pixels();
  const std::uint64_t w = px ? px->width() : 0, h = px ? px->height() : 0;
  if (layer.k_plane && layer.k_plane->width() == w && layer.k_plane->height() == h)
    return {*layer.k_plane, {}};
  KSource ks{raster::new_rgba16(w, h, {0, 0, 0, 0}), {}};
  ks.filled.assign(ks.plane.slot_count(), 0);
  return ks;
}

// Taken before the first dab, so that step 9 of `stroke` can bring back the channels that are not
// selected. An absent K plane is kept as absent, so restoring it also drops one that the stroke
// created.
std::optional<KeptPlanes> kept_planes(const document::Layer& layer) {
  const raster::Rgba16Raster* px = layer.pixels();
  if (!px) return std::nullopt;
  return KeptPlanes{*px, layer.k_plane};
}

// In CMYK the first three inks go to the layer's colour channels and the fourth to the K plane. In
// other modes `k` is 1, the no-ink value, and `stroke` does not read it.
PaintValue paint_value(const color::Rgb& main, std::uint8_t mode, std::uint8_t space) {
  const color::WorkingSpace ws = color::space_or_srgb(space);
  const color::Rgb rgb = color::srgb_to_space(main, ws);
  if (mode == document::MODE_CMYK) {
    const auto ink = color::to_cmyk_ink(rgb, ws);
    return {{ink[0], ink[1], ink[2]}, ink[3]};
  }
  return {mode::from_rgb(rgb, color::mode_or_rgb(mode), ws), 1.0f};
}

// The weights add up to 1, so white gives 1, black 0 and pure red 0.2126.
float mask_value(const color::Rgb& c) {
  return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// Stands in when the context brings no compositor. It draws the full layer stack limited to
// `region`, and any failure is reported as the single value Failed.
document::RegionCompositor gpu_region_compositor() {
  return [](const document::DocumentContent& doc, const raster::Rect& region)
             -> std::expected<document::Composite, document::CompositeError> {
    document::CompositeOptions o;
    o.region = true;
    o.x0 = region.x0;
    o.y0 = region.y0;
    o.x1 = region.x1;
    o.y1 = region.y1;
    auto r = document::composite_gpu(doc, 0, doc.layers.size(), true, o);
    if (!r) return std::unexpected(document::CompositeError::Failed);
    return document::Composite{std::move(r->color), std::move(r->k)};
  };
}

// `carried` is the distance travelled since the last dab, and empty before the first. At size 100
// the spacing is 12: a first segment 30 px long puts dabs at 0, 12 and 24 and carries 6, so the
// next segment's first dab lies 6 px in. The carry thus keeps the spacing even however the path is
// cut into calls.
std::vector<Point> place_dabs(float size, std::optional<float>& carried, Point from, Point to) {
  const float s = spacing(size);
  std::vector<Point> dabs;
  const float before = carried.value_or(0.0f);
  if (!carried) dabs.push_back(from);
  const float dx = to.x - from.x, dy = to.y - from.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  // Ends far enough apart to overflow the length, or to ask for more dabs than any image could
  // show (a pointer position gone wild), place nothing and keep the carry.
  if (!std::isfinite(d) || d / s > MAX_SEGMENT_DABS) {
    // Storing the value even on a first call matters: `from` has already been placed, and a carry
    // of 0 stops the next call from placing a start dab again.
    carried = before;
    return dabs;
  }
  // Distances are counted from the segment's start each time rather than summed, so that a long
  // segment does not drift.
  const float t0 = s - before;
  std::uint64_t k = 0;
  for (;; ++k) {
    const float t = t0 + static_cast<float>(k) * s;
    if (!(t <= d + 0.0001f)) break;
    dabs.push_back(d > 0.0f ? Point{from.x + dx * t / d, from.y + dy * t / d} : from);
  }
  const float t_next = t0 + static_cast<float>(k) * s;
  // `t_next` is the first distance not placed, so this is what remains after the last dab. The
  // 0.0001 tolerance can place a dab just past the end, which would make the carry slightly
  // negative without the clamp.
  carried = std::max(d + s - t_next, 0.0f);
  return dabs;
}

StrokeResult stroke(const Context& ctx, Stroke& st, Point from, Point to) {
  StrokeResult result;
  // A position that is not a number cannot place a dab and would poison the carried distance.
  if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) ||
      !std::isfinite(to.y))
    return result;

  // 1. Heal and Remove only record their path.
  if (ctx.tool == Tool::Heal || ctx.tool == Tool::Remove) {
    // The path must already hold its starting point; an empty one stays empty, and `from` is not
    // recorded.
    if (!st.heal_path.empty()) st.heal_path.push_back(to);
    return result;
  }

  const Options& o = ctx.options;
  const Params& bp = o.brush;
  document::Document* doc = ctx.doc;

  // 3. Dab placement with the carried distance.
  const std::vector<Point> dabs = place_dabs(bp.size, st.carried, from, to);
  result.dabs = dabs.size();

  // 4. Nothing to paint into.
  if (dabs.empty() || !doc) return result;
  document::DocumentContent& content = doc->content;
  document::Layer* layer = content.active_layer();
  if (!layer) return result;

  // 2. The paint colour and the clone offset.
  const PaintValue pv = paint_value(ctx.main, content.mode, content.space);
  // Used only when the mask is the target, where the eraser is a brush with the secondary colour.
  const float mval = mask_value(ctx.tool == Tool::Eraser ? ctx.secondary : ctx.main);
  std::int64_t cdx = 0, cdy = 0;
  if (st.clone_offset) {
    // Whole-pixel offsets let clone_dab read source pixels exactly, and let the source rectangles
    // move by the same integers.
    cdx = num::sat_cast<std::int64_t>(num::round_half_away(st.clone_offset->x));
    cdy = num::sat_cast<std::int64_t>(num::round_half_away(st.clone_offset->y));
  }
  const bool clone = ctx.tool == Tool::Clone;
  const std::int64_t sdx = clone ? cdx : 0, sdy = clone ? cdy : 0;

  // 5. The call's bounding rectangle.
  float minx = dabs[0].x, maxx = dabs[0].x, miny = dabs[0].y, maxy = dabs[0].y;
  for (const Point& p : dabs) {
    minx = std::min(minx, p.x);
    maxx = std::max(maxx, p.x);
    miny = std::min(miny, p.y);
    maxy = std::max(maxy, p.y);
  }
  // One pixel more than the margin dab_rect uses, so `bounds` encloses every dab of the call. A
  // dab at x = 10 of size 60 gives columns 0 to 42, the low end saturating from -22.
  const float grow = bp.size * 0.5f + 2.0f;
  const raster::Rect bounds{num::sat_cast<std::uint64_t>(std::floor(minx - grow)),
                            num::sat_cast<std::uint64_t>(std::floor(miny - grow)),
                            num::sat_cast<std::uint64_t>(std::ceil(maxx + grow)),
                            num::sat_cast<std::uint64_t>(std::ceil(maxy + grow))};
  // Only the reported rectangle is clipped to the document. `bounds` keeps its high ends, because
  // Clone moves it and a part beyond the edge may land back inside.
  result.changed = {bounds.x0, bounds.y0, std::min(bounds.x1, content.width),
                    std::min(bounds.y1, content.height)};
  if (result.changed.empty()) result.changed = {};

  // 6. The all-layers source over the rectangle (moved for Clone).
  if (st.all_layers) {
    const raster::Rect region = moved(bounds, sdx, sdy);
    const document::RegionCompositor& comp =
        ctx.compositor ? ctx.compositor : gpu_region_compositor();
    auto done = timed_step("brush: all layers composited",
                           [&] { return document::composite_rect(*st.all_layers, region, comp); });
    if (!done) {
      hooks::log("GPU: the layers under a stroke couldn't be composited");
      // The failure is reported once per stroke; later ones are only logged.
      if (!st.composite_failed) result.gpu_failed = true;
      st.composite_failed = true;
    }
  }

  // 7. The K source's tiles reached for the first time.
  if (st.k_source && !st.k_source->filled.empty())
    fill_k_source(*st.k_source, st.layer_copy ? &*st.layer_copy : nullptr, moved(bounds, sdx, sdy));

  // 8. The dabs.
  const raster::MaskRaster* sel = doc->selection_mask ? &*doc->selection_mask : nullptr;
  const bool mask_target = doc->editing_mask;
  const bool cmyk = content.mode == document::MODE_CMYK;
  const bool lab = content.mode == document::MODE_LAB;
  const Params tone_params{bp.size, bp.hardness, o.tone_exposure};
  const Tone tone{lab, ctx.tool == Tool::Dodge, std::min<std::uint64_t>(o.tone_range, 2),
                  o.tone_protect};
  // The K plane repeats its value in three channels, so all three must change together.
  const Tone k_tone{false, ctx.tool == Tool::Dodge, tone.range, o.tone_protect};
  if (ctx.tool == Tool::Mixer && !st.mixer)
    st.mixer =
        mixer_stroke_state(bp.size, o.mixer_wet, o.mixer_load, o.mixer_mix,
                           o.mixer_clean ? std::nullopt : std::optional<color::Rgb>(pv.colour));

  const raster::Rgba16Raster* clone_src =
      st.all_layers ? &st.all_layers->colour : (st.layer_copy ? &*st.layer_copy : nullptr);
  const raster::Rgba16Raster* clone_k_src = nullptr;
  // With all layers as the source, a composite without a K plane leaves this null, and the K dab
  // is then skipped rather than read from `k_source`.
  if (st.all_layers)
    clone_k_src = st.all_layers->k ? &*st.all_layers->k : nullptr;
  else if (st.k_source)
    clone_k_src = &st.k_source->plane;
  const auto fdx = static_cast<float>(cdx), fdy = static_cast<float>(cdy);

  for (const Point& c : dabs) {
    // A dab that would read blocks the failed composite left empty is skipped rather than
    // laying transparency.
    if (st.all_layers && (clone || ctx.tool == Tool::Mixer)) {
      // The same margin as dab_rect, so the test covers every source pixel the dab can read.
      const float m = bp.size * 0.5f + 1.0f;
      const raster::Rect reach{num::sat_cast<std::uint64_t>(std::floor(c.x - m)),
                               num::sat_cast<std::uint64_t>(std::floor(c.y - m)),
                               num::sat_cast<std::uint64_t>(std::ceil(c.x + m)),
                               num::sat_cast<std::uint64_t>(std::ceil(c.y + m))};
      if (!blocks_ready(*st.all_layers, moved(reach, sdx, sdy))) continue;
    }

    if (mask_target) {
      // Tools other than Brush and Eraser leave the mask alone, and none of them falls through to
      // the pixels.
      if (!layer->mask) continue;
      if (ctx.tool == Tool::Brush || ctx.tool == Tool::Eraser)
        mask_dab(*layer->mask, bp, sel, c, mval);
      continue;
    }
    raster::Rgba16Raster* px = layer->pixels();
    if (!px) continue;

    if (cmyk && ctx.tool != Tool::Mixer) {
      // The K plane gets the same brush, selection and centre as the colour channels below, so
      // both change by the same coverage. The Mixer leaves it untouched.
      if (raster::Rgba16Raster* kp = layer->ensure_k_plane()) {
        switch (ctx.tool) {
          case Tool::Dodge:
          case Tool::Burn:
            tone_dab(*kp, tone_params, sel, c, k_tone);
            break;
          case Tool::Eraser:
            paint_dab(*kp, bp, sel, c, PaintMode::Erase, {});
            break;
          case Tool::Clone:
            if (clone_k_src) clone_dab(*kp, bp, sel, c, *clone_k_src, fdx, fdy);
            break;
          default:
            paint_dab(*kp, bp, sel, c, PaintMode::Paint, {pv.k, pv.k, pv.k});
            break;
        }
      }
      // Fetched again because ensure_k_plane may have altered the layer since the pointer was
      // taken.
      px = layer->pixels();
    }

    switch (ctx.tool) {
      case Tool::Mixer: {
        // With neither snapshot the source is the live layer itself; mixer_dab detects this by
        // address and picks up before it deposits.
        const raster::Rgba16Raster* src =
            st.all_layers ? &st.all_layers->colour : (st.layer_copy ? &*st.layer_copy : px);
        mixer_dab(*st.mixer, *px, *src, sel, bp, c);
        break;
      }
      case Tool::Dodge:
      case Tool::Burn:
        tone_dab(*px, tone_params, sel, c, tone);
        break;
      case Tool::Clone:
        if (clone_src) clone_dab(*px, bp, sel, c, *clone_src, fdx, fdy);
        break;
      // The segment stamping with the dab's centre as both ends stamps exactly that dab.
      case Tool::Eraser:
        stamp_segment(*px, bp, c, c, sel, PaintMode::Erase, {});
        break;
      default:
        stamp_segment(*px, bp, c, c, sel, PaintMode::Paint, pv.colour);
        break;
    }
  }

  // 9. One channel selected: the others, and the alpha, come back from the stroke start.
  if (st.kept && ctx.channel && !mask_target) {
    if (raster::Rgba16Raster* px = layer->pixels()) {
      const std::uint8_t ch = *ctx.channel;
      // For channel 3 all three flags are false, so every colour channel comes back and only the K
      // dab remains. Restoring this call's rectangle is enough, since earlier calls restored
      // theirs.
      raster::restore_channels(*px, st.kept->pixels, {ch == 0, ch == 1, ch == 2}, bounds);
      if (ch != 3) {
        layer->k_plane = st.kept->k;
      } else if (layer->k_plane) {
        // The black dab raised the plane's alpha with its coverage; the layer's came back.
        raster::match_alpha(*layer->k_plane, *px, bounds);
      }
    }
  }

  // 10. The view composes again.
  doc->changed = true;
  doc->view_dirty = true;
  return result;
}

}  // namespace brush
