// The canvas: the view of the active document (zoom, pan, the canvas rectangle), the mapping
// between document pixels and screen points, the zoom and pan rules, the texture slots that bring
// a raster to the screen, and the per-frame canvas pass that draws the document with ImGui.
// Everything here runs on the UI thread. The view rules are plain functions of a CanvasView so
// that they can be checked without a window.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/build.hpp"
#include "document/mod.hpp"
#include "gpu/mod.hpp"
#include "gpu/screen.hpp"
#include "raster/mod.hpp"
#include "raster/pack.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace input {
struct Event;
}

namespace canvas {

struct Vec2 {
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// Screen rectangle in points: min corner, max corner.
struct Rect {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  float width() const { return x1 - x0; }
  float height() const { return y1 - y0; }
  Vec2 centre() const { return {(x0 + x1) * 0.5f, (y0 + y1) * 0.5f}; }
  bool contains(Vec2 p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
};

// Document size in pixels.
struct Size {
  std::uint64_t width = 0, height = 0;
};

// The view of the active document.
struct CanvasView {
  float zoom = 1.0f;              // screen points per image pixel
  float pixels_per_point = 1.0f;  // physical pixels per point, written by the UI pass each frame
  Vec2 pan;                       // image centre minus canvas centre, in points
  Rect canvas_rect;               // written by every canvas pass
  bool fit_requested = false;     // the next canvas pass fits the image
};

// Physical zoom steps, ascending; the four-digit values are meant as written.
inline constexpr std::array<float, 20> ZOOM_STEPS = {
    0.01f,   0.02f, 0.03f,   0.04f, 0.05f, 0.0625f, 0.0833f, 0.125f, 0.1667f, 0.25f,
    0.3333f, 0.5f,  0.6667f, 1.0f,  2.0f,  3.0f,    4.0f,    8.0f,   16.0f,   32.0f};
inline constexpr float FIT_MARGIN = 48.0f;
inline constexpr float FIT_MIN = 0.01f, FIT_MAX = 4.0f;
inline constexpr float RULER_STRIP = 18.0f;
inline constexpr float PARTS_THRESHOLD = 1.02f;
inline constexpr std::chrono::milliseconds BADGE_DELAY{900};
inline constexpr std::chrono::milliseconds BADGE_REPAINT{30};
inline constexpr float CHECKER_REPEAT = 16.0f;  // points per texture repeat: squares of 8 points
// The longest a frame waits for the render of a changed part of the view off its thread (a CPU
// device's), so as to show it at once; a later frame takes it up otherwise.
inline constexpr std::chrono::milliseconds PART_RENDER_WAIT{4};
// The longest it waits for a render of a view the last picture covers only in part (zoomed out).
inline constexpr std::chrono::milliseconds UNCOVERED_RENDER_WAIT{60};

// max(pixels per point, 0.5): the scale used for the limits and the pixel snap.
float snap_scale(float pixels_per_point);
// Nearest integer, halves away from zero.
float round_away(float x);

// Image top-left on screen, snapped to physical pixels; (+inf, +inf) without a document.
Vec2 image_top_left(const CanvasView& v, std::optional<Size> doc);
// Image position of a screen point (no rounding, no clamping) and its inverse.
Vec2 screen_to_image(Vec2 top_left, float zoom, Vec2 p);
Vec2 image_to_screen(Vec2 top_left, float zoom, Vec2 q);
// The centre of the physical pixel holding the screen point `p`: the point the view samples for
// that pixel, so the one whose image position names the pixel the user sees under the pointer.
Vec2 pixel_centre(Vec2 p, float pixels_per_point);

// Sets zoom and pan so that the image point under `p` stays there; zoom clamped to the limits.
void zoom_about(CanvasView& v, std::optional<Size> doc, float z, Vec2 p);
// Fit zoom of a document into the canvas rect (margin 48, limits 0.01..4; 1 for an empty canvas).
float fit_zoom(const Rect& canvas_rect, Size doc);
// Whether a canvas that changed size from `before` to its current rectangle fits the image
// again: the view was fitted to `before` (fit zoom, no pan), so it stays fitted and centred.
bool refit_on_resize(const CanvasView& v, const Rect& before, Size doc);
// Applies a pending fit request: zoom = fit zoom, pan = 0, request cleared.
void apply_fit(CanvasView& v, Size doc);
// Next physical zoom of the zoom-in and zoom-out commands.
float zoom_in_step(float physical);
float zoom_out_step(float physical);
void zoom_in(CanvasView& v, std::optional<Size> doc);
void zoom_out(CanvasView& v, std::optional<Size> doc);
void zoom_100(CanvasView& v, std::optional<Size> doc);

// Wheel and pinch of one frame while the canvas is hovered at `p`: zoom factor f (1 when none),
// smoothed scroll (dx, dy), command modifier.
void wheel(CanvasView& v, std::optional<Size> doc, Vec2 p, float f, Vec2 scroll, bool command);

// Long side in physical pixels for reduced previews: clamp(ppp * longer canvas side, 2560, 4096).
// Each canvas pass sets it as the process-wide reduced-copy limit (`reduced::set_limit`).
std::uint32_t preview_side_limit(float pixels_per_point, const Rect& canvas_rect);

// Hand replaces the current tool while space is held and no text field has the keyboard.
bool hand_override(bool space_down, bool text_focus);

// What part of the document is on screen.
struct VisibleView {
  bool visible = false;
  raster::Rect rect;  // image pixels, meaningful only when visible
  float physical_zoom = 0.0f;
};
VisibleView visible_view(const CanvasView& v, Vec2 top_left, Size doc);
// Stores the pass's view record into the document's; the shown raw develop key stays as the
// raw develop path leaves it.
void write_view_record(document::ViewRecord& out, const VisibleView& vis);

// A texture request region: one texel per physical pixel of the covered screen rectangle.
struct Region {
  std::uint64_t width = 0, height = 0;
  double sx = 0.0, sy = 0.0,
         step = 1.0;  // source position of texel (0, 0), source distance per texel
  friend bool operator==(const Region&, const Region&) = default;
};
// Whether the source area `outer` shows holds all of the one `inner` shows.
bool covers(const Region& outer, const Region& inner);
struct Placement {
  Region region;
  Rect screen;  // where the texture is painted, in points
};
// The region covering the overlap of canvas and image, rounded outward to physical pixels;
// none when they do not overlap. `scale` is source pixels per document pixel, `offset` the
// source's origin in document pixels.
std::optional<Placement> texture_placement(const CanvasView& v, Vec2 top_left, Size doc,
                                           double scale = 1.0, Vec2 offset = {});

// The image rectangle (points) cut to the physical pixels wholly inside it: the checkerboard
// stops there. A pixel the image covers in part is left to the frame behind: zoomed in the render
// leaves it transparent or paints it whole by its centre, zoomed out it paints it with the part
// of its area the image covers, and a checkerboard under either showed as a light seam along
// the edge of an opaque photo.
Rect whole_pixel_rect(const Rect& r, float pixels_per_point);

// Parts are used only strictly above 1.02 times the reduced copy's scale.
bool parts_zoom(float physical_zoom, float reduced_scale);
// Percentage shown by the progress badge: `touched` parts on screen, `pending` of them waiting.
int badge_percent(std::uint64_t touched, std::uint64_t pending);
// Part columns (or rows) a pixel span [a, b) touches.
std::uint64_t parts_touched(std::uint64_t a, std::uint64_t b, std::uint64_t part_size);

// The 2 x 2 checkerboard texels, RGBA rows.
std::array<std::uint8_t, 16> checker_texels();

// Where the opening preview (a w x h texture) lies: fitted inside the canvas minus 24 points a
// side, never scaled below 0.01, centred.
Rect opening_preview_rect(const Rect& canvas_rect, std::uint64_t w, std::uint64_t h);

// ---- texture slots ----

using GpuErrorKind = gpu::GpuError;

// Row pitch of a read-back buffer: rows padded to multiples of 256 bytes (4 bytes a texel).
std::uint64_t row_pitch(std::uint64_t width);
// Drops the padding of a read-back: width * height * 4 bytes remain, row by row.
std::vector<std::uint8_t> strip_padding(std::span<const std::uint8_t> padded, std::uint64_t width,
                                        std::uint64_t height);

// The three request bytes: gamut warning (0 off, 1 on; 2 marks a stored request invalid),
// adjustment display (the clipping view: 0 highlights, 1 shadows, 2 none), working space (255
// never matches).
struct Flags {
  std::uint8_t gamut = 0, adjust = 2, space = 0;
};

// A composite that lives on the device: its display texture (RGB of the working space), the
// stored colour and K lanes for channel views, and where it lies in its image.
struct GpuImage {
  std::shared_ptr<const gpu::Texture> display, colour, k;
  gpu::ContextRef context;
  Vec2 origin;         // the texture's first pixel, in pixels of the image it was composited from
  double scale = 1.0;  // those pixels per document pixel
  std::uint64_t key = 0;  // changes whenever the pixels do
  // When not 0: the image of that key with only the texels inside `changed` (of the display
  // texture) drawn again.
  std::uint64_t since = 0;
  std::vector<raster::Rect> changed{};
  // When not 0: the device's submission still writing tiles of the texture, which a render of
  // it waits for (a region's tiles are handed over as they are submitted).
  std::uint64_t written_by = 0;
};

// What changed in a slot's source since the request of key `since`: only the source texels
// inside `rects` (the region's source coordinates); everything else is as it was.
struct SourceChange {
  std::uint64_t since = 0;
  std::span<const raster::Rect> rects;
};

// The texels of a region that a change of the source inside `rects` can reach, through the
// screen's area mean or interpolation, as one rectangle of the region's texels; none when no
// texel can see them.
std::optional<raster::Rect> reached_texels(const Region& region,
                                           std::span<const raster::Rect> rects);

// What a slot shows: the colour composite, one colour channel of it in gray against white, or
// a coverage plane (a layer mask or an alpha channel) in gray.
struct SlotSource {
  const raster::RgbaRaster* colour = nullptr;
  std::optional<std::uint8_t> channel;  // with `colour` or `gpu`: that channel alone
  const raster::MaskRaster* plane = nullptr;
  const GpuImage* gpu = nullptr;
  // With `gpu`: its tiles not composited yet (image pixels, the pending ones), which a render
  // holds as the texture held them before; the screen draws the base there until a later render.
  std::span<const raster::Rect> unwritten{};
  SlotSource(const raster::RgbaRaster& r, std::optional<std::uint8_t> c = std::nullopt)
      : colour(&r), channel(c) {}
  SlotSource(const raster::MaskRaster& m) : plane(&m) {}
  SlotSource(const GpuImage& g, std::optional<std::uint8_t> c = std::nullopt)
      : channel(c), gpu(&g) {}
};

// The clipping views of the canvas (Flags::adjust) for a straight colour of the working space,
// as the screen kernel draws them: 0 (highlights) lights each channel that reaches 0.998 and
// leaves the rest black, so only what clips shows; 1 (shadows) lights each channel above 0.002,
// so only what blocks up stays dark. Opaque; a transparent pixel counts as black, NaN as 0.
// None for any other value (the picture as it is).
std::optional<std::array<std::uint8_t, 4>> clip_texel(const raster::Rgba& p, std::uint8_t clip);
// That view of 16-bit pixels of the working space, texel for texel, as 8-bit RGBA; none when
// `clip` asks for no clipping view.
std::optional<raster::ByteImage> clip_bytes(const raster::Rgba16Raster& pixels, std::uint8_t clip);

// The CPU render: nearest source pixel of each texel centre, dithered 8-bit sRGB, premultiplied
// by alpha as the GPU render gives it; the clipping view instead when the flags ask for one.
// Gray sources come out opaque, the byte of the gray value.
std::expected<raster::ByteImage, GpuErrorKind> cpu_screen_render(const SlotSource& source,
                                                                 const Region& region,
                                                                 const Flags& flags);

// The screen view of a texture region: output size, where its first pixel starts in source
// pixels and the source pixels per texel.
gpu::screen::ScreenView screen_view(const Region& region);
// The request bytes as the screen kernel takes them.
gpu::screen::ScreenOptions screen_options(const Flags& flags);

// Draws `source` (content key `key`) for the screen over a region into the state's view
// texture (Rgba8Unorm, sRGB, premultiplied) on the given context.
using GpuRender = std::function<std::expected<void, GpuErrorKind>(
    const gpu::ContextRef& c, gpu::screen::ScreenState& state, const SlotSource& source,
    std::uint64_t key, const Region& region, const Flags& flags)>;
// The screen kernel's render.
std::expected<void, GpuErrorKind> present_render(const gpu::ContextRef& c,
                                                 gpu::screen::ScreenState& state,
                                                 const SlotSource& source, std::uint64_t key,
                                                 const Region& region, const Flags& flags);
// The same for only the texels of `part` (all of them when none), each as the whole render
// draws it; the view texture's other texels keep what they held.
std::expected<void, GpuErrorKind> present_part_render(const gpu::ContextRef& c,
                                                      gpu::screen::ScreenState& state,
                                                      const SlotSource& source, std::uint64_t key,
                                                      const Region& region, const Flags& flags,
                                                      std::optional<raster::Rect> part);
// Copies an Rgba8Unorm texture into one staging buffer (rows row_pitch(width) apart), waits for
// the mapping and returns the rows without their padding.
std::expected<raster::ByteImage, GpuErrorKind> read_back_texture(gpu::GpuContext& c,
                                                                 const gpu::Texture& t);
// Render and read-back under the GPU's error scopes ("GPU: {}" logged for each error caught);
// a device lost on the way gets one more attempt on the current device, any other failure
// gives Failed. Without a device the context's error comes back.
std::expected<raster::ByteImage, GpuErrorKind> gpu_screen_render(
    gpu::screen::ScreenState& state, const SlotSource& source, std::uint64_t key,
    const Region& region, const Flags& flags, const GpuRender& render = present_render);

// What a slot's read-back path calls: 8-bit premultiplied RGBA rows of the region.
using ScreenRender = std::function<std::expected<raster::ByteImage, GpuErrorKind>(
    gpu::screen::ScreenState& state, const SlotSource& source, std::uint64_t key,
    const Region& region, const Flags& flags)>;
// The GPU render read back, or the CPU render on a machine with no device.
std::expected<raster::ByteImage, GpuErrorKind> screen_render(gpu::screen::ScreenState& state,
                                                             const SlotSource& source,
                                                             std::uint64_t key,
                                                             const Region& region,
                                                             const Flags& flags);
// The CPU render in a slot's shape (tests, and machines without a device).
std::expected<raster::ByteImage, GpuErrorKind> cpu_slot_render(gpu::screen::ScreenState& state,
                                                               const SlotSource& source,
                                                               std::uint64_t key,
                                                               const Region& region,
                                                               const Flags& flags);

struct SlotTexture {
  ui::TextureId id{};
  std::uint64_t width = 0, height = 0;
  // The texture coordinates of the image's far corner: the store may keep larger storage.
  float u1 = 1.0f, v1 = 1.0f;
};

// A slot's texture with the request it was rendered for: it may be older than the frame's
// request while a newer render is still on the device, so it is placed by its own region.
struct ShownTexture {
  SlotTexture texture;
  Region region;
  double scale = 1.0;  // source pixels per document pixel of that render
  Vec2 offset;         // and the source's origin
};
// Where a texture rendered for `region` (of a source at `scale` and `offset`) lies on screen
// with the image's top-left at `tl` and the given zoom, in points.
Rect region_screen(const Region& region, double scale, Vec2 offset, Vec2 tl, float zoom);

// A render whose copy to a staging buffer is still on the device.
struct PendingRead {
  std::shared_ptr<gpu::hal::Buffer> staging;
  std::shared_ptr<std::atomic<std::uint8_t>> state;  // 0 in flight, 1 mapped, 2 failed
  std::weak_ptr<gpu::GpuContext> context;
  std::uint64_t index = 0;  // the copy's submission
  std::uint64_t width = 0, height = 0;
  std::uint64_t key = 0;
  Region region;
  Flags flags;
  double scale = 1.0;
  Vec2 offset;
  std::optional<raster::Rect> part;  // the texels read back, when only they were rendered
  // Rendered and read on the screen thread instead (a device whose kernels run natively): the
  // rows come from here, and the slot's render state comes back with them.
  std::shared_ptr<gpu::screen::HostRender> host;
  std::vector<raster::Rect> unwritten;  // the source's (SlotSource::unwritten) as it started
};

// A texture rendered on the device the interface renderer draws with, handed to it without a
// read-back: one per slot, made from the application's renderer handle.
class DirectTarget {
 public:
  virtual ~DirectTarget() = default;
  // Renders into this slot's own texture and registers it with the renderer (or updates the
  // registration); the id the renderer draws it by.
  virtual std::expected<SlotTexture, GpuErrorKind> render(const SlotSource& source,
                                                          const Region& region,
                                                          const Flags& flags) = 0;
  // Unregisters the texture and drops the render state.
  virtual void release() = 0;
};

// Turns (source, key, region, flags) into a texture the toolkit can draw; renders again only
// when the request changes. With a direct target the texture goes to the renderer as it is;
// otherwise, or when that fails, it is read back and uploaded as the texture "canvas". Either
// way the texels are premultiplied: draw them with ui::image_premultiplied.
class TextureSlot {
 public:
  // `name` is the toolkit texture the read-back path uploads into; each slot has its own.
  explicit TextureSlot(std::string name = "canvas") : name_(std::move(name)) {}
  std::expected<SlotTexture, GpuErrorKind> update(ui::TextureStore& store, const SlotSource& source,
                                                  std::uint64_t key, const Region& region,
                                                  const Flags& flags,
                                                  const ScreenRender& render = screen_render);
  // The frame's path: never waits for the device, beyond a bounded while for a render on this
  // machine's processors of a part or of a view the last picture leaves partly empty. A changed
  // request is rendered and its copy submitted; the texture shown meanwhile is the last one the
  // device finished (none before the first). Later calls pick the finished copy up and start the
  // next request, one in flight at a time. Without a device the CPU render is done at once. With
  // `change`, a request that only differs from the shown one by it renders, reads back and uploads
  // only the texels the change reaches.
  std::expected<std::optional<ShownTexture>, GpuErrorKind> request(
      ui::TextureStore& store, const SlotSource& source, std::uint64_t key, const Region& region,
      const Flags& flags, double scale = 1.0, Vec2 offset = {},
      const SourceChange* change = nullptr);
  // A render is on the device: the caller asks for another frame to pick it up.
  bool waiting() const { return pending_.has_value(); }
  // Picks up a finished render without asking for another: a slot the frame no longer draws
  // from (the full-resolution region once the view fits again) is not left waiting for ever.
  void settle(ui::TextureStore& store);
  // Takes the renderer's direct path for this slot (until it fails as Unavailable or the slot
  // is cleared).
  void set_direct(std::unique_ptr<DirectTarget> target) { direct_ = std::move(target); }
  bool has_direct() const { return direct_ != nullptr; }
  // Drops the textures, the direct target and the stored request.
  void clear(ui::TextureStore& store);
  std::optional<SlotTexture> texture() const { return cpu_ ? cpu_ : direct_tex_; }
  // The source's tiles the shown texture was rendered without (SlotSource::unwritten). A render
  // still under way leaves the last one shown, whose cells the source has since written may
  // not be drawn from it: they read as the checkerboard or an older picture.
  std::span<const raster::Rect> unwritten() const { return unwritten_; }
  // Renders done so far (for the cache tests), and of them those of a part of the region.
  std::uint64_t renders() const { return renders_; }
  std::uint64_t part_renders() const { return part_renders_; }

 private:
  bool matches(std::uint64_t key, const Region& region, const Flags& flags) const;
  void remember(std::uint64_t key, const Region& region, const Flags& flags);
  std::expected<void, GpuErrorKind> start_read(const SlotSource& source, std::uint64_t key,
                                               const Region& region, const Flags& flags,
                                               double scale, Vec2 offset,
                                               std::optional<raster::Rect> part);
  // Follows the keys the slot is asked for: the change of each from the one before adds to
  // what changed since the last render, and any other key makes that unknown.
  void note_change(std::uint64_t key, const SourceChange* change);
  // The texels to render again for this request: only those the changes since the shown
  // render reach, when that render is of the same region, flags and placement.
  std::optional<raster::Rect> part_for(std::uint64_t key, const Region& region, const Flags& flags,
                                       double scale, Vec2 offset) const;
  std::expected<void, GpuErrorKind> finish_read(ui::TextureStore& store);
  // Hands rows to the store as this slot's texture, which may keep storage of the largest size;
  // none when the store made no texture of them (a renderer short of device memory answers with
  // a null id), so that the request is not taken for done and the next one renders it again.
  std::optional<SlotTexture> upload(ui::TextureStore& store, std::uint64_t width,
                                    std::uint64_t height, const std::uint8_t* rgba,
                                    std::uint64_t stride);
  std::optional<PendingRead> pending_;
  std::shared_ptr<gpu::hal::Buffer> spare_;  // the last staging buffer, used again when it fits
  std::weak_ptr<gpu::GpuContext> spare_context_;
  double scale_ = 1.0;
  Vec2 offset_;
  std::string name_;
  gpu::screen::ScreenState screen_;  // the render state of the read-back path
  bool host_failed_ = false;         // a render on the screen thread failed: the device's path
  std::optional<SlotTexture> cpu_, direct_tex_;
  std::unique_ptr<DirectTarget> direct_;
  std::uint64_t key_ = 0;
  Region region_;
  std::vector<raster::Rect> unwritten_;
  Flags flags_{2, 2, 255};  // invalid until the first success
  std::uint64_t renders_ = 0, part_renders_ = 0;
  // The last key asked for, and whether `changed_` holds everything that changed in the
  // source from the key of the last render started (`changes_from_`) to it.
  std::uint64_t asked_ = 0, changes_from_ = 0;
  bool changes_known_ = false;
  std::vector<raster::Rect> changed_;
};

// ---- the document's image ----

// The composite of a layer stack: a lone plain layer as it is, else on the GPU, else (no
// device, or the device failed) on the CPU.
std::expected<document::Composite, document::CompositeError> compose(
    const document::DocumentContent& doc);

// The active document's composite as the canvas shows it (RGB of the working space, straight
// alpha). It is made again when the document's view is dirty or another document is shown;
// each new composite takes a new generation, which keys the base texture.
struct ViewImage {
  std::optional<raster::RgbaRaster> composite;
  std::uint64_t document_id = 0;
  std::uint64_t generation = 0;
  // Composes when needed and clears the document's dirty flag; true when a composite was made.
  bool refresh(document::Document& doc, const document::Compositor& composer = compose);
};

// ---- the canvas pass ----

// ---- choosing what to draw ----

// One part of the view's part grid, in document pixels.
struct Part {
  raster::Rect rect;
  bool composed = false;
};
struct PartGrid {
  std::vector<Part> parts;
  std::uint64_t part_size = 0;
  raster::Rect extent;  // what the grid covers
};
// The parts not yet composed that meet the visible rect.
std::vector<raster::Rect> pending_parts(const PartGrid& grid, const raster::Rect& visible);
// Part columns times part rows that the visible rect touches, clipped to the grid's extent.
std::uint64_t touched_parts(const PartGrid& grid, const raster::Rect& visible);
// The visible rect without the pending parts, cut at their distinct edges into rectangles that
// no pending part covers.
std::vector<raster::Rect> uncovered(const raster::Rect& visible,
                                    const std::vector<raster::Rect>& pending);
// The cells the full-resolution region is drawn in: `covered` cut on a fixed grid of
// REGION_CELL document pixels, each grid cell less the pending rectangles it meets (uncovered's
// pieces), a cell left wholly pending standing as an empty rectangle at its corner. The grid
// keeps the cells of the tiles that did not change where they were in the list, so that a tile
// becoming pending or finishing changes only that cell's triangles in the draw list.
inline constexpr std::uint64_t REGION_CELL = 256;
std::vector<raster::Rect> region_cells(const raster::Rect& covered,
                                       const std::vector<raster::Rect>& pending);
// The cells the reduced base is drawn in under that region: `shown` (the visible image pixels)
// on the same grid, each cell whole, or an empty rectangle at its corner where the region draws
// all of it (the cell lies within `drawn` and meets no pending rectangle).
std::vector<raster::Rect> base_cells(const raster::Rect& shown, const raster::Rect& drawn,
                                     const std::vector<raster::Rect>& pending);
// The screen rectangle `s` less `hole`, as four bands (above, below, left and right of the
// hole), each of no area where there is nothing: a base cell the region draws part of is drawn
// only around that part, so that a see-through photo is never shown twice over, and every cell
// keeps four quads in the draw list whatever the region holds.
std::array<Rect, 4> outside(const Rect& s, const Rect& hole);

// What the canvas needs of the application for one frame.
struct Source {
  Size size;
  std::uint64_t document_id = 0;
  // The full composite with its generation's key and its origin in document pixels.
  const raster::RgbaRaster* composite = nullptr;
  std::uint64_t key = 0;  // the composite's generation
  Vec2 origin;
  // The reduced copy's composite, its key and scale (reduced pixels per document pixel).
  const raster::RgbaRaster* reduced = nullptr;
  std::uint64_t reduced_key = 0;  // the reduced composite's generation
  float reduced_scale = 1.0f;
  bool from_reduced = false;  // the view is composed from the reduced copy this frame
  bool fits_gpu = true;       // the device takes the document's width and height
  std::optional<PartGrid> grid;
  bool waits_release = false;  // full resolution waits for the pointer's release
  // The composites on the device, when the frame composes them there: the reduced base and the
  // full-resolution region over it, whose `gpu_pending` tiles are not drawn from it.
  std::optional<GpuImage> gpu_base, gpu_full;
  std::vector<raster::Rect> gpu_pending;
  // Instead of the composite: a layer mask or alpha channel in gray (no parts over it), or one
  // colour channel of whichever composite is shown.
  const raster::MaskRaster* mask = nullptr;
  double mask_scale = 1.0;  // the plane's pixels per image pixel: the reduced copy's is smaller
  std::optional<std::uint8_t> channel;
};

// Which channel the canvas shows: 0 the composite, 1 colour channel `index`, 2 the active
// layer's mask, 3 alpha channel `index`.
struct ChannelView {
  std::uint8_t kind = 0;
  std::uint64_t index = 0;
};
// The plane a mask or alpha view shows; none for the other views, for an active layer without
// a mask, or for an alpha channel that does not exist.
const raster::MaskRaster* viewed_mask(const document::DocumentContent& doc,
                                      const ChannelView& view);
// The plane a mask or alpha view shows and its pixels per image pixel: the full-size one, or the
// reduced copy's where the device takes no texture of the full one's size (`fits`).
struct ShownPlane {
  const raster::MaskRaster* plane = nullptr;
  double scale = 1.0;
};
ShownPlane shown_plane(const document::DocumentContent& full,
                       const document::DocumentContent& reduced, const ChannelView& view,
                       const std::function<bool(std::uint64_t, std::uint64_t)>& fits);
// The colour channel a channel view shows in a document of this mode; none for the other views
// and for channels beyond the mode's (the fourth, K, is a CMYK document's only).
std::optional<std::uint8_t> viewed_colour_channel(const ChannelView& view, std::uint8_t mode);
// Base texture keys: a mask by its content, composites by generation with the channel shown.
std::uint64_t mask_slot_key(const raster::MaskRaster& mask);
std::uint64_t composite_slot_key(std::uint64_t generation, std::uint64_t base,
                                 std::optional<std::uint8_t> channel);

// Which image the base texture shows, and the full-resolution parts over it.
struct ImageChoice {
  enum class Base : std::uint8_t { Reduced, Full, Last } base = Base::Last;
  bool parts_in_use = false;
  std::vector<raster::Rect> pending;  // pending visible parts while parts are in use
};
ImageChoice choose_image(const Source& doc, const VisibleView& vis);

// What the canvas's interactive area reported this frame.
struct Response {
  bool hovered = false, active = false;
  bool pressed = false;         // the area was pressed this frame
  bool double_clicked = false;  // with the primary button
  bool drag_start = false;      // a drag with the primary button passed the threshold
  bool drag_stop = false;       // the primary drag of the last frame ended in this one
  // The area held the pointer until this frame: the press that just ended was its own. A press
  // that closed a popup over the canvas was the popup's, and its release is no click here.
  bool let_go = false;
};

// Steps of other modules inside the pass. `input` is offered the frame's pointer event (made
// once, see canvas/input.hpp) before any gesture or tool and returns true when it took the
// frame; `overlay` paints over the image inside the canvas rect; `strips` paints over the whole
// panel (the ruler strips). `panel` is the area before the strips are taken off, `origin` the
// image top-left on screen.
struct PassSteps {
  std::function<bool(const input::Event&)> input;
  std::function<void(ImDrawList*, const Rect& canvas_rect, Vec2 origin, float zoom)> overlay;
  std::function<void(ImDrawList*, const Rect& panel, const Rect& canvas_rect, Vec2 origin,
                     float zoom)>
      strips;
  // After the input, before the image is drawn: the owner composes again what the input changed,
  // so that the frame shows it (the source handed to the pass is the owner's own).
  std::function<void()> after_input;
};

// Canvas state kept by the application between frames.
struct State {
  CanvasView view;
  TextureSlot base;
  std::optional<ui::TextureId> checker;
  std::optional<Rect> last_base_rect;
  std::uint64_t last_base_document = 0;        // whose picture the base texture holds
  std::optional<SlotTexture> opening_preview;  // texture "opening-preview" while a file opens
  std::optional<Vec2> pointer_image;  // image position of the pointer while it hovers the canvas
  std::optional<std::chrono::steady_clock::time_point> wait_start;
  TextureSlot parts{"canvas-parts"};  // the full composite under the composed parts
  VisibleView visible;                // the view record of the last pass
  bool rulers = false;
  // The full-screen view: the pass senses hover only (no wheel, pan, tool press or steps).
  bool view_only = false;
  PassSteps steps;
  bool was_dragging = false;  // the primary drag of the last pass had passed the threshold
  Flags flags;
  text::Lang lang = text::Lang::En;
};

// One canvas pass inside the current ImGui window (the central panel). `doc` is none without
// an open document (only the opening preview, dimmed, is shown then); `hand_tool` tells that the
// current tool is Hand (space held also pans).
void show(State& st, const Source* doc, ui::TextureStore& store, bool hand_tool = false);

}  // namespace canvas
