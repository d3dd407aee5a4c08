// One local mask's coverage over the whole image, made by the GPU mask kernels (with the auto
// mask of brush strokes, which only the GPU applies), for the canvas to show where the mask acts.
// The plane has the reduced size of the whole-frame measurements (at most 2048 on its longer
// side), in the source's proportions. Any thread but the UI thread: it waits for the GPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/mod.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

// Coverage values 0..1, row by row, over the whole source.
struct CoveragePlane {
  std::uint64_t width = 0, height = 0;
  std::vector<float> values;
};

// The coverage of mask `index` of the develop record, without its amount and whether or not it
// is switched on or changes anything yet (a mask being drawn is shown before its sliders move).
// `Failed` when there is no such mask or the record is a film scan.
std::expected<std::shared_ptr<const CoveragePlane>, GpuError> mask_plane(
    const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& d, std::size_t index);

}  // namespace gpu::develop
