// The retouching tools' share of the canvas: the spot-healing brush's work at the end of its
// stroke, the patch tool's drag of the selection and its heal at the release, and the marks the
// canvas draws for them (the spot stroke's dark band, the moved selection outline of a patch
// drag, and the Clone tool's source cross). The marks are worked out as plain shapes first, so
// that what is drawn can be checked without a window. UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "brush/mod.hpp"
#include "canvas/canvas.hpp"
#include "canvas/input.hpp"
#include "document/build.hpp"
#include "raster/mod.hpp"
#include "select/selection.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace tools {

// ---- spot healing ----

// The part of a W x H image that the spot heal of `path` (image pixels) with a brush of `size`
// reads when it samples all layers: the stroke's box grown by max(A, B) x 1.35 + m + 2, A and B
// the search's distances around the bare box, and at least as far as the search and the fill
// it takes can reach, so that no candidate is judged against pixels that were never composed.
raster::Rect spot_source_region(std::span<const brush::Point> path, float size, std::uint64_t W,
                                std::uint64_t H);

// The visible layers over `region` as a raster of the document's size (transparent elsewhere):
// through `compose` when given, else read on the GPU, else composed on the CPU.
raster::Rgba16Raster all_layers_region(const document::DocumentContent& doc,
                                       const raster::Rect& region,
                                       const document::RegionCompositor& compose);

// Heals the active pixel layer along a finished spot-healing stroke: one "h.heal" step when
// something was healed, nothing at all otherwise.
void spot_heal(app::App& app, std::span<const brush::Point> path);

// ---- the patch tool ----

// The document's selection shape moved by whole pixels, its feather and inversion kept; none
// without a selection.
std::optional<document::SelectionPart> offset_selection(const document::Document& doc,
                                                        std::int64_t dx, std::int64_t dy);

// The release of a patch drag by (dx, dy): heals the selection (or, in the Destination mode,
// the place it was dropped on and moves the selection there) as one "h.patch" step. The text
// key of a refusal, empty when there is nothing to report.
std::string_view patch_release(app::App& app, std::int64_t dx, std::int64_t dy);

// One frame of the patch tool: a drag that starts inside the selection moves it, any other
// draws a new area as the freehand lasso does. True when the frame was taken.
bool patch_input(app::App& app, app::Ui& ui, const input::Event& e,
                 const std::function<void(ui::Cursor)>& cursor);

// ---- on the canvas ----

// A filled disc (one point, `width` its radius) or a polyline (`width` its thickness), in
// screen points, colours not premultiplied.
struct Mark {
  bool disc = false;
  std::vector<canvas::Vec2> points;
  float width = 1.0f;
  std::array<std::uint8_t, 4> colour{};
};
using Marks = std::vector<Mark>;

// The spot stroke's dark band while a Heal or Remove stroke is dragged, whatever the tool.
Marks spot_path_marks(const app::App& app, canvas::Vec2 origin, float zoom);
// The cross where Clone copies from: at the pointer plus the fixed offset while the pointer
// hovers, else on the chosen source point; only while Clone is the tool and no free transform
// is open.
Marks clone_source_marks(const app::App& app, canvas::Vec2 origin, float zoom,
                         std::optional<canvas::Vec2> pointer);
// The selection's outline moved by the patch drag, while one is in progress.
Marks patch_outline_marks(const app::App& app, canvas::Vec2 origin, float zoom);

void draw_marks(ImDrawList* dl, const Marks& marks);

}  // namespace tools
