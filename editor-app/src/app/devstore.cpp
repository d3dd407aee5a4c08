#include "app/devstore.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/state.hpp"
#include "catalog/db.hpp"
#include "hooks.hpp"
#include "io/sidecar.hpp"
#include "open.hpp"
#include "shell/logfile.hpp"
#include "text.hpp"

namespace app {

namespace fs = std::filesystem;

void on_sidecar_written(SidecarWritten captured, library::SidecarResult sidecar,
                        library::StoreResult stored) {
  if (sidecar) return;
  logfile::log(fmt::format("development file of {}: {}", captured.path, sidecar.error().message));
  // The catalogue kept them: the photo's settings are safe, and the next change tries the
  // sidecar again. Not so when the sidecar that could not be written over is still there: it
  // would win over the catalogue at the next open.
  std::error_code ec;
  const bool stale_left =
      !captured.image.empty() && fs::exists(develop_text::sidecar_path(captured.image), ec);
  if (stored && !stale_left) return;
  captured.notices.send(SidecarNotice{captured.doc_id, std::move(captured.file_name)});
  if (captured.wake) captured.wake();
}

namespace {

OpenDocument* open_document_with_id(App& app, std::uint64_t id) {
  if (app.active && app.active->doc.id == id) return &*app.active;
  const auto [found, index] = app.find_tab_by_document_id(id);
  return found ? app.document_at(index) : nullptr;
}

void show_notices(App& app, Ui& ui) {
  for (;;) {
    auto received = app.develop_store.notices.try_recv();
    if (received.status != chan::Status::Message) break;
    SidecarNotice& notice = *received.value;
    // The flag stops further writes for the document; a closed one only gets the message.
    if (OpenDocument* d = open_document_with_id(app, notice.doc_id)) d->doc.sidecar_failed = true;
    app.toast(ui, text::tr_fmt(app.lang(), "sidecar.failed", notice.file_name), true);
  }
}

void send_changed(App& app) {
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < app.tab_count(); ++i)
    if (const OpenDocument* d = app.document_at(i); d && !d->doc.sidecar_failed)
      ids.push_back(d->doc.id);
  for (const std::uint64_t id : ids) {
    OpenDocument* d = open_document_with_id(app, id);
    if (!d) continue;
    // Marked stored as it is sent: a failed write is reported, not tried again.
    auto store = editor_raw::develop_to_store(d->doc);
    if (!store) continue;
    auto [path, settings] = std::move(*store);
    // Texts for the log and the notice: a name that is not UTF-8 shows its bad bytes as U+FFFD.
    SidecarWritten captured{
        app.develop_store.notices_tx,
        catalog::path_text(path),
        id,
        path.has_filename() ? catalog::path_text(path.filename()) : std::string(),
        [] { hooks::request_repaint(); },
        path};
    library::DEVELOPMENTS().send({library::DevelopmentsMessage::Store{
        std::move(path), std::move(settings),
        [captured = std::move(captured)](library::SidecarResult side,
                                         library::StoreResult stored) mutable {
          on_sidecar_written(std::move(captured), std::move(side), std::move(stored));
        }}});
  }
}

}  // namespace

void store_developments(App& app, Ui& ui) {
  DevelopStore& st = app.develop_store;
  show_notices(app, ui);

  const double t = ui.time;
  if (!st.last_check || t - *st.last_check >= DEVELOP_STORE_INTERVAL_S) {
    st.last_check = t;
    send_changed(app);
  } else {
    // A change made in this frame is looked at once the second is over, even when no input
    // brings another frame.
    ui.repaint_after(std::ceil((*st.last_check + DEVELOP_STORE_INTERVAL_S - t) * 1000.0));
  }

  if (ui.pointer_held || app.tab_count() == 0) return;
  const double rested = t - st.last_input;
  if (rested < TAB_THUMBNAIL_REST_S) {
    ui.repaint_after(std::ceil((TAB_THUMBNAIL_REST_S - rested) * 1000.0));
    return;
  }
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < app.tab_count(); ++i)
    if (const OpenDocument* d = app.document_at(i)) ids.push_back(d->doc.id);
  std::optional<double> due;
  for (const std::uint64_t id : ids)
    if (const auto wait = app.refresh_library_thumbnail(id, false))
      due = due ? std::min(*due, *wait) : *wait;
  if (due) ui.repaint_after(std::ceil(*due * 1000.0));
}

}  // namespace app
