// The whole image at a small size, shared by the whole-frame measurements: the reduced RGB of a
// raw image (computed once per image and size, two kept), its lens-corrected light on the GPU
// (one kept, per device), and the brush references of the auto strokes sampled on that light
// (two kept), so that the full-size develop, its bands and the previews compare against the same
// values. Any develop thread may call these; each cache has its own mutex, never held while
// computing.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/masks.hpp"
#include "gpu/mod.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

using ReducedRgb = std::shared_ptr<const std::vector<raw::Rgb>>;

// The raw image's RGB at width x height, from a cache of the last two sizes and images.
ReducedRgb reduced_rgb(const raw::RawImage& raw, std::uint64_t width, std::uint64_t height);

// The key of the reduced light: the lens stage's key over the image and its reduced size.
std::uint64_t light_key(const raw::RawImage& raw, const Shot& shot, const ::develop::Develop& d,
                        const RawAnalysis& analysis);

// The image's light at the reduced size, lens corrected, as an Rgba32Float texture.
std::expected<std::shared_ptr<const Texture>, GpuError> reduced_light(const raw::RawImage& raw,
                                                                      const RawAnalysis& analysis,
                                                                      const Shot& shot,
                                                                      const ::develop::Develop& d);

// The points of every auto stroke of the active masks, in order, in the masks' units.
std::vector<rawmask::Point> painted_points(std::span<const rawmask::Mask> masks);

// Empties the three caches, one mutex at a time: the reduced RGB of raw images, the reduced
// light on the GPU and the brush references.
void clear_reduced_light();

}  // namespace gpu::develop
