#include "tools/quicksel.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "raster/resample.hpp"
#include "raster/sample.hpp"
#include "settings.hpp"
#include "tools/state.hpp"

namespace quicksel {

namespace {

// Rounding to the nearest whole number, halves away from zero, at least 1.
std::uint64_t side(float v) {
  const float r = std::round(v);
  return r >= 1.0f ? static_cast<std::uint64_t>(r) : 1;
}

// The 0.5 iso-line of a plane over the grid, in image pixels.
std::vector<selection::Path> traced(std::span<const float> plane,
                                    const quickselect::QuickSelect& q) {
  auto paths = selection::outline(plane, q.width, q.height, OUTLINE_TOLERANCE);
  for (auto& p : paths)
    for (auto& pt : p) pt = {pt.x / q.scale, pt.y / q.scale};
  return paths;
}

// The outline of every cell labelled selected.
std::vector<selection::Path> labels_outline(const quickselect::QuickSelect& q) {
  std::vector<float> plane(q.labels.size());
  std::ranges::transform(q.labels, plane.begin(), [](std::uint8_t l) { return l ? 1.0f : 0.0f; });
  return traced(plane, q);
}

// The next round, with what waits for it: the press, the record and the dabs.
Round next_round(Stroke& s, bool trace, bool finish) {
  Round r;
  r.press = std::exchange(s.press, std::nullopt);
  r.segmenter = std::move(s.segmenter);
  r.dabs = std::exchange(s.waiting, {});
  r.trace = trace;
  r.finish = finish;
  if (finish) r.began = s.began;
  return r;
}

// A round that came back (or ran here): the record is home, and what it traced is shown.
void take_in(app::App& app, Stroke& s, Round& r) {
  s.segmenter = std::move(r.segmenter);
  if (r.cut) s.outline_stale = true;
  if (r.outline) {
    s.outline = std::move(*r.outline);
    s.outline_stale = false;
    tools::state(app).selection_preview = s.outline;
  }
  if (r.shape) s.shape = std::move(r.shape);
  if (r.ending) s.ending = std::move(r.ending);
}

// The stroke is over: nothing of it stays on the canvas, and undo is free again.
std::optional<Stroke> take(app::App& app) {
  State& st = state(app);
  std::optional<Stroke> s = std::exchange(st.stroke, std::nullopt);
  if (s) {
    tools::state(app).selection_preview.reset();
    app.stroke_in_progress = false;
  }
  return s;
}

// Opens a stroke at the frame's press (or the pointer): nothing without a document, a point or
// a picture of the document. The record is built by the stroke's first round.
void start(app::App& app, const input::Event& e, const tools::Hooks& hooks) {
  if (!app.active || !hooks.picture) return;
  auto p = tools::image_position(e, e.press);
  if (!p) p = tools::image_position(e, e.pointer);
  if (!p) return;
  // A stroke whose button is up was finished by the user: it commits (its rounds done here) before
  // the next one reads the selection.
  if (state(app).stroke && state(app).stroke->released) commit(app);
  const document::Document& d = app.active->doc;
  const float size = brush_size(app);
  const auto [rw, rh] = requested_size(d.content.width, d.content.height, size * 0.5f);
  std::optional<tools::AwaitedPicture> awaited = tools::AwaitedPicture{hooks.picture, rw, rh};
  raster::RgbaRaster picture;
  if (tools::take_awaited(app, awaited, false, picture) == tools::Awaited::Gone) return;
  Stroke s;
  s.press = Press{std::move(picture), rw, d.content.width, size, d.selection, e.alt, *p};
  s.last = *p;
  s.document = d.id;
  s.began = selend::start_of(d);
  s.awaited = std::move(awaited);
  // A start replaces an open stroke without committing it.
  take(app);
  state(app).stroke.emplace(std::move(s));
  app.stroke_in_progress = true;
}

// The press's picture, if it is still awaited, asked for again (waited for when `wait`): false
// while it is on its way, and when the source has none any more (the stroke is dropped then).
bool picture_in(app::App& app, bool wait) {
  Stroke& s = *state(app).stroke;
  if (!s.awaited) return true;
  const tools::Awaited got = tools::take_awaited(app, s.awaited, wait, s.press->picture);
  if (got == tools::Awaited::Gone) take(app);
  return got == tools::Awaited::Here;
}

// The frame's share of the stroke's work once the record is home: what waits goes out with the
// next round, the outline is traced when it is due (else another frame is asked for at once,
// so that it catches up), and a released stroke has its shape traced and commits.
void advance(app::App& app, app::Ui& ui) {
  State& st = state(app);
  if (!st.stroke || st.stroke->cut) return;
  if (!picture_in(app, false)) {
    if (st.stroke) ui.repaint_after(tools::PICTURE_POLL_MS);
    return;
  }
  Stroke& s = *st.stroke;
  const bool due = ui.time > s.outline_time + OUTLINE_INTERVAL;
  if (s.released) {
    if (!s.shape) send(app, s, false, true, ui.time);
    if (!s.cut) commit(app);
    return;
  }
  if (s.press || !s.waiting.empty()) send(app, s, due, false, ui.time);
  if (s.cut || !s.outline_stale) return;
  if (due)
    send(app, s, true, false, ui.time);
  else
    ui.repaint_after(0.0);
}

}  // namespace

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

float brush_size(const app::App& app) {
  return settings::within(settings::ToolField::BrushSize, app.settings.brush.size);
}

std::array<std::uint64_t, 2> requested_size(std::uint64_t width, std::uint64_t height,
                                            float radius) {
  const float s = quickselect::grid_scale(radius, width, height);
  const auto w = static_cast<float>(std::max<std::uint64_t>(width, 1));
  const auto h = static_cast<float>(std::max<std::uint64_t>(height, 1));
  return {side(w * s), side(h * s)};
}

GridFit fit_grid(std::uint64_t requested_width, std::uint64_t document_width, std::uint64_t k,
                 std::uint64_t i, float radius) {
  const float g = static_cast<float>(requested_width) /
                  static_cast<float>(std::max<std::uint64_t>(document_width, 1));
  const float s2 = quickselect::grid_scale(g * radius, k, i);
  GridFit f;
  f.width = side(static_cast<float>(k) * s2);
  f.height = side(static_cast<float>(i) * s2);
  const auto near = [](std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) <= 1; };
  if (near(f.width, k) && near(f.height, i)) {
    f.width = k;
    f.height = i;
  } else {
    f.reduce = true;
  }
  f.scale = g * static_cast<float>(f.width) / static_cast<float>(std::max<std::uint64_t>(k, 1));
  return f;
}

quickselect::QuickSelect segmenter(const raster::RgbaRaster& picture, std::uint64_t requested_width,
                                   std::uint64_t document_width, float brush,
                                   const std::optional<selection::SelectionPart>& selection,
                                   bool subtract) {
  const float radius = brush * 0.5f;
  const GridFit fit =
      fit_grid(requested_width, document_width, picture.width(), picture.height(), radius);
  quickselect::QuickSelect q;
  q.width = fit.width;
  q.height = fit.height;
  q.scale = fit.scale;
  const std::size_t n = fit.width * fit.height;
  std::vector<quickselect::Colour> cells(n);
  if (fit.reduce)
    raster::to_premultiplied_rgb(raster::resized(picture, fit.width, fit.height), cells);
  else
    raster::to_premultiplied_rgb(picture, cells);
  q.colours = quickselect::colour_plane(cells, fit.width, fit.height);
  q.labels.assign(n, 0);
  if (selection) {
    const std::vector<float> cover =
        selection::coverage_at_scale(*selection, fit.width, fit.height, fit.scale);
    for (std::size_t c = 0; c < n; ++c) q.labels[c] = cover[c] >= 0.5f ? 1 : 0;
  }
  q.initial = q.labels;
  q.seeded.assign(n, 0);
  q.beta = quickselect::beta(q.colours, fit.width, fit.height);
  q.radius = std::max(radius * fit.scale, 1.0f);
  q.label = subtract ? 0 : 1;
  return q;
}

bool place_dabs(Stroke& s, tools::Point to, float spacing) {
  const float vx = to[0] - s.last[0], vy = to[1] - s.last[1];
  const float length = std::hypot(vx, vy);
  if (!(length >= spacing)) return false;
  const float n = std::floor(length / spacing);
  std::vector<tools::Point>& move = s.waiting.emplace_back();
  for (float i = 1.0f; i <= n; i += 1.0f) {
    const float f = i * spacing / length;
    move.push_back({s.last[0] + vx * f, s.last[1] + vy * f});
  }
  const float f = n * spacing / length;
  s.last = {s.last[0] + vx * f, s.last[1] + vy * f};
  return true;
}

void Round::run() {
  if (press) {
    segmenter = quicksel::segmenter(press->picture, press->requested_width, press->document_width,
                                    press->brush, press->selection, press->subtract);
    // The press's dab is cut on its own, as it was when the record was built at the press.
    segmenter.paint_seeds(press->at[0], press->at[1]);
    cut = segmenter.run_cuts();
    // The picture's tiles are let go here rather than when the answer is taken.
    press.reset();
  }
  for (const std::vector<tools::Point>& move : dabs) {
    for (const tools::Point& p : move) segmenter.paint_seeds(p[0], p[1]);
    cut = segmenter.run_cuts() || cut;
  }
  dabs.clear();
  if (trace) outline = labels_outline(segmenter);
  if (!finish) return;
  shape = changed_shape(segmenter);
  // The selection the stroke ends in is made here too, off the frame that commits it.
  if (*shape && began)
    ending = selend::make(
        std::move(*began), **shape,
        segmenter.label == 1 ? selection::SelectMode::Add : selection::SelectMode::Subtract);
  // No round follows the last: the record's planes are let go here, not in the commit's frame
  // (freeing them took milliseconds there). Only the label is read afterwards.
  const std::uint8_t label = segmenter.label;
  segmenter = quickselect::QuickSelect{};
  segmenter.label = label;
}

bool send(app::App& app, Stroke& s, bool trace, bool finish, double now) {
  if (s.cut) return false;
  Round r = next_round(s, trace, finish);
  if (trace) s.outline_time = now;
  s.cut = tools::lend(app.hooks.spawn, "quick-select", r, [](Round& w) { w.run(); });
  if (!s.cut) take_in(app, s, r);
  return true;
}

bool take_answer(app::App& app, bool wait) {
  State& st = state(app);
  if (!st.stroke) return false;
  Stroke& s = *st.stroke;
  if (!s.cut) return true;
  Round r;
  switch (tools::take_back(s.cut, r, wait)) {
    case tools::Back::Away:
      return false;
    case tools::Back::Lost:
      take(app);
      return false;
    case tools::Back::Home:
      take_in(app, s, r);
      return true;
  }
  return false;
}

std::optional<selection::SelectionShape> changed_shape(const quickselect::QuickSelect& q) {
  const std::size_t n = std::min(q.labels.size(), q.initial.size());
  std::vector<float> plane(q.width * q.height, 0.0f);
  for (std::size_t i = 0; i < n && i < plane.size(); ++i)
    plane[i] = q.labels[i] != q.initial[i] ? 1.0f : 0.0f;
  std::vector<selection::Path> paths = traced(quickselect::box3(plane, q.width, q.height), q);
  std::erase_if(paths, [](const selection::Path& p) { return p.size() < 3; });
  if (paths.empty()) return std::nullopt;
  selection::SelectionShape shape = paths.size() == 1 ? selection::polygon(std::move(paths[0]))
                                                      : selection::polygons(std::move(paths));
  const selection::Bounds b = selection::bounds(shape);
  if (!(b.x1 - b.x0 >= 1.0f && b.y1 - b.y0 >= 1.0f)) return std::nullopt;
  return shape;
}

bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const tools::Hooks& hooks) {
  settle(app, true);
  State& st = state(app);
  if (st.stroke && st.stroke->cut) take_answer(app, false);
  const bool click = tools::clicked(e);
  bool took = e.pressed && e.down;
  if (e.drag_start || click) {
    start(app, e, hooks);
    took = true;
  }
  if (e.dragging && st.stroke && !st.stroke->released) {
    if (const auto to = tools::image_position(e, e.pointer)) {
      const float spacing = std::max(brush_size(app) * 0.125f, 1.0f);
      place_dabs(*st.stroke, *to, spacing);
    }
    took = true;
  }
  if ((e.drag_stop || click) && st.stroke) st.stroke->released = true;
  advance(app, ui);
  if (e.hovered && hooks.cursor) hooks.cursor(ui::Cursor::Crosshair);
  return took || e.drag_stop;
}

void commit(app::App& app) {
  if (!state(app).stroke || !take_answer(app, true) || !picture_in(app, true)) return;
  {
    // What the last round would have done is done here: the button may still be down.
    Stroke& open = *state(app).stroke;
    if (!open.shape) {
      Round r = next_round(open, false, true);
      r.run();
      take_in(app, open, r);
    }
  }
  std::optional<Stroke> s = take(app);
  if (!s || !app.active) return;
  if (s->ending) {
    selend::commit(app, std::move(*s->ending));
    return;
  }
  const bool adds = s->segmenter.label == 1;
  const std::optional<selection::SelectionPart>& current = app.active->doc.selection;
  std::optional<selection::SelectionPart> result = current;
  if (*s->shape)
    result =
        selection::compose(current, std::move(**s->shape),
                           adds ? selection::SelectMode::Add : selection::SelectMode::Subtract);
  // Recorded even when nothing changed: the stroke was a gesture the user made.
  app.set_selection(std::move(result));
}

void drop(app::App& app) {
  take(app);
}

void finish_released(app::App& app) {
  const auto& s = state(app).stroke;
  if (s && s->released && app.active && app.active->doc.id == s->document) commit(app);
}

void settle(app::App& app, bool in_effect) {
  const State& st = state(app);
  if (!st.stroke) return;
  // The App ends the gesture when a command chooses another tool or another tab is shown; a
  // stroke whose button is already up was finished by the user and is kept.
  const bool same_document = app.active && app.active->doc.id == st.stroke->document;
  if (!app.stroke_in_progress || !same_document) {
    if (st.stroke->released && same_document)
      commit(app);
    else
      drop(app);
    return;
  }
  if (!in_effect) commit(app);
}

}  // namespace quicksel
