// The free transform of a layer's pixels: scaling, turning and moving the pixels inside a content
// rectangle about a pivot and drawing them source-over onto a base raster, the same transform of
// a layer mask, the bounds a transform begins with, and the alpha-weighted bilinear sampler that
// the transform, the perspective warp and the liquify warp read sources with.
//
// Stateless; callable from any thread. The loops run per tile on the calling thread's pool; only
// the mask resampling polls the current job (a skipped tile keeps full coverage).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "raster/mod.hpp"

namespace transform {

// p' = R(angle) * diag(scale_x, scale_y) * (p - pivot) + pivot + offset, in document pixels
// (pixel edges at whole numbers, y down, a positive angle turns clockwise on screen).
struct FreeTransform {
  float pivot_x = 0.0f, pivot_y = 0.0f;
  float offset_x = 0.0f, offset_y = 0.0f;
  float scale_x = 1.0f, scale_y = 1.0f;  // negative values mirror
  float angle = 0.0f;                    // radians
  friend bool operator==(const FreeTransform&, const FreeTransform&) = default;
};

// The part of a layer being transformed, ends exclusive.
struct ContentRect {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const ContentRect&, const ContentRect&) = default;
};

// The base (same size, sharing the tiles the transform cannot reach) with the transformed
// source composited over it. Scale exactly 1, angle 0 and offsets within 1e-4 of whole numbers
// copy whole pixels; anything else resamples with up to 4 x 4 samples a pixel when shrinking.
// A zero scale leaves the base as it is.
raster::Rgba16Raster apply_free_transform(const raster::Rgba16Raster& source,
                                          const ContentRect& rect, const raster::Rgba16Raster& base,
                                          const FreeTransform& t);

// A source with its coarser copies, each half the size of the one before (the alpha-weighted
// mean of 2 x 2 pixels), made when first asked for and kept. Any thread may ask.
class Levels {
 public:
  explicit Levels(raster::Rgba16Raster source);
  // Level 0 is the source; level n stands for 2^n x 2^n of its pixels.
  raster::Rgba16Raster level(unsigned n);

 private:
  std::mutex mutex_;
  std::vector<raster::Rgba16Raster> made_;
};

// The part of the output a view shows (raster::Window).
using raster::MAX_WINDOW_STEP;
using raster::Window;
using raster::window_step;

// apply_free_transform for the window only, drawn into `shown` (the output as last drawn, of the
// base's size), whose pixels outside the window stay. At step 1 the window's pixels are those of
// apply_free_transform. At a coarser step each block takes one sample, at its centre, from the
// source level whose pixel is about what the block spans of the source (the most shrunk axis
// decides), so a zoomed-out view costs about one sample per screen pixel.
raster::Rgba16Raster apply_free_transform_in(Levels& source, const ContentRect& rect,
                                             const raster::Rgba16Raster& base,
                                             const raster::Rgba16Raster& shown,
                                             const FreeTransform& t, const Window& window);

// The mask moved the same way, at its own size; what maps outside it reads as full coverage,
// so the area a moved mask uncovers shows the layer. One centre sample a pixel.
raster::MaskRaster apply_to_raster(const raster::MaskRaster& source, const FreeTransform& t);

// apply_to_raster for the window only, into `shown` (the mask as last drawn, of the source's
// size); a block takes the sample of its centre.
raster::MaskRaster apply_to_raster_in(const raster::MaskRaster& source,
                                      const raster::MaskRaster& shown, const FreeTransform& t,
                                      const Window& window);

// The box of the pixels whose alpha / 65535 exceeds 1/510, ends exclusive; an empty raster
// gives raster::NO_BOUNDS (a start that is not below its end).
raster::Rect content_bounds(const raster::Rgba16Raster& r);

// Bilinear sample at (x, y), pixel centres at +0.5, on alpha-weighted colour; neighbours beyond
// the raster are transparent. Coverage at or below 1e-6 gives (0, 0, 0, 0); alpha is capped
// at 1. 16-bit channels are read as v / 65535.
raster::Rgba sample(const raster::Rgba16Raster& r, float x, float y);
raster::Rgba sample(const raster::RgbaRaster& r, float x, float y);

// Samples per output pixel along each axis: one when not shrinking, rising to four at a quarter
// size or smaller.
int supersampling(const FreeTransform& t);

// Whether the transform is the whole-pixel move (dx, dy) that copies instead of resampling.
struct WholeShift {
  bool exact = false;
  std::int64_t dx = 0, dy = 0;
};
WholeShift whole_shift(const FreeTransform& t);

}  // namespace transform
