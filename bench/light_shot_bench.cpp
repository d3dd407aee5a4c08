// The light stage on the CR2's develop size (3522 x 2348) with the as-shot luminance the noise
// step needs: range(0) 0 runs the light and then nr_shot's pass of its own over the same light,
// 1 the light writing that plane itself. Wall time and the process's processor time (cpu_ms):
//   build/bench/editor-bench --benchmark_filter=LightShotLuma
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "camcolor/transform.hpp"
#include "gpu/develop/denoise.hpp"
#include "gpu/develop/light.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"
#include "synthetic_frame.hpp"

namespace light_shot_bench {

namespace {

constexpr std::uint64_t W = 3522, H = 2348;

void BM_LightShotLuma(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  const bool fused = state.range(0) == 1;
  auto src = gpu::new_texture(*(*ctx)->device, W, H, gpu::Format::Rgba32Float);
  gpu::upload_rgba(**ctx, src, bench_frame::edges_and_noise(W, H));
  camcolor::Transform camera;
  camera.gains = {2.1f, 1.0f, 1.6f};
  camera.matrix.m = {1.3f, -0.2f, -0.1f, -0.15f, 1.2f, -0.05f, 0.03f, -0.25f, 1.22f};
  camera.roots.m = {0.03f, -0.02f, 0.01f, 0.0f, 0.02f, -0.01f, -0.02f, 0.01f, 0.025f};
  gpu::develop::LightSetup s;
  s.prm.width = static_cast<float>(W);
  s.prm.height = static_cast<float>(H);
  s.prm.lin = camera.matrix.m;
  s.prm.gains = camera.gains;
  s.prm.root = camera.roots.m;
  s.prm.root_on = 1.0f;
  const gpu::develop::NrShotPrm shot = gpu::develop::shot_params(camera);
  const auto once = [&] {
    gpu::Batch batch(*ctx);
    gpu::BatchTextures lists = bench_gpu::whole_frame_lists(*ctx, W, H);
    auto out =
        gpu::develop::record_light(batch, lists, s, src, nullptr, nullptr, fused ? &shot : nullptr);
    if (!fused) out.shot = gpu::develop::shot_luma(batch, lists, src, camera);
    batch.submit();
    (*ctx)->wait_idle();
    lists.give_back(std::move(out.image));
    lists.give_back(std::move(*out.shot));
    lists.finish();
  };
  once();
  const double start = bench_time::process_seconds();
  for (auto _ : state) once();
  bench_time::count_process_ms(state, start);
}
BENCHMARK(BM_LightShotLuma)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace light_shot_bench
