/*
 * Tests the catalogue worker at two levels: its functions called directly, and its request loop
 * fed through channels. The fixture puts a new catalogue file into the process-wide slot, and
 * every helper takes the catalogue lock for its own short block. Direct tests compare table
 * contents, sidecars and the step in catalog::REVISION. Loop tests queue requests, read replies
 * from a second channel and count repaint calls. The loop ends when the request senders are gone
 * or when nobody can receive its replies.
 */
#include "library/worker.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "catalog_helpers.hpp"
#include "io/sidecar.hpp"

namespace catalog_worker_test {

namespace fs = std::filesystem;

// A fresh catalogue installed as the process-wide one for each test, removed afterwards.
class WorkerTest : public testing::Test {
 protected:
  // The file is opened before the lock is taken; the lock covers only the move into the shared
  // slot.
  void SetUp() override {
    auto opened = catalog::Catalog::open(dir_ / "catalog.sqlite");
    ASSERT_TRUE(opened) << opened.error().debug();
    const catalog::Locked locked = catalog::lock();
    locked.catalog().emplace(std::move(*opened));
  }
  void TearDown() override { close(); }

  // Leaves the slot empty. Some tests call it midway to get a closed catalogue, and TearDown may
  // then safely call it again, since resetting an empty slot does nothing.
  static void close() {
    const catalog::Locked locked = catalog::lock();
    locked.catalog().reset();
  }
  // Needs an open catalogue, so it must not be called after close(). A failed ASSERT leaves only
  // this helper, not the test.
  static void sql(const std::string& text) {
    const catalog::Locked locked = catalog::lock();
    auto r = locked.catalog()->exec(locked, text);
    ASSERT_TRUE(r) << r.error().debug() << " in " << text;
  }
  // Returns (id, rating) pairs in id order. A failing step ends the loop just as the last row
  // does, so an error shows up as a shorter list.
  static std::vector<std::pair<std::int64_t, std::int64_t>> ratings() {
    const catalog::Locked locked = catalog::lock();
    auto s = catalog::Statement::prepare(locked, *locked.catalog(),
                                         "SELECT id, rating FROM photos ORDER BY id");
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    while (s && s->step().value_or(false)) out.emplace_back(*s->integer(0), *s->integer(1));
    return out;
  }
  // In id order like ratings(), so entry i of both belongs to the same row.
  static std::vector<std::string> labels() {
    const catalog::Locked locked = catalog::lock();
    auto s = catalog::Statement::prepare(locked, *locked.catalog(),
                                         "SELECT label FROM photos ORDER BY id");
    std::vector<std::string> out;
    while (s && s->step().value_or(false)) out.push_back(*s->text(0));
    return out;
  }
  // Builds the path only. Most tests never create the photo, as marks need just its path.
  fs::path photo(const std::string& name) const { return dir_.path / name; }

  // Destroyed after TearDown has run, so the catalogue is closed before its directory goes.
  scratch::Dir dir_{"catalog-worker"};
};

TEST_F(WorkerTest, ListConvertsEachColumnAndOrdersNewestFirst) {
  // Values out of range are pulled in: rating 9 becomes 5 and -2 becomes 0, added -5 becomes 0,
  // and offline 7 counts as true. Any develop text gives has_develop. Row 1 has a thumbnail time
  // but no thumbnail, so its time is read as 0.
  sql("INSERT INTO photos (id, path, fingerprint, offline, added, opened, rating, label, develop,"
      " thumb, thumb_at) VALUES"
      " (1, '/a.cr2', '1 a', 0, 100, 50, 9, 'red', 'x', NULL, 1700000000),"
      " (2, '/b.cr2', '2 b', 7, -5, 50, -2, '', NULL, x'00', 0),"
      " (3, '/c.cr2', '3 c', 0, 10, 60, 3, 'blue', NULL, x'ffd8', 1700000001)");
  auto list = library::list_entries();
  ASSERT_TRUE(list) << list.error().debug();
  // Order is by opened, newest first. Rows 1 and 2 tie at 50 and the higher id goes first,
  // although row 1 has the later added time.
  const std::vector<library::LibraryEntry> expected{
      {3, "/c.cr2", "3 c", false, 10, 60, 3, "blue", false, 1700000001},
      {2, "/b.cr2", "2 b", true, 0, 50, 0, "", false, 0},
      {1, "/a.cr2", "1 a", false, 100, 50, 5, "red", true, 0},
  };
  EXPECT_EQ(*list, expected);
}

// A record read into again holds only the new rows: what the last list left is dropped.
TEST_F(WorkerTest, RowsReadAgainIntoOneRecordReplaceTheLastOnes) {
  sql("INSERT INTO photos (id, path, fingerprint, added, opened, label) VALUES"
      " (1, '/a.cr2', '1 a', 1, 2, 'red'), (2, '/b.cr2', '1 b', 1, 1, '')");
  library::ListedRows rows;
  // Only the raw read happens under the lock; entries_from_rows turns the record into entries
  // afterwards without it.
  const auto read = [&] {
    const catalog::Locked locked = catalog::lock();
    EXPECT_TRUE(library::read_list_rows(locked, *locked.catalog(), rows));
  };
  read();
  // If the second read appended to the record, the list would hold four entries instead of two.
  read();
  auto twice = library::entries_from_rows(rows);
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, *library::list_entries());
  ASSERT_EQ(twice->size(), 2u);
  EXPECT_EQ(twice->front().label, "red");
  sql("DELETE FROM photos WHERE id = 1");
  read();
  auto after = library::entries_from_rows(rows);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().path, "/b.cr2");
  EXPECT_EQ(after->front().label, "");
}

TEST_F(WorkerTest, AWronglyTypedColumnFailsTheWholeList) {
  // A foreign tool's value that is no text (a number would be turned into text by the column's
  // affinity; a blob is kept as it is).
  sql("INSERT INTO photos (path, fingerprint, added, opened, label) VALUES"
      " ('/a', '1 a', 1, 2, 'red'), ('/b', '1 b', 1, 1, x'2a')");
  // The first row is sound, but one unreadable row fails the whole list instead of being left out
  // silently.
  auto list = library::list_entries();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind, catalog::CatalogError::Kind::Db);
  close();
  // With no catalogue open the call returns the closed error; it does not return an empty list.
  EXPECT_EQ(library::list_entries().error(), catalog::CatalogError::closed());
}

TEST_F(WorkerTest, SetMarksWritesSidecarsThenOneTransaction) {
  sql("INSERT INTO photos (path, fingerprint, added, opened, rating, label) VALUES"
      " ('" +
      photo("a.nef").string() +
      "', '1 a', 1, 1, 1, 'red'),"
      " ('" +
      photo("b.nef").string() + "', '1 b', 1, 1, 2, 'blue')");
  // The third photo has no row in the catalogue. It is passed over and the request still succeeds.
  const std::vector<library::SelectedPhoto> both{{photo("a.nef").string(), "1 a", 1},
                                                 {photo("b.nef").string(), "1 b", 2},
                                                 {photo("gone.nef").string(), "1 c", 9}};
  // The cases run in order on the same rows, so each expectation builds on the last. Rating 9 is
  // stored as 5 and the labels stay. "green" leaves the ratings alone because set_rating is false.
  // The empty label clears both labels while the rating becomes 2. The last request changes
  // nothing.
  const struct {
    std::optional<std::string> label;
    bool set_rating;
    std::uint8_t rating;
    std::vector<std::pair<std::int64_t, std::int64_t>> ratings;
    std::vector<std::string> labels;
  } cases[] = {
      {std::nullopt, true, 9, {{1, 5}, {2, 5}}, {"red", "blue"}},
      {"green", false, 0, {{1, 5}, {2, 5}}, {"green", "green"}},
      {"", true, 2, {{1, 2}, {2, 2}}, {"", ""}},
      {std::nullopt, false, 0, {{1, 2}, {2, 2}}, {"", ""}},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = catalog::REVISION.load();
    ASSERT_TRUE(library::set_marks({both, c.label, c.set_rating, c.rating}));
    // Even a request that changes nothing commits and moves the revision by one.
    EXPECT_EQ(catalog::REVISION.load(), before + 1);
    EXPECT_EQ(ratings(), c.ratings);
    EXPECT_EQ(labels(), c.labels);
  }
  // The sidecars took the marks too (the last request left rating 2 and no label).
  auto side = develop_text::read_sidecar(photo("a.nef"));
  ASSERT_TRUE(side);
  EXPECT_EQ(side->rating, 2);
  EXPECT_EQ(side->fingerprint, "1 a");
}

// Marks the catalogue could not keep used to stay in the sidecars, which then disagreed with
// what the library lists.
TEST_F(WorkerTest, MarksTheCatalogueCannotTakeReachNoSidecar) {
  close();
  const std::uint64_t before = catalog::REVISION.load();
  // The closed catalogue is noticed before anything is written: the revision stays put and no
  // sidecar file appears.
  auto r = library::set_marks({{{photo("a.nef").string(), "1 a", 1}}, "red", true, 4});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), catalog::CatalogError::closed());
  EXPECT_EQ(catalog::REVISION.load(), before);
  EXPECT_FALSE(fs::exists(develop_text::sidecar_path(photo("a.nef"))));
}

// Another program holding the catalogue's write lock (as a sync tool does for many seconds).
struct OtherWriter {
  sqlite3* db = nullptr;
  explicit OtherWriter(const fs::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // IMMEDIATE takes the write lock at once; a plain BEGIN would wait for the first write and
    // block nobody.
    EXPECT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  // May be called twice: db is null after the first call, and closing a null handle does nothing.
  // The destructor relies on this when a test has already released the lock.
  void release() {
    if (db) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    db = nullptr;
  }
  ~OtherWriter() { release(); }
};

TEST_F(WorkerTest, ABusyCatalogueIsTriedAgainThenTheBrowserIsTold) {
  sql("INSERT INTO photos (path, fingerprint, added, opened, rating) VALUES ('" +
      photo("a.nef").string() + "', '1 a', 1, 1, 1)");
  const library::SetMarksRequest marks{{{photo("a.nef").string(), "1 a", 1}}, "red", true, 4};
  {
    // Let go during the wait between the attempts: the marks are kept.
    OtherWriter other(dir_ / "catalog.sqlite");
    std::thread letting_go([&other] {
      // One and a half timeouts: the first attempt has run out by then, and a later one still
      // finds the lock free.
      std::this_thread::sleep_for(std::chrono::milliseconds(catalog::BUSY_TIMEOUT_MS * 3 / 2));
      other.release();
    });
    const auto r = library::set_marks(marks);
    // Joined before any ASSERT, because an early return with a joinable thread would terminate the
    // program.
    letting_go.join();
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(ratings(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}}));
    const auto side = develop_text::read_sidecar(photo("a.nef"));
    ASSERT_TRUE(side);
    EXPECT_EQ(side->rating, 4);
  }
  // Held through every attempt: the browser is told, and the sidecar keeps the stored marks.
  OtherWriter other(dir_ / "catalog.sqlite");
  auto [requests, request_rx] = chan::make<library::LibraryRequest>();
  auto [reply_tx, replies] = chan::make<library::LibraryReply>();
  auto progress = std::make_shared<library::LibraryProgress>();
  // Empties the log of anything the first half wrote, so that only the loop's own line is counted.
  cattest::catch_log();
  (void)cattest::take_log();
  requests.send(library::SetMarksRequest{marks.photos, "blue", true, 1});
  // With the only sender gone the loop ends after this one request, so it can run on the test's
  // own thread.
  requests.reset();
  library::chores_worker(std::move(request_rx), std::move(reply_tx), {}, progress);
  auto got = replies.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  const auto* lost = std::get_if<library::MarksNotKeptReply>(&*got.value);
  ASSERT_TRUE(lost);
  // Tells the browser that another writer held the lock, as opposed to some other failure.
  EXPECT_TRUE(lost->busy);
  const auto log = cattest::take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("marks not kept: Db(", 0), 0u) << log[0];
  other.release();
  // Still the rating 4 from the first half, not the refused 1. The sidecar agrees, with rating 4
  // and label red instead of blue.
  EXPECT_EQ(ratings(), (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}}));
  const auto side = develop_text::read_sidecar(photo("a.nef"));
  ASSERT_TRUE(side);
  EXPECT_EQ(side->rating, 4);
  EXPECT_EQ(side->label, "red");
}

// Rating thousands of photos wrote every sidecar before the catalogue saw one mark, so the
// list asked for meanwhile waited half a minute.
TEST_F(WorkerTest, MarksReachTheCatalogueBeforeTheirSidecars) {
  constexpr int N = 300;
  std::string values;
  std::vector<library::SelectedPhoto> photos;
  for (int i = 0; i < N; ++i) {
    const std::string p = photo("p" + std::to_string(i) + ".nef").string();
    // Builds one VALUES list, with a comma before every row but the first.
    values += (i ? ", ('" : "('") + p + "', '1 " + std::to_string(i) + "', 1, 1)";
    // The table was empty, so SQLite numbers the rows from 1 in insertion order and row i gets id
    // i + 1.
    photos.push_back({p, "1 " + std::to_string(i), i + 1});
  }
  sql("INSERT INTO photos (path, fingerprint, added, opened) VALUES " + values);
  auto [requests, request_rx] = chan::make<library::LibraryRequest>();
  auto [reply_tx, replies] = chan::make<library::LibraryReply>();
  auto progress = std::make_shared<library::LibraryProgress>();
  requests.send(library::SetMarksRequest{photos, std::nullopt, true, 3});
  // Queued behind the marks before the worker starts, so the loop finds the list waiting once the
  // marks are in the catalogue.
  requests.send(library::ListRequest{});
  // The loop waits in its repaint after the list until the test has looked.
  std::promise<void> looked;
  std::shared_future<void> go = looked.get_future().share();
  // Shared ownership, because the callback is copied into the thread and all copies must count
  // together.
  auto repaints = std::make_shared<std::atomic<int>>(0);
  std::thread worker(
      library::chores_worker, std::move(request_rx), std::move(reply_tx),
      [go, repaints] {
        // The first repaint follows the marks, the second the list. Blocking in the second keeps
        // the loop from starting on the sidecars while the test looks at the counters.
        if (++*repaints == 2) go.wait();
      },
      progress);
  // Waits for the first reply. Marks that were kept send none, so this has to be the list.
  auto got = replies.recv();
  ASSERT_TRUE(got);
  const auto* list = std::get_if<library::EntriesReply>(&*got);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->entries.size(), std::size_t{N});
  for (const auto& e : list->entries) EXPECT_EQ(e.rating, 3) << e.path;
  // The list came before any sidecar was written.
  EXPECT_EQ(progress->total.load(), std::uint64_t{N});
  // All 300 sidecars are still waiting and none is written, although the list already shows every
  // new rating.
  EXPECT_EQ(progress->done.load(), 0u);
  looked.set_value();
  // Closing the channel does not drop waiting sidecars: the loop writes all 300 before it returns,
  // as the checks after the join show.
  requests.reset();
  worker.join();
  EXPECT_EQ(progress->total.load(), 0u);  // none waits any more
  for (const auto& p : photos) {
    const auto side = develop_text::read_sidecar(p.path);
    ASSERT_TRUE(side) << p.path;
    EXPECT_EQ(side->rating, 3);
  }
}

TEST_F(WorkerTest, ForgetDropsRowsOnlyAndCountsEvenWhenNothingMatched) {
  std::ofstream(photo("a.nef")) << "raw";
  sql("INSERT INTO photos (path, fingerprint, added, opened) VALUES ('" + photo("a.nef").string() +
      "', '3 a', 1, 1), ('/keep', '1 k', 1, 1)");
  // The second round finds no matching row, yet it succeeds and moves the revision by one like the
  // first.
  for (int round = 0; round < 2; ++round) {
    const std::uint64_t before = catalog::REVISION.load();
    ASSERT_TRUE(library::forget({{{photo("a.nef").string(), "3 a", 1}}}));
    EXPECT_EQ(catalog::REVISION.load(), before + 1);
    auto list = library::list_entries();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().path, "/keep");
  }
  // Forgetting touches the catalogue only; the photo itself stays on disk.
  EXPECT_TRUE(fs::exists(photo("a.nef")));
}

TEST_F(WorkerTest, ChoresLoopAnswersListsOnlyAndEndsWithItsSenders) {
  sql("INSERT INTO photos (path, fingerprint, added, opened) VALUES ('/a', '1 a', 1, 1)");
  auto [requests, request_rx] = chan::make<library::LibraryRequest>();
  auto [reply_tx, replies] = chan::make<library::LibraryReply>();
  std::atomic<int> repaints{0};
  std::thread worker(
      library::chores_worker, std::move(request_rx), std::move(reply_tx),
      [&repaints] { ++repaints; }, nullptr);
  // A blob as label makes every list fail while this row exists. Nothing has been requested yet,
  // so the running worker cannot have listed without it.
  sql("INSERT INTO photos (path, fingerprint, added, opened, label) VALUES ('/b', '1 b', 1, 1, "
      "x'07')");
  cattest::catch_log();
  (void)cattest::take_log();
  requests.send(library::ListRequest{});  // fails: no reply, one log line, the loop goes on
  // Removes the unreadable row, which is why the second list succeeds.
  requests.send(library::ForgetRequest{{{"/b", "1 b", 2}}});
  requests.send(library::ListRequest{});
  requests.reset();  // the worker drains the queue, then ends
  // After the join the counter, the log and the reply channel are final and can be read without
  // waiting.
  worker.join();
  // One repaint per request, including the failed list and the forget, neither of which sends a
  // reply.
  EXPECT_EQ(repaints.load(), 3);
  const auto log = cattest::take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("catalog not read: Db(", 0), 0u) << log[0];
  auto got = replies.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  const auto* entries = std::get_if<library::EntriesReply>(&*got.value);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->entries.size(), 1u);
  // The loop has dropped its sender and nothing else is queued, so the list was the only reply.
  EXPECT_EQ(replies.try_recv().status, chan::Status::Disconnected);
}

TEST_F(WorkerTest, ChoresLoopEndsWhenTheBrowserIsGone) {
  // This sender stays alive to the end of the test, so the loop cannot be ending for want of
  // requests. The receiver is moved into an inner block and dies there, which closes the reply
  // side before the worker starts.
  auto [requests, request_rx] = chan::make<library::LibraryRequest>();
  auto [reply_tx, replies] = chan::make<library::LibraryReply>();
  { auto gone = std::move(replies); }
  std::atomic<int> repaints{0};
  std::thread worker(
      library::chores_worker, std::move(request_rx), std::move(reply_tx),
      [&repaints] { ++repaints; }, nullptr);
  requests.send(library::ListRequest{});
  worker.join();  // returns although the request channel is still open
  // The reply could not be delivered, so the loop left before its repaint.
  EXPECT_EQ(repaints.load(), 0);
}

}  // namespace catalog_worker_test
