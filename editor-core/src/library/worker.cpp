#include "library/worker.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "hooks.hpp"
#include "library/sidecars.hpp"

namespace library {

using namespace catalog;

namespace {

constexpr std::string_view RATING_SQL = "UPDATE photos SET rating = ?2 WHERE path = ?1";
constexpr std::string_view LABEL_SQL = "UPDATE photos SET label = ?2 WHERE path = ?1";
constexpr std::string_view FORGET_SQL = "DELETE FROM photos WHERE path = ?1";

std::uint64_t non_negative(std::int64_t v) {
  return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

// Runs `body` on the open catalogue with its lock held; Closed when none is open.
template <class T, class F>
Result<T> with_catalog(F&& body) {
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return std::unexpected(CatalogError::closed());
  return body(locked, *locked.catalog());
}

// One transaction over the paths: `each` runs the request's statements for one path; the first
// failure skips the rest and rolls back. REVISION moves only after a successful commit.
template <class Each>
Result<void> per_path(const std::vector<std::string>& paths, Each&& each) {
  auto done = with_catalog<void>([&](const Locked& locked, Catalog& c) -> Result<void> {
    if (auto b = begin(locked, c); !b) return b;
    for (const std::string& p : paths) {
      if (auto r = each(locked, c, p); !r) {
        rollback(locked, c);
        return std::unexpected(r.error());
      }
    }
    return commit(locked, c);
  });
  if (done) bump_revision();
  return done;
}

std::vector<std::string> paths_of(const std::vector<SelectedPhoto>& photos) {
  std::vector<std::string> out;
  out.reserve(photos.size());
  for (const SelectedPhoto& p : photos) out.push_back(p.path);
  return out;
}

}  // namespace

Result<void> read_list_rows(const Locked& locked, Catalog& c, ListedRows& out) {
  out.cells.clear();
  out.text.clear();
  auto stmt = Statement::prepare(locked, c, LIST_SQL);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    for (int col = 0; col < LIST_COLUMNS; ++col) {
      ListedRows::Cell cell;
      cell.type = static_cast<std::uint8_t>(stmt->type(col));
      if (cell.type == SQLITE_INTEGER) {
        cell.value = stmt->integer(col).value_or(0);
      } else if (cell.type == SQLITE_TEXT) {
        const std::string_view t = stmt->text_view(col);
        cell.value = static_cast<std::int64_t>(out.text.size());
        cell.size = static_cast<std::uint32_t>(t.size());
        out.text.append(t);
      }
      out.cells.push_back(cell);
    }
  }
  return {};
}

namespace {

// One row's cells, checked as the list's columns want them.
struct RowReader {
  const ListedRows& rows;
  std::size_t first = 0;

  Result<std::int64_t> integer(int col) const {
    const ListedRows::Cell& cell = rows.cells[first + static_cast<std::size_t>(col)];
    if (cell.type != SQLITE_INTEGER)
      return std::unexpected(catalog::column_type_error(col, "an integer"));
    return cell.value;
  }
  Result<std::string> text(int col) const {
    const ListedRows::Cell& cell = rows.cells[first + static_cast<std::size_t>(col)];
    if (cell.type != SQLITE_TEXT) return std::unexpected(catalog::column_type_error(col, "text"));
    return rows.text.substr(static_cast<std::size_t>(cell.value), cell.size);
  }
};

Result<LibraryEntry> entry_from_row(const RowReader& row) {
  LibraryEntry e;
  auto id = row.integer(0);
  if (!id) return std::unexpected(id.error());
  e.id = *id;
  auto path = row.text(1);
  if (!path) return std::unexpected(path.error());
  e.path = std::move(*path);
  auto fingerprint = row.text(2);
  if (!fingerprint) return std::unexpected(fingerprint.error());
  e.fingerprint = std::move(*fingerprint);
  auto offline = row.integer(3);
  if (!offline) return std::unexpected(offline.error());
  e.offline = *offline != 0;
  auto added = row.integer(4);
  if (!added) return std::unexpected(added.error());
  e.added = non_negative(*added);
  auto opened = row.integer(5);
  if (!opened) return std::unexpected(opened.error());
  e.opened = non_negative(*opened);
  auto rating = row.integer(6);
  if (!rating) return std::unexpected(rating.error());
  e.rating = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*rating, 0, 5));
  auto label = row.text(7);
  if (!label) return std::unexpected(label.error());
  e.label = std::move(*label);
  auto develop = row.integer(8);
  if (!develop) return std::unexpected(develop.error());
  e.has_develop = *develop != 0;
  auto thumb_at = row.integer(9);
  if (!thumb_at) return std::unexpected(thumb_at.error());
  e.thumb_at = non_negative(*thumb_at);
  return e;
}

}  // namespace

Result<std::vector<LibraryEntry>> entries_from_rows(const ListedRows& rows) {
  std::vector<LibraryEntry> out;
  out.reserve(rows.cells.size() / LIST_COLUMNS);
  for (std::size_t first = 0; first + LIST_COLUMNS <= rows.cells.size(); first += LIST_COLUMNS) {
    auto entry = entry_from_row(RowReader{rows, first});
    if (!entry) return std::unexpected(entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::vector<LibraryEntry>> list_entries(const Locked& locked, Catalog& c) {
  ListedRows rows;
  if (auto r = read_list_rows(locked, c, rows); !r) return std::unexpected(r.error());
  return entries_from_rows(rows);
}

Result<std::vector<LibraryEntry>> list_entries() {
  // The rows are converted after the lock is given back: the upkeep and thumbnail threads wait
  // on it. Each thread keeps its row buffers for its next list.
  thread_local ListedRows rows;
  if (auto r = with_catalog<void>(
          [](const Locked& locked, Catalog& c) { return read_list_rows(locked, c, rows); });
      !r)
    return std::unexpected(r.error());
  return entries_from_rows(rows);
}

Result<void> store_marks(const SetMarksRequest& request) {
  const std::optional<std::uint8_t> rating =
      request.set_rating ? std::optional<std::uint8_t>(std::min<std::uint8_t>(request.rating, 5))
                         : std::nullopt;
  const std::vector<std::string> paths = paths_of(request.photos);
  const auto each = [&](const Locked& locked, Catalog& c, const std::string& path) -> Result<void> {
    if (rating)
      if (auto r = execute(locked, c, RATING_SQL, {std::string_view(path), std::int64_t{*rating}});
          !r)
        return std::unexpected(r.error());
    if (request.label)
      if (auto r = execute(locked, c, LABEL_SQL,
                           {std::string_view(path), std::string_view(*request.label)});
          !r)
        return std::unexpected(r.error());
    return {};
  };
  for (int attempt = 1;; ++attempt) {
    auto done = per_path(paths, each);
    if (done || !done.error().busy() || attempt >= MARKS_ATTEMPTS) return done;
    // Another program is writing the catalogue (a sync tool, a second copy of this one). Its
    // write usually ends soon; the lock is not held meanwhile, so lists and thumbnails go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(catalog::BUSY_TIMEOUT_MS));
  }
}

void write_marks_sidecar(const MarksSidecar& m) {
  // A sidecar that cannot be written does not undo the catalogue's marks: the photo's file may
  // sit on a read-only card while the catalogue is what the library shows.
  (void)library::write_sidecar_marks(m.photo.path, m.photo.fingerprint, m.set_rating, m.rating,
                                     m.label);
}

std::vector<MarksSidecar> marks_sidecars(const SetMarksRequest& request) {
  std::vector<MarksSidecar> out;
  out.reserve(request.photos.size());
  for (const SelectedPhoto& p : request.photos)
    out.push_back({p, request.label, request.set_rating, request.rating});
  return out;
}

Result<void> set_marks(const SetMarksRequest& request) {
  auto stored = store_marks(request);
  if (!stored) return stored;
  for (const MarksSidecar& m : marks_sidecars(request)) write_marks_sidecar(m);
  return stored;
}

Result<void> forget(const ForgetRequest& request) {
  return per_path(paths_of(request.photos),
                  [](const Locked& locked, Catalog& c, const std::string& path) -> Result<void> {
                    if (auto r = execute(locked, c, FORGET_SQL, {std::string_view(path)}); !r)
                      return std::unexpected(r.error());
                    return {};
                  });
}

namespace {

// Sidecars waiting to take marks the catalogue already holds, oldest first: a later request for
// the same photo is written after an earlier one, so the last marks win in the sidecar too.
struct PendingSidecars {
  std::deque<MarksSidecar> queue;
  LibraryProgress* progress = nullptr;

  void add(std::vector<MarksSidecar> more) {
    if (progress) progress->total.fetch_add(more.size(), std::memory_order_relaxed);
    for (MarksSidecar& m : more) queue.push_back(std::move(m));
  }
  void write_some(std::size_t n) {
    for (; n > 0 && !queue.empty(); --n) {
      write_marks_sidecar(queue.front());
      queue.pop_front();
      if (progress) progress->done.fetch_add(1, std::memory_order_relaxed);
    }
    if (queue.empty() && progress) progress->set(0, 0);
  }
};

}  // namespace

void chores_worker(chan::Receiver<LibraryRequest> requests, chan::Sender<LibraryReply> replies,
                   std::function<void()> repaint, std::shared_ptr<LibraryProgress> sidecars) {
  PendingSidecars pending;
  pending.progress = sidecars.get();
  for (;;) {
    std::optional<LibraryRequest> request;
    if (pending.queue.empty()) {
      request = requests.recv();
      if (!request) return;
    } else {
      // Requests go first; sidecars are written in small runs while none waits, so that a list
      // asked for after a large rating is not held up behind thousands of files.
      chan::Received<LibraryRequest> r = requests.try_recv();
      if (r.status == chan::Status::Message) {
        request = std::move(r.value);
      } else {
        // The browser gone, the marks it set still reach their sidecars.
        pending.write_some(r.status == chan::Status::Disconnected ? pending.queue.size()
                                                                  : SIDECAR_RUN);
        if (repaint) repaint();
        continue;
      }
    }
    if (std::holds_alternative<ListRequest>(*request)) {
      // The reply goes out after the lock is released (list_entries holds it only inside).
      auto list = list_entries();
      if (!list) {
        hooks::log("catalog not read: " + list.error().debug());
      } else if (!replies.send(EntriesReply{std::move(*list)})) {
        pending.write_some(pending.queue.size());
        return;
      }
    } else if (const auto* marks = std::get_if<SetMarksRequest>(&*request)) {
      if (auto r = store_marks(*marks); !r) {
        // Nothing reaches the sidecars either, so that they never disagree with the catalogue;
        // the browser says so and shows the marks as stored.
        hooks::log("marks not kept: " + r.error().debug());
        (void)replies.send(MarksNotKeptReply{r.error().busy()});
      } else {
        pending.add(marks_sidecars(*marks));
      }
    } else if (const auto* gone = std::get_if<ForgetRequest>(&*request)) {
      if (auto r = forget(*gone); !r) hooks::log("photos not taken out: " + r.error().debug());
    }
    if (repaint) repaint();
  }
}

}  // namespace library
