// The Move tool on the canvas: a drag moves the selected layers by whole pixels. While it runs
// only the reduced working copy follows, each time from its drag-start copy; the release moves
// the full-size layers once as one "h.move" step (App::commit_move), none when the drag came
// back to where it started. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "select/gradmask.hpp"
#include "ui/widgets.hpp"

namespace tools {

// A mask window moved by whole full-size pixels, as the layer under it moves.
void shift_window(gradmask::MaskWindow& w, std::int64_t dx, std::int64_t dy);

// How far a pending Move drag has taken the layer `layer_id` so far, in full-size pixels: (0, 0)
// when no drag is pending or the drag leaves that layer where it is. Pictures drawn over the
// canvas for one layer (a raw layer's sharper part) follow the drag by it, so that they need not
// be made again while it lasts.
std::array<std::int64_t, 2> pending_shift(const app::OpenDocument& od, std::uint64_t layer_id);

// One frame of the Move tool's input; true when it took the frame. `cursor` (may be empty)
// shows the move pointer over the canvas.
bool move_drag(app::App& app, const input::Event& e, const std::function<void(ui::Cursor)>& cursor);

}  // namespace tools
