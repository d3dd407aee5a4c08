// The black-and-white model on the GPU: its cache, made once per key and context, and the "bw"
// kernel against the CPU reading and application of the same model.
#include <gtest/gtest.h>

#include "gpu/release.hpp"

#include <random>

#include "develop/mod.hpp"
#include "gpu/develop/bw_model.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"

namespace {

TEST(ModelCache, KeepsThreeMostRecentPerContext) {
  gpu::hal::AdapterInfo info;
  // The contexts get no device and serve only as two identities, so this test needs no GPU.
  const auto one = gpu::GpuContext::make(nullptr, info, false);
  const auto two = gpu::GpuContext::make(nullptr, info, false);
  bw::ModelCache cache;
  const auto model = [](const gpu::ContextRef& c) {
    auto m = std::make_shared<bw::BwModel>();
    m->context = c;
    return m;
  };
  // Holds a reference to each model made on the first context, key k at index k - 1, so lookups
  // can be compared by pointer even after the cache has dropped an entry.
  std::vector<bw::ModelRef> made;
  for (std::uint64_t k = 1; k <= 4; ++k) {
    made.push_back(model(one));
    cache.insert(k, made.back());
  }
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.find(1, one), nullptr);  // the oldest went
  EXPECT_EQ(cache.find(4, one), made[3]);
  EXPECT_EQ(cache.find(2, one), made[1]);
  EXPECT_EQ(cache.find(4, two), nullptr);  // made on another context
  cache.insert(4, model(two));
  EXPECT_NE(cache.find(4, two), nullptr);
  EXPECT_EQ(cache.find(4, one), made[3]);
  // The three places are shared by both contexts. After four inserts keys 2, 3 and 4 remain, and
  // the second context's key 4 pushes out key 2. Key 2 was looked up just before and still goes,
  // so entries leave in order of insertion, not of last use.
  EXPECT_EQ(cache.find(2, one), nullptr);
}

TEST(FrameModel, NoneWithoutBwOrWithAScan) {
  int reduced = 0;
  const bw::ReduceFrame reduce = [&]() -> std::expected<bw::ReducedFrame, gpu::GpuError> {
    // Counts the calls, so the 0 expected at the end shows that both cases are decided before a
    // frame is reduced.
    ++reduced;
    return std::unexpected(gpu::GpuError::Failed);
  };
  develop::Develop d;
  auto r = bw::frame_model(d, 1, reduce);
  // Having no model is a success that holds null, which a caller must tell apart from an error.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, nullptr);
  d.bw = bw::Bw{};
  d.scan = true;
  r = bw::frame_model(d, 1, reduce);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(reduced, 0);
}

TEST(BwModelGpu, SameKeyTwiceSharesOneModel) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // The cache is shared beyond this test: a model left under key 77 would be found at once and
  // reduced would stay 0.
  bw::model_cache().clear();
  int reduced = 0;
  const bw::ReduceFrame reduce = [&]() -> std::expected<bw::ReducedFrame, gpu::GpuError> {
    ++reduced;
    bw::ReducedFrame f;
    f.width = 16;
    f.height = 12;
    auto px = std::make_shared<std::vector<color::Rgb>>(16 * 12);
    for (std::size_t i = 0; i < px->size(); ++i)
      (*px)[i] = {0.1f + 0.003f * static_cast<float>(i % 16), 0.2f,
                  0.05f + 0.01f * static_cast<float>(i / 16)};
    f.pixels = px;
    return f;
  };
  develop::Develop d;
  d.bw = bw::Bw{};
  const auto first = bw::frame_model(d, 77, reduce);
  ASSERT_TRUE(first.has_value());
  ASSERT_NE(*first, nullptr);
  EXPECT_EQ((*first)->width, 16u);
  EXPECT_TRUE((*first)->made_on(ctx));
  const auto second = bw::frame_model(d, 77, reduce);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(reduced, 1);
  // Settings and pixels are unchanged, so the new key alone calls for a second reduction and a
  // second model.
  EXPECT_NE(*bw::frame_model(d, 78, reduce), *first);
  EXPECT_EQ(reduced, 2);
  // Releasing the caches at rest lets the models go with the rest.
  gpu::release_caches();
  EXPECT_EQ(bw::model_cache().size(), 0u);
  bw::model_cache().clear();
}

TEST(BwModelGpu, KernelMatchesTheCpuReading) {
  GPU_CONTEXT_OR_SKIP(ctx);
  std::mt19937 rng(5);
  // The range goes below 0 and above 1, so the kernel must agree with the CPU on negative and
  // over-bright values too, not just on ordinary colours.
  std::uniform_real_distribution<float> u(-0.5f, 1.5f);
  bw::ModelPlane plane;
  plane.width = 5;
  plane.height = 4;
  plane.texels.resize(20);
  for (auto& t : plane.texels) t = {u(rng), u(rng), u(rng), 0.1f * u(rng)};
  const auto model = bw::upload_model(ctx, plane);

  // The 12 x 9 image is a part of a 20 x 15 frame, starting at (3, 2). The model spans the whole
  // frame, so a kernel that ignored the offset or took the part's size for the frame's would read
  // other texels than bw::at.
  const std::uint64_t w = 12, h = 9, x0 = 3, y0 = 2, W = 20, H = 15;
  std::vector<color::Rgb> px(w * h);
  for (auto& c : px) c = {u(rng), u(rng), u(rng)};
  px[0] = {0.0f, 0.0f, 0.0f};
  px[1] = {-0.2f, -0.1f, 0.0f};
  const auto src = gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float);
  gpu::upload_rgba(*ctx, src, px);
  const auto dst = gpu::new_texture(*ctx->device, w, h, gpu::Format::Rgba32Float);
  const gpu::develop::BwPrm prm = {static_cast<float>(x0), static_cast<float>(y0),
                                   static_cast<float>(W), static_cast<float>(H)};
  {
    gpu::Batch batch(ctx);
    const std::array<gpu::Binding, 4> b = {gpu::read(src), gpu::read(model->texture),
                                           gpu::write(dst),
                                           gpu::buffer(gpu::params_buffer(*ctx, prm))};
    // Rounds up to whole groups of 16: 12 and 9 pixels give one group each, where plain division
    // would give none.
    gpu::run(batch, "bw", b, static_cast<std::uint32_t>((w + 15) / 16),
             static_cast<std::uint32_t>((h + 15) / 16));
    batch.submit();
  }
  ctx->wait_idle();
  const auto out = gpu::read_back(*ctx, dst, 0, h, 0, w);
  ASSERT_TRUE(out.has_value());
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const auto& c = px[y * w + x];
      const float want = bw::apply(bw::at(plane, x, y, x0, y0, W, H), c);
      const auto& got = (*out)[y * w + x];
      // The tolerance has a fixed and a relative part: 1e-4 near black, 3e-4 for a value of 2.
      EXPECT_NEAR(got[0], want, 1e-4f + 1e-4f * std::fabs(want)) << x << "," << y;
      // The grey is one value written to three channels, so these must be equal exactly, without a
      // tolerance.
      EXPECT_EQ(got[0], got[1]);
      EXPECT_EQ(got[0], got[2]);
    }
}

}  // namespace
