// One level of the luminance non-local means on the CR2's frame size (3522 x 2348), the costliest
// pass of the detailed "noise/sharpen", as the stage records it (`nlm_level`, one dispatch)
// beside a plain pass over the same planes (reading them and writing one once) in the same run.
// Wall time and the process's processor time (cpu_ms). Argument: 0 for the perceptual kernel, 1 for
// the linear one. The counter "bits" is a hash of the result's bits, so that two forms of the
// kernel can be seen to give the same result.
//   build/bench/editor-bench --benchmark_filter=Nlm
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "gpu/develop/denoise.hpp"
#include "gpu/kernels.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "gpu_dispatch.hpp"
#include "process_time.hpp"

namespace nlm_bench {

namespace {

constexpr std::uint64_t W = 3522, H = 2348;

// A luminance with edges, texture and noise, and a deviation that varies across the frame.
std::vector<float> plane(bool deviation) {
  std::vector<float> v(W * H);
  std::uint32_t seed = 12345;
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = float(seed >> 8) / float(1u << 24) - 0.5f;
      v[y * W + x] = deviation ? 0.01f + 0.02f * float(x) / float(W)
                               : 0.3f + 0.2f * std::sin(0.01f * float(x + 2 * y)) +
                                     (x % 300 < 150 ? 0.1f : 0.0f) + 0.04f * noise;
    }
  return v;
}

gpu::Texture texture_of(gpu::GpuContext& c, const std::vector<float>& v) {
  auto t = gpu::new_texture(*c.device, W, H, gpu::Format::R32Float);
  c.device->write_texture(t.handle(), 0, 0, W, H, std::as_bytes(std::span<const float>(v)), W * 4);
  return t;
}

struct Planes {
  gpu::ContextRef ctx;
  gpu::Texture y, sigma;
  gpu::BatchTextures lists;
};

std::optional<Planes> planes() {
  auto ctx = gpu::context();
  if (!ctx) return std::nullopt;
  Planes p{*ctx, texture_of(**ctx, plane(false)), texture_of(**ctx, plane(true)), {}};
  p.lists.context = *ctx;
  p.lists.frame_width = p.lists.whole_width = W;
  p.lists.frame_height = p.lists.whole_height = H;
  return p;
}

void BM_NlmPass(benchmark::State& state) {
  auto p = planes();
  if (!p) return state.SkipWithError("no GPU context");
  const bool linear = state.range(0) == 1;
  const gpu::develop::Level level{0, 0, 0, 0, W, H};
  const auto pass = [&](bool keep) {
    gpu::Batch batch(p->ctx);
    gpu::Texture out =
        gpu::develop::nlm_level(batch, p->lists, level, p->y, p->sigma, 1.0f, linear);
    batch.submit();
    p->ctx->wait_idle();
    if (keep) state.counters["bits"] = bench_gpu::bits_of(*p->ctx, out, 4);
    p->lists.give_back(std::move(out));
  };
  pass(true);
  bench_time::time_passes(state, [&] { pass(false); });
  p->lists.finish();
}
BENCHMARK(BM_NlmPass)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const char* const PLAIN_PASS = R"(layout(set = 0, binding = 0) uniform texture2D a;
layout(set = 0, binding = 1) uniform texture2D b;
layout(set = 0, binding = 2, r32f) uniform writeonly image2D dst;
layout(local_size_x = 16, local_size_y = 16) in;
void main() {
  ivec2 g = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(g, imageSize(dst)))) return;
  imageStore(dst, g, vec4(texelFetch(a, g, 0).x - texelFetch(b, g, 0).x, 0.0, 0.0, 0.0));
})";

// The floor of a pass over the planes: one read of each and one write of every pixel.
void BM_NlmPlainPass(benchmark::State& state) {
  auto p = planes();
  if (!p) return state.SkipWithError("no GPU context");
  auto [plain, ok] =
      gpu::compile(*p->ctx, "nlm_plain", gpu::kernels::assemble_body({}, PLAIN_PASS));
  if (!ok) return state.SkipWithError("the plain pass does not compile");
  bench_time::time_passes(state, [&] {
    gpu::Texture out = p->lists.plane(W, H);
    const gpu::Binding b[] = {gpu::read(p->y), gpu::read(p->sigma), gpu::write(out)};
    bench_gpu::dispatch_and_wait(*p->ctx, plain, b, (W + 15) / 16, (H + 15) / 16, "nlm_plain");
    p->lists.give_back(std::move(out));
  });
  p->lists.finish();
}
BENCHMARK(BM_NlmPlainPass)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace nlm_bench
