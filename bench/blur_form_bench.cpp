// One Gaussian blur (σ 0.95, radius 3) of an R32Float plane of the CR2's frame size (3504 x
// 2336): 0 "conv_h" then "conv_v", the Gaussian's two plain passes; and 1 a pointwise pass (one
// read, one write) as the floor of any pass over the plane.
//   build/bench/editor-bench --benchmark_filter=GpuBlurForm
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/kernels.hpp"
#include "gpu/mod.hpp"
#include "process_time.hpp"

namespace blur_form_bench {

namespace {

using bench_time::count_process_ms;
using bench_time::process_seconds;

constexpr std::uint64_t W = 3504, H = 2336;

// Halves the red channel so that each texel costs one fetch and one store. The bounds check
// matters only when a side is not a multiple of 16: 3504 x 2336 divides into exactly 219 x 146
// groups, but another size would round up and run past the edge.
const char* const COPY_PASS = R"(layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1, r32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  imageStore(dst, g, vec4(texelFetch(src, g, 0).x * 0.5, 0.0, 0.0, 0.0));
})";

// Textures, weights and pipeline are made once, before timing, so a timed pass covers only
// recording, submission and the wait for the device.
void BM_GpuBlurForm(benchmark::State& state) {
  auto ctx = gpu::context();
  if (!ctx) return state.SkipWithError("no GPU context");
  auto& c = **ctx;
  const auto form = state.range(0);
  auto src = gpu::new_texture(*c.device, W, H, gpu::Format::R32Float);
  auto mid = gpu::new_texture(*c.device, W, H, gpu::Format::R32Float);
  auto dst = gpu::new_texture(*c.device, W, H, gpu::Format::R32Float);
  std::vector<float> v(W * H);
  for (std::uint64_t i = 0; i < v.size(); ++i) v[i] = 0.3f + 0.2f * std::sin(0.37f * float(i));
  c.device->write_texture(src.handle(), 0, 0, W, H, std::as_bytes(std::span<const float>(v)),
                          W * 4);
  const auto k = gpu::develop::gaussian_weights(0.95f);
  const auto weights = gpu::buffer(gpu::params_buffer(c, std::span<const float>(k)));
  // Group counts round up so that a partial group still covers the edge: g64(3504) is 55 and
  // g64(2336) is 37.
  const auto g16 = [](std::uint64_t s) { return static_cast<std::uint32_t>((s + 15) / 16); };
  const auto g64 = [](std::uint64_t s) { return static_cast<std::uint32_t>((s + 63) / 64); };
  // Compiled for both forms, so a failure here skips form 0 as well.
  auto [copy, ok] = gpu::compile(c, "blur_copy", gpu::kernels::assemble_body({}, COPY_PASS));
  if (!ok) return state.SkipWithError("the pointwise pass does not compile");
  // The third value is the radius by integer division: 7 weights give 3.
  const auto scan =
      gpu::buffer(gpu::params_buffer(c, gpu::ScanPrm{float(W), float(H), float(k.size() / 2)}));
  auto pass = [&] {
    gpu::Batch b(*ctx);
    if (form == 0) {
      const gpu::Binding hb[] = {gpu::read(src), gpu::write(mid), scan, weights};
      gpu::run(b, "conv_h", hb, g64(W), g16(H));
      // Reads the mid that conv_h wrote, so the two runs must stay in this order.
      const gpu::Binding vb[] = {gpu::read(mid), gpu::write(dst), scan, weights};
      gpu::run(b, "conv_v", vb, g16(W), g64(H));
    } else {
      // This form records through its own encoder and submits it here, leaving the batch b empty.
      auto enc = c.device->create_command_encoder();
      const std::vector<gpu::Binding> pb = {gpu::read(src), gpu::write(dst)};
      enc.dispatch(copy.pipeline, pb, g16(W), g16(H), "blur_copy");
      std::vector<gpu::hal::CommandBuffer> cbs;
      cbs.push_back(enc.finish());
      c.device->submit(std::move(cbs));
    }
    b.submit();
    // Submission only queues the work; without this wait the pass would end before the device had
    // finished.
    c.wait_idle();
  };
  bench_time::time_passes(state, pass);
}
// Wall time is used because the calling thread's processor time would miss the device's work.
BENCHMARK(BM_GpuBlurForm)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace blur_form_bench
