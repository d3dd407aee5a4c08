// The dehaze and black-and-white steps against their CPU twins (haze::apply at haze::at, and the
// B&W rule), on small frames, whole and in bands.
#include "gpu/develop/dehaze.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "gpu/develop/bw_model.hpp"
#include "gpu/develop/planes.hpp"

namespace {

using dev_test::download;
using dev_test::GpuRun;
using dev_test::max_diff;
using dev_test::upload;
using gpu::Format;
using haze::Rgb;

// A model of mw x mh samples with mild, varied maps: rows near the identity with an offset, a
// held haze between 0 and 1, a bluish air.
haze::Model synthetic_model(std::size_t mw, std::size_t mh, unsigned seed) {
  // The seed fixes the whole model. The draws come from one generator in a set order, and braced
  // lists are evaluated left to right, so adding or reordering a draw changes each value after it
  // and gives the tests other data.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  haze::Model m;
  m.width = mw;
  m.height = mh;
  for (std::size_t i = 0; i < mw * mh; ++i) {
    m.row0.push_back(
        {1.3f + 0.2f * u(rng), 0.05f * u(rng), 0.05f * u(rng), -0.1f + 0.05f * u(rng)});
    m.row1.push_back(
        {0.05f * u(rng), 1.3f + 0.2f * u(rng), 0.05f * u(rng), -0.1f + 0.05f * u(rng)});
    m.row2.push_back(
        {0.05f * u(rng), 0.05f * u(rng), 1.3f + 0.2f * u(rng), -0.1f + 0.05f * u(rng)});
    // With u between -1 and 1 the fourth value stays in 0 to 1, while the three before it swing
    // around zero by up to 0.3.
    m.held.push_back({0.3f * u(rng), 0.3f * u(rng), 0.3f * u(rng), 0.5f + 0.5f * u(rng)});
    m.air.push_back({0.7f + 0.1f * u(rng), 0.75f + 0.1f * u(rng), 0.85f + 0.1f * u(rng), 1.0f});
    m.haze.push_back(0.5f);
  }
  return m;
}

// w x h RGBA pixels of linear light, including black and one channel above the air.
std::vector<float> light(std::size_t w, std::size_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> v(w * h * 4);
  for (std::size_t i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) v[4 * i + c] = u(rng);
    v[4 * i + 3] = 1.0f;
  }
  // Pixel 0 is the black one. The black-and-white test reads it back by position, so it has to
  // stay first.
  for (int c = 0; c < 3; ++c) v[c] = 0.0f;
  // Index 4 * 5 + 1 is the green of pixel 5. The synthetic air's green is at most about 0.85, so
  // 1.8 lies well above it. The frame needs at least six pixels for this write.
  v[4 * 5 + 1] = 1.8f;
  return v;
}

gpu::develop::HazeFrame frame_of(gpu::ContextRef ctx, haze::Model m) {
  // The upload reads m, so it has to come before the return line moves m into the frame. The model
  // stays in the frame beside its planes because the tests hand frame.model to the CPU twin.
  auto planes = gpu::develop::upload_haze_planes(*ctx, m);
  EXPECT_TRUE(planes.has_value());
  return {std::move(m), std::move(*planes), ctx};
}

// The CPU twin over a band whose top row is y0 in a whole image of w x whole_h.
std::vector<float> dehaze_cpu(const std::vector<float>& in, std::size_t w, std::size_t h,
                              std::size_t y0, std::size_t whole_h, float amount,
                              const std::vector<float>* masks, const haze::Model& m) {
  std::vector<float> out(in.size());
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      const Rgb c{in[4 * i], in[4 * i + 1], in[4 * i + 2]};
      // The mask value is added to the frame's amount pixel by pixel, in the same units. Without
      // masks each pixel gets the plain amount.
      const float a = amount + (masks ? (*masks)[i] : 0.0f);
      // haze::at gets the position within the band plus the band's origin, here 0 and y0, and the
      // size of the whole image. The model is therefore stretched over the whole image and not
      // over the band.
      const Rgb r =
          haze::apply(c, a,
                      haze::at(m, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), 0,
                               static_cast<std::int64_t>(y0), w, whole_h));
      for (int k = 0; k < 3; ++k) out[4 * i + k] = r[k];
      out[4 * i + 3] = 1.0f;
    }
  return out;
}

TEST(DehazeStep, MatchesItsTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::size_t w = 48, h = 40;
  // The 7 x 5 model is much coarser than the 48 x 40 frame, so most pixels fall between samples
  // and the comparison covers the interpolation as well as the haze formula.
  const auto frame = frame_of(ctx, synthetic_model(7, 5, 3));
  const auto px = light(w, h, 11);
  std::vector<float> masks(w * h);
  // The masks run from -45 to 44 and repeat every 90 pixels, which is no multiple of the width, so
  // the pattern shifts from row to row.
  for (std::size_t i = 0; i < masks.size(); ++i) masks[i] = static_cast<float>(i % 90) - 45.0f;
  // The amounts have both signs and go past 100 either way. With masks some frames mix signs: 20 -
  // 45 gives -25 and -35 + 44 gives 9, so one dispatch has to both clear and add haze.
  for (const float amount : {-250.0f, -100.0f, -35.0f, 20.0f, 100.0f, 180.0f}) {
    for (const bool with_masks : {false, true}) {
      GpuRun run(ctx, w, h);
      auto src = upload(*ctx, w, h, Format::Rgba32Float, px);
      auto mt = upload(*ctx, w, h, Format::R32Float, masks);
      auto out = gpu::develop::dehaze(amount, run.batch, run.lists, std::move(src), frame,
                                      with_masks ? &mt : nullptr);
      ASSERT_TRUE(run.submit());
      const auto want =
          dehaze_cpu(px, w, h, 0, h, amount, with_masks ? &masks : nullptr, frame.model);
      EXPECT_LT(max_diff(download(*ctx, out), want), 2e-5f) << amount << " " << with_masks;
    }
  }
}

TEST(DehazeStep, BandsEqualOneDispatch) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // 13 does not divide 36, so the bands start at rows 0, 13 and 26 and are 13, 13 and 10 rows
  // high. The short last band is part of the test.
  const std::size_t w = 40, h = 36, band = 13;
  const auto frame = frame_of(ctx, synthetic_model(5, 6, 8));
  const auto px = light(w, h, 4);
  std::vector<float> whole;
  {
    GpuRun run(ctx, w, h);
    auto out = gpu::develop::dehaze(70.0f, run.batch, run.lists,
                                    upload(*ctx, w, h, Format::Rgba32Float, px), frame, nullptr);
    ASSERT_TRUE(run.submit());
    whole = download(*ctx, out);
  }
  for (std::size_t y0 = 0; y0 < h; y0 += band) {
    const std::size_t bh = std::min(band, h - y0);
    GpuRun run(ctx, w, bh);
    // These two values tell the step where the band sits. Left at the band's own size and a top of
    // 0, the model would be squeezed into each band and the rows would no longer match the whole
    // frame.
    run.lists.whole_height = h;
    run.lists.top = y0;
    // Rows are cut out as w * 4 floats each: the band at row 13 starts at float 13 * 40 * 4 =
    // 2080.
    const std::vector<float> part(px.begin() + static_cast<std::ptrdiff_t>(y0 * w * 4),
                                  px.begin() + static_cast<std::ptrdiff_t>((y0 + bh) * w * 4));
    auto out = gpu::develop::dehaze(70.0f, run.batch, run.lists,
                                    upload(*ctx, w, bh, Format::Rgba32Float, part), frame, nullptr);
    ASSERT_TRUE(run.submit());
    const std::vector<float> want(whole.begin() + static_cast<std::ptrdiff_t>(y0 * w * 4),
                                  whole.begin() + static_cast<std::ptrdiff_t>((y0 + bh) * w * 4));
    // Both sides come from the GPU, so no rounding tolerance is granted, unlike in the comparisons
    // with the CPU. Any difference would show as a seam between bands.
    EXPECT_EQ(max_diff(download(*ctx, out), want), 0.0f) << "band at " << y0;
  }
}

// Four pixels per invocation, with the sign fixed, give every pixel the bits that one pixel per
// invocation gives: frames that are parts of larger images, models from coarse to as fine as a
// block allows, one amount or the masks' own.
TEST(DehazeStep, BlocksEqualSinglePixels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  struct Case {
    std::size_t mw, mh;  // model samples
    std::size_t whole_w, whole_h;
    std::size_t left, top;  // the frame's origin in the whole image
    float amount;
    bool masks;
  };
  // Each frame of 61 x 37 at its origin must fit in the whole image: 13 + 61 = 74 of 211 columns,
  // for example. The case of 46 samples over 70 columns is the tightest, at about 1.52 pixels per
  // sample. The case with amount 0 is driven by its masks alone, from -35 to 34.
  const Case cases[] = {
      {23, 17, 200, 150, 30, 41, 45.0f, false}, {23, 17, 200, 150, 0, 0, -60.0f, false},
      {40, 30, 70, 45, 0, 0, 100.0f, false},    {46, 39, 70, 45, 1, 2, -100.0f, false},
      {9, 31, 211, 97, 13, 7, 130.0f, true},    {30, 20, 97, 61, 5, 3, 0.0f, true},
      {21, 15, 61, 37, 0, 0, 35.0f, false},
  };
  // 61 * 37 is odd, so the frame cannot be filled with whole groups of four pixels and the edge
  // handling is tested too.
  const std::size_t w = 61, h = 37;
  const auto px = light(w, h, 21);
  std::vector<float> masks(w * h);
  for (std::size_t i = 0; i < masks.size(); ++i) masks[i] = static_cast<float>(i % 70) - 35.0f;
  const gpu::develop::DehazeForm single{0, 1, 2, 1};
  for (const Case& c : cases) {
    const auto frame = frame_of(ctx, synthetic_model(c.mw, c.mh, 5));
    const auto form =
        gpu::develop::dehaze_form(c.amount, c.masks, {c.mw, c.mh}, c.whole_w, c.whole_h);
    // Without this check a case that fell back to one pixel per invocation would compare the
    // single form with itself and pass while proving nothing.
    EXPECT_EQ(form.block, 4) << c.mw << " samples over " << c.whole_w;
    std::vector<float> out[2];
    for (int k = 0; k < 2; ++k) {
      GpuRun run(ctx, w, h);
      run.lists.whole_width = c.whole_w;
      run.lists.whole_height = c.whole_h;
      run.lists.left = c.left;
      run.lists.top = c.top;
      auto src = upload(*ctx, w, h, Format::Rgba32Float, px);
      auto mt = upload(*ctx, w, h, Format::R32Float, masks);
      auto made = gpu::develop::dehaze_image(c.amount, run.batch, run.lists, src, frame,
                                             c.masks ? &mt : nullptr, k == 0 ? form : single);
      ASSERT_TRUE(made.has_value());
      ASSERT_TRUE(run.submit());
      out[k] = download(*ctx, *made);
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    std::size_t differ = 0;
    // Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different here,
    // though == calls them equal, and a NaN matches only the same NaN.
    for (std::size_t i = 0; i < out[0].size(); ++i)
      if (std::bit_cast<std::uint32_t>(out[0][i]) != std::bit_cast<std::uint32_t>(out[1][i]))
        ++differ;
    EXPECT_EQ(differ, 0u) << c.mw << "x" << c.mh << " in " << c.whole_w << "x" << c.whole_h
                          << " amount " << c.amount << " masks " << c.masks;
  }
}

// A model whose samples lie closer than 1.5 pixels apart would take a block past four samples:
// one pixel per invocation. The sign is fixed only without masks.
TEST(DehazeStep, FormFollowsTheModelAndTheMasks) {
  using gpu::develop::dehaze_form;
  // 3522 / 1024 is about 3.44 pixels per sample. Four pixels side by side span three steps, or
  // 0.87 of a sample, so their bilinear reads touch at most three samples across, which is the
  // span expected below.
  const auto cr2 = dehaze_form(30.0f, false, {1024, 683}, 3522, 2348);
  EXPECT_EQ(cr2.block, 4);
  EXPECT_EQ(cr2.span_x, 3);
  EXPECT_EQ(cr2.sign, 1);
  EXPECT_EQ(cr2.rows, 2);
  // 1400 / 1024 is about 1.37 pixels per sample, so three steps cover 2.19 samples and the reads
  // could touch five. The next case has more samples than pixels, which is finer still.
  EXPECT_EQ(dehaze_form(30.0f, false, {1024, 683}, 1400, 933).block, 1);
  EXPECT_EQ(dehaze_form(30.0f, false, {1024, 683}, 352, 235).block, 1);
  EXPECT_EQ(dehaze_form(-30.0f, false, {1024, 683}, 3522, 2348).sign, -1);
  // A mask can turn the sum of amount and mask to either sign at any pixel, so no single sign
  // holds for the frame and 0 stands for that.
  EXPECT_EQ(dehaze_form(30.0f, true, {1024, 683}, 3522, 2348).sign, 0);
}

TEST(DehazeStep, NothingToDoHandsTheInputBack) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const auto frame = frame_of(ctx, synthetic_model(2, 2, 1));
  GpuRun run(ctx, 8, 8);
  auto src = upload(*ctx, 8, 8, Format::Rgba32Float, std::vector<float>(256, 0.5f));
  // The handle is taken before src is moved away. Equal handles later show that the very same
  // image came back and not a copy with equal pixels.
  const auto handle = src.handle();
  auto same = gpu::develop::dehaze(0.0f, run.batch, run.lists, std::move(src), frame, nullptr);
  EXPECT_EQ(same.handle(), handle);
  // A model of another context is never bound.
  gpu::develop::HazeFrame foreign{frame.model, {}, nullptr};
  // An amount of 50 would normally do work, so only the null context in the foreign frame can be
  // the reason for getting the input back.
  auto still = gpu::develop::dehaze(50.0f, run.batch, run.lists, std::move(same), foreign, nullptr);
  EXPECT_EQ(still.handle(), handle);
  EXPECT_TRUE(run.submit());
}

TEST(DehazeStep, EstimatedModelOnTheGpu) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // A veiled ramp: the estimate's planes, uploaded, clear on the GPU as on the CPU.
  const std::size_t w = 64, h = 48;
  std::vector<Rgb> hazy(w * h);
  const Rgb air{0.8f, 0.85f, 0.9f};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) {
      // t is the share of the scene that shows through the veil: 0.05 in the top row, almost pure
      // air, rising to 0.95 in the bottom row.
      const float t = 0.05f + 0.9f * static_cast<float>(y) / static_cast<float>(h - 1);
      Rgb j{0.2f, 0.35f, 0.5f};
      // One channel of each pixel is nearly dark, changing in cells of 5 x 4 pixels, so what
      // brightness that channel shows comes almost wholly from the air. At the top left, red is
      // 0.02 * 0.05 + 0.8 * 0.95 = 0.761.
      j[(x / 5 + y / 4) % 3] = 0.02f;
      for (int c = 0; c < 3; ++c) hazy[y * w + x][c] = j[c] * t + air[c] * (1.0f - t);
    }
  auto m = haze::Model::estimate(hazy, w, h);
  ASSERT_TRUE(m);
  const auto frame = frame_of(ctx, *m);
  std::vector<float> px(w * h * 4);
  for (std::size_t i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) px[4 * i + c] = hazy[i][c];
    px[4 * i + 3] = 1.0f;
  }
  GpuRun run(ctx, w, h);
  auto out = gpu::develop::dehaze(60.0f, run.batch, run.lists,
                                  upload(*ctx, w, h, Format::Rgba32Float, px), frame, nullptr);
  ASSERT_TRUE(run.submit());
  // apply_frame works in place, so it gets a copy. It uses the same estimate as the GPU frame,
  // which leaves only the applying to differ.
  std::vector<Rgb> cpu = hazy;
  haze::apply_frame(cpu, w, h, 60.0f, *m);
  std::vector<float> want(w * h * 4);
  for (std::size_t i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) want[4 * i + c] = cpu[i][c];
    want[4 * i + 3] = 1.0f;
  }
  EXPECT_LT(max_diff(download(*ctx, out), want), 2e-5f);
}

TEST(BwStep, MatchesItsTwinAndKeepsTheBand) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const std::size_t w = 33, h = 17, mw = 4, mh = 3;
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> map(mw * mh * 4);
  for (float& v : map) v = u(rng);
  map[0] = 30.0f;  // grays far above 16 times the luminance near the first sample
  const auto px = light(w, h, 9);
  // The first pass is the whole frame, the second a band of the last 8 rows, whose model reads
  // must still be placed by its top of 9 in 17 rows.
  for (const std::size_t y0 : {std::size_t{0}, std::size_t{9}}) {
    const std::size_t bh = y0 == 0 ? h : h - y0;
    GpuRun run(ctx, w, bh);
    run.lists.whole_height = h;
    run.lists.top = y0;
    bw::BwModel model;
    model.texture = upload(*ctx, mw, mh, Format::Rgba32Float, map);
    model.width = mw;
    model.height = mh;
    model.context = ctx;
    const std::vector<float> part(px.begin() + static_cast<std::ptrdiff_t>(y0 * w * 4), px.end());
    auto out = gpu::develop::bw(run.batch, run.lists,
                                upload(*ctx, w, bh, Format::Rgba32Float, part), model);
    ASSERT_TRUE(run.submit());
    // The twin: the same bilinear read through a model of the same planes.
    haze::Model m;
    m.width = mw;
    m.height = mh;
    for (std::size_t i = 0; i < mw * mh; ++i)
      m.air.push_back({map[4 * i], map[4 * i + 1], map[4 * i + 2], map[4 * i + 3]});
    // Only air is read from the sample below. The other maps are filled so that they too hold mw *
    // mh entries when haze::at reads the model.
    m.row0 = m.row1 = m.row2 = m.held = m.air;
    std::vector<float> want(part.size());
    for (std::size_t y = 0; y < bh; ++y)
      for (std::size_t x = 0; x < w; ++x) {
        const std::size_t i = y * w + x;
        const Rgb c{part[4 * i], part[4 * i + 1], part[4 * i + 2]};
        // Negative channels count as zero for the luminance, while the weighted sum below takes
        // the channels as they are.
        const float lum =
            haze::luma(Rgb{std::max(c[0], 0.0f), std::max(c[1], 0.0f), std::max(c[2], 0.0f)});
        float v = 0.0f;
        if (lum > 0.0f) {
          const auto s = haze::at(m, static_cast<std::int64_t>(x), static_cast<std::int64_t>(y), 0,
                                  static_cast<std::int64_t>(y0), w, h)
                             .air;
          // The sample holds three channel weights and an offset. The gray is kept within a 64th
          // and 16 times the luminance: for a luminance of 0.32 that is 0.005 to 5.12. The weight
          // of 30 set above is there to reach the upper bound.
          v = std::clamp(s[0] * c[0] + s[1] * c[1] + s[2] * c[2] + s[3], lum / 64.0f, lum * 16.0f);
        }
        for (int k = 0; k < 3; ++k) want[4 * i + k] = v;
        want[4 * i + 3] = 1.0f;
      }
    const auto got = download(*ctx, out);
    EXPECT_LT(max_diff(got, want), 2e-5f) << y0;
    // Only the pass that starts at row 0 contains the black pixel. It is checked for exact zero,
    // since the tolerance above would let a faint gray through.
    if (y0 == 0) {
      EXPECT_EQ(got[0], 0.0f);  // black stays black
    }
  }
}

}  // namespace
