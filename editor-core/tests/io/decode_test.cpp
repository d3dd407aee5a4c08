#include "io/decode.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>
#include <zlib.h>

#include "io/encode.hpp"
#include "raster/build.hpp"

namespace fs = std::filesystem;

namespace {

using io::FileErrorKind;
using raster::Rgba;
using raster::Rgba16;
using Bytes = std::vector<std::uint8_t>;

struct Dir {
  fs::path path = fs::temp_directory_path() / ("io_decode_" + std::to_string(::getpid()));
  Dir() { fs::create_directories(path); }
  ~Dir() { fs::remove_all(path); }
  fs::path put(const std::string& name, const Bytes& b) const {
    std::ofstream(path / name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                       static_cast<std::streamsize>(b.size()));
    return path / name;
  }
};

// A 16-bit-exact picture: pixel (x, y) has red (y * w + x + 1) * 1000.
raster::RgbaRaster coded(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles<Rgba>(w, h, Rgba{}, [w](std::uint64_t x, std::uint64_t y) {
    return Rgba{static_cast<float>((y * w + x + 1) * 1000) / 65535.0f, 0.25f, 0.5f, 1.0f};
  });
}

Bytes encode(const raster::RgbaRaster& r, io::RasterFormat f, std::uint8_t q, bool gray = false,
             std::optional<Bytes> profile = std::nullopt, std::optional<float> res = std::nullopt) {
  Bytes out;
  auto ok = io::encode_image(r, nullptr, f, q, res, {1, 1, 1}, profile, gray, out);
  EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
  return out;
}

std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

Bytes png_chunk(const char* type, const Bytes& data) {
  Bytes c(4);
  for (int i = 0; i < 4; ++i) c[i] = static_cast<std::uint8_t>(data.size() >> (24 - 8 * i));
  c.insert(c.end(), type, type + 4);
  c.insert(c.end(), data.begin(), data.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(data.size() + 4)));
  for (int i = 0; i < 4; ++i) c.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * i)));
  return c;
}

// A TIFF-structured block with one Orientation entry.
Bytes exif_tiff(std::uint16_t orientation) {
  return {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0,
          static_cast<std::uint8_t>(orientation), 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

Bytes with_png_exif(Bytes png, std::uint16_t o, bool after_idat = false) {
  const Bytes c = png_chunk("eXIf", exif_tiff(o));
  std::size_t at = 33;
  if (after_idat) at = png.size() - 12;  // before IEND
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), c.begin(), c.end());
  return png;
}

Bytes with_jpeg_exif(Bytes jpeg, std::uint16_t o) {
  Bytes seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  const Bytes t = exif_tiff(o);
  seg.insert(seg.end(), t.begin(), t.end());
  seg[2] = static_cast<std::uint8_t>((seg.size() - 2) >> 8);
  seg[3] = static_cast<std::uint8_t>(seg.size() - 2);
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
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, ycck ? JCS_YCCK : JCS_CMYK);
  jpeg_set_quality(&c, 100, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < h) {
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
void libtiff_write(const fs::path& p, std::uint32_t w, std::uint32_t h, std::uint16_t spp, std::uint16_t photometric,
                   const Bytes& samples) {
  TIFF* t = TIFFOpen(p.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  if (photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  for (std::uint32_t y = 0; y < h; ++y)
    TIFFWriteScanline(t, const_cast<std::uint8_t*>(samples.data()) + std::size_t{y} * w * spp, y, 0);
  TIFFClose(t);
}

TEST(IoDecode, DecodedImagesAndPreviewBytes) {
  io::CodecImage f;
  f.kind = io::ImageKind::RgbF32;
  f.width = 1;
  f.height = 1;
  f.f32 = {0.5f, 2.0f, -1.0f};
  EXPECT_EQ(io::rgba16_from_image(f).get(0, 0), (Rgba16{32768, 65535, 0, 65535}));

  std::vector<std::uint8_t> png;
  EXPECT_FALSE(io::rgba_from_image_bytes(png));
  ASSERT_TRUE(io::encode_image(raster::new_rgba(1, 1, {128 / 255.0f, 0, 0, 1}), nullptr, io::RasterFormat::Png, 0,
                               std::nullopt, {1, 1, 1}, std::nullopt, true, png));
  EXPECT_EQ(io::rgba_from_image_bytes(png)->get(0, 0), (Rgba{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}));
  EXPECT_EQ(io::rgba_from_image_bytes(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0}).error().kind,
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
        if (c.exact16) EXPECT_EQ(p, want) << c.name;
        else
          for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], want[k], 129) << c.name;
      }
  }
}

TEST(IoDecode, GrayFilesAreGray) {
  Dir d;
  const auto src = raster::new_rgba(4, 4, {0.5f, 0.5f, 0.5f, 1});
  for (auto [name, f] : {std::pair{"g.png", io::RasterFormat::Png}, {"g.jpg", io::RasterFormat::Jpeg},
                         {"g.tif", io::RasterFormat::Tiff}}) {
    const auto img = io::decode_image(d.put(name, encode(src, f, f == io::RasterFormat::Jpeg ? 95 : 0, true)));
    ASSERT_TRUE(img) << name;
    EXPECT_TRUE(img->gray) << name;
    const Rgba16 p = img->pixels.get(1, 1);
    EXPECT_EQ(p[0], p[1]);
    EXPECT_NEAR(p[0], 32896, 300);
  }
}

// Where pixel (x, y) of the stored w x h picture lands for each EXIF orientation.
std::pair<std::uint64_t, std::uint64_t> source_of(int o, std::uint64_t x, std::uint64_t y, std::uint64_t w,
                                                  std::uint64_t h) {
  switch (o) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {y, h - 1 - x};
    case 7: return {w - 1 - y, h - 1 - x};
    case 8: return {w - 1 - y, x};
    default: return {x, y};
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
    const bool turned = o >= 5;
    ASSERT_EQ(img->pixels.width(), turned ? 2u : 3u) << o;
    for (std::uint64_t y = 0; y < img->pixels.height(); ++y)
      for (std::uint64_t x = 0; x < img->pixels.width(); ++x) {
        const auto [sx, sy] = source_of(o, x, y, 3, 2);
        EXPECT_EQ(img->pixels.get(x, y)[0], (sy * 3 + sx + 1) * 1000) << o << " " << x << "," << y;
      }
  }
  // eXIf after the image data still counts.
  EXPECT_EQ(io::read_orientation(d.put("late.png", with_png_exif(png, 6, true))), 6);
  // JPEG: APP1 Exif before APP0.
  const auto jpg = d.put("o.jpg", with_jpeg_exif(encode(src, io::RasterFormat::Jpeg, 90), 8));
  EXPECT_EQ(io::read_orientation(jpg), 8);
  EXPECT_EQ(io::decode_image(jpg)->pixels.width(), 2u);
}

TEST(IoDecode, ResolutionProbeTable) {
  Dir d;
  const auto src = coded(2, 2);
  Bytes jpg = encode(src, io::RasterFormat::Jpeg, 90);
  const auto probe = [&](const Bytes& b) { return io::probe_resolution(b, d.put("p.bin", b)); };
  jpg[13] = 2, jpg[14] = 0, jpg[15] = 118;
  EXPECT_FLOAT_EQ(*probe(jpg), 118.0f * 2.54f);
  jpg[13] = 0;
  EXPECT_FALSE(probe(jpg));
  jpg[13] = 1;
  EXPECT_FLOAT_EQ(*probe(jpg), 118.0f);
  EXPECT_FALSE(probe(with_jpeg_exif(jpg, 1)));  // APP0 no longer first

  Bytes png = encode(src, io::RasterFormat::Png, 0);
  Bytes phys = {0, 0, 0x2E, 0x23, 0, 0, 0x2E, 0x23, 1};
  Bytes with = png;
  const Bytes c = png_chunk("pHYs", phys);
  with.insert(with.begin() + 33, c.begin(), c.end());
  EXPECT_EQ(*probe(with), static_cast<float>(11811) * 0.0254f);
  EXPECT_NEAR(*probe(with), 299.99939f, 1e-4f);
  with[33 + 16] = 0;  // unit unknown
  EXPECT_FALSE(probe(with));
  Bytes late = png;
  late.insert(late.end() - 12, c.begin(), c.end());
  EXPECT_FALSE(probe(late));

  auto tiff = [&](std::optional<std::uint16_t> unit, std::uint32_t num, std::uint32_t den) {
    Bytes t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const std::uint16_t n = unit ? 2 : 1;
    t.push_back(static_cast<std::uint8_t>(n)), t.push_back(0);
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
  EXPECT_EQ(*probe(tiff(std::nullopt, 300, 1)), 300.0f);
  EXPECT_FLOAT_EQ(*probe(tiff(3, 300, 1)), 762.0f);
  EXPECT_FALSE(probe(tiff(1, 300, 1)));
  EXPECT_FALSE(probe(tiff(2, 1, 2)));        // 0.5 is dropped
  EXPECT_FALSE(probe(tiff(2, 200000, 1)));   // so is 200,000
  EXPECT_FALSE(probe(tiff(2, 300, 0)));
  EXPECT_FALSE(probe(Bytes{'R'}));

  // decode_image stores what the probe finds.
  auto img = io::decode_image(d.put("r.jpg", jpg));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->resolution, 118.0f);
}

TEST(IoDecode, CmykAndYcckJpegs) {
  Dir d;
  const Bytes white(4 * 4 * 4, 255);
  auto img = io::decode_image(d.put("w.jpg", cmyk_jpeg(4, 4, white, false)));
  ASSERT_TRUE(img) << img.error().message;
  ASSERT_TRUE(img->black);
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
  EXPECT_EQ(img->black->width(), 2u);
  EXPECT_EQ(img->black->height(), 6u);
}

TEST(IoDecode, YcckKernelValues) {
  const Bytes b = {255, 128, 128, 7, 0, 128, 128, 255};
  auto [px, k] = io::cmyk_jpeg_to_rasters(2, 1, b, true);
  EXPECT_EQ(px.get(0, 0), (Rgba16{0, 0, 0, 65535}));
  EXPECT_EQ(px.get(1, 0), (Rgba16{65535, 65535, 65535, 65535}));
  EXPECT_EQ(k.get(0, 0)[0], 7 * 257);
}

TEST(IoDecode, LabTiffs) {
  Dir d;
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
  EXPECT_EQ(img->pixels.get(0, 0)[3], 128 * 257);
  // Rewrite ExtraSamples (tag 338, a SHORT inline) to 0: unspecified.
  auto ifd = io::read_first_ifd(t);
  const auto* e = io::find_entry(*ifd, 338);
  t[e->value_pos] = 0;
  EXPECT_FALSE(io::tiff_alpha_is_defined(t));
  img = io::decode_image(d.put("b.tif", t));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels.get(0, 0)[3], 65535);
}

TEST(IoDecode, FormatSettling) {
  Dir d;
  const Bytes png = encode(coded(2, 2), io::RasterFormat::Png, 0);
  EXPECT_TRUE(io::decode_image(d.put("really_png.jpg", png)));
  auto r = io::decode_image(d.put("x.bin", {1, 2, 3, 4, 5}));
  EXPECT_EQ(r.error(), (io::FileError{"unknown format", FileErrorKind::Unsupported}));
  r = io::decode_image(d.put("x.png", {1, 2, 3, 4, 5}));
  EXPECT_EQ(r.error().kind, FileErrorKind::Corrupt);
  r = io::decode_image(d.path / "absent.png");
  EXPECT_EQ(r.error().kind, FileErrorKind::NotFound);
}

TEST(IoDecode, ForgedSizesFailBeforeDecoding) {
  Dir d;
  // A 20,000 x 20,000 JPEG header padded to 100,000 bytes.
  Bytes jpg = encode(coded(8, 8), io::RasterFormat::Jpeg, 90);
  for (std::size_t p = 2; p + 9 < jpg.size();) {
    if (jpg[p + 1] == 0xC0) {
      jpg[p + 5] = jpg[p + 7] = 20000 >> 8;
      jpg[p + 6] = jpg[p + 8] = 20000 & 255;
      break;
    }
    p += 2 + (jpg[p + 2] << 8 | jpg[p + 3]);
  }
  jpg.resize(100000, 0);
  auto r = io::decode_image(d.put("big.jpg", jpg));
  EXPECT_EQ(r.error(), (io::FileError{"20000x20000 in 100000 bytes", FileErrorKind::Corrupt}));
  EXPECT_EQ(io::check_plausible_size(io::ImageFormat::Png, 30000, 30000, 100).error().message, "30000x30000 in 100 bytes");
  EXPECT_TRUE(io::check_plausible_size(io::ImageFormat::WebP, 30000, 30000, 100));
  EXPECT_EQ(io::check_plausible_size(io::ImageFormat::Tiff, 30001, 1, 100).error().kind, FileErrorKind::TooLarge);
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
  cm.resize(1 << 20, 0);
  r = io::decode_image(d.put("wide.jpg", cm));
  EXPECT_EQ(r.error(), (io::FileError{"30001x8 over 30000 px", FileErrorKind::TooLarge}));
  // On the general route the decoder's own limit refuses it.
  Bytes png = encode(coded(8, 8), io::RasterFormat::Png, 0);
  Bytes ihdr(png.begin() + 16, png.begin() + 29);
  ihdr[2] = 30001 >> 8, ihdr[3] = 30001 & 255;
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
  for (const auto& c : {Case{"t.png", io::RasterFormat::Png, 0}, Case{"t.jpg", io::RasterFormat::Jpeg, 90},
                        Case{"t.tif", io::RasterFormat::Tiff, 0}, Case{"t.webp", io::RasterFormat::WebP, 0}}) {
    const Bytes full = encode(src, c.f, c.q);
    for (std::size_t keep : {full.size() / 2, full.size() * 9 / 10, std::size_t{40}}) {
      Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(keep));
      const auto r = io::decode_image(d.put(c.name, cut));
      ASSERT_FALSE(r) << c.name << " " << keep;
      EXPECT_EQ(r.error().kind, FileErrorKind::Corrupt) << c.name << " " << keep << ": " << r.error().message;
    }
    Bytes bad = full;
    for (std::size_t i = bad.size() / 3; i < bad.size() * 2 / 3; ++i) bad[i] = static_cast<std::uint8_t>(i * 131);
    const auto r = io::decode_image(d.put(c.name, bad));  // must not crash; damage may go unnoticed
    if (!r) {
      EXPECT_NE(r.error().kind, FileErrorKind::Unsupported) << c.name;
    }
  }
}

// The serialised profile; the handle is closed.
Bytes saved(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  Bytes out(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

Bytes rec2020_profile() {
  cmsCIExyYTRIPLE p = {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.4);
  cmsToneCurve* c[3] = {g, g, g};
  cmsCIExyY d65 = {0.3127, 0.3290, 1};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &p, c);
  cmsFreeToneCurve(g);
  return saved(h);
}

Bytes linear_gray_profile() {
  cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), g);
  cmsFreeToneCurve(g);
  return saved(h);
}

TEST(IoDecode, EmbeddedProfiles) {
  Dir d;
  const auto src = coded(4, 2);
  auto img = io::decode_image(
      d.put("p3.png", encode(src, io::RasterFormat::Png, 1, false, io::working_space_profile(color::WorkingSpace::DisplayP3))));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->space, color::WorkingSpace::DisplayP3);
  EXPECT_EQ(img->pixels.get(1, 1), raster::quant16(src.get(1, 1)));
  for (auto s : color::ALL_SPACES)
    EXPECT_EQ(io::adopt_rgb_profile(img->pixels, io::working_space_profile(s)).space, s);

  img = io::decode_image(d.put("wide.png", encode(src, io::RasterFormat::Png, 1, false, rec2020_profile())));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->space, color::WorkingSpace::ProPhoto);
  EXPECT_NE(img->pixels.get(1, 1), raster::quant16(src.get(1, 1)));

  const auto gray = raster::new_rgba(4, 4, {0.5f, 0.5f, 0.5f, 1});
  img = io::decode_image(d.put("g22.png", encode(gray, io::RasterFormat::Png, 1, true, io::gray_gamma22_profile())));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels.get(0, 0)[0], 32768);
  img = io::decode_image(d.put("glin.png", encode(gray, io::RasterFormat::Png, 1, true, linear_gray_profile())));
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
  EXPECT_EQ(be32(res.data.data()), 300u << 16);
  img.black.reset();
  img.gray = true;
  doc = io::document_from_decoded(img, "L", false);
  EXPECT_EQ(doc.mode, document::MODE_GRAY);
  EXPECT_TRUE(doc.resources->empty());
}

}  // namespace
