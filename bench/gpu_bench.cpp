// GPU transfers and a kernel pass at sizes the tests avoid. Skipped without a GPU context.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/mod.hpp"
#include "gpu/params_transfer.hpp"
#include "gpu/transfer.hpp"

namespace {

void BM_GpuUploadReadBack(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  const auto side = static_cast<std::uint64_t>(state.range(0));
  std::vector<gpu::transfer::Rgb> px(side * side, gpu::transfer::Rgb{0.25f, 0.5f, 0.75f});
  auto tex = gpu::new_texture(*(*ctx)->device, side, side, gpu::Format::Rgba32Float);
  for (auto _ : state) {
    gpu::upload_rgba(**ctx, tex, px);
    auto back = gpu::read_back(**ctx, tex, 0, side, 0, side);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side * side * 32));
}
BENCHMARK(BM_GpuUploadReadBack)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_GpuReduce(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  const auto side = static_cast<std::uint64_t>(state.range(0));
  auto& c = **ctx;
  auto src = gpu::new_texture(*c.device, side, side, gpu::Format::Rgba32Float);
  auto dst = gpu::new_texture(*c.device, side / 4, side / 4, gpu::Format::Rgba32Float);
  const std::vector<gpu::Binding> bindings = {
      gpu::read(src), gpu::write(dst),
      gpu::buffer(gpu::params_buffer(c, gpu::ReducePrm{4.0f, 4.0f}))};
  const auto groups = static_cast<std::uint32_t>((side / 4 + 15) / 16);
  for (auto _ : state) {
    gpu::Batch b(*ctx);
    gpu::run(b, "reduce", bindings, groups, groups);
    b.submit();
    c.wait_idle();
  }
}
BENCHMARK(BM_GpuReduce)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
