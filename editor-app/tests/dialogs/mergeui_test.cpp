// The merge dialog's rules and its road: the photos' order, the mode guessed from their
// exposures, the command opening the dialog, and a started merge answered through the file-job
// slot (a toast and the DNG queued to open, the failure's text, or the stopped merge).
#include "dialogs/mergeui.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "../../../editor-core/tests/scratch.hpp"
#include "app/create.hpp"
#include "headless_ui.hpp"
#include "panels/handlers.hpp"
#include "shell/theme.hpp"

namespace mergeui_test {
namespace {

using app::App;
using app::Ui;
using merge::MergeMode;

App english() {
  App a;
  a.settings.lang = settings::Lang::En;
  handlers::register_all(a.handlers);
  return a;
}

void poll(App& a, Ui& ui) {
  for (const auto& p : a.handlers.polls) p(a, ui);
}

TEST(MergeDialog, PathsInComponentOrder) {
  const std::vector<std::filesystem::path> sorted =
      mergeui::sorted_paths({"/a/b.c", "/a/b-2/x.cr2", "/a/b/y.cr2", "/a/b/IMG_2.cr2"});
  EXPECT_EQ(sorted, (std::vector<std::filesystem::path>{"/a/b/IMG_2.cr2", "/a/b/y.cr2",
                                                        "/a/b-2/x.cr2", "/a/b.c"}));
}

TEST(MergeDialog, ModeGuessedFromTheExposures) {
  struct Case {
    std::vector<float> exposures;
    MergeMode mode;
  };
  const float m2 = 0.25f, z = 1.0f, p2 = 4.0f;
  for (const Case& c : {
           Case{{z}, MergeMode::Panorama},
           Case{{z, z * 1.1f}, MergeMode::Panorama},  // one level
           Case{{m2, z, p2}, MergeMode::Hdr},         // one bracket: no size leaves two
           Case{{m2, z, p2, m2, z, p2}, MergeMode::PanoramaHdr},
           // The second bracket shot in another order: brackets are read in file order.
           Case{{m2, z, p2, p2, m2, z}, MergeMode::Hdr},
           Case{{m2, z, p2, m2 * 1.1f, z, p2 * 0.9f}, MergeMode::PanoramaHdr},  // within 1/4 stop
           Case{{z, m2, p2, z, m2, p2}, MergeMode::PanoramaHdr},  // any order, the same in each
           Case{{0.0f, 0.0f}, MergeMode::Hdr},  // unknown exposures count a level each
           Case{{z, z, z, p2}, MergeMode::Hdr},
       })
    EXPECT_EQ(mergeui::guess_mode(c.exposures), c.mode) << c.exposures.size();
}

// A picked file that is not a regular one (a pipe, which would hold the window until something
// wrote to it) or cannot be read has exposure 0, and no wait.
TEST(MergeDialog, APickedPipeOrMissingFileHasExposureZeroAtOnce) {
  const scratch::Dir dir("mergeui");
  const auto pipe = dir / "fifo.cr2";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Should the pick open the pipe as a reader and wait, a writer comes after two seconds and
  // leaves at once, so that the test ends either way.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const auto at = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done && std::chrono::steady_clock::now() < at)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 100 && !done; ++i) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        ::close(fd);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(mergeui::photo_exposure(pipe), 0.0f);
  EXPECT_EQ(mergeui::photo_exposure(dir / "missing.cr2"), 0.0f);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  done = true;
  writer.join();
}

TEST(MergeDialog, CommandOpensTheDialogUnlessAFileJobRuns) {
  App a = english();
  Ui ui;
  mergeui::state(a).services.pick = [](const filedialog::Request& r) {
    EXPECT_EQ(r.title, "Choose the photos to merge (RAW)");
    EXPECT_EQ(r.filter_name, "RAW photos");
    EXPECT_EQ(r.extensions.size(), 25u);
    return std::vector<std::filesystem::path>{"/nowhere/b.cr2", "/nowhere/a.cr2"};
  };
  EXPECT_TRUE(a.command_enabled(command::Command::Merge));
  a.run_command(ui, command::Command::Merge);
  ASSERT_TRUE(mergeui::state(a).dialog);
  const mergeui::MergeDialog& d = *mergeui::state(a).dialog;
  EXPECT_EQ(d.files, (std::vector<std::filesystem::path>{"/nowhere/a.cr2", "/nowhere/b.cr2"}));
  EXPECT_EQ(d.mode, MergeMode::Hdr);  // two unreadable photos: exposure 0 each
  EXPECT_TRUE(d.align && d.crop);
  EXPECT_EQ(d.ghost, merge::GhostLevel::Medium);
  EXPECT_EQ(d.projection, 0);
  EXPECT_TRUE(a.busy());
  EXPECT_TRUE(a.toasts.empty());

  App busy = english();
  busy.file_job = filejob::FileJob{filejob::Export{}, "Exporting a.jpg…", "a.jpg", {}};
  bool asked = false;
  mergeui::state(busy).services.pick = [&](const filedialog::Request&) {
    asked = true;
    return std::vector<std::filesystem::path>{"/x.cr2"};
  };
  mergeui::pick_files(busy, ui);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(mergeui::state(busy).dialog);
}

// The merge dialog of two photos in a headless window, driven frame by frame.
struct MergeWindow {
  static constexpr int ESCAPE = 300;
  testenv::HeadlessUi headless{1280, 900};
  App a = english();
  Ui ui;
  ImVec2 p0, p1;  // the dialog's corners

  // With a font book, the book is baked for this window and reads the names drawn.
  explicit MergeWindow(std::vector<std::filesystem::path> picked = {"/nowhere/b.cr2",
                                                                    "/nowhere/a.cr2"},
                       theme::FontBook* book = nullptr) {
    ImGui::GetIO().KeyMap[ImGuiKey_Escape] = ESCAPE;
    if (book) {
      theme::set_current(book);
      book->bake(ImGui::GetIO(), 1.0f);
    }
    mergeui::state(a).services.pick = [picked](const filedialog::Request&) { return picked; };
    a.run_command(ui, command::Command::Merge);
    for (int i = 0; i < 3; ++i) frame(ImVec2(-1, -1), false);
    if (GImGui->OpenPopupStack.size() != 1 || !GImGui->OpenPopupStack[0].Window) return;
    const ImGuiWindow* modal = GImGui->OpenPopupStack[0].Window;
    p0 = modal->Pos;
    p1 = ImVec2(modal->Pos.x + modal->Size.x, modal->Pos.y + modal->Size.y);
  }
  // One frame; the popups open after it.
  std::size_t frame(ImVec2 mouse, bool down, bool escape = false) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeysDown[ESCAPE] = escape;
    ImGui::NewFrame();
    mergeui::window(a, ui);
    ImGui::Render();
    io.KeysDown[ESCAPE] = false;
    return GImGui->OpenPopupStack.size();
  }
  // A click at `at`: the popups open after its release and one more frame.
  std::pair<std::size_t, std::size_t> click(ImVec2 at) {
    frame(at, false);
    frame(at, true);
    const std::size_t released = frame(at, false);
    return {released, frame(at, false)};
  }
  const std::optional<mergeui::MergeDialog>& dialog() { return mergeui::state(a).dialog; }
  // Opens a dropdown of the dialog (the ghost removal's or the projection's, whichever mode the
  // probe's clicks chose): clicks down the dialog until one opens a popup over it.
  bool open_dropdown() {
    for (float y = p0.y + 4; y < p1.y; y += 4)
      for (float x = p0.x + 4; x < p1.x; x += 16) {
        if (click(ImVec2(x, y)).first == 2u) return true;
        if (!dialog()) return false;
      }
    return false;
  }
};

// A click on another mode sets it and leaves the dialog on the screen: it closed for a few frames
// and came back, since the click closed the modal as a menu item would.
TEST(MergeDialog, ChoosingAModeKeepsTheDialogOpen) {
  MergeWindow w;
  ASSERT_TRUE(w.dialog());
  ASSERT_GT(w.p1.x, w.p0.x);
  // Down the dialog from its top: the mode row comes before any button.
  bool found = false;
  for (float y = w.p0.y + 4; y < w.p1.y && !found; y += 4)
    for (float x = w.p0.x + 4; x < w.p1.x && !found; x += 8) {
      const auto [released, next] = w.click(ImVec2(x, y));
      ASSERT_TRUE(w.dialog()) << x << "," << y;
      if (w.dialog()->mode != MergeMode::Hdr) {
        found = true;
        EXPECT_EQ(released, 1u) << "the dialog closed at the click";
        EXPECT_EQ(next, 1u);
      }
    }
  EXPECT_TRUE(found) << "no other mode found";
}

// Escape with a dropdown of the dialog open closes the dropdown alone; the next one closes the
// dialog.
TEST(MergeDialog, EscapeClosesAnOpenDropdownFirst) {
  MergeWindow w;
  ASSERT_TRUE(w.dialog());
  ASSERT_GT(w.p1.x, w.p0.x);
  ASSERT_TRUE(w.open_dropdown()) << "no dropdown found";
  w.frame(ImVec2(-1, -1), false, true);
  w.frame(ImVec2(-1, -1), false);
  EXPECT_TRUE(w.dialog()) << "the first Escape closed the dialog";
  EXPECT_EQ(w.frame(ImVec2(-1, -1), false), 1u) << "the dropdown closed";
  w.frame(ImVec2(-1, -1), false, true);
  w.frame(ImVec2(-1, -1), false);
  EXPECT_FALSE(w.dialog());
}

// A press on the dimmed screen with a dropdown of the dialog open closes the dropdown alone (it
// stayed open, the press lost); the next one closes the dialog.
TEST(MergeDialog, ABackdropPressClosesAnOpenDropdownFirst) {
  MergeWindow w;
  ASSERT_TRUE(w.dialog());
  ASSERT_TRUE(w.open_dropdown()) << "no dropdown found";
  const ImVec2 backdrop(4, 4);
  ASSERT_TRUE(backdrop.x < w.p0.x && backdrop.y < w.p0.y);
  EXPECT_EQ(w.click(backdrop).second, 1u) << "the dropdown stayed open";
  EXPECT_TRUE(w.dialog()) << "the first press closed the dialog";
  w.click(backdrop);
  EXPECT_FALSE(w.dialog());
}

// The list's names in other scripts ask for their glyphs, as the tabs do: they showed as "?".
TEST(MergeDialog, TheListAsksForTheGlyphsOfItsNames) {
  theme::FontBook book(theme::choose_fonts(theme::embedded_fonts()), app::icons_in_use());
  {
    MergeWindow w({"/nowhere/\xd0\xa4\xd0\xbe.dng", "/nowhere/\xe5\x86\x99.dng"}, &book);
    EXPECT_TRUE(w.dialog());
    theme::set_current(nullptr);
  }
  EXPECT_EQ(book.name_glyphs(), (std::vector<char32_t>{0x0424, 0x043E, 0x5199}));
}

TEST(MergeDialog, StartedMergeAnswersThroughTheFileJob) {
  scratch::Dir dir("mergeui");
  // Two small photos of our own DNG format, one and two stops apart.
  camcolor::CameraColor colour;
  colour.make = "Canon";
  colour.model = "EOS Test";
  camcolor::CameraProfile prof;
  prof.temperature = 6504.0f;
  prof.color_matrix = color::Mat3::identity();
  colour.profiles.push_back(prof);
  camcolor::AsShot shot;
  shot.aperture = 4.0f;
  shot.iso_speed = 100.0f;
  for (const auto& [name, gain] : {std::pair{"a.dng", 1.0f}, std::pair{"b.dng", 4.0f}}) {
    merge::Pixels px(24 * 16);
    for (std::size_t i = 0; i < px.size(); ++i) {
      const float v = std::min((0.05f + 0.001f * static_cast<float>(i % 97)) * gain, 1.0f);
      px[i] = {v, v, v};
    }
    shot.shutter = 0.01f * gain;
    const auto bytes = merge::encode_dng(colour, shot, 1.0f, "", px, 24, 16, nullptr);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
  }

  struct Case {
    std::vector<std::filesystem::path> files;
    bool starts;
    std::string toast;
    bool long_toast;
  };
  for (const Case& c : {
           Case{{dir / "a.dng", dir / "b.dng"}, true, "Merge saved: a-HDR.dng", false},
           Case{{dir / "a.dng", dir / "gone.dng"},
                true,
                "Couldn't read " + (dir / "gone.dng").string() + ": No such file or directory",
                true},
           Case{
               {dir / "a.dng", dir / "b.dng"}, false, "The merge stopped without finishing.", true},
       }) {
    App a = english();
    // A tab still holds an earlier result of that name, whose file was thrown away: the new
    // result opens as a document of its own all the same.
    {
      document::DocumentContent c;
      c.width = c.height = 4;
      c.layers.resize(1);
      app::OpenDocument old;
      old.doc = document::make_document(90, "a-HDR.dng", std::move(c));
      old.doc.file_path = dir / "a-HDR.dng";
      a.add_document(std::move(old));
    }
    Ui ui;
    mergeui::State& s = mergeui::state(a);
    s.services.develop = [](const raw::Decoded&, const develop::Develop&,
                            float) -> std::expected<raster::RgbaRaster, std::string> {
      return std::unexpected(std::string("none"));
    };
    // The thread's body runs at once, so that the poll finds its answer.
    s.services.spawn = [&](std::string name, std::function<void()> body) {
      EXPECT_EQ(name, "merge");
      if (!c.starts) return false;
      body();
      return true;
    };
    mergeui::MergeDialog d;
    d.files = c.files;
    mergeui::start_merge(a, std::move(d));
    ASSERT_TRUE(a.file_job);
    EXPECT_EQ(a.file_job->label, "Merging 2 photos…");
    EXPECT_TRUE(a.merge_running);
    EXPECT_FALSE(a.command_enabled(command::Command::Merge));
    poll(a, ui);
    EXPECT_FALSE(a.file_job);
    EXPECT_FALSE(a.merge_running);
    ASSERT_EQ(a.toasts.size(), 1u);
    EXPECT_EQ(a.toasts[0].text, c.toast);
    EXPECT_EQ(a.toasts[0].long_, c.long_toast);
    ASSERT_EQ(a.open_requests.size(), c.long_toast ? 0u : 1u);
    if (!c.long_toast) {
      EXPECT_FALSE(a.open_requests.front().held);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "a-HDR.dng"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a-HDR-2.dng"));
}

}  // namespace
}  // namespace mergeui_test
