// The layer over LibRaw: the only place where the program meets LibRaw. Plain functions with
// integer codes (0 success, LibRaw's negative codes, and the layer's own codes below), a fixed
// 792-byte metadata record and stage times. A processor or handle is used by one thread at a
// time; inside a call the layer starts worker threads of its own and joins them before it returns.
// The cancel flag may be written by any thread while a call runs.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Filled by the layer for its caller: the caller zeroes it before the call and the layer writes
// only the fields the operation reaches. The layout is fixed (checked below).
struct RawInfo {
  std::uint32_t width;
  std::uint32_t height;
  float cam_mul[4];
  float pre_mul[4];
  float rgb_cam[3][4];
  char make[64];
  char model[64];
  char lens[128];
  float iso_speed;
  float shutter;
  float aperture;
  float focal_len;
  std::int64_t timestamp;
  float min_post_mul;
  float baseline_exposure;
  std::uint32_t raw_color;
  float post_mul[4];
  std::int32_t colors;
  std::uint32_t dng_version;
  std::uint32_t illuminant[2];
  float color_matrix[2][4][3];
  float calibration[2][4][4];
  float forward_matrix[2][3][4];
  float analog_balance[4];
  std::int32_t data_errors;
  float unpack_ms;
  float process_ms;
  float interpolate_ms;
  float hook_start_ms;
  float libraw_bands_ms;
  float hook_demosaic_ms;
  float hook_wait_ms;
  float hook_blend_ms;
  std::int32_t band_count;
  std::uint32_t padding;
};

// The caller's demosaicing, called at LibRaw's interpolation step. `image` is LibRaw's working
// image: `height` rows of `width` pixels of four u16 channels. `cfa` is a row-major 6 x 6 table
// of colours (0 red, 1 green, 2 blue); `kind` is 2 for Bayer, 6 for X-Trans.
struct DemosaicHooks {
  // 0: interpolation done (or the cancel flag was already set and the image left as it was);
  // anything else: declined, LibRaw's own interpolation runs.
  std::int32_t (*demosaic)(std::uint16_t (*image)[4], std::uint32_t width, std::uint32_t height,
                           const std::uint8_t* cfa, std::int32_t kind, const std::int32_t* cancel);
  // May be null. Takes what its job needs from the image and returns a job, or null.
  void* (*start)(std::uint16_t (*image)[4], std::uint32_t width, std::uint32_t height,
                 const std::uint8_t* cfa, std::int32_t kind);
  // May be null. Waits for the job, then writes into the image (null: just end the job).
  // `timings` receives the demosaic and blend times in ms, or is null.
  void (*finish)(void* job, std::uint16_t (*image)[4], std::uint32_t width, std::uint32_t height,
                 float* timings);
};

// Where a process's image goes as floats instead of a 16-bit bitmap. Once the image's size is
// known (`info`'s width, height and multipliers are filled), `room` gives width x height x 3
// floats and the factor every 16-bit sample is multiplied by, or null when there is no room
// (the call then returns CODE_NO_BITMAP_MEMORY). On success the layer has written every float.
struct FloatSink {
  void* context;
  float* (*room)(void* context, const RawInfo* info, float* scale);
};

struct PaRawHandle;  // an open processor of the handle path

std::int32_t pa_raw_info(const std::uint8_t* buf, std::size_t len, RawInfo* info);
std::int32_t pa_raw_decode(const std::uint8_t* buf, std::size_t len, std::int32_t half,
                           std::int32_t quality, const DemosaicHooks* hooks, RawInfo* info,
                           std::uint8_t** data, void** owner, const std::int32_t* cancel);
std::int32_t pa_raw_decode_floats(const std::uint8_t* buf, std::size_t len, std::int32_t half,
                                  std::int32_t quality, const DemosaicHooks* hooks, RawInfo* info,
                                  const FloatSink* sink, const std::int32_t* cancel);
PaRawHandle* pa_raw_open(const std::uint8_t* buf, std::size_t len, std::int32_t quality,
                         const DemosaicHooks* hooks, RawInfo* info, const std::int32_t* cancel,
                         std::int32_t* code);
std::int32_t pa_raw_is_plain_bayer(const PaRawHandle* handle);
void pa_raw_output_size(const PaRawHandle* handle, std::int32_t* width, std::int32_t* height);
std::int32_t pa_raw_process(PaRawHandle* handle, std::int32_t half, std::int32_t release,
                            RawInfo* info, std::uint8_t** data, void** owner);
std::int32_t pa_raw_process_floats(PaRawHandle* handle, std::int32_t half, std::int32_t release,
                                   RawInfo* info, const FloatSink* sink);
void pa_raw_close(PaRawHandle* handle);
void pa_raw_free_image(void* owner);
std::int32_t pa_raw_thumbnail(const std::uint8_t* buf, std::size_t len, void** image,
                              std::int32_t* flip);
std::int32_t pa_raw_thumbnail_file(const char* path, void** image, std::int32_t* flip);
void pa_raw_image_info(const void* image, std::int32_t* kind, std::int32_t* width,
                       std::int32_t* height, std::int32_t* colors, std::int32_t* bits,
                       const std::uint8_t** data, std::uint32_t* size);
const char* pa_raw_strerror(std::int32_t code);
std::int32_t pa_raw_cancelled_code();

}  // extern "C"

static_assert(sizeof(RawInfo) == 792);
static_assert(offsetof(RawInfo, cam_mul) == 8);
static_assert(offsetof(RawInfo, pre_mul) == 24);
static_assert(offsetof(RawInfo, rgb_cam) == 40);
static_assert(offsetof(RawInfo, make) == 88);
static_assert(offsetof(RawInfo, model) == 152);
static_assert(offsetof(RawInfo, lens) == 216);
static_assert(offsetof(RawInfo, iso_speed) == 344);
static_assert(offsetof(RawInfo, focal_len) == 356);
static_assert(offsetof(RawInfo, timestamp) == 360);
static_assert(offsetof(RawInfo, min_post_mul) == 368);
static_assert(offsetof(RawInfo, baseline_exposure) == 372);
static_assert(offsetof(RawInfo, raw_color) == 376);
static_assert(offsetof(RawInfo, post_mul) == 380);
static_assert(offsetof(RawInfo, colors) == 396);
static_assert(offsetof(RawInfo, dng_version) == 400);
static_assert(offsetof(RawInfo, illuminant) == 404);
static_assert(offsetof(RawInfo, color_matrix) == 412);
static_assert(offsetof(RawInfo, calibration) == 508);
static_assert(offsetof(RawInfo, forward_matrix) == 636);
static_assert(offsetof(RawInfo, analog_balance) == 732);
static_assert(offsetof(RawInfo, data_errors) == 748);
static_assert(offsetof(RawInfo, unpack_ms) == 752);
static_assert(offsetof(RawInfo, process_ms) == 756);
static_assert(offsetof(RawInfo, interpolate_ms) == 760);
static_assert(offsetof(RawInfo, hook_start_ms) == 764);
static_assert(offsetof(RawInfo, libraw_bands_ms) == 768);
static_assert(offsetof(RawInfo, hook_demosaic_ms) == 772);
static_assert(offsetof(RawInfo, hook_wait_ms) == 776);
static_assert(offsetof(RawInfo, hook_blend_ms) == 780);
static_assert(offsetof(RawInfo, band_count) == 784);

// Codes of the layer besides LibRaw's own.
namespace pa {
inline constexpr std::int32_t CODE_BAD_BUFFER = -100009;
inline constexpr std::int32_t CODE_CANCELLED = -100010;
inline constexpr std::int32_t CODE_TOO_LONG = -100012;
inline constexpr std::int32_t CODE_OUT_OF_MEMORY = -100007;
inline constexpr std::int32_t CODE_NO_BITMAP_MEMORY = 12;  // the system's ENOMEM, positive
inline constexpr std::int32_t CODE_FAILED = -1;
inline constexpr std::size_t MAX_BUFFER = 2147483647u;
}  // namespace pa
