#include "library/grid.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state.hpp"
#include "catalog/db.hpp"
#include "headless_ui.hpp"
#include "library/cell.hpp"
#include "library/state.hpp"
#include "library/sync.hpp"
#include "library/workers.hpp"
#include "ui/widgets.hpp"

namespace {

using namespace std::chrono_literals;
using library_ui::Clock;
namespace key = command::key;

// Threads the library would start, kept unstarted: a test runs a body itself or drops it.
struct FakeSpawn {
  std::vector<std::string> names;
  std::vector<std::function<void()>> bodies;
  bool refuse = false;
  void install(app::App& a) {
    a.hooks.spawn = [this](std::string name, std::function<void()> body) {
      if (refuse) return false;
      names.push_back(std::move(name));
      bodies.push_back(std::move(body));
      return true;
    };
    a.hooks.spawn_waiting = a.hooks.spawn;
  }
};

// The workers' ends held by the test: replies it sends, chores it reads.
struct FakeWorkers {
  chan::Sender<library::LibraryReply> replies;
  chan::Receiver<library::LibraryRequest> chores;
  explicit FakeWorkers(app::App& a) {
    library_ui::LibraryState& st = library_ui::state(a);
    auto [reply_tx, chore_rx] = library_ui::connect(st);
    replies = std::move(reply_tx);
    chores = std::move(chore_rx);
  }
  std::vector<library::LibraryRequest> sent() {
    std::vector<library::LibraryRequest> out;
    for (;;) {
      auto r = chores.try_recv();
      if (r.status != chan::Status::Message) return out;
      out.push_back(std::move(*r.value));
    }
  }
};

library::LibraryEntry entry(std::int64_t id, std::uint64_t thumb_at = 0, bool offline = false) {
  library::LibraryEntry e;
  e.id = id;
  e.path = "/photos/IMG_" + std::to_string(id) + ".jpg";
  e.thumb_at = thumb_at;
  e.offline = offline;
  e.added = static_cast<std::uint64_t>(id);
  return e;
}

std::vector<library::LibraryEntry> entries(std::int64_t n) {
  std::vector<library::LibraryEntry> out;
  for (std::int64_t i = 1; i <= n; ++i) out.push_back(entry(i, 0));
  return out;
}

// ---- layout ----

TEST(LibraryGrid, ColumnsRowsAndCell) {
  EXPECT_EQ(library_ui::column_count(16 + 5 * 180 + 4 * 10, 180), 5u);
  EXPECT_EQ(library_ui::column_count(16 + 5 * 180 + 4 * 10 - 1, 180), 4u);
  EXPECT_EQ(library_ui::row_count(12, 5), 3u);  // the last row holds 2
  EXPECT_EQ(library_ui::row_count(10, 5), 2u);
  EXPECT_EQ(library_ui::row_count(0, 5), 0u);
  // Narrower than one cell, or no room at all: still one column.
  EXPECT_EQ(library_ui::column_count(100, 180), 1u);
  EXPECT_EQ(library_ui::column_count(-50, 180), 1u);
  // Photos that overflow the grid leave the scroll bar its width: 5 columns fit 956 points, 4
  // fit the 942 beside a 14-point bar.
  const float wide = 16 + 5 * 180 + 4 * 10, pitch = library_ui::row_height(180) + 4;
  EXPECT_EQ(library_ui::grid_columns(wide, 1000, 10, 180, pitch, 4, 14), 5u);
  EXPECT_EQ(library_ui::grid_columns(wide, 1000, 1000, 180, pitch, 4, 14), 4u);
  EXPECT_EQ(library_ui::grid_columns(wide + 14, 1000, 1000, 180, pitch, 4, 14), 5u);
  EXPECT_FLOAT_EQ(library_ui::usable_cell(0), 180);
  EXPECT_FLOAT_EQ(library_ui::usable_cell(99.5f), 180);
  EXPECT_FLOAT_EQ(library_ui::usable_cell(120), 120);
  EXPECT_FLOAT_EQ(library_ui::row_height(180), 230);
}

TEST(LibraryGrid, OnlyTheRowsOnScreenAreLaidOut) {
  struct Case {
    float top, bottom;
    std::uint64_t rows;
    library_ui::Band band;
  };
  const float p = 234;  // a 180 cell's row and 4 points of spacing
  for (const Case c : {
           Case{0, 700, 100, {0, 4}},
           Case{234, 934, 100, {1, 5}},
           Case{300, 1000, 100, {1, 6}},
           Case{0, 700, 2, {0, 2}},
           // Near the end the band keeps its length and moves back.
           Case{234 * 98, 234 * 98 + 700, 100, {96, 100}},
           Case{0, 700, 0, {0, 0}},
       }) {
    EXPECT_EQ(library_ui::visible_band(c.top, c.bottom, p, c.rows), c.band) << c.top;
  }
}

TEST(LibraryGrid, ScrollsToTheCurrentPhotoOnlyWhenOutOfView) {
  // Cell 180, no spacing: rows are 230 apart; a 700-point view from offset 0 holds rows 0..2 whole.
  EXPECT_FALSE(library_ui::scroll_target(0, 5, 180, 0, 0, 700));
  EXPECT_FALSE(library_ui::scroll_target(10, 5, 180, 0, 0, 700));       // row 2: 460..690
  const auto below = library_ui::scroll_target(15, 5, 180, 0, 0, 700);  // row 3: 690..920
  ASSERT_TRUE(below);
  EXPECT_FLOAT_EQ(*below, 690 - 0.3f * 700);
  const auto above = library_ui::scroll_target(0, 5, 180, 0, 100, 700);
  ASSERT_TRUE(above);
  EXPECT_FLOAT_EQ(*above, 0);  // never above the top
}

// Keyboard scroll drift: the target stepped rows by the row height alone while the layout adds
// the item spacing, so after a few hundred rows Down left the current photo off screen.
TEST(LibraryGrid, ScrollTargetShowsTheRowWhereTheLayoutPutsIt) {
  const float cell = 180, s = 4, h = 700;
  const float pitch = library_ui::row_height(cell) + s;
  const std::uint64_t columns = 5, count = 10'050;
  for (const std::uint64_t i :
       {std::uint64_t{15}, std::uint64_t{1'500}, std::uint64_t{5'003}, count - 6, count - 1}) {
    const float row_top = static_cast<float>(i / columns) * pitch;  // as the rows are laid out
    const auto target = library_ui::scroll_target(i, columns, cell, s, 0, h);
    ASSERT_TRUE(target) << i;
    EXPECT_GE(row_top, *target) << i;
    EXPECT_LE(row_top + library_ui::row_height(cell), *target + h) << i;
    // Once there, the row counts as in view and the grid stays put.
    EXPECT_FALSE(library_ui::scroll_target(i, columns, cell, s, *target, h)) << i;
  }
}

TEST(LibraryGrid, KeysLastOfEachKindWins) {
  using K = app::KeyPress;
  struct Case {
    const char* name;
    std::vector<K> keys;
    std::optional<std::int64_t> move;
    bool extend;
    std::optional<std::uint8_t> rating;
    std::optional<std::string> label;
    bool enter;
  };
  const std::vector<Case> table = {
      {"3 then 5", {K{key::digit(3)}, K{key::digit(5)}}, {}, false, 5, {}, false},
      {"6 is red", {K{key::digit(6)}}, {}, false, {}, "red", false},
      {"9 is blue", {K{key::digit(9)}}, {}, false, {}, "blue", false},
      {"0 clears", {K{key::digit(0)}}, {}, false, 0, {}, false},
      {"down, columns", {K{key::Down}}, 5, false, {}, {}, false},
      {"up", {K{key::Up}}, -5, false, {}, {}, false},
      {"shift right", {K{key::Left}, K{key::Right, false, true}}, 1, true, {}, {}, false},
      {"ctrl ignored",
       {K{key::digit(4), true}, K{key::Left, false, false, true}},
       {},
       false,
       {},
       {},
       false},
      {"enter", {K{key::Enter}}, {}, false, {}, {}, true},
  };
  for (const Case& c : table) {
    const library_ui::GridKeys k = library_ui::read_keys(c.keys, 5);
    EXPECT_EQ(k.move, c.move) << c.name;
    EXPECT_EQ(k.extend, c.extend) << c.name;
    EXPECT_EQ(k.rating, c.rating) << c.name;
    EXPECT_EQ(k.label, c.label) << c.name;
    EXPECT_EQ(k.enter, c.enter) << c.name;
  }
  using M = library::ClickMode;
  EXPECT_EQ(library_ui::click_mode(false, false), M::Replace);
  EXPECT_EQ(library_ui::click_mode(false, true), M::Toggle);
  EXPECT_EQ(library_ui::click_mode(true, false), M::Range);
  EXPECT_EQ(library_ui::click_mode(true, true), M::RangeAdd);
}

// ---- cell ----

TEST(LibraryCell, MarksAndFit) {
  EXPECT_EQ(library_ui::stars_text(0), "\u00b7\u00b7\u00b7\u00b7\u00b7");
  EXPECT_EQ(library_ui::stars_text(3), "\u2605\u2605\u2605\u00b7\u00b7");
  EXPECT_EQ(library_ui::stars_text(5), "\u2605\u2605\u2605\u2605\u2605");
  EXPECT_TRUE(library_ui::label_colour("red"));
  EXPECT_TRUE(library_ui::label_colour("purple"));
  EXPECT_FALSE(library_ui::label_colour("Red"));
  EXPECT_FALSE(library_ui::label_colour(""));
  EXPECT_FALSE(library_ui::label_colour("orange"));
  const auto f = library_ui::fit_in_square(280, 400, 300);
  EXPECT_FLOAT_EQ(f.w, 280);
  EXPECT_FLOAT_EQ(f.h, 210);
  EXPECT_FLOAT_EQ(f.y, 35);
  const auto tall = library_ui::fit_in_square(164, 100, 200);
  EXPECT_FLOAT_EQ(tall.w, 82);
  EXPECT_FLOAT_EQ(tall.h, 164);
  EXPECT_FLOAT_EQ(tall.x, 41);
}

TEST(LibraryCell, ThumbnailRequests) {
  app::App a;
  FakeWorkers w(a);
  library_ui::LibraryState& st = library_ui::state(a);
  // A stored thumbnail is loaded; asked for twice in a frame it is one request.
  st.load_queue->generation = 7;
  library_ui::request_thumbnail(st, entry(1, 40));
  library_ui::request_thumbnail(st, entry(1, 40));
  ASSERT_EQ(st.load_queue->wanted.size(), 1u);
  EXPECT_EQ(st.load_queue->wanted.begin()->second.priority, 7u);
  // Answered versions and those a thread holds are not asked for.
  st.answered.insert({2, 41});
  library_ui::request_thumbnail(st, entry(2, 41));
  st.load_queue->in_flight.insert({3, 42});
  library_ui::request_thumbnail(st, entry(3, 42));
  EXPECT_EQ(st.load_queue->wanted.size(), 1u);
  // Without a stored one it is made, unless offline, answered or made already.
  library_ui::request_thumbnail(st, entry(4, 0));
  library_ui::request_thumbnail(st, entry(5, 0, true));
  st.answered.insert({6, 0});
  library_ui::request_thumbnail(st, entry(6, 0));
  st.made.insert(7);
  library_ui::request_thumbnail(st, entry(7, 0));
  ASSERT_EQ(st.make_queue->wanted.size(), 1u);
  EXPECT_EQ(st.make_queue->wanted.at(4).path, "/photos/IMG_4.jpg");
  // A cached texture of this version: drawn, nothing asked; of another version: still drawn,
  // the new one asked for.
  st.frame = 12;
  st.textures[8] = {nullptr, 10, 10, 50, 0};
  library_ui::request_thumbnail(st, entry(8, 50));
  EXPECT_EQ(st.textures[8].frame, 12u);
  EXPECT_EQ(st.load_queue->wanted.size(), 1u);
  library_ui::request_thumbnail(st, entry(8, 51));
  EXPECT_TRUE(st.load_queue->wanted.contains({8, 51}));
}

TEST(LibraryCell, NothingIsAskedBeforeTheWorkersStart) {
  app::App a;
  library_ui::LibraryState& st = library_ui::state(a);
  st.load_queue = std::make_shared<library::LoadQueue>();
  library_ui::request_thumbnail(st, entry(1, 40));
  EXPECT_TRUE(st.load_queue->wanted.empty());
}

// ---- replies and sync ----

library::ThumbImage grey(std::uint64_t w, std::uint64_t h) {
  return {w, h, std::vector<std::uint8_t>(w * h * 4, 128)};
}

TEST(LibrarySync, RepliesReachTheViewAndTheCache) {
  app::App a;
  const app::Ui ui;
  FakeWorkers w(a);
  ui::MemoryTextures tex;
  library_ui::LibraryState& st = library_ui::state(a);
  st.list_awaited = true;
  st.frame = 3;
  w.replies.send(library::EntriesReply{{entry(1, 10), entry(2, 20), entry(3, 30), entry(4, 0)}});
  w.replies.send(library::ThumbnailReply{{1, 10}, grey(4, 3)});
  w.replies.send(library::NoThumbnailReply{{2, 20}});
  w.replies.send(library::BlackThumbnailReply{{3, 30}});
  w.replies.send(library::ThumbnailMadeReply{4, 0});
  library_ui::apply_replies(a, ui, tex);
  EXPECT_FALSE(st.list_awaited);
  EXPECT_EQ(st.view.entries.size(), 4u);
  ASSERT_TRUE(st.textures.contains(1));
  EXPECT_EQ(st.textures[1].thumb_at, 10u);
  EXPECT_EQ(st.textures[1].frame, 3u);
  const auto* t = tex.find("lib-1");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->opts.filter, ui::Filter::Linear);
  EXPECT_EQ(t->width, 4u);
  EXPECT_TRUE(st.answered.contains({2, 20}));
  // A blank one is made again: its stamp drops to 0.
  EXPECT_TRUE(st.answered.contains({3, 30}));
  EXPECT_EQ(st.view.entry_by_id(3)->thumb_at, 0u);
  // A failed make is not tried again.
  EXPECT_TRUE(st.answered.contains({4, 0}));
  // A made thumbnail gets loaded under its new stamp.
  w.replies.send(library::ThumbnailMadeReply{3, 31});
  library_ui::apply_replies(a, ui, tex);
  EXPECT_TRUE(st.made.contains(3));
  EXPECT_EQ(st.view.entry_by_id(3)->thumb_at, 31u);
  // A photo that left the list takes its texture with it.
  w.replies.send(library::EntriesReply{{entry(2, 20)}});
  library_ui::apply_replies(a, ui, tex);
  EXPECT_FALSE(st.textures.contains(1));
  EXPECT_EQ(tex.find("lib-1"), nullptr);
}

TEST(LibrarySync, ARowShowingAnotherFileHasItsThumbnailMadeAgain) {
  app::App a;
  const app::Ui ui;
  FakeWorkers w(a);
  ui::MemoryTextures tex;
  library_ui::LibraryState& st = library_ui::state(a);
  library::LibraryEntry kept = entry(1), replaced = entry(2), reused = entry(3), failed = entry(4);
  replaced.fingerprint = "old contents";
  w.replies.send(library::EntriesReply{{kept, replaced, reused, failed}});
  for (const std::int64_t id : {1, 2, 3}) w.replies.send(library::ThumbnailMadeReply{id, 50});
  w.replies.send(library::ThumbnailMadeReply{4, 0});
  library_ui::apply_replies(a, ui, tex);
  // A list read before the stamps were stored shows them without thumbnails: not made again.
  w.replies.send(library::EntriesReply{{kept, replaced, reused, failed}});
  library_ui::apply_replies(a, ui, tex);
  for (const std::int64_t id : {1, 2, 3, 4})
    library_ui::request_thumbnail(st, *st.view.entry_by_id(id));
  EXPECT_TRUE(st.make_queue->wanted.empty());
  // The file was written over (a new fingerprint), another photo took a removed one's id, and
  // a photo that left the list came back: each is made again.
  replaced.fingerprint = "new contents";
  reused.path = "/photos/other.jpg";
  w.replies.send(library::EntriesReply{{kept, replaced, reused}});
  w.replies.send(library::EntriesReply{{kept, replaced, reused, failed}});
  library_ui::apply_replies(a, ui, tex);
  for (const std::int64_t id : {1, 2, 3, 4})
    library_ui::request_thumbnail(st, *st.view.entry_by_id(id));
  EXPECT_EQ(st.make_queue->wanted.size(), 3u);
  EXPECT_FALSE(st.make_queue->wanted.contains(1));

  // Removed from the catalogue, a row leaves the view at once, before any list; the catalogue
  // then gives its id to a photo added later, which is made too.
  st.make_queue->wanted.clear();
  w.replies.send(library::ThumbnailMadeReply{1, 60});
  library_ui::apply_replies(a, ui, tex);
  st.view.set_entries(st.view.entries_without({1}));
  w.replies.send(library::EntriesReply{{replaced, reused}});
  library_ui::apply_replies(a, ui, tex);
  library::LibraryEntry added = entry(1);
  added.path = "/photos/added.jpg";
  w.replies.send(library::EntriesReply{{added, replaced, reused}});
  library_ui::apply_replies(a, ui, tex);
  library_ui::request_thumbnail(st, *st.view.entry_by_id(1));
  EXPECT_TRUE(st.make_queue->wanted.contains(1));
}

// A browser with fake workers and a clock of its own, for the list exchanges.
class LibraryLists : public testing::Test {
 protected:
  LibraryLists() {
    st.now = [this] { return now; };
  }
  app::App a;
  FakeWorkers w{a};
  ui::MemoryTextures tex;
  app::Ui ui;
  library_ui::LibraryState& st = library_ui::state(a);
  Clock::time_point now{100s};
};

TEST_F(LibraryLists, AChangeWhileAListIsAwaitedDropsThatList) {
  library_ui::request_list(a, ui);
  EXPECT_TRUE(st.list_awaited);
  ASSERT_EQ(w.sent().size(), 1u);
  // Rating a photo meanwhile.
  st.view.set_entries({entry(1)});
  st.view.selected = {1};
  library_ui::set_rating_label(a, 4, std::nullopt);
  EXPECT_TRUE(st.list_stale);
  w.replies.send(library::EntriesReply{{}});
  library_ui::apply_replies(a, ui, tex);
  EXPECT_EQ(st.view.entries.size(), 1u);  // the old list was dropped
  EXPECT_FALSE(st.list_requested_at);
  // Asked for again in the same frame.
  library_ui::request_list(a, ui);
  const auto sent = w.sent();
  ASSERT_EQ(sent.size(), 2u);  // the marks, then the list
  EXPECT_TRUE(std::holds_alternative<library::SetMarksRequest>(sent[0]));
  EXPECT_TRUE(std::holds_alternative<library::ListRequest>(sent[1]));
}

// A catalogue kept aside, locked or read-only left the library empty or silent: it now says what
// happened and where the file is.
// A Ctrl double click: its first click toggles the photo out of the selection, its second
// opens it, and the release that ends it is no third click that would toggle it back.
TEST(LibraryGrid, TheReleaseEndingADoubleClickIsNoClick) {
  testenv::HeadlessUi headless{1600, 1000};
  ui::MemoryTextures tex;
  app::App a;
  a.hooks.spawn = [](std::string, std::function<void()>) { return true; };
  a.hooks.spawn_waiting = a.hooks.spawn;
  library_ui::LibraryState& st = library_ui::state(a);
  auto ends = library_ui::connect(st);
  a.library.shown = true;
  st.list_requested_at = library_ui::Clock::now();
  st.list_changes = catalog::REVISION.load();
  std::vector<library::LibraryEntry> list;
  for (std::int64_t i = 1; i <= 12; ++i) {
    library::LibraryEntry e = entry(i);
    e.path = "/nonexistent-photos/IMG_" + std::to_string(i) + ".jpg";
    list.push_back(std::move(e));
  }
  st.view.set_entries(list);
  ImVec2 at{0, 0};
  const auto frame = [&](bool down, bool ctrl, float dt) {
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = dt;
    io.MousePos = at;
    io.MouseDown[0] = down;
    io.KeyCtrl = ctrl;
    io.KeyMods = ctrl ? ImGuiKeyModFlags_Ctrl : 0;
    app::Ui ui;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1600, 1000});
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    library_ui::grid(a, ui, tex, {});
    ImGui::End();
    ImGui::Render();
  };
  frame(false, false, 1.0f / 60);
  frame(false, false, 1.0f / 60);
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(w->Name).find("lib-grid") != std::string_view::npos)
      at = {w->Pos.x + 60, w->Pos.y + 60};
  ASSERT_GT(at.x, 0.0f);
  const std::int64_t first = st.view.visible.at(0);
  frame(true, false, 0.02f);  // a plain click selects the photo
  frame(false, false, 0.02f);
  ASSERT_EQ(st.view.selected, (std::set<std::int64_t>{first}));
  frame(false, false, 0.5f);
  frame(false, false, 0.5f);
  frame(true, true, 0.02f);
  frame(false, true, 0.02f);
  EXPECT_TRUE(st.view.selected.empty());
  frame(true, true, 0.02f);  // the second press opens (the file is offline: a toast)
  const std::size_t toasts = a.toasts.size();
  EXPECT_GE(toasts, 1u);
  frame(false, true, 0.02f);
  frame(false, false, 0.02f);
  EXPECT_TRUE(st.view.selected.empty());
}

TEST(LibraryGrid, TheCatalogueStartNoteNamesTheFile) {
  using K = catalog::StartNote::Kind;
  const struct {
    K kind;
    const char* text;
  } cases[] = {
      {K::KeptAside,
       "The catalog couldn’t be read: it was kept as /d/old.sqlite and a new, empty one was "
       "started."},
      {K::Locked,
       "Another program is using the catalog (/d/old.sqlite): the library can’t show your "
       "photos. Close it and start the app again."},
      {K::NotOpened,
       "The catalog (/d/old.sqlite) couldn’t be opened: the library can’t show "
       "your photos."},
      {K::ReadOnly,
       "The catalog (/d/old.sqlite) can’t be written: ratings, labels and "
       "thumbnails won’t be kept."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(library_ui::catalog_note_text(text::Lang::En, {c.kind, "/d/old.sqlite"}), c.text);
  EXPECT_FALSE(library_ui::catalog_note_text(text::Lang::En, {K::None, "/d/catalog.sqlite"}));
  const auto es = library_ui::catalog_note_text(text::Lang::Es, {K::KeptAside, "/d/old.sqlite"});
  ASSERT_TRUE(es);
  EXPECT_NE(es->find("/d/old.sqlite"), std::string::npos);
}

// Marks set while another program held the catalogue showed, then vanished at the next list
// without a word.
TEST_F(LibraryLists, MarksNotKeptAreToldAndTheStoredOnesListedAgain) {
  w.replies.send(library::EntriesReply{{entry(1)}});
  library_ui::request_list(a, ui);
  library_ui::apply_replies(a, ui, tex);
  (void)w.sent();
  st.view.selected = {1};
  library_ui::set_rating_label(a, 4, std::nullopt);
  EXPECT_EQ(st.view.entry_by_id(1)->rating, 4);
  w.replies.send(library::MarksNotKeptReply{true});
  library_ui::apply_replies(a, ui, tex);
  // Told in the library itself, not held back for a document's next operation.
  EXPECT_TRUE(a.result_toasts.empty());
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, a.tr("lib.marks.busy"));
  EXPECT_TRUE(a.toasts[0].long_);
  // The list is asked for in the same frame, without waiting for the list interval.
  library_ui::request_list(a, ui);
  const auto sent = w.sent();
  ASSERT_EQ(sent.size(), 2u);  // the marks, then the list
  EXPECT_TRUE(std::holds_alternative<library::ListRequest>(sent[1]));
  w.replies.send(library::EntriesReply{{entry(1)}});
  library_ui::apply_replies(a, ui, tex);
  EXPECT_EQ(st.view.entry_by_id(1)->rating, 0);
}

TEST(LibrarySync, ListRule) {
  library_ui::LibraryState st;
  const Clock::time_point t0{1000s};
  struct Case {
    const char* name;
    bool awaited;
    std::optional<Clock::time_point> requested;
    std::uint64_t requested_changes;
    bool reload;
    std::uint64_t changes;
    Clock::time_point now;
    bool ask, clear_reload, repaint;
  };
  const std::vector<Case> table = {
      {"first", false, {}, 0, false, 5, t0, true, false, false},
      {"unchanged", false, t0, 5, true, 5, t0 + 10s, false, true, false},
      {"entering after a change", false, t0, 5, true, 6, t0 + 100ms, true, false, false},
      {"too soon", false, t0, 5, false, 6, t0 + 300ms, false, true, true},
      {"clock back", false, t0, 5, false, 6, t0 - 5s, false, true, true},
      {"a second on", false, t0, 5, false, 6, t0 + 1s, true, false, false},
      {"awaited", true, t0, 5, true, 6, t0 + 2s, false, false, true},
      // A list that never came is asked for again.
      {"lost", true, t0, 5, false, 6, t0 + 5001ms, true, false, false},
      {"lost, exactly 5 s", true, t0, 5, false, 6, t0 + 5s, false, false, true},
  };
  for (const Case& c : table) {
    st.list_awaited = c.awaited;
    st.list_requested_at = c.requested;
    st.list_changes = c.requested_changes;
    const library_ui::ListStep s = library_ui::list_step(st, c.reload, c.changes, c.now);
    EXPECT_EQ(s.ask, c.ask) << c.name;
    EXPECT_EQ(s.clear_reload, c.clear_reload) << c.name;
    EXPECT_EQ(s.repaint_in.has_value(), c.repaint) << c.name;
  }
}

TEST(LibrarySync, TwoChangesAFewTenthsApart) {
  app::App a;
  FakeWorkers w(a);
  ui::MemoryTextures tex;
  library_ui::LibraryState& st = library_ui::state(a);
  Clock::time_point now{500s};
  st.now = [&] { return now; };
  app::Ui ui;
  library_ui::request_list(a, ui);
  w.replies.send(library::EntriesReply{{entry(1)}});
  library_ui::apply_replies(a, ui, tex);
  (void)w.sent();
  now += 3s;
  catalog::bump_revision();
  library_ui::request_list(a, ui);
  w.replies.send(library::EntriesReply{{entry(1)}});
  library_ui::apply_replies(a, ui, tex);
  EXPECT_EQ(w.sent().size(), 1u);  // at once
  now += 300ms;
  catalog::bump_revision();
  app::Ui throttled;
  library_ui::request_list(a, throttled);
  EXPECT_TRUE(w.sent().empty());
  ASSERT_TRUE(throttled.repaint_ms);
  EXPECT_NEAR(*throttled.repaint_ms, 1000.0, 1.0);
  now += 700ms;
  library_ui::request_list(a, ui);
  EXPECT_EQ(w.sent().size(), 1u);
}

TEST(LibrarySync, TexturesAreEvictedLeastRecentlyDrawnFirst) {
  app::App a;
  ui::MemoryTextures tex;
  library_ui::LibraryState& st = library_ui::state(a);
  for (std::int64_t id = 1; id <= 250; ++id) {
    const std::uint8_t px[4] = {1, 2, 3, 255};
    st.textures[id] = {tex.put(library_ui::texture_name(id), 1, 1, px, {}), 1, 1, 1,
                       static_cast<std::uint64_t>(id <= 10 ? 5 : 9)};
  }
  // Ties of frame go to the smaller id.
  st.textures[11].frame = 5;
  library_ui::evict_textures(a, tex, 50);  // keeps max(240, 150)
  EXPECT_EQ(st.textures.size(), 240u);
  for (std::int64_t id = 1; id <= 10; ++id) EXPECT_FALSE(st.textures.contains(id)) << id;
  EXPECT_TRUE(st.textures.contains(11));
  EXPECT_EQ(tex.find("lib-3"), nullptr);
  library_ui::evict_textures(a, tex, 100);  // 300 allowed: nothing
  EXPECT_EQ(st.textures.size(), 240u);
}

TEST(LibrarySync, AgeingDropsRequestsNoCellRenewed) {
  app::App a;
  FakeWorkers w(a);
  library_ui::LibraryState& st = library_ui::state(a);
  library_ui::request_thumbnail(st, entry(1, 9));
  library_ui::age_requests(a);  // generation 1
  library_ui::age_requests(a);  // 2
  EXPECT_EQ(st.load_queue->wanted.size(), 1u);
  library_ui::age_requests(a);  // 3: 0 + 2 < 3
  EXPECT_TRUE(st.load_queue->wanted.empty());
  EXPECT_EQ(st.frame, 3u);
}

TEST(LibrarySync, OfflinePhotosAreLookedForEveryFiveSeconds) {
  app::App a;
  FakeSpawn spawn;
  spawn.install(a);
  library_ui::LibraryState& st = library_ui::state(a);
  Clock::time_point now{50s};
  st.now = [&] { return now; };
  app::Ui ui;
  st.view.set_entries({entry(1)});
  library_ui::start_offline_check(a, ui);
  EXPECT_TRUE(spawn.names.empty());
  st.view.set_entries({entry(1), entry(2, 0, true)});
  library_ui::start_offline_check(a, ui);
  EXPECT_EQ(spawn.names, std::vector<std::string>{"offline"});
  now += 5s;
  library_ui::start_offline_check(a, ui);
  EXPECT_EQ(spawn.names.size(), 1u);  // exactly 5 s is not enough
  now += 1ms;
  library_ui::start_offline_check(a, ui);
  EXPECT_EQ(spawn.names.size(), 2u);
  // A thread that cannot start waits the same interval.
  spawn.refuse = true;
  now += 6s;
  library_ui::start_offline_check(a, ui);
  EXPECT_EQ(st.offline_check_at, now);
}

// ---- job slot ----

TEST(LibraryJob, OneJobAtATimeAndItsResultOnce) {
  app::App a;
  FakeSpawn spawn;
  spawn.install(a);
  bool second_ran = false;
  ASSERT_TRUE(library_ui::start_job(a, "Adding", [](library::LibraryProgress& p) {
    p.set(2, 2);
    return library::LibraryJobMessage{"2 photos", false};
  }));
  EXPECT_TRUE(a.library.worker_running);
  // A second job while one runs: refused, the slot keeps the first.
  EXPECT_FALSE(library_ui::start_job(a, "Exporting", [&](library::LibraryProgress&) {
    second_ran = true;
    return library::LibraryJobMessage{};
  }));
  ASSERT_EQ(spawn.bodies.size(), 1u);
  EXPECT_EQ(library_ui::state(a).job->status, "Adding");
  app::Ui ui;
  library_ui::poll_job(a, ui);
  EXPECT_TRUE(library_ui::job_running(a));
  EXPECT_TRUE(ui.repaint_ms);
  spawn.bodies[0]();
  spawn.bodies.clear();
  a.library.reload = false;
  library_ui::poll_job(a, ui);
  EXPECT_FALSE(library_ui::job_running(a));
  EXPECT_FALSE(a.library.worker_running);
  EXPECT_TRUE(a.library.reload);
  ASSERT_EQ(a.toasts.size(), 1u);
  EXPECT_EQ(a.toasts[0].text, "2 photos");
  EXPECT_FALSE(a.toasts[0].long_);
  library_ui::poll_job(a, ui);
  EXPECT_EQ(a.toasts.size(), 1u);
  EXPECT_FALSE(second_ran);
}

TEST(LibraryJob, AThreadThatCannotStartLeavesTheSlotEmpty) {
  app::App a;
  FakeSpawn spawn;
  spawn.refuse = true;
  spawn.install(a);
  EXPECT_FALSE(library_ui::start_job(
      a, "Adding", [](library::LibraryProgress&) { return library::LibraryJobMessage{}; }));
  EXPECT_FALSE(library_ui::job_running(a));
  // The next job is not held up.
  spawn.refuse = false;
  EXPECT_TRUE(library_ui::start_job(
      a, "Adding", [](library::LibraryProgress&) { return library::LibraryJobMessage{}; }));
}

TEST(LibraryJob, AJobThatDiesWithoutItsResultEmptiesTheSlot) {
  app::App a;
  FakeSpawn spawn;
  spawn.install(a);
  ASSERT_TRUE(library_ui::start_job(
      a, "Pasting", [](library::LibraryProgress&) { return library::LibraryJobMessage{}; }));
  library_ui::cancel_job(a);
  EXPECT_TRUE(library_ui::state(a).job->progress->cancelled());
  spawn.bodies.clear();  // the thread's body goes without sending
  app::Ui ui;
  library_ui::poll_job(a, ui);
  EXPECT_FALSE(library_ui::job_running(a));
  EXPECT_TRUE(a.toasts.empty());
}

TEST(LibraryJob, ExportOpensWithItsDefaultsOnlyWhenFree) {
  app::App a;
  FakeSpawn spawn;
  spawn.install(a);
  library_ui::open_batch_export(a);
  const auto& d = library_ui::state(a).batch_export;
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->folder);
  EXPECT_EQ(d->format, library_ui::BatchFormat::Jpeg);
  EXPECT_EQ(d->quality, 90);
  EXPECT_EQ(d->long_side, 2048);
  EXPECT_FALSE(d->limit);
  EXPECT_TRUE(a.dialogs.batch_export);
  library_ui::state(a).batch_export.reset();
  ASSERT_TRUE(library_ui::start_job(
      a, "Pasting", [](library::LibraryProgress&) { return library::LibraryJobMessage{}; }));
  library_ui::open_batch_export(a);
  EXPECT_FALSE(library_ui::state(a).batch_export);
}

// ---- the grid's frame, headless ----

struct GridFrame {
  testenv::HeadlessUi headless{1600, 1000};
  ui::MemoryTextures tex;
  void run(app::App& a, std::vector<app::KeyPress> keys = {}) {
    app::Ui ui;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1600, 1000});
    ImGui::Begin("central", nullptr, ImGuiWindowFlags_NoDecoration);
    library_ui::grid(a, ui, tex, keys);
    ImGui::End();
    ImGui::Render();
  }
};

TEST(LibraryGrid, AFrameDrawsTheRowsOnScreenAndAsksForTheirThumbnails) {
  app::App a;
  FakeSpawn spawn;
  spawn.install(a);
  FakeWorkers w(a);
  a.library.shown = true;
  a.library.cell = 0;  // written back as 180
  library_ui::LibraryState& st = library_ui::state(a);
  st.list_requested_at = Clock::now();
  st.list_changes = catalog::REVISION.load();
  st.view.set_entries(entries(1000));
  GridFrame f;
  f.run(a);
  EXPECT_FLOAT_EQ(a.library.cell, 180);
  EXPECT_FLOAT_EQ(a.settings.library_cell, 180);
  // 1600 points hold 8 columns; a 1000-point view, a few rows: far fewer than 1000 requests.
  const std::size_t asked = st.make_queue->wanted.size();
  EXPECT_GT(asked, 8u);
  EXPECT_LE(asked, 8u * 6);
  EXPECT_TRUE(spawn.names.empty());  // the test's workers were there already
}

TEST(LibraryGrid, ScrolledRowsStayWhereTheScrollBarSaysTheyAre) {
  app::App a;
  FakeSpawn spawn;
  spawn.install(a);
  FakeWorkers w(a);
  a.library.shown = true;
  library_ui::LibraryState& st = library_ui::state(a);
  st.list_requested_at = Clock::now();
  st.list_changes = catalog::REVISION.load();
  st.view.set_entries(entries(1000));
  GridFrame f;
  f.run(a);
  ImGuiWindow* area = nullptr;
  for (ImGuiWindow* win : ImGui::GetCurrentContext()->Windows)
    if (std::string_view(win->Name).find("lib-grid") != std::string_view::npos) area = win;
  ASSERT_NE(area, nullptr);
  const float pitch = library_ui::row_height(180) + ImGui::GetStyle().ItemSpacing.y;
  const std::uint64_t columns = library_ui::column_count(area->Size.x, 180);
  const float content = static_cast<float>(library_ui::row_count(1000, columns)) * pitch;
  for (const float scroll : {0.0f, 50 * pitch, 100 * pitch}) {
    ImGui::SetScrollY(area, scroll);
    f.run(a);
    f.run(a);
    // The content spans the whole grid wherever it is scrolled to.
    EXPECT_NEAR(area->ContentSize.y, content, pitch) << scroll;
    EXPECT_FLOAT_EQ(area->Scroll.y, scroll);
  }
}

TEST(LibraryGrid, ArrowsRatingsAndLabelsActOnTheSelection) {
  app::App a;
  FakeSpawn spawn;
  spawn.install(a);
  FakeWorkers w(a);
  a.library.shown = true;
  library_ui::LibraryState& st = library_ui::state(a);
  st.list_requested_at = Clock::now();
  st.list_changes = catalog::REVISION.load();
  st.view.set_entries(entries(12));
  GridFrame f;
  using K = app::KeyPress;
  f.run(a, {K{key::Right}});  // no current photo: the first
  ASSERT_TRUE(st.view.focus);
  const std::int64_t first = st.view.visible[0];
  EXPECT_EQ(*st.view.focus, first);
  f.run(a, {K{key::Left}});  // stays on the first
  EXPECT_EQ(st.view.selected, std::set<std::int64_t>{first});
  f.run(a, {K{key::Right, false, true}});  // Shift extends
  EXPECT_EQ(st.view.selected.size(), 2u);
  f.run(a, {K{key::digit(3)}, K{key::digit(5)}});
  for (const std::int64_t id : st.view.selected) EXPECT_EQ(st.view.entry_by_id(id)->rating, 5);
  f.run(a, {K{key::digit(6)}});
  for (const std::int64_t id : st.view.selected) EXPECT_EQ(st.view.entry_by_id(id)->label, "red");
  f.run(a, {K{key::digit(6)}});  // every one red already: taken off
  for (const std::int64_t id : st.view.selected) EXPECT_EQ(st.view.entry_by_id(id)->label, "");
  std::size_t marks = 0;
  for (const auto& r : w.sent()) marks += std::holds_alternative<library::SetMarksRequest>(r);
  EXPECT_EQ(marks, 3u);
  // A modal dialog keeps the keys from the grid.
  a.dialogs.size = true;
  f.run(a, {K{key::digit(1)}});
  for (const std::int64_t id : st.view.selected) EXPECT_EQ(st.view.entry_by_id(id)->rating, 5);
}

TEST(LibraryGrid, SelectAllTakesThePhotos) {
  app::App a;
  a.library.shown = true;
  library_ui::LibraryState& st = library_ui::state(a);
  st.view.set_entries(entries(4));
  app::Ui ui;
  EXPECT_TRUE(library_ui::run_command(a, ui, command::Command::SelectAll));
  EXPECT_EQ(st.view.selected.size(), 4u);
  EXPECT_TRUE(a.library.selected_photos);
  EXPECT_TRUE(library_ui::run_command(a, ui, command::Command::Deselect));
  EXPECT_TRUE(st.view.selected.empty());
  a.library.shown = false;
  EXPECT_FALSE(library_ui::run_command(a, ui, command::Command::SelectAll));
}

}  // namespace
