// GPU transfers and kernel passes at sizes the tests avoid, a kernel pass beside its plain
// 8-thread CPU loop, and the one-time cost of a kernel's compile. Skipped without a GPU context.
//
// GPU work runs on the driver's threads while the calling thread waits, so every GPU benchmark
// counts real time. Kernels are compiled and run once before timing: their first dispatch is
// what BM_GpuKernelCompile measures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gpu/kernels.hpp"
#include "gpu/mod.hpp"
#include "gpu/params_transfer.hpp"
#include "gpu/transfer.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"

namespace gpu_bench {

namespace {

using bench_time::count_process_ms;
using bench_time::process_seconds;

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
  const double start = process_seconds();
  for (auto _ : state) {
    gpu::upload_rgba(**ctx, tex, px);
    auto back = gpu::read_back(**ctx, tex, 0, side, 0, side);
    benchmark::DoNotOptimize(back);
  }
  count_process_ms(state, start);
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
  // range(1) 1: the pipeline made for RGB documents (mode fixed at 0).
  const std::array<std::int32_t, 1> rgb = {0};
  const std::span<const std::int32_t> fixed =
      state.range(1) != 0 ? std::span<const std::int32_t>(rgb) : std::span<const std::int32_t>();
  auto pass = [&] {
    gpu::Batch b(*ctx);
    gpu::run(b, "cmp_to_rgb", bindings, groups, groups, fixed);
    b.submit();
    c.wait_idle();
  };
  bench_time::time_passes(state, pass);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side * side * 32));
}
// At 16 the pass is one workgroup: what remains is the fixed cost of a pass (command buffer,
// descriptors, pipeline bind, submission and the wait), which the larger sizes carry too.
BENCHMARK(BM_GpuKernelPass)
    ->Args({16, 0})
    ->Args({1024, 0})
    ->Args({4096, 0})
    ->Args({4096, 1})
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
  const double start = process_seconds();
  for (auto _ : state) {
    pass();
    benchmark::DoNotOptimize(dst.data());
  }
  count_process_ms(state, start);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(side * side * 32));
}
BENCHMARK(BM_CpuLoopPass)
    ->Arg(16)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same clamp pass in other forms, to see where lavapipe's per-texel cost goes: the input
// read as a sampled texture (the kernels' form), as a storage image with its format declared,
// four texels per invocation from a storage image, and storage buffers with one or four texels
// per invocation. Form by argument: 0 sampled, 1 storage image, 2 storage image x4, 3 buffer,
// 4 buffer x4; 5 to 7 below.
constexpr std::string_view PASS_FORMS[] = {
    R"(layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(dst)))) return;
  vec4 s = texelFetch(src, q, 0);
  imageStore(dst, q, vec4(clamp(s.rgb, 0.0, 1.0), s.a));
})",
    R"(layout(set = 0, binding = 0, rgba32f) uniform readonly image2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(dst)))) return;
  vec4 s = imageLoad(src, q);
  imageStore(dst, q, vec4(clamp(s.rgb, 0.0, 1.0), s.a));
})",
    R"(layout(set = 0, binding = 0, rgba32f) uniform readonly image2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 size = imageSize(dst);
  ivec2 q = ivec2(gl_GlobalInvocationID.x * 4u, gl_GlobalInvocationID.y);
  if (q.y >= size.y) return;
  for (int i = 0; i < 4; ++i) {
    ivec2 p = q + ivec2(i, 0);
    if (p.x >= size.x) return;
    vec4 s = imageLoad(src, p);
    imageStore(dst, p, vec4(clamp(s.rgb, 0.0, 1.0), s.a));
  }
})",
    R"(layout(set = 0, binding = 0, std430) readonly buffer Src { vec4 src[]; };
layout(set = 0, binding = 1, std430) writeonly buffer Dst { vec4 dst[]; };
layout(local_size_x = 256) in;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(dst.length())) return;
  vec4 s = src[i];
  dst[i] = vec4(clamp(s.rgb, 0.0, 1.0), s.a);
})",
    R"(layout(set = 0, binding = 0, std430) readonly buffer Src { vec4 src[]; };
layout(set = 0, binding = 1, std430) writeonly buffer Dst { vec4 dst[]; };
layout(local_size_x = 256) in;
void main() {
  uint n = uint(dst.length()), stride = gl_NumWorkGroups.x * 256u;
  for (uint k = 0u; k < 4u; ++k) {
    uint i = gl_GlobalInvocationID.x + k * stride;
    if (i >= n) return;
    vec4 s = src[i];
    dst[i] = vec4(clamp(s.rgb, 0.0, 1.0), s.a);
  }
})",
};

// The parts of the clamp pass, to see where the time goes: form 7 only writes (a value made
// from the position, no read), form 8 only reads (its one write never happens), form 9 is form
// 0 without the bounds check (the side is a multiple of the workgroup's), form 10 takes four
// texels per invocation with neighbouring invocations on neighbouring texels and no branch.
constexpr std::string_view PART_FORMS[] = {
    R"(layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(dst)))) return;
  imageStore(dst, q, vec4(clamp(vec3(q.x, q.y, q.x - q.y), 0.0, 1.0), 1.0));
})",
    R"(layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(q, imageSize(dst)))) return;
  vec4 s = texelFetch(src, q, 0);
  if (s.r + s.g + s.b + s.a == -12345.0) imageStore(dst, q, vec4(clamp(s.rgb, 0.0, 1.0), s.a));
})",
    R"(layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  vec4 s = texelFetch(src, q, 0);
  imageStore(dst, q, vec4(clamp(s.rgb, 0.0, 1.0), s.a));
})",
    R"(layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 q = ivec2(gl_WorkGroupID.x * 64u + gl_LocalInvocationID.x, gl_GlobalInvocationID.y);
  for (int k = 0; k < 4; ++k) {
    ivec2 p = q + ivec2(16 * k, 0);
    vec4 s = texelFetch(src, p, 0);
    imageStore(dst, p, vec4(clamp(s.rgb, 0.0, 1.0), s.a));
  }
})",
};

// Forms 5 and 6 are "cmp_to_rgb" itself: as it is, and reading its input as a storage image.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string pass_form_source(std::size_t form) {
  if (form < std::size(PASS_FORMS)) return gpu::kernels::assemble_body({}, PASS_FORMS[form]);
  if (form >= 7) return gpu::kernels::assemble_body({}, PART_FORMS[form - 7]);
  std::string text = gpu::kernels::assemble("cmp_to_rgb");
  if (form == 6) {
    text = replaced(text, "binding = 0) uniform texture2D src;",
                    "binding = 0, rgba32f) uniform readonly image2D src;");
    text = replaced(text, "texelFetch(src, q, 0)", "imageLoad(src, q)");
  }
  return text;
}

void BM_GpuPassForm(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) {
    state.SkipWithError("no GPU context");
    return;
  }
  constexpr std::uint64_t SIDE = 4096;
  const auto form = static_cast<std::size_t>(state.range(0));
  auto& c = **ctx;
  auto [made, ok] = gpu::compile(c, "pass_form", pass_form_source(form));
  if (!ok) {
    state.SkipWithError("the form does not compile");
    return;
  }
  auto src = gpu::new_texture(*c.device, SIDE, SIDE, gpu::Format::Rgba32Float);
  auto dst = gpu::new_texture(*c.device, SIDE, SIDE, gpu::Format::Rgba32Float);
  const std::uint64_t bytes = SIDE * SIDE * 16;
  auto in = c.device->create_buffer(bytes, gpu::hal::BUFFER_STORAGE, false);
  auto out = c.device->create_buffer(bytes, gpu::hal::BUFFER_STORAGE, false);
  std::vector<gpu::Binding> bindings;
  std::uint32_t gx = 0, gy = 1;
  const auto prm = gpu::buffer(gpu::params_buffer(c, gpu::SpacePrm{}));
  if (form == 0 || form >= 7) bindings = {gpu::read(src), gpu::write(dst)};
  if (form == 1 || form == 2) bindings = {gpu::write(src), gpu::write(dst)};
  if (form == 3 || form == 4) bindings = {gpu::buffer(in), gpu::buffer(out)};
  if (form == 5) bindings = {gpu::read(src), gpu::write(dst), prm};
  if (form == 6) bindings = {gpu::write(src), gpu::write(dst), prm};
  const std::uint32_t per = form == 2 || form == 4 || form == 10 ? 4 : 1;
  if (form < 3 || form >= 5) {
    gx = static_cast<std::uint32_t>((SIDE / per + 15) / 16);
    gy = static_cast<std::uint32_t>((SIDE + 15) / 16);
  } else {
    gx = static_cast<std::uint32_t>((SIDE * SIDE / per + 255) / 256);
  }
  auto pass = [&] { bench_gpu::dispatch_and_wait(c, made, bindings, gx, gy, "pass_form"); };
  bench_time::time_passes(state, pass);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes * 2));
}
BENCHMARK(BM_GpuPassForm)->DenseRange(0, 10)->Unit(benchmark::kMillisecond)->UseRealTime();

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

}  // namespace gpu_bench
