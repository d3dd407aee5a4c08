// The decisions of the side panel's layers block and histogram, kept apart from their drawing so
// that they are tested without a window: the block's height rule, the histogram's scale and
// clipping warnings, the blend list and the blend and opacity edits of the active layer, the
// layer thumbnails, which rows are shown and what a click, a rename or a drop does.
// UI thread only (the histogram, the thumbnail size helpers and make_thumbs may run on any
// thread).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/blendlist.hpp"
#include "app/state.hpp"
#include "document/mod.hpp"
#include "hooks.hpp"
#include "raster/pack.hpp"
#include "ui/widgets.hpp"

namespace panels {

// ---------------------------------------------------------------------------------------------
// [SECTION] State of the side panel, owned beside the App by the window's content

// A histogram of the active document's composite: red, green, blue, luminosity.
using Histogram = std::array<std::array<std::uint32_t, 256>, 4>;

// Where a raw develop card was drawn last frame, so that the rows below can be kept in place
// when it goes away.
struct DevelopCard {
  bool shown = false;
  std::uint64_t document = 0;
  float height = 0.0f;
  // How far the card's rows reached past its inner right edge in the last frame (0 or less:
  // every row inside the card).
  float overhang = 0.0f;
};

// The texture of a layer's pixels (part 0) or mask (part 1), keyed by (layer id, part).
using ThumbKey = std::pair<std::uint64_t, std::uint8_t>;
struct Thumb {
  ui::TextureId texture = nullptr;
  std::uint64_t width = 0, height = 0;
  std::uint64_t stamp = 0;  // of the content the texture was made from
};
struct LayerThumbs {
  // Put before every texture name in the store: texture names are the store's keys, and two
  // documents may hold layers of the same id.
  std::string prefix;
  std::map<ThumbKey, Thumb> textures;
};

// A layer part's thumbnail made away from the store: its key, the stamp of the content it shows
// and its display bytes.
struct ThumbImage {
  ThumbKey key;
  std::uint64_t stamp = 0;
  raster::ByteImage image;
};
// What a rebuild of a document's thumbnails found: the images that changed, and every layer
// part the document still has (the textures of the others go).
struct ThumbBatch {
  std::vector<ThumbImage> images;
  std::set<ThumbKey> present;
};

// Makes the shown document's layer thumbnails on a worker, so that no frame resizes a layer: a
// frame asks with a copy of the reduced copy (sharing its tiles) and a later frame puts the
// answer into the store. Meanwhile the panel keeps the textures it has. One rebuild runs at a
// time; an answer for a document edited since it was asked for is dropped and asked again.
class ThumbJobs {
 public:
  // Starts a detached worker thread; false when it could not start.
  using Spawner = hooks::Spawner;
  // The program's named worker threads, and a repaint of the window when an answer is in.
  ThumbJobs();
  ThumbJobs(Spawner spawn, std::function<void()> answered);
  // Once per frame with the shown document: applies a finished answer to `thumbs` (by document
  // id), then starts a rebuild when `doc` asks for one, none runs and `may_start` holds. True
  // while a rebuild runs.
  bool frame(document::Document& doc, std::map<std::uint64_t, LayerThumbs>& thumbs,
             ui::TextureStore& store, bool may_start);

 private:
  struct Answer {
    std::uint64_t document = 0;
    ThumbBatch batch;
  };
  struct Shared {
    std::mutex m;
    std::optional<Answer> answer;
  };
  Spawner spawn_;
  std::function<void()> answered_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool running_ = false;
  // Documents whose answer came while another was shown: they ask again once shown.
  std::set<std::uint64_t> owed_;
};

// One drawn layer row: its rectangle in screen points and what a drop on it may do.
struct LayerRowHit {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint64_t id = 0;
  bool is_group = false;
  bool open_group = false;
};

struct Rename {
  std::uint64_t id = 0;
  std::string text;
};

struct SideState {
  std::uint8_t layers_tab = 0;  // 0 layers, 1 channels
  std::optional<std::vector<std::uint64_t>> dragged_layers;
  // The document the dragged layers are of: ids repeat across documents, so the drag ends when
  // another document comes to the front (a tab switch while the button is held), and no new one
  // starts before the button is released (the other document's row of the same id is the
  // pressed item now).
  std::uint64_t dragged_from = 0;
  bool drag_ended = false;
  float side_scroll = 0.0f;
  DevelopCard develop_card;
  std::optional<Histogram> histogram;
  std::optional<Rename> renaming;
  bool rename_focus = false;
  std::map<std::uint64_t, LayerThumbs> thumbs;  // by document id
  ThumbJobs thumb_jobs;
  // Documents whose side panel shows the film-scan panel of the active layer.
  std::set<std::uint64_t> scan_panel;
  std::uint8_t clip_view = 2;  // 0 highlights, 1 shadows, 2 none; read by the canvas
  // Where the last frame drew the rows and the opacity slider's row (screen points).
  std::vector<LayerRowHit> row_hits;
  std::array<float, 4> opacity_row{};
};

// ---------------------------------------------------------------------------------------------
// [SECTION] Block height

inline constexpr float LAYERS_MIN_H = 246.0f, LAYERS_FOLDED_H = 50.0f;
// The tallest the block may be in an area of that height.
float layers_max_height(float available);
// The block's height: folded, chosen with the grip, or automatic from the row count.
float layers_block_height(bool folded, float layers_h, std::size_t rows, float max_h);
// Rows the block sizes itself for: the layers, or on the channels tab the four colour rows, the
// active layer's mask and the alpha channels.
std::size_t layers_row_count(std::uint8_t tab, const document::Document* doc);
// The height chosen by a grip drag of `dy` points (up is negative, and makes the block taller).
float grip_height(float block_h, float dy, float max_h);

// ---------------------------------------------------------------------------------------------
// [SECTION] Histogram

// The largest count over bins 1 to 254 of the four histograms, at least 1: the end bins hold
// every clipped pixel and would flatten the rest of the curve.
std::uint32_t histogram_peak(const Histogram& h);
// Bar height for a count: the square root lifts small counts into view.
float histogram_bar(std::uint32_t count, std::uint32_t peak, float height);
struct Clipping {
  std::array<bool, 3> dark{}, light{};
  bool any_dark() const { return dark[0] || dark[1] || dark[2]; }
  bool any_light() const { return light[0] || light[1] || light[2]; }
};
// A channel clips when more than one counted pixel in 2000 sits in its end bin.
Clipping histogram_clipping(const Histogram& h);
// The warning triangle's colour for one side.
std::array<std::uint8_t, 3> clip_triangle_color(const std::array<bool, 3>& clips);

// ---------------------------------------------------------------------------------------------
// [SECTION] Blend list and the strip of the active layer

inline constexpr std::uint8_t NOT_A_GROUP = 2;

// What the strip shows for the active layer.
struct StripValues {
  float opacity = 100.0f;  // percent
  std::uint8_t blend = 0;  // BlendMode number, 255 pass-through
  std::uint8_t group = NOT_A_GROUP;
};
StripValues strip_values(const app::App& app);
// The chosen blend differs from the shown one (255 equals only 255).
bool blend_changed(std::uint8_t shown, std::uint8_t chosen);
// Applies a changed blend: one "h.blend" step first, then the group's pass-through or the mode.
void apply_blend(app::App& app, std::uint8_t chosen);
// The opacity slider's value after the slider ran; a change (NaN included) pushes "h.opacity"
// once per gesture.
void apply_opacity(app::App& app, float before, float value);

// ---------------------------------------------------------------------------------------------
// [SECTION] Thumbnails

inline constexpr float THUMB_SIDE = 76.0f;
struct ThumbSize {
  std::uint64_t width = 1, height = 1;
  friend bool operator==(const ThumbSize&, const ThumbSize&) = default;
};
ThumbSize thumb_size(std::uint64_t width, std::uint64_t height);
// The part of every stamp that changes with the colour mode, working space and thumbnail size.
std::uint64_t thumb_key(std::uint8_t mode, std::uint8_t space, ThumbSize size);
// The stamps of the textures a document's thumbnails hold.
std::map<ThumbKey, std::uint64_t> thumb_stamps(const LayerThumbs& thumbs);
// Makes the thumbnails of the reduced copy's layer parts whose stamp (from tile identities)
// differs from `known`; unchanged parts are not resized again. Any thread.
ThumbBatch make_thumbs(const document::DocumentContent& reduced,
                       const std::map<ThumbKey, std::uint64_t>& known);
// Puts a batch's images into the store and releases the textures of parts no longer there.
// Returns how many textures were written.
std::size_t apply_thumbs(LayerThumbs& thumbs, ThumbBatch batch, ui::TextureStore& store);

// The texture name of a layer part: "thumb-{id}" or "mask-{id}".
std::string thumb_name(std::uint64_t id, std::uint8_t part);

// ---------------------------------------------------------------------------------------------
// [SECTION] Rows

// The nesting of a document's layers, worked out once for a frame's rows in time linear in the
// layers: looked up by id for each ancestor of each row, a file of 16,000 nested groups cost
// rows x depth x layers a frame and froze the window.
struct LayerTree {
  explicit LayerTree(std::span<const document::Layer> layers);
  // The indices of the rows to show, top of the stack first: layers under a collapsed group are
  // hidden.
  std::vector<std::size_t> rows;
  // By index: the number of ancestor groups, and whether the layer and every ancestor are
  // visible.
  std::vector<std::size_t> depth;
  std::vector<std::uint8_t> shown;
};

// LayerTree(layers).rows.
std::vector<std::size_t> visible_layer_rows(std::span<const document::Layer> layers);
// Clipped, and not starting (with its group contents) at the bottom of the list.
bool clipped_with_base(std::span<const document::Layer> layers, std::size_t index);
// The group has children and is not collapsed.
bool open_group(std::span<const document::Layer> layers, std::size_t index);
// The subtitle under a layer's name; empty when there is none.
std::string layer_subtitle(const document::Layer& l, text::Lang lang);
// The active layer becomes `index`, in the full stack and its reduced mirror.
void set_active(document::Document& doc, std::size_t index);

struct ClickMods {
  bool shift = false, ctrl = false;
};
// A click on a row or row part (target 0 pixels, 1 mask), with the selection modifiers.
void click_layer(app::App& app, SideState& st, std::uint64_t id, std::size_t index,
                 std::uint8_t target, ClickMods mods);
// The row's layer becomes the only selected and active one unless it is already selected (the
// context menu's entries act on it then).
void make_row_current(app::App& app, std::uint64_t id, std::size_t index);
// Renames a layer; false when there is no such layer.
bool set_layer_name(app::App& app, std::uint64_t id, std::string name);

// The film-conversion sub-row below a pixel layer that carries a film conversion.
inline constexpr float FILM_ROW_H = 28.0f;
// Whether the layer at `index` gets a film-conversion sub-row.
bool has_film_row(std::span<const document::Layer> layers, std::size_t index);
// The sub-row is the current one: its layer is active and the film-scan panel is open.
bool film_row_current(const document::Document& doc, const SideState& st, std::size_t index);
// A primary click on the sub-row: the layer alone is selected and active, its pixels are the edit
// target and the side panel shows its film-scan panel.
void click_film_row(app::App& app, SideState& st, std::uint64_t id, std::size_t index);
// The sub-row's eye: one "scan.h.visibility" step, then the conversion is shown or hidden.
void toggle_film_shown(app::App& app, std::uint64_t id);
// An entry of the sub-row's menu: the row's layer becomes the only selected and active one with
// its film-scan panel open, then the command runs on it.
void run_film_row_command(app::App& app, app::Ui& ui, SideState& st, std::uint64_t id,
                          std::size_t index, command::Command cmd);

// One frame of a rename field.
struct RenameFrame {
  bool focus_frame = false;  // the field takes the focus this frame
  bool escape = false;       // an Escape press arrived this frame
  bool lost_focus = false;   // the field lost the keyboard focus this frame
};
// Applies a rename frame: Escape cancels before a loss of focus commits; the trimmed name is
// stored with one "h.rename" step when it is not empty and differs.
void rename_step(app::App& app, SideState& st, const RenameFrame& f);

// ---------------------------------------------------------------------------------------------
// [SECTION] Drag and drop

struct DropTarget {
  document::ReorderMode position = document::ReorderMode::Above;
  std::uint64_t target = 0;
  LayerRowHit hit;  // the rectangle the indicator uses
};
// The target under the pointer's y; `in_list` is false when the pointer is outside the list's
// visible area; `rows_end` is the top of the area after the rows.
std::optional<DropTarget> drop_target(std::span<const LayerRowHit> hits, float y, bool in_list,
                                      float rows_end, const document::Document* doc);
// The drop: one "h.layer.move" step and the move, when the target is still valid.
bool drop_layers(app::App& app, std::span<const std::uint64_t> ids, const DropTarget& t);

}  // namespace panels
