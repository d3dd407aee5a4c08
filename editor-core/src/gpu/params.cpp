/*
 * Gathers the parameter blocks and named constants that C++ and the GPU kernels share, and turns
 * them into one piece of GLSL source. Each block type passes through a template that reads its
 * layout at compile time and yields its size, fields and struct text; the constants sit in a
 * compile-time table. The GLSL text joins the two, structs first and then constants, so the shader
 * side takes its declarations from the C++ ones. Both the block list and the text are built on
 * first use and then kept, and building the text builds the list if nobody has asked for it yet.
 */
#include "gpu/params.hpp"

#include <fmt/format.h>

#include "gpu/develop/bw_model.hpp"
#include "gpu/develop/capture_stage.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/denoise.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/develop/finish.hpp"
#include "gpu/develop/fringes.hpp"
#include "gpu/develop/light_params.hpp"
#include "gpu/develop/masks.hpp"
#include "gpu/develop/tone.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/develop/warp_params.hpp"
#include "gpu/params_composite.hpp"
#include "gpu/params_screen.hpp"
#include "gpu/params_transfer.hpp"

namespace gpu::params {

namespace {

// The # operator turns the argument into text exactly as written, so the C++ identifier becomes
// the GLSL name while the second argument passes its value. That is why the develop constants are
// first brought in by using declarations: LIGHT_ROOT gives a valid GLSL name, while
// develop::LIGHT_ROOT would put "::" into it.
#define GPU_CONSTANT(c) constant(#c, c)

using develop::LENS_FORM_CHANNELS;
using develop::LENS_FORM_PLAIN;
using develop::LENS_FORM_SHARED;
using develop::LIGHT_AREA;
using develop::LIGHT_HUE_SAT;
using develop::LIGHT_LOOK;
using develop::LIGHT_MASKS;
using develop::LIGHT_ROOT;
using develop::LIGHT_SHOT;
using develop::LIGHT_STOPS;
using develop::LIGHT_VIGNETTE;
using develop::LOCAL_AMOUNTS;
using develop::LOCAL_EXPOSURE;
using develop::LOCAL_MAP;

// Every constant a kernel tests a block's field against.
constexpr Constant CONSTANTS[] = {
    GPU_CONSTANT(BACKDROP_TRANSPARENT),
    GPU_CONSTANT(BACKDROP_OWN),
    GPU_CONSTANT(BACKDROP_KEPT),
    GPU_CONSTANT(COVER_OWN_MASK),
    GPU_CONSTANT(COVER_BASE_ALPHA),
    GPU_CONSTANT(COVER_BASE_MASK),
    GPU_CONSTANT(OVER_ALPHA_PLANE),
    GPU_CONSTANT(OVER_PASS_THROUGH),
    GPU_CONSTANT(CLIP_BASE_MASK),
    GPU_CONSTANT(ADJUST_FILM_START),
    GPU_CONSTANT(ADJUST_K_PLANE),
    GPU_CONSTANT(ON_SKIP),
    GPU_CONSTANT(ON_SCAN_ONLY),
    GPU_CONSTANT(ON_TONE),
    GPU_CONSTANT(ON_GRADE),
    GPU_CONSTANT(ON_CURVE0),
    GPU_CONSTANT(ON_SCAN),
    GPU_CONSTANT(ON_MATTE),
    GPU_CONSTANT(PRESENT_CLIP_NONE),
    GPU_CONSTANT(PRESENT_CLIP_WHITES),
    GPU_CONSTANT(PRESENT_CLIP_BLACKS),
    GPU_CONSTANT(PRESENT_MEAN),
    GPU_CONSTANT(PRESENT_SMOOTH),
    GPU_CONSTANT(PRESENT_SQUARES),
    GPU_CONSTANT(FINISH_ENDS),
    GPU_CONSTANT(FINISH_MASKS),
    GPU_CONSTANT(FINISH_RENDER),
    GPU_CONSTANT(FINISH_PALETTE),
    GPU_CONSTANT(FINISH_NATURE),
    GPU_CONSTANT(FINISH_VIBRANCE),
    GPU_CONSTANT(FINISH_BANDED),
    GPU_CONSTANT(FINISH_MONO),
    GPU_CONSTANT(FINISH_TONING),
    GPU_CONSTANT(FINISH_POWER),
    GPU_CONSTANT(LENS_FORM_SHARED),
    GPU_CONSTANT(LENS_FORM_CHANNELS),
    GPU_CONSTANT(LENS_FORM_PLAIN),
    GPU_CONSTANT(LIGHT_VIGNETTE),
    GPU_CONSTANT(LIGHT_ROOT),
    GPU_CONSTANT(LIGHT_HUE_SAT),
    GPU_CONSTANT(LIGHT_LOOK),
    GPU_CONSTANT(LIGHT_MASKS),
    GPU_CONSTANT(LIGHT_AREA),
    GPU_CONSTANT(LIGHT_STOPS),
    GPU_CONSTANT(LIGHT_SHOT),
    GPU_CONSTANT(TONE_MONO),
    GPU_CONSTANT(TONE_MASKS),
    GPU_CONSTANT(LOCAL_MAP),
    GPU_CONSTANT(LOCAL_EXPOSURE),
    GPU_CONSTANT(LOCAL_AMOUNTS),
    GPU_CONSTANT(GUIDE_LEVEL),
    GPU_CONSTANT(GUIDE_LEVEL_MONO),
};

#undef GPU_CONSTANT

template <class T>
BlockInfo info() {
  // Being constexpr, the layout is worked out during compilation, so a type whose layout cannot be
  // computed then stops the build and not a running program.
  constexpr auto l = layout_of<T>();
  // The field records are copied into a vector because l ends with this call, and because one
  // BlockInfo type has to hold blocks with different numbers of fields.
  return {l.name, l.size, std::vector<Field>(l.fields.begin(), l.fields.end()), glsl_struct(l)};
}

}  // namespace

// The order of this list is the order of the structs in the GLSL text, and GLSL needs a struct
// declared before another uses it as a member. A new block therefore goes in above its first
// holder; a block left out gets no struct in that text. The list is a function-local static, so
// concurrent first calls build it once and the reference stays valid until the program's statics
// are destroyed.
const std::vector<BlockInfo>& blocks() {
  // Nested blocks before the blocks that hold them.
  static const std::vector<BlockInfo> all = {
      info<SpacePrm>(),
      info<GamutFitPrm>(),
      info<WinPrm>(),
      info<OverPrm>(),
      info<ClipPrm>(),
      info<KlanePrm>(),
      info<CmykPrm>(),
      info<SpacesPrm>(),
      info<AdjustPrm>(),
      info<MattePrm>(),
      info<FilmFinishPrm>(),
      info<FilmPickPrm>(),
      info<FilmEpsPrm>(),
      info<FilmKPrm>(),
      info<FilmUpPrm>(),
      info<FilmRadiusPrm>(),
      info<FilmJoinPrm>(),
      info<FilmAdjPrm>(),
      info<PresentPrm>(),
      info<GatherPrm>(),
      info<ReducePrm>(),
      info<HistogramPrm>(),
      info<BoxPrm>(),
      info<ScanPrm>(),
      info<GuidedSelfPrm>(),
      info<EpsPrm>(),
      info<StopsPrm>(),
      info<PresencePrm>(),
      info<develop::DehazePrm>(),
      info<develop::BwPrm>(),
      info<LevelPrm>(),
      info<ToneApplyPrm>(),
      info<FinishPrm>(),
      info<develop::LightPrm>(),
      info<develop::LensPrm>(),
      info<develop::ViewWarpPrm>(),
      info<develop::CapRatioPrm>(),
      info<develop::CapUpdatePrm>(),
      info<develop::CapFinishPrm>(),
      info<develop::FringeLabPrm>(),
      info<develop::FringeSpanPrm>(),
      info<develop::FringeMaxHPrm>(),
      info<develop::FringeMaxVPrm>(),
      info<develop::FringeMaskPrm>(),
      info<develop::FringeApplyPrm>(),
      info<develop::TmPlainPrm>(),
      info<develop::PyrModePrm>(),
      info<develop::PyrUpPrm>(),
      info<develop::LlfRemap4Prm>(),
      info<develop::LlfAcc4Prm>(),
      info<develop::LocalApplyPrm>(),
      info<develop::NrSigmaPrm>(),
      info<develop::NrDownPrm>(),
      info<develop::NrNlmPrm>(),
      info<develop::NrUpPrm>(),
      info<develop::NrJoinPrm>(),
      info<develop::NrJoinBoxPrm>(),
      info<develop::NrMatrixPrm>(),
      info<develop::NrShotPrm>(),
      info<develop::MaskAlphaPrm>(),
      info<develop::MaskPartPrm>(),
      info<develop::MaskBrushPrm>(),
      info<develop::MaskCombinePrm>(),
      info<develop::MaskAccumPrm>(),
      info<develop::BrushRefsPrm>(),
  };
  return all;
}

// The span views the static table without copying it, so it does not dangle, and it needs no
// set-up call because the table is a compile-time constant.
std::span<const Constant> constants() {
  return CONSTANTS;
}

const std::string& glsl_block() {
  // The lambda runs once, on the first call, and later calls return the same string. Names share
  // one global GLSL scope here, so a constant listed twice would be declared twice and the shader
  // would not compile. A uint constant X of value 4 is written as "const uint X = 4u;", the suffix
  // making the literal unsigned like its type; other types get their value with no suffix.
  static const std::string text = [] {
    std::string s;
    for (const auto& b : blocks()) s += b.glsl;
    for (const auto& c : CONSTANTS)
      s += fmt::format("const {} {} = {}{};\n", c.type, c.name, c.value,
                       c.type == "uint" ? "u" : "");
    return s;
  }();
  return text;
}

}  // namespace gpu::params
