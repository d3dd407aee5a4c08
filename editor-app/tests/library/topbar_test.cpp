#include "library/topbar.hpp"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/create.hpp"
#include "app/state.hpp"
#include "catalog/db.hpp"
#include "headless_ui.hpp"
#include "library/filters.hpp"
#include "library/state.hpp"
#include "shell/theme.hpp"
#include "test_env.hpp"

namespace {

using library::LibraryFilters;
namespace fs = std::filesystem;
using library::LibraryShow;
using text::Lang;

TEST(ShortPath, LastTwoComponents) {
  struct Case {
    const char* path;
    std::string shown;
  };
  for (const Case& c : {
           Case{"/home/ana/Photos", "ana/Photos"},
           Case{"/home/ana/Photos/", "ana/Photos"},
           Case{"/a", "//a"},
           Case{"/", "/"},
           Case{"rel/x", "rel/x"},
           Case{"x", "x"},
           Case{"/a/./b/..", "b/.."},
           Case{"/a/b\xff", "a/b\xEF\xBF\xBD"},
       })
    EXPECT_EQ(library_ui::short_path(c.path), c.shown) << c.path;
}

TEST(FilterLabels, NeutralAndChosen) {
  EXPECT_EQ(library_ui::filter_labels(Lang::En, LibraryFilters{}),
            (std::array<std::string, 4>{"All folders", "All", "Any rating", "Any label"}));
  LibraryFilters f;
  f.folder = "/p/shoots/2024";
  f.show = LibraryShow::NotDeveloped;
  f.min_rating = 3;
  f.label = "purple";
  EXPECT_EQ(library_ui::filter_labels(Lang::En, f),
            (std::array<std::string, 4>{"shoots/2024", "Not developed", "★★★ +", "Purple"}));
  f.show = LibraryShow::Offline;
  f.min_rating = 5;
  EXPECT_EQ(library_ui::filter_labels(Lang::En, f)[1], "Offline");
  EXPECT_EQ(library_ui::filter_labels(Lang::En, f)[2], "★★★★★ +");
  EXPECT_EQ(library_ui::filter_labels(Lang::Es, LibraryFilters{})[0], "Todas las carpetas");
}

TEST(TopBarLayout, OneLineOrWrappedRows) {
  // s = 8, p = 4, buttons 100 and 110: one line needs 56 + 16 + 210 + 174 + Σw ≤ A − 16.
  const std::array<float, 4> w = {170, 120, 84, 96};  // Σ 470
  const auto at = [&](float available) {
    return library_ui::bar_layout({8, 4, available, 100, 110, w});
  };
  using Rows = std::vector<std::vector<int>>;
  EXPECT_TRUE(at(942).one_line);  // 926 = 942 − 16 exactly
  EXPECT_EQ(at(942).rows, (Rows{{0, 1, 2, 3}}));
  const auto narrow = at(941);
  EXPECT_FALSE(narrow.one_line);
  EXPECT_EQ(narrow.rows, (Rows{{0, 1, 2, 3}}));  // the filters fit one row of their own
  // x after folder 186; show ends at 306, rating at 398, label at 502.
  EXPECT_EQ(at(502 + 16).rows, (Rows{{0, 1, 2, 3}}));
  EXPECT_EQ(at(501 + 16).rows, (Rows{{0, 1, 2}, {3}}));
  EXPECT_EQ(at(305 + 16).rows, (Rows{{0}, {1, 2}, {3}}));
  // Too narrow for any pair: one filter per row, in order from the folder.
  EXPECT_EQ(at(200).rows, (Rows{{0}, {1}, {2}, {3}}));
}

TEST(TopBarLayout, EstimateIsAtLeastTheDefault) {
  EXPECT_FLOAT_EQ(library_ui::estimated_width(0, 10, 4, 19, 8), 170);
  EXPECT_FLOAT_EQ(library_ui::estimated_width(2, 60, 4, 19, 8), 101);  // 60 + 8 + 19 + 8 + 6
  EXPECT_FLOAT_EQ(library_ui::estimated_width(3, 0, 0, 0, 0), 96);
}

TEST(TopBarCounts, TextsAndProgress) {
  EXPECT_EQ(library_ui::count_text(Lang::En, 0, 0), "0 photos");
  EXPECT_EQ(library_ui::count_text(Lang::En, 1, 0), "1 photo");
  EXPECT_EQ(library_ui::count_text(Lang::En, 12, 0), "12 photos");
  EXPECT_EQ(library_ui::count_text(Lang::En, 1, 1), "1 photos · 1 selected");
  EXPECT_EQ(library_ui::count_text(Lang::En, 40, 3), "40 photos · 3 selected");
  EXPECT_FLOAT_EQ(library_ui::progress_fraction(5, 0), 0);
  EXPECT_FLOAT_EQ(library_ui::progress_fraction(3, 4), 0.75f);
  EXPECT_FLOAT_EQ(library_ui::progress_fraction(9, 4), 1);
}

// On a narrow window the running job's row gives up its status text and some of its bar, so
// that Cancel stays inside the bar: at the smallest window, with the side panel open, it lay
// past the edge and a long export could not be stopped. A wide bar keeps all three.
TEST(TopBarCounts, TheJobsCancelStaysOnANarrowBar) {
  testenv::HeadlessUi headless(1200, 300);
  for (const float width : {560.0f, 1100.0f}) {
    app::App a;
    a.settings.lang = settings::Lang::En;
    a.hooks.spawn = [](std::string, std::function<void()>) { return true; };
    a.hooks.spawn_waiting = a.hooks.spawn;
    ASSERT_TRUE(library_ui::start_job(a, "Exporting 6 photos\u2026", [](library::LibraryProgress&) {
      return library::LibraryJobMessage{};
    }));
    library_ui::state(a).job->progress->set(2, 6);
    float inner = 0;
    for (int frame = 0; frame < 2; ++frame) {
      app::Ui ui;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({width, 300});
      ImGui::Begin("##lib-bar", nullptr, ImGuiWindowFlags_NoDecoration);
      library_ui::top_bar(a, ui);
      inner = ImGui::GetWindowPos().x + width - ImGui::GetStyle().WindowPadding.x;
      ImGui::End();
      ImGui::Render();
    }
    // The counts row ends in Cancel: its reach is the window content's.
    const ImGuiWindow* w = ImGui::FindWindowByName("##lib-bar");
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->Pos.x + w->WindowPadding.x + w->ContentSize.x, inner + 0.5f) << width;
  }
}

// Frames of a headless window holding the given filter combo boxes.
struct FilterFrames {
  testenv::HeadlessUi ui{1000, 700};
  app::App app;
  LibraryFilters filters;
  std::vector<library_ui::fs::path> folders{"/p/a", "/p/b"};

  void frame(const std::vector<int>& indices, ImVec2 mouse = {-1, -1}, bool down = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({1000, 700});
    ImGui::Begin("bar");
    library_ui::filter_bar(app, filters, indices, folders);
    ImGui::End();
    ImGui::Render();
  }
  std::optional<float> width(int i) {
    ImGui::NewFrame();
    ImGui::Begin("bar");
    const auto w = library_ui::remembered_width(i);
    ImGui::End();
    ImGui::EndFrame();
    return w;
  }
  void click(ImVec2 at, const std::vector<int>& indices) {
    frame(indices, at, false);
    frame(indices, at, true);
    frame(indices, at, false);
    frame(indices, at, false);
  }
};

// The chosen folder's name in another script asks for its glyphs, as the cells' names do: it
// showed as question marks until something else drew the same characters.
TEST(FilterBar, TheChosenFolderAsksForTheGlyphsOfItsName) {
  FilterFrames f;
  f.app.settings.lang = settings::Lang::En;
  f.folders = {"/p/\xd0\xa4\xd0\xbe"};
  f.filters.folder = f.folders[0];
  theme::FontBook book(theme::choose_fonts(theme::embedded_fonts()), app::icons_in_use());
  theme::set_current(&book);
  book.bake(ImGui::GetIO(), 1.0f);
  f.frame({library_ui::FILTER_FOLDER});
  theme::set_current(nullptr);
  EXPECT_EQ(book.name_glyphs(), (std::vector<char32_t>{0x0424, 0x043E}));
}

TEST(FilterBar, RemembersDrawnWidthsFromTheFirstFrame) {
  FilterFrames f;
  f.app.settings.lang = settings::Lang::En;
  EXPECT_FALSE(f.width(1));
  f.frame({1, 3});
  ASSERT_TRUE(f.width(1));
  ASSERT_TRUE(f.width(3));
  EXPECT_FALSE(f.width(0));  // not drawn
  EXPECT_GE(*f.width(1), 120.0f);
  EXPECT_GE(*f.width(3), 96.0f);
}

TEST(FilterBar, PopupRowWritesTheFilterCopy) {
  FilterFrames f;
  f.app.settings.lang = settings::Lang::En;
  f.frame({1});
  // Open the show box, then pick its second row ("Developed").
  const float row_h = ImGui::GetTextLineHeightWithSpacing();
  const ImVec2 box{20, ImGui::GetFrameHeight() / 2 + ImGui::GetStyle().WindowPadding.y +
                           ImGui::GetFrameHeight()};
  f.click(box, {1});
  const ImVec2 second{box.x, box.y + ImGui::GetFrameHeight() / 2 + row_h * 1.5f + 4};
  f.click(second, {1});
  EXPECT_EQ(f.filters.show, LibraryShow::Developed);
}

TEST(AddingFolders, StatusNamesTheFolder) {
  struct Case {
    const char* path;
    std::string name;
  };
  for (const Case& c : {Case{"/p/shoot", "shoot"}, Case{"/p/shoot/", "shoot"}, Case{"/", ""},
                        Case{"/p/.", ""}, Case{"/p/..", ""}, Case{"rel", "rel"}})
    EXPECT_EQ(library_ui::folder_name(c.path), c.name) << c.path;
}

// An App whose library threads wait until the test runs them, with a chooser that answers
// `chosen` and a catalogue of its own while `with_catalog`.
struct Adding {
  testenv::TempDir dir;
  app::App a;
  app::Ui ui;
  std::vector<std::function<void()>> threads;
  std::vector<std::string> chooser_titles;
  std::optional<fs::path> chosen;

  explicit Adding(bool with_catalog) {
    a.settings.lang = settings::Lang::En;
    a.hooks.spawn = [this](std::string name, std::function<void()> body) {
      EXPECT_EQ(name, "library");
      threads.push_back(std::move(body));
      return true;
    };
    a.hooks.spawn_waiting = a.hooks.spawn;
    a.hooks.pick_folder = [this](const app::App&, std::string_view key) {
      chooser_titles.emplace_back(key);
      return chosen;
    };
    if (with_catalog) {
      auto c = catalog::Catalog::open(dir.path / "catalog.sqlite");
      EXPECT_TRUE(c.has_value());
      const catalog::Locked locked = catalog::lock();
      locked.catalog().emplace(std::move(*c));
    }
  }
  ~Adding() {
    const catalog::Locked locked = catalog::lock();
    locked.catalog().reset();
  }
  library_ui::LibraryState& st() { return library_ui::state(a); }
  // Runs the waiting threads and lets the frame take the job's message.
  void finish() {
    for (auto& t : std::exchange(threads, {})) t();
    library_ui::poll_job(a, ui);
  }
  std::vector<std::pair<std::string, bool>> toasts() const {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& t : a.toasts) out.emplace_back(t.text, t.long_);
    return out;
  }
};

TEST(AddingFolders, ChosenFolderIsScannedInOneJobAndShownAlone) {
  Adding t(true);
  const fs::path shoot = t.dir.path / "shoot";
  testenv::write_file(shoot / "a.jpg", "jpeg bytes");
  testenv::write_file(shoot / "sub" / "b.CR2", "raw bytes");
  testenv::write_file(shoot / ".hidden" / "c.jpg", "hidden");
  testenv::write_file(shoot / "notes.txt", "text");
  t.chosen = shoot;
  LibraryFilters before;
  before.search = "old";
  before.min_rating = 4;
  t.st().view.set_filters(before);

  library_ui::pick_folder(t.a);
  EXPECT_EQ(t.chooser_titles, (std::vector<std::string>{"lib.folder.pick"}));
  ASSERT_TRUE(t.st().job);
  EXPECT_EQ(t.st().job->status, "Adding \u201cshoot\u201d\u2026");
  EXPECT_TRUE(t.a.library.shown);
  EXPECT_TRUE(t.a.library.worker_running);
  // The filters start again, narrowed to the folder.
  EXPECT_TRUE(t.st().view.filters.search.empty());
  EXPECT_EQ(t.st().view.filters.min_rating, 0);
  EXPECT_EQ(t.st().view.filters.folder, shoot);

  // While it runs, every other route does nothing: no chooser, no second job, filters kept.
  library_ui::pick_folder(t.a);
  library_ui::add_folder(t.a, {t.dir.path / "other", t.dir.path / "more"});
  EXPECT_EQ(t.chooser_titles.size(), 1u);
  EXPECT_EQ(t.threads.size(), 1u);
  EXPECT_EQ(t.st().view.filters.folder, shoot);

  t.finish();
  EXPECT_FALSE(t.st().job);
  EXPECT_FALSE(t.a.library.worker_running);
  EXPECT_EQ(t.toasts(),
            (std::vector<std::pair<std::string, bool>>{{"2 photos in the catalog", false}}));
}

TEST(AddingFolders, SeveralFoldersShowAllAndEmptyOrCancelledChoicesDoNothing) {
  Adding t(true);
  library_ui::pick_folder(t.a);  // the chooser was cancelled
  library_ui::add_folder(t.a, {});
  EXPECT_FALSE(t.st().job);
  EXPECT_FALSE(t.a.library.shown);
  // Unreadable or missing folders count nothing.
  library_ui::add_folder(t.a, {t.dir.path / "missing", t.dir.path / "gone"});
  ASSERT_TRUE(t.st().job);
  EXPECT_EQ(t.st().job->status, "Adding \u201cmissing\u201d\u2026");
  EXPECT_FALSE(t.st().view.filters.folder);
  t.finish();
  EXPECT_EQ(t.toasts(),
            (std::vector<std::pair<std::string, bool>>{{"0 photos in the catalog", false}}));
}

TEST(AddingFolders, WithoutACatalogTheJobFailsLong) {
  Adding t(false);
  testenv::write_file(t.dir.path / "p" / "a.png", "png bytes");
  library_ui::add_folder(t.a, {t.dir.path / "p"});
  t.finish();
  EXPECT_EQ(t.toasts(),
            (std::vector<std::pair<std::string, bool>>{{"Couldn\u2019t use the catalog.", true}}));
}

TEST(TopBar, DrawsWithoutChangingTheViewAndRemembersEveryFilterWidth) {
  for (const float width : {1600.0f, 380.0f}) {  // one line, then one filter a row
    testenv::HeadlessUi headless(width, 700);
    Adding t(false);
    library_ui::LibraryState& st = t.st();
    library::LibraryEntry e;
    e.id = 1;
    e.path = "/p/a.jpg";
    st.view.set_entries({e});
    st.view.refresh();
    library_ui::add_folder(t.a, {t.dir.path / "p"});  // a job whose count is not known yet
    st.view.refresh();
    for (int frame = 0; frame < 2; ++frame) {
      ImGui::NewFrame();
      ImGui::SetNextWindowPos({0, 0});
      ImGui::SetNextWindowSize({width, 700});
      ImGui::Begin("library");
      library_ui::top_bar(t.a, t.ui);
      ImGui::PushID("lib-top-bar");  // the bar's own id scope
      for (int i = 0; i < 4; ++i) EXPECT_TRUE(library_ui::remembered_width(i)) << i;
      ImGui::PopID();
      ImGui::End();
      ImGui::Render();
      // The bar hands the view an equal copy of its filters: nothing to redo.
      EXPECT_FALSE(st.view.dirty) << width;
    }
    st.job->progress->set(7, 3);  // more done than in all: a full bar
    EXPECT_FLOAT_EQ(library_ui::progress_fraction(st.job->progress->done, st.job->progress->total),
                    1.0f);
    t.finish();
  }
}

}  // namespace
