/*
 * Checks how camera file bytes are found, read and identified. source_bytes returns bytes already
 * held in memory, or else reads the file and compares its fingerprint with the recorded one.
 * Failures come back as error text, for file system errors the path followed by the system's
 * message, and files are made in a scratch directory for each test.
 */
#include "raw/source.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "scratch.hpp"

namespace {

raw::Bytes bytes_of(std::string_view s) {
  return {s.begin(), s.end()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the bytes
// can be read back at once.
void write_file(const std::filesystem::path& p, const raw::Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(Fingerprint, LengthAndFnvOfTheFirstMebibyte) {
  // Empty input leaves the FNV-1a starting value untouched.
  EXPECT_EQ(raw::fnv1a64({}), 0xcbf29ce484222325ull);
  // The text is the length in decimal, a space, and the hash in hex.
  EXPECT_EQ(raw::fingerprint(bytes_of("a")), "1 af63dc4c8601ec8c");
  // All three vectors have the same length, so only the hashed content can tell their prints
  // apart.
  raw::Bytes big(raw::FINGERPRINT_PREFIX + 10, 1);
  raw::Bytes changed_late = big;
  changed_late.back() = 2;  // beyond the first MiB: not seen
  EXPECT_EQ(raw::fingerprint(big), raw::fingerprint(changed_late));
  raw::Bytes changed_early = big;
  changed_early[5] = 2;
  EXPECT_NE(raw::fingerprint(big), raw::fingerprint(changed_early));
}

TEST(SourceBytes, HeldBytesNeverTouchTheDisk) {
  auto held = std::make_shared<const raw::Bytes>(bytes_of("abc"));
  // The path doesn't exist and the fingerprint is wrong, so success shows that neither is
  // consulted when bytes are held.
  const auto r = raw::source_bytes(held, std::filesystem::path("/nonexistent/x.raw"), "wrong");
  ASSERT_TRUE(r);
  // The same object is handed back, not a copy.
  EXPECT_EQ(r->get(), held.get());
}

TEST(SourceBytes, FileIsCheckedAgainstItsFingerprint) {
  scratch::Dir dir;
  const auto path = dir / "a.raw";
  const raw::Bytes content = bytes_of("camera bytes");
  write_file(path, content);
  const std::string recorded = raw::fingerprint(content);

  auto r = raw::source_bytes(nullptr, path, recorded);
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, content);

  // Same length as before with one letter changed, so only the hash can reveal it.
  write_file(path, bytes_of("camera bytez"));
  r = raw::source_bytes(nullptr, path, recorded);
  EXPECT_EQ(r.error(), path.string() + ": another file");

  EXPECT_EQ(raw::source_bytes(nullptr, std::nullopt, recorded).error(), "no file");
  r = raw::source_bytes(nullptr, dir / "missing.raw", recorded);
  EXPECT_EQ(r.error(), (dir / "missing.raw").string() + ": No such file or directory");
}

TEST(ReadRegularFile, WholeFilesOfEverySize) {
  scratch::Dir dir;
  const auto path = dir / "sized.raw";
  constexpr std::size_t MIB = std::size_t{1} << 20;
  // Empty, small, just under and over the sizes at which the read reserves room for huge pages,
  // and a camera file's size.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, 2 * MIB - 1,
                                 2 * MIB, 2 * MIB + 1, 7 * MIB + 12345}) {
    raw::Bytes content(size);
    // i * 31 alone would repeat every 256 bytes; adding i / 7 breaks that period, so a block read
    // twice or out of place is noticed.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    write_file(path, content);
    const auto r = raw::read_regular_file(path);
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(*r, content) << size;
  }
}

TEST(FileFingerprint, ReadsOnlyThePrefixYetMatchesTheWholeFilesPrint) {
  scratch::Dir dir;
  const auto path = dir / "print.raw";
  constexpr std::size_t MIB = std::size_t{1} << 20;
  // Empty, tiny, one byte short of a MiB, exactly one, and well beyond it, where the file goes on
  // after the hashed part.
  for (const std::size_t size : {std::size_t{0}, std::size_t{3}, MIB - 1, MIB, 3 * MIB + 17}) {
    raw::Bytes content(size);
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<std::uint8_t>(i * 13 + i / 5);
    write_file(path, content);
    const auto r = raw::file_fingerprint(path);
    ASSERT_TRUE(r) << size;
    EXPECT_EQ(*r, raw::fingerprint(content)) << size;
  }
  EXPECT_EQ(raw::file_fingerprint(dir / "missing.raw").error(),
            (dir / "missing.raw").string() + ": No such file or directory");
  const auto fifo = dir / "pipe.raw";
  // Nobody opens the pipe for writing, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(raw::file_fingerprint(fifo).error(), fifo.string() + ": Invalid argument");
}

TEST(SourceBytes, FifoIsRefusedWithoutBlocking) {
  scratch::Dir dir;
  const auto fifo = dir / "pipe.raw";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The recorded print plays no part, as the pipe is refused for its type before any content is
  // compared.
  const auto r = raw::source_bytes(nullptr, fifo, "0 0");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), fifo.string() + ": Invalid argument");
  // A directory isn't a regular file either and is refused too.
  EXPECT_FALSE(raw::read_regular_file(dir.path));
}

}  // namespace
