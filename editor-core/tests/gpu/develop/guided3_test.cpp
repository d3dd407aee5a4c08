// The guided filter of three inputs under one guide: its three model kernels (column pass over
// both packs' row sums, column scan after a row pass, and from both means) against the CPU twin.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/develop/planes.hpp"

namespace {

using dev_test::download;
using dev_test::GpuRun;
using dev_test::max_diff;
using dev_test::noise;
using dev_test::Plane;
using dev_test::square_mean;
using dev_test::upload;
using gpu::Format;

// Checks three GPU kernels that turn box means into the linear models of a guided filter, using
// the same sums worked out on the CPU. Noise fills two four-channel packs, square_mean gives their
// means, and models turns those means into the wanted numbers. The kernels start from different
// stages of the same data: row sums of both packs, row sums of one pack beside the finished mean
// of the other, or both finished means. In each case the passes are recorded in a batch, and the
// textures are downloaded only after submit has succeeded.
struct Packs {
  Plane ta, tb;
};

// ta = (i, i i, p0, p1), tb = (p2, i p0, i p1, i p2).
Packs packs(std::uint64_t w, std::uint64_t h) {
  const Plane i = noise(w, h, 1, 3, 0.0f, 1.0f);
  const Plane p = noise(w, h, 3, 4, -0.5f, 0.5f);
  // Both planes get their full w x h x 4 floats here, because the loop below writes by index and
  // does not grow them.
  Packs k{{w, h, 4, std::vector<float>(w * h * 4)}, {w, h, 4, std::vector<float>(w * h * 4)}};
  for (std::size_t n = 0; n < w * h; ++n) {
    // The three inputs are interleaved, so pixel n starts at 3n in p but at 4n in each pack.
    const float g = i.v[n], p0 = p.v[3 * n], p1 = p.v[3 * n + 1], p2 = p.v[3 * n + 2];
    k.ta.v[4 * n] = g;
    k.ta.v[4 * n + 1] = g * g;
    k.ta.v[4 * n + 2] = p0;
    k.ta.v[4 * n + 3] = p1;
    k.tb.v[4 * n] = p2;
    k.tb.v[4 * n + 1] = g * p0;
    k.tb.v[4 * n + 2] = g * p1;
    k.tb.v[4 * n + 3] = g * p2;
  }
  return k;
}

// The models (a0, b0, a1, b1) and (a2, b2, 0, 0) from the two means.
std::pair<std::vector<float>, std::vector<float>> models(const Plane& u, const Plane& v,
                                                         float eps) {
  // The lists start at zero and the loop leaves channels 2 and 3 of ob alone. The last comparison
  // of the test covers all four channels and so relies on those zeros.
  std::vector<float> oa(u.v.size()), ob(u.v.size());
  for (std::size_t n = 0; n < u.w * u.h; ++n) {
    const float* a = &u.v[4 * n];
    const float* b = &v.v[4 * n];
    // The mean of the square less the square of the mean is the guide's variance, and eps keeps
    // the divisor above zero where the guide is flat. With mean 0.5, mean square 0.29 and eps 0.01
    // it is 0.29 - 0.25 + 0.01 = 0.05, so a covariance of 0.02 gives a slope of 0.4.
    const float var = a[1] - a[0] * a[0] + eps;
    const float a0 = (b[1] - a[0] * a[2]) / var, a1 = (b[2] - a[0] * a[3]) / var;
    const float a2 = (b[3] - a[0] * b[0]) / var;
    oa[4 * n] = a0;
    // The offset makes the line pass through both means: slope times guide mean plus offset gives
    // back the input's mean.
    oa[4 * n + 1] = a[2] - a0 * a[0];
    oa[4 * n + 2] = a1;
    oa[4 * n + 3] = a[3] - a1 * a[0];
    ob[4 * n] = a2;
    ob[4 * n + 1] = b[0] - a2 * a[0];
  }
  return {oa, ob};
}

// Drops channels 2 and 3 of each pixel so that the list lines up with a two-channel download. The
// length must be a multiple of four.
std::vector<float> first_two(const std::vector<float>& v4) {
  std::vector<float> out;
  for (std::size_t n = 0; n < v4.size(); n += 4) {
    out.push_back(v4[n]);
    out.push_back(v4[n + 1]);
  }
  return out;
}

TEST(Guided3, ModelKernelsMatchTheirTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::uint64_t w = 45, h = 37;
  const float eps = 0.01f;
  const Packs k = packs(w, h);
  // Radii 1 and 8 take the first branch, 8 being its upper limit, and 12 takes the scan.
  for (const std::uint32_t r : {1u, 8u, 12u}) {
    const Plane ma = square_mean(k.ta, r);
    const Plane mb = square_mean(k.tb, r);
    const auto [want_a, want_b] = models(ma, mb, eps);
    GpuRun run(ctx, w, h);
    auto tma = upload(*ctx, w, h, Format::Rgba32Float, ma.v);
    auto ttb = upload(*ctx, w, h, Format::Rgba32Float, k.tb.v);
    auto oa = gpu::new_texture(*ctx->device, w, h, Format::Rgba32Float);
    auto ob = gpu::new_texture(*ctx->device, w, h, Format::Rg32Float);
    const auto prm = gpu::buffer(
        gpu::params_buffer(*ctx, gpu::GuidedSelfPrm{static_cast<float>(w), static_cast<float>(h),
                                                    static_cast<float>(r), eps}));
    auto rows = gpu::new_texture(*ctx->device, w, h, Format::Rgba32Float);
    if (r <= 8) {
      // The column pass over the row sums of both packs.
      auto tta = upload(*ctx, w, h, Format::Rgba32Float, k.ta.v);
      auto rows_b = gpu::new_texture(*ctx->device, w, h, Format::Rgba32Float);
      gpu::box_rows(run.batch, "box4_2d", tta, rows, r);
      gpu::box_rows(run.batch, "box4_2d", ttb, rows_b, r);
      const gpu::Binding b[] = {gpu::read(rows), gpu::read(rows_b), gpu::write(oa), gpu::write(ob),
                                prm};
      gpu::box_columns(run.batch, "g3_box2d", b, w, h);
    } else {
      // Only the second pack goes through the row pass here. The first one enters the kernel as
      // the finished mean tma, which the other branch does not read.
      gpu::box_pass(run.batch, run.lists, "box4_h", ttb, rows, r, true);
      const gpu::Binding b[] = {gpu::read(rows), gpu::read(tma), gpu::write(oa), gpu::write(ob),
                                prm};
      // The group count is rounded up, so 37 rows give (37 + 255) / 256 = 1 group along a column,
      // repeated for each of the 45 columns.
      gpu::run(run.batch, "g3_scan_v", b, static_cast<std::uint32_t>((h + 255) / 256),
               static_cast<std::uint32_t>(w));
    }
    ASSERT_TRUE(run.submit());
    EXPECT_LT(max_diff(download(*ctx, oa), want_a), 1e-3f) << r;
    EXPECT_LT(max_diff(download(*ctx, ob), first_two(want_b)), 1e-3f) << r;
  }
  // From both means, at any radius.
  const Plane ma = square_mean(k.ta, 3), mb = square_mean(k.tb, 3);
  const auto [want_a, want_b] = models(ma, mb, eps);
  GpuRun run(ctx, w, h);
  auto tma = upload(*ctx, w, h, Format::Rgba32Float, ma.v);
  auto tmb = upload(*ctx, w, h, Format::Rgba32Float, mb.v);
  auto oa = gpu::new_texture(*ctx->device, w, h, Format::Rgba32Float);
  // Four channels here, unlike the two-channel target in the loop, so want_b is compared whole.
  auto ob = gpu::new_texture(*ctx->device, w, h, Format::Rgba32Float);
  const gpu::Binding b[] = {gpu::read(tma), gpu::read(tmb), gpu::write(oa), gpu::write(ob),
                            gpu::buffer(gpu::params_buffer(*ctx, gpu::EpsPrm{eps}))};
  // Rounding up gives 3 by 3 groups for 45 x 37; plain division would give 2 by 2 and leave the
  // right and bottom edges out.
  gpu::run(run.batch, "guided3_ab", b, (w + 15) / 16, (h + 15) / 16);
  ASSERT_TRUE(run.submit());
  EXPECT_LT(max_diff(download(*ctx, oa), want_a), 1e-4f);
  EXPECT_LT(max_diff(download(*ctx, ob), want_b), 1e-4f);
}

}  // namespace
