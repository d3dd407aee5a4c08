// The open slot: the front request of the application record's open queue is opened on a
// "load" thread, one file at a time, and the finished open is handed to the record on an idle
// frame. Everything here runs on the UI thread and never waits for the worker.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bgop.hpp"
#include "app/openjob.hpp"
#include "app/state.hpp"
#include "chan.hpp"
#include "job.hpp"
#include "text.hpp"

namespace jobs {

namespace fs = std::filesystem;
using app::OpenRequest;
using app::OpenTarget;

inline constexpr std::string_view LOAD_THREAD = "load";
inline constexpr int SLOT_REPAINT_MS = 100;  // while a job slot is occupied

// The open slot while a file is being opened or placed.
struct OpenSlot {
  chan::Receiver<openjob::OpenResult> receiver;
  std::string label;  // translated busy text
  fs::path path;
  job::JobPtr job;
};

// The camera-preview slot: the receiving end of the channel on which an open of a camera RAW
// sends the camera's embedded picture, the path it belongs to, and the picture once it came.
struct CameraSlot {
  chan::Receiver<openjob::PreviewImage> receiver;
  fs::path path;
  std::optional<openjob::PreviewImage> picture;
  // The photo the open developed first at the screen's size: shown in place of the camera's
  // picture from when it comes. `generation` counts the pictures taken, for the window to upload
  // each once.
  std::optional<chan::Receiver<openjob::PreviewImage>> developed_receiver{};
  std::optional<openjob::PreviewImage> developed{};
  std::uint64_t generation = 0;
  // When the open started, so the log can tell how long the first picture on screen took.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// What the application keeps for opening files beside its record (whose open queue holds the
// requests): the open slot, the worker and the services the "load" workers get.
struct Opening {
  std::optional<OpenSlot> slot;
  std::optional<CameraSlot> camera;
  // The canvas's size in physical pixels, which the window keeps current: the size a camera
  // RAW's open develops its first picture at.
  std::uint64_t screen_width = 0, screen_height = 0;
  // An open stopped from the status bar whose worker still runs: the next open waits for it,
  // so two "load" workers never run side by side.
  std::optional<chan::Receiver<openjob::OpenResult>> stopping;
  // The body of a "load" thread for one job: the open worker with its decoders, which the window
  // sets (`openfile::load_worker`). Without one, a started open ends as "worker stopped".
  std::function<void(openjob::OpenJob)> worker;
  bgop::Spawner spawn = bgop::default_spawner;
  std::function<void()> repaint;  // the toolkit's repaint request, called by the workers
  std::function<bool(const fs::path&)> is_recovery_file;
  // When the poll last counted the open documents' memory.
  std::chrono::steady_clock::time_point counted_at{};
  // What the photo catalogue does with a photo file the editor opened and remembers (registers
  // it on a thread of its own); may be empty.
  std::function<void(const fs::path&)> remember;
  // Takes an opened camera raw file over: its documents become a new tab (through the given
  // function) and its decode goes to the develop session. False, or none: not taken.
  using AddTab = std::function<app::OpenDocument&(document::DocumentContent full,
                                                  document::DocumentContent reduced)>;
  std::function<bool(app::App&, app::Ui&, openjob::Raw&, const AddTab&)> raw_opened;
};

// What starting an open needs from the application record.
struct StartEnv {
  std::uint64_t next_document_id = 1;
  // The place target of an open document, nothing when no open document has the id.
  std::function<std::optional<openjob::PlaceTarget>(std::uint64_t id)> find_target;
  // tr_fmt(key, [name]) for "busy.opening" and "busy.placing".
  std::function<std::string(std::string_view key, const std::string& name)> tr_fmt;
  std::string layer_name;  // tr("layer.background")
};

// Starts the queue's front request on a "load" thread when the open slot is empty and the
// request is not held (at most one a frame). A thread that cannot start leaves the slot waiting
// on a dead channel, which a later poll reports as "worker stopped". True when a request was
// taken.
bool start_next(std::deque<OpenRequest>& queue, Opening& o, const StartEnv& env);

struct FinishedOpen {
  fs::path path;
  openjob::OpenResult result;
};

// Reads the open slot once; only while the application is idle does a result leave the channel.
// A worker gone without an answer gives Failed "worker stopped" of kind read. Asks for a repaint
// in SLOT_REPAINT_MS while the slot is occupied.
std::optional<FinishedOpen> poll_open(Opening& o, bool idle,
                                      const std::function<void(int ms)>& repaint_after);

// Stops the running open: raises its cancel word and empties the slot; its answer is ignored.
void stop_open(Opening& o);

// The camera's picture to show while the open slot opens the camera-preview slot's file (the
// channel read without waiting); none otherwise, and the camera slot is dropped once its open
// has ended.
const openjob::PreviewImage* camera_picture(Opening& o);

// Whether a finished open goes into the recent files and the catalogue: neither failed nor
// placed, and not a file of the recovery folder.
bool remembered(const FinishedOpen& f,
                const std::function<bool(const fs::path&)>& is_recovery_file);

// ---- the application record's side ----

// Whether a finished open may change the tabs now: no operation or modal dialog, no tool
// session or pending move on the active document, no pointer button held, no palette and no
// gesture under way.
bool is_idle(const app::App& app, const app::Ui& ui);

// The long toast of a PSD whose contents are not all kept: one item per non-zero count, in the
// singular for a count of one; none when every count is zero.
std::optional<std::string> psd_warning_text(
    text::Lang lang, const std::array<std::uint32_t, openjob::PSD_WARNING_COUNT>& warnings);

// The user text of a file error, after logging it with its detail.
std::string file_error_text(const app::App& app, const openjob::FileError& e);

// Adds placed pixels as a new layer of the document in tab `index` as one history step; the
// pixels are dropped when that tab has no document.
void place_layers(app::App& app, std::size_t index, openjob::Placed placed);

// Applies one finished open to the record: a new tab, a placed layer or a toast.
void apply(app::App& app, app::Ui& ui, FinishedOpen done, const Opening& o);

// The open part of the "jobs" phase: applies a finished open while the record is idle, then
// starts the front request of the record's open queue.
void poll(app::App& app, app::Ui& ui, Opening& o);

// Files dropped on the window this frame, queued on the record's open queue: refused types give
// one toast; in the library view folders are added to the library and openable files open as
// new documents (`App::open_path`); in the editor they are placed into the active document, or
// without one the first opens and the rest are placed into it.
void drop_files(app::App& app, app::Ui& ui, const std::vector<fs::path>& dropped);

// The bytes the open documents hold, for the decoders' memory budget: every distinct tile of
// each document and of its reduced copy once (a tile shared within a document counts once).
std::uint64_t held_bytes(const app::App& app);

// A new, active tab with the built-in sample picture, named "sample.name".
void open_sample(app::App& app);

}  // namespace jobs
