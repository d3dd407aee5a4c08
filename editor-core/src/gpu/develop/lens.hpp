// The lens stage: the lens profile's distortion, lateral chromatic aberration and vignetting,
// the manual distortion and colour scales and the measured aberration fit, in one resampling
// pass ("lens") over linear camera RGB. The per-radius corrections are baked on the CPU into four
// tables that the kernel reads; `lens_pixel` is the kernel's arithmetic on the CPU.
// Also the lens map (the pass on any list of pixels) and the lens need and margin of a photo,
// which the develop drivers ask before they plan bands.
//
// The stage and the pass record on the develop thread that owns the batch; the map, the need
// and the margin may be called from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "lensprofile/mod.hpp"

namespace gpu::develop {

using Rgb = std::array<float, 3>;

// Entries per table; the table buffer holds four of them one after the other: the distortion
// factor over the radius, the red and blue scales and the vignetting gain over the corrected
// radius.
constexpr std::size_t LENS_TABLE = 4096;
constexpr std::size_t LENS_PRM = 22;

// The kernel's parameter list.
enum LensPrmIndex : std::uint8_t {
  LP_WIDTH = 0,
  LP_HEIGHT = 1,
  LP_CX = 2,
  LP_CY = 3,
  LP_NORM = 4,
  LP_K = 5,
  LP_FIT = 6,
  LP_RED_MANUAL = 7,
  LP_FILL = 8,
  LP_RED_C0 = 9,
  LP_BLUE_C0 = 10,
  LP_PROFILE = 11,
  LP_PX_TO_R = 12,
  LP_R_MAX = 13,
  LP_RG_MAX = 14,
  LP_N = 15,
  LP_RED_C1 = 16,
  LP_RED_C2 = 17,
  LP_BLUE_C1 = 18,
  LP_BLUE_C2 = 19,
  LP_BLUE_MANUAL = 20,
  LP_ROW0 = 21,
};

// The develop record's manual red or blue scale: 0.997 .. 1.003.
float manual_scale(float value);

// Where the frame lies in the whole image; the centre, diagonal and tables come from the whole
// size, so a band samples exactly what the whole image would at the same places. The source
// may start `above` rows higher and be `source_height` rows high (0: the frame's rows).
struct LensFrame {
  std::uint64_t width = 0, height = 0;              // the frame
  std::uint64_t whole_width = 0, whole_height = 0;  // the image it is part of
  std::uint64_t top = 0, left = 0;
  std::uint64_t above = 0, source_height = 0;
  // The frame of the textures, read from `source`, whose first row is the textures' input_top.
  static LensFrame of(const BatchTextures& t, const Texture& source) {
    const std::uint64_t first = t.input_top.value_or(t.top);
    return {t.frame_width,
            t.frame_height,
            t.whole_width,
            t.whole_height,
            t.top,
            t.left,
            t.top - std::min(first, t.top),
            source.height};
  }
};

// Everything the kernel reads.
struct LensSetup {
  std::array<float, LENS_PRM> prm{};
  std::vector<float> tab;  // 4 x LENS_TABLE
};

LensSetup lens_setup(const LensFrame& frame, const lensprofile::LensCorrection& lens, float d,
                     std::array<float, 2> manual, const ca::CaFit& fit);

// The 132 points of the whole image's border, relative to its centre.
std::vector<std::array<double, 2>> border_points(double hx, double hy);
// True if all border points, after scaling by 1/fill and applying the profile's distortion, stay
// within the image (half width hx, half height hy).
bool border_inside(std::span<const std::array<double, 2>> points,
                   const lensprofile::Profile& profile, const lensprofile::Amounts& amounts,
                   double fill, double hx, double hy);
// The distortion model's ratio of distorted to undistorted radius at r (1 near the centre).
double model_ratio(const lensprofile::DistModel& m, double r);

// The kernel's arithmetic on the CPU: output pixel (x, y) of a frame read from a source of
// frame.width x source rows given row by row.
Rgb lens_pixel(const LensSetup& s, std::span<const Rgb> frame, std::uint64_t x, std::uint64_t y);

// Records the kernel from `input` into `output` (of the textures' frame size; the input of the
// frame's width, from the textures' input_top on, and at least as many rows).
void lens_pass(Batch& batch, BatchTextures& textures, const Texture& input, const Texture& output,
               const lensprofile::LensCorrection& lens, float d, std::array<float, 2> manual,
               const ca::CaFit& fit);

// Pixels of another texture that the stage's input must receive before it is read.
struct CopySource {
  const Texture* texture = nullptr;
  std::uint64_t x = 0, y = 0;
  bool* copied = nullptr;  // set once the copy is recorded
};

// The stage. `input_key`: the content key of the input when the chain tracks reuse. `keep`
// hands a new result to the context's kept results under the stage's slot for the source.
KeyedImage lens_stage(Batch& batch, BatchTextures& textures, const Texture& input,
                      std::optional<std::uint64_t> input_key, const CopySource* copy,
                      const Shot& shot, const ::develop::Develop& develop,
                      const RawAnalysis& analysis, bool keep);

// The stage's settings key; the input key itself when the stage would change nothing.
std::uint64_t lens_key(std::uint64_t input_key, const Shot& shot, const ::develop::Develop& develop,
                       const RawAnalysis& analysis, std::uint64_t whole_width,
                       std::uint64_t whole_height);
// Where a stage keeps its result for one source.
std::uint64_t slot_key(std::string_view stage, std::uint64_t source_key);

// The lens pass on the first width x height triples; fewer triples, or an empty size, come back
// unchanged without GPU work.
std::expected<std::vector<Rgb>, GpuError> lens_map(std::span<const Rgb> pixels, std::uint64_t width,
                                                   std::uint64_t height,
                                                   const lensprofile::LensCorrection& lens, float d,
                                                   std::array<float, 2> manual,
                                                   const ca::CaFit& fit);

// Whether the lens stage changes anything for the photo at that size (cached).
bool lens_needed(const Shot& shot, const ::develop::Develop& develop, const RawAnalysis& analysis,
                 std::uint64_t width, std::uint64_t height);
// How far, in pixels, the lens stage moves a pixel, plus a safety margin (cached).
std::expected<std::uint64_t, GpuError> lens_margin(const Shot& shot,
                                                   const ::develop::Develop& develop,
                                                   const RawAnalysis& analysis, std::uint64_t width,
                                                   std::uint64_t height);

}  // namespace gpu::develop
