// The look's tone: the tone table of a develop (a film-like response over -16 .. +4 stops,
// shaped by contrast and the look, or for black and white by the paper's grade, split-grade
// printing, the key and the zones) and the tone-curve step that applies it around an
// edge-aware base on the GPU.
//
// Threads: tone_table from any thread; the GPU step on the thread that owns the batch.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/mod.hpp"
#include "gpu/params.hpp"

namespace gpu {

// "tone_level": black's floor before the logarithm; 1 for a monochrome develop.
struct LevelPrm {
  float lowest = 0.0f;
  float mono = 0.0f;
};
GPU_PARAMS(LevelPrm, lowest, mono);

// "tone_apply".
struct ToneApplyPrm {
  float mono = 0.0f;
  float lo = -16.0f;  // the table's first and last level, stops
  float hi = 4.0f;
  float n = 2048.0f;      // entries per table
  float detail = 0.8f;    // the local slope kept around the base
  float masks = 0.0f;     // 1: the masks' contrast is read from `local`
  float pivot = 0.0f;     // stops the contrast spreads about (log2)
  float contrast = 0.0f;  // the masks' contrast: stops of factor per unit
};
GPU_PARAMS(ToneApplyPrm, mono, lo, hi, n, detail, masks, pivot, contrast);

// The paths of "tone_apply" a block takes, as bits of the pipeline's fixed switches.
inline constexpr std::int32_t TONE_MONO = 1;   // mono
inline constexpr std::int32_t TONE_MASKS = 2;  // masks

// The switches of a block, read the way the kernel reads the block's fields.
constexpr std::int32_t tone_switches(const ToneApplyPrm& p) {
  return (p.mono > 0.5f ? TONE_MONO : 0) | (p.masks > 0.5f ? TONE_MASKS : 0);
}

namespace develop {

// The tone table of a develop: film::TONE_SIZE display values (0..1).
std::vector<float> tone_table(const ::develop::Develop& d);

// The parameters of "tone_apply".
ToneApplyPrm tone_apply_params(bool mono, bool masks);

// The tone-curve step: a new Rgba32Float image of the light with the table applied; `masks` is
// the masks' plane whose fourth channel is their contrast, or null. The light is borrowed.
Texture tone_curve(Batch& batch, BatchTextures& lists, const Texture& light, bool mono,
                   std::span<const float> table, const Texture* masks);

}  // namespace develop

}  // namespace gpu
