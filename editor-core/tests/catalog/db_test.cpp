/*
 * Exercises the catalogue database on real files in scratch folders: opening and migrating,
 * start-up with a file that cannot be used, and transactions. The opening tests hold a connection
 * of their own, while the StartUp tests go through open_at_start, which puts its catalogue into
 * one shared place behind catalog::lock(). Those tests read the outcome from the log and from
 * start_note(), and the shared catalogue must be reset after each of them. Files from other
 * programs or versions are prepared by raw SQL before the catalogue code sees them.
 */
#include "catalog/db.hpp"

#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <unistd.h>

#include "catalog_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cattest;

// Runs SQL on a file through a plain connection of its own (a foreign tool, an older program).
void raw_exec(const fs::path& file, const std::string& sql) {
  // sqlite3_open creates a missing file, so this also makes new databases. A failed ASSERT_EQ
  // leaves only this helper, and the calling test goes on.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  // err stays null when the SQL succeeds, and sqlite3_free accepts null.
  sqlite3_free(err);
  sqlite3_close(db);
}

const std::string V1_TABLE =
    "CREATE TABLE photos (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, fingerprint TEXT NOT "
    "NULL, offline INTEGER NOT NULL DEFAULT 0, added INTEGER NOT NULL, opened INTEGER NOT NULL, "
    "rating INTEGER NOT NULL DEFAULT 0, label TEXT NOT NULL DEFAULT '', develop TEXT, thumb BLOB, "
    "thumb_w INTEGER NOT NULL DEFAULT 0, thumb_h INTEGER NOT NULL DEFAULT 0);";

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(CatalogOpen, NewFolderGetsTheCurrentSchemaInWalMode) {
  const scratch::Dir dir("catalog");
  // Neither a nor a/b exists yet, so opening has to create the whole chain of folders.
  auto c = catalog::Catalog::open(dir / "a/b/catalog.sqlite");
  ASSERT_TRUE(c.has_value()) << c.error().debug();
  EXPECT_EQ(one(catalog::lock(), *c, "PRAGMA user_version"), "2");
  // The twelve columns of version 1 plus thumb_at. The next check also fixes their order, with
  // thumb_at last, which is where ALTER TABLE puts it in a migrated file.
  EXPECT_EQ(one(catalog::lock(), *c, "SELECT count(*) FROM pragma_table_info('photos')"), "13");
  EXPECT_EQ(
      one(catalog::lock(), *c, "SELECT group_concat(name, ',') FROM pragma_table_info('photos')"),
      "id,path,fingerprint,offline,added,opened,rating,label,develop,thumb,thumb_w,thumb_h,"
      "thumb_at");
  EXPECT_EQ(one(catalog::lock(), *c,
                "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = "
                "'photos_fingerprint'"),
            "1");
  EXPECT_EQ(one(catalog::lock(), *c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(catalog::lock(), *c, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(one(catalog::lock(), *c, "PRAGMA busy_timeout"), "3000");
}

TEST(CatalogOpen, TheListIsReadFromItsIndex) {
  const scratch::Dir dir("catalog");
  auto c = catalog::Catalog::open(dir / "catalog.sqlite");
  ASSERT_TRUE(c.has_value());
  auto st = catalog::Statement::prepare(
      catalog::lock(), *c,
      "EXPLAIN QUERY PLAN SELECT id, path, fingerprint, offline, added, opened, rating, label, "
      "develop IS NOT NULL, CASE WHEN thumb IS NULL THEN 0 ELSE thumb_at END FROM photos ORDER BY "
      "opened DESC, id DESC");
  ASSERT_TRUE(st.has_value());
  // An error while stepping ends the loop like the last row does. The plan is then cut short and
  // the search below fails, so an error cannot pass unseen.
  std::string plan;
  while (st->step().value_or(false)) plan += st->text(3).value_or("") + "\n";  // "detail"
  EXPECT_NE(plan.find("USING INDEX photos_list"), std::string::npos) << plan;
}

TEST(CatalogOpen, OlderAndForeignFilesAreMigratedInPlace) {
  struct Case {
    const char* name;
    std::string setup;
    std::string rows_before;  // group_concat of path:thumb_at after opening
  };
  // The first case needs the column added, with 0 for old rows. The second already has it while
  // still claiming version 1, so adding it blindly would fail on a duplicate column, and its stamp
  // of 9 must survive. The third has no photos table at all, and its own table must be left as it
  // is.
  const Case cases[] = {
      {"version 1 with rows",
       V1_TABLE + "INSERT INTO photos (path, fingerprint, added, opened, rating) VALUES "
                  "('/a.jpg', '1 00', 5, 6, 3); PRAGMA user_version = 1;",
       "/a.jpg:0:3"},
      {"version 1 that has the stamp",
       V1_TABLE + "ALTER TABLE photos ADD COLUMN thumb_at INTEGER NOT NULL DEFAULT 0;"
                  "INSERT INTO photos (path, fingerprint, added, opened, thumb_at) VALUES "
                  "('/b.jpg', '1 00', 5, 6, 9); PRAGMA user_version = 1;",
       "/b.jpg:9:0"},
      {"version 0 with a table of its own",
       "CREATE TABLE notes (t TEXT); INSERT INTO notes VALUES ('keep me');", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const scratch::Dir dir("catalog");
    const fs::path file = dir / "catalog.sqlite";
    raw_exec(file, k.setup);
    auto c = catalog::Catalog::open(file);
    ASSERT_TRUE(c.has_value()) << c.error().debug();
    EXPECT_EQ(one(catalog::lock(), *c, "PRAGMA user_version"), "2");
    EXPECT_EQ(one(catalog::lock(), *c, "SELECT count(*) FROM pragma_table_info('photos')"), "13");
    // Each row reads path:thumb_at:rating, so "/a.jpg:0:3" means a fresh stamp and a kept rating
    // of 3. group_concat over no rows is NULL, which coalesce turns into the empty text the third
    // case expects.
    EXPECT_EQ(one(catalog::lock(), *c,
                  "SELECT coalesce(group_concat(path || ':' || thumb_at || ':' || rating), '') "
                  "FROM photos"),
              k.rows_before);
    // Only the third case has "own" in its name, so renaming a case can switch this check on or
    // off.
    if (std::string(k.name).find("own") != std::string::npos) {
      EXPECT_EQ(one(catalog::lock(), *c, "SELECT t FROM notes"), "keep me");
    }
  }
}

TEST(CatalogOpen, ALaterVersionIsOpenedUnchanged) {
  const scratch::Dir dir("catalog");
  const fs::path file = dir / "catalog.sqlite";
  // Version 3 is above the 2 this code writes. The file must keep its number, its twelve columns
  // and its lack of added indexes, since the layout belongs to a newer program.
  raw_exec(file, V1_TABLE + "PRAGMA user_version = 3;");
  auto c = catalog::Catalog::open(file);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(one(catalog::lock(), *c, "PRAGMA user_version"), "3");
  EXPECT_EQ(one(catalog::lock(), *c, "SELECT count(*) FROM pragma_table_info('photos')"), "12");
  // SQLite makes an automatic index for the UNIQUE path, so that one is left out of the count.
  EXPECT_EQ(one(catalog::lock(), *c,
                "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                "'sqlite_autoindex%'"),
            "0");
}

TEST(CatalogOpen, ErrorsReadAsTheirVariant) {
  EXPECT_EQ(catalog::CatalogError::closed().debug(), "Closed");
  // The same error is judged by its code together with the schema flag. SQLITE_BUSY is not damage
  // with either flag, SQLITE_ERROR counts only while the schema flag is set, and SQLITE_NOTADB
  // counts even without it.
  catalog::CatalogError e;
  e.code = SQLITE_BUSY;
  e.message = "database is locked";
  EXPECT_EQ(e.debug(), "Db(database is locked)");
  EXPECT_FALSE(e.damaged());
  e.schema = true;
  EXPECT_FALSE(e.damaged());  // a lock says nothing about the file, even while migrating
  e.code = SQLITE_ERROR;
  EXPECT_TRUE(e.damaged());
  e.schema = false;
  EXPECT_FALSE(e.damaged());
  e.code = SQLITE_NOTADB;
  EXPECT_TRUE(e.damaged());
}

// The installed catalogue outlives a test body, so TearDown empties the shared place under the
// lock. SetUp drops earlier log lines, which lets the tests count exactly the messages they
// caused.
struct StartUp : ::testing::Test {
  void SetUp() override {
    catch_log();
    take_log();
  }
  void TearDown() override {
    const catalog::Locked locked = catalog::lock();
    locked.catalog().reset();
  }
  static bool installed() {
    const catalog::Locked locked = catalog::lock();
    return locked.catalog().has_value();
  }
};

TEST_F(StartUp, AGarbageFileIsKeptUnderAFreeNameAndReplaced) {
  const scratch::Dir dir("catalog");
  put(dir / "catalog.sqlite", std::string(3000, 'x'));
  // An earlier kept copy of this second (and the next two) is never replaced.
  const std::int64_t s = catalog::now_seconds();
  // The clock may tick between reading s and the opening, so the first name is taken for three
  // seconds in a row. Whichever of them is used, the kept file has to move on to the "-2" name.
  for (std::int64_t t = s; t <= s + 2; ++t) put(dir / catalog::unreadable_name(t, 1, ""), "old");
  ASSERT_TRUE(catalog::open_at_start(dir.path));
  EXPECT_TRUE(installed());
  const auto log = take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("catalog: unreadable catalogue kept as ", 0), 0u) << log[0];
  // The path is what follows the first " as ", and the 4 skips those four characters.
  const fs::path kept = log[0].substr(log[0].find(" as ") + 4);
  EXPECT_NE(kept.filename().string().find("-2.sqlite"), std::string::npos) << kept;
  // The library says where the old file went (the user's photos seemed to vanish).
  EXPECT_EQ(catalog::start_note(), (catalog::StartNote{catalog::StartNote::Kind::KeptAside, kept}));
  // The content has no line break, so one getline reads all 3000 bytes.
  std::ifstream in(kept);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, std::string(3000, 'x'));
  // SQLite itself removes journal files that hold nothing when the failed connection closes.
  for (std::int64_t t = s; t <= s + 2; ++t) {
    std::ifstream old(dir / catalog::unreadable_name(t, 1, ""));
    std::getline(old, text);
    EXPECT_EQ(text, "old");
  }
  // A fresh catalogue now stands under the original name, and it opens at the current version.
  auto again = catalog::Catalog::open(dir / "catalog.sqlite");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(one(catalog::lock(), *again, "PRAGMA user_version"), "2");
}

// The journals of a damaged catalogue go aside with it: SQLite deletes them when it closes the
// connection that could not read the file, and the WAL may hold the last commits.
TEST_F(StartUp, ADamagedCataloguesJournalsAreKeptWithIt) {
  const scratch::Dir dir("catalog");
  // 16 + 4080 gives 4096 bytes, so the file is not merely too short to be a database. Its start is
  // not the SQLite header, which makes it unreadable.
  put(dir / "catalog.sqlite", "garbage garbage!" + std::string(4080, 'x'));
  put(dir / "catalog.sqlite-wal", "the last commits");
  put(dir / "catalog.sqlite-shm", "the index");
  ASSERT_TRUE(catalog::open_at_start(dir.path));
  const auto log = take_log();
  ASSERT_EQ(log.size(), 1u);
  const std::string kept = log[0].substr(log[0].find(" as ") + 4);
  // The journal keeps its suffix on the new main name. SQLite finds a WAL by that name, so the
  // pair still belongs together after the move.
  std::ifstream wal(kept + "-wal");
  std::string got;
  std::getline(wal, got);
  EXPECT_EQ(got, "the last commits");
  // The index is SQLite's to rewrite (it is made again from the WAL); it goes aside too.
  EXPECT_TRUE(fs::exists(kept + "-shm"));
  // No second name is left behind.
  for (const auto& e : fs::directory_iterator(dir.path))
    EXPECT_EQ(e.path().filename().string().find("-held"), std::string::npos) << e.path();
}

TEST_F(StartUp, ALockedCatalogueIsLeftAlone) {
  const scratch::Dir dir("catalog");
  const fs::path file = dir / "catalog.sqlite";
  raw_exec(file, V1_TABLE + "PRAGMA user_version = 1;");
  // A second program holds the file: it must not lose its catalogue to this one.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // The file is in the default rollback journal mode, where an exclusive transaction keeps readers
  // out as well as writers. The connection has to stay open until open_at_start has returned.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(catalog::open_at_start(dir.path));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_FALSE(installed());
  const auto log = take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "catalog not opened: Db(database is locked)");
  // The set must match exactly, so neither a renamed copy nor a leftover helper file may appear.
  EXPECT_EQ(files_in(dir.path), std::set<std::string>{"catalog.sqlite"});
  EXPECT_EQ(catalog::start_note(), (catalog::StartNote{catalog::StartNote::Kind::Locked, file}));
}

TEST_F(StartUp, NoFolderForTheFileLogsOnce) {
  const scratch::Dir dir("catalog");
  put(dir / "plain", "a file where the data folder should be");
  // The parent is a regular file, so the data folder cannot be created. That failure too is logged
  // in the Db form. Only the start of the message is compared, and the wording after it is left
  // open.
  EXPECT_FALSE(catalog::open_at_start(dir / "plain/data"));
  EXPECT_FALSE(installed());
  const auto log = take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("catalog not opened: Db(", 0), 0u) << log[0];
  EXPECT_EQ(catalog::start_note().kind, catalog::StartNote::Kind::NotOpened);
}

TEST_F(StartUp, AFolderNamedLikeAUriIsAPlainFolder) {
  const scratch::Dir dir("catalog");
  // Put unescaped into a URI, this path would end at the question mark, and mode=memory would ask
  // for a database without a file. The regular file found on disk shows that the name was taken
  // literally.
  const fs::path data = dir / "file:x?mode=memory";
  ASSERT_TRUE(catalog::open_at_start(data));
  EXPECT_EQ(catalog::start_note().kind, catalog::StartNote::Kind::None);
  EXPECT_TRUE(fs::is_regular_file(data / "catalog.sqlite"));
  EXPECT_TRUE(take_log().empty());
}

TEST_F(StartUp, AForeignAndALaterFileAreOpenedNotMoved) {
  for (const std::string& setup :
       {std::string("CREATE TABLE notes (t TEXT);"), V1_TABLE + "PRAGMA user_version = 3;"}) {
    const scratch::Dir dir("catalog");
    raw_exec(dir / "catalog.sqlite", setup);
    EXPECT_TRUE(catalog::open_at_start(dir.path));
    EXPECT_TRUE(take_log().empty());
    // Called by hand because the loop installs a catalogue on each pass. This closes it before the
    // folder is listed and before dir is removed at the end of the pass.
    TearDown();
    for (const auto& name : files_in(dir.path))
      EXPECT_EQ(name.find("unreadable"), std::string::npos) << name;
  }
}

// Thumbnails and marks were never stored in a read-only catalogue, and nobody said why.
TEST_F(StartUp, AReadOnlyCatalogueIsNoted) {
  if (::geteuid() == 0) GTEST_SKIP() << "file modes do not bind the superuser";
  const scratch::Dir dir("catalog");
  const fs::path file = dir / "catalog.sqlite";
  // The temporary result is destroyed at the end of this statement, so the new catalogue is closed
  // before the modes change.
  ASSERT_TRUE(catalog::Catalog::open(file));
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  // Without write permission on the folder, SQLite cannot create journal files beside the database
  // either.
  fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec);
  const bool opened = catalog::open_at_start(dir.path);
  const catalog::StartNote note = catalog::start_note();
  // The modes are put back before any assertion that could leave the test, since the scratch
  // folder cannot be emptied while it is read-only. That is why the results are first kept in
  // locals.
  fs::permissions(dir.path, fs::perms::owner_all);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(opened);
  EXPECT_EQ(note, (catalog::StartNote{catalog::StartNote::Kind::ReadOnly, file}));
}

TEST(CatalogTransactions, AFailedStatementRollsBack) {
  const scratch::Dir dir("catalog");
  auto c = catalog::Catalog::open(dir / "catalog.sqlite");
  ASSERT_TRUE(c.has_value());
  auto r = catalog::in_transaction<int>(
      catalog::lock(), *c,
      [](const catalog::Locked& locked, catalog::Catalog& c) -> catalog::Result<int> {
        auto a = catalog::execute(
            locked, c,
            "INSERT INTO photos (path, fingerprint, added, opened) VALUES (?1, ?2, 1, 1)",
            {std::string_view("/x"), std::string_view("1 0")});
        EXPECT_TRUE(a.has_value());
        auto b = catalog::execute(
            locked, c,
            "INSERT INTO photos (path, fingerprint, added, opened) VALUES (?1, ?2, 1, 1)",
            {std::string_view("/x"), std::string_view("1 0")});
        // Returning the error is what makes in_transaction roll back. The first insert had
        // succeeded, so the count of 0 below shows that it was undone.
        if (!b) return std::unexpected(b.error());
        return 1;
      });
  ASSERT_FALSE(r.has_value());
  // This is the extended code, 19 + (8 << 8) = 2067, and not the plain SQLITE_CONSTRAINT, so the
  // connection must report extended codes.
  EXPECT_EQ(r.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_FALSE(c->in_transaction(catalog::lock()));
  EXPECT_EQ(one(catalog::lock(), *c, "SELECT count(*) FROM photos"), "0");
  // A statement that answers with a row is not an update.
  EXPECT_FALSE(catalog::execute(catalog::lock(), *c, "SELECT 1", {}).has_value());
}

TEST(CatalogTransactions, TwoThreadsTakeTurns) {
  Installed cat;
  auto add = [](int from) {
    for (int i = from; i < from + 50; ++i) {
      // The lock is held over the whole transaction and taken anew for each row. Both threads
      // share one connection, and SQLite refuses a BEGIN inside an open transaction, so a shorter
      // hold would let them collide.
      const catalog::Locked locked = catalog::lock();
      auto& c = *locked.catalog();
      auto r = catalog::in_transaction<bool>(
          locked, c,
          [&](const catalog::Locked& locked, catalog::Catalog& c) -> catalog::Result<bool> {
            // The bound value is only a view, so this string has to live until execute returns.
            const std::string p = "/p" + std::to_string(i);
            auto a = catalog::execute(
                locked, c,
                "INSERT INTO photos (path, fingerprint, added, opened) VALUES (?1, '0 0', 1, 1)",
                {std::string_view(p)});
            if (!a) return std::unexpected(a.error());
            return true;
          });
      EXPECT_TRUE(r.has_value());
    }
  };
  // The ranges 0 to 49 and 100 to 149 do not overlap, so no insert meets the UNIQUE path and all
  // 100 rows must arrive.
  std::thread a(add, 0), b(add, 100);
  a.join();
  b.join();
  EXPECT_EQ(one(catalog::lock(), cat.db(), "SELECT count(*) FROM photos"), "100");
}

}  // namespace
