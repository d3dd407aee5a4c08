// The "light" kernel pass turns decoded camera values into linear ProPhoto scene light. It covers
// white balance via the camera colour transform, exposure and vignetting, the profile's
// hue/saturation map and look table, how colour behaves near and beyond sensor clipping, and local
// white balance and exposure from masks. It can also produce the stops plane used by the
// highlights/shadows map. Everything the kernel reads is prepared on the CPU side here.
//
// Runs on the develop thread that records the batch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/light_params.hpp"
#include "gpu/mod.hpp"
#include "io/dng.hpp"

namespace gpu::develop {

struct NrShotPrm;
struct LocalApplyPrm;

// Where the frame being developed lies in the whole image.
struct FrameGeometry {
  std::uint64_t frame_width = 0, frame_height = 0;
  std::uint64_t whole_width = 0, whole_height = 0;
  std::uint64_t top = 0, left = 0;
  static FrameGeometry of(const BatchTextures& t) {
    return {t.frame_width, t.frame_height, t.whole_width, t.whole_height, t.top, t.left};
  }
};

// Everything the kernel reads, made on the CPU.
struct LightSetup {
  LightPrm prm;
  std::vector<float> maps{0.0f};  // hue/saturation map then look table entries; one 0 when none
  std::vector<float> grid{0.0f};  // 9 x 9 adaptation matrices; one 0 without a local plane
  bool hue_sat_used = false, look_used = false;
  std::array<float, 21> transform{};  // gains, matrix, root matrix
};

// The setup for a frame; `local` and `area`: whether the masks' planes are given.
LightSetup light_setup(const FrameGeometry& g, const Shot& shot, const ::develop::Develop& develop,
                       const RawAnalysis& analysis, bool stops_wanted, bool local, bool area);

// The white the develop asks for: (temperature, tint) and whether it is the shot's own.
struct WhitePoint {
  float temperature = 0.0f, tint = 0.0f;
  bool as_shot = true;
};
WhitePoint white_point(const Shot& shot, const ::develop::Develop& develop);

// Lowest white level among the channels, ignoring NaNs (infinite if all three are NaN), then
// clamped into 1 .. 1,000,000.
float smallest_white(const std::array<float, 3>& w);
// 2^(base + clamp(exposure, -limit, limit)) with the baseline's base and the limit the white
// levels allow.
float exposure_gain(const Shot& shot, const ::develop::Develop& develop,
                    const RawAnalysis& analysis);
// Indices 46..48: where each decoded channel clips.
std::array<float, 3> clip_levels(const RawAnalysis& analysis);
// The hue/saturation map the white calls for: none, one of the two, or the two blended.
std::optional<io::dng::HueSatMap> chosen_hue_sat(const raw::CameraProfile& camera,
                                                 const WhitePoint& white);
// The masks' white-balance grid around (temperature, tint): 81 matrices of 9 floats.
std::vector<float> white_grid(float temperature, float tint);

// The stage's cache key over the input key and the settings the result depends on.
std::uint64_t light_key(std::uint64_t input_key, const LightSetup& s,
                        const ::develop::Develop& develop);

struct LightOutput {
  std::optional<std::uint64_t> key;
  Texture image;                 // Rgba32Float of the frame size, the caller's
  std::optional<Texture> stops;  // R32Float of the frame size, when asked for
  std::optional<Texture> shot;   // R32Float of the frame size, when asked for
  // The near-white fade asked for with the light is in `image` (the native engine's one pass);
  // when false, the caller's "local_apply" is still to run.
  bool faded = false;
};

// Records the stage. `local`: the masks' plane of exposure, temperature, tint and contrast;
// `area`: the plane whose first channel is the masks' highlights; `shot_luma`: when given, the
// output's `shot` is the noise step's luminance of the source as decoded (what `nr_shot` makes).
LightOutput light(Batch& batch, BatchTextures& textures, bool key_wanted, std::uint64_t input_key,
                  const Texture& source, const Shot& shot, const ::develop::Develop& develop,
                  const RawAnalysis& analysis, bool stops_wanted, const Texture* local,
                  const Texture* area, const NrShotPrm* shot_luma = nullptr,
                  const LocalApplyPrm* fade = nullptr);

// Records the kernel for a prepared setup (what `light` does after preparing). With `fade` (the
// block of a "local_apply" without a map that the caller runs next on the image) the native
// engine may do both in one pass, which the output's `faded` tells.
LightOutput record_light(Batch& batch, BatchTextures& textures, const LightSetup& setup,
                         const Texture& source, const Texture* local, const Texture* area,
                         const NrShotPrm* shot_luma = nullptr, const LocalApplyPrm* fade = nullptr);

// The kernel's arithmetic on the CPU, for one pixel at (x, y) of the frame: the developed colour
// and the stops value. The reference the kernel is tested against.
struct LightPixel {
  std::array<float, 3> rgb{};
  float stops = 0.0f;
};
LightPixel light_pixel(const LightSetup& s, std::uint64_t x, std::uint64_t y,
                       const std::array<float, 3>& raw, const std::array<float, 4>& local,
                       float area);

}  // namespace gpu::develop
