// The in-memory model of an open image: the document with its layer stack (groups, masks,
// K planes, raw sources), the layer records, blend-mode numbering, the layer-tree commands and
// the document's undo history with its snapshots.
//
// Documents belong to the UI thread. Background work gets copies of a DocumentContent (copying
// shares every pixel, mask and K-plane tile; nothing is written while shared), so the UI
// thread may keep editing while a job reads. Copying a Layer, RawSource or DocumentContent is
// the clone of the layer model: tiles and the raw decode slot are shared, everything else is
// copied by value.
//
// Implementation files beside mod.cpp in this folder: reduced.cpp (the reduced working copy),
// select.cpp (selection installation), history.cpp (restore, undo, redo), state.cpp (state
// queries) and pen.cpp (pen paths). Whole-document edits have their own headers: geom.hpp,
// build.hpp and invert.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "adjust/mod.hpp"
#include "camcolor/mod.hpp"
#include "develop/mod.hpp"
#include "history.hpp"
#include "raster/mod.hpp"
#include "scan/mod.hpp"
#include "select/gradmask.hpp"
#include "select/selection.hpp"

namespace raw {
struct RawImage;
}
namespace perspective {
struct PerspectiveRecord;
}

namespace document {

// Blend modes, listed in the single order used by the compositing kernels, painting, PSD blend keys
// and the "blend." UI keys. Pass-through is not in this list: it is a property of groups.
enum class BlendMode : std::uint8_t {
  Normal,
  Darken,
  Multiply,
  ColorBurn,
  LinearBurn,
  DarkerColor,
  Lighten,
  Screen,
  ColorDodge,
  LinearDodge,
  LighterColor,
  Overlay,
  SoftLight,
  HardLight,
  VividLight,
  LinearLight,
  PinLight,
  HardMix,
  Difference,
  Exclusion,
  Subtract,
  Divide,
  Hue,
  Saturation,
  Color,
  Luminosity,
};
inline constexpr std::size_t BLEND_MODE_COUNT = 26;

// The UI text key of a mode ("blend.normal" ... "blend.luminosity").
std::string_view blend_key(BlendMode mode);
// The mode with that number; none above 25.
std::optional<BlendMode> blend_from_number(std::uint8_t n);

// Colour modes as stored in a document.
inline constexpr std::uint8_t MODE_RGB = 0, MODE_GRAY = 1, MODE_LAB = 2, MODE_CMYK = 3;

// Layer content kinds.
struct Pixels {
  raster::Rgba16Raster raster;
};
struct Group {
  bool pass_through = true;  // blend with everything below as if not grouped
  bool collapsed = false;    // children hidden in the layers list
};
using LayerContent = std::variant<Pixels, adjust::Adjustments, Group>;

// The decode slot of a raw layer, shared by every copy of the layer.
struct DecodeSlot {
  std::shared_ptr<const raw::RawImage> image;  // the decoded raw image once available
  bool source_readable = true;                 // whether the raw file can still be read
  // The camera file for decoding it again: its bytes when they are kept in memory, else its
  // path and the fingerprint recorded when the layer was made (a changed file is refused).
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::optional<std::filesystem::path> path;
  std::string fingerprint;
};

// Key values of RawSource::key besides real develop keys. The field is unsigned; these are
// the two's-complement -1 and -2.
inline constexpr std::uint64_t NO_DEVELOP_KEY = ~std::uint64_t{0};
inline constexpr std::uint64_t PLACEHOLDER_KEY = ~std::uint64_t{0} - 1;  // pixels put in by history

struct RawSource {
  std::string name;  // the raw file's name
  bool missing = false;
  std::shared_ptr<DecodeSlot> decode;
  develop::Develop develop;               // with its local masks
  bool scan_attached = false;             // developed as a scanned negative
  std::uint64_t key = NO_DEVELOP_KEY;     // develop result the layer's pixels show
  std::vector<develop::GeomOp> geometry;  // geometry edits since opening, in order
  // Size of the photo the geometry and the masks are expressed in; 0 unknown. A crop fixes the
  // document's size whatever the photo's, so the height is not found from the document.
  std::uint64_t full_width = 0, full_height = 0;
  // The shot description of the raw file (camera, lens, exposure, the white it recorded), kept
  // so that a saved document still carries it when the raw file cannot be read.
  camcolor::AsShot shot;
};

struct Layer {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> parent;  // enclosing group's id
  std::string name;
  LayerContent content;
  std::vector<gradmask::MaskWindow> windows;
  std::optional<raster::MaskRaster> mask;
  std::optional<raster::Rgba16Raster> k_plane;  // CMYK black as 1 - K in the colour lanes
  std::optional<scan::Scan> scan;
  std::optional<RawSource> raw;
  float opacity = 1.0f;
  bool visible = true;
  bool mask_enabled = true;
  bool clipped = false;
  bool scan_shown = true;
  BlendMode blend = BlendMode::Normal;

  bool is_pixels() const { return std::holds_alternative<Pixels>(content); }
  bool is_group() const { return std::holds_alternative<Group>(content); }
  bool is_adjustment() const { return std::holds_alternative<adjust::Adjustments>(content); }
  raster::Rgba16Raster* pixels() {
    auto* p = std::get_if<Pixels>(&content);
    return p ? &p->raster : nullptr;
  }
  const raster::Rgba16Raster* pixels() const {
    const auto* p = std::get_if<Pixels>(&content);
    return p ? &p->raster : nullptr;
  }
  // The K plane of a pixel layer in a CMYK document, made when missing (or of another size) as
  // no black ink with the pixels' alpha; tiles shared among pixel slots stay shared. None for a
  // layer without pixels.
  raster::Rgba16Raster* ensure_k_plane();
};

struct ImageResource {
  std::uint16_t id = 0;
  std::string name;
  std::vector<std::uint8_t> data;
};

// A saved alpha channel.
struct Channel {
  std::string name;
  raster::MaskRaster coverage;
};

// The layer stack of a document, also the form handed to background jobs and compositing.
struct DocumentContent {
  std::shared_ptr<const std::vector<ImageResource>> resources;
  std::vector<Layer> layers;  // bottom to top; a group's subtree lies directly below it
  std::vector<Channel> channels;
  std::uint64_t width = 0, height = 0;
  std::uint64_t active = 0;  // may equal layers.size() when there is no layer
  std::uint64_t next_layer_id = 1;
  // The perspective edit's record with the image size it was made for; geometry edits drop it.
  std::shared_ptr<const perspective::PerspectiveRecord> perspective;
  std::uint8_t space = 0;  // working space number
  std::uint8_t mode = MODE_RGB;
  float scale = 1.0f;  // 1 for the full-resolution stack
  // The adjustment layer whose grade selection is shown in place of its result, by id.
  std::optional<std::uint64_t> grade_selection_layer;

  const Layer* active_layer() const { return active < layers.size() ? &layers[active] : nullptr; }
  Layer* active_layer() { return active < layers.size() ? &layers[active] : nullptr; }
  // Index of the first layer with that id.
  std::optional<std::size_t> index_of(std::uint64_t id) const;
};

// The selection as a shape description with its inverted flag.
using SelectionPart = selection::SelectionPart;

// A point of a pen path: a handle equal to its anchor is no handle, so a point with both
// handles on its anchor is a corner.
struct PenPoint {
  std::array<float, 2> anchor{}, in{}, out{};
  // Moves the anchor with both handles.
  void translate(float dx, float dy);
  friend bool operator==(const PenPoint&, const PenPoint&) = default;
};
struct PenPath {
  std::vector<PenPoint> points;
  bool closed = false;
  // The path as a polyline in image pixels: the first anchor, then each segment cut by
  // bezier::flatten_cubic at `tolerance`; a closed path of several points also comes back
  // towards its start without repeating the first anchor. Empty without points.
  std::vector<std::array<float, 2>> flatten(float tolerance) const;
  friend bool operator==(const PenPath&, const PenPath&) = default;
};

// PSD channel depth choice of a document.
inline constexpr std::uint8_t PSD_DEPTH_8 = 0, PSD_DEPTH_16 = 1, PSD_DEPTH_UNSET = 2;

// What an undo step restores.
struct DocumentSnapshot {
  DocumentContent image;
  std::vector<PenPath> pen_paths;
  std::optional<SelectionPart> selection;
  bool editing_mask = false;
  std::uint8_t psd_depth = PSD_DEPTH_UNSET;
};

using History = history::History<DocumentSnapshot>;
using HistoryEntry = history::Entry<DocumentSnapshot>;

// saved_serial of a document that has never been saved (the unsigned -1).
inline constexpr std::uint64_t NEVER_SAVED = ~std::uint64_t{0};
// Documents larger than this many pixels are handled as large.
inline constexpr std::uint64_t LARGE_PIXELS = 39'999'999;

// The tiles a layer's rasters held, kept as references so that their identities stay taken.
struct TileLists {
  std::optional<std::vector<raster::Tile<raster::Rgba16>>> pixels;
  std::optional<std::vector<raster::Tile<std::uint16_t>>> mask;
  std::optional<std::vector<raster::Tile<raster::Rgba16>>> k_plane;
  // Same presence, same counts, every tile the same reference.
  friend bool operator==(const TileLists&, const TileLists&) = default;
};
// Which full-size tiles a reduced layer was made from, and the reduced tiles made.
struct TileRecord {
  TileLists full, reduced;
};

// The current tile lists of a layer: pixels of a pixel layer, mask and K plane when present.
TileLists tile_lists(const Layer& l);

// Closed outline paths in image pixels.
using Outline = std::vector<selection::Path>;

// The develop state last handed to the catalogue and the sidecar writer.
struct StoredDevelop {
  develop::Develop develop;
  std::uint64_t width = 0, height = 0;
  std::vector<develop::GeomOp> geometry;  // a flip or a half turn keeps the size
};

// What the canvas showed in its last pass, read by the next view composition.
struct ViewRecord {
  bool visible = false;                    // the image and the canvas overlap
  raster::Rect visible_rect;               // in image pixels; meaningless while not visible
  float zoom = 0.0f;                       // physical zoom: screen pixels per image pixel
  std::optional<std::uint64_t> shown_key;  // raw develop key of the image drawn last
};

// The sizes a selection's masks are made for: the document's and its reduced copy's.
struct SelectionSizes {
  std::uint64_t width = 0, height = 0;
  std::uint64_t reduced_width = 0, reduced_height = 0;
  float reduced_scale = 1.0f;
  friend bool operator==(const SelectionSizes&, const SelectionSizes&) = default;
};
// A selection with what its installation makes of it, made ahead for given sizes: a gesture's
// thread builds it so that the interface thread only puts it in place. None deselects.
struct SelectionBuild {
  std::optional<SelectionPart> shape;
  SelectionSizes sizes;
  std::optional<raster::MaskRaster> full, reduced;
  Outline outline;
};

// A tool's mark on the reduced copy's layer whose rasters hold only the view's blocks
// (document/sampled.hpp): the layer, its rasters' keys when marked, and the copy's sample at the
// blocks' step that the tool's worker made.
struct SampledCopy;
struct ViewPartMark {
  std::uint64_t layer_id = 0, key = 0;
  std::shared_ptr<const SampledCopy> sample;
};

struct Document {
  DocumentContent content;             // full resolution
  DocumentContent reduced;             // the reduced working copy; reduced.scale is its factor
  std::uint64_t reduced_limit = 2560;  // longest side the reduced copy may have, fixed at creation
  std::unordered_map<std::uint64_t, TileRecord> tile_baseline;  // by layer id
  std::vector<std::vector<raster::Tile<std::uint16_t>>> channel_baseline;
  History history;
  std::optional<SelectionPart> selection;
  std::optional<raster::MaskRaster> selection_mask;          // full size
  std::optional<raster::MaskRaster> reduced_selection_mask;  // reduced size
  Outline selection_outline;
  // The selection replaced last, with what its installation made of it, while the document is
  // not large: an undo or redo that puts it back takes its masks instead of building them again
  // in its frame (a feathered lasso's take 0.1 s a step at 24 MP).
  std::optional<SelectionBuild> replaced_selection;
  std::optional<std::filesystem::path> file_path;  // the file the document was opened from
  std::optional<std::filesystem::path> save_path;  // where it was saved as PSD
  bool sidecar_failed = false;
  std::optional<StoredDevelop> stored_develop;
  std::uint8_t psd_depth = PSD_DEPTH_UNSET;
  bool changed = false;
  std::vector<PenPath> pen_paths;
  // The layers panel's multi-selection, in the order its layers were added to it, no id twice:
  // a Ctrl-click that takes the active layer out makes the last one added active.
  std::vector<std::uint64_t> selected_ids;
  std::uint64_t id = 0;
  std::string title;
  std::uint64_t saved_serial = NEVER_SAVED;
  std::optional<std::filesystem::path> recovery_path;  // this document's crash-recovery copy
  bool editing_mask = false;
  bool view_dirty = true;
  ViewRecord view;
  std::optional<ViewPartMark> view_part;
  bool thumbnails_dirty = true;
  bool large = false;
};

// A newly opened document: history with its hooks and the process-wide budget, saved serial 0,
// the reduced copy in step. `given` is a reduced copy already made of this content (the open
// worker makes one on its own thread): it is kept as it is, and its size fixes the document's
// limit, so that the interface thread does not scale the image a second time. Without one, the
// copy is made here at the process-wide limit. Layers of a given copy that do not match the
// content are made again.
Document make_document(std::uint64_t id, std::string title, DocumentContent content,
                       std::optional<DocumentContent> given = std::nullopt);

// ---- raw develop keys ----------------------------------------------------------------------

// The key of the develop result that a raw layer would get for a colour mode, working space and
// size; it covers the develop record, its masks and the geometry list. Raw decoding installs
// it once at start-up; until then held keys are left as they are.
using DevelopKeyFn =
    std::function<std::uint64_t(const RawSource&, std::uint8_t mode, std::uint8_t space,
                                std::uint64_t width, std::uint64_t height)>;
void set_develop_key(DevelopKeyFn fn);
std::optional<std::uint64_t> develop_key(const RawSource& raw, std::uint8_t mode,
                                         std::uint8_t space, std::uint64_t width,
                                         std::uint64_t height);

// The layer with that id (and its reduced mirror) keeps its pixels and loses its raw source: from
// now on it is an ordinary image layer. False when no such layer has a raw source.
bool drop_raw_source(Document& doc, std::uint64_t layer_id);

// ---- layer records -------------------------------------------------------------------------

// Half-open index range [start, end) of a root layer and its subtree.
struct Range {
  std::size_t start = 0, end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// Builds a layer (next id, the active layer's parent, default flags) and inserts it just above
// the active layer, making it active; returns its index.
std::size_t add_layer(DocumentContent& content, std::string name, LayerContent kind);

// Lowest index of a group's subtree; any other layer, or an index past the end, gives itself.
std::size_t group_start(std::span<const Layer> layers, std::size_t index);

// One entry of a composite's run list: a layer, or a group with the runs of its subtree. Both
// composites (CPU and GPU) walk the same list, so it lives with the layer stack.
struct LayerRun {
  std::size_t index = 0;
  bool group = false;
  std::vector<LayerRun> children;
};

// The run list of the half-open layer range [first, end); a group whose subtree reaches below
// the range keeps only its children inside it.
std::vector<LayerRun> layer_ranges(const DocumentContent& doc, std::size_t first, std::size_t end);

// Every image a composite reads at document coordinates has the document's size; adjustment
// layers are not checked.
bool sizes_match(const DocumentContent& doc);

// The selected ids resolved into ranges, one per selected root that lies in no other selected
// group, ascending.
std::vector<Range> selected_roots(std::span<const Layer> layers,
                                  std::span<const std::uint64_t> ids);

// The ids a layer command acts on: the multi-selection when it holds the active layer, else the
// active layer alone (nothing without an active layer).
std::vector<std::uint64_t> selected_layer_ids(const Document& doc);

// A copy of the layer cut to a rectangle whose left and top are multiples of 256, for the
// compositor: pixels and mask cut, a K plane cut on pixel layers and shared whole otherwise.
Layer composite_input(const Layer& layer, const raster::Rect& r);

// ---- layer-tree commands (on `content`; every one but copy_layers and set_windows ends with
// the bookkeeping: reduced copy refreshed, editing_mask settled, view and thumbnails dirty) ----

void new_layer(Document& doc, std::string name);
void new_group(Document& doc, std::string name);
void new_adjustment_layer(Document& doc, std::string name);
// An adjustment layer with the default record and a white mask of the document size, added
// above the active layer and made active; no bookkeeping. Returns its index.
std::size_t add_adjustment_layer(Document& doc, std::string name);
void group_selected(Document& doc, std::span<const std::uint64_t> ids, std::string name);
void ungroup(Document& doc);
void toggle_clip(Document& doc);
void toggle_mask(Document& doc);
void add_mask(Document& doc);
void move_layer(Document& doc, bool up);
// Copies the selected layers with their subtrees just above themselves; returns the root
// copies' ids, topmost range first.
std::vector<std::uint64_t> copy_layers(Document& doc, std::span<const std::uint64_t> ids,
                                       std::string_view suffix);

// Renders shape windows into a mask of a size at a scale; none for an empty list.
using WindowRenderer = std::function<std::optional<raster::MaskRaster>(
    std::span<const gradmask::MaskWindow>, std::uint64_t width, std::uint64_t height, float scale)>;
// The renderer of shape windows the program's own editing uses.
std::optional<raster::MaskRaster> render_windows(std::span<const gradmask::MaskWindow> windows,
                                                 std::uint64_t width, std::uint64_t height,
                                                 float scale);
// Replaces the active layer's windows: the reduced copy's mask is rendered at once, the full
// mask only with rebuild_full.
void set_windows(Document& doc, std::vector<gradmask::MaskWindow> windows, bool rebuild_full,
                 const WindowRenderer& render);

// ---- the reduced working copy ------------------------------------------------------------------
// Unchanged layers keep their reduced rasters, layers with up to a quarter of their tiles
// changed are patched, others come from the process-wide cache or are scaled again. Tile
// identity is the only change test.

// Brings the reduced copy in step with `content`; rebuilds it whole when its size, scale, mode
// or working space no longer match.
void refresh_reduced(Document& doc);
// Rebuilds the reduced copy (and the reduced selection mask) at the size rule's size.
void rescale_reduced(Document& doc);
// Records which full-size tiles every reduced layer and channel was made from.
void layer_tile_changes(Document& doc);
// The part of the reduced copy the canvas shows (the view record's), at about one sample per
// screen pixel: blocks of the power of two nearest to the reduced pixels a screen pixel spans.
// None when the canvas has not shown the document yet.
std::optional<raster::Window> reduced_view_window(const Document& doc);
// Forces the edit target by the active layer's kind: a layer without pixels edits its mask, a
// pixel layer without a mask its pixels.
void force_edit_target(Document& doc);
// The bookkeeping that ends a layer command.
void finish_command(Document& doc);

// ---- insertion and reordering -----------------------------------------------------------------

// Converts a layer from (mode, space) to (mode, space) of another document.
using LayerConverter = std::function<void(Layer&, std::uint8_t from_mode, std::uint8_t from_space,
                                          std::uint8_t to_mode, std::uint8_t to_space)>;

// Inserts copies of foreign layers (bottom to top) above the active layer with fresh ids, their
// group links remapped, converted to the document's mode and space when they differ (through
// `convert`, by default document::convert_layer) and centred on the document's size; the
// topmost becomes active.
void insert_layers(Document& doc, std::span<const Layer> layers, std::uint8_t mode,
                   std::uint8_t space, const LayerConverter& convert = {});

struct StepTarget {
  std::uint64_t active_id = 0;
  bool below = false;
  std::uint64_t target_id = 0;
  friend bool operator==(const StepTarget&, const StepTarget&) = default;
};
// Where one step up or down takes the active layer; none at the ends of the stack.
std::optional<StepTarget> step_target(const DocumentContent& content, bool up);

enum class ReorderMode : std::uint8_t { Above = 0, Below = 1, Into = 2 };
// Whether the layers may be moved there: the target exists, Into needs a group, something is
// moved, and the target is neither moved nor inside a moved group.
bool can_move_layers(std::span<const Layer> layers, std::span<const std::uint64_t> ids,
                     ReorderMode mode, std::uint64_t target_id);
// Moves the listed layers with their subtrees above, below or into the target; false (and no
// change) when can_move_layers says no.
bool reorder_layers(DocumentContent& content, std::span<const std::uint64_t> ids, ReorderMode mode,
                    std::uint64_t target_id);

// ---- selection installation
// ----------------------------------------------------------------------

// Installs a selection (none deselects) with its full-size mask, its reduced mask and its
// outline, built in parallel, or taken from the replaced selection when that is the same shape
// at the document's sizes. Records no history.
void set_selection(Document& doc, std::optional<SelectionPart> shape);

SelectionSizes selection_sizes(const Document& doc);

// What set_selection would make of the shape at those sizes; any thread, its parallel loops on
// the calling thread's pool.
SelectionBuild build_selection(std::optional<SelectionPart> shape, const SelectionSizes& sizes);
// Installs a selection built ahead, as set_selection would the same shape; one built for other
// sizes than the document's has now is built again here. The selection it replaces becomes the
// document's replaced selection when its masks are of the document's sizes and the document is
// not large. Records no history.
void install_selection(Document& doc, SelectionBuild built);
// Rebuilds only the reduced mask, after the reduced copy changed size or scale.
void rebuild_reduced_selection(Document& doc);

// ---- history snapshots ------------------------------------------------------------------------

DocumentSnapshot snapshot(const Document& doc);
// Calls the visitor once per tile reference of an image part: every pixel and K-plane tile
// (512 KiB), mask and channel tile (128 KiB).
void visit_tiles(const DocumentContent& image, const history::TileVisitor& visit);
// The history's measure: visit_tiles of the snapshot's image.
void visit_snapshot_tiles(const DocumentSnapshot& snap, const history::TileVisitor& visit);
// The history's push hook: raw layers that can be developed again keep only a placeholder.
void shrink_snapshot(DocumentSnapshot& snap);

// Puts a snapshot back: raw placeholder layers take their compatible current twin's pixels and
// key (else key 0, to be developed again), the reduced copy follows, and the selection is
// installed again unless it and every size are unchanged.
void restore(Document& doc, DocumentSnapshot snap);
// One step back or forward; nothing happens when the list is empty.
void undo(Document& doc);
void redo(Document& doc);

// ---- state queries -----------------------------------------------------------------------------

// Whether closing would lose work. A document that is exactly the raw file it was opened from
// (one plain visible layer developed from that file, ProPhoto RGB, no channels, never saved as
// PSD, sidecar written) keeps its settings in the catalogue and needs no saving.
bool has_unsaved_changes(const Document& doc);

// The develop state of the raw file the document was opened from.
struct RawDevelopState {
  develop::Develop develop;
  std::uint64_t width = 0, height = 0;
  std::vector<develop::GeomOp> geometry;
};
std::optional<RawDevelopState> own_raw_develop(const Document& doc);

// What the catalogue and the sidecar store for a raw layer.
struct DevelopEntry {
  std::string source;  // the raw source's identifying bytes (its file name)
  std::string text;
  develop::Develop develop;
  std::uint64_t width = 0, height = 0;
  std::uint64_t reserved = 0;
};
// The develop state of a raw source as the catalogue and the sidecar writer take it: copies of
// its name and develop record (masks included), an empty note, and the two values the caller's
// layer carries (its developed size). Later changes of the source do not reach the entry.
DevelopEntry develop_record(const RawSource& raw, std::uint64_t width, std::uint64_t height);
// Strips the raw source from the first layer (bottom up) with that id; false when no layer has
// the id or it carried none. A raw layer turned into an image keeps its pixels this way.
bool take_raw_source(std::vector<Layer>& layers, std::uint64_t id);

// The file path and entry to write when the own raw file's develop state differs from the one
// last stored; none otherwise.
std::optional<std::pair<std::filesystem::path, DevelopEntry>> develop_changed_since_stored(
    const Document& doc);
void mark_develop_stored(Document& doc, const DevelopEntry& entry);

bool is_layer_selected(const Document& doc, std::uint64_t id);
// Whether the Move tool moves whole layers rather than selected pixels.
bool moves_whole_layers(const Document& doc);
// The raw layer develop commands act on: the active one, else the lowest with a present file.
std::optional<std::uint64_t> develop_target_layer(const Document& doc);

// Pixel memory in bytes, each tile counted once per `seen` set (shared across documents).
struct PixelMemory {
  std::uint64_t documents = 0, reduced_copies = 0, history = 0;
  friend bool operator==(const PixelMemory&, const PixelMemory&) = default;
};
PixelMemory pixel_memory(const Document& doc, std::unordered_set<std::uint64_t>& seen);

}  // namespace document
