#include "lib.hpp"

#include <gtest/gtest.h>
#include <libraw/libraw.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

using editor_raw::DecodedRaw;
using editor_raw::RawError;
using editor_raw::RawImage;
using editor_raw::RawMeta;
using editor_raw::RepairedPixel;
using editor_raw::Rgb;
using editor_raw::Rgb16;

namespace {

// A memory image as the layer hands it out: LibRaw's header followed by RGB u16 data.
struct FakeImage {
  void* owner = nullptr;
  const std::uint8_t* data = nullptr;
};

FakeImage make_image(int w, int h, std::uint16_t value) {
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 6;
  auto* img =
      static_cast<libraw_processed_image_t*>(std::malloc(sizeof(libraw_processed_image_t) + bytes));
  std::memset(img, 0, sizeof *img);
  img->type = LIBRAW_IMAGE_BITMAP;
  img->width = static_cast<ushort>(w);
  img->height = static_cast<ushort>(h);
  img->colors = 3;
  img->bits = 16;
  img->data_size = static_cast<unsigned>(bytes);
  auto* px = reinterpret_cast<std::uint16_t*>(img->data);
  for (std::size_t i = 0; i < bytes / 2; ++i) px[i] = static_cast<std::uint16_t>(value + i % 3);
  return {img, img->data};
}

std::vector<Rgb16> ramp16(std::size_t n) {
  std::vector<Rgb16> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = {static_cast<std::uint16_t>(i * 7 % 65536), static_cast<std::uint16_t>(i * 13 % 65536),
            static_cast<std::uint16_t>(i % 65536)};
  return v;
}

}  // namespace

TEST(FromLibrawImage, ScaleRule) {
  struct Case {
    float min_post_mul;
    float scale;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case c :
       {Case{0.5f, 1.0f / 32767.5f}, Case{0.04f, 1.0f / 65535.0f}, Case{nan, 1.0f / 65535.0f},
        Case{2.0f, 1.0f / 65535.0f}, Case{1.0f, 1.0f / 65535.0f}}) {
    RawInfo info{};
    info.width = 4;
    info.height = 3;
    info.min_post_mul = c.min_post_mul;
    const FakeImage img = make_image(4, 3, 1000);
    auto result = editor_raw::from_libraw_image(0, info, img.data, img.owner);
    ASSERT_TRUE(std::holds_alternative<DecodedRaw>(result));
    const auto& d = std::get<DecodedRaw>(result);
    ASSERT_TRUE(d.scale.has_value());
    EXPECT_EQ(*d.scale, c.scale);
    ASSERT_EQ(d.pixels.size(), 12u);
    EXPECT_EQ(d.pixels[5][2], 1002 * c.scale);
    EXPECT_FALSE(d.hook_times.has_value());
    EXPECT_FALSE(d.extra.has_value());
  }
}

TEST(FromLibrawImage, ErrorsFreeTheImage) {
  RawInfo info{};
  const FakeImage img = make_image(2, 2, 0);
  auto cancelled = editor_raw::from_libraw_image(-100010, info, img.data, img.owner);
  ASSERT_TRUE(std::holds_alternative<RawError>(cancelled));
  EXPECT_EQ(std::get<RawError>(cancelled).code, -100010);
  EXPECT_FALSE(std::get<RawError>(cancelled).text.empty());
  const FakeImage img2 = make_image(2, 2, 0);
  auto missing = editor_raw::from_libraw_image(0, info, nullptr, img2.owner);
  ASSERT_TRUE(std::holds_alternative<RawError>(missing));
  EXPECT_EQ(std::get<RawError>(missing).code, -1);
  // Hook times travel only when the X-Trans job ran.
  info.width = info.height = 1;
  info.libraw_bands_ms = 3;
  info.band_count = 4;
  info.hook_demosaic_ms = 7;
  const FakeImage img3 = make_image(1, 1, 0);
  auto ok = editor_raw::from_libraw_image(0, info, img3.data, img3.owner);
  ASSERT_TRUE(std::get<DecodedRaw>(ok).hook_times.has_value());
  EXPECT_EQ(std::get<DecodedRaw>(ok).hook_times->band_count, 4);
  EXPECT_EQ(std::get<DecodedRaw>(ok).hook_times->hook_demosaic_ms, 7.0f);
}

TEST(RawMetaFromInfo, TextSizesAndProfile) {
  RawInfo info{};
  std::strcpy(info.make, "  Canon \t");
  std::strcpy(info.model, "EOS\xff 30D");
  std::strcpy(info.lens, "EF 50mm \xe2\x82\xac");
  info.width = 0xFFFFFFFFu;  // a negative size
  info.height = 20;
  info.data_errors = -3;
  info.rgb_cam[1][2] = 0.5f;
  info.rgb_cam[1][3] = 9.0f;  // fourth column dropped
  RawMeta m = RawMeta::from_info(info);
  EXPECT_EQ(m.make, "Canon");
  EXPECT_EQ(m.model, "EOS\xEF\xBF\xBD 30D");
  EXPECT_EQ(m.lens, "EF 50mm \xe2\x82\xac");
  EXPECT_EQ(m.width, 0u);
  EXPECT_EQ(m.height, 20u);
  EXPECT_EQ(m.data_errors, 0u);
  EXPECT_EQ(m.rgb_cam[1][2], 0.5f);
  EXPECT_FALSE(m.profile.has_value());  // not a DNG

  info.dng_version = 0x01040000;
  info.colors = 3;
  EXPECT_FALSE(RawMeta::from_info(info).profile.has_value());  // first colour matrix all 0
  info.color_matrix[0][0][0] = 0.7f;
  info.color_matrix[0][3][0] = 5.0f;  // fourth row dropped
  info.color_matrix[1][1][1] = std::numeric_limits<float>::infinity();
  info.illuminant[0] = 70000;
  info.illuminant[1] = 21;
  info.calibration[1][0][0] = 2.0f;
  info.analog_balance[0] = -1.0f;
  info.analog_balance[1] = 0.5f;
  info.analog_balance[2] = std::numeric_limits<float>::quiet_NaN();
  m = RawMeta::from_info(info);
  ASSERT_TRUE(m.profile.has_value());
  const auto& p = *m.profile;
  EXPECT_EQ(p.color_matrix[0][0][0], 0.7f);
  EXPECT_EQ(p.color_matrix[1][1][1], 0.0f);
  EXPECT_EQ(p.illuminant[0], 65535);
  EXPECT_EQ(p.illuminant[1], 21);
  EXPECT_EQ(p.calibration[0][1][1], 1.0f);  // all zero: identity
  EXPECT_EQ(p.calibration[0][0][1], 0.0f);
  EXPECT_EQ(p.calibration[1][0][0], 2.0f);
  EXPECT_EQ(p.calibration[1][1][1], 0.0f);  // given, not identity
  EXPECT_EQ(p.analog_balance[0], 1.0f);
  EXPECT_EQ(p.analog_balance[1], 0.5f);
  EXPECT_EQ(p.analog_balance[2], 1.0f);
  info.colors = 4;
  EXPECT_FALSE(RawMeta::from_info(info).profile.has_value());
}

TEST(RawImageAccess, RowsRangesAndRepairs) {
  const auto samples = ramp16(100);  // 10 x 10
  const std::vector<RepairedPixel> repaired = {{29, {9, 9, 9}}, {30, {8, 8, 8}}};
  const RawImage img = RawImage::from_u16(samples, 0.5f, 10, 10, repaired);
  EXPECT_EQ(img.rows_rgb(3, 3).size(), 0u);
  EXPECT_EQ(img.rows_rgb(0, 99).size(), 100u);
  // Rows 1..3 end at pixel 30: the repair on pixel 29 applies, the one on 30 does not.
  const auto rows = img.rows_rgb(1, 3);
  ASSERT_EQ(rows.size(), 20u);
  EXPECT_EQ(rows[19], (Rgb{9, 9, 9}));
  EXPECT_EQ(rows[18], img.pixel(28));
  EXPECT_EQ(img.rows_rgb(3, 4)[0], (Rgb{8, 8, 8}));
  EXPECT_EQ(img.pixel(7), (Rgb{49 * 0.5f, 91 * 0.5f, 7 * 0.5f}));
  // Float images are borrowed unless a repair must be written.
  const std::vector<Rgb> f(100, Rgb{0.25f, 0.5f, 1.0f});
  const RawImage fimg = RawImage::from_f32(f, 10, 10, repaired);
  EXPECT_TRUE(fimg.rgb_range(0, 100).is_borrowed());
  EXPECT_TRUE(fimg.rows_rgb(0, 2).is_borrowed());
  EXPECT_FALSE(fimg.rows_rgb(0, 3).is_borrowed());
  std::array<std::array<float, 4>, 4> out{};
  fimg.row_rgba(2, 8, 12, out);  // pixels 28, 29 of row 2 only
  EXPECT_EQ(out[0], (std::array<float, 4>{0.25f, 0.5f, 1.0f, 0.0f}));
  EXPECT_EQ(out[1], (std::array<float, 4>{9, 9, 9, 0}));
  EXPECT_EQ(out[2], (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(RawImageAccess, LargeRangesConvertInParallelIdentically) {
  const auto samples = ramp16(65537);
  const RawImage img = RawImage::from_u16(samples, 1.0f / 65535.0f, 65537, 1);
  const auto seq = img.rgb_range(0, 65536);
  const auto par = img.rgb_range(0, 65537);
  for (std::size_t i = 0; i < 65536; ++i) ASSERT_EQ(seq[i], par[i]);
  EXPECT_EQ(par[65536], img.pixel(65536));
}

TEST(RawImageAccess, ScaledPixels) {
  const auto samples = ramp16(8 * 6);
  const std::vector<RepairedPixel> repaired = {{9, {1, 2, 3}}};
  const RawImage img = RawImage::from_u16(samples, 1.0f, 8, 6, repaired);
  const auto same = img.rgb_pixels(8, 6);
  ASSERT_EQ(same.size(), 48u);
  EXPECT_EQ(same[9], (Rgb{1, 2, 3}));
  EXPECT_EQ(same[10], img.pixel(10));
  const auto half = img.rgb_pixels(4, 3);
  ASSERT_EQ(half.size(), 12u);
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) {
        float sum = 0;
        for (std::size_t dy = 0; dy < 2; ++dy)
          for (std::size_t dx = 0; dx < 2; ++dx) sum += same[(2 * y + dy) * 8 + 2 * x + dx][c];
        EXPECT_NEAR(half[y * 4 + x][c], sum / 4, 1e-2f) << x << "," << y;
      }
  // A rectangle of the scaled image, clipped to the output size; an empty one.
  const auto part = img.scaled_region(4, 3, {1, 1, 9, 2});
  ASSERT_EQ(part.size(), 3u);
  EXPECT_EQ(part[0], half[5]);
  EXPECT_TRUE(img.scaled_region(4, 3, {3, 2, 2, 9}).empty());
  // Upscaling repeats source pixels.
  const auto big = img.scaled_region(16, 12, {0, 0, 2, 2});
  EXPECT_EQ(big[0], same[0]);
  EXPECT_EQ(big[3], same[0]);
}

TEST(RawImageAccess, ContentKeySampling) {
  std::vector<Rgb> a(4095, Rgb{0.1f, 0.2f, 0.3f});
  const RawImage small = RawImage::from_f32(a, 4095, 1);
  const auto k0 = small.content_key();
  a[4094][1] = 0.9f;  // every pixel is sampled below 4096 pixels
  EXPECT_NE(small.content_key(), k0);

  std::vector<Rgb> b(8192, Rgb{0.1f, 0.2f, 0.3f});
  const RawImage big = RawImage::from_f32(b, 8192, 1);
  const auto k1 = big.content_key();
  b[1][0] = 0.5f;  // odd pixels are not sampled
  EXPECT_EQ(big.content_key(), k1);
  b[2][0] = 0.5f;
  EXPECT_NE(big.content_key(), k1);

  const std::vector<RepairedPixel> fix = {{3, {1, 1, 1}}};
  EXPECT_NE(RawImage::from_f32(b, 8192, 1, fix).content_key(), big.content_key());
  EXPECT_NE(RawImage::from_f32(b, 4096, 2).content_key(), big.content_key());
  const std::vector<Rgb> copy = b;  // same pixels at another address
  EXPECT_NE(RawImage::from_f32(copy, 8192, 1).content_key(), big.content_key());
}
