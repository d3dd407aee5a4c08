// The develop's finish: whites and blacks on the values as shown, the look's colour rendering,
// the palette in Oklab (saturation, vibrance, the eight hue bands), the way to white or the
// print's toning, then the working space, the gamut fit and its transfer curve. The CPU
// prepares the look record once per develop; the "finish" kernel applies it per pixel.
//
// Threads: the preparation from any thread; the GPU step on the thread that owns the batch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "bw/mod.hpp"
#include "develop/mod.hpp"
#include "film.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/mod.hpp"
#include "gpu/params.hpp"

namespace raw {

// Whites and blacks: the whites' gain, the black point and black's lift.
struct Ends {
  float gain = 1.0f;
  float black = 0.0f;
  float lift = 0.0f;

  static Ends of(float whites, float blacks);
  // The curve on one perceptual value (0..1 out).
  float curve(float e) const;
};

}  // namespace raw

namespace gpu {

// The 411 floats of "finish", each at its fixed index.
struct FinishPrm {
  float ends_on = 0.0f;
  float gain = 0.0f, black = 0.0f, lift = 0.0f;
  float reserved = 0.0f;
  float mono = 0.0f;
  float palette_on = 0.0f;
  float chroma = 1.0f;
  float nature = 0.0f;
  float vibrance = 0.0f;
  float banded = 0.0f;
  std::array<float, 24> bands{};    // per band: hue shift, chroma factor, lightness factor
  std::array<float, 9> to_lms{};    // the palette's linear ProPhoto -> LMS, by rows
  std::array<float, 9> from_lms{};  // and back
  std::array<float, 9> space{};     // linear ProPhoto -> the working space
  GamutFitPrm gamut;
  float transfer = 0.0f;  // 0: the sRGB curve, 1: a pure power
  float gamma = 1.0f;
  float render_on = 0.0f;
  std::array<float, 11> gains{};
  float knee_start = 0.0f, knee_limit = 0.0f, density = 0.0f;
  std::array<float, 108> hues{};  // 36 x (hue shift, chroma factor, lightness factor)
  float masks = 0.0f;
  float whites = 0.0f, blacks = 0.0f;
  float offset_x = 0.0f, offset_y = 0.0f;
  float toning_on = 0.0f;
  std::array<float, 3 * bw::TONING_STEPS> toning{};  // per entry: a, b and L added
};
GPU_PARAMS(FinishPrm, ends_on, gain, black, lift, reserved, mono, palette_on, chroma, nature,
           vibrance, banded, bands, to_lms, from_lms, space, gamut, transfer, gamma, render_on,
           gains, knee_start, knee_limit, density, hues, masks, whites, blacks, offset_x, offset_y,
           toning_on, toning);

#define FINISH_SLOT(field, index) \
  static_assert(offsetof(FinishPrm, field) == (index)*4, #field " sits at float " #index)
FINISH_SLOT(ends_on, 0);
FINISH_SLOT(lift, 3);
FINISH_SLOT(mono, 5);
FINISH_SLOT(palette_on, 6);
FINISH_SLOT(banded, 10);
FINISH_SLOT(bands, 11);
FINISH_SLOT(to_lms, 35);
FINISH_SLOT(from_lms, 44);
FINISH_SLOT(space, 53);
FINISH_SLOT(gamut, 62);
FINISH_SLOT(transfer, 85);
FINISH_SLOT(gamma, 86);
FINISH_SLOT(render_on, 87);
FINISH_SLOT(gains, 88);
FINISH_SLOT(knee_start, 99);
FINISH_SLOT(knee_limit, 100);
FINISH_SLOT(density, 101);
FINISH_SLOT(hues, 102);
FINISH_SLOT(masks, 210);
FINISH_SLOT(whites, 211);
FINISH_SLOT(blacks, 212);
FINISH_SLOT(offset_x, 213);
FINISH_SLOT(offset_y, 214);
FINISH_SLOT(toning_on, 215);
FINISH_SLOT(toning, 216);
#undef FINISH_SLOT
static_assert(sizeof(FinishPrm) == 411 * 4);

// The optional steps of "finish" a block switches on, as bits of the pipeline's fixed switches.
inline constexpr std::int32_t FINISH_ENDS = 1;       // ends_on
inline constexpr std::int32_t FINISH_MASKS = 2;      // masks
inline constexpr std::int32_t FINISH_RENDER = 4;     // render_on
inline constexpr std::int32_t FINISH_PALETTE = 8;    // palette_on
inline constexpr std::int32_t FINISH_NATURE = 16;    // nature != 0
inline constexpr std::int32_t FINISH_VIBRANCE = 32;  // vibrance != 0
inline constexpr std::int32_t FINISH_BANDED = 64;    // banded
inline constexpr std::int32_t FINISH_MONO = 128;     // mono
inline constexpr std::int32_t FINISH_TONING = 256;   // toning_on
inline constexpr std::int32_t FINISH_POWER = 512;    // transfer: a pure power

// The switches of a block, read the way the kernel reads the block's fields.
std::int32_t finish_switches(const FinishPrm& b);

namespace develop {

// The look record of a develop, prepared once per run.
struct FinishParams {
  bool rendering_present = false;  // look other than Neutral
  raw::Rendering rendering;
  std::optional<bw::Toning> toning;  // with black-and-white settings that tone
  color::OklabBasis palette;         // linear ProPhoto <-> LMS
  float chroma = 1.0f;
  float nature = 0.0f;
  float vibrance = 0.0f;
  std::array<std::array<float, 3>, 8> bands{};  // hue shift, chroma factor, lightness factor
  bool banded = false;
};

FinishParams finish_params(const ::develop::Develop& d);

// The block of "finish". `ends` is given when whites or blacks move; whites and blacks are the
// photo's own, which masks add to.
FinishPrm finish_block(const FinishParams& p, bool mono, const std::optional<raw::Ends>& ends,
                       float whites, float blacks, bool masks, std::uint8_t space,
                       std::uint64_t offset_x, std::uint64_t offset_y);

// The finish into a new Rgba32Float image of the run's size, or into the target's view (returned
// shared), written over its whole size from src at the view's offset. `masks` holds the masks'
// whites, blacks and saturation, or is null.
StageImage finish(Batch& batch, BatchTextures& lists, const Texture& src, const FinishParams& p,
                  bool mono, const std::optional<raw::Ends>& ends, float whites, float blacks,
                  const Texture* masks, std::uint8_t space,
                  const std::optional<TargetView>& target);

}  // namespace develop

}  // namespace gpu
