// Brushing areas for the refine-edge dialog and the content-aware fill session. While either is
// open, pointer drags on the canvas become round-brush strokes handed to it (refine edge wins if
// both are open), and a click without movement is a stroke of one point. What a stroke means, with
// or without Alt, and how it is drawn is up to the session. UI thread.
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
