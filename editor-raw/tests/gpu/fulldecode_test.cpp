// The full-size decoder the whole-document develop uses: a synthetic Bayer DNG decoded and
// developed into a raw layer, and a corrupt file reported as a LibRaw error.
#include "fulldecode.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "cfa_dng.hpp"
#include "gpu/mod.hpp"
#include "hooks.hpp"
#include "log_capture.hpp"
#include "raw/key.hpp"

namespace {

document::Layer layer_of(std::vector<std::uint8_t> bytes, std::uint64_t w, std::uint64_t h) {
  document::Layer l;
  l.name = "mosaic";
  l.content = document::Pixels{raster::new_rgba16(w, h, {0, 0, 0, 65535})};
  document::RawSource r;
  r.key = 0;
  r.develop.process = 1;  // LibRaw's own interpolation: quick
  auto slot = std::make_shared<document::DecodeSlot>();
  slot->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  r.decode = slot;
  l.raw = std::move(r);
  return l;
}

TEST(DecodeFull, SyntheticMosaic) {
  const auto bytes = cfa_dng::make({});
  auto d = editor_raw::decode_full(bytes, 2, 3, nullptr);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  EXPECT_EQ(d->decoded->width, 64u);
  EXPECT_EQ(d->decoded->height, 48u);
  EXPECT_EQ(d->decoded->kind, 2u);
  EXPECT_NE(d->shot.camera.find("Testcam"), std::string::npos);
}

TEST(DecodeFull, CorruptFileIsALibRawError) {
  std::vector<std::uint8_t> junk(4096, 0x5A);
  auto d = editor_raw::decode_full(junk, 2, 3, nullptr);
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().code, 0);
  editor_raw::install_full_decoder();
  std::vector<document::Layer> layers{layer_of(junk, 64, 48)};
  auto r = gpu::develop::render_full(layers, 0, 0, {}, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, fmt::format("LibRaw {}: {}", d.error().code, d.error().message));
  EXPECT_EQ(r.error().kind, io::FileErrorKind::RawDevelop);
}

TEST(RenderFull, DevelopsTheMosaicIntoTheLayer) {
  if (!gpu::context()) GTEST_SKIP() << "no GPU context";
  editor_raw::install_full_decoder();
  std::vector<document::Layer> layers{layer_of(cfa_dng::make({}), 64, 48)};
  ASSERT_TRUE(gpu::develop::render_full(layers, 0, 0, {}, nullptr).has_value());
  const auto& l = layers[0];
  EXPECT_EQ(l.raw->key, raw::settings_key(l.raw->develop, l.raw->geometry, 0, 0, 64, 48));
  std::size_t lit = 0;
  for (std::uint64_t y = 0; y < 48; ++y)
    for (std::uint64_t x = 0; x < 64; ++x) lit += l.pixels()->get(x, y)[1] > 0;
  EXPECT_GT(lit, 64u * 48 / 2);
}

// The real camera file through the whole decode-time preparation: the packed samples, the
// measurements the automatic corrections start from, and the timing line the log shows.
TEST(DecodeFull, CameraFilePreparedWithItsMeasurements) {
  std::ifstream in("/usr/share/doc/rawtran/IMG_5952.CR2", std::ios::binary);
  if (!in) GTEST_SKIP() << "sample camera file not installed";
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  test_log::install();
  auto d = editor_raw::decode_full(bytes, 2, 3, nullptr);
  ASSERT_TRUE(d.has_value()) << d.error().message;
  const raw::Decoded& im = *d->decoded;
  EXPECT_EQ(im.width, 3522u);
  EXPECT_EQ(im.height, 2348u);
  // An ordinary exposure stays within the sensor's range, so the samples are packed to 16 bits.
  const auto* packed = std::get_if<raw::Samples16>(&im.samples);
  ASSERT_NE(packed, nullptr);
  EXPECT_EQ(packed->values.size(), im.width * im.height);
  EXPECT_GT(packed->scale, 0.0f);
  for (float c : im.clip) EXPECT_TRUE(std::isfinite(c) && c > 0.0f) << c;
  // Blur and noise are measured on every full decode; an in-focus daylight frame gives a
  // small, finite blur and a positive noise model.
  ASSERT_TRUE(im.blur.has_value());
  EXPECT_TRUE(im.blur->measured);
  EXPECT_TRUE(std::isfinite(im.blur->center) && im.blur->center > 0.0f && im.blur->center < 3.0f)
      << im.blur->center;
  EXPECT_GE(im.blur->edge, im.blur->center);
  ASSERT_TRUE(im.noise.has_value());
  EXPECT_TRUE(std::isfinite(im.noise->gray) && im.noise->gray > 0.0f) << im.noise->gray;
  EXPECT_NE(d->shot.camera.find("30D"), std::string::npos) << d->shot.camera;
  // The lateral aberration fit scales red and blue by at most a fraction of a percent.
  for (const auto* fit : {&im.ca.red, &im.ca.blue}) {
    EXPECT_TRUE(std::isfinite((*fit)[0]));
    EXPECT_NEAR((*fit)[0], 1.0f, 0.01f);
  }
  const std::lock_guard lock(test_log::mutex());
  bool timed = false;
  for (const auto& l : test_log::lines())
    timed = timed || l.starts_with("RAW decoded 3522×2348: LibRaw ");
  EXPECT_TRUE(timed);
}

}  // namespace
