// Routes canvas pointer input to whichever tool is in effect. One entry point covers the Zoom
// tool's clicks, Eyedropper picks, the stroke sequence of the painting tools (Brush, Mixer, Eraser,
// Dodge, Burn, Heal, Remove, Clone, including the clone source and its Alt-click), Quick selection
// strokes, the magic wand, marquee, lassos, the patch tool's drag, and the pen's anchors and
// handles. Any refusal a tool returns is shown as a toast, and the pointer shape for these tools is
// set here. The Hand tool is the canvas's own panning, so its frames pass straight through; the
// bucket and gradient are routed elsewhere. UI thread.
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "raster/mod.hpp"
#include "tools/state.hpp"
#include "ui/widgets.hpp"

namespace tools {

// What the canvas and the window lend the entry; an empty member does nothing (a test's).
struct Hooks {
  // Zooms the canvas view to `zoom` keeping the image point under the screen point `about`.
  std::function<void(float zoom, canvas::Vec2 about)> zoom_about;
  // The screen colour of the document under an image point; none outside it or on failure.
  std::function<std::optional<std::array<float, 3>>(const app::App&, float x, float y)> sample;
  std::function<void(ui::Cursor)> cursor;
  // The document's composite at about w x h for the tools that sample it (Quick selection, the
  // magic wand); none while the view has none to read.
  std::function<std::optional<raster::RgbaRaster>(const app::App&, std::uint64_t w,
                                                  std::uint64_t h)>
      picture;
};
// The program's hooks: the view's zoom given by the window, the active document's composite
// for the eyedropper, the toolkit's cursor.
Hooks program_hooks(std::function<void(float, canvas::Vec2)> zoom_about);

// The eyedropper's reading of the active document: the composite of the pixel under (x, y) as
// sRGB for the screen; none without a document, outside it, or when the composite fails.
std::optional<std::array<float, 3>> sample_document(const app::App& app, float x, float y);

// Whether the tool runs the shared stroke protocol.
bool is_stroke_tool(app::Tool t);

// A click of the primary button: released over the canvas without having dragged. The release
// that ends a drag is the drag's stop, never a click.
bool clicked(const input::Event& e);

// The image position of a screen point of the frame; none while the view maps no image or when
// either coordinate is not a finite number.
std::optional<Point> image_position(const input::Event& e, canvas::Vec2 screen);

// `p` turned about `centre` to the nearest multiple of 45 degrees, at the same distance: the
// Shift constraint of the gradient's line, the lassos' edges and the pen's segments.
Point snap45(Point centre, Point p);

// The router entry: true when the tools took the frame.
bool canvas_input(app::App& app, app::Ui& ui, const input::Event& e, const Hooks& hooks);

}  // namespace tools
