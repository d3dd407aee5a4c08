// The application store: a persistent map from key to text held in one file. The file is
// replaced whole through a hidden temporary file beside it, so a crash leaves either the old or
// the new content, never a torn file. Owned and used by the UI thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace store {

class Store {
 public:
  std::optional<std::string> get(std::string_view key) const;
  void set(std::string_view key, std::string value);
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }
  bool operator==(const Store&) const = default;

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// The file text of a store: a brace-enclosed list of "key": "value" lines with escaped strings.
std::string to_text(const Store& s);
// Reads a text written by to_text; an error text for anything else.
std::expected<Store, std::string> from_text(std::string_view text);

// Reads the file; a missing file gives an empty store, an unreadable one an error.
std::expected<Store, std::string> load(const std::filesystem::path& file);

// Writes `text` to ".{name}.{pid}-{n}.tmp" beside `file`, flushes it to disk and renames it
// over `file`. `before_rename` (tests) runs between the two steps.
std::expected<void, std::string> write_replacing(const std::filesystem::path& file, std::string_view text,
                                                  const std::function<void()>& before_rename = {});

// to_text, then write_replacing.
std::expected<void, std::string> save(const Store& s, const std::filesystem::path& file);

// The hidden temporary name beside `file` for this process and counter value.
std::filesystem::path temp_path(const std::filesystem::path& file, unsigned long pid, unsigned long n);

}  // namespace store
