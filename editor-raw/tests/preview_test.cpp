/*
 * Checks the size of a photo after its stored edits, the turn derived from a camera flip value,
 * and the making of library previews. The size and turn tests use plain numbers and a tiny bitmap,
 * while the library test needs an installed sample file and is skipped without it.
 */
#include "preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const char* const CAMERA_FILE = "/usr/share/doc/rawtran/IMG_5952.CR2";

TEST(RawPreview, EditedSizeFollowsTheStoredGeometryUnfitted) {
  using develop::GeomOp;
  // Operations apply in order: a 500 x 400 crop followed by a quarter turn gives 400 x 500. An
  // empty crop is held at 1 x 1, and 99.5 x 10.4 rounds to 100 x 10.
  const struct {
    std::vector<GeomOp> ops;
    std::uint64_t w, h;
  } cases[] = {
      {{}, 3000, 2000},
      {{develop::Rotate{true}}, 2000, 3000},
      {{develop::Crop{10, 10, 500, 400}, develop::Rotate{false}}, 400, 500},
      {{develop::Crop{0, 0, 0, 0}}, 1, 1},
      {{develop::CropTo{{0.5f, 0.5f}, 99.5f, 10.4f, 0.3f}}, 100, 10},
      {{develop::Scale{9000, 6000}, develop::Flip{true}, develop::Shift{3, 4}}, 9000, 6000},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto [w, h] = editor_raw::edited_size(3000, 2000, cases[i].ops);
    EXPECT_EQ(w, cases[i].w) << i;
    EXPECT_EQ(h, cases[i].h) << i;
  }
}

TEST(RawPreview, EmbeddedPictureWithoutStoredSettings) {
  if (!std::filesystem::exists(CAMERA_FILE)) GTEST_SKIP() << "rawtran-doc is not installed";
  int asked = 0;
  const editor_raw::StoredLookup none = [&](const std::filesystem::path&, std::string_view fp) {
    ++asked;
    EXPECT_FALSE(fp.empty());
    // An empty optional reports no stored settings, which leads to the embedded picture.
    return std::optional<develop::DevelopDocument>();
  };
  const auto t = editor_raw::library_preview(CAMERA_FILE, none);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(std::max(t->width, t->height), 384u);
  EXPECT_FALSE(t->jpeg.empty());
  // A file that cannot be read gives nothing.
  EXPECT_FALSE(editor_raw::library_preview("/nonexistent/x.cr2", none).has_value());
}

TEST(RawPreview, EmbeddedPictureTurnsAsTheCameraSays) {
  editor_raw::Rgb8 bitmap;
  bitmap.width = 4;
  bitmap.height = 2;
  bitmap.bytes.assign(4 * 2 * 3, 200);
  bitmap.rotation = editor_raw::rotation_of_flip(6);
  // The turn is returned beside the picture and applied only by the thumbnail step, which makes 2
  // x 4 out of 4 x 2.
  const auto [picture, turns] = editor_raw::embedded_picture(bitmap);
  EXPECT_EQ(turns, 1);
  EXPECT_FALSE(picture.jpeg);
  const auto t = library::thumbnail_from_embedded(picture, turns);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->width, 2u);
  EXPECT_EQ(t->height, 4u);
  const struct {
    std::int32_t flip;
    std::uint8_t turns;
  } flips[] = {{6, 1}, {3, 2}, {5, 3}, {0, 0}, {1, 0}};
  for (const auto& f : flips) EXPECT_EQ(editor_raw::rotation_of_flip(f.flip), f.turns) << f.flip;
}

}  // namespace
