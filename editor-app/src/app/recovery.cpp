#include "app/recovery.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/core.h>

#include "app/state.hpp"
#include "hooks.hpp"
#include "library/files.hpp"
#include "notation.hpp"
#include "psd/save.hpp"
#include "psd/write.hpp"
#include "shell/prof.hpp"

namespace recovery {

namespace {

std::uint32_t own_pid() {
  return static_cast<std::uint32_t>(::getpid());
}

fs::path marker_path(const fs::path& folder, std::uint32_t pid) {
  return folder / fmt::format("{}.running", pid);
}

std::once_flag g_marker_once;
std::atomic<int> g_marker_fd{-1};

// The process id that names a copy: the stem's part before the first "-", decimal, an optional
// leading "+"; none when the stem is not UTF-8 or the part is not an unsigned 32-bit number.
std::optional<std::uint32_t> copy_owner(const std::string& stem) {
  if (!notation::valid_utf8(stem)) return std::nullopt;
  std::string_view head(stem);
  head = head.substr(0, head.find('-'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), pid);
  if (ec != std::errc{} || end != head.data() + head.size()) return std::nullopt;
  return pid;
}

// True when the process that wrote `copy` still holds its marker. A marker whose lock can be
// taken belongs to a run that is gone: it is deleted while locked, so that no live process can
// have made a fresh one under the same name in between.
bool owner_alive(const fs::path& copy) {
  const auto pid = copy_owner(copy.stem().string());
  if (!pid || *pid == own_pid() || !copy.has_parent_path()) return false;
  const auto marker = marker_path(copy.parent_path(), *pid);
  // Without waiting: a pipe by a marker's name would hold the start until someone wrote to it.
  const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return true;
  }
  ::unlink(marker.c_str());
  ::close(fd);
  return false;
}

// A side file's text; none for anything that is not a small regular file of UTF-8 text. The
// folder holds whatever was left in it: a folder by a side file's name opens as a stream, and
// reading it throws.
std::optional<std::string> read_text(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec) || ec) return std::nullopt;
  const std::uintmax_t size = fs::file_size(p, ec);
  if (ec || size > SIDE_FILE_MAX_BYTES) return std::nullopt;
  try {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !notation::valid_utf8(text)) return std::nullopt;
    return text;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> modified_seconds(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

}  // namespace

std::optional<fs::path> folder(const app::EnvFn& env) {
  if (auto d = app::data_dir(env)) return *d / FOLDER;
  return std::nullopt;
}

bool make_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  // Made with its own mode rather than through create_directories, whose 0777 under the umask
  // would let other users list and read the copies for a moment; one made by an earlier run is
  // closed too.
  if (::mkdir(folder.c_str(), FOLDER_MODE) != 0 && errno != EEXIST) return false;
  if (!fs::is_directory(folder, ec)) return false;
  ::chmod(folder.c_str(), FOLDER_MODE);
  return true;
}

int lock_marker(const fs::path& folder, std::uint32_t pid) {
  if (!make_folder(folder)) return -1;
  const auto marker = marker_path(folder, pid);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void own_marker(const fs::path& folder) {
  std::call_once(g_marker_once, [&] { g_marker_fd.store(lock_marker(folder, own_pid())); });
}

int own_marker_fd() {
  return g_marker_fd.load();
}

void remove_own_marker(const fs::path& folder) {
  ::unlink(marker_path(folder, own_pid()).c_str());
}

std::vector<RecoveryOffer> leftover_copies(const fs::path& folder) {
  std::vector<RecoveryOffer> offers;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return offers;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path path = folder / it->path().filename();
    // The extension test is exact: ".PSD" and a bare ".psd" are not copies.
    if (path.extension() != ".psd") continue;
    // Only a file of its own is a copy: the later copies of a reopened one overwrite it, and
    // through a link they overwrote whatever file it led to.
    std::error_code type_ec;
    if (!fs::is_regular_file(fs::symlink_status(path, type_ec)) || type_ec) continue;
    if (owner_alive(path)) continue;
    const auto side = read_text(side_path(path));
    if (!side) continue;
    const auto modified = modified_seconds(path);
    if (!modified) continue;
    offers.push_back({path, marker_name(*side).value_or(std::string{}), *modified});
  }
  return offers;
}

void sort_newest_first(std::vector<RecoveryOffer>& offers) {
  std::stable_sort(
      offers.begin(), offers.end(),
      [](const RecoveryOffer& a, const RecoveryOffer& b) { return a.modified > b.modified; });
}

fs::path copy_path(const fs::path& folder, std::uint64_t doc_id, std::uint64_t n) {
  return folder / fmt::format("{}-{}-{}.psd", own_pid(), doc_id, n);
}

fs::path side_path(const fs::path& copy) {
  auto p = copy;
  p.replace_extension(".txt");
  return p;
}

std::string side_text(std::string_view doc_name, std::string_view file_display) {
  // The next start reads the side text as UTF-8 and offers no copy whose side text is not: a
  // name or a folder that is not UTF-8 (an old archive's Latin-1) shows U+FFFD instead.
  // Each is one line: a line feed in the name, or in the path of a file whose name has one,
  // would start a line of its own.
  std::string name = notation::lossy_utf8(doc_name);
  std::replace(name.begin(), name.end(), '\n', ' ');
  std::string file = notation::lossy_utf8(file_display);
  std::replace(file.begin(), file.end(), '\n', ' ');
  return "name=" + name + "\nfile=" + file + "\n";
}

bool is_in_folder(const fs::path& path, const fs::path& folder) {
  if (!path.has_parent_path()) return false;
  // Comparing the normal forms lets doubled and trailing separators match.
  auto a = path.parent_path().lexically_normal();
  auto b = folder.lexically_normal();
  if (!a.has_filename()) a = a.parent_path();
  if (!b.has_filename()) b = b.parent_path();
  return a == b;
}

bool is_recovery_file(const fs::path& path, const app::EnvFn& env) {
  const auto f = folder(env);
  return f && is_in_folder(path, *f);
}

std::optional<std::string> marker_name(std::string_view text) {
  while (true) {
    const auto nl = text.find('\n');
    const auto line = text.substr(0, nl);
    const auto eq = line.find('=');
    if (eq != std::string_view::npos && line.substr(0, eq) == "name")
      return std::string(line.substr(eq + 1));
    if (nl == std::string_view::npos) return std::nullopt;
    text.remove_prefix(nl + 1);
  }
}

std::optional<std::string> read_marker_name(const fs::path& copy) {
  const auto text = read_text(side_path(copy));
  if (!text) return std::nullopt;
  return marker_name(*text);
}

void remove_file(const fs::path& copy) {
  std::error_code ec;
  fs::remove(copy, ec);
  fs::remove(side_path(copy), ec);
}

fs::path take_over(const fs::path& copy, std::uint64_t doc_id) {
  if (!copy.has_parent_path()) return copy;
  own_marker(copy.parent_path());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const fs::path to = copy_path(copy.parent_path(), doc_id, now > 0 ? std::uint64_t(now) : 0);
  if (to == copy) return copy;
  // The side file first: a copy that moved without it would no longer be offered.
  std::error_code ec;
  fs::rename(side_path(copy), side_path(to), ec);
  if (ec) return copy;
  fs::rename(copy, to, ec);
  if (ec) {
    fs::rename(side_path(to), side_path(copy), ec);
    return copy;
  }
  return to;
}

std::expected<void, std::string> write_replacing(const fs::path& target, const FileWriter& write) {
  auto out = io::AtomicFile::create(target, FILE_MODE);
  if (!out) return std::unexpected(out.error().message);
  if (auto r = write(*out); !r) {
    out->discard();
    return r;
  }
  if (auto r = out->finish(); !r) return std::unexpected(r.error().message);
  return {};
}

std::expected<void, std::string> write_side(const fs::path& copy, std::string_view side) {
  return write_replacing(side_path(copy),
                         [&](io::AtomicFile& out) -> std::expected<void, std::string> {
                           const auto* data = reinterpret_cast<const std::uint8_t*>(side.data());
                           if (auto r = out.write(std::span(data, side.size())); !r)
                             return std::unexpected(r.error().message);
                           return {};
                         });
}

namespace {

// After a side text that could not be written: a first copy has none and would never be offered
// nor removed, so it goes; a later one keeps the side text of the earlier copy, which still
// names the document, and removing it would take the document's only copy with it.
void after_failed_side(const fs::path& copy, bool had_side) {
  if (!had_side) remove_file(copy);
}

bool has_side(const fs::path& copy) {
  std::error_code ec;
  return fs::is_regular_file(side_path(copy), ec);
}

}  // namespace

std::expected<void, std::string> write_copy(const fs::path& copy, const FileWriter& write_psd,
                                            std::string_view side) {
  const bool had_side = has_side(copy);
  if (auto r = write_replacing(copy, write_psd); !r) return r;
  if (auto r = write_side(copy, side); !r) {
    after_failed_side(copy, had_side);
    return r;
  }
  return {};
}

FileWriter psd_writer(document::DocumentContent snapshot, bool sixteen_bit) {
  return [snapshot = std::move(snapshot),
          sixteen_bit](io::AtomicFile& out) -> std::expected<void, std::string> {
    psd::Out stream(out);
    if (auto r = psd::write_document(snapshot, nullptr, nullptr, sixteen_bit, stream); !r)
      return std::unexpected(r.error().message);
    return {};
  };
}

bool large_document(std::uint64_t width, std::uint64_t height) {
  return width * height >= 24'000'000;
}

void run_copy(CopyRecord record, chan::Sender<CopyOutcome> done) {
  const job::JobPtr job = record.job ? record.job : job::make_job();
  const bool had_side = has_side(record.copy);
  auto finished = job::run(job, true, [&]() -> CopyOutcome {
    auto saved = prof::step("recovery copy", [&] {
      return psd::save_document(record.snapshot, record.copy, record.sixteen_bit,
                                std::move(record.reuse), FILE_MODE);
    });
    if (!saved) return std::unexpected(saved.error().message);
    if (auto r = write_side(record.copy, record.side); !r) {
      after_failed_side(record.copy, had_side);
      return std::unexpected(r.error());
    }
    return std::move(*saved);
  });
  // The writer polls the cancel word itself and fails with "cancelled"; a copy finished before
  // the word was set is a good copy and is reported as such.
  done.send(std::move(finished.value));
  // The snapshot's shares of the document's tiles go here, on this thread.
  record = CopyRecord{};
}

chan::Receiver<CopyOutcome> start_copy(CopyRecord record, const Spawner& spawn) {
  auto [tx, rx] = chan::make<CopyOutcome>();
  // The body is copyable for the spawner; the record moves into the thread once.
  auto shared = std::make_shared<CopyRecord>(std::move(record));
  spawn("recovery", [shared, tx]() mutable { run_copy(std::move(*shared), std::move(tx)); });
  return std::move(rx);
}

namespace {

template <class V>
bool contains(const V& v, std::uint64_t id, std::uint64_t revision) {
  return std::find(v.begin(), v.end(), std::pair{id, revision}) != v.end();
}

std::uint64_t revision_of(const document::Document& d) {
  return d.history.current_serial;
}

void set_copied(Writer& w, std::uint64_t id, std::uint64_t revision) {
  std::erase_if(w.copied, [id](const auto& p) { return p.first == id; });
  w.copied.emplace_back(id, revision);
}

// Work a crash would lose: unsaved changes, or the develop settings of a raw photo, which reach
// the sidecar beside the photo only when the document closes.
bool worth_a_copy(const document::Document& d) {
  return document::has_unsaved_changes(d) || document::develop_changed_since_stored(d);
}

app::OpenDocument* document_by_id(app::App& app, std::uint64_t id) {
  for (std::size_t i = 0; i < app.tab_count(); ++i)
    if (app::OpenDocument* d = app.document_at(i); d && d->doc.id == id) return d;
  return nullptr;
}

// Less than the give-way time since the last interaction, or a clock that went backwards.
bool interacted_lately(const app::App& app, double t) {
  const double since = t - app.last_interaction;
  return since < GIVE_WAY_SECONDS;
}

void collect(app::App& app, app::Ui& ui) {
  Writer& w = app.recovery_writer;
  if (!w.slot) return;
  // A large document's copy takes long enough to be felt: it gives way to a user at work.
  if (w.slot->large && w.slot->job && interacted_lately(app, ui.time))
    w.slot->job->request_cancel();
  auto got = w.slot->result.try_recv();
  if (got.status == chan::Status::Empty) return;
  Slot done = std::move(*w.slot);
  w.slot.reset();
  if (got.status == chan::Status::Disconnected) return;
  app::OpenDocument* d = document_by_id(app, done.doc_id);
  if (!*got.value) {
    if (done.job && done.job->is_cancelled()) {
      w.started_at = -std::numeric_limits<double>::infinity();
      return;
    }
    hooks::log(fmt::format("recovery copy failed: {}", got.value->error()));
    w.failed.emplace_back(done.doc_id, done.revision);
    // What the failed write left at the path is no longer what the record describes.
    if (d) d->recovery_reuse.reset();
    return;
  }
  if (!d) {
    remove_file(done.path);
    return;
  }
  // Saved meanwhile: the copy is not needed any more.
  if (done.revision == d->doc.saved_serial || d->doc.saved_serial == revision_of(d->doc)) {
    d->doc.recovery_path.reset();
    d->recovery_reuse.reset();
    remove_file(done.path);
  } else {
    d->doc.recovery_path = done.path;
    d->recovery_reuse = std::move(**got.value);
    set_copied(w, done.doc_id, done.revision);
  }
}

// Whether a raw layer of the document still waits for its develop result: a copy now would hold
// pixels of settings the user has already left.
bool raw_stale(const app::App& app, const document::Document& doc) {
  return app.hooks.raw_outstanding &&
         document::raw_layers_stale(doc.content, app.hooks.raw_outstanding);
}

// How long a document is still being changed: a raw layer whose develop has not come yet, in
// any tab (a copy now would hold pixels of settings already left, and one of a tab left before
// its develop came would keep them, its develop record saying otherwise), or, on the active
// document, a gesture in progress.
std::optional<double> still_changing_ms(const app::App& app, const app::Ui& ui,
                                        const app::OpenDocument& d) {
  if (raw_stale(app, d.doc)) return POLL_MS;
  if (!app.active || &d != &*app.active) return std::nullopt;
  if (app.stroke_in_progress || app.pen_drag || app.layer_drag || ui.pointer_held) return POLL_MS;
  return std::nullopt;
}

// Rested: the document's revision has not moved, and the user has not interacted, for the idle
// time (a clock that went backwards counts as no rest). None once rested, else the wait.
std::optional<double> copy_rest_ms(const app::App& app, const app::Ui& ui, const Writer& w,
                                   const app::OpenDocument& d) {
  const std::uint64_t id = d.doc.id;
  const auto seen = std::find_if(w.seen.begin(), w.seen.end(),
                                 [id](const auto& s) { return std::get<0>(s) == id; });
  const bool large = large_document(d.doc.content.width, d.doc.content.height);
  const double idle = large ? LARGE_IDLE_SECONDS : IDLE_SECONDS, t = ui.time;
  const double rested = std::min(t - std::get<2>(*seen), t - app.last_interaction);
  if (rested >= idle) return std::nullopt;
  return (idle - std::max(rested, 0.0)) * 1000.0 + 100.0;
}

void start_due(app::App& app, app::Ui& ui) {
  Writer& w = app.recovery_writer;
  const std::uint32_t minutes = app.settings.autosave_minutes;
  const double t = ui.time;

  // Every document's revision is watched, so that its rest counts from its last change.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, double>> seen_now;
  seen_now.reserve(app.tab_count());
  for (std::size_t i = 0; i < app.tab_count(); ++i)
    if (const app::OpenDocument* d = app.document_at(i)) {
      const std::uint64_t id = d->doc.id, rev = revision_of(d->doc);
      const auto old = std::find_if(w.seen.begin(), w.seen.end(), [&](const auto& s) {
        return std::get<0>(s) == id && std::get<1>(s) == rev;
      });
      seen_now.emplace_back(id, rev, old != w.seen.end() ? std::get<2>(*old) : t);
    }
  w.seen = std::move(seen_now);
  // A document undone back to its saved state has nothing a crash would lose: its kept copy
  // would offer the undone work back after one. A copy being written is judged when it ends.
  for (std::size_t i = 0; i < app.tab_count(); ++i) {
    app::OpenDocument* d = app.document_at(i);
    if (!d || !d->doc.recovery_path || worth_a_copy(d->doc)) continue;
    if (w.slot && w.slot->doc_id == d->doc.id) continue;
    remove_file(*d->doc.recovery_path);
    d->doc.recovery_path.reset();
    d->recovery_reuse.reset();
    std::erase_if(w.copied, [id = d->doc.id](const auto& p) { return p.first == id; });
  }
  // Copies turned off make no new ones; the removal above still holds for one kept from before.
  if (minutes == 0 || app.operation || w.slot) return;

  // A document that waits for its own rest (a large one waits 20 s, a gesture or a develop on
  // the active one) lets the documents behind it go first: it must not hold back the copies of
  // all of them while the user works on.
  const double interval = minutes * 60.0, since = t - w.started_at;
  app::OpenDocument* candidate = nullptr;
  for (std::size_t i = 0; i < app.tab_count() && !candidate; ++i) {
    app::OpenDocument* d = app.document_at(i);
    if (!d || !worth_a_copy(d->doc)) continue;
    const std::uint64_t id = d->doc.id, rev = revision_of(d->doc);
    // A revision counts as copied only while its copy is still there: one removed because the
    // document was saved or back at its saved state leaves that revision without a copy, and an
    // undo or redo can bring it back as unsaved work.
    const bool has_copy = d->doc.recovery_path && contains(w.copied, id, rev);
    if (has_copy || contains(w.failed, id, rev)) continue;
    if (const auto wait = still_changing_ms(app, ui, *d)) {
      ui.repaint_after(*wait);
      continue;
    }
    if (interval > since) {
      ui.repaint_after((interval - since + 0.1) * 1000.0);
      return;
    }
    if (const auto wait = copy_rest_ms(app, ui, w, *d)) {
      ui.repaint_after(*wait);
      continue;
    }
    candidate = d;
  }
  if (!candidate) return;
  const document::Document& doc = candidate->doc;
  const std::uint64_t id = doc.id, rev = revision_of(doc);
  const bool large = large_document(doc.content.width, doc.content.height);

  const std::optional<fs::path> folder = w.folder ? w.folder() : std::nullopt;
  if (!folder || !make_folder(*folder)) return;
  own_marker(*folder);

  const double now =
      w.clock ? w.clock()
              : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
  const fs::path path = candidate->doc.recovery_path
                            ? *candidate->doc.recovery_path
                            : copy_path(*folder, id, now > 0 ? static_cast<std::uint64_t>(now) : 0);
  const bool sixteen = doc.psd_depth == document::PSD_DEPTH_UNSET
                           ? app.settings.psd_16bit
                           : doc.psd_depth == document::PSD_DEPTH_16;
  const std::string file = doc.file_path ? doc.file_path->string() : std::string();
  CopyRecord record{copy_content(*candidate),   job::make_job(), path,
                    side_text(doc.title, file), sixteen,         std::nullopt};
  // The record describes the file at the document's own copy path only.
  if (candidate->recovery_reuse && doc.recovery_path && *doc.recovery_path == path)
    record.reuse = candidate->recovery_reuse;
  const job::JobPtr job = record.job;
  const Spawner spawn = w.spawn ? w.spawn : Spawner(app::spawn_named);
  w.slot = Slot{start_copy(std::move(record), spawn), path, job, id, rev, large};
  w.started_at = t;
  ui.repaint_after(POLL_MS);
}

}  // namespace

document::DocumentContent copy_content(const app::OpenDocument& d) {
  document::DocumentContent c = d.doc.content;
  // The sessions show their live previews in the document's own layers; what they saved when
  // they began is the user's work.
  const document::DocumentSnapshot* saved = nullptr;
  if (d.filter)
    saved = &d.filter->snapshot;
  else if (d.transform)
    saved = &d.transform->snapshot;
  else if (d.liquify)
    saved = &d.liquify->snapshot;
  else if (d.gradient && d.gradient->snapshot)
    saved = &*d.gradient->snapshot;  // a laid gradient is rendered into the layer as well
  if (saved) c.layers = saved->image.layers;
  return c;
}

void step(app::App& app, app::Ui& ui) {
  collect(app, ui);
  start_due(app, ui);
}

void clean_up_at_exit(app::App& app) {
  Writer& w = app.recovery_writer;
  if (w.slot) {
    // Nobody waits for this copy any more: cancelled first, it stops at its writer's next poll
    // instead of being written whole while the window has already gone.
    if (w.slot->job) w.slot->job->request_cancel();
    // The writer answers exactly once, or its channel closes when its thread is gone.
    while (w.slot->result.try_recv().status == chan::Status::Empty)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    remove_file(w.slot->path);
    w.slot.reset();
  }
  for (std::size_t i = 0; i < app.tab_count(); ++i)
    if (const app::OpenDocument* d = app.document_at(i); d && d->doc.recovery_path)
      remove_file(*d->doc.recovery_path);
  if (const auto folder = w.folder ? w.folder() : std::nullopt) remove_own_marker(*folder);
}

PromptNames prompt_names(const std::vector<RecoveryOffer>& offers, std::string_view untitled) {
  PromptNames out;
  for (const auto& o : offers) {
    if (out.names.size() == 8) {
      ++out.more;
      continue;
    }
    out.names.push_back(o.name.empty() ? std::string(untitled) : o.name);
  }
  return out;
}

}  // namespace recovery
