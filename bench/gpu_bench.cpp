// GPU transfers and kernel passes at sizes the tests avoid, a kernel pass beside its plain
// 8-thread CPU loop, and the one-time cost of a kernel's compile. Skipped without a GPU context.
//
// GPU work runs on the driver's threads while the calling thread waits, so every GPU benchmark
// counts real time. Kernels are compiled and run once before timing: their first dispatch is
// what BM_GpuKernelCompile measures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "gpu/kernels.hpp"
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
  gpu::upload_rgba(**ctx, tex, px);  // the staging pool's first blocks are made here
  (void)gpu::read_back(**ctx, tex, 0, side, 0, side);
  const auto made = (*ctx)->device->staging_stats().blocks_made;
  for (auto _ : state) {
    gpu::upload_rgba(**ctx, tex, px);
    auto back = gpu::read_back(**ctx, tex, 0, side, 0, side);
    benchmark::DoNotOptimize(back);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side * side * 32));
  state.counters["staging_blocks_made"] =
      double((*ctx)->device->staging_stats().blocks_made - made);
}
BENCHMARK(BM_GpuUploadReadBack)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  auto pass = [&] {
    gpu::Batch b(*ctx);
    gpu::run(b, "reduce", bindings, groups, groups);
    b.submit();
    c.wait_idle();
  };
  pass();  // compile and first dispatch
  for (auto _ : state) pass();
}
BENCHMARK(BM_GpuReduce)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// One per-texel pass over a side x side Rgba32Float texture: "cmp_to_rgb" of an RGB document,
// which reads a texel, clamps its colour to 0..1 and writes it.
void BM_GpuKernelPass(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  const auto side = static_cast<std::uint64_t>(state.range(0));
  auto& c = **ctx;
  auto src = gpu::new_texture(*c.device, side, side, gpu::Format::Rgba32Float);
  auto dst = gpu::new_texture(*c.device, side, side, gpu::Format::Rgba32Float);
  const std::vector<gpu::Binding> bindings = {gpu::read(src), gpu::write(dst),
                                              gpu::buffer(gpu::params_buffer(c, gpu::SpacePrm{}))};
  const auto groups = static_cast<std::uint32_t>((side + 15) / 16);
  auto pass = [&] {
    gpu::Batch b(*ctx);
    gpu::run(b, "cmp_to_rgb", bindings, groups, groups);
    b.submit();
    c.wait_idle();
  };
  pass();  // compile and first dispatch
  for (auto _ : state) pass();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side * side * 32));
}
// At 16 the pass is one workgroup: what remains is the fixed cost of a pass (command buffer,
// descriptors, pipeline bind, submission and the wait), which the larger sizes carry too.
BENCHMARK(BM_GpuKernelPass)
    ->Arg(16)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The CPU twin of the pass above: the same clamp over the same float texels by a hand-written
// loop on 8 threads, each taking a band of rows.
void BM_CpuLoopPass(benchmark::State& state) {
  const auto side = static_cast<std::uint64_t>(state.range(0));
  constexpr std::uint64_t THREADS = 8;
  std::vector<std::array<float, 4>> src(side * side, {0.25f, 1.5f, -0.5f, 1.0f});
  std::vector<std::array<float, 4>> dst(side * side);
  auto pass = [&] {
    std::vector<std::jthread> threads;
    for (std::uint64_t t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        const std::uint64_t y0 = side * t / THREADS, y1 = side * (t + 1) / THREADS;
        for (std::uint64_t i = y0 * side; i < y1 * side; ++i) {
          const auto& s = src[i];
          dst[i] = {std::clamp(s[0], 0.0f, 1.0f), std::clamp(s[1], 0.0f, 1.0f),
                    std::clamp(s[2], 0.0f, 1.0f), s[3]};
        }
      });
    }
  };
  pass();  // the output's pages are in place before timing, as the GPU texture's are
  for (auto _ : state) {
    pass();
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side * side * 32));
}
BENCHMARK(BM_CpuLoopPass)
    ->Arg(16)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the first use of a kernel costs: GLSL to SPIR-V, the pipeline, and its first dispatch
// (where a CPU device compiles the shader to machine code), on a 16 x 16 texture.
void BM_GpuKernelCompile(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  auto& c = **ctx;
  auto src = gpu::new_texture(*c.device, 16, 16, gpu::Format::Rgba32Float);
  auto dst = gpu::new_texture(*c.device, 16, 16, gpu::Format::Rgba32Float);
  const std::vector<gpu::Binding> bindings = {gpu::read(src), gpu::write(dst),
                                              gpu::buffer(gpu::params_buffer(c, gpu::SpacePrm{}))};
  const std::string source = gpu::kernels::assemble("cmp_to_rgb");
  for (auto _ : state) {
    auto [made, ok] = gpu::compile(c, "cmp_to_rgb", source);
    if (!ok) {
      state.SkipWithError("the kernel does not compile");
      break;
    }
    auto enc = c.device->create_command_encoder();
    enc.dispatch(made.pipeline, bindings, 1, 1, "cmp_to_rgb");
    std::vector<gpu::hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    c.device->submit(std::move(cbs));
    c.wait_idle();
  }
}
BENCHMARK(BM_GpuKernelCompile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
