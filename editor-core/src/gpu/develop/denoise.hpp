// Noise reduction and sharpening in a RAW develop. Luminance noise is taken out with non-local
// means over a pyramid of at most three levels, each pixel's strength looked up in a map of how
// strong the noise is there. Colour noise is taken out by guided filtering of the chroma
// differences, with luminance as the guide. Finally luminance is sharpened with an unsharp mask
// that ignores differences no larger than the noise. The same code also runs earlier on linear,
// as-shot-balanced light (`noise_early`); that pass never sharpens.
//
// `noise_sharpen_cpu` is the CPU version. It reads the same prepared settings and matches the GPU
// to float rounding, which the tests check.
//
// Threads: GPU calls on the thread that owns the batch; planning and the CPU version on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "camcolor/transform.hpp"
// The measurement's header; a bare "denoise.hpp" would find this directory's own.
#include "../../denoise.hpp"
#include "develop/mod.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/mod.hpp"
#include "gpu/params.hpp"

namespace gpu::develop {

// [SECTION] the kernels' parameter blocks

// "nr_sigma": the deviation at mid grey for the scale, the fine-level factor, the read floor.
struct NrSigmaPrm {
  float dev = 0.0f, fine = 0.0f, floor = 0.0f;
};
GPU_PARAMS(NrSigmaPrm, dev, fine, floor);

// "nr_down": where the coarser level's first pixel falls, and the deviation's ratio; with `two`
// (0/1), the same for the level below that one too, made in the same pass.
struct NrDownPrm {
  float phase_x = 0.0f, phase_y = 0.0f, ratio = 1.0f;
  float two = 0.0f, phase2_x = 0.0f, phase2_y = 0.0f, ratio2 = 1.0f;
};
GPU_PARAMS(NrDownPrm, phase_x, phase_y, ratio, two, phase2_x, phase2_y, ratio2);

// "nr_nlm", "nr_nlm_lin": strength, amount, the band's first workgroup row, the phase, and
// whether the coarser level's difference is written too (0/1).
struct NrNlmPrm {
  float h = 0.0f, amount = 0.0f, row0 = 0.0f, phase_x = 0.0f, phase_y = 0.0f, diff = 0.0f;
};
GPU_PARAMS(NrNlmPrm, h, amount, row0, phase_x, phase_y, diff);

// "nr_up": the coarser level's phase and how much of the result replaces `back`.
struct NrUpPrm {
  float phase_x = 0.0f, phase_y = 0.0f, amount = 1.0f;
};
GPU_PARAMS(NrUpPrm, phase_x, phase_y, amount);

// "nr_join": flags as 0/1 floats.
struct NrJoinPrm {
  float smoothed = 0.0f, amount = 0.0f, threshold = 0.0f, by_noise = 0.0f, bound = 0.0f,
        linear = 0.0f;
};
GPU_PARAMS(NrJoinPrm, smoothed, amount, threshold, by_noise, bound, linear);

// "nr_join_box": the size and radius of the square means it takes itself, then as "nr_join".
struct NrJoinBoxPrm {
  float w = 0.0f, h = 0.0f, r = 0.0f, amount = 0.0f, threshold = 0.0f, by_noise = 0.0f,
        linear = 0.0f;
};
GPU_PARAMS(NrJoinBoxPrm, w, h, r, amount, threshold, by_noise, linear);

// "nr_matrix": a 3 x 3 matrix by rows.
struct NrMatrixPrm {
  std::array<float, 9> m{};
};
GPU_PARAMS(NrMatrixPrm, m);

// "nr_shot": the decode's gains, and the luminance rows of the transform's matrix and roots.
struct NrShotPrm {
  std::array<float, 3> gains{};
  std::array<float, 3> lm{};
  std::array<float, 3> lr{};
};
GPU_PARAMS(NrShotPrm, gains, lm, lr);

// [SECTION] the prepared form

inline constexpr float NLM_STRENGTH = 1.8f;
inline constexpr std::uint64_t NLM_BLOCK = 32;      // pixels on a workgroup's side
inline constexpr std::uint64_t NLM_BAND = 262'144;  // pixels of one band dispatch
inline constexpr float NEAR_FROM = 0.5f;   // colour noise above which the near models are made
inline constexpr float NEAR_EPS = 0.003f;  // the near colour models' eps
inline constexpr float NEAR_BOUND = 1.5f;  // the garrote's bound, in deviations
inline constexpr std::uint32_t BOXED_MAX_RADIUS = 8;   // the join takes the mean itself
inline constexpr std::uint32_t SIGMA_MEAN_RADIUS = 2;  // the 5 x 5 mean of the gain pack
// The least colour radius whose box passes run pipelines made for it: the wide windows gain
// most from unrolled loops, and each radius costs a pipeline made on its first develop.
inline constexpr std::uint32_t FIXED_BOX_FROM = 6;
inline constexpr float SHARPEN_LEAST_SIGMA = 0.3f;

// One level of the pyramid: its origin on its own grid, where its first pixel falls in the
// finer level's 2 x 2 blocks, and its size.
struct Level {
  std::uint64_t x = 0, y = 0, phase_x = 0, phase_y = 0, w = 0, h = 0;
  friend bool operator==(const Level&, const Level&) = default;
};

// Rounding to the nearest integer, halves away from zero.
std::int64_t round_away(float v);
// The colour filter's radius for `noise_color` c at scale s.
std::uint32_t color_radius(float c, float scale);
// The near models' radius at scale s.
std::uint32_t near_radius(float scale);
// Pyramid levels for scale s: 3 at full size, 2 at half, 1 at a quarter and below.
int level_count(float scale);
// Level 0 at (x0, y0) of size (w, h) and the n - 1 levels made of the whole image's 2 x 2 blocks.
std::vector<Level> pyramid(std::uint64_t x0, std::uint64_t y0, std::uint64_t w, std::uint64_t h,
                           int n);
// How much of the noise's deviation is left at t = -log2(scale) halvings.
float noise_ratio(const denoise::Noise& noise, float t);
// Whether reducing noise with these settings reads the deviation map, made from the as-shot
// luminance: the luminance means do, and so does the near colour models' bound (colour above
// NEAR_FROM). Sharpening after the early step reads it on its own terms.
bool reads_deviation(const ::develop::Develop& d);

// Everything the stage decides before any pixel: the CPU and the GPU paths read only this.
struct NoisePlan {
  bool run = false;
  bool linear = false;
  // Colour.
  float c = 0.0f;
  bool smoothed = false;  // c > 0
  bool near = false;      // c > 0.5
  std::uint32_t r_near = 0;
  std::uint32_t r = 0;
  float eps = 0.0f;
  bool boxed = false;
  // The boxed colour side's box passes run pipelines made for r (box_radius_fixed): the same
  // sums as with the radius read from their blocks, with the window loops unrolled.
  bool fixed_boxes = false;
  // Luminance: the deviation map (when the decoded luminance is given) and the non-local means.
  bool sigma = false;
  NrSigmaPrm sigma_prm;
  bool nlm = false;
  int levels = 0;
  std::vector<float> ratios;  // between level k and k + 1
  float amount_nlm = 0.0f;    // A
  // Sharpening and the join.
  bool sharpen = false;
  float blur_sigma = 0.0f;
  float amount = 0.0f;
  float threshold = 0.0f;
  float by_noise = 0.0f;
  float bound = 0.0f;
};

NoisePlan noise_plan(float scale, const ::develop::Develop& develop, const denoise::Noise& noise,
                     bool has_shot, bool do_noise, bool linear);

// The record the stage chain passes when the image has no measurement.
inline constexpr denoise::Noise DEFAULT_NOISE{};
// A stable text of the record for keys: its name and fields in order.
std::string noise_text(const denoise::Noise& noise);

// The balancing matrix of the early step, A = (M + R J) diag(g) (the identity without camera
// information), and its inverse (the identity when A has none).
struct Balance {
  std::array<float, 9> a{};
  std::array<float, 9> inverse{};
};
Balance balance(const std::optional<camcolor::Transform>& t);
NrShotPrm shot_params(const std::optional<camcolor::Transform>& t);
// The camera transform of the image balanced as shot, when it has camera colour information.
std::optional<camcolor::Transform> shot_transform(const RawAnalysis& analysis);

// [SECTION] the GPU stage

// Guided filtering of three signals against one guide. Inputs are packed as ta = (i, i·i, p0, p1)
// and tb = (p2, i·p0, i·p1, i·p2), and both are used up. Returns the box-averaged line parameters
// (a0, b0, a1, b1) together with (a2, b2), which have not been averaged yet (Rg32Float, or
// Rgba32Float once r >= 385).
std::pair<Texture, Texture> guided3(Batch& batch, BatchTextures& lists, Texture ta, Texture tb,
                                    std::uint32_t r, float eps);
// The same with both packs averaged.
std::pair<Texture, Texture> guided3_both(Batch& batch, BatchTextures& lists, Texture ta, Texture tb,
                                         std::uint32_t r, float eps);

// The coarser level's result and where its difference goes (the result less the 2 x 2 means of
// the finer level's), for the non-local means of the finer level to write.
struct LevelDiff {
  const Texture& coarse;
  const Texture& out;
};

// The non-local means of one level (source luminance and deviation borrowed) in bands of
// workgroup rows; a cancelled job (when the batch polls) leaves the rest unwritten. With
// `diff`, the difference one level up is written in the same pass.
Texture nlm_level(Batch& batch, BatchTextures& lists, const Level& level, const Texture& y,
                  const Texture& sigma, float amount, bool linear,
                  std::optional<LevelDiff> diff = std::nullopt);

// How the stage records the last step up the pyramid. Plain (the default), the step is a pass
// of its own that writes the full-size luminance; folded, it is taken inside the sharpening
// blur's row pass and again inside the join, so that plane is never written and read back.
// Both give the same bits. On lavapipe under load the two measured alike in processor time
// (the folded form computes the step about 2.75 times per pixel), so the simpler one stays;
// tests and benchmarks run both.
struct NoiseForms {
  bool fold_up = false;
};

// The stage on the light (borrowed): a new Rgba32Float image, or none when nothing is to be
// done. `shot` is the luminance as decoded (borrowed), when the caller made it.
std::optional<Texture> noise_sharpen(float scale, Batch& batch, BatchTextures& lists,
                                     const Texture& src, const ::develop::Develop& develop,
                                     const Texture* shot, const denoise::Noise& noise,
                                     bool do_noise, bool linear, NoiseForms forms = {});

// The stage as planned (noise_plan with the same linear mode, and has_shot as `shot` is given).
// `balance`, in the linear mode, is a matrix the first pass applies to the source's colour
// before anything else reads it (the early step's), so that the balanced light is never made.
std::optional<Texture> noise_sharpen(const NoisePlan& plan, Batch& batch, BatchTextures& lists,
                                     const Texture& src, const Texture* shot, NoiseForms forms = {},
                                     std::optional<std::array<float, 9>> balance = std::nullopt);

// The luminance of the light as decoded (an R32Float plane of its size).
Texture shot_luma(Batch& batch, BatchTextures& lists, const Texture& light,
                  const std::optional<camcolor::Transform>& t);

// The early step's key: the step, the source, the settings that change it and the record.
std::uint64_t noise_early_key(std::uint64_t source_key, const ::develop::Develop& develop,
                              float scale, const denoise::Noise& noise);

// The early noise step on the light as decoded (borrowed): a new image, or a share of the one
// kept under the same key when `keep` is set.
StageImage noise_early(float scale, Batch& batch, BatchTextures& lists, bool keep,
                       std::uint64_t source_key, const Texture& input,
                       const ::develop::Develop& develop,
                       const std::optional<camcolor::Transform>& t, const denoise::Noise& noise);

// [SECTION] the CPU twin

// An image of `ch` interleaved float channels, w x h, rows top to bottom.
struct NoiseImage {
  std::uint64_t w = 0, h = 0;
  std::size_t ch = 4;
  std::vector<float> v;
};

// The stage on the CPU: the light (4 channels) and the decoded luminance (1 channel, or empty);
// (x0, y0) is the frame's origin in the whole image. Returns the light unchanged when the plan
// does not run.
NoiseImage noise_sharpen_cpu(float scale, const NoiseImage& src, std::uint64_t x0, std::uint64_t y0,
                             const ::develop::Develop& develop, const NoiseImage* shot,
                             const denoise::Noise& noise, bool do_noise, bool linear);

// The early step on the CPU (without keeping).
NoiseImage noise_early_cpu(float scale, const NoiseImage& input, std::uint64_t x0, std::uint64_t y0,
                           const ::develop::Develop& develop,
                           const std::optional<camcolor::Transform>& t,
                           const denoise::Noise& noise);

// The decoded luminance on the CPU.
NoiseImage shot_luma_cpu(const NoiseImage& light, const std::optional<camcolor::Transform>& t);

}  // namespace gpu::develop
