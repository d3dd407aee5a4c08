// The library's thumbnail of a camera raw file with stored develop settings: developed from a
// half-size decode with them, the camera's own picture left aside.
#include "preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const char* const PREVIEW_CR2_PATH = "/usr/share/doc/rawtran/IMG_5952.CR2";

TEST(RawLibraryPreview, StoredSettingsAreDevelopedWithTheirGeometry) {
  if (!std::filesystem::exists(PREVIEW_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  const auto plain = editor_raw::library_preview(
      PREVIEW_CR2_PATH, [](const std::filesystem::path&, std::string_view) {
        return std::optional<develop::DevelopDocument>();
      });
  ASSERT_TRUE(plain.has_value());
  develop::DevelopDocument stored;
  stored.has_develop = true;
  stored.develop.process = 4;
  stored.develop.exposure = 0.5f;
  stored.geometry = {develop::Rotate{true}};
  const auto turned = editor_raw::library_preview(
      PREVIEW_CR2_PATH, [&](const std::filesystem::path&, std::string_view fp) {
        stored.fingerprint = std::string(fp);
        return std::optional<develop::DevelopDocument>(stored);
      });
  ASSERT_TRUE(turned.has_value());
  // The develop turned the photo a quarter: its sides are the other way round.
  EXPECT_EQ(turned->width, plain->height);
  EXPECT_EQ(turned->height, plain->width);
  EXPECT_EQ(std::max(turned->width, turned->height), 384u);
}

}  // namespace
