#include "shell/filedialog.hpp"

#include <gtest/gtest.h>

#include <array>

#include "files/openfile.hpp"

namespace {

TEST(FileDialog, ProgramArgumentsNameTitleFilterAndBothCases) {
  const std::array<std::string_view, 2> exts = {"png", "3fr"};
  const filedialog::Request r{"Open photo…", "Open", exts};
  const auto z = filedialog::zenity_args(r);
  EXPECT_EQ(z.front(), "zenity");
  EXPECT_NE(std::find(z.begin(), z.end(), "--multiple"), z.end());
  EXPECT_NE(std::find(z.begin(), z.end(), "--title=Open photo…"), z.end());
  EXPECT_EQ(z.back(), "--file-filter=Open | *.png *.PNG *.3fr *.3FR");
  const auto k = filedialog::kdialog_args(r);
  EXPECT_EQ(k.front(), "kdialog");
  EXPECT_NE(std::find(k.begin(), k.end(), "*.png *.PNG *.3fr *.3FR|Open"), k.end());
  EXPECT_EQ(openjob::OPEN_EXTENSIONS.size(), 32u);
}

TEST(FileDialog, SaveArgumentsStartInTheFolderAndAskBeforeOverwriting) {
  const std::array<std::string_view, 2> exts = {"jpg", "jpeg"};
  const filedialog::SaveRequest r{"Export as…", "JPEG", exts, "a-edited.jpg", "/tmp/x"};
  EXPECT_EQ(filedialog::zenity_save_args(r),
            (std::vector<std::string>{"zenity", "--file-selection", "--save", "--confirm-overwrite",
                                      "--title=Export as…", "--filename=/tmp/x/a-edited.jpg",
                                      "--file-filter=JPEG | *.jpg *.JPG *.jpeg *.JPEG"}));
}

TEST(FileDialog, FolderArgumentsAskForOneFolder) {
  EXPECT_EQ(
      filedialog::zenity_folder_args("Choose"),
      (std::vector<std::string>{"zenity", "--file-selection", "--directory", "--title=Choose"}));
  EXPECT_EQ(
      filedialog::kdialog_folder_args("Choose"),
      (std::vector<std::string>{"kdialog", "--title", "Choose", "--getexistingdirectory", "."}));
}

TEST(FileDialog, OutputLinesArePathsInOrder) {
  EXPECT_EQ(filedialog::parse_output("/a/b c.png\n\n/d/e.jpg\n"),
            (std::vector<filedialog::fs::path>{"/a/b c.png", "/d/e.jpg"}));
  EXPECT_TRUE(filedialog::parse_output("").empty());
}

TEST(FileDialog, RunsWithoutAShellAndReadsOnlySuccessfulOutput) {
  // Words reach the program unchanged: no shell expands them.
  EXPECT_EQ(filedialog::run_program({"printf", "%s\\n", "$HOME;*"}), "$HOME;*\n");
  EXPECT_FALSE(filedialog::run_program({"false"}));  // a cancelled chooser exits with 1
  EXPECT_FALSE(filedialog::run_program({"no-such-dialog-program-here"}));
}

}  // namespace
