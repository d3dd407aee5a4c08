// Refine edge: its two commands (open a session on the reduced working copy, apply it at full
// size as one step), its floating window of settings, and the live preview that a "refine"
// thread computes from the reduced copy whenever the settings or the strokes change. UI thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "refine/matte.hpp"
#include "settings.hpp"

struct ImVec2;

namespace refine {

// The repaint delay while a preview job runs, milliseconds.
inline constexpr double PREVIEW_REPAINT_MS = 30.0;

// The matting parameters for the settings at reduction factor k (1 at full size): radius and
// feather times k, the amount only while decontaminating, scale k. The settings are brought
// into the window's ranges first.
matting::RefineParams params_for(settings::refine::Prefs prefs, float k);
// The session's finished strokes with their points and radii times k.
std::vector<matting::RefineStroke> strokes_for(const app::AreaStrokes& areas, float k);

// Command "cmd.refine": none when the session opened, else a message key (empty: nothing shown).
std::optional<std::string_view> open(app::App& app);
// Command "refine.apply": none when applied (or when there is no session), else a message key;
// a failed apply keeps the session open and records nothing.
std::optional<std::string_view> apply(app::App& app);

// Once a frame: collects the running preview job's answer and starts the next one when the
// settings or strokes changed and no stroke is being painted.
void poll_preview(app::App& app, app::Ui& ui);

// The window of the active document's session, placed at the canvas area's top right; runs the
// apply and cancel commands its buttons ask for.
void window(app::App& app, app::Ui& ui, const ImVec2& area_min, const ImVec2& area_max);

// Registers the commands and the preview poll with the App.
void wire(app::Handlers& h);

}  // namespace refine
