// The session's GPU develop functions: the whole-layer develop, the part on screen and the haze
// frame, each run on the GPU develop chain. The application hands them to its session
// (Services); the session's own tests hand in fakes instead, so they run without a GPU.
//
// Each runs on the thread that calls it (the session's "raw" and "haze" threads); GPU work runs
// under the context's guard.
#pragma once

#include "session/haze.hpp"
#include "session/mod.hpp"

namespace session {

// The decode (or a preview's resampled input) developed with the layer's settings, its geometry
// replayed and the result brought to the layer's size and mode. Without a decode or a source
// the develop fails.
DevelopFn gpu_develop();
// The part on screen developed from the whole decode at the call's scale, the region widened
// outwards to whole pixels; the frame's GPU resources are kept in the cache between calls.
PartFn gpu_part();
// The haze frame of a decoded photo: the auto strokes' references, then the haze frame through
// its cache (a develop of the same settings shares it).
HazeFrameFn gpu_haze();

}  // namespace session
