// How a device prices the ways one invocation reaches its neighbours' values, on a 2048 x 2048
// rgba32f image with one workgroup of 256 per row segment: 16 reads at per-lane addresses from a
// sampled texture, a storage buffer and workgroup memory; 16 workgroup-memory reads at one
// address for the whole workgroup; 16 subgroup inclusive sums; a doubling scan across the
// workgroup (8 steps, two barriers each); and a scan of the same 256 values by subgroup sums
// with one workgroup step. Every form reads its texel and writes one result, so the difference
// from BM_GpuPassForm/0 (one read, one write) is the cost of the access itself.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/kernels.hpp"
#include "gpu/mod.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"

namespace workgroup_bench {

namespace {

using bench_time::count_process_ms;
using bench_time::process_seconds;

constexpr std::string_view HEAD = R"(#extension GL_KHR_shader_subgroup_arithmetic : require
layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, rgba32f) uniform writeonly image2D dst;
layout(set = 0, binding = 2, std430) readonly buffer Buf { vec4 buf[]; };
layout(local_size_x = 256, local_size_y = 1) in;
shared vec4 sh[272];
)";

// Each form's main; `q` is the texel, `li` the invocation in its workgroup.
constexpr std::string_view FORMS[] = {
    // 0: sampled texture, 16 neighbours along the row
    R"(void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  int w = imageSize(dst).x;
  vec4 s = vec4(0.0);
  for (int k = 0; k < 16; ++k) s += texelFetch(src, ivec2(min(q.x + k, w - 1), q.y), 0);
  imageStore(dst, q, s);
})",
    // 1: storage buffer, the same 16 neighbours
    R"(void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  int w = imageSize(dst).x;
  vec4 s = vec4(0.0);
  for (int k = 0; k < 16; ++k) s += buf[q.y * w + min(q.x + k, w - 1)];
  imageStore(dst, q, s);
})",
    // 2: workgroup memory at per-lane addresses
    R"(void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  int li = int(gl_LocalInvocationID.x), w = imageSize(dst).x;
  sh[li] = texelFetch(src, q, 0);
  if (li < 16) sh[256 + li] = texelFetch(src, ivec2(min(q.x + 256, w - 1), q.y), 0);
  barrier();
  vec4 s = vec4(0.0);
  for (int k = 0; k < 16; ++k) s += sh[li + k];
  imageStore(dst, q, s);
})",
    // 3: workgroup memory at one address for all
    R"(void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  int li = int(gl_LocalInvocationID.x);
  sh[li] = texelFetch(src, q, 0);
  barrier();
  vec4 s = vec4(0.0);
  for (int k = 0; k < 16; ++k) s += sh[k];
  imageStore(dst, q, s);
})",
    // 4: subgroup inclusive sums
    R"(void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  vec4 s = texelFetch(src, q, 0);
  for (int k = 0; k < 16; ++k) s = subgroupInclusiveAdd(s) * 0.5;
  imageStore(dst, q, s);
})",
    // 5: doubling scan of the workgroup's 256 values
    R"(void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  int li = int(gl_LocalInvocationID.x);
  sh[li] = texelFetch(src, q, 0);
  barrier();
  for (int off = 1; off < 256; off *= 2) {
    vec4 add = li >= off ? sh[li - off] : vec4(0.0);
    barrier();
    sh[li] += add;
    barrier();
  }
  imageStore(dst, q, sh[li]);
})",
    // 6: the same scan by subgroup sums and one workgroup step
    R"(void main() {
  ivec2 q = ivec2(gl_GlobalInvocationID.xy);
  vec4 s = subgroupInclusiveAdd(texelFetch(src, q, 0));
  if (gl_SubgroupInvocationID == gl_SubgroupSize - 1u) sh[gl_SubgroupID] = s;
  barrier();
  for (uint j = 0u; j < gl_SubgroupID; ++j) s += sh[j];
  imageStore(dst, q, s);
})",
};

void BM_GpuNeighbourRead(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  constexpr std::uint64_t SIDE = 2048;
  auto& c = **ctx;
  const auto form = static_cast<std::size_t>(state.range(0));
  const std::string source =
      gpu::kernels::assemble_body({}, std::string(HEAD) + std::string(FORMS[form]));
  auto [made, ok] = gpu::compile(c, "neighbour_read", source);
  if (!ok) return state.SkipWithError("the form does not compile");
  auto src = gpu::new_texture(*c.device, SIDE, SIDE, gpu::Format::Rgba32Float);
  auto dst = gpu::new_texture(*c.device, SIDE, SIDE, gpu::Format::Rgba32Float);
  auto in = c.device->create_buffer(SIDE * SIDE * 16, gpu::hal::BUFFER_STORAGE, false);
  const std::vector<gpu::Binding> bindings = {gpu::read(src), gpu::write(dst), gpu::buffer(in)};
  auto pass = [&] {
    bench_gpu::dispatch_and_wait(c, made, bindings, SIDE / 256, SIDE, "neighbour_read");
  };
  bench_time::time_passes(state, pass);
}
BENCHMARK(BM_GpuNeighbourRead)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cumulative-sum means as the tone curve runs them on the CR2's frame (3504 x 2336): the
// self-guided filter's two scans and the two-channel mean's two, at radius range(0) (14 is the
// tone curve's at that size); range(1) 1: the row passes only, 2: the column passes only.
void BM_GpuScanMeans(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  constexpr std::uint64_t W = 3504, H = 2336;
  auto& c = **ctx;
  const auto r = static_cast<float>(state.range(0));
  auto level = gpu::new_texture(*c.device, W, H, gpu::Format::R32Float);
  auto a = gpu::new_texture(*c.device, W, H, gpu::Format::Rg32Float);
  auto b = gpu::new_texture(*c.device, W, H, gpu::Format::Rg32Float);
  const auto guided =
      gpu::buffer(gpu::params_buffer(c, gpu::GuidedSelfPrm{float(W), float(H), r, 0.1f}));
  const auto scan = gpu::buffer(gpu::params_buffer(c, gpu::ScanPrm{float(W), float(H), r}));
  const auto gw = static_cast<std::uint32_t>((W + 255) / 256);
  const auto gh = static_cast<std::uint32_t>((H + 255) / 256);
  auto pass = [&] {
    gpu::Batch batch(*ctx);
    if (state.range(1) != 2) {
      gpu::run(batch, "gs_scan_h", std::vector{gpu::read(level), gpu::write(a), guided}, gw, H);
      gpu::run(batch, "scan2_h", std::vector{gpu::read(b), gpu::write(a), scan}, gw, H);
    }
    if (state.range(1) != 1) {
      gpu::run(batch, "gs_scan_v", std::vector{gpu::read(a), gpu::write(b), guided}, gh, W);
      gpu::run(batch, "scan2_v", std::vector{gpu::read(a), gpu::write(b), scan}, gh, W);
    }
    batch.submit();
    c.wait_idle();
  };
  bench_time::time_passes(state, pass);
}
BENCHMARK(BM_GpuScanMeans)
    ->Args({14, 0})
    ->Args({14, 1})
    ->Args({14, 2})
    ->Args({200, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

}  // namespace workgroup_bench
