// The main of the test programs that drive the GPU.
//
// They leave with _exit once every result is written. The software Vulkan device's threads can
// still be freeing compiled shaders while the process's exit handlers take the driver and its
// compiler apart, which was seen corrupting the heap (an abort after every test had passed).
// Nothing these programs check happens in their exit handlers.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  ::_exit(result);
}
