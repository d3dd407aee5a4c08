#include "library/side.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <imgui.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/create.hpp"
#include "app/state.hpp"
#include "dialogs/develop_copy.hpp"
#include "headless_ui.hpp"
#include "library/batch.hpp"
#include "library/state.hpp"
#include "panels/handlers.hpp"
#include "shell/theme.hpp"
#include "test_env.hpp"

namespace side_test {
namespace {

namespace fs = std::filesystem;
using app::App;
using app::Ui;

TEST(SideDates, DaysTurnAtMidnightUtc) {
  struct Case {
    std::uint64_t t;
    const char* text;
  };
  for (const Case c : {Case{1, "01/01/1970"}, Case{86'399, "01/01/1970"},
                       Case{86'400, "02/01/1970"}, Case{951'782'400, "29/02/2000"},
                       Case{1'741'305'600, "07/03/2025"}, Case{4'102'444'799, "31/12/2099"}})
    EXPECT_EQ(library_ui::date_text(text::Lang::En, c.t), c.text) << c.t;
  EXPECT_EQ(library_ui::date_text(text::Lang::En, 0), "never");
  EXPECT_EQ(library_ui::date_text(text::Lang::Es, 0), "nunca");
}

TEST(SidePreview, FitsThePanelWidthAndTheHeightLimit) {
  struct Case {
    float w, h, avail, out_w, out_h;
  };
  for (const Case c : {Case{400, 300, 280, 280, 210}, Case{300, 600, 280, 130, 260},
                       Case{100, 50, 280, 280, 140}, Case{2000, 260, 280, 280, 36.4f}}) {
    const auto [w, h] = library_ui::preview_size(c.w, c.h, c.avail);
    EXPECT_FLOAT_EQ(w, c.out_w) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(h, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(SideStars, TheCurrentTopStarClearsTheRating) {
  EXPECT_EQ(library_ui::star_click(3, 3), 0);
  EXPECT_EQ(library_ui::star_click(3, 5), 5);
  EXPECT_EQ(library_ui::star_click(0, 1), 1);
  EXPECT_EQ(library_ui::star_click(5, 2), 2);
}

TEST(BatchExport, OptionsFollowTheFormat) {
  struct Case {
    std::uint8_t format;
    bool limit;
    std::uint8_t writer, byte;
    std::uint64_t long_side;
  };
  for (const Case c : {Case{0, false, 1, 77, 0}, Case{0, true, 1, 77, 3000},
                       Case{1, true, 2, 1, 3000}, Case{2, false, 0, 0, 0}}) {
    library_ui::BatchExport d;
    d.format = static_cast<library_ui::BatchFormat>(c.format);
    d.limit = c.limit;
    d.quality = 77;
    d.long_side = 3000;
    const auto o = library_ui::job_options(d, "/out");
    EXPECT_EQ(o.format, c.writer) << int(c.format);
    EXPECT_EQ(o.quality, c.byte) << int(c.format);
    EXPECT_EQ(o.long_side, c.long_side) << int(c.format);
    EXPECT_EQ(o.folder, "/out");
  }
}

TEST(BatchExport, ChoicesHeldToTheirRanges) {
  struct Case {
    std::uint8_t quality;
    std::int64_t side;
    std::uint8_t format;
    std::uint8_t quality_out;
    std::int64_t side_out;
    std::uint8_t format_out;
  };
  for (const Case c : {Case{0, 0, 3, 50, 256, 0}, Case{255, 99'999, 2, 100, 20'000, 2},
                       Case{75, 4096, 1, 75, 4096, 1}, Case{80, -5, 0, 80, 256, 0}}) {
    library_ui::BatchExport d;
    d.quality = c.quality;
    d.long_side = c.side;
    d.format = static_cast<library_ui::BatchFormat>(c.format);
    library_ui::clamp_choices(d);
    EXPECT_EQ(d.quality, c.quality_out);
    EXPECT_EQ(d.long_side, c.side_out);
    EXPECT_EQ(static_cast<int>(d.format), c.format_out);
  }
  // A fresh dialog: JPEG, quality 90, limit off at 2048, no folder.
  const library_ui::BatchExport fresh;
  EXPECT_EQ(fresh.format, library_ui::BatchFormat::Jpeg);
  EXPECT_EQ(fresh.quality, 90);
  EXPECT_FALSE(fresh.limit);
  EXPECT_EQ(fresh.long_side, 2048);
  EXPECT_FALSE(fresh.folder);
}

TEST(BatchExport, TitleCountsPhotos) {
  EXPECT_EQ(library_ui::export_title(text::Lang::En, 1), "Export 1 photo");
  EXPECT_EQ(library_ui::export_title(text::Lang::En, 3), "Export 3 photos");
}

// ---- the panel's actions on an App ----

library::LibraryEntry entry(std::int64_t id, std::string path) {
  library::LibraryEntry e;
  e.id = id;
  e.path = std::move(path);
  e.fingerprint = "fp" + std::to_string(id);
  e.added = static_cast<std::uint64_t>(100 - id);
  return e;
}

app::OpenDocument raw_document(std::uint64_t id, fs::path file) {
  document::Layer l;
  l.id = 1;
  l.name = "RAW";
  l.content = document::Pixels{raster::new_rgba16(4, 4, {0, 0, 0, 65535})};
  l.raw = document::RawSource{};
  document::DocumentContent c;
  c.width = c.height = 4;
  c.next_layer_id = 2;
  c.layers.push_back(std::move(l));
  app::OpenDocument od;
  od.doc = document::make_document(id, "doc", std::move(c));
  od.doc.file_path = std::move(file);
  return od;
}

// A library App whose threads are not started but kept, and whose chores land in `chores`.
struct LibraryFixture {
  App a;
  std::vector<std::pair<std::string, std::function<void()>>> spawned;
  chan::Receiver<library::LibraryRequest> chores;
  chan::Receiver<library::LibraryReply> replies_unused;

  explicit LibraryFixture(std::vector<library::LibraryEntry> entries)
      : chores(chan::make<library::LibraryRequest>().second),
        replies_unused(chan::make<library::LibraryReply>().second) {
    a.settings.lang = settings::Lang::En;
    handlers::register_all(a.handlers);
    a.hooks.spawn = [this](std::string name, std::function<void()> body) {
      spawned.emplace_back(std::move(name), std::move(body));
      return true;
    };
    a.hooks.spawn_waiting = a.hooks.spawn;
    library_ui::LibraryState& st = library_ui::state(a);
    auto [tx, rx] = chan::make<library::LibraryRequest>();
    auto [reply_tx, reply_rx] = chan::make<library::LibraryReply>();
    st.chores = std::move(tx);
    st.replies = std::move(reply_rx);
    chores = std::move(rx);
    st.view.set_entries(std::move(entries));
    a.library.shown = true;
  }
  library_ui::LibraryState& st() { return library_ui::state(a); }
};

TEST(SideActions, ForgetTakesTheSelectionOutAtOnce) {
  LibraryFixture lib({entry(1, "/p/a.jpg"), entry(2, "/p/b.jpg"), entry(3, "/q/c.jpg")});
  lib.st().view.selected = {3, 1};
  library_ui::forget_selected(lib.a);
  ASSERT_EQ(lib.st().view.entries.size(), 1u);
  EXPECT_EQ(lib.st().view.entries[0].id, 2);
  EXPECT_TRUE(lib.st().view.selected.empty());
  auto chore = lib.chores.try_recv();
  ASSERT_EQ(chore.status, chan::Status::Message);
  const auto* forget = std::get_if<library::ForgetRequest>(&*chore.value);
  ASSERT_TRUE(forget);
  // In the order of the visible list (newest added first).
  ASSERT_EQ(forget->photos.size(), 2u);
  EXPECT_EQ(forget->photos[0].path, "/p/a.jpg");
  EXPECT_EQ(forget->photos[1].path, "/q/c.jpg");
}

TEST(SideActions, OpenPhotoByWhereItIs) {
  testenv::TempDir tmp;
  const fs::path there = tmp.path / "there.jpg", tab = tmp.path / "tab.CR2";
  testenv::write_file(there, "x");
  LibraryFixture lib({entry(1, there.string()), entry(2, (tmp.path / "gone.jpg").string()),
                      entry(3, tab.string())});
  lib.a.add_document(raw_document(7, tab));
  lib.a.add_document(raw_document(8, tmp.path / "other.CR2"));
  Ui ui;
  ui.time = 5.0;

  library_ui::open_photo(lib.a, ui, 42);  // not in the view
  EXPECT_TRUE(lib.a.library.shown);
  EXPECT_TRUE(lib.a.toasts.empty());

  library_ui::open_photo(lib.a, ui, 2);
  EXPECT_TRUE(lib.a.library.shown);
  ASSERT_EQ(lib.a.toasts.size(), 1u);
  EXPECT_EQ(lib.a.toasts[0].text, "Offline: the file isn\u2019t where it was.");
  EXPECT_TRUE(lib.a.toasts[0].long_);

  library_ui::open_photo(lib.a, ui, 3);
  EXPECT_FALSE(lib.a.library.shown);
  ASSERT_TRUE(lib.a.active);
  EXPECT_EQ(lib.a.active->doc.id, 7u);

  lib.a.library.shown = true;
  const std::size_t queued = lib.a.open_requests.size();
  library_ui::open_photo(lib.a, ui, 1);
  EXPECT_FALSE(lib.a.library.shown);
  ASSERT_EQ(lib.a.open_requests.size(), queued + 1);
  EXPECT_EQ(lib.a.open_requests.back().path, there);
}

TEST(SideActions, PasteOpenPhotosNowTheRestAsOneJob) {
  testenv::TempDir tmp;
  const fs::path open = tmp.path / "2.CR2";
  LibraryFixture lib({entry(1, (tmp.path / "1.CR2").string()), entry(2, open.string()),
                      entry(3, (tmp.path / "3.jpg").string())});
  lib.a.add_document(raw_document(5, open));
  lib.st().view.selected = {1, 2, 3};
  Ui ui;
  library_ui::paste_develop(lib.a, ui);  // nothing copied yet
  EXPECT_TRUE(lib.spawned.empty());

  lib.a.develop_clipboard = develop::GroupedSettings{0, {1}, "exposure=1\n"};
  library_ui::paste_develop(lib.a, ui);
  ASSERT_EQ(lib.spawned.size(), 1u);
  EXPECT_EQ(lib.spawned[0].first, "library");
  ASSERT_TRUE(lib.st().job);
  EXPECT_EQ(lib.st().job->status, "Pasting settings on 3 photos\u2026");
  ASSERT_EQ(lib.a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(lib.a.active->doc.history.entries[0].label, "Paste development settings");

  // A second paste waits for the first job.
  library_ui::paste_develop(lib.a, ui);
  EXPECT_EQ(lib.spawned.size(), 1u);
  EXPECT_EQ(lib.a.active->doc.history.entries.size(), 1u);

  // The files are gone: the JPEG is no RAW and is passed over, the RAW one moved away fails
  // (it is said, not passed over in silence); the open one counts.
  lib.spawned[0].second();
  library_ui::poll_job(lib.a, ui);
  EXPECT_FALSE(lib.st().job);
  ASSERT_EQ(lib.a.toasts.size(), 1u);
  EXPECT_EQ(lib.a.toasts[0].text, "Settings pasted on 1 photos; 1 couldn\u2019t be changed.");
  EXPECT_TRUE(lib.a.toasts[0].long_);
}

// With the selected photos all hidden by the filters, Paste still answers: a job that changes
// nothing and says so.
TEST(SideActions, PasteOnNoShownPhotoSaysSo) {
  testenv::TempDir tmp;
  LibraryFixture lib({entry(1, (tmp.path / "1.CR2").string())});
  lib.a.develop_clipboard = develop::GroupedSettings{0, {1}, "exposure=1\n"};
  Ui ui;
  library_ui::paste_develop(lib.a, ui);
  ASSERT_EQ(lib.spawned.size(), 1u);
  lib.spawned[0].second();
  library_ui::poll_job(lib.a, ui);
  ASSERT_EQ(lib.a.toasts.size(), 1u);
  EXPECT_EQ(lib.a.toasts[0].text, "Settings pasted on 0 photos");
}

TEST(SideActions, CommandsReachTheLibraryWhileItIsShown) {
  testenv::TempDir tmp;
  LibraryFixture lib({entry(1, (tmp.path / "1.CR2").string())});
  library_ui::wire_side(lib.a);
  lib.st().view.selected = {1};
  lib.st().view.focus = 1;
  lib.a.develop_clipboard = develop::GroupedSettings{0, {1}, "exposure=1\n"};
  Ui ui;
  develop_copy::run_command(lib.a, ui, command::Command::PasteDevelop);
  ASSERT_TRUE(lib.st().job);
  EXPECT_EQ(lib.st().job->status, "Pasting settings on 1 photos\u2026");
  // Copy from a RAW file the catalogue does not know: its defaults go to the copy dialog.
  testenv::write_file(tmp.path / "1.CR2", "not really a raw file");
  develop_copy::run_command(lib.a, ui, command::Command::CopyDevelop);
  EXPECT_TRUE(develop_copy::state(lib.a).groups);
  EXPECT_TRUE(lib.a.toasts.empty());
  // While the copy dialog is open the grid's keys (its Enter among them) wait, and so do the
  // shortcuts: the dialog is modal.
  EXPECT_TRUE(develop_copy::dialog_open(lib.a));
  EXPECT_TRUE(lib.a.module_modal());
}

// The panel drawn in a window of its own, one frame at a time, with the mouse where asked.
struct PanelFrames {
  testenv::HeadlessUi headless;
  ImVec2 size{300, 800};
  ImVec2 last_min, last_max;       // the last item the panel drew: the remove button
  ImGuiWindow* details = nullptr;  // the details' scrolling region

  void run(App& a, ImVec2 mouse = {-1, -1}, bool down = false, float wheel = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.MouseWheel = wheel;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    ImGui::Begin("side-panel-test");
    Ui ui;
    library_ui::side_panel(a, ui);
    details = nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->ParentWindow == ImGui::GetCurrentWindow() &&
          std::string_view(w->Name).find("##lib-side-scroll") != std::string_view::npos)
        details = w;
    // The last item of the region: the end of its last line.
    if (details) {
      last_min = {details->DC.CursorStartPos.x, details->DC.CursorPosPrevLine.y};
      last_max = {details->DC.CursorPosPrevLine.x,
                  details->DC.CursorPosPrevLine.y + details->DC.PrevLineSize.y};
    }
    ImGui::End();
    ImGui::Render();
  }
  void click(App& a, ImVec2 at) {
    run(a, at, false);
    run(a, at, true);
    run(a, at, false);
    run(a, at, false);
  }
};

TEST(SidePanel, RemoveButtonTakesTheSelectionOut) {
  LibraryFixture lib({entry(1, "/p/a.jpg"), entry(2, "/p/b.jpg"), entry(3, "/p/c.jpg")});
  lib.st().view.selected = {1, 3};
  lib.st().view.focus = 3;
  lib.st().view.entries[2].offline = true;
  lib.st().textures[3] =
      library_ui::CachedThumb{reinterpret_cast<ui::TextureId>(std::intptr_t{2}), 400, 300, 0, 0};
  PanelFrames f;
  f.run(lib.a);
  const ImVec2 at{(f.last_min.x + f.last_max.x) / 2, (f.last_min.y + f.last_max.y) / 2};
  ASSERT_GT(f.last_max.y, f.last_min.y);
  f.click(lib.a, at);
  ASSERT_EQ(lib.st().view.entries.size(), 1u);
  EXPECT_EQ(lib.st().view.entries[0].id, 2);
  // Without a current photo only the hint is drawn; hidden, nothing at all.
  f.run(lib.a);
  lib.a.library.shown = false;
  lib.a.add_document(raw_document(4, "/p/x.CR2"));
  f.run(lib.a);
}

TEST(SidePanel, ShortWindowScrollsTheDetailsWithTheWheel) {
  LibraryFixture lib({entry(1, "/p/a.jpg")});
  lib.st().view.selected = {1};
  lib.st().view.focus = 1;
  lib.st().textures[1] =
      library_ui::CachedThumb{reinterpret_cast<ui::TextureId>(std::intptr_t{2}), 400, 400, 0, 0};
  PanelFrames f;
  f.size = {292, 360};  // the panel's width, on a window at its smallest height
  for (int i = 0; i < 3; ++i) f.run(lib.a, {100, 200});
  ASSERT_TRUE(f.details);
  ASSERT_GT(f.details->ScrollMax.y, 0.0f);
  // The wheel over the details scrolls them.
  f.run(lib.a, {100, 200}, false, -2.0f);
  f.run(lib.a, {100, 200});
  EXPECT_GT(f.details->Scroll.y, 0.0f);
}

// ---- the export dialog ----

constexpr int SIDE_ESCAPE = 300, SIDE_ENTER = 301;

struct DialogFrames {
  testenv::HeadlessUi headless;
  DialogFrames() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = SIDE_ESCAPE;
    io.KeyMap[ImGuiKey_Enter] = SIDE_ENTER;
  }
  // `typing`: a field of the dialog had the keys in the frame before (as a typed number does
  // until its Enter).
  void run(App& a, int key = -1, bool typing = false) {
    ImGuiIO& io = ImGui::GetIO();
    if (key >= 0) io.KeysDown[key] = true;
    if (typing) GImGui->WantTextInputNextFrame = 1;
    ImGui::NewFrame();
    Ui ui;
    library_ui::export_dialog(a, ui);
    ImGui::Render();
    if (key >= 0) io.KeysDown[key] = false;
  }
};

// The chosen folder is shown lossily and asks for the glyphs of its name: a folder named in
// another script showed as question marks.
TEST(BatchExportDialog, TheFolderAsksForTheGlyphsOfItsName) {
  testenv::TempDir tmp;
  LibraryFixture lib({entry(1, (tmp.path / "a.jpg").string())});
  lib.st().view.selected = {1};
  DialogFrames f;
  theme::FontBook book(theme::choose_fonts(theme::embedded_fonts()), app::icons_in_use());
  theme::set_current(&book);
  book.bake(ImGui::GetIO(), 1.0f);
  library_ui::open_batch_export(lib.a);
  lib.st().batch_export->folder = fs::path("/out/\xe5\x86\x99\xff");
  f.run(lib.a);
  f.run(lib.a);
  theme::set_current(nullptr);
  // The bad byte shows as U+FFFD: the path is not shown raw.
  EXPECT_EQ(book.name_glyphs(), (std::vector<char32_t>{0x5199, 0xFFFD}));
}

TEST(BatchExportDialog, ExportsOnlyWithAFolderOpenPhotosFirst) {
  testenv::TempDir tmp;
  const fs::path open = tmp.path / "b.CR2";
  LibraryFixture lib({entry(1, (tmp.path / "a.jpg").string()), entry(2, open.string())});
  lib.a.add_document(raw_document(5, open));
  lib.st().view.selected = {1, 2};
  DialogFrames f;

  library_ui::open_batch_export(lib.a);
  f.run(lib.a);
  EXPECT_TRUE(lib.a.dialogs.batch_export);
  // Enter does nothing while no folder is chosen.
  f.run(lib.a, SIDE_ENTER);
  f.run(lib.a);
  EXPECT_TRUE(lib.st().batch_export);
  EXPECT_TRUE(lib.spawned.empty());

  // Escape closes without exporting; the next opening starts afresh.
  lib.st().batch_export->quality = 60;
  f.run(lib.a, SIDE_ESCAPE);
  EXPECT_FALSE(lib.st().batch_export);
  EXPECT_FALSE(lib.a.dialogs.batch_export);
  EXPECT_TRUE(lib.spawned.empty());
  library_ui::open_batch_export(lib.a);
  EXPECT_EQ(lib.st().batch_export->quality, 90);

  lib.st().batch_export->folder = tmp.path / "out";
  f.run(lib.a);
  // The Enter that ends a typed number only ends the typing; the next one exports.
  f.run(lib.a, SIDE_ENTER, true);
  EXPECT_TRUE(lib.st().batch_export);
  EXPECT_TRUE(lib.spawned.empty());
  f.run(lib.a);
  f.run(lib.a, SIDE_ENTER);
  EXPECT_FALSE(lib.st().batch_export);
  ASSERT_EQ(lib.spawned.size(), 1u);
  ASSERT_TRUE(lib.st().job);
  EXPECT_EQ(lib.st().job->status, "Exporting 2 photos\u2026");
  // No second dialog while the job runs.
  library_ui::open_batch_export(lib.a);
  EXPECT_FALSE(lib.st().batch_export);
}

TEST(BatchExportDialog, FailedPhotosCountAndTheToastIsLong) {
  testenv::TempDir tmp;
  const fs::path a = tmp.path / "a.jpg", b = tmp.path / "b.jpg";
  testenv::write_file(a, "x");
  LibraryFixture lib({entry(1, a.string()), entry(2, b.string())});
  lib.st().view.selected = {1, 2};
  library_ui::BatchExport choices;
  // One photo is no picture, the other is gone; a file stands where the folder should be.
  testenv::write_file(tmp.path / "blocked", "x");
  ASSERT_TRUE(library_ui::start_export(lib.a, choices, tmp.path / "blocked"));
  ASSERT_EQ(lib.spawned.size(), 1u);
  lib.spawned[0].second();
  Ui ui;
  library_ui::poll_job(lib.a, ui);
  ASSERT_EQ(lib.a.toasts.size(), 1u);
  EXPECT_EQ(lib.a.toasts[0].text, "0 photos exported; 2 failed.");
  EXPECT_TRUE(lib.a.toasts[0].long_);
}

}  // namespace
}  // namespace side_test
