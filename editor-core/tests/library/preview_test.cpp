/*
 * Checks library thumbnails made from a picture embedded in a photo, from a file routed by its
 * kind through replaceable readers, and from a single-image file read directly. Helpers build
 * small pixel patterns, encode them, sometimes add an orientation segment or colour profile, and
 * write them to a scratch folder. Thumbnails come back as JPEG data, so pixel checks decode them
 * again and compare within tolerances. The direct reading is measured against general_thumbnail,
 * which opens the same file as a document and composites it. The last test covers the reduced-size
 * JPEG decoding on its own.
 */
#include "library/preview.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <jpeglib.h>
#include <lcms2.h>

#include <cmath>
#include <fstream>

#include "document/build.hpp"
#include "document/cpu.hpp"
#include "icc_bytes.hpp"
#include "io/codec.hpp"
#include "io/decode.hpp"
#include "io/encode.hpp"
#include "psd/preview.hpp"
#include "raster/build.hpp"
#include "scratch.hpp"

namespace {

// A failed decode is recorded and yields an empty image, which plain_difference then counts as the
// greatest possible difference.
io::CodecImage decoded(const catalog::Thumbnail& t) {
  auto img = io::decode(io::ImageFormat::Jpeg, t.jpeg, io::CodecLimits{});
  EXPECT_TRUE(img.has_value());
  return img ? std::move(*img) : io::CodecImage{};
}

// 8-bit RGB rows: the left half red, the right half blue.
library::EmbeddedPicture halves(std::uint32_t w, std::uint32_t h) {
  library::EmbeddedPicture p;
  // The bytes are raw samples, three per pixel, row after row without padding. The pictures built
  // without this setting further down carry encoded data instead.
  p.jpeg = false;
  p.width = w;
  p.height = h;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Integer halving: with w = 16 the columns 0 to 7 are red. An odd width would give its spare
      // column to blue.
      const bool left = x < w / 2;
      p.bytes.insert(p.bytes.end(),
                     {std::uint8_t(left ? 220 : 0), 0, std::uint8_t(left ? 0 : 220)});
    }
  return p;
}

// Expects three samples per pixel and a position inside the image. The halves are painted 220 and
// 0, so the limits 150 and 80 leave room for JPEG loss without mistaking one half for the other.
bool reddish(const io::CodecImage& img, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * img.width + x) * 3;
  return img.u8[i] > 150 && img.u8[i + 2] < 80;
}

TEST(EmbeddedThumbnail, TurnedUprightByQuarterTurnsClockwise) {
  const auto pic = halves(16, 8);
  // One clockwise turn brings the left edge to the top: 16 x 8 becomes 8 x 16 with red in rows 0
  // to 7, so (4, 2) is red. Two turns put red in columns 8 to 15, three in rows 8 to 15. The
  // probes stay clear of the border between the halves, where JPEG mixes the colours.
  const struct {
    std::uint8_t turns;
    std::uint64_t w, h;
    std::uint32_t red_x, red_y;  // a pixel that must be red
  } cases[] = {{0, 16, 8, 2, 4}, {1, 8, 16, 4, 2}, {2, 16, 8, 13, 4}, {3, 8, 16, 4, 13}};
  for (const auto& c : cases) {
    const auto t = library::thumbnail_from_embedded(pic, c.turns);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->width, c.w);
    EXPECT_EQ(t->height, c.h);
    const auto img = decoded(*t);
    EXPECT_TRUE(reddish(img, c.red_x, c.red_y)) << int(c.turns);
  }
}

// The turn swaps the sides before the fit is seen: 1000 x 500 becomes 500 x 1000, and the factor
// 384 / 1000 gives 192 x 384.
TEST(EmbeddedThumbnail, FittedWithin384BlackGivesNone) {
  const auto big = library::thumbnail_from_embedded(halves(1000, 500), 1);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->width, 192u);
  EXPECT_EQ(big->height, 384u);
  // A JPEG embedded picture goes through the decoder.
  library::EmbeddedPicture jpeg;
  // Only the bytes are set, so the width expected below has to come from the JPEG data. It already
  // fits within 384 and must keep its size.
  jpeg.bytes = big->jpeg;
  const auto again = library::thumbnail_from_embedded(jpeg, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->width, 192u);
  // Valid pixels that are all zero give no thumbnail, the same outcome as the undecodable bytes
  // further down.
  library::EmbeddedPicture black = halves(10, 10);
  std::fill(black.bytes.begin(), black.bytes.end(), 0);
  EXPECT_FALSE(library::thumbnail_from_embedded(black, 0));
  library::EmbeddedPicture garbage;
  garbage.bytes = {1, 2, 3};
  EXPECT_FALSE(library::thumbnail_from_embedded(garbage, 0));
}

document::Compositor cpu() {
  return [](const document::DocumentContent& d)
             -> std::expected<document::Composite, document::CompositeError> {
    return document::composite_cpu(d);
  };
}

TEST(PreviewThumbnail, EachKindOfFileTakesItsOwnRoad) {
  scratch::Dir dir{"library_preview_test"};
  int opened = 0, raws = 0;
  library::PreviewReaders readers;
  readers.is_raw = [](const std::filesystem::path& p) { return p.extension() == ".cr2"; };
  readers.is_psd = [](const std::filesystem::path& p) { return p.extension() == ".psd"; };
  readers.raw = [&](const std::filesystem::path&) -> std::optional<catalog::Thumbnail> {
    ++raws;
    // The two bytes are no real JPEG; the checks below only ask whether a thumbnail came back.
    return catalog::Thumbnail{{1, 2}, 1, 1};
  };
  readers.open =
      [&](const std::filesystem::path&) -> std::expected<document::DocumentContent, io::FileError> {
    ++opened;
    // The size is chosen to need both reductions: 2000 x 1000 fits 768 as 768 x 384, then 384 as
    // 384 x 192. The path is ignored, so a.png and b.cr2 need not exist.
    return document::from_single_layer(raster::new_rgba16(2000, 1000, {30000, 20000, 10000, 65535}),
                                       "Background");
  };
  readers.composite = cpu();
  // Any other file: opened, scaled to 768, made into a 384 x 192 thumbnail.
  const auto other = library::preview_thumbnail(dir / "a.png", readers);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->width, 384u);
  EXPECT_EQ(other->height, 192u);
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE(library::preview_thumbnail(dir / "b.cr2", readers).has_value());
  EXPECT_EQ(raws, 1);
  // Still 1: a raw file that gave its thumbnail must not be opened as a document as well.
  EXPECT_EQ(opened, 1);
  // A PSD the quick reading refuses (here: truncated) goes to the opener.
  std::ofstream(dir / "c.psd", std::ios::binary) << "8BPS";
  EXPECT_TRUE(library::preview_thumbnail(dir / "c.psd", readers).has_value());
  EXPECT_EQ(opened, 2);
  // The opener failing too: nothing.
  readers.open =
      [&](const std::filesystem::path&) -> std::expected<document::DocumentContent, io::FileError> {
    return std::unexpected(io::FileError{"no", io::FileErrorKind::Corrupt});
  };
  EXPECT_FALSE(library::preview_thumbnail(dir / "c.psd", readers).has_value());
}

// ---- the plain reading of single-image files ----

using PlainBytes = std::vector<std::uint8_t>;

// A picture with smooth colour and some detail, in whatever encoding the file will claim.
raster::RgbaRaster plain_scene(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles<
      raster::Rgba>(w, h, raster::Rgba{}, [w, h](std::uint64_t x, std::uint64_t y) {
    const float fx = static_cast<float>(x) / static_cast<float>(w);
    const float fy = static_cast<float>(y) / static_cast<float>(h);
    // The ripple runs diagonally and adds at most 0.08 either way. Red stays within 0.07 to 0.93,
    // green within 0.2 to 0.8 and blue within 0.3 to 0.8, so nothing clips. Alpha is 1 because the
    // direct reading refuses transparency.
    const float ripple = 0.08f * std::sin(static_cast<float>(x + 2 * y) * 0.05f);
    return raster::Rgba{0.15f + 0.7f * fx + ripple, 0.2f + 0.6f * fy, 0.8f - 0.5f * fx * fy, 1.0f};
  });
}

// Quality 95 is passed for JPEG and 0 for the other formats. Both roads later read the same
// encoded file, so encoding loss affects them alike and does not count as a difference between
// them.
PlainBytes plain_encoded(const raster::RgbaRaster& r, io::RasterFormat f, bool gray = false,
                         std::optional<PlainBytes> profile = std::nullopt) {
  PlainBytes out;
  auto ok = io::encode_image(r, nullptr, f, f == io::RasterFormat::Jpeg ? 95 : 0, std::nullopt,
                             {1, 1, 1}, profile, gray, out);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
  return out;
}

// An APP1 Exif segment holding one Orientation entry, put first in the JPEG.
PlainBytes plain_with_orientation(PlainBytes jpeg, std::uint8_t o) {
  PlainBytes seg = {0xFF, 0xE1, 0,    0,    'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                    1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, o,   0,   0,  0, 0, 0, 0, 0};
  // The length is stored high byte first and counts itself but not the two marker bytes: 36 bytes
  // in all give 34, stored as 0 and 34. It must be filled in before the segment is inserted.
  seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
  seg[3] = static_cast<std::uint8_t>(seg.size() - 2);
  // A JPEG starts with a two-byte start marker that has to stay first, so the segment goes in
  // right behind it.
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  return jpeg;
}

// Wide primaries no working space matches: the pixels are converted when read.
PlainBytes plain_wide_profile() {
  cmsCIExyYTRIPLE p = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.4);
  // The three channels share one curve. Creating the profile copies it, so it is freed once,
  // straight afterwards.
  cmsToneCurve* c[3] = {g, g, g};
  cmsCIExyY d65 = {0.3127, 0.3290, 1};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &p, c);
  cmsFreeToneCurve(g);
  return iccbytes::saved(h);
}

// Gamma 1.0 means the samples are proportional to light. Reading them with an ordinary display
// curve would shift the mid-tones, so a road that ignored the profile would stand out in the
// comparison.
PlainBytes plain_linear_gray_profile() {
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), g);
  cmsFreeToneCurve(g);
  return iccbytes::saved(h);
}

// The general path's thumbnail of a file: opened as a one-layer document, fitted within the
// preview side, composited.
std::optional<catalog::Thumbnail> general_thumbnail(const std::filesystem::path& path) {
  auto img = io::decode_image(path);
  EXPECT_TRUE(img.has_value());
  // The failure is already recorded; returning here avoids dereferencing an empty result, and the
  // caller's assertion ends the test.
  if (!img) return std::nullopt;
  const auto doc = io::document_from_decoded(std::move(*img), "Background", false);
  return catalog::thumbnail_jpeg(document::scaled_to_fit(doc, psd::PREVIEW_SIDE), cpu());
}

// Both figures are in 8-bit steps, 0 to 255, taken over every colour sample and not per pixel.
struct PlainDifference {
  double mean = 0;
  int max = 0;
};
PlainDifference plain_difference(const catalog::Thumbnail& a, const catalog::Thumbnail& b) {
  const auto da = decoded(a), db = decoded(b);
  PlainDifference d;
  // Buffers of unequal length cannot be compared, and an empty one would divide by zero below; 255
  // for both figures fails any limit used here. Only lengths are compared: 20 x 40 and 40 x 20
  // would pass, so the caller checks width and height itself.
  if (da.u8.size() != db.u8.size() || da.u8.empty()) return {255, 255};
  for (std::size_t i = 0; i < da.u8.size(); ++i) {
    const int e = std::abs(int{da.u8[i]} - int{db.u8[i]});
    d.mean += e;
    d.max = std::max(d.max, e);
  }
  d.mean /= static_cast<double>(da.u8.size());
  return d;
}

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read at once.
void plain_put(const std::filesystem::path& p, const PlainBytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(PlainThumbnail, MatchesTheGeneralPathInSizeAndColour) {
  scratch::Dir dir{"library_plain_test"};
  const auto scene = plain_scene(1000, 700);
  // Taller than wide on purpose: orientations 5 to 8 swap the sides, and a forgotten swap would
  // already show in the thumbnail's width and height.
  const auto tall = plain_scene(300, 900);
  // Besides colour profiles and orientations, the list holds extreme shapes: the 3000 x 40 strip
  // shrinks to a few rows, where rounding matters, and the 200 x 120 picture is already below the
  // limit on both sides.
  const struct {
    const char* name;
    PlainBytes bytes;
  } cases[] = {
      {"plain.jpg", plain_encoded(scene, io::RasterFormat::Jpeg)},
      {"adobe.jpg", plain_encoded(scene, io::RasterFormat::Jpeg, false,
                                  io::working_space_profile(color::WorkingSpace::AdobeRgb))},
      {"wide.jpg", plain_encoded(scene, io::RasterFormat::Jpeg, false, plain_wide_profile())},
      {"gray.jpg", plain_encoded(scene, io::RasterFormat::Jpeg, true)},
      {"gray-linear.jpg",
       plain_encoded(scene, io::RasterFormat::Jpeg, true, plain_linear_gray_profile())},
      {"o2.jpg", plain_with_orientation(plain_encoded(tall, io::RasterFormat::Jpeg), 2)},
      {"o3.jpg", plain_with_orientation(plain_encoded(tall, io::RasterFormat::Jpeg), 3)},
      {"o4.jpg", plain_with_orientation(plain_encoded(tall, io::RasterFormat::Jpeg), 4)},
      {"o5.jpg", plain_with_orientation(plain_encoded(tall, io::RasterFormat::Jpeg), 5)},
      {"o6.jpg", plain_with_orientation(plain_encoded(tall, io::RasterFormat::Jpeg), 6)},
      {"o7.jpg", plain_with_orientation(plain_encoded(tall, io::RasterFormat::Jpeg), 7)},
      {"o8.jpg", plain_with_orientation(plain_encoded(tall, io::RasterFormat::Jpeg), 8)},
      {"strip.jpg", plain_encoded(plain_scene(3000, 40), io::RasterFormat::Jpeg)},
      {"small.jpg", plain_encoded(plain_scene(200, 120), io::RasterFormat::Jpeg)},
      {"photo.png", plain_encoded(scene, io::RasterFormat::Png, false,
                                  io::working_space_profile(color::WorkingSpace::DisplayP3))},
      {"gray.png", plain_encoded(scene, io::RasterFormat::Png, true)},
      {"photo.tif", plain_encoded(tall, io::RasterFormat::Tiff)},
      {"photo.webp", plain_encoded(scene, io::RasterFormat::WebP)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plain_put(dir / c.name, c.bytes);
    const auto plain = library::plain_thumbnail(dir / c.name);
    // The result answers two questions: whether the direct reading handled the file, and whether
    // it gave a picture. A handled file can still have no thumbnail.
    ASSERT_TRUE(plain.read);
    ASSERT_TRUE(plain.thumbnail.has_value());
    const auto general = general_thumbnail(dir / c.name);
    ASSERT_TRUE(general.has_value());
    EXPECT_EQ(plain.thumbnail->width, general->width);
    EXPECT_EQ(plain.thumbnail->height, general->height);
    const PlainDifference d = plain_difference(*plain.thumbnail, *general);
    // The two roads may scale in different ways, so exact equality is not asked for. The low mean
    // catches a colour shift over the whole picture, while the limit of 24 catches a strong local
    // error that the mean would hide.
    EXPECT_LT(d.mean, 1.5);
    EXPECT_LE(d.max, 24);
  }
}

// Comparing two roads cannot reveal a turn both get wrong, so this test checks known pixels
// instead. After the turn red fills rows 0 to 19 and blue rows 20 to 39, which puts (10, 5) in red
// and (10, 35) in blue.
TEST(PlainThumbnail, TurnsByTheOrientationItReads) {
  scratch::Dir dir{"library_plain_turn_test"};
  // 40 x 20, the left half red: orientation 6 (a clockwise turn) puts red at the top.
  const auto red_left =
      raster::build_tiles<raster::Rgba>(40, 20, raster::Rgba{}, [](std::uint64_t x, std::uint64_t) {
        return x < 20 ? raster::Rgba{0.9f, 0, 0, 1} : raster::Rgba{0, 0, 0.9f, 1};
      });
  plain_put(dir / "r.jpg",
            plain_with_orientation(plain_encoded(red_left, io::RasterFormat::Jpeg), 6));
  const auto t = library::plain_thumbnail(dir / "r.jpg");
  ASSERT_TRUE(t.read && t.thumbnail);
  EXPECT_EQ(t.thumbnail->width, 20u);
  EXPECT_EQ(t.thumbnail->height, 40u);
  const auto img = decoded(*t.thumbnail);
  EXPECT_TRUE(reddish(img, 10, 5));
  EXPECT_FALSE(reddish(img, 10, 35));
}

TEST(PlainThumbnail, LeavesToTheGeneralPathWhatItCannotReadExactly) {
  scratch::Dir dir{"library_plain_refuse_test"};
  // CMYK, transparency, no image at all, no file.
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  // The error handler has to be in place before the compressor is created, since creation already
  // reports through it.
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // Given a null buffer, libjpeg allocates one itself and may replace it as it grows. The pointer
  // and length are final only after jpeg_finish_compress, and the caller has to free the memory.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = c.image_height = 8;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The defaults depend on the input colour space, so that is set first.
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  PlainBytes inks(8 * 4, 100);
  // The same row of 32 bytes is written eight times; the library advances next_scanline with each
  // row.
  while (c.next_scanline < 8) {
    JSAMPROW r = inks.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  plain_put(dir / "cmyk.jpg", PlainBytes(buf, buf + len));
  std::free(buf);
  const auto clear =
      raster::build_tiles<raster::Rgba>(16, 16, raster::Rgba{}, [](std::uint64_t x, std::uint64_t) {
        return raster::Rgba{0.5f, 0.5f, 0.5f, x < 8 ? 1.0f : 0.0f};
      });
  plain_put(dir / "clear.png", plain_encoded(clear, io::RasterFormat::Png));
  plain_put(dir / "text.jpg", PlainBytes{'h', 'e', 'l', 'l', 'o'});
  PlainBytes cut = plain_encoded(plain_scene(64, 64), io::RasterFormat::Jpeg);
  // A JPEG cut in half still has a valid header, so it fails only during the pixel data. It must
  // be refused as a whole rather than give a partly filled thumbnail.
  cut.resize(cut.size() / 2);
  plain_put(dir / "cut.jpg", cut);
  // The last name, none.jpg, is never written and stands for a missing file.
  for (const char* name : {"cmyk.jpg", "clear.png", "text.jpg", "cut.jpg", "none.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(library::plain_thumbnail(dir / name).read);
  }
  // A black picture is read, and gives none.
  const auto black = raster::new_rgba(30, 30, {0, 0, 0, 1});
  plain_put(dir / "black.jpg", plain_encoded(black, io::RasterFormat::Jpeg));
  const auto b = library::plain_thumbnail(dir / "black.jpg");
  // Read without a thumbnail is a final answer, unlike the refusals above, which leave the file to
  // the general path.
  EXPECT_TRUE(b.read);
  EXPECT_FALSE(b.thumbnail.has_value());
}

// The decoder can halve the 1600 x 1200 picture up to three times, and both sides must still cover
// the request. For 384 x 384 the quarter size, 400 x 300, is too low, so the half size is used;
// for 384 x 300 it fits exactly. Asking for 401 columns forces the half size again, and 2000 x
// 2000 gets the full picture, never an enlarged one.
TEST(ScaledJpeg, DecodesAtTheStrongestReductionCoveringTheWantedSize) {
  const PlainBytes big = plain_encoded(plain_scene(1600, 1200), io::RasterFormat::Jpeg);
  const struct {
    std::uint64_t min_w, min_h;
    std::uint32_t w, h;
  } cases[] = {{384, 384, 800, 600}, {384, 300, 400, 300},  {401, 300, 800, 600},
               {200, 150, 200, 150}, {1600, 1, 1600, 1200}, {2000, 2000, 1600, 1200}};
  for (const auto& c : cases) {
    io::Source src(big);
    auto got = io::decode_jpeg_scaled(src, c.min_w, c.min_h, io::CodecLimits{});
    ASSERT_TRUE(got.has_value());
    // The full size is reported whatever reduction was used.
    EXPECT_EQ(got->full.width, 1600u);
    EXPECT_EQ(got->full.height, 1200u);
    EXPECT_EQ(got->image.width, c.w) << c.min_w << "x" << c.min_h;
    EXPECT_EQ(got->image.height, c.h);
    EXPECT_EQ(got->image.u8.size(), std::size_t{c.w} * c.h * 3);
  }
  // The allocation limit applies to the reduced picture.
  io::Source src(big);
  // This request decodes at 400 x 300, or 360000 bytes. A limit of exactly that passes and one
  // byte less fails, while the full picture would need 5760000.
  EXPECT_TRUE(io::decode_jpeg_scaled(src, 384, 300, {30000, 30000, 400 * 300 * 3}));
  EXPECT_FALSE(io::decode_jpeg_scaled(src, 384, 300, {30000, 30000, 400 * 300 * 3 - 1}));
}

}  // namespace
