// The GPU form of a prepared adjustment: what an adjustment layer carries into its composite
// pass ("cmp_adjust" and the film passes). Built once per distinct setting by the composite
// plan, immutable afterwards and shared by the plan's cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "adjust/prepared.hpp"
#include "gpu/mod.hpp"
#include "gpu/params_composite.hpp"

namespace adjust {

// The table buffer: three tone tables, then five curve tables.
inline constexpr std::size_t GPU_TABLE_LEN = 3 * TONE_LEN + 5 * CURVE_LEN;  // 17,416
inline constexpr std::size_t GPU_CURVES_AT = 3 * TONE_LEN;                  // 12,291
inline constexpr std::size_t QUALIFIER_BLOCK_LEN = 20;

// The "what is on" bits, shared with the kernel.
using gpu::ON_CURVE0;
using gpu::ON_GRADE;
using gpu::ON_MATTE;
using gpu::ON_SCAN;
using gpu::ON_SCAN_ONLY;
using gpu::ON_SKIP;
using gpu::ON_TONE;
static_assert(sizeof(gpu::MattePrm) == QUALIFIER_BLOCK_LEN * sizeof(float),
              "the qualifier block is the kernel's");

struct GpuAdjust {
  std::uint32_t on = 0;
  std::vector<float> table;  // GPU_TABLE_LEN floats, as uploaded
  std::shared_ptr<gpu::hal::Buffer> table_buffer;
  std::shared_ptr<gpu::hal::Buffer> grade;  // the lattice, when ON_GRADE
  std::uint32_t grade_size = 0;
  float grade_mix = 1.0f;
  std::shared_ptr<gpu::hal::Buffer> scan;                           // the scan table, when ON_SCAN
  std::optional<std::array<float, QUALIFIER_BLOCK_LEN>> qualifier;  // when ON_MATTE
  float contrast = 1.0f;
  float highlights = 0.0f, shadows = 0.0f, whites = 0.0f, blacks = 0.0f, vibrance = 0.0f,
        saturation = 0.0f;
  std::shared_ptr<const PreparedFilm> film;
  std::optional<FilmGpu> film_table;
  std::shared_ptr<gpu::hal::Buffer> film_buffer;
};

// A storage buffer of the floats (through the parameter-buffer cache); an empty list gets a
// one-float placeholder.
std::shared_ptr<gpu::hal::Buffer> floats_buffer(gpu::GpuContext& c, std::span<const float> v);

// The qualifier block: its nine values, the working space's power (0 for the sRGB curve), its
// matrix to linear sRGB by rows and 1 when the space is sRGB itself.
std::array<float, QUALIFIER_BLOCK_LEN> qualifier_block(const Qualifier& q,
                                                       color::WorkingSpace space);

// The GPU form of a prepared adjustment; none when it renders nothing. `shows_selection`: the
// document shows this layer's grade selection (honoured in RGB and Lab documents, the modes
// the grade is made in).
std::shared_ptr<const GpuAdjust> make_gpu(gpu::GpuContext& c, const Prepared& p,
                                          bool shows_selection, color::WorkingSpace space,
                                          color::ColorMode mode);

}  // namespace adjust
