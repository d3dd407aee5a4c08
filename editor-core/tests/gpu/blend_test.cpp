// The compositing kernels against their CPU twin (blend.cpp) on small textures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "blend.hpp"
#include "gpu/composite_passes.hpp"
#include "gpu/params_composite.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"

namespace {

// Draws seeded random pixels, runs the compositing kernels on them as float textures and compares
// each channel read back with the value worked out on the CPU for the same pixels. Uploads,
// bindings, submission and read-back sit inside one gpu::guarded call per run, and the batch has
// to be submitted before the output is read. Pixels travel as row-major vectors of W * H entries,
// so one index means the same pixel in the inputs, the output and the expected values.
constexpr std::uint64_t W = 32, H = 32;
// GPU division and square root are not correctly rounded; colours may differ by a few ulps.
constexpr float BLEND_TOLERANCE = 2e-5f;

using Px = std::vector<raster::Rgba>;

// Flattens the pixels to tightly packed rows. An R32Float texture takes the first channel alone,
// 32 * 4 = 128 bytes a row; any other format is written as four floats a pixel, 32 * 16 = 512
// bytes a row, so f has to be one of these two float layouts.
gpu::Texture upload(gpu::GpuContext& c, const Px& px, gpu::Format f = gpu::Format::Rgba32Float) {
  auto t = gpu::new_texture(*c.device, W, H, f);
  std::vector<float> flat;
  for (const auto& p : px) {
    if (f == gpu::Format::R32Float)
      flat.push_back(p[0]);
    else
      flat.insert(flat.end(), p.begin(), p.end());
  }
  c.device->write_texture(t.handle(), 0, 0, W, H, std::as_bytes(std::span(flat)),
                          W * (f == gpu::Format::R32Float ? 4 : 16));
  return t;
}

// The win record of a part at the origin of a W x H document, backdrop read from `dst`.
std::shared_ptr<gpu::hal::Buffer> win(gpu::GpuContext& c, int backdrop_kind) {
  return gpu::composite::win_buffer(c, 0, 0, W, H, backdrop_kind, 0, 0);
}

// Values with the formulas' edges (0, 0.5, 1) among random ones.
Px pixels(unsigned seed) {
  // The seed fixes the engine's sequence; the tests give backdrop, source and mask different seeds
  // so that their values differ.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float edges[] = {0.0f, 0.5f, 1.0f};
  Px px(W * H);
  // Every seventh pixel takes edge values, shifted by seed and channel. With seed 1 pixel 0 is
  // (0.5, 1, 0, 0.5), with seed 2 it is (1, 0, 0.5, 1), so a backdrop and a source with
  // neighbouring seeds meet at different edges.
  for (std::size_t i = 0; i < px.size(); ++i)
    for (int k = 0; k < 4; ++k) px[i][k] = (i % 7 == 0) ? edges[(i / 7 + k + seed) % 3] : u(rng);
  return px;
}

// One cmp_over pass over dst, src and the optional mask and alpha plane.
Px run_over(const gpu::ContextRef& c, const Px& dst, const Px& src, gpu::OverPrm o,
            const Px* mask = nullptr, int backdrop_kind = 1) {
  // The work runs on c2, the context that guarded hands to the lambda.
  auto r = gpu::guarded<Px>([&](const gpu::ContextRef& c2) -> std::expected<Px, gpu::GpuError> {
    auto d = upload(*c2, dst), s = upload(*c2, src);
    // Without a mask an all-zero plane is bound. That fits runs whose flags ask for no coverage: a
    // kernel that read it anyway would lose the source and miss the expected colours.
    auto m = mask ? upload(*c2, *mask, gpu::Format::R32Float)
                  : upload(*c2, Px(W * H), gpu::Format::R32Float);
    const auto& ph = c2->placeholders();
    auto out = gpu::new_texture(*c2->device, W, H, gpu::Format::Rgba32Float);
    gpu::Batch b(c2);
    // The order is the kernel's slot order: backdrop, source, mask, two placeholders, alpha plane,
    // output, parameters, window. One texture fills both the mask and the alpha plane slot, and
    // the flags in o say which of them counts.
    const std::vector<gpu::Binding> bindings = {gpu::read(d),
                                                gpu::read(s),
                                                gpu::read(m),
                                                gpu::read(ph.first),
                                                gpu::read(ph.second),
                                                gpu::read(m),
                                                gpu::write(out),
                                                gpu::buffer(gpu::params_buffer(*c2, o)),
                                                gpu::buffer(win(*c2, backdrop_kind))};
    gpu::run(b, "cmp_over", bindings, 2, 2);
    b.submit();
    return gpu::transfer::read_back_region(*c2, out, 0, H, 0, W);
  });
  EXPECT_TRUE(r);
  (void)c;
  // A failed run is recorded as a test failure and gives an empty vector.
  return r ? *r : Px{};
}

// Counts the channels further apart than tol and describes the first three, so a wrong kernel does
// not flood the log. The negated <= makes a NaN count as a mismatch, which a plain > would let
// through. A tol of 0 asks for equality.
int mismatches(const Px& got, const Px& want, float tol) {
  int bad = 0;
  for (std::size_t i = 0; i < want.size(); ++i)
    for (int k = 0; k < 4; ++k)
      if (!(std::fabs(got[i][k] - want[i][k]) <= tol)) {
        if (bad++ < 3)
          ADD_FAILURE() << "pixel " << i << " channel " << k << ": " << got[i][k] << " vs "
                        << want[i][k];
      }
  return bad;
}

TEST(BlendGpu, EveryModeMatchesTheCpuTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Px dst = pixels(1), src = pixels(2);
  // Mode 26 is included, so 27 modes run over the same two sets of pixels.
  for (int mode = 0; mode <= 26; ++mode) {
    const Px got = run_over(ctx, dst, src, {mode, 0.8f, 0});
    // An empty result stops the test here, before it is indexed.
    ASSERT_EQ(got.size(), W * H);
    Px want(W * H);
    for (std::size_t i = 0; i < want.size(); ++i)
      want[i] = blend::composite(dst[i], src[i], std::uint8_t(mode), 0.8f);
    EXPECT_EQ(mismatches(got, want, BLEND_TOLERANCE), 0) << "mode " << mode;
  }
}

TEST(BlendGpu, MaskCoverageAndTransparentBackdrop) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Px dst = pixels(3), src = pixels(4), mask = pixels(5);
  // Coverage multiplies the opacity: where the mask's first channel is 0.5, the source goes in at
  // 0.6 * 0.5 = 0.3.
  const Px got = run_over(ctx, dst, src, {2, 0.6f, gpu::COVER_OWN_MASK}, &mask);
  Px want(W * H);
  for (std::size_t i = 0; i < want.size(); ++i)
    want[i] = blend::composite(dst[i], src[i], 2, 0.6f * mask[i][0]);
  EXPECT_EQ(mismatches(got, want, BLEND_TOLERANCE), 0);
  // Backdrop kind 0 reads nothing: the source alone, alpha scaled.
  const Px alone = run_over(ctx, dst, src, {7, 0.5f, 0}, nullptr, 0);
  for (std::size_t i = 0; i < want.size(); ++i)
    want[i] = blend::composite({0, 0, 0, 0}, src[i], 7, 0.5f);
  // Halving the alpha needs no rounding in binary floating point, so this comparison can ask for
  // an exact match.
  EXPECT_EQ(mismatches(alone, want, 0.0f), 0);
}

TEST(BlendGpu, PassThroughAtHalfOpacityIsThePremultipliedMix) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Px dst = pixels(6), src = pixels(7);
  // Mode 13 is passed, yet the expected value takes no mode: under the pass-through flag the
  // result depends on the two pixels and the opacity alone.
  const Px got = run_over(ctx, dst, src, {13, 0.5f, gpu::OVER_PASS_THROUGH});
  Px want(W * H);
  for (std::size_t i = 0; i < want.size(); ++i)
    want[i] = blend::mix_premultiplied(dst[i], src[i], 0.5f);
  EXPECT_EQ(mismatches(got, want, BLEND_TOLERANCE), 0);
}

TEST(BlendGpu, KLaneIsWhiteWithoutAKPlane) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Px px = pixels(8), k = pixels(9);
  // The K texture is bound in both rounds, so has_k alone has to decide whether it shows.
  for (std::uint32_t has_k : {0u, 1u}) {
    auto r = gpu::guarded<Px>([&](const gpu::ContextRef& c) -> std::expected<Px, gpu::GpuError> {
      auto p = upload(*c, px), kp = upload(*c, k);
      auto out = gpu::new_texture(*c->device, W, H, gpu::Format::Rgba32Float);
      gpu::Batch b(c);
      const std::vector<gpu::Binding> bindings = {
          gpu::read(p), gpu::read(kp), gpu::write(out),
          gpu::buffer(gpu::params_buffer(*c, gpu::KlanePrm{has_k})), gpu::buffer(win(*c, 1))};
      gpu::run(b, "cmp_klane", bindings, 2, 2);
      b.submit();
      return gpu::transfer::read_back_region(*c, out, 0, H, 0, W);
    });
    ASSERT_TRUE(r);
    for (std::size_t i = 0; i < px.size(); ++i) {
      // Values are copied and not computed, so the comparison is exact. The plane's other channels
      // hold different numbers, which exposes a kernel reading the wrong one; alpha comes from the
      // pixels, not from the plane.
      const float v = has_k != 0 ? k[i][0] : 1.0f;
      ASSERT_EQ((*r)[i], (raster::Rgba{v, v, v, px[i][3]})) << i;
    }
  }
}

// A clipping base split by cmp_clip, then put back with its alpha plane: the base over the
// backdrop with its alpha times its mask.
TEST(BlendGpu, ClipBaseWithItsMaskGoesBackThroughTheAlphaPlane) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Px dst = pixels(10), base = pixels(11), mask = pixels(12);
  auto r = gpu::guarded<Px>([&](const gpu::ContextRef& c) -> std::expected<Px, gpu::GpuError> {
    auto d = upload(*c, dst), s = upload(*c, base), m = upload(*c, mask, gpu::Format::R32Float);
    auto buf = gpu::new_texture(*c->device, W, H, gpu::Format::Rgba32Float);
    auto alpha = gpu::new_texture(*c->device, W, H, gpu::Format::R32Float);
    auto out = gpu::new_texture(*c->device, W, H, gpu::Format::Rgba32Float);
    const auto& ph = c->placeholders();
    gpu::Batch b(c);
    const gpu::ClipPrm clip_prm{gpu::CLIP_BASE_MASK};
    const std::vector<gpu::Binding> clip = {gpu::read(s),
                                            gpu::read(m),
                                            gpu::write(buf),
                                            gpu::write(alpha),
                                            gpu::buffer(gpu::params_buffer(*c, clip_prm)),
                                            gpu::buffer(win(*c, 1))};
    // Both passes share one batch, with cmp_clip first because cmp_over reads the buf and alpha
    // that it writes.
    gpu::run(b, "cmp_clip", clip, 2, 2);
    const gpu::OverPrm over_prm{12, 0.9f, gpu::OVER_ALPHA_PLANE};
    // The mask slot holds a placeholder: the mask already went into the alpha plane during the
    // split, and applying it again would count it twice.
    const std::vector<gpu::Binding> over = {
        gpu::read(d),           gpu::read(buf),
        gpu::read(ph.first),    gpu::read(ph.second),
        gpu::read(ph.second),   gpu::read(alpha),
        gpu::write(out),        gpu::buffer(gpu::params_buffer(*c, over_prm)),
        gpu::buffer(win(*c, 1))};
    gpu::run(b, "cmp_over", over, 2, 2);
    b.submit();
    return gpu::transfer::read_back_region(*c, out, 0, H, 0, W);
  });
  ASSERT_TRUE(r);
  Px want(W * H);
  for (std::size_t i = 0; i < want.size(); ++i) {
    raster::Rgba s = base[i];
    // A base alpha of 0.8 under a mask of 0.5 enters the blend as 0.4; the opacity of 0.9 is
    // handed over separately.
    s[3] *= mask[i][0];
    want[i] = blend::composite(dst[i], s, 12, 0.9f);
  }
  EXPECT_EQ(mismatches(*r, want, BLEND_TOLERANCE), 0);
}

}  // namespace
