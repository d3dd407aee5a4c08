// The freshly decoded linear raw image as the decoder hands it to the core: owned float samples
// with what the decode-time processing needs to know about them (their 16-bit origin, how the
// camera colour was left, the program's own private lines, the decoder's timings) and the
// metadata facts that camera colour reads. A plain value, moved from the decoding thread into
// the processing that turns it into the shared `Decoded` record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camcolor/mod.hpp"
#include "color.hpp"
#include "raw/decoded.hpp"
#include "raw/image.hpp"

namespace raw {

// The stage times of the threaded X-Trans demosaic, in milliseconds.
struct XTransTimes {
  float mosaic_copy_ms = 0;     // copying the mosaic for the program's own demosaic
  float markesteijn_ms = 0;     // the raw library's demosaic
  std::int32_t band_count = 0;  // bands the raw library demosaiced at once
  float own_demosaic_ms = 0;    // the program's demosaic, run meanwhile on its own thread
  float wait_ms = 0;            // waiting for it afterwards
  float blend_ms = 0;           // blending the two
};

// How long the decoder took, in milliseconds.
struct DecodeTimes {
  float read_ms = 0;      // reading the sensor's data
  float image_ms = 0;     // making the image of it
  float demosaic_ms = 0;  // of which demosaicing
  std::optional<XTransTimes> xtrans;
};

struct LinearImage {
  Pixels samples;  // width x height pixels, row-major
  std::uint64_t width = 0, height = 0;
  std::string private_text;  // the program's own private DNG lines; empty for other files
  // The samples were made from 16-bit values; one 16-bit step is `scale` in sample units.
  bool from_16bit = false;
  float scale = 1.0f;
  bool bw_negative = false;  // a black-and-white negative exported by the program
  // Without camera colour data: the samples are camera RGB, and `camera_to_srgb` takes them to
  // linear sRGB when `srgb_matrix` is set.
  bool srgb_matrix = false;
  color::Mat3 camera_to_srgb = color::Mat3::identity();
  std::array<float, 3> channel_scale{1.0f, 1.0f, 1.0f};  // per-channel gains, largest 1
  float clip_value = 0.0f;  // a merge's clip value still to apply; 0 once applied
  std::uint32_t raw_level = 0;
  std::optional<std::vector<std::uint16_t>> extra_plane;  // one value per pixel
  DecodeTimes times;
  camcolor::MetaFacts meta;  // what camera colour and the shot description read
};

// The shot record of a decoded photo: camera and lens names, exposure, the as-shot white.
using Shot = camcolor::AsShot;

// The shot description from the image's metadata (6504 K and tint 0 when the file gives none).
inline Shot shot_info(const LinearImage& image) {
  return camcolor::as_shot(image.meta);
}

// The camera colour of the image with empty profile tables; none when the samples are not in
// camera colour or no usable colour matrix exists.
inline std::optional<CameraProfile> camera_profile(const LinearImage& image) {
  auto color = camcolor::CameraColor::from_meta(image.meta);
  if (!color) return std::nullopt;
  return CameraProfile{std::move(*color), {}};
}

}  // namespace raw
