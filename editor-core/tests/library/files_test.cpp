/*
 * Checks how the library names and sizes an export, writes it, and makes thumbnails. The tests
 * hand small documents to the library together with compositors made here, so the pixels that come
 * out depend on the compositor and not on a GPU. Export tests that touch the disk work in a
 * scratch folder and look at the files left in it. Thumbnail tests that store something need an
 * installed catalog first and read the stored size back by SQL.
 */
#include "library/files.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <string>
#include <vector>

#include "catalog/statements.hpp"
#include "catalog_helpers.hpp"
#include "document/build.hpp"
#include "io/decode.hpp"
#include "raster/build.hpp"
#include "raster/rows.hpp"

namespace catalog_files_test {

namespace fs = std::filesystem;
using document::DocumentContent;

void touch(const fs::path& p, const std::string& bytes = "x") {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Binary mode keeps the bytes unchanged for the file comparisons below. A path that can't be
// opened gives an empty string, so check that an export succeeded before comparing it.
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
  // The last extension alone is dropped, so archive.tar.gz becomes archive.tar.png, and a leading
  // dot doesn't start an extension. Where the path has no file name, the stem falls back to photo.
  // A taken name gets -1, then -2, until one is free.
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
    // The distance from the start of the array is the case's index, which works because c is a
    // reference into it. A folder per case keeps the files of one case from taking names in the
    // next.
    const fs::path folder = dir.path / std::to_string(&c - cases);
    fs::create_directories(folder);
    for (const auto& name : c.present) touch(folder / name);
    EXPECT_EQ(library::export_target(c.source, folder, c.format), folder / c.expected) << c.source;
  }
}

TEST(ExportNames, LinksCountAsTakenAndInvalidBytesAreReplaced) {
  scratch::Dir dir("catalog-files");
  // A link takes the name, its target there or not: the publishing rename would not replace it.
  touch(dir / "real");
  fs::create_symlink(dir / "real", dir / "a.jpg");
  fs::create_symlink(dir / "nowhere", dir / "a-1.jpg");
  EXPECT_EQ(library::export_target("/x/a.nef", dir.path, 1), dir / "a-2.jpg");
  // A lone E9 byte is not valid UTF-8, so it comes out as the three bytes EF BF BD, the
  // replacement character U+FFFD.
  EXPECT_EQ(library::export_stem(fs::path("/x/caf\xE9.nef")), "caf\xEF\xBF\xBD");
}

TEST(ExportSize, NeverEnlargedRoundedHalfUpAndAtLeastOne) {
  // The short side scales with the long one: 6000 x 4000 at 2048 gives 4000 * 2048 / 6000 =
  // 1365.33, so 1365. 4000 x 3000 at 1050 gives 787.5 and 350 x 75 at 273 gives 58.5, which become
  // 788 and 59. 10000 x 3 at 100 would give 0.03 and is held at 1. A limit of 0, or one at or
  // above the longer side, leaves the size alone.
  const struct {
    std::uint64_t w, h, long_side, ew, eh;
  } cases[] = {
      {6000, 4000, 2048, 2048, 1365},
      {6000, 4000, 2000, 2000, 1333},
      {6000, 4000, 8000, 6000, 4000},
      {6000, 4000, 6000, 6000, 4000},
      {6000, 4000, 0, 6000, 4000},
      {10000, 3, 100, 100, 1},
      {3, 10000, 100, 1, 100},
      {4000, 6000, 2048, 1365, 2048},
      // Exact halves round up, also where the ratio has no exact binary form.
      {4000, 3000, 1050, 1050, 788},
      {350, 75, 273, 273, 59},
  };
  for (const auto& c : cases)
    EXPECT_EQ(library::export_size(c.w, c.h, c.long_side), std::make_pair(c.ew, c.eh))
        << c.w << "x" << c.h << " at " << c.long_side;
}

TEST(ExportPhoto, WritesScaledAndNeverReplaces) {
  scratch::Dir dir("catalog-files");
  touch(dir / "shot.png", "someone else's file");
  // A limit of 40 takes the 100 x 50 document down to 40 x 20, and format 0 is PNG. The source
  // path need not exist, as the document is passed in and the path supplies the name.
  const library::LibraryExportOptions options{dir.path, 40, 0, 0};
  auto written =
      library::export_photo(doc_of(100, 50), "/elsewhere/shot.nef", options, grey_composite());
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
  EXPECT_EQ(files, 2u);

  // A dangling link at the name is passed over as well, and stays as it was.
  fs::create_symlink(dir / "nowhere", dir / "link.png");
  written =
      library::export_photo(doc_of(100, 50), "/elsewhere/link.nef", options, grey_composite());
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, dir / "link-1.png");
  // read_symlink returns the path stored in the link and fails on anything that isn't a link, so
  // this also shows that no file took its place.
  EXPECT_EQ(fs::read_symlink(dir / "link.png"), dir / "nowhere");
}

TEST(ExportPhoto, FailuresComeBackAsFileErrors) {
  scratch::Dir dir("catalog-files");
  const library::LibraryExportOptions options{dir / "missing-folder", 0, 1, 90};
  auto written = library::export_photo(doc_of(8, 8), "/x/a.nef", options, grey_composite());
  ASSERT_FALSE(written);
  EXPECT_EQ(library::error_text(io::FileError{"not found", io::FileErrorKind::Read}),
            "ReadFailed: not found");
  const document::Compositor failing =
      [](const DocumentContent&) -> std::expected<document::Composite, document::CompositeError> {
    return std::unexpected(document::CompositeError::Failed);
  };
  // The folder exists this time, so the failure comes from the compositor and has to arrive as the
  // Composite kind, with no a.jpg left behind.
  auto flat = library::export_photo(doc_of(8, 8), "/x/a.nef",
                                    library::LibraryExportOptions{dir.path, 0, 1, 90}, failing);
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().kind, io::FileErrorKind::Composite);
  EXPECT_FALSE(fs::exists(dir / "a.jpg"));
}

// A compositor that gives rows writes the file the flattened copy writes, in every format and
// depth, translucent or not; one that cannot, or a size to shrink to, takes the flattened copy.
TEST(ExportPhoto, RowsOfItsOwnSizeWriteWhatTheFlattenedCopyWrites) {
  scratch::Dir dir("catalog-files");
  // Red rises from 0 to 1 over x and green over y. Every third column has a blue of 1.2, above the
  // usual range, so both ways of writing must treat such values alike. When translucent, every
  // seventh column runs from fully clear at y = 0 to opaque at y = 69.
  const auto picture = [](bool translucent) {
    return raster::build_tiles(300, 70, raster::Rgba{}, [=](std::uint64_t x, std::uint64_t y) {
      const float a = translucent && x % 7 == 0 ? static_cast<float>(y) / 69.0f : 1.0f;
      return raster::Rgba{static_cast<float>(x) / 299.0f, static_cast<float>(y) / 69.0f,
                          x % 3 == 0 ? 1.2f : 0.25f, a};
    });
  };
  for (const bool translucent : {false, true}) {
    const raster::RgbaRaster flat = picture(translucent);
    const document::Compositor composite = [&](const DocumentContent&)
        -> std::expected<document::Composite, document::CompositeError> {
      return document::Composite{flat, std::nullopt};
    };
    int asked = 0;
    // Gives the same pixels as composite, and counts the calls so the test can tell whether the
    // rows were asked for.
    const document::RowsCompositor rows = [&](const DocumentContent&) {
      ++asked;
      return std::optional(raster::RowSource(flat));
    };
    const document::RowsCompositor none = [](const DocumentContent&) {
      return std::optional<raster::RowSource>();
    };
    for (const std::uint8_t format : {0, 1, 2, 3})
      for (const std::uint8_t quality : {90, 91}) {
        SCOPED_TRACE(testing::Message() << "format " << int(format) << ", quality " << int(quality)
                                        << ", translucent " << translucent);
        // The three exports share this folder and source name, so they get numbered names such as
        // a.png, a-1.png and a-2.png and none overwrites another.
        const fs::path folder = dir / fmt::format("{}-{}-{}", translucent, format, quality);
        fs::create_directories(folder);
        const library::LibraryExportOptions options{folder, 0, format, quality};
        auto a = library::export_photo(doc_of(300, 70), "/x/a.nef", options, composite);
        asked = 0;
        auto b = library::export_photo(doc_of(300, 70), "/x/a.nef", options, composite, rows);
        auto c = library::export_photo(doc_of(300, 70), "/x/a.nef", options, composite, none);
        ASSERT_TRUE(a && b && c);
        // Without this count, equal bytes would prove little, since both exports could have used
        // the flattened copy.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(slurp(*a), slurp(*b));
        EXPECT_EQ(slurp(*a), slurp(*c));
      }
    // Scaled down, the rows are never asked for.
    const fs::path folder = dir / fmt::format("{}-scaled", translucent);
    fs::create_directories(folder);
    asked = 0;
    // The long side drops from 300 to 150, so the output no longer has the rows' own size and must
    // come from the flattened copy.
    auto scaled =
        library::export_photo(doc_of(300, 70), "/x/a.nef",
                              library::LibraryExportOptions{folder, 150, 0, 0}, composite, rows);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(asked, 0);
    auto decoded = io::decode_image(*scaled);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->pixels.width(), 150u);
  }
}

}  // namespace catalog_files_test

namespace catalog_files_test {

// The preview maker's readers for plain pictures: every file opens as a grey 60 x 40 picture.
library::PreviewReaders picture_readers() {
  library::PreviewReaders r;
  // With both checks answering no, files go through open, so replacing open alone is enough to
  // make a read fail, as a test below does.
  r.is_raw = [](const fs::path&) { return false; };
  r.is_psd = [](const fs::path&) { return false; };
  r.open = [](const fs::path&) -> std::expected<DocumentContent, io::FileError> {
    return doc_of(60, 40);
  };
  r.composite = grey_composite();
  return r;
}

TEST(RefreshThumbnail, StoresForTheRowAndCountsWithoutOne) {
  cattest::Installed db;
  const fs::path listed = db.dir / "a.jpg";
  ASSERT_TRUE(catalog::execute(catalog::lock(), db.db(),
                               "INSERT INTO photos (path, fingerprint, added, opened) "
                               "VALUES (?1, '1 a', 1, 1)",
                               {std::string_view(listed.native())}));
  const std::uint64_t before = catalog::REVISION.load();
  auto stamp = library::refresh_thumbnail(listed, picture_readers());
  ASSERT_TRUE(stamp);
  EXPECT_GT(*stamp, 0u);
  EXPECT_EQ(cattest::one(catalog::lock(), db.db(), "SELECT thumb_w || 'x' || thumb_h FROM photos"),
            "60x40");
  // No row has this path. The answer is a stamp of 0, which differs from the empty optional
  // returned when the picture can't be read.
  EXPECT_EQ(library::refresh_thumbnail(db.dir / "unlisted.jpg", picture_readers()),
            std::optional<std::uint64_t>(0));
  // The two calls are expected to add one each, the one without a row included.
  EXPECT_EQ(catalog::REVISION.load(), before + 2);
  library::PreviewReaders none = picture_readers();
  none.open = [](const fs::path&) -> std::expected<DocumentContent, io::FileError> {
    return std::unexpected(io::FileError{"unreadable", io::FileErrorKind::Corrupt});
  };
  EXPECT_EQ(library::refresh_thumbnail(listed, none), std::nullopt);
}

TEST(RefreshThumbnail, NothingWithoutACatalogue) {
  EXPECT_EQ(library::refresh_thumbnail("/x/a.jpg", picture_readers()), std::nullopt);
}

TEST(DocumentThumbnail, StoredForThePathOrLoggedWhenBlack) {
  cattest::Installed db;
  cattest::catch_log();
  (void)cattest::take_log();
  const fs::path photo = db.dir / "IMG_1.CR2";
  ASSERT_TRUE(catalog::execute(catalog::lock(), db.db(),
                               "INSERT INTO photos (path, fingerprint, added, opened) "
                               "VALUES (?1, '1 a', 1, 1)",
                               {std::string_view(photo.native())}));
  library::store_document_thumbnail(doc_of(90, 30), photo, grey_composite());
  EXPECT_EQ(cattest::one(catalog::lock(), db.db(), "SELECT thumb_w || 'x' || thumb_h FROM photos"),
            "90x30");
  EXPECT_TRUE(cattest::take_log().empty());
  // An opaque black composite counts as a failed one: it is logged with the same message as a
  // missing composite.
  const document::Compositor black =
      [](const DocumentContent& c) -> std::expected<document::Composite, document::CompositeError> {
    return document::Composite{raster::new_rgba(c.width, c.height, {0, 0, 0, 1}), std::nullopt};
  };
  library::store_document_thumbnail(doc_of(90, 30), photo, black);
  EXPECT_EQ(cattest::take_log(), std::vector<std::string>{"thumbnail of " + photo.string() +
                                                          ": not made (black or no composite)"});
}

}  // namespace catalog_files_test
