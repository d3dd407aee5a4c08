/*
 * Keeps the rows of the photos table in step with the files on disk, with a fingerprint deciding
 * whether a file still has the contents a row describes. Registration finds or makes the row, and
 * lets a sidecar fill it when the contents are new to that row. Develop settings are stored as
 * text in the row, while the row's own rating and label columns override whatever a document
 * carries. Errors from the database are handed up at once, so a function that writes more than
 * once relies on a surrounding transaction to undo the earlier writes.
 */
#include "catalog/statements.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "catalog/fingerprint.hpp"
#include "develop/text.hpp"
#include "io/sidecar.hpp"

namespace catalog {

namespace fs = std::filesystem;

namespace {

// Brings a stored rating into 0 to 5 before it is narrowed to eight bits; without this, 300 would
// wrap to 44 instead of becoming 5.
std::int64_t clamp_rating(std::int64_t r) {
  return std::clamp<std::int64_t>(r, 0, 5);
}

// Times before 1970 become 0, since a negative value cast to unsigned would turn into a huge one.
std::uint64_t unsigned_seconds(std::int64_t t) {
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

// stat follows symbolic links, so a link counts as present while its target exists. A failure of
// any kind reads as absent.
bool metadata_readable(const std::string& path_text) {
  struct stat st {};
  return ::stat(path_text.c_str(), &st) == 0;
}

}  // namespace

// A path ending in a slash has no last component and gives an empty string.
std::string file_name_text(const fs::path& path) {
  return path.has_filename() ? path_text(path.filename()) : std::string();
}

// Tries the row of the path, then the rows of the fingerprint, then an insert. It opens no
// transaction itself: a reset or insert can be followed by two more updates in adopt_sidecar, so
// the caller needs one around the call to keep them together.
Result<std::int64_t> register_photo(const Locked& locked, Catalog& c, const fs::path& path,
                                    std::string_view fingerprint, std::int64_t now) {
  const std::string p = path_key(path);
  std::optional<std::pair<std::int64_t, std::string>> known;
  {
    // The enclosing block finalises this SELECT before the writes below; it is stepped once only
    // and would otherwise remain an open read on the table.
    auto st =
        Statement::prepare(locked, c, "SELECT id, fingerprint FROM photos WHERE path = ?1", {p});
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto id = st->integer(0);
      if (!id) return std::unexpected(id.error());
      auto f = st->text(1);
      if (!f) return std::unexpected(f.error());
      known.emplace(*id, std::move(*f));
    }
  }
  // Same path and same contents: only the opened time and the offline flag change, so rating,
  // label, settings and thumbnail survive.
  if (known && known->second == fingerprint) {
    auto r = execute(locked, c, "UPDATE photos SET opened = ?2, offline = 0 WHERE id = ?1",
                     {known->first, now});
    if (!r) return std::unexpected(r.error());
    return known->first;
  }
  if (known) {
    // Other contents under the same name: the row starts over, then takes a matching sidecar.
    auto r = execute(locked, c,
                     "UPDATE photos SET fingerprint = ?2, opened = ?3, added = ?3, offline = 0, "
                     "rating = 0, label = '', develop = NULL, thumb = NULL, thumb_w = 0, "
                     "thumb_h = 0, thumb_at = 0 WHERE id = ?1",
                     {known->first, fingerprint, now});
    if (!r) return std::unexpected(r.error());
    // The new fingerprint is passed on, so a sidecar still describing the previous contents is
    // ignored and the row stays reset.
    if (auto a = adopt_sidecar(locked, c, known->first, path, fingerprint, now); !a)
      return std::unexpected(a.error());
    return known->first;
  }
  // From here on no row has this path, so moving a row to it cannot produce a second one. The
  // matches are read in full first, so that no SELECT is running while rows are updated.
  std::vector<IdText> same;
  {
    auto st = Statement::prepare(locked, c, "SELECT id, path FROM photos WHERE fingerprint = ?1",
                                 {fingerprint});
    if (!st) return std::unexpected(st.error());
    auto rows = read_id_text_rows(*st);
    if (!rows) return std::unexpected(rows.error());
    same = std::move(*rows);
  }
  for (const IdText& row : same) {
    // A copy whose own file is still there is another photo.
    if (metadata_readable(row.text)) continue;
    // The moved photo keeps its id and all its settings. If row 7 says /a/x.jpg, that file is gone
    // and the same contents turn up as /b/x.jpg, row 7 now says /b/x.jpg.
    auto r =
        execute(locked, c, "UPDATE photos SET path = ?2, opened = ?3, offline = 0 WHERE id = ?1",
                {row.id, p, now});
    if (!r) return std::unexpected(r.error());
    return row.id;
  }
  auto r = execute(locked, c,
                   "INSERT INTO photos (path, fingerprint, added, opened) VALUES (?1, ?2, ?3, ?3)",
                   {p, fingerprint, now});
  if (!r) return std::unexpected(r.error());
  // This is the id of the insert above, because the held lock keeps other threads from inserting
  // on the same connection in between.
  const std::int64_t id = c.last_insert_id(locked);
  if (auto a = adopt_sidecar(locked, c, id, path, fingerprint, now); !a)
    return std::unexpected(a.error());
  return id;
}

Result<void> adopt_sidecar(const Locked& locked, Catalog& c, std::int64_t id, const fs::path& path,
                           std::string_view fingerprint, std::int64_t now) {
  const auto doc = develop_text::read_sidecar(path);
  if (!doc || doc->fingerprint != fingerprint) return {};
  // Without settings in the sidecar the develop column is left alone; after an insert or a reset
  // by register_photo it is NULL. With settings, the text is written anew under the photo's
  // current file name and the given time.
  if (doc->has_develop) {
    const std::string text =
        develop_text::write_document(*doc, file_name_text(path), unsigned_seconds(now));
    auto r = execute(locked, c, "UPDATE photos SET develop = ?2 WHERE id = ?1", {id, text});
    if (!r) return std::unexpected(r.error());
  }
  auto r = execute(
      locked, c, "UPDATE photos SET rating = ?2, label = ?3 WHERE id = ?1",
      {id, static_cast<std::int64_t>(std::min<int>(doc->rating, 5)), std::string_view(doc->label)});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, io::FileError> update_sidecar(const fs::path& path,
                                                  develop::DevelopDocument doc) {
  return develop_text::store_develop(path, std::move(doc));
}

// Opens its own transaction, so it must not be called inside one: SQLite refuses a BEGIN within a
// transaction. Reading the marks and writing the text happen in the same transaction, so the text
// carries the rating and label the row has at that moment.
Result<bool> store_develop(const Locked& locked, Catalog& c, const fs::path& path,
                           const develop::DevelopDocument& doc, std::int64_t now) {
  const std::string name = file_name_text(path);
  const std::string p = path_key(path);
  auto r = in_transaction<bool>(locked, c, [&](const Locked& locked, Catalog& c) -> Result<bool> {
    std::optional<std::pair<std::int64_t, std::string>> marks;
    {
      auto st =
          Statement::prepare(locked, c, "SELECT rating, label FROM photos WHERE path = ?1", {p});
      if (!st) return std::unexpected(st.error());
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (*row) {
        auto rating = st->integer(0);
        if (!rating) return std::unexpected(rating.error());
        auto label = st->text(1);
        if (!label) return std::unexpected(label.error());
        marks.emplace(*rating, std::move(*label));
      }
    }
    if (!marks) return false;  // settings are kept only for photos the catalogue lists
    // The caller's document stays untouched; the rating and label it came with are replaced by the
    // row's.
    develop::DevelopDocument copy = doc;
    copy.rating = static_cast<std::uint8_t>(clamp_rating(marks->first));
    copy.label = std::move(marks->second);
    const std::string text = develop_text::write_document(copy, name, unsigned_seconds(now));
    auto u = execute(locked, c, "UPDATE photos SET develop = ?2 WHERE path = ?1", {p, text});
    if (!u) return std::unexpected(u.error());
    return true;
  });
  // This tests for an error, not for the bool inside: a false from the body has been committed as
  // a success and still reaches the bump. A failure leaves before it.
  if (!r) return std::unexpected(r.error());
  bump_revision();
  return *r;
}

// Considers one row only, the most recently opened that has settings. If its text is unusable the
// result is empty, even when an older copy has good settings.
Result<std::optional<develop::DevelopDocument>> develop_by_fingerprint(
    const Locked& locked, Catalog& c, std::string_view fingerprint) {
  auto st = Statement::prepare(locked, c,
                               "SELECT develop, rating, label FROM photos WHERE fingerprint = ?1 "
                               "AND develop IS NOT NULL ORDER BY opened DESC LIMIT 1",
                               {fingerprint});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<develop::DevelopDocument>{};
  auto text = st->text(0);
  if (!text) return std::unexpected(text.error());
  auto rating = st->integer(1);
  if (!rating) return std::unexpected(rating.error());
  auto label = st->text(2);
  if (!label) return std::unexpected(label.error());
  auto doc = develop_text::parse(*text);
  if (!doc || !doc->has_develop || doc->fingerprint != fingerprint)
    return std::optional<develop::DevelopDocument>{};
  // The columns win over the values in the text, since a rating or label may have changed after
  // the text was written.
  doc->rating = static_cast<std::uint8_t>(clamp_rating(*rating));
  doc->label = std::move(*label);
  return doc;
}

// Must not be called with the lock held: it takes the same non-recursive mutex. A matching hint is
// returned without consulting the database, so it need not be a listed photo.
std::optional<fs::path> path_by_fingerprint(std::string_view fingerprint,
                                            const std::optional<fs::path>& hint) {
  if (hint) {
    if (auto f = file_fingerprint(*hint); f && *f == fingerprint) return *hint;
  }
  std::vector<std::string> candidates;
  {
    // The paths are copied out and the lock ends with this block, so hashing candidate files does
    // not hold up other threads. A failed query leaves the list empty and ends as not found.
    const Locked locked = lock();
    if (locked.catalog()) {
      auto st = Statement::prepare(
          locked, *locked.catalog(),
          "SELECT path FROM photos WHERE fingerprint = ?1 ORDER BY opened DESC, id DESC",
          {fingerprint});
      if (st) {
        if (auto rows = read_text_rows(*st)) candidates = std::move(*rows);
      }
    }
  }
  for (const std::string& candidate : candidates) {
    if (auto f = file_fingerprint(candidate); f && *f == fingerprint) return fs::path(candidate);
  }
  return std::nullopt;
}

Result<std::int64_t> store_thumbnail(const Locked& locked, Catalog& c, const fs::path& path,
                                     std::span<const std::uint8_t> jpeg, std::int64_t width,
                                     std::int64_t height) {
  const std::int64_t now = now_seconds();
  const std::string p = path_key(path);
  // The thumb_at on the right is the old stamp. With 1000 stored, a second write at 1000 gives
  // 1001, a write at 1005 gives 1005, and a clock set back to 900 still gives 1001.
  auto r = execute(locked, c,
                   "UPDATE photos SET thumb = ?2, thumb_w = ?3, thumb_h = ?4, thumb_at = "
                   "MAX(?5, thumb_at + 1) WHERE path = ?1",
                   {p, Blob{jpeg}, width, height, now});
  if (!r) return std::unexpected(r.error());
  bump_revision();
  // The stamp is computed inside SQL, so it has to be read back. An UPDATE matching no row is no
  // error; that case shows here as an empty result and returns 0.
  auto st = Statement::prepare(locked, c, "SELECT thumb_at FROM photos WHERE path = ?1", {p});
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return 0;
  auto at = st->integer(0);
  if (!at) return std::unexpected(at.error());
  return std::max<std::int64_t>(*at, 0);
}

// The query must select the id first and the text second. A NULL text counts as a wrong type, and
// on an error the rows gathered so far are dropped.
Result<std::vector<IdText>> read_id_text_rows(Statement& st) {
  std::vector<IdText> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto id = st.integer(0);
    if (!id) return std::unexpected(id.error());
    auto text = st.text(1);
    if (!text) return std::unexpected(text.error());
    out.push_back({*id, std::move(*text)});
  }
}

// Reads all rows despite its name; the columns must come as id, path, fingerprint.
Result<std::vector<IdPathFingerprint>> read_id_path_fingerprint_row(Statement& st) {
  std::vector<IdPathFingerprint> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto id = st.integer(0);
    if (!id) return std::unexpected(id.error());
    auto path = st.text(1);
    if (!path) return std::unexpected(path.error());
    auto fp = st.text(2);
    if (!fp) return std::unexpected(fp.error());
    out.push_back({*id, std::move(*path), std::move(*fp)});
  }
}

// Expects the text in column 0; a query without matches gives an empty list, not an error.
Result<std::vector<std::string>> read_text_rows(Statement& st) {
  std::vector<std::string> out;
  for (;;) {
    auto row = st.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto text = st.text(0);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
}

}  // namespace catalog
