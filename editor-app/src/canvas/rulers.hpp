// The rulers along the canvas and the guides pulled out of them: the strips' tick spacing and
// numbers, the guide records kept with each open document, the guide input (pulling a guide out
// of a ruler, moving, turning, straightening and throwing it away, the units of the corner) and
// the drawing of strips and guides. Guides are view aids: never part of a document's history.
// The guide records themselves sit below the App, which keeps them with each open document
// (app/guides.hpp).
//
// The arithmetic and the input rules are plain functions (tested without a window); the ImGui
// side only gathers the frame's input and paints. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/guides.hpp"
#include "canvas/canvas.hpp"
#include "document/mod.hpp"
#include "settings.hpp"
#include "text.hpp"

struct ImDrawList;
struct ImFont;

namespace app {
struct App;
}
namespace input {
struct Event;
}

namespace rulers {

// The guides' records are the App's (app/guides.hpp); this module reads the input and draws them.
using guides::Band;
using guides::Drag;
using guides::Guide;
using guides::Guides;

using canvas::Rect;
using canvas::Vec2;
using Unit = settings::rulers::Unit;

inline constexpr float STRIP = canvas::RULER_STRIP;
// A guide is closer to vertical than to horizontal beyond this |sin angle| (sin 45°).
inline constexpr float STEEP = 0.70710677f;
inline constexpr float HANDLE_REACH = 6.5f;  // screen points around a guide's point
inline constexpr float LINE_REACH = 5.0f;    // screen points either side of a guide's line
inline constexpr float HALF_PI = 1.5707964f;

// ---- the strips ----

// The print resolution in pixels per inch (document::resolution), 72 when the document records
// none.
double resolution(const document::DocumentContent& doc);

// The tick layout of one frame.
struct Scale {
  double points_per_unit = 1.0;  // u: screen points per ruler unit
  double step = 1.0;             // units between numbered ticks
  int subdivisions = 1;          // n: ticks per step
  int decimals = 0;              // of the numbers
};
// For `pixels_per_unit` image pixels per unit (1, ppi or ppi / 2.54) at `zoom` points per pixel:
// numbers about 64 points apart on a 1-2-5 sequence, subdivided while ticks stay 5 points apart.
Scale scale(double pixels_per_unit, double zoom);

struct Tick {
  float at = 0.0f;              // screen position along the strip, on a pixel centre
  float length = 0.0f;          // 18 at a number, 8.1 at a half step, else 4.5
  std::optional<double> value;  // the number shown (units), at numbered ticks only
};
// Ticks of a strip spanning [lo, hi] along its axis, with the image origin at `origin`.
std::vector<Tick> ticks(const Scale& s, double origin, double lo, double hi);

// A number as the rulers and guide readouts write it: `decimals` digits, then trailing zeros
// and a trailing point dropped; "-0" reads "0"; a decimal comma in Spanish.
std::string format_value(text::Lang lang, int decimals, double value);

// ---- guides ----

// "x 120 px", "y 3.5 cm": the axis letter and the point's coordinate along it in the unit.
std::string guide_position_text(text::Lang lang, Unit unit, double ppi, const Guide& g);
// The readout while a guide turns: its tilt from the nearer axis in degrees, "-10°".
std::string tilt_text(text::Lang lang, float angle);

// The guide turned about its point to aim at (px, py), kept within a half turn of its previous
// angle so that the angle moves continuously; unchanged while the pointer is on the point.
Guide guide_angle(const Guide& g, float px, float py);
// Slid along its normal until it passes through p; the angle stays.
Guide slide(const Guide& g, Vec2 p);
// Made exactly vertical or horizontal, whichever it is closer to.
Guide straighten(const Guide& g);

// The part of the guide's line inside `r`, as screen end points; none when it misses.
std::optional<std::pair<Vec2, Vec2>> clip_to(const Guide& g, Vec2 origin, float zoom,
                                             const Rect& r);

// The guide drawn highlighted under the pointer `q` (image pixels): the first in list order whose
// line or point is within reach.
std::optional<std::size_t> hovered(const std::vector<Guide>& list, Vec2 q, float zoom);

// What a press at `q` (image pixels) would take: a guide's point within reach turns it (the
// first such in list order); otherwise the nearest line within reach (the earlier on a tie)
// moves it, or turns it with Alt.
struct Hit {
  std::size_t index = 0;
  bool turn = false;
};
std::optional<Hit> hit(const std::vector<Guide>& list, Vec2 q, float zoom, bool alt);

// Whether guides answer the pointer with this tool: Move always, any tool but Crop with the
// command key; never during a free transform.
bool takes_guides(std::uint8_t tool, bool command, bool transform_open);
inline constexpr std::uint8_t TOOL_MOVE = 0, TOOL_CROP = 8;

// The pointer shapes of the guide input.
enum class Pointer : std::uint8_t { None, ResizeNS, ResizeEW, Grab, Grabbing };

// One frame of input as the guide input reads it.
struct Input {
  std::optional<Vec2> pointer;  // latest pointer position, none when unknown
  std::optional<Vec2> press;    // where the primary button went down, while it is held
  bool primary_down = false;
  bool any_down = false;
  bool drag_start = false;  // a drag began on the canvas this frame
  bool double_click = false;
  std::optional<Band> band_drag;  // a drag began on that ruler this frame
  bool alt = false;
  bool takes_guides = false;  // takes_guides() for the effective tool
  bool guides_hidden = false;
  Rect canvas;
  Vec2 origin;
  float zoom = 1.0f;
};
struct Outcome {
  bool consumed = false;  // the guides took the pointer: no tool gets this frame
  Pointer pointer = Pointer::None;
};
// Runs the guide input of one frame on a document's guides.
Outcome step(Guides& g, const Input& in);

// The label shown beside the pointer during a drag; none when idle.
std::optional<std::string> drag_label(const Guides& g, text::Lang lang, Unit unit, double ppi);

}  // namespace rulers

namespace canvas {
// Draws every guide across the canvas, highlights the hovered or dragged one and labels a drag.
void draw_guides(ImDrawList* dl, const app::App& app, const Rect& canvas_rect, Vec2 origin,
                 float zoom);
}  // namespace canvas

namespace rulers {

// What painting one strip needs.
struct StripContext {
  Vec2 origin;  // the image top-left on screen
  ImDrawList* painter = nullptr;
  double step = 1.0;  // units between numbers
  int subdivisions = 1;
  double points_per_unit = 1.0;
  float stroke = 1.0f;  // tick width
  const app::App* app = nullptr;
  int decimals = 0;
  ImFont* font = nullptr;  // the numbers' face, 10 points
};
// The ticks and numbers of the top (0) or left (1) strip `r`.
void paint_strip(const StripContext& ctx, int strip, const Rect& r);

// The strips, ticks and numbers over the panel's top and left edges.
void paint(ImDrawList* dl, const app::App& app, const Rect& panel, const Rect& canvas_rect,
           Vec2 origin, float zoom);

// The ruler bands and the corner (pulling guides, units) and the guides on the canvas, before any
// tool: true when they took this frame's pointer event.
bool guide_input(app::App& app, const input::Event& e);

// The units menu of the corner and the bands: pixels, centimetres, inches.
void unit_menu(app::App& app);

}  // namespace rulers
