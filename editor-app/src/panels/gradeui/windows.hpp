// The windows of an adjustment layer as the colour-grading window's Windows tab shows them: the
// column of buttons that add a window (ellipse, rectangle, linear gradient, polygon, from the
// selection) and the list of the active layer's windows with their delete, invert and add or
// subtract switches and the selected window's softness. Every change goes through
// `document::set_windows` with the shape-mask renderer, one history step per gesture.
// UI thread only, except the pure helpers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "select/gradmask.hpp"

struct ImDrawList;

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace gradeui {

// The preset window of a kind (ELLIPSE, RECT or LINEAR) for a document of w by h.
gradmask::MaskWindow preset(std::uint8_t kind, std::uint64_t w, std::uint64_t h);
// The list's row texts: glyph, name and the count of that kind so far ("{}  {} {}").
std::vector<std::string> row_labels(const std::vector<gradmask::MaskWindow>& windows,
                                    std::uint8_t lang);

// Appends a window to the active layer (a grade layer is made first when the active layer is no
// adjustment layer), selects it and renders the mask; one "h.window.add" step.
void add_window(app::App& app, gradmask::MaskWindow w);
// Installs a new window list on the active layer, the full-size mask only when `final`.
void install_windows(app::App& app, std::vector<gradmask::MaskWindow> windows, bool final);

// The window commands: a preset window of a kind (ELLIPSE, RECT or LINEAR); drawing a polygon
// (started empty, with its hint); a polygon window from the selection's longest outline
// ("window.selection.none" without a selection).
void add_window_kind(app::App& app, std::uint8_t kind);
void start_polygon_window(app::App& app, app::Ui& ui);
void window_from_selection(app::App& app, app::Ui& ui);
// Ends the polygon being drawn: a window of its corners when it has three or more, else nothing.
void finish_polygon_window(app::App& app);
// "cmd.radial" and "cmd.linear": one "h.radial" or "h.linear" step adding an adjustment layer
// ("layer.radial", "layer.linear") limited by one window, the ellipse or linear preset, whose
// mask becomes the edit target.
void new_shape_layer(app::App& app, bool radial);

// One frame of the canvas as the window input sees it; positions in screen points.
struct CanvasEvents {
  bool hovered = false;
  bool pressed = false;         // the canvas was pressed this frame
  bool clicked = false;         // the primary button was released after a press without a drag
  bool double_clicked = false;  // the second press of a double click
  bool down = false;            // the primary button is held
  bool any_down = false;        // any pointer button is held
  bool hand = false;            // the Hand tool is in effect (chosen, or Space held)
  std::array<float, 2> pointer{}, press{};
  std::array<float, 2> origin{};  // the image's top-left corner on screen
  float zoom = 1.0f;
};

// The handle under the pointer: the selected window's handles (which win near-ties by 2 points)
// and every window's main handle, within 10 points on screen.
struct WindowPick {
  std::size_t window = 0;
  std::uint8_t handle = 0;
  std::uint32_t value = 0;
  friend bool operator==(const WindowPick&, const WindowPick&) = default;
};
std::optional<WindowPick> pick_window(std::span<const gradmask::MaskWindow> windows,
                                      std::size_t selected, std::array<float, 2> origin, float zoom,
                                      std::array<float, 2> pointer);

// The windows' canvas input: drawing a polygon, dragging handles (one "h.mask.shape" step per
// drag) and the full-size rebuild once a drag let go. True when it took the frame.
bool canvas_input(app::App& app, const CanvasEvents& ev);
// The active layer's windows with their handles and the polygon being drawn, over the image.
void draw_windows(const app::App& app, ImDrawList* dl, std::array<float, 2> origin, float zoom,
                  std::optional<std::array<float, 2>> pointer);

// The Windows tab's left column: title, the add buttons and the hint.
void windows_add_column(app::App& app, app::Ui& ui);
// The windows list of the active layer.
void windows_panel(app::App& app);
// The row of the five add-window buttons of the given side.
void nested_ui(app::App& app, app::Ui& ui, float side);

}  // namespace gradeui
