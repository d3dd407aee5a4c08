// The levels and curves eyedroppers on the canvas: a levels pick measures the spot under a click
// and moves the active adjustment layer's black, gray or white points (or says why not); the
// curve pick adds a point at the clicked tone, and dragging up or down moves its output. At most
// one history step per gesture. UI thread only.
#pragma once

#include <array>
#include <optional>

#include "app/state.hpp"

namespace levelsui {

// Factor from screen points of vertical drag to curve output: about 333 points span 0..1.
inline constexpr float CURVE_DRAG_GAIN = 0.003f;
// A press this close in input value takes an existing point instead of adding one.
inline constexpr float CURVE_GRAB = 0.03f;

// A levels eyedropper click at the image point (x, y) (document pixels) at `zoom` screen points
// per pixel. Disarms the eyedropper whatever the outcome; leaves the message for the panel.
void levels_click(app::App& app, float x, float y, float zoom);

// The curve pick's press at the image point (x, y), with the press's screen y.
void curve_press(app::App& app, float x, float y, float zoom, float screen_y);
// One frame of the drag with the pointer's screen y.
void curve_drag(app::App& app, float screen_y);
// The end of the gesture (drag stop or click).
void curve_release(app::App& app);

// What the canvas reports of one frame while an eyedropper is armed.
struct CanvasEvents {
  bool pressed = false;                             // the primary button went down on the canvas
  bool drag_start = false;                          // the drag passed the threshold this frame
  bool dragging = false;                            // the primary button is held on the canvas
  bool released = false;                            // the primary button went up
  bool clicked = false;                             // released without a drag
  std::optional<std::array<float, 2>> image;        // the pointer in document pixels
  std::optional<std::array<float, 2>> press_image;  // where the primary button went down
  float pointer_y = 0.0f, press_y = 0.0f;           // screen y of the pointer and of the press
  float zoom = 1.0f;
};

// The canvas's dispatch: true when an armed eyedropper took the frame (no tool sees it then).
bool canvas_input(app::App& app, const CanvasEvents& ev);

}  // namespace levelsui
