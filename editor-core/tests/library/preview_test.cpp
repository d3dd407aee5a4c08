#include "library/preview.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "document/cpu.hpp"
#include "io/codec.hpp"
#include "scratch.hpp"

namespace {

io::CodecImage decoded(const catalog::Thumbnail& t) {
  auto img = io::decode(io::ImageFormat::Jpeg, t.jpeg, io::CodecLimits{});
  EXPECT_TRUE(img.has_value());
  return img ? std::move(*img) : io::CodecImage{};
}

// 8-bit RGB rows: the left half red, the right half blue.
library::EmbeddedPicture halves(std::uint32_t w, std::uint32_t h) {
  library::EmbeddedPicture p;
  p.jpeg = false;
  p.width = w;
  p.height = h;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool left = x < w / 2;
      p.bytes.insert(p.bytes.end(),
                     {std::uint8_t(left ? 220 : 0), 0, std::uint8_t(left ? 0 : 220)});
    }
  return p;
}

bool reddish(const io::CodecImage& img, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * img.width + x) * 3;
  return img.u8[i] > 150 && img.u8[i + 2] < 80;
}

TEST(EmbeddedThumbnail, TurnedUprightByQuarterTurnsClockwise) {
  const auto pic = halves(16, 8);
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

TEST(EmbeddedThumbnail, FittedWithin384BlackGivesNone) {
  const auto big = library::thumbnail_from_embedded(halves(1000, 500), 1);
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->width, 192u);
  EXPECT_EQ(big->height, 384u);
  // A JPEG embedded picture goes through the decoder.
  library::EmbeddedPicture jpeg;
  jpeg.bytes = big->jpeg;
  const auto again = library::thumbnail_from_embedded(jpeg, 0);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->width, 192u);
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
    return catalog::Thumbnail{{1, 2}, 1, 1};
  };
  readers.open =
      [&](const std::filesystem::path&) -> std::expected<document::DocumentContent, io::FileError> {
    ++opened;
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

}  // namespace
