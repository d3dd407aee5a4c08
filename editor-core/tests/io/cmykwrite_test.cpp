/*
 * Checks the export of a colour raster plus a separate K raster to CMYK TIFF and JPEG, working up
 * from the single ink formula through row packing to finished files. Rasters hold stored values
 * where 1 means no ink, so the ink is one minus the stored value after coverage has blended in the
 * matte. Helpers build uniform raster pairs and split a JPEG into segments, which lets the tests
 * compare headers and samples exactly. Finished files are also read back through io::decode_image
 * or, where they are installed, external command line tools. Sizes and formats that cannot be
 * written must come back as errors.
 */
#include "io/cmykwrite.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include "command_run.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "cmyk/mod.hpp"
#include "io/decode.hpp"
#include "io/ifd.hpp"
#include "num.hpp"
#include "raster/build.hpp"

namespace fs = std::filesystem;

namespace {

using io::FileErrorKind;
using io::RasterFormat;
using raster::Rgba;
using Bytes = std::vector<std::uint8_t>;

// Stored 1 in all four plates means no ink, so transparent areas blended over this matte come out
// as bare paper.
const export_::CmykMatte WHITE{1, 1, 1, 1};

// A colour raster of stored values `c` and coverage `a`, and a K raster of stored value `k`.
struct Planes {
  // The two rasters must have the same size, as they describe the same pixels. Coverage comes from
  // the colour raster alone: the K raster is built with alpha 1, yet K still fades to the matte
  // where the colour is transparent.
  raster::RgbaRaster colour, k;
};
// The K value is repeated in all three colour channels, so it makes no difference to the tests
// which of them the writer reads.
Planes planes(std::uint64_t w, std::uint64_t h, Rgba c, float k) {
  return {raster::new_rgba(w, h, c), raster::new_rgba(w, h, Rgba{k, k, k, 1})};
}

// Reads the high byte first, as JPEG stores its lengths and sizes. There is no bounds check: the
// caller must know that at + 1 lies inside the buffer.
std::uint16_t be16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// The JPEG segments before the scan: marker and body (without the length field).
std::vector<std::pair<std::uint8_t, Bytes>> segments(const Bytes& b) {
  std::vector<std::pair<std::uint8_t, Bytes>> out;
  // Offset 2 skips the start-of-image marker, which has no length field and so would break the
  // walk.
  std::size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const std::uint8_t m = b[at + 1];
    const std::size_t len = be16(b, at + 2);
    // The length counts its own two bytes but not the two of the marker. A length of 16 therefore
    // gives a 14-byte body running from at + 4 to at + 18, and the next marker stands right there.
    out.emplace_back(m, Bytes(b.begin() + static_cast<long>(at + 4),
                              b.begin() + static_cast<long>(at + 2 + len)));
    // The scan header is kept as the last entry. Entropy-coded data follows it with no length in
    // front, so walking on would take image bytes for markers.
    if (m == 0xDA) break;
    at += 2 + len;
  }
  return out;
}

// The wanted values follow 1 - (v * a + m * (1 - a)), held to 0..1. For full ink at half coverage
// over paper that is 1 - (0 * 0.5 + 1 * 0.5) = 0.5; for a stored -0.5 the raw result 1.5 is cut to
// 1.
TEST(CmykInk, CoverageBlendsTheMatteIntoEveryPlate) {
  const struct {
    float v, a, m, want;
  } cases[] = {
      {0.25f, 1.0f, 1.0f, 0.75f},  // opaque keeps its own ink
      {0.25f, 0.0f, 1.0f, 0.0f},   // transparent over a white matte: no ink
      {0.25f, 0.0f, 0.4f, 0.6f},   // transparent: the matte's ink
      {0.0f, 0.5f, 1.0f, 0.5f},    // half coverage of full ink over paper
      {-0.5f, 1.0f, 1.0f, 1.0f},   // clamped
      {1.5f, 1.0f, 1.0f, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(export_::ink(c.v, c.a, c.m), c.want) << c.v << " " << c.a;
  // 0.75 * 255 is 191.25, which rounds down to 191. The sample checks further down rely on the
  // same rounding.
  EXPECT_EQ(num::quant8(0.75f), 191);
  EXPECT_EQ(num::quant8(1.0f), 255);
  EXPECT_EQ(num::quant16(0.5f), 32768);  // 32767.5 rounds away from zero
  EXPECT_EQ(num::quant16(2.0f), 65535);
}

TEST(CmykPack, RowsCrossTileBordersInPlateOrder) {
  // 300 wide: every row spans two tiles; the K plate differs per column.
  const auto colour = raster::build_tiles<Rgba>(300, 3, Rgba{}, [](std::uint64_t x, std::uint64_t) {
    // Only the last column is transparent. It lies in the second tile, so its check also covers
    // coverage lookup past the tile border.
    return Rgba{0.0f, 0.5f, 1.0f, x == 299 ? 0.0f : 1.0f};
  });
  const auto k = raster::build_tiles<Rgba>(300, 3, Rgba{}, [](std::uint64_t x, std::uint64_t) {
    const float v = static_cast<float>(x) / 299.0f;
    return Rgba{v, v, v, 1};
  });
  Bytes out(300 * 3 * 4);
  export_::pack_cmyk8_rows(out, colour, k, WHITE);
  // Rows are packed without padding, four bytes to a pixel, so row 2 starts at byte 2400. Looking
  // at the third row shows that the row stride is right as well as the column offset.
  const std::size_t row2 = 2 * 300 * 4;
  // Stored 0, 0.5 and 1 turn into inks 255, 128 and 0, with 127.5 rounding up. K is stored 0 in
  // column 0, hence full ink in the fourth byte.
  EXPECT_EQ((Bytes{out.begin(), out.begin() + 4}), (Bytes{255, 128, 0, 255}));
  // Column 256 is the first one of the second tile. Its K value 256 / 299 leaves an ink of about
  // 0.144, which is 37 of 255; a column taken from the wrong tile would give a different number.
  EXPECT_EQ(out[row2 + 256 * 4 + 3], num::quant8(1.0f - 256.0f / 299.0f));
  // The transparent last column is paper in all four plates, K included.
  EXPECT_EQ((Bytes{out.begin() + row2 + 299 * 4, out.begin() + row2 + 300 * 4}),
            (Bytes{0, 0, 0, 0}));
  // The 16-bit packer counts in samples rather than bytes, so the buffer has the same number of
  // elements as the 8-bit one.
  std::vector<std::uint16_t> wide(300 * 3 * 4);
  export_::pack_cmyk16_rows(wide, colour, k, WHITE);
  EXPECT_EQ(wide[1], 32768);
  EXPECT_EQ(wide[3], 65535);
}

TEST(CmykJpeg, HeadersProfileChunksAndComponents) {
  // The two qualities sit on either side of a switch. At 89 the K component is sampled 2x2 against
  // 1x1 for C, M and Y, which leaves the three colour plates at half the resolution each way; from
  // 90 all four share one resolution.
  const auto p = planes(40, 24, Rgba{0.25f, 0.25f, 0.25f, 1}, 0.25f);
  for (const auto& [quality, k_samp, ppi] : {std::tuple{89, 0x22, std::optional<float>{}},
                                             std::tuple{90, 0x11, std::optional<float>{300.0f}}}) {
    auto r = export_::write_cmyk(p.colour, p.k, RasterFormat::Jpeg,
                                 static_cast<std::uint8_t>(quality), WHITE, ppi);
    ASSERT_TRUE(r) << r.error().message;
    const Bytes& b = *r;
    ASSERT_EQ(be16(b, 0), 0xFFD8);
    const auto segs = segments(b);
    // Nine is the two application headers, the six profile chunks and at least one more segment,
    // so the fixed indices used below stay in range.
    ASSERT_GE(segs.size(), 9u);
    // APP0: JFIF 1.02, with the density in inches only when the resolution is known.
    EXPECT_EQ(segs[0].first, 0xE0);
    // The density is a big-endian pair: 1, 44 is 1 * 256 + 44 = 300. With no known resolution the
    // unit is 0 and the pair 1:1 states only the pixel aspect ratio.
    const Bytes app0 = ppi ? Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 1, 1, 44, 1, 44, 0, 0}
                           : Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_EQ(segs[0].second, app0);
    // APP14: version 0, no flags, transform 0 (the samples are CMYK).
    EXPECT_EQ(segs[1].first, 0xEE);
    EXPECT_EQ(segs[1].second, (Bytes{'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0}));
    // Six ICC chunks of 65,519 bytes with the rest in the last, together the built-in profile.
    Bytes icc;
    for (int i = 0; i < 6; ++i) {
      const auto& [m, body] = segs[2 + static_cast<std::size_t>(i)];
      ASSERT_EQ(m, 0xE2);
      // The comparison covers 12 bytes because the identifier's terminating zero is part of the
      // chunk header. The chunk number, counted from 1, and the total follow it, so the profile
      // data starts at byte 14.
      ASSERT_EQ(std::memcmp(body.data(), "ICC_PROFILE\0", 12), 0);
      EXPECT_EQ(body[12], i + 1);
      EXPECT_EQ(body[13], 6);
      // A segment length can reach 65,535; taking off its own two bytes and the 14 of the chunk
      // header leaves 65,519. Five such chunks and 7,013 bytes add up to the 334,608 bytes of the
      // profile.
      EXPECT_EQ(body.size() - 14, i < 5 ? 65519u : 7013u);
      icc.insert(icc.end(), body.begin() + 14, body.end());
    }
    EXPECT_TRUE(
        std::equal(icc.begin(), icc.end(), cmyk::PROFILE_BYTES.begin(), cmyk::PROFILE_BYTES.end()));
    // SOF0: components 0..3; C, M, Y on the second tables at 1x1, K on the first.
    const auto sof =
        std::find_if(segs.begin(), segs.end(), [](const auto& s) { return s.first == 0xC0; });
    ASSERT_NE(sof, segs.end());
    const Bytes& f = sof->second;
    // The frame body holds the precision, two bytes each of height and width, then the component
    // count at index 5. Three bytes per component follow from index 6: identifier, sampling
    // factors and quantisation table.
    ASSERT_EQ(f[5], 4);
    for (int c = 0; c < 4; ++c) {
      const std::size_t at = 6 + 3 * static_cast<std::size_t>(c);
      EXPECT_EQ(f[at], c);
      EXPECT_EQ(f[at + 1], c < 3 ? 0x11 : k_samp) << "quality " << quality;
      EXPECT_EQ(f[at + 2], c < 3 ? 1 : 0);
    }
  }
}

TEST(CmykJpeg, ReadsBackAsTheSameInks) {
  scratch::Dir dir{"cmykwrite"};
  // Left half opaque stored 0.25 (ink 0.75), right half transparent over a white matte.
  const auto colour = raster::build_tiles<Rgba>(32, 16, Rgba{}, [](std::uint64_t x, std::uint64_t) {
    // The step at x = 16 falls on an 8-pixel block border, and the probes at x = 4 and x = 28 lie
    // well away from it, so ringing at the edge cannot disturb the values compared.
    return Rgba{0.25f, 0.25f, 0.25f, x < 16 ? 1.0f : 0.0f};
  });
  const auto k = raster::new_rgba(32, 16, Rgba{0.25f, 0.25f, 0.25f, 1});
  auto r = export_::write_cmyk(colour, k, RasterFormat::Jpeg, 95, WHITE, std::nullopt);
  ASSERT_TRUE(r);
  const fs::path p = dir / "c.jpg";
  // The stream is a temporary, closed at the end of this statement. The decoder and the external
  // tools below therefore find the whole file on disk.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(r->data()), static_cast<std::streamsize>(r->size()));
  auto d = io::decode_image(p);
  ASSERT_TRUE(d) << d.error().message;
  // The presence of the black raster is what marks the decoded picture as CMYK.
  ASSERT_TRUE(d->black);
  const auto near = [](std::uint16_t v, float want) {
    // The tolerance of 0.03 is between seven and eight 8-bit levels, enough for the loss at
    // quality 95.
    return std::abs(v / 65535.0f - want) < 0.03f;
  };
  EXPECT_TRUE(near(d->pixels.get(4, 8)[0], 0.25f)) << d->pixels.get(4, 8)[0];
  EXPECT_TRUE(near(d->black->get(4, 8)[0], 0.25f)) << d->black->get(4, 8)[0];
  EXPECT_TRUE(near(d->pixels.get(28, 8)[1], 1.0f));
  EXPECT_TRUE(near(d->black->get(28, 8)[0], 1.0f));
  if (fs::exists("/usr/bin/identify")) {
    const auto [out, rc] = testcmd::run("identify -format '%[colorspace] %w %h' " + p.string());
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "CMYK 32 16");
  }
  if (fs::exists("/usr/bin/exiftool")) {
    const auto [out, rc] =
        testcmd::run("exiftool -s -ColorTransform -JFIFVersion -ProfileClass " + p.string());
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("ColorTransform                  : Unknown (RGB or CMYK)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("1.02"), std::string::npos) << out;
    EXPECT_NE(out.find("Output Device Profile"), std::string::npos) << out;
  }
}

TEST(CmykTiff, ExactDirectoryAndSamples) {
  // For TIFF the quality argument selects the depth: 0 writes 8-bit samples and 1 writes 16-bit
  // ones.
  for (const bool wide : {false, true}) {
    const std::uint64_t w = 700, h = 900;
    const auto p = planes(w, h, Rgba{0.25f, 1.0f, 0.0f, 1}, 0.5f);
    auto r = export_::write_cmyk(p.colour, p.k, RasterFormat::Tiff, wide ? 1 : 0, WHITE, 300.0f);
    ASSERT_TRUE(r) << r.error().message;
    const Bytes& b = *r;
    const auto head = io::ifd::read_header(b);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->order, io::ifd::Order::Little);
    io::ifd::Limits lim;
    // The embedded profile is a single entry of 334,608 values, so the reader's count limit has to
    // be above that for this directory to load.
    lim.max_count = 400000;
    lim.max_values = 1 << 22;
    const auto dir = io::ifd::read(b, head->order, head->first, lim);
    ASSERT_TRUE(dir);
    std::vector<std::uint16_t> tags;
    for (const auto& e : dir->entries) tags.push_back(e.tag);
    // TIFF requires the entries in ascending tag order, so the comparison checks the order along
    // with the set of tags.
    EXPECT_EQ(tags, (std::vector<std::uint16_t>{256, 257, 258, 259, 262, 273, 277, 278, 279, 282,
                                                283, 296, 339, 34675}));
    const auto fields = io::ifd::to_fields(*dir);
    const unsigned bpp = wide ? 8 : 4;
    // Strips take as many rows as are needed to reach 1,000,000 bytes, rounded up. A row is 2,800
    // bytes at 8 bits, giving 358 rows and 3 strips for 900 rows; at 16 bits it is 5,600 bytes,
    // giving 179 rows and 6 strips.
    const std::uint64_t rps = (1000000 + w * bpp - 1) / (w * bpp);
    EXPECT_EQ(io::ifd::find(fields, 258)->values, std::vector<double>(4, wide ? 16 : 8));
    EXPECT_EQ(io::ifd::first(fields, 262), 5);
    EXPECT_EQ(io::ifd::first(fields, 277), 4);
    EXPECT_EQ(io::ifd::first(fields, 278), static_cast<double>(rps));
    EXPECT_EQ(io::ifd::find(fields, 273)->values.size(), (h + rps - 1) / rps);
    EXPECT_EQ(io::ifd::first(fields, 282), 300.0);
    EXPECT_EQ(io::ifd::first(fields, 296), 2);
    EXPECT_EQ(io::ifd::find(fields, 339)->values, std::vector<double>(4, 1));
    EXPECT_EQ(io::ifd::find(fields, 34675)->values.size(), cmyk::PROFILE_SIZE);
    // Not inverted: ink 0.75, 0, 1, 0.5.
    const auto at = static_cast<std::size_t>(*io::ifd::first(fields, 273));
    if (wide) {
      const auto s = [&](int i) {
        return static_cast<unsigned>(b[at + 2 * i] | b[at + 2 * i + 1] << 8);
      };
      // 0.75 * 65535 is 49151.25 and rounds down, while the K ink of 0.5 gives 32767.5 and rounds
      // up to 32768.
      EXPECT_EQ(s(0), 49151u);
      EXPECT_EQ(s(1), 0u);
      EXPECT_EQ(s(2), 65535u);
      EXPECT_EQ(s(3), 32768u);
    } else {
      EXPECT_EQ((Bytes{b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4}),
                (Bytes{191, 0, 255, 128}));
    }
  }
}

TEST(CmykTiff, PassesTheIndependentReaders) {
  if (!fs::exists("/usr/bin/tiffinfo")) GTEST_SKIP() << "tiffinfo missing";
  scratch::Dir dir{"cmykwrite"};
  const auto p = planes(64, 48, Rgba{0.25f, 0.5f, 0.75f, 1}, 0.9f);
  auto r = export_::write_cmyk(p.colour, p.k, RasterFormat::Tiff, 1, WHITE, std::nullopt);
  ASSERT_TRUE(r);
  const fs::path f = dir / "c.tif";
  std::ofstream(f, std::ios::binary)
      .write(reinterpret_cast<const char*>(r->data()), static_cast<std::streamsize>(r->size()));
  const auto [info, rc] = testcmd::run("tiffinfo " + f.string());
  EXPECT_EQ(rc, 0) << info;
  EXPECT_NE(info.find("Photometric Interpretation: separated"), std::string::npos) << info;
  EXPECT_NE(info.find("ICC Profile: <present>, 334608 bytes"), std::string::npos) << info;
  // tiffinfo reports tags it does not recognise and still exits with 0, so its text has to be
  // searched as well as its exit code checked.
  EXPECT_EQ(info.find("Unknown field"), std::string::npos) << info;
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  if (fs::exists("/usr/bin/identify")) {
    const auto [out, rc2] = testcmd::run("identify -format '%[colorspace] %z' " + f.string());
    EXPECT_EQ(rc2, 0);
    // The tool may print other lines before its answer, so only the last line has to match. The
    // leading newline in the pattern stops a longer word that merely ends in the same text from
    // passing.
    EXPECT_TRUE(out.ends_with("\nCMYK 16") || out == "CMYK 16") << out;
  }
}

TEST(CmykWrite, RefusesWhatTheFormatsCannotHold) {
  // Cheap rasters: one shared tile, nothing packed before the refusal.
  const auto wide = planes(70000, 1, Rgba{1, 1, 1, 1}, 1);
  // JPEG keeps width and height in 16 bits, so 70,000 cannot be expressed. The refusal names the
  // size as its subject.
  auto j = export_::write_cmyk(wide.colour, wide.k, RasterFormat::Jpeg, 90, WHITE, std::nullopt);
  ASSERT_FALSE(j);
  EXPECT_EQ(j.error(), (io::FileError{"70000x1", FileErrorKind::TooLarge}));
  // 16-bit samples of 30000 x 30000 are 7.2 GB, past classic TIFF's 32-bit offsets.
  const auto big = planes(30000, 30000, Rgba{1, 1, 1, 1}, 1);
  auto t = export_::write_cmyk(big.colour, big.k, RasterFormat::Tiff, 1, WHITE, std::nullopt);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, FileErrorKind::TooLarge);
  const auto small = planes(4, 4, Rgba{1, 1, 1, 1}, 1);
  for (const auto f : {RasterFormat::Png, RasterFormat::WebP}) {
    auto u = export_::write_cmyk(small.colour, small.k, f, 0, WHITE, std::nullopt);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error(), (io::FileError{"CMYK needs TIFF or JPEG", FileErrorKind::Unsupported}));
  }
}

}  // namespace
