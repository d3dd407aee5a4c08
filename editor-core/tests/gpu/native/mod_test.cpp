// The engine choice, and the rule that every kernel named in the twins' tables exists.
#include "gpu/native/mod.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "gpu/kernels.hpp"

namespace {

using gpu::native::Engine;

TEST(NativeEngine, TheSettingForcesEitherAndOtherwiseTheDeviceDecides) {
  struct Row {
    std::string_view setting;
    bool cpu_device;
    Engine engine;
  } const rows[] = {
      {"", true, Engine::Native},   {"", false, Engine::Gpu},    {"cpu", false, Engine::Native},
      {"gpu", true, Engine::Gpu},   {"CPU", false, Engine::Gpu}, {"auto", true, Engine::Native},
      {"fast", false, Engine::Gpu},
  };
  for (const auto& r : rows)
    EXPECT_EQ(gpu::native::choose(r.setting, r.cpu_device), r.engine)
        << "'" << r.setting << "' on a " << (r.cpu_device ? "CPU" : "GPU") << " device";
  EXPECT_EQ(gpu::native::log_line(Engine::Native, "", true),
            "Develop engine: native (a CPU device)");
  EXPECT_EQ(gpu::native::log_line(Engine::Gpu, "gpu", true),
            "Develop engine: GPU (EDITOR_DEVELOP=gpu)");
  EXPECT_EQ(gpu::native::log_line(Engine::Gpu, "", false), "Develop engine: GPU (a GPU device)");
  EXPECT_EQ(gpu::native::log_line(Engine::Gpu, "cpu", false),
            "Develop engine: GPU (EDITOR_DEVELOP=cpu, which needs a CPU device)");
}

TEST(NativeEngine, EveryTwinIsOfAKernel) {
  for (const auto& t : gpu::native::twins())
    EXPECT_NE(std::find(gpu::kernels::KERNELS.begin(), gpu::kernels::KERNELS.end(), t.kernel),
              gpu::kernels::KERNELS.end())
        << t.kernel;
}

}  // namespace
