// The haze frame and the reduced develop up to black and white on the GPU: what they make,
// what their caches answer, and what their keys leave out.
#include "gpu/develop/hazeframe.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "gpu/develop/reducedbw.hpp"
#include "gpu/test_util.hpp"

namespace {

using gpu::transfer::Rgb;

std::vector<Rgb> hazy(std::size_t w, std::size_t h) {
  std::vector<Rgb> px(w * h);
  const Rgb air{0.8f, 0.85f, 0.9f};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const float t = 0.05f + 0.9f * static_cast<float>(y) / static_cast<float>(h - 1);
      Rgb j{0.2f, 0.35f, 0.5f};
      j[(x / 5 + y / 4) % 3] = 0.02f;
      for (int c = 0; c < 3; ++c) px[y * w + x][c] = j[c] * t + air[c] * (1.0f - t);
    }
  return px;
}

TEST(HazeFrameGpu, MadeOnceThenFromTheCache) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::develop::clear_haze_frames();
  const gpu::develop::Size size{48, 32};
  const auto px = hazy(size.width, size.height);
  develop::Develop d;
  d.dehaze = 30.0f;
  const gpu::develop::Shot shot;
  const gpu::develop::RawAnalysis analysis;
  auto first = gpu::develop::haze_frame_of(px, size, 11, shot, d, analysis);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->planes.size(), 5u);
  EXPECT_EQ((*first)->model.width, 48u);
  EXPECT_EQ((*first)->planes[0].width, 48u);
  d.dehaze = 60.0f;  // the caller's key leaves dehaze out: the same model
  auto again = gpu::develop::haze_frame_of(px, size, 11, shot, d, analysis);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), first->get());
  // No dehaze and no mask asking for it: no model and no GPU work.
  d.dehaze = 0.0f;
  auto none = gpu::develop::haze_frame_of(px, size, 12, shot, d, analysis);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(*none);
}

TEST(ReducedBwGpu, CacheSharesListsAcrossLaterControls) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::develop::clear_reduced_bw();
  const gpu::develop::ReducedBwSource src{5, 40, 30};
  const auto px = hazy(40, 30);
  const gpu::develop::Shot shot;
  const gpu::develop::RawAnalysis analysis;
  develop::Develop d;
  auto a = gpu::develop::reduced_to_bw(px, src, shot, d, analysis, nullptr);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->width, 40u);
  EXPECT_EQ(a->pixels->size(), 40u * 30u);
  d.whites = 30.0f;
  d.texture = -20.0f;
  auto b = gpu::develop::reduced_to_bw(px, src, shot, d, analysis, nullptr);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->pixels.get(), a->pixels.get());
  d.exposure = 1.0f;
  auto c = gpu::develop::reduced_to_bw(px, src, shot, d, analysis, nullptr);
  ASSERT_TRUE(c.has_value());
  EXPECT_NE(c->pixels.get(), a->pixels.get());
  // Handing in a haze model changes the key even at dehaze 0, with the same pixels.
  const auto model = haze::Model::estimate(px, 40, 30);
  ASSERT_TRUE(model);
  develop::Develop plain;
  auto with = gpu::develop::reduced_to_bw(px, src, shot, plain, analysis, &*model);
  ASSERT_TRUE(with.has_value());
  EXPECT_NE(with->pixels.get(), a->pixels.get());
  EXPECT_EQ(*with->pixels, *a->pixels);
}

}  // namespace
