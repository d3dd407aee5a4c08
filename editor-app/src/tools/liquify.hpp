// The Liquify tool on the canvas: a press begins the document's liquify session (or is refused
// on a layer that is not plain pixels), every frame of a held or dragged button lays the brush's
// dabs into the session's field and shows them at once, and the stroke closes with the button.
// Also the session's commands: apply, cancel and restore all. UI thread only.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "ui/widgets.hpp"

namespace tools {

// The field position of a screen point: the working copy's pixel centres at whole numbers.
std::optional<std::array<float, 2>> liquify_position(const app::App& app, const input::Event& e,
                                                     canvas::Vec2 screen);

// One frame of the tool; true when it took the frame.
bool liquify_input(app::App& app, app::Ui& ui, const input::Event& e,
                   const std::function<void(ui::Cursor)>& cursor);

// Closes a stroke left open once its button is up, whichever tool has the frames by then.
void settle_liquify(app::App& app, const input::Event& e);

// Apply (121), cancel (122) and restore all (123); true when it ran one.
bool liquify_command(app::App& app, app::Ui& ui, command::Command c);

}  // namespace tools
