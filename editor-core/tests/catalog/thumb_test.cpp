#include "catalog/thumb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "color.hpp"
#include "io/codec.hpp"
#include "job.hpp"

namespace {

using raster::Rgba;
using raster::RgbaRaster;

// A compositor that hands back a fixed picture, whatever the document holds.
document::Compositor thumb_fixed(RgbaRaster picture) {
  return [picture](const document::DocumentContent&)
             -> std::expected<document::Composite, document::CompositeError> {
    return document::Composite{picture, std::nullopt};
  };
}

document::DocumentContent thumb_doc(std::uint64_t w, std::uint64_t h, std::uint8_t space = 0) {
  auto d = document::from_single_layer(raster::new_rgba16(w, h, {0, 0, 0, 65535}), "Background");
  d.space = space;
  return d;
}

io::CodecImage thumb_decoded(const std::vector<std::uint8_t>& jpeg) {
  auto img = io::decode(io::ImageFormat::Jpeg, jpeg, io::CodecLimits{});
  EXPECT_TRUE(img.has_value());
  return img ? std::move(*img) : io::CodecImage{};
}

TEST(ThumbnailSize, LongerSideAtMost384AndNeverZero) {
  const struct {
    std::uint64_t w, h, W, H;
  } cases[] = {
      {6000, 4000, 384, 256}, {4000, 6000, 256, 384}, {1000, 3, 384, 1},
      {1000, 1, 384, 1},      {300, 200, 300, 200},   {384, 100, 384, 100},
      {385, 385, 384, 384},   {1, 1, 1, 1},           {3, 1000, 1, 384},
  };
  for (const auto& c : cases) {
    const auto [W, H] = catalog::thumbnail_size(c.w, c.h);
    EXPECT_EQ(W, c.W) << c.w << "x" << c.h;
    EXPECT_EQ(H, c.H) << c.w << "x" << c.h;
  }
}

TEST(BoxReduce, AveragesBoxesOfTwoOrThreeColumnsAndAlphaLikeColour) {
  // 1000 x 1: every output pixel is the mean of source columns x*1000/384 up to the next.
  RgbaRaster src = raster::new_rgba(1000, 1, {0, 0, 0, 0});
  for (std::uint64_t x = 0; x < 1000; ++x)
    src.tile_mut(src.slot_of(x, 0))[RgbaRaster::index_in_tile(x, 0)] = {
        static_cast<float>(x), 1.0f, 0.0f, static_cast<float>(x % 2)};
  const RgbaRaster t = catalog::box_reduce(src, 384, 1);
  ASSERT_EQ(t.width(), 384u);
  ASSERT_EQ(t.height(), 1u);
  for (std::uint64_t x = 0; x < 384; ++x) {
    const std::uint64_t x0 = x * 1000 / 384, x1 = std::max((x + 1) * 1000 / 384, x0 + 1);
    ASSERT_TRUE(x1 - x0 == 2 || x1 - x0 == 3) << x;
    float sum = 0, alpha = 0;
    for (std::uint64_t i = x0; i < x1; ++i) {
      sum += static_cast<float>(i);
      alpha += static_cast<float>(i % 2);
    }
    const Rgba p = t.get(x, 0);
    EXPECT_FLOAT_EQ(p[0], sum / static_cast<float>(x1 - x0)) << x;
    EXPECT_FLOAT_EQ(p[1], 1.0f);
    EXPECT_FLOAT_EQ(p[3], alpha / static_cast<float>(x1 - x0)) << x;
  }
}

TEST(BoxReduce, SameSizeCopiesEveryPixel) {
  RgbaRaster src = raster::new_rgba(300, 20, {0, 0, 0, 1});
  for (std::uint64_t y = 0; y < 20; ++y)
    for (std::uint64_t x = 0; x < 300; x += 7)
      src.tile_mut(src.slot_of(x, y))[RgbaRaster::index_in_tile(x, y)] = {0.25f, -1.0f, 2.0f, 0.5f};
  const RgbaRaster t = catalog::box_reduce(src, 300, 20);
  for (std::uint64_t y = 0; y < 20; ++y)
    for (std::uint64_t x = 0; x < 300; ++x) EXPECT_EQ(t.get(x, y), src.get(x, y));
}

TEST(Rgb8Rows, ClampsAndRoundsHalvesUp) {
  RgbaRaster src = raster::new_rgba(3, 1, {0, 0, 0, 1});
  src.tile_mut(0)[0] = {1.5f, -0.25f, 0.5f, 1};
  src.tile_mut(0)[1] = {std::nanf(""), 1.0f / 255.0f, 0.999f, 1};
  src.tile_mut(0)[2] = {0.5f / 255.0f, 0.0f, 1.0f, 0};
  const auto b = catalog::rgb8_rows(src);
  const std::vector<std::uint8_t> want = {255, 0, 128, 0, 1, 255, 1, 0, 255};
  EXPECT_EQ(b, want);
}

TEST(Rgb8Rows, RoundsEveryValueNearAHalfAsTheLibraryRoundDoes) {
  // Rows wider than a tile, filled with the floats on either side of every (k + 0.5) / 255 and
  // k / 255, in row-major order.
  std::vector<float> values;
  for (int k = 0; k <= 256; ++k)
    for (const float centre :
         {(static_cast<float>(k) + 0.5f) / 255.0f, static_cast<float>(k) / 255.0f}) {
      float v = centre;
      for (int i = 0; i < 8; ++i) v = std::nextafter(v, -1.0f);
      for (int i = 0; i < 17; ++i, v = std::nextafter(v, 2.0f)) values.push_back(v);
    }
  const std::uint64_t w = 300, h = (values.size() + 2) / 3 / w + 1;
  RgbaRaster src = raster::new_rgba(w, h, {0, 0, 0, 1});
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::uint64_t p = i / 3, x = p % w, y = p / w;
    src.tile_mut(src.slot_of(x, y))[RgbaRaster::index_in_tile(x, y)][i % 3] = values[i];
  }
  const auto b = catalog::rgb8_rows(src);
  ASSERT_EQ(b.size(), w * h * 3);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float c = std::clamp(values[i], 0.0f, 1.0f);
    ASSERT_EQ(b[i], static_cast<std::uint8_t>(std::round(c * 255.0f))) << values[i];
  }
}

TEST(ThumbnailJpeg, LargePhotoGivesA384By256Jpeg) {
  const auto t = catalog::thumbnail_jpeg(
      thumb_doc(6000, 4000), thumb_fixed(raster::new_rgba(6000, 4000, {0.5f, 0.25f, 0.75f, 1})));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->width, 384u);
  EXPECT_EQ(t->height, 256u);
  const auto img = thumb_decoded(t->jpeg);
  EXPECT_EQ(img.width, 384u);
  EXPECT_EQ(img.height, 256u);
  ASSERT_EQ(img.kind, io::ImageKind::Rgb8);
  // An sRGB document is not converted: the stored values come back (within the codec's loss).
  EXPECT_NEAR(img.u8[0], 128, 3);
  EXPECT_NEAR(img.u8[1], 64, 3);
  EXPECT_NEAR(img.u8[2], 191, 3);
}

TEST(ThumbnailJpeg, StripGives384By1) {
  const auto t = catalog::thumbnail_jpeg(thumb_doc(1000, 3),
                                         thumb_fixed(raster::new_rgba(1000, 3, {1, 1, 1, 1})));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->width, 384u);
  EXPECT_EQ(t->height, 1u);
}

TEST(ThumbnailJpeg, WorkingSpaceIsConvertedToSrgb) {
  // ProPhoto's pure red lies outside sRGB: it comes back clipped into sRGB's red corner, not as
  // its ProPhoto numbers.
  const Rgba red{1, 0, 0, 1};
  const auto t =
      catalog::thumbnail_jpeg(thumb_doc(40, 40, 2), thumb_fixed(raster::new_rgba(40, 40, red)));
  ASSERT_TRUE(t.has_value());
  const auto conv =
      color::SpaceConversion::make(color::WorkingSpace::ProPhoto, color::WorkingSpace::Srgb);
  const auto want = conv.apply(red);
  const auto img = thumb_decoded(t->jpeg);
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(img.u8[static_cast<std::size_t>(c)],
                std::round(std::clamp(want[static_cast<std::size_t>(c)], 0.0f, 1.0f) * 255.0f), 4)
        << c;
}

TEST(ThumbnailJpeg, NoneWhenBlackFailedOrCancelled) {
  const auto doc = thumb_doc(500, 500);
  // Wholly black after rounding: nothing, so the catalogue keeps no black picture.
  EXPECT_FALSE(
      catalog::thumbnail_jpeg(doc, thumb_fixed(raster::new_rgba(500, 500, {0.001f, 0, 0, 1}))));
  // A composite that fails.
  const document::Compositor failing = [](const document::DocumentContent&)
      -> std::expected<document::Composite, document::CompositeError> {
    return std::unexpected(document::CompositeError::Failed);
  };
  EXPECT_FALSE(catalog::thumbnail_jpeg(doc, failing));
  // One coloured pixel of the reduced picture is enough.
  RgbaRaster dot = raster::new_rgba(384, 384, {0, 0, 0, 1});
  dot.tile_mut(0)[0] = {0, 0, 1, 1};
  EXPECT_TRUE(catalog::thumbnail_jpeg(thumb_doc(384, 384), thumb_fixed(dot)));
  // A cancelled job: the reduction stops, and the partly made picture is not handed out even
  // though some of it would not be black.
  const auto job = job::make_job();
  job->request_cancel();
  job::ScopedCurrent scope(job);
  EXPECT_FALSE(catalog::thumbnail_jpeg(doc, thumb_fixed(raster::new_rgba(500, 500, {1, 1, 1, 1}))));
  EXPECT_FALSE(catalog::thumbnail_jpeg(thumb_doc(500, 500, 2),
                                       thumb_fixed(raster::new_rgba(500, 500, {1, 1, 1, 1}))));
}

TEST(ThumbnailJpeg, CancelAfterTheReductionDropsTheThumbnail) {
  // The cancel word set while the reduction runs (by the compositor's caller, here the
  // compositor itself just before returning) still gives nothing.
  const auto job = job::make_job();
  job::ScopedCurrent scope(job);
  const document::Compositor late = [job](const document::DocumentContent&)
      -> std::expected<document::Composite, document::CompositeError> {
    job->request_cancel();
    return document::Composite{raster::new_rgba(600, 400, {1, 1, 1, 1}), std::nullopt};
  };
  EXPECT_FALSE(catalog::thumbnail_jpeg(thumb_doc(600, 400, 1), late));
}

}  // namespace
