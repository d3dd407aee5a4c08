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

// A new gesture at the image point p: the wand's image, its threshold, the base coverage and
// the first disc. Nothing when the composite cannot be read.
void start(app::App& app, const input::Event& e, tools::Point p, const Source& source) {
  discard(app);
  const document::Document& doc = app.active->doc;
  const std::uint64_t W = doc.content.width, H = doc.content.height;
  if (W == 0 || H == 0 || !source) return;
  // A press off the image selects nothing.
  if (!(p[0] >= 0.0f && p[1] >= 0.0f && p[0] < float(W) && p[1] < float(H))) return;
  const auto [rw, rh] = wand_size(W, H);
  std::optional<raster::RgbaRaster> image = source(app, rw, rh);
  if (!image || image->width() == 0 || image->height() == 0) return;
  const std::uint64_t returned_w = image->width();
  if (std::max(image->width(), image->height()) > WAND_SIDE) {
    const auto [fw, fh] = wand_size(image->width(), image->height());
    image = raster::resized(*image, fw, fh);
  }
  const std::size_t w = image->width(), h = image->height();
  std::vector<magicwand::Rgb> colours = magicwand::colour_plane(*image);
  const float t = magicwand::local_threshold(colours, w, h);
  const float scale = static_cast<float>(double(rw) / double(W) * (double(w) / double(returned_w)));
  const bool has_selection = doc.selection.has_value();
  Session s{magicwand::MagicWand(std::move(colours), w, h, scale, t),
            has_selection ? coverage_of(*doc.selection, w, h, scale) : std::vector<float>(w * h),
            // The wand never replaces the selection: it adds, or with Alt subtracts, whatever the
            // mode the other selection tools use.
            e.alt ? SelMode::Subtract : SelMode::Add, p, -std::numeric_limits<double>::max(), true,
            doc.id};
  s.waiting.push_back({p[0], p[1], brush_size(app.settings) / 2.0f});
  flood(app, state(app).session.emplace(std::move(s)));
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

// The outline is refreshed from an engine that is home, at most every PREVIEW_SECONDS.
void preview(app::App& app, app::Ui& ui) {
  auto& session = state(app).session;
  if (!session || !session->dirty || session->flood) return;
  const double since = ui.time - session->last_refresh;
  if (since > PREVIEW_SECONDS) {
    const magicwand::MagicWand& m = session->engine;
    set_preview(app, outline(combine(session->base, m.coverage(), session->mode), m.width(),
                             m.height(), m.scale()));
    session->dirty = false;
    session->last_refresh = ui.time;
  } else {
    ui.repaint_after((PREVIEW_SECONDS - since) * 1000.0);
  }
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
  if (session) flood(app, *session);
  preview(app, ui);
  if ((click || e.drag_stop) && session) {
    session->released = true;
    if (!session->flood) commit(app);
  }
  return took;
}

void flood(app::App& app, Session& s) {
  if (s.flood || s.waiting.empty()) return;
  s.dirty = true;
  s.flood = tools::lend(app.hooks.spawn, "magic-wand", s.engine,
                        [discs = std::exchange(s.waiting, {})](magicwand::MagicWand& m) {
                          for (const Disc& d : discs) m.stroke(d[0], d[1], d[2]);
                        });
}

bool take_answer(app::App& app, bool wait) {
  auto& session = state(app).session;
  if (!session) return false;
  const bool away = session->flood != nullptr;
  switch (tools::take_back(session->flood, session->engine, wait)) {
    case tools::Back::Away:
      return false;
    case tools::Back::Lost:
      discard(app);
      return false;
    case tools::Back::Home:
      if (away) session->dirty = true;
      return true;
  }
  return false;
}

void settle(app::App& app, app::Ui& ui, bool released) {
  auto& session = state(app).session;
  if (!session) return;
  if (released) session->released = true;
  if (session->flood && !take_answer(app, false)) return;
  if (!session) return;
  // The outline is traced before the discs that waited take the engine away again: during a
  // steady drag it is home only between two floods.
  preview(app, ui);
  flood(app, *session);
  if (session->released && !session->flood) commit(app);
}

void commit(app::App& app) {
  // The preview is shared with the quick selection: only a gesture of the wand's clears it.
  if (!state(app).session || !take_answer(app, true)) return;
  {
    Session& open = *state(app).session;
    for (const Disc& d : std::exchange(open.waiting, {})) open.engine.stroke(d[0], d[1], d[2]);
  }
  std::optional<Session> s = std::move(state(app).session);
  state(app).session.reset();
  set_preview(app, std::nullopt);
  // A gesture belongs to the document it began on.
  if (!app.active || app.active->doc.id != s->document) return;
  const magicwand::MagicWand& m = s->engine;
  std::optional<selection::SelectionShape> shape =
      shape_of(outline(m.coverage(), m.width(), m.height(), m.scale()));
  // Nothing flooded: the selection stays as it was.
  if (!shape) return;
  app.set_selection(
      selection::compose(app.active->doc.selection, std::move(*shape), select_mode(s->mode)));
}

void discard(app::App& app) {
  if (!state(app).session) return;
  state(app).session.reset();
  set_preview(app, std::nullopt);
}

}  // namespace wand
