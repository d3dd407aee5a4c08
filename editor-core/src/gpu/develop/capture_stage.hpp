// Capture sharpening for RAW develops. Luminance is deconvolved (Richardson-Lucy) against a
// Gaussian blur either measured on the photo or chosen by the user, with the blur varying from the
// image centre towards the corners. Updates are held back where the residual is no bigger than the
// noise, and the sharpened luminance is carried onto the colour as a new-over-old luminance ratio
// only where local contrast exceeds the noise.
//
// Threads: capture_sigmas, capture_params and capture_key on any thread; capture_sharpen and
// capture_stage on the batch's owning thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "capture.hpp"
#include "develop/mod.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/mod.hpp"
#include "gpu/params.hpp"

namespace gpu::develop {

// The Richardson-Lucy ratio's parameters: the frame's place in the whole image, the noise and
// the damping of residuals within it.
struct CapRatioPrm {
  float left = 0.0f, top = 0.0f, W = 0.0f, H = 0.0f;
  float noise = 0.0f, damping = 0.0f;
};
GPU_PARAMS(CapRatioPrm, left, top, W, H, noise, damping);

// One Richardson-Lucy step's parameters: the frame's place in the whole image.
struct CapUpdatePrm {
  float left = 0.0f, top = 0.0f, W = 0.0f, H = 0.0f;
};
GPU_PARAMS(CapUpdatePrm, left, top, W, H);

// The final blend's parameters.
struct CapFinishPrm {
  float noise = 0.0f, amount = 0.0f;
  float overshoot = 0.0f;  // how far past the local range the result may go, as a part of it
  float mask = 0.0f;       // contrast over noise from which the result shows
};
GPU_PARAMS(CapFinishPrm, noise, amount, overshoot, mask);

// The blur's σ at the centre and in the corners at the develop's scale, or none when the
// develop is not sharpened: no amount, no measurement, a film scan, or a σ under 0.35 pixels.
std::optional<std::pair<float, float>> capture_sigmas(const ::develop::Develop& d,
                                                      const std::optional<capture::Blur>& blur,
                                                      float scale);

// The settings of one run for a frame of the textures' whole image.
capture::Params capture_params(const BatchTextures& textures, const ::develop::Develop& d,
                               const capture::Blur& blur, float scale,
                               std::pair<float, float> sigmas);

// The width in texels of a packed plane `width` pixels wide: four neighbouring pixels of a row
// in each Rgba32Float texel, lanes past the row's end repeating its last pixel.
inline std::uint64_t packed_width(std::uint64_t width) {
  return (width + 3) / 4;
}

// The deconvolution's steps on packed planes, so that a pass loads and stores a quarter as many
// texels. A step is a rows pass for both blurs from one read (cap_rows), their columns summed
// inside the ratio (cap_ratio_v), the same on the ratio and inside the update (cap_update_v),
// with the radii fixed into the pipelines. Every sum runs in the CPU filter's order, so the
// results equal the Gaussian passes, cap_ratio and cap_update to the bit.
class PackedSteps {
 public:
  // How a pass shares its loads between outputs: `runs` slides each invocation along a run of
  // outputs (along the row in cap_rows, down the column in the columns passes), each texel it
  // reads loaded once for the run; `spans`, the earlier form kept for comparison, makes a few
  // outputs per invocation, each loading all the texels they reach.
  enum class Form { runs, spans };
  // Outputs per invocation of the runs.
  static constexpr std::int32_t ROW_RUN = 32;
  static constexpr std::int32_t COLUMN_RUN = 32;
  // None when a σ in use lies outside the Gaussian's exact kernel (0.2 ... 3).
  static std::optional<PackedSteps> make(Batch& batch, const capture::Params& p,
                                         Form form = Form::runs);
  // One step from the packed estimate and observed signal (borrowed) of planes `width` pixels
  // wide; returns the next packed estimate.
  Texture step(Batch& batch, BatchTextures& textures, const Texture& estimate, const Texture& base,
               std::uint64_t width) const;

 private:
  Binding weights_, ratio_prm_, update_prm_;
  bool two_ = false;
  std::array<std::int32_t, 5> rows_fixed_{};     // cap_rows: RC, RE, SPAN, SQUARES, RUN
  std::array<std::int32_t, 4> columns_fixed_{};  // cap_ratio_v, cap_update_v: RC, RE, SPAN, RUN
};

// The eps of the guided filter that smooths the signal: nine times the noise's variance in
// square-root light.
float signal_eps(float noise);

// The observed signal the deconvolution starts from, packed (see packed_width): the input's
// luminance in square-root light (cap_prep) smoothed by the self-guided filter of radius 2 with
// signal_eps, back in linear light and floored (cap_base). Made on packed planes, the same to
// the bit as cap_prep, `guided` and cap_base on planes.
Texture packed_signal(Batch& batch, BatchTextures& textures, const Texture& input, float noise);

// Records the whole deconvolution from `input` (borrowed) into `output` (Rgba32Float of the
// same size). Stops iterating early, with the estimate so far, when the current job is
// cancelled; the caller then discards the output.
void capture_sharpen(Batch& batch, BatchTextures& textures, const Texture& input,
                     const Texture& output, const capture::Params& p);

// The content key of a sharpened result: its input's key and every setting of the run.
std::uint64_t capture_key(std::uint64_t input_key, const capture::Params& p);

// The stage as the develop chain runs it. With `input_key` (the chain tracks reuse), a result of
// the same key kept by an earlier develop is taken instead of sharpening again, and a new result
// is offered to the context's kept results under the stage's slot for the source, unless the job
// was cancelled meanwhile (its estimate was cut short). Without a key the result is the caller's.
KeyedImage capture_stage(Batch& batch, BatchTextures& textures, const Texture& input,
                         std::optional<std::uint64_t> input_key, const capture::Params& p);

}  // namespace gpu::develop
