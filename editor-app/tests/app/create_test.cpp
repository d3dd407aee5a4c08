#include "app/create.hpp"

#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include <gtest/gtest.h>

#include "history.hpp"
#include "io/mod.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;
using testenv::TempDir;
using testenv::write_file;
constexpr std::uint64_t GIB = 1ull << 30;

TEST(Create, CommandLineSortsWordsByKindInOrder) {
  TempDir dir;
  const auto a = dir.path / "a.jpg", b = dir.path / "b.psd";
  write_file(a, "x");
  write_file(b, "x");
  fs::create_directories(dir.path / "lib");
  const auto cl = app::parse_command_line({"--sample", b.string(), (dir.path / "lib").string(),
                                           "--sample-x", "missing.jpg", a.string(), "--help",
                                           (dir.path / "lib" / ".." / "a.jpg").string()});
  EXPECT_EQ(cl.samples, 1u);
  EXPECT_EQ(cl.library_folders, std::vector<fs::path>{dir.path / "lib"});
  // A name of nothing, file or option, is set apart, to be passed over without a message. A
  // path is made whole and plain: "lib/../a.jpg" is a.jpg.
  EXPECT_EQ(cl.files, (std::vector<fs::path>{b, a, a}));
  EXPECT_EQ(cl.ignored, (std::vector<std::string>{"--sample-x", "missing.jpg", "--help"}));

  // A relative path is made whole against the current folder.
  const fs::path here = fs::current_path();
  fs::current_path(dir.path / "lib");
  const auto relative = app::parse_command_line({"../b.psd", "../lib"});
  fs::current_path(here);
  EXPECT_EQ(relative.files, std::vector<fs::path>{b});
  EXPECT_EQ(relative.library_folders, std::vector<fs::path>{dir.path / "lib"});

  // ".." after a link goes up from where the link leads, as the system opens it: lib/sub leads
  // to real/inner, so lib/sub/../a.jpg is real/a.jpg, not lib/a.jpg. A link before a plain
  // folder is kept as named.
  fs::create_directories(dir.path / "real" / "inner" / "deeper");
  write_file(dir.path / "real" / "a.jpg", "x");
  write_file(dir.path / "lib" / "a.jpg", "x");
  fs::create_directory_symlink(fs::path("..") / "real" / "inner", dir.path / "lib" / "sub");
  const auto linked = app::parse_command_line(
      {(dir.path / "lib" / "sub" / ".." / "a.jpg").string(),
       (dir.path / "lib" / "sub" / "deeper" / ".." / ".." / "a.jpg").string(),
       (dir.path / "lib" / "sub" / "deeper" / "..").string()});
  EXPECT_EQ(linked.files,
            (std::vector<fs::path>{dir.path / "real" / "a.jpg", dir.path / "real" / "a.jpg"}));
  EXPECT_EQ(linked.library_folders, std::vector<fs::path>{dir.path / "lib" / "sub"});
}

TEST(Create, HelpAsksForTheUsage) {
  struct Case {
    std::vector<std::string> words;
    bool usage;
  };
  const Case cases[] = {{{"--help"}, true},
                        {{"a.png", "-h"}, true},
                        {{"--sample", "x"}, false},
                        {{"--helpful"}, false},
                        {{}, false}};
  for (const Case& c : cases)
    EXPECT_EQ(app::asks_for_usage(c.words), c.usage) << ::testing::PrintToString(c.words);
  const std::string text = app::usage_text();
  EXPECT_EQ(text.rfind("Usage: verdalux ", 0), 0u);
  EXPECT_NE(text.find("--sample"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(Create, StoredLibrarySortIsAnnouncedWhenItDiffers) {
  for (const auto& [stored, sort, changed] :
       std::vector<std::tuple<std::uint8_t, std::uint8_t, bool>>{
           {0, 0, false}, {2, 2, true}, {7, 0, false}}) {
    app::Created c;
    c.library_sort = app::library_sort(stored);
    app::App a;
    app::adopt(a, c);
    EXPECT_EQ(a.library.sort, sort) << int(stored);
    EXPECT_EQ(a.library.sort_changed, changed) << int(stored);
  }
}

TEST(Create, CellAndSortLimits) {
  EXPECT_EQ(app::library_cell(50), 120);
  EXPECT_EQ(app::library_cell(1000), 340);
  EXPECT_EQ(app::library_cell(200), 200);
  EXPECT_EQ(app::library_sort(7), 0);
  EXPECT_EQ(app::library_sort(2), 2);
}

TEST(Create, RunsEveryStepInOrder) {
  TempDir dir;
  ImGuiContext* ctx = ImGui::CreateContext();
  const auto folder = dir.path / "recovery";
  write_file(folder / "99999999-1-5.psd", "x");
  write_file(folder / "99999999-1-5.txt", "name=Old\n");
  write_file(folder / "99999998-1-6.psd", "x");
  write_file(folder / "99999998-1-6.txt", "name=New\n");
  fs::last_write_time(folder / "99999999-1-5.psd",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));

  std::vector<std::string> steps;
  app::CreateInput in;
  in.recovery_folder = folder;
  in.data_dir = dir.path;
  in.wake_ui = [] {};
  in.start_gpu_prewarm = [&] { steps.push_back("gpu"); };
  in.open_catalog = [&](const fs::path& data) {
    EXPECT_EQ(data, dir.path);
    steps.push_back("catalog");
    // The marker is taken after the catalogue and before the scan.
    EXPECT_FALSE(fs::exists(folder / (std::to_string(::getpid()) + ".running")));
  };
  in.total_memory = [] { return 2 * GIB; };
  write_file(dir.path / "photo.jpg", "x");
  fs::create_directories(dir.path / "lib");
  in.args = {"--sample", (dir.path / "lib").string(), (dir.path / "photo.jpg").string()};
  // The marker is taken once per process: another test of this program may have had it first.
  const bool marker_untaken = recovery::own_marker_fd() < 0;
  auto made = app::create(in);
  EXPECT_EQ(steps, (std::vector<std::string>{"gpu", "catalog"}));
  EXPECT_TRUE(!marker_untaken || fs::exists(folder / (std::to_string(::getpid()) + ".running")));
  ASSERT_EQ(made.recovery_offers.size(), 2u);
  EXPECT_EQ(made.recovery_offers[0].name, "New");
  EXPECT_EQ(made.history_budget, GIB);
  EXPECT_EQ(history::current_budget(), GIB);
  EXPECT_EQ(made.command_line.samples, 1u);
  EXPECT_EQ(made.library_cell, 180.0f);
  ASSERT_NE(made.fonts, nullptr);
  EXPECT_EQ(theme::current(), made.fonts.get());
  EXPECT_NE(made.fonts->styles().heading, nullptr);
  EXPECT_EQ(ImGui::GetStyle().ItemSpacing.x, theme::ITEM_SPACING_X);

  // The application record takes over the initial state.
  app::App a;
  a.tool = app::Tool::Hand;
  app::adopt(a, made);
  EXPECT_EQ(a.tool, app::Tool::Brush);
  ASSERT_EQ(a.recovery_entries.size(), 2u);
  EXPECT_EQ(a.recovery_entries[0].name, "New");
  EXPECT_TRUE(a.library.shown);
  EXPECT_TRUE(a.library.reload);
  EXPECT_EQ(a.library.cell, 180.0f);
  EXPECT_EQ(a.library.pending_folders, std::vector<fs::path>{dir.path / "lib"});
  ASSERT_EQ(a.open_requests.size(), 1u);
  EXPECT_EQ(a.open_requests[0].path, dir.path / "photo.jpg");
  EXPECT_EQ(a.open_requests[0].target, app::OpenTarget::Open);
  made.fonts.reset();
  EXPECT_EQ(theme::current(), nullptr);
  ImGui::DestroyContext(ctx);
}

TEST(Create, RemovesStaleTemporaryFilesOfGoneRunsWhereItWrites) {
  TempDir dir;
  const fs::path data = dir.path / "data", state = dir.path / "state", photos = dir.path / "photos";
  app::CreateInput in;
  in.recovery_folder = data / "recovery";
  in.data_dir = data;
  in.state_dir = state;
  in.install_look = false;
  std::vector<std::string> log;
  in.log = [&](std::string_view line) { log.emplace_back(line); };
  settings::Settings s;
  s.recent = {photos / "a.psd", photos / "b.jpg", dir.path / "other" / "c.png"};
  // Each folder once, in the order the writers matter; a trailing separator is the same folder.
  in.data_dir = fs::path(data.string() + "/");
  EXPECT_EQ(app::temp_folders(in, s),
            (std::vector<fs::path>{data / "recovery", data, state, photos, dir.path / "other"}));
  in.data_dir = data;
  // Without a recovery folder here: creation would take this process's once-only marker in it.
  in.recovery_folder.reset();

  // A pid above any pid_max is never running; the parent of this test is.
  const long gone = 2147483000, alive = static_cast<long>(::getppid());
  const std::vector<fs::path> stale = {data / io::temp_name(data / "settings.ron", gone, 1),
                                       state / io::temp_name(state / "editor.log", gone, 2)};
  const std::vector<fs::path> kept = {
      data / io::temp_name(data / "settings.ron", alive, 0), state / ".editor.log.tmp",
      dir.path / io::temp_name(dir.path / "elsewhere.psd", gone, 3)};
  for (const auto& p : stale) {
    write_file(p, "x");
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  for (const auto& p : kept) write_file(p, "x");
  auto made = app::create(in);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_NE(std::find(log.begin(), log.end(), "removed 2 stale temporary files"), log.end());
}

}  // namespace
