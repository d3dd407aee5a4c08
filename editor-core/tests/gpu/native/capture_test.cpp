// The capture-sharpening kernels' twins against the kernels.
#include <gtest/gtest.h>

// filters.hpp first: the stage's header uses the stages' types without including them.
#include "gpu/develop/filters.hpp"
//
#include "gpu/develop/capture_stage.hpp"
#include "gpu/native/capture_twins.hpp"
#include "gpu/native/parity.hpp"

namespace {

using gpu::Format;
using parity::Out;

// Frame sizes in pixels: one texel, odd sizes no multiple of a workgroup (nor of a packed
// texel), one wider than a run of texels, a typical band, and rows long enough that the rows
// pass has blocks clear of both edges (read in place, not from the extended copy).
constexpr std::pair<std::uint32_t, std::uint32_t> SIZES[] = {
    {1u, 1u}, {37u, 21u}, {150u, 40u}, {301u, 7u}, {1030u, 5u}};

std::uint32_t packed(std::uint32_t w) {
  return (w + 3) / 4;
}
std::string size_name(std::uint32_t w, std::uint32_t h) {
  return " " + std::to_string(w) + "x" + std::to_string(h);
}
std::uint32_t groups_of(std::uint32_t n, std::int32_t per) {
  return parity::g16((n + per - 1) / per);
}
parity::Bytes int_bytes(std::int32_t v) {
  parity::Bytes b;
  b.bytes.resize(sizeof v);
  std::memcpy(b.bytes.data(), &v, sizeof v);
  return b;
}
std::int32_t radius(float sigma) {
  return static_cast<std::int32_t>(gpu::develop::gaussian_weights(sigma).size() / 2);
}
// The weights of one or two blurs, one after the other as the stage binds them.
parity::Bytes weights(float sc, float se) {
  std::vector<float> k = gpu::develop::gaussian_weights(sc);
  if (se > 0.0f) {
    const auto ke = gpu::develop::gaussian_weights(se);
    k.insert(k.end(), ke.begin(), ke.end());
  }
  return parity::floats(k);
}

TEST(CaptureTwins, MatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : {std::pair{1u, 1u}, {37u, 21u}, {64u, 16u}}) {
    cases.push_back({"cap_prep " + std::to_string(w) + "x" + std::to_string(h),
                     "cap_prep",
                     {parity::texture(Format::Rgba32Float, w, h, -0.2f, 1.5f, w, 7),
                      Out{Format::R32Float, w, h}},
                     parity::g16(w),
                     parity::g16(h),
                     {}});
  }
  parity::hold(ctx, cases);
}

// The blurs of a step as the stage fixes them: σ of the centre and the corners (0: one blur),
// and whether the passes slide along runs or make spans of a few outputs.
struct StepForm {
  const char* name;
  float sc, se;
  bool runs;
};
constexpr StepForm STEP_FORMS[] = {
    {"one blur", 0.9f, 0.0f, true},         {"two blurs", 0.8f, 1.3f, true},
    {"widest", 3.0f, 2.4f, true},           {"spans, two blurs", 1.2f, 0.7f, false},
    {"spans, one blur", 0.6f, 0.0f, false},
};

// The rows half of the steps' blurs and of the finish's local mean and mean square: sums of
// weights in order, so within a few float roundings of the kernel (1e-5 absolute; the
// relative bound covers the infinities' neighbours summed with large weights).
TEST(CaptureTwins, RowsMatchTheKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    const std::uint32_t tw = packed(w);
    for (const auto& f : STEP_FORMS) {
      const std::int32_t rc = radius(f.sc), re = f.se > 0.0f ? radius(f.se) : -1;
      const std::int32_t span = re >= 0 ? 1 : 2;
      const std::vector<std::int32_t> fixed = {rc, re, span, 0, f.runs ? 32 : 0};
      cases.push_back({std::string("cap_rows ") + f.name + size_name(w, h),
                       "cap_rows",
                       {parity::texture(Format::Rgba32Float, tw, h, -0.2f, 1.5f, w + 3, 61),
                        Out{Format::Rgba32Float, re >= 0 ? 2 * tw : tw, h}, weights(f.sc, f.se),
                        int_bytes(static_cast<std::int32_t>(w))},
                       groups_of(tw, f.runs ? 32 : span),
                       parity::g16(h),
                       fixed});
    }
    // The finish's: the local mean's blur and its squares'.
    const std::int32_t rl = radius(1.5f);
    cases.push_back({"cap_rows squares" + size_name(w, h),
                     "cap_rows",
                     {parity::texture(Format::Rgba32Float, tw, h, 0.0f, 1.2f, w + 5, 59),
                      Out{Format::Rgba32Float, 2 * tw, h}, weights(1.5f, 0.0f),
                      int_bytes(static_cast<std::int32_t>(w))},
                     groups_of(tw, 32),
                     parity::g16(h),
                     {rl, -1, 1, 1, 32}});
  }
  parity::hold(ctx, cases);
}

// The columns half with the ratio and with the update. The ratio divides and takes a square
// root, on the device within an ulp or two: 1e-5 absolute, 1e-5 relative.
TEST(CaptureTwins, ColumnsWithRatioAndUpdateMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    const std::uint32_t tw = packed(w);
    // The frame somewhere inside a larger image, so that the blend of the blurs varies.
    const float W = 3.0f * w + 20.0f, H = 2.0f * h + 9.0f, left = w + 3.0f, top = 5.0f;
    const gpu::develop::CapRatioPrm ratio{left, top, W, H, 0.3f * 0.004f, 2.0f};
    const gpu::develop::CapUpdatePrm update{left, top, W, H};
    for (const auto& f : STEP_FORMS) {
      const std::int32_t rc = radius(f.sc), re = f.se > 0.0f ? radius(f.se) : -1;
      const std::int32_t span = re >= 0 && std::max(rc, re) >= 4 ? 2 : 4;
      const std::vector<std::int32_t> fixed = {rc, re, span, f.runs ? 32 : 0};
      const std::uint32_t rows_w = re >= 0 ? 2 * tw : tw;
      const std::uint32_t gy = groups_of(h, f.runs ? 32 : span);
      cases.push_back({std::string("cap_ratio_v ") + f.name + size_name(w, h),
                       "cap_ratio_v",
                       {parity::texture(Format::Rgba32Float, rows_w, h, -0.1f, 1.4f, w + 7, 61),
                        parity::texture(Format::Rgba32Float, tw, h, 1e-6f, 1.3f, w + 8, 53),
                        Out{Format::Rgba32Float, tw, h}, parity::block(ratio), weights(f.sc, f.se)},
                       parity::g16(tw),
                       gy,
                       fixed});
      cases.push_back(
          {std::string("cap_update_v ") + f.name + size_name(w, h),
           "cap_update_v",
           {parity::texture(Format::Rgba32Float, rows_w, h, 0.2f, 2.5f, w + 9, 61),
            parity::texture(Format::Rgba32Float, tw, h, 1e-6f, 1.3f, w + 10, 47),
            Out{Format::Rgba32Float, tw, h}, parity::block(update), weights(f.sc, f.se)},
           parity::g16(tw),
           gy,
           fixed});
    }
  }
  parity::hold(ctx, cases);
}

// The frames the one-pass stages are held on: one texel, odd sizes, frames shorter than the
// windows' reach, one of several strips.
constexpr std::pair<std::uint32_t, std::uint32_t> ONE_PASS_SIZES[] = {
    {1u, 1u}, {37u, 21u}, {301u, 7u}, {13u, 2u}, {150u, 3u}, {61u, 140u}};

// The fixture with a few values that poison their windows (NaN, both infinities), the rest of
// the frame finite: the one-pass stages are held on it.
parity::In poisoned(parity::In t) {
  t.values[0] = std::nanf("");
  t.values[(std::size_t{t.height / 2} * t.width + t.width / 2) * 4 + 1] = INFINITY;
  t.values[t.values.size() - 2] = -INFINITY;
  return t;
}

// A whole step on the native engine as the stage runs it there, in one pass down the rows: the
// same bits as its four passes' twins one after the other, for every blur form, frames shorter
// than the blurs' reach, one split into several strips, and NaN and infinities in the estimate.
TEST(CaptureTwins, OnePassStepGivesTheBitsOfItsFourPasses) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const parity::NativeScope native(ctx);
  for (const auto& [w, h] : ONE_PASS_SIZES) {
    const std::uint32_t tw = packed(w);
    const float W = 3.0f * w + 20.0f, H = 2.0f * h + 9.0f, left = w + 3.0f, top = 5.0f;
    const auto ratio_prm = gpu::buffer(
        gpu::params_buffer(*ctx, gpu::develop::CapRatioPrm{left, top, W, H, 0.3f * 0.004f, 2.0f}));
    const auto update_prm =
        gpu::buffer(gpu::params_buffer(*ctx, gpu::develop::CapUpdatePrm{left, top, W, H}));
    const auto px = gpu::buffer(gpu::params_buffer_bytes(*ctx, int_bytes(std::int32_t(w)).bytes));
    const auto upload = [&](const parity::In& in) {
      return dev_test::upload(*ctx, in.width, in.height, in.format, in.values);
    };
    const gpu::Texture e =
        upload(poisoned(parity::texture(Format::Rgba32Float, tw, h, 0.01f, 1.4f, w)));
    const gpu::Texture base =
        upload(parity::texture(Format::Rgba32Float, tw, h, 1e-6f, 1.3f, w + 1));
    for (const auto& f : STEP_FORMS) {
      if (!f.runs) continue;  // the native engine has one form
      SCOPED_TRACE(f.name + size_name(w, h));
      const std::int32_t rc = radius(f.sc), re = f.se > 0.0f ? radius(f.se) : -1;
      const auto k = gpu::buffer(gpu::params_buffer_bytes(*ctx, weights(f.sc, f.se).bytes));
      const auto plane = [&](std::uint32_t pw) {
        return dev_test::upload(*ctx, pw, h, Format::Rgba32Float,
                                std::vector<float>(std::size_t{pw} * h * 4, -1.0f));
      };
      const std::uint32_t rows_w = re >= 0 ? 2 * tw : tw;
      const gpu::Texture sums = plane(rows_w), ratio = plane(tw), four = plane(tw), one = plane(tw);
      const std::vector<std::int32_t> rows_fixed = {rc, re, re >= 0 ? 1 : 2, 0, 32};
      const std::vector<std::int32_t> columns_fixed = {
          rc, re, re >= 0 && std::max(rc, re) >= 4 ? 2 : 4, 32};
      const std::uint64_t before = gpu::native::twin_runs();
      {
        gpu::Batch batch(ctx);
        const auto rows = [&](const gpu::Texture& in) {
          const gpu::Binding b[] = {gpu::read(in), gpu::write(sums), k, px};
          gpu::run(batch, "cap_rows", b, groups_of(tw, 32), parity::g16(h), rows_fixed);
        };
        const auto columns = [&](std::string_view kernel, const gpu::Texture& other,
                                 const gpu::Binding& prm, const gpu::Texture& out) {
          const gpu::Binding b[] = {gpu::read(sums), gpu::read(other), gpu::write(out), prm, k};
          gpu::run(batch, kernel, b, parity::g16(tw), groups_of(h, 32), columns_fixed);
        };
        rows(e);
        columns("cap_ratio_v", base, ratio_prm, ratio);
        rows(ratio);
        columns("cap_update_v", e, update_prm, four);
        const gpu::Binding b[] = {
            gpu::read(e), gpu::read(base), gpu::write(one), ratio_prm, update_prm, k, px};
        const std::int32_t fixed[] = {rc, re};
        ASSERT_TRUE(gpu::native::run_native(batch, gpu::native::cap::cap_step, b, parity::g16(tw),
                                            parity::g16(h), fixed));
        batch.submit();
      }
      ASSERT_EQ(gpu::native::twin_runs(), before + 5) << "a pass ran on the device";
      parity::expect_same_bits(dev_test::download(*ctx, four), dev_test::download(*ctx, one));
    }
  }
}

// The observed signal in one pass: the same bits as cap_base's passes 1 to 4 one after the other,
// on the same frames, with NaN and infinities in the light.
TEST(CaptureTwins, OnePassSignalGivesTheBitsOfItsFourPasses) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const parity::NativeScope native(ctx);
  for (const auto& [w, h] : ONE_PASS_SIZES) {
    SCOPED_TRACE(size_name(w, h));
    const std::uint32_t tw = packed(w);
    const parity::In light =
        poisoned(parity::texture(Format::Rgba32Float, w, h, -0.2f, 1.5f, w + 2));
    const gpu::Texture in = dev_test::upload(*ctx, w, h, light.format, light.values);
    const auto plane = [&](std::uint32_t pw, std::uint32_t ph) {
      return dev_test::upload(*ctx, pw, ph, Format::Rgba32Float,
                              std::vector<float>(std::size_t{pw} * ph * 4, -1.0f));
    };
    const gpu::Texture luma = plane(tw, h), sums = plane(2 * tw, h), model = plane(2 * tw, h),
                       four = plane(tw, h), one = plane(tw, h), none = plane(1, 1);
    const auto prm = gpu::buffer(gpu::params_buffer(
        *ctx, gpu::GuidedSelfPrm{float(w), float(h), 2.0f, gpu::develop::signal_eps(0.004f)}));
    const std::uint64_t before = gpu::native::twin_runs();
    {
      gpu::Batch batch(ctx);
      const auto pass = [&](std::int32_t n, const gpu::Texture& src, const gpu::Texture& dst) {
        const gpu::Binding b[] = {gpu::read(src),
                                  gpu::write(none),
                                  gpu::write(none),
                                  gpu::write(dst),
                                  gpu::read(luma),
                                  prm,
                                  n == 1 ? gpu::write(luma) : gpu::write(dst)};
        if (n % 2 == 1)
          gpu::run(batch, "cap_base", b, groups_of(tw, 4), parity::g16(h), {{0, n, 4}});
        else
          gpu::run(batch, "cap_base", b, parity::g16(tw), groups_of(h, 32), {{0, n, 4, 32}});
      };
      pass(1, in, sums);
      pass(2, sums, model);
      pass(3, model, sums);
      pass(4, sums, four);
      const gpu::Binding b[] = {gpu::read(in), gpu::write(one), prm};
      ASSERT_TRUE(gpu::native::run_native(batch, gpu::native::cap::cap_signal, b, parity::g16(tw),
                                          parity::g16(h), {}));
      batch.submit();
    }
    ASSERT_EQ(gpu::native::twin_runs(), before + 5) << "a pass ran on the device";
    parity::expect_same_bits(dev_test::download(*ctx, four), dev_test::download(*ctx, one));
  }
}

// The observed signal: from the guided filter's plane (pass 0, with and without the planes),
// and the self-guided filter on packed planes (passes 1 to 4, runs and spans). Box sums and
// divisions by whole counts: 1e-5 absolute and relative (the square root of pass 1 and the
// divisions are correctly rounded on both).
TEST(CaptureTwins, SignalMatchesTheKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using parity::texture;
  constexpr auto RGBA = Format::Rgba32Float;
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    const std::uint32_t tw = packed(w);
    const auto prm = parity::block(gpu::GuidedSelfPrm{static_cast<float>(w), static_cast<float>(h),
                                                      2.0f, gpu::develop::signal_eps(0.004f)});
    const auto one = [] { return Out{Format::R32Float, 1, 1}; };
    for (const std::int32_t planes : {1, 0}) {
      cases.push_back(
          {"cap_base plane" + std::string(planes ? " with planes" : "") + size_name(w, h),
           "cap_base",
           {texture(Format::R32Float, w, h, -0.3f, 1.2f, w + 1, 29), Out{Format::R32Float, w, h},
            Out{Format::R32Float, w, h}, Out{RGBA, tw, h},
            texture(Format::R32Float, w, h, 0.0f, 1.0f, 2), parity::block(gpu::GuidedSelfPrm{}),
            Out{RGBA, tw, h}},
           parity::g16(tw),
           parity::g16(h),
           {planes, 0}});
    }
    cases.push_back(
        {"cap_base luminance rows" + size_name(w, h),
         "cap_base",
         {texture(RGBA, w, h, -0.2f, 1.5f, w + 2, 37), one(), one(), Out{RGBA, 2 * tw, h},
          texture(RGBA, tw, h, 0.0f, 1.0f, 3), prm, Out{RGBA, tw, h}},
         groups_of(tw, 4),
         parity::g16(h),
         {0, 1, 4}});
    for (const bool runs : {true, false}) {
      const std::string form = runs ? "" : " spans";
      const std::vector<std::int32_t> model_fixed =
          runs ? std::vector<std::int32_t>{0, 2, 4, 32} : std::vector<std::int32_t>{0, 2, 4};
      const std::vector<std::int32_t> signal_fixed =
          runs ? std::vector<std::int32_t>{0, 4, 4, 32} : std::vector<std::int32_t>{0, 4, 4};
      const std::uint32_t gy = groups_of(h, runs ? 32 : 4);
      cases.push_back(
          {"cap_base model" + form + size_name(w, h),
           "cap_base",
           {texture(RGBA, 2 * tw, h, 0.0f, 4.0f, w + 3, 41), one(), one(), Out{RGBA, 2 * tw, h},
            texture(RGBA, tw, h, 0.0f, 1.0f, 4), prm, Out{RGBA, 2 * tw, h}},
           parity::g16(tw),
           gy,
           model_fixed});
      cases.push_back(
          {"cap_base signal" + form + size_name(w, h),
           "cap_base",
           {texture(RGBA, 2 * tw, h, -1.0f, 3.0f, w + 4, 43), one(), one(), Out{RGBA, tw, h},
            texture(RGBA, tw, h, 0.0f, 1.2f, w + 5, 31), prm, Out{RGBA, tw, h}},
           parity::g16(tw),
           gy,
           signal_fixed});
    }
    cases.push_back(
        {"cap_base model rows" + size_name(w, h),
         "cap_base",
         {texture(RGBA, 2 * tw, h, -1.0f, 1.5f, w + 6, 47), one(), one(), Out{RGBA, 2 * tw, h},
          texture(RGBA, tw, h, 0.0f, 1.0f, 5), prm, Out{RGBA, 2 * tw, h}},
         groups_of(tw, 4),
         parity::g16(h),
         {0, 3, 4}});
  }
  parity::hold(ctx, cases);
}

// The planes' ratio and update, for the steps made of separate passes; tolerances as the
// packed passes'.
TEST(CaptureTwins, PlaneRatioAndUpdateMatchTheirKernels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using parity::texture;
  constexpr auto R32 = Format::R32Float;
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    const float W = 2.0f * w + 11.0f, H = 3.0f * h + 4.0f, left = 7.0f, top = h + 1.0f;
    cases.push_back(
        {"cap_ratio" + size_name(w, h),
         "cap_ratio",
         {texture(R32, w, h, 1e-6f, 1.3f, w + 1, 23), texture(R32, w, h, -0.1f, 1.4f, w + 2, 29),
          texture(R32, w, h, -0.1f, 1.4f, w + 3, 31), Out{R32, w, h},
          parity::block(gpu::develop::CapRatioPrm{left, top, W, H, 0.3f * 0.01f, 2.0f})},
         parity::g16(w),
         parity::g16(h),
         {}});
    cases.push_back(
        {"cap_update" + size_name(w, h),
         "cap_update",
         {texture(R32, w, h, 1e-6f, 1.3f, w + 4, 23), texture(R32, w, h, 0.2f, 2.5f, w + 5, 29),
          texture(R32, w, h, 0.2f, 2.5f, w + 6, 31), Out{R32, w, h},
          parity::block(gpu::develop::CapUpdatePrm{left, top, W, H})},
         parity::g16(w),
         parity::g16(h),
         {}});
  }
  parity::hold(ctx, cases);
}

// The finish on the packed signal and on planes, each also with a signal all NaN. The square roots
// and divisions are correctly rounded on both: 1e-5 absolute and relative.
TEST(CaptureTwins, FinishMatchesTheKernel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  using parity::In;
  using parity::texture;
  constexpr auto RGBA = Format::Rgba32Float;
  constexpr auto R32 = Format::R32Float;
  const std::int32_t rl = radius(1.5f);
  struct Blend {
    const char* name;
    float noise, amount;
  };
  constexpr Blend BLENDS[] = {{"", 0.01f, 0.8f}, {" strong", 0.002f, 1.6f}};
  std::vector<parity::Case> cases;
  for (const auto& [w, h] : SIZES) {
    const std::uint32_t tw = packed(w);
    for (const auto& b : BLENDS) {
      const auto prm =
          parity::block(gpu::develop::CapFinishPrm{b.noise, b.amount, capture::CLAMP, 2.0f});
      for (const bool nan : {false, true}) {
        const std::string name = std::string(b.name) + (nan ? " NaN signal" : "") + size_name(w, h);
        const In obs = nan ? In{RGBA, tw, h, std::vector<float>(4 * tw * h, std::nanf(""))}
                           : texture(RGBA, tw, h, 1e-6f, 1.3f, w + 1, 53);
        const In plane = nan ? In{R32, w, h, std::vector<float>(w * h, std::nanf(""))}
                             : texture(R32, w, h, 1e-6f, 1.3f, w + 2, 53);
        cases.push_back({"cap_finish packed" + name,
                         "cap_finish",
                         {texture(RGBA, w, h, -0.1f, 1.5f, w + 3, 37), obs,
                          texture(RGBA, tw, h, 0.0f, 1.5f, w + 4, 41),
                          texture(RGBA, 2 * tw, h, 0.0f, 1.5f, w + 5, 43),
                          texture(RGBA, 2 * tw, h, 0.0f, 1.5f, w + 6), Out{RGBA, w, h}, prm,
                          weights(1.5f, 0.0f)},
                         parity::g16(tw),
                         groups_of(h, 2),
                         {1, 2, rl}});
        cases.push_back(
            {"cap_finish planes" + name,
             "cap_finish",
             {texture(RGBA, w, h, -0.1f, 1.5f, w + 7, 37), plane,
              texture(R32, w, h, 0.0f, 1.5f, w + 8, 41), texture(R32, w, h, 0.0f, 1.2f, w + 9, 43),
              texture(R32, w, h, 0.0f, 1.5f, w + 10, 47), Out{RGBA, w, h}, prm,
              weights(1.5f, 0.0f)},
             parity::g16(w),
             parity::g16(h),
             {0, 2, rl}});
      }
    }
  }
  parity::hold(ctx, cases);
}

}  // namespace
