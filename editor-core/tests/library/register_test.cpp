#include "library/register.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "catalog/fingerprint.hpp"
#include "catalog_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cattest;

std::vector<std::string> relative(const std::vector<fs::path>& paths, const fs::path& base) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.lexically_relative(base).string());
  return out;
}

TEST(PhotoFiles, ExtensionsDecide) {
  const struct {
    const char* name;
    bool photo;
  } cases[] = {{"a.jpg", true},   {"photo.JPEG", true}, {"scan.Tif", true},
               {"x.3FR", true},   {"b.cr3", true},      {".jpg", false},
               {"a.", false},     {"notes.txt", false}, {"archive.psb", false},
               {"README", false}, {"a.jpg.bak", false}, {"a.\xFFjpg", false}};
  for (const auto& k : cases) EXPECT_EQ(library::is_photo_file(k.name), k.photo) << k.name;
}

TEST(CollectPhotos, ByteOrderWithSubfoldersInPlace) {
  const scratch::Dir dir("walk");
  for (const char* name : {"b.jpg", "A.png", "a.CR2", "Raw/x.nef", ".hidden.jpg", ".cache/c.jpg",
                           ".jpg", "notes.txt", "bad\xFFname.jpg"})
    put(dir / name, "x");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);  // listed; never opened here
  std::vector<fs::path> out;
  library::collect_photos(dir.path, 0, out);
  // A name that is not UTF-8 is listed with its own bytes (it used to be skipped).
  EXPECT_EQ(relative(out, dir.path),
            (std::vector<std::string>{"A.png", "Raw/x.nef", "a.CR2", "b.jpg", "bad\xFFname.jpg",
                                      "pipe.jpg"}));
}

TEST(CollectPhotos, DepthLimitAndLinkLoops) {
  const scratch::Dir dir("walk");
  fs::path p = dir.path;
  for (int level = 0; level <= 8; ++level) {
    put(p / ("p" + std::to_string(level) + ".jpg"), "x");
    p /= "d";
  }
  fs::create_directory_symlink(dir.path, dir / "d/back");  // a loop to the chosen folder
  std::vector<fs::path> out;
  library::collect_photos(dir.path, 0, out);
  std::vector<std::string> names;
  for (const auto& f : out) names.push_back(f.filename().string());
  // Each folder's subfolder "d" sorts before its photo, so the deepest photo comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"p6.jpg", "p5.jpg", "p4.jpg", "p3.jpg", "p2.jpg",
                                             "p1.jpg", "p0.jpg"}));
}

// A link to a folder beside it is followed, and the folder is still walked under its own name:
// the link sorted first hid it, and its photos went offline once the link was removed.
TEST(CollectPhotos, ALinkToASiblingFolderHidesNothing) {
  const scratch::Dir dir("walk");
  put(dir / "real/x.jpg", "x");
  fs::create_directory_symlink(dir / "real", dir / "a_link");
  std::vector<fs::path> out;
  library::collect_photos(dir.path, 0, out);
  EXPECT_EQ(relative(out, dir.path), (std::vector<std::string>{"a_link/x.jpg", "real/x.jpg"}));
}

struct Register : ::testing::Test {
  Installed cat;
  scratch::Dir photos{"photos"};
  std::vector<library::FoundPhoto> batch;
  std::vector<fs::path> done;
  void found(const fs::path& p, std::uint64_t t) {
    batch.push_back({p, catalog::file_fingerprint(p).value(), t});
  }
};

TEST_F(Register, BatchesCountAndFoundPhotosAreNotOpened) {
  std::vector<fs::path> files;
  for (int i = 0; i < 150; ++i) {
    put(photos / fmt::format("f{}/p{:03}.jpg", i % 3, i), fmt::format("photo {}", i));
  }
  library::collect_photos(photos.path, 0, files);
  ASSERT_EQ(files.size(), 150u);
  const auto before = catalog::REVISION.load();
  for (std::size_t i = 0; i < files.size(); ++i) {
    found(files[i], 1000);
    if (batch.size() == 64 || i + 1 == files.size()) {
      ASSERT_TRUE(library::register_found(batch, done));
    }
    EXPECT_TRUE(batch.size() < 64);
  }
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(done, files);
  EXPECT_EQ(catalog::REVISION.load(), before + 3);
  EXPECT_EQ(one(catalog::lock(), cat.db(), "SELECT count(*) FROM photos"), "150");
  EXPECT_EQ(one(catalog::lock(), cat.db(),
                "SELECT count(*) FROM photos WHERE added = 1000 AND opened = 0"),
            "150");
  // The same folder again: only offline marks are cleared, nothing counts as a change.
  ASSERT_TRUE(
      catalog::execute(catalog::lock(), cat.db(), "UPDATE photos SET offline = 1, opened = 5", {}));
  for (const auto& f : files) found(f, 2000);
  ASSERT_TRUE(library::register_found(batch, done));
  EXPECT_EQ(catalog::REVISION.load(), before + 3);
  EXPECT_EQ(one(catalog::lock(), cat.db(),
                "SELECT count(*) FROM photos WHERE offline = 0 AND opened = 5"),
            "150");
  // An empty batch does not even need a catalogue.
  EXPECT_TRUE(library::register_found(batch, done));
}

TEST_F(Register, MovedReplacedAndClosed) {
  put(photos / "a.jpg", "aaaa");
  put(photos / "b.jpg", "bbbb");
  found(photos / "a.jpg", 100);
  found(photos / "b.jpg", 100);
  ASSERT_TRUE(library::register_found(batch, done));
  ASSERT_TRUE(catalog::execute(catalog::lock(), cat.db(), "UPDATE photos SET opened = 50", {}));
  // a.jpg moved into a new folder; b.jpg overwritten with other contents.
  fs::create_directory(photos / "new");
  fs::rename(photos / "a.jpg", photos / "new/a.jpg");
  put(photos / "b.jpg", "other");
  found(photos / "new/a.jpg", 300);
  found(photos / "b.jpg", 300);
  ASSERT_TRUE(library::register_found(batch, done));
  EXPECT_EQ(one(catalog::lock(), cat.db(),
                "SELECT added || ' ' || opened FROM photos WHERE path LIKE '%new/a.jpg'"),
            "100 300");
  EXPECT_EQ(one(catalog::lock(), cat.db(),
                "SELECT added || ' ' || opened FROM photos WHERE path LIKE '%b.jpg'"),
            "300 0");
  EXPECT_EQ(one(catalog::lock(), cat.db(), "SELECT count(*) FROM photos"), "2");

  // A name that is not UTF-8 is registered under its real bytes, which still open the file.
  put(photos / "caf\xE9.jpg", "eeee");
  found(photos / "caf\xE9.jpg", 350);
  ASSERT_TRUE(library::register_found(batch, done));
  EXPECT_EQ(one(catalog::lock(), cat.db(), "SELECT count(*) FROM photos"), "3");
  EXPECT_EQ(done.back(), photos / "caf\xE9.jpg");
  const std::string stored =
      one(catalog::lock(), cat.db(), "SELECT path FROM photos WHERE path LIKE '%caf%'");
  EXPECT_EQ(stored, (photos / "caf\xE9.jpg").string());
  EXPECT_TRUE(fs::is_regular_file(stored));

  found(photos / "b.jpg", 400);
  const auto kept = done.size();
  std::optional<catalog::Catalog> held;
  {
    const catalog::Locked locked = catalog::lock();
    held = std::exchange(locked.catalog(), std::nullopt);
  }
  auto r = library::register_found(batch, done);
  {
    const catalog::Locked locked = catalog::lock();
    locked.catalog() = std::move(held);
  }
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), catalog::CatalogError::closed());
  EXPECT_EQ(batch.size(), 1u);
  EXPECT_EQ(done.size(), kept);
}

}  // namespace
