// The open queue and the open job slot: queued files are opened one at a time on a "load"
// thread, and the finished open is handed to the application record on an idle frame.
// Everything here runs on the UI thread and never waits for the worker.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bgop.hpp"
#include "chan.hpp"
#include "job.hpp"
#include "openfile.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace jobs {

namespace fs = std::filesystem;

inline constexpr std::string_view LOAD_THREAD = "load";
inline constexpr int SLOT_REPAINT_MS = 100;  // while a job slot is occupied

enum class OpenTarget : std::uint8_t {
  Open,             // a new document
  PlaceInto,        // a layer of the document `doc_id`
  PlaceIntoNewest,  // a layer of the newest document (next document id - 1 when it starts)
};

struct OpenRequest {
  fs::path path;
  OpenTarget target = OpenTarget::Open;
  std::uint64_t doc_id = 0;  // PlaceInto only
};

// The open slot while a file is being opened or placed.
struct OpenSlot {
  chan::Receiver<openfile::OpenResult> receiver;
  std::string label;  // translated busy text
  fs::path path;
  job::JobPtr job;
};

struct OpenQueue {
  std::deque<OpenRequest> requests;
  std::optional<OpenSlot> slot;
  // An open stopped from the status bar whose worker still runs: the next open waits for it,
  // so two "load" workers never run side by side.
  std::optional<chan::Receiver<openfile::OpenResult>> stopping;
};

// What starting an open needs from the application record.
struct StartEnv {
  std::uint64_t next_document_id = 1;
  // The place target of an open document, nothing when no open document has the id.
  std::function<std::optional<openfile::PlaceTarget>(std::uint64_t id)> find_target;
  // tr_fmt(key, [name]) for "busy.opening" and "busy.placing".
  std::function<std::string(std::string_view key, const std::string& name)> tr_fmt;
  std::string layer_name;          // tr("layer.background")
  std::function<void()> repaint;   // the toolkit's repaint request, handed to the worker
  std::shared_ptr<const openfile::Decoders> decoders;
  bgop::Spawner spawn = bgop::default_spawner;
};

// Starts the first queued request on a "load" thread when the open slot is empty (at most one a
// frame). A thread that cannot start leaves the slot waiting on a dead channel, which a later
// poll reports as "worker stopped". True when a request was taken.
bool start_next(OpenQueue& q, const StartEnv& env);

struct FinishedOpen {
  fs::path path;
  openfile::OpenResult result;
};

// Reads the open slot once; only while the application is idle does a result leave the channel.
// A worker gone without an answer gives Failed "worker stopped" of kind read. Asks for a repaint
// in SLOT_REPAINT_MS while the slot is occupied.
std::optional<FinishedOpen> poll_open(OpenQueue& q, bool idle, const std::function<void(int ms)>& repaint_after);

// Stops the running open: raises its cancel word and empties the slot; its answer is ignored.
void stop_open(OpenQueue& q);

// Whether a finished open goes into the recent files and the catalogue: neither failed nor
// placed, and not a file of the recovery folder.
bool remembered(const FinishedOpen& f, const std::function<bool(const fs::path&)>& is_recovery_file);

// The open part of the frame's job poll: take a finished open (when idle), then start the next
// queued one, so that a request waits for the slot to be emptied first.
std::optional<FinishedOpen> step(OpenQueue& q, bool idle, const StartEnv& env,
                                 const std::function<void(int ms)>& repaint_after);

// ---- the application record's side ----

// What the application keeps for opening files beside its record: the queue with its slot and
// the services the "load" workers get.
struct Opening {
  OpenQueue queue;
  std::shared_ptr<const openfile::Decoders> decoders = openfile::program_decoders();
  bgop::Spawner spawn = bgop::default_spawner;
  std::function<void()> repaint;  // the toolkit's repaint request, called by the workers
  std::function<bool(const fs::path&)> is_recovery_file;
};

// Whether a finished open may change the tabs now: no operation or modal dialog, no tool
// session or pending move on the active document, no pointer button held, no palette and no
// gesture under way.
bool is_idle(const app::App& app, const app::Ui& ui);

// The user text of a file error, after logging it with its detail.
std::string file_error_text(const app::App& app, const openfile::FileError& e);

// Adds placed pixels as a new layer of the document in tab `index` as one history step; the
// pixels are dropped when that tab has no document.
void place_layers(app::App& app, std::size_t index, openfile::Placed placed);

// Applies one finished open to the record: a new tab, a placed layer or a toast.
void apply(app::App& app, app::Ui& ui, FinishedOpen done, const Opening& o);

// The open part of the "jobs" phase: takes the record's open requests into the queue, applies a
// finished open while the record is idle, then starts the next queued one.
void poll(app::App& app, app::Ui& ui, Opening& o);

// Files dropped on the window this frame: refused types give one toast; in the library view
// openable files open as new documents; in the editor they are placed into the active
// document, or without one the first opens and the rest are placed into it.
void drop_files(app::App& app, app::Ui& ui, Opening& o, const std::vector<fs::path>& dropped);

// The bytes the open documents hold, for the decoders' memory budget: every distinct tile of
// each document and of its reduced copy once (a tile shared within a document counts once).
std::uint64_t held_bytes(const app::App& app);

// A new, active tab with the built-in sample picture, named "sample.name".
void open_sample(app::App& app);

}  // namespace jobs
