// Working-space conversion of whole rasters (sRGB, Adobe RGB, ProPhoto, Display P3), once per
// distinct tile on map_changed_tiles, by one of two paths:
// - the engine path: an icc::Transform between matrix-shaper profiles built from the colour
//   module's own colorants and transfer curves (which runs on its own matrix-shaper path, not
//   per pixel through LittleCMS), in one pass from each source tile into its new tile;
// - the fit path (float rasters): decode, 3 x 3 matrix, perceptual gamut fit, encode, per pixel
//   (color::SpaceConversion).
// Equal spaces, and a transform the engine refuses, give back a copy sharing every tile. Every
// other distinct tile becomes a new tile (no comparison, no uniform sharing). The kernels poll
// the current job before each tile and leave the source's tile once it is cancelled.
// Callable from any thread; one transform serves all workers of a call.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "color.hpp"
#include "icc.hpp"
#include "raster/mod.hpp"

namespace raster {

// An engine transform between two working spaces on interleaved RGBA floats (alpha is not
// converted). Immutable once made; run() may be called from several threads at once.
class SpaceTransform {
 public:
  // None when the engine refuses the pair.
  static std::optional<SpaceTransform> make(color::WorkingSpace from, color::WorkingSpace to);
  // Converts `pixels` RGBA pixels from `in` into `out` (both pixels x 4 floats).
  void run(std::span<const float> in, std::span<float> out, std::size_t pixels) const;
  // The transform itself, for the tile kernels' one-pass RGBA forms.
  const icc::Transform& transform() const;

 private:
  struct Handles;
  explicit SpaceTransform(std::shared_ptr<const Handles> h) : h_(std::move(h)) {}
  std::shared_ptr<const Handles> h_;
};

// The per-tile forms. Engine: R, G, B of the transform clamped to 0..1 (a NaN stays NaN) with
// the source alpha unchanged; 16-bit: R, G, B read as v / 65535, converted and quantised back,
// the stored alpha copied. Fit: see color::SpaceConversion, alpha unchanged.
std::optional<TileWriter<Rgba>> space_tile_kernel(const TileBuf<Rgba>& tile,
                                                  const SpaceTransform& t);
std::optional<TileWriter<Rgba16>> space_tile_kernel(const TileBuf<Rgba16>& tile,
                                                    const SpaceTransform& t);
std::optional<TileWriter<Rgba>> space_tile_kernel(const TileBuf<Rgba>& tile,
                                                  const color::SpaceConversion& fit);
// 16-bit fit: all four lanes widened, converted and quantised.
std::optional<TileWriter<Rgba16>> space_tile_kernel(const TileBuf<Rgba16>& tile,
                                                    const color::SpaceConversion& fit);

// Float rasters: the engine path when `engine` is set, else the fit path.
RgbaRaster convert_space_rgba(const RgbaRaster& src, color::WorkingSpace from,
                              color::WorkingSpace to, bool engine);
// 16-bit layer rasters: always the engine path.
Rgba16Raster convert_space_rgba16(const Rgba16Raster& src, color::WorkingSpace from,
                                  color::WorkingSpace to);

// A layer's RGB pixels from one working space to another: relative colorimetric through the
// engine (a refused transform leaves the plane as it was), or perceptual through the fit path.
// Equal spaces share every tile.
Rgba16Raster convert_space_layer(const Rgba16Raster& plane, color::WorkingSpace from,
                                 color::WorkingSpace to, bool relative);

// The plane from one RGB profile to another (engine path, whole tiles, source alpha kept; a
// tile whose engine call fails stays as it was). None when the engine refuses the pair.
std::optional<Rgba16Raster> apply_icc(const Rgba16Raster& plane, const icc::Profile& from,
                                      const icc::Profile& to);

// Every pixel's gray (lane 0) through a table of evenly spaced outputs (linear interpolation),
// written into lanes 0..2 with alpha kept; only tiles with a changed pixel are copied. A table
// shorter than two entries changes nothing.
Rgba16Raster apply_gray_table(const Rgba16Raster& plane, std::span<const float> table);

}  // namespace raster
