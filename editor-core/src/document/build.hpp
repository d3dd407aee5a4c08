// Whole-document construction and copies: the one-layer image part importers start from,
// flattening all layers into one opaque layer, the reduced-size image copy used by previews and
// the reduced working copy, and the print-resolution resource.
//
// Any thread may build or scale its own image part; the per-layer and per-tile work runs on the
// caller's worker pool. Flattening a document's own image runs on the UI thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "document/mod.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"

namespace document {

// An image part holding one pixel layer (id 1, `name`) of the raster's size: no channels, an
// empty resource list, active index 0, next id 2, sRGB working space, RGB mode.
DocumentContent from_single_layer(raster::Rgba16Raster pixels, std::string name);

// The composite of a whole layer list: straight colour and alpha, and for CMYK documents the K
// composite whose first lane is 1 - K.
struct Composite {
  raster::RgbaRaster colour;
  std::optional<raster::RgbaRaster> k;
};
// Why a composite failed (the GPU error kinds).
enum class CompositeError : std::uint8_t {
  Unavailable = 0,
  TooLarge = 1,
  Failed = 2,
  Cancelled = 3
};
using Compositor = std::function<std::expected<Composite, CompositeError>(const DocumentContent&)>;
// The colour composite of a whole layer list as rows made when they are read, where the
// compositor can give them so (the same pixels its Composite would hold, each row as it is
// asked for, the whole picture never made at once); none where it cannot.
using RowsCompositor = std::function<std::optional<raster::RowSource>(const DocumentContent&)>;

// Merges all layers into one opaque pixel layer named `name`, laid on white (Lab white in Lab
// documents); the alpha channels and resources stay. On a composite failure nothing changes.
std::expected<void, CompositeError> flatten(DocumentContent& c, std::string name,
                                            const Compositor& composite);

// A cached composite of an image copy for tools that read all layers: blocks of 1024 x 1024
// pixels are composed on first need and kept.
inline constexpr std::uint64_t SAMPLING_BLOCK = 1024;
struct SamplingComposite {
  DocumentContent image;                  // layers share the document's tiles
  raster::Rgba16Raster colour;            // transparent until composed
  std::optional<raster::Rgba16Raster> k;  // CMYK documents only
  std::vector<std::uint8_t> valid;        // one byte per block, 1 once composed
  std::uint64_t blocks_x = 1;
};
SamplingComposite sampling_composite(const DocumentContent& c);

// Composes the part of the layer list inside a region; the results have the image's size and
// hold final pixels inside the region.
using RegionCompositor = std::function<std::expected<Composite, CompositeError>(
    const DocumentContent&, const raster::Rect& region)>;
// Makes the cached composite hold final pixels for every block meeting [x0, x1) x [y0, y1),
// composing the bounding box of the missing blocks at once. Nothing changes on failure.
std::expected<void, CompositeError> composite_rect(SamplingComposite& s, const raster::Rect& r,
                                                   const RegionCompositor& composite);

// After a PSD import: film-scan settings of adjustment layers move into the pixel layer right
// below them (same parent, no scan settings yet, the adjustment not clipped); an adjustment
// layer left at the defaults goes.
void fold_scan_adjustments(DocumentContent& c);

// Whether the develop session would still develop a layer for a key.
using OutstandingFn =
    std::function<bool(std::span<const Layer> layers, std::size_t index, std::uint64_t key)>;
// True while at least one RAW layer lacks a develop for the document's current mode, space and
// size.
bool raw_layers_stale(const DocumentContent& c, const OutstandingFn& is_outstanding);

// A copy whose longer side is at most `limit` (layers resampled in parallel, resources and the
// perspective record shared) with its factor in `scale`; an unscaled copy shares every tile.
DocumentContent scaled_to_fit(const DocumentContent& c, std::uint64_t limit);

// Resource 1005 (print resolution): both resolutions as 16.16 fixed point pixels per inch.
inline constexpr std::uint16_t RESOLUTION_RESOURCE = 1005;
std::vector<std::uint8_t> resolution_bytes(float ppi);
void set_resolution(DocumentContent& c, float ppi);
// The print resolution that the first resource 1005 records: its first four bytes as big-endian
// unsigned 16.16 fixed point pixels per inch; nothing when the resource is missing, shorter than
// four bytes or below 1.
std::optional<double> resolution(const DocumentContent& c);

}  // namespace document
