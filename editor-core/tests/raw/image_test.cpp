/*
 * Checks RawImage, a view over 16-bit or float samples with a list of repaired pixels laid on top.
 * Reads by pixel, row and range come first, then scaling, which is compared with a plain reference
 * average, then the content key and the views made by Decoded. Because the view reads the caller's
 * samples in place, a test can edit a vector after building the image and see the effect, and that
 * vector must outlive the view.
 */
#include "raw/image.hpp"
#include "raw/decoded.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

using raw::RawImage;
using raw::RepairedPixel;
using raw::Rgb;
using raw::Rgb16;

namespace {

// Each channel grows at its own rate and the third is the index itself, so swapped channels or
// shifted pixels show up. The modulo wraps values once an index or product passes 65535.
std::vector<Rgb16> ramp16(std::size_t n) {
  std::vector<Rgb16> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = {static_cast<std::uint16_t>(i * 7 % 65536), static_cast<std::uint16_t>(i * 13 % 65536),
            static_cast<std::uint16_t>(i % 65536)};
  return v;
}

}  // namespace

TEST(RawImageAccess, RowsRangesAndRepairs) {
  const auto samples = ramp16(100);  // 10 x 10
  // Pixels 29 and 30 lie on either side of the border between rows 2 and 3.
  const std::vector<RepairedPixel> repaired = {{29, {9, 9, 9}}, {30, {8, 8, 8}}};
  const RawImage img = RawImage::from_u16(samples, 0.5f, 10, 10, repaired);
  // An empty row range gives no pixels, and an end past the image is cut to its 10 rows.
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
  // Borrowed although pixels 29 and 30 are inside: rgb_range hands out the plain samples, and
  // rows_rgb is the one that writes repairs.
  EXPECT_TRUE(fimg.rgb_range(0, 100).is_borrowed());
  // Rows 0 and 1 end before pixel 20, so no repair is due; adding row 2 brings in pixel 29 and
  // forces a copy.
  EXPECT_TRUE(fimg.rows_rgb(0, 2).is_borrowed());
  EXPECT_FALSE(fimg.rows_rgb(0, 3).is_borrowed());
  std::array<std::array<float, 4>, 4> out{};
  // Column 12 is past the width of 10, so only two pixels are filled and the rest of out reads
  // zero. The fourth component is 0 for filled pixels too.
  fimg.row_rgba(2, 8, 12, out);  // pixels 28, 29 of row 2 only
  EXPECT_EQ(out[0], (std::array<float, 4>{0.25f, 0.5f, 1.0f, 0.0f}));
  EXPECT_EQ(out[1], (std::array<float, 4>{9, 9, 9, 0}));
  EXPECT_EQ(out[2], (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(RawImageAccess, LargeRangesConvertInParallelIdentically) {
  // One pixel more than 65536, so the two ranges below differ in length by one and a change of
  // method at that size would show as a difference.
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
  // At equal size the pixels come through one to one, with the repair applied.
  EXPECT_EQ(same[9], (Rgb{1, 2, 3}));
  EXPECT_EQ(same[10], img.pixel(10));
  const auto half = img.rgb_pixels(4, 3);
  ASSERT_EQ(half.size(), 12u);
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) {
        // The expected value is the mean of a 2 x 2 block. Repaired pixel 9 is at (1, 1), inside
        // the first block, so the reduction has to include repairs.
        float sum = 0;
        for (std::size_t dy = 0; dy < 2; ++dy)
          for (std::size_t dx = 0; dx < 2; ++dx) sum += same[(2 * y + dy) * 8 + 2 * x + dx][c];
        EXPECT_NEAR(half[y * 4 + x][c], sum / 4, 1e-2f) << x << "," << y;
      }
  // A rectangle of the scaled image, clipped to the output size; an empty one.
  const auto part = img.scaled_region(4, 3, {1, 1, 9, 2});
  ASSERT_EQ(part.size(), 3u);
  EXPECT_EQ(part[0], half[5]);
  // x1 lies left of x0, which yields an empty result.
  EXPECT_TRUE(img.scaled_region(4, 3, {3, 2, 2, 9}).empty());
  // Upscaling repeats source pixels.
  const auto big = img.scaled_region(16, 12, {0, 0, 2, 2});
  EXPECT_EQ(big[0], same[0]);
  EXPECT_EQ(big[3], same[0]);
}

// The area average of a reduction, pixel by pixel and channel by channel in the order the
// weights come (rows summed first, then columns), with each source pixel's own weight share.
std::vector<Rgb> area_average(const RawImage& img, std::size_t ow, std::size_t oh) {
  // Finds the source pixels under output o and the share of each. From 37 to 27 pixels, o = 1
  // spans 1.370 to 2.741: pixel 1 gives 0.630 and pixel 2 gives 0.741, which divided by their sum
  // become about 0.459 and 0.541.
  const auto weights = [](std::size_t o, std::size_t n, std::size_t s) {
    const double e = static_cast<double>(s) / static_cast<double>(n);
    const double a = static_cast<double>(o) * e;
    const double b = std::min(static_cast<double>(o + 1) * e, static_cast<double>(s));
    const auto first = static_cast<std::size_t>(std::floor(a));
    // At least one source pixel is taken, and rounding in b can't carry the end past the source.
    const std::size_t end =
        std::min<std::size_t>(std::max(static_cast<std::size_t>(std::ceil(b)), first + 1), s);
    std::vector<double> w;
    double sum = 0;
    for (std::size_t k = first; k < end; ++k) {
      // The clamp at 0 keeps a rounding error at an edge from producing a negative weight.
      w.push_back(std::max(
          0.0, std::min(b, static_cast<double>(k + 1)) - std::max(a, static_cast<double>(k))));
      sum += w.back();
    }
    std::vector<std::pair<std::size_t, float>> out;
    for (std::size_t k = 0; k < w.size(); ++k)
      out.emplace_back(first + k, static_cast<float>(w[k] / sum));
    return out;
  };
  std::vector<Rgb> out(ow * oh);
  for (std::size_t y = 0; y < oh; ++y)
    for (std::size_t x = 0; x < ow; ++x) {
      Rgb sum{0, 0, 0};
      for (const auto& [sx, wx] : weights(x, ow, img.width)) {
        // Float addition depends on order, so summing columns before rows, or keeping these sums
        // in double, could change the last bits and break the memcmp below.
        Rgb column{0, 0, 0};
        for (const auto& [sy, wy] : weights(y, oh, img.height))
          for (int c = 0; c < 3; ++c) column[c] += img.pixel(sy * img.width + sx)[c] * wy;
        for (int c = 0; c < 3; ++c) sum[c] += column[c] * wx;
      }
      out[y * ow + x] = sum;
    }
  return out;
}

// Reductions by uneven factors, from 16-bit and float samples: the area average bit for bit,
// whatever lanes the sums take.
TEST(RawImageAccess, ReductionsAreTheAreaAverageBitForBit) {
  const std::size_t w = 37, h = 23;
  const auto samples = ramp16(w * h);
  std::vector<Rgb> floats(w * h);
  for (std::size_t i = 0; i < w * h; ++i)
    for (int c = 0; c < 3; ++c) floats[i][c] = static_cast<float>(samples[i][c]) / 977.0f - 3.0f;
  const RawImage images[] = {RawImage::from_u16(samples, 1.0f / 65535.0f, w, h),
                             RawImage::from_f32(floats, w, h)};
  for (const RawImage& img : images)
    for (const auto& [ow, oh] : {std::pair<std::size_t, std::size_t>{27, 17}, {10, 7}, {36, 5}}) {
      SCOPED_TRACE(testing::Message() << "kind " << img.kind << ", " << ow << " x " << oh);
      const auto got = img.rgb_pixels(ow, oh);
      const auto want = area_average(img, ow, oh);
      ASSERT_EQ(got.size(), want.size());
      // Comparing bytes is stricter than ==, which treats 0 and -0 as equal.
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(Rgb)), 0)
            << i << ": " << got[i][0] << " " << want[i][0];
    }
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

  // Pixel 3 is odd and so not sampled, yet the key changes: repairs count in their own right.
  const std::vector<RepairedPixel> fix = {{3, {1, 1, 1}}};
  EXPECT_NE(RawImage::from_f32(b, 8192, 1, fix).content_key(), big.content_key());
  // The same pixels in another shape need another key.
  EXPECT_NE(RawImage::from_f32(b, 4096, 2).content_key(), big.content_key());
  const std::vector<Rgb> copy = b;  // same pixels at another address
  EXPECT_NE(RawImage::from_f32(copy, 8192, 1).content_key(), big.content_key());
}

TEST(DecodedView, SixteenBitAndFloatSamples) {
  raw::Decoded d;
  d.width = 2;
  d.height = 1;
  d.samples = raw::Samples16{{Rgb16{2, 4, 6}, Rgb16{8, 10, 12}}, 0.5f};
  // The second sample times the scale: {8, 10, 12} * 0.5.
  EXPECT_EQ(d.view().pixel(1), (Rgb{4, 5, 6}));
  // samples holds one kind at a time, and view() reads whichever was assigned last.
  d.samples = raw::Pixels{Rgb{1, 2, 3}, Rgb{4, 5, 6}};
  const std::vector<RepairedPixel> fix = {{0, {7, 7, 7}}};
  EXPECT_EQ(d.view(fix).rows_rgb(0, 1)[0], (Rgb{7, 7, 7}));
}
