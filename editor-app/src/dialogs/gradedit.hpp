// The gradient editor popup (presets, stop bar, stop details, dither and mixing), the swatch
// painter that every gradient preview uses, and the live gradient's endings: its preview in the
// reduced copy, Apply (one "h.gradient" step) and Cancel.
//
// UI thread only. The gradient being edited lives in the settings (`Settings::gradient`), the
// stop selection in gradtool::EditState, the laid gradient in `OpenDocument::gradient`.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "gradient/render.hpp"
#include "tools/gradtool.hpp"

struct ImDrawList;

namespace gradedit {

// Everything the render of the live gradient needs, from the tool's settings, the swatch
// colours, the live line and the document's viewed channel.
gradient::RenderParams render_params(const app::App& app, const app::GradientPreview& live,
                                     const app::OpenDocument& od);

// Renders the live gradient at full size into its layer and records one step labelled `label`;
// a line shorter than one pixel, or a target gone meanwhile, ends it without a step.
void apply(app::App& app, std::string label);
// Puts the document back as it was before the gradient; no step.
void cancel(app::App& app);

// Once a frame: the live gradient follows the tool's shape and direction, is applied when
// another tool is chosen or its target stopped being the active layer (or the pixels-or-mask
// choice changed), and its preview in the reduced copy is rendered again when its parameters
// changed; once the pointer rests, the full size renders on a "full-preview" thread.
void frame_step(app::App& app, app::Ui& ui);

// Marker lines of the stop bar and its strip's ends, in screen points.
struct BarGeometry {
  float left = 0.0f, right = 1.0f;  // the strip's ends
  float color_line = 0.0f;          // 8 below the strip
  float opacity_line = 0.0f;        // 8 above the strip
};
// The stop under the pointer: the colour line first, then the opacity line; on a line (less than
// 9 points from it vertically) the nearest stop less than 7 points across, the lower index on a
// tie.
std::optional<gradtool::StopRef> pick_stop(float x, float y, const gradient::Gradient& g,
                                           const BarGeometry& bar);

// A segment's midpoint handle: where it stands on screen and which segment, for the segments
// next to the selected stop in its own list (the one ending there, then the one starting there).
struct MidHandle {
  std::size_t segment;
  float x;
};
std::vector<MidHandle> mid_handles(const gradient::Gradient& g, const gradtool::StopRef& sel,
                                   const BarGeometry& bar);

// The preview of a gradient over a checkerboard in [min, max].
void paint_swatch(ImDrawList* dl, std::array<float, 2> min, std::array<float, 2> max,
                  const gradient::Gradient& g);

// The popup body.
void editor(app::App& app);
// The gradient the tool lays: its settings with the swatch colours.
gradient::Gradient tool_gradient(const app::App& app);
// Apply and Cancel of a laid gradient.
void apply_bar(app::App& app);

// The per-frame step and the commit hook; the window calls it once at start-up.
void wire(app::App& app);

}  // namespace gradedit
