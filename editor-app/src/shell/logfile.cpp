#include "shell/logfile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <system_error>

#include <fmt/format.h>

// Thread names and panic reports belong to the application's start-up module.
namespace app {
void set_thread_name(std::string_view name);
void report_panic(std::string_view description);
}  // namespace app

namespace logfile {
namespace {

// The log file slot. The descriptor is also published atomically for the signal path, which
// writes without the lock (a handler that waited for it could deadlock on its own thread).
struct LogFile {
  std::mutex mutex;
  int fd = -1;
};
LogFile& slot() {
  static LogFile s;
  return s;
}
std::atomic<int> g_raw_fd{-1};

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string file_line(std::uint64_t seconds, std::string_view message) {
  std::string line = fmt::format("[{}] ", seconds);
  line.append(message);
  line.push_back('\n');
  return line;
}

void log(std::string_view message) {
  const std::uint64_t seconds = unix_seconds(std::chrono::system_clock::now());
  std::string bare(message);
  bare.push_back('\n');
  // One write call for the whole line keeps lines of different threads apart.
  write_all(STDERR_FILENO, bare.data(), bare.size());
  const std::string line = file_line(seconds, message);
  LogFile& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) write_all(s.fd, line.data(), line.size());
}

bool rotate_if_large(const std::filesystem::path& dir) {
  std::error_code ec;
  const auto current = dir / LOG_NAME;
  const std::uintmax_t size = std::filesystem::file_size(current, ec);
  if (ec || size <= ROTATE_ABOVE) return false;
  std::filesystem::rename(current, dir / ROTATED_NAME, ec);
  return !ec;
}

bool open_in(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  rotate_if_large(dir);
  const auto path = dir / LOG_NAME;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  LogFile& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = fd;
  g_raw_fd.store(fd, std::memory_order_release);
  return true;
}

void close_file() {
  LogFile& s = slot();
  std::lock_guard lock(s.mutex);
  g_raw_fd.store(-1, std::memory_order_release);
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

int raw_fd() {
  return g_raw_fd.load(std::memory_order_acquire);
}

unsigned background_threads(std::optional<unsigned> processors) {
  if (processors && *processors >= 4) return *processors - 1;
  return 2;
}

job::SharedPool& background_pool() {
  static job::SharedPool* pool = [] {
    const unsigned threads = background_threads(job::available_processors());
    auto made = job::SharedPool::create(threads, [](std::size_t index) {
      app::set_thread_name(fmt::format("background-{}", index));
    });
    if (!made) {
      app::report_panic("a thread pool");
      std::abort();
    }
    return made.release();  // lives to the end of the process: detached workers may still use it
  }();
  return *pool;
}

}  // namespace logfile
