// What a warm detailed develop of the CR2 paid for the textures the pool could not keep: the
// nine records it made afresh every run (one 3522 x 2348 image, capture sharpening's four packed
// images and the pyramid's four half-size planes, 347 MB), each written once by a copy, made
// new (/0) beside the same records taken from the pool again (/1). A CPU device maps and zeroes
// a fresh texture's memory on first touch; a pooled one is written in place.
//   build/bench/editor-bench --benchmark_filter=DevelopTextures
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "gpu/mod.hpp"
#include "process_time.hpp"

namespace pool_bench {

namespace {

struct Size {
  std::uint64_t w, h;
  gpu::Format f;
};
constexpr std::array<Size, 9> SIZES = {{{3522, 2348, gpu::Format::Rgba32Float},
                                        {1762, 2348, gpu::Format::Rgba32Float},
                                        {1762, 2348, gpu::Format::Rgba32Float},
                                        {881, 2348, gpu::Format::Rgba32Float},
                                        {881, 2348, gpu::Format::Rgba32Float},
                                        {1761, 1174, gpu::Format::R32Float},
                                        {1761, 1174, gpu::Format::R32Float},
                                        {1761, 1174, gpu::Format::R32Float},
                                        {1761, 1174, gpu::Format::R32Float}}};

void BM_DevelopTextures(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU");
  gpu::GpuContext& c = **ctx;
  const bool pooled = state.range(0) == 1;
  // One source per size, written from.
  std::vector<gpu::Texture> sources;
  for (const Size& s : SIZES) sources.push_back(gpu::new_texture(*c.device, s.w, s.h, s.f));
  std::vector<gpu::Texture> kept;
  const auto pass = [&] {
    gpu::Batch batch(*ctx);
    std::vector<gpu::Texture> made;
    for (std::size_t i = 0; i < SIZES.size(); ++i) {
      const Size& s = SIZES[i];
      if (pooled && !kept.empty()) {
        made.push_back(std::move(kept.back()));
        kept.pop_back();
      } else {
        made.push_back(gpu::new_texture(*c.device, s.w, s.h, s.f));
      }
      batch.encoder.copy_texture_to_texture(sources[i].handle(), made.back().handle(), s.w, s.h);
    }
    batch.submit();
    c.wait_idle();
    if (pooled)
      for (auto it = made.rbegin(); it != made.rend(); ++it) kept.push_back(std::move(*it));
  };
  bench_time::time_passes(state, pass);
}
BENCHMARK(BM_DevelopTextures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace pool_bench
