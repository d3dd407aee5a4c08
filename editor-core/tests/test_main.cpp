// The main of the core's and the application's test programs that do not carry the "gpu" label.
//
// Many of them still draw or develop on the GPU. A software Vulkan device compiles a kernel on
// its own queue thread when the dispatch runs, and the statics its compiler builds then are
// destroyed by the process's exit handlers; a dispatch still running at that point corrupted the
// heap after every test had passed. So the program waits for the GPU to finish what the tests
// submitted before leaving main. A program that never made a GPU context waits for nothing.
// The kernels they compile are cached in the build's own folder, not the user's cache.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu/mod.hpp"

int main(int argc, char** argv) {
  ::setenv("XDG_CACHE_HOME", EDITOR_TEST_CACHE_HOME, 0);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  gpu::finish_before_exit();
  return result;
}
