/*
 * Checks what opening a file relies on: turning system errors into the kinds shown to the user,
 * telling raw and PSD files apart from others, making a file name fit to display, and building the
 * sample document. The type checks mix small files written to a temporary folder with paths that
 * are only names.
 */
#include "app/openjob.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>

#include "test_env.hpp"

namespace {

using openjob::FileErrorKind;
namespace fs = std::filesystem;

// Truncates a file that is already there; the folder must exist, since an ofstream doesn't create
// it and a failed open goes unnoticed here.
void touch(const fs::path& p, std::string_view bytes = "") {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(FileErrors, SystemErrorsByCategory) {
  struct Case {
    int err;
    FileErrorKind kind;
  };
  // Several codes share a kind: a read-only file system counts as a permission problem, and a
  // spent quota as a full disk. EISDIR has no kind of its own and comes out as Read.
  for (const Case& c :
       {Case{ENOENT, FileErrorKind::NotFound}, Case{EACCES, FileErrorKind::Permission},
        Case{EPERM, FileErrorKind::Permission}, Case{EROFS, FileErrorKind::Permission},
        Case{ENOSPC, FileErrorKind::DiskFull}, Case{EDQUOT, FileErrorKind::DiskFull},
        Case{EFBIG, FileErrorKind::TooLarge}, Case{ENOMEM, FileErrorKind::TooLarge},
        Case{EIO, FileErrorKind::Read}, Case{EISDIR, FileErrorKind::Read}})
    EXPECT_EQ(openjob::from_io("f", std::error_code(c.err, std::generic_category())).kind, c.kind)
        << c.err;
  // The same EIO as in the table, but the last argument marks the operation as a write, so the
  // kind changes from Read to Write.
  EXPECT_EQ(openjob::from_io("f", std::error_code(EIO, std::generic_category()), true).kind,
            FileErrorKind::Write);
  const auto e =
      openjob::from_io("a.png", std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.kind, FileErrorKind::NotFound);
  EXPECT_EQ(e.file, "a.png");
  EXPECT_FALSE(e.detail.empty());
  EXPECT_EQ(openjob::kind_key(FileErrorKind::Cancelled), "err.cancelled");
}

TEST(OpenFamilies, ExtensionsAndSignatures) {
  EXPECT_EQ(openjob::OPEN_EXTENSIONS.size(), 32u);
  // Entries are written in lower case and without the dot.
  EXPECT_NE(std::find(openjob::OPEN_EXTENSIONS.begin(), openjob::OPEN_EXTENSIONS.end(), "3fr"),
            openjob::OPEN_EXTENSIONS.end());
  testenv::TempDir dir;
  touch(dir.path / "a.NEF");
  touch(dir.path / "b.dat", "8BPS\x00\x01");
  touch(dir.path / "c.png", "\x89PNG");
  // The file is empty, so only its name can decide, and the upper-case extension has to match as
  // well.
  EXPECT_TRUE(openjob::is_raw_path(dir.path / "a.NEF"));
  EXPECT_TRUE(openjob::is_raw_path(dir.path / "missing.cr2"));  // by its name alone
  EXPECT_TRUE(openjob::is_psd_path(dir.path / "b.dat"));
  // A PSB is one by its bytes: a JPEG saved under that name is no PSD.
  touch(dir.path / "d.psb", "\xFF\xD8\xFF");
  touch(dir.path / "e.PSB", "8BPS\x00\x02");
  EXPECT_FALSE(openjob::is_psd_path(dir.path / "d.psb"));
  EXPECT_TRUE(openjob::is_psd_path(dir.path / "e.PSB"));
  EXPECT_FALSE(openjob::is_psd_path(dir.path / "c.png"));
  EXPECT_TRUE(openjob::is_psd_path("/x/a.PSD"));
  // Only the last extension counts, so psd in the middle of a name means nothing.
  EXPECT_FALSE(openjob::is_psd_path("/x/a.psd.png"));
  EXPECT_EQ(openjob::file_name_of("/x/y/photo.jpg"), "photo.jpg");
  EXPECT_EQ(openjob::file_name_of("/"), "");
  // The bytes FF and FE never occur in UTF-8; each becomes one replacement character, and the text
  // around them stays.
  EXPECT_EQ(openjob::file_name_of("/x/bad\xff\xfename.jpg"), "bad\uFFFD\uFFFDname.jpg");
}

TEST(SampleImage, OneBackgroundLayerOfTheSampleSize) {
  auto c = openjob::sample_document("Background");
  EXPECT_EQ(c.width, 3600u);
  EXPECT_EQ(c.height, 2400u);
  // Stops the test here when the count is wrong, as the next line indexes the first layer.
  ASSERT_EQ(c.layers.size(), 1u);
  EXPECT_EQ(c.layers[0].name, "Background");
}

}  // namespace
