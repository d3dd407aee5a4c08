// The export writer: one flattened picture resized to the export size, its output colour set up
// (embedded profile, optional per-pixel conversion, matte), encoded, given its print resolution
// and written over the target through a hidden temporary file (TIFF streamed straight into it).
//
// Runs on the caller's worker thread apart from the parallel resize and packing loops; no
// cancellation is polled. On failure the target is left as it was.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "color.hpp"
#include "io/encode.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"

namespace io {

struct SaveOptions {
  std::optional<float> resolution;  // pixels per inch
  std::uint64_t width = 0, height = 0;
  std::array<float, 3> matte{1, 1, 1};  // sRGB-encoded
  RasterFormat format = RasterFormat::Png;
  std::uint8_t quality_or_depth = 0;
  bool to_srgb = false;
  bool gray = false;
  color::WorkingSpace space = color::WorkingSpace::Srgb;
};

std::expected<void, FileError> save_image(const raster::RgbaRaster& src,
                                          const std::filesystem::path& path,
                                          const SaveOptions& options);
// The same for a picture read a row at a time, already of the options' size (otherwise an
// error of kind TooLarge): each row is packed as it is read.
std::expected<void, FileError> save_rows(const raster::RowSource& src,
                                         const std::filesystem::path& path,
                                         const SaveOptions& options);

// The colour an export with these options puts under transparent pixels, in the output's
// encoding: for gray output the matte's luminance as a gamma-2.2 gray in all three channels,
// otherwise the sRGB matte in the space the pixels are written in.
std::array<float, 3> output_matte(const SaveOptions& options);

// Gray value (first channel) raised to 2.2 and encoded with the sRGB curve into R, G and B.
raster::Rgba gray_to_srgb_pixel(const raster::Rgba& px);

// The print resolution written into encoded bytes: the JFIF density of a JPEG (unit inch) and a
// pHYs chunk right after a PNG's IHDR. Other bytes are left unchanged.
void set_jpeg_density(std::vector<std::uint8_t>& jpeg, float ppi);
void insert_png_phys(std::vector<std::uint8_t>& png, float ppi);

}  // namespace io
