// The grade qualifier's colour pick on the canvas and the two grading commands around it: a click
// measures the colours the graded layer receives around the click (on the reduced copy), fits
// the active grade layer's qualifier to them (Shift widens it and keeps picking) in one history
// step, makes a grade layer first when none is active, and shows the grade's selection. Also the
// per-frame bookkeeping of which layer's selection the document shows as a matte.
// UI thread only.
#pragma once

#include <optional>
#include <vector>

#include "adjust/mod.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace gradeui {

// The samples around the full-size image point (x, y): the reduced copy composited up to the
// graded layer's input and passed through that layer's own steps before its grade. None when the
// point is outside the image; empty when every pixel there is transparent.
std::optional<std::vector<adjust::Qualifier::Sample>> qualifier_samples(app::App& app, float x,
                                                                        float y);

// A primary click at (x, y) while the pick is armed; `extend` when Shift was held. False when
// nothing was picked (outside the image or only transparent pixels): the pick stays armed.
bool qualifier_click(app::App& app, app::Ui& ui, float x, float y, bool extend);

// Command "cmd.grade.qualifier": shows the Qualifier tab and flips the pick.
void toggle_qualifier_pick(app::App& app);
// Command "cmd.grade.matte": opens the window when closed and flips the selection view.
void toggle_matte(app::App& app);

// Once per frame: the document shows the active layer's grade selection while the window is open,
// the selection view is on and the active layer is an adjustment layer; a change marks the view
// for composing again.
void keep_matte_layer(app::App& app);

}  // namespace gradeui
