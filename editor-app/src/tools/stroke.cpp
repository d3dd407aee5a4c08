#include "tools/stroke.hpp"

#include <cmath>

#include "brush/mod.hpp"
#include "document/build.hpp"
#include "num.hpp"
#include "raster/rows.hpp"
#include "tools/remove.hpp"
#include "tools/retouch.hpp"

namespace tools {

using app::Tool;

namespace {

brush::Tool engine_tool(Tool t) {
  switch (t) {
    case Tool::Mixer:
      return brush::Tool::Mixer;
    case Tool::Eraser:
      return brush::Tool::Eraser;
    case Tool::Dodge:
      return brush::Tool::Dodge;
    case Tool::Burn:
      return brush::Tool::Burn;
    case Tool::Clone:
      return brush::Tool::Clone;
    case Tool::Heal:
      return brush::Tool::Heal;
    case Tool::Remove:
      return brush::Tool::Remove;
    default:
      return brush::Tool::Brush;
  }
}

// The one channel the channels panel has chosen for editing; none while all are edited (and
// always when the mask is the target).
std::optional<std::uint8_t> edited_channel(const app::OpenDocument& od) {
  if (od.doc.editing_mask) return std::nullopt;
  return od.viewed_channel;
}

// What the brush engine reads of the App for the stroke's tool; its document is set by the caller.
brush::Context context_of(app::App& app, const Stroke& s) {
  brush::Context ctx;
  ctx.tool = engine_tool(s.tool);
  ctx.options = brush::options_of(app.settings);
  ctx.main = app.foreground;
  ctx.secondary = app.background;
  ctx.channel = edited_channel(*app.active);
  ctx.compositor = state(app).compositor;
  return ctx;
}

// Whether the stroke's dabs are large enough for the dab loops to run on the pool: a frame that
// painted them would run those loops on the interface thread and wait for them, so such a
// stroke is painted on a thread of its own. Smaller dabs are painted in the frame, where they
// reach the screen soonest.
bool paints_away(float size) {
  if (!(size > 0.0f)) return false;
  // A dab's rectangle reaches a pixel past its radius on each side, rounded out.
  const auto side = num::sat_cast<std::uint64_t>(std::ceil(size + 2.0f)) + 1;
  return !raster::visited_here(side, side);
}

// Paints one segment with the stroke's tool and brings the views in step with the pixels.
void paint_here(app::App& app, Stroke& s, Point from, Point to) {
  app::OpenDocument& od = *app.active;
  brush::Context ctx = context_of(app, s);
  ctx.doc = &od.doc;
  const brush::StrokeResult r =
      brush::stroke(ctx, s.record, brush::Point{from[0], from[1]}, brush::Point{to[0], to[1]});
  if (r.gpu_failed) s.failure_to_show = true;
  if (!r.changed.empty()) {
    od.doc.view_dirty = true;
    document::refresh_reduced(od.doc);
  }
}

app::OpenDocument* document_with_id(app::App& app, std::uint64_t id) {
  for (std::size_t i = 0; i < app.tab_count(); ++i)
    if (app::OpenDocument* od = app.document_at(i); od && od->doc.id == id) return od;
  return nullptr;
}

document::Layer* layer_with_id(std::vector<document::Layer>& layers, std::uint64_t id) {
  for (document::Layer& l : layers)
    if (l.id == id) return &l;
  return nullptr;
}

// The painted layer's rasters into the layer of the same id, at full size and in the reduced
// copy, which the round brought up to date: the document's other layers stay as they are now.
void take_rasters(document::Layer& to, document::Layer& from) {
  if (auto* px = to.pixels())
    if (auto* got = from.pixels()) *px = std::move(*got);
  to.mask = std::move(from.mask);
  to.k_plane = std::move(from.k_plane);
}

// Puts what a round painted into its document (wherever its tab is now; nowhere when the
// document or its layer has gone meanwhile).
void install(app::App& app, PaintRound& r) {
  if (!r.changed) return;
  app::OpenDocument* od = document_with_id(app, r.document);
  if (!od) return;
  document::Document& d = od->doc;
  document::Layer* to = layer_with_id(d.content.layers, r.layer);
  document::Layer* from = layer_with_id(r.doc.content.layers, r.layer);
  if (!to || !from) return;
  take_rasters(*to, *from);
  document::Layer* to_reduced = layer_with_id(d.reduced.layers, r.layer);
  document::Layer* from_reduced = layer_with_id(r.doc.reduced.layers, r.layer);
  const auto baseline = r.doc.tile_baseline.find(r.layer);
  if (to_reduced && from_reduced && baseline != r.doc.tile_baseline.end() &&
      d.reduced.width == r.doc.reduced.width && d.reduced.height == r.doc.reduced.height) {
    take_rasters(*to_reduced, *from_reduced);
    d.tile_baseline.insert_or_assign(r.layer, std::move(baseline->second));
  } else {
    // The reduced copy changed shape meanwhile: it is brought up to date here.
    document::refresh_reduced(d);
  }
  d.changed = true;
  d.view_dirty = true;
}

// A round that is back: the record is the stroke's again, and what it painted goes in place.
void take_home(app::App& app, Stroke& s, PaintRound& r) {
  s.record = std::move(r.record);
  if (r.gpu_failed) s.failure_to_show = true;
  install(app, r);
}

// Takes the round away back when it has come (waiting for it when `wait`), puts in what it
// painted, and sends the segments made meanwhile with the next round.
void pump(app::App& app, Stroke& s, bool wait) {
  if (s.away) {
    PaintRound r;
    const Back back = take_back(s.away, r, wait);
    if (back == Back::Away) return;
    if (back == Back::Lost) {
      // The thread ended without its round (out of memory): its segments and the record went
      // with it. The stroke goes on from a fresh record, and its release ends it as any other.
      s.record = brush::Stroke{};
      s.waiting.clear();
      return;
    }
    take_home(app, s, r);
  }
  if (s.waiting.empty() || !app.active) return;
  const app::OpenDocument& od = *app.active;
  const document::Layer* layer = od.doc.content.active_layer();
  if (!layer) {
    s.waiting.clear();
    return;
  }
  PaintRound r;
  r.context = context_of(app, s);
  r.doc.content = od.doc.content;
  r.doc.reduced = od.doc.reduced;
  r.doc.reduced_limit = od.doc.reduced_limit;
  r.doc.tile_baseline = od.doc.tile_baseline;
  r.doc.channel_baseline = od.doc.channel_baseline;
  r.doc.selection_mask = od.doc.selection_mask;
  r.doc.editing_mask = od.doc.editing_mask;
  r.record = std::move(s.record);
  r.segments = std::exchange(s.waiting, {});
  r.document = od.doc.id;
  r.layer = layer->id;
  s.away = lend(app.hooks.spawn, "stroke", r, [](PaintRound& w) { w.run(); });
  if (!s.away) take_home(app, s, r);  // no thread: the round ran here
}

// Paints one segment: in the frame, or with the stroke's next round.
void paint(app::App& app, Stroke& s, Point from, Point to) {
  if (!s.painted_away) {
    paint_here(app, s, from, to);
    return;
  }
  // A pointer that did not move places no dab after the stroke's first, which is still to go
  // while the record is home without a carry.
  if (from != to || (!s.away && !s.record.carried)) s.waiting.push_back({from, to});
  pump(app, s, false);
}

// Every segment of the stroke painted and put in place, its rounds waited for.
void finish_rounds(app::App& app, Stroke& s) {
  while (s.away || (!s.waiting.empty() && app.active)) pump(app, s, true);
}

}  // namespace

void PaintRound::run() {
  context.doc = &doc;
  for (const auto& [from, to] : segments) {
    const brush::StrokeResult r =
        brush::stroke(context, record, brush::Point{from[0], from[1]}, brush::Point{to[0], to[1]});
    if (r.gpu_failed) gpu_failed = true;
    if (!r.changed.empty()) changed = true;
  }
  context.doc = nullptr;
  if (changed) document::refresh_reduced(doc);
}

StartFacts start_facts(const app::App& app) {
  StartFacts f;
  f.clone_source = state(app).clone.set;
  f.clone_all_layers = app.settings.clone_all_layers;
  if (!app.active) return f;
  f.document = true;
  const document::Document& d = app.active->doc;
  f.mask_target = d.editing_mask;
  f.cmyk = d.content.mode == document::MODE_CMYK;
  const document::Layer* l = d.content.active_layer();
  if (!l) return f;
  f.layer = true;
  f.kind = l->is_group()        ? LayerKind::Group
           : l->is_adjustment() ? LayerKind::Adjustment
                                : LayerKind::Pixels;
  f.raw = l->raw.has_value();
  f.has_mask = l->mask.has_value();
  return f;
}

StartPlan plan_start(Tool tool, const StartFacts& f) {
  using K = StartPlan::Kind;
  const auto refuse = [](std::string_view key) { return StartPlan{K::Refused, key, {}}; };
  const auto paint_as = [](std::string_view label) { return StartPlan{K::Paint, {}, label}; };
  if (!f.document || !f.layer) return refuse("");
  if (f.raw && !f.mask_target) return refuse("raw.locked");
  if (f.cmyk && !f.mask_target &&
      (tool == Tool::Mixer || tool == Tool::Heal || tool == Tool::Remove))
    return refuse("cmyk.tool.unavailable");
  const bool pixels = f.kind == LayerKind::Pixels;
  const bool adjustment = f.kind == LayerKind::Adjustment;
  // A group has no pixels of its own: the tools that change pixels refuse it with their key
  // rather than start a stroke that can change nothing.
  const bool group_pixels = f.kind == LayerKind::Group && !f.mask_target;
  switch (tool) {
    case Tool::Mixer:
      if (f.mask_target || !pixels) return refuse("mixer.pixels.only");
      return paint_as("h.mixer");
    case Tool::Dodge:
    case Tool::Burn:
      if (f.mask_target || !pixels) return refuse("tone.pixels.only");
      return paint_as(tool == Tool::Dodge ? "h.dodge" : "h.burn");
    case Tool::Heal:
    case Tool::Remove: {
      const std::string_view key = tool == Tool::Heal ? "heal.pixels.only" : "fill.pixels.only";
      if (adjustment || f.mask_target || group_pixels) return refuse(key);
      return StartPlan{K::Path, {}, {}};
    }
    case Tool::Clone:
      if (adjustment || f.mask_target || group_pixels) return refuse("clone.pixels.only");
      if (!f.clone_source) return refuse("clone.no.source");
      return paint_as("h.clone");
    default:  // Brush, Eraser
      if (!f.mask_target && adjustment) return refuse("opt.adjustment.nomask");
      if (f.mask_target && !f.has_mask)
        return refuse(f.kind == LayerKind::Group ? "opt.group.nomask" : "opt.adjustment.nomask");
      if (group_pixels) return refuse("opt.group.nomask");
      if (f.mask_target) return paint_as("h.mask.paint");
      return paint_as(tool == Tool::Eraser ? "h.eraser" : "h.brush");
  }
}

std::optional<std::string_view> stroke_start(app::App& app, Point p) {
  const Tool tool = app.tool;
  const StartPlan plan = plan_start(tool, start_facts(app));
  if (plan.kind == StartPlan::Kind::Refused) return plan.key;
  State& st = state(app);
  Stroke& s = st.stroke;
  // Whatever the last stroke held goes now, its sources among it.
  s = Stroke{};
  s.tool = tool;
  const brush::Point start{p[0], p[1]};
  if (plan.kind == StartPlan::Kind::Path) {
    s.record.heal_path = {start};
    s.record.remove = tool == Tool::Remove;
    s.active = true;
    s.last = p;
    app.stroke_in_progress = true;
    return std::nullopt;
  }
  app::OpenDocument& od = *app.active;
  document::Document& d = od.doc;
  document::Layer& layer = *d.content.active_layer();
  const settings::Settings& cfg = app.settings;
  if (tool == Tool::Mixer) {
    if (cfg.mixer_all_layers)
      s.record.all_layers = document::sampling_composite(d.content);
    else if (const auto* px = layer.pixels())
      s.record.layer_copy = *px;
    std::optional<color::Rgb> loaded;
    if (!cfg.mixer_clean)
      loaded = brush::paint_value(app.foreground, d.content.mode, d.content.space).colour;
    s.record.mixer = brush::mixer_stroke_state(cfg.brush.size, cfg.mixer_wet, cfg.mixer_load,
                                               cfg.mixer_mix, loaded);
  }
  if (tool == Tool::Clone) {
    if (cfg.clone_all_layers) {
      s.record.all_layers = document::sampling_composite(d.content);
    } else {
      // A layer that passed the checks without pixels (a group) has nothing to clone from.
      const auto* px = layer.pixels();
      if (!px) {
        s = Stroke{};
        return std::string_view{};
      }
      s.record.layer_copy = *px;
      if (d.content.mode == document::MODE_CMYK) s.record.k_source = brush::k_source(layer);
    }
    // The first stroke after a source was chosen fixes the offset; later strokes keep it, so
    // that they go on copying from the same relative place.
    CloneSource& c = st.clone;
    if (c.set && !c.offset_fixed) {
      c.offset_fixed = true;
      c.offset = {c.point[0] - p[0], c.point[1] - p[1]};
    }
    if (c.offset_fixed) s.record.clone_offset = brush::Point{c.offset[0], c.offset[1]};
  }
  if (edited_channel(od) && layer.is_pixels()) s.record.kept = brush::kept_planes(layer);
  app.push_history(plan.label);
  if (d.editing_mask) {
    // Painted pixels replace the mask's drawn parts: they become plain mask pixels.
    layer.windows.clear();
    document::refresh_reduced(d);
  }
  s.active = true;
  s.last = p;
  s.painted_away = paints_away(cfg.brush.size);
  app.stroke_in_progress = true;
  paint(app, s, p, p);
  return std::nullopt;
}

void stroke_segment(app::App& app, Point to) {
  Stroke& s = state(app).stroke;
  if (!s.active || !app.active) return;
  if (s.tool == Tool::Heal || s.tool == Tool::Remove)
    s.record.heal_path.push_back(brush::Point{to[0], to[1]});
  else
    paint(app, s, s.last, to);
  s.last = to;
}

void stroke_end(app::App& app) {
  Stroke& s = state(app).stroke;
  finish_rounds(app, s);
  const bool was_active = s.active;
  // The spot-healing brush does its work on the whole path now.
  if (was_active && s.tool == Tool::Heal) {
    const std::vector<brush::Point> path = std::move(s.record.heal_path);
    spot_heal(app, path);
  }
  const bool failure = s.failure_to_show;
  if (was_active && s.tool == Tool::Remove) remove_stroke(app, s.record.heal_path);
  // The record goes whole: its sources, the Mixer's paint, the kept planes and the carry.
  s = Stroke{};
  s.failure_to_show = failure;
  app.stroke_in_progress = false;
  if (was_active && app.active) app.active->doc.thumbnails_dirty = true;
}

void drop_stroke(app::App& app) {
  State& st = state(app);
  st.patch = PatchDrag{};
  Stroke& s = st.stroke;
  if (!s.active && !s.away) return;
  // The segments not painted yet belong to the document left; a round away carries the ids of
  // its own.
  s.waiting.clear();
  while (s.away) pump(app, s, true);
  const bool failure = s.failure_to_show;
  s = Stroke{};
  s.failure_to_show = failure;
  app.stroke_in_progress = false;
}

}  // namespace tools
