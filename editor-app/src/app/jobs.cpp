#include "app/jobs.hpp"

#include <algorithm>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/recovery.hpp"
#include "app/state.hpp"
#include "document/build.hpp"
#include "document/convert.hpp"
#include "document/ops.hpp"
#include "shell/logfile.hpp"
#include "shell/memory.hpp"
#include "text.hpp"

namespace jobs {

bool start_next(std::deque<OpenRequest>& queue, Opening& o, const StartEnv& env) {
  if (o.slot || queue.empty() || queue.front().held) return false;
  if (o.stopping) {
    // A message or a disconnection both mean the stopped worker has finished.
    if (o.stopping->try_recv().status == chan::Status::Empty) return false;
    o.stopping.reset();
  }
  OpenRequest req = std::move(queue.front());
  queue.pop_front();

  std::optional<std::uint64_t> target_id;
  if (req.target == OpenTarget::PlaceInto) target_id = req.doc_id;
  if (req.target == OpenTarget::PlaceIntoNewest) target_id = env.next_document_id - 1;
  const std::string name = openjob::file_name_of(req.path);
  std::optional<openjob::PlaceTarget> target;
  if (target_id && env.find_target) target = env.find_target(*target_id);
  std::string label =
      env.tr_fmt ? env.tr_fmt(target ? "busy.placing" : "busy.opening", name) : name;

  auto [tx, rx] = chan::make<openjob::OpenResult>();
  job::JobPtr job = job::make_job();
  auto open_job = std::make_shared<openjob::OpenJob>(
      openjob::OpenJob{std::move(tx), name, req.path, env.layer_name, target, o.repaint, job,
                       std::nullopt, std::nullopt, o.screen_width, o.screen_height});
  // A camera RAW opened as a document shows the camera's own picture while it decodes. Told by
  // the name alone: this thread never opens the file (a FIFO would block it for good).
  o.camera.reset();
  if (!target && openjob::is_raw_path(req.path)) {
    auto [ptx, prx] = chan::make<openjob::PreviewImage>();
    auto [dtx, drx] = chan::make<openjob::PreviewImage>();
    open_job->preview = std::move(ptx);
    open_job->developed = std::move(dtx);
    o.camera = CameraSlot{std::move(prx), req.path, std::nullopt, std::move(drx)};
  }
  const bgop::Spawner& spawn = o.spawn ? o.spawn : bgop::Spawner(bgop::default_spawner);
  spawn(std::string(LOAD_THREAD), [open_job, worker = o.worker]() mutable {
    openjob::OpenJob own = std::move(*open_job);
    open_job.reset();
    // Without a worker the job, and with it the sender, goes here: the slot reads a dead channel.
    if (worker) worker(std::move(own));
  });
  o.slot = OpenSlot{std::move(rx), std::move(label), std::move(req.path), std::move(job)};
  return true;
}

std::optional<FinishedOpen> poll_open(Opening& o, bool idle,
                                      const std::function<void(int ms)>& repaint_after) {
  if (!o.slot) return std::nullopt;
  if (repaint_after) repaint_after(SLOT_REPAINT_MS);
  if (!idle) return std::nullopt;
  auto got = o.slot->receiver.try_recv();
  if (got.status == chan::Status::Empty) return std::nullopt;
  // The open has answered: its early picture is no longer wanted.
  o.camera.reset();
  FinishedOpen out{std::move(o.slot->path), openjob::OpenResult{}};
  if (got.status == chan::Status::Message) {
    out.result = std::move(*got.value);
  } else {
    const std::string name = openjob::file_name_of(out.path);
    out.result = openjob::Failed{
        name, openjob::FileError{name, "worker stopped", openjob::FileErrorKind::Read}};
  }
  o.slot.reset();
  return out;
}

const openjob::PreviewImage* camera_picture(Opening& o) {
  if (!o.camera) return nullptr;
  if (!o.slot || o.slot->path != o.camera->path) {
    o.camera.reset();
    return nullptr;
  }
  CameraSlot& c = *o.camera;
  if (!c.developed && c.developed_receiver) {
    auto got = c.developed_receiver->try_recv();
    if (got.status == chan::Status::Message) {
      c.developed = std::move(*got.value);
      c.developed_receiver.reset();
      c.picture.reset();  // the camera's picture is not wanted any more
      ++c.generation;
    }
  }
  if (c.developed) return &*c.developed;
  if (!c.picture) {
    auto got = c.receiver.try_recv();
    if (got.status == chan::Status::Message) {
      c.picture = std::move(*got.value);
      ++c.generation;
    }
  }
  return c.picture ? &*c.picture : nullptr;
}

void stop_open(Opening& o) {
  o.camera.reset();
  if (!o.slot) return;
  if (o.slot->job) o.slot->job->request_cancel();
  o.stopping = std::move(o.slot->receiver);
  o.slot.reset();
}

bool remembered(const FinishedOpen& f,
                const std::function<bool(const fs::path&)>& is_recovery_file) {
  if (std::holds_alternative<openjob::Failed>(f.result) ||
      std::holds_alternative<openjob::Placed>(f.result))
    return false;
  return !(is_recovery_file && is_recovery_file(f.path));
}

}  // namespace jobs

// ---- the application record's side ----

namespace jobs {

namespace {

// A new document of the record in a new, active tab, shown in the editor. The reduced copy the
// load thread made comes along, so that the interface thread does not scale the image again.
app::OpenDocument& add_tab(app::App& app, std::string title, document::DocumentContent content,
                           std::uint8_t depth,
                           std::optional<document::DocumentContent> reduced = std::nullopt) {
  app::OpenDocument d{};
  d.doc = document::make_document(app.next_document_id++, std::move(title), std::move(content),
                                  std::move(reduced));
  d.doc.psd_depth = depth;
  app.add_document(std::move(d));
  app.fit_requested = true;
  app.library.shown = false;
  return *app.active;
}

std::string opened_text(const app::App& app, const std::string& name, const document::Document& d) {
  return text::tr_fmt(app.lang(), "opened", name, d.content.width, d.content.height);
}

std::optional<openjob::PlaceTarget> target_of(const app::App& app, std::uint64_t id) {
  const auto [found, index] = app.find_tab_by_document_id(id);
  if (!found) return std::nullopt;
  const app::OpenDocument* d = app.document_at(index);
  if (!d) return std::nullopt;
  const bool reduced = d->doc.reduced.width != 0 && d->doc.reduced.height != 0;
  return openjob::place_target(id, d->doc.content, reduced ? &d->doc.reduced : nullptr);
}

}  // namespace

std::optional<std::string> psd_warning_text(
    text::Lang lang, const std::array<std::uint32_t, openjob::PSD_WARNING_COUNT>& w) {
  static constexpr std::array<std::string_view, openjob::PSD_WARNING_COUNT> KEYS = {
      "psd.warn.adjustments", "psd.warn.effects",       "psd.warn.vector",
      "psd.warn.vector.off",  "psd.warn.paths",         "psd.warn.outside",
      "psd.warn.artboards",   "psd.warn.text",          "psd.warn.smart",
      "psd.warn.fills",       "psd.warn.blend_ranges",  "psd.warn.fill_opacity",
      "psd.warn.mask_params", "psd.warn.layer_options", "psd.warn.resources",
      "psd.warn.spot"};
  std::string items;
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    if (w[i] == 0) continue;
    if (!items.empty()) items += " \u00b7 ";
    if (KEYS[i] == "psd.warn.artboards")
      items += text::tr(lang, KEYS[i]);
    else if (w[i] == 1)
      items += text::tr_fmt(lang, std::string(KEYS[i]) + ".one", w[i]);
    else
      items += text::tr_fmt(lang, KEYS[i], w[i]);
  }
  if (items.empty()) return std::nullopt;
  return text::tr_fmt(lang, "psd.warn", items) + " " + std::string(text::tr(lang, "psd.warn.keep"));
}

namespace {

// A reopened recovery copy that failed: named as the recovery prompt listed it (its side file's
// name), and added as a line to the toast of the copies that failed before it while that shows.
void recovery_failed(app::App& app, app::Ui& ui, const fs::path& copy, openjob::FileError e) {
  const std::string listed = recovery::read_marker_name(copy).value_or(std::string());
  e.file = listed.empty() ? app.tr("app.untitled") : listed;
  const std::string line = file_error_text(app, e);
  const auto shown = std::find_if(app.toasts.begin(), app.toasts.end(), [&](const app::Toast& t) {
    return !app.recovery_failures.empty() && t.text == app.recovery_failures;
  });
  if (shown != app.toasts.end()) {
    app.toasts.erase(shown);
    app.recovery_failures += "\n" + line;
  } else {
    app.recovery_failures = line;
  }
  app.toast(ui, app.recovery_failures, true);
}

}  // namespace

std::uint64_t held_bytes(const app::App& app) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < app.tab_count(); ++i) {
    const app::OpenDocument* d = app.document_at(i);
    if (!d) continue;
    std::unordered_set<std::uint64_t> seen;
    const auto count = [&](std::uint64_t id, std::uint64_t bytes) {
      if (seen.insert(id).second) total += bytes;
    };
    document::visit_tiles(d->doc.content, count);
    document::visit_tiles(d->doc.reduced, count);
  }
  return total;
}

void open_sample(app::App& app) {
  add_tab(app, app.tr("sample.name"), openjob::sample_document(app.tr("layer.background")),
          document::PSD_DEPTH_UNSET);
}

bool is_idle(const app::App& app, const app::Ui& ui) {
  if (app.busy() || app.module_modal() || ui.pointer_held) return false;
  if (app.stroke_in_progress || app.pen_drag || app.layer_drag) return false;
  if (app.active && (app.active->has_open_session() || app.active->move)) return false;
  // A path being drawn between clicks (the lassos) holds no button but is a gesture all the same.
  for (const auto& h : app.handlers.gesture)
    if (h(app)) return false;
  return true;
}

std::string file_error_text(const app::App& app, const openjob::FileError& e) {
  logfile::log(fmt::format("{}: {}", e.file, e.detail));
  if (e.reason_shown)
    return text::tr_fmt(app.lang(), "err.file", e.file,
                        text::tr_fmt(app.lang(), openjob::REASON_KEY, e.detail));
  return text::tr_fmt(app.lang(), "err.file", e.file, app.tr(openjob::kind_key(e.kind)));
}

void place_layers(app::App& app, std::size_t index, openjob::Placed placed) {
  std::string label = app.tr("h.place");
  app::OpenDocument* od = app.document_at(index);
  if (!od) return;
  // What the user did with the move, transform, liquify and gradient tools is its own step,
  // before the new layer's: a Move drag still held would otherwise record the pasted layer
  // inside its undo.
  if (app.active && od == &*app.active) app.commit_pending_edits();
  document::Document& doc = od->doc;
  raster::Rgba16Raster pixels = std::move(placed.layer.pixels);
  std::optional<raster::Rgba16Raster> k_plane = std::move(placed.layer.k_plane);
  // The document may have changed size since the file was read; the layer always covers it.
  if (pixels.width() != doc.content.width || pixels.height() != doc.content.height) {
    pixels = placed::fit_centered(pixels, doc.content.width, doc.content.height);
    if (k_plane) k_plane = placed::fit_centered(*k_plane, doc.content.width, doc.content.height);
  }
  doc.history.push(std::move(label), document::snapshot(doc));
  const std::size_t at =
      document::add_layer(doc.content, placed.name, document::Pixels{std::move(pixels)});
  document::Layer& layer = doc.content.layers[at];
  const color::ColorMode mode = placed.layer.mode;
  if (k_plane && mode == color::ColorMode::Cmyk) layer.k_plane = std::move(k_plane);
  // The pixels were made for the document's mode and space when the file was asked for; one
  // that changed meanwhile takes them converted.
  const color::ColorMode to_mode = color::mode_or_rgb(doc.content.mode);
  const color::WorkingSpace to_space = color::space_or_srgb(doc.content.space);
  if (mode != to_mode || placed.layer.space != to_space)
    document::convert_mode(layer, mode, placed.layer.space, to_mode, to_space);
  document::refresh_reduced(doc);
  doc.editing_mask = false;
  doc.changed = true;
  doc.view_dirty = true;
  doc.thumbnails_dirty = true;
}

void apply(app::App& app, app::Ui& ui, FinishedOpen done, const Opening& o) {
  const bool keep = remembered(done, o.is_recovery_file);
  if (keep) app.remember_recent(done.path);
  // Document ids start at 1, so 0 stands for no active document.
  const std::uint64_t before = app.active ? app.active->doc.id : 0;

  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, openjob::Failed>) {
          if (o.is_recovery_file && o.is_recovery_file(done.path))
            recovery_failed(app, ui, done.path, r.error);
          else
            app.toast(ui, file_error_text(app, r.error), true);
        } else if constexpr (std::is_same_v<R, openjob::Image>) {
          const app::OpenDocument& d =
              add_tab(app, r.name, std::move(r.doc), r.depth, std::move(r.reduced));
          app.toast(ui, opened_text(app, r.name, d.doc), false);
          for (const auto& h : app.handlers.opened) h(app);
        } else if constexpr (std::is_same_v<R, openjob::Document>) {
          const bool recovered = o.is_recovery_file && o.is_recovery_file(r.path);
          std::string title = r.name;
          // A copy whose side file names nothing was offered as untitled, and is titled so.
          if (recovered) {
            auto marked = recovery::read_marker_name(r.path);
            title = marked && !marked->empty() ? std::move(*marked) : app.tr("app.untitled");
          }
          app::OpenDocument& d =
              add_tab(app, std::move(title), std::move(r.doc), r.depth, std::move(r.reduced));
          const std::optional<std::string> warning = psd_warning_text(app.lang(), r.warnings);
          if (recovered) {
            // A reopened recovery copy counts as unsaved and is its own recovery copy, of the
            // state it opened in: no new copy is due until the document changes.
            d.doc.saved_serial = document::NEVER_SAVED;
            d.doc.recovery_path = recovery::take_over(r.path, d.doc.id);
            app.recovery_writer.copied.emplace_back(d.doc.id, d.doc.history.current_serial);
          } else if (!warning) {
            d.doc.save_path = r.path;
          }
          app.toast(ui, opened_text(app, r.name, d.doc), false);
          if (warning) app.toast(ui, *warning, true);
          for (const auto& h : app.handlers.opened) h(app);
        } else if constexpr (std::is_same_v<R, openjob::Raw>) {
          const Opening::AddTab tab = [&](document::DocumentContent full,
                                          document::DocumentContent reduced) -> app::OpenDocument& {
            // Its first PSD save takes the depth setting for documents not from a PSD.
            return add_tab(app, r.name, std::move(full), document::PSD_DEPTH_UNSET,
                           std::move(reduced));
          };
          if (o.raw_opened) (void)o.raw_opened(app, ui, r, tab);
        } else {
          const auto [found, index] = app.find_tab_by_document_id(r.doc_id);
          if (found) {
            const std::string name = r.name;
            place_layers(app, index, std::move(r));
            app.toast(ui, text::tr_fmt(app.lang(), "placed", name), false);
          } else {
            // The receiving document was closed meanwhile: the file becomes a document of its own.
            const color::WorkingSpace space = r.layer.space;
            const color::ColorMode mode = r.layer.mode;
            std::optional<raster::Rgba16Raster> k = std::move(r.layer.k_plane);
            document::DocumentContent c =
                document::from_single_layer(std::move(r.layer.pixels), app.tr("layer.background"));
            c.space = static_cast<std::uint8_t>(space);
            c.mode = static_cast<std::uint8_t>(mode);
            if (k) c.layers.front().k_plane = std::move(k);
            add_tab(app, r.name, std::move(c), document::PSD_DEPTH_UNSET);
          }
        }
      },
      done.result);

  if (keep && app.active && app.active->doc.id != before) {
    document::set_source_path(app.active->doc, done.path);
    if (o.remember) o.remember(done.path);
  }
}

void poll(app::App& app, app::Ui& ui, Opening& o) {
  // The develop sessions decode raw files again at any time (a process change, a layer of a
  // document read from a PSD): the documents' memory is counted for them about once a second,
  // as the opens count it when they start.
  using Clock = std::chrono::steady_clock;
  if (const auto now = Clock::now(); now - o.counted_at >= std::chrono::seconds(1)) {
    o.counted_at = now;
    memory::count_documents(held_bytes(app));
  }
  const auto repaint_after = [&ui](int ms) { ui.repaint_after(ms); };
  std::optional<FinishedOpen> done = poll_open(o, is_idle(app, ui), repaint_after);
  if (done) apply(app, ui, std::move(*done), o);
  if (!o.slot && !app.open_requests.empty() && !app.open_requests.front().held) {
    memory::count_documents(held_bytes(app));
    // A raw file opened again while it is open: its changed develop settings go to its sidecar
    // first, so that the new open reads them rather than the ones of the last close.
    if (const auto [found, index] = app.find_document_by_path(app.open_requests.front().path);
        found)
      if (const app::OpenDocument* d = app.document_at(index))
        app.store_develop_on_close(d->doc.id);
  }
  // Built after the result went in, so that a file placed into the newest document finds it.
  StartEnv env;
  env.next_document_id = app.next_document_id;
  env.find_target = [&app](std::uint64_t id) { return target_of(app, id); };
  env.tr_fmt = [&app](std::string_view key, const std::string& name) {
    return text::tr_fmt(app.lang(), key, name);
  };
  env.layer_name = app.tr("layer.background");
  start_next(app.open_requests, o, env);
}

void drop_files(app::App& app, app::Ui& ui, const std::vector<fs::path>& dropped) {
  if (dropped.empty()) return;
  std::vector<fs::path> kept, folders;
  bool refused = false;
  for (const fs::path& p : dropped) {
    std::error_code ec;
    if (app.library.shown && fs::is_directory(p, ec)) {
      folders.push_back(p);  // folders belong to the library
      continue;
    }
    if (openjob::is_openable_path(p) && !fs::is_directory(p, ec))
      kept.push_back(p);
    else
      refused = true;
  }
  if (refused) app.toast(ui, app.tr("unsupported.drop"), true);
  if (app.library.shown) {
    // While a library job runs the folders are dropped without a word.
    if (!folders.empty() && app.hooks.add_library_folders)
      app.hooks.add_library_folders(app, std::move(folders));
    for (const fs::path& p : kept) app.open_path(p);
    return;
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (app.active)
      app.open_requests.push_back(
          OpenRequest{kept[i], OpenTarget::PlaceInto, app.active->doc.id, false});
    else
      app.open_requests.push_back(
          OpenRequest{kept[i], i == 0 ? OpenTarget::Open : OpenTarget::PlaceIntoNewest, 0, false});
  }
}

}  // namespace jobs
