// The capture-sharpening kernels' twins against the kernels.
#include <gtest/gtest.h>

// filters.hpp first: the stage's header uses the stages' types without including them.
#include "gpu/develop/filters.hpp"
//
#include "gpu/develop/capture_stage.hpp"
#include "gpu/native/parity.hpp"

namespace {

using gpu::Format;
using parity::Out;

// Frame sizes in pixels: one texel, odd sizes no multiple of a workgroup (nor of a packed
// texel), one wider than a run of texels, and a typical band.
constexpr std::pair<std::uint32_t, std::uint32_t> SIZES[] = {
    {1u, 1u}, {37u, 21u}, {150u, 40u}, {301u, 7u}};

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

}  // namespace
