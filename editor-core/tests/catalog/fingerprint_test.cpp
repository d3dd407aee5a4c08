/*
 * Pins down the fingerprint text, a file's length and a hash that ignores bytes past the first
 * mebibyte, and the folder search that uses it. The cases write real files into a scratch folder.
 * The search cases take the text they look for from file_fingerprint itself, so both functions
 * must agree on one format.
 */
#include "catalog/fingerprint.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "catalog_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cattest;

TEST(Fingerprint, LengthAndHashOfTheFirstMebibyte) {
  const scratch::Dir dir("fingerprint");
  std::string big(3'000'000, 'q');
  std::string other = big;
  other[2'000'000] = 'r';  // beyond the first MiB
  const struct {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {{"empty", "", "0 cbf29ce484222325"},
               {"abc", "abc", "3 e71fa2190541574b"},
               {"big", big, nullptr},
               {"other", other, nullptr}};
  for (const auto& k : cases) {
    put(dir / k.name, k.bytes);
    auto f = catalog::file_fingerprint(dir / k.name);
    ASSERT_TRUE(f.has_value()) << k.name;
    if (k.want) {
      EXPECT_EQ(*f, k.want);
    }
  }
  EXPECT_EQ(*catalog::file_fingerprint(dir / "big"), *catalog::file_fingerprint(dir / "other"));
  EXPECT_EQ(catalog::file_fingerprint(dir / "big")->rfind("3000000 ", 0), 0u);
  // One byte less leaves the first mebibyte as it was, so only the length, 2999999 against
  // 3000000, can tell these two apart.
  put(dir / "shorter", big.substr(0, 2'999'999));
  EXPECT_NE(*catalog::file_fingerprint(dir / "big"), *catalog::file_fingerprint(dir / "shorter"));
}

TEST(Fingerprint, OnlyRegularFilesAreRead) {
  const scratch::Dir dir("fingerprint");
  // Opening a pipe for reading blocks until a writer comes, so the file's kind has to be settled
  // without a plain open.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  EXPECT_FALSE(catalog::file_fingerprint(dir / "pipe.jpg").has_value());  // does not hang
  EXPECT_FALSE(catalog::file_fingerprint(dir / "folder").has_value());
  EXPECT_FALSE(catalog::file_fingerprint(dir / "missing").has_value());
}

TEST(FindInFolder, SameSizeRegularFilesOutsideTheSkipSet) {
  const scratch::Dir dir("fingerprint");
  put(dir / "a.jpg", "abc");
  const std::string want = *catalog::file_fingerprint(dir / "a.jpg");
  put(dir / "sub/b.jpg", "abc");
  put(dir / "other.jpg", "abd");
  fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);

  EXPECT_EQ(catalog::find_in_folder(dir.path, want, {}), dir / "a.jpg");
  const std::set<std::string> skip{(dir / "a.jpg").string()};
  EXPECT_EQ(catalog::find_in_folder(dir.path, want, skip), std::nullopt);  // no link, no subfolder
  put(dir / "copy.jpg", "abc");
  EXPECT_EQ(catalog::find_in_folder(dir.path, want, skip), dir / "copy.jpg");

  // The first five have no usable length: 99999999999999999999 is above the largest 64-bit value,
  // 18446744073709551615. The last is well formed, but no file here is 12 bytes long.
  for (const char* bad : {"", "+", "-3 e71fa2190541574b", "x3 e71fa2190541574b",
                          "99999999999999999999 0", "12 e71fa2190541574b"})
    EXPECT_EQ(catalog::find_in_folder(dir.path, bad, {}), std::nullopt) << bad;
  EXPECT_EQ(catalog::find_in_folder(dir.path, "+" + want, {}), std::nullopt);  // text differs
  EXPECT_EQ(catalog::find_in_folder(dir / "missing", want, {}), std::nullopt);
}

}  // namespace
