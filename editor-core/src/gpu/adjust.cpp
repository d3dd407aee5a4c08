/*
 * Packs a prepared adjustment into the buffers and numbers its GPU passes read. `make_gpu`
 * collects the parts that are present and sets a bit in `on` for most of them, so a cleared bit
 * tells an absent part from one whose values are zero. Film has no bit here and is marked by its
 * pointer.
 */
#include "gpu/adjust.hpp"

#include <algorithm>

namespace adjust {

std::shared_ptr<gpu::hal::Buffer> floats_buffer(gpu::GpuContext& c, std::span<const float> v) {
  // A binding cannot be empty.
  static constexpr float ONE[] = {0.0f};
  return gpu::params_buffer(c, v.empty() ? std::span<const float>(ONE) : v);
}

std::array<float, QUALIFIER_BLOCK_LEN> qualifier_block(const Qualifier& q,
                                                       color::WorkingSpace space) {
  const auto& info = color::space_info(space);
  const color::Mat3 m = color::space_matrix(space, color::WorkingSpace::Srgb);
  // Slots 0 to 8 hold the qualifier, 9 the power, 10 to 18 the matrix and 19 the sRGB flag. The
  // order must match gpu::MattePrm, as the static_assert compares sizes only.
  std::array<float, QUALIFIER_BLOCK_LEN> b{};
  const float values[] = {q.on ? 1.0f : 0.0f, q.hue,       q.hue_width,
                          q.chroma[0],        q.chroma[1], q.lum[0],
                          q.lum[1],           q.soft,      q.invert ? 1.0f : 0.0f};
  std::copy(std::begin(values), std::end(values), b.begin());
  b[9] = info.curve_kind == mode::CurveKind::Power ? info.gamma : 0.0f;
  std::copy(m.m.begin(), m.m.end(), b.begin() + 10);
  b[19] = space == color::WorkingSpace::Srgb ? 1.0f : 0.0f;
  return b;
}

std::shared_ptr<const GpuAdjust> make_gpu(gpu::GpuContext& c, const Prepared& p,
                                          bool shows_selection, color::WorkingSpace space,
                                          color::ColorMode mode) {
  if (p.kind == RENDERS_NOTHING) return nullptr;
  auto g = std::make_shared<GpuAdjust>();
  g->on = p.kind == NEUTRAL ? ON_SKIP : 0;
  // The grade keeps the clamp before it, so only a grade-less form passes colours unclamped.
  if (!p.grade && p.tones_neutral()) g->on |= ON_SCAN_ONLY;
  g->table.assign(GPU_TABLE_LEN, 0.0f);
  // The tables always have their fixed lengths; a shorter one would leave zeros, never overrun.
  if (p.exposure) {
    std::copy_n(p.exposure->begin(), std::min(p.exposure->size(), 3 * TONE_LEN), g->table.begin());
    g->on |= ON_TONE;
  }
  for (std::size_t i = 0; i < p.curves.size(); ++i) {
    if (!p.curves[i]) continue;
    // Curve i has a fixed place whether or not earlier curves exist: curve 2 starts at 12,291 + 2
    // x 1,025 = 14,341.
    std::copy_n(p.curves[i]->begin(), std::min(p.curves[i]->size(), CURVE_LEN),
                g->table.begin() + GPU_CURVES_AT + CURVE_LEN * i);
    g->on |= ON_CURVE0 << i;
  }
  // Uploaded after both fills, and even when no tone or curve is present.
  g->table_buffer = floats_buffer(c, g->table);
  // A grade without a lattice sets no bit, though it has already ruled out ON_SCAN_ONLY above.
  if (p.grade && p.grade->lattice) {
    g->on |= ON_GRADE;
    g->grade = floats_buffer(c, *p.grade->lattice);
    g->grade_size = p.grade->size;
    g->grade_mix = p.grade->mix;
  }
  if (p.scan) {
    g->on |= ON_SCAN;
    g->scan = floats_buffer(c, p.scan->gpu());
  }
  const bool selection_mode = mode == color::ColorMode::Rgb || mode == color::ColorMode::Lab;
  // A matte needs the block in every colour mode; the mode limits only the display of the
  // selection.
  if ((shows_selection && selection_mode) || p.matte) {
    g->qualifier = qualifier_block(p.qualifier, space);
    g->on |= ON_MATTE;
  }
  g->contrast = p.contrast;
  g->highlights = p.highlights, g->shadows = p.shadows, g->whites = p.whites, g->blacks = p.blacks;
  g->vibrance = p.vibrance, g->saturation = p.saturation;
  if (p.film) {
    g->film = p.film;
    // The table is kept in the result first, and the buffer is then made from that stored copy.
    g->film_table = p.film->gpu();
    g->film_buffer = floats_buffer(c, g->film_table->table);
  }
  return g;
}

}  // namespace adjust
