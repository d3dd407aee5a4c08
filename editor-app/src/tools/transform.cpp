/*
 * Runs a free transform of the active layer, from splitting its planes to previewing, drawing and
 * cancelling it. begin_transform builds a session and stores it in the document; transform_input
 * turns pointer events into new numbers for it, and request_transform_preview renders them on the
 * reduced copy, on a spawned thread where one starts. step_transform_preview must run with the
 * frames: it takes the workers' answers and asks for what the shown picture still lacks. The
 * session's numbers are in full-size image pixels, so preview_work scales them down for the
 * reduced copy, while hit tests and drawing go through TransformView to screen points. A session
 * ends through the App's commit or through cancel_transform, which restores the snapshot taken at
 * the start.
 */
#include "tools/transform.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "cmyk/mod.hpp"
#include "color.hpp"
#include "document/sampled.hpp"
#include "fill/apply.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/filtered.hpp"
#include "transform/free.hpp"
#include "ui/widgets.hpp"

namespace tools {

namespace {

using app::TransformDrag;
using app::TransformParams;
using app::TransformSession;
using Pt = std::array<float, 2>;

// Measured on screen from a handle's centre, so the reach does not depend on the zoom. It is twice
// the 4.5 points the drawn square extends from its centre.
constexpr float HANDLE_REACH = 9.0f;  // points
// On a side of 36 points the handles sit at 0, 18 and 36, and with a reach of 9 they cover it from
// end to end. Below that hit_test lets a press inside the box move it.
constexpr float SMALL_BOX = 36.0f;    // points
// Also keeps the scales off zero, because a proportional corner drag divides by the scale it
// started from.
constexpr float MIN_SCALE = 0.01f;
constexpr float SNAP = 0.2617994f;  // 15 degrees
constexpr ImU32 ACCENT = IM_COL32(240, 166, 58, 255);

// The handles in the order the hit test tries them.
constexpr std::array<std::array<int, 2>, 8> HANDLES = {
    {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}}};

// The values go over by position: their order must match the fields of transform::FreeTransform.
transform::FreeTransform free_transform(const TransformParams& p) {
  return {p.pivot_x, p.pivot_y, p.offset_x, p.offset_y, p.scale_x, p.scale_y, p.angle};
}

Pt map(const TransformParams& p, Pt q) {
  const selection::Point m = p.map({q[0], q[1]});
  return {m.x, m.y};
}

// The origin is in screen points, so it is taken off before the division: with origin 100 and zoom
// 2, screen x 140 is image x 20. The zoom must not be zero.
Pt to_image(const TransformView& v, Pt s) {
  return {(s[0] - v.origin[0]) / v.zoom, (s[1] - v.origin[1]) / v.zoom};
}

// With y pointing down, a positive result means that `b` lies clockwise from `a` on screen.
float cross(Pt a, Pt b) {
  return a[0] * b[1] - a[1] * b[0];
}

// The transformed corners on screen, clockwise from the top left.
std::array<Pt, 4> screen_corners(const TransformSession& s, const TransformView& v) {
  return {v.to_screen(handle_point(s, -1, -1)), v.to_screen(handle_point(s, 1, -1)),
          v.to_screen(handle_point(s, 1, 1)), v.to_screen(handle_point(s, -1, 1))};
}

// The point is inside when it lies on the same side of the four edges. Which side that is does not
// matter, so a box mirrored by a negative scale, whose corners run the other way round, works too.
bool inside(const std::array<Pt, 4>& c, Pt p) {
  int sign = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const Pt a = c[i], b = c[(i + 1) % 4];
    const float k = cross({p[0] - a[0], p[1] - a[1]}, {b[0] - a[0], b[1] - a[1]});
    // A point on an edge's line has no side and leaves the decision to the other edges, so the
    // border counts as inside.
    if (std::abs(k) < 1e-6f) continue;
    const int s = k > 0.0f ? 1 : -1;
    if (sign != 0 && s != sign) return false;
    sign = s;
  }
  return true;
}

// Each axis keeps at least MIN_SCALE in magnitude, with its sign (0 counts as positive).
float keep_scale(float v) {
  if (std::abs(v) >= MIN_SCALE) return v;
  return std::signbit(v) && v != 0.0f ? -MIN_SCALE : MIN_SCALE;
}

// With y pointing down, a positive angle turns clockwise on screen: 90 degrees take (1, 0) to (0,
// 1).
Pt rotated(float a, Pt v) {
  const float c = std::cos(a), s = std::sin(a);
  return {c * v[0] - s * v[1], s * v[0] + c * v[1]};
}

// The new numbers of a drag at image point `p` (pointer plus grab).
TransformParams dragged(const TransformSession& s, Pt p, bool shift, bool alt) {
  // A drag is worked out from the numbers at its start and not from the last frame's, so rounding
  // does not add up while the pointer moves.
  const TransformDrag& d = s.drag;
  const TransformParams& p0 = d.at_start;
  // What the drag's kind does not set below keeps its present value.
  TransformParams out = s.params;
  switch (d.kind) {
    case TransformDrag::MOVE:
      out.offset_x = p0.offset_x + (p[0] - d.start[0]);
      out.offset_y = p0.offset_y + (p[1] - d.start[1]);
      break;
    case TransformDrag::ROTATE: {
      // The pivot as it lies in the image: scale and angle act around it, so the offset alone
      // moves it.
      const Pt q{p0.pivot_x + p0.offset_x, p0.pivot_y + p0.offset_y};
      // The turn is the pointer's direction now minus its direction at the press. Crossing the
      // half circle can put the result a full turn off (from 170 to -170 degrees gives -340
      // instead of 20), which is the same rotation.
      float a = p0.angle + std::atan2(p[1] - q[1], p[0] - q[0]) -
                std::atan2(d.start[1] - q[1], d.start[0] - q[0]);
      // Snaps the resulting angle, not the turn: a box at 10 degrees turned by 10 more goes to 15,
      // not to 25.
      if (shift) a = std::round(a / SNAP) * SNAP;
      out.angle = a;
      break;
    }
    case TransformDrag::HANDLE: {
      const auto& src = s.source;
      const float w = static_cast<float>(src[2] - src[0]), h = static_cast<float>(src[3] - src[1]);
      // The handle relative to the pivot at scale 1. This relies on the pivot being the centre of
      // the source rectangle, as begin_transform sets it.
      const Pt dd{static_cast<float>(d.hx) * w / 2.0f, static_cast<float>(d.hy) * h / 2.0f};
      // The point that must hold still, relative to the pivot: the opposite handle, or the pivot
      // itself with alt.
      const Pt a = alt ? Pt{0.0f, 0.0f} : Pt{-dd[0], -dd[1]};
      // Takes the fixed point through the starting scale, angle and offset, to where it lies in
      // the image.
      const Pt sa = rotated(p0.angle, {p0.scale_x * a[0], p0.scale_y * a[1]});
      const Pt anchor{sa[0] + p0.pivot_x + p0.offset_x, sa[1] + p0.pivot_y + p0.offset_y};
      const Pt v{p[0] - anchor[0], p[1] - anchor[1]};
      const float c = std::cos(p0.angle), sn = std::sin(p0.angle);
      // Turns the vector from anchor to pointer back by the angle, so that x and y run along the
      // box's own sides.
      const float x = v[0] * c + v[1] * sn, y = -v[0] * sn + v[1] * c;
      // The divisor is the distance from anchor to handle at scale 1. For a box 200 wide and its
      // right handle that is 100 - (-100) = 200, so a pointer 300 from the anchor gives 1.5; with
      // alt it is 100. Past the anchor the scale turns negative and the box mirrors. A handle in
      // the middle of a side leaves the other axis alone.
      float sx = d.hx != 0 ? x / (dd[0] - a[0]) : p0.scale_x;
      float sy = d.hy != 0 ? y / (dd[1] - a[1]) : p0.scale_y;
      // A corner keeps the proportions unless shift is held. The axis that changed more leads:
      // with factors 1.5 across and 1.1 down, both take 1.5.
      if (d.hx != 0 && d.hy != 0 && !shift) {
        const float rx = sx / p0.scale_x, ry = sy / p0.scale_y;
        const float k = std::abs(ry - 1.0f) < std::abs(rx - 1.0f) ? rx : ry;
        sx = p0.scale_x * k;
        sy = p0.scale_y * k;
      }
      // Limited before the offset is worked out below, so the anchor also holds when a scale stops
      // at the minimum.
      out.scale_x = keep_scale(sx);
      out.scale_y = keep_scale(sy);
      if (alt) {
        out.offset_x = p0.offset_x;
        out.offset_y = p0.offset_y;
      } else {
        // The anchor stays where it is.
        const Pt na = rotated(p0.angle, {out.scale_x * a[0], out.scale_y * a[1]});
        // Solves the anchor's equation for the offset. A box from 0 to 200 has its pivot at 100;
        // dragging the right side to scale 1.5 puts the left side 150 from the pivot, so the
        // offset becomes 0 - 100 + 150 = 50 and the left side stays at 0.
        out.offset_x = anchor[0] - p0.pivot_x - na[0];
        out.offset_y = anchor[1] - p0.pivot_y - na[1];
      }
      break;
    }
    default:
      break;
  }
  // Such a session moves by whole pixels: 3.4 becomes 3. A fraction would put the layer's pixels
  // between the grid's.
  if (s.started_by_canvas) {
    out.offset_x = std::round(out.offset_x);
    out.offset_y = std::round(out.offset_y);
  }
  return out;
}

ui::Cursor hit_cursor(const TransformHit& h, float angle) {
  switch (h.kind) {
    case TransformHit::Kind::Move:
      return ui::Cursor::Move;
    case TransformHit::Kind::Rotate:
      return ui::Cursor::Alias;
    default:
      return handle_cursor(h.hx, h.hy, angle);
  }
}

// The planes of one size split for the session: by the selection's coverage (none: the whole
// layer moves over a transparent base, its mask with it), or in channel-only mode the selected
// part moving over the layer whose chosen channel took the fill where the selection was.
app::TransformPlanes split_planes(const document::Layer& layer, const raster::MaskRaster* coverage,
                                  std::uint64_t w, std::uint64_t h, bool channel_only,
                                  const std::array<bool, 3>& flags, bool black,
                                  const std::array<float, 3>& fill, float black_fill) {
  app::TransformPlanes p;
  const raster::Rgba16Raster& px = *layer.pixels();
  // Without coverage the whole raster is the moving part.
  const auto moving = [&](const raster::Rgba16Raster& r) {
    return coverage ? raster::split_by_mask(r, *coverage).first : r;
  };
  if (!channel_only) {
    if (coverage) {
      // The part under the coverage moves and the rest becomes the base it is drawn over. The
      // layer's mask is not taken along here, so it stays where it is.
      std::tie(p.pixels, p.base) = raster::split_by_mask(px, *coverage);
      if (layer.k_plane) {
        auto [in, stay] = raster::split_by_mask(*layer.k_plane, *coverage);
        p.second = app::TransformRequest::Plane{std::move(in), std::move(stay)};
      }
    } else {
      const raster::Rgba16Raster clear = raster::new_rgba16(w, h, {0, 0, 0, 0});
      p.pixels = px;
      p.base = clear;
      if (layer.k_plane) p.second = app::TransformRequest::Plane{*layer.k_plane, clear};
      p.mask = layer.mask;
    }
    return p;
  }
  p.pixels = moving(px);
  p.base = fill::fill_channels_masked(px, fill, flags, coverage);
  // The whole layer before the fill, which restore_channels reads after a render. Its presence is
  // also what marks the planes as channel-only for the rest of the code.
  p.untransformed = px;
  // The black plane joins in when black is the chosen channel. Its one value is written to the
  // three colour channels of that raster alike.
  if (black && layer.k_plane)
    p.second = app::TransformRequest::Plane{
        moving(*layer.k_plane),
        fill::fill_channels_masked(*layer.k_plane, {black_fill, black_fill, black_fill},
                                   {true, true, true}, coverage)};
  return p;
}

}  // namespace

// hx and hy run from -1 to 1 across the source rectangle, with 0 at its middle: for x from 10 to
// 30, hx 1 gives 20 + 10 = 30. The point then goes through the session's transform, so it follows
// the box as it moves and turns.
std::array<float, 2> handle_point(const TransformSession& s, int hx, int hy) {
  const auto& r = s.source;
  const float x0 = static_cast<float>(r[0]), y0 = static_cast<float>(r[1]);
  const float x1 = static_cast<float>(r[2]), y1 = static_cast<float>(r[3]);
  return map(s.params, {(x0 + x1) / 2.0f + static_cast<float>(hx) * (x1 - x0) / 2.0f,
                        (y0 + y1) / 2.0f + static_cast<float>(hy) * (y1 - y0) / 2.0f});
}

// Gathers the session in locals and stores it as the last step, so a refusal leaves the document's
// transform as it was. The error is a text key for the user, or empty when there is nothing to
// tell. With `move_only` the session has no handles, moves by whole pixels and is committed when
// the button is released.
std::expected<void, std::string_view> begin_transform(app::App& app, bool move_only) {
  if (!app.active) return std::unexpected(std::string_view{});
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  // One chosen channel makes the session channel-only: that channel moves, and where it was
  // takes the background colour.
  const std::optional<std::uint8_t> channel =
      od.viewed_channel && *od.viewed_channel <= 3 ? od.viewed_channel : std::nullopt;
  std::array<bool, 3> flags{true, true, true};
  std::array<float, 3> fill{};
  float black_fill = 1.0f;
  const bool black = channel == 3;
  if (channel) {
    // Channel 3 leaves the three flags false: the fill then goes to the black plane instead.
    flags = {*channel == 0, *channel == 1, *channel == 2};
    const auto mode = color::mode_or_rgb(d.content.mode);
    const auto space = color::space_or_srgb(d.content.space);
    const color::Rgb bg{app.background[0], app.background[1], app.background[2]};
    if (mode == color::ColorMode::Cmyk) {
      // The background as inks is split as the layer is: three go to the pixels' channels, the
      // fourth to the black plane.
      const auto ink = mode::cmyk_from_rgb(bg, space);
      fill = {ink[0], ink[1], ink[2]};
      black_fill = ink[3];
    } else {
      const color::Rgb v = mode::color_to_document(bg, mode, space);
      fill = {v[0], v[1], v[2]};
    }
  }
  // The preview's planes are cut from the reduced copy further down, so it has to match the
  // full-size layer first.
  document::refresh_reduced(d);
  const std::size_t index = d.content.active;
  const document::Layer* layer = d.content.active_layer();
  if (!layer) return std::unexpected(std::string_view{});
  if (!layer->is_pixels()) return std::unexpected(std::string_view{"tf.pixels.only"});
  if (layer->raw) return std::unexpected(std::string_view{"raw.locked"});
  // The reduced layer is found by the active layer's index; comparing the ids makes sure that it
  // is the same layer and not a neighbour.
  if (index >= d.reduced.layers.size() || !d.reduced.layers[index].is_pixels() ||
      d.reduced.layers[index].id != layer->id)
    return std::unexpected(std::string_view{});
  const document::Layer& small = d.reduced.layers[index];
  // Needs the mask at both sizes, so that the full planes and the reduced ones are split alike. If
  // one is lacking, the whole layer moves.
  const bool selected = d.selection && d.selection_mask && d.reduced_selection_mask;
  const app::TransformPlanes full =
      split_planes(*layer, selected ? &*d.selection_mask : nullptr, d.content.width,
                   d.content.height, channel.has_value(), flags, black, fill, black_fill);
  // The bounds of the moving part alone: the box fits the selected pixels, not the layer.
  const raster::Rect b = transform::content_bounds(full.pixels);
  // An empty rectangle would also leave dragged dividing by a width or height of zero.
  if (!(b.x0 < b.x1) || !(b.y0 < b.y1)) return std::unexpected(std::string_view{"tf.empty"});
  app::TransformPlanes reduced =
      split_planes(small, selected ? &*d.reduced_selection_mask : nullptr, d.reduced.width,
                   d.reduced.height, channel.has_value(), flags, black, fill, black_fill);
  // After every refusal: the session begins here.
  TransformSession s;
  // What cancel_transform gives back to the document.
  s.snapshot = document::snapshot(d);
  s.layer_id = layer->id;
  s.pixels = full.pixels;
  s.base = full.base;
  s.second = full.second;
  s.mask = full.mask;
  if (full.untransformed) s.restore = app::TransformRequest::Restore{*full.untransformed, flags};
  s.reduced = std::move(reduced);
  // The reduced layer before the first preview is drawn over it.
  s.reduced_start = small;
  s.source = {static_cast<std::int64_t>(b.x0), static_cast<std::int64_t>(b.y0),
              static_cast<std::int64_t>(b.x1), static_cast<std::int64_t>(b.y1)};
  // The exact centre, halves included: bounds from 10 to 31 give 20.5. dragged relies on the pivot
  // being there.
  s.params.pivot_x = static_cast<float>(b.x0 + b.x1) / 2.0f;
  s.params.pivot_y = static_cast<float>(b.y0 + b.y1) / 2.0f;
  // With an inverted selection no outline moves along, and draw_transform shows the box alone.
  if (d.selection && !d.selection->inverted) s.outline = d.selection_outline;
  s.started_by_canvas = move_only;
  s.render = std::make_shared<const app::TransformRender>(
      [](app::TransformRequest r) -> std::optional<app::TransformResult> {
        return app::commit_layer(std::move(r));
      });
  od.transform = std::move(s);
  return {};
}

namespace {

// One render of the preview: the session's reduced planes (sharing their tiles) and the
// transform at the reduced size; with a window, only the view's part of it, drawn into what the
// reduced copy's layer shows.
struct PreviewWork {
  app::TransformPlanes planes;
  std::optional<std::array<bool, 3>> restore;
  // In the reduced copy's pixels, as are the pivot and offset of `t`.
  transform::ContentRect rect;
  transform::FreeTransform t;
  // None: the whole reduced copy is drawn.
  std::optional<transform::Window> window;
  // Set together with the window; a whole render reads the planes instead.
  std::shared_ptr<transform::Levels> levels, second_levels;
  app::TransformResult shown;  // the layer's planes as the reduced copy holds them
  // Where the view takes samples (app::view_takes_samples), the reduced copy as the window's
  // render finds it and the copy's last sample, so that the worker samples the copy it leaves.
  std::optional<document::DocumentContent> copy{};
  std::shared_ptr<const document::SampledCopy> was{};
  std::uint64_t layer_id = 0;
};

// None when the layer is gone from the reduced copy or its planes have no size. When a window was
// asked for but cannot be used, the work comes back without one, and the caller has to check for
// that.
std::optional<PreviewWork> preview_work(const TransformSession& s, const document::Document& d,
                                        bool windowed) {
  const auto layer = std::ranges::find_if(
      d.reduced.layers, [&](const document::Layer& l) { return l.id == s.layer_id; });
  if (layer == d.reduced.layers.end()) return std::nullopt;
  const app::TransformPlanes& r = s.reduced;
  const float k = d.reduced.scale;
  const std::uint64_t w = r.base.width(), h = r.base.height();
  if (w == 0 || h == 0) return std::nullopt;
  // The rectangle at the reduced size, never empty.
  const auto reduced_end = [&](std::int64_t v, std::uint64_t n) {
    // Rounded up so that a partly covered last pixel is kept: an end of 10 at scale 0.25 is 2.5
    // and becomes 3. It cannot pass the raster's size `n`.
    std::int64_t e = num::sat_cast<std::int64_t>(std::ceil(static_cast<float>(v) * k));
    if (e == 0) e = 1;
    return std::min<std::int64_t>(e, static_cast<std::int64_t>(n));
  };
  const std::int64_t x1 = reduced_end(s.source[2], w), y1 = reduced_end(s.source[3], h);
  PreviewWork out{r,       std::nullopt, {}, free_transform(s.params), std::nullopt,
                  nullptr, nullptr,      {}};
  // The start is rounded down and held below the end. At scale 0.1 on a copy 100 wide, a source
  // from 1003 to 1005 would start at 100, where the copy ends; it becomes 99 to 100.
  out.rect = {
      std::min(x1 - 1,
               num::sat_cast<std::int64_t>(std::floor(static_cast<float>(s.source[0]) * k))),
      std::min(y1 - 1,
               num::sat_cast<std::int64_t>(std::floor(static_cast<float>(s.source[1]) * k))),
      x1, y1};
  // Pivot and offset are lengths and shrink with the copy. Scale and angle have no unit and stay.
  out.t.pivot_x *= k;
  out.t.pivot_y *= k;
  out.t.offset_x *= k;
  out.t.offset_y *= k;
  if (r.untransformed && s.restore) out.restore = s.restore->channels;
  // A window draws into the layer's present planes; any that does not match the session's
  // (a plane the session does not move, a size that changed) leaves the whole copy to draw.
  const auto fits = [&](const auto& plane, const auto& like) {
    return plane.width() == like.width() && plane.height() == like.height();
  };
  if (!windowed || !s.preview.levels || !layer->pixels()) return out;
  const raster::Rgba16Raster& px = *layer->pixels();
  if (!fits(px, r.base)) return out;
  if (r.second &&
      (!layer->k_plane || !fits(*layer->k_plane, r.second->base) || !s.preview.second_levels))
    return out;
  if (r.mask && (!layer->mask || !fits(*layer->mask, *r.mask))) return out;
  // Can be none as well, and then the work again stands for the whole copy.
  out.window = document::reduced_view_window(d);
  if (!out.window) return out;
  if (app::view_takes_samples()) {
    out.copy = d.reduced;
    if (d.view_part) out.was = d.view_part->sample;
    out.layer_id = s.layer_id;
  }
  out.levels = s.preview.levels;
  out.second_levels = s.preview.second_levels;
  // The planes as they look now, not the session's base: outside the window the result keeps the
  // picture already there.
  out.shown.pixels = px;
  if (r.second) out.shown.second = *layer->k_plane;
  if (r.mask) out.shown.mask = *layer->mask;
  return out;
}

// Takes what it reads from `w`, so the same code serves a worker and the interface thread. With a
// window it redraws that part of the present planes, otherwise it draws the whole reduced copy
// over the base.
app::TransformResult render_preview(const PreviewWork& w) {
  const app::TransformPlanes& r = w.planes;
  app::TransformResult out;
  if (w.window) {
    const transform::Window& win = *w.window;
    out.pixels =
        transform::apply_free_transform_in(*w.levels, w.rect, r.base, w.shown.pixels, w.t, win);
    if (r.untransformed && w.restore)
      raster::restore_channels(out.pixels, *r.untransformed, *w.restore, win.rect);
    if (r.second)
      out.second = transform::apply_free_transform_in(*w.second_levels, w.rect, r.second->base,
                                                      *w.shown.second, w.t, win);
    // Comes after the pixels and the black plane are both drawn, as it matches the second to the
    // finished first.
    if (r.untransformed && w.restore && out.second)
      raster::match_alpha(*out.second, out.pixels, win.rect);
    if (r.mask) out.mask = transform::apply_to_raster_in(*r.mask, *w.shown.mask, w.t, win);
    // The view's sample of the copy as this leaves it, made here rather than on the interface
    // thread.
    if (w.copy && win.step > 1) {
      // The work is const, so the new planes go into a copy of the reduced document, and that copy
      // is sampled. The planes are passed by copy because `out` still returns them.
      document::DocumentContent c = *w.copy;
      app::install_transform_result(c.layers, w.layer_id, {out.pixels, out.second, out.mask});
      if (auto sampled = document::sample_copy(c, win.step, w.was.get(), true))
        out.sample = std::make_shared<const document::SampledCopy>(std::move(*sampled));
    }
    return out;
  }
  out.pixels = transform::apply_free_transform(r.pixels, w.rect, r.base, w.t);
  if (r.untransformed && w.restore)
    raster::restore_channels(out.pixels, *r.untransformed, *w.restore,
                             raster::Rect{0, 0, out.pixels.width(), out.pixels.height()});
  if (r.second)
    out.second = transform::apply_free_transform(r.second->plane, w.rect, r.second->base, w.t);
  if (r.untransformed && w.restore && out.second)
    raster::match_alpha(*out.second, out.pixels,
                        raster::Rect{0, 0, out.pixels.width(), out.pixels.height()});
  if (r.mask) out.mask = transform::apply_to_raster(*r.mask, w.t);
  return out;
}

// Puts a render into the reduced copy's layer and asks for the view to be drawn again. The session
// must still be there, as its layer id says where the planes go.
void install_preview(app::OpenDocument& od, app::TransformResult result) {
  // Taken out first, because the next line moves the rest of the result away.
  auto sample = std::move(result.sample);
  app::install_transform_result(od.doc.reduced.layers, od.transform->layer_id, std::move(result));
  // The view composites a view's part at about a sample a screen pixel, as it was drawn; the
  // whole copy's render has no sample and ends the mark.
  document::mark_view_part(od.doc, od.transform->layer_id, std::move(sample));
  od.doc.view_dirty = true;
}

// What a preview thread takes with it.
struct PreviewJob {
  chan::Sender<app::TransformResult> tx;
  PreviewWork work;
};

// Starts a render of the present numbers on a thread of its own: the view's part of the reduced
// copy, or all of it. False when none could start (no thread, or nothing to draw that way).
bool start_preview(app::App& app, bool windowed) {
  app::OpenDocument& od = *app.active;
  TransformSession& s = *od.transform;
  app::TransformPreview& p = s.preview;
  if (!app.hooks.spawn) return false;
  auto w = preview_work(s, od.doc, windowed);
  // Without a window the work would draw the whole copy, and its answer would be filed as the
  // view's part.
  if (!w || (windowed && !w->window)) return false;
  auto [tx, rx] = chan::make<app::TransformResult>();
  // The closure shares the job, so it can be copied whatever the sender inside allows.
  auto job = std::make_shared<PreviewJob>(PreviewJob{std::move(tx), std::move(*w)});
  const bool started = app.hooks.spawn("transform-preview", [job] {
    // Stays empty when the render does not finish. Nothing is sent then, and poll_preview finds a
    // channel that ended without a message.
    std::optional<app::TransformResult> out;
    (void)job::run(job::make_job(), false, [&] { out = render_preview(job->work); });
    // A session that ended meanwhile, or a render that was left behind, has dropped its
    // receiver.
    if (out) job->tx.send(std::move(*out));
    // The answer is picked up in a frame, so one has to come even when the user does nothing.
    hooks::request_repaint();
  });
  if (!started) return false;
  auto receiver = std::make_unique<chan::Receiver<app::TransformResult>>(std::move(rx));
  // The view's part and the whole copy have a slot each, but their numbers come from one counter,
  // so poll_preview can tell which of the two was started later.
  if (windowed) {
    p.window_rx = std::move(receiver);
    p.window_running = s.params;
    p.window_number = ++p.started;
  } else {
    p.rx = std::move(receiver);
    p.running = s.params;
    p.running_number = ++p.started;
  }
  return true;
}

// Takes a worker's answer when there is one: installed unless a newer render's picture is
// already up; a worker that ended without one marks its numbers as failed.
void poll_preview(app::OpenDocument& od, std::unique_ptr<chan::Receiver<app::TransformResult>>& rx,
                  std::optional<TransformParams>& running, std::uint64_t number, bool whole) {
  if (!rx) return;
  auto got = rx->try_recv();
  // Still rendering: the receiver stays for the next frame.
  if (got.status == chan::Status::Empty) return;
  // Frees the slot, whatever the answer was, so that another render can start.
  rx.reset();
  const std::optional<TransformParams> ran = std::exchange(running, std::nullopt);
  app::TransformPreview& p = od.transform->preview;
  if (got.status != chan::Status::Message) {
    // step_transform_preview does not ask for these numbers again until they change; otherwise a
    // render that fails would be started anew each frame.
    p.failed = ran;
  } else if (number > p.shown_number) {
    // Say the whole copy is render 4 and the view's part render 5. If 5 is up when 4 arrives, 4 is
    // dropped and the newer picture stays.
    install_preview(od, std::move(*got.value));
    p.shown = ran;
    p.shown_whole = whole;
    p.shown_number = number;
  }
}

}  // namespace

// Renders the whole reduced copy on the calling thread and shows it at once. It takes the newest
// number, so a render started earlier that answers later is not installed over it.
void refresh_transform_preview(app::OpenDocument& od) {
  if (!od.transform) return;
  if (const auto w = preview_work(*od.transform, od.doc, false)) {
    install_preview(od, render_preview(*w));
    app::TransformPreview& p = od.transform->preview;
    p.shown = od.transform->params;
    p.shown_whole = true;
    p.shown_number = ++p.started;
  }
}

// Gets the session's present numbers onto the screen. During a drag the view's part is tried
// first, as it is less to draw; otherwise, or when that cannot start, the whole copy is rendered.
// It may start nothing while a worker is busy, and step_transform_preview then asks again.
void request_transform_preview(app::App& app) {
  if (!app.active || !app.active->transform) return;
  app::OpenDocument& od = *app.active;
  TransformSession& s = *od.transform;
  app::TransformPreview& p = s.preview;
  // The time that whole_copy_due is given to tell a paused drag from a moving one.
  p.changed = std::chrono::steady_clock::now();
  if (s.drag.kind != TransformDrag::NONE && app.hooks.spawn) {
    // Built at the first change of a drag and kept for the session's later ones, since the moving
    // planes stay the same while the numbers change.
    if (!p.levels) {
      p.levels = std::make_shared<transform::Levels>(s.reduced.pixels);
      if (s.reduced.second)
        p.second_levels = std::make_shared<transform::Levels>(s.reduced.second->plane);
    }
    // One view's worker at a time (the frame step starts the next); a drag's change leaves the
    // whole copy's render in flight behind, and that never goes up.
    if (p.window_rx || start_preview(app, true)) {
      p.rx.reset();
      p.running.reset();
      return;
    }
  }
  // The running render may be for older numbers. Once it is in, the frame step sees that they
  // differ from the session's and asks again.
  if (p.rx) return;  // one at a time
  if (start_preview(app, false)) return;
  // No thread: the render runs here rather than leave the preview behind.
  refresh_transform_preview(od);
}

// The preview's step for a frame. Answers are taken before anything is compared, so that a render
// which has just come in is not asked for twice.
void step_transform_preview(app::App& app, app::Ui& ui) {
  if (!app.active || !app.active->transform) return;
  app::OpenDocument& od = *app.active;
  TransformSession& s = *od.transform;
  app::TransformPreview& p = s.preview;
  poll_preview(od, p.window_rx, p.window_running, p.window_number, false);
  poll_preview(od, p.rx, p.running, p.running_number, true);
  const auto holds = [&](const std::optional<TransformParams>& k) { return k && *k == s.params; };
  // These numbers could not be rendered: the last picture stays until they change.
  if (holds(p.failed)) return;
  if (!holds(p.shown)) {
    request_transform_preview(app);
    return;
  }
  if (p.shown_whole || p.rx) return;
  // The view's part is shown: the whole copy follows once the drag ends, or once it pauses and
  // the canvas has put the view's part on screen.
  if (app::whole_copy_due(od, s.drag.kind != TransformDrag::NONE, p.changed, ui) &&
      !start_preview(app, false))
    refresh_transform_preview(od);
}

// Ends the session without applying it. The session is moved out of the document before anything
// is restored, and its receivers go with it, so a worker still rendering answers to nobody.
void cancel_transform(app::App& app) {
  if (!app.active || !app.active->transform) return;
  TransformSession s = std::move(*app.active->transform);
  app.active->transform.reset();
  document::Document& d = app.active->doc;
  // Has to come before the restore, which moves the snapshot out of `s`.
  app::put_back_reduced(d, s);
  document::restore(d, std::move(s.snapshot));
  d.view_dirty = true;
}

// Decides what a press at screen point `p` would drag, and the order of the tests matters. A small
// box moves from anywhere inside, before its handles are tried; a session started by the canvas
// moves from anywhere at all; then come the handles, the inside (move) and the outside (rotate).
TransformHit hit_test(const TransformSession& s, const TransformView& v, Pt p) {
  const std::array<Pt, 4> c = screen_corners(s, v);
  const auto len = [](Pt a, Pt b) { return std::hypot(b[0] - a[0], b[1] - a[1]); };
  const bool small = std::min(len(c[0], c[1]), len(c[1], c[2])) < SMALL_BOX;
  const bool in = inside(c, p);
  if (small && in) return {};
  if (s.started_by_canvas) return {};
  // Tried before the inside counts, since a handle reaches to both sides of the border. Where two
  // are within reach, the first in the list wins, not the nearer.
  for (const auto& [hx, hy] : HANDLES) {
    const Pt q = v.to_screen(handle_point(s, hx, hy));
    if (len(q, p) <= HANDLE_REACH)
      return {TransformHit::Kind::Handle, static_cast<std::int8_t>(hx),
              static_cast<std::int8_t>(hy)};
  }
  return in ? TransformHit{} : TransformHit{TransformHit::Kind::Rotate, 0, 0};
}

// The handle's direction turned with the box picks one of four double arrows. Opposite directions
// share an arrow, hence the half circle, cut into 45-degree sectors centred on 0, 45, 90 and 135.
// Handle (1, -1) at angle 0 points to -45, which becomes 135; (135 + 22.5) / 45 is 3.5, so case 3.
ui::Cursor handle_cursor(int hx, int hy, float angle) {
  float deg = (std::atan2(static_cast<float>(hy), static_cast<float>(hx)) + angle) * 57.29578f;
  deg = std::fmod(deg, 180.0f);
  // fmod keeps the sign of its first argument.
  if (deg < 0.0f) deg += 180.0f;
  // The remainder brings the end of the half circle back to the first sector: 170 degrees give 4,
  // which becomes 0.
  switch (static_cast<int>((deg + 22.5f) / 45.0f) % 4) {
    case 0:
      return ui::Cursor::ResizeEW;
    case 1:
      return ui::Cursor::ResizeNWSE;
    case 2:
      return ui::Cursor::ResizeNS;
    default:
      return ui::Cursor::ResizeNESW;
  }
}

bool transform_input(app::App& app, const input::Event& e,
                     const std::function<void(ui::Cursor)>& cursor) {
  if (!app.active || !app.active->transform || !e.mapped()) return false;
  app::OpenDocument& od = *app.active;
  TransformSession& s = *od.transform;
  const TransformView v{{e.origin.x, e.origin.y}, e.zoom};
  // A session started by the canvas is applied by its release instead.
  bool apply = e.double_clicked && !s.started_by_canvas;
  if (e.drag_start && std::isfinite(e.press.x) && std::isfinite(e.press.y)) {
    const Pt press = to_image(v, {e.press.x, e.press.y});
    const TransformHit hit = hit_test(s, v, {e.press.x, e.press.y});
    TransformDrag d;
    d.at_start = s.params;
    d.start = press;
    switch (hit.kind) {
      case TransformHit::Kind::Move:
        d.kind = TransformDrag::MOVE;
        break;
      case TransformHit::Kind::Rotate:
        d.kind = TransformDrag::ROTATE;
        break;
      case TransformHit::Kind::Handle: {
        d.kind = TransformDrag::HANDLE;
        d.hx = hit.hx;
        d.hy = hit.hy;
        // A handle's drag starts at the handle itself, and the grab keeps the distance to the
        // press, so the box does not jump. With the handle at 100 and the press at 97 the grab is
        // 3, and a pointer at 107 puts the handle at 110.
        d.start = handle_point(s, hit.hx, hit.hy);
        d.grab = {d.start[0] - press[0], d.start[1] - press[1]};
        break;
      }
    }
    s.drag = d;
    s.grabbed = d.kind;
  }
  // The stop counts too, so the position of the release is part of the drag.
  if (s.drag.kind != TransformDrag::NONE && (e.dragging || e.drag_stop) &&
      std::isfinite(e.pointer.x) && std::isfinite(e.pointer.y)) {
    const Pt q = to_image(v, {e.pointer.x, e.pointer.y});
    const TransformParams next =
        dragged(s, {q[0] + s.drag.grab[0], q[1] + s.drag.grab[1]}, e.shift, e.alt);
    // A pointer that leaves the numbers as they are starts no render.
    if (!(next == s.params)) {
      s.params = next;
      request_transform_preview(app);
    }
  }
  // The second test ends a drag whose stop did not arrive: the button is up though a drag is still
  // noted.
  if (e.drag_stop || (!e.down && s.drag.kind != TransformDrag::NONE)) {
    s.drag.kind = TransformDrag::NONE;
    s.grabbed = TransformSession::NO_HANDLE;
    if (s.started_by_canvas) apply = true;
  }
  if (apply) {
    // The commit can end the session, so `s` must not be used after it.
    app.commit_transform();
    return true;
  }
  if (cursor) {
    // While dragging, the cursor follows the drag's kind and not what lies under the pointer. A
    // plain hit stands for a move.
    if (s.drag.kind != TransformDrag::NONE) {
      TransformHit h;
      if (s.drag.kind == TransformDrag::HANDLE)
        h = {TransformHit::Kind::Handle, s.drag.hx, s.drag.hy};
      else if (s.drag.kind == TransformDrag::ROTATE)
        h.kind = TransformHit::Kind::Rotate;
      cursor(hit_cursor(h, s.params.angle));
    } else if (e.hovered && std::isfinite(e.pointer.x) && std::isfinite(e.pointer.y)) {
      cursor(hit_cursor(hit_test(s, v, {e.pointer.x, e.pointer.y}), s.params.angle));
    }
  }
  return true;
}

void draw_transform(const app::App& app, ImDrawList* dl, const TransformView& v) {
  if (!app.active || !app.active->transform || !dl) return;
  const TransformSession& s = *app.active->transform;
  const std::array<Pt, 4> c = screen_corners(s, v);
  std::array<ImVec2, 4> box;
  for (std::size_t i = 0; i < 4; ++i) box[i] = ImVec2(c[i][0], c[i][1]);
  // A wider dark line under the coloured one keeps the box visible on light and dark pictures.
  dl->AddPolyline(box.data(), 4, IM_COL32(0, 0, 0, 120), ImDrawFlags_Closed, 3.0f);
  dl->AddPolyline(box.data(), 4, ACCENT, ImDrawFlags_Closed, 1.0f);
  std::vector<ImVec2> line;
  // The selection's outline goes through the same transform as the box, so the two move together.
  for (const selection::Path& path : s.outline) {
    line.clear();
    for (const selection::Point& p : path) {
      const Pt q = v.to_screen(map(s.params, {p.x, p.y}));
      line.emplace_back(q[0], q[1]);
    }
    if (line.size() >= 2)
      dl->AddPolyline(line.data(), static_cast<int>(line.size()),
                      ui::from_premultiplied(160, 160, 160, 160), ImDrawFlags_Closed, 1.0f);
  }
  // No handles are drawn where hit_test offers none.
  if (s.started_by_canvas) return;
  for (const auto& [hx, hy] : HANDLES) {
    const Pt q = v.to_screen(handle_point(s, hx, hy));
    const ImVec2 a(q[0] - 4.5f, q[1] - 4.5f), b(q[0] + 4.5f, q[1] + 4.5f);
    dl->AddRectFilled(a, b, IM_COL32(255, 255, 255, 255), 2.0f);
    dl->AddRect(a, b, IM_COL32(0, 0, 0, 200), 2.0f, 0, 1.0f);
  }
  // Scale and angle leave the pivot in place, so adding the offset is enough to find it.
  const Pt pivot =
      v.to_screen({s.params.pivot_x + s.params.offset_x, s.params.pivot_y + s.params.offset_y});
  dl->AddCircle(ImVec2(pivot[0], pivot[1]), 4.0f, ACCENT, 0, 1.0f);
}

// True means that the command was one of these three, even if the transform was refused. A refusal
// with an empty key is passed over without a message.
bool transform_command(app::App& app, app::Ui& ui, command::Command c) {
  using C = command::Command;
  switch (c) {
    case C::FreeTransform: {
      const auto begun = begin_transform(app, false);
      if (!begun && !begun.error().empty()) app.toast(ui, app.tr(begun.error()), true);
      return true;
    }
    case C::ApplyTransform:
      app.commit_transform();
      return true;
    case C::CancelTransform:
      cancel_transform(app);
      return true;
    default:
      return false;
  }
}

// Negating a scale mirrors the box about its pivot, along its own sides even when it is turned. It
// changes the session's numbers alone, so it can still be cancelled, and a second flip undoes the
// first.
void flip_transform(app::App& app, bool horizontal) {
  if (!app.active || !app.active->transform) return;
  TransformParams& p = app.active->transform->params;
  (horizontal ? p.scale_x : p.scale_y) *= -1.0f;
  request_transform_preview(app);
}

}  // namespace tools
