// The crop frame the user drags around on the canvas. It is kept as a centre, a size and a
// rotation, all in pixels of the full image. Eight handles resize it (the ratio lock is honoured),
// dragging outside it rotates it, and a line drawn along something that should be level turns it to
// match, either with Ctrl held or once the straighten command has armed the tool. The App's crop
// geometry is copied from this frame, which is what the apply command cuts to. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "settings.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace crop {

using Point = std::array<float, 2>;

// A view: screen = image point x zoom + origin.
struct View {
  Point origin{};
  float zoom = 1.0f;
  Point to_screen(Point p) const { return {p[0] * zoom + origin[0], p[1] * zoom + origin[1]}; }
  Point to_image(Point s) const { return {(s[0] - origin[0]) / zoom, (s[1] - origin[1]) / zoom}; }
};

enum class Drag : std::uint8_t { Move = 0, Handle = 1, Rotate = 2, None = 255 };

struct Hit {
  Drag kind = Drag::None;
  std::int8_t hx = 0, hy = 0;
  friend bool operator==(const Hit&, const Hit&) = default;
};

struct CropBox {
  std::array<std::uint64_t, 2> made_for{};
  Point centre{}, size{};
  float angle = 0.0f;              // radians
  std::int32_t line_state = -1;    // -1 no frame, 0 a frame, 1 a straighten line being drawn
  Point line_start{}, line_end{};  // image pixels
  Drag kind = Drag::None;
  std::int8_t hx = 0, hy = 0;
  Point start{}, c0{}, s0{};
  float a0 = 0.0f;
  Point grab{};
  bool untouched = true;  // the frame has the size it was given
  bool armed = false;     // the next drag draws a straighten line

  document::CropFrame frame() const { return {centre[0], centre[1], size[0], size[1], angle}; }
};

// The frame of the active document, kept by the tool.
CropBox& box(app::App& app);

// The largest rectangle of the ratio inside the image, centred and unturned.
void set_up(CropBox& b, std::uint64_t W, std::uint64_t H, const settings::CropRatio& ratio);

// The frame the active document shows, set up when there is none, when the App closed it or
// when the image changed size; none without a document.
CropBox* current(app::App& app);

// The handle (hx, hy) on screen.
Point handle_pos(const CropBox& b, const View& v, int hx, int hy);
// The outer corners of the shade around the frame, on screen, in the order of its corners: the
// frame widened along its own axes to at least 20000 points from its centre, so that the shade
// covers the whole view whatever the frame's shape (one a fraction of a pixel tall included).
std::array<Point, 4> shade_corners(const CropBox& b, const View& v);
// What a press at a point grabs. The eight handles are tried clockwise from the top-left corner and
// the first one within 10 points is taken; otherwise a press inside moves the frame and one outside
// turns it. A frame narrower than 36 points on its short side is always moved from inside, so its
// handles cannot swallow it.
Hit hit_test(const CropBox& b, const View& v, Point screen);

// Where the size label of a text size `text` starts: centred 14 points below the frame's lowest
// corner (the middle of the lowest side when two corners are level), moved inside the canvas area
// [lo, hi] where it would leave it; at fit the lowest corner sits on the area's edge.
Point size_label_origin(const std::array<Point, 4>& corners, Point text, Point lo, Point hi);

// The line's angle folded into -45..45 degrees (radians in and out): a line at 100 degrees
// straightens like one at 10.
float fold_angle(float a);

// One drag frame with the pointer at `p` (image pixels, the grab offset added); `q` the fixed
// ratio, if any; W x H the image.
void drag_to(CropBox& b, Point p, bool shift, std::optional<double> q, std::uint64_t W,
             std::uint64_t H);
// The end of a straighten line drawn at `zoom`: the frame turns by the line's angle and
// shrinks to stay inside the image. A line under 2 image pixels or 8 points only disarms.
void end_line(CropBox& b, float zoom, std::optional<double> q, std::uint64_t W, std::uint64_t H);

// The ratio menu's refit of a pending frame for a new ratio (not Free), in single precision.
void refit(CropBox& b, const settings::CropRatio& ratio, std::uint64_t W, std::uint64_t H);

// Feeds one frame of pointer input to the frame; returns true on a double-click, which commits the
// crop.
bool canvas_input(app::App& app, const input::Event& e,
                  const std::function<void(ui::Cursor)>& cursor);

// Shade, thirds, outline, handles, size label and straighten line.
void draw(app::App& app, ImDrawList* dl, const View& v);

// The straighten command: makes sure a frame exists, then arms or disarms the line.
void toggle_straighten(app::App& app);

// Escape with the straighten line armed or being drawn ends only that, keeping the frame.
bool escape(app::App& app);
// The straighten command; true for it, false for any other command.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

}  // namespace crop
