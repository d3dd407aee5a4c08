#include "app/state.hpp"

#include <fmt/format.h>
#include <chrono>
#include <utility>

#include "app/clipboard.hpp"
#include "app/idle.hpp"
#include "app/state_helpers.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/mod.hpp"
#include "shell/prof.hpp"

namespace app {

std::optional<document::Composite> gpu_composite(const document::DocumentContent& c,
                                                 std::size_t end) {
  auto r = document::composite_gpu(c, 0, end, true);
  if (!r) return std::nullopt;
  return document::Composite{std::move(r->color), std::move(r->k)};
}

std::optional<document::Composite> sample_rect(const App& app, const raster::Rect& rect) {
  if (!app.active) return std::nullopt;
  if (app.hooks.view_region)
    if (auto read = app.hooks.view_region(app, rect)) return read;
  auto c = document::composite_for_sampling(app.active->doc.content, rect);
  if (!c) return std::nullopt;
  return document::Composite{std::move(c->color), std::move(c->k)};
}

// ---- the frame ----

void App::logic(Ui& ui) {
  // start
  // With no document open the window shows the library: drops, selections and the develop
  // clipboard's commands must take it for the view shown.
  if (tab_count() == 0) library.shown = true;
  // Input, a held pointer or work in flight make a busy frame; the rest counts from the last.
  const bool input = ui.pointer_held || !ui.keys.empty() || busy() || operation.has_value();
  text_focus = ui.text_focus;
  if (ui.interacting) last_interaction = ui.time;
  if (ui.input || ui.interacting) develop_store.last_input = ui.time;
  continue_save_all_then_quit(ui);
  if (ui.close_requested && !quit_allowed) request_quit(ui);
  // The prompt closes by itself once nothing needs saving any more (every change undone).
  if (dialogs.quit_prompt && modified_documents().empty()) dialogs.quit_prompt = false;
  prof::mark("start");

  // jobs
  call(hooks.poll_jobs, *this, ui);
  for (const auto& p : handlers.polls) p(*this, ui);
  clipboard::poll(*this, ui);
  if (operation) {
    if (!operation->started) operation->started = ui.time;
    BackgroundOp::Reply reply =
        operation->try_receive ? operation->try_receive() : BackgroundOp::Reply{};
    switch (reply.kind) {
      case BackgroundOp::Reply::Done: {
        // Cleared first, so that the closure may start the next operation.
        operation.reset();
        if (reply.apply) reply.apply(*this);
        for (auto& [text, long_] : std::exchange(result_toasts, {}))
          toast(ui, std::move(text), long_);
        break;
      }
      case BackgroundOp::Reply::Pending:
        ui.repaint_after(50.0);
        break;
      case BackgroundOp::Reply::Gone: {
        BackgroundOp op = std::move(*operation);
        operation.reset();
        if (op.restore) op.restore(*this);
        toast(ui, tr("op.failed"), true);
        break;
      }
    }
  }
  // What a finished operation or another frame's undo left behind.
  if (active) active->drop_stale_channel_view();
  prof::mark("jobs");

  // menus: commands queued while these run wait for the next frame
  for (const Command c : std::exchange(queued_commands, {}))
    if (command_allowed(c)) run_command(ui, c);
  release_held_opens();
  prof::mark("menus");

  sessions(ui);
  prof::mark("sessions");

  // A Move drag owns the reduced copy until it ends: refreshing it from the unmoved layers would
  // give a raw layer back its old geometry under the moved pixels, and its develop would then
  // put the unmoved picture back. The drag's end refreshes it.
  if (active && !active->move) document::refresh_reduced(active->doc);
  prof::mark("reduced copy");
  call(hooks.raw, *this, ui);
  prof::mark("raw");
  compare::step(*this, ui);
  updates::poll(*this, ui);
  recovery::step(*this, ui);
  // The idle step's and the develop store's own wake-ups wait for a moment of rest or the next
  // look at the settings: they are not work in flight, so the rest cycle below does not see them.
  const std::optional<double> work_repaint = std::exchange(ui.repaint_ms, std::nullopt);
  idle::step(*this, ui);
  store_developments(*this, ui);
  const std::optional<double> idle_wake = std::exchange(ui.repaint_ms, work_repaint);
  feather_preview(ui);
  prof::mark("misc");
  shortcuts(ui);
  prof::mark("shortcuts");

  // A value typed into a field is one gesture however many keys it takes, until the field lets
  // go of the keyboard (fields that apply each key, as the levels' do, made a step per key);
  // typing into another field starts a new one.
  const bool typing = ui.text_focus && ui.text_item != 0;
  const bool other_field = typing && ui.text_item != typing_item;
  typing_item = typing ? ui.text_item : 0;
  if ((!ui.pointer_held && !typing) || other_field) gesture_step_taken = false;
  // A wake-up this soon means some work is still being polled.
  rest_step(ui, input || (ui.repaint_ms && *ui.repaint_ms <= REST_POLL_MS));
  if (idle_wake) ui.repaint_after(*idle_wake);

  std::string name = tr("app.name");
  std::optional<std::string> doc_name = active ? std::optional(active->doc.title) : std::nullopt;
  if (!title_doc || *title_doc != doc_name || title_app != name) {
    ui.title = doc_name ? fmt::format("{} \u2014 {}", *doc_name, name) : name;
    title_doc = std::move(doc_name);
    title_app = std::move(name);
  }
}

void App::rest_step(Ui& ui, bool busy_frame) {
  if (busy_frame) {
    rest_since = ui.time;
    rest_stage = 0;
  }
  const double rested = ui.time - rest_since;
  if (rest_stage < 1 && rested >= REST_TRIM_S) {
    call(hooks.trim_caches, *this);
    rest_stage = 1;
  }
  if (rest_stage < 2 && rested >= REST_RELEASE_S) {
    call(hooks.release_caches, *this);
    rest_stage = 2;
  }
  // A frame at each step's moment, since nothing else may wake the window while it rests.
  if (rest_stage < 2)
    ui.repaint_after(((rest_stage == 0 ? REST_TRIM_S : REST_RELEASE_S) - rested) * 1000.0 + 20.0);
}

namespace {

// How long the numbers hold still in a drag before the whole copy is drawn: long enough that a
// pointer moving on does not start (and leave behind) a render of the whole copy at every frame
// without motion.
constexpr std::chrono::milliseconds WHOLE_COPY_PAUSE{150};
constexpr std::chrono::milliseconds VIEW_SHOWN_AT_MOST{1000};
constexpr double POLL_VIEW_SHOWN_MS = 16.0;

}  // namespace

bool whole_copy_due(const OpenDocument& od, bool dragging,
                    std::chrono::steady_clock::time_point changed, Ui& ui) {
  if (!dragging) return true;
  const auto still = std::chrono::steady_clock::now() - changed;
  if (still < WHOLE_COPY_PAUSE) {
    ui.repaint_after(std::chrono::duration<double, std::milli>(WHOLE_COPY_PAUSE - still).count() +
                     1.0);
    return false;
  }
  // A change the canvas has not taken up yet is pending too.
  if (!(od.view_pending || od.doc.view_dirty) || still >= WHOLE_COPY_PAUSE + VIEW_SHOWN_AT_MOST)
    return true;
  ui.repaint_after(POLL_VIEW_SHOWN_MS);
  return false;
}

bool view_takes_samples() {
  const auto ctx = gpu::context();
  return ctx && (*ctx)->native;
}

}  // namespace app
