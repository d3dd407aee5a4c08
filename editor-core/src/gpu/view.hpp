// A document's on-screen composite: a GPU image covering the view's region that persists between
// frames and is refreshed one tile at a time. The layer stack is cut in two: layers below the cut
// are composited once into a stored base and the ones above are drawn over it, so editing a layer
// above the cut only recomposites the top part.
//
// These records are shared by plan building (view_parts.cpp), running plans (view.cpp) and tile
// ordering (tile_queue.cpp). All of it runs on the UI thread, and each ViewState with its plans
// belongs to a single document.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "adjust/mod.hpp"
#include "document/mod.hpp"
#include "gpu/composite.hpp"
#include "gpu/composite_passes.hpp"
#include "gpu/mod.hpp"
#include "raster/mod.hpp"
#include "scan/mod.hpp"

namespace gpu::composite {

inline constexpr std::uint8_t LOWER = 0, UPPER = 1;

// The display grid of the working space in the composite plan, made on first need and again
// when the space changes.
const std::shared_ptr<hal::Buffer>& cmyk_display_grid(GpuContext& c, CompositePlan& plan,
                                                      std::uint8_t space);

// Half-open rectangles: whether a lies within b, and whether the two share a pixel.
inline bool rect_inside(const raster::Rect& a, const raster::Rect& b) {
  return a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;
}
inline bool rects_meet(const raster::Rect& a, const raster::Rect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
inline constexpr std::uint64_t WHOLE_QUEUE = std::numeric_limits<std::uint64_t>::max();

// The split of a stack for the layer at `active`: the start of its top-level subtree, moved down
// past every layer that subtree clips onto; the layer count when `active` is past the end.
std::uint64_t view_split(const document::DocumentContent& content, std::uint64_t active);
// The margin kept around a visible rectangle of w x h pixels, as a fraction of its sides: the
// grown rectangle covers 12 million pixels or 1.3 times the visible ones, whichever is more,
// with the margin held within 0.1 .. 0.35.
double parts_margin(std::uint64_t w, std::uint64_t h);

// One queue entry: a tile index of the lower or the upper part.
struct ViewTile {
  std::uint8_t part = UPPER;
  std::uint64_t index = 0;
  friend bool operator==(const ViewTile&, const ViewTile&) = default;
};

// A pending upper tile and whether its old pixels may stay on screen meanwhile.
struct PendingRect {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint8_t showable = 0;
  friend bool operator==(const PendingRect&, const PendingRect&) = default;
};

// Everything about a layer that affects compositing apart from its pixels, which are tracked by
// tile identity.
struct LayerKey {
  std::optional<std::uint64_t> parent;
  std::uint64_t id = 0;
  bool visible = true;
  std::uint32_t opacity_bits = 0;  // compared bit for bit
  std::uint8_t blend = 0;
  bool clipped = false;
  bool pixel_layer = false;
  bool mask = false;
  bool k_plane = false;
  std::optional<bool> pass_through;
  std::optional<adjust::Adjustments> adjustment;
  std::optional<scan::Scan> scan;
  friend bool operator==(const LayerKey&, const LayerKey&) = default;

  static bool list_eq(const std::vector<LayerKey>& a, const std::vector<LayerKey>& b) {
    return a == b;
  }
};

// One byte per tile of the grid (rows x columns) each, made for one tile size.
struct TileMaps {
  std::vector<std::uint8_t> lower_pending, upper_pending, showable;
  std::uint64_t tile_size = 0;
};

// A shown texture the composite set aside by copy-on-write: which one it was (0 the image, 1
// the K lane, 2 the display form) and how many tile writes it holds (ViewComposite::writes).
struct SetAside {
  std::shared_ptr<Texture> texture;
  std::uint64_t writes = 0;
  std::uint8_t slot = 0;
};

// The composite of the region as far as it is done. Textures are shared: the screen may hold
// them while later runs write other tiles, so a build copies one before it is written while
// another holder still has it.
struct ViewComposite {
  std::optional<std::uint64_t> key_view;
  std::uint8_t mode = 0, space = 0;
  bool has_scan = false;
  std::vector<LayerKey> lower_keys, upper_keys;
  std::vector<SetAside> replaced;  // set aside by copy-on-write, at most three
  // The tiles written into the shown textures, in order (document pixels): write number
  // `written_from` + i is `written[i]`. A texture set aside and taken back is brought up to date
  // by copying the tiles written since, while the log reaches back that far: a small edit then
  // copies a few tiles, not the whole region.
  std::uint64_t written_from = 0;
  std::vector<raster::Rect> written;
  std::uint64_t writes() const { return written_from + written.size(); }
  void note_written(const raster::Rect& tile);
  // The texels moved: a texture set aside is copied whole when taken back.
  void forget_written();
  std::optional<TileMaps> maps;
  std::shared_ptr<Texture> base, base_k;  // the kept lower part over the lower region
  std::shared_ptr<Texture> image;         // every layer over the region, straight alpha
  std::uint64_t split = 0, width = 0, height = 0;
  raster::Rect region, lower_region;
  std::shared_ptr<Texture> k_image;  // CMYK: the K lane
  std::shared_ptr<Texture> display;  // Gray, Lab, CMYK: RGB of the working space
  // Since the last finished image (`finished`, 0 before the first), what is shown changed only
  // inside `drawn` (document pixels), unless `redrawn`: the screen then draws again only there.
  std::uint64_t finished = 0;
  std::vector<raster::Rect> drawn;
  bool redrawn = true;
};

// The finished composite handed to the view.
struct ViewImage {
  std::shared_ptr<Texture> image;
  std::shared_ptr<Texture> display;  // the image itself for RGB documents
  std::shared_ptr<Texture> k_image;
  std::weak_ptr<GpuContext> device;
  std::uint64_t x0 = 0, y0 = 0;         // the region's origin
  std::uint64_t width = 0, height = 0;  // the document's size
  // Unique to this image. When `after` is not 0, this image is the one numbered `after` with
  // only the pixels inside `changed` (document pixels) drawn again, on the same region.
  std::uint64_t serial = 0, after = 0;
  std::vector<raster::Rect> changed{};
};

// One build of the view composite: what is queued, in which order, and the grid it is laid on.
struct ViewPlan {
  document::DocumentContent source;
  std::vector<LayerKey> lower_keys, upper_keys;
  std::vector<ViewTile> queue;
  std::vector<std::uint8_t> showable;
  std::vector<ViewTile> deferred;  // met in the queue while outside the region
  std::uint64_t split = 0;
  std::uint64_t position = 0;  // entries before it are done
  std::uint64_t tile_size = 2048, columns = 1, alignment = 256;
  std::uint64_t lower_reach = 0, upper_reach = 0;
  std::weak_ptr<GpuContext> device;
  std::uint64_t generation = 0;
  std::uint64_t first_group_end = 0, second_group_end = 0;
  bool small_update = false;
  // Per tile of the grid, the part of an upper tile whose composite can have changed when that
  // is less than the tile; empty: the whole tile.
  std::vector<raster::Rect> parts;

  // Tile i of the grid, half-open, cut to the document.
  raster::Rect tile_rect(std::uint64_t i) const;
  // The tile grown by a reach, its origin rounded down to the alignment.
  raster::Rect window(const raster::Rect& tile, std::uint64_t reach) const;

  // Reorders the pending entries around two rectangles: the upper tiles meeting `a` nearest
  // its centre first, then those meeting `b` but not `a`, each after the pending lower tiles
  // its window reads; sets the two group ends. Entries before `position` and `deferred` stay.
  void prioritize(const raster::Rect& a, const raster::Rect& b);
  // The upper tiles still queued, in queue order, then the deferred upper tiles.
  std::vector<PendingRect> pending_rects() const;

  // The tiles of the list meeting r and not x, nearest to (cx, cy) first; ties keep their order.
  std::vector<std::uint64_t> tiles_meeting(const std::vector<std::uint64_t>& upper,
                                           const raster::Rect& r, const raster::Rect& x, double cx,
                                           double cy) const;
  // Appends u after the pending lower tiles its window meets (taken out of `lower`).
  void queue_upper_tile(std::uint64_t u, std::vector<std::uint64_t>& lower,
                        std::vector<ViewTile>& out) const;
};

// The layer windows of one queued tile, filled on the fill thread for a plan generation. On a
// device whose kernels run natively the fill thread composites the tile's window too, so that
// the interface thread only copies the tile out: `lanes` then holds the window's composite (and
// its K lane for CMYK), `shown` the display form of an upper Gray, Lab or CMYK tile.
struct TileFill {
  std::uint64_t generation = 0;
  ViewTile entry;
  CompositePlan uploads;
  bool failed = false;
  std::vector<Texture> lanes;
  std::optional<Texture> shown;
};

// Where the fill thread leaves its answers for the interface thread, in the order it filled them.
struct FillBox {
  std::mutex m;
  std::condition_variable answered;  // an answer came, or a request ended
  std::vector<TileFill> answers;
  std::size_t running = 0;  // requests out, taken by the fill thread in turn
  // The tiles of the requests out not answered yet, each with its plan generation.
  std::vector<std::pair<std::uint64_t, ViewTile>> asked;
  // The generation of the last plan that asked: fills of older ones are answered unworked.
  std::atomic<std::uint64_t> wanted{0};
};

// The document's composite state as the view uses it: the layer textures the passes read, and
// the view's own fields.
struct ViewState {
  CompositePlan plan;
  // The adjustment forms and scan tables of the last plan build, by layer index.
  PlanLists prepared;
  // Lower layers whose texture was retired, tracked by their tiles only.
  std::vector<TileTrack> pixel_splits, mask_splits, k_splits;
  // Layers cut to the current tile's window while streaming.
  CompositePlan tile_uploads;
  std::optional<std::uint64_t> tile_size_override;
  std::optional<raster::Rect> view_region;
  std::optional<std::uint64_t> key_view;
  std::uint64_t tiles_done = 0;
  std::uint64_t view_generation = 0;
  bool streaming = false;
  // While streaming, the layer windows of the next queued tiles are filled on the fill thread,
  // a few tiles ahead: a run composites only tiles whose windows have come back and returns
  // instead of waiting for the others, so the interface thread copies no layer pixels.
  bool fill_ahead = false;
  std::shared_ptr<FillBox> fills;  // made on first use; the fill thread holds it while it works
  std::vector<TileFill> filled;    // answers taken from the box, not composited yet
  std::vector<CompositePlan> spare_uploads;  // composited tiles' windows, for later fills
  // What the fill thread composites from, shared by the requests of one plan generation.
  std::shared_ptr<const document::DocumentContent> fill_source;
  std::shared_ptr<const PlanLists> fill_prepared;
  std::uint64_t fill_source_generation = 0;
  // Tiles the fill thread composited (a native-engine device only); never reset.
  std::uint64_t tiles_composited_ahead = 0;
  // The composite, its K lane and display image in half float where the device allows: for a
  // view that is only looked at (the reduced one), it halves the largest texture the view keeps.
  bool half_float = false;
  // The screen shows the composite's pixels in its pending tiles too, with nothing drawn under
  // them (the base behind a held stroke's region): a change drawn in full then starts from a
  // copy of the shown picture, not from whatever a pooled or set-aside texture held, which
  // showed as the checkerboard or an older picture until its tile was composited.
  bool keep_shown = false;
  std::optional<ViewComposite> current;

  // Empties the per-tile upload lists and the windows filled ahead.
  void release_tile_uploads();
  // After a finished run: lower layers unchanged for more than three generations give their
  // textures up and are only tracked from then on.
  void retire_lower_textures(const std::vector<document::Layer>& layers, std::uint64_t split);
};

// Drops the entries of lower layers (by id) unchanged for more than three generations from the
// list, keeping a tracking entry for each in `splits`.
void retire_textures(std::vector<LayerTexture>& list, std::vector<TileTrack>& splits,
                     const std::vector<std::uint64_t>& lower_ids, std::uint64_t generation);

// Ends the thread that fills (and on a native-engine device composites) the views' tile
// windows, and the screen thread, each after the task it is at: before the program's exit
// handlers take apart what that task uses. Tasks asked for later never run.
void stop_fill_thread();

// Runs `task` on the screen thread, which has a pool of its own (the canvas's renders of
// finished pictures, gpu::screen::HostRender), after the tasks posted before it; false once the
// thread is stopped.
bool post_screen_task(std::function<void()> task);

// Waits until the fill thread has answered a tile of the state's request or has none out, or
// until `until`: true when there is an answer to take (or nothing to wait for).
bool wait_for_fills(const ViewState& state, std::chrono::steady_clock::time_point until);

// Composites at most max(budget, 1) of the plan's pending tiles; the finished image once no tile
// is pending or deferred, none while some are.
std::expected<std::optional<ViewImage>, GpuError> document_view(ViewState& state, ViewPlan& plan,
                                                                std::uint64_t budget);

}  // namespace gpu::composite
