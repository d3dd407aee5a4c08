// Whether the start-up compile of the kernels (the "gpu" thread of mod.hpp) has finished. The
// compiler's working memory is freed by then, so the application may hand the heap back.
// Callable from any thread.
#pragma once

namespace gpu {

bool prewarm_finished();

// True while the start-up compile runs and has not yet made the kernels that put a document on
// the screen. A frame that would use them waits for it instead of compiling them again on the
// interface thread (seconds on a loaded machine); the compile thread asks for a repaint when
// they are made.
bool screen_kernels_pending();

}  // namespace gpu
