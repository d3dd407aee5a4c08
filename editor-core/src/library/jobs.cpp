#include "library/jobs.hpp"

#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include <fmt/core.h>

#include "catalog/fingerprint.hpp"
#include "catalog/statements.hpp"
#include "hooks.hpp"
#include "io/sidecar.hpp"
#include "library/register.hpp"
#include "raw/source.hpp"

namespace library {

using namespace catalog;

namespace {

// The whole file, read once and only when it is a regular file; the fingerprint and the paste
// both use these bytes.
std::expected<std::vector<std::uint8_t>, io::FileError> read_whole(const fs::path& path) {
  auto source = io::Source::open(path);
  if (!source) return std::unexpected(source.error());
  auto bytes = source->read_all();
  if (!bytes) return std::unexpected(io::io_error(bytes.error(), false));
  return std::move(*bytes);
}

// The photo's current develop document: a sidecar of these contents with develop settings,
// else the catalogue's last stored one for the fingerprint.
std::optional<develop::DevelopDocument> current_develop(const fs::path& path,
                                                        const std::string& fingerprint) {
  if (auto side = develop_text::read_sidecar(path);
      side && side->has_develop && side->fingerprint == fingerprint)
    return side;
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return std::nullopt;
  auto stored = develop_by_fingerprint(locked, *locked.catalog(), fingerprint);
  return stored ? std::move(*stored) : std::nullopt;
}

// Stores the document for the photo's row under the catalogue lock; false when no catalogue is
// open, the store failed or the catalogue does not list the photo (so nothing was kept).
bool store_in_catalog(const fs::path& path, const develop::DevelopDocument& doc) {
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return false;
  return store_develop(locked, *locked.catalog(), path, doc, now_seconds()).value_or(false);
}

}  // namespace

bool batch_due(std::size_t waiting, std::chrono::steady_clock::time_point started,
               std::chrono::steady_clock::time_point now) {
  if (waiting >= ADD_BATCH) return true;
  return now > started && now - started >= ADD_BATCH_TIME;
}

LibraryJobMessage add_folders(const std::vector<fs::path>& folders, LibraryProgress& progress,
                              const JobServices& services) {
  std::uint64_t count = 0;
  auto failed = [&](const CatalogError& e) {
    hooks::log("folder not added: " + e.debug());
    return LibraryJobMessage{std::string(text::tr(services.lang, "lib.catalog.failed")), true};
  };
  for (const fs::path& folder : folders) {
    if (progress.cancelled()) break;
    std::vector<fs::path> files;
    library::collect_photos(folder, 0, files);
    std::vector<library::FoundPhoto> batch;
    std::vector<fs::path> registered;
    auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (progress.cancelled()) break;
      progress.set(i, files.size());
      auto fingerprint = file_fingerprint(files[i]);
      if (!fingerprint) continue;
      batch.push_back(library::FoundPhoto{files[i], std::move(*fingerprint),
                                          static_cast<std::uint64_t>(now_seconds())});
      const auto now = std::chrono::steady_clock::now();
      if (!batch_due(batch.size(), started, now)) continue;
      if (auto r = library::register_found(batch, registered); !r) return failed(r.error());
      started = std::chrono::steady_clock::now();
    }
    // A cancelled folder still keeps the photos it has fingerprinted.
    if (auto r = library::register_found(batch, registered); !r) return failed(r.error());
    progress.set(files.size(), files.size());
    count += registered.size();
  }
  return {text::tr_fmt(services.lang, "lib.folder.added", count), false};
}

LibraryJobMessage export_batch(std::vector<ExportItem> items, const LibraryExportOptions& options,
                               LibraryProgress& progress, const JobServices& services) {
  std::uint64_t exported = 0;
  std::vector<std::pair<fs::path, io::FileError>> failures;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (progress.cancelled()) break;
    progress.set(i, items.size());
    fs::path path;
    std::expected<document::DocumentContent, io::FileError> image =
        std::unexpected(io::FileError{"no image", io::FileErrorKind::Read});
    if (auto* file = std::get_if<ExportFile>(&items[i])) {
      path = file->path;
      struct ::stat st {};
      if (::stat(path.c_str(), &st) != 0)
        image = std::unexpected(io::FileError{"not found", io::FileErrorKind::Read});
      else if (services.load_document)
        image = services.load_document(path);
    } else {
      auto& open = std::get<ExportOpen>(items[i]);
      path = open.path;
      image = std::move(open.image);
    }
    // RAW layers come to full size here: an open document's copy carries its current settings,
    // a file read from disk holds the develop's placeholder until then.
    if (image && services.develop_full)
      if (auto d = services.develop_full(*image); !d) image = std::unexpected(d.error());
    if (!image) {
      failures.emplace_back(path, image.error());
      continue;
    }
    if (auto w = export_photo(*image, path, options, services.composite, services.composite_rows);
        !w)
      failures.emplace_back(path, w.error());
    else
      ++exported;
  }
  progress.set(exported + failures.size(), items.size());
  log_failures("export of", failures);
  if (!failures.empty())
    return {text::tr_fmt(services.lang, "lib.exported.failed", exported, failures.size()), true};
  return {
      text::tr_fmt(services.lang, exported == 1 ? "lib.exported.one" : "lib.exported", exported),
      false};
}

LibraryJobMessage paste_develop(const std::vector<SelectedPhoto>& photos,
                                const develop::GroupedSettings& clipboard,
                                std::uint64_t pasted_open, LibraryProgress& progress,
                                const JobServices& services) {
  std::uint64_t pasted = 0;
  std::vector<std::pair<fs::path, io::FileError>> failures;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    if (progress.cancelled()) break;
    progress.set(i, photos.size());
    const fs::path path = photos[i].path;
    if (!services.is_raw || !services.is_raw(path)) continue;
    auto bytes = read_whole(path);
    if (!bytes) {
      failures.emplace_back(path, bytes.error());
      continue;
    }
    // The fingerprint of the bytes just read: the file is read once.
    const std::string fingerprint = raw::fingerprint(*bytes);
    bytes->clear();
    bytes->shrink_to_fit();
    develop::DevelopDocument doc;
    if (auto known = current_develop(path, fingerprint)) {
      // A film scan's develop is a conversion of its own; copied camera settings do not fit it.
      if (known->develop.scan) continue;
      doc = std::move(*known);
    } else {
      // Nothing stored: the photo starts from what opening it would give a new raw, so that a
      // paste develops the same whether or not the photo was ever opened.
      doc.fingerprint = fingerprint;
      doc.develop = develop::Develop::defaults_for_raw({});
    }
    doc.develop = develop::apply_groups(clipboard, doc.develop);
    doc.has_develop = true;
    auto side = update_sidecar(path, doc);
    const bool stored = store_in_catalog(path, doc);
    if (!side && !stored) {
      io::FileError e = side.error();
      if (e.kind == io::FileErrorKind::Read) e.kind = io::FileErrorKind::Write;
      failures.emplace_back(path, std::move(e));
      continue;
    }
    ++pasted;
    if (services.refresh_thumbnail) services.refresh_thumbnail(path);
  }
  progress.set(photos.size(), photos.size());
  log_failures("paste on", failures);
  const std::uint64_t shown = pasted + pasted_open;
  if (!failures.empty())
    return {text::tr_fmt(services.lang, "lib.pasted.failed", shown, failures.size()), true};
  return {text::tr_fmt(services.lang, "develop.pasted.all", shown), false};
}

void log_failures(std::string_view prefix,
                  const std::vector<std::pair<fs::path, io::FileError>>& failures) {
  for (const auto& [path, error] : failures)
    hooks::log(fmt::format("{} {}: {}", prefix, path.string(), error_text(error)));
}

void finish_job(const std::function<LibraryJobMessage()>& body,
                chan::Sender<LibraryJobMessage> reply, const std::function<void()>& repaint) {
  (void)reply.send(body());
  if (repaint) repaint();
}

}  // namespace library
