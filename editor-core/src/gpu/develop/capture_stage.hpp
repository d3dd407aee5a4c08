// Capture sharpening of a raw develop: a Richardson-Lucy deconvolution of the luminance with a
// Gaussian blur measured on the photo (or set by the user), blended from the image's centre to
// its corners, damped where the residual is within the noise, and put onto the colour by the
// ratio of new to old luminance where the local contrast rises above the noise.
//
// Threads: capture_sigmas and capture_params from any thread; capture_sharpen on the thread
// that owns the batch.
#pragma once

#include <optional>
#include <utility>

#include "capture.hpp"
#include "develop/mod.hpp"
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

// Records one Richardson-Lucy step from `estimate` and the observed signal `base` (both
// borrowed) and returns the next estimate, a plane from the textures' lists.
Texture capture_step(Batch& batch, BatchTextures& textures, const Texture& estimate,
                     const Texture& base, const capture::Params& p);

// Records the whole deconvolution from `input` (borrowed) into `output` (Rgba32Float of the
// same size). Stops iterating early, with the estimate so far, when the current job is
// cancelled; the caller then discards the output.
void capture_sharpen(Batch& batch, BatchTextures& textures, const Texture& input,
                     const Texture& output, const capture::Params& p);

}  // namespace gpu::develop
