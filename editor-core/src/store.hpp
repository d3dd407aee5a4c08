// The application store: a persistent map from key to text, held in one file of the data
// directory and written in the object notation as a map of strings ({"key":"text",...}).
// Interface memory of the window toolkit and the settings record live in it under their own keys.
//
// A Store is a plain value used on the UI thread. A file that cannot be read or parsed opens as an
// empty store: the application then starts from its defaults.
#pragma once

#include <expected>
#include <filesystem>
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
  // Reads the store file at `path`; a missing, unreadable or malformed file gives an empty store
  // that will be written to `path`.
  static Store open(std::filesystem::path path);

  std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string text);
  const std::filesystem::path& path() const { return path_; }
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

  // Writes every entry to the file: a hidden temporary file beside it, then renamed over it, so
  // that a crash never leaves a half-written store.
  std::expected<void, Error> flush() const;

  // The file's text for the entries, and the entries of a file's text (none when malformed).
  static std::string encode(const std::map<std::string, std::string, std::less<>>& entries);
  static std::optional<std::map<std::string, std::string, std::less<>>> decode(std::string_view text);

 private:
  std::filesystem::path path_;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace store
