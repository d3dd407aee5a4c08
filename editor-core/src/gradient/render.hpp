// Gradient tile rendering: a sampled gradient laid over the tiles of a layer's pixels, its K
// plane or its mask, along a line and a shape, composited by a blend mode with the opacity times
// the selection coverage. Tiles that cannot change stay shared with the input.
//
// The kernels run their tiles in parallel on the calling thread's pool and poll the current job
// once per tile: a cancelled job leaves the remaining tiles shared (the caller drops the result).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "gradient/sample.hpp"
#include "raster/mod.hpp"

namespace gradient {

enum class Shape : std::uint8_t { Linear = 0, Radial = 1, Angle = 2, Reflected = 3, Diamond = 4 };

// The line in pixels of the target raster (the tool's line times the render scale).
struct GradientLine {
  std::array<float, 2> start{}, end{};
  float ratio = 1.0f;  // side handle distance over line length (Radial, Diamond)
  std::uint8_t shape = 0;
  bool reverse = false;
  friend bool operator==(const GradientLine&, const GradientLine&) = default;
};

struct GradientParams {
  float opacity = 1.0f;
  std::uint8_t blend = 0;  // a blend::composite mode number
  bool transparency = true;
  bool dither = true;
  friend bool operator==(const GradientParams&, const GradientParams&) = default;
};

// Position 0..1 along the gradient of the point (px, py) (a pixel centre is x + 0.5, y + 0.5).
float position(const GradientLine& line, float px, float py);

// Triangular dither noise between -1/255 and just below +1/255, added before rounding. It is a hash
// of the full-size pixel position, so previews at other scales show the identical pattern at the
// identical spot.
float dither_noise(std::uint64_t x, std::uint64_t y, float scale);

// New rasters of the target's size; `selection` (coverage / 65535) is used only when its size
// equals the target's.
raster::Rgba16Raster tile_kernel(const raster::Rgba16Raster& target, const GradientParams& p,
                                 const raster::MaskRaster* selection, const SampledGradient& s,
                                 const GradientLine& line, float scale);
// The K plane of a CMYK layer from the K table (never dithered); unchanged without one.
raster::Rgba16Raster k_plane_kernel(const raster::Rgba16Raster& target, const GradientParams& p,
                                    const raster::MaskRaster* selection, const SampledGradient& s,
                                    const GradientLine& line, float scale);
// A mask, as an opaque grey backdrop, from the luminance table.
raster::MaskRaster mask_kernel(const raster::MaskRaster& target, const GradientParams& p,
                               const raster::MaskRaster* selection, const SampledGradient& s,
                               const GradientLine& line, float scale);

// Everything one render of the gradient tool needs; equal records give equal pixels.
struct RenderParams {
  Gradient gradient;  // normalised again by the render
  GradientParams params;
  GradientLine line;                                     // image pixels; the render scales it
  std::array<bool, 4> channels{true, true, true, true};  // the edited channels (K last)
  friend bool operator==(const RenderParams&, const RenderParams&) = default;
};

// A layer's pixels with the K plane of a CMYK layer.
struct PixelTarget {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> k_plane;
};

// The gradient over a layer's pixels at `scale` (target pixels per image pixel): the tables, the
// tile pass, the K plane when the document is CMYK, K is edited and the plane has the pixels'
// size, and then the channels that are not edited given back from the target.
PixelTarget render_pixels(const PixelTarget& target, const RenderParams& r, color::ColorMode mode,
                          color::WorkingSpace space, const raster::MaskRaster* selection,
                          float scale);
// The gradient's luminance over a mask.
raster::MaskRaster render_mask(const raster::MaskRaster& target, const RenderParams& r,
                               color::ColorMode mode, color::WorkingSpace space,
                               const raster::MaskRaster* selection, float scale);

// The same for the part of the output a view shows, drawn into `shown` (the output as last drawn,
// of the target's size), whose pixels outside the window stay: at step 1 the window's pixels are
// the whole render's; at a coarser step each block takes the whole render's pixel at its centre
// (held inside the window), so a zoomed-out view costs about a row of pixels a block. A `shown`
// of another size (or without the K plane the render makes) gives the whole render.
PixelTarget render_pixels_in(const PixelTarget& target, const PixelTarget& shown,
                             const RenderParams& r, color::ColorMode mode,
                             color::WorkingSpace space, const raster::MaskRaster* selection,
                             float scale, const raster::Window& window);
raster::MaskRaster render_mask_in(const raster::MaskRaster& target, const raster::MaskRaster& shown,
                                  const RenderParams& r, color::ColorMode mode,
                                  color::WorkingSpace space, const raster::MaskRaster* selection,
                                  float scale, const raster::Window& window);

}  // namespace gradient
