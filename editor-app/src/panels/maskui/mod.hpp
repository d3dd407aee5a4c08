// The local masks of a raw develop as the window edits them: the masks list under the develop
// sliders, drawing and reshaping masks on the canvas, the mask commands and Escape, and the red
// overlay that shows where a mask acts. The editing rules are plain functions on a mask list and
// the mask state (app/maskstate.hpp), so they are tested without a window; the panel and the canvas
// input apply them. UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "app/maskstate.hpp"
#include "develop/mod.hpp"
#include "text.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace document {
struct RawSource;
}  // namespace document
namespace shell {
class TextureStore;
}  // namespace shell
struct ImDrawList;

namespace maskui {

class Planes;
using rawmask::Mask;
using rawmask::Part;
using rawmask::Point;

inline constexpr std::size_t MAX_STROKES = 4096;
inline constexpr std::size_t MAX_POINTS = 20000;
// As many masks, and parts of a mask, as the develop text reads back: one more was written,
// then dropped at the next reading, its part joining the last mask kept.
inline constexpr std::size_t MAX_MASKS = develop::MAX_MASKS;
inline constexpr std::size_t MAX_PARTS = develop::MAX_PARTS;

// [SECTION] shapes and handles

// All fifteen corrections exactly 0.
bool is_neutral(const Mask& m);
// The name the list shows: the mask's own, or "Mask {n}" (1-based) when empty or blank.
std::string shown_name(const Mask& m, std::size_t index, text::Lang lang);

// A new shape from a drag from s to q: linear a = s, b = q; radial centred on s with radii
// |q − s| (at least 0.001); brush without strokes.
Part from_drag(std::uint8_t kind, Point s, Point q);
Part new_brush();
// A mask with just this part: unnamed, amount 1, no corrections, on.
Mask with_part(Part p);
// A click's shape of the usual size, moved so that its handle 0 lands on p; w and h are the
// source's size in mask units.
Part click_shape(std::uint8_t kind, Point p, float w, float h);

// (handle index, point) of a part, in the order the canvas draws and picks them.
std::vector<std::pair<std::uint8_t, Point>> part_handles(const Part& p);
// The shape after dragging handle h from s to q, starting from the shape at the drag's start.
rawmask::Shape drag_handle(const rawmask::Shape& at_start, std::uint8_t h, Point s, Point q);

// Appends points from the stroke's last point towards q, spaced by max(0.1 r, 1e-5), the last
// exactly q; none for a shorter move; at most MAX_POINTS in all. True when points were added.
bool extend_stroke(rawmask::Stroke& s, Point q);

// [SECTION] list edits

// Commands 90 to 92 and the new-mask buttons: arm a new shape of this kind, or disarm.
void toggle_draw(State& st, std::uint8_t kind);
// Hide all (remembering the on flags) or show all (restoring them when they still fit), on the
// raw layer `owner` (document id, layer id): flags remembered on another layer are not used.
void hide_all(std::vector<Mask>& list, State& st, std::pair<std::uint64_t, std::uint64_t> owner);
void show_all(std::vector<Mask>& list, State& st, std::pair<std::uint64_t, std::uint64_t> owner);
void delete_mask(std::vector<Mask>& list, State& st, std::size_t d);
void duplicate_mask(std::vector<Mask>& list, State& st, std::size_t p);
// The renamed text, trimmed; kept out when blank or equal to the shown name.
void rename_mask(std::vector<Mask>& list, std::size_t k, std::string_view text, text::Lang lang);

// A press with the brush armed: the target part (a new mask or part unless erasing) gets a new
// stroke of one point; none when nothing can be painted (erasing with no target, 4096 strokes,
// or a new mask or part past MAX_MASKS or MAX_PARTS).
std::optional<StrokeAt> begin_stroke(std::vector<Mask>& list, State& st, Point p, bool erase);
// A linear or radial part placed by the armed drawing: a new mask, or a new part of the selected
// mask with the drawing mode; selects it and disarms. Returns (mask, part); none, disarmed with
// nothing placed, past MAX_MASKS or MAX_PARTS.
std::optional<std::pair<std::size_t, std::size_t>> place_shape(std::vector<Mask>& list, State& st,
                                                               Part part);

// Escape for masks: disarm drawing first, else let go of the selected mask (when `active`).
void take_overlay_request(State& st, bool active);

// An add-shape menu entry: arm a shape of `kind` to join the selected mask with `mode`.
void arm_add_shape(State& st, std::uint8_t kind, std::uint8_t mode);
// Removes part i of the mask (never its last part; its strokes go with it) and keeps the part
// selection inside the list. False when nothing was removed.
bool delete_part(Mask& m, State& st, std::size_t i);
// All fifteen corrections back to 0; shapes, amount, name and on flag stay.
void reset_corrections(Mask& m);

// [SECTION] handles on the canvas

// A handle the canvas shows and picks: which mask and part it moves, and where it is.
struct HandleAt {
  std::size_t mask = 0, part = 0;
  std::uint8_t handle = 0;
  Point at{};
  bool of_selected_part = false;
};
// Every handle of the selected part (clamped to the last part), handle 0 of the selected mask's
// other parts and of the first part of each other mask.
std::vector<HandleAt> pickable_handles(std::span<const Mask> list, std::size_t selected,
                                       std::size_t part_selected);
// A mask point on the screen, none where the layer's geometry cannot carry it there.
using ToScreen = std::function<std::optional<std::array<float, 2>>(Point)>;
// The nearest handle at most 10 screen pixels from the pointer; handles of the selected part
// count 2 pixels nearer, so they win near ties; of two at the same distance the first wins.
std::optional<HandleAt> pick_part(std::array<float, 2> pointer, std::span<const Mask> list,
                                  std::size_t selected, std::size_t part_selected,
                                  const ToScreen& to_screen);

// What the canvas draws of the chosen mask and the others, in drawing order, in screen points:
// the outlines of the chosen mask's parts, their handles (with the connector line to kinds 3
// and 6), then a marker for every other mask. Colours are premultiplied RGBA8 (grey g at alpha
// g is white at alpha g). Points that do not map to the screen are left out, so no mark holds
// a point that is not finite.
struct Mark {
  enum class Kind : std::uint8_t { Line, Disc, Ring };
  Kind kind = Kind::Line;
  std::vector<std::array<float, 2>> points;  // a line's points; a disc's or ring's centre
  float radius = 0.0f;                       // discs and rings
  float width = 1.0f;                        // lines and rings
  std::array<std::uint8_t, 4> colour{};
  bool halo = false;    // drawn over a 3-point black line at alpha 110
  bool dashed = false;  // dashes of 5 points, gaps of 4
};
// The marks of `list` with mask `chosen` and its part `part` (clamped to the last part).
std::vector<Mark> mask_marks(std::span<const Mask> list, std::size_t chosen, std::size_t part,
                             const ToScreen& to_screen);

// [SECTION] overlay

// The overlay's size for a document: at most 768 on its longer side, in 32-bit floats.
struct OverlaySize {
  std::uint32_t width = 1, height = 1;
  float scale = 1.0f;
};
OverlaySize overlay_size(std::uint64_t doc_width, std::uint64_t doc_height);
// The premultiplied red of a coverage: (235, 45, 45) at alpha round(c · 150), as RGBA8 bytes.
std::array<std::uint8_t, 4> overlay_color(float coverage);

// The cache key of an overlay: the shown mask's parts (a brush by the identity of its shared
// stroke list, which an edit always replaces, so thousands of points are not hashed every frame),
// the layer's geometry operations themselves, the source and document sizes and the identity of
// the coverage plane (0 without one). The caller keeps the keyed stroke lists alive with the
// cached image, so that an address cannot be reused by another list while the key stands.
std::uint64_t overlay_key(const Mask& m, std::span<const develop::GeomOp> geometry,
                          std::uint64_t source_width, std::uint64_t source_height,
                          std::uint64_t doc_width, std::uint64_t doc_height,
                          std::uint64_t plane_id);

// A coverage plane made by the GPU develop: width x height values over the source.
struct CoveragePlane {
  std::uint64_t width = 0, height = 0;
  std::span<const float> values;
};
// Overlay pixel n of an overlay w wide at scale s: the document point mapped to source pixels
// by `to_source` (none: not covered), then the plane sampled bilinearly, or the mask's own
// coverage rule without one.
std::array<std::uint8_t, 4> overlay_pixel(
    std::size_t n, std::uint32_t w, float s,
    const std::function<std::optional<std::array<float, 2>>(float, float)>& to_source,
    std::uint64_t source_width, std::uint64_t source_height, const Mask& mask,
    const CoveragePlane* plane);

// [SECTION] the window

// Draws the masks list and edits the masks of `edited` (the active raw layer's develop copy);
// `mono`: the source is a monochrome sensor (no filter slider in a black-and-white develop).
void masks_panel(app::App& app, app::Ui& ui, develop::Develop& edited, bool mono = false);
// Whether a mask is selected on an editable raw layer (Escape then goes to the masks).
bool overlay_active(const app::App& app);
// Runs a mask command (90 to 93).
void run_command(app::App& app, std::uint8_t command);
// The brush keys (185 to 188) while the brush mask is chosen on an editable raw layer: the mask
// brush's size ÷ or × 1.18 (0.0005 to 0.6) and softness ∓ 0.1 (0 to 1). False, with nothing
// changed, for any other command or state.
bool brush_step(app::App& app, command::Command c);
// Escape goes to the masks while one is armed or selected; a name being edited takes it alone
// (its field ends the renaming). True when the masks took it.
bool escape(app::App& app);
// Another tab became the active one: the selection, the armed shape, the name being edited, the
// flags remembered by hide-all and the drag or stroke under way all belong to the photo that was
// active, whose mask indices mean other masks (or none) in the new one. The brush settings stay.
void drop_document_state(app::App& app);

// A document point of the raw layer as a mask point: back through the layer's geometry to the
// source (width x height), divided by its longer side; none where the geometry has no inverse.
std::optional<Point> doc_to_mask_point(const document::RawSource& raw, std::uint64_t width,
                                       std::uint64_t height, float x, float y);
// Installs a new mask list in the active raw layer's develop under "h.raw.mask" (one history
// step per gesture).
void store_masks(app::App& app, std::vector<Mask> list);
// The canvas pointer for the masks, before any tool: drawing, painting and dragging handles,
// with the pointer's shape over the canvas (`hovered`). True when the masks took the pointer
// this frame.
bool canvas_input(app::App& app, bool hovered, bool pressed, bool drag_start, bool clicked,
                  float origin_x, float origin_y, float zoom);
// Paints the shown mask in red over the document area (hovered row, else the selected mask
// while its overlay is asked for, dragged or still neutral).
// A mask with brush parts is shown from its GPU coverage plane, asked of `planes` (none: no
// overlay for it).
void draw_overlay(app::App& app, ImDrawList* dl, shell::TextureStore* store, float origin_x,
                  float origin_y, float zoom, Planes* planes);
// Draws the chosen mask's outlines and handles and the other masks' markers (`mask_marks`),
// clipped to the image, and, while brushing, the brush cursor around `pointer` (screen points;
// none while the pointer is off the canvas or the brush is being sized).
void draw_handles(app::App& app, ImDrawList* dl, float origin_x, float origin_y, float zoom,
                  std::optional<std::array<float, 2>> pointer);

}  // namespace maskui
