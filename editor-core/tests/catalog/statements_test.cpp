/*
 * Runs the catalogue's photo statements against a real database: registering files, storing
 * thumbnails and develop settings, and looking up settings or a path by fingerprint. The tests
 * write files and sidecars first, because registration reads both, then call the functions and
 * read the row back as text. Most calls take a lock token made on the spot, which is released at
 * the end of its full expression; path_by_fingerprint takes the lock itself, so it must be called
 * with none held.
 */
#include "catalog/statements.hpp"

#include <gtest/gtest.h>

#include "catalog/fingerprint.hpp"
#include "catalog_helpers.hpp"
#include "develop/text.hpp"
#include "io/sidecar.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cattest;
using develop::DevelopDocument;

// value() throws when there is no fingerprint, so a file that was never written ends the test here
// instead of comparing a wrong text.
std::string fp(const fs::path& p) {
  return catalog::file_fingerprint(p).value();
}

// Joins nine columns with bars so that one comparison covers the row. A tail of
// "|0|100|200|4||0|0" reads: not offline, added at 100, opened at 200, rating 4, empty label, no
// develop text, no thumbnail. In SQL a NULL operand makes the whole joined text NULL, which one()
// returns as "NULL".
std::string row_of(const catalog::Locked& locked, catalog::Catalog& c, std::int64_t id) {
  return one(locked, c,
             "SELECT path || '|' || fingerprint || '|' || offline || '|' || added || '|' || "
             "opened || '|' || rating || '|' || label || '|' || (develop IS NOT NULL) || '|' "
             "|| (thumb IS NOT NULL) FROM photos WHERE id = " +
                 std::to_string(id));
}

// has_develop is set even for callers that want marks only; they get a sidecar without settings by
// passing the result to write_header_only instead of write_document.
DevelopDocument settings(const std::string& fingerprint, float exposure, std::uint8_t rating,
                         std::string label) {
  DevelopDocument d;
  d.fingerprint = fingerprint;
  d.develop.exposure = exposure;
  d.has_develop = true;
  d.rating = rating;
  d.label = std::move(label);
  return d;
}

// Each test gets its own catalogue and a separate folder for its photos. Members are destroyed in
// reverse order, so the photo folder goes before the catalogue leaves the process-wide slot.
struct Statements : ::testing::Test {
  Installed cat;
  scratch::Dir photos{"photos"};
  catalog::Catalog& db() { return cat.db(); }
  // Fingerprints the file as it is now, so registering again after a rewrite passes the new
  // contents' text. A failure is recorded and gives -1, and the test goes on.
  std::int64_t reg(const fs::path& p, std::int64_t t) {
    auto id = catalog::register_photo(catalog::lock(), db(), p, fp(p), t);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().debug());
    return id.value_or(-1);
  }
};

TEST_F(Statements, RegisteringTheSameFileAgainOnlyTouchesOpened) {
  put(photos / "a.jpg", "aaaa");
  const auto id = reg(photos / "a.jpg", 100);
  const std::string p = (photos / "a.jpg").string();
  EXPECT_EQ(row_of(catalog::lock(), db(), id),
            p + "|" + fp(photos / "a.jpg") + "|0|100|100|0||0|0");
  // Both columns are changed by hand to tell them apart afterwards: registering again clears
  // offline but keeps the rating of 4.
  ASSERT_TRUE(catalog::execute(catalog::lock(), db(),
                               "UPDATE photos SET offline = 1, rating = 4 WHERE id = ?1", {id}));
  EXPECT_EQ(reg(photos / "a.jpg", 200), id);
  EXPECT_EQ(row_of(catalog::lock(), db(), id),
            p + "|" + fp(photos / "a.jpg") + "|0|100|200|4||0|0");
}

TEST_F(Statements, ReplacedContentsResetTheRowThenTakeAMatchingSidecar) {
  put(photos / "a.jpg", "aaaa");
  const auto id = reg(photos / "a.jpg", 100);
  // The thumbnail and the marks below exist only to be lost: once the contents change they
  // describe a picture that is no longer there.
  ASSERT_TRUE(catalog::store_thumbnail(catalog::lock(), db(), photos / "a.jpg",
                                       std::vector<std::uint8_t>{1, 2}, 2, 1));
  ASSERT_TRUE(catalog::execute(catalog::lock(), db(),
                               "UPDATE photos SET rating = 4, label = 'red' WHERE id = ?1", {id}));
  put(photos / "a.jpg", "bbbbb");
  const std::string f = fp(photos / "a.jpg");
  // The sidecar names the new contents: a rating of 9 is kept as 5.
  const std::string side = develop_text::write_document(settings(f, 1.5f, 9, "blue"), "a.jpg", 1);
  put(develop_text::sidecar_path(photos / "a.jpg"), side);
  EXPECT_EQ(reg(photos / "a.jpg", 300), id);
  // Nothing of the old row but its id and path is left: added restarts at 300 along with opened,
  // and the marks and settings are the sidecar's.
  EXPECT_EQ(row_of(catalog::lock(), db(), id),
            (photos / "a.jpg").string() + "|" + f + "|0|300|300|5|blue|1|0");
  EXPECT_EQ(one(catalog::lock(), db(), "SELECT thumb_at FROM photos"), "0");
}

TEST_F(Statements, AMovedFileKeepsItsRowAndACopyGetsItsOwn) {
  put(photos / "a.jpg", "aaaa");
  const auto id = reg(photos / "a.jpg", 100);
  ASSERT_TRUE(
      catalog::execute(catalog::lock(), db(), "UPDATE photos SET rating = 2 WHERE id = ?1", {id}));
  // Copy: both files exist, so the copy is a photo of its own.
  put(photos / "copy.jpg", "aaaa");
  // Equal contents alone must not merge rows; the rating of 0 shows that the copy did not inherit
  // the original's 2.
  const auto copy = reg(photos / "copy.jpg", 150);
  EXPECT_NE(copy, id);
  EXPECT_EQ(row_of(catalog::lock(), db(), copy),
            (photos / "copy.jpg").string() + "|" + fp(photos / "a.jpg") + "|0|150|150|0||0|0");
  // Move: the old path is gone, so its row follows the file; the sidecar is not read.
  fs::create_directories(photos / "moved");
  // Two rows now share this fingerprint, and only the one whose path no longer exists may follow
  // the file. The sidecar written next offers rating 5 and label "x", so the 2 and the empty label
  // expected below prove that the row's own marks won.
  fs::rename(photos / "a.jpg", photos / "moved/b.jpg");
  put(develop_text::sidecar_path(photos / "moved/b.jpg"),
      develop_text::write_header_only(settings(fp(photos / "moved/b.jpg"), 0, 5, "x"), "b.jpg", 1));
  EXPECT_EQ(reg(photos / "moved/b.jpg", 200), id);
  EXPECT_EQ(
      row_of(catalog::lock(), db(), id),
      (photos / "moved/b.jpg").string() + "|" + fp(photos / "moved/b.jpg") + "|0|100|200|2||0|0");
  EXPECT_EQ(one(catalog::lock(), db(), "SELECT count(*) FROM photos"), "2");
}

TEST_F(Statements, ASidecarWithoutSettingsGivesOnlyItsMarks) {
  put(photos / "a.jpg", "aaaa");
  const std::string f = fp(photos / "a.jpg");
  put(develop_text::sidecar_path(photos / "a.jpg"),
      develop_text::write_header_only(settings(f, 0, 3, "green"), "a.jpg", 1));
  const auto id = reg(photos / "a.jpg", 100);
  EXPECT_EQ(row_of(catalog::lock(), db(), id),
            (photos / "a.jpg").string() + "|" + f + "|0|100|100|3|green|0|0");
  // Another file's sidecar is not taken.
  put(photos / "b.jpg", "bbbb");
  // The fingerprint inside the sidecar belongs to other contents, so neither its settings nor its
  // rating of 4 may reach the row, although its name fits b.jpg.
  put(develop_text::sidecar_path(photos / "b.jpg"),
      develop_text::write_document(settings("1 0000000000000000", 1, 4, "red"), "b.jpg", 1));
  const auto b = reg(photos / "b.jpg", 100);
  {
    // One named token serves both reads. Two lock() temporaries in a single expression would both
    // live to its end, the second being requested while the first is held. The last seven
    // characters are rating, label, develop and thumbnail.
    const catalog::Locked locked = catalog::lock();
    EXPECT_EQ(row_of(locked, db(), b).substr(row_of(locked, db(), b).size() - 7), "|0||0|0");
  }
}

// Such photos were refused, so a folder of them stayed out of the library.
TEST_F(Statements, NonUtf8PathsAreKeptAsTheirBytes) {
  // Byte 0xE9 starts a three-byte sequence in UTF-8 and the dot cannot continue it, so this name
  // is not valid text.
  const fs::path odd = photos / "caf\xE9.jpg";
  put(odd, "aaaa");
  auto r = catalog::register_photo(catalog::lock(), db(), odd, fp(odd), 1);
  ASSERT_TRUE(r.has_value()) << r.error().debug();
  EXPECT_EQ(one(catalog::lock(), db(), "SELECT path FROM photos"), odd.string());
  // Shown (in the log, in a sidecar's name line) with U+FFFD for the bad byte.
  EXPECT_EQ(catalog::file_name_text(odd), "caf\xEF\xBF\xBD.jpg");
  EXPECT_EQ(catalog::path_text(odd), (photos / "caf\xEF\xBF\xBD.jpg").string());
  // The same path finds the same row again.
  auto again = catalog::register_photo(catalog::lock(), db(), odd, fp(odd), 2);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *r);
}

TEST_F(Statements, StoringDevelopKeepsTheRowsMarksAndAlwaysBumps) {
  put(photos / "a.jpg", "aaaa");
  const std::string f = fp(photos / "a.jpg");
  const auto id = reg(photos / "a.jpg", 100);
  ASSERT_TRUE(catalog::execute(catalog::lock(), db(),
                               "UPDATE photos SET rating = 7, label = 'red' WHERE id = ?1", {id}));
  // Read after the registration and the hand-made update, so the difference counts only the store
  // that follows.
  auto before = catalog::REVISION.load();
  // The document brings rating 1 and "blue", but the stored text takes the row's marks: 7 is
  // written as 5 and the label stays "red". The rating column itself keeps its 7.
  ASSERT_TRUE(catalog::store_develop(catalog::lock(), db(), photos / "a.jpg",
                                     settings(f, 0.5f, 1, "blue"), 500));
  EXPECT_EQ(catalog::REVISION.load(), before + 1);
  const auto text = one(catalog::lock(), db(), "SELECT develop FROM photos");
  const auto doc = develop_text::parse(text);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->rating, 5);
  EXPECT_EQ(doc->label, "red");
  EXPECT_FLOAT_EQ(doc->develop.exposure, 0.5f);
  EXPECT_NE(text.find("file=a.jpg"), std::string::npos);
  EXPECT_EQ(one(catalog::lock(), db(), "SELECT rating || label FROM photos"), "7red");

  before = catalog::REVISION.load();
  const auto unknown = catalog::store_develop(catalog::lock(), db(), photos / "unknown.jpg",
                                              settings(f, 1, 1, ""), 500);
  // The first check is that the call succeeded, the second is its answer. The revision rises even
  // when the answer is false.
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);  // nothing kept for a photo that is not listed
  EXPECT_EQ(catalog::REVISION.load(), before + 1);
  EXPECT_EQ(one(catalog::lock(), db(), "SELECT count(*) FROM photos WHERE develop IS NOT NULL"),
            "1");
}

TEST_F(Statements, DevelopByFingerprintTakesTheLatestOpenedCopyWithSettings) {
  put(photos / "a.jpg", "aaaa");
  put(photos / "b.jpg", "aaaa");
  put(photos / "c.jpg", "aaaa");
  const std::string f = fp(photos / "a.jpg");
  reg(photos / "a.jpg", 100);
  reg(photos / "b.jpg", 300);
  reg(photos / "c.jpg", 400);  // newest, but without settings
  ASSERT_TRUE(
      catalog::store_develop(catalog::lock(), db(), photos / "a.jpg", settings(f, 1, 0, ""), 1));
  ASSERT_TRUE(
      catalog::store_develop(catalog::lock(), db(), photos / "b.jpg", settings(f, 2, 0, ""), 1));
  // The marks change after the settings were stored with rating 0, so the 3 and "l" found below
  // must come from the row's columns and not from the stored text. The view points into a
  // temporary path that lives until execute has returned.
  ASSERT_TRUE(catalog::execute(catalog::lock(), db(),
                               "UPDATE photos SET rating = 3, label = 'l' WHERE path = ?1",
                               {std::string_view((photos / "b.jpg").native())}));
  auto doc = catalog::develop_by_fingerprint(catalog::lock(), db(), f);
  ASSERT_TRUE(doc.has_value());
  ASSERT_TRUE(doc->has_value());
  EXPECT_FLOAT_EQ((*doc)->develop.exposure, 2.0f);
  EXPECT_EQ((*doc)->rating, 3);
  EXPECT_EQ((*doc)->label, "l");
  EXPECT_FALSE(catalog::develop_by_fingerprint(catalog::lock(), db(), "9 0")->has_value());
  // Text that no longer parses is no settings.
  ASSERT_TRUE(catalog::execute(catalog::lock(), db(), "UPDATE photos SET develop = 'junk'", {}));
  EXPECT_FALSE(catalog::develop_by_fingerprint(catalog::lock(), db(), f)->has_value());
}

TEST_F(Statements, PathByFingerprintFindsTheFileWhereItIsNow) {
  put(photos / "a.jpg", "aaaa");
  put(photos / "b.jpg", "aaaa");
  const std::string f = fp(photos / "a.jpg");
  reg(photos / "a.jpg", 100);
  reg(photos / "b.jpg", 200);
  std::optional<fs::path> found;
  {
    // The lock is the function's own.
    found = catalog::path_by_fingerprint(f, std::nullopt);
  }
  EXPECT_EQ(found, photos / "b.jpg");
  put(photos / "b.jpg", "other contents");  // the newest path holds something else now
  // The row of b.jpg still carries the old fingerprint, so the file has to be read again before
  // its path is given out; the search then falls back to the older row.
  EXPECT_EQ(catalog::path_by_fingerprint(f, std::nullopt), photos / "a.jpg");
  put(photos / "hint.jpg", "aaaa");
  // The hint was never registered: matching contents are enough, and it wins over the listed
  // a.jpg. With a fingerprint it does not match, the hint is dropped.
  EXPECT_EQ(catalog::path_by_fingerprint(f, photos / "hint.jpg"), photos / "hint.jpg");
  EXPECT_EQ(catalog::path_by_fingerprint("1 0", photos / "hint.jpg"), std::nullopt);
}

TEST_F(Statements, ThumbnailStampsRiseOnEveryWrite) {
  put(photos / "a.jpg", "aaaa");
  reg(photos / "a.jpg", 100);
  const std::vector<std::uint8_t> jpeg{0xFF, 0xD8, 0xFF};
  const auto before = catalog::REVISION.load();
  auto t1 = catalog::store_thumbnail(catalog::lock(), db(), photos / "a.jpg", jpeg, 384, 256);
  auto t2 = catalog::store_thumbnail(catalog::lock(), db(), photos / "a.jpg", jpeg, 384, 256);
  ASSERT_TRUE(t1 && t2);
  EXPECT_GE(*t1, catalog::now_seconds() - 5);
  // Both writes usually fall within one second, where the bare clock would give the same stamp
  // twice; the second must still be one higher.
  EXPECT_EQ(*t2, *t1 + 1);
  EXPECT_EQ(one(catalog::lock(), db(),
                "SELECT thumb_w || 'x' || thumb_h || ' ' || length(thumb) FROM photos"),
            "384x256 3");
  // An unlisted photo gets stamp 0 but still counts as a write to the revision, hence three steps
  // for three calls.
  EXPECT_EQ(catalog::store_thumbnail(catalog::lock(), db(), photos / "none.jpg", jpeg, 1, 1), 0);
  EXPECT_EQ(catalog::REVISION.load(), before + 3);
}

TEST_F(Statements, ReadersFailOnAColumnOfAnotherType) {
  ASSERT_TRUE(catalog::execute(
      catalog::lock(), db(),
      "INSERT INTO photos (path, fingerprint, added, opened) VALUES ('/a', 'f', 1, 1)", {}));
  ASSERT_TRUE(catalog::execute(
      catalog::lock(), db(),
      "INSERT INTO photos (path, fingerprint, added, opened) VALUES ('/b', 'f', 1, 1)", {}));
  auto st = catalog::Statement::prepare(catalog::lock(), db(),
                                        "SELECT id, path, fingerprint FROM photos");
  auto rows = catalog::read_id_path_fingerprint_row(*st);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[1], (catalog::IdPathFingerprint{2, "/b", "f"}));
  // The columns are swapped, so a path stands where the id belongs. SQLite by itself would turn
  // that text into the number 0; the reader has to fail instead.
  auto bad = catalog::Statement::prepare(catalog::lock(), db(), "SELECT path, id FROM photos");
  EXPECT_FALSE(catalog::read_id_text_rows(*bad).has_value());
  auto texts = catalog::Statement::prepare(catalog::lock(), db(),
                                           "SELECT path FROM photos ORDER BY id DESC");
  EXPECT_EQ(catalog::read_text_rows(*texts).value(), (std::vector<std::string>{"/b", "/a"}));
}

}  // namespace
