/*
 * Exercises the browser's in-memory list model, mostly with plain records in place of the
 * catalogue's own. Entries go in through set_entries; filters and sort order mark the view dirty,
 * and refresh rebuilds the visible ids from them. Clicks and focus moves work on positions in that
 * visible list, while the selection, anchor and focus are kept as photo ids. Marks are applied to
 * the view's own entries and handed to a callback, which the last test connects to the worker's
 * request channel.
 */
#include "library/view.hpp"

#include <gtest/gtest.h>

namespace {

// The catalogue worker's records, as the view reads them.
struct Entry {
  std::int64_t id = 0;
  std::string path;
  std::string fingerprint;
  bool offline = false;
  std::uint64_t added = 0;
  std::uint64_t opened = 0;
  std::uint8_t rating = 0;
  std::string label;
  bool has_develop = false;
  // Left out when set_entries decides whether a list has changed, but still taken over from the
  // new list.
  std::uint64_t thumb_at = 0;
};
// The record handed out for a selected photo, by selected_entries and to the callback of
// apply_rating_label.
struct Selected {
  std::string path;
  std::string fingerprint;
  std::int64_t id = 0;
};
using View = library::LibraryView<Entry, Selected>;
using library::ClickMode;

// The fingerprint follows from the id ("fp2" for 2), so a test can tell which photo it was handed.
// Everything else keeps its default.
Entry entry(std::int64_t id, std::string path) {
  Entry e;
  e.id = id;
  e.path = std::move(path);
  e.fingerprint = "fp" + std::to_string(id);
  return e;
}

// A view of ids 1..n at /p/<id>.jpg, in that order.
View numbered(std::int64_t n) {
  View v;
  std::vector<Entry> list;
  for (std::int64_t i = 1; i <= n; ++i)
    list.push_back(entry(i, "/p/" + std::to_string(i) + ".jpg"));
  v.set_entries(std::move(list));
  return v;
}

// The filters replace the previous ones as a whole and stay set in the view after the call.
std::vector<std::int64_t> shown(View& v, const library::LibraryFilters& f) {
  v.set_filters(f);
  v.refresh();
  return v.visible;
}

// Each word must occur somewhere in the folded path, in any order: "sun beach" matches a file in
// "Beach trip". Folding ignores case and takes ü to u, so "über" finds Über and uber but not
// Ueber, while ç stays apart from c and "fac" finds nothing. The wide space U+3000 and the tab
// separate words like a blank, and a search of blanks alone filters nothing.
TEST(LibraryView, SearchFindsEveryWordInTheFoldedPath) {
  View v;
  v.set_entries({entry(1, "/home/u/Beach trip/SUNSET.jpg"), entry(2, "/p/Façade.jpg"),
                 entry(3, "/p/Über.jpg"), entry(4, "/p/uber.jpg"), entry(5, "/p/Ueber.jpg")});
  const struct {
    const char* search;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"sun beach", {1}},
      {"trip", {1}},
      {"ç", {2}},
      {"FAÇ", {2}},
      {"fac", {}},
      {"über", {3, 4}},
      {"   ", {1, 2, 3, 4, 5}},
      {"", {1, 2, 3, 4, 5}},
      {"\u3000jpg\t", {1, 2, 3, 4, 5}},
      {"beach\u00A0moon", {}},
  };
  for (const auto& c : cases) {
    library::LibraryFilters f;
    f.search = c.search;
    EXPECT_EQ(shown(v, f), c.ids) << c.search;
  }
}

TEST(LibraryView, ShowRatingLabelAndFolderFilters) {
  View v;
  std::vector<Entry> list = {entry(1, "/a/b/x.jpg"), entry(2, "/a/b/c/y.jpg"),
                             entry(3, "/a/bc/z.jpg"), entry(4, "/a//b/w.jpg")};
  list[0].has_develop = true;
  // Photo 2 is both offline and developed, and has to turn up under either choice.
  list[1].offline = true;
  list[1].has_develop = true;
  list[2].rating = 3;
  list[3].rating = 5;
  list[3].label = "red";
  v.set_entries(std::move(list));
  library::LibraryFilters f;
  f.show = library::LibraryShow::Developed;
  EXPECT_EQ(shown(v, f), (std::vector<std::int64_t>{1, 2}));
  f.show = library::LibraryShow::NotDeveloped;
  EXPECT_EQ(shown(v, f), (std::vector<std::int64_t>{3, 4}));
  f.show = library::LibraryShow::Offline;
  EXPECT_EQ(shown(v, f), (std::vector<std::int64_t>{2}));
  // Starts again from empty filters so that the next condition is tested alone.
  f = {};
  f.folder = "/a/b";
  // Matches whole path components, subfolders included: /a/b/c/y.jpg is in, /a/bc/z.jpg is not,
  // although its path begins with the same text.
  EXPECT_EQ(shown(v, f), (std::vector<std::int64_t>{1, 2, 4}));
  f.folder = "/a//b/";  // repeated and trailing separators do not matter
  EXPECT_EQ(shown(v, f), (std::vector<std::int64_t>{1, 2, 4}));
  f = {};
  // The bound is inclusive: ratings 3 and 5 pass, the unrated photos do not.
  f.min_rating = 3;
  EXPECT_EQ(shown(v, f), (std::vector<std::int64_t>{3, 4}));
  f = {};
  f.label = "red";
  EXPECT_EQ(shown(v, f), (std::vector<std::int64_t>{4}));
}

TEST(LibraryView, SortsAreStable) {
  View v;
  std::vector<Entry> list = {entry(1, "/p/b.jpg"), entry(2, "/p/A.jpg"), entry(3, "/q/Á.jpg"),
                             entry(4, "/p/new.jpg")};
  list[0].opened = 400;
  list[0].added = 100;
  list[1].added = 300;
  list[2].added = 300;
  list[3].added = 500;  // never opened, added later than the other was opened
  v.set_entries(std::move(list));
  v.refresh();
  // The default order takes the later of opened and added, newest first: photo 4 counts as 500,
  // photo 1 as 400, photos 2 and 3 as 300 each. The tie keeps the order of the list.
  EXPECT_EQ(v.visible, (std::vector<std::int64_t>{4, 1, 2, 3}));
  v.set_sort(library::LibrarySort::Added);
  v.refresh();
  EXPECT_EQ(v.visible, (std::vector<std::int64_t>{4, 2, 3, 1}));
  // Compares file names, not whole paths; otherwise /q/Á.jpg would come after everything in /p.
  v.set_sort(library::LibrarySort::Name);
  v.refresh();
  // A.jpg and Á.jpg fold alike and keep the catalogue order.
  EXPECT_EQ(v.visible, (std::vector<std::int64_t>{2, 3, 1, 4}));
}

TEST(LibraryView, ListEqualButForThumbnailTimesChangesNothing) {
  View v = numbered(4);
  // Clears the dirty flag, without which the check after set_entries would prove nothing.
  v.refresh();
  v.click_select(2, ClickMode::Replace);
  v.click_select(3, ClickMode::Toggle);
  auto same = v.entries;
  for (auto& e : same) e.thumb_at = 77;
  v.set_entries(same);
  // No rebuild is needed, yet the new thumbnail times are in and the selection and anchor survive.
  EXPECT_FALSE(v.dirty);
  EXPECT_EQ(v.entries[0].thumb_at, 77u);
  EXPECT_EQ(v.selected, (std::set<std::int64_t>{2, 3}));
  EXPECT_EQ(v.anchor, 3);
  // One photo gone: it leaves the selection, and the anchor and focus on it are cleared.
  auto fewer = v.entries_without({3});
  ASSERT_EQ(fewer.size(), 3u);
  v.set_entries(fewer);
  EXPECT_TRUE(v.dirty);
  EXPECT_EQ(v.selected, (std::set<std::int64_t>{2}));
  EXPECT_FALSE(v.anchor.has_value());
  EXPECT_FALSE(v.focus.has_value());
}

// Folders are ready straight after set_entries, with no refresh. Paths compare by component, so
// /b//x and /b/x are one folder, while /Fotos and /fotos stay two even though they fold alike.
// /e.jpg contributes "/", and loose.jpg, which has no folder, contributes none.
TEST(LibraryView, FoldersAreDistinctAndOrderedByFoldedText) {
  View v;
  v.set_entries({entry(1, "/fotos/a.jpg"), entry(2, "/Fotos/b.jpg"), entry(3, "/b//x/c.jpg"),
                 entry(4, "/b/x/d.jpg"), entry(5, "/e.jpg"), entry(6, "loose.jpg"),
                 entry(7, "/fotos/e.jpg")});
  const std::vector<std::filesystem::path> want = {"/", "/b//x", "/Fotos", "/fotos"};
  EXPECT_EQ(v.folders, want);
}

TEST(LibraryView, RangeClicksExtendFromTheAnchor) {
  // Nothing here calls refresh, so click_select has to bring the visible positions up to date
  // itself.
  View v = numbered(6);                   // positions 0..5 hold ids 1..6
  v.click_select(4, ClickMode::Replace);  // anchor at position 3
  v.click_select(6, ClickMode::Range);
  EXPECT_EQ(v.selected, (std::set<std::int64_t>{4, 5, 6}));
  v.click_select(3, ClickMode::Range);  // Range replaces
  EXPECT_EQ(v.selected, (std::set<std::int64_t>{3, 4}));
  // A range click moves the focus but leaves the anchor, so the next range again starts from photo
  // 4.
  EXPECT_EQ(v.anchor, 4);
  EXPECT_EQ(v.focus, 3);
  // Joins the range 1 to 4 to what is already selected instead of replacing it.
  v.click_select(1, ClickMode::RangeAdd);
  EXPECT_EQ(v.selected, (std::set<std::int64_t>{1, 2, 3, 4}));
  // No anchor, or a hidden one: a plain click.
  View w = numbered(6);
  w.click_select(5, ClickMode::Range);
  EXPECT_EQ(w.selected, (std::set<std::int64_t>{5}));
  EXPECT_EQ(w.anchor, 5);
  library::LibraryFilters f;
  f.search = "2.jpg";
  // Makes photo 6 the anchor; the filter then hides it, leaving no position to measure a range
  // from.
  w.click_select(6, ClickMode::Replace);
  w.set_filters(f);
  w.click_select(2, ClickMode::Range);
  EXPECT_EQ(w.selected, (std::set<std::int64_t>{2}));
  // An unknown mode toggles.
  w.click_select(2, static_cast<ClickMode>(9));
  EXPECT_TRUE(w.selected.empty());
}

TEST(LibraryView, MoveFocusStartsAtTheFirstAndStopsAtTheEnds) {
  View v = numbered(3);
  // Without a focus the first move lands on the first photo whatever the step, even a negative
  // one.
  EXPECT_TRUE(v.move_focus(-1, false));
  EXPECT_EQ(v.focus, 1);
  // A step of 5 from the first position is cut to the last photo. At the end a further step still
  // returns true and changes nothing.
  EXPECT_TRUE(v.move_focus(5, false));
  EXPECT_EQ(v.focus, 3);
  EXPECT_TRUE(v.move_focus(1, false));
  EXPECT_EQ(v.focus, 3);
  // The second argument extends the selection from the anchor, which the plain moves had left on
  // photo 3.
  EXPECT_TRUE(v.move_focus(-1, true));
  EXPECT_EQ(v.selected, (std::set<std::int64_t>{2, 3}));
  View empty;
  EXPECT_FALSE(empty.move_focus(1, false));
}

TEST(LibraryView, FocusStandsForAnEmptySelection) {
  View v = numbered(3);
  v.click_select(2, ClickMode::Replace);
  // Empties the selection but leaves the focus on photo 2, which from then on stands in for it.
  v.clear_selection();
  library::LibraryFilters f;
  f.search = "3.jpg";
  v.set_filters(f);
  // The focused photo counts even though the filter now hides it.
  EXPECT_EQ(v.selected_count(), 1u);
  const auto s = v.selected_entries();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].id, 2);
  EXPECT_EQ(s[0].path, "/p/2.jpg");
  EXPECT_EQ(s[0].fingerprint, "fp2");
  // A selected photo the filter hides neither counts nor is handed out.
  v.click_select(1, ClickMode::Replace);
  // The focus stands in only for an empty selection. Photo 1 is selected but hidden, so the count
  // is 0 and does not fall back to the focus.
  EXPECT_EQ(v.selected_count(), 0u);
  EXPECT_TRUE(v.selected_entries().empty());
  v.select_all();
  // Takes only what the filter shows and replaces the hidden selection; the focus stays on photo
  // 1.
  EXPECT_EQ(v.selected, (std::set<std::int64_t>{3}));
  ASSERT_TRUE(v.focused_entry().has_value());
  EXPECT_EQ(v.focused_entry()->id, 1);
}

TEST(LibraryView, LabelPressedOnPhotosThatAllCarryItTakesItOff) {
  View v;
  std::vector<Entry> list = {entry(1, "/p/1.jpg"), entry(2, "/p/2.jpg"), entry(3, "/p/3.jpg")};
  for (auto& e : list) e.label = "red";
  v.set_entries(std::move(list));
  v.select_all();
  struct Sent {
    std::size_t photos;
    // Three states: no value leaves the label alone, an empty string removes it, other text sets
    // it.
    std::optional<std::string> label;
    bool set_rating;
    std::uint8_t rating;
  };
  std::vector<Sent> sent;
  const auto send = [&](std::vector<Selected> p, std::optional<std::string> l, bool r,
                        std::uint8_t n) {
    sent.push_back({p.size(), std::move(l), r, n});
  };
  // All three photos are already red, so pressing red sends the empty label and clears it in the
  // view as well.
  v.apply_rating_label(send, false, 0, "red");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].label, "");
  for (const auto& e : v.entries) EXPECT_EQ(e.label, "");
  // The labels are now empty, blue, empty. Not all photos are red, so the next press sets red
  // everywhere instead of removing it.
  v.entries[1].label = "blue";
  v.apply_rating_label(send, false, 0, "red");
  for (const auto& e : v.entries) EXPECT_EQ(e.label, "red");
  v.apply_rating_label(send, true, 9, std::nullopt);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].rating, 9);  // the worker caps it itself
  EXPECT_FALSE(sent[2].label.has_value());
  // The callback gets the 9 as given, but the view's own entries are capped at 5.
  for (const auto& e : v.entries) EXPECT_EQ(e.rating, 5);
  // New marks can change what a rating or label filter lets through, so the visible list must be
  // rebuilt.
  EXPECT_TRUE(v.dirty);
  // Nothing selected, nothing focused: nothing sent.
  View w = numbered(2);
  w.apply_rating_label(send, true, 1, std::nullopt);
  EXPECT_EQ(sent.size(), 3u);
}

TEST(LibraryView, EqualFiltersAreDropped) {
  View v = numbered(2);
  v.refresh();
  library::LibraryFilters f;
  f.folder = "/p/";
  v.set_filters(f);
  v.refresh();
  f.folder = "/p";
  v.set_filters(f);
  // "/p/" and "/p" name the same folder, so the second filter is dropped and the first spelling
  // stays. A plain path comparison would call them different.
  EXPECT_FALSE(v.dirty);
  EXPECT_EQ(v.filters.folder, std::filesystem::path("/p/"));
  // An empty label is a filter value of its own, not the same as having no label filter.
  f.label = "";
  v.set_filters(f);
  EXPECT_TRUE(v.dirty);
}

// Uses the catalogue's own entry type and marks_to as the callback. The request is already in the
// channel when apply_rating_label returns, so try_recv finds it without a worker running.
TEST(LibraryView, MarksGoToTheCatalogueWorkerAsOneRequest) {
  library::CatalogView v;
  library::LibraryEntry a;
  a.id = 4;
  a.path = "/p/a.jpg";
  a.fingerprint = "1 00";
  v.set_entries({a});
  v.click_select(4, ClickMode::Replace);
  auto [tx, rx] = chan::make<library::LibraryRequest>();
  v.apply_rating_label(library::marks_to(tx), true, 3, "green");
  auto r = rx.try_recv();
  ASSERT_EQ(r.status, chan::Status::Message);
  const auto* marks = std::get_if<library::SetMarksRequest>(&*r.value);
  ASSERT_NE(marks, nullptr);
  ASSERT_EQ(marks->photos.size(), 1u);
  EXPECT_EQ(marks->photos[0].id, 4);
  EXPECT_EQ(marks->photos[0].fingerprint, "1 00");
  EXPECT_EQ(marks->label, "green");
  EXPECT_TRUE(marks->set_rating);
  EXPECT_EQ(marks->rating, 3);
}

}  // namespace
