#include "app/mod.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <imgui.h>

#include "app/create.hpp"
#include "app/jobs.hpp"
#include "app/prompts.hpp"
#include "app/recovery.hpp"
#include "app/state.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/mod.hpp"
#include "gpu/prewarm.hpp"
#include "hooks.hpp"
#include "raster/pack.hpp"
#include "shell/filedialog.hpp"
#include "shell/icon.hpp"
#include "shell/logfile.hpp"
#include "shell/memory.hpp"
#include "shell/prof.hpp"
#include "shell/theme.hpp"
#include "ui/toasts.hpp"
#include "ui/widgets.hpp"

namespace app {
namespace {

std::optional<fs::path> base_dir(const EnvFn& env, const char* xdg, const char* fallback) {
  if (auto v = env(xdg)) return fs::path(*v);
  if (auto home = env("HOME")) return fs::path(*home) / fallback;
  return std::nullopt;
}
constexpr const char* DATA_XDG = "XDG_DATA_HOME";
constexpr const char* DATA_FALLBACK = ".local/share";
constexpr const char* STATE_XDG = "XDG_STATE_HOME";
constexpr const char* STATE_FALLBACK = ".local/state";

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);  // follows a symbolic link
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// ---- thread names ----

thread_local std::string t_name;
// The same name for the fatal-signal handler, which must not be the first to use `t_name`: a
// thread-local with a destructor has it registered on first use, which allocates, and a crash
// inside the allocator would leave the handler waiting on the allocator's lock.
thread_local char t_signal_name[64] = {};

void name_this_thread(std::string_view name) {
  t_name.assign(name);
  const std::size_t n = std::min(name.size(), sizeof t_signal_name - 1);
  std::memcpy(t_signal_name, name.data(), n);
  t_signal_name[n] = '\0';
}

bool on_main_thread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

// ---- panic hooks ----

std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_installed{false};
// Set once a panic line is written, so the abort that follows does not log a second one.
std::atomic<bool> g_panic_logged{false};

std::string describe_current_exception() {
  const std::exception_ptr e = std::current_exception();
  if (!e) return "terminate called without an active exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("uncaught exception: {}", ex.what());
  } catch (...) {
    return "uncaught exception of an unknown type";
  }
}

[[noreturn]] void on_terminate() {
  if (!g_panic_logged.exchange(true)) report_panic(describe_current_exception());
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// Async-signal-safe writing: no allocation, no locks, only write(2).
void sig_write(int fd, const char* s) {
  if (fd < 0) return;
  std::size_t n = std::strlen(s);
  while (n > 0) {
    const ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

void sig_write_number(int fd, unsigned long long v) {
  char buf[24];
  char* p = buf + sizeof buf - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  sig_write(fd, p);
}

const int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous_actions[std::size(FATAL_SIGNALS)];

void on_fatal_signal(int sig) {
  if (!g_panic_logged.exchange(true)) {
    const char* name = t_signal_name[0] ? t_signal_name : (on_main_thread() ? "main" : "?");
    const char* what = sigabbrev_np(sig);
    void* frames[64];
    const int depth = ::backtrace(frames, 64);
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    for (const int fd : {STDERR_FILENO, logfile::raw_fd()}) {
      if (fd < 0) continue;
      if (fd != STDERR_FILENO) {
        sig_write(fd, "[");
        sig_write_number(fd, ts.tv_sec < 0 ? 0ULL : static_cast<unsigned long long>(ts.tv_sec));
        sig_write(fd, "] ");
      }
      sig_write(fd, "PANIC in thread '");
      sig_write(fd, name);
      sig_write(fd, "': fatal signal SIG");
      sig_write(fd, what ? what : "?");
      sig_write(fd, "\n");
      ::backtrace_symbols_fd(frames, depth, fd);
    }
  }
  // Hand the signal back to the handler found at installation (normally the default one).
  for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
    if (FATAL_SIGNALS[i] == sig) ::sigaction(sig, &g_previous_actions[i], nullptr);
  ::raise(sig);
}

// Which channel the canvas shows for a document, from what the channel commands left.
}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> data_dir(const EnvFn& env) {
  auto base = base_dir(env, DATA_XDG, DATA_FALLBACK);
  if (!base) return std::nullopt;
  return *base / PRODUCT_FOLDER;
}

std::optional<fs::path> state_dir(const EnvFn& env) {
  auto base = base_dir(env, STATE_XDG, STATE_FALLBACK);
  if (!base) return std::nullopt;
  return *base / PRODUCT_FOLDER;
}

void move_if_absent(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return;
  if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
  fs::rename(from, to, ec);
}

void migrate(const EnvFn& env) {
  const auto data_base = base_dir(env, DATA_XDG, DATA_FALLBACK);
  const auto state_base = base_dir(env, STATE_XDG, STATE_FALLBACK);
  std::optional<fs::path> older_data, older_state;
  if (data_base) older_data = *data_base / OLDER_FOLDER;
  if (state_base) older_state = *state_base / OLDER_FOLDER;

  const auto D = data_dir(env);
  if (!D) return;

  if (older_data && is_dir(*older_data)) move_if_absent(*older_data, *D);

  if (const auto again = data_dir(env)) {
    const fs::path S = *again / STORE_FILE;
    std::error_code ec;
    const auto st = fs::status(S, ec);
    if (ec || !fs::exists(st)) {
      std::vector<fs::path> candidates;
      if (older_data) candidates.push_back(*older_data / EARLIER_STORE_FILE);
      candidates.push_back(*D / EARLIER_STORE_FILE);
      const auto winner = std::find_if(candidates.begin(), candidates.end(), is_file);
      if (winner != candidates.end()) {
        fs::create_directories(*D, ec);
        fs::rename(*winner, S, ec);
        if (!ec) {
          const fs::path parent = winner->parent_path();
          // Component by component: "a/b" and "a//b/" name the same folder.
          if (!std::equal(parent.begin(), parent.end(), D->begin(), D->end()))
            fs::remove(parent, ec);  // only an empty folder goes
        }
      }
    }
  }

  if (older_state && is_dir(*older_state))
    if (const auto T = state_dir(env)) move_if_absent(*older_state, *T);
}

bool wants_vulkan(const std::optional<std::string>& editor_renderer) {
  return editor_renderer && *editor_renderer == VULKAN_RENDERER;
}

shell::WindowDesc window_desc(const EnvFn& env) {
  shell::WindowDesc w;
  w.title = std::string(TITLE);
  w.app_id = std::string(APP_ID);
  w.width = 1360;
  w.height = 860;
  w.min_width = 960;
  w.min_height = 600;
  w.drag_and_drop = true;
  w.decorations = !env("VERDALUX_TITLE_BAR").has_value();
  w.icon = icon::decode_png(icon::window_png());
  return w;
}

std::string start_failed_text(std::string_view error, text::Lang lang) {
  return text::tr_fmt(lang, "app.start.failed", error);
}

void set_thread_name(std::string_view name) {
  name_this_thread(name);
  // Linux refuses names longer than 15 bytes; the log keeps the full one.
  const std::string sys(name.substr(0, 15));
  pthread_setname_np(pthread_self(), sys.c_str());
}

std::string thread_name() {
  if (!t_name.empty()) return t_name;
  return on_main_thread() ? "main" : "?";
}

std::string panic_text(std::string_view thread, std::string_view description,
                       std::string_view backtrace) {
  std::string out = "PANIC in thread '";
  out.append(thread);
  out += "': ";
  out.append(description);
  out.push_back('\n');
  out.append(backtrace);
  return out;
}

std::string backtrace_text() {
  void* frames[64];
  const int depth = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, depth);
  std::string out;
  for (int i = 0; i < depth; ++i) {
    out += fmt::format("  {:2}: ", i);
    out += symbols ? symbols[i] : "?";
    if (i + 1 < depth) out.push_back('\n');
  }
  std::free(symbols);
  return out;
}

void report_panic(std::string_view description) {
  logfile::log(panic_text(thread_name(), description, backtrace_text()));
}

void install_panic_hook() {
  if (g_installed.exchange(true)) return;
  // The first backtrace() loads the unwinder, which allocates: do it now, not in a handler.
  void* warm[2];
  ::backtrace(warm, 2);
  g_previous_terminate = std::set_terminate(on_terminate);
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
    ::sigaction(FATAL_SIGNALS[i], &sa, &g_previous_actions[i]);
}

namespace {

// Named threads whose body has not returned. A detached thread still working when the process
// exits runs on while the libraries' statics are destroyed under it (a trim started by closing
// a tab ended a run with "pure virtual method called"), so the exit waits a moment for them.
struct RunningThreads {
  std::mutex m;
  std::condition_variable done;
  std::size_t count = 0;
};

RunningThreads& running_threads() {
  static RunningThreads* const r = new RunningThreads;  // used until the very end
  return *r;
}

// An exit that does not come through the end of `main` (std::exit elsewhere) waits this long:
// enough for a trim or a settings write.
constexpr std::chrono::seconds EXIT_WAIT{5};

void count_out() {
  RunningThreads& r = running_threads();
  std::lock_guard lk(r.m);
  --r.count;
  r.done.notify_all();
}

// Counts a thread out when its body is over, whatever way it ends.
struct CountedOut {
  ~CountedOut() { count_out(); }
};

void wait_for_named_threads() {
  RunningThreads& r = running_threads();
  std::unique_lock lk(r.m);
  r.done.wait_for(lk, EXIT_WAIT, [&r] { return r.count == 0; });
}

}  // namespace

// The end of the program waits for every named thread: quitting never cuts a job short, and a
// thread still at work when the statics go (a develop using the develop's output cache) would
// crash the exit. The session's jobs were cancelled at the window's exit, so a develop stops at
// its next poll. A thread that has not ended after EXIT_STALL is stuck, not working: the caller
// then leaves without running the exit handlers it would crash in. True when every thread ended.
constexpr std::chrono::seconds EXIT_STALL{120};

bool wait_for_every_named_thread() {
  RunningThreads& r = running_threads();
  std::unique_lock lk(r.m);
  if (r.count > 0) {
    const std::size_t n = r.count;
    lk.unlock();
    logfile::log(fmt::format("waiting for {} thread{} to end", n, n == 1 ? "" : "s"));
    lk.lock();
  }
  if (r.done.wait_for(lk, EXIT_STALL, [&r] { return r.count == 0; })) return true;
  const std::size_t n = r.count;
  lk.unlock();
  logfile::log(fmt::format("{} thread{} still running at exit", n, n == 1 ? "" : "s"));
  return false;
}

namespace {

// in_pool: the body runs on one of the shared pool's threads (its loops stay on the pool);
// otherwise on the new thread itself.
bool spawn_thread(std::string name, std::function<void()> body, bool in_pool,
                  bool log_failure = true) {
  // The pool first, so that the exit's wait, registered after it, runs before anything the pool
  // brought up is torn down.
  logfile::background_pool();
  static const bool waits_at_exit = std::atexit(wait_for_named_threads) == 0;
  (void)waits_at_exit;
  {
    RunningThreads& r = running_threads();
    std::lock_guard lk(r.m);
    ++r.count;
  }
  try {
    std::thread t([name, body = std::move(body), in_pool]() mutable {
      const CountedOut counted;
      set_thread_name(name);
      try {
        // The body runs on a pool thread, so that its data-parallel loops stay on the pool;
        // it logs under the worker's name while it runs there.
        const auto named_body = [&name, &body] {
          const std::string previous = t_name;
          name_this_thread(name);
          struct Restore {
            const std::string& previous;
            ~Restore() { name_this_thread(previous); }
          } restore{previous};
          body();
        };
        if (in_pool)
          logfile::background_pool().run(named_body);
        else
          named_body();
      } catch (const std::exception& e) {
        report_panic(fmt::format("uncaught exception: {}", e.what()));
      } catch (...) {
        report_panic("uncaught exception of an unknown type");
      }
    });
    t.detach();
    return true;
  } catch (const std::system_error& e) {
    count_out();  // the thread never started
    if (log_failure) logfile::log(fmt::format("could not start thread {}: {}", name, e.what()));
    return false;
  }
}

}  // namespace

bool spawn_named(std::string name, std::function<void()> body) {
  return spawn_thread(std::move(name), std::move(body), true);
}

bool spawn_quietly(std::string name, std::function<void()> body) {
  return spawn_thread(std::move(name), std::move(body), true, false);
}

bool spawn_waiting(std::string name, std::function<void()> body) {
  return spawn_thread(std::move(name), std::move(body), false);
}

}  // namespace app
