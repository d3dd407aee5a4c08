#include "library/state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "app/state.hpp"
#include "hooks.hpp"
#include "library/workers.hpp"

namespace library_ui {

LibraryState::~LibraryState() {
  if (load_queue) load_queue->close();
  if (make_queue) make_queue->close();
}

LibraryState& state(app::App& a) {
  return a.parts.get<LibraryState>();
}

const LibraryState& state(const app::App& a) {
  return a.parts.get<LibraryState>();
}

// ---- job slot ----

bool start_job(app::App& a, std::string status, JobWork work) {
  LibraryState& st = state(a);
  // A running job is never replaced: its thread would go on unseen and its result be lost.
  if (st.job) return false;
  auto progress = std::make_shared<library::LibraryProgress>();
  auto [sender, receiver] = chan::make<library::LibraryJobMessage>();
  auto body = [progress, work = std::move(work), reply = std::move(sender)]() mutable {
    library::finish_job([&] { return work(*progress); }, std::move(reply),
                        [] { hooks::request_repaint(); });
  };
  // The spawn logs a thread that cannot start; the body and its sending end are then dropped,
  // and the slot stays empty so that later jobs are not held up for good.
  if (!a.hooks.spawn("library", std::move(body))) return false;
  st.job = LibraryJob{std::move(receiver), std::move(status), std::move(progress)};
  sync_flags(a);
  return true;
}

bool job_running(const app::App& a) {
  return state(a).job.has_value();
}

void cancel_job(app::App& a) {
  LibraryState& st = state(a);
  if (st.job && st.job->progress) st.job->progress->cancel.store(true, std::memory_order_relaxed);
}

void poll_job(app::App& a, app::Ui& ui) {
  LibraryState& st = state(a);
  if (st.job) {
    chan::Received<library::LibraryJobMessage> r = st.job->receiver.try_recv();
    switch (r.status) {
      case chan::Status::Empty:
        ui.repaint_after(200.0);
        break;
      case chan::Status::Message:
        st.job.reset();
        a.library.reload = true;
        a.toast(ui, std::move(r.value->text), r.value->failed);
        break;
      case chan::Status::Disconnected:
        // The thread ended without its message (it died): the slot must not wait for ever.
        hooks::log(fmt::format("library job ended without a result: {}", st.job->status));
        st.job.reset();
        a.library.reload = true;
        break;
    }
  }
  sync_flags(a);
}

// ---- shared actions ----

void open_batch_export(app::App& a) {
  LibraryState& st = state(a);
  if (st.job || st.batch_export) return;
  st.batch_export = BatchExport{};
  a.dialogs.batch_export = true;
}

void send_chore(app::App& a, library::LibraryRequest chore) {
  LibraryState& st = state(a);
  start_workers(a);
  // The awaited list may have been read before this change reaches the catalogue.
  if (!std::holds_alternative<library::ListRequest>(chore) && st.list_awaited) st.list_stale = true;
  if (st.chores) st.chores->send(std::move(chore));
}

void set_rating_label(app::App& a, std::optional<std::uint8_t> rating,
                      std::optional<std::string> label) {
  if (!rating && !label) return;
  LibraryState& st = state(a);
  st.view.apply_rating_label(
      [&a](std::vector<library::SelectedPhoto> photos, std::optional<std::string> apply,
           bool set_rating, std::uint8_t value) {
        send_chore(
            a, library::SetMarksRequest{std::move(photos), std::move(apply), set_rating, value});
      },
      rating.has_value(), std::min<std::uint8_t>(rating.value_or(0), 5), std::move(label));
}

bool run_command(app::App& a, app::Ui& ui, command::Command c) {
  (void)ui;
  using C = command::Command;
  if (!a.library.shown || (c != C::SelectAll && c != C::Deselect)) return false;
  LibraryState& st = state(a);
  if (c == C::SelectAll)
    st.view.select_all();
  else
    st.view.clear_selection();
  sync_flags(a);
  return true;
}

void sync_flags(app::App& a) {
  LibraryState& st = state(a);
  a.library.worker_running = st.job.has_value();
  a.dialogs.batch_export = st.batch_export.has_value();
  a.library.focused_photo = st.view.focus && st.view.index.contains(*st.view.focus);
  a.library.selected_photos = !st.view.selected.empty();
}

}  // namespace library_ui
