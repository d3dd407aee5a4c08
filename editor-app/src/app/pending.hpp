// The records of the edits that stay pending in the active document after their gesture (a move
// of layers, a free transform, a liquify), what a commit renders them with, and the layer edit
// that travels with a layer job and becomes its history step when the job's result arrives.
//
// UI thread, except the render functions, which also run on "full-preview" and "operation"
// threads on owned requests.
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/fullprev.hpp"
#include "document/geom.hpp"
#include "document/install.hpp"
#include "document/mod.hpp"
#include "liquify/brush.hpp"
#include "liquify/render.hpp"
#include "select/selection.hpp"
#include "transform/free.hpp"

namespace app {

// A move of the selected layers by whole pixels, shown on the reduced copy only until its commit
// moves the full-size layers.
struct MoveSession {
  document::DocumentSnapshot snapshot;  // when the drag began
  document::DocumentContent reduced_at_start;
  std::vector<std::uint64_t> layer_ids;
  std::array<float, 2> origin{};  // image pixels
  std::int64_t dx = 0, dy = 0;
  // How the moved layers' mask windows follow, given by the Move tool (none: they stay).
  document::WindowMover move_window;
};

// The seven numbers of a free transform. Compared float by float (the default ==), so that a
// commit reuses a render only for exactly the parameters it was made for.
struct TransformParams {
  float pivot_x = 0.0f, pivot_y = 0.0f;
  float offset_x = 0.0f, offset_y = 0.0f;
  float scale_x = 1.0f, scale_y = 1.0f;
  float angle = 0.0f;  // radians
  friend bool operator==(const TransformParams&, const TransformParams&) = default;

  // The pivot does not count: any pivot with no offset, no scale and no turn leaves every point.
  bool identity() const {
    return offset_x == 0.0f && offset_y == 0.0f && scale_x == 1.0f && scale_y == 1.0f &&
           angle == 0.0f;
  }
  selection::Point map(selection::Point p) const {
    const float u = scale_x * (p.x - pivot_x), v = scale_y * (p.y - pivot_y);
    const float c = std::cos(angle), s = std::sin(angle);
    return {pivot_x + offset_x + c * u - s * v, pivot_y + offset_y + s * u + c * v};
  }
};

struct TransformResult {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> second;  // the K plane
  std::optional<raster::MaskRaster> mask;
  std::shared_ptr<const document::SampledCopy> sample{};  // the copy's, for the view
};
struct TransformRequest;
// The free-transform render of a request, given by the tool that opens the session.
using TransformRender = std::function<std::optional<TransformResult>(TransformRequest)>;

// Everything one render of the transformed layer needs; the rasters share their tiles.
struct TransformRequest {
  raster::Rgba16Raster pixels;  // the layer as the session saved it
  raster::Rgba16Raster base;    // drawn onto; fixes the result's size
  struct Plane {
    raster::Rgba16Raster plane, base;
  };
  std::optional<Plane> second;
  std::optional<raster::MaskRaster> mask;
  struct Restore {
    raster::Rgba16Raster untransformed;
    std::array<bool, 3> channels{true, true, true};
  };
  std::optional<Restore> restore;
  std::array<std::int64_t, 4> source{};  // x0, y0, x1, y1
  TransformParams params;
  std::shared_ptr<const TransformRender> render;
};

using TransformSlot = fullprev::Slot<TransformParams, TransformResult>;

// A drag on the transform box, from its press to its release.
struct TransformDrag {
  static constexpr std::uint8_t NONE = 255, MOVE = 0, HANDLE = 1, ROTATE = 2;
  std::uint8_t kind = NONE;
  std::int8_t hx = 0, hy = 0;    // the handle: -1 left/top, 0 middle, 1 right/bottom
  std::array<float, 2> start{};  // image pixels; a handle's exact position
  TransformParams at_start;      // the numbers when the drag began
  std::array<float, 2> grab{};   // from the press to the handle's exact position
};

// The planes of one size that a render draws: what moves and what stays.
struct TransformPlanes {
  raster::Rgba16Raster pixels, base;
  std::optional<TransformRequest::Plane> second;
  std::optional<raster::MaskRaster> mask;
  std::optional<raster::Rgba16Raster> untransformed;  // channel-only: the pixels as they were
};

// The reduced copy's picture of a session, drawn on "transform-preview" threads so that a drag
// costs the UI thread only the hand-over and the install. During a drag each change draws only
// the part of the reduced copy the view shows, about one sample per screen pixel (one worker
// at a time; an answer for numbers that moved on meanwhile still goes up, as the nearest
// picture there is, unless a later one is already shown). Once the numbers have held still
// for a moment, or outside a drag, the whole reduced copy is drawn, so that panning afterwards
// shows the whole result; a drag's next change leaves such a render behind, and it never goes
// up.
struct TransformPreview {
  std::optional<TransformParams> shown;    // what the reduced copy's layer shows
  bool shown_whole = false;                // ... over the whole copy, not the view's part only
  std::optional<TransformParams> failed;   // a worker for these ended without an answer
  std::optional<TransformParams> running;  // the whole-copy worker in flight
  std::unique_ptr<chan::Receiver<TransformResult>> rx;
  std::optional<TransformParams> window_running;  // the view's worker in flight
  std::unique_ptr<chan::Receiver<TransformResult>> window_rx;
  // Renders are numbered as they start, so that an older answer never replaces a newer one.
  std::uint64_t started = 0, shown_number = 0, running_number = 0, window_number = 0;
  std::chrono::steady_clock::time_point changed{};  // the numbers' last change
  // The moving planes with their coarser copies for zoomed-out views, made once per session.
  std::shared_ptr<transform::Levels> levels, second_levels;
};

struct TransformSession {
  document::DocumentSnapshot snapshot;  // its layers are the saved layer list
  TransformSlot full;
  // What a render starts from.
  raster::Rgba16Raster pixels, base;
  std::optional<TransformRequest::Plane> second;
  std::optional<raster::MaskRaster> mask;
  std::optional<TransformRequest::Restore> restore;
  std::uint8_t grabbed = NO_HANDLE;
  std::uint64_t layer_id = 0;
  std::array<std::int64_t, 4> source{};
  TransformParams params;
  bool started_by_canvas = false;  // such a session never gets a full-size preview
  std::shared_ptr<const TransformRender> render;
  // The canvas side: the planes at the reduced copy's size that the preview draws, the moving
  // selection's outline (none for an inverted selection) and the drag on the box.
  TransformPlanes reduced;
  TransformPreview preview;
  std::optional<document::Layer> reduced_start;  // the reduced copy's layer when it began
  std::vector<selection::Path> outline;
  TransformDrag drag;

  static constexpr std::uint8_t NO_HANDLE = 255;
  TransformRequest request(const TransformParams& p) const;
};

// The transformed layer; none without a renderer.
std::optional<TransformResult> render_transform(TransformRequest request);

// The free transform of a request's rasters: the pixels (and the second plane) drawn over their
// bases, the mask moved whole, the channels left out of a channel-only transform put back.
TransformResult commit_layer(TransformRequest request);

// The reduced copy's target layer as the session found it (its preview goes): the reduced copy
// keeps a layer whose full-size tiles did not change, so putting back the full-size layer alone
// would leave the preview showing.
void put_back_reduced(document::Document& d, const TransformSession& s);

// Puts a transform's result into the first layer with the id (a pixel layer from then on); its
// second plane and mask replace the layer's only when the result has them.
void install_transform_result(std::vector<document::Layer>& layers, std::uint64_t id,
                              TransformResult result);

using LiquifySlot = fullprev::Slot<std::uint64_t, liquify::CommitResult>;

struct LiquifySession {
  document::DocumentSnapshot snapshot;  // its layers are the saved layer list
  LiquifySlot full;
  // The working copy's layer (and K plane) as the session found it: every on-screen render reads
  // these, never what an earlier render wrote.
  raster::Rgba16Raster source;
  std::optional<raster::Rgba16Raster> k_source;
  liquify::Field field;  // at the working copy's size
  // Each stroke's record: the field as it was before the stroke, over the stroke's rectangle.
  std::vector<liquify::SavedRows> undo;      // oldest first
  std::optional<liquify::SavedRows> stroke;  // the stroke in progress, closed by push_undo
  std::uint64_t layer_id = 0;
  // 0 until the field is first rendered; every render of the field raises it, so that a full-size
  // result is installed only for the field it was made from.
  std::uint64_t revision = 0;
  bool stroking = false;
  std::array<float, 2> last{};  // field position of the stroke's last dab point
};

// Ends the stroke in progress: its record goes onto the undo stack, which then keeps at most 30
// entries and, with two or more, at most `max_bytes` of saved vectors (the oldest go).
void push_undo(LiquifySession& s, std::size_t max_bytes = liquify::UNDO_BYTES);
// Undoes the newest stroke (or restore all): its rows go back into the field, a new state of it.
// Gives the rectangle put back (none with nothing to undo).
std::optional<raster::Rect> undo_stroke(LiquifySession& s);

// The working copy's layer as the liquify session found it: the renders wrote into it, and a
// working copy keeps a layer whose full-size tiles did not change.
void put_back_reduced(document::Document& d, const LiquifySession& s);

// The liquify render request from the session's saved layer: its pixels (none when the layer is
// gone or has no pixels), its K plane when the fourth channel is chosen, the field, the
// selection and the colour channels.
liquify::CommitRequest liquify_request(const LiquifySession& s,
                                       std::optional<raster::MaskRaster> selection,
                                       const std::array<bool, 4>& channels);

// What a layer job hands back for its edit: cancelled, a mask-only result (the layer's mask
// windows go) or new content; pixels and mask are installed when present.
struct LayerResult {
  bool cancelled = false;
  bool mask_only = false;
  std::optional<document::PixelEdit> pixels;
  std::optional<raster::MaskRaster> mask;
};

// The snapshot, history label and target of a layer job; applying it installs the job's result
// and pushes the step, or puts the snapshot back when there is nothing to install.
struct LayerEdit {
  document::DocumentSnapshot snapshot;
  std::string label;
  std::uint64_t layer_id = 0;

  void apply(document::Document& doc, LayerResult result);
  void apply_pixels(document::Document& doc, std::optional<liquify::CommitResult> result);
};

}  // namespace app

namespace job {

// The liquify commit's work: the answer of the full-size worker taken over (when there is one
// and it brings a result), else the render of the request.
using LiquifyReceiver = chan::Receiver<fullprev::Answer<liquify::CommitResult>>;
std::optional<liquify::CommitResult> liquify_commit(std::unique_ptr<LiquifyReceiver> taken,
                                                    liquify::CommitRequest request);

}  // namespace job
