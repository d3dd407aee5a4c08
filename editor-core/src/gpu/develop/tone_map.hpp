// The highlights and shadows tone map of a raw develop: a local Laplacian filter on the levels
// of the frame map (`tone_map`, `tone_map_pyramid`) gives, per map pixel, its level, its shift in
// stops and how far its detail reaches; `local_apply` moves every pixel of a develop by that
// shift at full resolution. The table lookups here are the CPU side of the kernels' library
// (lib_tonemap.glsl) and must give the same results.
//
// Threads: the pure functions from any thread; the GPU routines on the thread that owns the
// batch. A ToneMap is read-only once made and may be shared between threads.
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
// The share of its own shift that light u stops away from a reference level takes.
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

// The result of the tone map build; `map` holds per pixel (level, shift in stops, the
// highlights' reach, the shadows' reach).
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

// The 28 parameters of "local_apply" for an image at (x0, y0) of a frame_w x frame_h frame.
std::array<float, 28> local_apply_params(const ToneMap* map, float headroom, float x0, float y0,
                                         float frame_w, float frame_h, bool exposure, bool amounts);

// The highlights/shadows step: a new Rgba32Float image of the textures' frame size. The image
// is borrowed; a map from another context, or none, leaves only the near-white fade.
Texture local_apply(Batch& batch, BatchTextures& textures, const Texture& image, const ToneMap* map,
                    float headroom, const Texture* exposure, const Texture* amounts);

}  // namespace gpu::develop
