// The main of the test programs that drive the GPU.
//
// They leave with _exit once every result is written. The software Vulkan device's threads can
// still be freeing compiled shaders while the process's exit handlers take the driver and its
// compiler apart, which was seen corrupting the heap (an abort after every test had passed).
// Nothing these programs check happens in their exit handlers.
//
// The kernels they compile are cached in the build's own folder, not the user's cache, also
// when a program is run by hand.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::setenv("XDG_CACHE_HOME", EDITOR_TEST_CACHE_HOME, 0);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  ::_exit(result);
}
