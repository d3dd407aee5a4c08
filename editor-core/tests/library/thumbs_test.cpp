/*
 * Checks the queue that hands thumbnail work to background threads, and the loops that drain it. A
 * request is stamped with the current generation; take hands out the newest and marks its key as
 * in flight until finish, and close releases waiting threads. The loops read or make a thumbnail
 * for each key and pass the answer to a callback, whose false return ends them. Later tests run
 * the real thread functions over a reply channel and read stored thumbnails from the catalogue.
 */
#include "library/thumbs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "catalog/statements.hpp"
#include "catalog/thumb.hpp"
#include "catalog_helpers.hpp"
#include "io/decode.hpp"
#include "io/encode.hpp"

namespace {

using LoadQueue = library::ThumbQueue<std::int64_t, library::LoadRequest>;
using MakeQueue = library::ThumbQueue<std::int64_t, library::MakeRequest>;

std::vector<std::uint8_t> jpeg_of(std::uint64_t w, std::uint64_t h, std::uint8_t r, std::uint8_t g,
                                  std::uint8_t b) {
  io::Packed p;
  p.width = w;
  p.height = h;
  p.samples = 3;
  for (std::uint64_t i = 0; i < w * h; ++i) p.bytes.insert(p.bytes.end(), {r, g, b});
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(io::encode_jpeg(p, 82, {}, out).has_value());
  return out;
}

// Half the cores, rounded down and kept within 1 to 3: 5 gives 2, 1 gives 1 and 64 gives 3. An
// unknown count gives 2, whereas a reported count of 0 is taken as a number and gives 1.
TEST(ThumbMakeThreads, HalfTheCoresBetweenOneAndThree) {
  const struct {
    std::optional<unsigned> cores;
    unsigned threads;
  } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {8, 3}, {64, 3}, {std::nullopt, 2},
               {0, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(library::thumb_make_threads(c.cores), c.threads) << c.cores.value_or(99);
}

TEST(ThumbQueue, LargestPriorityFirstAndStaleRequestsDropped) {
  LoadQueue q;
  q.next_generation();  // 1
  q.request(10, {});
  q.request(11, {});
  q.next_generation();  // 2
  q.request(12, {});
  // Asking again leaves a single entry with the newer stamp, so 10 now ranks level with 12 and
  // ahead of 11.
  q.request(10, {});  // drawn again: re-stamped
  auto first = q.take();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->second.priority, 2u);
  // Both carry stamp 2, and the order between equals is not fixed.
  EXPECT_TRUE(first->first == 10 || first->first == 12);
  // A key being worked on is not asked for again.
  q.request(first->first, {});
  EXPECT_FALSE(q.wanted.contains(first->first));
  // Until this call the key stays in flight and new requests for it are ignored.
  q.finish(first->first);
  // Two more frames without drawing 11 (priority 1): 1 + 2 < 4 drops it.
  q.next_generation();
  // At generation 3 the sum 1 + 2 is not below 3, so the request is still kept.
  EXPECT_TRUE(q.wanted.contains(11));
  q.next_generation();
  EXPECT_FALSE(q.wanted.contains(11));
  // What remains is the one of 10 and 12 that was not taken: 2 + 2 is not below 4.
  EXPECT_EQ(q.wanted.size(), 1u);
}

TEST(ThumbQueue, ClosingEndsAWaitingThread) {
  LoadQueue q;
  std::atomic<bool> ended = false;
  std::thread t([&] {
    EXPECT_FALSE(q.take().has_value());
    ended = true;
  });
  // The thread may already be waiting or may not have reached take yet. Closing has to end it in
  // both cases, or the join below would hang.
  q.close();
  t.join();
  EXPECT_TRUE(ended);
}

// A black picture is a result of its own, apart from Missing, which covers an absent blob, an
// empty one and bytes that do not decode.
TEST(ThumbLoad, PictureBlackOrMissing) {
  const auto colour = jpeg_of(3, 2, 200, 10, 30);
  const auto one_black = jpeg_of(1, 1, 0, 0, 0);
  const struct {
    std::optional<std::vector<std::uint8_t>> blob;
    library::LoadedKind kind;
  } cases[] = {
      {colour, library::LoadedKind::Picture},
      {one_black, library::LoadedKind::Black},
      {std::nullopt, library::LoadedKind::Missing},
      {std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 1, 2, 3}, library::LoadedKind::Missing},
      {std::vector<std::uint8_t>{}, library::LoadedKind::Missing},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(library::loaded_from(cases[i].blob).kind, cases[i].kind) << i;
  const auto got = library::loaded_from(colour);
  EXPECT_EQ(got.pixels.width, 3u);
  EXPECT_EQ(got.pixels.height, 2u);
  // 3 x 2 pixels with four bytes each; JPEG has no alpha, so the fourth is filled with 255.
  ASSERT_EQ(got.pixels.rgba.size(), 24u);
  // JPEG is lossy even for a flat colour, so the red value is only compared within 8 steps.
  EXPECT_NEAR(got.pixels.rgba[0], 200, 8);
  EXPECT_EQ(got.pixels.rgba[3], 255);
}

TEST(ThumbLoad, LoopAnswersEveryRequestAndEndsWithTheReceiver) {
  LoadQueue q;
  q.next_generation();
  for (std::int64_t id = 1; id <= 3; ++id) q.request(id, {});
  std::vector<std::int64_t> order;
  std::vector<library::LoadedKind> kinds;
  int repaints = 0;
  const auto colour = jpeg_of(2, 2, 90, 90, 90);
  // Runs on the test's own thread and returns once the answer callback reports that nobody
  // receives any more.
  library::thumb_load_loop(
      q,
      [&](std::int64_t id) -> std::optional<std::vector<std::uint8_t>> {
        // The queue's lock is free while the catalogue is read.
        EXPECT_TRUE(q.lock.try_lock());
        q.lock.unlock();
        if (id == 2) return std::nullopt;
        return colour;
      },
      [&](std::int64_t id, library::Loaded l) {
        order.push_back(id);
        kinds.push_back(l.kind);
        return order.size() < 3;  // the third answer finds no receiver
      },
      [&] { ++repaints; });
  EXPECT_EQ(order.size(), 3u);
  // The refused third answer causes no repaint, so three answers give two.
  EXPECT_EQ(repaints, 2);
  // Even the key whose answer was refused is marked finished before the loop ends.
  EXPECT_TRUE(q.in_flight.empty());
  // All three requests share one stamp, so their order is open and each kind is checked through
  // its id.
  for (std::size_t i = 0; i < order.size(); ++i)
    EXPECT_EQ(kinds[i],
              order[i] == 2 ? library::LoadedKind::Missing : library::LoadedKind::Picture);
}

TEST(ThumbMake, ThreadsShareTheQueueAndNewestRequestsGoFirst) {
  MakeQueue q;
  q.next_generation();
  for (std::int64_t id = 1; id <= 5; ++id) q.request(id, {"/p/" + std::to_string(id) + ".jpg", 0});
  // The answer callback runs on either maker thread, so the list needs its own lock.
  std::mutex m;
  std::vector<std::pair<std::int64_t, std::uint64_t>> made;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      // For 3.jpg the making function returns 0, and the loop still has to pass that answer on, or
      // the request would stay open without a reply.
      library::thumb_make_loop(
          q, [](const std::string& path) { return path == "/p/3.jpg" ? 0u : 100u; },
          [&](std::int64_t id, std::uint64_t stamp) {
            std::lock_guard g(m);
            made.emplace_back(id, stamp);
            return true;
          },
          {});
    });
  // Waits for all five answers with a generous deadline, then lets the threads go.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard g(m);
      // When the deadline passes, the loop just stops; the size check after the joins then reports
      // the failure.
      if (made.size() == 5 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The answer callback keeps returning true, so the makers end only once the queue is closed.
  // This has to come before the joins.
  q.close();
  for (auto& t : threads) t.join();
  ASSERT_EQ(made.size(), 5u);
  for (const auto& [id, stamp] : made) EXPECT_EQ(stamp, id == 3 ? 0u : 100u);
}

TEST(ThumbMake, OneThreadTakesTheNewestFirst) {
  MakeQueue q;
  // Three frames: the first frame's request is still within two generations.
  for (std::int64_t id = 1; id <= 3; ++id) {
    // The ids get stamps 1, 2 and 3. At generation 3 the oldest just survives, since 1 + 2 is not
    // below 3.
    q.next_generation();
    q.request(id, {"p", 0});
  }
  std::vector<std::int64_t> order;
  library::thumb_make_loop(
      q, [](const std::string&) { return 1u; },
      [&](std::int64_t id, std::uint64_t) {
        order.push_back(id);
        return order.size() < 3;
      },
      {});
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 2, 1}));
}

}  // namespace

namespace {

TEST(ThumbThreads, RepliesOnTheLibraryChannel) {
  auto load = std::make_shared<library::LoadQueue>();
  auto make = std::make_shared<library::MakeQueue>();
  auto [tx, rx] = chan::make<library::LibraryReply>();
  load->next_generation();
  make->next_generation();
  // No catalogue open: the stored thumbnail is missing.
  load->request({7, 3}, {});
  make->request(9, {"/p/a.jpg", 0});
  std::atomic<int> repaints = 0;
  std::atomic<std::uint64_t> budget = 0;
  std::thread loader(library::thumb_load_thread, load, tx, [&] { ++repaints; });
  // Three makers decode within a quarter of the budget each.
  std::thread maker(
      library::thumb_make_thread, make, tx, [&] { ++repaints; },
      [&](const std::string& path) -> std::uint64_t {
        // Noted inside the making function because the reduced budget applies there, on the
        // maker's thread.
        budget = io::decode_budget();
        return path.size();
      },
      3u);
  // Drops the test's own sender, so the threads hold the only ones left.
  tx.reset();
  std::vector<library::LibraryReply> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (got.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    auto r = rx.try_recv();
    if (r.status == chan::Status::Message)
      got.push_back(std::move(*r.value));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  load->close();
  make->close();
  loader.join();
  maker.join();
  ASSERT_EQ(got.size(), 2u);
  // The replies come from two threads and may arrive in either order, so each is recognised by its
  // type.
  bool missing = false, made = false;
  for (const auto& r : got) {
    if (const auto* m = std::get_if<library::NoThumbnailReply>(&r))
      missing = m->key == library::ThumbKey{7, 3};
    // The making function returned the path's length as the stamp, and "/p/a.jpg" has 8
    // characters.
    if (const auto* m = std::get_if<library::ThumbnailMadeReply>(&r))
      made = m->id == 9 && m->thumb_at == 8;
  }
  EXPECT_TRUE(missing);
  EXPECT_TRUE(made);
  // One repaint per reply; both threads have been joined, so the count is final.
  EXPECT_EQ(repaints, 2);
  // Three makers divide by four, so one share stays unused by them. The budget read here, on the
  // test's thread, is still the whole one.
  EXPECT_EQ(budget, io::decode_budget() / 4);
}

TEST(StoredThumbnail, ReadsTheRowsBlobUnderTheLock) {
  // No catalogue open: nothing.
  EXPECT_FALSE(library::read_stored_thumbnail(1).has_value());
  cattest::Installed cat;
  const auto photo = cat.dir / "a.jpg";
  cattest::put(photo, "abcd");
  auto id = catalog::register_photo(catalog::lock(), cat.db(), photo, "4 0123456789abcdef", 100);
  ASSERT_TRUE(id.has_value());
  // A row without a thumbnail, and a missing row.
  EXPECT_FALSE(library::read_stored_thumbnail(*id).has_value());
  // Only one photo is registered, so the next id has no row.
  EXPECT_FALSE(library::read_stored_thumbnail(*id + 1).has_value());
  std::vector<std::uint8_t> rgb(16 * 8 * 3, 120);
  const auto t = catalog::encode_thumbnail(rgb, 16, 8);
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE(catalog::store_thumbnail(catalog::lock(), cat.db(), photo, t->jpeg, 16, 8));
  const auto blob = library::read_stored_thumbnail(*id);
  ASSERT_TRUE(blob.has_value());
  // The thumbnail is stored by path and read by id, and its bytes must come back unchanged, not
  // encoded again.
  EXPECT_EQ(*blob, t->jpeg);
  const auto loaded = library::loaded_from(blob);
  EXPECT_EQ(loaded.kind, library::LoadedKind::Picture);
  EXPECT_EQ(loaded.pixels.width, 16u);
  // A value of another type in the column gives nothing.
  ASSERT_TRUE(catalog::execute(catalog::lock(), cat.db(),
                               "UPDATE photos SET thumb = 'text' WHERE id = ?1", {*id}));
  EXPECT_FALSE(library::read_stored_thumbnail(*id).has_value());
}

}  // namespace
