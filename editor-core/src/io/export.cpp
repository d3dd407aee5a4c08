/*
 * Both entry points end in the same path: the size is checked, the output's colour is settled, and
 * the rows are packed, encoded and written. save_image only adds a resize before handing over to
 * save_rows. TIFF leaves the path early, its packed samples streamed through a sink, while the
 * other formats are encoded whole in memory so that the resolution can be patched into the bytes
 * before they are written.
 */
#include "io/export.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/core.h>
#include <zlib.h>

#include "io/decode.hpp"
#include "raster/lanczos.hpp"

namespace io {

// A gray of 0.5 becomes 0.218 linear and then about 0.504 as sRGB; alpha passes through unchanged.
raster::Rgba gray_to_srgb_pixel(const raster::Rgba& px) {
  const float g = std::pow(std::clamp(px[0], 0.0f, 1.0f), 2.2f);
  const float e = std::clamp(
      g <= 0.0031308f ? 12.92f * g : 1.055f * std::pow(g, 1.0f / 2.4f) - 0.055f, 0.0f, 1.0f);
  return {e, e, e, px[3]};
}

void set_jpeg_density(std::vector<std::uint8_t>& b, float ppi) {
  // The first length test must come first, since it keeps the comparison and b[10] inside the
  // buffer.
  if (b.size() < 11 || std::memcmp(&b[6], "JFIF", 4) != 0 || b[10] != 0 || b.size() < 19) return;
  const float r = std::clamp(ppi, 1.0f, 65535.0f);
  const auto d = static_cast<std::uint16_t>(std::clamp(std::round(r), 0.0f, 65535.0f));
  b[13] = 1;
  // Both axes get the same big-endian value: 300 ppi is stored as 1, 44 twice.
  b[14] = b[16] = static_cast<std::uint8_t>(d >> 8);
  b[15] = b[17] = static_cast<std::uint8_t>(d);
}

void insert_png_phys(std::vector<std::uint8_t>& b, float ppi) {
  if (b.size() < 34 || std::memcmp(&b[12], "IHDR", 4) != 0) return;
  const float r = std::clamp(ppi, 1.0f, 65535.0f);
  // pHYs counts pixels per metre, so 300 ppi becomes 300 / 0.0254, rounded to 11811.
  const float ppm = std::round(r / 0.0254f);
  const auto v = static_cast<std::uint32_t>(std::clamp(ppm, 0.0f, 4294967295.0f));
  std::uint8_t chunk[21] = {0, 0, 0, 9, 'p', 'H', 'Y', 's'};
  for (int i = 0; i < 4; ++i)
    chunk[8 + i] = chunk[12 + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  chunk[16] = 1;
  // The checksum covers the chunk's type and its 9 data bytes but not the length field, hence 13
  // bytes from offset 4.
  const auto crc = static_cast<std::uint32_t>(crc32(crc32(0, nullptr, 0), chunk + 4, 13));
  for (int i = 0; i < 4; ++i) chunk[17 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  // 33 is the 8-byte signature plus the 25 bytes of the whole IHDR chunk.
  b.insert(b.begin() + 33, chunk, chunk + 21);
}

std::array<float, 3> output_matte(const SaveOptions& o) {
  if (o.gray) {
    const float y = color::rgb_to_xyz(o.matte, color::WorkingSpace::Srgb)[1];
    // The inverse of the 2.2 power in gray_to_srgb_pixel: a luminance of 0.5 gives about 0.73.
    const float g = std::pow(std::clamp(y, 0.0f, 1.0f), 1.0f / 2.2f);
    return {g, g, g};
  }
  // This condition must match the one that picks out_space in save_rows, or the matte would be in
  // another space than the pixels.
  const bool to_srgb = o.to_srgb && o.space != color::WorkingSpace::Srgb;
  return color::srgb_to_space(o.matte, to_srgb ? color::WorkingSpace::Srgb : o.space);
}

namespace {

FileError size_error(const SaveOptions& o) {
  return FileError{fmt::format("{}x{}", o.width, o.height), FileErrorKind::TooLarge};
}

bool size_allowed(const SaveOptions& o) {
  return o.width != 0 && o.height != 0 && o.width <= raster::MAX_SIDE &&
         o.height <= raster::MAX_SIDE;
}

}  // namespace

std::expected<void, FileError> save_image(const raster::RgbaRaster& src,
                                          const std::filesystem::path& path, const SaveOptions& o) {
  // Tested before the resize, so a zero or oversized target costs no work; save_rows tests again
  // because it can be called directly.
  if (!size_allowed(o)) return std::unexpected(size_error(o));
  const raster::RgbaRaster img = resample_image(src, o.width, o.height);
  return save_rows(img, path, o);
}

std::expected<void, FileError> save_rows(const raster::RowSource& img,
                                         const std::filesystem::path& path, const SaveOptions& o) {
  if (!size_allowed(o) || img.width != o.width || img.height != o.height)
    return std::unexpected(size_error(o));

  PixelConversion conversion;
  std::vector<std::uint8_t> profile;
  const std::array<float, 3> matte = output_matte(o);
  bool gray_out = false;
  // A TIFF keeps alpha only where some pixel has it (a whole pass over the picture, taken once).
  const bool tiff_translucent = o.format == RasterFormat::Tiff && img.translucent();
  if (o.gray) {
    // These two cases are written with colour channels, so the gray is spread over sRGB triples
    // and gets the sRGB profile instead of the gamma-2.2 one.
    const bool rgb = o.format == RasterFormat::WebP || tiff_translucent;
    if (rgb) {
      profile = working_space_profile(color::WorkingSpace::Srgb);
      conversion = gray_to_srgb_pixel;
    } else {
      profile = gray_gamma22_profile();
      gray_out = true;
    }
  } else {
    color::WorkingSpace out_space = o.space;
    if (o.to_srgb && o.space != color::WorkingSpace::Srgb) {
      conversion = SrgbConversion{color::SpaceConversion::make(o.space, color::WorkingSpace::Srgb)};
      out_space = color::WorkingSpace::Srgb;
    }
    profile = working_space_profile(out_space);
  }
  // Null means the pixels are packed as they are; otherwise it points at the local above, which
  // outlives the calls below.
  const PixelConversion* conv = conversion ? &conversion : nullptr;

  if (o.format == RasterFormat::Tiff) {
    const bool translucent = tiff_translucent;
    // Only the lowest bit counts: 1 gives 16 bits per sample, while 0, 8 and 16 all give 8.
    const bool wide = (o.quality_or_depth & 1) != 0;
    auto packed =
        pack_rows(img, conv,
                  gray_out && !translucent ? (wide ? PackLayout::Gray16 : PackLayout::Gray8)
                                           : (wide ? PackLayout::Rgba16 : PackLayout::Rgba8));
    if (!packed) return std::unexpected(packed.error());
    if (!translucent) narrow_to_rgb(*packed);
    auto file = AtomicFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto r = write_tiff(*packed, o.resolution, profile,
                            [&](std::span<const std::uint8_t> b) { return file->write(b); });
        !r) {
      // Part of the file may already have been streamed by now, so it is dropped rather than
      // finished.
      file->discard();
      return r;
    }
    return file->finish();
  }

  std::vector<std::uint8_t> bytes;
  if (auto r = encode_image(img, conv, o.format, o.quality_or_depth, o.resolution, matte, profile,
                            gray_out, bytes);
      !r)
    return r;
  if (o.resolution) {
    if (o.format == RasterFormat::Jpeg) set_jpeg_density(bytes, *o.resolution);
    if (o.format == RasterFormat::Png) insert_png_phys(bytes, *o.resolution);
  }
  return write_atomic(path, bytes);
}

}  // namespace io
