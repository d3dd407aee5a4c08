#include "gpu/kernels.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "color.hpp"
#include "gpu/composite_passes.hpp"
#include "gpu/mod.hpp"
#include "gpu/params_composite.hpp"
#include "gpu/prewarm.hpp"
#include "gpu/shader_cache.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"

namespace {

using gpu::kernels::assemble;
using gpu::kernels::constants_block;
using gpu::kernels::float_text;

TEST(KernelTable, HasDistinctNamesWithBodies) {
  std::set<std::string_view> names(gpu::kernels::KERNELS.begin(), gpu::kernels::KERNELS.end());
  EXPECT_EQ(names.size(), gpu::kernels::COUNT);
  for (auto k : gpu::kernels::KERNELS) EXPECT_FALSE(gpu::kernels::text_of(k).empty()) << k;
  EXPECT_EQ(gpu::kernels::KERNELS.front(), "box_mean_h");
  EXPECT_EQ(gpu::kernels::KERNELS.back(), "gather_plane");
  EXPECT_FALSE(gpu::kernels::known("cmp_overr"));
}

TEST(KernelTable, WorkgroupSizes) {
  using W = std::array<unsigned, 2>;
  EXPECT_EQ(gpu::kernels::workgroup("box_ext_v"), (W{64, 1}));
  EXPECT_EQ(gpu::kernels::workgroup("gather_plane"), (W{256, 1}));
  EXPECT_EQ(gpu::kernels::workgroup("g3_scan_v"), (W{256, 1}));
  EXPECT_EQ(gpu::kernels::workgroup("gs_box2d"), (W{16, 16}));
  EXPECT_EQ(gpu::kernels::workgroup("cmp_over"), (W{16, 16}));
  // Every body declares the size the table gives it.
  for (auto k : gpu::kernels::KERNELS) {
    const auto w = gpu::kernels::workgroup(k);
    const std::string decl = "layout(local_size_x = " + std::to_string(w[0]) +
                             ", local_size_y = " + std::to_string(w[1]) + ") in;";
    EXPECT_NE(assemble(k).find(decl), std::string::npos) << k;
  }
}

TEST(FloatText, ShortestRoundTripWithPointAndExponentRules) {
  const std::pair<float, const char*> cases[] = {{16.0f, "16.0"},
                                                 {29.0f, "29.0"},
                                                 {0.000086f, "8.6e-5"},
                                                 {0.28804f, "0.28804"},
                                                 {0.711874f, "0.711874"},
                                                 {0.4f, "0.4"},
                                                 {-0.004072047f, "-0.004072047"},
                                                 {1.0f, "1.0"},
                                                 {0.0001f, "0.0001"},
                                                 {1e16f, "1e16"},
                                                 {0.015625f, "0.015625"},
                                                 {-2.4285922f, "-2.4285922"},
                                                 {123456.0f, "123456.0"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(float_text(v), text) << v;
}

TEST(KernelAssembly, ConstantsBlockLines) {
  const std::string& c = constants_block();
  EXPECT_EQ(c.rfind("const vec3 LUMA = vec3(0.28804, 0.711874, 8.6e-5);\n", 0), 0u);
  EXPECT_NE(c.find("const float BAND_HUES[8] = float[8](29.0, 57.0, 105.0, 142.0, 195.0, 262.0, "
                   "295.0, 330.0);\n"),
            std::string::npos);
  EXPECT_NE(c.find("const float BW_MOST = 16.0;\nconst int TONING_STEPS = 65;\n"),
            std::string::npos);
  EXPECT_EQ(gpu::const_matrix("M", {1, 2, 3, 4, 5, 6, 7, 8, 0.5f}),
            "const float M[9] = float[9](1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 0.5);\n");
  EXPECT_EQ(c.back(), '\n');
}

TEST(KernelAssembly, OrderOfPiecesAndLibraries) {
  // No libraries and no declarations: the constants block, two more newlines, then the body.
  const std::string src = gpu::kernels::assemble_body({}, "void main() {}");
  const auto consts = src.find(constants_block());
  ASSERT_NE(consts, std::string::npos);
  EXPECT_EQ(src.substr(consts + constants_block().size(), 2), "\n\n");
  EXPECT_EQ(src.rfind("#version 450", 0), 0u);

  const auto pos = [](const std::string& s, const char* lib) {
    return s.find("// " + std::string(lib));
  };
  const std::string nj = assemble("nr_join_box");
  EXPECT_LT(pos(nj, "lib_box2d"), pos(nj, "lib_nrjoin"));
  const std::string ca = assemble("cmp_adjust");
  EXPECT_LT(pos(ca, "lib_blend"), pos(ca, "lib_mode"));
  EXPECT_LT(pos(ca, "lib_mode"), pos(ca, "lib_scan:"));
  EXPECT_LT(pos(ca, "lib_scan:"), pos(ca, "lib_at"));
  // Declarations come before the libraries that read them, the parameter blocks' types before
  // the declarations.
  const std::string over = assemble("cmp_over");
  EXPECT_LT(over.find("struct WinPrm {"), over.find("buffer Win"));
  EXPECT_LT(over.find("buffer Win"), over.find("ivec2 at("));
  EXPECT_NE(over.find("const uint OVER_PASS_THROUGH = 16u;\n"), std::string::npos);
}

// [SECTION] on the GPU

TEST(KernelPipelines, AllCompileAndAreCachedOnce) {
  GPU_CONTEXT_OR_SKIP(ctx);
  for (auto k : gpu::KERNELS) {
    auto p = gpu::pipeline(*ctx, k);
    ASSERT_TRUE(p.pipeline && p.pipeline->valid()) << k;
  }
  EXPECT_EQ(gpu::pipeline(*ctx, "cmp_over").pipeline, gpu::pipeline(*ctx, "cmp_over").pipeline);
  std::lock_guard lk(ctx->pipelines_mutex);
  EXPECT_EQ(ctx->pipelines.size(), gpu::KERNELS.size());
}

bool wait_for(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

bool made(gpu::GpuContext& c, std::string_view k) {
  std::lock_guard lk(c.pipelines_mutex);
  return c.pipelines.contains(k);
}

// Frames wait for the screen's kernels only while the thread has not made them: once it says
// so, every one of them is there. The start-up compile makes no other kernel.
TEST(KernelPipelines, StartUpThreadBuildsTheScreensPipelinesOnly) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::start_prewarm_thread();
  const auto screen = gpu::kernels_of(gpu::KernelGroup::Screen);
  ASSERT_TRUE(wait_for([&] {
    const bool waiting = gpu::screen_kernels_pending();
    for (auto k : screen) EXPECT_TRUE(waiting || made(*ctx, k)) << k;
    return gpu::compile_batches_finished() == 1;
  }));
  for (auto k : screen) EXPECT_TRUE(made(*ctx, k)) << k;
  for (auto g : {gpu::KernelGroup::Develop, gpu::KernelGroup::Film, gpu::KernelGroup::Layers})
    for (auto k : gpu::kernels_of(g)) EXPECT_FALSE(made(*ctx, k)) << k;
}

// Every kernel belongs to one group; the start-up order is the screen's group.
TEST(KernelPipelines, GroupsShareOutTheTableKernels) {
  std::vector<std::string_view> all;
  for (auto g : {gpu::KernelGroup::Screen, gpu::KernelGroup::Develop, gpu::KernelGroup::Film,
                 gpu::KernelGroup::Layers}) {
    const auto k = gpu::kernels_of(g);
    all.insert(all.end(), k.begin(), k.end());
  }
  EXPECT_EQ(all.size(), gpu::KERNELS.size());
  EXPECT_TRUE(
      std::is_permutation(all.begin(), all.end(), gpu::KERNELS.begin(), gpu::KERNELS.end()));
  EXPECT_EQ(gpu::prewarm_order(), gpu::kernels_of(gpu::KernelGroup::Screen));
  const std::pair<std::string_view, gpu::KernelGroup> cases[] = {
      {"cmp_over", gpu::KernelGroup::Screen},      {"histogram", gpu::KernelGroup::Screen},
      {"present", gpu::KernelGroup::Screen},       {"light", gpu::KernelGroup::Develop},
      {"nr_nlm", gpu::KernelGroup::Develop},       {"bw", gpu::KernelGroup::Develop},
      {"fringe_apply", gpu::KernelGroup::Develop}, {"film_join", gpu::KernelGroup::Film},
      {"film_finish", gpu::KernelGroup::Film},     {"cmp_adjust", gpu::KernelGroup::Layers},
      {"cmp_clip", gpu::KernelGroup::Layers},      {"cmp_cmyk", gpu::KernelGroup::Layers},
      {"cmp_to_rgb", gpu::KernelGroup::Layers},    {"cmp_layers", gpu::KernelGroup::Layers}};
  for (const auto& [k, g] : cases) {
    const auto in = gpu::kernels_of(g);
    EXPECT_NE(std::find(in.begin(), in.end(), k), in.end()) << k;
  }
}

// A group asked for is made on the "gpu" thread, after the screen's, and logs no first-use
// compile; asking for it again queues nothing.
TEST(KernelPipelines, AskedGroupIsMadeOnTheGpuThread) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu_test::LogCapture log;
  gpu::compile_in_background(gpu::KernelGroup::Film);
  gpu::start_prewarm_thread();
  EXPECT_TRUE(gpu::kernels_pending(gpu::KernelGroup::Film));
  ASSERT_TRUE(wait_for([] {
    return !gpu::kernels_pending(gpu::KernelGroup::Film) && !gpu::screen_kernels_pending();
  }));
  for (auto g : {gpu::KernelGroup::Screen, gpu::KernelGroup::Film})
    for (auto k : gpu::kernels_of(g)) EXPECT_TRUE(made(*ctx, k)) << k;
  EXPECT_FALSE(made(*ctx, "light"));
  gpu::compile_in_background(gpu::KernelGroup::Film);
  EXPECT_FALSE(gpu::kernels_pending(gpu::KernelGroup::Film));
  std::lock_guard lk(log.m);
  for (const auto& line : log.lines) EXPECT_EQ(line.find("first use"), std::string::npos) << line;
}

// A group frames wait for goes ahead of the develop's kernels queued before it, behind the
// screen's.
TEST(KernelPipelines, GroupsFramesWaitForJumpTheDevelopsQueue) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::start_prewarm_thread();
  gpu::compile_in_background(gpu::KernelGroup::Develop);
  gpu::compile_in_background(gpu::KernelGroup::Layers);
  ASSERT_TRUE(wait_for([] { return !gpu::kernels_pending(gpu::KernelGroup::Layers); }));
  EXPECT_FALSE(gpu::screen_kernels_pending());
  // The develop's 70-odd kernels are still being made: at most one went before the layer passes.
  EXPECT_TRUE(gpu::kernels_pending(gpu::KernelGroup::Develop));
  for (auto k : gpu::kernels_of(gpu::KernelGroup::Layers)) EXPECT_TRUE(made(*ctx, k)) << k;
}

// Threads that need a kernel at the same time share one compile: the later ones wait for it.
TEST(KernelPipelines, ConcurrentFirstUsesCompileOnce) {
  GPU_CONTEXT_OR_SKIP(ctx);
  {
    std::lock_guard lk(ctx->pipelines_mutex);
    ctx->pipelines.erase("light");
  }
  gpu_test::LogCapture log;
  std::vector<gpu::Pipeline> got(4);
  {
    std::vector<std::jthread> threads;
    for (auto& p : got) threads.emplace_back([&p, &ctx] { p = gpu::pipeline(*ctx, "light"); });
  }
  for (const auto& p : got) {
    ASSERT_TRUE(p.pipeline);
    EXPECT_EQ(p.pipeline, got.front().pipeline);
  }
  std::lock_guard lk(log.m);
  EXPECT_EQ(log.lines.size(), 1u);
}

// The shader compiler can be let go of between batches and is made again by the next compile.
// Letting go of it frees its tables and pools, megabytes of heap.
TEST(KernelPipelines, ReleasedCompilerCompilesAgain) {
  // Compiled kernels on disk would spare the compiler: this case needs it to run.
  const auto cached = gpu::shader_cache::folder();
  gpu::shader_cache::set_folder(std::nullopt);
  const std::string source = assemble("cmp_clear");
  ASSERT_TRUE(gpu::hal::compile_glsl("cmp_clear", source));
  const std::size_t held = ::mallinfo2().uordblks;
  gpu::hal::release_shader_compiler();
  const std::size_t after = ::mallinfo2().uordblks;
  // About 12 MB here: the built-in symbol tables of the compute stage.
  EXPECT_GT(held, after + (std::size_t{4} << 20)) << held << " bytes in use before, " << after;
  const auto again = gpu::hal::compile_glsl("cmp_clear", source);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *gpu::hal::compile_glsl("cmp_clear", source));
  gpu::hal::release_shader_compiler();
  gpu::shader_cache::set_folder(cached);
}

// A kernel compiled outside the start-up thread is named in the log with the thread that paid.
TEST(KernelPipelines, CompileOnFirstUseIsLoggedWithItsThread) {
  GPU_CONTEXT_OR_SKIP(ctx);
  {
    std::lock_guard lk(ctx->pipelines_mutex);
    ctx->pipelines.erase("cmp_clear");
  }
  gpu_test::LogCapture log;
  ASSERT_TRUE(gpu::pipeline(*ctx, "cmp_clear").pipeline);
  std::vector<std::string> lines;
  {
    std::lock_guard lk(log.m);
    lines = log.lines;
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("GPU: kernel cmp_clear compiled on first use on thread \"", 0), 0u)
      << lines[0];
  // Cached now: asking again compiles nothing and logs nothing.
  gpu::pipeline(*ctx, "cmp_clear");
  std::lock_guard lk(log.m);
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST(KernelPipelines, FailingCompileIsLoggedAndReturnedInvalid) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu_test::LogCapture log;
  const std::vector<std::string_view> none;
  auto [p, ok] = gpu::compile(
      *ctx, "broken", gpu::kernels::assemble_body(none, "void main() { undefined_call(); }"));
  std::vector<std::string> lines;
  {
    std::lock_guard lk(log.m);
    lines = log.lines;
  }
  EXPECT_FALSE(ok);
  EXPECT_FALSE(p.pipeline->valid());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("GPU: kernel broken doesn't compile: ", 0), 0u) << lines[0];
}

TEST(KernelPipelines, LayoutKeepsBindingsTheCodeDoesNotUse) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::vector<std::string_view> none;
  const std::string body = R"(layout(set = 0, binding = 0) uniform texture2D unused_in;
layout(set = 0, binding = 1, rg32f) uniform writeonly image2D unused_out;
layout(set = 0, binding = 2, std430) readonly buffer Prm { float prm[]; };
//@code
layout(local_size_x = 16, local_size_y = 16) in;
void main() {}
)";
  auto [p, ok] = gpu::compile(*ctx, "unused", gpu::kernels::assemble_body(none, body));
  ASSERT_TRUE(ok);
  using K = gpu::hal::BindingKind;
  EXPECT_EQ(p.layout->kinds,
            (std::vector<K>{K::SampledTexture, K::StorageTexture, K::StorageBuffer}));
}

// The CPU forms of the shared helpers, written from their definitions.
struct CpuLerp {
  int i;
  float t;
};
CpuLerp cpu_lerp_at(float f, int n) {
  float g = (f > 0.0f) ? f : 0.0f;
  g = std::min(g, float(n - 1));
  const int i = std::min(int(std::floor(g)), n - 2);
  return {i, g - float(i)};
}
float cpu_powp(float v, float e) {
  return v <= 0.0f ? 0.0f : std::pow(v, e);
}
float cpu_cbrt(float x) {
  return std::cbrt(x);
}
float cpu_ramp(float t) {
  const float e = 0.3f, k = 1.0f / (1.0f - e);
  t = std::clamp(t, 0.0f, 1.0f);
  if (t < e) return k * t * t / (2 * e);
  if (t <= 1 - e) return k * (t - e / 2);
  return 1 - k * (1 - t) * (1 - t) / (2 * e);
}

TEST(KernelHelpers, MatchTheCpuFormsIncludingNaN) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each case: a, n or exponent, then a colour for the gamut fit.
  const std::vector<std::array<float, 5>> cases = {{nan, 5, nan, 0.2f, 0.3f},
                                                   {4, 5, -0.1f, -0.1f, -0.1f},
                                                   {-8, 3, 0.5f, 0.4f, 0.3f},
                                                   {0, 2.2f, 0.5f, 0.45f, -0.01f},
                                                   {0.25f, 0.5f, 1.5f, 0.2f, 0.1f},
                                                   {0.7f, 4, 0.1f, 0.9f, 0.05f},
                                                   {2.5f, 10, 0.05f, 0.05f, 1.4f},
                                                   {0.95f, 3, inf, 0.5f, 0.5f},
                                                   {1e-3f, 1.0f / 3, 0.9f, 0.02f, 0.85f},
                                                   {-1, 7, 2.0f, 2.0f, 2.0f},
                                                   {0.3f, 2, 0.95f, 0.2f, 0.3f},
                                                   {0.5f, 2, -0.2f, 0.6f, 0.1f},
                                                   {0.5f, 2, 1.2f, -0.05f, 0.3f}};
  // ProPhoto colours fitted into sRGB: the widest reach the program uses.
  const auto fit = color::GamutFit::make(color::WorkingSpace::ProPhoto, color::WorkingSpace::Srgb);
  const auto block = fit.gpu_block();
  const std::string body = R"(
layout(set = 0, binding = 0, std430) readonly buffer Args { float args[]; };
layout(set = 0, binding = 1, std430) buffer Results { float res[]; };
layout(set = 0, binding = 2, std430) readonly buffer Prm {
  GamutFitPrm fit;
  float count;
};
//@code
layout(local_size_x = 64, local_size_y = 1) in;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i >= uint(count)) return;
  float a = args[i * 5u];
  float n = args[i * 5u + 1u];
  Lerp l = lerp_at(a, int(n));
  res[i * 8u] = float(l.i);
  res[i * 8u + 1u] = l.t;
  res[i * 8u + 2u] = cbrt(a);
  res[i * 8u + 3u] = powp(a, n);
  res[i * 8u + 4u] = ramp(a);
  vec3 g = gamut_fit(fit, vec3(args[i * 5u + 2u], args[i * 5u + 3u], args[i * 5u + 4u]));
  res[i * 8u + 5u] = g.x;
  res[i * 8u + 6u] = g.y;
  res[i * 8u + 7u] = g.z;
}
)";
  const std::vector<std::string_view> libs = {"lib_prm"};
  auto [p, ok] = gpu::compile(*ctx, "helpers_probe", gpu::kernels::assemble_body(libs, body));
  ASSERT_TRUE(ok);
  std::vector<float> args;
  for (const auto& c : cases) args.insert(args.end(), c.begin(), c.end());
  std::vector<float> prm(block.begin(), block.end());
  prm.push_back(float(cases.size()));
  auto& dev = *ctx->device;
  constexpr auto storage = gpu::hal::BUFFER_STORAGE | gpu::hal::BUFFER_COPY_SRC;
  auto in = dev.create_buffer_init(std::as_bytes(std::span(args)), storage);
  auto out = dev.create_buffer(cases.size() * 8 * 4, storage, false);
  auto prm_buf = gpu::params_buffer(*ctx, prm);
  auto enc = dev.create_command_encoder();
  const std::vector<gpu::Binding> bindings = {in, out, prm_buf};
  dev.push_error_scope(gpu::hal::ErrorFilter::Validation);
  enc.dispatch(p.pipeline, bindings, 1, 1, "helpers_probe");
  std::vector<gpu::hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  dev.submit(std::move(cbs));
  EXPECT_FALSE(dev.pop_error_scope().has_value());
  const auto res = gpu_test::read_buffer(*ctx, out, cases.size() * 8);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(testing::Message() << "case " << i);
    const float* r = &res[i * 8];
    const auto l = cpu_lerp_at(c[0], int(c[1]));
    EXPECT_EQ(r[0], float(l.i));
    EXPECT_NEAR(r[1], l.t, 1e-6);
    if (std::isnan(c[0])) {
      EXPECT_TRUE(std::isnan(r[2]));
    } else {
      EXPECT_NEAR(r[2], cpu_cbrt(c[0]), 1e-5 * std::max(1.0f, std::fabs(c[0])));
    }
    if (!std::isnan(c[0])) {  // a NaN base has no defined power on either side
      EXPECT_NEAR(r[3], cpu_powp(c[0], c[1]),
                  1e-4 * std::max(1.0f, std::fabs(cpu_powp(c[0], c[1]))));
      EXPECT_NEAR(r[4], cpu_ramp(c[0]), 1e-6);
    }
    const color::Rgb g = fit.apply({c[2], c[3], c[4]});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[5 + k], g[k], 2e-4) << "channel " << k;
  }
  // The table reaches the compression path, not only the clamp.
  EXPECT_NE(fit.apply({-0.2f, 0.6f, 0.1f}), (color::Rgb{0.0f, 0.6f, 0.1f}));
  EXPECT_NE(fit.apply({1.5f, 0.2f, 0.1f}), (color::Rgb{1.0f, 0.2f, 0.1f}));
  // The edge cases named for the helpers.
  EXPECT_EQ(res[0 * 8], 0.0f);  // lerp_at(NaN, 5) = (0, 0)
  EXPECT_EQ(res[0 * 8 + 1], 0.0f);
  EXPECT_EQ(res[1 * 8], 3.0f);  // lerp_at(4, 5) = (3, 1)
  EXPECT_EQ(res[1 * 8 + 1], 1.0f);
  EXPECT_NEAR(res[2 * 8 + 2], -2.0f, 1e-6);  // cbrt(-8)
  EXPECT_EQ(res[3 * 8 + 3], 0.0f);           // powp(0, e)
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(res[0 * 8 + 5 + k], 0.0f);  // NaN colour: black
    EXPECT_EQ(res[1 * 8 + 5 + k], 0.0f);  // y <= 0: black
    EXPECT_EQ(res[7 * 8 + 5 + k], 0.0f);  // infinite: black
  }
  // A colour well inside keeps its channels (a negative channel is never in that case, since
  // it puts (y - min) / y above 1).
  EXPECT_EQ(res[2 * 8 + 5], 0.5f);
  EXPECT_EQ(res[2 * 8 + 7], 0.3f);
}

}  // namespace

namespace fixed_pipelines {

constexpr std::uint64_t KERNELS_N = 16;

// An N x N float texture whose texel (x, y) is f(x, y).
gpu::Texture filled(gpu::GpuContext& c, gpu::Format format, auto f) {
  auto t = gpu::new_texture(*c.device, KERNELS_N, KERNELS_N, format);
  const std::uint64_t lanes = format == gpu::Format::R32Float ? 1 : 4;
  std::vector<float> px(KERNELS_N * KERNELS_N * lanes);
  for (std::uint64_t y = 0; y < KERNELS_N; ++y)
    for (std::uint64_t x = 0; x < KERNELS_N; ++x) {
      const std::array<float, 4> v = f(float(x), float(y));
      for (std::uint64_t k = 0; k < lanes; ++k) px[(y * KERNELS_N + x) * lanes + k] = v[k];
    }
  c.device->write_texture(t.handle(), 0, 0, KERNELS_N, KERNELS_N, std::as_bytes(std::span(px)),
                          KERNELS_N * lanes * sizeof(float));
  return t;
}

// One "cmp_over" pass with the given constants fixed (none: the generic pipeline), read back.
std::vector<raster::Rgba> over(gpu::GpuContext& c, const gpu::ContextRef& ref,
                               const std::vector<gpu::Binding>& inputs, const gpu::Texture& out,
                               std::span<const std::int32_t> fixed) {
  gpu::Batch b(ref);
  gpu::run(b, "cmp_over", inputs, 1, 1, fixed);
  b.submit();
  auto px = gpu::transfer::read_back_region(c, out, 0, KERNELS_N, 0, KERNELS_N);
  EXPECT_TRUE(px);
  return px ? *px : std::vector<raster::Rgba>{};
}

}  // namespace fixed_pipelines

// A layer pass made for one blend mode, one set of flags and one backdrop kind gives what the
// generic pass gives, for every mode, over backdrops with transparent, partial and opaque texels
// and sources with every coverage input in use.
TEST(KernelPipelines, FixedLayerPassesMatchTheGenericPass) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using namespace fixed_pipelines;
  auto& c = *ctx;
  const auto backdrop = filled(c, gpu::Format::Rgba32Float, [](float x, float y) {
    return std::array<float, 4>{x / 15.0f, y / 15.0f, 0.5f, std::min(1.0f, x / 8.0f)};
  });
  const auto source = filled(c, gpu::Format::Rgba32Float, [](float x, float y) {
    return std::array<float, 4>{1.0f - y / 15.0f, 0.25f, x / 15.0f, y / 15.0f};
  });
  const auto plane = filled(c, gpu::Format::R32Float, [](float x, float y) {
    return std::array<float, 4>{(x + y) / 30.0f, 0, 0, 0};
  });
  const auto out = gpu::new_texture(*c.device, KERNELS_N, KERNELS_N, gpu::Format::Rgba32Float);
  const std::uint32_t flag_sets[] = {0, gpu::COVER_OWN_MASK | gpu::OVER_ALPHA_PLANE,
                                     gpu::COVER_BASE_ALPHA | gpu::COVER_BASE_MASK,
                                     gpu::OVER_PASS_THROUGH};
  const std::int32_t kinds[] = {gpu::BACKDROP_TRANSPARENT, gpu::BACKDROP_OWN, gpu::BACKDROP_KEPT};
  std::size_t compared = 0;
  for (std::int32_t blend = 0; blend <= 25; ++blend)
    for (std::uint32_t flags : flag_sets)
      for (std::int32_t kind : kinds) {
        // Every flag set and backdrop for one mode only: each fixed pipeline is a compile.
        if (blend != 12 && (flags != 0 || kind != gpu::BACKDROP_OWN)) continue;
        const gpu::OverPrm prm{blend, 0.75f, flags};
        const std::vector<gpu::Binding> inputs = {
            gpu::read(backdrop),
            gpu::read(source),
            gpu::read(plane),
            gpu::read(source),
            gpu::read(plane),
            gpu::read(plane),
            gpu::write(out),
            gpu::buffer(gpu::params_buffer(c, prm)),
            gpu::buffer(gpu::composite::win_buffer(c, 0, 0, KERNELS_N, KERNELS_N, kind, 1, 2))};
        const auto generic = over(c, ctx, inputs, out, {});
        const std::array<std::int32_t, 3> fixed = {blend, std::int32_t(flags), kind};
        const auto made = over(c, ctx, inputs, out, fixed);
        ASSERT_EQ(generic.size(), made.size());
        for (std::size_t i = 0; i < generic.size(); ++i)
          for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(made[i][k], generic[i][k], 1e-6f)
                << "mode " << blend << " flags " << flags << " backdrop " << kind << " texel " << i;
        ++compared;
      }
  EXPECT_EQ(compared, 26u + 11u);
  // One pipeline per set of values, made once.
  const std::array<std::int32_t, 3> again = {2, 0, gpu::BACKDROP_OWN};
  EXPECT_EQ(gpu::pipeline(c, "cmp_over", again).pipeline,
            gpu::pipeline(c, "cmp_over", again).pipeline);
  EXPECT_NE(gpu::pipeline(c, "cmp_over", again).pipeline, gpu::pipeline(c, "cmp_over").pipeline);
}

// The display pass made for RGB documents clamps as the generic one does.
TEST(KernelPipelines, FixedDisplayPassMatchesTheGenericPass) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using namespace fixed_pipelines;
  auto& c = *ctx;
  const auto src = filled(c, gpu::Format::Rgba32Float, [](float x, float y) {
    return std::array<float, 4>{x / 8.0f - 0.5f, y / 4.0f, -x, 0.5f};
  });
  const auto out = gpu::new_texture(*c.device, KERNELS_N, KERNELS_N, gpu::Format::Rgba32Float);
  const std::vector<gpu::Binding> inputs = {gpu::read(src), gpu::write(out),
                                            gpu::buffer(gpu::params_buffer(c, gpu::SpacePrm{}))};
  std::vector<raster::Rgba> got[2];
  for (int i = 0; i < 2; ++i) {
    const std::array<std::int32_t, 1> rgb = {0};
    gpu::Batch b(ctx);
    gpu::run(b, "cmp_to_rgb", inputs, 1, 1,
             i ? std::span<const std::int32_t>(rgb) : std::span<const std::int32_t>());
    b.submit();
    auto px = gpu::transfer::read_back_region(c, out, 0, KERNELS_N, 0, KERNELS_N);
    ASSERT_TRUE(px);
    got[i] = *px;
  }
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[1][3 * KERNELS_N + 15], (raster::Rgba{1.0f, 0.75f, 0.0f, 0.5f}));
}
