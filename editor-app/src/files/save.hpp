// Saving documents as layered PSD files: the save and save-as commands prepare the job on the UI
// thread (path, snapshot, depth) and write on a worker thread named "save"; the job poller
// finishes the save on a later frame. One file job at a time; quitting waits for it.
//
// UI thread only, apart from the worker body, which owns its copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bgop.hpp"
#include "app/filejob.hpp"
#include "app/state.hpp"
#include "chan.hpp"
#include "files/openfile.hpp"
#include "gpu/develop/full.hpp"
#include "job.hpp"
#include "psd/write.hpp"

namespace save {

namespace fs = std::filesystem;

inline constexpr std::string_view SAVE_THREAD = "save";
// The thread that moves a saved file's catalogue row and sidecar to its new contents.
inline constexpr std::string_view REWRITTEN_THREAD = "rewritten";

using SaveResult = filejob::SaveResult;

// The desktop's save chooser: title, filter name, the proposed file name and starting folder;
// the chosen path, nothing when cancelled.
struct SaveDialog {
  std::string title, filter_name;
  std::string proposed;
  std::optional<fs::path> folder;
};
using DialogFn = std::function<std::optional<fs::path>(const SaveDialog&)>;

// A running save sits in the App's file-job slot (filejob::Save).
struct Saving {
  DialogFn dialog;
  bgop::Spawner spawn = bgop::default_spawner;
  std::function<void()> repaint;  // the toolkit's repaint request, called by the worker
  // The complete decodes the develop session holds for a document's raw layers: the save's
  // full-size develop reuses them (and a scan's once-made dust repair) instead of decoding again.
  std::function<std::vector<gpu::develop::HeldDecode>(const document::DocumentContent&)> held;
  // By document id: what its last save wrote, so that the next save to the same file copies
  // the unchanged channels. Dropped with the document.
  std::map<std::uint64_t, psd::SavedChannels> previous;
};

// "{stem}.psd" of a document name, "{untitled}.psd" when the name gives no stem.
std::string proposed_name(std::string_view doc_name, std::string_view untitled);

// The path to write for a dialog's choice: kept when it is already a PSD path, else with ".psd"
// appended; `ask_again` when that extended name exists (the dialog is shown again for it).
struct Choice {
  fs::path path;
  bool ask_again = false;
};
Choice psd_choice(const fs::path& chosen);

// The document record after a successful save: paths, name and saved revision. Returns the
// recovery copy to delete when nothing changed while saving.
std::optional<fs::path> mark_saved(document::Document& doc, const fs::path& target,
                                   std::uint64_t revision);

// Starts saving the active document; false when refused (a save or export is being written, no
// document) or the dialog was cancelled.
bool start(app::App& app, app::Ui& ui, Saving& s, bool save_as);

// Finishes a save whose result has arrived; called every frame by the job poller.
void poll(app::App& app, app::Ui& ui, Saving& s);

// The worker body: writes the snapshot and sends the result.
void run(document::DocumentContent snapshot, fs::path target, bool sixteen_bit, job::JobPtr job,
         chan::Sender<SaveResult> done, std::optional<psd::SavedChannels> previous = std::nullopt,
         std::vector<gpu::develop::HeldDecode> held = {});

}  // namespace save
