#include "dialogs/recoverydlg.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <imgui_internal.h>

#include "../../../editor-core/tests/scratch.hpp"
#include "headless_ui.hpp"

namespace {

using app::App;

constexpr int RECOVERY_ESCAPE_KEY = 300, RECOVERY_ENTER_KEY = 301;

struct RecoveryFrames {
  testenv::HeadlessUi headless{1400, 900};
  RecoveryFrames() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = RECOVERY_ESCAPE_KEY;
    io.KeyMap[ImGuiKey_Enter] = RECOVERY_ENTER_KEY;
  }
  void run(App& a, ImVec2 at = {6, 6}, bool down = false, int key = -1) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = down;
    if (key >= 0) io.KeysDown[key] = true;
    ImGui::NewFrame();
    recoverydlg::prompt(a);
    ImGui::Render();
    if (key >= 0) io.KeysDown[key] = false;
  }
};

App with_offers(const std::filesystem::path& dir, std::size_t n) {
  App a;
  a.settings.lang = settings::Lang::En;
  for (std::size_t i = 0; i < n; ++i) {
    recovery::RecoveryOffer o;
    o.path = dir / ("copy" + std::to_string(i) + ".psd");
    std::ofstream(o.path) << "x";
    o.name = i == 0 ? "" : "photo " + std::to_string(i);
    a.recovery_entries.push_back(o);
  }
  return a;
}

// Escape and a click outside leave the offer up: only an answer closes it. Enter reopens every
// copy in list order; Discard deletes them.
TEST(RecoveryDialog, OnlyAnAnswerClosesIt) {
  // A folder of its own: two runs of the suite on one machine share the temporary folder.
  const scratch::Dir scratch_dir("recoverydlg-test");
  const std::filesystem::path& dir = scratch_dir.path;
  RecoveryFrames f;
  App a = with_offers(dir, 9);
  f.run(a);
  f.run(a);
  f.run(a, {6, 6}, false, RECOVERY_ESCAPE_KEY);
  f.run(a, {6, 6}, true);
  f.run(a, {6, 6}, false);
  EXPECT_EQ(a.recovery_entries.size(), 9u);
  EXPECT_TRUE(a.open_requests.empty());
  f.run(a, {6, 6}, false, RECOVERY_ENTER_KEY);
  EXPECT_TRUE(a.recovery_entries.empty());
  ASSERT_EQ(a.open_requests.size(), 9u);
  EXPECT_EQ(a.open_requests.front().path, dir / "copy0.psd");
  EXPECT_EQ(a.open_requests.back().path, dir / "copy8.psd");
  EXPECT_TRUE(std::filesystem::exists(dir / "copy0.psd"));  // reopening keeps the copies

  App b = with_offers(dir, 2);
  f.run(b);
  f.run(b);
  // The discard button sits at the dialog's left, on its last row.
  const ImGuiWindow* w = ImGui::FindWindowByName("##recovery");
  ASSERT_NE(w, nullptr);
  const ImVec2 discard(w->Pos.x + 22 + 10, w->Pos.y + w->Size.y - 22 - 8);
  f.run(b, discard, false);
  f.run(b, discard, true);
  f.run(b, discard, false);
  EXPECT_TRUE(b.recovery_entries.empty());
  EXPECT_TRUE(b.open_requests.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "copy0.psd"));
  EXPECT_FALSE(std::filesystem::exists(dir / "copy1.psd"));
}

// A long name wraps inside the dialog's width: it ran past the edge and was cut mid-glyph, so
// the offer never said which document it was.
TEST(RecoveryDialog, ALongNameWrapsInsideTheDialog) {
  const scratch::Dir scratch_dir("recoverydlg-wrap");
  RecoveryFrames f;
  App a = with_offers(scratch_dir.path, 2);
  a.recovery_entries[1].name =
      "a name that runs well beyond the width of the dialog box 0123456789 and then some more "
      "words so that it needs three lines.psd";
  for (int i = 0; i < 3; ++i) f.run(a);
  const ImGuiWindow* w = ImGui::FindWindowByName("##recovery");
  ASSERT_NE(w, nullptr);
  EXPECT_LE(w->ContentSize.x, w->Size.x - 2.0f * w->WindowPadding.x + 2.0f);
}

// Eight names are listed; past eight the rest are counted, and a copy without a name is
// "Untitled".
TEST(RecoveryDialog, ListsEightNamesThenACount) {
  struct Case {
    std::size_t offers, listed, more;
  };
  for (const Case& c : {Case{1, 1, 0}, Case{8, 8, 0}, Case{9, 8, 1}, Case{12, 8, 4}}) {
    std::vector<recovery::RecoveryOffer> offers(c.offers);
    const auto names = recovery::prompt_names(offers, "Untitled");
    EXPECT_EQ(names.names.size(), c.listed);
    EXPECT_EQ(names.more, c.more);
    EXPECT_EQ(names.names.front(), "Untitled");
  }
}

}  // namespace
