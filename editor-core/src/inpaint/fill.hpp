// Content-aware fill sits between a document's hole and sampling masks and the inpainting core. It
// chooses which pixels to sample (the active layer or the composite of every layer), crops the
// working rectangle, prepares the core's planes, runs the core, and writes the filled pixels into a
// new or copied raster. It runs on a worker of the calling job's pool and only reads the document.
#pragma once

#include <expected>
#include <optional>
#include <span>

#include "document/build.hpp"
#include "document/mod.hpp"
#include "inpaint/mod.hpp"
#include "raster/mod.hpp"

namespace inpaint {

// A pixel belongs to the hole above this coverage.
inline constexpr float HOLE_COVERAGE = 0.001f;
// The sampling area counts from this value up (its top bit).
inline constexpr std::uint16_t SAMPLING_ON = 32768;
// The working rectangle is cut back around the hole beyond this many pixels.
inline constexpr std::uint64_t MAX_WORK_PIXELS = 8'000'000;

// The hole's bounds united with the sampling area's, grown by 5 and cut to about
// MAX_WORK_PIXELS around the hole; none for an empty hole.
std::optional<raster::Rect> work_rect(const raster::MaskRaster& hole,
                                      const raster::MaskRaster& sampling);

// Writes the filled pixels (row-major over `rect`) into the hole pixels of the rectangle: a
// blend of all four channels by coverage, or the fill laid over what is there (`over`). Tiles
// without a hole pixel are not touched.
void composite_fill(raster::Rgba16Raster& out, const raster::Rect& rect,
                    std::span<const float> coverage, std::span<const std::uint8_t> hole,
                    std::span<const raster::Rgba> filled, bool over);
void composite_fill(raster::RgbaRaster& out, const raster::Rect& rect,
                    std::span<const float> coverage, std::span<const std::uint8_t> hole,
                    std::span<const raster::Rgba> filled, bool over);

// The fill of a document's hole: the pixels to install (a new transparent raster of the
// document's size with the fill when `new_layer`, else a copy of the active layer), or why not.
// `composite` composes regions of all layers when `all_layers`.
std::expected<raster::Rgba16Raster, FillError> fill(const document::DocumentContent& doc,
                                                    const raster::MaskRaster& hole,
                                                    const raster::MaskRaster& sampling,
                                                    bool all_layers, bool new_layer,
                                                    const document::RegionCompositor& composite);

// The preview's fill of a float raster: the same steps on `target` itself, the fill laid over.
std::expected<raster::RgbaRaster, FillError> fill_preview(raster::RgbaRaster target,
                                                          const raster::MaskRaster& hole,
                                                          const raster::MaskRaster& sampling);

}  // namespace inpaint
