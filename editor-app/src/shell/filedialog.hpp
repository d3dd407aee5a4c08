// The desktop's file chooser, shown through a dialog program (zenity, else kdialog): several
// files may be chosen under one named filter of extensions. The chooser is modal and the call
// waits for it, like a native dialog. Runs on the UI thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace filedialog {

namespace fs = std::filesystem;

struct Request {
  std::string title;
  std::string filter_name;
  std::span<const std::string_view> extensions;  // lower case, without the dot
};

// The argument words (program first) for one dialog program; upper-case patterns are added
// because the chooser's patterns match case-sensitively.
std::vector<std::string> zenity_args(const Request& r);
std::vector<std::string> kdialog_args(const Request& r);

// Chosen paths from the program's standard output: one a line, empty lines skipped, and the
// line feeds of names that hold them kept within their paths.
std::vector<fs::path> parse_output(std::string_view out);
// The one path of a save or folder chooser's output: all of it but the line feed that ends it,
// so that no name of it is split at a line feed it holds; none when it is empty.
std::optional<fs::path> parse_single(std::string_view out);

// Runs `args` (no shell involved) and returns its standard output when it exits with 0;
// nothing when it could not start, was cancelled or failed.
std::optional<std::string> run_program(const std::vector<std::string>& args);

// How a program ended: its exit status (127 when it could not be started) and standard output.
struct Ran {
  int status = 0;
  std::string out;
};
// Runs `args` in `env` (this process's environment when none); nothing when it could not be
// spawned or was ended by a signal.
std::optional<Ran> run(const std::vector<std::string>& args,
                       std::optional<std::span<const std::string>> env);

// The environment a chooser runs in: `env` itself when its character type is an installed
// UTF-8 locale; otherwise the character type becomes C.UTF-8 (the messages keep LC_ALL's
// language). The choosers refuse arguments that are not in their character set, and every title
// here holds a "…" or an accent, so in a C locale, or one that is not installed, they showed
// nothing.
std::vector<std::string> chooser_environment(std::span<const std::string> env);

// Shows the chooser; empty when cancelled or when no dialog program is installed (logged).
std::vector<fs::path> pick_files(const Request& r);

// The save chooser: one file, a proposed name in a starting folder. The program's own prompt
// about replacing a file is left on; the caller decides about names it extends itself.
struct SaveRequest {
  std::string title;
  std::string filter_name;
  std::span<const std::string_view> extensions;
  std::string proposed;  // file name
  std::optional<fs::path> folder;
};
std::vector<std::string> zenity_save_args(const SaveRequest& r);
std::vector<std::string> kdialog_save_args(const SaveRequest& r);
// The chosen path; nothing when cancelled or when no dialog program is installed (logged).
std::optional<fs::path> pick_save(const SaveRequest& r);

// The folder chooser: one existing folder.
std::vector<std::string> zenity_folder_args(std::string_view title);
std::vector<std::string> kdialog_folder_args(std::string_view title);
// The chosen folder; nothing when cancelled or when no dialog program is installed (logged).
std::optional<fs::path> pick_folder(std::string_view title);

}  // namespace filedialog
