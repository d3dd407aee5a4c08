// The application record: the open documents and their tabs, the per-frame logic pass, history
// steps, toasts, command availability and the command dispatcher. Owned by the interface thread;
// nothing here is called from a worker. The window shell fills a `Ui` record each frame, so that
// the record and its passes run (and are tested) without a window. The passes live one concern
// to a file beside this one: tabs, history, availability, labels, dispatch with layeredits, quit,
// imageops and shortcuts; state.cpp holds the frame.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "app/compare.hpp"
#include "app/devstore.hpp"
#include "app/filejob.hpp"
#include "app/guides.hpp"
#include "app/mod.hpp"
#include "app/parts.hpp"
#include "app/pending.hpp"
#include "app/recovery.hpp"
#include "app/updates.hpp"
#include "chan.hpp"
#include "color.hpp"
#include "develop/groups.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "document/ops.hpp"
#include "filters/full.hpp"
#include "filters/record.hpp"
#include "gradient/render.hpp"
#include "inpaint/mod.hpp"
#include "job.hpp"
#include "loupe.hpp"
#include "perspective/model.hpp"
#include "raster/pack.hpp"
#include "refine/matte.hpp"
#include "refine/preview.hpp"
#include "select/feather.hpp"
#include "settings.hpp"
#include "shell/filedialog.hpp"
#include "shell/memory.hpp"
#include "shell/sysclip.hpp"
#include "text.hpp"
#include "ui/toasts.hpp"

namespace raw {
struct Decoded;
}

namespace app {

namespace fs = std::filesystem;
using command::Command;

enum class Tool : std::uint8_t {
  Move,
  Marquee,
  Lasso,
  PolyLasso,
  MagLasso,
  QuickSelect,
  MagicWand,
  Pen,
  Crop,
  Brush,
  Mixer,
  Eraser,
  Dodge,
  Burn,
  Heal,
  Patch,
  Remove,
  Bucket,
  Gradient,
  Clone,
  Liquify,
  Eyedropper,
  Hand,
  Zoom,
};
inline constexpr std::size_t TOOL_COUNT = 24;  // the values of Tool; the tools' table checks it

// ---- the frame as the shell hands it over ----

// One key press of the frame, with the modifiers held when it was pressed. Presses are taken
// from the window's key events, so a key pressed and released between two frames still counts.
struct KeyPress {
  std::uint8_t key = 0;  // command::key numbering
  bool ctrl = false, shift = false, alt = false;
};

// The toolkit's side of one frame: what the passes read, and the requests they make.
struct Ui {
  double time = 0.0;          // input clock, seconds
  bool pointer_held = false;  // any of the five pointer buttons is down
  bool input = false;         // the frame brought an input event (pointer motion too)
  // The user interacts this frame: a button held, a key, text or a clipboard event (pointer
  // motion alone is not interaction).
  bool interacting = false;
  bool close_requested = false;  // the window was asked to close this frame
  bool text_focus = false;       // a text field is being edited
  std::uint32_t text_item = 0;   // the toolkit's id of that field, 0 when none
  std::vector<KeyPress> keys;    // presses of this frame, consumed by the shortcuts phase

  std::optional<double> repaint_ms;  // earliest delayed repaint asked for
  std::optional<std::string> title;  // a new window title to send
  bool window_fullscreen = false;    // the window fills the screen now
  // Window commands asked for this frame.
  bool cancel_close = false;
  bool close = false;
  bool raise = false;              // un-minimise, focus and ask for the user's attention
  std::optional<bool> fullscreen;  // enter (true) or leave (false) full screen

  void repaint_after(double ms) {
    if (!repaint_ms || ms < *repaint_ms) repaint_ms = ms;
  }
};

// ---- per-document records ----

// Tool sessions of one document. Their contents belong to the tool modules; the application
// only needs to know which are open (the move, transform and liquify records are pending.hpp's).
// The open perspective correction: its inputs (settings, upright mode, guides), the uncorrected
// picture it is previewed on, and the canvas's guide drag. Guides are normalised (origin at the
// image centre, unit half the diagonal), so they hold for the reduced picture and the document.
struct PerspectiveSession {
  perspective::Settings settings;
  perspective::Mode mode = perspective::Mode::Off;
  std::vector<perspective::Guide> guides;  // at most 4, oldest first
  bool no_lines = false;                   // the last line fit found no lines
  bool grid = false;
  // The picture's straight lines, found once on the first automatic fit (possibly none).
  std::optional<std::vector<perspective::Segment>> lines;
  raster::RgbaRaster source;  // the uncorrected picture at the reduced size
  // Its screen bytes, RGBA8, made once per session and shared with the preview's warp threads.
  std::shared_ptr<const std::vector<std::uint8_t>> display;
  std::uint64_t source_width = 0, source_height = 0;
  std::uint64_t doc_width = 0, doc_height = 0;
  // A guide drawn or an end moved: which (none: a new guide), the settings when it began and the
  // start and current points in corrected pixels of the document.
  struct Drag {
    std::optional<std::size_t> guide;
    std::uint8_t end = 1;
    perspective::Settings settings;
    std::array<float, 2> start{}, current{};
  };
  std::optional<Drag> drag;
};
// A stroke of a round brush painted over a session's preview: where it went, its radius and
// whether Alt was held when it began (the session decides what Alt means).
struct AreaStroke {
  std::vector<std::array<float, 2>> points;  // image pixels, unclamped
  float radius = 0.0f;                       // pixels: half the brush size at the start
  bool alt = false;
};
// The strokes a session's canvas input painted. The counter grows with every finished stroke so
// that a preview can tell new work from old without comparing lists.
struct AreaStrokes {
  std::vector<AreaStroke> strokes;
  std::uint64_t counter = 0;
  std::optional<AreaStroke> current;
};
// The refine-edge session: the strokes of its brush, the reduced copy's picture and selection
// coverage its preview refines (sampled for one source choice), and the preview slot: at most
// one job in flight, the result installed with what it was asked for. The dialog owns it.
struct RefineSession {
  AreaStrokes areas;
  raster::RgbaRaster source;
  std::optional<raster::RgbaRaster> source_k;  // a CMYK document's black plane of `source`
  raster::MaskRaster coverage;
  raster::ByteImage display;  // `source` as the screen shows it
  bool all_layers = false;    // the source choice `source` was sampled for
  float scale = 1.0f;         // the reduced copy's factor
  // What one preview was computed for: the scaled parameters, the strokes (their counter and
  // number) and the source choice.
  struct Request {
    matting::RefineParams params;
    std::uint64_t stroke_counter = 0;
    std::size_t strokes = 0;
    bool all_layers = false;
    friend bool operator==(const Request&, const Request&) = default;
  };
  std::optional<Request> running;
  std::shared_ptr<chan::Receiver<refine::PreviewMessage>> rx;
  std::optional<Request> installed;
  std::optional<matting::RefineResult> result;  // in reduced-copy pixels; none: nothing refined
  std::uint64_t results = 0;                    // results installed so far
  // A request whose thread could not start: tried again only once something changed.
  std::optional<Request> failed;
  // The canvas view: its texture and the key of what it shows.
  std::optional<std::array<std::uint64_t, 2>> view_key;
  void* texture = nullptr;
};
struct FillSession {
  AreaStrokes areas;
};
// The feather dialog: the selection it softens, the reduced coverage its preview works on, the
// width and side it edits, and the preview worker's request and installed result.
struct FeatherSession {
  selection::SelectionPart part;  // the selection without its feather, its flag folded in
  std::shared_ptr<const std::vector<float>> plane;  // part's coverage at the preview size
  std::uint64_t plane_width = 1, plane_height = 1;
  float scale = 1.0f;        // preview pixels per image pixel
  float slider_top = 50.0f;  // image pixels
  float width = 0.0f;        // image pixels
  selection::FeatherSide side = selection::FeatherSide::Center;

  struct Key {
    float width = 0.0f;
    selection::FeatherSide side = selection::FeatherSide::Center;
    friend bool operator==(const Key&, const Key&) = default;
  };
  Key key() const { return {width, side}; }
  std::optional<Key> requested;  // of the worker in flight
  std::optional<Key> installed;  // what `overlay` and `outline` show
  std::optional<Key> failed;     // a worker that could not start: tried again on a change only
  std::unique_ptr<chan::Receiver<feather::Result>> rx;
  std::vector<std::uint8_t> overlay;     // plane_width x plane_height RGBA
  std::vector<selection::Path> outline;  // image pixels
  std::uint64_t overlay_revision = 0;    // grows with each installed result
};
// The open filter dialog of a document (the filter dialog module reads and writes it).
struct FilterDialog {
  document::DocumentSnapshot snapshot;        // the document as the dialog found it
  document::DocumentContent reduced_at_open;  // its reduced copy then
  filters::Filter op;                         // the setting the controls edit
  bool preview = true;                        // the Preview tick
  std::uint64_t target_layer = 0;
  bool target_is_mask = false;
  std::optional<filters::Filter> previewed;  // what the reduced copy shows; none: unfiltered

  // The full-size preview in the document itself (up to FULL_PREVIEW_PIXELS).
  struct FullRun {
    filters::Filter op;
    std::shared_ptr<chan::Receiver<filters::FullPreview>> rx;
  };
  std::optional<filters::Filter> installed;  // whose full-size result the layer holds
  std::optional<filters::Filter> failed;     // the last full-size run that gave nothing
  std::optional<FullRun> running;
  job::JobPtr cancel_flag;  // the running full-size preview's; Cancel and Apply set it

  // The 100 % loupe: a window of the full-resolution result around `loupe_center`.
  struct LoupeView {
    std::optional<filters::Filter> op;  // none: the unfiltered document
    loupe::LoupeRect rect;
  };
  struct LoupeRun {
    LoupeView view;
    std::shared_ptr<chan::Receiver<std::optional<raster::ByteImage>>> rx;
  };
  std::array<float, 2> loupe_center{};  // image pixels
  loupe::LoupeRect loupe_rect;          // this frame's window
  void* loupe_texture = nullptr;        // "filter-loupe", once the first image arrived
  std::optional<LoupeView> loupe_shown;
  std::optional<LoupeRun> loupe_pending;
};
// A gradient rendered into a layer's pixels (with the K plane) or into its mask.
struct GradientResult {
  std::optional<gradient::PixelTarget> pixels;
  std::optional<raster::MaskRaster> mask;
  std::shared_ptr<const document::SampledCopy> sample{};  // the copy's, for the view
};

// A gradient laid on the canvas and not yet applied: its line, its target, the document as it
// was when it was laid (rendered onto and put back from), and what its previews show.
struct GradientPreview {
  gradient::GradientLine line;  // image pixels; `ratio` is the side handle's aspect
  std::uint64_t layer_id = 0;
  bool target_is_mask = false;
  // Both present from the moment the tool lays the gradient.
  std::optional<document::DocumentSnapshot> snapshot;
  std::optional<document::DocumentContent> reduced_at_start;
  std::optional<gradient::RenderParams> preview;  // of the reduced copy's preview
  // Whether that preview is of the whole copy: while a handle is dragged only the part the view
  // shows is drawn, at about a sample a screen pixel, and the whole copy follows on a pause.
  bool preview_whole = false;
  // The reduced copy's render in flight on a "gradient-preview" thread and the key it renders:
  // one at a time, the newest key following once it answers, so that a drag never waits for it.
  std::optional<gradient::RenderParams> running;
  bool running_whole = false;
  std::chrono::steady_clock::time_point changed{};  // the view's part of a new key last started
  std::unique_ptr<chan::Receiver<std::optional<GradientResult>>> rx;
  // The full-size render: its installed key is whose result the layer holds.
  fullprev::Slot<gradient::RenderParams, GradientResult> full;
  // The render parameters as the tool's settings and handles give them, written every frame:
  // once the full-size render holds them the canvas shows the document at full resolution.
  std::optional<gradient::RenderParams> current;
};
using GradientSession = GradientPreview;

struct OpenDocument {
  document::Document doc;
  std::optional<TransformSession> transform;
  std::optional<LiquifySession> liquify;
  std::optional<PerspectiveSession> perspective;
  std::optional<RefineSession> refine;
  std::optional<FillSession> fill;
  std::optional<FeatherSession> feather;
  // True while some session draws its own preview over the canvas, during which the selection
  // outline is hidden; cleared when the session ends.
  bool session_preview = false;
  // The canvas has not put the document as it stands on screen yet: its picture is still being
  // composited or read back (set by the window each frame). A change of the reduced copy now
  // starts that over.
  bool view_pending = false;
  std::optional<FilterDialog> filter;
  std::optional<GradientPreview> gradient;
  std::optional<MoveSession> move;  // a layer move waiting for its commit
  guides::Guides guides;            // the guides pulled out of the rulers, with their drag
  bool alpha_channel_viewed = false;
  std::optional<std::uint8_t> viewed_channel;  // a colour channel by index; none: the composite
  bool layer_mask_viewed = false;              // the active layer's mask, in gray
  std::size_t viewed_alpha = 0;                // which alpha channel, while one is viewed
  bool gamut_warning = false;
  // What the last kept recovery copy wrote (`document::Document::recovery_path`): the next copy
  // takes the unchanged channels over from that file. Dropped under memory pressure and when a
  // copy fails.
  std::optional<recovery::Reuse> recovery_reuse;
  // The develop results the last catalogue thumbnail was made from, and when it was handed on.
  std::optional<std::uint64_t> library_thumb_key;
  std::optional<std::chrono::steady_clock::time_point> library_thumb_at;

  bool has_open_session() const;
  // Drops a channel choice the document no longer has (a colour channel its mode lacks, an
  // alpha channel it lost, the mask of an active layer without one), as after an undo across a
  // mode change: edits take their channels
  // from the choice, and a stale one would change the wrong planes. True when it dropped one.
  bool drop_stale_channel_view();
  bool needs_saving() const;
};

// Whether a session that draws only the view's part of the reduced copy while a handle is
// dragged (the free transform, the gradient) should now draw the whole copy: once the drag ends,
// or once its numbers have held still for a pause (`changed` is when they last changed) and the
// canvas has put the view's part on screen. On a CPU device the canvas composites a 24 MP photo's
// reduced copy and reads it back in 200 ms or more, and the whole copy arriving before that
// starts it over; a canvas still busy a second after the pause holds it back no more. While not
// due, asks `ui` for the frame that may find it due.
bool whole_copy_due(const OpenDocument& od, bool dragging,
                    std::chrono::steady_clock::time_point changed, Ui& ui);
// Whether such a session's worker samples the copy as it leaves it for the view
// (document::sample_copy): only a CPU device's view composites the sample; a GPU composites the
// view's part as drawn.
bool view_takes_samples();

struct TabEntry {
  std::optional<OpenDocument> doc;  // empty for the active tab
  float zoom = 1.0f;
  std::array<float, 2> pan{};
  // Parked before any canvas pass fitted it (two documents opened in one frame): its zoom is
  // not yet its own, and it is fitted on return.
  bool fit_pending = false;
};

// What a queued file becomes.
enum class OpenTarget : std::uint8_t {
  Open,             // a new document
  PlaceInto,        // a layer of the document `doc_id`
  PlaceIntoNewest,  // a layer of the newest document (next document id - 1 when it starts)
};

// One file in the open queue. Every way of opening a file (the open and place dialogs, a path
// given to `App::open_path`, dropped files, the command line, the recovery prompt) queues one.
struct OpenRequest {
  fs::path path;
  OpenTarget target = OpenTarget::Open;
  std::uint64_t doc_id = 0;  // PlaceInto only
  // Queued by `App::open_path` while the App was busy: it waits at its place in the queue until
  // the App is no longer busy, when a tab that has the file open by then is selected instead.
  bool held = false;
  // Opened as a document of its own even where a tab holds the file (a result written anew
  // under a name an old tab still shows), never by selecting that tab.
  bool own_document = false;
};

// The full-screen photo view: what to put back when it ends.
struct FullScreenView {
  float zoom = 1.0f;
  std::array<float, 2> pan{};
  double entered = 0.0;  // input time
  bool window_was_fullscreen = false;
};

using Toast = toasts::Toast;
inline constexpr double TOAST_SECONDS = 3.5, LONG_TOAST_SECONDS = 7.0;
inline constexpr std::size_t MAX_TOASTS = 3;
// The rest cycle of the GPU caches: seconds at rest before trimming and before releasing, and
// the longest repaint delay that still counts as work being polled.
inline constexpr double REST_TRIM_S = 3.0, REST_RELEASE_S = 10.0, REST_POLL_MS = 250.0;

// Whole-document operations run inline up to this many pixels (width x height) and on the
// operation thread above it.
inline constexpr std::uint64_t INLINE_PIXELS = 4'000'000;

struct App;
using Applier = std::function<void(App&)>;

// The pen's gesture from its press to its release.
enum class PenAction : std::uint8_t {
  Shape = 0,       // pulling the handles of the new point
  MovePoint = 1,   // Ctrl: the point with its handles
  MoveHandle = 2,  // Ctrl or Alt: one handle
  Pressed = 3,     // pressed with nothing to drag
  Idle = 255,
};
struct PenDrag {
  PenAction action = PenAction::Idle;
  std::uint8_t handle = 0;   // MoveHandle: 0 handle in, 1 handle out
  bool independent = false;  // MoveHandle: the opposite handle stays where it is
  std::size_t path = 0, point = 0;
  std::array<float, 2> last{};  // MovePoint: the pointer at the last move, image pixels
  // The paths at the press and the history serial then: a release that finds them unchanged
  // takes back the step the press pushed.
  std::optional<std::vector<document::PenPath>> press_copy;
  std::uint64_t press_serial = 0;
};

// The single operation slot. The background-operations module fills it; the logic pass polls it.
struct BackgroundOp {
  struct Reply {
    enum Kind : std::uint8_t { Pending, Gone, Done } kind = Pending;
    Applier apply;  // Done only
  };
  std::optional<double> started;  // input time when the logic pass first saw it
  std::string label;              // translated busy text
  std::shared_ptr<job::Job> job;
  std::function<Reply()> try_receive;  // never waits
  Applier restore;                     // optional: undoes a half-done change
};

// The document composite of the layers [0, end) on the GPU: none when the GPU failed.
std::optional<document::Composite> gpu_composite(const document::DocumentContent& c,
                                                 std::size_t end);

// The composite of a rectangle of the active document for the colour pickers, of the rectangle's
// size once cut to the document: read back from the view's finished composite when the window's
// hook finds the rectangle there, else composited for it. None when nothing of it lies in the
// document or the composite fails.
std::optional<document::Composite> sample_rect(const App& app, const raster::Rect& rect);

// Hooks to modules built elsewhere (saving, job results, RAW develop, the canvas view). The
// window's content wires each one when it starts; the thread spawner, the composite and the raw
// layer develop start as the program's own, which a test may replace. An App made without a window
// (a test's) leaves the others empty, and an empty hook does nothing.
struct Hooks {
  // Saves the active document (a plain save or "save as"); false when refused or cancelled.
  std::function<bool(App&, Ui&, bool save_as)> save;
  std::function<void(App&, Ui&)> poll_jobs;
  // Applies the live gradient of the active document as one history step with the given label
  // text, leaving none live.
  std::function<void(App&, std::string label)> commit_gradient;
  // Closes the active document's filter dialog, putting the document back as it was when the
  // dialog opened.
  std::function<void(App&)> cancel_filter;
  std::function<void(App&, Ui&)> raw;
  std::function<void(App&, Command)> zoom;   // zoom in, out and 100 % about the canvas centre
  std::function<void(App&)> release_caches;  // develop and composite caches after a close
  // Whether the develop session would still develop a raw layer for a key (the raw phase's
  // session); empty: no layer waits.
  document::OutstandingFn raw_outstanding;
  // The active document's view still has work or holds what it is looking at: a change not yet
  // shown, a composition under way, or full-resolution parts in view zoomed in past the fit.
  std::function<bool(const App&)> view_busy;
  // Idle trimming: drops the active document's secondary composite and the other tabs' view
  // composites (rebuilt when they are shown again), and the GPU's spare textures; under memory
  // pressure, later, everything the GPU caches.
  std::function<void(App&)> trim_view_caches;
  // A rectangle of the active document read back from the view's finished composite; none while
  // the view holds no finished composite of all of it.
  std::function<std::optional<document::Composite>(const App&, const raster::Rect&)> view_region;
  std::function<void()> trim_gpu_caches;
  std::function<void()> release_gpu_caches;
  std::function<void(App&)> trim_caches;  // spare GPU textures, after a short rest
  // The shared decoded light of a raw source when the raw session holds it (none otherwise).
  std::function<std::shared_ptr<const raw::Decoded>(const document::RawSource&)> raw_decoded;
  // The complete full-size decode of a raw source when the session holds it (none otherwise),
  // and the request that starts decoding it, waking the window when done.
  std::function<std::shared_ptr<const raw::Decoded>(const document::RawSource&)> raw_full_decoded;
  std::function<void(const document::RawSource&)> request_raw_decode;
  // The develop cache at a scale: the source's decode when the session holds one, with the
  // decode's RGB reduced to that scale when it keeps those too (none otherwise).
  struct RawCached {
    std::shared_ptr<const raw::Decoded> decoded;
    std::shared_ptr<const std::vector<raw::Rgb>> rgb;
    std::uint64_t width = 0, height = 0;  // of rgb
  };
  std::function<RawCached(const document::RawSource&, float scale)> raw_cache_lookup;
  // Develops a raw layer's pixels on the spot: the GPU's, which a test may replace.
  decltype(job::BeforeAfterSteps::develop) develop_raw_layer =
      job::gpu_before_after_steps().develop;
  // The desktop's file chooser with a translated title; the chosen paths, empty when cancelled.
  std::function<std::vector<fs::path>(const App&, std::string_view title_key)> open_file_dialog;
  // Choosers of one file to read and of one file to write; the desktop's in the program, none
  // (cancelled) when empty.
  std::function<std::optional<fs::path>(const filedialog::Request&)> pick_file;
  std::function<std::optional<fs::path>(const filedialog::SaveRequest&)> pick_save;
  // The desktop's folder chooser with a translated title; none when cancelled.
  std::function<std::optional<fs::path>(const App&, std::string_view title_key)> pick_folder;
  // Adds folders to the library in a library job (nothing while one runs); set by the library.
  std::function<void(App&, std::vector<fs::path>)> add_library_folders;
  // Opens the export dialog for the active document (the export command).
  std::function<void(App&, Ui&)> start_export;
  // Asks for a file and starts the monochrome DNG negative of the active raw layer.
  std::function<void(App&, Ui&)> export_negative;
  // Ends the gestures the canvas's tools hold, as if their button came up; set by the window.
  std::function<void(App&, Ui&)> end_gestures;
  // Starts a named worker thread; false when it could not start.
  std::function<bool(std::string name, std::function<void()> body)> spawn = spawn_named;
  // Starts a named thread that waits on a queue for the program's life (app::spawn_waiting).
  std::function<bool(std::string name, std::function<void()> body)> spawn_waiting =
      app::spawn_waiting;
  // Makes and stores the catalogue thumbnail of a document copy for its file path, on a thread
  // of its own; empty: no thumbnail is made.
  std::function<void(document::DocumentContent, fs::path)> library_thumbnail;
  // The composite of the layers [0, end) that flattening merges and the pickers read.
  std::function<std::optional<document::Composite>(const document::DocumentContent&,
                                                   std::size_t end)>
      composite = gpu_composite;
  // Opens the system clipboard for one copy or paste (the desktop's; a test gives its own).
  std::function<std::expected<std::shared_ptr<sysclip::Board>, std::string>()> open_clipboard = [] {
    return sysclip::open(spawn_named);
  };
};

// The edit keys pressed this frame.
struct EditKeys {
  bool enter = false, escape = false, del = false;  // Delete or Backspace
};

// What the modules above the App (panels, tools, dialogs) add to its passes, registered by the
// window once at start-up and asked in the order of registration. An App made without a window (a
// test's) has none, and the passes run without them.
struct Handlers {
  // A command that a module above runs; true when it ran it, which ends the asking.
  std::vector<std::function<bool(App&, Ui&, Command)>> commands;
  // Once a frame in the jobs phase: a module's replies from its own background work.
  std::vector<std::function<void(App&, Ui&)>> polls;
  // Once a frame in the sessions phase, after the transform and liquify previews: a tool
  // session's own full-size preview (the laid gradient's).
  std::vector<std::function<void(App&, Ui&)>> sessions;
  // Whether a module's own modal window is open (the command palette): while one is, the
  // shortcuts read no key and a finished open waits for it to close.
  std::vector<std::function<bool(const App&)>> modal;
  // The shortcuts phase's Enter, Escape and Delete (outside the library): a module drawing on the
  // canvas that owns all three takes them (true), which keeps them from the document's sessions
  // and tools; the first that takes them ends the asking.
  std::vector<std::function<bool(App&, const EditKeys&)>> edit_keys;
  // Escape for what a module has armed (a picker waiting for its canvas click, a mask being
  // drawn), asked in order until one takes it (true).
  std::vector<std::function<bool(App&)>> escape;
  // Whether a module shows something over a document on the canvas that is drawn from its
  // reduced copy only.
  std::vector<std::function<bool(const App&, const OpenDocument&)>> reduced_view;
  // An image or layered document read from a file has just become the active document.
  std::vector<std::function<void(App&)>> opened;
  // Undo or redo moved the history: what a module holds open on the layers as they were (the
  // side panel's rename in progress) is dropped unused.
  std::vector<std::function<void(App&)>> history_moved;
  // Another tool was chosen: a tool's half-made path (the lassos' points) is dropped.
  std::vector<std::function<void(App&)>> tool_changed;
  // Another document came to the front: what a module holds for the one before (paths being
  // drawn, armed canvas pickers) is dropped.
  std::vector<std::function<void(App&)>> tab_changed;
  // Whether a module has a gesture under way with no button held (a lasso path between its
  // clicks): a finished open waits for it to end.
  std::vector<std::function<bool(const App&)>> gesture;
};

// Modal dialogs and prompts; any one open makes every command but quit unavailable.
// The settings window's pages, in the order of its list.
enum class SettingsPage : std::uint8_t { General, Files, Performance, About, Legal };

struct Dialogs {
  bool quit_prompt = false, export_dialog = false, scan_question = false, preset = false,
       merge = false, profile = false, new_layer = false, size = false, batch_export = false;
  std::optional<SettingsPage> settings_page;  // the settings window, open on this page
};

struct Library {
  bool shown = false;
  bool reload = false;                    // load the entries from the catalogue on the next frame
  float cell = 180.0f;                    // thumbnail size in points, 120..340
  std::uint8_t sort = 0;                  // 0, 1 or 2
  bool sort_changed = false;              // the sort differs from the view's default
  std::vector<fs::path> pending_folders;  // directories to list, from the command line
  bool focused_photo = false;
  bool selected_photos = false;
  bool worker_running = false;
  bool files_hovered = false;  // files are being dragged over the window this frame
};

struct App {
  std::optional<OpenDocument> active;
  std::vector<TabEntry> tabs;
  std::size_t active_tab = 0;
  float zoom = 1.0f;
  std::array<float, 2> pan{};
  bool fit_requested = false;
  float interface_scale = 1.0f;  // pixels per point at creation
  Library library;
  // The open queue, first in first out; the jobs phase starts its front request on a "load"
  // thread once the open slot is free.
  std::deque<OpenRequest> open_requests;
  std::optional<std::uint64_t> close_prompt;
  std::optional<std::uint64_t> close_after_save;
  std::vector<recovery::RecoveryOffer>
      recovery_entries;              // offered by the recovery prompt, newest first
  recovery::Writer recovery_writer;  // this run's copies of unsaved documents
  // Input time of the last frame in which the user interacted (Ui::interacting); minus infinity
  // before the first.
  double last_interaction = -std::numeric_limits<double>::infinity();
  // Develop settings stored in the background, their failure notices and the input clock of the
  // tab thumbnails' rest (app/devstore.hpp).
  DevelopStore develop_store;
  // The memory steps' clock: the last pressure trim, the last frame with work and how far the
  // idle trimming has gone since (memory::TrimClock).
  memory::TrimClock trim_clock;
  // The text of the toast that gathers the reopened copies that failed, one line each, while it
  // shows: a reopen of several copies is one toast rather than a row that pushes its first out.
  std::string recovery_failures;
  // The release check (app/updates.hpp): the result channel while a check is in flight, the
  // newer release the last result found, when automatic checking began and when the last check
  // started (input clock, seconds), and whether the next result is shown to the user.
  std::optional<chan::Receiver<updates::Result>> update_receiver;
  std::optional<updates::Release> available_release;
  std::optional<double> auto_check_since, last_update_check;
  bool announce_update = false;
  updates::Service update_service;
  std::optional<BackgroundOp> operation;
  std::vector<Toast> toasts;
  std::vector<std::pair<std::string, bool>> result_toasts;
  std::vector<Command> queued_commands;
  bool quit_allowed = false, quit_after_file_job = false, save_all_then_quit = false;
  std::optional<filejob::FileJob> file_job;  // the save or export being written
  bool gesture_step_taken = false;           // once-per-gesture history flag
  std::uint32_t typing_item = 0;             // the field the last frame typed into, 0 when none
  // The rest cycle: when the last busy frame was (input clock) and how far the caches have
  // been given up since (0 nothing, 1 trimmed, 2 released).
  double rest_since = 0.0;
  int rest_stage = 0;
  Tool tool = Tool::Brush;
  std::array<float, 3> foreground{0.0f, 0.0f, 0.0f}, background{1.0f, 1.0f, 1.0f};
  std::optional<FullScreenView> full_screen;
  // The before/after view of the active document.
  compare::State compare;
  settings::Settings settings;
  // A stored settings text that could not be read at start, written once under its own key by
  // the first save so that nothing the user had is lost.
  std::optional<std::string> unread_settings;
  Dialogs dialogs;
  bool text_focus = false;
  // Canvas gestures that block undo and redo.
  bool stroke_in_progress = false, pen_drag = false, layer_drag = false;
  PenDrag pen;              // the pen tool's gesture; `pen_drag` is set while it is not idle
  bool crop_frame = false;  // the crop tool's frame on the canvas
  // Where the crop frame lies; none until it is moved: the frame then shows the whole image.
  std::optional<document::CropFrame> crop_geometry;
  bool merge_running = false;
  // Develop settings copied with their chosen groups, for pasting onto other photos; none before
  // the first confirmed copy.
  std::optional<develop::GroupedSettings> develop_clipboard;
  std::optional<std::string> last_filter_key;  // name key of the last filter used
  // The title last sent: the document name (none without a document) and the application name.
  std::optional<std::optional<std::string>> title_doc;
  std::string title_app;
  std::uint64_t next_document_id = 1;
  Hooks hooks;
  Handlers handlers;
  // State kept by the modules above the App, each under its own type.
  Parts parts;

  // The save hook: the held unread text once, then the current record.
  void save_settings(store::Store& st);

  text::Lang lang() const {
    return static_cast<text::Lang>(static_cast<std::uint8_t>(settings.lang));
  }
  std::string tr(std::string_view key) const { return std::string(text::tr(lang(), key)); }

  // ---- open documents ----
  bool busy() const;
  // A module's modal window is open (`Handlers::modal`).
  bool module_modal() const;
  // Opens a file as a new document: selects its tab when it is open already (unless
  // `own_document`); queues it, held while the App is busy.
  void open_path(const fs::path& path, bool own_document = false);
  // Lets held opens go once the App is no longer busy (and no save-all-then-quit runs).
  void release_held_opens();
  void select_tab(std::size_t index);
  // Whether tab `index` may be selected now (a tab click, an open of a file already open): the
  // active one always; another while the tab commands are available, or while the only
  // sessions open are those a switch applies first (a move, a free transform, a liquify, a
  // laid gradient), which leave Ctrl+Tab unavailable.
  bool tab_switch_allowed(std::size_t index) const;
  void stash_active_tab();
  void close_tab(std::size_t index, bool force);
  // Stores the develop settings of the document's own raw file, when they changed since they
  // were last stored, through the catalogue's developments queue (its sidecar, then its
  // catalogue row), and waits until they are written: before the document, or the program, goes
  // away, or before the file is read again. A sidecar that cannot be written is logged.
  void store_develop_on_close(std::uint64_t id);
  // Hands a copy of the document's layers and its file path to the catalogue's thumbnail maker
  // when a new thumbnail is due: its raw layers show their current settings, their develop
  // results differ from the last thumbnail's, no session is open and nothing is unsaved; unless
  // forced, also not within 5 s of the last one. Held back by that spacing alone, it returns
  // the seconds until the thumbnail falls due.
  std::optional<double> refresh_library_thumbnail(std::uint64_t id, bool force);
  // What a library thumbnail of `d` is made from: its layers, or its reduced copy where the
  // thumbnail maker's composite of the whole (16 bytes a pixel) would pass `max_bytes`.
  static const document::DocumentContent& thumbnail_source(const document::Document& d,
                                                           std::uint64_t max_bytes);
  // Once, after the last frame: every open document's changed develop settings are written, then
  // this run's recovery copies and running marker are removed, and "quit" is logged.
  void on_exit();
  std::pair<bool, std::size_t> find_document_by_path(const fs::path& path) const;
  std::pair<bool, std::size_t> find_tab_by_document_id(std::uint64_t id) const;
  void after_tab_change();
  void remember_recent(const fs::path& path);
  // Adds a document in a new tab after the others and makes it active; the Hand or Zoom gives
  // way to the Brush there.
  void add_document(OpenDocument doc);
  // A finished document content as a new, active tab under the next document id: raw layers
  // without a develop key count as developed with their settings, the reduced copy is the one
  // given or made here, and the Hand and Zoom tools give way to the Brush.
  void add_document_tab(document::DocumentContent content, std::string title,
                        std::optional<document::DocumentContent> reduced = std::nullopt);
  // Copies the active layer with its group subtree into a new document (`to_open` false) or into
  // the open document of tab `target`, where it is one "h.layer.import" step; nothing while a
  // film-converted raw layer still develops, into the active tab itself or a tab that is gone.
  void duplicate_layer_to(Ui& ui, bool to_open, std::size_t target);
  std::size_t tab_count() const { return tabs.size(); }
  // The document of a tab (the inline one for the active tab); none out of range.
  const OpenDocument* document_at(std::size_t index) const;
  OpenDocument* document_at(std::size_t index);
  // Every open document, in tab order.
  std::vector<const document::Document*> open_documents() const;

  // ---- history and toasts ----
  // A step of the active document as it is now. A laid gradient is applied first, which may put
  // the layers back from its snapshot: pointers into the layers are taken again afterwards.
  void push_history(std::string_view label_key);
  // Pushes only for the first change of a pointer gesture.
  void push_history_once(std::string_view label_key);
  void toast(const Ui& ui, std::string text, bool long_);
  // The live gradient of the active document becomes one "h.gradient" step (nothing without
  // one); cancelling puts the document back as it was when the gradient was laid.
  void commit_gradient();
  void cancel_gradient();
  // The pending edits of the active document become history steps, at most one each and none
  // when an edit changed nothing. `on_thread` runs a liquify render on the operation thread
  // (callers ask for it only above INLINE_PIXELS).
  void commit_move();
  void commit_transform();
  void commit_liquify(bool on_thread);
  // The four commits in their fixed order: move, transform, liquify (inline), gradient.
  void commit_pending_edits();
  // The channels a render may change: one alone while it is viewed, else all four.
  std::array<bool, 4> channel_flags() const;
  // The full-size previews of the active document's transform and liquify sessions, once a
  // frame (the gradient's is its module's, through the polls).
  void sessions(Ui& ui);
  // A content-aware fill's answer for the layer it was started on: a failure drops the step
  // pushed when it started (by its serial, so that a newer step stays) and says why (also when
  // the document is gone); a result fills that layer, or a new layer with that name. A result
  // whose layer is gone is dropped.
  struct FillTarget {
    std::uint64_t doc_id = 0;
    std::uint64_t layer_id = 0;
    std::optional<std::uint64_t> serial;  // the step pushed when the fill started
  };
  void apply_fill_result(const FillTarget& target,
                         std::expected<raster::Rgba16Raster, inpaint::FillError> result,
                         std::optional<std::string> new_layer, std::array<bool, 3> channels);
  void delete_layer(std::span<const std::uint64_t> ids);
  void duplicate_layer(std::span<const std::uint64_t> ids);
  // The numbered name of a new layer ("layer.new.name", "layer.adjust.name").
  std::string new_layer_name(std::string_view key) const;
  // The active document's selection as one "h.select" step ("h.deselect" for none; nothing when
  // there was none and none is asked for). A shape equal to the current one keeps its masks.
  void set_selection(std::optional<document::SelectionPart> shape);
  // The same step for a selection a gesture's thread built ahead: only put in place here.
  void install_selection(document::SelectionBuild built);
  void invert(Ui& ui);
  // The feather dialog of the active document: opening gives the text key of its refusal (none
  // when it opened or there is no document); applying installs the feathered selection as one
  // "h.select.feather" step; closing drops the dialog. Its preview is kept current once a frame.
  std::optional<std::string_view> open_feather_dialog();
  void feather_selection();
  void close_feather_dialog();
  void feather_preview(Ui& ui);
  // Set once "scan.raw.developing" has been shown, for as long as a film-converted RAW layer in the
  // active document still displays a develop of older settings; committing it at that moment would
  // freeze outdated pixels.
  bool raw_layers_pending(const Ui& ui);
  // Swaps the brush values when the tool changed to another tool with a brush.
  void remember_brush_tool();
  // Appends an empty path when the last pen path is open and has points.
  void end_pen_path();

  // ---- whole-image operations ----
  // A whole-image operation: `work` changes an image part (false: it failed); `finish` runs on
  // the document afterwards (none when it was closed meanwhile), with the outcome. Inline up to
  // INLINE_PIXELS, else on the operation thread.
  using ImageWork = std::function<bool(document::DocumentContent&)>;
  using ImageFinish = std::function<void(App&, OpenDocument*, bool ok)>;
  void image_operation(Ui& ui, std::string_view busy_key, bool geometric, const ImageWork& work,
                       const ImageFinish& finish);
  // A geometric whole-image change as one step: the work, and where the pen paths go.
  using PointMap = std::function<std::array<float, 2>(std::array<float, 2>)>;
  void geometric_step(Ui& ui, std::string_view label, const ImageWork& work, PointMap map);
  // The crop command's work, for the crop tool too: with a crop frame shown, a frame that keeps
  // the whole image only closes; any other is cropped to as one "h.crop" step (inline or on the
  // operation thread) that the pen paths follow, and the frame closes. False, with nothing
  // done and the frame kept, for a frame whose result would pass the largest document side.
  bool apply_crop(Ui& ui);

  // ---- quitting ----
  void request_quit(Ui& ui);
  void continue_save_all_then_quit(Ui& ui);
  // Whether documents can be saved in this build (the save hook is wired); the prompts offer
  // saving only then.
  bool can_save() const { return static_cast<bool>(hooks.save); }
  // Answers of the quit prompt ("Save All", "Quit without saving"; cancelling only closes it).
  // Without saving, "Save All" is refused with a message and the prompt stays open.
  void quit_save_all(Ui& ui);
  void quit_without_saving(Ui& ui);
  // The close prompt's "Save": saves its document and closes it once saved.
  void close_prompt_save(Ui& ui);
  // The recovery prompt's answer: reopen opens every offered copy in list order, discard
  // removes them; either way the offers are gone.
  void answer_recovery(bool reopen);
  // Names of the open documents that need saving, in tab order.
  std::vector<std::string> modified_documents() const;

  // ---- commands ----
  bool command_enabled(Command c) const;
  // The availability rules of the command in the current state.
  bool command_allowed(Command c) const;
  std::string command_label(Command c) const;
  void queue(Command c) { queued_commands.push_back(c); }
  void run_command(Ui& ui, Command c);
  // The dispatcher's own branches, after the registered handlers passed the command on; false
  // when none carries it out (every command the state allows has one: a test runs them all).
  bool carry_out(Ui& ui, Command c);
  // Cut, Copy and Copy Merged: the active layer's pixels (or the merged image) inside the
  // selection's bounds go to the system clipboard; a cut then deletes the selection.
  void copy(Ui& ui, bool merged, bool cut);
  // The clipboard's files are opened or placed, or its image becomes a new layer (a new
  // document without one).
  void paste(Ui& ui);

  // The undo budget for `settings.history_gb` on a machine with `total` bytes: the budget of
  // every history created from now on and of the open documents' histories, all at once.
  void apply_history_size(std::uint64_t total = history::budget_base());

  // ---- the frame ----
  void logic(Ui& ui);
  // After REST_TRIM_S at rest the spare GPU textures go, after REST_RELEASE_S every cache.
  void rest_step(Ui& ui, bool busy_frame);
  void shortcuts(Ui& ui);

 private:
  bool any_modal() const;
  void leave_full_screen(Ui& ui);
  void enter_full_screen(Ui& ui);
  void brush_step(Command c);
  // Tells the modules that undo or redo moved the active document's history.
  void history_moved();
  void flip_layer(Ui& ui, bool horizontal);
  void delete_in_selection();
  // Delete with one colour channel viewed: that channel takes the background colour's luminance
  // inside the selection. False, with nothing done, when the active layer has no editable pixels or
  // there is no selection.
  bool delete_channel_in_selection();
  void path_selection(Ui& ui);
  // Duplicate copies the selected pixels of the active layer instead of whole layers: a selection,
  // at most one layer chosen, and that one a pixel layer of its own. The menu's label says which.
  bool duplicate_copies_selection() const;
  void layer_via_copy();
  void flatten(Ui& ui);
  void change_mode(Ui& ui, Command c, color::ColorMode to);
  void activate_entry(std::size_t index);
  // Undo or redo one step of `doc`; the view is fitted again when the step changed its size.
  void step_history(document::Document& doc, void (*step)(document::Document&));
  // The branches of the dispatcher, one per command family; false when the command has none.
  bool run_file_command(Ui& ui, Command c);
  bool run_edit_view_command(Ui& ui, Command c);
  bool run_layer_command(Ui& ui, Command c);
  bool run_selection_command(Ui& ui, Command c);
  bool run_image_command(Ui& ui, Command c);
};

}  // namespace app
