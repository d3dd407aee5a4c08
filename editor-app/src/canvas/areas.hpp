// Painting the areas of the refine-edge dialog and of the content-aware fill session: while one
// of them is open the canvas turns the pointer's strokes into round-brush strokes of the session
// (the refine-edge dialog first when both are). A plain click is a one-point stroke. The session
// decides what the strokes and their Alt flag mean and draws them. UI thread.
#pragma once

#include <functional>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "ui/widgets.hpp"

namespace canvas {

// The strokes the canvas paints into this frame: the refine-edge dialog's, else the fill
// session's; none when neither is open.
app::AreaStrokes* area_session(app::App& app);

// The frame's pointer input for the open session; true when it took the event. `cursor` gets
// the hidden pointer while the canvas is hovered, as the session draws its own brush.
bool area_stroke_input(app::App& app, const input::Event& e,
                       const std::function<void(ui::Cursor)>& cursor);

}  // namespace canvas
