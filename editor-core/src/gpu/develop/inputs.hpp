// What every GPU develop starts from besides the pixels: the shot record of the raw file and its
// text, the decode-time analysis, the develop record prepared for a run, the active masks and
// their restriction to some controls, the masks' text inside stage keys, and the white-balance
// adaptation matrix of the light stage. Pure functions on values; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ca.hpp"
#include "capture.hpp"
#include "denoise.hpp"
#include "develop/coverage.hpp"
#include "develop/mod.hpp"
#include "raw/decoded.hpp"

namespace gpu::develop {

// The shot description of a raw source, as read from the file's metadata.
struct Shot {
  std::string camera;  // maker and model
  std::string lens;
  float iso = 0.0f, shutter = 0.0f, aperture = 0.0f, focal = 0.0f;
  float shot_temperature = 6504.0f, shot_tint = 0.0f;  // the white the camera recorded
  float baseline_ev = 0.0f;
  bool mono = false;  // a monochrome sensor
  friend bool operator==(const Shot&, const Shot&) = default;
};

// The decode-time analysis that travels with a decoded raw image to every develop.
struct RawAnalysis {
  // Balanced clipping point of each decoded channel; a merged HDR image clips above 1.
  std::array<float, 3> white{1.0f, 1.0f, 1.0f};
  // The camera's colour data with its profile tables; its presence also enables the headroom
  // of the stages past clipping.
  std::shared_ptr<const raw::CameraProfile> camera;
  ca::CaFit ca;
  std::optional<capture::Blur> blur;
  std::optional<denoise::Noise> noise;

  static RawAnalysis from_decoded(const raw::Decoded& d);
};

// The controls of a mask, by number.
enum Control : std::uint8_t {
  TEMPERATURE = 0,
  TINT = 1,
  EXPOSURE = 2,
  CONTRAST = 3,
  HIGHLIGHTS = 4,
  SHADOWS = 5,
  WHITES = 6,
  BLACKS = 7,
  TEXTURE = 8,
  CLARITY = 9,
  SATURATION = 10,
  SHARPNESS = 11,
  NOISE = 12,
  DEHAZE = 13,
  FILTER = 14,
};

// The record a run works from. Without black-and-white settings it is the caller's record,
// borrowed. With them it is a private copy whose masks keep only controls 2 .. 14, so a mask that
// only moves temperature or tint has no effect on a black-and-white develop.
class Prepared {
 public:
  explicit Prepared(const ::develop::Develop& d);
  const ::develop::Develop& get() const { return owned_ ? *owned_ : *lent_; }
  bool owned() const { return owned_.has_value(); }

 private:
  const ::develop::Develop* lent_ = nullptr;
  std::optional<::develop::Develop> owned_;
};
inline Prepared prepare_develop(const ::develop::Develop& d) {
  return Prepared(d);
}

using rawmask::is_active;
std::vector<const rawmask::Mask*> active_masks(std::span<const rawmask::Mask> masks);
// The active masks, each with every control outside the list set to 0; masks left with no
// listed control are dropped.
::develop::Masks masks_for_controls(std::span<const rawmask::Mask> masks,
                                    std::span<const std::uint8_t> controls);
// Whether an active mask sets one of the controls.
bool masks_use(std::span<const rawmask::Mask> masks, std::span<const std::uint8_t> controls);

// The masks' text inside stage keys; a stroke is written as its size and a digest of its points.
std::string masks_key_text(std::span<const rawmask::Mask> masks);
// The develop record's text inside stage keys: its debug text with the masks in key form.
std::string develop_key_text(const ::develop::Develop& d);

// Linear ProPhoto, colours seen under `second` to colours seen under `first` (Bradford).
std::array<float, 9> white_adaptation(std::array<float, 2> first, std::array<float, 2> second);

// A process-wide serial for the identity of a sample buffer (never 0), so that cached uploads are
// matched by generation and not by an address that freed memory hands out again.
std::uint64_t new_generation();

}  // namespace gpu::develop

namespace raw {
// The frozen shot text saved with raw layers: "camera=..\nlens=..\niso=..", numbers in their
// shortest round-trip form without exponent, and "mono=1" for monochrome sensors.
std::string shot_text(const gpu::develop::Shot& shot);
// A 32-bit float in its shortest text that reads back the same, without exponent and without
// a fractional part when whole ("100", "0.008", "5.6").
std::string plain_float(float v);
}  // namespace raw
