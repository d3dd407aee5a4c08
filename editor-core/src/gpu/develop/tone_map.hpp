// Highlights and shadows in a RAW develop. A local Laplacian filter over the levels of the frame
// map (`tone_map`, `tone_map_pyramid`) produces, for each map pixel, its level, how many stops to
// move it, and how far its detail extends; `local_apply` then shifts each full-resolution pixel of
// the develop by that amount. The table lookups in this file mirror the kernel library
// lib_tonemap.glsl and must agree with it exactly.
//
// Threads: pure functions anywhere; GPU calls on the batch's owning thread. A ToneMap never changes
// once built and can be shared across threads.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gpu/mod.hpp"
#include "gpu/params.hpp"

namespace gpu::develop {

// The amounts of one control (highlights or shadows) for which shift tables exist: `below`
// amounts under `at`, `count` in all; amount i is at - (below - i) * step_under below `at`,
// at + (i - below) * step_over above it.
struct Grid {
  float at = 0.0f;
  float step_under = 1.0f;
  float step_over = 1.0f;
  std::uint64_t below = 0;
  std::uint64_t count = 1;

  float amount(std::uint64_t i) const;
  // The five floats a kernel reads: at, step_under, step_over, below, count.
  std::array<float, 5> floats() const;
};

// Where an amount falls in a grid: the tables i0 and i1 and the fraction t towards i1.
struct GridAt {
  std::uint64_t i0 = 0;
  std::uint64_t i1 = 0;
  float t = 0.0f;
};

// The layout of a table buffer: `n` entries per table from level `lo` in steps of `step`,
// `ch` highlights tables then `cs` shadows tables, then one K per table, then a (lowest,
// highest) pair per pair of tables.
struct TableLayout {
  float lo = -16.0f;
  float step = 0.02f;
  std::uint64_t n = 0;
  std::uint64_t ch = 1;
  std::uint64_t cs = 1;
};

// The lookups of the kernels, on the CPU.
GridAt grid_at(const Grid& g, float a);
float shift_at(std::span<const float> tab, const TableLayout& l, std::uint64_t table, float v);
float shift_of(std::span<const float> tab, const TableLayout& l, float v, const GridAt& g,
               std::uint64_t first);
float k_of(std::span<const float> tab, const TableLayout& l, const GridAt& g, std::uint64_t first);
// How much of its own shift a light u stops from the reference level receives.
float own(float u, float near, float k);
std::pair<float, float> range_of(std::span<const float> tab, const TableLayout& l, std::uint64_t i,
                                 std::uint64_t j);

// A colour's level: log2 of Σc³ / Σc² over the channels clamped at 0, floored at `floor`.
float level_of(float r, float g, float b, float floor);

// The grid of one control. Without the masks' amounts (or with a spread of masks' offsets under
// 0.0001 stops, or a NaN one) it has one table. `floor` and `top` bound the masks' amounts.
Grid make_grid(float at, bool amounts, float low_offset, float high_offset, float floor, float top);

// The 0.2 % and 99.8 % quantiles of a list by selection on a subsample of at most 200,000
// values; (-8, 3.6) for an empty list.
std::pair<float, float> quantiles(std::span<const float> values);

// The K of a table: the larger its steepest fall per stop, the smaller, so that far light takes
// its own shift slowly enough for the remapping to stay monotonic.
float table_k(std::span<const float> table, float step);

// The γ levels the filter remaps about, 0.25 stops apart from floor(lowest), at most 160; and
// their spacing (1 with one level).
std::pair<std::vector<float>, float> gamma_levels(float lowest, float highest);

// The sizes of the tone map's pyramid, level 0 the map's own.
std::vector<std::pair<std::uint64_t, std::uint64_t>> pyramid_sizes(std::uint64_t w,
                                                                   std::uint64_t h);

// How far each control's detail reaches ("tm_plain"): the edge-aware window's radius (pixels)
// and range (stops), the level spread that takes the plain reach to the textured one, and the
// two reaches of the highlights and of the shadows.
struct TmPlainPrm {
  float radius = 0.0f, range = 0.0f;
  float spread_from = 0.0f, spread_to = 0.0f;
  float highlights_plain = 0.0f, highlights_textured = 0.0f;
  float shadows_plain = 0.0f, shadows_textured = 0.0f;
};
GPU_PARAMS(TmPlainPrm, radius, range, spread_from, spread_to, highlights_plain, highlights_textured,
           shadows_plain, shadows_textured);

// One level down the reference levels ("pyr_mode"): the range, in stops, that weighs the taps.
struct PyrModePrm {
  float range = 0.0f;
};
GPU_PARAMS(PyrModePrm, range);

// One level up a Laplacian pyramid ("pyr_up"): 1 to add this level's coefficients.
struct PyrUpPrm {
  float add = 0.0f;
};
GPU_PARAMS(PyrUpPrm, add);

// The remapping of the level image about four γ at once ("llf_remap4"): the γ, the table
// layout (lo, step, n), whether the masks' exposure and amounts planes are given, and the
// highlights' and shadows' grids (at, step under, step over, below, count).
struct LlfRemap4Prm {
  std::array<float, 4> gamma{};
  float lo = 0.0f, step = 0.0f, n = 0.0f;
  float exposure_given = 0.0f, amounts_given = 0.0f;
  float h_at = 0.0f, h_under = 0.0f, h_over = 0.0f, h_below = 0.0f, h_count = 0.0f;
  float s_at = 0.0f, s_under = 0.0f, s_over = 0.0f, s_below = 0.0f, s_count = 0.0f;
};
GPU_PARAMS(LlfRemap4Prm, gamma, lo, step, n, exposure_given, amounts_given, h_at, h_under, h_over,
           h_below, h_count, s_at, s_under, s_over, s_below, s_count);

// The accumulation of four remapped images into one output level ("llf_acc4"): the γ, their
// spacing, the lowest and highest γ, and 1 at the coarsest level.
struct LlfAcc4Prm {
  std::array<float, 4> gamma{};
  float spacing = 0.0f;
  float gamma_lo = 0.0f, gamma_hi = 0.0f;
  float residual = 0.0f;
};
GPU_PARAMS(LlfAcc4Prm, gamma, spacing, gamma_lo, gamma_hi, residual);

// The highlights/shadows step ("local_apply"): the image's place in the frame and the frame's
// size, the level floor, 1 when a map is given, the headroom, the table layout (lo, step, n),
// whether the masks' exposure plane is given and their amounts plane used, and the highlights'
// and shadows' grids (at, step under, step over, below, count).
struct LocalApplyPrm {
  float x0 = 0.0f, y0 = 0.0f;
  float frame_w = 0.0f, frame_h = 0.0f;
  float level_floor = 0.0f;
  float map_given = 0.0f;
  float headroom = 0.0f;
  float lo = 0.0f, step = 0.0f, n = 0.0f;
  float exposure_given = 0.0f, amounts_used = 0.0f;
  float h_at = 0.0f, h_under = 0.0f, h_over = 0.0f, h_below = 0.0f, h_count = 0.0f;
  float s_at = 0.0f, s_under = 0.0f, s_over = 0.0f, s_below = 0.0f, s_count = 0.0f;
};
GPU_PARAMS(LocalApplyPrm, x0, y0, frame_w, frame_h, level_floor, map_given, headroom, lo, step, n,
           exposure_given, amounts_used, h_at, h_under, h_over, h_below, h_count, s_at, s_under,
           s_over, s_below, s_count);

// The paths of "local_apply" a block takes, as bits of the pipeline's fixed switches.
inline constexpr std::int32_t LOCAL_MAP = 1;       // map_given
inline constexpr std::int32_t LOCAL_EXPOSURE = 2;  // exposure_given
inline constexpr std::int32_t LOCAL_AMOUNTS = 4;   // amounts_used

// The switches of a block, read the way the kernel reads the block's fields.
constexpr std::int32_t local_switches(const LocalApplyPrm& p) {
  return (p.map_given > 0.5f ? LOCAL_MAP : 0) | (p.exposure_given > 0.5f ? LOCAL_EXPOSURE : 0) |
         (p.amounts_used > 0.5f ? LOCAL_AMOUNTS : 0);
}

// What building the tone map yields. Each pixel of `map` stores its level, the shift in stops, how
// far highlights reach, and how far shadows reach.
struct ToneMap {
  std::shared_ptr<Texture> map;
  std::vector<float> tables;               // the table buffer's floats
  std::shared_ptr<hal::Buffer> table_buf;  // the same on the GPU
  ContextRef context;
  std::uint64_t entries = 0;
  Grid highlights;
  Grid shadows;
  float table_lo = -16.0f;
  float table_step = 0.02f;

  TableLayout layout() const {
    return {table_lo, table_step, entries, highlights.count, shadows.count};
  }
};

// What the frame map tells the tone map about its local masks.
struct ToneMapMasks {
  const Texture* exposure = nullptr;  // the masks' exposure (stops, first channel)
  const Texture* amounts = nullptr;   // the masks' highlights and shadows (first two channels)
  float highlights_low = 0.0f, highlights_high = 0.0f;
  float shadows_low = 0.0f, shadows_high = 0.0f;
};

// Builds the tone map of a frame map `frame` (Rgba32Float, the textures' frame size), developed
// up to black and white. `stops_plane`, when given, already holds each pixel's strongest
// channel's stops from middle grey and is taken. `clipping` is where the sensor clips in the
// frame's light; `bright_limit` lets the highlights' curve take its top from the brightest
// light present.
std::expected<ToneMap, GpuError> tone_map(Batch& batch, BatchTextures& textures,
                                          const Texture& frame, std::optional<Texture> stops_plane,
                                          std::span<const float> tone_table, float highlights,
                                          float shadows, float clipping, bool bright_limit,
                                          const ToneMapMasks& masks);

// The local Laplacian filter: the map texture from the level plane (borrowed) and the tables.
Texture tone_map_pyramid(Batch& batch, BatchTextures& textures, const Texture& level,
                         const std::shared_ptr<hal::Buffer>& tables, std::uint64_t n, float lo,
                         float step, std::span<const float> gammas, float spacing,
                         const Grid& highlights, const Grid& shadows, const Texture* exposure,
                         const Texture* amounts);

// Accumulation buffer k of a pyramid as an R32Float plane of that level's size.
Texture buf_to_plane(Batch& batch, BatchTextures& textures,
                     std::span<const std::pair<std::uint64_t, std::uint64_t>> sizes,
                     std::span<const std::shared_ptr<hal::Buffer>> buffers, std::size_t k);

// The parameters of "local_apply" for an image at (x0, y0) of a frame_w x frame_h frame.
LocalApplyPrm local_apply_params(const ToneMap* map, float headroom, float x0, float y0,
                                 float frame_w, float frame_h, bool exposure, bool amounts);

// The map as the highlights/shadows step reads it: null for none or one of another context.
const ToneMap* usable_tone_map(const Batch& batch, const ToneMap* map);

// The highlights/shadows step: a new Rgba32Float image of the textures' frame size. The image
// is borrowed; a map from another context, or none, leaves only the near-white fade.
Texture local_apply(Batch& batch, BatchTextures& textures, const Texture& image, const ToneMap* map,
                    float headroom, const Texture* exposure, const Texture* amounts);

}  // namespace gpu::develop
