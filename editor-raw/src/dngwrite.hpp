// Writing the program's linear DNG files: a linear image (RGB or one channel, f32) and its
// description become the complete bytes of one little-endian TIFF file with binary16 samples in
// deflated 256 x 256 tiles, an optional thumbnail and JPEG preview, an EXIF IFD and the program's
// private lines. The layout is fixed byte for byte so that the linear DNG reader can rely on it.
//
// `write` may be called from any thread and builds everything in memory; it compresses the tiles
// on threads of its own and joins them before it returns. `write_file` stores the result through
// the atomic writer, so a failed write never leaves a partial file behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "io/mod.hpp"
#include "lib.hpp"

namespace dngwrite {

// ---------------------------------------------------------------------------------------------
// What the writer is given

// A developed rendering of the image: a complete JPEG file and an 8-bit RGB thumbnail (three
// bytes a pixel, rows from the top, no padding).
struct DngPreview {
  std::vector<std::uint8_t> jpeg;
  std::vector<std::uint8_t> thumbnail;
  std::uint32_t jpeg_width = 0, jpeg_height = 0;
  std::uint32_t thumbnail_width = 0, thumbnail_height = 0;
};

// The description of one file. The preview is borrowed for the length of the write.
struct LinearDng {
  std::string make, model, lens;
  std::string software;
  std::string private_text;  // lines, each ending in a line feed; may be empty
  std::uint32_t width = 0, height = 0;
  const DngPreview* preview = nullptr;
  float baseline_exposure = 0;  // stops
  float iso = 0;
  float exposure_time = 0;  // seconds
  float f_number = 0;
  float focal_length = 0;  // millimetres
};

enum class PixelKind : std::uint8_t { Rgb = 0, Mono = 1 };

// The image, row-major from the top-left pixel without padding: linear camera-space light with
// 1.0 at the white level, not clamped. Borrowed from the caller for the length of the write.
struct DngPixels {
  PixelKind kind = PixelKind::Rgb;
  std::span<const editor_raw::Rgb> rgb;  // kind Rgb
  std::span<const float> mono;           // kind Mono

  static DngPixels from_rgb(std::span<const editor_raw::Rgb> px) {
    return {PixelKind::Rgb, px, {}};
  }
  static DngPixels from_mono(std::span<const float> px) { return {PixelKind::Mono, {}, px}; }

  std::size_t len() const { return kind == PixelKind::Rgb ? rgb.size() : mono.size(); }
  unsigned spp() const { return kind == PixelKind::Rgb ? 3 : 1; }
  // Sample s (0 red, 1 green, 2 blue; 0 for Mono) of pixel i.
  float sample(std::size_t i, unsigned s) const {
    return kind == PixelKind::Rgb ? rgb[i][s] : mono[i];
  }
};

// The colour profile of an RGB image: ColorMatrix1 (XYZ to camera, row-major) and the camera's
// as-shot neutral.
struct DngColor {
  std::array<float, 9> color_matrix{};
  std::array<float, 3> as_shot_neutral{};
};

// ---------------------------------------------------------------------------------------------
// Tag values

struct Bytes {
  std::vector<std::uint8_t> values;
};
struct Ascii {
  std::string text;
};
struct Short {
  std::vector<std::uint16_t> values;
};
struct Long {
  std::vector<std::uint32_t> values;
};
struct Rational {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> values;
};
struct SRational {
  std::vector<std::pair<std::int32_t, std::int32_t>> values;
};
using TagValue = std::variant<Bytes, Ascii, Short, Long, Rational, SRational>;

// One IFD entry's TIFF count and type and its value bytes (little-endian).
struct EntryBytes {
  std::uint64_t count = 0;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> bytes;
};

struct IfdEntry {
  std::uint16_t tag = 0;
  TagValue value;
};

EntryBytes entry_bytes(const TagValue& value);

// ---------------------------------------------------------------------------------------------
// Value rules

// f32 to IEEE 754 binary16: nearest, ties to even; overflow to a signed infinity; NaN to the
// quiet NaN of its sign; below the smallest subnormal to a signed zero.
std::uint16_t to_binary16(float v);

// ExposureTime, FNumber, FocalLength: 0/1000000 unless finite and positive; v >= 1 in 1/10000,
// smaller values in 1/1000000; the numerator saturates.
std::pair<std::uint32_t, std::uint32_t> unsigned_rational(float v);
// ColorMatrix1, BaselineExposure: clamped to +-100000 in 1/10000; non-finite gives 0/10000.
std::pair<std::int32_t, std::int32_t> signed_rational(float v);
// AsShotNeutral: clamped to 0.0001..10000 in 1/1000000 (NaN gives 0); the numerator saturates.
std::pair<std::uint32_t, std::uint32_t> neutral_rational(float v);
// ISOSpeedRatings: clamped to 0..65535 (NaN gives 0), rounded half away from zero.
std::uint16_t iso_short(float v);
// `text` without leading and trailing Unicode white space (UTF-8).
std::string_view trim_white(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Tile compression

// The tile counts of the workers' runs: ceil(tiles / workers) (at least 1) a run, the last run
// shorter. Empty for no tiles.
std::vector<std::size_t> tile_runs(std::size_t tiles, unsigned workers);

// How hard the tiles are compressed: `Small` for a file that is kept; `Stored` (deflate's stored
// blocks, no search for repeats) for one that is only read back at once from memory, where the
// search would cost more time than the smaller file saves.
enum class Packing : std::uint8_t { Small = 0, Stored = 1 };

// One worker's share: its contiguous run of tile slots, which it alone fills.
struct TileJob {
  DngPixels pixels;                            // the pixel kind and the whole image
  std::span<std::vector<std::uint8_t>> slots;  // the run's slots, slots.size() tiles
  std::size_t run_index = 0, run_length = 1;
  std::uint32_t width = 0, height = 0;
  std::uint32_t tiles_across = 0;
  Packing packing = Packing::Small;
};

// Fills the job's slots with zlib-compressed tiles (empty when compression fails).
void encode_tile(const TileJob& job);

// ---------------------------------------------------------------------------------------------
// Writing

// An image's tiles compressed, row-major: the long part of `write`, apart so that a caller can
// run it beside other work of its own.
struct Tiles {
  unsigned spp = 1;
  std::uint32_t width = 0, height = 0;
  std::vector<std::vector<std::uint8_t>> blocks;
};

// The tiles of a width x height image, compressed on threads of this call. Stops the program
// when width or height is 0 or the pixel count is not width * height. Error: kind Write when a
// worker thread cannot be started.
std::expected<Tiles, io::FileError> compress(const DngPixels& px, std::uint32_t width,
                                             std::uint32_t height,
                                             Packing packing = Packing::Small);

// The complete file of an image compressed by `compress`, the same bytes as `write` gives for
// its pixels. Stops the program when the tiles' size is not d.width x d.height. Error: kind
// TooLarge when the file would reach 4 GiB.
std::expected<std::vector<std::uint8_t>, io::FileError> write(const LinearDng& d,
                                                              const Tiles& tiles,
                                                              const std::optional<DngColor>& color);

// The complete file. Stops the program when d.width or d.height is 0 or the pixel count is not
// d.width * d.height. Errors: kind TooLarge when the file would reach 4 GiB (its offsets are
// 32-bit), kind Write when a worker thread cannot be started.
std::expected<std::vector<std::uint8_t>, io::FileError> write(const LinearDng& d,
                                                              const DngPixels& px,
                                                              const std::optional<DngColor>& color);

// `write`, then the bytes stored at `path` in one step (io::write_atomic): on failure the
// target keeps its old content and no partial file remains.
std::expected<void, io::FileError> write_file(const std::filesystem::path& path, const LinearDng& d,
                                              const DngPixels& px,
                                              const std::optional<DngColor>& color);

}  // namespace dngwrite
