// The library's thumbnail of a camera raw file with stored develop settings: developed from a
// half-size decode with them, the camera's own picture left aside.
#include "preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../../editor-core/tests/scratch.hpp"
#include "../merge/test_camera.hpp"
#include "io/codec.hpp"
#include "merge/job.hpp"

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

// A stored developed size (a canvas grown or cut after the develop) shapes the thumbnail; one
// the editor could not open is left aside, as the open leaves it.
TEST(RawLibraryPreview, AStoredSizeCountsOnlyWhenTheEditorCouldHoldIt) {
  if (!std::filesystem::exists(PREVIEW_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  const auto sized = [](std::uint64_t w, std::uint64_t h) {
    develop::DevelopDocument stored;
    stored.has_develop = true;
    stored.develop.process = 4;
    stored.size = {w, h};
    return editor_raw::library_preview(PREVIEW_CR2_PATH,
                                       [&](const std::filesystem::path&, std::string_view fp) {
                                         stored.fingerprint = std::string(fp);
                                         return std::optional<develop::DevelopDocument>(stored);
                                       });
  };
  const auto wide = sized(3000, 1000);
  ASSERT_TRUE(wide.has_value());
  EXPECT_NEAR(static_cast<double>(wide->width) / static_cast<double>(wide->height), 3.0, 0.05);
  const auto claimed = sized(40000, 13334);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_NEAR(static_cast<double>(claimed->width) / static_cast<double>(claimed->height), 1.5,
              0.05);
  EXPECT_LE(std::max(claimed->width, claimed->height), 384u);
}

// A photo the editor refuses for its size gets no decoded thumbnail either: a few hundred
// kilobytes of DNG can claim gigabytes of pixels. One a side of 30,000 is decoded.
TEST(RawLibraryPreview, APhotoTooLargeToOpenIsNotDecoded) {
  scratch::Dir dir("raw-preview");
  const camcolor::CameraColor colour = test_camera::colour();
  camcolor::AsShot shot;
  shot.camera = "Canon EOS Test";
  const auto thumbnail = [&](std::uint64_t w) {
    const std::vector<merge::Rgb> px(w * 2, merge::Rgb{0.2f, 0.2f, 0.2f});
    const auto bytes = merge::encode_dng(colour, shot, 1.0f, "", px, w, 2, nullptr);
    EXPECT_TRUE(bytes);
    const auto path = dir / "wide.dng";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return editor_raw::library_preview(path, [](const std::filesystem::path&, std::string_view) {
      return std::optional<develop::DevelopDocument>();
    });
  };
  EXPECT_TRUE(thumbnail(30000).has_value());
  EXPECT_FALSE(thumbnail(30001).has_value());
}

// The mean RGB of a thumbnail's box of x0..x1 by y0..y1, its rows and columns in whole pixels.
std::array<double, 3> box_mean(const catalog::Thumbnail& t, std::uint64_t x0, std::uint64_t y0,
                               std::uint64_t x1, std::uint64_t y1) {
  auto img = io::decode(io::ImageFormat::Jpeg, t.jpeg, {});
  EXPECT_TRUE(img.has_value());
  std::array<double, 3> sum{};
  if (!img) return sum;
  const std::size_t channels = img->u8.size() / (std::size_t{img->width} * img->height);
  for (std::uint64_t y = y0; y < y1; ++y)
    for (std::uint64_t x = x0; x < x1; ++x)
      for (std::size_t c = 0; c < 3; ++c) sum[c] += img->u8[(y * img->width + x) * channels + c];
  for (double& v : sum) v /= static_cast<double>((x1 - x0) * (y1 - y0));
  return sum;
}

// Stored geometry is in the whole frame's pixels while the thumbnail develops a half-size
// decode: a crop of the photo's lower right quarter shows that quarter, as the uncropped
// thumbnail shows it. Taken in the half decode's pixels, the crop began at its corner and the
// picture was black.
TEST(RawLibraryPreview, AStoredCropIsInTheWholeFramesPixels) {
  if (!std::filesystem::exists(PREVIEW_CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  develop::DevelopDocument stored;
  stored.has_develop = true;
  stored.develop.process = 4;
  const auto with = [&](std::vector<develop::GeomOp> geometry) {
    stored.geometry = std::move(geometry);
    return editor_raw::library_preview(PREVIEW_CR2_PATH,
                                       [&](const std::filesystem::path&, std::string_view fp) {
                                         stored.fingerprint = std::string(fp);
                                         return std::optional<develop::DevelopDocument>(stored);
                                       });
  };
  const auto whole = with({});
  const auto quarter = with({develop::Crop{1761, 1174, 1761, 1174}});
  ASSERT_TRUE(whole && quarter);
  ASSERT_EQ(whole->width, 384u);
  ASSERT_EQ(whole->height, 256u);
  // The crop keeps the photo's shape: the thumbnail is as large as the whole one.
  EXPECT_EQ(quarter->width, 384u);
  EXPECT_EQ(quarter->height, 256u);
  const auto a = box_mean(*whole, 192, 128, 384, 256);
  const auto b = box_mean(*quarter, 0, 0, 384, 256);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 4.0) << c;
}

}  // namespace
