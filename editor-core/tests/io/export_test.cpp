/*
 * Checks image export at two levels: packing and encoding in memory, and saving whole files that
 * are read back. The IoEncode tests call the packers and encode_image directly and compare
 * samples, layouts and errors. The IoExport tests save into a scratch directory through
 * save_image, then inspect raw bytes, parsed directories or decoded pixels. Where a command-line
 * tool is installed it gives a second opinion on the same file; where it is not, that block is
 * skipped and the test still runs its other checks.
 */
#include "io/export.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include "command_run.hpp"

#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "color.hpp"
#include "io/codec.hpp"
#include "io/decode.hpp"
#include "io/encode.hpp"
#include "job.hpp"
#include "raster/build.hpp"

namespace fs = std::filesystem;

namespace {

using io::FileErrorKind;
using io::RasterFormat;
using raster::Rgba;
using Bytes = std::vector<std::uint8_t>;

// path is initialised from scratch, and members are initialised in declaration order, so scratch
// has to stay first.
struct ExportDir {
  scratch::Dir scratch{"io_export"};
  fs::path path = scratch.path;
};

// A file that cannot be opened yields an empty vector, not an error, so a missing output shows up
// in the comparison that follows.
Bytes slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Looks in /usr/bin alone and ignores PATH; a tool installed elsewhere counts as absent.
bool have(const char* tool) {
  return fs::exists(fs::path("/usr/bin") / tool);
}

using testcmd::run;

io::SaveOptions opts(RasterFormat f, std::uint64_t w = 8, std::uint64_t h = 6) {
  io::SaveOptions o;
  o.format = f;
  o.width = w;
  o.height = h;
  // One field with two meanings: the quality for JPEG, and a depth switch for PNG and TIFF, where
  // 0 gives 8-bit samples and 1 gives 16-bit.
  o.quality_or_depth = f == RasterFormat::Jpeg ? 90 : 0;
  return o;
}

// An 8x6 gradient built on first use and shared by the tests through a const reference. Dividing
// by 7 and 5 makes the last column and row reach exactly 1.0. Alpha is 1 everywhere, which lets
// TIFF leave the alpha channel out.
const raster::RgbaRaster& opaque() {
  static const auto r =
      raster::build_tiles<Rgba>(8, 6, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
        return Rgba{static_cast<float>(x) / 7.0f, static_cast<float>(y) / 5.0f, 0.5f, 1.0f};
      });
  return r;
}

TEST(IoEncode, QuantisationAndMatte) {
  EXPECT_EQ(io::pack8(1.2f), 255);
  EXPECT_EQ(io::pack16(1.2f), 65535);
  EXPECT_EQ(io::pack8(-0.1f), 0);
  // Halves round up: 0.5 * 255 = 127.5 becomes 128, and 0.5 * 65535 = 32767.5 becomes 32768.
  EXPECT_EQ(io::pack8(0.5f), 128);
  EXPECT_EQ(io::pack16(0.5f), 32768);
  const auto px = raster::new_rgba(1, 1, {1, 0, 0, 0.5f});
  // Half-transparent red over white: red stays 0.5 * 1 + 0.5 * 1 = 1, while green and blue become
  // 0.5 * 0 + 0.5 * 1 = 0.5, which packs to 128.
  auto p = io::pack_rows(px, nullptr, io::PackLayout::RgbOverMatte8, {1, 1, 1});
  EXPECT_EQ(Bytes(p->bytes.begin(), p->bytes.end()), (Bytes{255, 128, 128}));
  // With alpha kept, the colour is stored unmultiplied: red stays 255 beside an alpha of 128.
  p = io::pack_rows(px, nullptr, io::PackLayout::Rgba8);
  EXPECT_EQ(Bytes(p->bytes.begin(), p->bytes.end()), (Bytes{255, 0, 0, 128}));
  // Pure red leaves just the red weight of the grey sum, 0.299.
  EXPECT_NEAR(io::gray_matte({1, 0, 0}), 0.299f, 1e-6f);
  // Exchanging red and blue makes it visible that the conversion ran before packing: the 65535
  // moves from sample 0 to sample 2, and alpha stays in place.
  const io::PixelConversion swap = [](const Rgba& c) { return Rgba{c[2], c[1], c[0], c[3]}; };
  p = io::pack_rows(px, &swap, io::PackLayout::Rgba16);
  const auto* s = reinterpret_cast<const std::uint16_t*>(p->bytes.data());
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[2], 65535);
  EXPECT_EQ(s[3], 32768);
}

// The 8-bit codes of the sRGB encode taken from linear values are pack8 of the curve's own
// encode for every float in 2^-14 .. 1 (where the table answers) and at the ends.
TEST(IoEncode, SrgbCodesOfLinearValuesAreThePackedEncodeOfEveryFloat) {
  const mode::Curve srgb{mode::CurveKind::Srgb, 0.0f};
  // The bit patterns of positive floats rise with their values, so counting through the integers
  // from first to last visits every float between them. Those 14 powers of two hold 2^23 floats
  // each, 117,440,513 values with the end included.
  const std::uint32_t first = std::bit_cast<std::uint32_t>(0x1p-14f);
  const std::uint32_t last = std::bit_cast<std::uint32_t>(1.0f);
  std::atomic<std::uint64_t> differing{0};
  job::parallel_ranges(last - first + 1, 1 << 16, [&](std::size_t a, std::size_t b) {
    // Each range counts in a local variable and adds to the shared atomic once, so the threads do
    // not contend for it on every float.
    std::uint64_t own = 0;
    for (std::size_t i = a; i < b; ++i) {
      const float l = std::bit_cast<float>(static_cast<std::uint32_t>(first + i));
      own += io::srgb8_of_linear(l) != io::pack8(srgb.encode(l));
    }
    differing += own;
  });
  EXPECT_EQ(differing.load(), 0u);
  // Values below the table's range, around its ends and outside 0 .. 1, plus infinity and NaN. The
  // expected code is whatever pack8 makes of the curve's result, so the two paths must agree even
  // there.
  for (const float l :
       {0.0f, -0.0f, 1e-30f, 0x1p-15f, 0.003f, 1.0000001f, 2.0f, -0.5f,
        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
    EXPECT_EQ(io::srgb8_of_linear(l), io::pack8(srgb.encode(l))) << l;
}

// Packed to 8 bits, the conversion to sRGB gives the bytes of converting each pixel and packing
// it: opaque, translucent and clear pixels, colours outside sRGB, over a matte and with alpha.
TEST(IoEncode, ConversionToSrgbPacksTheBytesOfEachConvertedPixel) {
  const auto px = raster::build_tiles(301, 67, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
    // Rows cycle through opaque, half transparent and clear, so each alpha case meets the full
    // sweep of red from 0 to 1 across the 301 columns.
    const float a = y % 3 == 0 ? 1.0f : y % 3 == 1 ? 0.5f : 0.0f;
    return Rgba{static_cast<float>(x) / 300.0f, static_cast<float>((x * 7 + y * 13) % 97) / 96.0f,
                static_cast<float>((y * 5) % 67) / 66.0f, a};
  });
  for (const color::WorkingSpace from :
       {color::WorkingSpace::ProPhoto, color::WorkingSpace::AdobeRgb}) {
    const auto map = color::SpaceConversion::make(from, color::WorkingSpace::Srgb);
    // fast and plain wrap the same map and differ in the callable handed to pack_rows:
    // SrgbConversion itself, or a lambda that applies the map to one pixel. Any differing byte
    // therefore comes from how the conversion is run, not from its numbers.
    const io::PixelConversion fast = io::SrgbConversion{map};
    const io::PixelConversion plain = [map](const Rgba& c) { return map.apply(c); };
    for (const io::PackLayout layout : {io::PackLayout::RgbOverMatte8, io::PackLayout::Rgba8}) {
      const auto a = io::pack_rows(px, &fast, layout, {0.2f, 0.6f, 0.9f});
      const auto b = io::pack_rows(px, &plain, layout, {0.2f, 0.6f, 0.9f});
      ASSERT_TRUE(a && b);
      EXPECT_TRUE(a->bytes == b->bytes)
          << static_cast<int>(from) << " " << static_cast<int>(layout);
    }
  }
}

TEST(IoEncode, LayoutsByFormat) {
  Bytes out;
  // Encodes in memory and reports the sample layout that the file's own header declares, which may
  // differ from the layout of the raster handed in.
  auto kind = [&](RasterFormat f, bool gray, std::uint8_t q, const raster::RgbaRaster& r) {
    EXPECT_TRUE(
        io::encode_image(r, nullptr, f, q, std::nullopt, {1, 1, 1}, std::nullopt, gray, out));
    return io::read_info(f == RasterFormat::Png    ? io::ImageFormat::Png
                         : f == RasterFormat::Tiff ? io::ImageFormat::Tiff
                                                   : io::ImageFormat::WebP,
                         out, {})
        ->kind;
  };
  using K = io::ImageKind;
  // PNG keeps an alpha channel even for an opaque picture, whereas the TIFF cases below drop it
  // and become Rgb16 or Gray8.
  EXPECT_EQ(kind(RasterFormat::Png, false, 0, opaque()), K::Rgba8);
  EXPECT_EQ(kind(RasterFormat::Png, false, 1, opaque()), K::Rgba16);
  EXPECT_EQ(kind(RasterFormat::Png, true, 0, opaque()), K::GrayA8);
  // The WebP encoder gets RGBA samples; its bitstream flags alpha only when some pixel uses it.
  EXPECT_EQ(kind(RasterFormat::WebP, false, 0, raster::new_rgba(2, 2, {1, 0, 0, 0.5f})), K::Rgba8);
  EXPECT_EQ(kind(RasterFormat::Tiff, false, 1, opaque()), K::Rgb16);
  EXPECT_EQ(kind(RasterFormat::Tiff, true, 0, opaque()), K::Gray8);
  const auto soft = raster::new_rgba(3, 3, {0.2f, 0.2f, 0.2f, 0.99f});
  // An alpha of 0.99 is enough to need the channel, and a TIFF with alpha is written as RGBA
  // although gray was asked for.
  EXPECT_EQ(kind(RasterFormat::Tiff, true, 0, soft), K::Rgba8);
}

TEST(IoEncode, JpegQualityIsClamped) {
  Bytes q0, q1, q255, q100;
  for (auto [q, out] :
       {std::pair<std::uint8_t, Bytes*>{0, &q0}, {1, &q1}, {255, &q255}, {100, &q100}})
    ASSERT_TRUE(io::encode_image(opaque(), nullptr, RasterFormat::Jpeg, q, std::nullopt, {1, 1, 1},
                                 std::nullopt, false, *out));
  // Quality 0 encodes as 1 and 255 as 100, byte for byte.
  EXPECT_EQ(q0, q1);
  EXPECT_EQ(q255, q100);
  // JPEG splits an ICC profile over at most 255 APP2 segments of 65,519 profile bytes each. 255 *
  // 65,519 = 16,707,345 bytes is thus the most that fits, and this profile is one byte longer.
  Bytes big(255u * 65519u + 1, 0);
  Bytes out;
  const auto r = io::encode_image(opaque(), nullptr, RasterFormat::Jpeg, 90, std::nullopt,
                                  {1, 1, 1}, big, false, out);
  EXPECT_EQ(r.error(), (io::FileError{"ICC profile too large", FileErrorKind::Write}));
}

TEST(IoEncode, WebpSideLimit) {
  Bytes out;
  const auto too_wide = raster::new_rgba(16385, 1, {0, 0, 0, 1});
  auto r = io::encode_image(too_wide, nullptr, RasterFormat::WebP, 0, std::nullopt, {1, 1, 1},
                            std::nullopt, false, out);
  EXPECT_EQ(r.error().kind, FileErrorKind::Write);
  // libwebp stops one short of 16,384.
  r = io::encode_image(raster::new_rgba(16384, 1, {0, 0, 0, 1}), nullptr, RasterFormat::WebP, 0,
                       std::nullopt, {1, 1, 1}, std::nullopt, false, out);
  EXPECT_EQ(r.error().kind, FileErrorKind::Write);
  // 16,383, or 2^14 - 1, is the largest side that encodes.
  EXPECT_TRUE(io::encode_image(raster::new_rgba(16383, 1, {0, 0, 0, 1}), nullptr,
                               RasterFormat::WebP, 0, std::nullopt, {1, 1, 1}, std::nullopt, false,
                               out));
}

// The size tested is the one asked for in the options, not that of the 8x6 raster. A zero side is
// reported as TooLarge as well, and the directory must still be empty afterwards, so the check has
// to run before any file is created.
TEST(IoExport, SizeCheckComesFirst) {
  ExportDir d;
  for (auto [w, h, msg] : {std::tuple{30001, 20, "30001x20"}, {0, 5, "0x5"}, {5, 0, "5x0"}}) {
    const auto r = io::save_image(opaque(), d.path / "x.png", opts(RasterFormat::Png, w, h));
    EXPECT_EQ(r.error(), (io::FileError{msg, FileErrorKind::TooLarge}));
  }
  EXPECT_TRUE(fs::is_empty(d.path));
}

TEST(IoExport, ResolutionBytes) {
  ExportDir d;
  auto o = opts(RasterFormat::Jpeg);
  o.resolution = 72.0f;
  ASSERT_TRUE(io::save_image(opaque(), d.path / "a.jpg", o));
  Bytes b = slurp(d.path / "a.jpg");
  // In a JFIF header the density follows 13 bytes of markers, length, name and version: unit 1 for
  // dots per inch, then two big-endian 16-bit densities, 0x48 being 72.
  EXPECT_EQ(Bytes(b.begin() + 13, b.begin() + 18), (Bytes{1, 0, 0x48, 0, 0x48}));

  o = opts(RasterFormat::Png);
  o.resolution = 300.0f;
  ASSERT_TRUE(io::save_image(opaque(), d.path / "a.png", o));
  b = slurp(d.path / "a.png");
  // PNG stores pixels per metre: 300 / 0.0254 rounds to 11811, or 0x2E23, and the closing 1 names
  // the metre. The chunk starts at byte 33, after the 8-byte signature and the 25-byte IHDR chunk.
  const Bytes want = {0, 0, 0, 9, 'p', 'H', 'Y', 's', 0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};
  EXPECT_EQ(Bytes(b.begin() + 33, b.begin() + 50), want);
  // Rounding to whole pixels per metre loses a little: 11811 * 0.0254 is 299.9994, hence the
  // tolerance.
  EXPECT_NEAR(*io::probe_resolution(b, d.path / "a.png"), 300.0f, 0.01f);
  if (have("pngcheck")) {
    const auto [out, rc] = run("pngcheck -v " + (d.path / "a.png").string());
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("11811x11811 pixels/meter"), std::string::npos) << out;
  }
  o.resolution.reset();
  ASSERT_TRUE(io::save_image(opaque(), d.path / "n.png", o));
  Bytes plain;
  ASSERT_TRUE(io::encode_image(opaque(), nullptr, RasterFormat::Png, 0, std::nullopt, {1, 1, 1},
                               io::working_space_profile(color::WorkingSpace::Srgb), false, plain));
  // With no resolution set, saving adds nothing to the encoder's output, so the file equals the
  // in-memory bytes exactly.
  EXPECT_EQ(slurp(d.path / "n.png"), plain);

  // 0.2 ppi: clamped to 1 in JPEG and PNG, kept in TIFF.
  for (auto f : {RasterFormat::Jpeg, RasterFormat::Png, RasterFormat::Tiff}) {
    o = opts(f);
    o.resolution = 0.2f;
    // The name has no extension, so the format comes from the options; each pass replaces the file
    // of the one before.
    ASSERT_TRUE(io::save_image(opaque(), d.path / "low", o));
    b = slurp(d.path / "low");
    if (f == RasterFormat::Jpeg) {
      EXPECT_EQ(Bytes(b.begin() + 13, b.begin() + 18), (Bytes{1, 0, 1, 0, 1}));
    }
    if (f == RasterFormat::Png) {
      // The low byte of the horizontal density, after 4 bytes of length and 4 of chunk type: 1 ppi
      // is 39.37 pixels per metre, stored as 39.
      EXPECT_EQ(b[33 + 11], 39);
    }
    if (f == RasterFormat::Tiff) {
      const auto ifd = io::read_first_ifd(b);
      const auto* e = io::find_entry(*ifd, 282);
      const auto v = io::entry_data(b, *ifd, *e);
      // Tag 282 is XResolution, a rational in hundredths: 20/100 is 0.2.
      EXPECT_EQ(Bytes(v->begin(), v->end()), (Bytes{20, 0, 0, 0, 100, 0, 0, 0}));
    }
  }
  // WebP carries no resolution.
  o = opts(RasterFormat::WebP);
  ASSERT_TRUE(io::save_image(opaque(), d.path / "a.webp", o));
  o.resolution = 300.0f;
  ASSERT_TRUE(io::save_image(opaque(), d.path / "b.webp", o));
  EXPECT_EQ(slurp(d.path / "a.webp"), slurp(d.path / "b.webp"));
}

TEST(IoExport, TiffDirectory) {
  ExportDir d;
  auto o = opts(RasterFormat::Tiff);
  o.resolution = 300.0f;
  o.quality_or_depth = 1;
  ASSERT_TRUE(io::save_image(opaque(), d.path / "a.tif", o));
  const Bytes b = slurp(d.path / "a.tif");
  const auto ifd = io::read_first_ifd(b);
  ASSERT_TRUE(ifd);
  // Dereferences the lookup directly, so it may be used only for tags that must be present;
  // absence is tested with find_entry itself.
  auto uint = [&](std::uint16_t tag) {
    return io::entry_uint(b, *ifd, *io::find_entry(*ifd, tag));
  };
  // Three 16-bit samples per pixel with the resolution unit set to inches (2); tag 338, which
  // would describe an alpha sample, must be missing.
  EXPECT_EQ(uint(277), 3u);
  EXPECT_EQ(uint(258), 16u);
  EXPECT_EQ(uint(296), 2u);
  EXPECT_EQ(io::find_entry(*ifd, 338), nullptr);
  EXPECT_EQ(io::find_entry(*ifd, 317), nullptr);  // a predictor only comes with compression
  EXPECT_NE(io::find_entry(*ifd, 34675), nullptr);
  const auto x = io::entry_data(b, *ifd, *io::find_entry(*ifd, 282));
  // Little-endian 0x7530 is 30000, and 30000/100 is 300.
  EXPECT_EQ(Bytes(x->begin(), x->end()), (Bytes{0x30, 0x75, 0, 0, 100, 0, 0, 0}));
  if (have("tiffdump")) {
    const auto [out, rc] = run("tiffdump " + (d.path / "a.tif").string());
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("XResolution (282) RATIONAL (5) 1<300>"), std::string::npos) << out;
  }
  if (have("tiffinfo")) {
    const auto [out, rc] = run("tiffinfo " + (d.path / "a.tif").string());
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << out;
    // Regression: libtiff warned "Unknown field with tag 317" about the predictor.
    EXPECT_EQ(out.find("Unknown field"), std::string::npos) << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  }
  o.resolution.reset();
  ASSERT_TRUE(io::save_image(opaque(), d.path / "b.tif", o));
  const Bytes c = slurp(d.path / "b.tif");
  const auto ifd2 = io::read_first_ifd(c);
  // Without a resolution the unit is 1, meaning none, and the ratio is a neutral 1/1.
  EXPECT_EQ(io::entry_uint(c, *ifd2, *io::find_entry(*ifd2, 296)), 1u);
  const auto x2 = io::entry_data(c, *ifd2, *io::find_entry(*ifd2, 282));
  EXPECT_EQ(Bytes(x2->begin(), x2->end()), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
  // The file reads back with the same pixels.
  const auto img = io::decode_image(d.path / "b.tif");
  ASSERT_TRUE(img);
  // o still asks for 16-bit samples here, so the pixel has to match at 16-bit precision.
  EXPECT_EQ(img->pixels.get(7, 5), raster::quant16(opaque().get(7, 5)));
}

TEST(IoExport, GrayDocuments) {
  ExportDir d;
  auto gray = raster::new_rgba(8, 6, {0.5f, 0.5f, 0.5f, 1});
  auto o = opts(RasterFormat::Png);
  o.gray = true;
  ASSERT_TRUE(io::save_image(gray, d.path / "g.png", o));
  auto b = slurp(d.path / "g.png");
  // Byte 25 follows the 8-byte signature, 8 bytes of chunk length and type, 8 of width and height,
  // and 1 of bit depth.
  EXPECT_EQ(b[25], 4);  // colour type gray + alpha
  auto info = io::read_info(io::ImageFormat::Png, b, {});
  ASSERT_TRUE(info->icc);
  EXPECT_EQ(*info->icc, io::gray_gamma22_profile());

  o.format = RasterFormat::WebP;
  ASSERT_TRUE(io::save_image(gray, d.path / "g.webp", o));
  auto img = io::decode_image(d.path / "g.webp");
  ASSERT_TRUE(img);
  const auto p = img->pixels.get(3, 3);
  EXPECT_FALSE(img->gray);
  // WebP has no grey layout, so the picture comes back as colour with three equal channels.
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  // 0.5 through gamma 2.2 and the sRGB curve.
  EXPECT_NEAR(p[0] / 65535.0, 0.5, 0.03);
  if (have("webpinfo")) {
    const auto [out, rc] = run("webpinfo " + (d.path / "g.webp").string());
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("ICCP"), std::string::npos) << out;
  }

  o.format = RasterFormat::Tiff;
  ASSERT_TRUE(io::save_image(gray, d.path / "g.tif", o));
  b = slurp(d.path / "g.tif");
  auto ifd = io::read_first_ifd(b);
  EXPECT_EQ(io::entry_uint(b, *ifd, *io::find_entry(*ifd, 277)), 1u);
  // A single column with alpha 0.99 turns the one-sample grey TIFF into a four-sample one. Tag 338
  // then holds 2, for alpha that is not multiplied into the colour.
  gray = raster::build_tiles<Rgba>(8, 6, Rgba{}, [](std::uint64_t x, std::uint64_t) {
    return Rgba{0.5f, 0.5f, 0.5f, x == 0 ? 0.99f : 1.0f};
  });
  ASSERT_TRUE(io::save_image(gray, d.path / "h.tif", o));
  b = slurp(d.path / "h.tif");
  ifd = io::read_first_ifd(b);
  EXPECT_EQ(io::entry_uint(b, *ifd, *io::find_entry(*ifd, 277)), 4u);
  EXPECT_EQ(io::entry_uint(b, *ifd, *io::find_entry(*ifd, 338)), 2u);
  // The fallback reads tag 34675 itself when tiff_icc_tag returns nothing. Either way the profile
  // must be the sRGB one, since the samples are now RGB and a grey profile would not describe
  // them.
  EXPECT_EQ(*io::tiff_icc_tag(b).or_else([&] {
    auto e = io::entry_data(b, *ifd, *io::find_entry(*ifd, 34675));
    return std::optional<Bytes>(Bytes(e->begin(), e->end()));
  }),
            io::working_space_profile(color::WorkingSpace::Srgb));
}

TEST(IoExport, ColourSpacesAndMatte) {
  ExportDir d;
  auto o = opts(RasterFormat::Png);
  o.space = color::WorkingSpace::AdobeRgb;
  o.quality_or_depth = 1;
  // With to_srgb the file is labelled sRGB; without it the AdobeRgb label stays and the stored
  // numbers are the raster's own.
  o.to_srgb = true;
  ASSERT_TRUE(io::save_image(opaque(), d.path / "s.png", o));
  auto img = io::decode_image(d.path / "s.png");
  EXPECT_EQ(img->space, color::WorkingSpace::Srgb);
  o.to_srgb = false;
  ASSERT_TRUE(io::save_image(opaque(), d.path / "a.png", o));
  img = io::decode_image(d.path / "a.png");
  EXPECT_EQ(img->space, color::WorkingSpace::AdobeRgb);
  EXPECT_EQ(img->pixels.get(4, 4), raster::quant16(opaque().get(4, 4)));

  // JPEG over a black matte: a transparent picture comes out black.
  o = opts(RasterFormat::Jpeg);
  o.matte = {0, 0, 0};
  ASSERT_TRUE(io::save_image(raster::new_rgba(8, 6, {1, 1, 1, 0}), d.path / "m.jpg", o));
  img = io::decode_image(d.path / "m.jpg");
  // One 8-bit step is 257 on the 16-bit scale (255 * 257 = 65535), so JPEG loss may lift black by
  // less than two steps.
  EXPECT_LT(img->pixels.get(2, 2)[0], 2 * 257);
  if (have("identify")) {
    const auto [out, rc] = run("identify -verbose " + (d.path / "m.jpg").string());
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Geometry: 8x6"), std::string::npos) << out;
    // Sampling of 1x1 for all three components means that colour is kept at full resolution.
    EXPECT_NE(out.find("sampling-factor: 1x1,1x1,1x1"), std::string::npos) << out;
    EXPECT_NE(out.find("Profile-icc"), std::string::npos) << out;
  }
  if (have("exiftool")) {
    o.resolution = 300.0f;
    ASSERT_TRUE(io::save_image(opaque(), d.path / "r.jpg", o));
    const auto [out, rc] =
        run("exiftool -XResolution -ResolutionUnit " + (d.path / "r.jpg").string());
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find(": 300"), std::string::npos) << out;
    EXPECT_NE(out.find("inches"), std::string::npos) << out;
  }
}

TEST(IoExport, ResizesBeforeEncoding) {
  ExportDir d;
  // The options give the output size, so the 8x6 raster has to be scaled to 4x3 on the way out.
  auto o = opts(RasterFormat::Png, 4, 3);
  ASSERT_TRUE(io::save_image(opaque(), d.path / "small.png", o));
  const auto img = io::decode_image(d.path / "small.png");
  EXPECT_EQ(img->pixels.width(), 4u);
  EXPECT_EQ(img->pixels.height(), 3u);
}

TEST(IoExport, FailedWriteKeepsTheOldTarget) {
  ExportDir d;
  const auto target = d.path / "keep.tif";
  ASSERT_TRUE(io::write_atomic(target, Bytes{'o', 'l', 'd'}));
  // The rename fails when the target is a directory; for TIFF this happens after streaming.
  fs::create_directories(d.path / "dir.tif" / "x");
  auto r = io::save_image(opaque(), d.path / "dir.tif", opts(RasterFormat::Tiff));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileErrorKind::Write);
  r = io::save_image(opaque(), d.path / "dir.tif", opts(RasterFormat::Png));
  ASSERT_FALSE(r);
  // A missing parent directory is reported as NotFound, unlike the failed rename above, which is a
  // Write error.
  r = io::save_image(opaque(), d.path / "nowhere" / "x.png", opts(RasterFormat::Png));
  EXPECT_EQ(r.error().kind, FileErrorKind::NotFound);
  EXPECT_EQ(slurp(target), (Bytes{'o', 'l', 'd'}));
  // The failed saves must also have removed their temporary files.
  for (const auto& e : fs::directory_iterator(d.path))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));
}

}  // namespace
