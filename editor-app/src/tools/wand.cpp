#include "tools/wand.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "num.hpp"
#include "raster/resample.hpp"
#include "raster/rows.hpp"
#include "tools/dispatch.hpp"
#include "tools/state.hpp"

namespace wand {

using settings::SelMode;

namespace {

std::uint64_t side(std::uint64_t n, double s) {
  return std::max<std::uint64_t>(num::sat_cast<std::uint64_t>(std::round(double(n) * s)), 1);
}

// The selection's coverage at the wand's size: the mask rasterised at that size and scale.
std::vector<float> coverage_of(const selection::SelectionPart& part, std::uint64_t w,
                               std::uint64_t h, float scale) {
  const auto rows = raster::rows_from_tiles(selection::rasterize(part, w, h, scale));
  std::vector<float> plane(rows.size());
  std::transform(rows.begin(), rows.end(), plane.begin(), num::widen16);
  return plane;
}

// Twice the signed area of a closed path.
double twice_area(const selection::Path& p) {
  double a = 0.0;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
    a += double(p[j].x) * double(p[i].y) - double(p[i].x) * double(p[j].y);
  return a;
}

// The traced paths as a shape: one path a polygon, several a multi-polygon; none when no path
// has three points or none encloses any area.
std::optional<selection::SelectionShape> shape_of(std::vector<selection::Path> paths) {
  std::erase_if(paths, [](const selection::Path& p) { return p.size() < 3; });
  if (std::none_of(paths.begin(), paths.end(),
                   [](const selection::Path& p) { return twice_area(p) != 0.0; }))
    return std::nullopt;
  if (paths.size() == 1) return selection::polygon(std::move(paths[0]));
  return selection::polygons(std::move(paths));
}

selection::SelectMode select_mode(SelMode m) {
  switch (m) {
    case SelMode::New:
      return selection::SelectMode::New;
    case SelMode::Add:
      return selection::SelectMode::Add;
    case SelMode::Subtract:
      return selection::SelectMode::Subtract;
    case SelMode::Intersect:
      return selection::SelectMode::Intersect;
  }
  return selection::SelectMode::New;
}

void set_preview(app::App& app, std::optional<std::vector<selection::Path>> paths) {
  tools::state(app).selection_preview = std::move(paths);
}

// A new gesture at the image point p: the composite read for the first round, and the first
// disc. Nothing when the composite cannot be read.
void start(app::App& app, const input::Event& e, tools::Point p, const Source& source) {
  // A gesture whose button is up was finished by the user: it commits (its rounds done here)
  // before the next one reads the selection; one still held is dropped.
  if (state(app).session && state(app).session->released)
    commit(app);
  else
    discard(app);
  const document::Document& doc = app.active->doc;
  const std::uint64_t W = doc.content.width, H = doc.content.height;
  if (W == 0 || H == 0 || !source) return;
  // A press beside the image still seeds its disc: the part that reaches in floods, as a sweep
  // along the image's edge expects.
  if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return;
  const auto [rw, rh] = wand_size(W, H);
  std::optional<tools::AwaitedPicture> awaited = tools::AwaitedPicture{source, rw, rh};
  raster::RgbaRaster image;
  if (tools::take_awaited(app, awaited, false, image) == tools::Awaited::Gone) return;
  Session s{std::nullopt,
            {},
            // The wand never replaces the selection: it adds, or with Alt subtracts, whatever the
            // mode the other selection tools use.
            e.alt ? SelMode::Subtract : SelMode::Add,
            p,
            -std::numeric_limits<double>::max(),
            true,
            doc.id};
  s.picked = Picked{std::move(image), rw, W, doc.selection};
  s.awaited = std::move(awaited);
  s.began = selend::start_of(doc);
  s.waiting.push_back({p[0], p[1], brush_size(app.settings) / 2.0f});
  state(app).session.emplace(std::move(s));
}

// Discs every max(r / 2, 1) image pixels along the way from the last disc to p; the rest of the
// way carries over to the next frame.
void drag_to(Session& s, tools::Point p, float radius) {
  const float spacing = std::max(radius / 2.0f, 1.0f);
  const float dx = p[0] - s.last_seed[0], dy = p[1] - s.last_seed[1];
  const float len = std::hypot(dx, dy);
  if (!(len >= spacing)) return;
  const float n = std::floor(len / spacing);
  for (float k = 1.0f; k <= n; k += 1.0f) {
    const float f = k * spacing / len;
    s.waiting.push_back({s.last_seed[0] + dx * f, s.last_seed[1] + dy * f, radius});
  }
  const float f = n * spacing / len;
  s.last_seed = {s.last_seed[0] + dx * f, s.last_seed[1] + dy * f};
}

// The next round, with what waits for it: the press's picture, the engine, the base and the
// discs.
Round next_round(Session& s, bool trace, bool finish) {
  Round r;
  r.picked = std::exchange(s.picked, std::nullopt);
  r.engine = std::exchange(s.engine, std::nullopt);
  r.base = std::move(s.base);
  r.mode = s.mode;
  r.discs = std::exchange(s.waiting, {});
  r.trace = trace;
  r.finish = finish;
  if (finish) r.began = s.began;
  return r;
}

// A round that came back (or ran here): the engine is home, and what it traced is shown.
void take_in(app::App& app, Session& s, Round& r) {
  s.engine = std::move(r.engine);
  s.base = std::move(r.base);
  if (r.flooded) s.dirty = true;
  if (r.outline) {
    set_preview(app, std::move(*r.outline));
    s.dirty = false;
  }
  if (r.shape) s.shape = std::move(r.shape);
  if (r.ending) s.ending = std::move(r.ending);
}

// The press's composite, if it is still awaited, asked for again (waited for when `wait`): false
// while it is on its way, and when the source has none any more (the gesture is dropped then).
bool image_in(app::App& app, bool wait) {
  Session& s = *state(app).session;
  if (!s.awaited) return true;
  const tools::Awaited got = tools::take_awaited(app, s.awaited, wait, s.picked->image);
  if (got == tools::Awaited::Gone) discard(app);
  return got == tools::Awaited::Here;
}

// The frame's share of the gesture's work once the engine is home: what waits goes out with the
// next round, the outline is traced when it is due (else a frame is asked for when it will be),
// and a released gesture has its shape traced and commits.
void advance(app::App& app, app::Ui& ui) {
  auto& session = state(app).session;
  if (!session || session->flood) return;
  if (!image_in(app, false)) {
    if (session) ui.repaint_after(tools::PICTURE_POLL_MS);
    return;
  }
  Session& s = *session;
  const double since = ui.time - s.last_refresh;
  const bool due = since > PREVIEW_SECONDS;
  if (s.released) {
    if (!s.shape) send(app, s, false, true, ui.time);
    if (!s.flood) commit(app);
    return;
  }
  if (s.picked || !s.waiting.empty()) send(app, s, due, false, ui.time);
  if (s.flood || !s.dirty) return;
  if (due)
    send(app, s, true, false, ui.time);
  else
    ui.repaint_after((PREVIEW_SECONDS - since) * 1000.0);
}

}  // namespace

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

std::pair<std::uint64_t, std::uint64_t> wand_size(std::uint64_t w, std::uint64_t h) {
  const double longer = double(std::max<std::uint64_t>({w, h, 1}));
  const double s = std::min(double(WAND_SIDE) / longer, 1.0);
  return {side(std::max<std::uint64_t>(w, 1), s), side(std::max<std::uint64_t>(h, 1), s)};
}

float brush_size(const settings::Settings& s) {
  const float v = s.brush.size;
  return settings::within(settings::ToolField::BrushSize, v);
}

std::vector<float> combine(std::span<const float> base, std::span<const float> m, SelMode mode) {
  const std::size_t n = std::min(base.size(), m.size());
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) switch (mode) {
      case SelMode::New:
        out[i] = m[i];
        break;
      case SelMode::Add:
        out[i] = std::max(base[i], m[i]);
        break;
      case SelMode::Subtract:
        out[i] = std::min(base[i], 1.0f - m[i]);
        break;
      case SelMode::Intersect:
        out[i] = std::min(base[i], m[i]);
        break;
    }
  return out;
}

std::vector<selection::Path> outline(std::span<const float> plane, std::size_t w, std::size_t h,
                                     float scale) {
  std::vector<selection::Path> paths = selection::outline(plane, w, h, OUTLINE_TOLERANCE);
  for (auto& path : paths)
    for (auto& q : path) q = {q.x / scale, q.y / scale};
  return paths;
}

void Round::run() {
  if (picked) {
    raster::RgbaRaster image = std::move(picked->image);
    const std::uint64_t returned_w = image.width();
    if (std::max(image.width(), image.height()) > WAND_SIDE) {
      const auto [fw, fh] = wand_size(image.width(), image.height());
      image = raster::resized(image, fw, fh);
    }
    const std::size_t w = image.width(), h = image.height();
    std::vector<magicwand::Rgb> colours = magicwand::colour_plane(image);
    const float t = magicwand::local_threshold(colours, w, h);
    const float scale =
        static_cast<float>(double(picked->requested_width) / double(picked->document_width) *
                           (double(w) / double(returned_w)));
    engine.emplace(std::move(colours), w, h, scale, t);
    base = picked->selection ? coverage_of(*picked->selection, w, h, scale)
                             : std::vector<float>(w * h);
    // The picture's tiles are let go here rather than when the answer is taken.
    picked.reset();
  }
  if (!engine) return;
  const magicwand::MagicWand& m = *engine;
  for (const Disc& d : discs) engine->stroke(d[0], d[1], d[2]);
  flooded = !discs.empty();
  discs.clear();
  if (trace)
    outline = wand::outline(combine(base, m.coverage(), mode), m.width(), m.height(), m.scale());
  if (!finish) return;
  shape = shape_of(wand::outline(m.coverage(), m.width(), m.height(), m.scale()));
  // The selection the gesture ends in is made here too, off the frame that commits it.
  if (*shape && began) ending = selend::make(std::move(*began), **shape, select_mode(mode));
  // No round follows the last: the engine and the base are let go here, not in the commit's
  // frame.
  engine.reset();
  base = {};
}

bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const Source& source) {
  if (!app.active) return false;
  const bool click = tools::clicked(e);
  bool took = (e.pressed && e.down) || e.drag_stop;
  if (click || e.drag_start) {
    took = true;
    auto p = tools::image_position(e, e.press);
    if (!p) p = tools::image_position(e, e.pointer);
    if (p) start(app, e, *p, source);
  }
  auto& session = state(app).session;
  if (e.dragging && session && !session->released) {
    took = true;
    if (const auto p = tools::image_position(e, e.pointer))
      drag_to(*session, *p, brush_size(app.settings) / 2.0f);
  }
  if ((click || e.drag_stop) && session) session->released = true;
  advance(app, ui);
  return took;
}

bool send(app::App& app, Session& s, bool trace, bool finish, double now) {
  if (s.flood) return false;
  Round r = next_round(s, trace, finish);
  if (trace) s.last_refresh = now;
  s.flood = tools::lend(app.hooks.spawn, "magic-wand", r, [](Round& w) { w.run(); });
  if (!s.flood) take_in(app, s, r);
  return true;
}

bool take_answer(app::App& app, bool wait) {
  auto& session = state(app).session;
  if (!session) return false;
  if (!session->flood) return true;
  Round r;
  switch (tools::take_back(session->flood, r, wait)) {
    case tools::Back::Away:
      return false;
    case tools::Back::Lost:
      discard(app);
      return false;
    case tools::Back::Home:
      take_in(app, *session, r);
      return true;
  }
  return false;
}

void settle(app::App& app, app::Ui& ui, bool released) {
  auto& session = state(app).session;
  if (!session) return;
  // A gesture belongs to the document it began on: closed or left, its work is let go (a round
  // away holds its own copies) and its outline leaves the canvas.
  if (!app.active || app.active->doc.id != session->document) {
    discard(app);
    return;
  }
  if (released) session->released = true;
  if (session->flood && !take_answer(app, false)) return;
  advance(app, ui);
}

void finish_released(app::App& app) {
  const auto& s = state(app).session;
  if (s && s->released && app.active && app.active->doc.id == s->document) commit(app);
}

void commit(app::App& app) {
  // The preview is shared with the quick selection: only a gesture of the wand's clears it.
  if (!state(app).session || !take_answer(app, true) || !image_in(app, true)) return;
  {
    // What the last round would have done is done here: the button may still be down.
    Session& open = *state(app).session;
    if (!open.shape) {
      Round r = next_round(open, false, true);
      r.run();
      take_in(app, open, r);
    }
  }
  std::optional<Session> s = std::move(state(app).session);
  state(app).session.reset();
  set_preview(app, std::nullopt);
  // A gesture belongs to the document it began on.
  if (!app.active || app.active->doc.id != s->document) return;
  // Nothing flooded: the selection stays as it was.
  if (!s->shape || !*s->shape) return;
  if (s->ending) {
    selend::commit(app, std::move(*s->ending));
    return;
  }
  app.set_selection(
      selection::compose(app.active->doc.selection, std::move(**s->shape), select_mode(s->mode)));
}

void discard(app::App& app) {
  if (!state(app).session) return;
  state(app).session.reset();
  set_preview(app, std::nullopt);
}

}  // namespace wand
