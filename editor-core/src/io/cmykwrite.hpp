// The CMYK writer of the export: a CMYK document's colour composite and its K plane packed as
// ink values over the matte and encoded as a CMYK JPEG (Adobe's inverted layout) or an
// uncompressed CMYK TIFF, both carrying the built-in press profile. The result is the complete
// file in memory; the caller writes it through a temporary file.
//
// Runs on the caller's thread; the row packers spread row chunks over the calling thread's pool.
// Nothing here polls the current job.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "io/encode.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"

namespace export_ {

// Stored values are 1 - ink (1 is paper white), as CMYK documents keep them.
using CmykMatte = std::array<float, 4>;

// The ink laid down where a pixel of stored value `v` covers the matte's stored value `m` with
// coverage `a`: clamp(1 - (m (1 - a) + v a), 0, 1).
float ink(float v, float a, float m);

// Width x height x 4 samples, cyan, magenta, yellow, black per pixel. The colour raster's alpha
// is the coverage of all four inks; the K raster's first component holds the stored K. Both
// rasters have the size of the buffer's picture.
void pack_cmyk8_rows(std::span<std::uint8_t> out, const raster::RgbaRaster& colour,
                     const raster::RgbaRaster& k, const CmykMatte& matte);
void pack_cmyk16_rows(std::span<std::uint16_t> out, const raster::RgbaRaster& colour,
                      const raster::RgbaRaster& k, const CmykMatte& matte);

// JPEG: the largest side baseline JPEG can record.
inline constexpr std::uint64_t JPEG_MAX_SIDE = 65535;
// Quality below which the cyan, magenta and yellow planes are stored at half resolution.
inline constexpr int FULL_CHROMA_QUALITY = 90;

// The file's bytes. format: Jpeg (quality_or_depth is the quality, 0 read as 1 and above 100 as
// 100) or Tiff (bit 0 asks for 16-bit samples); any other gives "CMYK needs TIFF or JPEG"
// (Unsupported). A JPEG side over 65,535 and a TIFF whose data passes classic TIFF's 32-bit
// offsets are refused as TooLarge before anything is packed.
std::expected<std::vector<std::uint8_t>, io::FileError> write_cmyk(
    const raster::RgbaRaster& colour, const raster::RgbaRaster& k, io::RasterFormat format,
    std::uint8_t quality_or_depth, const CmykMatte& matte, std::optional<float> resolution);

}  // namespace export_
