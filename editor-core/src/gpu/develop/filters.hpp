// The GPU filter library of the develop stages: one-direction box means (sliding or cumulative
// sums), square means of four- and two-channel textures, the guided filter of a plane under a
// guide or by itself, and the Gaussian blur; plus the texture-and-clarity step built on them.
// Every routine works at the frame size of the run's BatchTextures, takes its temporaries from
// those lists and records its kernels into the run's Batch.
//
// Threads: the one thread that owns the batch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "gpu/develop/stage.hpp"
#include "gpu/mod.hpp"
#include "gpu/params.hpp"

namespace gpu {

// [SECTION] parameter blocks (sizes and radii as floats, read back as integers)

struct BoxPrm {
  float w = 0.0f, h = 0.0f, r = 0.0f;
  float seg = 1.0f;  // outputs per invocation
};
GPU_PARAMS(BoxPrm, w, h, r, seg);

struct ScanPrm {
  float w = 0.0f, h = 0.0f, r = 0.0f;
};
GPU_PARAMS(ScanPrm, w, h, r);

struct GuidedSelfPrm {
  float w = 0.0f, h = 0.0f, r = 0.0f, eps = 0.0f;
};
GPU_PARAMS(GuidedSelfPrm, w, h, r, eps);

// What "gs_scan_h" takes as its guide when its pipeline fixes it: the tone curve's level of the
// source's colour (log2 of its norm), or of its luminance (GUIDE_LEVEL_MONO); else (0) the
// source's first channel.
inline constexpr std::int32_t GUIDE_LEVEL = 1;
inline constexpr std::int32_t GUIDE_LEVEL_MONO = 2;

struct EpsPrm {
  float eps = 0.0f;
};
GPU_PARAMS(EpsPrm, eps);

// "max_stops": black's floor before the logarithm and the grey the stops count from (log2).
struct StopsPrm {
  float lowest = 0.0f;
  float grey = 0.0f;
};
GPU_PARAMS(StopsPrm, lowest, grey);

// "presence": the photo's factors, and the raw controls for pixels that masks change.
struct PresencePrm {
  float kt = 0.0f;
  float finest = 0.0f;  // 1: a negative texture also takes the finest detail
  float kc = 0.0f;
  float masks = 0.0f;  // 1: a mask uses texture or clarity
  float texture_amount = 0.0f;
  float clarity_amount = 0.0f;
  float texture_on = 0.0f;
  float clarity_on = 0.0f;
};
GPU_PARAMS(PresencePrm, kt, finest, kc, masks, texture_amount, clarity_amount, texture_on,
           clarity_on);

// [SECTION] the library

// Segment length of the sliding kernels for a radius: each invocation writes this many outputs.
std::uint32_t segment_of(std::uint32_t r);
// Whether a one-direction pass of this kernel with these arguments runs on cumulative sums.
bool uses_scan(std::string_view kernel, std::uint32_t r, bool cumulative);

// A running-sum kernel ("lib_scan4") of radius r along rows (or columns) of src, one workgroup
// per 256 outputs of a line, made for the device it runs on. `guide` is gs_scan_h's (0: the
// source's first channel).
void run_scan(Batch& batch, std::string_view kernel, std::span<const Binding> bindings,
              const Texture& src, bool rows, std::uint32_t r, std::int32_t guide = 0);
// Runs one directional mean pass from src to dst (both borrowed): box_mean_h, box_mean_v,
// box_ext_h, box_ext_v, box4_h or box4_v. The last four switch to running sums when that is allowed
// and r < 385.
void box_pass(Batch& batch, BatchTextures& lists, std::string_view kernel, const Texture& src,
              const Texture& dst, std::uint32_t r, bool cumulative);
// The row sums (zero outside the image) over 2r + 1 columns, r <= 8, that the square means'
// column passes start from: "box4_2d" made for them sums four channels into an Rgba32Float,
// "box2_2d" two into an Rg32Float (the guide's first channel and its square when of_guide).
// With fixed_radius the pipeline made for r runs (see box_radius_fixed).
void box_rows(Batch& batch, std::string_view kernel, const Texture& src, const Texture& dst,
              std::uint32_t r, bool of_guide = false, bool fixed_radius = false);
// The specialisation constants of a column pass made for radius r (lib_box2d's B2_RADIUS, after
// the row-pass switches, which a column pass leaves at 0). A pipeline per radius: its window
// loops unroll, which spares the moves of the sliding values, with the same sums to the bit.
std::array<std::int32_t, 3> box_radius_fixed(std::uint32_t r);
// A column pass over row sums (box4_2d, box2_2d, gs_box2d, g3_box2d, nr_join_box): each
// invocation writes eight outputs of a column of the w x h frame.
void box_columns(Batch& batch, std::string_view kernel, std::span<const Binding> bindings,
                 std::uint64_t w, std::uint64_t h, std::span<const std::int32_t> fixed = {});
// The shrinking mean over the (2r + 1)^2 square of four channels (Rgba32Float); src is
// consumed: it becomes the result or goes back to the lists.
Texture box_mean4(Batch& batch, BatchTextures& lists, Texture src, std::uint32_t r);
// The same for two channels (Rg32Float); r at most 384.
Texture box_mean2(Batch& batch, BatchTextures& lists, Texture src, std::uint32_t r);
// The averaged model (a, b) of the guided filter of the guide by itself: Rg32Float up to r 384,
// Rgba32Float (a, b, 0, 0) above. The guide is borrowed.
Texture guided_self(Batch& batch, BatchTextures& lists, const Texture& guide, std::uint32_t r,
                    float eps);
// Whether guided_self_level takes radius r: the running-sum passes' radii, 9 to 384.
bool guided_self_level_takes(std::uint32_t r);
// The same model (Rg32Float) of a colour image's tone level (GUIDE_LEVEL or GUIDE_LEVEL_MONO),
// the level being computed as the first pass reads the image. The image is borrowed.
Texture guided_self_level(Batch& batch, BatchTextures& lists, const Texture& image,
                          std::int32_t level, std::uint32_t r, float eps);
// The guided filter's output a guide + b as a new plane, the model being that of the input
// under the guide, or of the guide by itself when input is null. Both are borrowed.
Texture guided(Batch& batch, BatchTextures& lists, const Texture& guide, const Texture* input,
               std::uint32_t r, float eps);

namespace develop {

// [SECTION] Gaussian blur, texture and clarity

// The three box radii whose extended means approximate a Gaussian of sigma (> 3).
std::array<std::uint32_t, 3> box_radii(float sigma);
// The 2R + 1 normalised weights of the exact Gaussian (0.2 <= sigma <= 3), R = ceil(3 sigma).
std::vector<float> gaussian_weights(float sigma);

// A Gaussian blur of one plane into a new plane of its size; src is borrowed.
Texture gaussian(float sigma, Batch& batch, BatchTextures& lists, const Texture& src);

// The factors of texture and clarity for the photo's controls.
PresencePrm presence_params(float texture, float clarity, bool masks, bool texture_on,
                            bool clarity_on);

// The texture-and-clarity step on the light (borrowed): a new Rgba32Float image, or none when
// neither control is on. `masks` is the masks' plane whose third and fourth channels hold their
// texture and clarity, given when a mask uses either; scale is the develop's size (1 full).
std::optional<Texture> texture_clarity_step(Batch& batch, BatchTextures& lists, float scale,
                                            const Texture& light, float texture, float clarity,
                                            const Texture* masks);

}  // namespace develop

}  // namespace gpu
