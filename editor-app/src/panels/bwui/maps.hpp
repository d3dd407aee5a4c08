// The black-and-white work on the photo itself: the families map (which mixer control moves
// each place), the zone map (the print in its eleven zone greys) and the drags on the photo that
// move a mixer control or a zone. This header holds the pure rules: per-pixel functions that the
// canvas runs on the thread pool (each writes only its own output element) and the drag
// reducers; bwui_canvas.cpp wires them to the pointer and the screen.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "bw/mod.hpp"
#include "panels/bwui/mod.hpp"
#include "panels/bwui/types.hpp"
#include "raster/mod.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace bwui {

// [SECTION] the families map

// Hue bins of the map's lookups: bin b stands for the hue b / 2 degrees.
inline constexpr std::size_t HUE_BINS = 720;

// One control shown alone: its colour and how much of the curve it makes in each hue bin.
struct FamilyHighlight {
  ui::Color color{};
  std::array<float, HUE_BINS> share{};
};
struct FamilyTables {
  std::array<ui::Color, 8> palette{};           // the eight families' colours
  std::array<std::uint8_t, HUE_BINS> family{};  // the family whose hue is nearest to each bin
  std::optional<FamilyHighlight> highlight;
};
// The tables for a record; with `control` the map shows that band or free point alone.
FamilyTables family_tables(const bw::Bw& b, std::optional<MixOwner> control);
// The control the map shows alone: the one dragged on the photo, else the panel's hovered
// control while it is current (up to two frames old).
std::optional<MixOwner> map_control(const app::App& app, std::uint64_t frame);

// An 8-bit channel multiplied by an 8-bit alpha, rounded.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t alpha);

struct OverlaySize {
  std::uint64_t width = 1, height = 1;
  double scale = 1.0;  // overlay pixels per document pixel
};
// At most 768 px on the document's longer side.
OverlaySize families_size(std::uint64_t doc_width, std::uint64_t doc_height);

struct FamiliesInput {
  std::uint64_t width = 1;  // overlay pixels per row
  double scale = 1.0;       // overlay pixels per document pixel
  // Document point -> point of the decoded photo, none off it.
  std::function<std::optional<std::array<double, 2>>(double, double)> to_source;
  std::span<const std::array<float, 2>> hue;  // (relative chroma, hue) of the sample
  std::uint64_t hue_width = 0, hue_height = 0;
  std::uint64_t source_width = 0, source_height = 0;
  float reach = 0;
  const FamilyTables* tables = nullptr;
};
// Overlay pixel n as premultiplied RGBA8.
std::array<std::uint8_t, 4> families_pixel(std::size_t n, const FamiliesInput& in);

// What the canvas keeps of the families map between frames: the sample's hue image and the
// overlay, each rebuilt only when the hash of its inputs changes.
struct FamiliesCache {
  std::uint64_t hue_key = 0;
  std::vector<std::array<float, 2>> hue;
  std::uint64_t key = 0;
  bool built = false;
  OverlaySize size;
  std::vector<std::uint8_t> rgba;  // premultiplied
};
struct FamiliesRequest {
  const HueFrame* sample = nullptr;
  const bw::Bw* bw = nullptr;
  std::optional<MixOwner> control;
  OverlaySize size;
  std::uint64_t geometry_key = 0;  // what `to_source` depends on
  std::function<std::optional<std::array<double, 2>>(double, double)> to_source;
};
std::uint64_t families_key(const FamiliesRequest& r);
// Brings the overlay up to date; true when it was rebuilt.
bool update_families(FamiliesCache& cache, const FamiliesRequest& r);

// [SECTION] the zone map

// The lightness plane's size for a raster: at most 1024 px on its longer side.
OverlaySize plane_size(std::uint64_t width, std::uint64_t height);

// The fixed luminance weights of the lightness readings (ProPhoto's Y row, rounded).
inline constexpr std::array<float, 3> LUMA_WEIGHTS = {0.28804f, 0.711874f, 0.000086f};
// The linear value of each 16-bit code in a working space's transfer; made once per space.
std::span<const float> linear_table(std::uint8_t space);
// How a colour mode's stored channels give linear luminance: each channel's 16-bit code through
// `table`, then weighted. RGB (and CMYK's composite) decode by the working space's transfer with
// the fixed weights; Gray stores Y^(1/2.2) in every channel and Lab L/100 in the first, so their
// tables give Y itself and only the first channel counts.
struct LinearCodes {
  std::span<const float> table;  // 65536 entries
  std::array<float, 3> weights = LUMA_WEIGHTS;
};
LinearCodes linear_codes(std::uint8_t space, std::uint8_t mode);

struct BoxSource {
  std::uint64_t width = 1, height = 1;  // of the plane
  const raster::Rgba16Raster* raster = nullptr;
  std::span<const float> table;  // 65536 entries
  std::array<float, 3> weights = LUMA_WEIGHTS;
};
// Cell n of the plane: L* of the mean luminance of the source pixels under it.
float box_luminance(std::size_t n, const BoxSource& in);

struct PlaneView {
  std::uint64_t width = 1;  // output pixels per row
  double ox = 0, oy = 0;    // plane point of the first output pixel's corner
  double sx = 1, sy = 1;    // plane pixels per output pixel
  std::span<const float> plane;
  std::uint64_t plane_width = 1, plane_height = 1;
};
// Output pixel n: the plain mean of the plane pixels it covers, or bilinear when magnified.
float box_average(std::size_t n, const PlaneView& in);

// The lightness plane of the active layer and its resampling to the view, each kept with the
// key it was made for.
struct ZoneCache {
  std::uint64_t plane_key = 0;
  bool planned = false;
  OverlaySize plane_size;
  std::vector<float> plane;
  std::uint64_t view_key = 0;
  bool viewed = false;
  std::uint64_t view_width = 0, view_height = 0;
  std::vector<float> view;
};
// The plane's key: the raster's tiles (a develop or an edit replaces them), size, space and mode.
std::uint64_t plane_key(const raster::Rgba16Raster& r, std::uint8_t space, std::uint8_t mode);
// Both true when rebuilt. `view` gives the output width, origin and step; its plane is filled in.
bool update_plane(ZoneCache& cache, const raster::Rgba16Raster& r, std::uint8_t space,
                  std::uint8_t mode);
bool update_view(ZoneCache& cache, PlaneView view, std::uint64_t height);
// The plane's lightness at a document point of a document `doc_width` wide; none off the plane.
std::optional<float> plane_lightness(const ZoneCache& cache, std::uint64_t doc_width,
                                     std::uint64_t doc_height, float x, float y);

// The screen map's size for a visible part of the photo `width` x `height` points wide on a
// display of `pixels_per_point`: one cell per screen pixel, scaled down uniformly to at most
// 1,600,000 cells.
OverlaySize screen_map_size(float width, float height, float pixels_per_point);
// The spot meter's reading of a lightness: "Zone V · L* 52".
std::string meter_label(text::Lang lang, float lstar);
// The greys of zones 0..X as the display shows them.
std::array<ui::Color, 11> zone_greys();
// The zone the map picks out: the panel's hovered zone while current, else the canvas's.
std::optional<std::size_t> highlighted_zone(const app::App& app, std::uint64_t frame);
// Opaque RGBA8 of each lightness: its zone's grey, the highlighted zone in the accent colour.
std::vector<std::uint8_t> zone_colors(std::span<const float> lstar,
                                      std::optional<std::size_t> highlight);

// [SECTION] the drags on the photo

// Screen points of upward movement per step: 2 per mixer unit, 100 per zone.
inline constexpr float MIX_POINTS_PER_UNIT = 2.0f;
inline constexpr float ZONE_POINTS = 100.0f;

// A press on a colour of hue `hue` and relative chroma `chroma`: none where the mixer does not
// move that colour (reach weight 0.05 or less), else what the drag moves.
std::optional<BwPhotoDrag> start_mix_drag(const bw::Bw& b, float hue, float chroma, float press_y);
// The drag with the pointer at `pointer_y`; true when the record changed. A pending point joins
// the curve once its amount moves.
bool mix_drag_to(bw::Bw& b, BwPhotoDrag& drag, float pointer_y);

// Where a place of print lightness `lstar` sits on the zone scale before the zones moved it
// (0..100): the zone curve inverted by bisection.
float nominal_lightness(const bw::Bw& b, float lstar);
BwPhotoPress zone_press(const bw::Bw& b, float lstar, float press_y);
// The press dragged to `pointer_y`: the two zones around the place share the change, the nearer
// one more; true when the record changed.
bool zone_drag_to(bw::Bw& b, const BwPhotoPress& press, float pointer_y);

// [SECTION] the canvas's side

// The pointer on the canvas this frame, for the drags on the photo.
struct PhotoPointer {
  std::optional<std::array<float, 2>> point;  // document point, none off the photo
  float y = 0;                                // screen y
  bool pressed = false;                       // the primary button went down this frame
  bool down = false;                          // and is held
};
// A press, drag or release in a pick mode: starts, moves or ends the state's `photo_drag` or
// `photo_press`, storing each changed record with the raw panel's history label (one step per
// gesture). True when it took the frame. Without `hue` the mixer reads the layer's sample.
bool photo_input(app::App& app, const PhotoPointer& p, const HueSample* hue = nullptr);

// The labels of the drags on the photo: a zone drag reads where the tone sat before the drag and
// sits now ("Zone V  L* 50 → 56"); a mixer drag the point's hue and amount ("180°  +12") or the
// family's ("Reds  −8"). None while nothing is dragged.
std::optional<std::string> zone_drag_label(text::Lang lang, const bw::Bw& now,
                                           const BwPhotoPress& press);
std::optional<std::string> mix_drag_label(text::Lang lang, const bw::Bw& b,
                                          const BwPhotoDrag& drag);
// Whether the label written in frame `label_frame` shows in `frame`: in that frame and the next,
// with the zone map on, or with a drag mode on the active RAW layer (not with the Hand, and the
// mixer's only on a colour photo unless the zone map is on).
bool label_shown(const app::App& app, std::uint64_t label_frame, std::uint64_t frame);
// The active layer of the active document is a RAW layer whose file is there and whose develop
// has given it pixels, its pixels (not its mask) being edited: the maps and drags work on it.
const document::Layer* developed_raw_layer(const app::App& app);

// The maps' pixels and textures between frames.
struct MapsCache {
  FamiliesCache families;
  std::optional<ui::TextureId> families_texture;
  ZoneCache zones;
  std::optional<ui::TextureId> zones_texture;
  bool zones_coloured = false;
  std::optional<std::size_t> coloured_zone;
};
// Draws the families map or the zone map over the document at `origin` and `zoom` while its
// switch is on, within the canvas rect `clip` (x0, y0, x1, y1); drops what is off. With the zone
// map shown and no zone pick, hovering `pointer` (a document point) reads the map's plane.
void draw_maps(app::App& app, MapsCache& cache, ui::TextureStore* store, ImDrawList* dl,
               std::array<float, 4> clip, float origin_x, float origin_y, float zoom,
               std::optional<std::array<float, 2>> pointer, std::uint64_t frame);

}  // namespace bwui
