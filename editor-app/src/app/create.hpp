// Setting the application up before its first frame. In order: fonts and theme, the core's repaint
// hook, the settings record, the "gpu" thread that compiles the compute pipelines, the catalogue,
// this process's recovery marker and any recovery offers, the undo-history budget, the library
// view's initial values, and the command line. No single failure stops start-up; a step that hits
// an error logs it or falls back. Called once on the UI thread with the toolkit context current.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/recovery.hpp"
#include "app/state.hpp"
#include "io/mod.hpp"
#include "settings.hpp"
#include "shell/theme.hpp"

namespace store {
class Store;
}

namespace app {

// What the command line asks for, each kind in argument order.
struct CommandLine {
  std::uint32_t samples = 0;              // "--sample" words: open the sample picture
  std::vector<fs::path> library_folders;  // directories for the library
  // Files to open. A path that does not exist is kept too: its open fails, which logs it and
  // shows the user the file error, instead of dropping it unseen.
  std::vector<fs::path> files;
  std::vector<std::string> ignored;  // other words starting with "-": options this program lacks
};

// Words after the program name: exactly "--sample", a directory, an option word (ignored), or
// else a file path.
CommandLine parse_command_line(const std::vector<std::string>& words);

// Whether the words ask for the usage ("--help" or "-h"): it is printed and the program ends
// without a window.
bool asks_for_usage(const std::vector<std::string>& words);
// The short usage text, ending in a newline.
std::string usage_text();

// The library thumbnail size: `library_cell` limited to 120..340 points.
float library_cell(float stored);
// The library sort: 0, 1 or 2; anything else reads as 0.
std::uint8_t library_sort(std::uint8_t stored);

// The process-wide services creation reaches, replaceable in tests.
struct CreateInput {
  const store::Store* store = nullptr;      // the application store, when present
  std::vector<std::string> args;            // the words after the program name
  std::optional<fs::path> recovery_folder;  // none without a data directory
  std::function<void()> wake_ui;            // the core's repaint hook body
  std::function<void()> start_gpu_prewarm;  // starts the "gpu" thread
  std::optional<fs::path> data_dir;         // none without a data directory
  std::optional<fs::path> state_dir;        // the log's folder; none without one
  io::PidRunning pid_running;               // io::pid_running when empty
  std::function<void(const fs::path& data_dir)>
      open_catalog;                             // the catalogue and its "catalog" thread
  std::function<std::uint64_t()> total_memory;  // machine total in bytes (10 GiB when unknown)
  std::function<void(std::string_view)> log;    // the log
  float scale = 1.0f;                           // pixels per point
  bool install_look = true;                     // fonts and theme into the current context
};

// The folders known at start where this program's writers put their hidden temporary files:
// the recovery folder, the data and state directories and the folders of the recent files,
// each once. Creation removes the stale ones there (io::remove_stale_temps).
std::vector<fs::path> temp_folders(const CreateInput& in, const settings::Settings& s);

// The icon code points the interface uses: the fixed ones and every command's icon.
std::vector<char32_t> icons_in_use();

// Opens the photo catalogue of the data directory (moving a damaged one aside) and starts the
// "catalog" thread that checks its rows against the disk. Without a catalogue the program runs
// on, and every catalogue operation finds it closed.
void open_catalog(const fs::path& data_dir);

// The input for this process: the real store, arguments, data directory and services.
CreateInput process_input(const store::Store* store, int argc, char** argv);

// The pieces the `App` holds after creation.
struct Created {
  settings::Settings settings;
  std::optional<std::string> unread_settings;  // kept for the first save
  std::unique_ptr<theme::FontBook> fonts;      // the baked atlas; none without a context
  float interface_scale = 1.0f;
  std::vector<recovery::RecoveryOffer> recovery_offers;      // newest first
  std::function<std::optional<fs::path>()> recovery_folder;  // for the copies of this run
  std::uint64_t history_budget = 0;
  bool library_shown = true;
  bool library_reload = true;
  float library_cell = 180.0f;
  std::uint8_t library_sort = 0;
  CommandLine command_line;
};

Created create(const CreateInput& in);

// Moves what creation prepared into the application record as its initial state: the settings,
// the Brush tool, zoom 1, the interface scale, the recovery offers, the library view's start
// values, and the command line's folders (for the library) and files (through `App::open_path`,
// onto the open queue). The
// fonts stay with the caller, which rebakes them when the scale changes.
void adopt(App& app, Created& created);

}  // namespace app
