#include "shell/filedialog.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "files/openfile.hpp"
#include "test_env.hpp"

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
  // A name holding a line feed stays one path: split there, it named two files never picked.
  EXPECT_EQ(filedialog::parse_output("/nl/y\n1.dng\n/nl/y_2.dng\n"),
            (std::vector<filedialog::fs::path>{"/nl/y\n1.dng", "/nl/y_2.dng"}));
  EXPECT_EQ(filedialog::parse_output("\n\n/a.png"), (std::vector<filedialog::fs::path>{"/a.png"}));
  // A folder whose name ends in a line feed, and a file whose name does: the line feeds that
  // are theirs stay, in a picked file and in a name to save under.
  testenv::TempDir dir;
  const std::string trip = (dir.path / "Trip\n").string(), end = (dir.path / "end\n").string();
  filedialog::fs::create_directory(trip);
  std::ofstream(trip + "/a.png") << "x";
  std::ofstream(end) << "x";
  EXPECT_EQ(filedialog::parse_output(trip + "/a.png\n" + end + "\n" + trip + "/saved.psd\n"),
            (std::vector<filedialog::fs::path>{trip + "/a.png", end, trip + "/saved.psd"}));
  // A folder of the name without the line feed beside it: the path stayed whole only while no
  // such folder existed, and split it named a folder and a file never picked.
  const std::string twin = (dir.path / "Trip").string();
  filedialog::fs::create_directory(twin);
  EXPECT_EQ(filedialog::parse_output(trip + "/a.png\n"),
            (std::vector<filedialog::fs::path>{trip + "/a.png"}));
  // A chosen file of that name, followed by a path that folder does not hold, stays a file.
  std::ofstream(dir.path / "Tri") << "x";
  filedialog::fs::create_directory(dir.path / "Tri\n");
  EXPECT_EQ(filedialog::parse_output((dir.path / "Tri").string() + "\n" + twin + "\n"),
            (std::vector<filedialog::fs::path>{dir.path / "Tri", twin}));
  // A save or folder chooser answers with one path: it is all of the answer but its last line
  // feed, whatever exists; the save went one folder up under the folder's name.
  EXPECT_EQ(filedialog::parse_single(trip + "/saved.psd\n"), trip + "/saved.psd");
  EXPECT_EQ(filedialog::parse_single(trip + "/new\n\n"), trip + "/new\n");
  EXPECT_EQ(filedialog::parse_single("/a/b.psd"), "/a/b.psd");
  EXPECT_EQ(filedialog::parse_single("\n"), std::nullopt);
  EXPECT_EQ(filedialog::parse_single(""), std::nullopt);
}

TEST(FileDialog, RunsWithoutAShellAndReadsOnlySuccessfulOutput) {
  // Words reach the program unchanged: no shell expands them.
  EXPECT_EQ(filedialog::run_program({"printf", "%s\\n", "$HOME;*"}), "$HOME;*\n");
  EXPECT_FALSE(filedialog::run_program({"false"}));  // a cancelled chooser exits with 1
  EXPECT_FALSE(filedialog::run_program({"no-such-dialog-program-here"}));
}

// The choosers refuse arguments outside their character set, and every title holds a "…": a
// session in a C locale, or in one that is not installed, showed no dialog at all. The
// character type then becomes C.UTF-8; the messages keep LC_ALL's language.
TEST(FileDialog, ChoosersRunWithAUtf8CharacterType) {
  using V = std::vector<std::string>;
  const V same_utf8 = {"LANG=C.UTF-8", "HOME=/h"};
  EXPECT_EQ(filedialog::chooser_environment(same_utf8), same_utf8);
  const V lower = {"LC_CTYPE=C.utf8"};
  EXPECT_EQ(filedialog::chooser_environment(lower), lower);
  EXPECT_EQ(filedialog::chooser_environment(V{"LC_ALL=C", "LANG=C.UTF-8", "HOME=/h"}),
            (V{"LANG=C.UTF-8", "HOME=/h", "LC_MESSAGES=C", "LC_CTYPE=C.UTF-8"}));
  EXPECT_EQ(filedialog::chooser_environment(V{"HOME=/h"}), (V{"HOME=/h", "LC_CTYPE=C.UTF-8"}));
  // Named UTF-8 but not installed here: the programs would run in "C". Every category that
  // names it goes too: LANG kept failed the chooser's setlocale, and it showed nothing.
  EXPECT_EQ(
      filedialog::chooser_environment(
          V{"LANG=xx_YY.UTF-8", "LC_TIME=xx_YY.UTF-8", "LC_TERMINAL=xx", "LC_NUMERIC=C"}),
      (V{"LANG=C.UTF-8", "LC_TIME=C.UTF-8", "LC_TERMINAL=xx", "LC_NUMERIC=C", "LC_CTYPE=C.UTF-8"}));
  EXPECT_EQ(filedialog::chooser_environment(V{"LC_ALL=xx_YY.UTF-8"}),
            (V{"LC_MESSAGES=C.UTF-8", "LC_CTYPE=C.UTF-8"}));
  // The environment given is the one the program gets.
  const V env = {"LC_CTYPE=C.UTF-8", "PATH=/usr/bin:/bin"};
  const auto r = filedialog::run({"sh", "-c", "printf %s \"$LC_CTYPE\""}, env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 0);
  EXPECT_EQ(r->out, "C.UTF-8");
}

// A chooser that fails (not a cancel) hands over to the next one, which answers.
TEST(FileDialog, AFailingChooserHandsOverToTheNext) {
  testenv::TempDir dir;
  const auto script = [&](const char* name, const std::string& body) {
    const std::string path = (dir.path / name).string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(("#!/bin/sh\n" + body + "\n").c_str(), f);
    std::fclose(f);
    ::chmod(path.c_str(), 0755);
  };
  script("zenity", "echo 'This option is not available.' >&2; exit 255");
  script("kdialog", "echo /photos/a.png");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (dir.path.string() + ":" + saved).c_str(), 1);
  const std::array<std::string_view, 1> exts = {"png"};
  const auto got = filedialog::pick_files({"Open photo…", "Open", exts});
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(got, (std::vector<filedialog::fs::path>{"/photos/a.png"}));
}

}  // namespace
