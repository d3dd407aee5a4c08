/*
 * Keeps a map of named texts in one file and replaces that file as a whole. Opening tries the
 * strict `decode` first and falls back to the `Salvager`, which collects what it can; the fault is
 * noted in `damage_`. While that note stands, `flush` must keep a copy of the old file before it
 * writes the new one. `Writer` takes the note over and writes on its own thread through a private
 * store, `disk_`, fed by snapshots of the caller's entries; the mutex guards the hand-over, not
 * the disk work.
 */
#include "store.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "io/mod.hpp"
#include "notation.hpp"

namespace store {

std::string Store::encode(const std::map<std::string, std::string, std::less<>>& entries) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : entries) {
    // Each entry is built apart, since a value that fails after its key was written would
    // otherwise leave half an entry in `out`.
    std::string item;
    // Keys and texts that are not UTF-8 cannot be written in the notation; such an entry is left
    // out rather than corrupting the file.
    if (!notation::write_string(item, k)) continue;
    item += ':';
    if (!notation::write_string(item, v)) continue;
    if (!first) out += ",\n";
    out += item;
    first = false;
  }
  out += "}\n";
  return out;
}

std::optional<std::map<std::string, std::string, std::less<>>> Store::decode(
    std::string_view text) {
  const auto v = notation::parse(text);
  if (!v || v->kind != notation::Value::Kind::Map) return std::nullopt;
  std::map<std::string, std::string, std::less<>> entries;
  // A parsed map lists names and values in turn: items 0 and 1 are the first entry, 2 and 3 the
  // second. When a name occurs twice, the later text wins.
  for (std::size_t i = 0; i + 1 < v->items.size(); i += 2) {
    const auto& k = v->items[i];
    const auto& t = v->items[i + 1];
    if (k.kind != notation::Value::Kind::String || t.kind != notation::Value::Kind::String)
      return std::nullopt;
    entries[k.text] = t.text;
  }
  return entries;
}

namespace {

// Reads a damaged store text entry by entry. Only the syntax the writer uses and a person editing
// the file would add (white space, comments) is understood; anything else ends the reading.
class Salvager {
 public:
  explicit Salvager(std::string_view t) : t_(t) {}

  // Reads on until the closing brace or the first fault it cannot step over, and returns the
  // entries gathered so far in either case. For `{"a":"x","b":3,"c":"y"}` it returns `a` and `c`
  // with the fault "at byte 9: the entry "b" holds no text". It moves `out_` away, so one object
  // serves one run.
  Store::Salvaged run() {
    space();
    if (!eat('{')) return stop("it does not start with {");
    for (;;) {
      space();
      if (at_end()) return stop("it ends early");
      if (eat('}')) {
        space();
        if (!at_end()) return stop("text follows the closing }");
        return std::move(out_);
      }
      const std::size_t key_at = i_;
      auto key = string();
      if (!key) return stop("an entry's name is not a text");
      space();
      if (!eat(':')) return stop("an entry's name is not followed by :");
      space();
      if (at_end()) return stop("it ends early");
      if (t_[i_] == '"') {
        auto text = string();
        if (!text) return stop(fmt::format("the entry \"{}\" is cut off or malformed", *key));
        out_.entries[std::move(*key)] = std::move(*text);
      } else {
        // Another kind of value: skipped, the entries after it are still read.
        if (!out_.fault)
          out_.fault = fmt::format("at byte {}: the entry \"{}\" holds no text", key_at, *key);
        if (!skip_value()) return stop("it ends early");
      }
      space();
      // A comma may also stand before the closing brace, because the top of the loop accepts `}`
      // there. A brace without a comma is left unread for that same test, which also checks what
      // follows it.
      if (eat(',')) continue;
      if (i_ < t_.size() && t_[i_] == '}') continue;
      return stop("entries are not separated by commas");
    }
  }

 private:
  bool at_end() const { return i_ >= t_.size(); }
  bool eat(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  Store::Salvaged stop(std::string why) {
    if (!out_.fault) out_.fault = fmt::format("at byte {}: {}", i_, why);
    return std::move(out_);
  }
  void space() {
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (t_.substr(i_, 2) == "//") {
        const auto nl = t_.find('\n', i_);
        i_ = nl == std::string_view::npos ? t_.size() : nl + 1;
      } else if (t_.substr(i_, 2) == "/*") {
        const auto close = t_.find("*/", i_ + 2);
        i_ = close == std::string_view::npos ? t_.size() : close + 2;
      } else {
        return;
      }
    }
  }
  // One past the closing quote of the string starting at `from`, or npos when it is cut off.
  std::size_t string_end(std::size_t from) const {
    for (std::size_t j = from + 1; j < t_.size(); ++j) {
      // The character after a backslash is stepped over, so an escaped quote does not end the
      // string: for `"a\"b"` starting at 0 the result is 6.
      if (t_[j] == '\\')
        ++j;
      else if (t_[j] == '"')
        return j + 1;
    }
    return std::string_view::npos;
  }
  std::optional<std::string> string() {
    if (at_end() || t_[i_] != '"') return std::nullopt;
    const std::size_t end = string_end(i_);
    if (end == std::string_view::npos) return std::nullopt;
    // Just the quoted slice goes to the parser, so damage further on cannot make it fail. `i_`
    // moves only on success, so a fault names the byte where the string starts.
    const auto v = notation::parse(t_.substr(i_, end - i_));
    if (!v || v->kind != notation::Value::Kind::String) return std::nullopt;
    i_ = end;
    return v->text;
  }
  // Moves past one value of another kind, up to the comma or brace that ends its entry.
  bool skip_value() {
    int depth = 0;
    while (i_ < t_.size()) {
      const char c = t_[i_];
      if (c == '"') {
        const std::size_t end = string_end(i_);
        if (end == std::string_view::npos) return false;
        i_ = end;
        continue;
      }
      // Commas and braces inside brackets belong to the value: in `[1,2],` the first comma is met
      // at depth 1 and passed, the second at depth 0 ends the skip.
      if (depth == 0 && (c == ',' || c == '}')) return true;
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') --depth;
      ++i_;
    }
    return false;
  }

  std::string_view t_;
  std::size_t i_ = 0;
  Store::Salvaged out_;
};

// The whole file, or the system's reason why it cannot be read; nothing when it does not exist.
std::expected<std::optional<std::string>, std::string> read_file(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>();  // no file there
    return std::unexpected(std::string(std::strerror(err)));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before `close`, which may set `errno` itself.
      const int err = errno;
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// Keeps `file` beside itself under a free dated name: a second name for the same file where the
// file system allows it (no read access needed, nothing copied), a copy otherwise. Nothing when
// there is no file any more.
std::expected<std::optional<std::filesystem::path>, std::string> keep_copy(
    const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return std::nullopt;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  const std::filesystem::path base = unreadable_copy_name(file, now);
  for (int n = 0; n < 100; ++n) {
    std::filesystem::path name = base;
    if (n > 0) name += fmt::format("-{}", n);
    // The flag makes the new name refer to the file a symbolic link leads to, rather than to the
    // link. As both names then share one file, the old one has to be replaced, not written in
    // place, or the copy would change too.
    if (::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return name;
    if (errno == EEXIST) continue;
    // With `none` an existing target is an error, so an older copy is not overwritten; the next
    // number is tried instead.
    std::filesystem::copy_file(file, name, std::filesystem::copy_options::none, ec);
    if (!ec) return name;
    if (ec == std::errc::file_exists) continue;
    return std::unexpected(fmt::format("cannot keep a copy of {} as {}: {}", file.string(),
                                       name.string(), ec.message()));
  }
  return std::unexpected(fmt::format("cannot keep a copy of {}: too many copies named {}",
                                     file.string(), base.string()));
}

}  // namespace

Store::Salvaged Store::salvage(std::string_view text) {
  return Salvager(text).run();
}

// The suffix is added to the full file name and counts in UTC: 0 seconds gives
// `.unreadable-19700101-000000`.
std::filesystem::path unreadable_copy_name(const std::filesystem::path& file,
                                           std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  std::filesystem::path name = file;
  name += fmt::format(".unreadable-{:04}{:02}{:02}-{:02}{:02}{:02}", utc.tm_year + 1900,
                      utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return name;
}

Store Store::open(std::filesystem::path path) {
  Store s(std::move(path));
  auto text = read_file(s.path_);
  // An unreadable file gives an empty store marked as damaged, so that `flush` has to keep the
  // file before replacing it.
  if (!text) {
    s.damage_ = fmt::format("cannot read {}: {}", s.path_.string(), text.error());
    return s;
  }
  if (!*text) return s;
  if (auto entries = decode(**text)) {
    s.entries_ = std::move(*entries);
    return s;
  }
  Salvaged got = salvage(**text);
  s.entries_ = std::move(got.entries);
  // Set even when the salvager met no fault, since the strict parser has refused the text.
  s.damage_ =
      fmt::format("{} is damaged ({})", s.path_.string(), got.fault.value_or("not a store file"));
  return s;
}

std::optional<std::string> Store::get(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string_view key, std::string text) {
  entries_[std::string(key)] = std::move(text);
}

std::expected<Store::Flushed, Error> Store::flush() {
  if (path_.empty()) return std::unexpected(Error{"the store has no file"});
  Flushed done;
  if (damage_) {
    // The file holds what could not be read: it is kept before it is replaced, or not replaced.
    auto kept = keep_copy(path_);
    if (!kept)
      return std::unexpected(
          Error{fmt::format("{} not replaced: {}", path_.string(), kept.error())});
    done.kept_copy = std::move(*kept);
    // Cleared as soon as the copy is made, so a retry after a failed write does not make a second
    // one.
    damage_.reset();
  }
  if (auto w = write_replacing(path_, encode(entries_)); !w)
    return std::unexpected(Error{fmt::format("{}: {}", path_.string(), w.error().message)});
  return done;
}

Writer::Writer(Store& store, Report report) : report_(std::move(report)), disk_(store.path_) {
  // The note moves to the writer's own store, so one of the two makes the copy, not both. It is
  // set before the thread starts, because `disk_` has no lock.
  disk_.damage_ = std::exchange(store.damage_, std::nullopt);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread of its own the writer still writes, on the caller's thread.
  }
}

Writer::~Writer() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // `run` looks at `waiting_` before it looks at this, so a snapshot still queued is written
    // before the thread ends.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Writer::write(const Store& store) {
  if (!thread_.joinable()) return write_now(store.entries_);
  {
    std::lock_guard lock(mutex_);
    // A snapshot not yet begun is replaced: with A being written and B, then C handed in, C
    // follows A and B does not reach the file. Each snapshot holds the store's full entries, so C
    // needs nothing from B.
    waiting_ = store.entries_;
  }
  changed_.notify_all();
}

void Writer::wait() {
  std::unique_lock lock(mutex_);
  // Both conditions are needed: while a snapshot is on its way to the file, `waiting_` is already
  // empty. Without a thread neither is set and the call returns at once.
  changed_.wait(lock, [&] { return !waiting_ && !writing_; });
}

void Writer::run() {
  pthread_setname_np(pthread_self(), "store");
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return waiting_ || stopping_; });
    if (!waiting_) return;  // stopping with nothing left to write
    Entries entries = std::move(*waiting_);
    waiting_.reset();
    writing_ = true;
    // The lock is open during the disk work, so `write` does not wait for the file.
    lock.unlock();
    write_now(std::move(entries));
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

void Writer::write_now(Entries entries) {
  disk_.entries_ = std::move(entries);
  // Starts out as success, so the flush below runs unless creating the folder failed; either
  // outcome reaches `report_`, on the thread that runs this.
  std::expected<Store::Flushed, Error> done;
  if (disk_.path_.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(disk_.path_.parent_path(), ec);
    if (ec)
      done = std::unexpected(Error{
          fmt::format("cannot create {}: {}", disk_.path_.parent_path().string(), ec.message())});
  }
  if (done) done = disk_.flush();
  if (report_) report_(done);
}

std::expected<void, Error> write_replacing(const std::filesystem::path& file,
                                           std::string_view bytes,
                                           const std::function<void()>& before_rename) {
  auto out = io::AtomicFile::create(file);
  if (!out) return std::unexpected(Error{out.error().message});
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  if (auto r = out->write(std::span(data, bytes.size())); !r)
    return std::unexpected(Error{r.error().message});
  // Called once the bytes are handed over and before `finish`; a failed write returns earlier and
  // skips both.
  if (before_rename) before_rename();
  if (auto r = out->finish(); !r) return std::unexpected(Error{r.error().message});
  return {};
}

}  // namespace store
