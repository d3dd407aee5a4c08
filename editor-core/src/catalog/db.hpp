// The photo catalogue's database: one SQLite file ("catalog.sqlite" in the data directory) with
// one row per known photo file, opened once per process and shared by every thread through one
// lock. This file holds the connection, its error type, statement plumbing, transactions, the
// change counter and the start-up open that moves a damaged file aside.
//
// SQLite runs without its own per-connection mutex: the catalogue's lock serialises every use, so
// a transaction of one thread never interleaves with statements of another. Only `lock()` takes
// it, handing out a `Locked` token, and every function that runs a statement takes that token:
// a statement run without the lock does not compile.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace catalog {

inline constexpr std::string_view FILE_NAME = "catalog.sqlite";
inline constexpr std::int64_t SCHEMA_VERSION = 2;
inline constexpr int BUSY_TIMEOUT_MS = 3000;

struct CatalogError {
  enum class Kind { Db, Closed };
  Kind kind = Kind::Db;
  int code = 0;         // SQLite's extended result code; 0 for Closed
  std::string message;  // SQLite's description
  bool schema = false;  // failed while making or migrating the schema

  // Whether the failure says the file itself is bad (not a database, corrupt), as opposed to a
  // lock, a read-only folder or an I/O error that says nothing about its contents.
  bool damaged() const;
  // Whether another connection (most often another program) held the lock beyond the busy
  // timeout: the same write may well go through a little later.
  bool busy() const;
  // "Db(description)" or "Closed".
  std::string debug() const;

  static CatalogError closed() { return {Kind::Closed, 0, {}, false}; }
  friend bool operator==(const CatalogError&, const CatalogError&) = default;
};

template <class T>
using Result = std::expected<T, CatalogError>;

class Locked;

// The open catalogue: one connection, closed with the object.
class Catalog {
 public:
  // Opens (creating when missing) and migrates the file to the current schema. The connection is
  // no one else's until installed, so the open runs its statements without the lock.
  static Result<Catalog> open(const std::filesystem::path& path);

  Catalog(Catalog&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Catalog& operator=(Catalog&& o) noexcept;
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;
  ~Catalog();

  sqlite3* handle() const { return db_; }
  // The connection's last error as a CatalogError.
  CatalogError error() const;
  // Runs one or more statements without parameters or results.
  Result<void> exec(const Locked&, std::string_view sql) { return run(sql); }
  // Whether a transaction is open (the connection is not in autocommit mode).
  bool in_transaction(const Locked&) const { return open_transaction(); }
  std::int64_t last_insert_id(const Locked&) const;

 private:
  explicit Catalog(sqlite3* db) : db_(db) {}
  Result<void> run(std::string_view sql);
  bool open_transaction() const;
  // One step of making or migrating the schema; a failure is marked as such and rolled back.
  Result<void> schema_step(std::string_view sql);
  sqlite3* db_ = nullptr;
};

// Proof that the caller holds the lock of the process-wide catalogue, and the way to reach it.
// Only `lock()` makes one; the lock is released when it goes, so the token never outlives the
// critical section it stands for and cannot be copied or moved out of it.
class Locked {
 public:
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  Locked(Locked&&) = delete;
  Locked& operator=(Locked&&) = delete;
  ~Locked() = default;

  // The installed catalogue: empty until start-up installs one.
  std::optional<Catalog>& catalog() const { return slot_; }

 private:
  friend Locked lock();
  Locked(std::mutex& m, std::optional<Catalog>& slot) : guard_(m), slot_(slot) {}
  std::lock_guard<std::mutex> guard_;
  std::optional<Catalog>& slot_;
};
// A function taking a `const Locked&` can only be called by one holding the lock: no copy of a
// token outlives its guard and no token is made without taking it.
static_assert(!std::is_default_constructible_v<Locked>);
static_assert(!std::is_copy_constructible_v<Locked> && !std::is_copy_assignable_v<Locked>);
static_assert(!std::is_move_constructible_v<Locked> && !std::is_move_assignable_v<Locked>);

// Takes the catalogue's lock (blocking until it is free) for as long as the token lives.
[[nodiscard]] Locked lock();

// Bumped by 1 after every committed write; the library reloads its list when it moves.
extern std::atomic<std::uint64_t> REVISION;
inline void bump_revision() {
  REVISION.fetch_add(1, std::memory_order_relaxed);
}

// A parameter value: integer, text, blob or NULL.
struct Blob {
  std::span<const std::uint8_t> bytes;
};
using Value = std::variant<std::monostate, std::int64_t, std::string_view, Blob>;

// The error of a column read as a type it does not hold ("column 2 is not text").
CatalogError column_type_error(int col, std::string_view wanted);

// A statement prepared for one call; finalised with the object.
class Statement {
 public:
  static Result<Statement> prepare(const Locked&, Catalog& c, std::string_view sql,
                                   std::initializer_list<Value> params = {});
  Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // True with a row to read, false at the end.
  Result<bool> step();
  int type(int col) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL...
  // Typed columns: a value of another type is an error.
  Result<std::int64_t> integer(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> text_or_null(int col) const;
  // A text column's bytes as they stand (empty for another type), valid until the next step.
  std::string_view text_view(int col) const;
  std::span<const std::uint8_t> blob(int col) const;

 private:
  friend class Catalog;
  Statement(sqlite3* db, sqlite3_stmt* s) : db_(db), stmt_(s) {}
  // The open's statements on a connection not yet installed.
  static Result<Statement> make(Catalog& c, std::string_view sql,
                                std::initializer_list<Value> params);
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// An INSERT, UPDATE or DELETE: prepared, bound, stepped once; the number of changed rows. A
// statement that yields a row fails.
Result<std::int64_t> execute(const Locked& locked, Catalog& c, std::string_view sql,
                             std::initializer_list<Value> params);

// "BEGIN DEFERRED".
Result<void> begin(const Locked& locked, Catalog& c);
// "COMMIT"; when the connection is still inside a transaction afterwards, "ROLLBACK" (its result
// ignored). Returns COMMIT's result.
Result<void> commit(const Locked& locked, Catalog& c);
// Ends an abandoned transaction: "ROLLBACK" when one is open, its result ignored.
void rollback(const Locked& locked, Catalog& c);

// Runs `body` inside a transaction: commit on success, rollback on its error.
template <class T>
Result<T> in_transaction(const Locked& locked, Catalog& c,
                         const std::function<Result<T>(const Locked&, Catalog&)>& body) {
  if (auto b = begin(locked, c); !b) return std::unexpected(b.error());
  auto r = body(locked, c);
  if (!r) {
    rollback(locked, c);
    return r;
  }
  if (auto k = commit(locked, c); !k) return std::unexpected(k.error());
  return r;
}

// Path and time conventions of every statement.
// The path as rows keep it and statements bind it: its bytes unchanged. A name that is not
// UTF-8 stays the name of its file; with U+FFFD in place of its bad bytes it would name none.
std::string path_key(const std::filesystem::path& p);
// The path's bytes as UTF-8 for showing and logging, each invalid sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& p);
// Whole seconds since 1970, 0 before it.
std::int64_t now_seconds();

// Start-up's open of `data_dir`/catalog.sqlite. A damaged file (not a database, corrupt, a
// schema that cannot be made) is moved aside under a free "catalog-unreadable-{seconds}" name,
// with its "-wal" and "-shm" files, and a fresh catalogue created; any other failure (a lock, a
// read-only folder, an I/O error) leaves the file alone and logs "catalog not opened: {}". On
// success the catalogue is installed (see `lock()`); returns whether it was.
bool open_at_start(const std::filesystem::path& data_dir);

// What start-up's open found that the user should hear of: the library explains it.
struct StartNote {
  enum class Kind {
    None,       // opened and writable
    KeptAside,  // the file could not be read: kept as `file`, a new catalogue started
    Locked,     // another program held `file` beyond the busy timeout: no catalogue this run
    NotOpened,  // `file` could not be opened or made: no catalogue this run
    ReadOnly,   // `file` opened for reading only: nothing can be stored in it
  };
  Kind kind = Kind::None;
  std::filesystem::path file;
  friend bool operator==(const StartNote&, const StartNote&) = default;
};
// The note of the last open_at_start (None before any).
StartNote start_note();

// The name the damaged file gets for `seconds` and copy number `n` (1 for the first), with
// `suffix` ("", "-wal" or "-shm") appended.
std::string unreadable_name(std::int64_t seconds, int n, std::string_view suffix);

}  // namespace catalog
