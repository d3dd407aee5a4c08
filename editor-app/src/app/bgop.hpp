// The one slot for long document operations. Such an operation runs as a job on a thread named
// "operation" and reports back with an applier: a closure, run once by the logic pass on the UI
// thread, that writes the result into the application record. The runner, the restore closures and
// the busy panel's contents are here too.
//
// Only the UI thread uses the slot (starting, polling, cancelling, asking whether it is busy). The
// operation thread owns its payload, its end of the channel and its share of the Job; the Job's two
// words are all that both threads touch.
//
// The templates are written against the application record as `App`. After running an applier, poll
// reads and empties its `result_toasts` (a vector of Toast).
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/mod.hpp"
#include "chan.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "shell/prof.hpp"

namespace bgop {

// Above app::INLINE_PIXELS (width x height) a whole-document operation runs on the operation
// thread.
bool runs_threaded(std::uint64_t width, std::uint64_t height);

inline constexpr int POLL_REPAINT_MS = 50;   // while the slot waits for its worker
inline constexpr int PANEL_REPAINT_MS = 60;  // until the busy panel is due
inline constexpr double PANEL_DELAY = 0.25;  // seconds after the first poll

inline constexpr std::string_view THREAD_NAME = "operation";

// A message that an applier leaves for the logic pass: text and the long flag.
struct Toast {
  std::string text;
  bool long_toast = false;
  friend bool operator==(const Toast&, const Toast&) = default;
};

// Starts a named detached thread; false when it could not start (it has logged the failure and
// dropped the body). app::spawn_named in the program, fakes in tests.
using Spawner = hooks::Spawner;
inline bool default_spawner(std::string name, std::function<void()> body) {
  return app::spawn_named(std::move(name), std::move(body));
}

// A boxed one-shot closure, called at most once with exclusive access to the application
// record; it owns what it carries. (Its own type rather than a standard wrapper so that the
// record may hold appliers of itself while it is still incomplete.)
template <class App>
class Applier {
 public:
  Applier() = default;
  template <class F>
  requires(!std::same_as<std::decay_t<F>, Applier>) &&
      std::invocable<std::decay_t<F>&, App&> Applier(F&& f)
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
  explicit operator bool() const { return impl_ != nullptr; }
  // Runs the closure and releases it; an empty applier does nothing.
  void operator()(App& app) {
    std::unique_ptr<Base> once = std::move(impl_);
    if (once) once->call(app);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(App& app) = 0;
  };
  template <class F>
  struct Impl final : Base {
    F f;
    explicit Impl(F g) : f(std::move(g)) {}
    void call(App& app) override { f(app); }
  };
  std::unique_ptr<Base> impl_;
};

template <class App>
struct BackgroundOp {
  std::optional<double> started;  // input time of the first poll
  chan::Receiver<Applier<App>> result;
  std::string label;  // translated busy text
  job::JobPtr job;
  Applier<App> restore;  // may be empty
};
template <class App>
using Slot = std::optional<BackgroundOp<App>>;

// What the UI thread's toolkit offers the poll.
struct Ui {
  double now = 0.0;                           // input time in seconds
  std::function<void(int ms)> repaint_after;  // repaint request after a delay
  std::function<void(std::string text, bool long_toast)> toast;
  std::string failed_text;  // tr("op.failed")
};

// The timing label of an operation: "operation «{}»" with its busy text.
std::string timing_label(std::string_view busy_label);

// The body of every "operation" thread: runs `body` (returning an applier) as the work of `job`
// on a pool of its own, timed under `label`, and sends the applier unless the job was cancelled
// by then. A send that finds the slot gone drops the applier.
template <class App, class Body>
void run_operation(Body& body, const std::string& label, const job::JobPtr& job,
                   chan::Sender<Applier<App>>& tx) {
  auto finished = prof::step(label, [&] { return job::run(job, false, body); });
  if (finished.cancelled) return;
  tx.send(std::move(finished.value));
}

// Fills the slot with a new operation whose job is `body` (callable once, returning an
// Applier<App>) and starts its "operation" thread. `label` is the translated busy text;
// `restore` runs when the operation ends without a result. A thread that cannot start leaves the
// slot waiting on a dead channel, which the next poll reports as a failure.
template <class App, class Body>
void start(Slot<App>& slot, std::string label, Body body, Applier<App> restore,
           const Spawner& spawn = default_spawner) {
  auto [tx, rx] = chan::make<Applier<App>>();
  job::JobPtr job = job::make_job();
  struct Record {
    Body body;
    std::string timing;
    job::JobPtr job;
    chan::Sender<Applier<App>> tx;
  };
  // Shared so that the copyable thread body can own move-only work; the thread holds the only
  // reference, so the sending end goes when the thread (or a failed start) drops it.
  auto record =
      std::make_shared<Record>(Record{std::move(body), timing_label(label), job, std::move(tx)});
  spawn(std::string(THREAD_NAME), [record]() mutable {
    run_operation<App>(record->body, record->timing, record->job, record->tx);
    record.reset();
  });
  slot.reset();
  slot.emplace(BackgroundOp<App>{std::nullopt, std::move(rx), std::move(label), std::move(job),
                                 std::move(restore)});
}

// Once per frame in the "jobs" phase, after the job slots.
template <class App>
void poll(App& app, Slot<App>& slot, const Ui& ui) {
  if (!slot) return;
  if (!slot->started) slot->started = ui.now;
  auto got = slot->result.try_recv();
  switch (got.status) {
    case chan::Status::Message: {
      slot.reset();  // the restore closure is dropped unapplied
      Applier<App> applier = std::move(*got.value);
      if (applier) applier(app);
      std::vector<Toast> toasts = std::move(app.result_toasts);
      app.result_toasts.clear();
      for (auto& t : toasts) ui.toast(std::move(t.text), t.long_toast);
      return;
    }
    case chan::Status::Empty:
      ui.repaint_after(POLL_REPAINT_MS);
      return;
    case chan::Status::Disconnected: {
      Applier<App> restore = std::move(slot->restore);
      slot.reset();
      if (restore) restore(app);
      ui.toast(ui.failed_text, true);
      return;
    }
  }
}

// The busy panel's cancel: empties the slot, raises the cancel word and restores; no toast. The
// worker's late applier is discarded (the runner sees the word, the receiver is gone).
template <class App>
void cancel(App& app, Slot<App>& slot) {
  if (!slot) return;
  BackgroundOp<App> op = std::move(*slot);
  slot.reset();
  if (op.job) op.job->request_cancel();
  if (op.restore) op.restore(app);
}

// What the busy panel shows this frame.
struct BusyView {
  bool shown = false;  // false: an empty frame and a repaint in PANEL_REPAINT_MS
  std::string label;
  std::optional<float> progress;  // 0..1, nothing while the job reports no figure
};
// Shown once the input time is more than PANEL_DELAY after the first poll.
bool panel_shown(std::optional<double> started, double now);
// Progress word to the bar's fraction: nothing for NO_PROGRESS, else word / 1000 clamped to 0..1.
std::optional<float> progress_fraction(std::uint32_t word);

template <class App>
std::optional<BusyView> busy_view(const Slot<App>& slot, double now) {
  if (!slot) return std::nullopt;
  BusyView v;
  v.shown = panel_shown(slot->started, now);
  v.label = slot->label;
  if (slot->job)
    v.progress = progress_fraction(slot->job->progress.load(std::memory_order_relaxed));
  return v;
}

// Texts the busy panel draws.
struct PanelTexts {
  std::string working;  // tr("op.working")
  std::string cancel;   // tr("cancel")
};
// Draws the modal layer with the busy panel into the current toolkit frame; true when the user
// asked to cancel (button or Escape). Asks for a repaint in PANEL_REPAINT_MS while not yet shown.
bool busy_panel(const BusyView& view, const PanelTexts& texts,
                const std::function<void(int ms)>& repaint_after);

// The restore closure of operations that pushed a history step: finds the open document with
// `id` through `drop(app, id)` (the active document first, then the tabs) and drops its newest
// step; nothing when no open document has the id.
template <class App, class DropLast>
Applier<App> drop_history_step(std::uint64_t id, DropLast drop) {
  return [id, drop = std::move(drop)](App& app) mutable { drop(app, id); };
}

// ---- the application record's slot ----
//
// The application record keeps its operation type-erased in its `operation` member (started
// time, label, Job, a receive that never waits and the restore closure), so that the record does
// not depend on this module. These fill, cancel and describe that member.

// `start` into the record's slot: `body` runs on the "operation" thread and answers with an
// Applier<App>; `restore` (may be empty) runs when the operation ends without an answer.
template <class App, class Body, class Restore>
void start_on(App& app, std::string label, Body body, Restore restore,
              const Spawner& spawn = default_spawner) {
  Slot<App> slot;
  start<App>(slot, std::move(label), std::move(body), Applier<App>{}, spawn);
  using Op = typename std::remove_cvref_t<decltype(app.operation)>::value_type;
  using Reply = typename Op::Reply;
  // Shared so that the copyable receive closure can own the move-only receiving end; it is
  // released with the slot, after which a late answer is dropped by its sender.
  auto rx = std::make_shared<chan::Receiver<Applier<App>>>(std::move(slot->result));
  Op op;
  op.label = std::move(slot->label);
  op.job = slot->job;
  op.try_receive = [rx]() {
    auto got = rx->try_recv();
    Reply r;
    switch (got.status) {
      case chan::Status::Message: {
        auto once = std::make_shared<Applier<App>>(std::move(*got.value));
        r.kind = Reply::Done;
        r.apply = [once](App& a) { (*once)(a); };
        break;
      }
      case chan::Status::Empty:
        r.kind = Reply::Pending;
        break;
      case chan::Status::Disconnected:
        r.kind = Reply::Gone;
        break;
    }
    return r;
  };
  op.restore = std::move(restore);
  app.operation.reset();
  app.operation.emplace(std::move(op));
}

// The busy panel's cancel on the record's slot: empties it, raises the cancel word and
// restores; no toast. The late answer is dropped with the receiving end.
template <class App>
void cancel_on(App& app) {
  if (!app.operation) return;
  auto op = std::move(*app.operation);
  app.operation.reset();
  if (op.job) op.job->request_cancel();
  if (op.restore) op.restore(app);
}

template <class App>
std::optional<BusyView> busy_view_on(const App& app, double now) {
  if (!app.operation) return std::nullopt;
  BusyView v;
  v.shown = panel_shown(app.operation->started, now);
  v.label = app.operation->label;
  if (app.operation->job)
    v.progress = progress_fraction(app.operation->job->progress.load(std::memory_order_relaxed));
  return v;
}

// The restore closure of operations that pushed a history step on the document `id`: drops
// that document's newest step (the active document first, then the tabs); nothing once the
// document is closed.
template <class App>
std::function<void(App&)> drop_last_step(std::uint64_t id) {
  return [id](App& app) {
    if (app.active && app.active->doc.id == id) {
      app.active->doc.history.drop_last();
      return;
    }
    const auto [found, index] = app.find_tab_by_document_id(id);
    if (!found) return;
    if (auto* d = app.document_at(index)) d->doc.history.drop_last();
  };
}

}  // namespace bgop
