// The library browser's record, kept in the App under its own type (`state(app)`), and the slot
// of its one background job (adding folders, pasting develop settings, a batch export). Every
// part of the browser (grid, top bar, side panel, dialogs) reads and writes this one record; the
// App's own `app::Library` keeps only what the App's commands read without knowing this module:
// whether the library is shown, the reload-on-entry flag, the cell size and sort kept in the
// settings, the folders waiting to be added, and the flags that enable the library commands.
//
// UI thread only. A running job shares its progress record and its result channel with its
// "library" thread; the thumbnail threads share the two request queues and the reply channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/commands.hpp"
#include "chan.hpp"
#include "library/jobs.hpp"
#include "library/thumbs.hpp"
#include "library/view.hpp"
#include "library/worker.hpp"
#include "ui/widgets.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace library_ui {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- the job slot ----

// The one library job at a time: its result channel, the text the top bar shows while it runs
// and the progress it shares with its thread.
struct LibraryJob {
  chan::Receiver<library::LibraryJobMessage> receiver;
  std::string status;
  std::shared_ptr<library::LibraryProgress> progress;
};

// A job's work, run on its "library" thread with the job's progress; its message is the toast.
using JobWork = std::function<library::LibraryJobMessage(library::LibraryProgress&)>;

// ---- the batch export dialog ----

enum class BatchFormat : std::uint8_t { Jpeg = 0, Tiff = 1, Png = 2 };

// The dialog's values; a new dialog always starts from these.
struct BatchExport {
  std::optional<fs::path> folder;
  BatchFormat format = BatchFormat::Jpeg;
  std::int64_t long_side = 2048;  // pixels, 256..20000
  bool limit = false;             // whether the long side is limited at all
  std::uint8_t quality = 90;      // 50..100, JPEG only
};

// ---- what the grid's rows report ----

// A cell's context menu choices, in menu order.
enum class CellAction : std::uint8_t {
  Open = 0,
  Reveal = 1,
  CopyDevelop = 2,
  PasteDevelop = 3,
  Export = 4,
  Forget = 5,
};

struct CellClick {
  std::int64_t id = 0;
  bool shift = false;
  bool command = false;  // Ctrl, or Command on a Mac
};

// What the drawn rows report back to the frame: cleared before drawing, and a later write in
// the same frame overrides an earlier one.
struct RowResults {
  std::uint64_t cells_drawn = 0;
  std::optional<std::int64_t> open;
  std::optional<CellClick> click;
  std::optional<std::pair<std::int64_t, CellAction>> action;
};

// ---- the state ----

// An uploaded thumbnail: its texture ("lib-{id}"), its size, the stamp it was loaded for and the
// frame a cell last drew it.
struct CachedThumb {
  ui::TextureId texture = nullptr;
  std::uint64_t width = 0, height = 0;
  std::uint64_t thumb_at = 0;
  std::uint64_t frame = 0;
};

struct ThumbVersion {
  std::int64_t id = 0;
  std::uint64_t thumb_at = 0;
  friend auto operator<=>(const ThumbVersion&, const ThumbVersion&) = default;
};

struct LibraryState {
  LibraryState() = default;
  LibraryState(const LibraryState&) = delete;
  LibraryState& operator=(const LibraryState&) = delete;
  // Closes the thumbnail queues so that their threads end on their own; the channels' ends
  // dropped with the record end the chores thread and make the other threads' sends fail.
  ~LibraryState();

  library::CatalogView view;

  // The workers' ends, all absent until the workers start.
  std::optional<chan::Sender<library::LibraryRequest>> chores;
  std::optional<chan::Receiver<library::LibraryReply>> replies;
  std::shared_ptr<library::LoadQueue> load_queue;
  std::shared_ptr<library::MakeQueue> make_queue;
  // The chores thread's count of sidecars still to take marks the catalogue already holds.
  std::shared_ptr<library::LibraryProgress> sidecars = std::make_shared<library::LibraryProgress>();

  std::optional<LibraryJob> job;
  std::optional<BatchExport> batch_export;  // absent while the dialog is closed

  // Catalogue list requests: the change count and time of the last one, and whether its answer
  // is still awaited or already out of date.
  std::uint64_t list_changes = 0;
  std::optional<Clock::time_point> list_requested_at;
  bool list_awaited = false;
  bool list_stale = false;
  std::optional<Clock::time_point> offline_check_at;

  std::unordered_map<std::int64_t, CachedThumb> textures;
  std::set<ThumbVersion> answered;        // versions never asked for again
  std::unordered_set<std::int64_t> made;  // photos whose thumbnail was made in this run
  std::uint64_t frame = 0;

  bool scroll_to_current = false;

  // The monotonic clock the browser reads; a test sets its own.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// The App's library record, made on first use.
LibraryState& state(app::App& a);
// For a reader that must not make one: the record, or an empty one while none was made.
const LibraryState& state(const app::App& a);

// ---- job slot ----

// Starts a job on a "library" thread unless one runs: false (and nothing started) when the slot
// is taken, or when the thread could not start, which leaves the slot empty.
bool start_job(app::App& a, std::string status, JobWork work);
bool job_running(const app::App& a);
// Asks the running job to stop before its next photo; it still sends its message.
void cancel_job(app::App& a);
// Once a frame, library shown or not: takes the job's message when it has come (the slot
// empties, the library reloads, the toast shows) and keeps the frames coming while it runs. A
// thread that ended without a message empties the slot too, with a log line.
void poll_job(app::App& a, app::Ui& ui);

// ---- actions shared by the grid, the top bar and the side panel ----

// Opens the batch export dialog with its first values, unless a job runs or it is open.
void open_batch_export(app::App& a);
// The one way chores reach the catalogue worker (the workers start first when needed). A chore
// other than a list request makes an awaited list out of date.
void send_chore(app::App& a, library::LibraryRequest chore);
// Sets the rating (0..5) and/or the label ("" for none) of the selected photos through the
// catalogue worker; the label every selected photo already has is taken off instead.
void set_rating_label(app::App& a, std::optional<std::uint8_t> rating,
                      std::optional<std::string> label);
// Select all and Deselect while the library is shown act on the photos, not on pixels; true
// when the command was taken.
bool run_command(app::App& a, app::Ui& ui, command::Command c);
// Keeps the App's command flags (selection, current photo, job) in step with the record.
void sync_flags(app::App& a);

}  // namespace library_ui
