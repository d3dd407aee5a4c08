// The full-size decoder the whole-document develop uses: a synthetic Bayer DNG decoded and
// developed into a raw layer, and a corrupt file reported as a LibRaw error.
#include "fulldecode.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cfa_dng.hpp"
#include "gpu/mod.hpp"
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

}  // namespace
