// The canvas's pointer input: one event record per canvas pass, made once from what the canvas
// area reported and the pointer's state, and the router that offers it to the pickers, tools and
// overlays in their order of precedence. The first handler that takes the event ends it; the
// canvas's own gestures (pan, the tool press) see only what no handler took.
// The event is made from plain values (`make_event`), so the rules are checked without a window;
// `read_pointer` is the one place that reads them from the toolkit. UI thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas.hpp"

namespace input {

using canvas::Rect;
using canvas::Vec2;

// The pointer as the toolkit holds it this frame; "primary" is the left button.
struct Pointer {
  Vec2 position;          // screen points
  Vec2 press;             // where the primary button last went down, screen points
  bool down = false;      // the primary button is held
  bool any_down = false;  // any button is held
  bool released = false;  // the primary button went up this frame
  bool dragging = false;  // the primary button is held and has moved past the drag threshold
  bool shift = false, alt = false, ctrl = false;
  bool secondary_down = false;    // the secondary (right) button is held
  Vec2 delta;                     // the pointer's movement since the last frame, screen points
  float pixels_per_point = 1.0f;  // physical pixels of the screen per point
};

// One frame of pointer input on the canvas.
struct Event {
  // What the canvas area reported.
  bool hovered = false, active = false;
  bool pressed = false;         // the area was pressed this frame, by any button
  bool double_clicked = false;  // the second press of a primary double click on the area
  bool drag_start = false;      // the primary drag passed the threshold this frame
  bool drag_stop = false;       // the primary drag the canvas held ended this frame
  // The primary button.
  bool down = false;      // held
  bool dragging = false;  // held past the threshold while the canvas holds the pointer
  bool released = false;  // went up this frame
  bool clicked = false;   // went up over the canvas without a drag
  bool any_down = false;  // any button is held
  bool shift = false, alt = false, ctrl = false;
  bool secondary_down = false;  // the secondary button is held
  Vec2 delta;                   // the pointer's movement of this frame, screen points
  bool hand = false;            // the hand pans instead of the tool (chosen, or Space held)
  // The pointer and the primary press, on screen and in document pixels. The image positions
  // hold only while the view maps the image (`mapped()`); otherwise they are zero. They are
  // those of the centre of the screen pixel under the pointer, which the view samples to show
  // that pixel: a pick takes the colour shown there, at any zoom.
  Vec2 pointer, press;
  Vec2 pointer_image, press_image;
  Vec2 origin;  // the image's top-left corner on screen
  float zoom = 0.0f;
  Rect panel;   // the canvas panel before the ruler strips are taken off
  Rect canvas;  // the canvas rectangle the image is drawn in
  bool mapped() const { return zoom > 0.0f; }
};

// The frame's event from the canvas area's report `r` and the pointer `p`, with the image's
// top-left `origin` on screen at `zoom` and whether the hand is in effect.
Event make_event(const canvas::Response& r, const Pointer& p, const Rect& panel,
                 const Rect& canvas_rect, Vec2 origin, float zoom, bool hand);

// The toolkit's pointer state of this frame.
Pointer read_pointer();

// Handlers asked in the order they were added.
class Router {
 public:
  // True when the handler took the event: no later handler and no canvas gesture sees it.
  using Handler = std::function<bool(const Event&)>;
  // Adds a handler after those already there; `name` tells it apart in logs and tests.
  void add(std::string name, Handler handler);
  // Offers `e` to each handler in turn until one takes it: that one's name, none when none did.
  std::optional<std::string_view> route(const Event& e) const;
  // The handlers' names, first asked first.
  std::vector<std::string_view> names() const;

 private:
  struct Entry {
    std::string name;
    Handler take;
  };
  std::vector<Entry> entries_;
};

}  // namespace input
