#include "files/save.hpp"

#include <system_error>

#include "app/jobs.hpp"
#include "app/mod.hpp"
#include "app/recovery.hpp"
#include "document/ops.hpp"
#include "gpu/develop/full.hpp"
#include "library/sidecars.hpp"
#include "psd/save.hpp"
#include "shell/logfile.hpp"
#include "text.hpp"

namespace save {

namespace {

// The path of a save: where the document saves (the PSD it was saved as, or opened from without
// import warnings) for a plain save, else the dialog's choice (asked again while the extended
// name would replace another file). A PSD whose import left things out has no such path: the
// file it came from keeps them.
std::optional<fs::path> choose_path(const app::App& app, const Saving& s,
                                    const document::Document& doc, bool save_as) {
  if (!save_as && doc.save_path && openjob::is_psd_path(*doc.save_path)) return doc.save_path;
  if (!s.dialog) return std::nullopt;
  SaveDialog d{app.tr("save.as"), app.tr("save.filter.psd"),
               proposed_name(doc.title, app.tr("app.untitled")), std::nullopt};
  if (doc.file_path && doc.file_path->has_parent_path()) d.folder = doc.file_path->parent_path();
  // Each round either ends or asks about a name that exists; a chooser that keeps answering
  // with such names is stopped after a generous number of rounds.
  for (int round = 0; round < 64; ++round) {
    const auto chosen = s.dialog(d);
    if (!chosen) return std::nullopt;
    const Choice c = psd_choice(*chosen);
    if (!c.ask_again) return c.path;
    d.proposed = openjob::file_name_of(c.path);
    d.folder = c.path.parent_path();
  }
  return std::nullopt;
}

}  // namespace

std::string proposed_name(std::string_view doc_name, std::string_view untitled) {
  std::string stem = fs::path(std::string(doc_name)).filename().stem().string();
  if (stem.empty()) stem = std::string(untitled);
  return stem + ".psd";
}

Choice psd_choice(const fs::path& chosen) {
  if (openjob::is_psd_path(chosen)) return {chosen, false};
  fs::path extended = chosen;
  extended += ".psd";
  std::error_code ec;
  return {extended, fs::exists(extended, ec)};
}

std::optional<fs::path> mark_saved(document::Document& doc, const fs::path& target,
                                   std::uint64_t revision) {
  return document::after_save(doc, revision, target);
}

void run(document::DocumentContent snapshot, fs::path target, bool sixteen_bit, job::JobPtr job,
         chan::Sender<SaveResult> done, std::optional<psd::SavedChannels> previous,
         std::vector<gpu::develop::HeldDecode> held) {
  auto finished = job::run(job, false, [&]() -> SaveResult {
    // RAW layers are saved with their full-size develop, not the screen's preview of it.
    auto saved = psd::save_developed(
        std::move(snapshot), target, sixteen_bit,
        [&held](document::DocumentContent& c) { return gpu::develop::render_full(c, held); },
        std::move(previous));
    if (!saved)
      return std::unexpected(openjob::FileError{openjob::file_name_of(target),
                                                saved.error().message, saved.error().kind});
    return std::move(*saved);
  });
  done.send(std::move(finished.value));
}

namespace {

// Before a save that leaves the document closing or the program quitting: the tool sessions that
// would keep it unsaved end (their previews never reach the file either way).
void close_sessions(app::App& app) {
  app::OpenDocument& od = *app.active;
  if (od.perspective || od.refine) od.session_preview = false;
  od.perspective.reset();
  od.refine.reset();
  od.fill.reset();
  od.feather.reset();
  if (od.filter && app.hooks.cancel_filter) app.hooks.cancel_filter(app);
}

}  // namespace

bool start(app::App& app, app::Ui& ui, Saving& s, bool save_as) {
  // What the user did with the move, transform, liquify and gradient tools goes into the file;
  // their sessions end here.
  app.commit_pending_edits();
  if (app.active && (app.save_all_then_quit || app.close_after_save == app.active->doc.id))
    close_sessions(app);
  if (app.file_job) {
    const auto [found, index] = app.active ? app.find_tab_by_document_id(app.active->doc.id)
                                           : std::pair{false, std::size_t{0}};
    if (found && app.close_after_save == app.active->doc.id) app.close_after_save.reset();
    (void)index;
    app.toast(ui, text::tr_fmt(app.lang(), "busy.wait", app.file_job->label), true);
    return false;
  }
  if (!app.active) return false;
  document::Document& doc = app.active->doc;
  const auto target = choose_path(app, s, doc, save_as);
  if (!target) return false;
  if (doc.psd_depth == document::PSD_DEPTH_UNSET)
    doc.psd_depth = app.settings.psd_16bit ? document::PSD_DEPTH_16 : document::PSD_DEPTH_8;
  const bool sixteen_bit = doc.psd_depth == document::PSD_DEPTH_16;

  auto [tx, rx] = chan::make<SaveResult>();
  filejob::FileJob fj;
  fj.kind = filejob::Save{std::move(rx), doc.id, doc.history.current_serial};
  fj.target = *target;
  fj.label = text::tr_fmt(app.lang(), "busy.saving", openjob::file_name_of(*target));
  fj.job = job::make_job();
  // The worker gets a copy of the layer list; tiles are shared, never copied.
  // The previous save's record goes with the job; the save hands back a new one.
  std::optional<psd::SavedChannels> previous;
  if (auto it = s.previous.find(doc.id); it != s.previous.end()) {
    previous = std::move(it->second);
    s.previous.erase(it);
  }
  auto held = s.held ? s.held(doc.content) : std::vector<gpu::develop::HeldDecode>{};
  // A filter dialog's live preview is not the document's: the file gets the layers as the dialog
  // found them.
  const app::OpenDocument& od = *app.active;
  auto body = [snapshot = od.filter ? od.filter->snapshot.image : doc.content, path = *target,
               sixteen_bit, job = fj.job, tx = std::move(tx), repaint = s.repaint,
               previous = std::move(previous), held = std::move(held)]() mutable {
    run(std::move(snapshot), std::move(path), sixteen_bit, std::move(job), std::move(tx),
        std::move(previous), std::move(held));
    if (repaint) repaint();
  };
  // A thread that cannot start drops its sender: the poller then reports the save as failed.
  const bgop::Spawner& spawn = s.spawn ? s.spawn : bgop::Spawner(bgop::default_spawner);
  if (!spawn(std::string(SAVE_THREAD), std::move(body)))
    logfile::log(fmt::format("could not start thread {}: {}", SAVE_THREAD, "spawn failed"));
  app.file_job = std::move(fj);
  ui.repaint_after(jobs::SLOT_REPAINT_MS);
  return true;
}

void poll(app::App& app, app::Ui& ui, Saving& s) {
  if (!app.file_job) return;
  auto* save = std::get_if<filejob::Save>(&app.file_job->kind);
  if (!save) return;
  auto got = save->receiver.try_recv();
  if (got.status == chan::Status::Empty) {
    ui.repaint_after(jobs::SLOT_REPAINT_MS);
    return;
  }
  const filejob::FileJob fj = std::move(*app.file_job);
  app.file_job.reset();
  const auto& done = std::get<filejob::Save>(fj.kind);
  SaveResult result =
      got.status == chan::Status::Message
          ? std::move(*got.value)
          : SaveResult(std::unexpected(openjob::FileError{
                openjob::file_name_of(fj.target), "worker stopped", io::FileErrorKind::Write}));
  if (!result) {
    app.close_after_save.reset();
    app.quit_after_file_job = false;
    app.save_all_then_quit = false;
    app.toast(ui, jobs::file_error_text(app, result.error()), true);
    return;
  }
  const auto [found, index] = app.find_tab_by_document_id(done.document);
  // Records of documents closed meanwhile only hold their tiles alive.
  std::erase_if(s.previous,
                [&](const auto& kv) { return !app.find_tab_by_document_id(kv.first).first; });
  if (found) {
    s.previous[done.document] = std::move(*result);
    if (app::OpenDocument* od = app.document_at(index)) {
      // Saved with nothing changed since: the recovery copy has nothing left to keep.
      if (const auto copy = mark_saved(od->doc, fj.target, done.revision))
        recovery::remove_file(*copy);
    }
    if (app.close_after_save == done.document) {
      app.close_after_save.reset();
      s.previous.erase(done.document);
      app.close_tab(index, false);
    }
  }
  app.remember_recent(fj.target);
  // The file's contents changed under its name: its catalogue row and its sidecar follow them to
  // the new fingerprint, or the next look at the file would take it for another photo and drop
  // its rating, label and settings.
  const bgop::Spawner& spawn = s.spawn ? s.spawn : bgop::Spawner(bgop::default_spawner);
  if (!spawn(std::string(REWRITTEN_THREAD),
             [path = fj.target] { library::refresh_fingerprint(path); }))
    logfile::log(fmt::format("could not start thread {}: {}", REWRITTEN_THREAD, "spawn failed"));
  app.toast(ui, text::tr_fmt(app.lang(), "saved", openjob::file_name_of(fj.target)), false);
  if (app.quit_after_file_job) {
    app.quit_after_file_job = false;
    app.request_quit(ui);
  }
}

}  // namespace save
