// Turning a float RGBA raster into the full bytes of a JPEG, PNG, TIFF or lossless WebP file. The
// channel layout follows from the format, whether the picture is grey, and whether it has any
// transparency. Also here: the packing loops that run per row, and our own baseline TIFF writer,
// which the export writer reuses to stream straight into a file.
//
// Packing spreads rows over the caller's pool; the codecs themselves run on the calling thread.
// Nothing here checks for cancellation.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "color.hpp"
#include "hugemem.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"

namespace io {

enum class RasterFormat : std::uint8_t { Png = 0, Jpeg = 1, Tiff = 2, WebP = 3 };

// Optional per-pixel conversion applied before quantisation.
using PixelConversion = std::function<raster::Rgba(const raster::Rgba&)>;

// Clamped to 0..1, scaled to 255 (8-bit) or 65535 (16-bit), then rounded half up by adding 0.5 and
// truncating.
std::uint8_t pack8(float v);
std::uint16_t pack16(float v);

// The conversion from a working space to sRGB as a PixelConversion (SpaceConversion::apply).
// Packed to 8 bits, the packing finds each opaque sample's code from its linear value
// (srgb8_of_linear) instead of encoding it first: the same bytes.
struct SrgbConversion {
  color::SpaceConversion map;
  raster::Rgba operator()(const raster::Rgba& px) const { return map.apply(px); }
};

// pack8 of the sRGB encode (mode::Curve's) of a linear value, the same byte: in 2^-14 .. 1 away
// from a code's boundary it comes from a table of the codes and their rises by the float's bits,
// near one (and outside that range) it is computed as the curve computes it.
std::uint8_t srgb8_of_linear(float l);

enum class PackLayout : std::uint8_t {
  RgbOverMatte8,   // JPEG colour
  GrayOverMatte8,  // JPEG gray (matte already gray)
  Rgba8,
  Gray8,
  GrayAlpha8,
  Rgba16,
  Gray16,
  GrayAlpha16,
};
unsigned layout_samples(PackLayout l);
unsigned layout_sample_bytes(PackLayout l);

struct Packed {
  std::uint64_t width = 0, height = 0;
  unsigned samples = 0, sample_bytes = 1;
  // 16-bit samples in native order; not zeroed when made, since the packing writes every byte.
  std::vector<std::uint8_t, hugemem::DefaultInit<std::uint8_t>> bytes;
  bool separated = false;  // four samples are cyan, magenta, yellow and black ink
};
// Packs every row in parallel; `matte` is used by the matte layouts only (gray: its first value).
std::expected<Packed, FileError> pack_rows(const raster::RowSource& src,
                                           const PixelConversion* conv, PackLayout layout,
                                           const std::array<float, 3>& matte = {1, 1, 1});
// Drops the fourth sample of every pixel in place (RGBA to RGB).
void narrow_to_rgb(Packed& p);

// A baseline JPEG of packed gray or RGB samples (the matte layouts) at quality 1..100, every
// component sampled in full; a non-empty profile is embedded.
std::expected<void, FileError> encode_jpeg(const Packed& p, int quality,
                                           std::span<const std::uint8_t> icc,
                                           std::vector<std::uint8_t>& out);

// How a JPEG samples its colour components: in full, as exports keep them, or halved both ways
// (libjpeg's default), which a small preview does not miss and which is quicker and smaller.
enum class JpegChroma { Full, Halved };
// The same for `comps` (1 gray, 3 RGB) interleaved 8-bit samples of a w x h picture.
std::expected<void, FileError> encode_jpeg_samples(std::span<const std::uint8_t> px,
                                                   std::uint64_t w, std::uint64_t h, int comps,
                                                   int quality, JpegChroma chroma,
                                                   std::span<const std::uint8_t> icc,
                                                   std::vector<std::uint8_t>& out);

// The gray level of a JPEG matte: 0.299 R + 0.587 G + 0.114 B.
float gray_matte(const std::array<float, 3>& matte);

// Writes a baseline little-endian TIFF of packed samples (1 gray, 3 RGB, 4 RGBA with
// unassociated alpha, or 4 separated inks) through `sink`. With a resolution: unit inch and
// round(ppi * 100) / 100; without: 1/1 and unit none. An empty profile writes no profile tag.
using ByteSink = std::function<std::expected<void, FileError>(std::span<const std::uint8_t>)>;
std::expected<void, FileError> write_tiff(const Packed& p, std::optional<float> resolution,
                                          std::span<const std::uint8_t> profile,
                                          const ByteSink& sink);
// The TIFF resolution numerator: round(ppi * 100) in single precision, clamped to 32 bits.
std::uint32_t tiff_resolution_numerator(float ppi);

// The complete file. quality_or_depth: JPEG quality (0 taken as 1, above 100 as 100); bit 0 asks
// for 16 bits in PNG and TIFF; ignored by WebP. The resolution is written by TIFF only; the
// matte is used by JPEG only; a present but empty profile embeds nothing.
std::expected<void, FileError> encode_image(const raster::RowSource& src,
                                            const PixelConversion* conv, RasterFormat format,
                                            std::uint8_t quality_or_depth,
                                            std::optional<float> resolution,
                                            const std::array<float, 3>& matte,
                                            const std::optional<std::vector<std::uint8_t>>& profile,
                                            bool gray, std::vector<std::uint8_t>& out);

// The largest side the WebP encoder takes.
inline constexpr std::uint64_t WEBP_MAX_SIDE = 16383;

}  // namespace io
