// Whether the start-up compile of the kernels (the "gpu" thread of mod.hpp) has finished. The
// compiler's working memory is freed by then, so the application may hand the heap back.
// Callable from any thread.
#pragma once

namespace gpu {

bool prewarm_finished();

}  // namespace gpu
