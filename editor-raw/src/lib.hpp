// The program's side of camera raw decoding: the raw metadata record every later stage reads,
// LibRaw results turned into error values, the decoded linear image and the light view through
// which develop stages, previews and exports read raw pixels. Records are values; `RawImage`
// borrows buffers that the caller keeps alive and may be read by many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pa_raw.hpp"

namespace editor_raw {

using Rgb = std::array<float, 3>;
using Rgb16 = std::array<std::uint16_t, 3>;
using Mat3 = std::array<std::array<float, 3>, 3>;

// LibRaw's code (or the layer's) with LibRaw's message for it.
struct RawError {
  std::int32_t code = 0;
  std::string text;
};

RawError raw_error(std::int32_t code);

// A DNG colour profile; entries 0 and 1 belong to calibration illuminants 1 and 2.
struct DngProfile {
  std::array<Mat3, 2> color_matrix{};
  std::array<Mat3, 2> calibration{};
  std::array<Mat3, 2> forward_matrix{};
  std::array<std::uint16_t, 2> illuminant{};  // EXIF light-source codes
  std::array<float, 3> analog_balance{};
  bool operator==(const DngProfile&) const = default;
};

struct RawMeta {
  std::string make, model, lens;
  std::string private_text;  // private lines of the program's own linear DNGs
  std::uint64_t width = 0, height = 0;
  std::int64_t timestamp = 0;
  std::optional<DngProfile> profile;
  float iso_speed = 0, shutter = 0, aperture = 0, focal_len = 0;
  std::array<float, 3> cam_mul{};
  std::array<float, 3> pre_mul{};
  Mat3 rgb_cam{};
  float baseline_exposure = 0;
  std::array<float, 3> post_mul{};
  std::uint32_t data_errors = 0;
  bool raw_color = false;
  bool no_color = false;

  static RawMeta from_info(const RawInfo& info);
};

// Stage times of the demosaic hooks' X-Trans job, when it ran.
struct HookTimes {
  float hook_start_ms = 0, libraw_bands_ms = 0;
  std::int32_t band_count = 0;
  float hook_demosaic_ms = 0, hook_wait_ms = 0, hook_blend_ms = 0;
};

// What a decode produces: linear RGB with 1.0 as white, the metadata and the stage times.
struct DecodedRaw {
  RawMeta meta;
  std::vector<Rgb> pixels;                          // meta.width x meta.height, row-major
  std::optional<std::vector<std::uint16_t>> extra;  // fourth sample of some linear DNGs
  std::optional<float> scale;                       // 16-bit value to linear, LibRaw decodes only
  std::optional<HookTimes> hook_times;
  float unpack_ms = 0, process_ms = 0, interpolate_ms = 0;
};

// An embedded preview: JPEG bytes, or 8-bit RGB rows. `rotation` is in quarter turns clockwise.
struct Jpeg {
  std::vector<std::uint8_t> bytes;
  std::uint8_t rotation = 0;
};
struct Rgb8 {
  std::vector<std::uint8_t> bytes;  // width x height x 3
  std::uint32_t width = 0, height = 0;
  std::uint8_t rotation = 0;
};
using Thumbnail = std::variant<Jpeg, Rgb8>;

// Quarter turns clockwise for LibRaw's flip value.
std::uint8_t rotation_of_flip(std::int32_t flip);

// The thumbnail in a memory image from pa_raw_thumbnail(_file); always frees `image`.
std::optional<Thumbnail> thumbnail(std::int32_t code, void* image, std::int32_t flip);

// The metadata of a raw file in memory: a linear DNG read here, anything else through LibRaw.
std::expected<RawMeta, RawError> read_info(std::span<const std::uint8_t> bytes);

// A LinearRaw DNG decoded without LibRaw, or nothing when the file is not one this reader takes
// (the caller then decodes it with LibRaw). Without `decode` only `meta` is filled; with `half`
// the image is halved in each direction.
std::optional<DecodedRaw> load_linear_dng(std::span<const std::uint8_t> bytes, bool half,
                                          bool decode);

// Converts the layer's result; always frees `owner` (pa_raw_free_image).
std::variant<DecodedRaw, RawError> from_libraw_image(std::int32_t code, const RawInfo& info,
                                                     const std::uint8_t* data, void* owner);

// The 16-bit to linear factor for a decode whose smallest applied multiplier is m.
float linear_scale(float min_post_mul);

// A value written over one pixel (dust repair), by index y * width + x.
struct RepairedPixel {
  std::uint32_t index = 0;
  Rgb rgb{};
};

// Triples that are either borrowed from an image or owned.
class RgbRun {
 public:
  static RgbRun borrowed(std::span<const Rgb> view) { return RgbRun(view); }
  static RgbRun owned(std::vector<Rgb> values) { return RgbRun(std::move(values)); }
  std::span<const Rgb> span() const { return borrowed_ ? view_ : std::span<const Rgb>(owned_); }
  bool is_borrowed() const { return borrowed_; }
  std::size_t size() const { return span().size(); }
  const Rgb& operator[](std::size_t i) const { return span()[i]; }
  std::vector<Rgb> to_vector() && {
    if (borrowed_) return {view_.begin(), view_.end()};
    return std::move(owned_);
  }

 private:
  explicit RgbRun(std::span<const Rgb> view) : view_(view), borrowed_(true) {}
  explicit RgbRun(std::vector<Rgb> values) : owned_(std::move(values)), borrowed_(false) {}
  std::span<const Rgb> view_;
  std::vector<Rgb> owned_;
  bool borrowed_ = false;
};

struct Rect {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// A read-only view of decoded raw pixels: f32 triples (kind 1) or u16 triples times `scale`
// (kind 0), plus repaired pixels sorted by strictly increasing index.
struct RawImage {
  std::uint32_t kind = 1;
  float scale = 1;
  std::span<const Rgb> samples_f32;
  std::span<const Rgb16> samples_u16;
  std::span<const RepairedPixel> repaired;
  std::uint64_t width = 0, height = 0;

  static RawImage from_f32(std::span<const Rgb> samples, std::uint64_t width, std::uint64_t height,
                           std::span<const RepairedPixel> repaired = {});
  static RawImage from_u16(std::span<const Rgb16> samples, float scale, std::uint64_t width,
                           std::uint64_t height, std::span<const RepairedPixel> repaired = {});

  std::size_t sample_len() const { return kind == 1 ? samples_f32.size() : samples_u16.size(); }
  const void* samples_address() const;
  Rgb pixel(std::size_t i) const;

  // Pixels first..end without repairs; borrowed for float images. first <= end <= sample_len().
  RgbRun rgb_range(std::size_t first, std::size_t end) const;
  // Rows row_start..row_end (each clamped to height) with repairs written over.
  RgbRun rows_rgb(std::uint64_t row_start, std::uint64_t row_end) const;
  // The whole image at w x h: itself with repairs, or area-averaged.
  std::vector<Rgb> rgb_pixels(std::uint64_t w, std::uint64_t h) const;
  // A rectangle (output coordinates) of the image area-averaged to out_w x out_h.
  std::vector<Rgb> scaled_region(std::uint64_t out_w, std::uint64_t out_h, Rect rect) const;
  // Pixels x0..x1 of row y as (R, G, B, 0), at most out.size() of them, repairs written over.
  void row_rgba(std::uint64_t y, std::uint64_t x0, std::uint64_t x1,
                std::span<std::array<float, 4>> out) const;
  // Changes when the buffer is replaced or resized, a sampled pixel changes, or repairs change.
  std::uint64_t content_key() const;
};

}  // namespace editor_raw
