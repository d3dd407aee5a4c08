// The gradient tool on the canvas: laying a gradient by a drag, editing the live one by its
// handles, stops and line, the hit test and on-screen geometry of those handles, their drawing,
// and the tool's gradient from its preferences and the swatch colours.
//
// Runs on the UI thread inside the canvas pass; the live gradient itself is the document's
// (`OpenDocument::gradient`), the drag and the editor's stop selection are kept here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "gradient/render.hpp"
#include "settings.hpp"

struct ImDrawList;

namespace gradtool {

using Point = std::array<float, 2>;
using Rgb = settings::gradtool::Rgb;

// A view: screen = image point x zoom + origin.
struct View {
  Point origin{};
  float zoom = 1.0f;
  Point to_screen(Point p) const { return {p[0] * zoom + origin[0], p[1] * zoom + origin[1]}; }
  Point to_image(Point s) const { return {(s[0] - origin[0]) / zoom, (s[1] - origin[1]) / zoom}; }
};

enum class HandleKind : std::uint8_t { Start = 0, End = 1, Side = 2 };
struct Handle {
  HandleKind kind = HandleKind::Start;
  Point screen{};
};
// Start, End, then Side for the Radial and Diamond shapes only.
std::vector<Handle> line_on_screen(const gradient::GradientLine& line, const View& v);

// What the pointer is on: a handle, the line's body, or colour stop `stop`.
struct Hit {
  enum class Kind : std::uint8_t { None, Start, End, Side, Line, Stop } kind = Kind::None;
  std::size_t stop = 0;
  friend bool operator==(const Hit&, const Hit&) = default;
};
// Handles within 9 points win over stops within 7, which win over the line within 5.
Hit pick_handle(const View& v, const std::vector<settings::ColorStop>& stops,
                const gradient::GradientLine* live, Point pointer);

// The gradient the tool lays: the source's stops, the preferences' mixing rule, normalised.
gradient::Gradient gradient_for(const settings::gradtool::Prefs& p, const Rgb& main,
                                const Rgb& secondary);
// The preferences' custom stops become copies of the gradient's; nothing else changes.
void set_gradient(settings::gradtool::Prefs& p, const gradient::Gradient& g);

// The stop the gradient editor and the canvas share: a colour or an opacity stop by index.
struct StopRef {
  enum class Kind : std::uint8_t { Opacity, Color } kind = Kind::Color;
  std::size_t index = 0;
  friend bool operator==(const StopRef&, const StopRef&) = default;
};
struct EditState {
  std::optional<StopRef> selected;
  std::optional<StopRef> dragging;
  std::optional<StopRef> dragging_mid;  // index of the segment's first stop
  std::string new_preset_name;
  bool bar_drag = false;  // the editor bar's press has turned into a drag
};
EditState& edit_state(app::App& app);

// A handle drag on the live gradient.
struct Drag {
  Hit handle;
  Point start0{}, end0{};
  float aspect0 = 1.0f;
  Point grab{};  // image pixels
};
struct State {
  std::optional<Drag> drag;
};
State& state(app::App& app);
const State& state(const app::App& app);

// One frame of the canvas as the tool reads it.
struct Input {
  bool hovered = false;
  bool double_clicked = false;
  bool drag_start = false;
  bool drag_stopped = false;  // the primary button went up
  bool any_down = false;
  bool shift = false;
  std::optional<Point> pointer, press;  // screen points
  View view;
};

// Why the active layer cannot take a gradient (a text key), or none.
std::optional<std::string_view> refusal(const document::Document& d);

// One frame of the tool's input; true when it took the frame (a drag or a double click).
bool canvas_input(app::App& app, app::Ui& ui, const Input& in);

// The live gradient's guides, line, stops and handles over the canvas.
void draw(const app::App& app, ImDrawList* dl, const View& v);

}  // namespace gradtool
