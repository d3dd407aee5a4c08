// The develop's first steps, whose twins the finish family's table holds beside "finish".
#pragma once

#include "gpu/native/mod.hpp"

namespace gpu::native {

bool light_stage_twin(const Dispatch& d);  // "light": camera values to scene light
bool lens_stage_twin(const Dispatch& d);   // "lens": the lens correction's resampling

}  // namespace gpu::native
