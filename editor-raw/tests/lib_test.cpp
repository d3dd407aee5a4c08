/*
 * Tests the raw decoding layer on files and memory images built in code, plus one camera file
 * where it is installed. The linear DNG tests describe a photo as an ld::Recipe, turn it into tags
 * and blocks, often alter those, and pass the written bytes to load_linear_dng; expected_pixel
 * works out the answer from the same recipe. Other tests hand LibRaw-shaped blocks to
 * from_libraw_image and thumbnail, or compare the float route with the bitmap route. Blocks from
 * make_image and fake_image pass to the function under test; no test frees them.
 */
#include "lib.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libraw/libraw.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "cfa_dng.hpp"
#include "demosaic/mod.hpp"
#include "linear_dng.hpp"
#include "raw/linear.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numeric>

using editor_raw::DecodedRaw;
using editor_raw::RawError;
using editor_raw::RawMeta;
using editor_raw::Rgb;
using raw::Rgb16;

namespace {

// A memory image as the layer hands it out: LibRaw's header followed by RGB u16 data.
struct FakeImage {
  // The malloc'd block as a whole; data points inside it, so data is valid only as long as owner
  // is.
  void* owner = nullptr;
  const std::uint8_t* data = nullptr;
};

// Gives channel c of each pixel the value `value + c`, so a test can tell swapped channels apart.
// Six bytes a pixel are three 16-bit samples. The sum wraps at 16 bits, so `value` should stay
// below 65534.
FakeImage make_image(int w, int h, std::uint16_t value) {
  const std::size_t bytes = static_cast<std::size_t>(w) * h * 6;
  auto* img =
      static_cast<libraw_processed_image_t*>(std::malloc(sizeof(libraw_processed_image_t) + bytes));
  // Only the header is cleared here; the loop below writes each sample of the data part.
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

}  // namespace

// A min_post_mul of 0.5 stretches the factor to 1 / (65535 * 0.5) = 1 / 32767.5. The other values
// tried, 0.04, NaN, 2 and 1, give the plain 1 / 65535, so an unusable multiplier never reaches the
// pixels as a huge or NaN factor.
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
    // Channel 2 of a pixel made from 1000 holds 1002. The comparison is exact: the pixel must be
    // the float product of sample and factor, without a rounding step in between.
    EXPECT_EQ(d.pixels[5][2], 1002 * c.scale);
    EXPECT_FALSE(d.hook_times.has_value());
    EXPECT_FALSE(d.extra.has_value());
  }
}

// What the decode-time processing reads of a decode: the samples and their 16-bit step, the
// channel gains, the decoder's matrix for pixels left in camera colour, the timings.
TEST(LinearImage, CarriesTheDecodeToTheCore) {
  // Width, height and the two pixels agree, and the values differ from field to field, so a field
  // copied into the wrong place shows up as a wrong number.
  DecodedRaw d;
  d.meta.width = 2;
  d.meta.height = 1;
  d.meta.private_text = "merge=hdr\n";
  d.meta.post_mul = {2.0f, 1.0f, 1.6f};
  d.meta.raw_color = true;
  d.meta.rgb_cam = {{{1.5f, -0.5f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, -0.25f, 1.25f}}};
  d.pixels = {Rgb{0.1f, 0.2f, 0.3f}, Rgb{0.4f, 0.5f, 0.6f}};
  d.extra = std::vector<std::uint16_t>{7, 8};
  d.scale = 0.5f;
  // Filled by position: the third value is the band count and the sixth the blend time, which the
  // checks on im.times.xtrans below rely on. Reordering the struct's fields would break them.
  d.hook_times = editor_raw::HookTimes{1, 2, 3, 4, 5, 6};
  d.unpack_ms = 10;
  d.process_ms = 20;
  d.interpolate_ms = 15;
  const raw::LinearImage im = editor_raw::linear_image(d);
  EXPECT_EQ(im.width, 2u);
  EXPECT_EQ(im.height, 1u);
  EXPECT_EQ(im.samples, d.pixels);
  EXPECT_TRUE(im.from_16bit);
  EXPECT_EQ(im.scale, 0.5f);
  EXPECT_EQ(im.private_text, "merge=hdr\n");
  // The gains 2, 1 and 1.6 divided by 2, the largest of them, so no channel is scaled above 1.
  EXPECT_EQ(im.channel_scale, (std::array<float, 3>{1.0f, 0.5f, 0.8f}));
  EXPECT_TRUE(im.srgb_matrix);
  // The 3 x 3 matrix is flattened row by row: m[1] is rgb_cam[0][1] and m[7] is rgb_cam[2][1].
  // Both are non-zero while their mirror entries are 0, so a transposed copy fails.
  EXPECT_EQ(im.camera_to_srgb.m[1], -0.5f);
  EXPECT_EQ(im.camera_to_srgb.m[7], -0.25f);
  EXPECT_EQ(im.extra_plane, d.extra);
  EXPECT_EQ(im.times.read_ms, 10.0f);
  EXPECT_EQ(im.times.image_ms, 20.0f);
  EXPECT_EQ(im.times.demosaic_ms, 15.0f);
  ASSERT_TRUE(im.times.xtrans.has_value());
  EXPECT_EQ(im.times.xtrans->band_count, 3);
  EXPECT_EQ(im.times.xtrans->blend_ms, 6.0f);
  EXPECT_TRUE(im.meta.raw_color);

  // Without a scale the samples no longer count as 16-bit steps. no_color wins over raw_color,
  // which is still true here: a decode without colour offers no matrix.
  d.scale.reset();
  d.hook_times.reset();
  d.meta.no_color = true;
  const raw::LinearImage floats = editor_raw::linear_image(d);
  EXPECT_FALSE(floats.from_16bit);
  EXPECT_FALSE(floats.srgb_matrix);
  EXPECT_FALSE(floats.times.xtrans.has_value());
}

// The image belongs to from_libraw_image on its error paths as well: the caller passes owner and
// never frees it, whether the code is a failure or the data pointer is null.
TEST(FromLibrawImage, ErrorsFreeTheImage) {
  RawInfo info{};
  const FakeImage img = make_image(2, 2, 0);
  auto cancelled = editor_raw::from_libraw_image(-100010, info, img.data, img.owner);
  ASSERT_TRUE(std::holds_alternative<RawError>(cancelled));
  EXPECT_EQ(std::get<RawError>(cancelled).code, -100010);
  EXPECT_FALSE(std::get<RawError>(cancelled).text.empty());
  const FakeImage img2 = make_image(2, 2, 0);
  // A success code with null data is still an error, reported as -1, so a caller can't receive a
  // record without pixels.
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
  // The space after \xff also ends the hex escape; without it the digits 3, 0 and D would be read
  // as part of the same escape.
  std::strcpy(info.model, "EOS\xff 30D");
  std::strcpy(info.lens, "EF 50mm \xe2\x82\xac");
  info.width = 0xFFFFFFFFu;  // a negative size
  info.height = 20;
  // Negative counts become 0 instead of wrapping to a huge unsigned number.
  info.data_errors = -3;
  info.rgb_cam[1][2] = 0.5f;
  info.rgb_cam[1][3] = 9.0f;  // fourth column dropped
  RawMeta m = RawMeta::from_info(info);
  EXPECT_EQ(m.make, "Canon");
  // The lone byte 0xFF is not valid UTF-8 and is replaced by U+FFFD, three bytes long. The valid
  // multi-byte sequence in the lens name passes unchanged.
  EXPECT_EQ(m.model, "EOS\xEF\xBF\xBD 30D");
  EXPECT_EQ(m.lens, "EF 50mm \xe2\x82\xac");
  EXPECT_EQ(m.width, 0u);
  EXPECT_EQ(m.height, 20u);
  EXPECT_EQ(m.data_errors, 0u);
  EXPECT_EQ(m.rgb_cam[1][2], 0.5f);
  EXPECT_FALSE(m.profile.has_value());  // not a DNG

  // A profile needs three things, which the test adds or removes one at a time: a DNG version,
  // three colours, and a first colour matrix that is not all zero.
  info.dng_version = 0x01040000;
  info.colors = 3;
  EXPECT_FALSE(RawMeta::from_info(info).profile.has_value());  // first colour matrix all 0
  info.color_matrix[0][0][0] = 0.7f;
  info.color_matrix[0][3][0] = 5.0f;  // fourth row dropped
  // A value that isn't finite is read as 0 in a colour matrix, but as 1 in the analog balance,
  // where 0 would wipe out the channel.
  info.color_matrix[1][1][1] = std::numeric_limits<float>::infinity();
  // Beyond 16 bits: the value is clamped to 65535. Cut to its low 16 bits it would be 4464, a
  // different illuminant code.
  info.illuminant[0] = 70000;
  info.illuminant[1] = 21;
  // One entry is enough to make this calibration count as given, so its remaining diagonal stays
  // 0. Calibration 0 is untouched and becomes the identity.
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
  // The matrices are still filled in from above, so the colour count alone decides here.
  info.colors = 4;
  EXPECT_FALSE(RawMeta::from_info(info).profile.has_value());
}

// [SECTION] Linear DNG loader, thumbnails and raw info

namespace {

namespace ld = linear_dng;

// A real camera file from a distribution package. Tests built on it skip when it is missing, and
// the float target test just leaves that case out.
const char* const CR2_FILE = "/usr/share/doc/rawtran/IMG_5952.CR2";

// Integer samples 0..4095 that differ per pixel and channel.
std::vector<double> int_ramp(std::uint32_t w, std::uint32_t h, std::uint32_t spp) {
  std::vector<double> v(std::size_t{w} * h * spp);
  // Starts 100, 137, 174 and stays below 4000. 37 and 4000 share no factor, so a value comes back
  // only after 4000 samples, and a loader that shifts a row, a pixel or a channel reads visibly
  // different numbers.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 37 + 100) % 4000);
  return v;
}

// Float samples k / 64 (exact in binary16), 0 to about 2.
std::vector<double> float_ramp(std::uint32_t w, std::uint32_t h, std::uint32_t spp) {
  std::vector<double> v(std::size_t{w} * h * spp);
  // The largest value is 125 / 64, about 1.95, so the ramp also checks that floats above white 1
  // are kept rather than clipped. The pattern repeats after 26 samples.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 5) % 130) / 64.0;
  return v;
}

// The gains for the fixture's AsShotNeutral (0.5, 1, 0.8): multipliers (1, 0.5, 0.625).
constexpr double GAIN[3] = {2, 1, 1.25};

std::string fmt_case(bool big, bool half, std::uint32_t predictor, std::uint32_t compression,
                     std::uint32_t tile) {
  return std::string(big ? "MM" : "II") + (half ? " half" : " float") + " predictor " +
         std::to_string(predictor) + " compression " + std::to_string(compression) + " tile " +
         std::to_string(tile);
}

std::vector<std::uint8_t> file_of(const ld::Recipe& s) {
  return ld::write(ld::make(s));
}

// Expected full-size pixel (x, y) of a file whose levels are black 0 and white `white`.
Rgb expected_pixel(const ld::Recipe& s, std::uint32_t x, std::uint32_t y, double white) {
  // Computes the result without the loader: sample times gain over white, with negatives raised to
  // 0 and no upper limit. A red sample of 4000 with white 65535 gives 4000 * 2 / 65535, about
  // 0.122.
  Rgb out{};
  const std::size_t at = (std::size_t{y} * s.width + x) * s.spp;
  for (int c = 0; c < 3; ++c) {
    // With one sample a pixel the index stays at that sample, so the three channels share it. With
    // four, c stops at 2 and the fourth sample is left out.
    const std::size_t k = at + std::min<std::size_t>(c, s.spp - 1);
    out[c] = static_cast<float>(std::max(s.values[k] * GAIN[c] / white, 0.0));
  }
  return out;
}

// Sizes are checked before the pixels are indexed, so a wrong size can't read out of bounds. The
// tolerance grows with the value, as float rounding does. A failed ASSERT leaves this helper only;
// the calling test goes on.
void expect_pixels(const DecodedRaw& d, const ld::Recipe& s, double white, const char* what) {
  ASSERT_EQ(d.meta.width, s.width) << what;
  ASSERT_EQ(d.meta.height, s.height) << what;
  ASSERT_EQ(d.pixels.size(), std::size_t{s.width} * s.height) << what;
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x) {
      const Rgb want = expected_pixel(s, x, y, white);
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(d.pixels[y * s.width + x][c], want[c], 1e-6 * (1 + want[c]))
            << what << " at " << x << "," << y << " channel " << c;
    }
}

TEST(LinearDngLoader, OnlyLinearDngsAreReadHere) {
  ld::Recipe s;
  s.values = int_ramp(s.width, s.height, s.spp);
  auto no_version = ld::make(s);
  // Tag 50706 is the DNG version. Without it the same pixels are a plain TIFF, which this loader
  // declines, just as it declines the mosaic file on the next check.
  ld::drop(no_version.ifds[0], 50706);
  EXPECT_FALSE(editor_raw::load_linear_dng(ld::write(no_version), false, true));
  EXPECT_FALSE(editor_raw::load_linear_dng(cfa_dng::make({}), false, true));
  s.big = true;
  EXPECT_TRUE(editor_raw::load_linear_dng(file_of(s), false, true));
  // s.big is still set, so this reads a big-endian file whose raw image sits in a sub-directory
  // instead of the first one.
  s.in_sub_ifd = true;
  EXPECT_TRUE(editor_raw::load_linear_dng(file_of(s), false, true));
}

// Three rows in strips of 2 leave a last strip of one row, strips of 1 need three blocks, and 0
// stands for a single strip. Each layout is read in both byte orders and at both integer depths.
TEST(LinearDngLoader, IntegerStripsInBothOrders) {
  for (bool big : {false, true})
    for (auto samples : {ld::Samples::Int8, ld::Samples::Int16})
      for (std::uint32_t rps : {0u, 1u, 2u}) {
        ld::Recipe s;
        s.big = big;
        s.samples = samples;
        s.width = 5;
        s.height = 3;
        s.rows_per_strip = rps;
        s.values = int_ramp(s.width, s.height, s.spp);
        // The ramp goes up to 3999, so it is wrapped to fit a byte. The recipe keeps the wrapped
        // values, and expect_pixels compares against those.
        if (samples == ld::Samples::Int8)
          for (auto& v : s.values) v = std::fmod(v, 256);
        const double white = samples == ld::Samples::Int8 ? 255 : 65535;
        auto f = ld::make(s);
        // RowsPerStrip 0 reads as one strip of the whole height.
        if (rps == 0) ld::set(f.ifds[0], ld::u32(278, {0}));
        const auto d = editor_raw::load_linear_dng(ld::write(f), false, true);
        ASSERT_TRUE(d) << big << " " << rps;
        expect_pixels(*d, s, white, big ? "big-endian" : "little-endian");
        EXPECT_FALSE(d->extra);
        // No scale means the pixels aren't offered as steps of a 16-bit bitmap; linear_image then
        // reports from_16bit as false.
        EXPECT_FALSE(d->scale);
      }
}

TEST(LinearDngLoader, StripCountsAndLevels) {
  // 100 rows in strips of 16 need 7 strips, the last of 4 rows.
  ld::Recipe s;
  s.width = 3;
  s.height = 100;
  s.rows_per_strip = 16;
  s.values = int_ramp(s.width, s.height, s.spp);
  auto f = ld::make(s);
  EXPECT_EQ(ld::find(f.ifds[0], 273)->ids.size(), 7u);
  // The last strip holds 3 pixels x 3 samples x 2 bytes x 4 rows = 72 bytes, not the 288 of a full
  // strip of 16 rows.
  EXPECT_EQ(ld::find(f.ifds[0], 279)->values.back(), 3 * 3 * 2 * 4);
  // Black and white differ per channel but are 1000 apart in each, so one divisor serves the check
  // below while a loader that applies the first level to the other channels fails.
  ld::set(f.ifds[0], ld::u16(50714, {100, 200, 300}));
  ld::set(f.ifds[0], ld::u16(50717, {1100, 1200, 1300}));
  auto d = editor_raw::load_linear_dng(ld::write(f), false, true);
  ASSERT_TRUE(d);
  // Pixel 0 holds 100, 137 and 174, at or below its black levels, so it comes out as 0. The red of
  // pixel 150 is sample 450, value 750: (750 - 100) * 2 / 1000 = 1.3, which shows that integers
  // above 1 aren't clipped either.
  const double black[3] = {100, 200, 300};
  for (std::size_t i : {std::size_t{0}, std::size_t{150}, std::size_t{299}})
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(d->pixels[i][c], std::max(s.values[i * 3 + c] - black[c], 0.0) * GAIN[c] / 1000,
                  1e-6);

  // Integer strips must be complete: one offset too few, or a strip one byte short of its rows,
  // refuses the file. Float blocks are treated more leniently, as ShortTilesAreZeroFilled shows.
  auto short_list = f;
  ld::find(short_list.ifds[0], 273)->ids.pop_back();
  EXPECT_FALSE(editor_raw::load_linear_dng(ld::write(short_list), false, true));
  auto short_count = f;
  ld::find(short_count.ifds[0], 279)->values[2] -= 1;
  EXPECT_FALSE(editor_raw::load_linear_dng(ld::write(short_count), false, true));
}

// Half size divides each side by 2, rounding down but never below 1: 5 x 3 becomes 2 x 1, dropping
// the odd column and row, and 1 x 1 stays 1 x 1.
TEST(LinearDngLoader, HalfSizeAndTheFourthSample) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  for (const Case& c : {Case{1, 1, 1, 1}, Case{5, 3, 2, 1}, Case{3, 3, 1, 1}, Case{4, 4, 2, 2}})
    for (auto samples : {ld::Samples::Int16, ld::Samples::Half}) {
      ld::Recipe s;
      s.samples = samples;
      s.width = c.w;
      s.height = c.h;
      s.spp = 4;
      s.values = samples == ld::Samples::Int16 ? int_ramp(c.w, c.h, 4) : float_ramp(c.w, c.h, 4);
      // Integer files here carry no white level and fall back to the full 16-bit range; float
      // files take 1 as white.
      const double white = samples == ld::Samples::Int16 ? 65535 : 1;
      const auto d = editor_raw::load_linear_dng(file_of(s), true, true);
      ASSERT_TRUE(d);
      ASSERT_EQ(d->meta.width, c.out_w);
      ASSERT_EQ(d->meta.height, c.out_h);
      // Pixel (0, 0) is the mean of source (0, 0), (1, 0), (0, 1) and (1, 1), clamped to the image.
      const std::uint32_t x1 = std::min(1u, c.w - 1), y1 = std::min(1u, c.h - 1);
      for (int ch = 0; ch < 3; ++ch) {
        const double mean =
            (expected_pixel(s, 0, 0, white)[ch] + expected_pixel(s, x1, 0, white)[ch] +
             expected_pixel(s, 0, y1, white)[ch] + expected_pixel(s, x1, y1, white)[ch]) /
            4;
        EXPECT_NEAR(d->pixels[0][ch], mean, 1e-6);
      }
      // Only the integer path keeps the fourth sample.
      EXPECT_EQ(d->extra.has_value(), samples == ld::Samples::Int16);
    }

  // The fourth sample: below black gives 0, far above white clamps at 65535.
  ld::Recipe s;
  s.width = 2;
  s.height = 1;
  s.spp = 4;
  // Two pixels whose last numbers, 50 and 4000, are the fourth samples. With black 100 and white
  // 1100 they are -0.05 and 3.9 of the range, one off each end of the 16-bit plane.
  s.values = {500, 500, 500, 50, 500, 500, 500, 4000};
  auto f = ld::make(s);
  // A single level is given for four samples and applies to the fourth as well: without the
  // subtraction its 50 would not come out as 0.
  ld::set(f.ifds[0], ld::u16(50714, {100}));
  ld::set(f.ifds[0], ld::u16(50717, {1100}));
  const auto d = editor_raw::load_linear_dng(ld::write(f), false, true);
  ASSERT_TRUE(d && d->extra);
  EXPECT_EQ((*d->extra)[0], 0);
  EXPECT_EQ((*d->extra)[1], 65535);
  EXPECT_GT(d->pixels[1][0], 0.0f);
}

// Runs each mix of byte order, float width, predictor, compression and block layout, since undoing
// the predictor depends on the sample size and on the length of a block's row. A failure names its
// mix through fmt_case.
TEST(LinearDngLoader, FloatBlocksEveryLayout) {
  for (bool big : {false, true})
    for (auto samples : {ld::Samples::Half, ld::Samples::Float})
      for (std::uint32_t predictor : {1u, 3u, 34894u, 34895u})
        for (std::uint32_t compression : {1u, 8u})
          for (std::uint32_t tile : {0u, 4u, 99u}) {
            ld::Recipe s;
            s.big = big;
            s.samples = samples;
            s.predictor = predictor;
            s.compression = compression;
            // Tiles of 4, strips of 2 rows, or (99) one strip without RowsPerStrip.
            s.tile = tile == 4 ? 4 : 0;
            // With 5 rows, strips of 2 leave a last strip of one row. Tiles of 4 likewise have a
            // second tile row with a single row inside the image.
            s.rows_per_strip = tile == 0 ? 2 : 0;
            s.width = 7;  // the last tile column reaches past the image
            s.height = 5;
            s.values = float_ramp(s.width, s.height, s.spp);
            const auto d = editor_raw::load_linear_dng(file_of(s), false, true);
            const std::string what =
                fmt_case(big, samples == ld::Samples::Half, predictor, compression, tile);
            ASSERT_TRUE(d) << what;
            expect_pixels(*d, s, 1, what.c_str());
          }
}

// The starting point of the float tests: half floats, deflate, predictor 3, and 6 x 5 pixels in
// tiles of 4, so four tiles with the right and lower ones partly outside. A test that changes the
// width, height or sample count must also refill the samples to match.
ld::Recipe float_recipe() {
  ld::Recipe s;
  s.samples = ld::Samples::Half;
  s.predictor = 3;
  s.compression = 8;
  s.tile = 4;
  s.width = 6;
  s.height = 5;
  s.values = float_ramp(s.width, s.height, s.spp);
  return s;
}

// Each case changes one aspect of a file that reads correctly. "as made" proves the unchanged file
// is accepted, so a refusal comes from the change and not from the recipe.
TEST(LinearDngLoader, FloatRefusals) {
  struct Case {
    const char* what;
    std::function<void(ld::Recipe&, ld::File&)> change;
    // Whether a full decode should succeed. Reading the metadata alone must give the same answer,
    // except for the damaged stream.
    bool read;
  };
  const auto raw = [](ld::File& f) -> std::vector<ld::Entry>& { return f.ifds[0]; };
  const std::vector<Case> cases = {
      {"as made", [](ld::Recipe&, ld::File&) {}, true},
      {"predictor 2", [&](ld::Recipe&, ld::File& f) { ld::set(raw(f), ld::u16(317, {2})); }, false},
      {"two samples", [&](ld::Recipe&, ld::File& f) { ld::set(raw(f), ld::u16(277, {2})); }, false},
      {"width 0", [&](ld::Recipe&, ld::File& f) { ld::set(raw(f), ld::u32(256, {0})); }, false},
      {"height 0", [&](ld::Recipe&, ld::File& f) { ld::set(raw(f), ld::u32(257, {0})); }, false},
      {"width over the limit",
       [&](ld::Recipe&, ld::File& f) { ld::set(raw(f), ld::u32(256, {262141})); }, false},
      {"8 bits",
       [&](ld::Recipe&, ld::File& f) {
         ld::set(raw(f), ld::u16(258, {8, 8, 8}));
       },
       false},
      {"planar", [&](ld::Recipe&, ld::File& f) { ld::set(raw(f), ld::u16(284, {2})); }, false},
      {"compression 7", [&](ld::Recipe&, ld::File& f) { ld::set(raw(f), ld::u16(259, {7})); },
       false},
      {"one tile offset short",
       [&](ld::Recipe&, ld::File& f) { ld::find(raw(f), 324)->ids.pop_back(); }, false},
      {"tile byte counts missing", [&](ld::Recipe&, ld::File& f) { ld::drop(raw(f), 325); }, false},
      {"tile length 0", [&](ld::Recipe&, ld::File& f) { ld::set(raw(f), ld::u32(323, {0})); },
       false},
      {"tile count past the end",
       [&](ld::Recipe&, ld::File& f) { ld::find(raw(f), 325)->values[0] = 1e9; }, false},
      {"no colour matrix", [&](ld::Recipe&, ld::File& f) { ld::drop(raw(f), 50721); }, false},
      {"damaged deflate stream",
       [&](ld::Recipe&, ld::File& f) {
         // The first two bytes, the zlib header, stay as they were, so the damage sits in the
         // compressed data. The tags are all in order, which is why only a full decode notices.
         for (auto& b : f.blocks) std::fill(b.begin() + 2, b.end(), 0xFF);
       },
       false},
      {"gigapixel claim with empty tiles",
       [&](ld::Recipe&, ld::File& f) {
         // 65536 x 16384 is 2^30 pixels, 12 GiB as three floats each, claimed by one tile with no
         // bytes at all. Filling missing tile data with zeros must not turn this into an
         // allocation, so the metadata-only read refuses it too.
         ld::set(raw(f), ld::u32(256, {65536}));
         ld::set(raw(f), ld::u32(257, {16384}));
         ld::set(raw(f), ld::u32(322, {65536}));
         ld::set(raw(f), ld::u32(323, {16384}));
         ld::find(raw(f), 324)->ids.resize(1);
         ld::find(raw(f), 325)->values = {0};
       },
       false},
  };
  for (const auto& c : cases) {
    ld::Recipe s = float_recipe();
    // Made afresh for each case, so changes don't add up from one case to the next.
    ld::File f = ld::make(s);
    c.change(s, f);
    const auto bytes = ld::write(f);
    EXPECT_EQ(editor_raw::load_linear_dng(bytes, false, true).has_value(), c.read) << c.what;
    // Without decoding, the loader checks the tags and block lists but doesn't inflate, so the
    // damaged stream passes. Any other refusal has to come from the layout checks, before pixels
    // are touched.
    EXPECT_EQ(editor_raw::load_linear_dng(bytes, false, false).has_value(),
              c.read || std::string_view(c.what) == "damaged deflate stream")
        << c.what << " (metadata only)";
  }
}

// Infinity, NaN and negative samples become 0 in the output, while a tiny positive one must
// survive: flushing subnormals to 0 would lose it.
TEST(LinearDngLoader, FloatSamplesThatAreNotNumbers) {
  ld::Recipe s = float_recipe();
  s.width = 4;
  s.height = 1;
  s.tile = 0;
  // The raw binary16 bits of 4 x 1 pixels with 3 samples each. Giving bits instead of values is
  // how the test places NaN and infinity exactly.
  s.half.assign(12, ld::half_bits(0.5f));
  s.half[0] = 0x7C00;  // +infinity
  s.half[1] = 0xFE00;  // NaN with the sign set
  s.half[2] = 0xB800;  // -0.5
  s.half[3] = 0x0001;  // the smallest subnormal
  const auto d = editor_raw::load_linear_dng(file_of(s), false, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels[0], (Rgb{0, 0, 0}));
  // The smallest subnormal is 2^-24, and the red gain doubles it.
  EXPECT_FLOAT_EQ(d->pixels[1][0], std::ldexp(2.0f, -24));
  EXPECT_FLOAT_EQ(d->pixels[1][1], 0.5f);
}

TEST(LinearDngLoader, ShortTilesAreZeroFilled) {
  for (std::uint32_t compression : {1u, 8u}) {
    ld::Recipe s = float_recipe();
    s.compression = compression;
    s.predictor = 1;
    // A constant picture: a 0 in the result can only come from the filling, not from the samples.
    s.values.assign(s.values.size(), 0.5);
    ld::File f = ld::make(s);
    // The first tile keeps only its first row's worth of bytes (4 pixels x 3 samples x 2 bytes).
    auto& tile = f.blocks[0];
    if (compression == 8) {
      std::vector<std::uint8_t> row(24);
      // 0.5 is 0x3800 in binary16, stored low byte first.
      for (std::size_t i = 0; i < row.size(); i += 2) row[i] = 0x00, row[i + 1] = 0x38;
      uLongf len = compressBound(row.size());
      tile.resize(len);
      // len goes in as the room available and comes back as the bytes used. The buffer is
      // therefore first sized with compressBound and then cut to fit.
      compress2(tile.data(), &len, row.data(), row.size(), 6);
      tile.resize(len);
    } else {
      tile.resize(24);
    }
    // The byte count has to follow the shortened block, or the file would claim bytes that belong
    // to the next block.
    ld::find(f.ifds[0], 325)->values[0] = static_cast<double>(tile.size());
    const auto d = editor_raw::load_linear_dng(ld::write(f), false, true);
    ASSERT_TRUE(d) << compression;
    // Green is checked because its gain is 1, so the stored 0.5 comes back unchanged.
    EXPECT_FLOAT_EQ(d->pixels[0][1], 0.5f) << compression;
    EXPECT_EQ(d->pixels[s.width], (Rgb{0, 0, 0})) << compression;  // row 1 of tile 0
    EXPECT_FLOAT_EQ(d->pixels[4][1], 0.5f) << compression;         // tile 1 is whole
  }
}

// A 1 x 1 photo in tiles of 65536 x 4096 pixels is read at its own size: only the tile rows
// inside the image are decoded into (the whole tile's buffer was 1.6 GB, filled with zeros).
TEST(LinearDngLoader, TowerTilesCostOnlyTheImagesRows) {
  for (std::uint32_t compression : {1u, 8u}) {
    ld::Recipe s = float_recipe();
    s.compression = compression;
    s.predictor = 1;
    s.width = 1;
    s.height = 1;
    s.tile = 16;
    s.values.assign(3, 0.5);
    // The block is made for a tile of 16 x 16, and then the tags claim 65536 x 4096. The stored
    // bytes are far fewer than the claim but cover the one pixel that lies in the image.
    ld::File f = ld::make(s);
    ld::set(f.ifds[0], ld::u32(322, {65536}));
    ld::set(f.ifds[0], ld::u32(323, {4096}));
    const auto bytes = ld::write(f);
    // ru_maxrss is the highest memory use of the process so far and never falls, so the difference
    // is how far this one call raised that peak. The limit is 256 MB.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto d = editor_raw::load_linear_dng(bytes, false, true);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_TRUE(d) << compression;
    EXPECT_FLOAT_EQ(d->pixels[0][1], 0.5f) << compression;
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << compression;  // kilobytes
  }
}

// A last strip that holds only the rows left is an ordinary file, however many rows its strips
// claim: here the strips are of 360 rows and the last holds one.
TEST(LinearDngLoader, ShortLastStripIsRead) {
  ld::Recipe s = float_recipe();
  s.compression = 1;
  s.predictor = 1;
  s.tile = 0;
  s.width = 8192;
  s.height = 361;
  s.rows_per_strip = 360;
  // The samples are given as ready binary16 bits, so the list of values is emptied.
  s.values.clear();
  s.half.assign(std::size_t{s.width} * s.height * s.spp, ld::half_bits(0.5f));
  ld::File f = ld::make(s);
  const std::size_t row_bytes = std::size_t{s.width} * s.spp * 2;
  ASSERT_EQ(f.blocks.size(), 2u);
  // One row is 8192 x 3 x 2 = 49,152 bytes, against 360 times as many in a full strip. Block and
  // byte count are set together so that the file stays consistent.
  f.blocks[1].resize(row_bytes);
  ld::find(f.ifds[0], 279)->values[1] = static_cast<double>(row_bytes);
  const auto bytes = ld::write(f);
  // The size check runs on the metadata-only route as well, so a strip list that is refused there
  // would hide the photo's information even though its pixels are readable.
  for (const bool decode : {false, true}) {
    const auto d = editor_raw::load_linear_dng(bytes, false, decode);
    ASSERT_TRUE(d) << decode;
    if (decode) {
      EXPECT_FLOAT_EQ(d->pixels.back()[1], 0.5f);
    }
  }
}

// One grey sample a pixel fills the three channels. No white balance applies: the multipliers are
// 1, so pixel 7 equals its sample, 35 / 64, exactly.
TEST(LinearDngLoader, MonochromeFloat) {
  ld::Recipe s = float_recipe();
  s.spp = 1;
  s.values = float_ramp(s.width, s.height, 1);
  auto f = ld::make(s);
  ld::drop(f.ifds[0], 50721);  // a one-sample file needs no colour
  const auto d = editor_raw::load_linear_dng(ld::write(f), false, true);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->meta.profile);
  EXPECT_TRUE(d->meta.no_color);
  EXPECT_FALSE(d->meta.raw_color);
  EXPECT_EQ(d->meta.cam_mul, (std::array<float, 3>{1, 1, 1}));
  EXPECT_EQ(d->pixels[7][0], static_cast<float>(s.values[7]));
  EXPECT_EQ(d->pixels[7][2], static_cast<float>(s.values[7]));
}

TEST(LinearDngLoader, Metadata) {
  ld::Recipe s = float_recipe();
  // The raw image moves to a sub-directory while the descriptive tags stay in the first directory,
  // so the loader has to combine both. Here ifds[2] is the Exif directory.
  s.in_sub_ifd = true;
  ld::File f = ld::make(s);
  auto& ifd0 = f.ifds[0];
  // Private data is a nine-byte marker ending in a zero byte, followed by text. The marker is
  // stripped and the rest becomes private_text.
  ld::set(ifd0, ld::bytes(50740, {'V', 'e', 'r', 'd', 'a', 'l', 'u', 'x', 0, 'm', '=', '1', '\n'}));
  // A baseline exposure of 12 stops is limited to 10, as the check below expects.
  ld::set(ifd0, ld::srat(50730, {12}));
  // Half size without decoding: the pixels stay empty, but the reported size is already that of
  // the half image, 6 x 5 becoming 3 x 2.
  auto d = editor_raw::load_linear_dng(ld::write(f), true, false);
  ASSERT_TRUE(d);
  const RawMeta& m = d->meta;
  EXPECT_TRUE(d->pixels.empty());
  EXPECT_EQ(m.make, "Testcam");
  EXPECT_EQ(m.model, "Linear One");
  EXPECT_EQ(m.lens, "Test Lens 35mm");
  EXPECT_EQ(m.private_text, "m=1\n");
  EXPECT_EQ(m.width, 3u);
  EXPECT_EQ(m.height, 2u);
  EXPECT_FLOAT_EQ(m.iso_speed, 200);
  EXPECT_FLOAT_EQ(m.shutter, 0.01f);
  EXPECT_FLOAT_EQ(m.aperture, 4);
  EXPECT_FLOAT_EQ(m.focal_len, 35);
  EXPECT_EQ(m.baseline_exposure, 10.0f);
  EXPECT_EQ(m.timestamp, 0);
  EXPECT_TRUE(m.raw_color);
  EXPECT_FALSE(m.no_color);
  ASSERT_TRUE(m.profile);
  EXPECT_EQ(m.profile->illuminant[0], 21);
  EXPECT_NEAR(m.profile->color_matrix[0][1][1], 1.2f, 1e-6);
  // The reciprocals of the neutral (0.5, 1, 0.8) are 2, 1 and 1.25; divided by the largest they
  // give 1, 0.5 and 0.625. The pixels themselves carry the undivided gains.
  EXPECT_EQ(m.cam_mul, (std::array<float, 3>{1, 0.5f, 0.625f}));
  EXPECT_EQ(m.post_mul, m.cam_mul);
  // The pixels remain in camera colour, so rgb_cam is the identity and the colour information
  // travels in the profile.
  EXPECT_EQ(m.rgb_cam, (editor_raw::Mat3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}));

  // An empty LensModel gives way to the original file name; the bare prefix is no private text.
  auto& exif = f.ifds[2];
  ld::set(exif, ld::text(42036, ""));
  // The spaces around the name are trimmed before it stands in for the lens.
  ld::set(ifd0, ld::text(50827, " IMG_0001.CR2 "));
  ld::set(ifd0, ld::bytes(50740, {'V', 'e', 'r', 'd', 'a', 'l', 'u', 'x', 0}));
  d = editor_raw::load_linear_dng(ld::write(f), false, false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->meta.lens, "IMG_0001.CR2");
  EXPECT_EQ(d->meta.private_text, "");
  // read_info takes the same route.
  const auto info = editor_raw::read_info(ld::write(f));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->lens, "IMG_0001.CR2");
}

// Truncated and corrupted files: nothing or an image, never a crash (run also under the
// sanitizers), and never an image of a size the file does not hold.
TEST(LinearDngLoader, TruncatedAndCorruptedFiles) {
  ld::Recipe integer;
  integer.values = int_ramp(integer.width, integer.height, integer.spp);
  integer.in_sub_ifd = true;
  for (const auto& good : {file_of(float_recipe()), file_of(integer)}) {
    // Starts with an empty file and moves the cut in steps of 3 bytes through header, tags and
    // blocks. The results are ignored, because a shortened file may be read or refused.
    for (std::size_t cut = 0; cut < good.size(); cut += 3) {
      const std::vector<std::uint8_t> part(good.begin(), good.begin() + cut);
      (void)editor_raw::load_linear_dng(part, false, true);
    }
    // A fixed start value makes each run damage the same bits, so a failure can be repeated.
    std::uint32_t state = 7;
    for (int round = 0; round < 300; ++round) {
      auto bad = good;
      for (int k = 0; k < 4; ++k) {
        state = state * 1664525u + 1013904223u;
        // Flips one bit: the upper bits of the state pick the byte and its top three bits pick the
        // bit, 0 to 7. Four flips a round can hit tags, offsets and data together.
        bad[(state >> 8) % bad.size()] ^= static_cast<std::uint8_t>(1u << (state >> 29));
      }
      if (const auto d = editor_raw::load_linear_dng(bad, round % 2 == 1, true)) {
        EXPECT_EQ(d->pixels.size(), d->meta.width * d->meta.height);
      }
    }
  }
}

// Levels and white balance are the file's word: extreme ones must still give a finite image.
TEST(LinearDngLoader, ExtremeLevelsStayFinite) {
  // A black level far below the data, a white level next to 0, neutrals that give enormous gains,
  // and levels that aren't numbers. Each would yield infinity or NaN if divided through in float
  // without a limit.
  const std::vector<std::vector<ld::Entry>> changes = {
      {ld::f64(50714, {-1e300})},
      {ld::f64(50714, {0}), ld::f64(50717, {1e-300})},
      {ld::f64(50728, {1e-300, 1, 1})},
      {ld::f64(50728, {3e38, 1e-30, 1})},
      {ld::f64(50714, {NAN, NAN, NAN, NAN}), ld::f64(50717, {INFINITY})},
  };
  ld::Recipe integer;
  // Four samples, because the integer route converts the fourth on its own, and that step meets
  // the extreme levels too.
  integer.spp = 4;
  integer.values = int_ramp(integer.width, integer.height, integer.spp);
  for (const ld::Recipe& recipe : {integer, float_recipe()})
    for (const auto& change : changes)
      for (bool half : {false, true}) {
        ld::File f = ld::make(recipe);
        for (const auto& e : change) ld::set(f.ifds[0], e);
        const auto d = editor_raw::load_linear_dng(ld::write(f), half, true);
        // Refusing such a file is acceptable; the test only demands that a picture, if there is
        // one, is finite and not negative.
        if (!d) continue;
        for (const Rgb& p : d->pixels)
          for (float v : p) ASSERT_TRUE(std::isfinite(v) && v >= 0) << change[0].tag << " " << v;
      }
}

TEST(RawInfoRead, ErrorsComeFromLibRaw) {
  const std::vector<std::uint8_t> junk(100, 7);
  const auto got = editor_raw::read_info(junk);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().code, 0);
  // The text must be the one raw_error gives for the same code, so an error reads the same
  // whichever call reports it.
  EXPECT_EQ(got.error().text, editor_raw::raw_error(got.error().code).text);
}

TEST(RawInfoRead, CanonCr2) {
  if (!std::filesystem::exists(CR2_FILE))
    GTEST_SKIP() << CR2_FILE << " is missing: install rawtran-doc (scripts/setup.sh does)";
  std::ifstream in(CR2_FILE, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto m = editor_raw::read_info(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->make, "Canon");
  EXPECT_EQ(m->model, "EOS 30D");
  // The stored crop in the preview tests is half of this size, 1761 x 1174; the two have to change
  // together.
  EXPECT_EQ(m->width, 3522u);
  EXPECT_EQ(m->height, 2348u);
  EXPECT_GT(m->timestamp, 1100000000);  // the camera came out in 2006
  EXPECT_GT(m->iso_speed, 0);
  EXPECT_GT(m->shutter, 0);
  EXPECT_GT(m->aperture, 0);
  EXPECT_GT(m->focal_len, 0);
  EXPECT_FALSE(m->profile);  // not a DNG
  EXPECT_FALSE(m->no_color);
  for (int c = 0; c < 3; ++c) {
    EXPECT_GT(m->pre_mul[c], 0);
    EXPECT_GT(m->cam_mul[c], 0);
  }
  // The sum of absolute values shows that a colour matrix was filled in, without fixing its
  // numbers: an all-zero matrix gives 0.
  float sum = 0;
  for (const auto& row : m->rgb_cam)
    for (float v : row) sum += std::fabs(v);
  EXPECT_GT(sum, 0.5f);
}

// A memory image of LibRaw's layout with `size` data bytes.
void* fake_image(int kind, int w, int h, int colors, int bits, std::size_t size) {
  // The data size is separate from width, height and colours, so a test can build an image whose
  // data doesn't match its header. Kind 1 is a JPEG and any other kind a bitmap.
  auto* img =
      static_cast<libraw_processed_image_t*>(std::malloc(sizeof(libraw_processed_image_t) + size));
  std::memset(img, 0, sizeof *img + size);
  img->type = kind == 1 ? LIBRAW_IMAGE_JPEG : LIBRAW_IMAGE_BITMAP;
  img->width = static_cast<ushort>(w);
  img->height = static_cast<ushort>(h);
  img->colors = static_cast<ushort>(colors);
  img->bits = static_cast<ushort>(bits);
  img->data_size = static_cast<unsigned>(size);
  for (std::size_t i = 0; i < size; ++i) img->data[i] = static_cast<unsigned char>(i);
  return img;
}

// The rotation counts quarter turns clockwise. LibRaw's flips 6, 3 and 5 map to 1, 2 and 3; the
// other values tried, a negative one included, mean no turn.
TEST(Thumbnails, KindsSizesAndRotation) {
  struct Flip {
    int flip, rotation;
  };
  for (const Flip& f : {Flip{6, 1}, Flip{3, 2}, Flip{5, 3}, Flip{8, 0}, Flip{0, 0}, Flip{-1, 0}})
    EXPECT_EQ(editor_raw::rotation_of_flip(f.flip), f.rotation) << f.flip;

  const auto bitmap = [](std::size_t size) {
    return editor_raw::thumbnail(0, fake_image(2, 160, 120, 3, 8, size), 6);
  };
  // 160 x 120 x 3 is 57,600 bytes. One byte fewer is refused, since reading the rows would run
  // past the data; one byte more is accepted and cut off.
  EXPECT_FALSE(bitmap(57599));
  const auto got = bitmap(57601);
  ASSERT_TRUE(got);
  const auto* rgb = std::get_if<editor_raw::Rgb8>(&*got);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(rgb->bytes.size(), 57600u);
  EXPECT_EQ(rgb->width, 160u);
  EXPECT_EQ(rgb->rotation, 1);
  // The data is the right size for 16 bits a sample, so the refusal is due to the depth. The next
  // check does the same for a single channel.
  EXPECT_FALSE(editor_raw::thumbnail(0, fake_image(2, 160, 120, 3, 16, 115200), 0));
  EXPECT_FALSE(editor_raw::thumbnail(0, fake_image(2, 160, 120, 1, 8, 57600), 0));

  // A JPEG carries its own size, so zeros in the header fields don't matter; only an empty one is
  // refused.
  const auto jpeg = editor_raw::thumbnail(0, fake_image(1, 0, 0, 0, 0, 10), 3);
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(std::get<editor_raw::Jpeg>(*jpeg).bytes.size(), 10u);
  EXPECT_EQ(std::get<editor_raw::Jpeg>(*jpeg).rotation, 2);
  EXPECT_FALSE(editor_raw::thumbnail(0, fake_image(1, 0, 0, 0, 0, 0), 0));
  // An error code outweighs an image that came with it, and a success code without an image gives
  // nothing either.
  EXPECT_FALSE(editor_raw::thumbnail(-4, fake_image(1, 0, 0, 0, 0, 10), 0));
  EXPECT_FALSE(editor_raw::thumbnail(0, nullptr, 0));
}

// The Canon's own picture is a JPEG; bytes without a picture give nothing.
// The decode through the 16-bit bitmap, as from_libraw_image makes its record.
std::variant<DecodedRaw, RawError> through_bitmap(const std::vector<std::uint8_t>& file, int half,
                                                  const DemosaicHooks* hooks) {
  RawInfo info{};
  std::uint8_t* data = nullptr;
  void* owner = nullptr;
  const std::int32_t code =
      pa_raw_decode(file.data(), file.size(), half, 3, hooks, &info, &data, &owner, nullptr);
  // The code goes along unchecked: from_libraw_image turns a failure into the error record and
  // takes care of the block in either case.
  return editor_raw::from_libraw_image(code, info, data, owner);
}

// The variants are checked first because std::get would throw on an error record and hide which
// route failed.
void expect_same_record(const std::variant<DecodedRaw, RawError>& floats,
                        const std::variant<DecodedRaw, RawError>& bitmap) {
  ASSERT_TRUE(std::holds_alternative<DecodedRaw>(bitmap));
  ASSERT_TRUE(std::holds_alternative<DecodedRaw>(floats));
  const auto& a = std::get<DecodedRaw>(floats);
  const auto& b = std::get<DecodedRaw>(bitmap);
  EXPECT_EQ(a.meta.width, b.meta.width);
  EXPECT_EQ(a.meta.height, b.meta.height);
  EXPECT_EQ(a.meta.post_mul, b.meta.post_mul);
  EXPECT_EQ(a.meta.raw_color, b.meta.raw_color);
  EXPECT_EQ(a.scale, b.scale);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  ASSERT_EQ(a.pixels.size(), a.meta.width * a.meta.height);
  // Compares bits, not values: == would accept -0 for 0, and a tolerance would hide a different
  // rounding.
  EXPECT_EQ(std::memcmp(a.pixels.data(), b.pixels.data(), a.pixels.size() * sizeof(Rgb)), 0);
}

// The floats the layer writes straight into the record are the 16-bit bitmap's samples times
// the record's factor, bit for bit, in one call and through a handle (half size, then whole),
// with the program's demosaic (its Bayer planes in one block, which the floats then take over)
// and with LibRaw's own.
TEST(FloatTarget, SameRecordAsThroughTheBitmap) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    const DemosaicHooks* hooks;
  };
  cfa_dng::Options xtrans;
  // X-Trans repeats every 6 pixels, and 96 x 72 is a whole number of repeats each way.
  xtrans.width = 96;
  xtrans.height = 72;
  xtrans.xtrans = true;
  std::vector<Case> cases = {
      {"bayer, own demosaic", cfa_dng::make({}), demosaic::hooks_for(0)},
      {"bayer, LibRaw's", cfa_dng::make({}), nullptr},
      {"x-trans, own demosaic", cfa_dng::make(xtrans), demosaic::hooks_for(1)}};
  // The real file is an extra case, so the test still covers the synthetic ones when it isn't
  // installed.
  if (std::filesystem::exists(CR2_FILE)) {
    std::ifstream in(CR2_FILE, std::ios::binary);
    cases.push_back({"CR2", {std::istreambuf_iterator<char>(in), {}}, demosaic::hooks_for(0)});
  }
  for (const auto& c : cases) {
    for (int half : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << " half " << half);
      RawInfo info{};
      // Each decode gets its own target. sink() goes into the call, and finish() then turns the
      // code and info of that same call into a record.
      editor_raw::FloatTarget target;
      const std::int32_t code = pa_raw_decode_floats(c.file.data(), c.file.size(), half, 3, c.hooks,
                                                     &info, target.sink(), nullptr);
      expect_same_record(target.finish(code, info), through_bitmap(c.file, half, c.hooks));
    }
    SCOPED_TRACE(testing::Message() << c.name << " through a handle");
    RawInfo info{};
    std::int32_t code = 1;
    PaRawHandle* h = pa_raw_open(c.file.data(), c.file.size(), 3, c.hooks, &info, nullptr, &code);
    ASSERT_NE(h, nullptr);
    // Both sizes come from one open handle, half size first, so the second pass shows that the
    // first left the unpacked data usable. The argument after the size is 1 on the final pass
    // only.
    for (int half : {1, 0}) {
      editor_raw::FloatTarget target;
      code = pa_raw_process_floats(h, half, half == 0 ? 1 : 0, &info, target.sink());
      expect_same_record(target.finish(code, info), through_bitmap(c.file, half, c.hooks));
    }
    // The ASSERTs inside expect_same_record return from that helper alone, so the handle is closed
    // even after a mismatch.
    pa_raw_close(h);
  }
}

// No room for the floats is the bitmap's out-of-memory code, and the record an error.
TEST(FloatTarget, NoRoomIsOutOfMemory) {
  const auto file = cfa_dng::make({});
  // A sink whose callback returns null, as one would that finds no memory. That is told apart from
  // having no sink at all, which is a plain failure.
  const FloatSink none{nullptr, [](void*, const RawInfo*, float*) -> float* { return nullptr; }};
  RawInfo info{};
  EXPECT_EQ(pa_raw_decode_floats(file.data(), file.size(), 0, 3, nullptr, &info, &none, nullptr),
            pa::CODE_NO_BITMAP_MEMORY);
  EXPECT_EQ(pa_raw_decode_floats(file.data(), file.size(), 0, 3, nullptr, &info, nullptr, nullptr),
            pa::CODE_FAILED);
  editor_raw::FloatTarget target;
  // This target never received any floats; finish() must pass the code on rather than build a
  // record from nothing.
  const auto r = target.finish(pa::CODE_NO_BITMAP_MEMORY, info);
  ASSERT_TRUE(std::holds_alternative<RawError>(r));
  EXPECT_EQ(std::get<RawError>(r).code, pa::CODE_NO_BITMAP_MEMORY);
}

TEST(Thumbnails, OfFileBytes) {
  if (!std::filesystem::exists(CR2_FILE)) GTEST_SKIP() << "rawtran-doc is not installed";
  std::ifstream in(CR2_FILE, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  const auto thumb = editor_raw::thumbnail_of(bytes);
  ASSERT_TRUE(thumb);
  ASSERT_TRUE(std::holds_alternative<editor_raw::Jpeg>(*thumb));
  const auto& jpeg = std::get<editor_raw::Jpeg>(*thumb);
  // An ASSERT, because the two lines after it index the bytes: 0xFF 0xD8 starts every JPEG.
  ASSERT_GE(jpeg.bytes.size(), 2u);
  EXPECT_EQ(jpeg.bytes[0], 0xFF);
  EXPECT_EQ(jpeg.bytes[1], 0xD8);
  // Begins like a little-endian TIFF, so the contents have to be examined before it can be turned
  // down.
  const std::vector<std::uint8_t> junk{'I', 'I', '*', 0, 1, 2, 3};
  EXPECT_FALSE(editor_raw::thumbnail_of(junk));
}

// A path that names a FIFO would block a reader that opens it for reading until a writer comes.
TEST(Thumbnails, AFifoIsRefusedAtOnce) {
  std::string dir = (std::filesystem::temp_directory_path() / "raw-fifo-XXXXXX").string();
  // mkdtemp replaces the X's in place, so dir must be a writable string and holds the real name
  // afterwards.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string fifo = dir + "/IMG_0001.CR2";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  void* image = nullptr;
  std::int32_t flip = 0;
  // Nobody ever opens the FIFO for writing, so a blocking open would hang the test here instead of
  // failing it. On refusal the image pointer stays null and there is nothing to free.
  EXPECT_NE(pa_raw_thumbnail_file(fifo.c_str(), &image, &flip), 0);
  EXPECT_EQ(image, nullptr);
  EXPECT_NE(pa_raw_thumbnail_file(dir.c_str(), &image, &flip), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
