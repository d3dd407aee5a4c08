// The pen tool's pointer input: a click places a corner point, a drag pulls out a smooth point's
// handles, a click on the first point closes the path; with Ctrl points and handles move, with
// Alt a point turns between corner and smooth and a handle moves alone. Every gesture that can
// change the paths pushes its step at the press and takes it back at the release when nothing
// changed. The drag state lives in the App (`App::pen`), where the canvas reads it. UI thread.
#pragma once

#include <functional>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "ui/widgets.hpp"

namespace pen {

// Anchors and handles within this many screen points of the pointer are hit.
inline constexpr float HIT_RADIUS = 7.0f;
// A drag of the new point up to this many screen points keeps it a corner.
inline constexpr float SMOOTH_AFTER = 2.0f;

// The frame of the pen while it is the effective tool; true when it took the event. `cursor`
// receives the pointer shape while the canvas is hovered (empty: none is set).
bool canvas_input(app::App& app, const input::Event& e,
                  const std::function<void(ui::Cursor)>& cursor);

}  // namespace pen
