// The writers of a develop that work on texels in place: the staging of one raw row (into a
// host-mapped texture row as into a staging buffer) and the layer written straight from the
// rows of a host-mapped output texture (gpu/host_texels.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "raster/mod.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

// Raw row y from column x0, row.size() pixels, as RGBA floats for upload: repairs written over,
// NaN and infinities as 0, alpha 1; pixels past the image stay 0.
void stage_row(const raw::RawImage& raw, std::span<std::array<float, 4>> row, std::uint64_t y,
               std::uint64_t x0);

// A freshly made raster (one fill tile everywhere) from the RGBA float texels of a texture of
// its size, rows `pitch` bytes apart, alpha ignored: exactly what to_layer writes from the same
// values as RGB triples, polling the job per tile likewise.
template <class R>
void to_layer_texels(R& raster, const std::byte* texels, std::uint64_t pitch);

// The rectangle of a raster from the RGBA float texels of a host-mapped texture whose texel
// (0, 0) lies at (ox, oy) of the raster, rows `pitch` bytes apart: what put_band writes from the
// same texels read back (read_back_rgba16, read_back_rgba), with no copy between.
template <class R>
void put_texels(R& raster, const raster::Rect& rect, const std::byte* texels, std::uint64_t pitch,
                std::uint64_t ox, std::uint64_t oy);

}  // namespace gpu::develop
