// The merge dialog: File > Merge picks camera RAW photos in the desktop's chooser, reads their
// exposures and guesses the mode; the modal dialog edits the mode and its options; Merge names the
// result beside the first photo and starts the "merge" thread, whose answer the shared file-job
// slot receives: a toast and the DNG opened, or the failure as a long toast.
//
// Everything here runs on the interface thread; the "merge" thread gets an owned request and
// answers through a channel polled without waiting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.hpp"
#include "merge/job.hpp"
#include "shell/filedialog.hpp"

namespace mergeui {

namespace fs = std::filesystem;
using merge::GhostLevel;
using merge::MergeMode;

inline constexpr std::string_view MERGE_THREAD = "merge";

// The 25 camera RAW extensions of the chooser's filter, in its order.
std::span<const std::string_view> raw_extensions();

struct MergeDialog {
  std::vector<fs::path> files;  // sorted by path, component by component
  bool align = true;
  bool crop = true;
  MergeMode mode = MergeMode::Hdr;
  std::uint8_t projection = 0;  // spherical
  GhostLevel ghost = GhostLevel::Medium;
};

// What the dialog's work is handed; the program's own unless a test replaces them.
struct Services {
  std::function<std::vector<fs::path>(const filedialog::Request&)> pick = filedialog::pick_files;
  // Starts a named thread; false when it could not start. The App's when empty.
  std::function<bool(std::string, std::function<void()>)> spawn;
  std::function<void()> repaint;
  merge::PreviewDevelop develop = merge::gpu_preview;
};

struct State {
  std::optional<MergeDialog> dialog;
  Services services;
};
State& state(app::App& app);

// The paths in ascending path order, compared component by component.
std::vector<fs::path> sorted_paths(std::vector<fs::path> paths);
// A photo's exposure from its raw metadata: time x max(ISO, 1) / aperture squared; 0 when the
// file or its metadata cannot be read, or the time or aperture is not above 0.
float photo_exposure(const fs::path& path);
// The mode guessed from the exposures in path order: Panorama for one photo or fewer than two
// levels a quarter stop apart (zeros never merged), else PanoramaHdr at the first bracket size
// that splits them into equal brackets, else Hdr.
MergeMode guess_mode(std::span<const float> exposures);

// The merge command: nothing while the file-job slot is busy; otherwise the chooser, and with
// photos picked a new dialog over any earlier one.
void pick_files(app::App& app, app::Ui& ui);
bool run_command(app::App& app, app::Ui& ui, command::Command c);

// What the dialog's body reports in one frame.
struct Flags {
  bool enough = false;  // two photos or more
  bool go = false, cancel = false;
};
// The body of the modal window; edits the dialog in place.
void dialog(text::Lang lang, MergeDialog& d, Flags& flags);

// Starts the merge of a dialog taken out of the App: the result path, the "merge" thread and the
// file-job slot with "Merging {} photos…".
void start_merge(app::App& app, MergeDialog d);

// Each frame while the dialog is open: the modal window and what its buttons ask.
void window(app::App& app, app::Ui& ui);

// Reads a running merge once: "Merge saved: {}" and the DNG opened, the error as a long toast, or
// "merge.err.stopped" when the thread ended without an answer.
void poll(app::App& app, app::Ui& ui);

}  // namespace mergeui
