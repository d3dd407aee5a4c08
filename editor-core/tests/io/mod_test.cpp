/*
 * Checks how files are written and how failures are named: error mapping, temporary names,
 * clearing out old temporaries, atomic replacement, size limits and cancellation. The file tests
 * work on real files in a scratch folder of their own. A write goes to a hidden temporary beside
 * the target, named by temp_name from process id and counter, and is renamed over the target at
 * the end; temp_owner reads the process id back so that remove_stale_temps can tell abandoned
 * files from live ones.
 */
#include "io/mod.hpp"
#include "scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "job.hpp"

namespace fs = std::filesystem;

namespace {

using io::FileErrorKind;

struct TempDir {
  scratch::Dir scratch{"io_test"};
  // Has to stay below `scratch`: members are initialised in the order they are declared, and this
  // one reads the other.
  fs::path path = scratch.path;
};

// A file that cannot be opened gives an empty string, not an error.
std::string io_slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Subfolders count as entries too, and an empty folder gives false.
bool only_file_in(const fs::path& dir, const std::string& name) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++n;
    if (e.path().filename() != name) return false;
  }
  return n == 1;
}

TEST(IoErrors, SystemErrorsMapToKinds) {
  struct Case {
    int err;
    FileErrorKind read, write;
  };
  // The last two codes have no kind of their own and fall back to Read or Write, depending on the
  // flag passed to io_error. The others map alike in both directions.
  const Case cases[] = {
      {ENOENT, FileErrorKind::NotFound, FileErrorKind::NotFound},
      {EACCES, FileErrorKind::Permission, FileErrorKind::Permission},
      {EROFS, FileErrorKind::Permission, FileErrorKind::Permission},
      {ENOSPC, FileErrorKind::DiskFull, FileErrorKind::DiskFull},
      {EDQUOT, FileErrorKind::DiskFull, FileErrorKind::DiskFull},
      {EFBIG, FileErrorKind::TooLarge, FileErrorKind::TooLarge},
      {ENOMEM, FileErrorKind::TooLarge, FileErrorKind::TooLarge},
      {EEXIST, FileErrorKind::Read, FileErrorKind::Write},
      {EINTR, FileErrorKind::Read, FileErrorKind::Write},
  };
  for (const auto& c : cases) {
    const auto e = io::os_error(c.err);
    EXPECT_EQ(io::io_error(e, false).kind, c.read) << c.err;
    EXPECT_EQ(io::io_error(e, true).kind, c.write) << c.err;
    EXPECT_EQ(io::io_error(e, true).message, std::generic_category().message(c.err));
  }
}

TEST(IoErrors, CodecErrorsMapToKinds) {
  using K = io::CodecErrorKind;
  EXPECT_EQ(io::codec_error({K::Unsupported, "u", {}}, false).kind, FileErrorKind::Unsupported);
  EXPECT_EQ(io::codec_error({K::Decoding, "d", {}}, false).kind, FileErrorKind::Corrupt);
  EXPECT_EQ(io::codec_error({K::Limits, "l", {}}, true).kind, FileErrorKind::TooLarge);
  // A codec's Io error is judged by the system code it carries, so a full disk is still reported
  // as DiskFull.
  EXPECT_EQ(
      io::codec_error({K::Io, "x", std::make_error_code(std::errc::no_space_on_device)}, true).kind,
      FileErrorKind::DiskFull);
  EXPECT_EQ(io::codec_error({K::Encoding, "e", {}}, true).kind, FileErrorKind::Write);
  EXPECT_EQ(io::codec_error({K::Parameter, "p", {}}, false).kind, FileErrorKind::Read);
  EXPECT_EQ(io::codec_error({K::Decoding, "bad huffman", {}}, false).message, "bad huffman");
}

TEST(IoErrors, KindKeysAndTexts) {
  EXPECT_EQ(io::kind_key(FileErrorKind::NotFound), "err.not_found");
  EXPECT_EQ(io::kind_key(FileErrorKind::Cancelled), "err.cancelled");
  EXPECT_EQ(io::kind_text(FileErrorKind::Cancelled), "cancelled.");
  EXPECT_EQ(io::kind_text(FileErrorKind::DiskFull), "there isn\u2019t enough disk space.");
}

TEST(IoTempName, CutsLongNamesOnCharacterBoundary) {
  // Only the last path component goes into the name, between a leading dot and the process id and
  // counter.
  EXPECT_EQ(io::temp_name("/a/b/photo.png", 42, 7), ".photo.png.42-7.tmp");
  // 150 two-byte characters: 300 bytes; the cut falls on a character boundary at 200.
  std::string name;
  for (int i = 0; i < 150; ++i) name += "\xC3\xA9";
  const std::string t = io::temp_name(fs::path("/x") / name, 1, 0);
  // Takes off the leading dot and the ".1-0.tmp" ending, leaving the shortened name.
  const std::string part = t.substr(1, t.size() - std::string(".1-0.tmp").size() - 1);
  EXPECT_LE(part.size(), 200u);
  EXPECT_EQ(part.size() % 2, 0u);
  EXPECT_EQ(part, name.substr(0, 200));
  // A three-byte character straddling byte 200 is dropped whole.
  const std::string odd = std::string(199, 'a') + "\xE2\x82\xAC" + "bbb";
  EXPECT_EQ(io::temp_name(fs::path(odd), 1, 0), "." + std::string(199, 'a') + ".1-0.tmp");
  // Invalid UTF-8 is replaced.
  EXPECT_EQ(io::temp_name(fs::path("a\xFF"), 1, 0), ".a\xEF\xBF\xBD.1-0.tmp");
}

// A process id above any pid_max the kernel allows, yet a valid pid_t: never running.
constexpr long GONE_PID = 2147483000;

TEST(IoStaleTemps, OnlyNamesOfTheWritersFormGiveAnOwner) {
  struct Case {
    std::string name;
    std::optional<long> owner;
  };
  const std::vector<Case> cases = {
      {io::temp_name("/a/Foto a\xc3\xb1o.psd", 4242, 17), 4242},
      {".photo.png.42-0.tmp", 42},
      {".a.b.c.7-123.tmp", 7},
      {".photo.png.2147483647-1.tmp", 2147483647},
      {"..42-7.tmp", std::nullopt},                   // no name
      {"photo.png.42-7.tmp", std::nullopt},           // not hidden
      {".photo.png.42-7.TMP", std::nullopt},          // the writer's suffix is lower case
      {".photo.png.42-7.tmp~", std::nullopt},         // an editor's backup of one
      {".photo.png.42.tmp", std::nullopt},            // no counter
      {".photo.png.42-.tmp", std::nullopt},           // empty counter
      {".photo.png.-7.tmp", std::nullopt},            // empty pid
      {".photo.png.+42-7.tmp", std::nullopt},         // signs are not the writer's
      {".photo.png.4a-7.tmp", std::nullopt},          // not decimal
      {".photo.png.42-7-8.tmp", std::nullopt},        // one counter only
      {".photo.png.0-7.tmp", std::nullopt},           // 0 names a process group, not a process
      {".photo.png.2147483648-7.tmp", std::nullopt},  // beyond pid_t
      {".tmp", std::nullopt},
      {".x.tmp", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(io::temp_owner(c.name), c.owner) << c.name;
}

TEST(IoStaleTemps, RemovesOnlyTheUsersOwnOfGoneProcesses) {
  TempDir d;
  // The parent stands for another process that is certainly alive while the test runs.
  const long own = static_cast<long>(::getpid()), parent = static_cast<long>(::getppid());
  ASSERT_FALSE(io::pid_running(GONE_PID));
  ASSERT_TRUE(io::pid_running(parent));
  ASSERT_TRUE(io::pid_running(own));
  const std::string stale = io::temp_name(d.path / "photo.psd", GONE_PID, 3);
  const std::string stale2 = io::temp_name(d.path / "export.jpg", GONE_PID + 1, 0);
  const std::string live = io::temp_name(d.path / "photo.psd", parent, 4);
  const std::string mine = io::temp_name(d.path / "photo.psd", own, 5);
  const std::string lookalike = ".photo.psd." + std::to_string(GONE_PID) + "-3.tmp.keep";
  for (const auto& n : {stale, stale2, live, mine, lookalike}) {
    std::ofstream(d.path / n) << "x";
    // Files written within the last hour are passed over, so the time is set back to let the
    // owner's state decide.
    fs::last_write_time(d.path / n, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  // Written within the hour: a save still going on elsewhere, on another machine sharing the
  // folder or in another process namespace, whose number means nothing here.
  const std::string recent = io::temp_name(d.path / "shared.psd", GONE_PID, 6);
  std::ofstream(d.path / recent) << "x";
  // A folder and a link of the same form, and a stale name one folder down, are not the
  // writer's files in this folder.
  const std::string dir_name = io::temp_name(d.path / "dir", GONE_PID, 1);
  fs::create_directory(d.path / dir_name);
  std::ofstream(d.path / "outside.txt") << "kept";
  const std::string link = io::temp_name(d.path / "link", GONE_PID, 2);
  fs::create_symlink(d.path / "outside.txt", d.path / link);
  fs::create_directory(d.path / "sub");
  std::ofstream(d.path / "sub" / stale) << "x";

  // The two removed are `stale` and `stale2`. The rest stay for one reason each: a running owner,
  // a different ending, a recent write, or being a folder or a link.
  EXPECT_EQ(io::remove_stale_temps(d.path, io::pid_running), 2u);
  for (const auto& n : {stale, stale2}) EXPECT_FALSE(fs::exists(d.path / n)) << n;
  for (const auto& n : {live, mine, lookalike, dir_name, std::string("outside.txt"), recent})
    EXPECT_TRUE(fs::exists(d.path / n)) << n;
  EXPECT_TRUE(fs::is_symlink(d.path / link));
  EXPECT_TRUE(fs::exists(d.path / "sub" / stale));

  // The caller's answer decides; this process's own files stay whatever it says.
  EXPECT_EQ(io::remove_stale_temps(d.path, [](long) { return false; }), 1u);
  EXPECT_FALSE(fs::exists(d.path / live));
  EXPECT_TRUE(fs::exists(d.path / mine));
  // A folder that does not exist counts as nothing to remove.
  EXPECT_EQ(io::remove_stale_temps(d.path / "missing", io::pid_running), 0u);
}

TEST(IoAtomic, NewFileGetsCreationModeAndExistingKeepsItsBits) {
  TempDir d;
  // The expected mode depends on the umask, which belongs to the whole process, so it is set here
  // and put back at the end. A new file gets 0666 without 022, which is 0644.
  const mode_t old = ::umask(022);
  const auto target = d.path / "out.bin";
  ASSERT_TRUE(io::write_atomic(target, bytes("hello")));
  EXPECT_EQ(io_slurp(target), "hello");
  struct stat st {};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::chmod(target.c_str(), 0600);
  ASSERT_TRUE(io::write_atomic(target, bytes("again")));
  ::stat(target.c_str(), &st);
  // The rename puts a new file in place, so the old permission bits have to be carried over;
  // otherwise a private 0600 file would come back as 0644.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(io_slurp(target), "again");
  EXPECT_TRUE(only_file_in(d.path, "out.bin"));
  ::umask(old);
}

TEST(IoAtomic, SymlinkTargetReplacesTheFileBehindIt) {
  TempDir d;
  fs::create_directories(d.path / "real");
  const auto file = d.path / "real" / "img.png";
  ASSERT_TRUE(io::write_atomic(file, bytes("old")));
  // The link's text is relative to the folder the link is in, not to the working directory.
  fs::create_symlink("real/img.png", d.path / "link.png");
  ASSERT_TRUE(io::write_atomic(d.path / "link.png", bytes("new")));
  // Renaming over the given path would have replaced the link with a plain file and left the real
  // image unchanged.
  EXPECT_TRUE(fs::is_symlink(d.path / "link.png"));
  EXPECT_EQ(io_slurp(file), "new");
  EXPECT_EQ(io::resolve_target(d.path / "link.png"), fs::canonical(file));
  // A dangling link resolves to its text joined to its directory.
  fs::create_symlink("missing/x.png", d.path / "dangling.png");
  // There is no file to canonicalise here, so the link's text is followed by hand.
  EXPECT_EQ(io::resolve_target(d.path / "dangling.png"), d.path / "missing/x.png");
  EXPECT_EQ(io::resolve_target(d.path / "plain"), d.path / "plain");
}

TEST(IoAtomic, ExistingTemporaryNamesAreSkippedUpTo101) {
  TempDir d;
  const auto target = d.path / "t.txt";
  const long pid = ::getpid();
  // Tells which number the next temporary will use. Each write moves the counter on, so it has to
  // be read again before the second half.
  std::uint64_t n = io::peek_temp_counter();
  std::ofstream(d.path / io::temp_name(target, pid, n)) << "taken";
  ASSERT_TRUE(io::write_atomic(target, bytes("ok")));
  EXPECT_EQ(io_slurp(target), "ok");
  EXPECT_EQ(io_slurp(d.path / io::temp_name(target, pid, n)), "taken");

  n = io::peek_temp_counter();
  // Blocks n to n + 100, the full run of names one write will try. It then gives up with the
  // EEXIST of the last attempt, and the target keeps its contents.
  for (std::uint64_t i = 0; i < 101; ++i)
    std::ofstream(d.path / io::temp_name(target, pid, n + i)) << "x";
  const auto r = io::write_atomic(target, bytes("no"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileErrorKind::Write);
  EXPECT_EQ(r.error().message, std::generic_category().message(EEXIST));
  EXPECT_EQ(io_slurp(target), "ok");
}

TEST(IoAtomic, FailuresLeaveNoTemporaryFile) {
  TempDir d;
  auto r = io::write_atomic(d.path / "missing" / "x.png", bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileErrorKind::NotFound);
  if (::geteuid() != 0) {  // root writes anywhere
    fs::create_directories(d.path / "ro");
    // Without the write bit no temporary can be created in the folder, so the failure comes before
    // any data is written.
    fs::permissions(d.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    r = io::write_atomic(d.path / "ro" / "x.png", bytes("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FileErrorKind::Permission);
    EXPECT_TRUE(fs::is_empty(d.path / "ro"));
  }
  // A rename over a directory fails after the temporary file was written.
  fs::create_directories(d.path / "dir" / "inner");
  r = io::write_atomic(d.path / "dir", bytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FileErrorKind::Write);
  int entries = 0;
  // The temporary is created beside its target, so a leftover from the failed rename would show up
  // in this folder.
  for (const auto& e : fs::directory_iterator(d.path))
    entries += e.path().filename().string().ends_with(".tmp");
  EXPECT_EQ(entries, 0);
}

TEST(IoAtomic, StreamedWriterFinishesOrDiscards) {
  TempDir d;
  const auto target = d.path / "s.bin";
  ASSERT_TRUE(io::write_atomic(target, bytes("before")));
  {
    auto f = io::AtomicFile::create(target);
    ASSERT_TRUE(f);
    // Ten bytes more than the buffer holds, so part of the data is already on disk when the file
    // is dropped.
    std::vector<std::uint8_t> big(io::AtomicFile::BUFFER + 10, 7);
    ASSERT_TRUE(f->write(big));
    EXPECT_TRUE(fs::exists(f->temp_path()));
    // Until finish the target keeps its old contents; a reader never sees a half-written file.
    EXPECT_EQ(io_slurp(target), "before");
  }  // dropped unfinished
  EXPECT_TRUE(only_file_in(d.path, "s.bin"));
  auto f = io::AtomicFile::create(target);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write(bytes("after")));
  ASSERT_TRUE(f->finish());
  EXPECT_EQ(io_slurp(target), "after");
  EXPECT_TRUE(only_file_in(d.path, "s.bin"));
}

// Length fields are filled in afterwards wherever their bytes are by then: still in the buffer,
// already in the file, or across the two; and another file's bytes are appended from an offset.
TEST(IoAtomic, StreamedWriterPatchesAndCopies) {
  TempDir d;
  const auto source = d.path / "source.bin";
  ASSERT_TRUE(io::write_atomic(source, bytes("0123456789")));
  const std::size_t B = io::AtomicFile::BUFFER;
  struct Case {
    std::size_t before;  // bytes written before the patch
    std::size_t at;      // where the patch goes
  };
  // With four bytes to patch, the cases are in turn: still in the buffer; already in the file; two
  // bytes on either side of the boundary, from B - 2 to B + 1; and in the buffer again after a
  // first flush.
  for (const Case c :
       {Case{100, 10}, Case{B + 100, 10}, Case{B + 100, B - 2}, Case{B + 100, B + 50}}) {
    SCOPED_TRACE(c.at);
    const auto target = d.path / "t.bin";
    auto f = io::AtomicFile::create(target);
    ASSERT_TRUE(f);
    std::string want(c.before, 'a');
    ASSERT_TRUE(f->write(bytes(want)));
    EXPECT_EQ(f->size(), c.before);
    ASSERT_TRUE(f->write_at(c.at, bytes("WXYZ")));
    want.replace(c.at, 4, "WXYZ");
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Copies four bytes from offset 3, "3456". The next call asks for five from offset 8, but the
    // ten-byte source has only "89" left, so it returns 2 and not an error.
    EXPECT_EQ(f->copy_from(fd, 3, 4), 4u);
    EXPECT_EQ(f->copy_from(fd, 8, 5), 2u);  // the file ends first
    ::close(fd);
    want += "345689";
    EXPECT_EQ(f->size(), want.size());
    // Two bytes starting at the last one would run one past the end. The patch is refused whole,
    // and the comparison below shows that the last byte was not touched.
    EXPECT_FALSE(f->write_at(want.size() - 1, bytes("no")));  // past the end
    ASSERT_TRUE(f->finish());
    EXPECT_TRUE(io_slurp(target) == want);
  }
}

TEST(IoDimensions, CheckDimensionsMessages) {
  // An empty side is reported as Corrupt, while sides or sizes that are too big are TooLarge.
  auto r = raster::check_dimensions(0, 5, 0, 1000);
  EXPECT_EQ(r.error(), (io::FileError{"0x5", FileErrorKind::Corrupt}));
  // The largest possible budget takes the memory check out of play, leaving the side limit, which
  // 30000 itself still meets.
  r = raster::check_dimensions(30001, 5, 0, UINT64_MAX);
  EXPECT_EQ(r.error(), (io::FileError{"30001x5 over 30000 px", FileErrorKind::TooLarge}));
  EXPECT_TRUE(raster::check_dimensions(30000, 30000, 0, UINT64_MAX));
  // 100 pixels come to 1200 bytes with these arguments, 12 for each pixel. A budget of exactly
  // 1200 is enough; one byte less is not.
  r = raster::check_dimensions(10, 10, 4, 1199);
  EXPECT_EQ(r.error(),
            (io::FileError{"10x10 needs 1200 bytes, budget 1199", FileErrorKind::TooLarge}));
  EXPECT_TRUE(raster::check_dimensions(10, 10, 4, 1200));
}

TEST(JobCancel, CheckCancelledGivesInterrupted) {
  // With no current job there is nothing to cancel, so code that runs outside a job passes the
  // check.
  EXPECT_TRUE(job::check_cancelled());
  auto j = job::make_job();
  job::ScopedCurrent scope(j);
  EXPECT_TRUE(job::check_cancelled());
  // The scope made `j` the current job, so check_cancelled finds the request without being handed
  // the job.
  j->request_cancel();
  const auto r = job::check_cancelled();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, std::make_error_code(std::errc::interrupted));
  EXPECT_EQ(r.error().message, "cancelled");
}

}  // namespace
