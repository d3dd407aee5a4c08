// The passes of adjustment layers in a composite: "cmp_adjust" with the layer's prepared GPU
// form over the backdrop, and the binding of a backdrop as the `dst` of a pass. Film layers'
// own passes are not run here yet: their adjustment applies without the film.
//
// Runs on the thread that records the composite's batch.
#pragma once

#include <cstddef>
#include <memory>

#include "gpu/composite_passes.hpp"

namespace gpu::film {

struct BackdropBinding {
  const Texture* dst = nullptr;
  std::shared_ptr<hal::Buffer> win;
};

// An owned backdrop binds itself with the run's `win` (kind 1); a transparent one the
// placeholder with kind 0; a kept one its texture with kind 2 and its offset.
BackdropBinding backdrop_binding(composite::CompositeRun& run, const composite::Backdrop& b);

// The adjustment layer at `index` of the run's snapshot over the backdrop, limited by its mask,
// the clip base and, in the K lane, applied to the black ink; the backdrop unchanged when the
// layer has no prepared form.
composite::Backdrop adjust_layer(composite::CompositeRun& run, composite::Backdrop backdrop, std::size_t index,
                                 const composite::ClipBase& clip);

}  // namespace gpu::film
