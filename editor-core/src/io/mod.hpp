// File errors and atomic writing: the one error record of every file operation (FileError with
// its kind), the rules that turn operating-system and image-codec failures into it, and the
// write that replaces a target in one step through a hidden temporary file beside it.
//
// Every function may be called from any thread. The only shared state is the process-wide
// counter of temporary names, which only counts up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace io {

enum class FileErrorKind : std::uint8_t {
  NotFound = 0,
  Permission = 1,
  Unsupported = 2,
  Corrupt = 3,
  TooLarge = 4,
  DiskFull = 5,
  Read = 6,
  Write = 7,
  RawDevelop = 8,
  GpuTooLarge = 9,
  NoGpu = 10,
  Composite = 11,
  Cancelled = 12,
};

// The message goes to the log unchanged; the kind chooses the text the user sees.
struct FileError {
  std::string message;
  FileErrorKind kind = FileErrorKind::Read;
  friend bool operator==(const FileError&, const FileError&) = default;
};

// The UI text key of a kind ("err.not_found" ... "err.cancelled") and its English text.
std::string_view kind_key(FileErrorKind kind);
std::string_view kind_text(FileErrorKind kind);

// An operating-system I/O failure: the error code and its text.
struct IoError {
  std::error_code code;
  std::string message;
};
// The failure of errno value `err`, with the system's text.
IoError os_error(int err);

// An operating-system failure as a FileError; `writing` picks Write instead of Read as the
// fallback kind.
FileError io_error(const IoError& err, bool writing);

// Categories of image-codec failures.
enum class CodecErrorKind : std::uint8_t { Unsupported, Decoding, Limits, Io, Encoding, Parameter };
struct CodecError {
  CodecErrorKind kind = CodecErrorKind::Decoding;
  std::string message;
  std::error_code io;  // for kind Io
};
// A codec failure as a FileError; the encoders set `writing`, the decoders clear it.
FileError codec_error(const CodecError& err, bool writing);

// The path a write to `path` must replace: a symbolic link's canonical target (the link's text
// joined to its directory when that cannot be computed); any other path unchanged.
std::filesystem::path resolve_target(const std::filesystem::path& path);
// True when anything has the path's name, a link whose target is missing too: a file published
// without replacing any entry cannot take a name such a link holds.
bool entry_exists(const std::filesystem::path& path);

// ".{name}.{pid}-{n}.tmp" with the target's last component cut to at most 200 bytes at a
// character boundary.
std::string temp_name(const std::filesystem::path& target, long pid, std::uint64_t n);
// The value the next attempt of any writer will take (the counter is not advanced).
std::uint64_t peek_temp_counter();
// Takes a value of that counter, for a writer that makes its temporary file itself.
std::uint64_t take_temp_counter();
// Flushes the folder holding `target`, so that a rename into it outlasts a crash; a folder that
// cannot be opened is left as it is.
void fsync_parent(const std::filesystem::path& target);

// The process id in a name of exactly the form temp_name gives (".{name}.{pid}-{n}.tmp", the
// name not empty, pid and n plain decimal, the pid a positive process id); none for any other.
std::optional<long> temp_owner(std::string_view file_name);
// A writer killed between creating its temporary file and the rename leaves it behind, and no
// later run would ever take that name again. Removes from `folder` itself (not its sub-folders)
// the regular files named by temp_name that belong to the calling user, were last written over
// an hour ago and whose process `running` says is gone; this process's own are never touched.
// Returns how many went.
using PidRunning = std::function<bool(long pid)>;
std::size_t remove_stale_temps(const std::filesystem::path& folder, const PidRunning& running);
// Whether a process of that id exists on this machine (one of another user's counts).
bool pid_running(long pid);

// Writes `bytes` as the complete new content of `path` through a temporary file and a rename.
// On failure the target keeps its old content and permissions and no temporary file remains.
std::expected<void, FileError> write_atomic(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

// The streamed form: create, write through a 1 MiB buffer, then finish or discard. A writer
// that is destroyed unfinished discards its temporary file.
class AtomicFile {
 public:
  static constexpr std::size_t BUFFER = 1 << 20;

  // `mode`: the exact permission bits of the finished file (the umask and an existing target's
  // bits do not apply), for files nobody else may read; none keeps an existing target's bits.
  static std::expected<AtomicFile, FileError> create(const std::filesystem::path& path,
                                                     std::optional<unsigned> mode = std::nullopt);
  AtomicFile(AtomicFile&& o) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  ~AtomicFile();

  std::expected<void, FileError> write(std::span<const std::uint8_t> bytes);
  // Bytes written so far (the file's length once flushed).
  std::uint64_t size() const { return written_ + buf_.size(); }
  // Overwrites bytes already written (a length field filled in afterwards); `at` + the count
  // must not pass size().
  std::expected<void, FileError> write_at(std::uint64_t at, std::span<const std::uint8_t> bytes);
  // Appends up to `length` bytes of another file from `offset`, file to file in the kernel
  // where it can; returns how many there were (fewer when that file ends first).
  std::expected<std::uint64_t, FileError> copy_from(int fd, std::uint64_t offset,
                                                    std::uint64_t length);
  // Flush, permissions, fsync, close, rename, directory flush. On failure the temporary file is
  // removed.
  std::expected<void, FileError> finish();
  // Closes and removes the temporary file; errors of the removal are ignored.
  void discard();

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return temp_; }

 private:
  AtomicFile() = default;
  std::expected<void, FileError> flush();

  std::filesystem::path target_, temp_;
  std::optional<unsigned> mode_;  // the target's permission bits when it existed
  int fd_ = -1;
  std::vector<std::uint8_t> buf_;
  std::uint64_t written_ = 0;  // bytes handed to the file, before buf_
};

// Opens a file for reading without ever blocking: a FIFO or a device given as an image path
// would stall the open or feed bytes without end, so only regular files are accepted ("not a
// regular file", kind Read; a directory gives the system's text for EISDIR). Returns the
// descriptor and the file's size.
struct OpenedFile {
  int fd = -1;
  std::uint64_t size = 0;
};
std::expected<OpenedFile, FileError> open_regular(const std::filesystem::path& path);

// Reads at most `max` bytes from the start of a regular file with one read call.
std::expected<std::vector<std::uint8_t>, FileError> read_head(const std::filesystem::path& path,
                                                              std::size_t max);

// The bytes of a regular file (or of a span held by the caller) read through one 8 KiB buffer,
// so that a decode holds only what its codec keeps. Reads never go past the size the file had
// when it was opened. Two bytes at one offset may be patched: every read that covers them
// returns the patched values, wherever the read boundaries fall. Not shared between threads.
class Source {
 public:
  static constexpr std::size_t BUFFER = 8192;

  explicit Source(std::span<const std::uint8_t> bytes);
  static std::expected<Source, FileError> open(const std::filesystem::path& path);
  Source(Source&& o) noexcept;
  Source& operator=(Source&&) = delete;
  Source(const Source&) = delete;
  ~Source();

  std::uint64_t size() const { return size_; }
  std::uint64_t tell() const { return pos_; }
  // A position past the end is kept; reads there return nothing.
  void seek(std::uint64_t pos) { pos_ = pos; }
  // Up to n bytes from the current position (fewer at the end or after a read failure).
  std::size_t read(void* dst, std::size_t n);
  // Exactly n bytes at `at`, or false.
  bool read_at(std::uint64_t at, void* dst, std::size_t n);
  // Every byte from the start (bounded by the size the file had when it was opened).
  std::expected<std::vector<std::uint8_t>, IoError> read_all();
  void patch(std::uint64_t at, std::uint8_t first, std::uint8_t second);
  // The operating-system failure of the last failed read, if any.
  const std::optional<IoError>& failure() const { return failure_; }

 private:
  Source() = default;
  std::size_t fill(std::uint64_t at, std::uint8_t* dst, std::size_t n);

  int fd_ = -1;
  std::span<const std::uint8_t> memory_;
  std::uint64_t size_ = 0, pos_ = 0;
  std::vector<std::uint8_t> buf_;
  std::uint64_t buf_at_ = 0;
  std::size_t buf_len_ = 0;
  std::optional<std::uint64_t> patch_at_;
  std::uint8_t patch_[2] = {0, 0};
  std::optional<IoError> failure_;
};

}  // namespace io

namespace raster {

// The size guard of every importer: a zero side is Corrupt ("{w}x{h}"), a side over 30,000 is
// TooLarge ("{w}x{h} over 30000 px"), and width x height x (extra + 8) over the budget is
// TooLarge ("{w}x{h} needs {n} bytes, budget {b}").
inline constexpr std::uint64_t MAX_SIDE = 30000;
std::expected<void, io::FileError> check_dimensions(std::uint64_t width, std::uint64_t height,
                                                    std::uint64_t extra_bytes_per_pixel,
                                                    std::uint64_t budget);

}  // namespace raster

namespace job {

// Success, or the I/O error of the interrupted kind with the text "cancelled" when the calling
// thread's current job has been cancelled; no current job counts as not cancelled.
std::expected<void, io::IoError> check_cancelled();

}  // namespace job
