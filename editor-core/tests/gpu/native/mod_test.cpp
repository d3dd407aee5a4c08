// The engine choice, and the rule that every kernel named in the twins' tables exists.
#include "gpu/native/mod.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "gpu/kernels.hpp"
#include "gpu/native/parity.hpp"

namespace {

using gpu::native::Engine;

// The setting is matched by exact case before the device counts: on the same GPU device "cpu"
// gives Native, while "CPU" is no known word and leaves the choice to the device.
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
  // choose answers Native for this pair, but log_line is handed the engine in use, here Gpu, so
  // the text must also say why the setting had no effect.
  EXPECT_EQ(gpu::native::log_line(Engine::Gpu, "cpu", false),
            "Develop engine: GPU (EDITOR_DEVELOP=cpu, which needs a CPU device)");
}

TEST(NativeEngine, EveryTwinIsOfAKernel) {
  for (const auto& t : gpu::native::twins())
    EXPECT_NE(std::find(gpu::kernels::KERNELS.begin(), gpu::kernels::KERNELS.end(), t.kernel),
              gpu::kernels::KERNELS.end())
        << t.kernel;
}

// The interface thread's kernels stay on the device; any other thread's go to their twins.
TEST(NativeEngine, AThreadThatKeepsItsKernelsOnTheDeviceRunsNoTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->native) GTEST_SKIP() << "the native engine needs a CPU device";
  auto target = gpu::new_texture(*ctx->device, 8, 8, gpu::Format::Rgba32Float);
  const auto clear = [&] {
    gpu::Batch batch(ctx);
    const gpu::Binding b[] = {gpu::write(target)};
    gpu::run(batch, "cmp_clear", b, 1, 1);
    batch.submit();
  };
  const std::uint64_t before = gpu::native::twin_runs();
  // The mark belongs to one thread, so a short-lived thread takes it and the test's own stays
  // unmarked. The join ends the run before the count is read.
  std::thread([&] {
    gpu::native::keep_kernels_on_device_on_this_thread();
    clear();
  }).join();
  EXPECT_EQ(gpu::native::twin_runs(), before);
  // The same dispatch from an unmarked thread must add exactly one, which shows that cmp_clear has
  // a twin and that the unchanged count above came from the mark.
  std::thread(clear).join();
  EXPECT_EQ(gpu::native::twin_runs(), before + 1);
}

}  // namespace
