// The image-level film pass of an adjustment layer with a film: the toned backdrop's standard
// rendering undone by areas, the film's layers exposed, spread, haloed, turned into densities,
// sharpened by adjacency, then grained, printed or viewed and mixed over the backdrop. Records
// its kernels into the run's batch; the thread that records the batch calls it.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/adjust.hpp"
#include "gpu/composite_passes.hpp"

namespace gpu::composite {

// How a film blur of sigma runs: not at all, a small normalised Gaussian, or three box passes.
struct BlurKernel {
  enum class Kind : std::uint8_t { None, Weights, Boxes };
  Kind kind = Kind::None;
  std::vector<float> weights;  // 2 radius + 1
  std::int32_t radius = 0;
};
BlurKernel blur_kernel(float sigma);

// What the finishing kernel needs of the layer beyond the film: its backdrop binding, mask and
// clip coverage and blend.
struct FilmLayer {
  const Texture* dst = nullptr;
  std::shared_ptr<hal::Buffer> win;
  const Texture* mask = nullptr;
  const Texture* base_alpha = nullptr;
  const Texture* base_mask = nullptr;
  std::uint32_t flags = 0;  // COVER_*
  std::uint8_t blend = 0;
  float opacity = 1.0f;
};

// The film over the backdrop, from T (what "cmp_adjust" gives in its film start); consumes T.
Texture film_pass(CompositeRun& run, const adjust::GpuAdjust& form, Texture toned,
                  const FilmLayer& layer);

}  // namespace gpu::composite
