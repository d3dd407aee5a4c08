#include "gpu/gather.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gpu/test_util.hpp"

namespace {

gpu::Texture upload_values(gpu::GpuContext& c, std::uint64_t w, std::uint64_t h, gpu::Format f,
                           std::span<const float> values, std::size_t channels) {
  auto t = gpu::new_texture(*c.device, w, h, f);
  c.device->write_texture(t.handle(), 0, 0, w, h, std::as_bytes(values), w * channels * 4);
  return t;
}

TEST(GatherPlane, StepAndCount) {
  struct Case {
    std::uint64_t n, step, count;
  };
  for (const Case c : {Case{199'999, 1, 199'999}, Case{400'000, 2, 200'000},
                       Case{1'000'001, 5, 200'001}, Case{0, 1, 0}}) {
    const auto l = gpu::gather_layout(c.n);
    EXPECT_EQ(l.step, c.step) << c.n;
    EXPECT_EQ(l.count, c.count) << c.n;
  }
}

// A plane of 1,000,001 pixels (9901 x 101) gives 200,001 samples, the last one pixel 1,000,000,
// the same as the CPU twin.
TEST(GatherPlane, GpuAgreesWithTheTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 9901, H = 101;
  std::vector<float> plane(W * H);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>(i);
  const auto tex = upload_values(*ctx, W, H, gpu::Format::R32Float, plane, 1);
  const auto got = gpu::gather_plane(ctx, tex);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 200'001u);
  EXPECT_EQ(got->back(), 1'000'000.0f);
  EXPECT_EQ(*got, gpu::gather_plane_cpu(plane));
}

// Reducing by a span of 10/3: opaque areas stay opaque, colour is the opacity-weighted mean,
// a transparent area gives 0 and alpha above 1 counts as 1; the GPU agrees with the twin.
TEST(Reduce, AreaWeightsAgreeWithTheTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t SW = 250, SH = 250, W = 75, H = 75;
  std::vector<raster::Rgba> src(SW * SH);
  for (std::uint64_t y = 0; y < SH; ++y)
    for (std::uint64_t x = 0; x < SW; ++x) {
      const float a = x < 100 ? 1.0f : x < 200 ? 0.5f : (y < 100 ? 0.0f : 2.0f);
      src[y * SW + x] = {static_cast<float>(x % 7) / 7.0f, 0.25f, static_cast<float>(y) / 250.0f,
                         a};
    }
  const auto tex = upload_values(*ctx, SW, SH, gpu::Format::Rgba32Float,
                                 std::span<const float>(&src[0][0], src.size() * 4), 4);
  const auto got = gpu::reduce(ctx, W, H, tex);
  ASSERT_TRUE(got);
  const auto want = gpu::reduce_cpu(src, SW, SH, W, H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x)
      for (std::size_t k = 0; k < 4; ++k)
        ASSERT_NEAR(got->get(x, y)[k], want[y * W + x][k], 2e-5f) << x << "," << y << "," << k;
  EXPECT_NEAR(got->get(0, 0)[3], 1.0f, 1e-5f);
  EXPECT_NEAR(got->get(40, 0)[3], 0.5f, 1e-5f);   // columns 133..136: all at alpha 0.5
  EXPECT_NEAR(got->get(40, 0)[1], 0.25f, 1e-5f);  // the source colour
  EXPECT_EQ(got->get(70, 0)[3], 0.0f);            // transparent: colour 0, alpha 0
  EXPECT_EQ(got->get(70, 0)[0], 0.0f);
  EXPECT_NEAR(got->get(70, 70)[3], 1.0f, 1e-5f);  // alpha 2 counts as 1
}

// 1000 -> 300: the span is 10/3 stored as a float; the first output pixel covers source
// columns 0 to 3, the fourth weighted one third, and an opaque source gives alpha 1.
TEST(Reduce, TwinSpansOfAThousandToThreeHundred) {
  std::vector<raster::Rgba> src(1000 * 4, raster::Rgba{0, 0, 0, 1});
  for (std::uint64_t y = 0; y < 4; ++y) src[y * 1000 + 3] = {1, 0, 0, 1};
  const auto out = gpu::reduce_cpu(src, 1000, 4, 300, 1);
  const float span = static_cast<float>(1000.0 / 300.0);
  EXPECT_NEAR(out[0][0], (span - 3.0f) / span, 1e-5f);
  for (const auto& p : out) EXPECT_NEAR(p[3], 1.0f, 1e-5f);
}

}  // namespace
