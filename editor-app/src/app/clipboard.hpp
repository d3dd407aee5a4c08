// Cut, copy and paste through the system clipboard: what a copy takes from the document and how
// it is rendered to 8-bit sRGB, the copy's end once the clipboard has the picture (the copy
// origin, a cut's delete), and what a paste makes of the clipboard's image or file list.
//
// Everything here runs on the interface thread except `render_rgba8`, which a large copy or one
// that must develop RAW layers runs on the "operation" thread on owned copies. The clipboard
// itself is opened on the interface thread for each operation; its writer thread answers
// through a channel that `poll` reads once a frame.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "color.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "gpu/develop/full.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"
#include "raster/pack.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace clipboard {

// Document-pixel rectangle of the most recent copy that succeeded.
struct CopyOrigin {
  std::uint64_t width = 0, height = 0, x = 0, y = 0;
  friend bool operator==(const CopyOrigin&, const CopyOrigin&) = default;
};

// ---- copying ----

// The rectangle a copy takes of a W x H document: the whole image without a selection or with
// an inverted one, else the selection's bounds rounded outwards and cut to the image; none when
// that is empty.
std::optional<raster::Rect> copy_rect(std::uint64_t width, std::uint64_t height,
                                      const std::optional<document::SelectionPart>& selection);

// What the render is given.
struct CopySource {
  enum class Kind : std::uint8_t {
    Merged,        // the document's composite: `content`
    Layer,         // the active layer's pixels: `pixels`, `k_plane`, `layer_mask`
    DevelopLayer,  // layer `layer_index` of `content` once its RAW layers are developed
  } kind = Kind::Layer;
  raster::Rect rect;  // ends exclusive, inside the document
  color::ColorMode mode = color::ColorMode::Rgb;
  color::WorkingSpace space = color::WorkingSpace::Srgb;
  std::optional<raster::MaskRaster> selection;  // full-size coverage, tiles shared
  // Merged and DevelopLayer.
  std::shared_ptr<const document::DocumentContent> content;
  std::size_t layer_index = 0;
  bool develop = false;  // RAW layers to develop at full size first
  std::vector<gpu::develop::HeldDecode> held;
  // Layer.
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> k_plane;
  std::optional<raster::MaskRaster> layer_mask;
};

// The services a render uses: the GPU ones in the program, CPU ones in tests.
struct RenderServices {
  document::Compositor composite;
  std::function<std::expected<void, io::FileError>(document::DocumentContent&,
                                                   std::span<const gpu::develop::HeldDecode>)>
      develop;
};
// The program's: the GPU composite and the full-size RAW develop.
RenderServices gpu_services();
// The App's: its composite hook and the full-size RAW develop.
RenderServices services_of(const app::App& app);

// The copied rectangle as straight 8-bit RGBA in sRGB (alpha times the layer mask and the
// selection's coverage); none when a develop or the composite fails, or the layer to render is
// missing or holds no pixels.
std::optional<raster::ByteImage> render_rgba8(const CopySource& source,
                                              const RenderServices& services);

// True when what the layer displays is the develop of the settings it has now, as a copy takes
// them: the photo, so pixels of the fringe view are not current. Out-of-range layers and layers
// without a RAW source give false; a RAW source that is not a pixel layer gives true; for a RAW
// pixel layer, the answer is whether its settings' key (for the document's mode and space, the
// view off) equals the key of what is shown.
bool raw_layer_current(const document::DocumentContent& content, std::size_t index);

// What a copy's render hands back to the interface thread.
struct CopyResult {
  std::uint64_t doc_id = 0;
  raster::Rect rect;
  std::optional<raster::ByteImage> pixels;  // none: the render failed
  bool cut = false;
};

// Puts the rendered pixels on the clipboard. The text for the user when that failed at once
// (the render failed, the clipboard could not be opened); nothing otherwise, and the outcome of
// the clipboard's writer is taken in by `poll`: the copy origin and a cut's delete on success,
// the failure toast otherwise.
std::optional<std::string> finish_copy(app::App& app, std::uint64_t doc_id, raster::Rect rect,
                                       std::optional<raster::ByteImage> pixels, bool cut);
// The applier of a copy that ran on the operation thread: finish_copy, its text a long toast.
void apply_copy_result(CopyResult result, app::App& app);

// Once a frame: applies the answers of the clipboard's writers; asks for a repaint while one
// is outstanding.
void poll(app::App& app, app::Ui& ui);

// The copy origin of this run (none before the first successful copy).
std::optional<CopyOrigin> copy_origin(const app::App& app);

// ---- pasting ----

// Where the pasted image's top-left corner goes in a W x H document: the copy origin when it
// has the image's size and lies inside the document, else centred (truncating toward zero;
// negative when the image is larger).
std::pair<std::int64_t, std::int64_t> paste_position(std::uint64_t doc_w, std::uint64_t doc_h,
                                                     std::uint64_t w, std::uint64_t h,
                                                     const std::optional<CopyOrigin>& origin);

// The RGBA8 rows as a float raster (each value / 255), tile by tile in parallel.
raster::RgbaRaster convert_tiles(std::uint64_t width, std::uint64_t height,
                                 std::span<const std::uint8_t> rgba);

// A W x H 16-bit raster holding pasted pixel (x - px, y - py) inside the clip rectangle
// (x0, y0)-(x1, y1), each channel clamped to 0..1 and stored as round(v x 65535), and `fill`
// everywhere else; raster_white is the K plane's form (fill 65535).
raster::Rgba16Raster raster_filled(std::uint64_t doc_w, std::uint64_t doc_h,
                                   const raster::Rect& clip, std::int64_t px, std::int64_t py,
                                   const raster::RgbaRaster& pasted, const raster::Rgba16& fill);
raster::Rgba16Raster raster_white(std::uint64_t doc_w, std::uint64_t doc_h,
                                  const raster::Rect& clip, std::int64_t px, std::int64_t py,
                                  const raster::RgbaRaster& pasted);

// The clip rectangle of an image at (px, py) in a W x H document.
raster::Rect paste_clip(std::uint64_t doc_w, std::uint64_t doc_h, std::int64_t px, std::int64_t py,
                        std::uint64_t w, std::uint64_t h);

}  // namespace clipboard
