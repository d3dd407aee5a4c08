// The Move tool on the canvas: a drag moves the selected layers by whole pixels. While it runs
// only the reduced working copy follows, each time from its drag-start copy; the release moves
// the full-size layers once as one "h.move" step (App::commit_move), none when the drag came
// back to where it started. UI thread.
#pragma once

#include <cstdint>
#include <functional>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "gradmask.hpp"
#include "ui/widgets.hpp"

namespace tools {

// A mask window moved by whole full-size pixels, as the layer under it moves.
void shift_window(gradmask::MaskWindow& w, std::int64_t dx, std::int64_t dy);

// One frame of the Move tool's input; true when it took the frame. `cursor` (may be empty)
// shows the move pointer over the canvas.
bool move_drag(app::App& app, const input::Event& e, const std::function<void(ui::Cursor)>& cursor);

}  // namespace tools
