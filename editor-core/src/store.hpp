// The application store: a persistent map from key to text, held in one file of the data
// directory and written in the object notation as a map of strings ({"key":"text",...}).
// Interface memory of the window toolkit and the settings record live in it under their own keys.
//
// A Store is a plain value used on the UI thread. A file that cannot be read or parsed opens as an
// empty store: the application then starts from its defaults.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace store {

struct Error {
  std::string message;
};

class Store {
 public:
  Store() = default;
  // An empty store that will be written to `path`.
  explicit Store(std::filesystem::path path) : path_(std::move(path)) {}
  // Reads the store file at `path`; a missing, unreadable or malformed file gives an empty store
  // that will be written to `path`.
  static Store open(std::filesystem::path path);
  // As open, but an unreadable or malformed file is an error (a missing one is still empty), for
  // callers that report it before starting from the defaults.
  static std::expected<Store, Error> load(std::filesystem::path path);

  std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string text);
  const std::filesystem::path& path() const { return path_; }
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

  // Writes every entry to the file through write_replacing, so that a crash never leaves a
  // half-written store. The file's folder must exist.
  std::expected<void, Error> flush() const;

  // The file's text for the entries, and the entries of a file's text (none when malformed).
  static std::string encode(const std::map<std::string, std::string, std::less<>>& entries);
  static std::optional<std::map<std::string, std::string, std::less<>>> decode(std::string_view text);

 private:
  std::filesystem::path path_;
  std::map<std::string, std::string, std::less<>> entries_;
};

// Replaces `file` whole through the program's atomic writer (io::AtomicFile: a hidden temporary
// file beside it, synced to disk, then renamed over it), so a crash leaves either the old or the
// new content. On failure the temporary file is removed. `before_rename` (tests) runs after the
// bytes are handed over and before the file is finished.
std::expected<void, Error> write_replacing(const std::filesystem::path& file, std::string_view bytes,
                                           const std::function<void()>& before_rename = {});

}  // namespace store
