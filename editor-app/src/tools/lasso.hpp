// The selection tools drawn on the canvas: the marquee and the freehand lasso, made in one drag,
// and the polygonal and magnetic lassos, which build a closed path click by click (the magnetic
// one along the image's edges, with the live wire, placing anchors of its own). A finished shape
// is combined with the current selection by the gesture's mode and recorded as one step.
// Also what the canvas shows of them while they are drawn: the drag's preview and the lasso's
// growing path (the canvas draws the selection's own ants).
// The gesture state lives among the App's parts. UI thread; a release's selection is composed and
// built on a thread of its own and installed by a later frame (tools/selend).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "livewire/mod.hpp"
#include "select/selection.hpp"
#include "settings.hpp"
#include "tools/selend.hpp"

struct ImDrawList;

namespace lasso {

using Point = std::array<float, 2>;  // image pixels

// Where the image lies on screen: image point p shows at origin + zoom * p.
struct View {
  canvas::Vec2 origin;
  float zoom = 1.0f;
};

// A marquee or freehand lasso drag from its press to its release.
struct Drag {
  std::vector<Point> points;  // marquee: the press, then the press and the pointer
  Point start{};
  bool by_keys = false;  // Shift or Alt chose the mode at the press
  selection::SelectMode mode = selection::SelectMode::New;
};

// One working scale of the magnetic lasso and its lazily computed edges.
struct Level {
  float scale = 1.0f;  // level pixels per image pixel
  std::shared_ptr<livewire::EdgeImage> edges;
};

// A polygonal or magnetic lasso path being built.
struct Session {
  std::vector<Point> points;
  std::vector<std::size_t> anchors;  // indices into points; the first is 0
  std::vector<Point> pending;        // from the last point toward the pointer
  std::vector<Level> levels;
  std::size_t last_level = 0;  // the level of the last search
  bool magnetic = false;
  selection::SelectMode mode = selection::SelectMode::New;
  // The pointer and zoom of the last pending computation.
  bool memory_valid = false;
  canvas::Vec2 memory_pointer;
  float memory_zoom = 0.0f;
  float zoom = 1.0f;           // the view's zoom when the session last saw it
  std::uint64_t document = 0;  // the id of the document the path is drawn on
};

// The document's composite for the magnetic lasso's edges at `width` x `height`: of the full-size
// layers when `full` is set, else of the reduced copy's. None when it cannot be made.
using Source = std::function<std::optional<raster::RgbaRaster>(const app::App&, std::uint64_t width,
                                                               std::uint64_t height, bool full)>;

struct State {
  std::optional<Drag> drag;
  std::optional<Session> session;
  // The release that follows a double click that closed the path starts nothing.
  bool swallow_release = false;
  Source source;  // empty: the document composed on the CPU
  // The last release's selection while its thread makes it.
  std::optional<selend::Pending> release;
};
State& state(app::App& app);
const State& state(const app::App& app);

// Drops a path being drawn and a drag under way (another tool or document).
void drop_path(app::App& app);

// The settings as a selection mode.
selection::SelectMode mode_of(settings::SelMode m);
// The mode of a gesture starting now: the setting's without a selection; over one Shift adds
// (with Alt too, intersects) and Alt alone subtracts.
selection::SelectMode press_mode(const app::App& app, bool shift, bool alt,
                                 bool* by_keys = nullptr);

// Whether the shape covers no area (a flat rectangle or ellipse, a polygon of fewer than three
// points or of zero area).
bool empty_shape(const selection::SelectionShape& s);

// Makes the selection from the shape by the mode, as one step: an empty shape clears the
// selection in New and changes nothing otherwise; Subtract and Intersect need a selection. The
// composition and its masks are made on a thread when the App starts one, and installed by
// `settle`.
void commit_selection(app::App& app, selection::SelectionShape shape, selection::SelectMode mode);
// Installs the last release's selection once it has come (waiting for it when `wait`): every
// frame, and before anything reads the selection (the next gesture, a command).
void settle(app::App& app, bool wait);

// The marquee's rectangle or ellipse from the start to the last drag point, with the square and
// centred keys when they did not choose the mode.
selection::SelectionShape marquee_shape(const Drag& d, bool shift, bool alt, bool ellipse);

// The polygonal and magnetic lassos' input of one frame.
void polygon_input(app::App& app, app::Ui& ui, const input::Event& e);
// Recomputes the pending segment toward the pointer (screen points).
void update_pending(app::App& app, const View& view, bool shift, canvas::Vec2 pointer);
// Closes and commits the path of the session (by a double click: the pending point joins).
void wire_segment(app::App& app, bool double_click, float zoom);
// Enter closes, Escape drops the session, Delete removes the last anchor; true when taken.
bool edit_keys(app::App& app, const app::EditKeys& keys);

// The automatic anchor of a pending path: the index of the last pending point that lies at least
// `keep` screen points before its end, when the path (from `from`) is longer than `limit`; none
// otherwise. Lengths are image distances times `zoom`.
std::optional<std::size_t> auto_anchor(Point from, const std::vector<Point>& pending, float zoom,
                                       float limit, float keep);
// The length past which the magnetic lasso fixes a point by itself, in screen points.
float anchor_limit(float frequency);
// The magnetic lasso's working scale for a reduced copy of scale f seen at zoom z.
float working_scale(float f, float z);

// ---- on the canvas ----

// The drag's preview as ants: the freehand path so far (`freehand`), else the marquee's shape
// with the keys held now; a repaint after 80 ms while it shows and the window has focus.
void draw_drag(ImDrawList* dl, const app::App& app, app::Ui& ui, const View& view,
               const canvas::Rect& clip, double time, bool focused, bool freehand);
// The polygonal or magnetic lasso path so far with its pending segment, anchors and closing ring.
void draw_lasso_path(ImDrawList* dl, const app::App& app, const View& view,
                     std::optional<canvas::Vec2> pointer, double time);

}  // namespace lasso

namespace tools {
// The marquee (lasso false) and the freehand lasso: drag start, growth, commit at the release;
// a click in New deselects.
void marquee_input(app::App& app, app::Ui& ui, const input::Event& e, bool lasso);
}  // namespace tools
