// The monochrome DNG negative of a black-and-white raw photo: the grey before the tones, for the
// whole frame, as a one-channel linear DNG that carries the photo's black-and-white settings as
// private text. This module holds the export's rules (checks, band grid, exposure gain, grey
// samples) and the building and writing of the file from a finished grey plane; the grey itself
// comes from the develop chain's stages up to black and white. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "develop/mod.hpp"
#include "dngwrite.hpp"
#include "document/mod.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/mod.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"

namespace gpu::develop {

// The Software text of every negative.
inline constexpr std::string_view NEGATIVE_SOFTWARE = "Verdalux 1.2.2";

// The develop must be black and white and not a film scan, checked in that order.
std::expected<void, io::FileError> negative_check(const ::develop::Develop& d);

// The decode a negative needs is decode_kind_for's, and its GPU failures are named by
// io::gpu_error (gpu/develop/full.hpp).

// Column width and row height of the cells for a W x H image with margin m on a GPU whose
// largest texture side is D (16384 without a GPU); TooLarge when no column fits.
std::expected<std::pair<std::uint64_t, std::uint64_t>, GpuError> negative_grid(
    std::uint64_t width, std::uint64_t height, std::uint64_t side, std::uint64_t margin);

// The margin the fringe correction needs at reach `reach` (0 when the correction is off).
std::uint64_t fringe_margin(bool on, float reach);
// The margin the auto-mask brushes need on a W x H image (0 without such a brush).
std::uint64_t brush_margin(bool auto_brush, std::uint64_t width, std::uint64_t height);

// The exposure gain divided out of the grey: 2^(b + exposure), b from the shot's baseline
// exposure, held to what the file's baseline exposure gives back when it is opened again.
float negative_gain(float baseline_ev, float exposure);
// A read-back red sample as a grey sample: R / gain; not finite or not above 0 gives 0.
float negative_gray(float red, float gain);
// The DNG's baseline exposure for that gain: log2(gain) + 0.5.
float negative_baseline(float gain);
// "negative=bw\n" then the black-and-white settings' text.
std::string negative_private_text(const bw::Bw& b);

// What the file says besides its pixels.
struct NegativeInfo {
  std::string make, model, lens;
  float iso = 0, shutter = 0, aperture = 0, focal = 0;
  float gain = 1;
  bw::Bw bw;
};

// The size of the finished photo developed for the file's previews: at most 1600 pixels on the
// long side, never enlarged, each side at least 1.
std::pair<std::uint64_t, std::uint64_t> negative_preview_size(std::uint64_t width,
                                                              std::uint64_t height);
// Builds a DNG's embedded previews from a developed sRGB image: a quality-85 JPEG of the whole
// picture, and an 8-bit RGB thumbnail no larger than 256 pixels on its long side, box-averaged.
std::expected<dngwrite::DngPreview, io::FileError> dng_previews(const raster::RgbaRaster& image);

// The file's bytes: the grey plane (width x height, row by row) as one channel.
std::expected<std::vector<std::uint8_t>, io::FileError> negative_bytes(
    const NegativeInfo& info, std::uint32_t width, std::uint32_t height,
    std::span<const float> gray, const dngwrite::DngPreview* preview);

// Writes the bytes to `path` through a hidden temporary file, unless the job was cancelled
// meanwhile ("cancelled", nothing written).
std::expected<void, io::FileError> negative_write(const std::filesystem::path& path,
                                                  std::span<const std::uint8_t> bytes,
                                                  bool cancelled);

// The name the save dialog proposes: "{stem}-{suffix}.dng" (the suffix is the translated
// "negative.suffix", "BW" in English).
std::string negative_file_name(std::string_view stem, std::string_view suffix);
// A chosen path without the extension dng (compared without case) gets ".dng" appended.
std::filesystem::path with_dng_extension(const std::filesystem::path& chosen);

// The develop record the frame pass and the cells read: the photo's prepared record with only
// what shapes the grey before the tones (white balance, exposure, highlights, lens colour
// corrections, fringes, black and white, the masks' filter control); every other control 0 and
// the sharpening radius 1, so the lens stage corrects no distortion or vignetting.
::develop::Develop negative_develop(const ::develop::Develop& d);

// Whether an active mask of the record has a brush stroke painted with the auto mask.
bool has_auto_brush(const ::develop::Develop& d);

// The whole export of `source`'s negative to `target`: a held decode whose demosaic fits, else
// a decode of the camera file; the checks; the grey developed cell by cell on the GPU up to
// black and white; the DNG built and written. `cancel` (may be null) is the job's cancel word,
// polled by the decoder, before each cell and once more before the write; the calling thread's
// current job is honoured too. Blocks; runs on the export job's thread, never the UI thread.
// `max_side` stands in for the GPU's largest texture side when given (tests reach the column
// grid with small images that way).
std::expected<void, io::FileError> negative_dng(const document::RawSource& source,
                                                std::span<const HeldDecode> decoded,
                                                const std::filesystem::path& target,
                                                const std::int32_t* cancel,
                                                std::optional<std::uint32_t> max_side = {});

}  // namespace gpu::develop
