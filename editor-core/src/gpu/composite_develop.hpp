// Where developed RAW photos become the pixels a document stores for its RAW layers. The develop
// driver runs the GPU develop, the geometry edits recorded on the layer are replayed at the source
// resolution, and the result is scaled to the layer's size and converted to the document's colour
// mode (filling the K plane for CMYK).
//
// This file also owns `DEVELOPED`, a process-wide cache of freshly developed textures. When a
// develop returns something unchanged its texture stays in the cache, and the document's next
// composite picks it up rather than uploading identical pixels again.
//
// Called from worker threads (develop sessions, opening, export, batch jobs), possibly several at a
// time. The only shared state is that cache, whose lock is held just while entries are added or
// removed. Pixel work is spread over tiles on the current job's pool and checks for cancellation
// after each tile.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "develop/mod.hpp"
#include "document/mod.hpp"
#include "gpu/composite.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/mod.hpp"
#include "raster/mod.hpp"

namespace gpu::composite {

// The largest side a layer may have.
inline constexpr std::uint64_t LAYER_SIDE_LIMIT = 30'000;
// Entries the texture cache holds after an addition, at most.
inline constexpr std::size_t DEVELOPED_KEEP = 2;

// A just-developed image still on the GPU, with the tiles of the raster that holds the same
// pixels: a composite about to upload exactly those tiles may use the texture instead.
struct DevelopedEntry {
  std::vector<TileRef> tiles;
  develop::KeptTexture texture;
};

// The texture cache, oldest entry first. Hold the mutex only to take entries out or put them in.
std::mutex& developed_mutex();
std::vector<DevelopedEntry>& developed();

// Takes out the entry whose tiles are, one by one, the raster's tiles and whose texture was
// made on `context`; none when there is no such entry.
std::optional<develop::KeptTexture> take_developed(const raster::Rgba16Raster& r,
                                                   const ContextRef& context);
// Empties the cache (GPU memory release); textures still held elsewhere live on there.
void clear_developed();

// Lets go of the entries no composite can take any more: an entry whose raster is gone (its first
// tile held by the cache alone) or empty, and, for a streamed view, one whose tiles are no pixel
// layer's of the document.
void trim_developed(const document::DocumentContent& doc, bool streaming);

// Gives the layer texture cache entry `key` the kept develop texture of exactly the raster's
// tiles, so that a composite right after a develop uploads nothing for that layer. Nothing
// changes when the cache already holds these tiles for the layer, or when no kept texture of
// this context covers the raster from its origin at its size. True when a texture was adopted.
bool adopt_developed(const ContextRef& c, std::vector<LayerTexture>& cache, std::uint64_t key,
                     const raster::Rgba16Raster& r, std::uint64_t generation);

// The layer pixels of one develop; the K plane only in CMYK documents.
struct LayerPixels {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> k_plane;
};

// Turns `source` (the photo at full resolution, or a reduced copy at `scale` of it) into layer
// pixels. It is developed with the RAW layer's develop record, the layer's geometry edits are
// replayed on it, and the result is resized to width x height and converted to the document's
// colour `mode` (0 RGB, 1 Gray, 2 Lab, 3 CMYK) and working `space`. RGB documents are developed
// directly in `space`; other modes are developed in ProPhoto, where their conversion begins. The
// shot and analysis records (the latter holds the camera's colour data) are passed to the driver
// untouched, and its errors come back unchanged. A layer wider or taller than LAYER_SIDE_LIMIT
// fails with TooLarge.
std::expected<LayerPixels, GpuError> develop_layer(
    const document::RawSource& raw, const develop::Shot& shot, const develop::RawInput& source,
    const develop::RawAnalysis& analysis, std::uint8_t mode, std::uint8_t space, float scale,
    std::uint64_t width, std::uint64_t height, const develop::DriverLimits& limits = {});

// ---- the pixel steps, public for their tests ------------------------------------------------

// The scale of the geometry's coordinates for a source `source_width` wide: its share of the
// photo's full width when that is known (not 0), else `scale`.
float geometry_scale(std::uint64_t source_width, std::uint64_t full_width, float scale);

// Replays the geometry edits in order on `r`, their coordinates scaled by `s`. Edits whose
// result would be too large are passed over.
raster::Rgba16Raster replay_geometry(raster::Rgba16Raster r,
                                     std::span<const ::develop::GeomOp> geometry, float s);

// One geometry edit on a float raster, its coordinates scaled by `s`, exactly as the develop
// replays it on a layer's pixels (so a raster of coordinates follows the pixels); the raster as
// it was when the edit is passed over. Pixels the edit brings in from outside are transparent.
raster::RgbaRaster apply_rgba(raster::RgbaRaster r, const ::develop::GeomOp& op, float s);

// `r` brought to width x height (each at least 1) by bilinear sampling at the scaled pixel
// centres, clamped half a pixel inside the source; the same raster when the size matches.
raster::Rgba16Raster resize_layer(raster::Rgba16Raster r, std::uint64_t width,
                                  std::uint64_t height);

}  // namespace gpu::composite
