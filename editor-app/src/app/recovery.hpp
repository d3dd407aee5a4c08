// Recovery copies for crashes. Covers the "recovery" folder under the data directory, the locked
// marker "{pid}.running" that says this process is alive, copy names of the form
// "{pid}-{id}-{n}.psd" with their companion files, writing a copy via a hidden temporary file,
// deleting copies, and the scan at start-up for copies left behind by a run that never closed
// properly.
//
// Everything runs on the UI thread (creation and the logic pass) apart from `write_copy`, which
// runs on the copy writer's thread. The lazily made marker for this process tolerates two first
// calls racing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/mod.hpp"
#include "chan.hpp"
#include "document/mod.hpp"
#include "hooks.hpp"
#include "io/mod.hpp"
#include "job.hpp"
#include "psd/write.hpp"

namespace app {
struct App;
struct OpenDocument;
struct Ui;
}  // namespace app

namespace recovery {

namespace fs = std::filesystem;

inline constexpr std::string_view FOLDER = "recovery";

// One copy found by the start-up scan.
struct RecoveryOffer {
  fs::path path;               // the ".psd" copy
  std::string name;            // the side file's "name" value; empty without one
  std::uint64_t modified = 0;  // modification time of the copy, whole seconds since 1970
  bool operator==(const RecoveryOffer&) const = default;
};

// The recovery folder: "recovery" in the data directory; none without a data directory.
std::optional<fs::path> folder(const app::EnvFn& env = app::process_env);

// The copies are private pictures: the folder is readable by its owner only (0700) and so is
// every file in it (0600).
inline constexpr unsigned FOLDER_MODE = 0700, FILE_MODE = 0600;

// A side file holds a name and a path: anything larger is not one of ours, and is not read.
inline constexpr std::uintmax_t SIDE_FILE_MAX_BYTES = 1u << 20;

// Creates the folder with its parents and makes it the owner's alone (FOLDER_MODE, also when it
// was there already); false when it is not a folder afterwards.
bool make_folder(const fs::path& folder);

// Creates the folder (make_folder) and "{pid}.running" in it (FILE_MODE), and takes an exclusive
// non-blocking flock on it. The open descriptor, or -1 on any failure.
int lock_marker(const fs::path& folder, std::uint32_t pid);

// Takes this process's marker the first time it is called; later calls do nothing whatever
// their argument. The descriptor stays open, and the lock held, for the life of the process.
void own_marker(const fs::path& folder);
// The descriptor of this process's marker; -1 before `own_marker` or when it failed.
int own_marker_fd();
// Deletes this process's "{pid}.running" in `folder` (normal exit); failures are ignored.
void remove_own_marker(const fs::path& folder);

// The copies left behind by runs that ended without closing, in the folder's listing order.
// Copies of a live process, of this run and without a readable side file are not offered; a
// marker whose lock could be taken (its owner is gone) is deleted on the way.
std::vector<RecoveryOffer> leftover_copies(const fs::path& folder);
// Orders offers newest first; equal times keep their order.
void sort_newest_first(std::vector<RecoveryOffer>& offers);

// `folder` joined with "{pid}-{doc_id}-{n}.psd", pid being this process's id.
fs::path copy_path(const fs::path& folder, std::uint64_t doc_id, std::uint64_t n);
// The copy's side file: the same name with the extension ".txt".
fs::path side_path(const fs::path& copy);
// The side text "name={}\nfile={}\n"; newlines in the name become spaces, and bytes that are
// not UTF-8 in either become U+FFFD.
std::string side_text(std::string_view doc_name, std::string_view file_display);

// True when the parent of `path` is the recovery folder (compared component by component).
bool is_recovery_file(const fs::path& path, const app::EnvFn& env = app::process_env);
// The same against a given folder.
bool is_in_folder(const fs::path& path, const fs::path& folder);

// The value after the first "=" of the first "\n"-separated line whose key is exactly "name".
std::optional<std::string> marker_name(std::string_view text);
// marker_name of the copy's side file; none when it cannot be read as UTF-8 text.
std::optional<std::string> read_marker_name(const fs::path& copy);

// Deletes the copy and then its side file; every failure is ignored.
void remove_file(const fs::path& copy);

// Makes a copy reopened from an earlier run this run's own: renames it, with its side file, to
// copy_path(its folder, doc_id, the Unix time now) after marking this process as running, and
// gives the new path. Under the earlier run's id another instance would find that run gone,
// offer the copy and, on Discard, delete the copy of a document still open here. A copy that
// cannot be renamed keeps its path, which is given back.
fs::path take_over(const fs::path& copy, std::uint64_t doc_id);

// The names the recovery prompt lists: the first eight offers' (`untitled` for an empty name)
// and how many further offers there are.
struct PromptNames {
  std::vector<std::string> names;
  std::size_t more = 0;
};
PromptNames prompt_names(const std::vector<RecoveryOffer>& offers, std::string_view untitled);

// Writes the bytes of one file into an atomic file (the PSD writer for the document snapshot).
using FileWriter = std::function<std::expected<void, std::string>(io::AtomicFile& out)>;

// Runs `write` into the program's atomic writer for `target` (a hidden temporary file beside it,
// renamed over it when finished, FILE_MODE); the temporary file is removed when any step fails.
std::expected<void, std::string> write_replacing(const fs::path& target, const FileWriter& write);
// Writes the copy's side text through a hidden temporary file (FILE_MODE).
std::expected<void, std::string> write_side(const fs::path& copy, std::string_view side);
// Writes one recovery copy: the document through `write_psd`, then, when that succeeded, the
// side text; both through hidden temporary files. The error text on failure. A side text that
// cannot be written takes the copy with it: a copy without one is never offered and nothing
// would remove it.
std::expected<void, std::string> write_copy(const fs::path& copy, const FileWriter& write_psd,
                                            std::string_view side);

// The document as the layered PSD file a save writes, at 16 bits per sample or 8, for
// `write_copy`. The snapshot shares its tiles with the open document; nothing is written to them.
FileWriter psd_writer(document::DocumentContent snapshot, bool sixteen_bit);

// A document of at least 24,000,000 pixels: its copy waits for a longer rest and gives way to
// the user's interaction.
bool large_document(std::uint64_t width, std::uint64_t height);

// What the PSD save wrote into a document's copy: the next copy to the same path copies the
// channels whose tiles did not change from that file instead of encoding them again.
using Reuse = psd::SavedChannels;

// One recovery copy for the "recovery" thread.
struct CopyRecord {
  document::DocumentContent snapshot;
  job::JobPtr job;   // polled by the PSD writer; the caller keeps a reference to cancel
  fs::path copy;     // "{pid}-{id}-{secs}.psd" in the recovery folder
  std::string side;  // the side text
  bool sixteen_bit = false;
  // What the previous copy to the same path wrote; used only while that file is unchanged and
  // of the same depth (an 8-bit record and a 16-bit copy encode everything).
  std::optional<Reuse> reuse;
};
// The outcome of one copy: what it wrote, or the error text ("cancelled" for a cancelled copy).
using CopyOutcome = std::expected<Reuse, std::string>;

// The body of the "recovery" thread: writes the PSD copy as the record's job on that job's own
// pool (the "recovery copy" step when profiling), then, when that succeeded, its side text; sends
// the one outcome (dropped when the receiver is gone). A failed PSD write leaves no side text
// behind, and a failed side text no copy.
void run_copy(CopyRecord record, chan::Sender<CopyOutcome> done);

// Starts `run_copy` on a thread named "recovery" through `spawn`; the receiving end of its
// outcome. A thread that cannot start shows as a disconnected channel.
using Spawner = hooks::Spawner;
chan::Receiver<CopyOutcome> start_copy(CopyRecord record, const Spawner& spawn);

// ---- the logic pass's recovery step ----

// The copy being written: at most one at a time.
struct Slot {
  chan::Receiver<CopyOutcome> result;
  fs::path path;
  job::JobPtr job;
  std::uint64_t doc_id = 0;
  std::uint64_t revision = 0;  // the document's change count the copy holds
  bool large = false;
};

// The application's share of the recovery copies.
struct Writer {
  std::optional<Slot> slot;
  // When the most recent copy began, in input time. Starts at minus infinity and goes back to it
  // after a cancelled copy, so the next copy need not wait.
  double started_at = -std::numeric_limits<double>::infinity();
  std::vector<std::pair<std::uint64_t, std::uint64_t>>
      failed;  // (document id, revision) not retried
  std::vector<std::pair<std::uint64_t, std::uint64_t>>
      copied;  // (document id, revision its kept copy holds)
  // (document id, revision, input time at which that revision was first seen): the document
  // counts as left alone once its revision has not moved for the idle time.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> seen;
  // The recovery folder, asked only when a copy is about to start; no copies while empty
  // (application creation sets it).
  std::function<std::optional<fs::path>()> folder;
  Spawner spawn;  // the "recovery" thread; app::spawn_named when empty
  std::function<double()>
      clock;  // seconds since 1970 for new copy names; the system clock when empty
};

inline constexpr double IDLE_SECONDS = 1.2, LARGE_IDLE_SECONDS = 20.0;
inline constexpr double POLL_MS = 500.0;
// A large document's copy is cancelled while the last interaction is younger than this.
inline constexpr double GIVE_WAY_SECONDS = 0.5;

// The layers a copy holds: those the open filter dialog saved, else the pending free
// transform's, else the pending liquify's, else the laid gradient's, else the document's own;
// never a live preview.
document::DocumentContent copy_content(const app::OpenDocument& d);

// Runs every frame in the logic pass's "misc" phase: collects the running copy's outcome (a
// large document's copy gives way to interaction), then starts the next copy when one is due:
// once `autosave_minutes` have passed since the last copy started, the first document in tab
// order with unsaved changes not yet copied at this revision that has rested with the user (the
// active document also waits for its gesture and a developing raw layer); one still waiting lets
// those behind it go first.
void step(app::App& app, app::Ui& ui);

// At a normal exit: cancels the copy being written and waits for its thread to answer, then
// removes it and every open document's copy with their side texts, and this process's running
// marker, so that the next start offers nothing of this run. Failures are ignored.
void clean_up_at_exit(app::App& app);

}  // namespace recovery