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

#include "app/idle.hpp"
#include "app/state.hpp"
#include "io/decode.hpp"
#include "raster/pool.hpp"
#include "raw/decoded.hpp"
#include "session/decode.hpp"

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
// decoders, the develop sessions' raw decodes among them (which went on counting nothing held).
TEST_F(GrownPool, CountingDocumentsBoundsThePool) {
  memory::count_documents(0);
  EXPECT_EQ(raster::tile_pool_stats().bound, io::decode_budget());
  EXPECT_EQ(session::tiles_in_use(), 0u);
  memory::count_documents(1ull << 30);
  EXPECT_EQ(raster::tile_pool_stats().bound, io::decode_budget());
  EXPECT_EQ(session::tiles_in_use(), 1ull << 30);
  memory::count_documents(0);
}

}  // namespace
namespace {

TEST(Pressure, NamesAndTheUnknownLevelOfLinux) {
  using memory::MemoryPressure;
  const std::pair<MemoryPressure, std::string_view> names[] = {
      {MemoryPressure::Unknown, "?"},
      {MemoryPressure::Normal, "normal"},
      {MemoryPressure::Warning, "warning"},
      {MemoryPressure::Critical, "critical"},
  };
  for (const auto& [level, name] : names) EXPECT_EQ(memory::pressure_name(level), name);
  EXPECT_EQ(memory::pressure_level(), MemoryPressure::Unknown);
  EXPECT_EQ(memory::pressure_name(memory::pressure_level()), "?");
}

// A reading is kept for one whole second; a clock that went backwards keeps it too.
TEST(Pressure, AReadingIsKeptForASecond) {
  using memory::MemoryPressure;
  using namespace std::chrono_literals;
  memory::PressureCache cache;
  int reads = 0;
  MemoryPressure next = MemoryPressure::Warning;
  const memory::PressureReader read = [&] {
    ++reads;
    return next;
  };
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  struct Step {
    std::chrono::steady_clock::duration at;
    MemoryPressure seen;
    int reads;
  };
  const Step steps[] = {
      {0s, MemoryPressure::Warning, 1},
      {999ms, MemoryPressure::Warning, 1},  // kept although the system changed
      {-5s, MemoryPressure::Warning, 1},    // backwards: kept
      {1s, MemoryPressure::Critical, 2},    // a second later: read afresh
      {1500ms, MemoryPressure::Critical, 2},
  };
  for (const Step& s : steps) {
    if (s.at == 1s) next = MemoryPressure::Critical;
    EXPECT_EQ(memory::pressure_level(cache, t0 + s.at, read), s.seen);
    EXPECT_EQ(reads, s.reads);
  }
}

TEST(Pressure, HistoriesAreTrimmedUnderPressureAtMostEveryTwoSeconds) {
  using memory::MemoryPressure;
  struct Step {
    double t;
    MemoryPressure level;
    bool due;
  };
  const Step steps[] = {
      {0.0, MemoryPressure::Unknown, false}, {0.5, MemoryPressure::Normal, false},
      {1.0, MemoryPressure::Warning, true},  {2.9, MemoryPressure::Critical, false},
      {3.0, MemoryPressure::Critical, true}, {9.0, MemoryPressure::Unknown, false},
  };
  memory::TrimClock clock;
  for (const Step& s : steps) EXPECT_EQ(memory::pressure_due(clock, s.t, s.level), s.due) << s.t;
}

// The idle clock: 3 s without work trim once, a repaint is asked for 0.05 s after each stage is
// due, and under pressure the GPU's caches go after 10 s; work starts it all over.
TEST(IdleTrim, StagesAfterThreeAndTenSecondsWithoutWork) {
  using memory::MemoryPressure;
  struct Step {
    double t;
    bool work;
    MemoryPressure level;
    bool trim, release;
    std::optional<double> repaint_ms;
  };
  const auto U = MemoryPressure::Unknown, W = MemoryPressure::Warning;
  const Step steps[] = {
      {0.0, true, U, false, false, 3050.0},
      {2.96, false, U, false, false, 90.0},
      {3.0, false, U, true, false, std::nullopt},  // once
      {5.0, false, U, false, false, std::nullopt},
      {20.0, false, U, false, false, std::nullopt},  // never released without pressure
      {21.0, true, U, false, false, 3050.0},         // work: all over again
      {24.0, false, W, true, false, 7050.0},         // trimmed; released in 7 s
      {30.0, false, W, false, false, 1050.0},
      {31.0, false, W, false, true, std::nullopt},
      {60.0, false, W, false, false, std::nullopt},  // stage 2: nothing until work
  };
  memory::TrimClock clock;
  for (const Step& s : steps) {
    const memory::IdleActions a = memory::idle_step(clock, s.t, s.work, s.level);
    EXPECT_EQ(a.trim, s.trim) << s.t;
    EXPECT_EQ(a.release, s.release) << s.t;
    ASSERT_EQ(a.repaint_ms.has_value(), s.repaint_ms.has_value()) << s.t;
    if (s.repaint_ms) {
      EXPECT_NEAR(*a.repaint_ms, *s.repaint_ms, 1e-6) << s.t;
    }
  }
}

// The logic pass's idle step: what counts as work, and the trims it calls once per rest.
TEST(IdleTrim, WorkOfTheApplicationAndTheTrimsItCalls) {
  app::App a;
  int views = 0, gpu = 0, released = 0;
  bool view_busy = false;
  a.hooks.view_busy = [&](const app::App&) { return view_busy; };
  a.hooks.trim_view_caches = [&](app::App&) { ++views; };
  a.hooks.trim_gpu_caches = [&] { ++gpu; };
  a.hooks.release_gpu_caches = [&] { ++released; };
  auto frame = [&](double t, bool pointer = false, bool input = false) {
    app::Ui ui;
    ui.time = t;
    ui.pointer_held = pointer;
    ui.input = input;
    idle::step(a, ui);
    return ui;
  };
  // Without a document only buttons, input events and the operation slot are work.
  view_busy = true;
  frame(0.0, true);
  app::Ui ui = frame(2.96);
  ASSERT_TRUE(ui.repaint_ms);
  EXPECT_NEAR(*ui.repaint_ms, 90.0, 1e-6);
  frame(3.0);
  EXPECT_EQ(views, 1);
  EXPECT_EQ(gpu, 1);
  frame(9.0);
  EXPECT_EQ(views, 1);
  frame(10.0, false, true);  // an input event
  frame(13.1);
  EXPECT_EQ(views, 2);
  EXPECT_EQ(released, 0);  // no pressure on Linux

  // With a document its view's work and its open sessions count too.
  app::OpenDocument od;
  od.doc = document::make_document(1, "doc", four_mib());
  a.add_document(std::move(od));
  struct Case {
    bool view, session;
    bool work;
  };
  for (const Case& c :
       {Case{true, false, true}, Case{false, true, true}, Case{false, false, false}}) {
    view_busy = c.view;
    a.active->fill.reset();
    if (c.session) a.active->fill.emplace();
    app::Ui u;
    EXPECT_EQ(idle::has_work(a, u), c.work) << c.view << c.session;
  }
}

TEST(DocumentStats, RawLightCountsEachDecodedImageOnce) {
  auto decoded = std::make_shared<raw::Decoded>();
  raw::Samples16 s;
  s.values.resize(1 << 20);  // 6 MiB of 16-bit RGB
  decoded->samples = std::move(s);
  EXPECT_EQ(memory::raw_light_bytes({decoded, decoded, nullptr}), 6u << 20);
  app::App a;
  EXPECT_THAT(memory::document_stats(a.open_documents(), memory::raw_light_bytes({decoded})),
              testing::EndsWith("RAW light 6 MB"));
}

}  // namespace
