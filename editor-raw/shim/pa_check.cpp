#include "pa_check.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "hash.hpp"
#include "pa_cfa.hpp"
#include "pa_check_path.hpp"  // PA_CHECK_PROGRAM_BUILT: where the build puts the check program

extern char** environ;

namespace pa {

namespace {

// A parse takes milliseconds; the deadline only ends a child caught in a loop, so it is generous
// for a busy machine.
constexpr auto PARSE_DEADLINE = std::chrono::seconds(30);

constexpr const char* PROGRAM_NAME = "verdalux-rawcheck";

std::string find_program() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::vector<fs::path> places;
  if (!ec) {
    places.push_back(self.parent_path() / PROGRAM_NAME);
    places.push_back(self.parent_path().parent_path() / "libexec" / "verdalux" / PROGRAM_NAME);
  }
  places.emplace_back(PA_CHECK_PROGRAM_BUILT);
  for (const fs::path& p : places)
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  return {};
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits for the child until the deadline, then kills it; returns its wait status, or -1 when it
// could not be waited for.
int wait_for(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    Fd owned(pidfd);
    const auto end = std::chrono::steady_clock::now() + PARSE_DEADLINE;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        break;
      }
      pollfd p{pidfd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
      if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

Parse run_child(int input, CheckFor what) {
  const char* program = check_program();
  if (program == nullptr) return Parse::unchecked;
  // The child finds its input at descriptor 3; one at 3 already would keep its close-on-exec flag
  // through the move, so it is moved from above.
  Fd high(::fcntl(input, F_DUPFD_CLOEXEC, 4));
  if (high.fd < 0) return Parse::unchecked;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, high.fd, 3);
  posix_spawn_file_actions_addclosefrom_np(&fa, 4);
  // Signals the program blocks or ignores must not reach the child as such: its crash has to
  // end it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  char mode_open[] = "open", mode_thumbnail[] = "thumbnail";
  char* argv[] = {const_cast<char*>(program), what == CheckFor::open ? mode_open : mode_thumbnail,
                  nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program, &fa, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) return Parse::unchecked;
  const int status = wait_for(pid);
  if (status < 0) return Parse::unchecked;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Parse::survived;
  if (WIFEXITED(status) && WEXITSTATUS(status) == CHECK_NO_INPUT) return Parse::unchecked;
  return Parse::crashed;
}

// The parses that survived lately, by what was checked, the bytes' length and their hash. The
// key is drawn once a process, so that no file can be made to share a hash with another.
class Survived {
 public:
  struct Entry {
    CheckFor what;
    std::uint64_t length, hash;
    bool operator==(const Entry&) const = default;
  };
  static Survived& get() {
    static Survived s;
    return s;
  }
  Entry entry(std::span<const std::uint8_t> file, CheckFor what) const {
    return {what, file.size(), hash::siphash13(std::as_bytes(file), k0_, k1_)};
  }
  bool has(const Entry& e) {
    const std::lock_guard lk(m_);
    return std::find(kept_.begin(), kept_.begin() + count_, e) != kept_.begin() + count_;
  }
  void add(const Entry& e) {
    const std::lock_guard lk(m_);
    if (count_ < kept_.size()) ++count_;
    std::rotate(kept_.begin(), kept_.begin() + count_ - 1, kept_.begin() + count_);
    kept_[0] = e;
  }

 private:
  Survived() {
    std::random_device r;
    k0_ = (std::uint64_t{r()} << 32) | r();
    k1_ = (std::uint64_t{r()} << 32) | r();
  }
  std::uint64_t k0_ = 0, k1_ = 0;
  std::mutex m_;
  std::array<Entry, 16> kept_{};  // newest first
  std::size_t count_ = 0;
};

}  // namespace

const char* check_program() {
  static const std::string found = find_program();
  return found.empty() ? nullptr : found.c_str();
}

Parse parse_in_child(std::span<const std::uint8_t> file, CheckFor what) {
  if (check_program() == nullptr) return Parse::unchecked;
  const Survived::Entry entry = Survived::get().entry(file, what);
  if (Survived::get().has(entry)) return Parse::survived;
  Fd mem(::memfd_create("raw-check", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (mem.fd < 0) return Parse::unchecked;
  std::size_t done = 0;
  while (done < file.size()) {
    const ssize_t n = ::write(mem.fd, file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Parse::unchecked;
    done += static_cast<std::size_t>(n);
  }
  // Sealed, the bytes the child reads cannot differ from the ones handed to LibRaw here.
  ::fcntl(mem.fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
  const Parse parse = run_child(mem.fd, what);
  if (parse == Parse::survived) Survived::get().add(entry);
  return parse;
}

bool refused(std::span<const std::uint8_t> file, CheckFor what) {
  return !cfa_tags_sound(file) || parse_in_child(file, what) == Parse::crashed;
}

Parse parse_file_in_child(int fd, CheckFor what) {
  return run_child(fd, what);
}

}  // namespace pa
