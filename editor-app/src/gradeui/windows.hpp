// The windows of an adjustment layer as the colour-grading window's Windows tab shows them: the
// column of buttons that add a window (ellipse, rectangle, linear gradient, polygon, from the
// selection) and the list of the active layer's windows with their delete, invert and add or
// subtract switches and the selected window's softness. Every change goes through
// `document::set_windows` with the shape-mask renderer, one history step per gesture.
// UI thread only, except the pure helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gradmask.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace gradui {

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

// The Windows tab's left column: title, the add buttons and the hint.
void windows_add_column(app::App& app, app::Ui& ui);
// The windows list of the active layer.
void windows_panel(app::App& app);

}  // namespace gradui

namespace panels {
// The row of the five add-window buttons of the given side.
void nested_ui(app::App& app, app::Ui& ui, float side);
}  // namespace panels
