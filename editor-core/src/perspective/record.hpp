// What a document keeps of its last perspective correction, so that the next one starts again
// from the uncorrected pixels instead of resampling resampled pixels, and the perspective tool
// reopens with the same settings over the uncorrected picture.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "perspective/model.hpp"
#include "raster/mod.hpp"

namespace perspective {

// One layer as it was before the first correction. Raw layers keep no rasters: their develop
// record carries the correction as its last warp instead.
struct LayerEntry {
  std::uint64_t id = 0;
  std::optional<raster::Rgba16Raster> pixels, second;  // pixel raster and K plane
  std::optional<raster::MaskRaster> mask;
  std::uint64_t key = 0;  // the layer's content key as the correction left it
};

struct PerspectiveRecord {
  Settings settings;
  Mode mode = Mode::Off;
  std::vector<Guide> guides;  // normalised, as the tool draws them
  std::uint64_t width = 0, height = 0;
  std::vector<LayerEntry> entries;  // layer order
};

}  // namespace perspective
