/*
 * Connects the library's jobs to the application: it sorts selected photos into open and closed
 * ones, loads closed files as documents, and hands the library its readers, services and threads.
 * split_open_photos copies the layers of open tabs, and export_items turns that split into the
 * list for an export. load_document is the reader behind both preview_readers and job_services.
 * The callbacks handed out hold no reference to the app, so worker threads can run them without
 * touching its state.
 */
#include "library/photos.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "app/jobs.hpp"
#include "app/mod.hpp"
#include "app/openjob.hpp"
#include "app/state.hpp"
#include "catalog/thumb.hpp"
#include "files/openfile.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/document_composite.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "lib.hpp"
#include "library/upkeep.hpp"
#include "open.hpp"
#include "preview.hpp"
#include "raw/source.hpp"

namespace library_ui {

// A photo counts as open when a tab is found by its path and that tab holds a document; otherwise
// it goes with the closed ones. The layers are copied, so the result does not point into the tab.
SplitPhotos split_open_photos(const std::vector<library::SelectedPhoto>& photos,
                              const app::App& app) {
  SplitPhotos out;
  for (const library::SelectedPhoto& p : photos) {
    const auto [found, index] = app.find_document_by_path(fs::path(p.path));
    const app::OpenDocument* d = found ? app.document_at(index) : nullptr;
    if (d)
      out.open.emplace_back(p, d->doc.content);
    else
      out.closed.push_back(p);
  }
  return out;
}

// Takes the split by value and moves the layers out of it; a caller done with its split should
// move it in to spare the copy.
std::vector<library::ExportItem> export_items(SplitPhotos split) {
  std::vector<library::ExportItem> items;
  items.reserve(split.open.size() + split.closed.size());
  for (auto& [photo, image] : split.open)
    items.emplace_back(library::ExportOpen{fs::path(photo.path), std::move(image)});
  for (const library::SelectedPhoto& photo : split.closed)
    items.emplace_back(library::ExportFile{fs::path(photo.path)});
  return items;
}

std::expected<document::DocumentContent, io::FileError> load_document(const fs::path& path) {
  // Made once, on the first call, and shared by later ones; the language makes this first
  // initialisation safe between threads.
  static const std::shared_ptr<const openfile::Decoders> decoders = openfile::program_decoders();
  openjob::OpenJob job;
  job.path = path;
  job.file_name = openjob::file_name_of(path);
  const bool raw = openjob::family_of(path) == openjob::Family::Raw;
  job.layer_name = raw ? "RAW" : "Background";
  // Each load gets a job of its own, so cancelling some other job does not stop it.
  job.job = job::make_job();
  if (raw) {
    // The job wants the photo whole: decoded once and developed at full size in the same step.
    // The window's open would develop a preview nobody sees and leave the full size to a second
    // decode of the file.
    // With its kind by the system's error: a photo moved away is not found, not unreadable.
    auto bytes = raw::read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return editor_raw::open_document(path, *bytes, job.layer_name, job.job);
  }
  openjob::OpenResult result = openfile::open_file(job, *decoders);
  // Brings each kind of open result down to a document or a file error. A result that is neither a
  // failure, an image, a document nor a RAW has no document of its own to return, so it becomes a
  // read error.
  return std::visit(
      [](auto& r) -> std::expected<document::DocumentContent, io::FileError> {
        using R = std::decay_t<decltype(r)>;
        // The detailed message is preferred; when it is empty the file's name stands in. The kind
        // of error is kept either way.
        if constexpr (std::is_same_v<R, openjob::Failed>) {
          return std::unexpected(
              io::FileError{r.error.detail.empty() ? r.error.file : r.error.detail, r.error.kind});
        } else if constexpr (std::is_same_v<R, openjob::Image> ||
                             std::is_same_v<R, openjob::Document>) {
          return std::move(r.doc);
        } else if constexpr (std::is_same_v<R, openjob::Raw>) {
          // The handover can be null, so it is tested before its document is moved out.
          if (!r.handover)
            return std::unexpected(io::FileError{"no RAW document", io::FileErrorKind::Read});
          return std::move(r.handover->doc);
        } else {
          return std::unexpected(io::FileError{"placed, not opened", io::FileErrorKind::Read});
        }
      },
      result);
}

library::PreviewReaders preview_readers() {
  library::PreviewReaders r;
  r.is_raw = [](const fs::path& p) { return openjob::is_raw_path(p); };
  r.is_psd = [](const fs::path& p) { return openjob::is_psd_path(p); };
  r.raw = [](const fs::path& p) { return editor_raw::library_preview(p); };
  r.open = &load_document;
  return r;
}

// Apart from the language, which is copied in, nothing here depends on the app.
library::JobServices job_services(text::Lang lang) {
  library::JobServices s;
  s.lang = lang;
  s.load_document = &load_document;
  // A private job nobody cancels: the library's own cancel word stops between photos only.
  s.develop_full = [](document::DocumentContent& doc) -> std::expected<void, io::FileError> {
    // Sets the new job as the current one for the length of this call; the scope must outlive
    // render_full.
    job::ScopedCurrent scope(job::make_job());
    return gpu::develop::render_full(doc);
  };
  s.composite = [](const document::DocumentContent& c)
      -> std::expected<document::Composite, document::CompositeError> {
    // Covers the whole layer stack, from 0 up to the layer count.
    auto r = document::composite_gpu(c, 0, c.layers.size(), true, document::export_options(c));
    // Converted by number, so the two error enums must keep the same order of values.
    if (!r) return std::unexpected(static_cast<document::CompositeError>(r.error()));
    return document::Composite{std::move(r->color), std::move(r->k)};
  };
  s.composite_rows = &document::composite_rows;
  s.is_raw = [](const fs::path& p) { return openjob::is_raw_path(p); };
  s.refresh_thumbnail = [](const fs::path& p) {
    (void)library::refresh_thumbnail(p, preview_readers());
  };
  return s;
}

// The body and the sender move into the thread, which owns them from then on. The repaint request
// is passed along so that an idle window can wake up and take in the message.
bool spawn_worker(JobBody body, chan::Sender<library::LibraryJobMessage> reply) {
  return app::spawn_named("library", [body = std::move(body), reply = std::move(reply)]() mutable {
    library::finish_job(body, std::move(reply), [] { hooks::request_repaint(); });
  });
}

bool spawn_catalog_worker(std::function<void()> body) {
  return app::spawn_named("catalog", std::move(body));
}

// Both hooks ignore whether their thread started, so a failure there leaves the opening or closing
// of the photo undisturbed. The path is copied and the document moved into the thread, which then
// needs nothing from the tab.
void wire_catalog(app::App& app, jobs::Opening& opening) {
  opening.remember = [](const fs::path& path) {
    spawn_catalog_worker([path] { library::register_opened(path); });
  };
  app.hooks.library_thumbnail = [](document::DocumentContent doc, fs::path path) {
    app::spawn_named("thumbnail", [doc = std::move(doc), path = std::move(path)] {
      library::store_document_thumbnail(doc, path);
    });
  };
}

}  // namespace library_ui
