// The program's side of camera raw decoding: the raw metadata record every later stage reads,
// LibRaw results turned into error values, the decoded linear image and the light view through
// which develop stages read the pixels (the core's `raw::RawImage`). Records are values.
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
#include "raw/image.hpp"

namespace raw {
struct LinearImage;
}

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
  raw::Pixels pixels;                               // meta.width x meta.height, row-major
  std::optional<std::vector<std::uint16_t>> extra;  // fourth sample of some linear DNGs
  std::optional<float> scale;                       // 16-bit value to linear, LibRaw decodes only
  // A linear DNG of one sample a pixel: the program writes that layout only for a
  // black-and-white negative, whose settings its private text carries.
  bool one_sample = false;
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
// The camera's own picture inside raw file bytes, through LibRaw; nothing when there is none.
std::optional<Thumbnail> thumbnail_of(std::span<const std::uint8_t> bytes);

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

// A LibRaw decode's floats written by the layer straight into the record's pixels, without the
// 16-bit bitmap between: pass sink() to pa_raw_decode_floats or pa_raw_process_floats, then
// finish with the call's code for the same record from_libraw_image gives, or the error.
class FloatTarget {
 public:
  FloatTarget();
  FloatTarget(const FloatTarget&) = delete;
  FloatTarget& operator=(const FloatTarget&) = delete;
  const FloatSink* sink() const { return &sink_; }
  std::variant<DecodedRaw, RawError> finish(std::int32_t code, const RawInfo& info);

 private:
  static float* room(void* context, const RawInfo* info, float* scale);
  FloatSink sink_;
  raw::Pixels pixels_;
};

// A decode handed to the core's decode-time processing (highlights::prepare). Without colour data
// of its own the camera matrix the raw library reports takes the samples to sRGB.
raw::LinearImage linear_image(DecodedRaw decoded);

// The 16-bit to linear factor for a decode whose smallest applied multiplier is m.
float linear_scale(float min_post_mul);

}  // namespace editor_raw
