// The view composition of the frame: before the canvas draws, the active document's on-screen
// image is brought up to date on the GPU a budget of tiles at a time. The reduced copy is
// composited whole (the base the canvas always has); zoomed in beyond it, full-resolution tiles
// of the visible area and a margin are composited over it, those on screen first. Whatever is
// left goes to the next frames. Nothing of full size is composited, read back or uploaded here:
// layers are uploaded per tile window, and the canvas draws the composites' textures.
//
// UI thread only; a FrameView follows the active document.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/canvas.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "document/sampled.hpp"
#include "gpu/view.hpp"
#include "gpu/watch.hpp"
#include "raster/mod.hpp"

namespace app {
struct App;
struct OpenDocument;
struct Ui;
}  // namespace app

namespace app::view {

// Tile side of both composites; small enough that one tile never holds a frame up.
inline constexpr std::uint64_t VIEW_TILE = 256;
// The frame's own time for submitting tiles, and the device time the tiles of one frame may take.
inline constexpr double SUBMIT_SECONDS = 0.010;
inline constexpr double FRAME_SECONDS = 0.025;
// The submitting time is the interface thread's time on a processor; on a busy machine a frame
// still stops submitting after this much wall time.
inline constexpr double SUBMIT_WALL_SECONDS = 0.04;
// The reduced base may take as much device time as the frame before took itself (its drawing
// and presenting run meanwhile), up to this: under a software renderer a frame lasts several
// times FRAME_SECONDS, and the base of a fresh develop would otherwise take seconds to finish.
inline constexpr double BASE_SECONDS = 0.1;
// A full-resolution composite not looked at for this long gives its textures back.
inline constexpr std::chrono::seconds FULL_IDLE{3};
// On a CPU device, the longest the reduced picture goes without a new one while the document
// keeps changing: past it, a composite under way is finished before a newer one starts. The
// whole reduced view takes 20–60 ms there, so a drag's photo is shown anew several times a
// second; much less, and the picture of where the pointer stops waits for a step's composite.
inline constexpr std::chrono::milliseconds FOLLOW_AT_MOST{100};

// On a CPU device a small change, of at most SMALL_CHANGE_TILES tiles (a stroke's dabs, a click's
// edit), is shown in the frame that made it: the frame waits up to SMALL_CHANGE_WAIT for the
// fill thread's tiles and then up to SMALL_CHANGE_DEVICE_WAIT for the device's copies of them,
// where it would otherwise leave each to a later frame and the picture would trail the pointer
// by several frames. Whatever does not come in time is taken up by the next frames as before.
inline constexpr std::uint64_t SMALL_CHANGE_TILES = 8;
inline constexpr std::chrono::milliseconds SMALL_CHANGE_WAIT{8}, SMALL_CHANGE_DEVICE_WAIT{4};
struct SmallChange {
  std::uint64_t tiles = SMALL_CHANGE_TILES;  // 0: every change takes its frames
  std::chrono::milliseconds wait = SMALL_CHANGE_WAIT, device_wait = SMALL_CHANGE_DEVICE_WAIT;
};

// A document of more pixels than this is large: its view is composed in stream mode, from the
// reduced copy with full-resolution parts around the visible area only.
inline constexpr std::uint64_t STREAM_PIXELS = 39'999'999;
// Whether a width x height document is composed in stream mode: a large one while the
// EDITOR_STREAM setting (`stream_setting`, on unless the variable is exactly "0") allows it.
bool stream_mode(std::uint64_t width, std::uint64_t height, bool stream_setting,
                 std::uint64_t above = STREAM_PIXELS);

// Stream mode's parts budget: the whole region counts as slow above SLOW_SECONDS of device time
// (estimated from the per-part average), and only then is it composited a budget of parts a
// frame; a few visible parts left that fit QUICK_SECONDS are finished in one frame.
inline constexpr double SLOW_SECONDS = 0.12;
inline constexpr double QUICK_SECONDS = 0.06;
inline constexpr std::uint64_t QUICK_PARTS = 8;
// A submission still running is looked at again after this long when its completion wakes the
// interface by itself, else after the short delay.
inline constexpr int WAIT_REPAINT_MS = 100, POLL_REPAINT_MS = 4;

// Running averages of the device's seconds per tile and of the frame's own seconds per tile
// spent submitting them, each sample weighing as much as the whole past, and whether the whole
// region is slow by them.
struct TileCost {
  double seconds = 0.0;      // device; 0: not measured yet
  double cpu_seconds = 0.0;  // the frame's own; 0: not measured yet
  bool slow = false;         // seconds x the tiles in all of the last finished submission > 0.12
  void add(double per_tile);
  void add_cpu(double per_tile);
  // After a finished submission of tiles: the slow rule for the tiles in all at that time.
  void judge(std::uint64_t tiles_in_all);
  // Tiles that fit `limit` seconds: 1 before anything is measured, at least 1, at most `left`.
  std::uint64_t budget(double limit, std::uint64_t left) const;
  // Stream mode's parts of a frame: the visible ones at once when at most QUICK_PARTS are left
  // and they fit QUICK_SECONDS (or nothing is measured); everything left while not slow; else
  // what fits the frame's device and submitting times, 1 before anything is measured.
  std::uint64_t parts_budget(std::uint64_t left, std::uint64_t left_visible,
                             bool visible_first) const;
};
// The repaint delay while a submission runs (gpu::wakes_interface: its completion wakes the
// interface by itself).
int submission_repaint_ms(bool completes_by_itself);
// Whether a finished reduced picture waits instead of replacing the one on screen: in stream
// mode, while the pointer is held zoomed in to the parts with none of them finished on screen,
// the last picture stays.
bool keeps_last_picture(bool stream, bool reduced, bool pressed, bool zoomed_in,
                        bool visible_parts_done);
// The profile's line of a composition begun: "view {}×{}: preparing {} ms, reduced view {} ms".
std::string preparing_line(std::uint64_t width, std::uint64_t height, double preparing_ms,
                           double reduced_ms);

// What the view is composed from, as far as a frame can tell without reading pixels: the size,
// mode and space, the active layer, every layer's settings and the tile identities of its
// rasters (pixels, mask, K plane) with its raw develop key, of the document and of its reduced
// copy. Any edit that changes the picture changes it, whoever made the edit; writes into a tile
// nobody else holds keep its identity and mark the document's view dirty themselves.
struct ViewKey {
  std::uint64_t width = 0, height = 0, reduced_width = 0, reduced_height = 0, active = 0;
  std::uint8_t mode = 0, space = 0;
  std::vector<gpu::composite::LayerKey> layers, reduced_layers;
  std::vector<std::uint64_t> rasters;
  friend bool operator==(const ViewKey&, const ViewKey&) = default;
};
ViewKey view_key(const document::Document& doc);

// The last finished picture of a document whose tab is not shown.
struct KeptPicture {
  gpu::composite::ViewImage image;
  float scale = 1.0f;  // reduced pixels per document pixel
};

// The composition state of the active document.
struct FrameView {
  std::uint64_t document_id = 0;
  bool has_document = false;
  ViewKey key;  // of the document as last composed
  // The reduced copy's composite: the run in progress and the last finished image.
  gpu::composite::ViewState reduced_state;
  std::optional<gpu::composite::ViewPlan> reduced_plan;
  float reduced_scale = 1.0f;  // of the reduced copy being composited
  // On a CPU device, while a tool draws only the view's blocks of the reduced copy (a transform
  // or gradient drag), the copy sampled a pixel a block is composited in its place: about a
  // pixel a screen pixel instead of several. `plan_scale` is the plan's source's scale.
  std::optional<document::SampledCopy> sampled;
  float plan_scale = 1.0f;
  bool reduced_dirty = true;
  // The full-resolution composite of the region around the visible area.
  gpu::composite::ViewState full_state;
  std::optional<gpu::composite::ViewPlan> full_plan;
  std::uint64_t full_key = 0;  // new whenever tiles of the region were written or it moved
  // What each new key of the region drew again (document pixels; none: not known, as after the
  // region moved), oldest first, back to the key the canvas last drew of it (`full_drawn_key`,
  // which the window sets after its pass): the canvas then renders only those texels again.
  struct FullChange {
    std::uint64_t key = 0;
    std::optional<std::vector<raster::Rect>> rects;
  };
  std::vector<FullChange> full_changes;
  std::uint64_t full_drawn_key = 0;
  bool full_dirty = true;
  std::chrono::steady_clock::time_point last_zoomed_in{};
  TileCost cost;
  std::uint64_t key_source = 0;
  // The device's submission index after the last frame's tiles: no more tiles go to the device,
  // and the canvas does not read the composites, until it is done, so that no frame waits for
  // the device's work of another.
  std::optional<std::uint64_t> in_flight;
  std::chrono::steady_clock::time_point submitted{};
  // The instant the device finished those tiles, recorded off the interface thread: a frame
  // that only looks after drawing and presenting would count its own time as the device's, and
  // its budget would stay at one tile a frame however fast the device is.
  std::optional<gpu::watch::Watch> watch;
  // Whether the device had nothing else to do when those tiles went to it; tiles queued behind
  // other work (a develop, say) say nothing of their own cost.
  bool device_idle = false;
  // Frames and tiles of the reduced composite in progress, for the profile's line.
  std::uint64_t reduced_frames = 0, reduced_tiles = 0;
  std::chrono::steady_clock::time_point reduced_started{};
  std::chrono::steady_clock::time_point reduced_finished{};  // the last reduced picture's end
  // The base on screen is behind the region: the reduced view's new composites waited for the
  // pointer's release (compose says when), and until the first picture after it is shown the
  // region shows every pending tile from its old pixels.
  bool base_behind = false;
  std::chrono::steady_clock::time_point last_frame{};  // when compose was last called
  std::uint64_t tiles_in_flight = 0;
  std::uint64_t tiles_in_all = 0;  // of the plans those tiles came from, for the profile's line
  // A finished reduced composite whose device work may still be running: installed as the
  // shown image (take_pending_view) once the device is done with it.
  std::optional<gpu::composite::ViewImage> pending_view;
  std::uint64_t pending_key = 0;
  float pending_scale = 1.0f, shown_scale = 1.0f;  // reduced pixels per document pixel of each
  // What the canvas may read: the composites as of the device's last finished work.
  std::optional<gpu::composite::ViewImage> shown_reduced;
  std::uint64_t shown_reduced_key = 0, shown_full_key = 0;
  // The shown reduced image is the one of this key (0: none known) with only `shown_changed`
  // drawn again (reduced pixels), so that the canvas presents only that again.
  std::uint64_t shown_since = 0;
  std::vector<raster::Rect> shown_changed;
  // The last shown reduced images that followed the one before them: each one's key, the key
  // of the one before, and what it drew again (reduced pixels). The histogram counts again only
  // what changed since the image it last counted.
  struct ShownChange {
    std::uint64_t key = 0, after = 0;
    std::vector<raster::Rect> rects;
  };
  std::vector<ShownChange> shown_changes;
  // The key of the reduced image the canvas last drew (the window sets it after the pass): an
  // image replaced before the canvas drew it (two in one frame) leaves what changed counted from
  // the one it did draw.
  std::uint64_t drawn_key = 0;
  bool reduced = false;  // this frame uses the reduced view only
  // The tiles' layer windows are filled on the fill thread, a few tiles ahead; off, each frame
  // fills the windows of its tiles itself (a benchmark's peer).
  bool fill_ahead = true;
  // What a CPU device shows in the frame that made it; tests of the frames' own pace show
  // nothing so (tiles 0).
  SmallChange small_change;
  // The pointer moved over the photo since the frame before (the window sets it each frame):
  // an edit may follow, so a CPU device's idle view makes the textures of its next
  // copy-on-write ahead (gpu::composite::ready_spares). A photo only looked at never gets them,
  // and the idle trim gives them back.
  bool edit_near = false;
  // Stream mode (a large document): the states of its textures are of one mode, and are made
  // again when the mode changes. `stream_setting` none: EDITOR_STREAM as read once.
  bool stream = false;
  std::optional<bool> stream_setting;
  std::uint64_t stream_above = STREAM_PIXELS;
  // Stream mode: the visible area's full-resolution parts are still coming in (the reduced view
  // shows under them), and a GPU failure that stopped the parts until the document changes again
  // (the reduced view goes on).
  bool waiting_for_parts = false;
  bool parts_failed = false;
  // A GPU failure stops the composition until the document changes again.
  bool failed = false;
  std::optional<gpu::GpuError> error;  // of the last failure, for the caller's message
  // The other open documents' last pictures, by document id: a tab that comes back shows its
  // own picture at once while its view is composed again, never the tab shown before it.
  std::map<std::uint64_t, KeptPicture> kept;
};

// The idle trim: drops the other tabs' kept pictures, the full-resolution composite while the
// view is not zoomed in to use it, and the reduced view's textures set aside for its
// copy-on-write that nothing holds; all are made again on demand.
void trim_idle(FrameView& fv, const canvas::VisibleView& vis);
// Drops the kept pictures of documents that are no longer open.
void forget_closed(FrameView& fv, const App& app);

// What the frame knows of the document's state that forbids full resolution: while any of these
// holds, only the reduced view is composed (an unrendered preview or a pending edit is shown
// there first, and a document beyond the device's texture side cannot be composited whole).
struct ReducedFacts {
  bool filter_preview_pending = false;     // the filter dialog's preview is behind its settings
  bool transform_preview_pending = false;  // a free transform not yet previewed as it stands
  bool liquify_unrendered = false;         // a liquify stroke not yet rendered
  bool move_pending = false;               // a layer move waiting for its commit
  bool gradient_pending = false;           // a gradient or shape-mask edit not yet rendered
  bool background_op = false;              // a background operation is running
  bool raw_develop_pending = false;        // a raw layer's develop is out of date or in flight
  bool fits_texture = true;                // the device takes the document's width and height
  bool matte_layer = false;                // the document has a matte layer
};
// Whether the reduced view is used this frame.
bool reduced_only(const ReducedFacts& f);
// The facts of an open document as the application holds them this frame.
ReducedFacts reduced_facts(const App& app, const OpenDocument& od);
// Whether a tool or dialog shows its live preview on the canvas: what the status bar's note
// about the reduced preview stands on, beside what the screen shows.
bool live_preview(const ReducedFacts& f, bool session_preview);
// Whether the device takes a texture of this size (no device: nothing fits).
bool fits_texture(std::uint64_t width, std::uint64_t height);
// The canvas's request bytes for the open document (none: no document): its working space, so
// that the screen converts its colours to sRGB, its gamut warning, and the clipping view an
// editor asks for.
canvas::Flags screen_flags(const OpenDocument* od, std::uint8_t clip);
// The text key of the message shown when the view could not be composited.
std::string_view failure_key(gpu::GpuError e);
// Tells the user that the view could not be composited: a long status message in the
// interface's language (the log line was written where the failure happened).
void show_failure(App& app, const Ui& ui, gpu::GpuError e);

// The region asked of the full-resolution composite: the visible rectangle grown by the parts
// margin on each side, cut to the image.
raster::Rect region_for(const raster::Rect& visible, std::uint64_t width, std::uint64_t height);
// Whether the full-resolution composite is wanted: zoomed in beyond the reduced copy's scale,
// and the reduced copy smaller than the document.
bool full_wanted(const canvas::VisibleView& vis, float reduced_scale);
// Whether the document's composite runs a film adjustment's passes (a layer with a film stock).
bool needs_film_kernels(const document::DocumentContent& doc);
// Whether the document's view runs layer passes a plain RGB stack does not: it is Gray, Lab or
// CMYK, or has an adjustment layer, a clipped layer or a scanned layer.
bool needs_layer_kernels(const document::DocumentContent& doc);

// What the frame did.
struct FrameReport {
  std::uint64_t tiles = 0;  // tiles composited
  // The failure of this frame, for its message; later frames stay quiet until a change.
  std::optional<gpu::GpuError> failure;
  bool pending = false;  // tiles remain for the next frames, or the device is still at work
  // Nothing done yet: the start-up compile is still making the view's kernels, and asks for the
  // repaint itself when they are made.
  bool waiting_for_kernels = false;
  double seconds = 0.0;  // spent submitting them
  // When to look again while pending: a submission still running wakes the interface itself.
  int repaint_ms = POLL_REPAINT_MS;
};

// Brings the view of `doc` up to date for this frame; `vis` is the last canvas pass's view.
FrameReport compose(FrameView& fv, document::Document& doc, const canvas::VisibleView& vis,
                    bool pointer_down, const ReducedFacts& facts = {});
// Installs the pending view as the shown one.
void take_pending_view(FrameView& fv);
// A rectangle of `doc` read back from the finished full-resolution composite the view holds of
// it: none while that composite does not hold the whole rectangle, has some of its tiles
// pending, is of an earlier state of the document, or the read fails.
std::optional<document::Composite> read_finished(const FrameView& fv, const document::Document& doc,
                                                 const raster::Rect& rect);
// The images the canvas shows: the reduced base, and the full-resolution region with its
// pending tiles (those not to be shown from it). None without a device or before the first
// finished reduced image.
void fill_source(const FrameView& fv, const canvas::VisibleView& vis, canvas::Source& src);

// The texels of the shown reduced image's texture that were drawn again since it was the image
// of key `since`; none when a step between is not known (an image that did not follow the one
// before, or one too far back).
std::optional<std::vector<raster::Rect>> shown_changed_since(const FrameView& fv,
                                                             std::uint64_t since);

}  // namespace app::view
