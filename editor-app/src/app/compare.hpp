// The before/after view's application side: its mode and bar, the "before" picture installed
// from the compare job, the per-frame step that decides when a new picture is due (a reduced
// one first, a full-size one when the zoom shows more than the reduced copy holds and the user
// has been idle), the key that tells whether a picture still fits the document, and the
// "compare" thread that runs the job. UI thread except the thread's body.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "beforeafter.hpp"
#include "chan.hpp"
#include "document/mod.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "raster/mod.hpp"

namespace app {
struct App;
struct Ui;
struct OpenDocument;
}  // namespace app

namespace app::compare {

inline constexpr std::uint8_t OFF = 0, BEFORE = 1, SPLIT = 2;
// Installed flags: made from the reduced copy, at full size, nothing installed.
inline constexpr std::uint8_t REDUCED = 0, FULL = 1, NOTHING = 2;
// Seconds without interaction before a full-size picture is rendered.
inline constexpr double IDLE_SECONDS = 1.2;
// A reduced picture is enough while 1.15 times its scale covers the zoom on screen.
inline constexpr float FULL_SLACK = 1.15f;
inline constexpr double WAIT_MS = 40.0, DECODE_MS = 80.0, FULL_LATER_MS = 300.0;
inline constexpr const char* THREAD = "compare";

using Message = std::optional<job::BeforeImage>;

// The job in flight: its answer's receiver, its cancel word, the key it was asked for.
struct Running {
  std::shared_ptr<chan::Receiver<Message>> rx;
  job::JobPtr job;
  std::uint64_t key = 0;
  bool full = false;
};

// The view's fields, per active document: reset when a document is added or a tab selected.
struct State {
  std::uint8_t mode = OFF;
  float split = 0.5f;  // of the image width; read clamped to [0, 1]
  bool bar_dragged = false;
  std::shared_ptr<const raster::RgbaRaster> image;  // the installed "before" picture
  float scale = 1.0f;                               // its pixels per document pixel
  std::uint64_t key = 0;                            // the document state it shows
  std::uint8_t installed = NOTHING;                 // REDUCED, FULL or NOTHING
  std::optional<Running> running;
  // Interaction as the step saw it: input time of the last one, and the zoom last frame.
  double last_interaction = -std::numeric_limits<double>::infinity();
  float last_zoom = 0.0f;
  // Jobs started so far (for tests and the log).
  std::uint64_t started = 0;
  // The job's develop and composite; empty: the GPU's (tests give their own).
  job::BeforeAfterSteps steps;
};

// Another document became active: the view is off, its bar centred, nothing installed or
// running.
void reset_view(State& s);

// Commands 83 and 84: each switches its own mode on, or off when it is the current one.
std::uint8_t next_mode(std::uint8_t mode, bool split_command);

// The layer list the "before" is made from: the one an open dialog or pending edit saved (the
// filter dialog's, else a free transform's, else a liquify's), else the document's own, so that
// live previews never show in the "before".
const document::DocumentContent& layer_source(const app::OpenDocument& od);

// The key of what the "before" depends on: SipHash-1-3 with zero keys over the document id, the
// source's size, mode and space, then each layer bottom to top (identity, visibility, opacity,
// blend, flags, parent, mask content, film-scan settings, and its raw masks and flags or its
// content). Tile identities are hashed, never pixels.
std::uint64_t compare_key(std::uint64_t document_id, const document::DocumentContent& source);

// Whether the installed picture is enough for the zoom: it is full size, or its scale is at
// least 1, or 1.15 times its scale covers zoom x pixels per point.
bool reduced_enough(float scale, float zoom, float pixels_per_point);

// What the worker thread gets.
struct Request {
  document::DocumentContent document;
  std::vector<job::BeforeRaw> raws;
  bool full = false;
};
// Starts the "compare" thread: the job's body runs on a pool of its own and answers once on
// `reply`, then asks for a repaint. False when the thread could not start.
using Spawn = hooks::Spawner;
bool spawn_worker(const Spawn& spawn, Request request, chan::Sender<Message> reply,
                  job::JobPtr work,
                  const job::BeforeAfterSteps& steps = job::gpu_before_after_steps());

// One frame of the view's logic (the first step of the frame's "misc" phase).
void step(app::App& app, app::Ui& ui);

}  // namespace app::compare
