// Geometry edits of a whole document: canvas size, moving layers, cropping, quarter turns and
// flips. Each edit rebuilds every layer raster, K plane, mask and alpha channel it touches to
// the new size in the same call, sets the size, drops the perspective record where the
// geometry changed, and records the step on every raw layer, refreshing a held develop key
// that was current so that no new development starts.
//
// The edits change an image part in place: the document's own (UI thread) or a worker's copy
// that later replaces it. They push no history, touch neither selection nor pen paths and
// leave the reduced copy to the caller (Document::rescale_reduced).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "document/mod.hpp"
#include "document/ops.hpp"
#include "raster/mod.hpp"

namespace document {

// The largest side of a document or layer.
inline constexpr std::uint64_t MAX_SIDE = 30'000;

// Background of a canvas enlargement: three channel values in the document's own encoding
// and a K value used only in CMYK documents.
using CanvasColour = std::array<float, 4>;

// Canvas size: sides clamped to 1..30,000; the old image's top-left corner lands at
// (offset_x, offset_y). With a background colour and a canvas the old image does not cover, a
// bottom layer named `name` shows the colour outside the old image.
void resize_canvas(DocumentContent& c, std::uint64_t width, std::uint64_t height,
                   std::int64_t offset_x, std::int64_t offset_y,
                   std::optional<CanvasColour> background, std::string name);

// Image size: every layer's pixels, K plane and mask and every alpha channel resampled to
// width x height (sides clamped to 1..30,000) with the Lanczos filter; the layers' mask parts
// are emptied (their mask keeps what they drew) and raw layers record the new size. Nothing
// happens when the clamped size is the current one.
void resize_image(DocumentContent& c, std::uint64_t width, std::uint64_t height);

// Moves a mask window by whole pixels (the move-the-whole-part handle drag).
using WindowMover = std::function<void(gradmask::MaskWindow&, std::int64_t dx, std::int64_t dy)>;

// Moves the layers that selected_roots yields for `ids` (groups with their subtrees) by whole
// pixels; pixels moved beyond the canvas are lost, masks repeat their edges.
void offset_layers(DocumentContent& c, std::span<const std::uint64_t> ids, std::int64_t dx,
                   std::int64_t dy, const WindowMover& move_window);

// Crops to [x0, x1) x [y0, y1) clipped to the document; an empty rectangle changes nothing.
void crop_layers(DocumentContent& c, const raster::Rect& r);

// Crops to the crop tool's frame, turned or not: the new size is crop_target(frame)'s, and
// each new pixel samples the old image bilinearly at the frame position it stands for. What
// the frame reaches beyond the old image is transparent in pixels and fully covered in masks
// and alpha channels. Mask windows are dropped; raw layers record the normalised frame.
void crop(DocumentContent& c, const CropFrame& frame);

// One quarter turn; a half turn is two clockwise ones.
void remap_layers(DocumentContent& c, bool clockwise);

// Mirrors the whole document left to right or top to bottom.
void flip(DocumentContent& c, bool horizontal);

// Records a geometry step on the raw layers with these ids, for edits of single layers; the
// image size is unchanged.
void record_raw_geometry(DocumentContent& c, std::span<const std::uint64_t> ids,
                         const develop::GeomOp& op);

}  // namespace document
