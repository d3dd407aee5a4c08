// The filter dialog's 100 % loupe: which window of the image it shows at a given pixel density,
// how far beyond that window the filter must see, and the worker that renders one loupe image:
// the document cropped to the window and its margin, the target filtered there at full
// resolution, composited on the GPU and cut to the window as 8-bit RGBA for the screen.
//
// The geometry is pure. loupe_image runs on the loupe's own thread; it owns its task (whose
// rasters share tiles with the open document and are never written) and touches no UI state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "document/mod.hpp"
#include "filters/driver.hpp"
#include "raster/pack.hpp"

namespace loupe {

using filters::ALL_CHANNELS;
using filters::Channels;
using filters::Filter;

// The loupe area in points; at p pixels per point it shows up to 460p x 290p image pixels.
inline constexpr float LOUPE_WIDTH_PT = 460.0f;
inline constexpr float LOUPE_HEIGHT_PT = 290.0f;
// A filter never needs to see further than this many pixels beyond the window.
inline constexpr std::uint64_t LOUPE_MARGIN_CAP = 3000;

// A window of the image in pixels.
struct LoupeRect {
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const LoupeRect&, const LoupeRect&) = default;
};

// The window around `center` at `ppp` pixels per point: min(floor(460p), W) x min(floor(290p),
// H), its corner the centre minus half the size rounded half away from zero, kept inside the
// image.
LoupeRect loupe_rect(std::array<float, 2> center, float ppp, std::uint64_t width,
                     std::uint64_t height);

// How many pixels beyond the window the filter reads (none: the unfiltered document), rounded
// up and capped at LOUPE_MARGIN_CAP.
std::uint64_t loupe_margin(const std::optional<Filter>& op);

// The window grown by `margin` on every side, clipped to the image.
raster::Rect loupe_crop(const LoupeRect& window, std::uint64_t margin, std::uint64_t width,
                        std::uint64_t height);

// One loupe request.
struct LoupeTask {
  document::DocumentContent content;  // the layers as the dialog found them (shared tiles)
  raster::Rect crop;                  // what the filter sees; contains the window
  LoupeRect window;
  std::optional<Filter> filter;  // none: the unfiltered document
  std::uint64_t target_layer = 0;
  bool target_is_mask = false;
  std::optional<raster::MaskRaster> selection;  // at the document's size
  std::optional<raster::Rgba16Raster> source;   // Apply Image, at the document's size
  Channels channels = ALL_CHANNELS;
};

// The document cropped to the task's crop with the target filtered there at scale 1. A target
// that is missing, or a filter that gives nothing, leaves the layer unfiltered.
document::DocumentContent loupe_document(const LoupeTask& task);

// The loupe image: window width x height straight 8-bit sRGB RGBA of the composite of
// loupe_document. A failed GPU composite gives the blank canvas (logged); an image that cannot
// be converted for the screen gives nothing.
std::optional<raster::ByteImage> loupe_image(LoupeTask task);

}  // namespace loupe
