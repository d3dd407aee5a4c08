// The parameter blocks of the compositing kernels ("cmp_over", "cmp_clip", "cmp_klane",
// "cmp_scan", "cmp_adjust", "cmp_to_rgb") and the part window `win` that every kernel reading
// layer images binds, with their flag bits. The GLSL side is generated from these (params.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/params.hpp"

namespace gpu {

// Where a part lies and how its backdrop is read (`lib_at`).
struct WinPrm {
  std::int32_t origin_x = 0, origin_y = 0;  // the part's origin in the document
  std::int32_t width = 0, height = 0;       // the document's size
  std::int32_t backdrop = 0;                // BACKDROP_*
  std::int32_t kept_x = 0, kept_y = 0;      // the kept base's offset, with BACKDROP_KEPT
};
GPU_PARAMS(WinPrm, origin_x, origin_y, width, height, backdrop, kept_x, kept_y);

inline constexpr std::int32_t BACKDROP_TRANSPARENT = 0;  // nothing is read
inline constexpr std::int32_t BACKDROP_OWN = 1;          // the part's own `dst`
inline constexpr std::int32_t BACKDROP_KEPT = 2;         // the kept base at the offset

// What limits a layer's coverage ("cmp_over" and "cmp_adjust").
inline constexpr std::uint32_t COVER_OWN_MASK = 1;
inline constexpr std::uint32_t COVER_BASE_ALPHA = 2;  // the clip base's alpha
inline constexpr std::uint32_t COVER_BASE_MASK = 4;   // the clip base's mask

struct OverPrm {
  std::int32_t blend = 0;  // the blend mode number
  float opacity = 1.0f;
  std::uint32_t flags = 0;  // COVER_* and OVER_*
};
GPU_PARAMS(OverPrm, blend, opacity, flags);

inline constexpr std::uint32_t OVER_ALPHA_PLANE = 8;    // the source's alpha from the alpha plane
inline constexpr std::uint32_t OVER_PASS_THROUGH = 16;  // mixed as a group passing through

struct ClipPrm {
  std::uint32_t flags = 0;  // CLIP_*
};
GPU_PARAMS(ClipPrm, flags);

inline constexpr std::uint32_t CLIP_BASE_MASK = 1;  // the base has a mask

struct KlanePrm {
  std::uint32_t has_k_plane = 0;  // 1 when the layer has a K plane
};
GPU_PARAMS(KlanePrm, has_k_plane);

// "cmp_cmyk": the display grid's nodes per ink.
struct CmykPrm {
  std::uint32_t nodes = 17;
};
GPU_PARAMS(CmykPrm, nodes);

// The document's space and sRGB's, for the scan conversion (which works in sRGB).
struct SpacesPrm {
  std::uint32_t is_srgb = 0;  // 1 when the document is in sRGB
  SpacePrm document;
  SpacePrm srgb;
};
GPU_PARAMS(SpacesPrm, is_srgb, document, srgb);

// "cmp_adjust": the layer, its prepared adjustment's values and the spaces. A MattePrm follows
// in the same buffer only when ON_MATTE is set.
struct AdjustPrm {
  std::int32_t blend = 0;  // the blend mode number
  float opacity = 1.0f;
  std::uint32_t flags = 0;  // COVER_* and ADJUST_*
  std::uint32_t on = 0;     // ON_*: what is on
  float contrast = 1.0f;    // the contrast slope
  float highlights = 0.0f, shadows = 0.0f, whites = 0.0f, blacks = 0.0f, vibrance = 0.0f,
        saturation = 0.0f;
  std::int32_t grade_size = 0;  // the lattice's side
  float grade_mix = 1.0f;
  std::int32_t tone_n = 0;   // tone tables hold n + 1 entries
  std::int32_t curve_n = 0;  // curve tables hold n + 1 entries
  SpacesPrm spaces;
};
GPU_PARAMS(AdjustPrm, blend, opacity, flags, on, contrast, highlights, shadows, whites, blacks,
           vibrance, saturation, grade_size, grade_mix, tone_n, curve_n, spaces);

// ADJUST_FILM_START: write what a film starts from and nothing else.
inline constexpr std::uint32_t ADJUST_FILM_START = 8;
inline constexpr std::uint32_t ADJUST_K_PLANE = 16;  // the K plane of a CMYK document

// The "what is on" bits of a prepared adjustment.
inline constexpr std::uint32_t ON_SKIP = 1;       // the tone stage is skipped, scan included
inline constexpr std::uint32_t ON_SCAN_ONLY = 2;  // the tone stage stops after the scan
inline constexpr std::uint32_t ON_TONE = 4;       // the three tone tables are present
inline constexpr std::uint32_t ON_GRADE = 8;      // the grade lattice is present
inline constexpr std::uint32_t ON_CURVE0 = 16;    // curve i is present: ON_CURVE0 << i
inline constexpr std::uint32_t ON_SCAN = 512;     // a scan conversion in the document's space
inline constexpr std::uint32_t ON_MATTE = 1024;   // shows what the grade's qualifier selects

// "film_finish": the layer, the document's space and sRGB's, and the part's origin in the whole
// image (the grain is a function of whole-image pixels, so parts join without seams).
struct FilmFinishPrm {
  std::int32_t blend = 0;  // the blend mode number
  float opacity = 1.0f;
  std::uint32_t flags = 0;    // COVER_*
  std::uint32_t is_srgb = 0;  // 1 when the document is in sRGB
  SpacePrm document;
  SpacePrm srgb;
  float origin_x = 0.0f, origin_y = 0.0f;
};
GPU_PARAMS(FilmFinishPrm, blend, opacity, flags, is_srgb, document, srgb, origin_x, origin_y);
static_assert(offsetof(FilmFinishPrm, origin_x) == 44 * sizeof(float), "slots 44 and 45");

// The film pass's small kernels, each its own block of floats.
struct FilmPickPrm {  // "film_pick"
  float channel = 0.0f;
  float times_alpha = 0.0f;  // 1: the channel times the alpha
};
GPU_PARAMS(FilmPickPrm, channel, times_alpha);
struct FilmEpsPrm {  // "film_gf_ab"
  float epsilon = 0.1f;
};
GPU_PARAMS(FilmEpsPrm, epsilon);
struct FilmKPrm {  // "film_down": the reduction; "film_mix": the halation strength
  float k = 1.0f;
};
GPU_PARAMS(FilmKPrm, k);
struct FilmUpPrm {  // "film_up"
  float k = 1.0f;
  float scale = 1.0f;
};
GPU_PARAMS(FilmUpPrm, k, scale);
struct FilmRadiusPrm {  // "film_conv_*", "film_box_*"
  float radius = 0.0f;
};
GPU_PARAMS(FilmRadiusPrm, radius);
struct FilmJoinPrm {  // "film_join"
  float layer = 0.0f;
  float blurred = 0.0f;  // 1: the spread's blur applies
  float halation = 0.0f;
  float with_halation = 0.0f;  // 1: the halation's spill is added
};
GPU_PARAMS(FilmJoinPrm, layer, blurred, halation, with_halation);
struct FilmAdjPrm {  // "film_adj"
  float layer = 0.0f;
  float amplitude = 0.0f;
};
GPU_PARAMS(FilmAdjPrm, layer, amplitude);

// The grade qualifier of a matte view, as `adjust::qualifier_block` builds it (flags as 1 or 0).
struct MattePrm {
  float on = 0.0f;
  float hue = 0.0f;
  float half_width = 0.0f;
  float chroma_low = 0.0f, chroma_high = 0.0f;
  float lightness_low = 0.0f, lightness_high = 0.0f;
  float softness = 0.0f;
  float inverted = 0.0f;
  float power = 0.0f;              // the space's transfer power; 0 for the sRGB curve
  std::array<float, 9> to_srgb{};  // linear RGB of the space to linear sRGB
  float is_srgb = 0.0f;
};
GPU_PARAMS(MattePrm, on, hue, half_width, chroma_low, chroma_high, lightness_low, lightness_high,
           softness, inverted, power, to_srgb, is_srgb);

}  // namespace gpu
