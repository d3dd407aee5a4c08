// Raster image decoding: JPEG, PNG, TIFF and WebP files into a DecodedImage (16-bit RGBA pixels,
// the black plane of CMYK files, print resolution, gray/Lab flags and working space), the
// kernels of the CMYK, YCCK and CIELab routes, the EXIF orientation transform, the embedded
// profile handling and the one-layer document built from a decode.
//
// Decodes run on the caller's worker thread; the raster kernels spread their tiles over the
// calling thread's pool and skip tiles once the current job is cancelled.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "color.hpp"
#include "document/mod.hpp"
#include "io/codec.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"

namespace io {

struct DecodedImage {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> black;  // CMYK only: 1 - black ink, alpha in the fourth lane
  std::optional<float> resolution;            // pixels per inch
  bool high_depth = false;
  bool gray = false;
  bool lab = false;
  color::WorkingSpace space = color::WorkingSpace::Srgb;
};

// The bytes the open documents hold, as the application counts them once per frame; the decode
// budget subtracts it from the decode memory limit.
void set_held_bytes(std::uint64_t bytes);
// max(L - H, L / 4), L the decode memory limit and H the held bytes, divided among the decodes
// that run side by side on threads holding a BudgetShare.
std::uint64_t decode_budget();

// Background threads that each decode outside files at once (the library's thumbnail makers)
// would together claim the whole budget several times over: a thread holding a share of `ways`
// sees a budget of one `ways`-th for the guard's life.
class BudgetShare {
 public:
  explicit BudgetShare(unsigned ways);
  ~BudgetShare();
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

 private:
  unsigned was_;
};

std::expected<DecodedImage, FileError> decode_image(const std::filesystem::path& path);
std::expected<DecodedImage, FileError> decode_pixels(const std::filesystem::path& path);
// From at most the first 65,536 bytes of a file; TIFF heads are read through the TIFF reader
// from `path` (the head then only decides the format).
std::optional<float> probe_resolution(std::span<const std::uint8_t> head,
                                      const std::filesystem::path& path);
std::optional<std::uint16_t> read_orientation(const std::filesystem::path& path);
std::expected<void, FileError> check_plausible_size(ImageFormat format, std::uint64_t width,
                                                    std::uint64_t height, std::uint64_t file_size);
bool tiff_alpha_is_defined(Source& file);
bool tiff_alpha_is_defined(std::span<const std::uint8_t> file);
std::optional<std::vector<std::uint8_t>> tiff_icc_tag(Source& file);
std::optional<std::vector<std::uint8_t>> tiff_icc_tag(std::span<const std::uint8_t> file);

// Embedded RGB profile: a built-in space is adopted as it stands; another RGB profile converts
// the pixels to the smallest of sRGB, Adobe RGB and ProPhoto holding its primaries; anything
// else leaves the pixels and gives sRGB.
struct AdoptedProfile {
  color::WorkingSpace space = color::WorkingSpace::Srgb;
  std::optional<raster::Rgba16Raster> converted;
};
AdoptedProfile adopt_rgb_profile(const raster::Rgba16Raster& pixels,
                                 std::span<const std::uint8_t> profile);
raster::Rgba16Raster apply_gray_profile(raster::Rgba16Raster pixels,
                                        std::span<const std::uint8_t> profile);

// ---- route kernels ----

std::pair<raster::Rgba16Raster, raster::Rgba16Raster> cmyk_jpeg_to_rasters(
    std::uint64_t width, std::uint64_t height, std::span<const std::uint8_t> bytes, bool ycck);
std::pair<raster::Rgba16Raster, raster::Rgba16Raster> cmyk_samples_to_rasters(
    std::uint64_t width, std::uint64_t height, std::span<const float> samples, unsigned c);
struct LabLayout {
  unsigned samples = 3;
  bool cielab = true;  // a*, b* signed; false: ICCLab (unsigned with an offset)
  bool alpha = false;  // the fourth sample is alpha
};
raster::Rgba16Raster lab8_to_raster(std::uint64_t width, std::uint64_t height,
                                    std::span<const std::uint8_t> bytes, const LabLayout& layout);
raster::Rgba16Raster lab16_to_raster(std::uint64_t width, std::uint64_t height,
                                     std::span<const std::uint16_t> samples,
                                     const LabLayout& layout);

// A decoded codec image as the layer pixel store; float images are first made 16-bit RGBA
// (trunc(clamp(v, 0, 1) * 65535 + 0.5)) and then taken unchanged.
raster::Rgba16Raster rgba16_from_image(const CodecImage& img);
// Decodes an encoded image held in memory (format from its content) into a float raster, the
// way an export preview shows what the encoder wrote.
std::expected<raster::RgbaRaster, FileError> rgba_from_image_bytes(
    std::span<const std::uint8_t> bytes);

// The raster turned by an EXIF orientation (1 or unknown values: shared unchanged).
raster::Rgba16Raster apply_orientation(const raster::Rgba16Raster& src, std::uint16_t orientation);

// A one-layer document from a decode: the layer holds the pixels (and the black plane of a
// CMYK file), the mode follows the flags; `with_resolution` stores the print resolution as
// image resource 1005.
document::DocumentContent document_from_decoded(DecodedImage img, std::string layer_name,
                                                bool with_resolution);

// ---- ICC helpers shared with the export writer ----

// Serialised profile of a working space (matrix and transfer curve, D50); the same bytes for
// the whole run.
std::vector<std::uint8_t> working_space_profile(color::WorkingSpace s);
// Serialised gray profile with a pure 2.2 gamma.
std::vector<std::uint8_t> gray_gamma22_profile();

}  // namespace io
