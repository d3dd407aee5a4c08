/*
 * Checks how the application starts and ends: where its data and state folders lie, how an older
 * folder is taken over, what the window asks for, how failures in threads are reported, and what a
 * save leaves in the settings store. The folder and window cases pass in a lookup function in
 * place of the process environment, while the Application cases change XDG_DATA_HOME for real and
 * put it back afterwards. The panic hook is installed only inside death test children, so it never
 * acts on the test process itself. In the settings case, save fills the store, flush writes it
 * out, and a fresh open reads the result back.
 */
#include "app/mod.hpp"
#include "panels/window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include <unistd.h>

#include "aggregate.hpp"
#include "app/state.hpp"
#include "gpu/mod.hpp"
#include "settings.hpp"
#include "shell/logfile.hpp"
#include "shell/shell.hpp"
#include "store.hpp"
#include "test_env.hpp"

namespace {

using testenv::env_of;
using testenv::read_file;
using testenv::TempDir;
using testenv::write_file;
namespace fs = std::filesystem;

// The two folders are resolved apart from one another: an XDG variable wins over HOME, and without
// either there is no folder. With only XDG_STATE_HOME=/s, the state folder is /s/verdalux while
// the data folder is nullopt, since there is no HOME to fall back on.
TEST(Directories, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> data, state;
  };
  const Case cases[] = {
      {{{"HOME", "/h"}}, "/h/.local/share/verdalux", "/h/.local/state/verdalux"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}},
       "/d/verdalux",
       "/s/verdalux"},
      // A set but empty variable is used unchanged: a relative path, HOME not consulted.
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}}, "verdalux", "verdalux"},
      {{{"XDG_STATE_HOME", "/s"}}, std::nullopt, "/s/verdalux"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto env = env_of(c.env);
    EXPECT_EQ(app::data_dir(env), c.data);
    EXPECT_EQ(app::state_dir(env), c.state);
  }
}

// A temporary HOME with neither XDG variable set, so the program's folders resolve below
// .local/share and .local/state as in the first row of the Directories table. share() and state()
// only build paths; a test makes the folders it needs. The TempDir member ties the tree to the
// fixture, so keep the Home alive while its paths are in use.
struct Home {
  TempDir tmp;
  fs::path share() const { return tmp.path / ".local/share"; }
  fs::path state() const { return tmp.path / ".local/state"; }
  app::EnvFn env() const { return env_of({{"HOME", tmp.path.string()}}); }
};

// With no newer folder in the way, what the older one holds arrives under the new name, presets
// included, and its app.ron ends up as settings.ron. The state folder is moved too, but its
// editor.log keeps its name.
TEST(Migration, OnlyTheOlderFolderWithItsStoreBecomesTheNewOne) {
  Home h;
  write_file(h.share() / "photo-atelier/app.ron", "old store");
  write_file(h.share() / "photo-atelier/presets/a", "p");
  write_file(h.state() / "photo-atelier/editor.log", "old log\n");
  app::migrate(h.env());
  EXPECT_FALSE(fs::exists(h.share() / "photo-atelier"));
  EXPECT_EQ(read_file(h.share() / "verdalux/settings.ron"), "old store");
  EXPECT_FALSE(fs::exists(h.share() / "verdalux/app.ron"));
  EXPECT_TRUE(fs::exists(h.share() / "verdalux/presets/a"));
  EXPECT_FALSE(fs::exists(h.state() / "photo-atelier"));
  EXPECT_EQ(read_file(h.state() / "verdalux/editor.log"), "old log\n");
}

// The newer folder already holds a catalogue, so the older folder can't simply take its place:
// only the store crosses over, and the catalogue must still be there afterwards.
TEST(Migration, BothFoldersStayButTheOlderStoreMovesAndAnEmptyOlderFolderGoes) {
  Home h;
  write_file(h.share() / "photo-atelier/app.ron", "old store");
  write_file(h.share() / "verdalux/catalog.sqlite", "c");
  app::migrate(h.env());
  EXPECT_EQ(read_file(h.share() / "verdalux/settings.ron"), "old store");
  EXPECT_FALSE(fs::exists(h.share() / "photo-atelier"));  // left empty, so removed
  EXPECT_TRUE(fs::exists(h.share() / "verdalux/catalog.sqlite"));
}

// The file named other is nothing the migration carries over when both folders exist. Deleting the
// older folder with its contents would lose it, so the folder may go only once it is empty.
TEST(Migration, AnOlderFolderThatIsNotEmptyStays) {
  Home h;
  write_file(h.share() / "photo-atelier/app.ron", "old store");
  write_file(h.share() / "photo-atelier/other", "x");
  fs::create_directories(h.share() / "verdalux");
  app::migrate(h.env());
  EXPECT_EQ(read_file(h.share() / "verdalux/settings.ron"), "old store");
  EXPECT_TRUE(fs::exists(h.share() / "photo-atelier/other"));
}

// When both store names are present, settings.ron wins and app.ron stays beside it with its text
// intact. Renaming over the target would replace the current settings with earlier ones.
TEST(Migration, AnExistingStoreIsNeverReplaced) {
  Home h;
  write_file(h.share() / "verdalux/settings.ron", "current");
  write_file(h.share() / "verdalux/app.ron", "earlier");
  app::migrate(h.env());
  EXPECT_EQ(read_file(h.share() / "verdalux/settings.ron"), "current");
  EXPECT_EQ(read_file(h.share() / "verdalux/app.ron"), "earlier");
}

// Here no older folder exists at all, so the rename of app.ron must not depend on a folder having
// been moved first.
TEST(Migration, TheEarlierStoreNameInTheNewFolderIsRenamed) {
  Home h;
  write_file(h.share() / "verdalux/app.ron", "earlier");
  app::migrate(h.env());
  EXPECT_EQ(read_file(h.share() / "verdalux/settings.ron"), "earlier");
  EXPECT_TRUE(fs::exists(h.share() / "verdalux"));
}

// Only the state folder can be resolved here, because neither HOME nor XDG_DATA_HOME is given. The
// old log stays where it is even though its new place is known: without a data folder the whole
// migration is skipped, not just the data half.
TEST(Migration, NoDataDirectoryMovesNothing) {
  TempDir tmp;
  write_file(tmp.path / "photo-atelier/editor.log", "x");
  app::migrate(env_of({{"XDG_STATE_HOME", tmp.path.string()}}));
  EXPECT_TRUE(fs::exists(tmp.path / "photo-atelier/editor.log"));
  EXPECT_FALSE(fs::exists(tmp.path / "verdalux"));
}

// The first move has to make x and x/y before b can land there. The second finds b taken, so it
// leaves both sides alone: b/f still reads 1, and c/f is still at its source rather than lost.
TEST(MoveIfAbsent, CreatesParentsAndLeavesAnExistingTarget) {
  TempDir tmp;
  write_file(tmp.path / "a/f", "1");
  app::move_if_absent(tmp.path / "a", tmp.path / "x/y/b");
  EXPECT_EQ(read_file(tmp.path / "x/y/b/f"), "1");
  write_file(tmp.path / "c/f", "2");
  app::move_if_absent(tmp.path / "c", tmp.path / "x/y/b");
  EXPECT_EQ(read_file(tmp.path / "x/y/b/f"), "1");
  EXPECT_TRUE(fs::exists(tmp.path / "c/f"));
}

TEST(Window, RendererChoiceAndTitleBar) {
  // The match is exact: other letter case or a trailing space doesn't count, and neither does an
  // absent value.
  EXPECT_TRUE(app::wants_vulkan(std::string("vulkan")));
  for (const char* other : {"", "Vulkan", "VULKAN", "vulkan ", "opengl", "gl"})
    EXPECT_FALSE(app::wants_vulkan(std::string(other))) << other;
  EXPECT_FALSE(app::wants_vulkan(std::nullopt));

  // An empty environment gives the defaults, so a change to the window's size, title or
  // application id has to be made here as well.
  const auto plain = app::window_desc(env_of({}));
  EXPECT_TRUE(plain.decorations);
  EXPECT_EQ(plain.title, "Verdalux");
  EXPECT_EQ(plain.app_id, "verdalux");
  EXPECT_EQ(plain.width, 1360);
  EXPECT_EQ(plain.height, 860);
  EXPECT_EQ(plain.min_width, 960);
  EXPECT_EQ(plain.min_height, 600);
  EXPECT_TRUE(plain.drag_and_drop);
  // An assertion that ends the test, since the lines below dereference the icon.
  ASSERT_TRUE(plain.icon);
  EXPECT_EQ(plain.icon->width, 256);
  EXPECT_EQ(plain.icon->height, 256);
  // The variable's presence turns the decorations off; with no variable they are on, as checked
  // above.
  EXPECT_FALSE(app::window_desc(env_of({{"VERDALUX_TITLE_BAR", ""}})).decorations);
}

TEST(StartFailure, TextInTheChosenLanguage) {
  // The reason holds a pair of braces on purpose: it must come out as written and not be taken for
  // a placeholder when the message is put together.
  const std::string en = app::start_failed_text("no {} GL", text::Lang::En);
  EXPECT_EQ(en,
            "Verdalux couldn't open its window: the graphics card didn't respond. Updating its "
            "driver usually fixes "
            "this.\n\n(no {} GL)");
  const std::string es = app::start_failed_text("x", text::Lang::Es);
  EXPECT_THAT(es, testing::StartsWith("Verdalux no pudo abrir su ventana"));
  EXPECT_THAT(es, testing::EndsWith("\n\n(x)"));
  // Without a language, the locale's.
  EXPECT_EQ(app::start_failed_text("x"), app::start_failed_text("x", text::system_language()));
}

TEST(Threads, NamesAndPanicText) {
  // The test runs on the main thread, which has this name without anyone calling set_thread_name.
  EXPECT_EQ(app::thread_name(), "main");
  std::string unnamed, named;
  // Joining before the strings are compared is what makes reading them here free of a data race.
  std::thread([&] { unnamed = app::thread_name(); }).join();
  std::thread([&] {
    // At 24 characters this is longer than the 15 that Linux keeps for a thread's own name, so a
    // name read back from the system would come out cut short.
    app::set_thread_name("export-preview-long-name");
    named = app::thread_name();
  }).join();
  EXPECT_EQ(unnamed, "?");
  EXPECT_EQ(named, "export-preview-long-name");
  // A new thread has no name yet, so the report shows the question mark. Only the start of the
  // output is compared, which leaves room for whatever follows the first line.
  std::thread([] {
    testing::internal::CaptureStderr();
    app::report_panic("it broke");
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                testing::StartsWith("PANIC in thread '?': it broke\n"));
  }).join();
  // The stack text goes below the message unchanged, with a newline between them and none added at
  // the end.
  EXPECT_EQ(app::panic_text("catalog", "it broke", "  0: f\n  1: g"),
            "PANIC in thread 'catalog': it broke\n  0: f\n  1: g");
}

TEST(Threads, AnExceptionInANamedWorkerIsLoggedAndTheProcessLives) {
  TempDir tmp;
  ASSERT_TRUE(logfile::open_in(tmp.path));
  // Shared with the detached thread, which may outlive the test when the wait gives up.
  const auto done = std::make_shared<std::atomic<bool>>(false);
  // An exception leaving a plain std::thread would call std::terminate and take the test process
  // down. Here it has to be caught and logged under the name given to spawn_named, with the text
  // of what() after "uncaught exception: ".
  ASSERT_TRUE(app::spawn_named("catalog", [] { throw std::runtime_error("disk gone"); }));
  ASSERT_TRUE(app::spawn_named("after", [done] { *done = true; }));
  std::string log;
  // Both facts are waited for, since the two workers may finish in either order. The condition
  // looks at log, which only the second callback fills from the file.
  testenv::poll_until([&] { return *done && log.find("disk gone") != std::string::npos; },
                      [&] { log = read_file(tmp.path / "editor.log"); });
  EXPECT_TRUE(*done);
  EXPECT_THAT(log,
              testing::HasSubstr("PANIC in thread 'catalog': uncaught exception: disk gone\n"));
  // Closed before tmp goes out of scope, as the open log lies inside that folder.
  logfile::close_file();
}

TEST(Threads, WorkerBodiesRunOnTheBackgroundPool) {
  // Shared with the detached thread, which may outlive the test when the wait gives up.
  struct Seen {
    // Set after os_name is filled and read before it, so the atomic orders the two threads: once
    // done is seen as true, the name is complete.
    std::atomic<bool> done{false};
    // Sixteen bytes is the Linux limit for a thread name with its terminating zero;
    // pthread_getname_np fails on a smaller buffer.
    char os_name[16] = {};
  };
  const auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(app::spawn_named("probe", [seen] {
    pthread_getname_np(pthread_self(), seen->os_name, sizeof seen->os_name);
    seen->done = true;
  }));
  ASSERT_TRUE(testenv::poll_until([&] { return seen->done.load(); }));
  // The system still shows the pool's name although the work was spawned as "probe", which tells
  // that the body ran on a pool thread and not on one made for it.
  EXPECT_THAT(std::string(seen->os_name), testing::StartsWith("background-"));
}

TEST(Threads, TheExitWaitsForANamedThreadStillAtWork) {
  // The child exits while its thread is still on the background pool; the thread's last act
  // must still happen and the exit must be clean, not an abort from torn-down statics.
  // The mark carries this process's number, since two runs of the suite on one machine share the
  // temporary folder; the death test's child runs this body again from the start, so it takes the
  // name from the environment its parent set.
  constexpr const char* MARK_ENV = "VERDALUX_EXIT_WAIT_MARK";
  if (std::getenv(MARK_ENV) == nullptr) {
    const auto named = std::filesystem::temp_directory_path() /
                       ("verdalux-exit-wait-finished-" + std::to_string(::getpid()));
    ::setenv(MARK_ENV, named.c_str(), 1);
  }
  const std::filesystem::path mark = std::getenv(MARK_ENV);
  // Clears a mark left by an earlier run, so that the check at the end can pass only through this
  // one. The child passes here too, before its thread starts, and so can't remove the mark it is
  // about to write.
  std::filesystem::remove(mark);
  // A child forked from this process would inherit a started pool without its threads (a case
  // before this one may have started it) and wait for "started" for ever: re-run it instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> started{false};
        app::spawn_named("late", [&started, mark] {
          // The flag is a local of the child's block held by reference. That works because
          // std::exit doesn't unwind the block, and nothing below touches the flag again.
          started = true;
          // Long enough for the main thread to see the flag and be inside std::exit while this
          // work is unfinished. Without the pause the thread could be done before the exit began,
          // and the test would pass without any waiting.
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          // A file carries the result because a variable set in the child is not visible to the
          // parent.
          std::FILE* f = std::fopen(mark.c_str(), "w");
          if (f) std::fclose(f);
        });
        while (!started) std::this_thread::yield();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(std::filesystem::exists(mark));
  std::filesystem::remove(mark);
  ::unsetenv(MARK_ENV);
}

// Kept apart from its noexcept caller, since compilers warn about a throw written directly in such
// a function.
[[noreturn]] void throw_main_broke() {
  throw std::runtime_error("main broke");
}
// An exception escaping here ends in std::terminate, as one escaping a thread's work would.
void escape_through_noexcept() noexcept {
  throw_main_broke();
}

TEST(PanicDeathTest, AnExceptionOnTheMainThreadIsLoggedAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // GoogleTest itself catches an exception that leaves the statement of a death test. The throw
  // therefore has to end in std::terminate inside the noexcept function, where the installed hook
  // can report it.
  EXPECT_DEATH(
      {
        app::install_panic_hook();
        escape_through_noexcept();
      },
      "PANIC in thread 'main': uncaught exception: main broke\n");
}

TEST(PanicDeathTest, AFatalSignalIsWrittenWithoutTheLogger) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::raise sends the signal to the calling thread, so the report must name main. The pattern
  // stops at the signal's name and leaves the rest of the line open.
  EXPECT_DEATH(
      {
        app::install_panic_hook();
        std::raise(SIGSEGV);
      },
      "PANIC in thread 'main': fatal signal SIGSEGV");
}

// The application made for the window writes its settings through the shell's save hook, the
// record it holds under "settings-v1" and a stored text it could not read once under
// "settings-v1-unread": quitting and starting again keeps recent files and the language.
TEST(Application, SavesItsSettingsThroughTheShellHook) {
  TempDir tmp;
  const fs::path data = tmp.path / "data";
  // Copied into a string at once, because the pointer from getenv may no longer hold after setenv.
  // The optional tells an unset variable from a set one, so that the end of the test can unset it
  // again.
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved_env =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  const fs::path file = data / "verdalux" / "settings.ron";
  fs::create_directories(file.parent_path());

  settings::Settings mine = settings::Settings::defaults();
  mine.lang = text::Lang::Es;
  // Neither file exists, so a recent entry has to survive saving and loading without its file
  // being there.
  mine.recent = {tmp.path / "photo one.png", tmp.path / "two.jpg"};
  const std::string mine_text = *mine.serialize();
  const std::string defaults_text = *settings::Settings::defaults().serialize();
  // stored is what the store holds before the first start, with nullopt leaving the key out. saved
  // and unread are what the two keys must hold after both runs; a nullopt unread means that key
  // must not appear.
  struct Case {
    std::optional<std::string> stored;
    std::string saved;
    std::optional<std::string> unread;
  };
  const Case cases[] = {
      {std::nullopt, defaults_text, std::nullopt},  // a first start
      {mine_text, mine_text, std::nullopt},         // a later start: what the user had stays
      {"(lang:Es,brush:", defaults_text, "(lang:Es,brush:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("no settings"));
    // A store left by the case before would carry its unread text into this one.
    fs::remove(file);
    {
      store::Store st = store::Store::open(file);
      // Stands for a value that belongs to another part of the program: saving the settings must
      // leave it alone.
      st.set("imgui", "[Window][x]\n");
      if (c.stored) st.set(settings::STORE_KEY, *c.stored);
      ASSERT_TRUE(st.flush());
    }
    // Start, quit (the shell's last save), start again and quit again.
    for (int run = 0; run < 2; ++run) {
      store::Store st = store::Store::open(file);
      shell::CreationContext cc{&st, shell::Renderer::OpenGL};
      // Declared after the store, so it is destroyed first: the context it is made from holds a
      // pointer to st.
      std::unique_ptr<shell::Application> application = window::make_application(cc, false, {});
      application->save(st);
      ASSERT_TRUE(st.flush());
    }
    const store::Store st = store::Store::open(file);
    EXPECT_EQ(st.get(settings::STORE_KEY), c.saved);
    EXPECT_EQ(st.get(settings::UNREAD_KEY), c.unread);
    EXPECT_EQ(st.get("imgui"), "[Window][x]\n");
  }
  // Comes before the variable is put back, as setenv must not run while another thread may be
  // reading the environment.
  gpu::stop_prewarm_thread();
  if (saved_env)
    ::setenv("XDG_DATA_HOME", saved_env->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

// The application made for the window wires every hook of its record: a hook that nothing sets
// would leave its call doing nothing in the program. A hook added to the record fails the count
// below until it is named here, and then this test until the program sets it.
TEST(Application, SetsEveryHook) {
  TempDir tmp;
  const char* before = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved_env =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_DATA_HOME", (tmp.path / "data").c_str(), 1);
  {
    store::Store st = store::Store::open(tmp.path / "settings.ron");
    shell::CreationContext cc{&st, shell::Renderer::OpenGL};
    const std::unique_ptr<shell::Application> application = window::make_application(cc, false, {});
    const app::App* a = window::record_of(*application);
    ASSERT_NE(a, nullptr);
    static_assert(aggregate::member_count<app::Hooks>() == 32,
                  "a new hook is named below, and the program sets it");
    // The names bind by position, not by name, so they must follow the order of the members in
    // app::Hooks. After a reordering there, a failure below would name the wrong hook.
    const auto& [save, poll_jobs, commit_gradient, cancel_filter, raw, zoom, release_caches,
                 raw_outstanding, view_busy, trim_view_caches, view_region, trim_gpu_caches,
                 release_gpu_caches, trim_caches, raw_decoded, raw_full_decoded, request_raw_decode,
                 raw_cache_lookup, develop_raw_layer, open_file_dialog, pick_file, pick_save,
                 pick_folder, add_library_folders, start_export, export_negative, end_gestures,
                 spawn, spawn_waiting, library_thumbnail, composite, open_clipboard] = a->hooks;
    const std::pair<std::string_view, bool> set[] = {
        {"save", bool(save)},
        {"poll_jobs", bool(poll_jobs)},
        {"commit_gradient", bool(commit_gradient)},
        {"cancel_filter", bool(cancel_filter)},
        {"raw", bool(raw)},
        {"zoom", bool(zoom)},
        {"release_caches", bool(release_caches)},
        {"raw_outstanding", bool(raw_outstanding)},
        {"view_busy", bool(view_busy)},
        {"trim_view_caches", bool(trim_view_caches)},
        {"view_region", bool(view_region)},
        {"trim_gpu_caches", bool(trim_gpu_caches)},
        {"release_gpu_caches", bool(release_gpu_caches)},
        {"trim_caches", bool(trim_caches)},
        {"raw_decoded", bool(raw_decoded)},
        {"raw_full_decoded", bool(raw_full_decoded)},
        {"request_raw_decode", bool(request_raw_decode)},
        {"raw_cache_lookup", bool(raw_cache_lookup)},
        {"develop_raw_layer", bool(develop_raw_layer)},
        {"open_file_dialog", bool(open_file_dialog)},
        {"pick_file", bool(pick_file)},
        {"pick_save", bool(pick_save)},
        {"pick_folder", bool(pick_folder)},
        {"add_library_folders", bool(add_library_folders)},
        {"start_export", bool(start_export)},
        {"export_negative", bool(export_negative)},
        {"end_gestures", bool(end_gestures)},
        {"spawn", bool(spawn)},
        {"spawn_waiting", bool(spawn_waiting)},
        {"library_thumbnail", bool(library_thumbnail)},
        {"composite", bool(composite)},
        {"open_clipboard", bool(open_clipboard)},
    };
    // An expectation rather than an assertion, so one run lists the names of all hooks left unset.
    for (const auto& [name, is_set] : set) EXPECT_TRUE(is_set) << name;
  }
  gpu::stop_prewarm_thread();
  if (saved_env)
    ::setenv("XDG_DATA_HOME", saved_env->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
