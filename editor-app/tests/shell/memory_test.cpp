#include "shell/memory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "io/decode.hpp"
#include "raster/pool.hpp"

namespace {

// A 1024 x 512 picture whose eight tiles are all written, so none is the shared uniform tile:
// 8 x 256 x 256 x 8 bytes = 4 MiB.
document::DocumentContent four_mib() {
  document::DocumentContent c;
  c.width = 1024;
  c.height = 512;
  auto px = raster::new_rgba16(1024, 512, {0, 0, 0, 65535});
  for (std::uint64_t y = 0; y < 512; y += 256)
    for (std::uint64_t x = 0; x < 1024; x += 256)
      px.tile_mut(px.slot_of(x, y))[0] = {1, 2, 3, 65535};
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{std::move(px)};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  return c;
}

TEST(DocumentStats, SharedTilesCountOnce) {
  app::App a;
  EXPECT_EQ(memory::document_stats(a.open_documents()),
            "pixels: documents 0 MB, reduced copies 0 MB, history 0 MB (layers in 16 bits); RAW "
            "light 0 MB");
  const document::DocumentContent c = four_mib();
  for (std::uint64_t id : {1, 2}) {
    app::OpenDocument od;
    od.doc = document::make_document(id, "doc", c);  // both share the same tiles
    a.add_document(std::move(od));
  }
  a.push_history("h.test");  // a snapshot of the same tiles
  EXPECT_THAT(memory::document_stats(a.open_documents()),
              testing::MatchesRegex(
                  "pixels: documents 4 MB, reduced copies [0-9]+ MB, history 0 MB \\(layers in 16 "
                  "bits\\); RAW light 0 MB"));
  // Written in the second (inactive) tab's document only: its changed tile is its own.
  app::OpenDocument* other = a.document_at(0);
  ASSERT_TRUE(other);
  raster::Rgba16Raster& px = *other->doc.content.layers[0].pixels();
  for (std::uint64_t y = 0; y < 512; y += 256)
    for (std::uint64_t x = 0; x < 1024; x += 256)
      px.tile_mut(px.slot_of(x, y))[1] = {9, 9, 9, 65535};
  // Which use meets a shared tile first decides its column; the line's total is what is fixed:
  // the new tiles and the old ones, each once.
  unsigned documents = 0, reduced = 0, history = 0, raw = 0;
  const std::string line = memory::document_stats(a.open_documents());
  ASSERT_EQ(std::sscanf(line.c_str(),
                        "pixels: documents %u MB, reduced copies %u MB, history %u MB (layers in "
                        "16 bits); RAW light %u MB",
                        &documents, &reduced, &history, &raw),
            4)
      << line;
  EXPECT_EQ(documents + reduced + history, 8u) << line;
  EXPECT_GE(documents, 4u) << line;
}

// Freed tiles wait in the core's pool for the next raster; closing a document gives them back.
TEST(Trim, ClosingADocumentEmptiesTheTilePool) {
  app::App a;
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", four_mib());
  a.add_document(std::move(od));
  { const document::DocumentContent spare = four_mib(); }  // its own tiles go to the pool
  EXPECT_GE(raster::tile_pool_stats().held_bytes, 4u << 20);
  a.close_tab(0, true);
  EXPECT_EQ(a.tab_count(), 0u);
  // The trim runs on a thread of its own.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (raster::tile_pool_stats().held_bytes > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 0u);
}

// Nothing of the trim runs on the calling thread; a call while it runs makes it run once more.
TEST(Trim, RunsOnAThreadOfItsOwnAndOnceMoreForACallMeanwhile) {
  std::vector<std::string> names;
  std::function<void()> body;
  const memory::TrimSpawner spawn = [&](std::string name, std::function<void()> b) {
    names.push_back(std::move(name));
    body = std::move(b);
    return true;
  };
  auto pool_something = [] {
    auto r = raster::new_mask(1024, 512, 0);
    r.own_zero_tiles();  // eight tiles of their own, back to the pool when r goes
  };
  pool_something();
  const std::uint64_t held = raster::tile_pool_stats().held_bytes;
  ASSERT_GT(held, 0u);
  memory::trim(spawn);
  EXPECT_EQ(names, std::vector<std::string>{"trim"});
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, held);
  memory::trim(spawn);  // while the first has not run: no second thread
  EXPECT_EQ(names.size(), 1u);
  ASSERT_TRUE(body);
  body();
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 0u);
  // Finished: the next call starts a thread again.
  pool_something();
  memory::trim(spawn);
  EXPECT_EQ(names.size(), 2u);
  body();
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 0u);
  // A spawner that cannot start still empties the pool.
  pool_something();
  memory::trim([](std::string, std::function<void()>) { return false; });
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 0u);
}

}  // namespace

namespace {

// Frames after an open, each marked busy (B) or quiet (q); the frame on which the trim starts.
TEST(SettleTrim, StartsOnceAfterThreeQuietFramesInARow) {
  const struct {
    const char* frames;
    int fires_at;  // -1: never
  } cases[] = {
      {"qqq", 2}, {"qqqqqq", 2}, {"BBqqq", 4}, {"qqBqqq", 5}, {"qBqBqBq", -1}, {"qq", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    memory::SettleTrim t;
    t.arm();
    int fired = -1, count = 0;
    for (int i = 0; c.frames[i] != '\0'; ++i)
      if (t.frame(c.frames[i] == 'B')) {
        fired = fired < 0 ? i : fired;
        ++count;
      }
    EXPECT_EQ(fired, c.fires_at) << c.frames;
    EXPECT_LE(count, 1) << c.frames;
  }
}

TEST(SettleTrim, NothingBeforeAnArrivalAndAgainAfterTheNext) {
  memory::SettleTrim t;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(t.frame(false));
  t.arm();
  int fired = 0;
  for (int i = 0; i < 10; ++i) fired += t.frame(false) ? 1 : 0;
  EXPECT_EQ(fired, 1);
  // A second document arriving while a count runs starts it over.
  t.arm();
  EXPECT_FALSE(t.frame(false));
  t.arm();
  EXPECT_FALSE(t.frame(false));
  EXPECT_FALSE(t.frame(false));
  EXPECT_TRUE(t.frame(false));
}

TEST(SettleTrim, TrimmingTheHeapKeepsLiveMemory) {
  std::vector<std::unique_ptr<std::vector<char>>> kept;
  for (int i = 0; i < 64; ++i) kept.push_back(std::make_unique<std::vector<char>>(1 << 16, 'x'));
  for (int i = 0; i < 64; i += 2) kept[i].reset();
  memory::trim_heap();
  for (int i = 1; i < 64; i += 2) EXPECT_EQ((*kept[i])[12345], 'x');
}

// The settle trim empties the tile pool, and the pool keeps its budget for the next open.
TEST(SettleTrim, TrimmingEmptiesTheTilePoolAndKeepsItsBudget) {
  const std::uint64_t budget = raster::tile_pool_stats().budget;
  {
    auto r = raster::new_mask(1024, 512, 0);
    r.own_zero_tiles();  // eight tiles of their own, back to the pool when r goes
  }
  EXPECT_GT(raster::tile_pool_stats().held_bytes, 0u);
  memory::trim_heap();
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 0u);
  EXPECT_EQ(raster::tile_pool_stats().budget, budget);
}

// Frames of (B)usy or (q)uiet, with the pool past its budget (upper case) or within it (lower
// case); the frames on which the growth is given back.
TEST(GrowthTrim, StartsAfterQuietFramesOncePerGrowth) {
  const struct {
    const char* frames;
    std::vector<int> fires;
  } cases[] = {
      {"qqqqq", {}},         // never grown
      {"QQQQQ", {2}},        // grown: once, not again while it stays grown
      {"BBQQQ", {4}},        // busy frames hold it off
      {"QQBQQQ", {5}},       // a busy frame starts the count over
      {"QQQqqQQQ", {2, 7}},  // back within budget, then grown again
      {"QBQBQBQ", {}},       // never three quiet frames in a row
      {"BQqqqq", {}},        // back within budget before it was due: nothing to give back
  };
  for (const auto& c : cases) {
    memory::GrowthTrim t;
    std::vector<int> fired;
    for (int i = 0; c.frames[i] != '\0'; ++i) {
      const char f = c.frames[i];
      if (t.frame(f == 'B' || f == 'b', f == 'B' || f == 'Q')) fired.push_back(i);
    }
    EXPECT_EQ(fired, c.fires) << c.frames;
  }
}

// A pool grown past a small budget, of mask tiles; the budget and bound are put back after.
class GrownPool : public ::testing::Test {
 protected:
  static constexpr std::uint64_t TILE = raster::TILE_LEN * 2;
  void SetUp() override {
    saved_ = raster::tile_pool_stats();
    raster::set_tile_pool_budget(2 * TILE);
    raster::set_tile_pool_bound(64 * TILE);
    raster::empty_tile_pool();
    grow();
  }
  // Nine mask tiles in use at once (the shared fill tile and eight of their own), all kept.
  static void grow() { raster::new_mask(1024, 512, 0).own_zero_tiles(); }
  void TearDown() override {
    raster::set_tile_pool_bound(saved_.bound);
    raster::set_tile_pool_budget(saved_.budget);
  }
  raster::TilePoolStats saved_;
};

// The growth goes back on the trim thread, down to the budget; an emptying trim asked for while
// it waits deepens it.
TEST_F(GrownPool, ShrinkGivesTheGrowthBackOnTheTrimThread) {
  const std::uint64_t grown = raster::tile_pool_stats().held_bytes;
  ASSERT_EQ(grown, 9 * TILE);
  std::vector<std::string> names;
  std::function<void()> body;
  const memory::TrimSpawner spawn = [&](std::string name, std::function<void()> b) {
    names.push_back(std::move(name));
    body = std::move(b);
    return true;
  };
  memory::shrink_pool(spawn);
  EXPECT_EQ(names, std::vector<std::string>{"trim"});
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, grown);  // nothing on the calling thread
  body();
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 2 * TILE);

  grow();  // grown again
  memory::shrink_pool(spawn);
  memory::trim(spawn);  // while the shrink waits
  EXPECT_EQ(names.size(), 2u);
  body();
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 0u);
  // A spawner that cannot start shrinks on the calling thread.
  grow();
  memory::shrink_pool([](std::string, std::function<void()>) { return false; });
  EXPECT_EQ(raster::tile_pool_stats().held_bytes, 2 * TILE);
}

// The documents' bytes leave the pool's bound what is left of the memory budget, as for the
// decoders.
TEST_F(GrownPool, CountingDocumentsBoundsThePool) {
  memory::count_documents(0);
  EXPECT_EQ(raster::tile_pool_stats().bound, io::decode_budget());
  memory::count_documents(1ull << 30);
  EXPECT_EQ(raster::tile_pool_stats().bound, io::decode_budget());
  memory::count_documents(0);
}

}  // namespace
