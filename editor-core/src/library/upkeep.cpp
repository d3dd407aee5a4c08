/*
 * Brings the catalogue's photo rows into line with what stat and fingerprints say about the files
 * on disk. The full check copies the rows under the lock, judges each file with the lock free,
 * then locks again and writes all verdicts in one transaction; the offline re-check has the same
 * shape. Rows may change between the two locks, so each update or delete matches the id together
 * with the path read earlier. The catalogue revision is bumped only after a transaction succeeds,
 * while the lock is still held.
 */
#include "library/upkeep.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "catalog/fingerprint.hpp"
#include "catalog/statements.hpp"
#include "hooks.hpp"
#include "notation.hpp"

namespace library {

namespace fs = std::filesystem;

namespace {

// Unknown is kept apart from Gone because only Gone may lead towards a deleted row; status_of
// turns an Unknown file into Unreachable.
enum class Presence { There, Gone, Unknown };

// Only "no such entry" and "not a folder on the way" say that a file is gone; anything else (a
// permission, a stale mount, an I/O error) may pass, and no row is deleted for it.
Presence presence_of(const fs::path& p) {
  struct stat st {};
  // stat follows symbolic links, so a link whose target is missing counts as Gone. Folders pass
  // too, which status_of relies on for volume roots and parents.
  if (::stat(p.c_str(), &st) == 0) return Presence::There;
  return errno == ENOENT || errno == ENOTDIR ? Presence::Gone : Presence::Unknown;
}

// Rules out the harmless explanations first: Missing, which gets the row deleted, is reached only
// when the file is gone while its volume root and its folder are both there, and the folder holds
// no match for the fingerprint.
CheckStatus status_of(const catalog::IdPathFingerprint& row, std::set<std::string>& known) {
  using K = CheckStatus::Kind;
  const fs::path path(row.path);
  const Presence file = presence_of(path);
  if (file == Presence::There) return {K::Found, {}};
  if (file == Presence::Unknown) return {K::Unreachable, {}};
  if (presence_of(volume_root(path)) != Presence::There) return {K::Unreachable, {}};
  // A mount point can remain as an empty folder after unmounting and pass the root test, so the
  // parent folder must exist as well. A folder that was deleted or renamed therefore marks its
  // photos offline and keeps their rows.
  if (!path.has_parent_path() || path.parent_path() == path ||
      presence_of(path.parent_path()) != Presence::There)
    return {K::Unreachable, {}};
  auto found = catalog::find_in_folder(path.parent_path(), row.fingerprint, known);
  if (!found) return {K::Missing, {}};
  // No second row may claim the same file.
  known.insert(catalog::path_key(*found));
  return {K::Moved, std::move(*found)};
}

}  // namespace

// Works on the text of the path alone. "/run/media/user/CARD/x.jpg" has five parts and a count of
// 4, giving "/run/media/user/CARD".
fs::path volume_root(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& part : path.relative_path()) {
    // A trailing separator yields an empty last part; counting it would make "/mnt/nas/" look like
    // something inside the volume.
    if (part.empty()) continue;
    parts.push_back(part.native());
  }
  const auto is = [&](std::size_t i, std::string_view name) {
    return i < parts.size() && notation::valid_utf8(parts[i]) && parts[i] == name;
  };
  std::size_t count = 0;
  if (is(0, "mnt"))
    count = 2;
  else if (is(0, "media"))
    count = 3;
  else if (is(0, "run") && is(1, "media"))
    count = 4;
  else if (is(0, "Volumes"))
    count = 2;
  // The path must go deeper than the volume itself: "/mnt/a.jpg" has two parts for a count of 2,
  // so it gives "/".
  if (count == 0 || parts.size() <= count) return "/";
  fs::path root = "/";
  for (std::size_t i = 0; i < count; ++i) root /= parts[i];
  return root;
}

std::optional<CheckCounts> check_catalog() {
  std::vector<catalog::IdPathFingerprint> rows;
  {
    const catalog::Locked locked = catalog::lock();
    if (!locked.catalog()) return std::nullopt;
    auto st = catalog::Statement::prepare(locked, *locked.catalog(),
                                          "SELECT id, path, fingerprint FROM photos");
    if (!st) return std::nullopt;
    auto read = catalog::read_id_path_fingerprint_row(*st);
    if (!read) return std::nullopt;
    rows = std::move(*read);
  }
  // Filled with every row's path before the first search, so that files belonging to rows later in
  // the list are known too. status_of adds each match, which makes the outcome depend on row
  // order.
  std::set<std::string> known;
  for (const auto& row : rows) known.insert(row.path);
  std::vector<CheckStatus> statuses;
  statuses.reserve(rows.size());
  for (const auto& row : rows) statuses.push_back(status_of(row, known));

  CheckCounts counts;
  {
    const catalog::Locked locked = catalog::lock();
    if (!locked.catalog()) return std::nullopt;
    auto r = catalog::in_transaction<bool>(
        locked, *locked.catalog(),
        [&](const catalog::Locked& locked, catalog::Catalog& c) -> catalog::Result<bool> {
          using K = CheckStatus::Kind;
          // statuses runs parallel to rows, so index i must mean the same photo in both.
          for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::int64_t id = rows[i].id;
            const std::string_view path = rows[i].path;
            // Starts as a success, so a Moved row that needs no update passes the error check
            // below.
            catalog::Result<std::int64_t> done = 0;
            switch (statuses[i].kind) {
              case K::Found:
                done = catalog::execute(locked, c,
                                        "UPDATE photos SET offline = 0 WHERE id = ?1 AND path = ?2",
                                        {id, path});
                ++counts.found;
                break;
              case K::Unreachable:
                done = catalog::execute(locked, c,
                                        "UPDATE photos SET offline = 1 WHERE id = ?1 AND path = ?2",
                                        {id, path});
                ++counts.offline;
                break;
              case K::Missing:
                done = catalog::execute(locked, c, "DELETE FROM photos WHERE id = ?1 AND path = ?2",
                                        {id, path});
                ++counts.deleted;
                break;
              case K::Moved: {
                const std::string to = catalog::path_key(statuses[i].moved_to);
                auto st = catalog::Statement::prepare(
                    locked, c, "SELECT id FROM photos WHERE path = ?1", {to});
                if (!st) return std::unexpected(st.error());
                auto taken = st->step();
                if (!taken) return std::unexpected(taken.error());
                // Another row may have gained this path while the lock was free. The update is
                // then skipped, so two rows never name one file, and the photo still counts as
                // found.
                if (!*taken)
                  done = catalog::execute(
                      locked, c,
                      "UPDATE photos SET path = ?3, offline = 0 WHERE id = ?1 AND path = ?2",
                      {id, path, to});
                ++counts.found;
                break;
              }
            }
            // One failed statement ends the whole check: the caller gets nothing, and neither the
            // revision bump nor the log line is reached.
            if (!done) return std::unexpected(done.error());
          }
          return true;
        });
    if (!r) return std::nullopt;
    catalog::bump_revision();
  }
  hooks::log(fmt::format("catalog: {} found, {} offline, {} deleted", counts.found, counts.offline,
                         counts.deleted));
  return counts;
}

void register_opened(const fs::path& path) {
  const std::string shown = catalog::path_text(path);
  // Fingerprinting reads the file, so it comes before the lock is taken.
  auto fingerprint = catalog::file_fingerprint(path);
  if (!fingerprint) {
    hooks::log(fmt::format("catalog: {} not added: {}", shown, fingerprint.error().message));
    return;
  }
  // Carries the error out of the locked block, so that logging happens after the lock is released.
  std::optional<catalog::CatalogError> failed;
  {
    const catalog::Locked locked = catalog::lock();
    if (!locked.catalog()) return;
    auto r = catalog::in_transaction<std::int64_t>(
        locked, *locked.catalog(), [&](const catalog::Locked& locked, catalog::Catalog& c) {
          return catalog::register_photo(locked, c, path, *fingerprint, catalog::now_seconds());
        });
    if (r)
      catalog::bump_revision();
    else
      failed = std::move(r.error());
  }
  if (failed) hooks::log(fmt::format("catalog: {} not added: {}", shown, failed->debug()));
}

void recheck_offline() {
  std::vector<catalog::IdText> offline;
  {
    const catalog::Locked locked = catalog::lock();
    if (!locked.catalog()) return;
    auto st = catalog::Statement::prepare(locked, *locked.catalog(),
                                          "SELECT id, path FROM photos WHERE offline != 0");
    if (!st) return;
    auto rows = catalog::read_id_text_rows(*st);
    if (!rows) return;
    offline = std::move(*rows);
  }
  // The files are looked at without the lock: a slow or hung mount must not hold up the list.
  std::vector<catalog::IdText> back;
  // Files that are Gone or Unknown simply stay offline; this pass deletes nothing.
  for (auto& row : offline)
    if (presence_of(row.text) == Presence::There) back.push_back(std::move(row));
  // With nothing back, the second lock, the transaction and the revision bump are all spared.
  if (back.empty()) return;
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return;
  auto r = catalog::in_transaction<bool>(
      locked, *locked.catalog(),
      [&](const catalog::Locked& locked, catalog::Catalog& c) -> catalog::Result<bool> {
        for (const auto& row : back) {
          // Guarded by the path read too: the row may have moved while the lock was free.
          auto u = catalog::execute(locked, c,
                                    "UPDATE photos SET offline = 0 WHERE id = ?1 AND path = ?2",
                                    {row.id, std::string_view(row.text)});
          if (!u) return std::unexpected(u.error());
        }
        return true;
      });
  if (r) catalog::bump_revision();
}

}  // namespace library
