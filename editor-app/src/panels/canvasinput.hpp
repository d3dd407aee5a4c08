// The canvas's side of the main window: the pointer's routes through the pickers, masks, guides
// and tools, and what the pointer overlays (the tool cursor, the sizing ring, the drop hint) show
// each frame. UI thread only.
#pragma once

#include "canvas/canvas.hpp"
#include "canvas/overlays.hpp"
#include "tools/dispatch.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace input {
class Router;
}

namespace window {

// The canvas's pointer input, first say first: the guides with their rulers, the brush-sizing
// gesture, the compare bar, the armed pickers (film, grade qualifier, white balance, fringe
// colour, the black-and-white photo drags, levels), then the masks' shapes and brushes, the
// grade windows, and the tools (zoom, eyedropper, the painting tools' strokes). What none takes
// goes on to the canvas's own gestures. `chrome` takes the requests of the qualifier's pick and the
// tools' toasts; `tool_hooks` lends the tools the view's zoom, the eyedropper's sampling and the
// cursor (none in a test).
void canvas_routes(input::Router& router, app::App& app, app::Ui& chrome,
                   tools::Hooks tool_hooks = {});

// The black-and-white zones or mixer on the photo can work: one of them is on and the active
// layer is a raw layer whose file is there and whose develop has (or is making) a picture; the
// mixer needs colour, so a monochrome sensor's photo leaves it out.
bool bw_photo_on(const app::App& app);

// What the pointer overlays read this frame.
canvas::PointerOverlays pointer_overlays(const app::App& app, const canvas::State& cs,
                                         const canvas::Rect& panel, const canvas::Rect& c,
                                         float zoom);

}  // namespace window
