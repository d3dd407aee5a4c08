// The output writers: quantising, the film-scan encoding, writes into tiles and the upload
// staging of raw rows.
#include "gpu/develop/writers.hpp"

#include "gpu/develop/texel_rows.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "job.hpp"
#include "num.hpp"

namespace {

using namespace gpu::develop;
// Google Test cases that feed hand-picked light values through the develop writers and compare the
// stored pixels with known numbers or with a simpler path to the same result. The scalar
// num::quant16 is the yardstick for 16-bit output, so its own table is tested first and the row,
// layer and texel writers are then measured against it. Position-dependent encoding goes through a
// ScanEncoding built for the whole image, which scan_pixel then reads. Layer sizes such as 300 x
// 260 leave partly filled tiles at the right and bottom, where writers and fill meet.
constexpr float WritersNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float WritersInf = std::numeric_limits<float>::infinity();

TEST(Quantise, ClampsRoundsAndTakesNanAsZero) {
  // Half a level rounds up: 0.5 * 65535 is 32767.5 and gives 32768, while 0.4 of a level gives 0.
  const std::pair<float, std::uint16_t> cases[] = {
      {0.0f, 0},           {-1.0f, 0},    {WritersNaN, 0},      {1.0f, 65535},       {7.0f, 65535},
      {WritersInf, 65535}, {0.5f, 32768}, {1.0f / 65535.0f, 1}, {0.4f / 65535.0f, 0}};
  for (auto [v, q] : cases) EXPECT_EQ(num::quant16(v), q) << v;
}

// A row of texels quantised four lanes at a time is quant16 of each colour, alpha opaque: the
// cases above, both rounding edges of a level, -0 and the ends of the range, in every lane.
TEST(Quantise, TexelRowsAreQuant16OfEachColour) {
  const float values[] = {0.0f,
                          -0.0f,
                          -1.0f,
                          WritersNaN,
                          1.0f,
                          7.0f,
                          WritersInf,
                          -WritersInf,
                          0.5f,
                          1.0f / 65535,
                          0.4f / 65535,
                          0.5f / 65535,
                          std::nextafter(0.5f / 65535, 0.0f),
                          1e-30f,
                          std::nextafter(1.0f, 0.0f),
                          0.123456f};
  constexpr std::size_t N = std::size(values);
  std::vector<float> in;
  // Texel i starts at values[i] and wraps, so every value visits every lane once. Texel 15 is
  // {0.123456, 0, -0, -1}. Alpha receives NaN and the infinities too, and must still come out as
  // 65535.
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t c = 0; c < 4; ++c) in.push_back(values[(i + c) % N]);
  std::vector<raster::Rgba16> out(N);
  quant_texels16(in.data(), out.data(), N);
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_EQ(out[i][c], num::quant16(in[4 * i + c])) << in[4 * i + c];
    EXPECT_EQ(out[i][3], 65535);
  }
}

TEST(ScanPixel, VignetteWhiteAndCurve) {
  // Three different whites show that each channel is scaled by its own one.
  const std::array<float, 3> white{0.5f, 0.25f, 2.0f};
  auto e = ScanEncoding::make(100, 50, 0.0f, white, color::WorkingSpace::Srgb);
  // The white itself encodes to 1 in sRGB at any position when there is no vignette.
  for (auto [x, y] : {std::pair{0, 0}, {99, 49}, {50, 25}}) {
    const auto o = scan_pixel({0.5f, 0.25f, 2.0f}, x, y, e);
    for (float v : o) EXPECT_NEAR(v, 1.0f, 1e-5f);
  }
  // A NaN channel gives black; a zero or NaN white saturates any light.
  EXPECT_EQ(scan_pixel({WritersNaN, WritersNaN, WritersNaN}, 3, 3, e), (Rgb{0.0f, 0.0f, 0.0f}));
  // One NaN blackens the whole pixel: green here is twice its white and would otherwise be bright.
  EXPECT_EQ(scan_pixel({WritersNaN, 0.5f, 0.25f}, 3, 3, e), (Rgb{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(scan_pixel({0.5f, 0.25f, WritersNaN}, 3, 3, e), (Rgb{0.0f, 0.0f, 0.0f}));
  auto dark =
      ScanEncoding::make(100, 50, 0.0f, {0.0f, WritersNaN, 1.0f}, color::WorkingSpace::Srgb);
  // Light of 0.001 is tiny but positive, so the unusable whites push it to 1. Blue has an ordinary
  // white and no light, and stays exactly 0.
  const auto o = scan_pixel({0.001f, 0.001f, 0.0f}, 3, 3, dark);
  EXPECT_NEAR(o[0], 1.0f, 1e-5f);
  EXPECT_NEAR(o[1], 1.0f, 1e-5f);
  EXPECT_EQ(o[2], 0.0f);
  // A strong negative vignette bottoms out at the floor gain 0.05 in the corner.
  auto vig = ScanEncoding::make(100, 50, -10.0f, {1.0f, 1.0f, 1.0f}, color::WorkingSpace::ProPhoto);
  const auto corner = scan_pixel({1.0f, 1.0f, 1.0f}, 0, 0, vig);
  // With light and white both 1, the encoded value is the gain alone through the space's power
  // curve. For a gamma of 1.8, 0.05 becomes about 0.19.
  const float expect =
      std::pow(0.05f, 1.0f / color::space_info(color::WorkingSpace::ProPhoto).gamma);
  for (float v : corner) EXPECT_NEAR(v, expect, 1e-4f);
}

TEST(ToLayer, SixteenBitClampsFloatKeeps) {
  const std::uint64_t w = 300, h = 260;
  std::vector<Rgb> image(w * h);
  // Red steps through -1, -0.5 and so on up to 2, which passes both ends of the 16-bit range.
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = {static_cast<float>(i % 7) * 0.5f - 1.0f, 0.25f, 2.0f};
  auto r16 = raster::new_rgba16(w, h, {0, 0, 0, 0});
  to_layer(r16, image);
  auto rf = raster::new_rgba(w, h, {0, 0, 0, 0});
  to_layer(rf, image);
  // The points straddle the tile border at 256 and include the last image pixel. Their reds are
  // -1, -1, 1, 1.5 and 2, so clamping is exercised at both ends.
  for (auto [x, y] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                      {255, 255},
                      {256, 0},
                      {299, 259},
                      {17, 200}}) {
    const auto& src = image[y * w + x];
    const auto p = r16.get(x, y);
    EXPECT_EQ(p[0], num::quant16(src[0]));
    EXPECT_EQ(p[2], 65535);
    EXPECT_EQ(p[3], 65535);
    const auto f = rf.get(x, y);
    EXPECT_EQ(f[0], src[0]);
    EXPECT_EQ(f[2], 2.0f);
    EXPECT_EQ(f[3], 1.0f);
  }
  // Outside the image the tiles keep the fill.
  EXPECT_EQ(
      r16.tile(r16.slot_of(299, 259))[raster::Raster<raster::Rgba16>::index_in_tile(300, 259)],
      (raster::Rgba16{0, 0, 0, 0}));
}

// A layer written from texture rows (wider than the image, alpha ignored) equals the layer
// written from the same RGB triples, element for element, edge tiles included.
TEST(ToLayer, FromTexelRowsEqualsFromTriples) {
  // The pitch is in bytes: 305 texels of 16 bytes make 4880, of which the last 80 are padding.
  const std::uint64_t w = 300, h = 260, pitch = (w + 5) * 16;
  const float values[] = {-1.0f, 0.0f, 0.4f / 65535.0f, 0.5f,      0.99999f,
                          1.0f,  3.0f, WritersNaN,      WritersInf};
  std::vector<Rgb> image(w * h);
  // Padding bytes of 0x7f read as floats near 3.4e38, so a writer that ignored the pitch would
  // give visibly different pixels.
  std::vector<std::byte> texels(pitch * h, std::byte{0x7f});
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      // Red changes at every pixel and green every nine, so 81 consecutive pixels hold every
      // pairing of the nine values.
      image[i] = {values[i % 9], values[(i / 9) % 9], static_cast<float>(x) / w};
      const float texel[4] = {image[i][0], image[i][1], image[i][2], -5.0f};
      std::memcpy(texels.data() + y * pitch + x * 16, texel, sizeof texel);
    }
  const auto same = [&](const auto& a, const auto& b) {
    for (std::uint64_t y = 0; y < a.tiles_y() * raster::TILE; ++y)
      for (std::uint64_t x = 0; x < a.tiles_x() * raster::TILE; ++x) {
        // The slot is looked up from the coordinate clamped to the image, while the index inside
        // the tile uses the unclamped one. For x = 400 that is the tile of column 299, at its
        // column 144, which holds fill.
        const std::size_t slot = a.slot_of(std::min(x, w - 1), std::min(y, h - 1));
        const auto k = raster::Raster<raster::Rgba16>::index_in_tile(x, y);
        // Bytes are compared because identical NaNs are unequal under ==, and -0 would pass for 0.
        ASSERT_EQ(std::memcmp(&a.tile(slot)[k], &b.tile(slot)[k], sizeof a.tile(slot)[k]), 0)
            << x << ", " << y;
      }
  };
  auto from_rgb16 = raster::new_rgba16(w, h, {0, 0, 0, 0});
  auto from_texels16 = raster::new_rgba16(w, h, {0, 0, 0, 0});
  to_layer(from_rgb16, image);
  to_layer_texels(from_texels16, texels.data(), pitch);
  same(from_rgb16, from_texels16);
  auto from_rgbf = raster::new_rgba(w, h, {0.0f, 0.0f, 0.0f, 0.0f});
  auto from_texelsf = raster::new_rgba(w, h, {0.0f, 0.0f, 0.0f, 0.0f});
  to_layer(from_rgbf, image);
  to_layer_texels(from_texelsf, texels.data(), pitch);
  same(from_rgbf, from_texelsf);
}

TEST(ToLayer, CancelledJobLeavesTheFill) {
  const std::uint64_t w = 600, h = 600;
  std::vector<Rgb> image(w * h, Rgb{1.0f, 1.0f, 1.0f});
  auto r = raster::new_rgba16(w, h, {0, 0, 0, 0});
  auto job = job::make_job();
  // The job is cancelled before it becomes current, so to_layer meets the request from its start.
  // It finds the job through the scope, not through an argument.
  job->request_cancel();
  const job::ScopedCurrent scope(job);
  to_layer(r, image);
  EXPECT_EQ(r.get(599, 599), (raster::Rgba16{0, 0, 0, 0}));
  EXPECT_EQ(r.get(0, 0), (raster::Rgba16{0, 0, 0, 0}));
}

TEST(Rows, ScanRowsStopsAtTheRasterAndPutRowsCopies) {
  const std::uint64_t w = 5, h = 4;
  auto r = raster::new_rgba16(w, h, {0, 0, 0, 65535});
  // Six rows starting at row 1 would reach row 6, but the raster ends after row 3.
  std::vector<Rgb> rows(w * 6, Rgb{1.0f, 1.0f, 1.0f});  // more rows than exist below row 1
  scan_rows(r, rows, 1, {1.0f, 1.0f, 1.0f}, 0.0f, color::WorkingSpace::Srgb);
  EXPECT_EQ(r.get(0, 0), (raster::Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(r.get(4, 3), (raster::Rgba16{65535, 65535, 65535, 65535}));

  std::vector<raster::Rgba16> band(w * 2);
  // Red holds the index in the band, so a pixel read back tells which source element landed there.
  for (std::size_t i = 0; i < band.size(); ++i) band[i] = {static_cast<std::uint16_t>(i), 1, 2, 3};
  put_rows(r, raster::Rect{0, 2, w, 4}, std::span<const raster::Rgba16>(band), w, 2);
  EXPECT_EQ(r.get(3, 2), (raster::Rgba16{3, 1, 2, 3}));
  // Second row, fourth column of a band five wide: 1 * 5 + 3 = 8.
  EXPECT_EQ(r.get(3, 3), (raster::Rgba16{8, 1, 2, 3}));
  put_band(r, raster::Rect{1, 0, 3, 1}, std::span<const raster::Rgba16>(band).first(2));
  EXPECT_EQ(r.get(2, 0), (raster::Rgba16{1, 1, 2, 3}));
  // The rectangle's right end is exclusive, so column 3 keeps the fill.
  EXPECT_EQ(r.get(3, 0), (raster::Rgba16{0, 0, 0, 65535}));
}

TEST(StageRows, RepairsAppliedNonFiniteZeroedAlphaOne) {
  std::vector<raw::Rgb16> samples(4 * 3, raw::Rgb16{100, 200, 65535});
  // The repaired 0.5 comes out unscaled, whereas ordinary samples are multiplied by 0.5: 100
  // becomes 50.
  const std::vector<raw::RepairedPixel> repaired = {{5, {WritersNaN, 0.5f, WritersInf}}};
  const auto img = raw::RawImage::from_u16(samples, 0.5f, 4, 3, repaired);
  // The 9s make any element that staging leaves unwritten show up.
  std::vector<std::array<float, 4>> dst(4 * 2, {9.0f, 9.0f, 9.0f, 9.0f});
  stage_rows(img, dst, 1, 0, 4);
  EXPECT_EQ(dst[0], (std::array<float, 4>{50.0f, 100.0f, 32767.5f, 1.0f}));
  EXPECT_EQ(dst[1], (std::array<float, 4>{0.0f, 0.5f, 0.0f, 1.0f}));  // pixel 5 = (1, 1)
  // Rows past the image come out zero with alpha 1.
  std::vector<std::array<float, 4>> past(4, {9.0f, 9.0f, 9.0f, 9.0f});
  stage_rows(img, past, 3, 0, 4);
  EXPECT_EQ(past[2], (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  // So do columns past its right edge.
  std::vector<std::array<float, 4>> right(4, {9.0f, 9.0f, 9.0f, 9.0f});
  // Starting at column 2 of a four-wide image, two entries hold pixels and two lie past the edge.
  stage_rows(img, right, 0, 2, 4);
  EXPECT_EQ(right[1], (std::array<float, 4>{50.0f, 100.0f, 32767.5f, 1.0f}));
  EXPECT_EQ(right[2], (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_EQ(right[3], (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
}

TEST(CopyBand, EncodesAtTheBandsPlace) {
  std::vector<Rgb> band(6, Rgb{0.5f, 0.5f, 0.5f});
  // The vignette makes the result depend on position; without it a misplaced band would go
  // unnoticed.
  const auto out = copy_band(std::move(band), 3, 10, 20, 40, 40, -10.0f, {1.0f, 1.0f, 1.0f},
                             color::WorkingSpace::Srgb);
  ASSERT_EQ(out.size(), 6u);
  // The encoding takes the full 40 x 40 image size, not the band's 3 x 2.
  const auto e = ScanEncoding::make(40, 40, -10.0f, {1.0f, 1.0f, 1.0f}, color::WorkingSpace::Srgb);
  // Element 4 is column 1, row 1 of the band, which the origin (10, 20) moves to (11, 21).
  EXPECT_EQ(out[4], scan_pixel({0.5f, 0.5f, 0.5f}, 11, 21, e));
}

}  // namespace
