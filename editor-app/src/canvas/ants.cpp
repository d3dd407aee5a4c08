/*
 * Draws outlines as a white line with black dashes on top, the dashes shifted by a phase that
 * comes from the clock. A selection path is mapped from image pixels to screen points, dropped if
 * its box misses the clip, thinned and closed, and only then cut into dashes. Nothing is kept
 * between frames: movement comes from calling again with a later time, which is why drawing ants
 * in a focused window also asks for a repaint.
 */
#include "canvas/ants.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace canvas {

namespace {

constexpr ImU32 ANT_WHITE = IM_COL32(255, 255, 255, 255);
constexpr ImU32 ANT_BLACK = IM_COL32(0, 0, 0, 255);

void ant_polyline(ImDrawList* dl, std::span<const Vec2> pts, ImU32 colour) {
  if (pts.size() < 2) return;
  // The two records share their layout: two floats.
  static_assert(sizeof(Vec2) == sizeof(ImVec2));
  // Without the closed flag the last point is not joined to the first, so a closed outline has to
  // repeat its first point, as `thin_closed` does.
  dl->AddPolyline(reinterpret_cast<const ImVec2*>(pts.data()), static_cast<int>(pts.size()), colour,
                  ImDrawFlags_None, 1.0f);
}

}  // namespace

float ants_phase(double time) {
  return std::fmod(static_cast<float>(time) * 12.0f, ANT_DASH + ANT_GAP);
}

std::vector<Vec2> thin_closed(std::span<const Vec2> polygon) {
  std::vector<Vec2> out;
  if (polygon.size() < 2) return out;
  out.reserve(polygon.size() + 1);
  out.push_back(polygon[0]);
  for (std::size_t i = 1; i < polygon.size(); ++i) {
    const float dx = polygon[i].x - out.back().x, dy = polygon[i].y - out.back().y;
    // The distance is squared, so 0.25 stands for half a point. It is measured from the last kept
    // point, so short steps add up: of points at 0, 0.3 and 0.6 the middle one goes and the last
    // stays.
    if (dx * dx + dy * dy < 0.25f) continue;
    out.push_back(polygon[i]);
  }
  if (out.size() < 2) return {};
  out.push_back(out.front());
  return out;
}

std::vector<std::vector<Vec2>> dash_runs(std::span<const Vec2> line, float dash, float gap,
                                         float phase) {
  std::vector<std::vector<Vec2>> runs;
  const float period = dash + gap;
  if (line.size() < 2 || !(dash > 0.0f) || !(gap >= 0.0f)) return runs;
  // Where along the pattern the line's start stands.
  float at = std::fmod(std::isfinite(phase) ? phase : 0.0f, period);
  // `fmod` keeps the sign of the phase: with a period of 8, -2 becomes 6, which lies in the gap.
  if (at < 0.0f) at += period;
  std::vector<Vec2> run;
  if (at < dash) run.push_back(line[0]);
  for (std::size_t i = 1; i < line.size(); ++i) {
    const Vec2 a = line[i - 1], b = line[i];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    float done = 0.0f;
    while (done < len) {
      const bool on = at < dash;
      const float left = (on ? dash : period) - at;
      const float step = std::min(left, len - done);
      done += step;
      at += step;
      const float t = len > 0.0f ? done / len : 1.0f;
      const Vec2 p{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (on) run.push_back(p);
      // `at` is a sum of rounded steps and may stop just short of the boundary, hence the
      // tolerance.
      if (at >= (on ? dash : period) - 1e-6f) {
        if (on) {
          if (run.size() >= 2) runs.push_back(std::move(run));
          run.clear();
        } else {
          at = 0.0f;
          run.push_back(p);
        }
      }
    }
  }
  if (run.size() >= 2) runs.push_back(std::move(run));
  return runs;
}

void draw_dashed(ImDrawList* dl, std::span<const Vec2> line, float phase) {
  ant_polyline(dl, line, ANT_WHITE);
  for (const auto& run : dash_runs(line, ANT_DASH, ANT_GAP, phase))
    ant_polyline(dl, run, ANT_BLACK);
}

// `drew` is only ever set to true, so one flag can gather the result of many paths; the caller has
// to start it at false.
void draw_marching_ants(ImDrawList* dl, std::span<const Vec2> polygon, const Rect& clip,
                        float phase, bool& drew) {
  if (polygon.size() < 2) return;
  float x0 = polygon[0].x, y0 = polygon[0].y, x1 = x0, y1 = y0;
  for (const Vec2& p : polygon) {
    x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
  }
  if (x1 < clip.x0 - 2.0f || x0 > clip.x1 + 2.0f || y1 < clip.y0 - 2.0f || y0 > clip.y1 + 2.0f)
    return;
  const std::vector<Vec2> pts = thin_closed(polygon);
  if (pts.size() < 2) return;
  draw_dashed(dl, pts, phase);
  drew = true;
}

void draw_path_ants(ImDrawList* dl, const selection::Path& path, Vec2 origin, float zoom,
                    const Rect& clip, float phase, bool& drew) {
  std::vector<Vec2> screen;
  screen.reserve(path.size());
  // Mapping comes before thinning, so the half-point limit applies on screen: at zoom 0.25, points
  // one pixel apart along a straight line lose every second one.
  for (const auto& p : path) screen.push_back({origin.x + zoom * p.x, origin.y + zoom * p.y});
  draw_marching_ants(dl, screen, clip, phase, drew);
}

void draw_selection_ants(ImDrawList* dl, const app::App& app, app::Ui& ui, Vec2 origin, float zoom,
                         const Rect& clip, double time, bool focused,
                         const std::vector<selection::Path>* in_place) {
  if (!app.active) return;
  const app::OpenDocument& od = *app.active;
  const document::Document& d = od.doc;
  const float phase = ants_phase(time);
  bool drew = false;
  // A lent list replaces the document's outline even when it is empty.
  if (in_place) {
    for (const auto& path : *in_place) draw_path_ants(dl, path, origin, zoom, clip, phase, drew);
  } else if (d.selection && !od.transform && !od.session_preview && !od.feather) {
    for (const auto& path : d.selection_outline)
      draw_path_ants(dl, path, origin, zoom, clip, phase, drew);
    if (d.selection->inverted) {
      const float w = float(d.content.width), h = float(d.content.height);
      draw_path_ants(dl, {{0, 0}, {w, 0}, {w, h}, {0, h}}, origin, zoom, clip, phase, drew);
    }
  }
  if (drew && focused) ui.repaint_after(ANTS_REPAINT_MS);
}

}  // namespace canvas
