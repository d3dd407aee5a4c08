// The image codec layer: format identification, whole-image decoders for PNG, JPEG, TIFF and
// WebP reading through a Source (a file or bytes in memory; with size and allocation limits), the
// raw CMYK/YCCK JPEG decode, TIFF sample reads, and the TIFF directory reader behind the EXIF
// orientation and the tag probes.
//
// Files are outside input: every malformed byte sequence gives a CodecError, never a crash.
// libjpeg and libpng report errors by longjmp; their calls live in small C-style frames that
// hold no object with a destructor. Callable from any thread; nothing is shared.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "io/mod.hpp"
#include "unset.hpp"

struct png_struct_def;

namespace io {

enum class ImageFormat : std::uint8_t { Png, Jpeg, Tiff, WebP };

// The format by the leading signature; nothing when no signature is recognised.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> head);
// The format guessed from a file name's extension (any letter case).
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);

// The ten kinds of a decoded image, in this numbering.
enum class ImageKind : std::uint8_t {
  Gray8 = 0,
  GrayA8 = 1,
  Rgb8 = 2,
  Rgba8 = 3,
  Gray16 = 4,
  GrayA16 = 5,
  Rgb16 = 6,
  Rgba16 = 7,
  RgbF32 = 8,
  RgbaF32 = 9,
};
unsigned kind_channels(ImageKind k);
unsigned kind_sample_bytes(ImageKind k);  // 1, 2 or 4
inline bool kind_is_gray(ImageKind k) {
  return k == ImageKind::Gray8 || k == ImageKind::GrayA8 || k == ImageKind::Gray16 ||
         k == ImageKind::GrayA16;
}
inline bool kind_has_alpha(ImageKind k) {
  return kind_channels(k) == 2 || kind_channels(k) == 4;
}

// A decoder's sample list is sized from the header and then written row by row; clearing it
// first would touch every page of what a forged header claims, whereas unset pages are committed
// only when the decoder writes real rows into them. Every decoder writes every element of what it
// returns, or fails.
template <class T>
using SampleList = unset::Vector<T>;

// Interleaved samples, rows top to bottom; exactly one of the three lists is filled.
struct CodecImage {
  ImageKind kind = ImageKind::Rgba8;
  std::uint32_t width = 0, height = 0;
  SampleList<std::uint8_t> u8;
  SampleList<std::uint16_t> u16;  // native byte order
  SampleList<float> f32;
};

struct CodecLimits {
  std::uint64_t max_width = 30000, max_height = 30000;
  std::uint64_t max_alloc = UINT64_MAX;  // bytes of the decoded buffer
};

struct CodecInfo {
  std::uint32_t width = 0, height = 0;
  ImageKind kind = ImageKind::Rgba8;
  std::optional<std::uint16_t> orientation;  // as recorded (1 when the file records none)
  std::optional<std::vector<std::uint8_t>> icc;
  bool deep = false;  // the file stores more than 8 bits per sample (a palette: its indices)
};

// Reads the header of an image: size, kind, orientation and profile. Only the size limits apply
// here; the allocation limit is tested by decode. The Source is read from its start.
std::expected<CodecInfo, CodecError> read_info(ImageFormat f, Source& src,
                                               const CodecLimits& limits);
std::expected<CodecInfo, CodecError> read_info(ImageFormat f, std::span<const std::uint8_t> bytes,
                                               const CodecLimits& limits);
// Decodes the whole image (kinds as read_info reports them).
std::expected<CodecImage, CodecError> decode(ImageFormat f, Source& src, const CodecLimits& limits);
std::expected<CodecImage, CodecError> decode(ImageFormat f, std::span<const std::uint8_t> bytes,
                                             const CodecLimits& limits);

// Outside bytes decoded whole within a memory budget: the decoded samples and what the caller
// makes of them (`out_bytes_per_pixel` more per pixel) must fit `budget` bytes together, and each
// side raster::MAX_SIDE. Tested from the header, before any pixel is allocated: a small file
// that inflates to gigabytes is refused as Limits.
std::expected<CodecImage, CodecError> decode_budgeted(ImageFormat f,
                                                      std::span<const std::uint8_t> bytes,
                                                      std::uint64_t out_bytes_per_pixel,
                                                      std::uint64_t budget);

// ---- JPEG specifics ------------------------------------------------------------------------

enum class JpegSpace : std::uint8_t { Other, Cmyk, Ycck };
struct JpegHeader {
  JpegSpace space = JpegSpace::Other;
  std::uint32_t width = 0, height = 0;
};
// The input colour space and size from the headers; nothing on a header error.
std::optional<JpegHeader> jpeg_header(Source& src);
std::optional<JpegHeader> jpeg_header(std::span<const std::uint8_t> bytes);
struct RawJpeg {
  std::uint32_t width = 0, height = 0;
  SampleList<std::uint8_t> bytes;  // four bytes per pixel as stored
};
// Decodes a CMYK or YCCK JPEG without colour conversion; the error text is the decoder's.
std::expected<RawJpeg, std::string> decode_jpeg_raw(Source& src, const CodecLimits& limits);
std::expected<RawJpeg, std::string> decode_jpeg_raw(std::span<const std::uint8_t> bytes,
                                                    const CodecLimits& limits);

// A JPEG decoded at a reduced size through the decoder's DCT scaling: `full` is what read_info
// gives (full size, kind, orientation, profile), `image` the pixels at the largest reduction of
// 1/8, 1/4, 1/2 (or none) whose sides stay at least min_width x min_height as stored (before
// any orientation). Only grey and RGB files; CMYK and YCCK are Unsupported. The size limits
// apply to the full size, the allocation limit to the reduced buffer.
struct ScaledJpeg {
  CodecInfo full;
  CodecImage image;
};
std::expected<ScaledJpeg, CodecError> decode_jpeg_scaled(Source& src, std::uint64_t min_width,
                                                         std::uint64_t min_height,
                                                         const CodecLimits& limits);

// ---- TIFF specifics ------------------------------------------------------------------------

struct IfdEntry {
  std::uint16_t tag = 0, type = 0;
  std::uint64_t count = 0;
  std::uint64_t value_pos = 0;  // absolute offset of the entry's value field
  std::uint64_t index = 0;      // position in the directory
};
struct Ifd {
  bool little = true, big = false;  // byte order; BigTIFF
  std::uint64_t offset = 0;         // of the directory
  std::vector<IfdEntry> entries;
};
// The first directory of TIFF-structured bytes (a TIFF file or an EXIF block); at most
// `max_entries` entries are read; nothing on a malformed header or directory.
std::optional<Ifd> read_first_ifd(Source& src, std::size_t max_entries = 4096);
std::optional<Ifd> read_first_ifd(std::span<const std::uint8_t> bytes,
                                  std::size_t max_entries = 4096);
const IfdEntry* find_entry(const Ifd& ifd, std::uint16_t tag);
// The bytes of an entry's value (inline or at its offset); nothing when out of bounds.
std::optional<std::span<const std::uint8_t>> entry_data(std::span<const std::uint8_t> bytes,
                                                        const Ifd& ifd, const IfdEntry& e);
std::optional<std::vector<std::uint8_t>> entry_bytes(Source& src, const Ifd& ifd,
                                                     const IfdEntry& e);
// Element i of an unsigned integer entry (BYTE, SHORT, LONG, LONG8); nothing for other types.
std::optional<std::uint64_t> entry_uint(Source& src, const Ifd& ifd, const IfdEntry& e,
                                        std::uint64_t i = 0);
std::optional<std::uint64_t> entry_uint(std::span<const std::uint8_t> bytes, const Ifd& ifd,
                                        const IfdEntry& e, std::uint64_t i = 0);

// The EXIF orientation held in an EXIF block ("Exif\0\0" prefix optional).
std::optional<std::uint16_t> exif_orientation(std::span<const std::uint8_t> exif);

enum class TiffColor : std::uint8_t { Other, Cmyk, CmykA, Rgb, Rgba };
struct TiffSamples {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 0, bits = 0, format = 1;  // format: 1 unsigned, 2 signed, 3 float
  SampleList<std::uint8_t> u8;
  SampleList<std::uint16_t> u16;
};
struct TiffHeader {
  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 0, bits = 0, format = 1, photometric = 0;
  std::uint16_t planar = 1;  // 1 samples of a pixel together, 2 one plane per sample
  TiffColor color = TiffColor::Other;
};
// Opens the TIFF with the decoder limits; the error text is the decoder's, the kind Unsupported
// for what this reader does not handle (a compression libtiff was built without) and Decoding
// for damage.
std::expected<TiffHeader, CodecError> tiff_header(Source& src, const CodecLimits& limits);
std::expected<TiffHeader, CodecError> tiff_header(std::span<const std::uint8_t> bytes,
                                                  const CodecLimits& limits);
// Reads every sample of the first image (8- or 16-bit unsigned only), interleaved whatever the
// file's planar configuration.
std::expected<TiffSamples, CodecError> tiff_read_samples(Source& src, const CodecLimits& limits);
std::expected<TiffSamples, CodecError> tiff_read_samples(std::span<const std::uint8_t> bytes,
                                                         const CodecLimits& limits);

// libpng error plumbing shared by the PNG reader and writer: the error pointer of a png struct
// is a PngMessage, which receives the text before the longjmp; warnings are dropped.
struct PngMessage {
  char text[256];
};
void png_fail(png_struct_def* png, const char* message);
void png_ignore_warning(png_struct_def* png, const char* message);

}  // namespace io
