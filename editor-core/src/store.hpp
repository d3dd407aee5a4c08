// The application store: a persistent map from key to text, held in one file of the data
// directory and written in the object notation as a map of strings ({"key":"text",...}).
// Interface memory of the window toolkit and the settings record live in it under their own keys.
//
// A Store is a plain value used on the UI thread; a Writer puts copies of it on disk from a
// thread of its own. What the user wrote is never lost silently: a damaged file gives every
// entry that can still be read, and before the first write replaces a file that could not be
// read whole, the file is kept beside it under a dated name.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace store {

struct Error {
  std::string message;
};

class Store {
 public:
  Store() = default;
  // An empty store that will be written to `path`.
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  // Reads the store file at `path`. A missing file gives an empty store; a file that cannot be
  // read whole gives the entries that could be read (none when the file cannot be opened) and
  // records why in damage().
  static Store open(std::filesystem::path path);

  // Why the file could not be read whole (naming the file), until flush has kept a copy of it.
  const std::optional<std::string>& damage() const { return damage_; }

  std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string text);
  const std::filesystem::path& path() const { return path_; }
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

  // What a flush did besides writing: the copy it kept of a file that could not be read whole.
  struct Flushed {
    std::optional<std::filesystem::path> kept_copy;
  };
  // Writes every entry to the file through write_replacing, so that a crash never leaves a
  // half-written store. The file's folder must exist. While damage() is set, the file is first
  // kept beside itself as "<name>.unreadable-<UTC date and time>"; when no copy can be made the
  // file is not replaced. Errors name the file and the system's reason.
  std::expected<Flushed, Error> flush();

  // The file's text for the entries, and the entries of a file's text (none when malformed).
  static std::string encode(const std::map<std::string, std::string, std::less<>>& entries);
  static std::optional<std::map<std::string, std::string, std::less<>>> decode(
      std::string_view text);

  // The entries of a damaged text that can still be read: entries whose text is not a string
  // are skipped, and reading stops at the first fault of syntax, keeping what came before.
  struct Salvaged {
    std::map<std::string, std::string, std::less<>> entries;
    std::optional<std::string> fault;  // the first fault met; none when the text is whole
  };
  static Salvaged salvage(std::string_view text);

 private:
  friend class Writer;
  std::filesystem::path path_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::optional<std::string> damage_;
};

// Writes copies of a store from a thread of its own, so that the thread editing the store never
// waits for the disk (a synced write can take half a second on a busy machine). Only the latest
// copy counts: one still waiting when a newer one arrives is dropped unwritten. The store's
// folder is created when missing. What each write did, or why it failed, reaches `report` on the
// writer's thread. Destruction writes what is still waiting before it returns.
class Writer {
 public:
  using Report = std::function<void(const std::expected<Store::Flushed, Error>&)>;
  // Takes over the writing of `store`'s file: from here on the writer keeps a damaged file
  // before it first replaces it, and `store` itself no longer would.
  Writer(Store& store, Report report);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Hands over a copy of the store's entries as they are now.
  void write(const Store& store);
  // Returns once every copy handed over so far is written or has failed.
  void wait();

 private:
  using Entries = std::map<std::string, std::string, std::less<>>;
  void run();
  void write_now(Entries entries);

  Report report_;
  Store disk_;  // the file, its damage and the entries last written; the writer's thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Entries> waiting_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;  // none when no thread could be started: copies are written at once
};

// The name a copy of an unreadable store file is kept under: "<name>.unreadable-" and the UTC
// date and time as YYYYMMDD-HHMMSS (seconds since 1970).
std::filesystem::path unreadable_copy_name(const std::filesystem::path& file, std::int64_t seconds);

// Replaces `file` whole through the program's atomic writer (io::AtomicFile: a hidden temporary
// file beside it, synced to disk, then renamed over it), so a crash leaves either the old or the
// new content. On failure the temporary file is removed. `before_rename` (tests) runs after the
// bytes are handed over and before the file is finished.
std::expected<void, Error> write_replacing(const std::filesystem::path& file,
                                           std::string_view bytes,
                                           const std::function<void()>& before_rename = {});

}  // namespace store
