#include "catalog/db.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "hooks.hpp"
#include "notation.hpp"

namespace catalog {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> REVISION{0};

namespace {

// The process-wide catalogue, reached only through `lock()`.
struct Shared {
  std::mutex lock;
  std::optional<Catalog> catalog;
};
Shared CATALOG;

CatalogError db_error(sqlite3* db, int rc) {
  CatalogError e;
  e.kind = CatalogError::Kind::Db;
  e.code = db ? sqlite3_extended_errcode(db) : rc;
  // A failure of a step reports through the connection; one that never reached it (an open that
  // could not allocate) only through its code.
  if (e.code == SQLITE_OK) e.code = rc;
  e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return e;
}

// The part of the schema statement that makes the first version.
constexpr std::string_view SCHEMA_V1 =
    "BEGIN;"
    "CREATE TABLE IF NOT EXISTS photos ("
    "id INTEGER PRIMARY KEY,"
    "path TEXT NOT NULL UNIQUE,"
    "fingerprint TEXT NOT NULL,"
    "offline INTEGER NOT NULL DEFAULT 0,"
    "added INTEGER NOT NULL,"
    "opened INTEGER NOT NULL,"
    "rating INTEGER NOT NULL DEFAULT 0,"
    "label TEXT NOT NULL DEFAULT '',"
    "develop TEXT,"
    "thumb BLOB,"
    "thumb_w INTEGER NOT NULL DEFAULT 0,"
    "thumb_h INTEGER NOT NULL DEFAULT 0"
    ");"
    "CREATE INDEX IF NOT EXISTS photos_fingerprint ON photos(fingerprint);"
    "PRAGMA user_version = 1;"
    "COMMIT;";

// The library's list reads every row ordered by `opened`; without an index holding exactly its
// columns and expressions SQLite reads each row, thumbnail overflow pages and all, to reach
// `thumb_at` behind the blob (about 145 ms for 10,000 rows with 20 KB thumbnails, against 2 ms
// from this index).
constexpr std::string_view LIST_INDEX =
    "CREATE INDEX IF NOT EXISTS photos_list ON photos(opened, id, path, fingerprint, offline, "
    "added, rating, label, develop IS NOT NULL, CASE WHEN thumb IS NULL THEN 0 ELSE thumb_at END);";

}  // namespace

Locked lock() {
  return Locked(CATALOG.lock, CATALOG.catalog);
}

Result<void> Catalog::schema_step(std::string_view sql) {
  auto r = run(sql);
  if (!r) {
    r.error().schema = true;
    if (open_transaction()) (void)run("ROLLBACK");
  }
  return r;
}

bool CatalogError::busy() const {
  return kind == Kind::Db && ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED);
}

bool CatalogError::damaged() const {
  if (kind != Kind::Db) return false;
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return true;
    // These say nothing about the file's contents: another process holds it, the folder or
    // file is read-only, the disk failed or is full, memory ran out.
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_AUTH:
    case SQLITE_INTERRUPT:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
      return false;
    default:
      return schema;
  }
}

std::string CatalogError::debug() const {
  if (kind == Kind::Closed) return "Closed";
  return fmt::format("Db({})", message);
}

Catalog& Catalog::operator=(Catalog&& o) noexcept {
  if (this != &o) {
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Catalog::~Catalog() {
  if (db_) sqlite3_close_v2(db_);
}

CatalogError Catalog::error() const {
  return db_error(db_, sqlite3_errcode(db_));
}

Result<void> Catalog::run(std::string_view sql) {
  const std::string text(sql);
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  return {};
}

bool Catalog::open_transaction() const {
  return sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Catalog::last_insert_id(const Locked&) const {
  return sqlite3_last_insert_rowid(db_);
}

Result<Catalog> Catalog::open(const fs::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);  // open reports
  sqlite3* raw = nullptr;
  // No SQLITE_OPEN_URI: a data directory whose path begins "file:" would be read as a URI.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    CatalogError e = db_error(raw, rc);
    sqlite3_close_v2(raw);
    return std::unexpected(std::move(e));
  }
  Catalog c(raw);
  sqlite3_extended_result_codes(raw, 1);
  // Whatever journal mode the file ends up in, the catalogue works in it.
  (void)c.run("PRAGMA journal_mode = 'WAL';");
  // With WAL a power cut may lose the last commits but never corrupts the file, and every
  // commit's fsync of the default (FULL) made single thumbnail stores ten times slower.
  (void)c.run("PRAGMA synchronous = NORMAL;");
  sqlite3_busy_timeout(raw, BUSY_TIMEOUT_MS);

  std::int64_t version = 0;
  {
    auto st = Statement::make(c, "PRAGMA user_version", {});
    if (!st) return std::unexpected(st.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto v = st->integer(0);
      if (!v) return std::unexpected(v.error());
      version = *v;
    }
  }
  if (version <= 0)
    if (auto r = c.schema_step(SCHEMA_V1); !r) return std::unexpected(r.error());
  if (version <= 1) {
    bool has_stamp = false;
    {
      auto st = Statement::make(
          c, "SELECT 1 FROM pragma_table_info('photos') WHERE name = 'thumb_at'", {});
      if (!st) return std::unexpected(st.error());
      auto row = st->step();
      if (!row) {
        CatalogError e = row.error();
        e.schema = true;
        return std::unexpected(std::move(e));
      }
      has_stamp = *row;
    }
    auto r = has_stamp ? c.schema_step("PRAGMA user_version = 2;")
                       : c.schema_step(
                             "BEGIN; ALTER TABLE photos ADD COLUMN thumb_at INTEGER NOT "
                             "NULL DEFAULT 0; PRAGMA user_version = 2; COMMIT;");
    if (!r) return std::unexpected(r.error());
  }
  // A file of a later version is left exactly as it is.
  if (version <= SCHEMA_VERSION)
    if (auto r = c.schema_step(LIST_INDEX); !r) return std::unexpected(r.error());
  return c;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Result<Statement> Statement::prepare(const Locked&, Catalog& c, std::string_view sql,
                                     std::initializer_list<Value> params) {
  return make(c, sql, params);
}

Result<Statement> Statement::make(Catalog& c, std::string_view sql,
                                  std::initializer_list<Value> params) {
  sqlite3* db = c.handle();
  sqlite3_stmt* raw = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(db_error(db, rc));
  }
  Statement st(db, raw);
  int i = 1;
  for (const Value& v : params) {
    int b = SQLITE_OK;
    if (const auto* n = std::get_if<std::int64_t>(&v)) {
      b = sqlite3_bind_int64(raw, i, *n);
    } else if (const auto* t = std::get_if<std::string_view>(&v)) {
      b = sqlite3_bind_text64(raw, i, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (const auto* bl = std::get_if<Blob>(&v)) {
      // A zero-length blob is still a blob, not NULL.
      b = bl->bytes.empty()
              ? sqlite3_bind_zeroblob(raw, i, 0)
              : sqlite3_bind_blob64(raw, i, bl->bytes.data(), bl->bytes.size(), SQLITE_TRANSIENT);
    } else {
      b = sqlite3_bind_null(raw, i);
    }
    if (b != SQLITE_OK) return std::unexpected(db_error(db, b));
    ++i;
  }
  return st;
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(db_error(db_, rc));
}

int Statement::type(int col) const {
  return sqlite3_column_type(stmt_, col);
}

CatalogError column_type_error(int col, std::string_view wanted) {
  CatalogError e;
  e.code = SQLITE_MISMATCH;
  e.message = fmt::format("column {} is not {}", col, wanted);
  return e;
}

Result<std::int64_t> Statement::integer(int col) const {
  if (type(col) != SQLITE_INTEGER) return std::unexpected(column_type_error(col, "an integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::string> Statement::text(int col) const {
  if (type(col) != SQLITE_TEXT) return std::unexpected(column_type_error(col, "text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p ? p : "", static_cast<std::size_t>(n));
}

std::string_view Statement::text_view(int col) const {
  if (type(col) != SQLITE_TEXT) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return {p, static_cast<std::size_t>(n)};
}

Result<std::optional<std::string>> Statement::text_or_null(int col) const {
  if (type(col) == SQLITE_NULL) return std::optional<std::string>{};
  auto t = text(col);
  if (!t) return std::unexpected(t.error());
  return std::optional<std::string>(std::move(*t));
}

std::span<const std::uint8_t> Statement::blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  if (!p || n <= 0) return {};
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

Result<std::int64_t> execute(const Locked& locked, Catalog& c, std::string_view sql,
                             std::initializer_list<Value> params) {
  auto st = Statement::prepare(locked, c, sql, params);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    CatalogError e;
    e.code = SQLITE_MISUSE;
    e.message = "the statement returned a row";
    return std::unexpected(std::move(e));
  }
  return static_cast<std::int64_t>(sqlite3_changes64(c.handle()));
}

Result<void> begin(const Locked& locked, Catalog& c) {
  return c.exec(locked, "BEGIN DEFERRED");
}

Result<void> commit(const Locked& locked, Catalog& c) {
  auto r = c.exec(locked, "COMMIT");
  if (c.in_transaction(locked)) (void)c.exec(locked, "ROLLBACK");
  return r;
}

void rollback(const Locked& locked, Catalog& c) {
  if (c.in_transaction(locked)) (void)c.exec(locked, "ROLLBACK");
}

std::string path_text(const fs::path& p) {
  return notation::lossy_utf8(p.native());
}

std::string path_key(const fs::path& p) {
  return p.native();
}

std::int64_t now_seconds() {
  const auto t = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return t > 0 ? static_cast<std::int64_t>(t) : 0;
}

std::string unreadable_name(std::int64_t seconds, int n, std::string_view suffix) {
  if (n <= 1) return fmt::format("catalog-unreadable-{}.sqlite{}", seconds, suffix);
  return fmt::format("catalog-unreadable-{}-{}.sqlite{}", seconds, n, suffix);
}

namespace {

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 || errno != ENOENT;
}

// Renames without ever replacing a file already there.
int rename_noreplace(const fs::path& from, const fs::path& to) {
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // File systems without the flag: a hard link never replaces either.
    rc = ::link(from.c_str(), to.c_str());
    if (rc == 0) ::unlink(from.c_str());
  }
  return rc == 0 ? 0 : errno;
}

constexpr std::string_view JOURNALS[] = {"-wal", "-shm"};

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
  fs::path p = file;
  p += std::string(suffix);
  return p;
}

// SQLite deletes a database's journal files when it closes a connection to a file it could not
// read, and with the WAL the last commits a damaged catalogue still holds. While the first open
// runs, each journal has a second name, taken back afterwards; moving the files aside keeps a
// journal through it when SQLite has deleted the first.
class HeldJournals {
 public:
  explicit HeldJournals(const fs::path& file) : file_(file) {
    for (const std::string_view suffix : JOURNALS) {
      const fs::path held = second_name(suffix);
      ::unlink(held.c_str());  // a name left by a start that ended here
      ::link(with_suffix(file, suffix).c_str(), held.c_str());
    }
  }
  ~HeldJournals() {
    for (const std::string_view suffix : JOURNALS) ::unlink(second_name(suffix).c_str());
  }
  HeldJournals(const HeldJournals&) = delete;
  HeldJournals& operator=(const HeldJournals&) = delete;

  // The journal under its own name, else under its second one.
  fs::path journal(std::string_view suffix) const {
    const fs::path own = with_suffix(file_, suffix);
    return exists_nofollow(own) ? own : second_name(suffix);
  }

 private:
  fs::path second_name(std::string_view suffix) const {
    return with_suffix(file_, std::string(suffix) + "-held");
  }
  fs::path file_;
};

// Moves the damaged catalogue and its journal files to the first free kept name of this second
// (an earlier kept copy is never replaced); the kept main file's name, or nothing when the main
// file could not be moved.
std::optional<fs::path> move_aside(const fs::path& file, const HeldJournals& journals) {
  const fs::path dir = file.parent_path();
  const std::int64_t s = now_seconds();
  for (int n = 1; n <= 100; ++n) {
    const auto name = [&](std::string_view suffix) { return dir / unreadable_name(s, n, suffix); };
    if (exists_nofollow(name("")) || exists_nofollow(name("-wal")) || exists_nofollow(name("-shm")))
      continue;
    const int err = rename_noreplace(file, name(""));
    if (err == EEXIST) continue;
    if (err != 0) return std::nullopt;
    for (const std::string_view suffix : JOURNALS)
      (void)rename_noreplace(journals.journal(suffix), name(suffix));
    return name("");
  }
  return std::nullopt;
}

std::mutex START_LOCK;
StartNote START_NOTE;

void note_start(StartNote::Kind kind, fs::path file) {
  std::lock_guard guard(START_LOCK);
  START_NOTE = {kind, std::move(file)};
}

void install(Catalog c) {
  const Locked locked = lock();
  locked.catalog().reset();
  locked.catalog().emplace(std::move(c));
}

}  // namespace

StartNote start_note() {
  std::lock_guard guard(START_LOCK);
  return START_NOTE;
}

bool open_at_start(const fs::path& data_dir) {
  using K = StartNote::Kind;
  const fs::path file = data_dir / FILE_NAME;
  const auto installed = [&](Catalog c, K kind, fs::path shown) {
    // A catalogue SQLite could open only for reading takes no rating and no thumbnail.
    note_start(sqlite3_db_readonly(c.handle(), "main") == 1 ? K::ReadOnly : kind,
               kind == K::KeptAside ? std::move(shown) : file);
    install(std::move(c));
    return true;
  };
  std::optional<HeldJournals> journals;
  journals.emplace(file);
  auto first = Catalog::open(file);
  if (first) {
    journals.reset();
    return installed(std::move(*first), K::None, file);
  }
  const CatalogError e1 = std::move(first.error());
  const auto not_opened = [&] {
    hooks::log(fmt::format("catalog not opened: {}", e1.debug()));
    note_start(e1.busy() ? K::Locked : K::NotOpened, file);
    return false;
  };
  struct stat st {};
  // Only a file whose contents are bad is moved aside: a catalogue locked by a second instance,
  // on a read-only or failing disk, is left exactly where it is.
  if (::stat(file.c_str(), &st) != 0 || !e1.damaged()) return not_opened();
  // The failed connection is closed by now, so nothing writes to the files being moved.
  const auto kept = move_aside(file, *journals);
  journals.reset();
  if (!kept) return not_opened();
  hooks::log(fmt::format("catalog: unreadable catalogue kept as {}", kept->string()));
  auto second = Catalog::open(file);
  if (!second) return not_opened();
  return installed(std::move(*second), K::KeptAside, *kept);
}

}  // namespace catalog
