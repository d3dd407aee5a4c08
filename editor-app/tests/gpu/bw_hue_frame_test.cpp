// The colours the black-and-white mixer sees on the photo are the very input of the frame's
// black-and-white model: the same brush references and haze model, so the dehazed colours the
// conversion works on, and one reduced develop in the cache for both.
#include <gtest/gtest.h>

#include <vector>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "bw/mod.hpp"
#include "gpu/develop/framemap.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/hazeframe.hpp"
#include "gpu/develop/reducedbw.hpp"
#include "panels/bwui/types.hpp"
#include "raw/decoded.hpp"

namespace {

// A hazy scene: colour cells veiled by a bright air light that thins towards the bottom.
raw::Decoded hazy_photo(std::uint64_t w, std::uint64_t h) {
  raw::Decoded d;
  raw::Samples16 s;
  s.scale = 1.0f / 65535.0f;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const float t = 0.05f + 0.9f * static_cast<float>(y) / static_cast<float>(h - 1);
      std::array<float, 3> j{0.2f, 0.35f, 0.5f};
      j[(x / 5 + y / 4) % 3] = 0.02f;
      const std::array<float, 3> air{0.8f, 0.85f, 0.9f};
      std::array<std::uint16_t, 3> v{};
      for (int c = 0; c < 3; ++c)
        v[c] = static_cast<std::uint16_t>((j[c] * t + air[c] * (1.0f - t)) * 65535.0f);
      s.values.push_back(v);
    }
  d.samples = std::move(s);
  d.width = w;
  d.height = h;
  d.generation = 4242;
  return d;
}

TEST(BwHueFrameGpu, WithDehazeTheFrameIsTheBlackAndWhiteModelsInput) {
  GPU_CONTEXT_OR_SKIP(ctx);
  gpu::develop::clear_reduced_bw();
  const raw::Decoded photo = hazy_photo(96, 64);
  develop::Develop d;
  d.dehaze = 50.0f;
  d.bw = bw::kind_settings(bw::BwKind::Classic);
  const auto frame = bwui::gpu_hue_frame(d, photo);
  ASSERT_TRUE(frame);

  // What the frame's black-and-white model fits on: the reduced develop with the haze model.
  const raw::RawImage raw = photo.view();
  const auto analysis = gpu::develop::RawAnalysis::from_decoded(photo);
  const auto shot = gpu::develop::shot_from(photo.shot);
  auto refs = gpu::develop::sample_brush_refs(raw, analysis, shot, d);
  ASSERT_TRUE(refs);
  auto haze = gpu::develop::haze_frame(raw, analysis, shot, d, refs->get());
  ASSERT_TRUE(haze);
  ASSERT_TRUE(*haze) << "dehaze 50 makes a haze model";
  auto model_input = gpu::develop::reduced_to_bw(raw, analysis, shot, d, {}, &(*haze)->model);
  ASSERT_TRUE(model_input);
  ASSERT_EQ(frame->width, model_input->width);
  ASSERT_EQ(frame->height, model_input->height);
  ASSERT_EQ(frame->pixels.size(), model_input->pixels->size());
  for (std::size_t i = 0; i < frame->pixels.size(); ++i)
    ASSERT_EQ(frame->pixels[i], (*model_input->pixels)[i]) << i;
  // One entry served both: asking again without the haze model is another develop.
  auto undehazed = gpu::develop::reduced_to_bw(raw, analysis, shot, d, {}, nullptr);
  ASSERT_TRUE(undehazed);
  EXPECT_NE(undehazed->pixels.get(), model_input->pixels.get());
  auto again = gpu::develop::reduced_to_bw(raw, analysis, shot, d, {}, &(*haze)->model);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->pixels.get(), model_input->pixels.get());
}

}  // namespace
