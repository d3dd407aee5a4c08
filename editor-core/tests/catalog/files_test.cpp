/*
 * Checks how a photo is exported from the library: the choice of a free file name, the output
 * size, and the writing itself. The name and size rules are tested alone through tables of cases,
 * then export_photo is run with a small document and a compositor passed in as a function, so no
 * GPU is needed. Each test works in a scratch folder, where files made beforehand play the part of
 * names already taken.
 */
#include "catalog/files.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "document/build.hpp"
#include "io/decode.hpp"
#include "raster/build.hpp"

namespace {

namespace fs = std::filesystem;
using document::DocumentContent;

// Opening the stream truncates, so an existing file of that name is replaced.
void touch(const fs::path& p, const std::string& bytes = "x") {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

DocumentContent doc_of(std::uint64_t w, std::uint64_t h, std::uint8_t mode = document::MODE_RGB) {
  DocumentContent c =
      document::from_single_layer(raster::new_rgba16(w, h, {0, 0, 0, 65535}), "Background");
  c.mode = mode;
  return c;
}

// A composite standing in for the GPU: mid grey of the document's size.
document::Compositor grey_composite() {
  return
      [](const DocumentContent& c) -> std::expected<document::Composite, document::CompositeError> {
        return document::Composite{raster::new_rgba(c.width, c.height, {0.5f, 0.5f, 0.5f, 1}),
                                   std::nullopt};
      };
}

TEST(ExportNames, StemExtensionAndNumbering) {
  scratch::Dir dir("catalog-files");
  // Formats 0 to 3 give png, jpg, tif and webp. Only the last extension is dropped, so
  // archive.tar.gz becomes archive.tar.png, while the leading dot of .hidden counts as part of the
  // name. A source without a file name falls back to "photo". Numbers start at 1 and go up to the
  // first free one.
  const struct {
    const char* source;
    std::uint8_t format;
    std::vector<std::string> present;
    const char* expected;
  } cases[] = {
      {"/photos/IMG_0001.CR2", 1, {}, "IMG_0001.jpg"},
      {"/photos/IMG_0001.CR2", 1, {"IMG_0001.jpg"}, "IMG_0001-1.jpg"},
      {"/photos/IMG_0001.CR2", 1, {"IMG_0001.jpg", "IMG_0001-1.jpg"}, "IMG_0001-2.jpg"},
      {"/photos/a.CR2", 1, {"a.jpg", "a-1.jpg"}, "a-2.jpg"},
      {"/photos/.hidden", 0, {}, ".hidden.png"},
      {"/photos/archive.tar.gz", 0, {}, "archive.tar.png"},
      {"/photos/scan.psd", 2, {}, "scan.tif"},
      {"/photos/web.png", 3, {}, "web.webp"},
      {"/", 1, {}, "photo.jpg"},
      {"", 0, {"photo.png"}, "photo-1.png"},
  };
  for (const auto& c : cases) {
    // The case's index names its folder, so files from one case cannot take names in another. The
    // subtraction works only because c is a reference into the array.
    const fs::path folder = dir.path / std::to_string(&c - cases);
    fs::create_directories(folder);
    for (const auto& name : c.present) touch(folder / name);
    EXPECT_EQ(catalog::export_target(c.source, folder, c.format), folder / c.expected) << c.source;
  }
}

TEST(ExportNames, LinksCountAsTakenAndInvalidBytesAreReplaced) {
  scratch::Dir dir("catalog-files");
  // A link whose target exists takes the name; a dangling one does not stop it.
  touch(dir / "real");
  fs::create_symlink(dir / "real", dir / "a.jpg");
  EXPECT_EQ(catalog::export_target("/x/a.nef", dir.path, 1), dir / "a-1.jpg");
  // A lone E9 byte is not valid UTF-8, and it comes back as the three bytes of U+FFFD, the
  // replacement character.
  EXPECT_EQ(catalog::export_stem(fs::path("/x/caf\xE9.nef")), "caf\xEF\xBF\xBD");
}

TEST(ExportSize, NeverEnlargedAndAtLeastOne) {
  // The longer side is brought down to long_side and the other follows: 4000 * 2048 / 6000 =
  // 1365.3 gives 1365. A long_side of 0 sets no limit, and 8000 leaves a 6000 pixel side alone.
  // For 10000 by 3 at 100, the short side would be 0.03 and is held at 1.
  const struct {
    std::uint64_t w, h, long_side, ew, eh;
  } cases[] = {
      {6000, 4000, 2048, 2048, 1365}, {6000, 4000, 2000, 2000, 1333},
      {6000, 4000, 8000, 6000, 4000}, {6000, 4000, 6000, 6000, 4000},
      {6000, 4000, 0, 6000, 4000},    {10000, 3, 100, 100, 1},
      {3, 10000, 100, 1, 100},        {4000, 6000, 2048, 1365, 2048},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalog::export_size(c.w, c.h, c.long_side), std::make_pair(c.ew, c.eh))
        << c.w << "x" << c.h << " at " << c.long_side;
}

TEST(ExportPhoto, WritesScaledAndNeverReplaces) {
  scratch::Dir dir("catalog-files");
  touch(dir / "shot.png", "someone else's file");
  // Long side 40 and format 0, which is PNG. The 100 by 50 document therefore has to come out as
  // 40 by 20, as the decoded file confirms below.
  const catalog::LibraryExportOptions options{dir.path, 40, 0, 0};
  auto written =
      catalog::export_photo(doc_of(100, 50), "/elsewhere/shot.nef", options, grey_composite());
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, dir / "shot-1.png");
  EXPECT_EQ(slurp(dir / "shot.png"), "someone else's file");
  auto decoded = io::decode_image(*written);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->pixels.width(), 40u);
  EXPECT_EQ(decoded->pixels.height(), 20u);
  // No staging file is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++files;
  // The file that was there before and the one export, and nothing else.
  EXPECT_EQ(files, 2u);
}

TEST(ExportPhoto, FailuresComeBackAsFileErrors) {
  scratch::Dir dir("catalog-files");
  // The export does not create a missing target folder. It reports an error instead.
  const catalog::LibraryExportOptions options{dir / "missing-folder", 0, 1, 90};
  auto written = catalog::export_photo(doc_of(8, 8), "/x/a.nef", options, grey_composite());
  ASSERT_FALSE(written);
  // The text form is checked on an error built here, so it does not depend on the message the
  // failed export carried.
  EXPECT_EQ(catalog::error_text(io::FileError{"not found", io::FileErrorKind::Read}),
            "ReadFailed: not found");
  const document::Compositor failing =
      [](const DocumentContent&) -> std::expected<document::Composite, document::CompositeError> {
    return std::unexpected(document::CompositeError::Failed);
  };
  auto flat = catalog::export_photo(doc_of(8, 8), "/x/a.nef",
                                    catalog::LibraryExportOptions{dir.path, 0, 1, 90}, failing);
  ASSERT_FALSE(flat);
  // The compositor's failure arrives as a file error of its own kind, so a caller can tell it from
  // a failed write, and no file is left under the target name.
  EXPECT_EQ(flat.error().kind, io::FileErrorKind::Composite);
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));
}

}  // namespace
