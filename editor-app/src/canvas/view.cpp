#include "canvas/view.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "app/state.hpp"
#include "gpu/composite_readback.hpp"
#include "gpu/prewarm.hpp"
#include "gpu/view_parts.hpp"
#include "hooks.hpp"
#include "session/part.hpp"
#include "shell/prof.hpp"

namespace app::view {

namespace {

namespace gc = gpu::composite;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Everything of the full-resolution composite goes, its textures with it.
void drop_full(FrameView& fv) {
  fv.full_plan.reset();
  fv.full_state = gc::ViewState{};
  fv.full_dirty = true;
  fv.full_changes.clear();
}

// The tiles the region's composite wrote since it had written `writes` tiles (its log of them),
// on the same texels: none when the log no longer reaches back or the region moved meanwhile.
std::optional<std::vector<raster::Rect>> full_written_since(const FrameView& fv,
                                                            const raster::Rect& region,
                                                            std::uint64_t writes) {
  const auto& cur = fv.full_state.current;
  if (!cur || cur->region != region || writes < cur->written_from || writes > cur->writes())
    return std::nullopt;
  return std::vector<raster::Rect>(
      cur->written.begin() + std::ptrdiff_t(writes - cur->written_from), cur->written.end());
}

// The region's key is new: what it drew again since the key before (none: not known).
void new_full_key(FrameView& fv, std::optional<std::vector<raster::Rect>> rects) {
  fv.full_key = ++fv.key_source;
  std::erase_if(fv.full_changes,
                [&](const FrameView::FullChange& c) { return c.key <= fv.full_drawn_key; });
  // A long run of changes the canvas never drew ends in a whole render anyway.
  if (fv.full_changes.size() >= 64) rects.reset();
  fv.full_changes.push_back({fv.full_key, std::move(rects)});
}

// Another document is shown: the one before keeps its last finished picture, the new one
// starts from its own kept picture when it has one.
void start_over(FrameView& fv, std::uint64_t document_id) {
  if (fv.has_document) {
    if (fv.pending_view && fv.pending_view->image) take_pending_view(fv);
    if (fv.shown_reduced && fv.shown_reduced->image)
      fv.kept.insert_or_assign(fv.document_id, KeptPicture{*fv.shown_reduced, fv.shown_scale});
  }
  const TileCost cost = fv.cost;
  const std::uint64_t keys = fv.key_source;
  const bool ahead = fv.fill_ahead;
  const SmallChange small = fv.small_change;
  const std::optional<bool> stream_setting = fv.stream_setting;
  const std::uint64_t stream_above = fv.stream_above;
  auto kept = std::move(fv.kept);
  fv = FrameView{};
  fv.cost = cost;
  fv.key_source = keys;
  fv.fill_ahead = ahead;
  fv.small_change = small;
  fv.stream_setting = stream_setting;
  fv.stream_above = stream_above;
  fv.kept = std::move(kept);
  fv.has_document = true;
  fv.document_id = document_id;
  if (auto it = fv.kept.find(document_id); it != fv.kept.end()) {
    fv.shown_reduced = std::move(it->second.image);
    fv.shown_scale = it->second.scale;
    fv.shown_reduced_key = ++fv.key_source;
    fv.kept.erase(it);
  }
}

// Both composites stream their layers per tile window and use the small tiles, so that no
// step of a frame touches a whole layer; the windows are filled on the fill thread, so that
// the frame copies no layer pixels.
void set_up(gc::ViewState& s, bool fill_ahead) {
  s.tile_size_override = VIEW_TILE;
  s.streaming = true;
  s.fill_ahead = fill_ahead;
}

// The reduced copy's own line, before the view's: which of the two pictures failed.
void reduced_failed(gpu::GpuError e) {
  hooks::log(fmt::format("GPU: the reduced view couldn't be composited ({})", gpu::error_name(e)));
}

// The composition stops until the document changes again; the last finished image stays.
void fail(FrameView& fv, FrameReport& out, gpu::GpuError e) {
  hooks::log(fmt::format("GPU: the view couldn't be composited ({})", gpu::error_name(e)));
  fv.failed = true;
  fv.error = e;
  out.failure = e;
  fv.reduced_plan.reset();
  drop_full(fv);
  // A finished composite not yet shown is as good as the one on screen.
  if (fv.pending_view && fv.pending_view->image) take_pending_view(fv);
}

// Stream mode: a failure of the full-resolution parts stops them until the document changes
// again; the reduced view goes on under them.
void fail_parts(FrameView& fv, FrameReport& out, gpu::GpuError e) {
  hooks::log(fmt::format("GPU: the view couldn't be composited ({})", gpu::error_name(e)));
  fv.parts_failed = true;
  fv.waiting_for_parts = false;
  fv.error = e;
  out.failure = e;
  drop_full(fv);
}

double ms_since(Clock::time_point t) {
  return seconds_since(t) * 1000.0;
}

// The interface thread's own time since `from`: its time on a processor where the clock is
// there, so that other programs' time on a busy machine does not cut the frame's share of tiles
// short; the wall clock otherwise.
struct FrameClock {
  Clock::time_point wall = Clock::now();
  std::optional<Clock::duration> cpu = prof::processor_time();
  double own_seconds() const {
    if (cpu)
      if (const auto now = prof::processor_time())
        return std::chrono::duration<double>(*now - *cpu).count();
    return seconds_since(wall);
  }
};

// Tiles of `plan` until it is finished, the tile budget is spent or the frame's submitting time
// is over; the finished image when the plan ended.
std::expected<std::optional<gc::ViewImage>, gpu::GpuError> run_tiles(
    gc::ViewState& s, gc::ViewPlan& plan, std::uint64_t& budget, const FrameClock& clock,
    std::uint64_t& done, bool clock_bound = true) {
  while (budget > 0) {
    const std::uint64_t before = s.tiles_done;
    auto r = gc::document_view(s, plan, 1);
    if (!r) return r;
    const std::uint64_t ran = s.tiles_done - before;
    done += ran;
    budget -= std::min(budget, std::max<std::uint64_t>(ran, 1));
    if (*r) return r;
    if (plan.position >= plan.queue.size())
      return std::optional<gc::ViewImage>{};  // waiting on deferred tiles
    if (ran == 0) break;                      // waiting on the fill thread's windows
    // A frame kept from a processor still ends within a bound of its own.
    if (clock_bound &&
        (clock.own_seconds() >= SUBMIT_SECONDS || seconds_since(clock.wall) >= SUBMIT_WALL_SECONDS))
      break;
  }
  return std::optional<gc::ViewImage>{};
}

std::uint64_t left_in(const std::optional<gc::ViewPlan>& p) {
  return p && p->position < p->queue.size() ? p->queue.size() - p->position : 0;
}

// Whether a plan with this much left is a small change that a CPU device shows in the frame.
bool small_change(const FrameView& fv, const gpu::GpuContext& ctx,
                  const std::optional<gc::ViewPlan>& p) {
  const std::uint64_t left = left_in(p);
  return ctx.native && left > 0 && left <= fv.small_change.tiles;
}

// The rest of a small change's plan, waited for: each answer of the fill thread is composited
// as it comes, in a bounded number of rounds (an answer may be one of an older plan's, which is
// only dropped), until the plan is done or the wait is over. `r` is the frame's run so far.
void await_small_change(const FrameView& fv, gc::ViewState& s, gc::ViewPlan& plan,
                        const FrameClock& clock, std::uint64_t& done,
                        std::expected<std::optional<gc::ViewImage>, gpu::GpuError>& r) {
  const Clock::time_point until = Clock::now() + fv.small_change.wait;
  for (std::uint64_t round = 0; r && !*r && plan.position < plan.queue.size() &&
                                round <= 2 * fv.small_change.tiles && gc::wait_for_fills(s, until);
       ++round) {
    std::uint64_t more = fv.small_change.tiles;
    r = run_tiles(s, plan, more, clock, done, false);
  }
}

// Whether the tiles in flight are done, waiting for them at most `wait`; once they are, what
// they took is learnt and nothing is in flight.
bool settle_in_flight(FrameView& fv, gpu::GpuContext& ctx, std::chrono::nanoseconds wait) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(wait.count(), 0));
  if (ctx.device->wait(*fv.in_flight, ns) == gpu::hal::WaitResult::Timeout) return false;
  // Learnt from the instant the device finished, as the completion thread recorded it; from
  // when this frame saw the work done only when none was recorded.
  Clock::time_point end = Clock::now();
  if (fv.watch && fv.watch->cell) {
    std::lock_guard lk(fv.watch->cell->mutex);
    if (fv.watch->cell->at) end = std::min(end, *fv.watch->cell->at);
  }
  const double took = std::max(std::chrono::duration<double>(end - fv.submitted).count(), 0.0);
  const double per_tile = took / double(std::max<std::uint64_t>(fv.tiles_in_flight, 1));
  // Tiles that waited behind other work on the device may only lower the estimate.
  fv.cost.add(fv.device_idle || !(fv.cost.seconds > 0.0) ? per_tile
                                                         : std::min(per_tile, fv.cost.seconds));
  if (fv.tiles_in_flight > 0) fv.cost.judge(fv.tiles_in_all);
  if (gpu::profile_enabled())
    hooks::log(fmt::format("view: full composite {:.0f} ms on the device ({} of {} parts)",
                           took * 1000.0, fv.tiles_in_flight, fv.tiles_in_all));
  fv.in_flight.reset();
  fv.watch.reset();
  return true;
}

}  // namespace

bool reduced_only(const ReducedFacts& f) {
  return f.filter_preview_pending || f.transform_preview_pending || f.liquify_unrendered ||
         f.move_pending || f.gradient_pending || f.background_op || f.raw_develop_pending ||
         !f.fits_texture || f.matte_layer;
}

bool live_preview(const ReducedFacts& f, bool session_preview) {
  return f.filter_preview_pending || f.transform_preview_pending || f.liquify_unrendered ||
         f.move_pending || f.gradient_pending || f.matte_layer || session_preview;
}

ReducedFacts reduced_facts(const App& app, const OpenDocument& od) {
  const document::DocumentContent& c = od.doc.content;
  ReducedFacts f;
  // A preview that is on and behind the dialog's controls is rendered on the reduced copy first.
  if (od.filter && od.filter->preview)
    f.filter_preview_pending =
        !od.filter->previewed || !filters::Filter::eq(*od.filter->previewed, od.filter->op);
  f.move_pending = od.move.has_value();
  // A free transform shows on the working copy until the document holds its render as it stands.
  f.transform_preview_pending =
      od.transform && !od.transform->params.identity() &&
      !od.transform->full.holds(od.transform->full.installed, od.transform->params);
  // Strokes show on the working copy first; the document's own layer follows once rendered.
  f.liquify_unrendered = od.liquify && od.liquify->revision != 0 &&
                         !od.liquify->full.holds(od.liquify->full.installed, od.liquify->revision);
  // So does a gradient, until its full-size render holds the parameters it stands at.
  f.gradient_pending =
      od.gradient && !(od.gradient->current &&
                       od.gradient->full.holds(od.gradient->full.installed, *od.gradient->current));
  f.background_op = app.operation.has_value();
  f.fits_texture = fits_texture(c.width, c.height);
  for (const document::Layer& l : c.layers) {
    if (!l.raw || l.raw->key == document::PLACEHOLDER_KEY) continue;
    const auto want = document::develop_key(*l.raw, c.mode, c.space, c.width, c.height);
    if (want && *want != l.raw->key) f.raw_develop_pending = true;
  }
  // Zoomed in on a photo that is one raw layer, the raw's part of the view covers it once it
  // comes: until then the full composite of the settings before stays, sharp, where the reduced
  // copy would show them blurred. Pixels of key 0 only stand in until a develop (an open's
  // mid-grey placeholder, until the full size): the reduced copy's preview shows until the part.
  if (f.raw_develop_pending) {
    const auto part = session::part_wanted(od.doc, session::shown_of(od.doc));
    if (part && c.layers[part->index].raw->key != 0) f.raw_develop_pending = false;
  }
  // What a module shows on the canvas from the reduced copy only: the grade's selection as a
  // matte over an adjustment layer.
  f.matte_layer = std::ranges::any_of(app.handlers.reduced_view,
                                      [&](const auto& shown) { return shown(app, od); });
  return f;
}

namespace {

void add_raster_keys(const std::vector<document::Layer>& layers, std::vector<std::uint64_t>& out) {
  for (const document::Layer& l : layers) {
    out.push_back(l.pixels() ? l.pixels()->content_key() : 0);
    out.push_back(l.mask ? l.mask->content_key() : 0);
    out.push_back(l.k_plane ? l.k_plane->content_key() : 0);
    out.push_back(l.raw ? l.raw->key : 0);
  }
}

}  // namespace

ViewKey view_key(const document::Document& doc) {
  const document::DocumentContent &c = doc.content, &r = doc.reduced;
  ViewKey k;
  k.width = c.width;
  k.height = c.height;
  k.reduced_width = r.width;
  k.reduced_height = r.height;
  k.active = c.active;
  k.mode = c.mode;
  k.space = c.space;
  const bool cmyk = c.mode == document::MODE_CMYK;
  k.layers = gc::layer_keys(c.layers, 0, c.layers.size(), cmyk);
  k.reduced_layers = gc::layer_keys(r.layers, 0, r.layers.size(), cmyk);
  k.rasters.reserve(4 * (c.layers.size() + r.layers.size()));
  add_raster_keys(c.layers, k.rasters);
  add_raster_keys(r.layers, k.rasters);
  return k;
}

canvas::Flags screen_flags(const OpenDocument* od, std::uint8_t clip) {
  canvas::Flags f;
  if (!od) return f;
  f.adjust = clip;
  f.space = od->doc.content.space;
  f.gamut = od->gamut_warning ? 1 : 0;
  return f;
}

void trim_idle(FrameView& fv, const canvas::VisibleView& vis) {
  // The other tabs compose their view again when they are shown, as after an open.
  fv.kept.clear();
  // An idle window draws no frames, so the composite's own idle drop would never come.
  if (!fv.in_flight && fv.full_state.current && !full_wanted(vis, fv.reduced_scale)) drop_full(fv);
  // A texture still held (the screen's, or a copy's in flight) stays with its holder.
  if (auto& cur = fv.reduced_state.current)
    std::erase_if(cur->replaced, [](const gc::SetAside& r) { return r.texture.use_count() <= 1; });
}

void forget_closed(FrameView& fv, const App& app) {
  std::erase_if(fv.kept, [&](const auto& entry) {
    for (std::size_t i = 0; i < app.tab_count(); ++i)
      if (const OpenDocument* od = app.document_at(i); od && od->doc.id == entry.first)
        return false;
    return true;
  });
}

void show_failure(App& app, const Ui& ui, gpu::GpuError e) {
  app.toast(ui, app.tr(failure_key(e)), true);
}

bool fits_texture(std::uint64_t width, std::uint64_t height) {
  auto c = gpu::context();
  if (!c) return false;
  const std::uint64_t side = (*c)->max_texture_side;
  return width > 0 && height > 0 && width <= side && height <= side;
}

std::string_view failure_key(gpu::GpuError e) {
  switch (e) {
    case gpu::GpuError::Unavailable:
      return "view.gpu.unavailable";
    case gpu::GpuError::TooLarge:
      return "view.gpu.too_large";
    case gpu::GpuError::Failed:
    case gpu::GpuError::Cancelled:
      break;
  }
  return "view.gpu.failed";
}

void take_pending_view(FrameView& fv) {
  if (!fv.pending_view) return;
  const bool follows = fv.shown_reduced && fv.pending_view->after != 0 &&
                       fv.pending_view->after == fv.shown_reduced->serial &&
                       fv.pending_scale == fv.shown_scale;
  const bool undrawn = fv.shown_reduced_key != 0 && fv.shown_reduced_key != fv.drawn_key;
  // A short log: a histogram count starts from an image at most a few frames old.
  constexpr std::size_t SHOWN_CHANGES = 64;
  if (follows) {
    if (fv.shown_changes.size() >= SHOWN_CHANGES) fv.shown_changes.erase(fv.shown_changes.begin());
    fv.shown_changes.push_back({fv.pending_key, fv.shown_reduced_key, fv.pending_view->changed});
  }
  if (follows && undrawn) {
    // `shown_since` stays; none there, and the canvas draws the whole image anyway.
    fv.shown_changed.insert(fv.shown_changed.end(), fv.pending_view->changed.begin(),
                            fv.pending_view->changed.end());
  } else {
    fv.shown_since = follows ? fv.shown_reduced_key : 0;
    fv.shown_changed = follows ? std::move(fv.pending_view->changed) : std::vector<raster::Rect>{};
  }
  fv.shown_reduced = std::move(fv.pending_view);
  fv.shown_reduced_key = fv.pending_key;
  fv.shown_scale = fv.pending_scale;
  fv.pending_view.reset();
}

void TileCost::add(double per_tile) {
  if (!(per_tile >= 0.0)) return;
  seconds = seconds > 0.0 ? (per_tile + seconds) * 0.5 : per_tile;
}

std::uint64_t TileCost::budget(double limit, std::uint64_t left) const {
  if (left == 0) return 0;
  if (!(seconds > 0.0)) return 1;
  const double n = std::floor(limit / seconds);
  const std::uint64_t fit = n >= double(std::numeric_limits<std::uint64_t>::max()) ? left
                            : n > 0.0 ? std::uint64_t(n)
                                      : 0;
  return std::clamp<std::uint64_t>(fit, 1, left);
}

void TileCost::add_cpu(double per_tile) {
  if (!(per_tile >= 0.0)) return;
  cpu_seconds = cpu_seconds > 0.0 ? (per_tile + cpu_seconds) * 0.5 : per_tile;
}

void TileCost::judge(std::uint64_t tiles_in_all) {
  slow = seconds * double(tiles_in_all) > SLOW_SECONDS;
}

namespace {

// How many parts fit `limit` seconds at `per` seconds each: saturating, and 0 for a negative or
// undefined quotient.
std::uint64_t parts_fitting(double limit, double per) {
  const double n = std::floor(limit / per);
  if (!(n > 0.0)) return 0;
  if (n >= double(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return std::uint64_t(n);
}

}  // namespace

std::uint64_t TileCost::parts_budget(std::uint64_t left, std::uint64_t left_visible,
                                     bool visible_first) const {
  if (left == 0) return 0;
  const bool measured = seconds > 0.0;
  if (left_visible > 0 && left_visible <= QUICK_PARTS && visible_first &&
      (!measured || double(left_visible) * seconds <= QUICK_SECONDS))
    return std::min(left_visible, left);
  if (!slow) return left;
  if (!measured) return 1;
  std::uint64_t n = parts_fitting(FRAME_SECONDS, seconds);
  if (cpu_seconds > 0.0) n = std::min(n, parts_fitting(SUBMIT_SECONDS, cpu_seconds));
  return std::clamp<std::uint64_t>(n, 1, left);
}

bool stream_mode(std::uint64_t width, std::uint64_t height, bool stream_setting,
                 std::uint64_t above) {
  // A product beyond 64 bits is large all the same.
  const bool large = width != 0 && (height > std::numeric_limits<std::uint64_t>::max() / width ||
                                    width * height > above);
  return large && stream_setting;
}

int submission_repaint_ms(bool completes_by_itself) {
  return completes_by_itself ? WAIT_REPAINT_MS : POLL_REPAINT_MS;
}

bool keeps_last_picture(bool stream, bool reduced, bool pressed, bool zoomed_in,
                        bool visible_parts_done) {
  return stream && !reduced && pressed && zoomed_in && !visible_parts_done;
}

std::string preparing_line(std::uint64_t width, std::uint64_t height, double preparing_ms,
                           double reduced_ms) {
  return fmt::format("view {}×{}: preparing {:.1f} ms, reduced view {:.1f} ms", width, height,
                     preparing_ms, reduced_ms);
}

std::optional<document::Composite> read_finished(const FrameView& fv, const document::Document& doc,
                                                 const raster::Rect& rect) {
  auto ctx = gpu::context();
  if (!ctx || !fv.has_document || fv.document_id != doc.id || fv.failed || doc.view_dirty)
    return std::nullopt;
  // Only a composite of the document as it stands now.
  if (view_key(doc) != fv.key) return std::nullopt;
  const raster::Rect r{rect.x0, rect.y0, std::min(rect.x1, doc.content.width),
                       std::min(rect.y1, doc.content.height)};
  if (r.empty()) return std::nullopt;
  const auto& cur = fv.full_state.current;
  if (!cur || !cur->image || fv.full_dirty || fv.reduced || !gc::rect_inside(r, cur->region))
    return std::nullopt;
  // A composite made before the device was lost is no picture the new one can read.
  if (fv.full_state.plan.context != *ctx) return std::nullopt;
  if (fv.full_plan)
    for (const auto& p : fv.full_plan->pending_rects())
      if (gc::rects_meet(r, {p.x0, p.y0, p.x1, p.y1})) return std::nullopt;
  const gc::ViewImage from{cur->image,     cur->display ? cur->display : cur->image,
                           cur->k_image,   *ctx,
                           cur->region.x0, cur->region.y0,
                           cur->width,     cur->height};
  auto read = gc::read_region(from, r);
  if (!read) return std::nullopt;
  return document::Composite{std::move(read->color), std::move(read->k)};
}

raster::Rect region_for(const raster::Rect& v, std::uint64_t width, std::uint64_t height) {
  const std::uint64_t w = v.x1 > v.x0 ? v.x1 - v.x0 : 0, h = v.y1 > v.y0 ? v.y1 - v.y0 : 0;
  const double m = gc::parts_margin(w, h);
  const auto gx = static_cast<std::uint64_t>(std::floor(double(w) * m));
  const auto gy = static_cast<std::uint64_t>(std::floor(double(h) * m));
  return {v.x0 > gx ? v.x0 - gx : 0, v.y0 > gy ? v.y0 - gy : 0, std::min(v.x1 + gx, width),
          std::min(v.y1 + gy, height)};
}

bool needs_film_kernels(const document::DocumentContent& doc) {
  return std::ranges::any_of(doc.layers, [](const document::Layer& l) {
    const auto* a = std::get_if<adjust::Adjustments>(&l.content);
    return a && a->film.stock.has_value();
  });
}

bool needs_layer_kernels(const document::DocumentContent& doc) {
  if (doc.mode != document::MODE_RGB) return true;
  return std::ranges::any_of(doc.layers, [](const document::Layer& l) {
    return l.is_adjustment() || l.clipped || l.scan.has_value();
  });
}

namespace {

// Whether the full-resolution region shows all of the view: it covers it with no tile pending
// there (or, once the base is behind, with any: a tile the region had composited keeps its old
// pixels while it is composited again).
bool region_shows_view(const FrameView& fv, const canvas::VisibleView& vis, bool behind) {
  const auto& cur = fv.full_state.current;
  if (!vis.visible || !cur || !cur->image || !gc::rect_inside(vis.rect, cur->region)) return false;
  if (behind || !fv.full_plan) return true;
  return std::ranges::none_of(fv.full_plan->pending_rects(), [&](const gc::PendingRect& p) {
    return gc::rects_meet({p.x0, p.y0, p.x1, p.y1}, vis.rect);
  });
}

}  // namespace

bool full_wanted(const canvas::VisibleView& vis, float reduced_scale) {
  return vis.visible && reduced_scale < 1.0f &&
         canvas::parts_zoom(vis.physical_zoom, reduced_scale);
}

FrameReport compose(FrameView& fv, document::Document& doc, const canvas::VisibleView& vis,
                    bool pointer_down, const ReducedFacts& facts) {
  FrameReport out;
  if (!fv.has_document || fv.document_id != doc.id) start_over(fv, doc.id);
  const Clock::time_point called = Clock::now();
  const double frame_seconds =
      fv.last_frame == Clock::time_point{}
          ? FRAME_SECONDS
          : std::clamp(std::chrono::duration<double>(called - fv.last_frame).count(), FRAME_SECONDS,
                       BASE_SECONDS);
  fv.last_frame = called;
  // The one test of a change: the document's own flag or a new key, whichever edit it was.
  ViewKey key = view_key(doc);
  const bool changed = doc.view_dirty || key != fv.key;
  if (changed) {
    doc.view_dirty = false;
    fv.key = std::move(key);
    fv.reduced_dirty = fv.full_dirty = true;
    fv.failed = fv.parts_failed = false;
    fv.error.reset();
  }
  // The composites' textures are of one mode: a change of it starts both again.
  const bool stream =
      stream_mode(doc.content.width, doc.content.height,
                  fv.stream_setting.value_or(prof::stream_enabled()), fv.stream_above);
  if (stream != fv.stream) {
    fv.stream = stream;
    fv.reduced_plan.reset();
    fv.reduced_state = gc::ViewState{};
    fv.reduced_dirty = true;
    drop_full(fv);
    fv.waiting_for_parts = false;
  }
  fv.reduced = reduced_only(facts);
  auto ctx = gpu::context();
  if (fv.failed || !ctx) return out;
  // The layer passes beyond a plain RGB stack's and a film adjustment's are made on the "gpu"
  // thread, like the screen's; the frames wait for them rather than compiling them on the
  // interface thread.
  const bool layers = needs_layer_kernels(doc.content);
  const bool film = needs_film_kernels(doc.content);
  if (layers) gpu::compile_in_background(gpu::KernelGroup::Layers);
  if (film) gpu::compile_in_background(gpu::KernelGroup::Film);
  if (gpu::screen_kernels_pending() || (layers && gpu::kernels_pending(gpu::KernelGroup::Layers)) ||
      (film && gpu::kernels_pending(gpu::KernelGroup::Film))) {
    out.pending = out.waiting_for_kernels = true;
    return out;
  }

  const Clock::time_point start = Clock::now();
  const FrameClock clock;
  // A zero timeout only looks: the frame never waits for the device. Until the last tiles are
  // done no more are queued, so that the canvas's read-backs do not queue up behind them.
  if (fv.in_flight && !settle_in_flight(fv, **ctx, std::chrono::nanoseconds{0})) {
    out.pending = true;
    if (fv.stream) out.repaint_ms = submission_repaint_ms(gpu::wakes_interface());
    return out;
  }
  // Whether this frame's tiles find the device free of other work.
  const bool device_idle = (*ctx)->device->poll();
  // Only what the device has finished is handed to the canvas; the canvas's read-back of it
  // is queued behind it on the device and picked up in a later frame, never waited for.
  const bool zoomed_in = full_wanted(vis, fv.reduced_scale);
  const bool parts_done_visible =
      fv.full_state.current && fv.full_state.current->image && !fv.full_dirty &&
      !(fv.full_plan && fv.full_plan->first_group_end > fv.full_plan->position);
  if (!keeps_last_picture(fv.stream, fv.reduced, pointer_down, zoomed_in, parts_done_visible))
    take_pending_view(fv);
  fv.shown_full_key = fv.full_key;
  const std::uint64_t frame_budget =
      fv.cost.budget(FRAME_SECONDS, std::numeric_limits<std::uint64_t>::max());
  std::uint64_t budget = fv.cost.budget(frame_seconds, std::numeric_limits<std::uint64_t>::max());

  // The reduced base: a new plan whenever the document changed; the last finished image stays on
  // screen until the new one is complete. On a CPU device, once the picture on screen is
  // FOLLOW_AT_MOST old, a plan under way is finished first: a tool that changes the whole copy
  // at every step (a transform or gradient drag) would otherwise start the composite over each
  // frame, and the photo would not follow the drag at all. The finished picture, a step behind,
  // is still newer than the one on screen; before that age a change starts over at once, so
  // that the picture of where the pointer stopped comes soonest.
  double preparing_ms = 0.0, reduced_ms = 0.0;
  const bool finish_first = (*ctx)->native && left_in(fv.reduced_plan) > 0 &&
                            start - fv.reduced_finished >= FOLLOW_AT_MOST;
  // On a CPU device, while the pointer is held zoomed in over a region that shows all of the view
  // (a stroke at 100 %), the reduced base lies wholly under the region, and its composites wait
  // for the release: the view's composition may leave the reduced view while the parts are
  // composited, and its tiles took the processors from the region's, which show the stroke (it
  // trailed the pointer five times as far as fitted beside other work). The hold begins over a
  // region with nothing pending in the view; once held, the region shows its pending tiles from
  // their old pixels, never the base behind on the stroke, until the release or until the view
  // leaves the region. A preview shown on the reduced view alone is never held.
  const bool reduced_held = (*ctx)->native && !fv.stream && !fv.reduced && pointer_down &&
                            zoomed_in && region_shows_view(fv, vis, fv.base_behind);
  if (reduced_held) fv.base_behind = true;
  if (fv.reduced_dirty && !finish_first && !reduced_held) {
    fv.reduced_dirty = false;
    set_up(fv.reduced_state, fv.fill_ahead);
    // Float, as the full-resolution parts: the screen's dither adds as little as 1/32 of a level
    // before it truncates, and half floats keep a stored level up to 1/16 of one low, so a flat
    // colour would show a level dark in one pixel of sixteen.
    const auto& reduced = doc.reduced;
    // A drag's view part, drawn a sample a block, composites as the sample: the blocks hold
    // nothing more, and the screen shows about a sample a pixel.
    const std::uint64_t step = (*ctx)->native ? document::view_part_step(doc) : 1;
    // A mark that no longer holds lets go of its sample's tiles.
    if (step == 1) doc.view_part.reset();
    // The drag's worker sampled the copy as it left it: only its tiles are left to share.
    auto sampled =
        step > 1 ? document::sample_copy(reduced, step, doc.view_part->sample.get()) : std::nullopt;
    fv.sampled = std::move(sampled);
    const document::DocumentContent& source = fv.sampled ? fv.sampled->content : reduced;
    auto p = gc::plan_view(fv.reduced_state, source, gc::view_split(source, source.active));
    if (!p) {
      reduced_failed(p.error());
      fail(fv, out, p.error());
      return out;
    }
    fv.reduced_plan = std::move(*p);
    fv.reduced_scale = reduced.scale > 0.0f ? reduced.scale : 1.0f;
    fv.plan_scale = source.scale > 0.0f ? source.scale : 1.0f;
    fv.reduced_frames = fv.reduced_tiles = 0;
    fv.reduced_started = start;
  }
  preparing_ms += ms_since(start);
  const Clock::time_point reduced_from = Clock::now();
  std::uint64_t tiles_in_all = 0;
  bool finished_in_frame = false;  // a small change's picture, to be shown in this frame
  bool full_in_frame = false;      // and the full-resolution region's
  if (fv.reduced_plan) {
    tiles_in_all += fv.reduced_plan->queue.size();
    const std::uint64_t before = out.tiles;
    const bool small = small_change(fv, **ctx, fv.reduced_plan);
    auto r = run_tiles(fv.reduced_state, *fv.reduced_plan, budget, clock, out.tiles);
    if (small) {
      await_small_change(fv, fv.reduced_state, *fv.reduced_plan, clock, out.tiles, r);
      finished_in_frame = r && *r;
    }
    if (!r) {
      reduced_failed(r.error());
      fail(fv, out, r.error());
      return out;
    }
    if (out.tiles != before) {
      ++fv.reduced_frames;
      fv.reduced_tiles += out.tiles - before;
    }
    if (*r) {
      // A finished image not yet shown is followed by this one: what both drew is what changed.
      if (fv.pending_view && (*r)->after != 0 && (*r)->after == fv.pending_view->serial) {
        (*r)->after = fv.pending_view->after;
        (*r)->changed.insert((*r)->changed.begin(), fv.pending_view->changed.begin(),
                             fv.pending_view->changed.end());
      }
      fv.pending_view = std::move(**r);
      fv.reduced_plan.reset();
      fv.reduced_finished = Clock::now();
      fv.pending_key = ++fv.key_source;
      fv.pending_scale = fv.plan_scale;
      if (hooks::profiling() && fv.reduced_tiles > 0)
        hooks::log(fmt::format(
            "view: reduced picture of {} tiles composited in {} frames, {:.0f} ms{}",
            fv.reduced_tiles, fv.reduced_frames, seconds_since(fv.reduced_started) * 1000.0,
            fv.sampled ? fmt::format(", a pixel of each {0}×{0} block", fv.sampled->step) : ""));
    }
  }
  reduced_ms = ms_since(reduced_from);

  // The full-resolution region, only zoomed in beyond the reduced copy; it follows the visible
  // area, keeping what it has composited where the region stays. Its tiles keep to the frame's
  // own device time, so that panning stays smooth.
  budget = frame_budget > out.tiles ? std::min(budget, frame_budget - out.tiles) : 0;
  const bool wanted = !fv.reduced && zoomed_in && !(fv.stream && fv.parts_failed);
  if (wanted)
    fv.last_zoomed_in = start;
  else if (fv.full_state.current && start - fv.last_zoomed_in >= FULL_IDLE)
    drop_full(fv);
  if (wanted) {
    const auto& cur = fv.full_state.current;
    const bool outside = !cur || !gc::rect_inside(vis.rect, cur->region);
    // A change is composited here while the pointer is held too: the canvas draws this region
    // over the reduced view, so an edit held back from it (a stroke zoomed in) would not show
    // until the release. The copy-on-write copies only the tiles changed since.
    if (fv.full_dirty || outside) {
      const Clock::time_point planned = Clock::now();
      const auto& was = fv.full_state.current;
      const raster::Rect was_region = was ? was->region : raster::Rect{};
      const std::uint64_t was_writes = was ? was->writes() : 0;
      set_up(fv.full_state, fv.fill_ahead);
      fv.full_state.view_region = region_for(vis.rect, doc.content.width, doc.content.height);
      // Behind the region, the base is drawn under none of its pending tiles (gpu_pending).
      fv.full_state.keep_shown = fv.base_behind;
      auto p = gc::plan_view(fv.full_state, doc.content,
                             gc::view_split(doc.content, doc.content.active));
      if (!p && !fv.stream) {
        fail(fv, out, p.error());
        return out;
      }
      // Stream mode: the parts stop and the frame goes on with the reduced view's tiles.
      if (!p) {
        fail_parts(fv, out, p.error());
      } else {
        fv.full_plan = std::move(*p);
        fv.full_dirty = false;
        // A plan draws nothing itself; a region moved or made anew is new as a whole.
        new_full_key(fv, full_written_since(fv, was_region, was_writes));
      }
      preparing_ms += ms_since(planned);
    }
    if (fv.full_plan && fv.full_state.current) {
      fv.full_plan->prioritize(vis.rect, fv.full_state.current->region);
      const gc::ViewPlan& plan = *fv.full_plan;
      // Stream mode: the parts budget of the learnt costs, and the frame's own time per part.
      if (fv.stream)
        budget = fv.cost.parts_budget(
            left_in(fv.full_plan),
            plan.first_group_end > plan.position ? plan.first_group_end - plan.position : 0, true);
      if (fv.stream || clock.own_seconds() < SUBMIT_SECONDS) {
        const std::uint64_t before = out.tiles;
        const Clock::time_point t0 = Clock::now();
        const raster::Rect region_before = fv.full_state.current->region;
        const std::uint64_t writes_before = fv.full_state.current->writes();
        const bool small = !fv.stream && small_change(fv, **ctx, fv.full_plan);
        auto r = run_tiles(fv.full_state, *fv.full_plan, budget, clock, out.tiles, !fv.stream);
        if (small) {
          await_small_change(fv, fv.full_state, *fv.full_plan, clock, out.tiles, r);
          full_in_frame = r && (*r || left_in(fv.full_plan) == 0);
        }
        if (!r && !fv.stream) {
          fail(fv, out, r.error());
          return out;
        }
        if (fv.stream && out.tiles > before)
          fv.cost.add_cpu(seconds_since(t0) / double(out.tiles - before));
        if (!r) {
          fail_parts(fv, out, r.error());
        } else {
          if (out.tiles != before)
            new_full_key(fv, full_written_since(fv, region_before, writes_before));
          const std::uint64_t in_plan = fv.full_plan->queue.size();
          tiles_in_all += in_plan;
          // Finished, or waiting on tiles outside the region, which the tile maps keep pending
          // for the build that reaches them.
          if (*r || left_in(fv.full_plan) == 0) {
            fv.full_plan.reset();
            if (gpu::profile_enabled())
              hooks::log(
                  fmt::format("view: full composite done, {:.0f} ms per part, {} parts in all",
                              fv.cost.seconds * 1000.0, in_plan));
          }
        }
      }
    }
  }
  out.seconds = seconds_since(start);
  if (out.tiles > 0) {
    fv.in_flight = (*ctx)->device->submit({});
    // From the frame's first tile: the device starts on them while later ones are recorded.
    fv.submitted = start;
    fv.device_idle = device_idle;
    if (auto w = gpu::watch_completion()) fv.watch = std::move(*w);
    fv.tiles_in_flight = out.tiles;
    fv.tiles_in_all = tiles_in_all;
  }
  const bool settled = (finished_in_frame || full_in_frame) && fv.in_flight &&
                       settle_in_flight(fv, **ctx, fv.small_change.device_wait);
  if (settled && finished_in_frame &&
      !keeps_last_picture(fv.stream, fv.reduced, pointer_down, zoomed_in, parts_done_visible))
    take_pending_view(fv);
  if (settled && full_in_frame) fv.shown_full_key = fv.full_key;
  fv.waiting_for_parts =
      fv.stream && wanted && fv.full_plan && fv.full_plan->first_group_end > fv.full_plan->position;
  // The base is no longer behind once the picture composited after the release is on screen; a
  // view the region no longer covers shows the base where the region has nothing, as it is.
  const bool caught_up = !reduced_held && !fv.reduced_dirty && !fv.reduced_plan && !fv.pending_view;
  if (caught_up || !zoomed_in || !region_shows_view(fv, vis, true)) fv.base_behind = false;
  // On a CPU device the first copy-on-write of the shown picture faults in a whole new texture;
  // made while the view is idle and the pointer comes over the photo, it no longer holds up the
  // first edit's picture (a stroke's start trailed the pointer by 12-14 px). The region follows
  // the view, so it gets none.
  if ((*ctx)->native && fv.edit_near && !pointer_down && !fv.in_flight && !fv.pending_view &&
      !fv.reduced_plan && !fv.reduced_dirty && fv.shown_reduced)
    gc::ready_spares(fv.reduced_state);
  out.pending = fv.in_flight || fv.pending_view || left_in(fv.reduced_plan) > 0 ||
                (wanted && left_in(fv.full_plan) > 0);
  if (changed && gpu::profile_enabled())
    hooks::log(preparing_line(doc.content.width, doc.content.height, preparing_ms, reduced_ms));
  return out;
}

namespace {

canvas::GpuImage image_of(const gc::ViewImage& v, const gpu::ContextRef& c, double scale,
                          std::uint64_t key) {
  canvas::GpuImage g;
  g.display = v.display;
  g.colour = v.image;
  g.k = v.k_image;
  g.context = c;
  g.origin = {static_cast<float>(v.x0), static_cast<float>(v.y0)};
  g.scale = scale;
  g.key = key;
  return g;
}

// Document rectangles as texels of the image's texture, which starts at its region's origin.
std::vector<raster::Rect> texel_rects(const std::vector<raster::Rect>& rects,
                                      const gc::ViewImage& v) {
  std::vector<raster::Rect> out;
  out.reserve(rects.size());
  for (const raster::Rect& r : rects)
    out.push_back({r.x0 > v.x0 ? r.x0 - v.x0 : 0, r.y0 > v.y0 ? r.y0 - v.y0 : 0,
                   r.x1 > v.x0 ? r.x1 - v.x0 : 0, r.y1 > v.y0 ? r.y1 - v.y0 : 0});
  return out;
}

}  // namespace

std::optional<std::vector<raster::Rect>> shown_changed_since(const FrameView& fv,
                                                             std::uint64_t since) {
  if (!fv.shown_reduced || since == 0) return std::nullopt;
  std::vector<raster::Rect> rects;
  std::uint64_t key = fv.shown_reduced_key;
  // Back through the log, newest first, one image before another.
  for (auto it = fv.shown_changes.rbegin(); key != since; ++it) {
    if (it == fv.shown_changes.rend() || it->key != key) return std::nullopt;
    rects.insert(rects.end(), it->rects.begin(), it->rects.end());
    key = it->after;
  }
  return texel_rects(rects, *fv.shown_reduced);
}

void fill_source(const FrameView& fv, const canvas::VisibleView& vis, canvas::Source& src) {
  auto c = gpu::context();
  if (!c) return;
  // After a failure the last finished image stays on screen.
  if (fv.shown_reduced && fv.shown_reduced->device.lock() == *c) {
    src.gpu_base = image_of(*fv.shown_reduced, *c, fv.shown_scale, fv.shown_reduced_key);
    if (fv.shown_since != 0) {
      src.gpu_base->since = fv.shown_since;
      src.gpu_base->changed = texel_rects(fv.shown_changed, *fv.shown_reduced);
    }
  }
  const auto& cur = fv.full_state.current;
  if (fv.failed || fv.reduced || !src.gpu_base || !cur || !cur->image ||
      !full_wanted(vis, fv.reduced_scale))
    return;
  gc::ViewImage full{cur->image,     cur->display ? cur->display : cur->image,
                     cur->k_image,   *c,
                     cur->region.x0, cur->region.y0,
                     cur->width,     cur->height};
  src.gpu_full = image_of(full, *c, 1.0, fv.shown_full_key);
  // This frame's tiles are still on the device, and a render of the region reads them.
  if (fv.in_flight) src.gpu_full->written_by = *fv.in_flight;
  // Drawn again since the key the canvas drew, when every key between tells what it drew.
  if (fv.full_drawn_key != 0 && fv.full_drawn_key != fv.shown_full_key) {
    std::vector<raster::Rect> rects;
    bool known = true;
    for (const FrameView::FullChange& ch : fv.full_changes) {
      if (ch.key <= fv.full_drawn_key || ch.key > fv.shown_full_key) continue;
      if (!ch.rects) known = false;
      if (known) rects.insert(rects.end(), ch.rects->begin(), ch.rects->end());
    }
    if (known) {
      src.gpu_full->since = fv.full_drawn_key;
      src.gpu_full->changed = texel_rects(rects, full);
    }
  }
  // The base is drawn under the pending tiles, unless it is behind the region: the region's
  // old pixels are newer then.
  if (fv.full_plan && !fv.base_behind)
    for (const auto& p : fv.full_plan->pending_rects())
      src.gpu_pending.push_back({p.x0, p.y0, p.x1, p.y1});
}

}  // namespace app::view
