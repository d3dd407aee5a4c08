// What every later development of a camera raw file starts from: the decoded samples, packed
// into 16 bits where the source had 16 bits, with the camera's colour data, the blur, noise and
// chromatic aberration measured once for the whole file, and where each channel clips. Built once
// per decode and shared read-only afterwards (the develop sessions and the GPU develop read it).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "bw/mod.hpp"
#include "ca.hpp"
#include "camcolor/mod.hpp"
#include "capture.hpp"
#include "denoise.hpp"
#include "io/dng.hpp"
#include "raw/dust.hpp"
#include "raw/image.hpp"

namespace raw {

// The DNG profile tables that go with the camera's colour data.
struct ProfileTables {
  std::optional<io::dng::HueSatMap> hue_sat_1;  // for calibration illuminant 1
  std::optional<io::dng::HueSatMap> hue_sat_2;  // for calibration illuminant 2
  std::optional<io::dng::HueSatMap> look;
  bool operator==(const ProfileTables&) const = default;
};

// The camera's colour data with its profile tables.
struct CameraProfile {
  camcolor::CameraColor color;
  ProfileTables tables;
};

// Samples stored as 16-bit numbers: a value is the number times `scale`.
struct Samples16 {
  Pixels16 values;
  float scale = 1.0f;
};
using Samples = std::variant<Samples16, Pixels>;

struct Decoded {
  Samples samples;
  std::optional<bw::Bw> bw;  // for black-and-white negatives
  std::optional<denoise::Noise> noise;
  std::optional<capture::Blur> blur;
  std::optional<CameraProfile> profile;
  ca::CaFit ca;
  std::array<float, 3> clip{1.0f, 1.0f, 1.0f};  // where each channel clips, in sample units
  std::uint32_t kind = 0, quality = 0;          // of the decode request or the calling path
  std::uint64_t width = 0, height = 0;
  // Bookkeeping for the record's later users (the sessions and the GPU develop); nothing here
  // gives them a meaning.
  std::uint32_t reserved = 0;
  bool reserved_flag = false;
  std::optional<std::uint64_t> reserved_value;
  std::optional<std::vector<std::uint16_t>> extra_plane;  // exactly width x height values
  std::uint32_t raw_level = 0;
  bool pano = false;            // the file is a merged panorama
  bool extra_plane_ok = false;  // the extra plane was present with width x height values
  // The as-shot description read with this decode (the white the develop adapts from).
  camcolor::AsShot shot;
  // Names these samples for the GPU develop's upload cache (0: never cached).
  std::uint64_t generation = 0;
  // The once-made dust repair of a scan whose decode carries a dust plane (none otherwise),
  // shared by every develop of this decode that asks for it.
  std::shared_ptr<DustRepair> dust_repair;

  // The samples as the develop stages read them.
  RawImage view(std::span<const RepairedPixel> repaired = {}) const {
    if (const auto* s = std::get_if<Samples16>(&samples))
      return RawImage::from_u16(s->values, s->scale, width, height, repaired);
    return RawImage::from_f32(std::get<Pixels>(samples), width, height, repaired);
  }
};

}  // namespace raw
