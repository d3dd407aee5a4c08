/*
 * Tests opening image files from the outside: picking the format, decoding PNG, JPEG, TIFF and
 * WebP, turning by EXIF orientation, adopting colour profiles and building a document from the
 * result. Most tests make bytes with the project's encoder, libjpeg, libtiff or by hand, change a
 * few header fields, write them to a scratch directory and compare pixels, flags or the error
 * kind. Forged headers check that memory follows the real data rather than the claimed size, and
 * one such test measures that in a child process. Later tests cover TIFF layouts and valid
 * features that must be reported as unsupported.
 */
#include "io/decode.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string_view>

#include <fmt/core.h>

#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include "document/build.hpp"
#include "icc_bytes.hpp"
#include "io/encode.hpp"
#include "raster/build.hpp"

namespace fs = std::filesystem;

namespace {

using io::FileErrorKind;
using raster::Rgba;
using raster::Rgba16;
using Bytes = std::vector<std::uint8_t>;

// Declaration order matters here: path is initialised from scratch, so scratch has to be
// constructed first.
struct Dir {
  scratch::Dir scratch{"io_decode"};
  fs::path path = scratch.path;
  // Writing to a name already used replaces the old content, which the loops below rely on when
  // they reuse one name. The stream closes at the end of its statement, so the returned path
  // refers to a finished file.
  fs::path put(const std::string& name, const Bytes& b) const {
    std::ofstream(path / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path / name;
  }
};

// A 16-bit-exact picture: pixel (x, y) has red (y * w + x + 1) * 1000.
raster::RgbaRaster coded(std::uint64_t w, std::uint64_t h) {
  // Red reaches 65,000 at the 65th pixel, so only pictures of up to 65 pixels stay in range and
  // hold a different exact value in each pixel. Larger ones run past 1.0 and suit only tests that
  // ignore the colours.
  return raster::build_tiles<Rgba>(w, h, Rgba{}, [w](std::uint64_t x, std::uint64_t y) {
    return Rgba{static_cast<float>((y * w + x + 1) * 1000) / 65535.0f, 0.25f, 0.5f, 1.0f};
  });
}

// The meaning of q depends on the format: for PNG and TIFF 0 gives 8-bit and 1 gives 16-bit
// samples, while for JPEG it is the quality. A failed encode is recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value, so the caller still receives whatever
// was written.
Bytes encode(const raster::RgbaRaster& r, io::RasterFormat f, std::uint8_t q, bool gray = false,
             std::optional<Bytes> profile = std::nullopt, std::optional<float> res = std::nullopt) {
  Bytes out;
  auto ok = io::encode_image(r, nullptr, f, q, res, {1, 1, 1}, profile, gray, out);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
  return out;
}

std::uint32_t be32(const std::uint8_t* p) {
  // The first byte is widened before the shift, since a value of 128 or more shifted by 24 would
  // not fit a signed int. The OR then makes the whole result unsigned.
  return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Lays out length, type, data and checksum. The length counts the data only, whereas the CRC
// covers type and data, which is why it starts at byte 4 and runs over data.size() + 4 bytes.
Bytes png_chunk(const char* type, const Bytes& data) {
  Bytes c(4);
  for (int i = 0; i < 4; ++i) c[i] = static_cast<std::uint8_t>(data.size() >> (24 - 8 * i));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  const auto crc =
      static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(data.size() + 4)));
  for (int i = 0; i < 4; ++i) c.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  return c;
}

// A TIFF-structured block with one Orientation entry.
Bytes exif_tiff(std::uint16_t orientation) {
  // Little-endian header with the directory at offset 8, then one entry: tag 0x0112, type SHORT,
  // count 1, value stored inline. Only the low byte of the orientation is kept, which is enough
  // for 1 to 8.
  return {'I',
          'I',
          42,
          0,
          8,
          0,
          0,
          0,
          1,
          0,
          0x12,
          0x01,
          3,
          0,
          1,
          0,
          0,
          0,
          static_cast<std::uint8_t>(orientation),
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          0,
          0};
}

Bytes with_png_exif(Bytes png, std::uint16_t o, bool after_idat = false) {
  const Bytes c = png_chunk("eXIf", exif_tiff(o));
  // 33 is the 8-byte signature plus the 25 bytes of the IHDR chunk, which must stay first. An IEND
  // chunk is 12 bytes long, so the later position lies just in front of it.
  std::size_t at = 33;
  if (after_idat) at = png.size() - 12;  // before IEND
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), c.begin(), c.end());
  return png;
}

Bytes with_jpeg_exif(Bytes jpeg, std::uint16_t o) {
  Bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  const Bytes t = exif_tiff(o);
  seg.insert(seg.end(), t.begin(), t.end());
  // The length is filled in once the block is complete, as it counts everything except the two
  // marker bytes. Here that is 38 - 2 = 36.
  seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
  seg[3] = static_cast<std::uint8_t>(seg.size() - 2);
  // Inserting right after the start-of-image marker puts this segment ahead of APP0, a fact the
  // resolution test uses too.
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  return jpeg;
}

// A four-component JPEG written by libjpeg from CMYK bytes, stored as CMYK or YCCK.
Bytes cmyk_jpeg(std::uint32_t w, std::uint32_t h, const Bytes& px, bool ycck) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  // libjpeg allocates this buffer itself, so it is copied into the vector and then released with
  // free.
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  // The order of these calls matters. The defaults depend on in_color_space, and choosing the
  // stored colour space resets the sampling factors, so the loop that sets them to 1 has to come
  // last. Without it YCCK would halve the resolution of its chroma.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);
  jpeg_set_quality(&c, 100, TRUE);
  for (int i = 0; i < c.num_components; ++i)
    c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
    // next_scanline is advanced by libjpeg as rows are taken, so it serves as the row index as
    // well as the loop condition.
    JSAMPROW r = const_cast<std::uint8_t*>(px.data()) + std::size_t{c.next_scanline} * w * 4;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buf, buf + len);
  std::free(buf);
  return out;
}

// A TIFF of 8-bit samples written by libtiff.
void libtiff_write(const fs::path& p, std::uint32_t w, std::uint32_t h, std::uint16_t spp,
                   std::uint16_t photometric, const Bytes& samples) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  // The ink set has a meaning only for separated images, so other photometrics leave it out.
  if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  for (std::uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(samples.data()) + std::size_t{y} * w * spp, y,
                      0);
  TIFFClose(t);
}

TEST(IoDecode, DecodedImagesAndPreviewBytes) {
  io::CodecImage f;
  f.kind = io::ImageKind::RgbF32;
  f.width = 1;
  f.height = 1;
  // Covers rounding and both clamps in one pixel: 0.5 becomes 32768, 2.0 is cut to 65535 and -1.0
  // to 0. Alpha is added as opaque because the source has three channels.
  f.f32 = {0.5f, 2.0f, -1.0f};
  EXPECT_EQ(io::rgba16_from_image(f).get(0, 0), (Rgba16{32768, 65535, 0, 65535}));

  std::vector<std::uint8_t> png;
  // No bytes at all is an error rather than an empty picture.
  EXPECT_FALSE(io::rgba_from_image_bytes(png));
  ASSERT_TRUE(io::encode_image(raster::new_rgba(1, 1, {128 / 255.0f, 0, 0, 1}), nullptr,
                               io::RasterFormat::Png, 0, std::nullopt, {1, 1, 1}, std::nullopt,
                               true, png));
  // The picture was written with the gray flag set, which stores the red channel alone. Red 128
  // with zero green and blue therefore comes back as 128 in all three.
  EXPECT_EQ(io::rgba_from_image_bytes(png)->get(0, 0),
            (Rgba{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}));
  // The signature is enough to recognise a PNG, so a file that stops right after it counts as
  // damaged and not as an unknown format.
  EXPECT_EQ(
      io::rgba_from_image_bytes(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0})
          .error()
          .kind,
      io::FileErrorKind::Corrupt);
}

TEST(IoDecode, LosslessRoundTripsKeepValuesAndFlags) {
  Dir d;
  const auto src = coded(5, 3);
  struct Case {
    const char* name;
    io::RasterFormat f;
    std::uint8_t q;
    bool exact16, high;
  };
  // The last two columns differ in purpose: the first says whether values must match to the last
  // bit, the second what high_depth must report.
  const Case cases[] = {{"a.png", io::RasterFormat::Png, 1, true, true},
                        {"b.png", io::RasterFormat::Png, 0, false, false},
                        {"c.tif", io::RasterFormat::Tiff, 1, true, true},
                        {"d.tif", io::RasterFormat::Tiff, 0, false, false},
                        {"e.webp", io::RasterFormat::WebP, 0, false, false}};
  for (const auto& c : cases) {
    const auto img = io::decode_image(d.put(c.name, encode(src, c.f, c.q)));
    ASSERT_TRUE(img) << c.name << ": " << img.error().message;
    EXPECT_EQ(img->pixels.width(), 5u);
    EXPECT_EQ(img->high_depth, c.high) << c.name;
    EXPECT_FALSE(img->gray || img->lab || img->black);
    EXPECT_EQ(img->space, color::WorkingSpace::Srgb);
    for (std::uint64_t y = 0; y < 3; ++y)
      for (std::uint64_t x = 0; x < 5; ++x) {
        const Rgba16 p = img->pixels.get(x, y);
        const Rgba16 want = raster::quant16(src.get(x, y));
        // Neighbouring 8-bit levels lie 257 apart in 16 bits, so rounding to the nearest one is
        // off by at most 128.5. That is where the tolerance of 129 comes from.
        if (c.exact16)
          EXPECT_EQ(p, want) << c.name;
        else
          for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], want[k], 129) << c.name;
      }
  }
}

TEST(IoDecode, GrayFilesAreGray) {
  Dir d;
  const auto src = raster::new_rgba(4, 4, {0.5f, 0.5f, 0.5f, 1});
  for (auto [name, f] : {std::pair{"g.png", io::RasterFormat::Png},
                         {"g.jpg", io::RasterFormat::Jpeg},
                         {"g.tif", io::RasterFormat::Tiff}}) {
    const auto img =
        io::decode_image(d.put(name, encode(src, f, f == io::RasterFormat::Jpeg ? 95 : 0, true)));
    ASSERT_TRUE(img) << name;
    EXPECT_TRUE(img->gray) << name;
    const Rgba16 p = img->pixels.get(1, 1);
    EXPECT_EQ(p[0], p[1]);
    // 0.5 becomes level 128 in 8 bits, which widens to 128 * 257 = 32896. The margin of 300 is a
    // little more than one level and leaves room for the JPEG loss.
    EXPECT_NEAR(p[0], 32896, 300);
  }
}

// Where pixel (x, y) of the stored w x h picture lands for each EXIF orientation.
std::pair<std::uint64_t, std::uint64_t> source_of(int o, std::uint64_t x, std::uint64_t y,
                                                  std::uint64_t w, std::uint64_t h) {
  // The mapping runs backwards: (x, y) is a pixel of the upright result and the returned pair is
  // the stored pixel it must show. w and h are the stored size. For 5 to 8 the axes swap, so x
  // runs up to h. With orientation 6 and a 3 x 2 picture, result pixel (0, 0) shows stored (0, 1),
  // the lower left one.
  switch (o) {
    case 2:
      return {w - 1 - x, y};
    case 3:
      return {w - 1 - x, h - 1 - y};
    case 4:
      return {x, h - 1 - y};
    case 5:
      return {y, x};
    case 6:
      return {y, h - 1 - x};
    case 7:
      return {w - 1 - y, h - 1 - x};
    case 8:
      return {w - 1 - y, x};
    default:
      return {x, y};
  }
}

TEST(IoDecode, AllEightOrientations) {
  Dir d;
  const auto src = coded(3, 2);
  const Bytes png = encode(src, io::RasterFormat::Png, 1);
  for (int o = 1; o <= 8; ++o) {
    const auto path = d.put("o.png", with_png_exif(png, static_cast<std::uint16_t>(o)));
    EXPECT_EQ(io::read_orientation(path), o);
    const auto img = io::decode_image(path);
    ASSERT_TRUE(img);
    // Orientations 5 to 8 exchange width and height, so the 3 x 2 picture becomes 2 x 3.
    const bool turned = o >= 5;
    ASSERT_EQ(img->pixels.width(), turned ? 2u : 3u) << o;
    for (std::uint64_t y = 0; y < img->pixels.height(); ++y)
      for (std::uint64_t x = 0; x < img->pixels.width(); ++x) {
        const auto [sx, sy] = source_of(o, x, y, 3, 2);
        // Red encodes the stored position, so the expected value names the source pixel directly:
        // stored (0, 1) holds (1 * 3 + 0 + 1) * 1000 = 4000.
        EXPECT_EQ(img->pixels.get(x, y)[0], (sy * 3 + sx + 1) * 1000) << o << " " << x << "," << y;
      }
  }
  // eXIf after the image data still counts.
  EXPECT_EQ(io::read_orientation(d.put("late.png", with_png_exif(png, 6, true))), 6);
  // JPEG: APP1 Exif before APP0.
  const auto jpg = d.put("o.jpg", with_jpeg_exif(encode(src, io::RasterFormat::Jpeg, 90), 8));
  EXPECT_EQ(io::read_orientation(jpg), 8);
  // Orientation 8 turns the stored width of 3 into a height, which shows that the decoder applies
  // the tag and does not just report it.
  EXPECT_EQ(io::decode_image(jpg)->pixels.width(), 2u);
}

// The PNG reader walks a file's chunks for the orientation only while it is a PNG with named
// chunks, and reads only the start of a long eXIf: a terabyte of zeros named .png is refused at
// once (the walk read it all, twelve bytes at a time), and a long eXIf still turns the picture.
TEST(IoDecode, APngIsWalkedOnlyAsFarAsItIsOne) {
  Dir d;
  const Bytes png = encode(coded(3, 2), io::RasterFormat::Png, 1);
  Bytes exif = exif_tiff(6);
  // The padding goes after the directory, so the orientation still lies in the first few bytes.
  // The chunk is built afterwards, which keeps its length and checksum correct for the 200 KiB.
  exif.resize(200 * 1024, 0);
  Bytes long_exif = png;
  const Bytes chunk = png_chunk("eXIf", exif);
  long_exif.insert(long_exif.end() - 12, chunk.begin(), chunk.end());
  EXPECT_EQ(io::read_orientation(d.put("long.png", long_exif)), 6);

  const auto zeros = d.put("zeros.png", {});
  std::error_code ec;
  // Growing an empty file leaves a hole, so a terabyte takes up almost no disk space. Where the
  // file system refuses that size the rest of the test is skipped.
  fs::resize_file(zeros, std::uint64_t{1} << 40, ec);
  if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
  const auto got = io::decode_image(zeros);
  ASSERT_FALSE(got);
  // The zeros match no signature, so the .png name decides what was expected and the mismatch
  // counts as damage.
  EXPECT_EQ(got.error().kind, io::FileErrorKind::Corrupt) << got.error().message;
}

TEST(IoDecode, ResolutionProbeTable) {
  Dir d;
  const auto src = coded(2, 2);
  Bytes jpg = encode(src, io::RasterFormat::Jpeg, 90);
  const auto probe = [&](const Bytes& b) { return io::probe_resolution(b, d.put("p.bin", b)); };
  // In a JPEG that opens with APP0 the density unit stands at byte 13 and the horizontal density
  // in bytes 14 and 15. Unit 2 is dots per centimetre, so 118 becomes 118 * 2.54 = 299.72 per
  // inch.
  jpg[13] = 2, jpg[14] = 0, jpg[15] = 118;
  EXPECT_FLOAT_EQ(*probe(jpg), 118.0f * 2.54f);
  jpg[13] = 0;
  // Unit 0 gives only a pixel aspect ratio, so no resolution may be derived from the number.
  EXPECT_FALSE(probe(jpg));
  jpg[13] = 1;
  EXPECT_FLOAT_EQ(*probe(jpg), 118.0f);
  EXPECT_FALSE(probe(with_jpeg_exif(jpg, 1)));  // APP0 no longer first

  Bytes png = encode(src, io::RasterFormat::Png, 0);
  // 0x2E23 is 11,811 pixels per metre for both axes, and the final 1 names the metre as unit.
  // Multiplied by 0.0254 this is 299.9994 per inch, and the result is expected unrounded.
  Bytes phys = {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};
  Bytes with = png;
  const Bytes c = png_chunk("pHYs", phys);
  with.insert(with.begin() + 33, c.begin(), c.end());
  EXPECT_EQ(*probe(with), static_cast<float>(11811) * 0.0254f);
  EXPECT_NEAR(*probe(with), 299.99939f, 1e-4f);
  // The chunk starts at 33. Eight bytes of length and type and two 4-byte densities come before
  // the unit, which puts it at 33 + 16.
  with[33 + 16] = 0;  // unit unknown
  EXPECT_FALSE(probe(with));
  Bytes late = png;
  late.insert(late.end() - 12, c.begin(), c.end());
  // Unlike the orientation chunk, a pHYs chunk placed after the image data is ignored; PNG
  // requires it ahead of that data.
  EXPECT_FALSE(probe(late));

  auto tiff = [&](std::optional<std::uint16_t> unit, std::uint32_t num, std::uint32_t den) {
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::uint16_t n = unit ? 2 : 1;
    t.push_back(static_cast<std::uint8_t>(n)), t.push_back(0);
    // The rational value lies directly behind the directory: 8 bytes of header, 2 of count, 12 for
    // each entry and 4 for the next-directory link. That gives 26 with one entry and 38 with two,
    // so the low byte is enough for the offset.
    const std::uint32_t val_at = 8 + 2 + n * 12 + 4;
    Bytes e1 = {0x1A, 0x01, 5, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(val_at), 0, 0, 0};
    t.insert(t.end(), e1.begin(), e1.end());
    if (unit) {
      Bytes e2 = {0x28, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(*unit), 0, 0, 0};
      t.insert(t.end(), e2.begin(), e2.end());
    }
    t.insert(t.end(), {0, 0, 0, 0});
    for (auto v : {num, den})
      for (int i = 0; i < 4; ++i) t.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return t;
  };
  // A missing unit means inches, the TIFF default. Unit 3 is centimetres, which takes 300 to 762,
  // and unit 1 states that there is no absolute unit, so nothing is returned.
  EXPECT_EQ(*probe(tiff(std::nullopt, 300, 1)), 300.0f);
  EXPECT_FLOAT_EQ(*probe(tiff(3, 300, 1)), 762.0f);
  EXPECT_FALSE(probe(tiff(1, 300, 1)));
  EXPECT_FALSE(probe(tiff(2, 1, 2)));       // 0.5 is dropped
  EXPECT_FALSE(probe(tiff(2, 200000, 1)));  // so is 200,000
  // A zero denominator must give no resolution instead of an infinite one.
  EXPECT_FALSE(probe(tiff(2, 300, 0)));
  EXPECT_FALSE(probe(Bytes{'R'}));

  // decode_image stores what the probe finds.
  auto img = io::decode_image(d.put("r.jpg", jpg));
  ASSERT_TRUE(img);
  // The bytes still carry unit 1 and density 118 from the changes above, as the EXIF variant was
  // made from a copy.
  EXPECT_EQ(img->resolution, 118.0f);
}

TEST(IoDecode, CmykAndYcckJpegs) {
  Dir d;
  const Bytes white(4 * 4 * 4, 255);
  auto img = io::decode_image(d.put("w.jpg", cmyk_jpeg(4, 4, white, false)));
  ASSERT_TRUE(img) << img.error().message;
  ASSERT_TRUE(img->black);
  // Samples of a CMYK JPEG are widened as they stand, 255 to 65535, without being inverted.
  EXPECT_EQ(img->pixels.get(2, 2), (Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_EQ(img->black->get(2, 2), (Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_FALSE(img->gray || img->lab || img->high_depth);

  // Stored bytes come back as stored, whether written as CMYK or as YCCK.
  Bytes px;
  for (int i = 0; i < 16; ++i) px.insert(px.end(), {200, 100, 50, 20});
  for (bool ycck : {false, true}) {
    img = io::decode_image(d.put("c.jpg", cmyk_jpeg(4, 4, px, ycck)));
    ASSERT_TRUE(img);
    const Rgba16 p = img->pixels.get(1, 1), k = img->black->get(1, 1);
    // Three 8-bit levels are allowed for the loss of the compression and, in the YCCK case, for
    // the colour conversion there and back.
    EXPECT_NEAR(p[0], 200 * 257, 3 * 257) << ycck;
    EXPECT_NEAR(p[1], 100 * 257, 3 * 257) << ycck;
    EXPECT_NEAR(p[2], 50 * 257, 3 * 257) << ycck;
    EXPECT_NEAR(k[0], 20 * 257, 3 * 257) << ycck;
  }
  // Orientation 6 swaps both rasters.
  Bytes wide(6 * 2 * 4, 128);
  img = io::decode_image(d.put("r.jpg", with_jpeg_exif(cmyk_jpeg(6, 2, wide, false), 6)));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels.width(), 2u);
  // The black raster is separate from the colour pixels, so it has to be turned as well. If it
  // were left out, the two would no longer have the same size.
  EXPECT_EQ(img->black->width(), 2u);
  EXPECT_EQ(img->black->height(), 6u);
}

TEST(IoDecode, YcckKernelValues) {
  // Chroma 128 is neutral, so red, green and blue all equal the luma. The stored colour is the
  // complement of that, which turns 255 into 0 and 0 into 65535. The fourth byte is not part of
  // the conversion and is only widened, 7 to 7 * 257.
  const Bytes b = {255, 128, 128, 7, 0, 128, 128, 255};
  auto [px, k] = io::cmyk_jpeg_to_rasters(2, 1, b, true);
  EXPECT_EQ(px.get(0, 0), (Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(px.get(1, 0), (Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_EQ(k.get(0, 0)[0], 7 * 257);
}

TEST(IoDecode, LabTiffs) {
  Dir d;
  // The same six bytes are read in two ways. CIELAB has signed a and b, so 0 moves to the middle
  // level 128, 0x80 (-128) to 0 and 0x7F (127) to 255.
  const Bytes lab = {255, 0, 0, 0, 0x80, 0x7F};
  libtiff_write(d.path / "lab.tif", 2, 1, 3, PHOTOMETRIC_CIELAB, lab);
  auto img = io::decode_image(d.path / "lab.tif");
  ASSERT_TRUE(img) << img.error().message;
  EXPECT_TRUE(img->lab);
  EXPECT_FALSE(img->high_depth);
  EXPECT_EQ(img->pixels.get(0, 0), (Rgba16{65535, 32896, 32896, 65535}));
  EXPECT_EQ(img->pixels.get(1, 0)[1], 0);
  EXPECT_EQ(img->pixels.get(1, 0)[2], 65535);
  libtiff_write(d.path / "icclab.tif", 2, 1, 3, PHOTOMETRIC_ICCLAB, lab);
  img = io::decode_image(d.path / "icclab.tif");
  ASSERT_TRUE(img) << img.error().message;
  // ICCLAB stores a and b already offset, so the bytes are only widened: 0 stays 0, 0x80 becomes
  // 128 * 257 = 32896 and 0x7F becomes 127 * 257 = 32639.
  EXPECT_EQ(img->pixels.get(0, 0), (Rgba16{65535, 0, 0, 65535}));
  EXPECT_EQ(img->pixels.get(1, 0)[1], 32896);
  EXPECT_EQ(img->pixels.get(1, 0)[2], 32639);
}

TEST(IoDecode, CmykTiff) {
  Dir d;
  libtiff_write(d.path / "cmyk.tif", 2, 1, 4, PHOTOMETRIC_SEPARATED, {255, 0, 0, 0, 0, 0, 0, 255});
  auto img = io::decode_image(d.path / "cmyk.tif");
  ASSERT_TRUE(img) << img.error().message;
  ASSERT_TRUE(img->black);
  // A separated TIFF stores the amount of ink, the opposite of the convention kept in memory, so
  // all four samples are inverted. Full cyan becomes 0 in red, and no black ink becomes 65535 in
  // the black raster.
  EXPECT_EQ(img->pixels.get(0, 0), (Rgba16{0, 65535, 65535, 65535}));
  EXPECT_EQ(img->black->get(0, 0), (Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_EQ(img->black->get(1, 0), (Rgba16{0, 0, 0, 65535}));
}

TEST(IoDecode, TiffExtraSamplesDecideAlpha) {
  Dir d;
  const auto src = raster::new_rgba(3, 3, {1, 0, 0, 0.5f});
  Bytes t = encode(src, io::RasterFormat::Tiff, 0);
  auto img = io::decode_image(d.put("a.tif", t));
  ASSERT_TRUE(img);
  // 0.5 is stored as level 128 in the 8-bit file and comes back as 128 * 257.
  EXPECT_EQ(img->pixels.get(0, 0)[3], 128 * 257);
  // Rewrite ExtraSamples (tag 338, a SHORT inline) to 0: unspecified.
  auto ifd = io::read_first_ifd(t);
  const auto* e = io::find_entry(*ifd, 338);
  t[e->value_pos] = 0;
  EXPECT_FALSE(io::tiff_alpha_is_defined(t));
  img = io::decode_image(d.put("b.tif", t));
  ASSERT_TRUE(img);
  // Only the tag has changed and the fourth sample still holds 128. Once it is no longer declared
  // to be alpha it must not make the picture transparent, so the pixels come out opaque.
  EXPECT_EQ(img->pixels.get(0, 0)[3], 65535);
}

TEST(IoDecode, FormatSettling) {
  Dir d;
  const Bytes png = encode(coded(2, 2), io::RasterFormat::Png, 0);
  // The content decides over the extension: a PNG named .jpg still opens.
  EXPECT_TRUE(io::decode_image(d.put("really_png.jpg", png)));
  auto r = io::decode_image(d.put("x.bin", {1, 2, 3, 4, 5}));
  EXPECT_EQ(r.error(), (io::FileError{"unknown format", FileErrorKind::Unsupported}));
  r = io::decode_image(d.put("x.png", {1, 2, 3, 4, 5}));
  // These are the same five bytes as above. With a known extension they count as a damaged file of
  // that type, and without one as an unknown format.
  EXPECT_EQ(r.error().kind, FileErrorKind::Corrupt);
  r = io::decode_image(d.path / "absent.png");
  EXPECT_EQ(r.error().kind, FileErrorKind::NotFound);
}

TEST(IoDecode, ForgedSizesFailBeforeDecoding) {
  Dir d;
  // A 20,000 x 20,000 JPEG header padded to 100,000 bytes.
  Bytes jpg = encode(coded(8, 8), io::RasterFormat::Jpeg, 90);
  // Walks from segment to segment by their lengths until the baseline frame header. From the
  // marker, the height stands at p + 5 and the width at p + 7, both with the high byte first.
  for (std::size_t p = 2; p + 9 < jpg.size();) {
    if (jpg[p + 1] == 0xC0) {
      jpg[p + 5] = jpg[p + 7] = 20000 >> 8;
      jpg[p + 6] = jpg[p + 8] = 20000 & 255;
      break;
    }
    p += 2 + (jpg[p + 2] << 8 | jpg[p + 3]);
  }
  // The added zeros bring the file to a round size that the error message is expected to quote.
  jpg.resize(100000, 0);
  auto r = io::decode_image(d.put("big.jpg", jpg));
  EXPECT_EQ(r.error(), (io::FileError{"20000x20000 in 100000 bytes", FileErrorKind::Corrupt}));
  EXPECT_EQ(io::check_plausible_size(io::ImageFormat::Png, 30000, 30000, 100).error().message,
            "30000x30000 in 100 bytes");
  // The ratio of pixels to bytes that rules out the PNG just above is accepted for WebP. A
  // lossless WebP of one flat colour can be tiny at any size.
  EXPECT_TRUE(io::check_plausible_size(io::ImageFormat::WebP, 30000, 30000, 100));
  // A single row of 30,001 pixels is a small amount of data, so here it is the limit on the side
  // length that refuses it.
  EXPECT_EQ(io::check_plausible_size(io::ImageFormat::Tiff, 30001, 1, 100).error().kind,
            FileErrorKind::TooLarge);
  // A CMYK JPEG 30,001 pixels wide fails before any pixel is decoded.
  Bytes cm = cmyk_jpeg(8, 8, Bytes(8 * 8 * 4, 9), false);
  for (std::size_t p = 2; p + 9 < cm.size();) {
    if (cm[p + 1] == 0xC0) {
      cm[p + 7] = 30001 >> 8;
      cm[p + 8] = 30001 & 255;
      break;
    }
    p += 2 + (cm[p + 2] << 8 | cm[p + 3]);
  }
  // With a megabyte of data behind 30,001 x 8 pixels the ratio check has no objection, which
  // leaves the side limit as the reason for the refusal.
  cm.resize(1 << 20, 0);
  r = io::decode_image(d.put("wide.jpg", cm));
  EXPECT_EQ(r.error(), (io::FileError{"30001x8 over 30000 px", FileErrorKind::TooLarge}));
  // Beyond libjpeg's own limit of 65,500 px the decoder refuses the size: not damage.
  for (const std::uint16_t wide : {65501, 65535}) {
    Bytes big = encode(coded(8, 8), io::RasterFormat::Jpeg, 90);
    for (std::size_t p = 2; p + 9 < big.size();) {
      if (big[p + 1] == 0xC0) {
        // The height stays at 10, so only the width can be the cause.
        big[p + 5] = 0, big[p + 6] = 10;
        big[p + 7] = wide >> 8, big[p + 8] = wide & 255;
        break;
      }
      p += 2 + (big[p + 2] << 8 | big[p + 3]);
    }
    big.resize(1 << 20, 0);
    r = io::decode_image(d.put("huge.jpg", big));
    EXPECT_EQ(r.error().kind, FileErrorKind::TooLarge) << wide << ": " << r.error().message;
  }
  // On the general route the decoder's own limit refuses it.
  Bytes png = encode(coded(8, 8), io::RasterFormat::Png, 0);
  // The 13 data bytes of IHDR start at 16, after the signature, the length and the type. The width
  // is their first big-endian number, so its low half is bytes 2 and 3.
  Bytes ihdr(png.begin() + 16, png.begin() + 29);
  ihdr[2] = 30001 >> 8, ihdr[3] = 30001 & 255;
  // The chunk is built anew to get a matching checksum. With the old one the decoder would report
  // damage before it looked at the width.
  const Bytes chunk = png_chunk("IHDR", ihdr);
  std::copy(chunk.begin(), chunk.end(), png.begin() + 8);
  png.resize(1 << 20, 0);
  r = io::decode_image(d.put("wide.png", png));
  EXPECT_EQ(r.error().kind, FileErrorKind::TooLarge) << r.error().message;
}

TEST(IoDecode, TruncatedAndCorruptFilesAreCorrupt) {
  Dir d;
  const auto src = raster::build_tiles<Rgba>(64, 64, Rgba{}, [](std::uint64_t x, std::uint64_t y) {
    return Rgba{static_cast<float>(x % 7) / 7.0f, static_cast<float>(y % 5) / 5.0f, 0.3f, 1.0f};
  });
  struct Case {
    const char* name;
    io::RasterFormat f;
    std::uint8_t q;
  };
  for (const auto& c :
       {Case{"t.png", io::RasterFormat::Png, 0}, Case{"t.jpg", io::RasterFormat::Jpeg, 90},
        Case{"t.tif", io::RasterFormat::Tiff, 0}, Case{"t.webp", io::RasterFormat::WebP, 0}}) {
    const Bytes full = encode(src, c.f, c.q);
    // The cuts fall in the middle of the data, near its end, and at 40 bytes, where little more
    // than the header is left.
    for (std::size_t keep : {full.size() / 2, full.size() * 9 / 10, std::size_t{40}}) {
      Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep));
      const auto r = io::decode_image(d.put(c.name, cut));
      ASSERT_FALSE(r) << c.name << " " << keep;
      EXPECT_EQ(r.error().kind, FileErrorKind::Corrupt)
          << c.name << " " << keep << ": " << r.error().message;
    }
    Bytes bad = full;
    // The middle third is overwritten with a fixed pattern, so a failure can be repeated. The
    // beginning is left intact, which keeps the format recognisable and means that an error may
    // not be Unsupported.
    for (std::size_t i = bad.size() / 3; i < bad.size() * 2 / 3; ++i)
      bad[i] = static_cast<std::uint8_t>(i * 131);
    const auto r = io::decode_image(d.put(c.name, bad));  // must not crash; damage may go unnoticed
    if (!r) {
      EXPECT_NE(r.error().kind, FileErrorKind::Unsupported) << c.name;
    }
  }
}

using iccbytes::saved;

Bytes rec2020_profile() {
  cmsCIExyYTRIPLE p = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.4);
  // All three channels use the same curve handle, so it is freed once.
  cmsToneCurve* c[3] = {g, g, g};
  cmsCIExyY d65 = {0.3127, 0.3290, 1};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &p, c);
  cmsFreeToneCurve(g);
  return saved(h);
}

Bytes linear_gray_profile() {
  // A gamma of 1.0 makes the gray values proportional to light, which is what the conversion to
  // the 2.2 curve is tested against.
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), g);
  cmsFreeToneCurve(g);
  return saved(h);
}

TEST(IoDecode, EmbeddedProfiles) {
  Dir d;
  const auto src = coded(4, 2);
  auto img = io::decode_image(
      d.put("p3.png", encode(src, io::RasterFormat::Png, 1, false,
                             io::working_space_profile(color::WorkingSpace::DisplayP3))));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->space, color::WorkingSpace::DisplayP3);
  // A profile that matches a known working space only sets the label; the pixel values must stay
  // exactly as stored.
  EXPECT_EQ(img->pixels.get(1, 1), raster::quant16(src.get(1, 1)));
  for (auto s : color::ALL_SPACES)
    EXPECT_EQ(io::adopt_rgb_profile(img->pixels, io::working_space_profile(s)).space, s);

  img = io::decode_image(
      d.put("wide.png", encode(src, io::RasterFormat::Png, 1, false, rec2020_profile())));
  ASSERT_TRUE(img);
  // The profile matches none of the known spaces. The picture is converted to ProPhoto, so its
  // numbers must change along with the label.
  EXPECT_EQ(img->space, color::WorkingSpace::ProPhoto);
  EXPECT_NE(img->pixels.get(1, 1), raster::quant16(src.get(1, 1)));

  const auto gray = raster::new_rgba(4, 4, {0.5f, 0.5f, 0.5f, 1});
  img = io::decode_image(
      d.put("g22.png", encode(gray, io::RasterFormat::Png, 1, true, io::gray_gamma22_profile())));
  ASSERT_TRUE(img);
  // Gray that already has the 2.2 curve is not converted: 0.5 stays at 32768.
  EXPECT_EQ(img->pixels.get(0, 0)[0], 32768);
  img = io::decode_image(
      d.put("glin.png", encode(gray, io::RasterFormat::Png, 1, true, linear_gray_profile())));
  ASSERT_TRUE(img);
  // Linear 0.5 encoded with a 2.2 gamma: 0.5^(1/2.2) = 0.73.
  EXPECT_NEAR(img->pixels.get(0, 0)[0] / 65535.0, std::pow(0.5, 1 / 2.2), 0.005);
  EXPECT_EQ(img->pixels.get(0, 0)[0], img->pixels.get(0, 0)[2]);
  // A broken profile changes nothing.
  EXPECT_EQ(io::adopt_rgb_profile(img->pixels, Bytes{1, 2, 3}).space, color::WorkingSpace::Srgb);
}

TEST(IoDecode, DocumentFromDecode) {
  io::DecodedImage img;
  img.pixels = raster::new_rgba16(3, 2, {1, 2, 3, 4});
  img.black = raster::new_rgba16(3, 2, {9, 9, 9, 4});
  img.resolution = 300.0f;
  auto doc = io::document_from_decoded(img, "Background", true);
  EXPECT_EQ(doc.mode, document::MODE_CMYK);
  ASSERT_EQ(doc.layers.size(), 1u);
  EXPECT_EQ(doc.layers[0].name, "Background");
  ASSERT_TRUE(doc.layers[0].k_plane);
  ASSERT_EQ(doc.resources->size(), 1u);
  const auto& res = (*doc.resources)[0];
  EXPECT_EQ(res.id, 1005);
  // The resource begins with the resolution in 16.16 fixed point, high byte first, so 300 ppi
  // appears as 300 shifted left by 16.
  EXPECT_EQ(be32(res.data.data()), 300u << 16);
  // The file's claim is clamped to 1..30,000 ppi: 70,000 ppi would not fit 16.16 fixed point
  // and wrapped round to about 4,464 ppi.
  for (const auto& [ppi, want] : {std::pair{70'000.0f, 30'000u << 16}, std::pair{72.0f, 72u << 16},
                                  std::pair{0.25f, 1u << 16}}) {
    img.resolution = ppi;
    const auto d2 = io::document_from_decoded(img, "Background", true);
    ASSERT_EQ(d2.resources->size(), 1u);
    EXPECT_EQ(be32((*d2.resources)[0].data.data()), want) << ppi;
    // The resource must also match what the document code itself writes for the same value, so
    // both have to clamp alike.
    EXPECT_EQ((*d2.resources)[0].data, document::resolution_bytes(ppi)) << ppi;
  }
  img.black.reset();
  img.gray = true;
  doc = io::document_from_decoded(img, "L", false);
  EXPECT_EQ(doc.mode, document::MODE_GRAY);
  // The image still carries the last resolution set in the loop, yet this call, with gray set and
  // false as its last argument, must add no resource.
  EXPECT_TRUE(doc.resources->empty());
}

// ---- files whose cost must follow their real data ----------------------------------------------

void put_le(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  // Writes the n lowest bytes of v, the lowest one first. The buffer must already reach to at + n,
  // as nothing is appended.
  for (int i = 0; i < n; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An uncompressed RGB8 TIFF that claims w x h pixels in one strip of w * h * 3 bytes, of which the
// file holds none.
Bytes forged_tiff(std::uint32_t w, std::uint32_t h) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  // The offset given for BitsPerSample is 8 + 108 + 4 + 2 = 122, the first byte behind a directory
  // of nine entries; adding or removing an entry means changing the 9 as well. The product w * h *
  // 3 has to stay below 2^32, and for 12,000 x 12,000 it is 432,000,000.
  const Entry entries[] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 3, 8 + 12 * 9 + 4 + 2},
                           {259, 3, 1, 1}, {262, 3, 1, 2}, {273, 4, 1, 200},
                           {277, 3, 1, 3}, {278, 4, 1, h}, {279, 4, 1, w * h * 3}};
  const std::size_t n = std::size(entries);
  Bytes b(8 + 2 + n * 12 + 4 + 6, 0);
  b[0] = b[1] = 'I';
  put_le(b, 2, 42, 2);
  put_le(b, 4, 8, 4);
  put_le(b, 8, n, 2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t p = 10 + i * 12;
    put_le(b, p, entries[i].tag, 2);
    put_le(b, p + 2, entries[i].type, 2);
    put_le(b, p + 4, entries[i].count, 4);
    // Entries of type SHORT get two bytes, including the offset 122 of BitsPerSample. That works
    // because the buffer is zeroed, so the upper half of the field is already 0.
    put_le(b, p + 8, entries[i].value, entries[i].type == 3 ? 2 : 4);
  }
  for (std::size_t i = 0; i < 3; ++i)
    put_le(b, 8 + 2 + n * 12 + 4 + 2 * i, 8, 2);  // BitsPerSample 8, 8, 8
  // The strip is said to start at 200, so only the last 46 bytes can serve as its data. The offset
  // itself is valid, and the lack shows only when the strip is read.
  b.resize(246, 0x55);
  return b;
}

// A lossless WebP whose header claims w x h pixels, followed by zeros up to 4 KiB.
Bytes forged_webp(std::uint32_t w, std::uint32_t h) {
  Bytes b(4096, 0);
  std::memcpy(b.data(), "RIFF", 4);
  // The RIFF length leaves out the first 8 bytes and the chunk length the first 20. Both agree
  // with the real file size, so only the claimed dimensions are false.
  put_le(b, 4, b.size() - 8, 4);
  std::memcpy(b.data() + 8, "WEBPVP8L", 8);
  put_le(b, 16, b.size() - 20, 4);
  b[20] = 0x2F;
  // Width and height are each stored less one in 14 bits, so neither may exceed 16,384.
  put_le(b, 21, (w - 1) | (h - 1) << 14, 4);  // alpha and version bits 0
  return b;
}

// A JPEG (plain or CMYK) whose frame header claims w x h, its data padded with zeros to `size`.
Bytes forged_jpeg(std::uint32_t w, std::uint32_t h, bool cmyk, std::size_t size) {
  Bytes j = cmyk ? cmyk_jpeg(16, 16, Bytes(16 * 16 * 4, 200), false)
                 : encode(coded(16, 16), io::RasterFormat::Jpeg, 90);
  // The tables and the scan stay those of a real 16 x 16 picture; only the frame header is
  // rewritten. Decoding therefore starts normally and runs out of data later.
  for (std::size_t p = 2; p + 9 < j.size();) {
    if (j[p + 1] == 0xC0) {
      j[p + 5] = static_cast<std::uint8_t>(h >> 8), j[p + 6] = static_cast<std::uint8_t>(h);
      j[p + 7] = static_cast<std::uint8_t>(w >> 8), j[p + 8] = static_cast<std::uint8_t>(w);
      break;
    }
    p += 2 + (j[p + 2] << 8 | j[p + 3]);
  }
  j.resize(j.size() - 2);  // the end-of-image marker goes; zeros take its place
  j.resize(size, 0);
  return j;
}

std::uint64_t status_kib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
  // Where the status file or the field is missing the result is 0, so a difference of two readings
  // is 0 as well.
  return 0;
}

// Run in a process of its own by the test below: decodes the file named by IO_DECODE_PROBE and
// prints the error kind and how much the peak resident size grew.
TEST(IoDecodeProbe, DecodeNamedFile) {
  const char* path = std::getenv("IO_DECODE_PROBE");
  if (!path) GTEST_SKIP() << "run by IoDecode.ForgedSizesCostOnlyTheirData";
  // VmHWM is the highest resident size the process has had and does not fall when memory is freed.
  // The difference thus shows a new peak only if nothing larger ran before, which is the reason
  // for a process of its own.
  const std::uint64_t before = status_kib("VmHWM:");
  const auto r = io::decode_image(path);
  const std::uint64_t after = status_kib("VmHWM:");
  // probe_in_child searches its child's output for this exact wording, so the two formats have to
  // change together. A kind of -1 means that the decode succeeded.
  std::printf("probe kind=%d growth_kib=%llu\n", r ? -1 : static_cast<int>(r.error().kind),
              static_cast<unsigned long long>(after - before));
}

struct Probe {
  // -2 stays in place if the child printed no result, which keeps that case apart from a
  // successful decode (-1) and from the error kinds.
  int kind = -2;
  std::uint64_t growth_kib = 0;
  double seconds = 0;
};

// Decodes `path` in a fresh process of this test program, so that the peak resident size says
// what the decode alone touched.
Probe probe_in_child(const fs::path& path) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  // Everything the child needs is made before the fork: only exec-safe calls follow it.
  std::string env = "IO_DECODE_PROBE=" + path.string();
  std::vector<char*> envp;
  // A sharded run's shard numbers would make the child's filter pick no case at all.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("GTEST_SHARD_INDEX=") &&
        !std::string_view(*e).starts_with("GTEST_TOTAL_SHARDS="))
      envp.push_back(*e);
  // The list stores only pointers, so env must stay alive and unchanged until the child has
  // replaced itself. The null that follows ends the list, as exec requires.
  envp.push_back(env.data());
  envp.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  // The child sends its standard output into the pipe and starts the same program with a filter
  // for the probe test. If that fails it leaves through _exit, which skips the exit handlers and
  // buffered output inherited from the parent.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::execle("/proc/self/exe", "probe", "--gtest_filter=IoDecodeProbe.DecodeNamedFile",
             static_cast<char*>(nullptr), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its own write end, so the read returns 0 once the child is done. Reading
  // before waiting matters: a child that filled the pipe would otherwise block while the parent
  // waited for it.
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Probe p;
  p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The test framework prints lines of its own around the result, so the result is searched for
  // and not expected at the start.
  const auto at = text.find("probe kind=");
  EXPECT_NE(at, std::string::npos) << text;
  if (at != std::string::npos) {
    unsigned long long g = 0;
    std::sscanf(text.c_str() + at, "probe kind=%d growth_kib=%llu", &p.kind, &g);
    p.growth_kib = g;
  }
  return p;
}

TEST(IoDecode, ForgedSizesCostOnlyTheirData) {
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer's shadow memory and quarantine add to every figure.
  constexpr std::uint64_t limit_kib = 256u * 1024;
#else
  // 64 MiB is far below the 432 MB that a full set of RGB pixels would need, so a decoder that
  // allocated and touched the claimed size could not pass.
  constexpr std::uint64_t limit_kib = 64u * 1024;
#endif
  Dir d;
  constexpr std::uint32_t side = 12000;
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint64_t per_pixel;  // the route's size check: decoded bytes per pixel + 8
  };
  const Case cases[] = {
      {"claims.tif", forged_tiff(side, side), 3 + 8},
      {"claims.webp", forged_webp(side, side), 3 + 8},
      {"claims.jpg", forged_jpeg(side, side, false, 150000), 3 + 8},
      {"claims_cmyk.jpg", forged_jpeg(side, side, true, 150000), 12 + 8},
  };
  for (const auto& c : cases) {
    const Probe p = probe_in_child(d.put(c.name, c.bytes));
    // Where this machine's budget admits the claimed size the data itself must fail; elsewhere
    // the size check refuses it first.
    const bool admitted = std::uint64_t{side} * side * c.per_pixel <= io::decode_budget();
    EXPECT_EQ(p.kind, static_cast<int>(admitted ? FileErrorKind::Corrupt : FileErrorKind::TooLarge))
        << c.name;
    // The claimed pixels alone would be 432 MB and more.
    EXPECT_LT(p.growth_kib, limit_kib) << c.name;
    EXPECT_LT(p.seconds, 30.0) << c.name;
  }
}

TEST(IoDecode, OnlyRegularFilesAreRead) {
  Dir d;
  const fs::path fifo = d.path / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing ever writes to the FIFO; a decode that waited for a writer would hang here, so it
  // runs aside and a writer is opened to release it when it does not return.
  auto pending = std::async(std::launch::async, [&] { return io::decode_image(fifo); });
  if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Without blocking, the open succeeds only when a reader is already waiting, so it cannot hang
    // by itself. Opening and closing the write end gives that reader its end of file.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (w >= 0) ::close(w);
    ADD_FAILURE() << "decoding a FIFO blocked";
  }
  // The result is collected only after a stuck reader has been released, as get waits for the
  // decode to finish.
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (io::FileError{"not a regular file", FileErrorKind::Read}));
  EXPECT_FALSE(io::read_orientation(fifo));
  // A device without end is refused before anything is read.
  if (fs::exists("/dev/zero")) {
    r = io::decode_image("/dev/zero");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (io::FileError{"not a regular file", FileErrorKind::Read}));
  }
  r = io::decode_image(d.path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileErrorKind::Read) << r.error().message;
}

TEST(IoDecode, SourceReadsThroughItsBufferWithThePatch) {
  Dir d;
  Bytes b(3 * io::Source::BUFFER + 5);
  // Multiplying by 7 gives a sequence that repeats only after 256 bytes, so data read from a
  // slightly wrong offset does not match.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  const fs::path p = d.put("bytes.bin", b);
  auto src = io::Source::open(p);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->size(), b.size());
  // The patch straddles a buffer boundary; reads of every size and start must see it.
  const std::uint64_t at = io::Source::BUFFER - 1;
  // The patch replaces two consecutive bytes in what is read. Starting at the last byte of the
  // first buffer, its second byte belongs to the next fill.
  src->patch(at, 0xAB, 0xCD);
  Bytes want = b;
  want[at] = 0xAB, want[at + 1] = 0xCD;
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096},
                          io::Source::BUFFER, 2 * io::Source::BUFFER + 3})
    for (std::uint64_t from : {at - 2, at - 1, at, at + 1, std::uint64_t{0}}) {
      Bytes got(len);
      src->seek(from);
      const std::size_t n = src->read(got.data(), len);
      // A read that would pass the end is shortened to what is left. The largest length does so
      // from the later starting points only if fewer bytes remain, and the same formula covers
      // both cases.
      ASSERT_EQ(n, std::min<std::uint64_t>(len, b.size() - from));
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                             want.begin() + static_cast<std::ptrdiff_t>(from)))
          << len << " at " << from;
    }
  src->seek(b.size() + 10);
  std::uint8_t x;
  // Seeking past the end is allowed and makes the next read return 0, rather than wrapping round
  // to a huge remaining count.
  EXPECT_EQ(src->read(&x, 1), 0u);
  // A span reads the same way.
  io::Source mem(b);
  Bytes all(b.size());
  EXPECT_TRUE(mem.read_at(0, all.data(), all.size()));
  EXPECT_EQ(all, b);
}

// ---- TIFF layouts
// --------------------------------------------------------------------------------

struct TiffLayout {
  // The tests fill these fields by position, in the order bits, samples, planar, tiled, rows per
  // strip, so reordering them would silently change the layouts.
  std::uint16_t bits = 8, spp = 3;
  bool planar = false, tiled = false;
  std::uint32_t rows_per_strip = 0;  // 0: one strip
};

// A TIFF written by libtiff from 16-bit sample values (the low byte is written for 8 bits).
void tiff_with_layout(const fs::path& p, std::uint32_t w, std::uint32_t h, const TiffLayout& l,
                      const std::vector<std::uint16_t>& samples) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  // A failed ASSERT leaves only this helper; the calling test carries on and then fails at its own
  // decode.
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // The fourth sample has to be declared as unassociated alpha, otherwise it would be an extra
  // channel without meaning and the pixels would come back opaque.
  if (l.spp == 4) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const std::uint32_t tw = 16, th = 16;
  if (l.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(t, TIFFTAG_TILELENGTH, th);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, l.rows_per_strip ? l.rows_per_strip : h);
  }
  const std::size_t sb = l.bits / 8;
  // Sample s of pixel (x, y), as the file stores it.
  auto put = [&](std::uint8_t* to, std::uint32_t x, std::uint32_t y, unsigned s) {
    // The samples are held pixel by pixel whatever the layout of the file. 16-bit values are
    // copied in the machine's own byte order, which is what libtiff expects from its caller.
    const std::uint16_t v = samples[(std::size_t{y} * w + x) * l.spp + s];
    if (sb == 1)
      *to = static_cast<std::uint8_t>(v);
    else
      std::memcpy(to, &v, 2);
  };
  // A planar file is written as spp passes of one sample each, a contiguous one as a single pass
  // of spp samples. The same loops then serve both, and only the sample index passed to put
  // differs.
  const unsigned planes = l.planar ? l.spp : 1, per = l.planar ? 1 : l.spp;
  for (unsigned plane = 0; plane < planes; ++plane) {
    if (l.tiled) {
      Bytes tile(std::size_t{tw} * th * per * sb, 0);
      for (std::uint32_t ty = 0; ty < h; ty += th)
        for (std::uint32_t tx = 0; tx < w; tx += tw) {
          // Tiles at the right and lower edge are only partly covered by the image, and clearing
          // the buffer keeps samples of the previous tile out of the unused part.
          std::fill(tile.begin(), tile.end(), 0);
          for (std::uint32_t y = ty; y < std::min(h, ty + th); ++y)
            for (std::uint32_t x = tx; x < std::min(w, tx + tw); ++x)
              for (unsigned s = 0; s < per; ++s)
                put(&tile[((std::size_t{y - ty} * tw + (x - tx)) * per + s) * sb], x, y,
                    l.planar ? plane : s);
          ASSERT_GE(TIFFWriteTile(t, tile.data(), tx, ty, 0, static_cast<std::uint16_t>(plane)), 0);
        }
    } else {
      Bytes row(std::size_t{w} * per * sb);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
          for (unsigned s = 0; s < per; ++s)
            put(&row[(std::size_t{x} * per + s) * sb], x, y, l.planar ? plane : s);
        // Rows go in from top to bottom within a plane, because compressed strips can only be
        // written in sequence.
        ASSERT_GE(TIFFWriteScanline(t, row.data(), y, static_cast<std::uint16_t>(plane)), 0);
      }
    }
  }
  TIFFClose(t);
}

TEST(IoDecode, PlanarTiffsReadLikeContiguousOnes) {
  Dir d;
  // With 16 x 16 tiles this takes two columns and two rows of tiles, the outer ones holding 5
  // columns and 2 rows of image.
  const std::uint32_t w = 21, h = 18;  // partial tiles on both sides
  for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}})
    for (std::uint16_t spp : {std::uint16_t{3}, std::uint16_t{4}}) {
      std::vector<std::uint16_t> samples(std::size_t{w} * h * spp);
      for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<std::uint16_t>((i * 2654435761u >> 7) & (bits == 8 ? 0xFF : 0xFFFF));
      tiff_with_layout(d.path / "contig.tif", w, h, {bits, spp, false, false, 0}, samples);
      const auto contig = io::decode_image(d.path / "contig.tif");
      ASSERT_TRUE(contig) << contig.error().message;
      // Five rows per strip divide the 18 rows into three full strips and one of three rows.
      // Together with the tiled cases this covers planes made of several pieces, the last one
      // incomplete.
      for (const TiffLayout l :
           {TiffLayout{bits, spp, true, false, 0}, TiffLayout{bits, spp, true, false, 5},
            TiffLayout{bits, spp, true, true, 0}, TiffLayout{bits, spp, false, true, 0}}) {
        const std::string what = fmt::format(
            "{} bits, {} samples, {}, {}", bits, spp, l.planar ? "planar" : "contiguous",
            l.tiled ? "tiles" : fmt::format("{} rows per strip", l.rows_per_strip));
        tiff_with_layout(d.path / "layout.tif", w, h, l, samples);
        const auto img = io::decode_image(d.path / "layout.tif");
        ASSERT_TRUE(img) << what << ": " << img.error().message;
        EXPECT_EQ(img->high_depth, bits == 16) << what;
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x) {
            const Rgba16 p = img->pixels.get(x, y);
            ASSERT_EQ(p, contig->pixels.get(x, y)) << what << " at " << x << "," << y;
            // Comparing with the original samples as well as with the contiguous file catches an
            // error that both layouts share. 8-bit samples are widened by 257, 16-bit ones must be
            // unchanged.
            const std::uint16_t* s = &samples[(std::size_t{y} * w + x) * spp];
            for (unsigned c = 0; c < spp; ++c)
              ASSERT_EQ(p[c], bits == 8 ? s[c] * 257 : s[c])
                  << what << " at " << x << "," << y << " sample " << c;
          }
      }
    }
}

TEST(IoDecode, PlanarCmykTiff) {
  Dir d;
  const std::vector<std::uint16_t> ink = {255, 0, 0, 0, 0, 0, 0, 255, 10, 20, 30, 40};
  // Three pixels of cyan, magenta, yellow and black ink, one plane per ink.
  TIFF* t = TIFFOpen((d.path / "cmyk.tif").c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 3);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
  TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
  for (std::uint16_t s = 0; s < 4; ++s) {
    // ink lists the pixels one after the other with four inks each, so plane s collects entries s,
    // 4 + s and 8 + s. The cyan plane becomes 255, 0, 10.
    std::uint8_t row[3] = {static_cast<std::uint8_t>(ink[s]), static_cast<std::uint8_t>(ink[4 + s]),
                           static_cast<std::uint8_t>(ink[8 + s])};
    TIFFWriteScanline(t, row, 0, s);
  }
  TIFFClose(t);
  auto img = io::decode_image(d.path / "cmyk.tif");
  ASSERT_TRUE(img) << img.error().message;
  ASSERT_TRUE(img->black);
  EXPECT_EQ(img->pixels.get(0, 0), (Rgba16{0, 65535, 65535, 65535}));
  EXPECT_EQ(img->black->get(1, 0), (Rgba16{0, 0, 0, 65535}));
  // The third pixel has different values in its inks, so planes read in the wrong order would
  // show. Cyan 10 is inverted to 65535 - 2570 = 62965.
  EXPECT_EQ(img->pixels.get(2, 0),
            (Rgba16{65535 - 10 * 257, 65535 - 20 * 257, 65535 - 30 * 257, 65535}));
}

TEST(IoDecode, UnsupportedTiffFeaturesSaySo) {
  Dir d;
  tiff_with_layout(d.path / "plain.tif", 4, 4, {8, 3, false, false, 0},
                   std::vector<std::uint16_t>(48, 7));
  std::ifstream in(d.path / "plain.tif", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compression 34712 (JPEG 2000): a valid tag value that libtiff has no codec for.
  auto ifd = io::read_first_ifd(b);
  ASSERT_TRUE(ifd);
  const auto* e = io::find_entry(*ifd, TIFFTAG_COMPRESSION);
  ASSERT_TRUE(e);
  // Compression is a single SHORT stored in the entry itself, so two bytes can be overwritten in
  // place. libtiff writes in the machine's byte order by default, and put_le matches that on a
  // little-endian one.
  put_le(b, e->value_pos, 34712, 2);
  const auto r = io::decode_image(d.put("unknown_compression.tif", b));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileErrorKind::Unsupported) << r.error().message;
}

// A small image may declare tiles of any size: only the tile's rows the image reaches are
// decoded, and they must fit the memory allowed. A whole 1 GiB tile of a 64 x 64 image passed
// the limit, and was taken and filled. With a predictor too, whose rows are undone within what
// is read.
TEST(IoDecode, ATiffTileIsReadOnlyAsFarAsTheImageReaches) {
  Dir d;
  constexpr std::uint32_t TILE = 256;
  for (const std::uint16_t predictor : {PREDICTOR_NONE, PREDICTOR_HORIZONTAL}) {
    SCOPED_TRACE(predictor);
    const fs::path p = d.path / fmt::format("big_tile_{}.tif", predictor);
    TIFF* t = TIFFOpen(p.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, predictor);
    TIFFSetField(t, TIFFTAG_TILEWIDTH, TILE);
    TIFFSetField(t, TIFFTAG_TILELENGTH, TILE);
    Bytes tile(std::size_t{TILE} * TILE * 3, 0);
    // A tile row is 768 bytes, and 768 leaves 15 when divided by 251. Row y therefore starts with
    // 15 * y, and a row taken from the wrong place is noticed.
    for (std::size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<std::uint8_t>(i % 251);
    ASSERT_GE(TIFFWriteEncodedTile(t, 0, tile.data(), static_cast<tmsize_t>(tile.size())), 0);
    TIFFClose(t);
    std::ifstream in(p, std::ios::binary);
    const Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The image is 192 bytes and its tile 196,608; the tile's 8 rows it reaches are 6,144.
    const auto read = io::decode(io::ImageFormat::Tiff, b, io::CodecLimits{.max_alloc = 10'000});
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->u8.size(), 8u * 8u * 3u);
    for (std::size_t y = 0; y < 8; ++y)
      for (std::size_t i = 0; i < 24; ++i)
        ASSERT_EQ(read->u8[y * 24 + i], (y * TILE * 3 + i) % 251) << y << "," << i;
    // 5,000 is more than the 192 bytes of the finished picture but less than the 6,144 needed for
    // the eight tile rows, so the limit must count the working buffer too.
    const auto refused = io::decode(io::ImageFormat::Tiff, b, io::CodecLimits{.max_alloc = 5'000});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, io::CodecErrorKind::Limits) << refused.error().message;
  }
}

// A valid JPEG in a process or precision this build cannot decode is unsupported, not damaged:
// a baseline file with its frame marker turned into a 12-bit, lossless or hierarchical one.
TEST(IoDecode, UnsupportedJpegProcessesSaySo) {
  Dir d;
  const auto src = raster::build_tiles<Rgba>(16, 16, Rgba{}, [](std::uint64_t x, std::uint64_t) {
    return Rgba{static_cast<float>(x) / 16.0f, 0.5f, 0.2f, 1.0f};
  });
  const Bytes plain = encode(src, io::RasterFormat::Jpeg, 90);
  std::size_t sof = 0;
  // Takes the first FF C0 pair in the bytes and stops there. From that point the marker code is at
  // sof + 1, the segment length at sof + 2 and the sample precision at sof + 4.
  for (std::size_t i = 2; i + 4 < plain.size() && !sof; ++i)
    if (plain[i] == 0xFF && plain[i + 1] == 0xC0) sof = i;
  ASSERT_NE(sof, 0u);
  struct Case {
    const char* name;
    std::uint8_t marker, precision;
  };
  for (const Case c : {Case{"12bit.jpg", 0xC1, 12}, Case{"lossless.jpg", 0xC3, 8},
                       Case{"hierarchical.jpg", 0xC5, 8}}) {
    Bytes b = plain;
    // Only the marker and the precision change, while the scan data stays that of the baseline
    // picture. The refusal must therefore come from the header, before the scan is decoded.
    b[sof + 1] = c.marker;
    b[sof + 4] = c.precision;
    const auto r = io::decode_image(d.put(c.name, b));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, FileErrorKind::Unsupported) << c.name << ": " << r.error().message;
  }
  // A hierarchical file opens with its DHP segment, which libjpeg meets before the frame marker;
  // the segment has the frame header's layout.
  const std::size_t frame_len = 2 + (std::size_t{plain[sof + 2]} << 8 | plain[sof + 3]);
  // Copies everything up to the end of the frame header, renames that header to DHP, then appends
  // the original from the frame header on. The second copy begins at sof + frame_len, so its
  // marker code is one byte further.
  Bytes dhp(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(sof + frame_len));
  dhp[sof + 1] = 0xDE;
  dhp.insert(dhp.end(), plain.begin() + static_cast<std::ptrdiff_t>(sof), plain.end());
  dhp[sof + frame_len + 1] = 0xC5;
  const auto r = io::decode_image(d.put("dhp.jpg", dhp));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileErrorKind::Unsupported) << r.error().message;
}

TEST(IoDecode, PaletteTiffDepthFollowsItsIndices) {
  Dir d;
  for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}}) {
    // A colour map has one entry for each possible index, 2 to the power of the bit depth, in each
    // of the three arrays. libtiff takes that length from BitsPerSample, so the vectors must not
    // be shorter.
    const std::size_t n = std::size_t{1} << bits;
    std::vector<std::uint16_t> r(n), g(n), b(n);
    for (std::size_t i = 0; i < n; ++i) {
      r[i] = static_cast<std::uint16_t>(i * 3 + 1);
      g[i] = static_cast<std::uint16_t>(65535 - i);
      b[i] = static_cast<std::uint16_t>(i * 7);
    }
    const fs::path p = d.path / fmt::format("palette{}.tif", bits);
    TIFF* t = TIFFOpen(p.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    // The second pixel uses index 200, whose entry is (601, 65335, 1400). None of these is a
    // multiple of 257, so a map reduced to 8 bits would be noticed.
    const std::uint16_t idx[2] = {5, 200};
    std::uint8_t row[4];
    if (bits == 8)
      row[0] = 5, row[1] = 200;
    else
      std::memcpy(row, idx, 4);
    TIFFWriteScanline(t, row, 0, 0);
    TIFFClose(t);
    const auto img = io::decode_image(p);
    ASSERT_TRUE(img) << img.error().message;
    // The entries of the map have 16 bits in both files, but the depth reported follows the index:
    // 8-bit indices do not count as high depth.
    EXPECT_EQ(img->high_depth, bits > 8) << bits;
    EXPECT_EQ(img->pixels.get(1, 0), (Rgba16{r[200], g[200], b[200], 65535})) << bits;
  }
}

// The usual JPEG-compressed TIFF holds YCbCr with halved chroma: it opens as RGB, its colours
// within the loss of the compression.
TEST(IoDecode, JpegTiffInYcbcrOpensAsRgb) {
  Dir d;
  constexpr std::uint32_t W = 32, H = 16;
  const fs::path p = d.path / "ycbcr.tif";
  TIFF* t = TIFFOpen(p.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);  // handed RGB, stored YCbCr
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, H);
  std::vector<std::uint8_t> row(W * 3);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      // Each half has one flat colour and the border at x = 16 coincides with that of a 16-pixel
      // block, the size that halved chroma gives. Together with probes at x = 4 and x = 27 this
      // keeps colour bleeding out of the comparison.
      const bool left = x < W / 2;
      row[x * 3] = left ? 200 : 30;
      row[x * 3 + 1] = left ? 40 : 60;
      row[x * 3 + 2] = left ? 40 : 220;
    }
    ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
  }
  TIFFClose(t);
  const auto img = io::decode_image(p);
  ASSERT_TRUE(img) << img.error().message;
  const Rgba16 left = img->pixels.get(4, 8), right = img->pixels.get(W - 5, 8);
  // Dividing by 257 returns to 8-bit levels, where 12 steps either way are allowed for the JPEG
  // loss.
  const auto near = [](std::uint16_t v, int want) { return std::abs(v / 257 - want) <= 12; };
  EXPECT_TRUE(near(left[0], 200) && near(left[1], 40) && near(left[2], 40))
      << left[0] / 257 << " " << left[1] / 257 << " " << left[2] / 257;
  EXPECT_TRUE(near(right[0], 30) && near(right[1], 60) && near(right[2], 220))
      << right[0] / 257 << " " << right[1] / 257 << " " << right[2] / 257;
}

// Bilevel, 2- and 4-bit files pack their samples along a row; each pixel comes out as the value
// it stands for, in strips and in tiles, on rows that end inside a byte.
TEST(IoDecode, PackedTiffSamples) {
  Dir d;
  constexpr std::uint32_t W = 13, H = 5, TILE = 16;
  for (std::uint16_t bits : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{4}})
    for (std::uint16_t photometric :
         {std::uint16_t{PHOTOMETRIC_MINISBLACK}, std::uint16_t{PHOTOMETRIC_MINISWHITE},
          std::uint16_t{PHOTOMETRIC_PALETTE}})
      for (bool tiled : {false, true}) {
        // The largest value of a sample is 1, 3 or 15, and value() runs through 0 up to it,
        // changing with both row and column.
        const std::uint32_t top = (1u << bits) - 1u;
        const auto value = [&](std::uint32_t x, std::uint32_t y) {
          return (x * 3 + y) % (top + 1);
        };
        std::vector<std::uint16_t> map[3];
        for (std::uint32_t i = 0; i <= top; ++i) {
          // The largest index is 15, which gives 1000 + 60000 = 61000 here and 65535 - 45000 =
          // 20535 below, so no entry wraps round.
          map[0].push_back(static_cast<std::uint16_t>(1000 + i * 4000));
          map[1].push_back(static_cast<std::uint16_t>(65535 - i * 3000));
          map[2].push_back(static_cast<std::uint16_t>(i * 77));
        }
        const std::uint32_t width = tiled ? TILE : W;  // a tile's rows are whole tiles wide
        const auto packed_row = [&](std::uint32_t y) {
          std::vector<std::uint8_t> row((width * bits + 7) / 8);
          // Samples fill a byte from its high end. With 2 bits, pixel 5 starts at bit 10: byte 1,
          // shifted left by 8 - 2 - 2 = 4. The row is zeroed first, so OR is enough to set the
          // bits.
          for (std::uint32_t x = 0; x < W; ++x)
            row[x * bits / 8] |=
                static_cast<std::uint8_t>(value(x, y) << (8 - bits - x * bits % 8));
          return row;
        };
        const fs::path p = d.path / fmt::format("packed{}_{}_{}.tif", bits, photometric, tiled);
        TIFF* t = TIFFOpen(p.c_str(), "w");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
        if (photometric == PHOTOMETRIC_PALETTE)
          TIFFSetField(t, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
        if (tiled) {
          TIFFSetField(t, TIFFTAG_TILEWIDTH, TILE);
          TIFFSetField(t, TIFFTAG_TILELENGTH, TILE);
          std::vector<std::uint8_t> tile;
          for (std::uint32_t y = 0; y < TILE; ++y) {
            // The image has 5 rows but the tile 16, and an encoded tile has to be handed over
            // whole, so the remaining rows are filled with zeros.
            auto row = y < H ? packed_row(y) : std::vector<std::uint8_t>((TILE * bits + 7) / 8);
            tile.insert(tile.end(), row.begin(), row.end());
          }
          TIFFWriteEncodedTile(t, 0, tile.data(), static_cast<tmsize_t>(tile.size()));
        } else {
          for (std::uint32_t y = 0; y < H; ++y) TIFFWriteScanline(t, packed_row(y).data(), y, 0);
        }
        TIFFClose(t);
        const auto img = io::decode_image(p);
        const std::string what =
            fmt::format("{} bits, photometric {}, tiled {}", bits, photometric, tiled);
        ASSERT_TRUE(img) << what << ": " << img.error().message;
        EXPECT_FALSE(img->high_depth) << what;
        EXPECT_EQ(img->gray, photometric != PHOTOMETRIC_PALETTE) << what;
        for (std::uint32_t y = 0; y < H; ++y)
          for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint32_t v = value(x, y);
            Rgba16 want;
            if (photometric == PHOTOMETRIC_PALETTE) {
              want = {map[0][v], map[1][v], map[2][v], 65535};
            } else {
              // 255 divides evenly by 1, 3 and 15, so the scaling is exact: with 4 bits, 5 becomes
              // 5 * 255 / 15 = 85 and then 85 * 257 = 21845. Where 0 means white, the level is
              // inverted after scaling.
              std::uint32_t g = v * 255 / top;
              if (photometric == PHOTOMETRIC_MINISWHITE) g = 255 - g;
              const auto g16 = static_cast<std::uint16_t>(g * 257);
              want = {g16, g16, g16, 65535};
            }
            ASSERT_EQ(img->pixels.get(x, y), want) << what << " at " << x << "," << y;
          }
      }
}

}  // namespace
