// Program start-up and the process-wide services around it: the data and state directories,
// moving an older installation into place, the log, the panic hook, named worker threads, the
// window description and the renderer choice, and the entry `app::main`.
// Everything except spawn_named, thread_name and panic reporting runs on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "text.hpp"

namespace app {

namespace fs = std::filesystem;

inline constexpr std::string_view PRODUCT_FOLDER = "verdalux";
inline constexpr std::string_view OLDER_FOLDER = "photo-atelier";
inline constexpr std::string_view STORE_FILE = "settings.ron";
inline constexpr std::string_view EARLIER_STORE_FILE = "app.ron";
inline constexpr std::string_view VERSION = "1.2.2";
inline constexpr std::string_view ARCH = "x86_64";
inline constexpr std::string_view TITLE = "Verdalux";
inline constexpr std::string_view APP_ID = "verdalux";
// The word EDITOR_RENDERER must hold, byte for byte, to draw the interface with Vulkan.
inline constexpr std::string_view VULKAN_RENDERER = "vulkan";

// Reads one environment variable: nothing when absent (an empty value is present).
using EnvFn = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// $XDG_DATA_HOME (unchanged, even empty) else $HOME/.local/share, then "verdalux".
std::optional<fs::path> data_dir(const EnvFn& env = process_env);
// The same with XDG_STATE_HOME and .local/state.
std::optional<fs::path> state_dir(const EnvFn& env = process_env);

// Renames `from` to `to` unless `to` exists, creating the parents of `to` first. Errors ignored.
void move_if_absent(const fs::path& from, const fs::path& to);

// Moves the data folder, the earlier store file and the state folder of an older installation
// into place. Every error is ignored.
void migrate(const EnvFn& env = process_env);

// True when EDITOR_RENDERER selects the Vulkan renderer for the interface.
bool wants_vulkan(const std::optional<std::string>& editor_renderer);

// The main window as the shell should open it; reads VERDALUX_TITLE_BAR (presence only).
shell::WindowDesc window_desc(const EnvFn& env = process_env);

// The text of a failed start in the system language, with the error's display text.
std::string start_failed_text(std::string_view error, text::Lang lang = text::system_language());

// ---- threads and panics ----

// Names the calling thread for the log (the full name) and the system (first 15 bytes).
void set_thread_name(std::string_view name);
// The calling thread's name: the one set, else "main" on the main thread, else "?".
std::string thread_name();

// The panic line handed to the log: "PANIC in thread '{}': {}\n{}".
std::string panic_text(std::string_view thread, std::string_view description,
                       std::string_view backtrace);
// The calling thread's stack, one frame a line.
std::string backtrace_text();

// Logs a panic of the calling thread (name, description and backtrace). Does not end anything.
void report_panic(std::string_view description);

// Installs the panic hooks around the ones found: a terminate handler (an escaping exception or
// a failed internal check) that logs before the previous handler runs, and handlers for the
// fatal signals that write with write(2) only. Idempotent.
void install_panic_hook();

// Starts a detached thread named `name` whose body runs inside the shared background pool.
// An exception escaping the body is logged as a panic of that thread; the process lives on.
// A failed start is logged as "could not start thread {}: {}" and returns false.
bool spawn_named(std::string name, std::function<void()> body);

// As spawn_named, for work that is a courtesy (the camera's own picture of a raw being opened):
// a failed start drops it without a log line.
bool spawn_quietly(std::string name, std::function<void()> body);

// As spawn_named, for a body that lives as long as the program and spends its life waiting on a
// queue: it runs on its own thread, outside the shared pool, so that it never holds one of the
// pool's few threads while it waits (a handful of such waiters would leave none for the jobs).
bool spawn_waiting(std::string name, std::function<void()> body);

// The end of the program waits for every named thread (a stuck one waits EXIT_STALL); false when
// one is stuck, and the process then ends without the exit handlers it would crash in.
bool wait_for_every_named_thread();

}  // namespace app
