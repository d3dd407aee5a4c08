// The develop's first steps, whose twins the finish family's table holds beside "finish".
#pragma once

#include <cstdint>

#include "gpu/native/mod.hpp"

namespace gpu::native {

bool light_stage_twin(const Dispatch& d);  // "light": camera values to scene light
bool lens_stage_twin(const Dispatch& d);   // "lens": the lens correction's resampling

// "light" and then "local_apply" without a map (the near-white fade alone) in one pass, each row
// faded in place as soon as it is written: the two kernels' bits without a pass over the frame
// between them. Bindings: those of "light", then the fade's LocalApplyPrm. It declines a frame
// the light does not cover whole, which the fade's own dispatch would.
bool light_then_fade(const Dispatch& d);
// The fade of "local_apply" without a map over w texels of one row (in may be out).
void near_white_fade_row(float headroom, const float* in, float* out, std::uint32_t w);

}  // namespace gpu::native
