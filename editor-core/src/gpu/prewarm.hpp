// How many batches of background compiles (the "gpu" thread of mod.hpp) have ended. The
// compiler and its working memory are freed at each end, so the application may hand the heap
// back when the count changes. Callable from any thread.
#pragma once

#include <cstdint>

namespace gpu {

std::uint64_t compile_batches_finished();

// True while the start-up compile has not yet made the kernels that put a document on the
// screen. A frame that would use them waits for it instead of compiling them again on the
// interface thread (seconds on a loaded machine); the compile thread asks for a repaint when
// they are made.
bool screen_kernels_pending();

}  // namespace gpu
