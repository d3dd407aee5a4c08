// The layer filter driver: runs the filter dialog's setting on its target (a pixel layer with its
// optional black plane, or a layer mask) at some scale of the full image, then merges the result
// back through the selection and keeps the channels that were not chosen. The dialog's previews,
// its loupe and the full-size job all call it. Any thread, on the caller's pool; the inputs are
// only read and unchanged tiles stay shared between input and result.
#pragma once

#include <array>
#include <optional>
#include <variant>

#include "filters/record.hpp"
#include "raster/mod.hpp"

namespace filters {

// A pixel layer: its pixels and `black`, a second raster of the same size that travels with them
// (a CMYK document's black channel).
struct LayerPixels {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> black;
};

struct FilterTarget {
  std::variant<LayerPixels, raster::MaskRaster> value;

  std::uint64_t width() const;
  std::uint64_t height() const;
  const LayerPixels* pixels() const { return std::get_if<LayerPixels>(&value); }
  const raster::MaskRaster* mask() const { return std::get_if<raster::MaskRaster>(&value); }
};

// Red (cyan), green (magenta), blue (yellow), black: all set unless one channel is shown alone.
using Channels = std::array<bool, 4>;
inline constexpr Channels ALL_CHANNELS = {true, true, true, true};

// The filtered target, or nothing for Apply Image without a source. `source` (Apply Image) and
// `selection` are already at the target's size; a selection of another size is ignored. `scale`
// is the target's size over the full image's (1 at full size); `origin` is where the target's
// first pixel lies in the image when it is a cut-out of it (the loupe's). A cancelled job leaves
// tiles at their fill: its caller drops the result.
std::optional<FilterTarget> apply(const Filter& filter, const FilterTarget& target,
                                  const raster::Rgba16Raster* source,
                                  const raster::MaskRaster* selection, const Channels& channels,
                                  float scale, std::array<std::uint64_t, 2> origin = {});

}  // namespace filters
