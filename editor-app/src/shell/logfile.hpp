// The program's only log writer and the file it writes to, plus the shared background pool.
// Any thread may call log(); lines reach standard error bare and the log file time-stamped,
// one whole line per write, never buffered in the program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "job.hpp"

namespace logfile {

inline constexpr std::string_view LOG_NAME = "editor.log";
inline constexpr std::string_view ROTATED_NAME = "editor.log.1";
// A log longer than this is moved aside at start; exactly this size is still appended to.
inline constexpr std::uintmax_t ROTATE_ABOVE = 2'097'152;

// Writes `message` to standard error as "{}\n" and to the log file as "[{}] {}\n" with whole
// seconds since 1970. Errors of either destination are ignored.
void log(std::string_view message);

// The file form of one line.
std::string file_line(std::uint64_t seconds, std::string_view message);

// Whole seconds since 1970 of a wall-clock instant; 0 for an instant before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point t);

// Moves dir/editor.log to dir/editor.log.1 (replacing it) when it is longer than ROTATE_ABOVE.
// Returns whether it was moved; errors are ignored.
bool rotate_if_large(const std::filesystem::path& dir);

// Creates `dir` with its parents, rotates, opens dir/editor.log for appending (mode 0666 before
// the umask) and puts it into the log file slot, closing the file held before. Returns false
// when the file could not be opened; the slot is then left as it was.
bool open_in(const std::filesystem::path& dir);

// Empties the slot: later lines go to standard error only.
void close_file();

// The open log's descriptor for writers that must not take the slot's lock (signal handlers);
// -1 when no file is open.
int raw_fd();

// Threads of the shared background pool for a processor count: n - 1 when that is 3 or more,
// else 2 (also when the count is unknown).
unsigned background_threads(std::optional<unsigned> processors);

// The shared pool every named worker hands its body to; threads named "background-{index}".
// Built on first use.
job::SharedPool& background_pool();

}  // namespace logfile
