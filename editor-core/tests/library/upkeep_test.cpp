/*
 * Checks the catalogue's upkeep calls on a scratch directory of small files: the full check, the
 * recheck of offline rows, registering an opened file, and finding a path's volume root. The
 * fixture installs a catalogue per test. Tests create, move or remove files, run one call, then
 * compare the whole table, the log lines and the step in catalog::REVISION. REVISION is a global
 * counter that outlives a test, so it is always compared with a value read beforehand.
 */
#include "library/upkeep.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include "catalog/fingerprint.hpp"
#include "catalog/statements.hpp"

#include "catalog_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cattest;

// The root is two components below /media and /run/media but one below /mnt and /Volumes, and "/"
// for everything else. A path has to lie below the mount to belong to it: "/media/user/CARD" alone
// gives "/". The last case needs a byte-wise prefix match, since its \xFF byte is not valid UTF-8.
TEST(VolumeRoot, RemovableMountsAndEverythingElse) {
  const struct {
    const char* path;
    const char* root;
  } cases[] = {{"/media/user/CARD/DCIM/a.cr2", "/media/user/CARD"},
               {"/media/user/CARD", "/"},
               {"/mnt/disk/a.jpg", "/mnt/disk"},
               {"/run/media/user/CARD/a.jpg", "/run/media/user/CARD"},
               {"/Volumes/Card/a.jpg", "/Volumes/Card"},
               {"/home/user/a.jpg", "/"},
               {"/run/user/a.jpg", "/"},
               {"/\xFFmedia/user/CARD/a.jpg", "/"}};
  for (const auto& k : cases) EXPECT_EQ(library::volume_root(k.path), fs::path(k.root)) << k.path;
}

struct Upkeep : ::testing::Test {
  Installed cat;
  scratch::Dir photos{"photos"};
  void SetUp() override {
    catch_log();
    // Discards lines logged before the test, so that later take_log calls see only its own.
    take_log();
  }
  // The file must already exist, because its fingerprint is read from disk. On failure the test is
  // marked failed and -1 is returned.
  std::int64_t add(const fs::path& p) {
    const catalog::Locked locked = catalog::lock();
    auto id =
        catalog::register_photo(locked, cat.db(), p, catalog::file_fingerprint(p).value(), 10);
    EXPECT_TRUE(id.has_value());
    return id.value_or(-1);
  }
  // Gives the table as text in id order, such as "1 a.jpg 0; ", with the offline flag last. The
  // scratch prefix is cut off so that expectations do not depend on where the directory lies.
  std::string rows() {
    const catalog::Locked locked = catalog::lock();
    const auto all = column(locked, cat.db(),
                            "SELECT id || ' ' || replace(path, '" + photos.path.string() +
                                "/', '') || ' ' || offline FROM photos ORDER BY id");
    std::string out;
    for (const auto& r : all) out += r + "; ";
    return out;
  }
  // Adds a row without touching the disk, so the path need not exist. A failed ASSERT here leaves
  // only this helper; the calling test goes on.
  void insert_raw(const std::string& path, const std::string& fingerprint) {
    const catalog::Locked locked = catalog::lock();
    ASSERT_TRUE(catalog::execute(
        locked, cat.db(),
        "INSERT INTO photos (path, fingerprint, added, opened, offline) VALUES (?1, ?2, 1, 1, 0)",
        {std::string_view(path), std::string_view(fingerprint)}));
  }
};

TEST_F(Upkeep, CheckRelinksMarksOfflineAndDeletes) {
  put(photos / "a.jpg", "aaaa");
  put(photos / "b.jpg", "bbbb");
  put(photos / "gone/c.jpg", "cccc");
  put(photos / "d.jpg", "dddd");
  add(photos / "a.jpg");
  add(photos / "b.jpg");
  add(photos / "gone/c.jpg");
  add(photos / "d.jpg");
  insert_raw("/media/nobody-here/CARD/DCIM/e.cr2", "4 0");  // a card that is not mounted
  fs::rename(photos / "b.jpg", photos / "renamed.jpg");
  fs::remove_all(photos / "gone");
  fs::remove(photos / "d.jpg");
  // A path kept lossily (its real name is not UTF-8) never names a file: it goes.
  insert_raw((photos / "caf\xEF\xBF\xBD.jpg").string(), "4 1");
  const auto before = catalog::REVISION.load();
  const auto counts = library::check_catalog();
  ASSERT_TRUE(counts.has_value());
  // Found are a.jpg and the renamed b.jpg, recognised by its fingerprint. Offline are c.jpg, whose
  // folder is gone, and e.cr2 on the absent card. Deleted are d.jpg, whose folder is still there
  // without it, and the lossy name.
  EXPECT_EQ(*counts, (library::CheckCounts{2, 2, 2}));
  EXPECT_EQ(take_log(), std::vector<std::string>{"catalog: 2 found, 2 offline, 2 deleted"});
  // Six rows were judged, yet the revision moves once for the whole check.
  EXPECT_EQ(catalog::REVISION.load(), before + 1);
  EXPECT_EQ(rows(),
            "1 a.jpg 0; 2 renamed.jpg 0; 3 gone/c.jpg 1; 5 /media/nobody-here/CARD/DCIM/e.cr2 1; ");
}

// Both rows carry the same fingerprint and both paths are gone, so each could claim c.jpg. Row 1
// takes it; row 2 finds nothing left and is deleted, hence {1, 0, 1}.
TEST_F(Upkeep, OneFileIsClaimedByOneRow) {
  put(photos / "a.jpg", "aaaa");
  put(photos / "b.jpg", "aaaa");
  add(photos / "a.jpg");
  add(photos / "b.jpg");
  fs::remove(photos / "b.jpg");
  fs::rename(photos / "a.jpg", photos / "c.jpg");
  const auto counts = library::check_catalog();
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, (library::CheckCounts{1, 0, 1}));
  EXPECT_EQ(rows(), "1 c.jpg 0; ");
}

TEST_F(Upkeep, RegisterOpenedAddsOrLogs) {
  put(photos / "a.jpg", "aaaa");
  const auto before = catalog::REVISION.load();
  library::register_opened(photos / "a.jpg");
  EXPECT_EQ(catalog::REVISION.load(), before + 1);
  EXPECT_EQ(rows(), "1 a.jpg 0; ");
  EXPECT_TRUE(take_log().empty());

  library::register_opened(photos / "missing.jpg");
  put(photos / "caf\xE9.jpg", "x");
  library::register_opened(photos / "caf\xE9.jpg");
  const auto log = take_log();
  // One line for two calls: the missing file logs, the non-UTF-8 name does not.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(
      log[0].rfind(fmt::format("catalog: {} not added: ", (photos / "missing.jpg").string()), 0),
      0u)
      << log[0];
  // A name that is not UTF-8 is added under its own bytes.
  EXPECT_EQ(catalog::REVISION.load(), before + 2);
  EXPECT_EQ(rows(), "1 a.jpg 0; 2 caf\xE9.jpg 0; ");
}

TEST_F(Upkeep, RecheckClearsOnlyReachableRows) {
  put(photos / "a.jpg", "aaaa");
  add(photos / "a.jpg");
  // Its offline flag is 0, so the first recheck passes over it although the file does not exist.
  insert_raw((photos / "nowhere/b.jpg").string(), "4 0");
  auto before = catalog::REVISION.load();
  library::recheck_offline();  // nothing offline: no transaction, no change
  EXPECT_EQ(catalog::REVISION.load(), before);
  {
    const catalog::Locked locked = catalog::lock();
    // Marks both rows without moving the revision; the step checked below comes from
    // recheck_offline alone.
    ASSERT_TRUE(catalog::execute(locked, cat.db(), "UPDATE photos SET offline = 1", {}));
  }
  library::recheck_offline();
  EXPECT_EQ(catalog::REVISION.load(), before + 1);
  EXPECT_EQ(rows(), "1 a.jpg 0; 2 nowhere/b.jpg 1; ");
}

}  // namespace
