// The catalogue's row operations shared by several jobs: registering a photo by path and
// fingerprint, taking over a matching sidecar, storing develop settings and thumbnails, finding
// settings and a current path by fingerprint, and the readers that turn rows into records.
//
// Locking: the functions taking a `Catalog&` run under the lock whose token they take (the caller
// has checked that a catalogue is open); `path_by_fingerprint` takes the lock itself and reads
// files only after releasing it; `update_sidecar` touches no database.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/db.hpp"
#include "develop/mod.hpp"
#include "io/mod.hpp"

namespace catalog {

// The photo's row id: the row of its path (updated, or reset and refilled from a matching
// sidecar when the file there has other contents), else the first row of its fingerprint whose
// file is gone (the photo moved; the sidecar is not read), else a new row. Never bumps REVISION:
// callers commit and bump. A path that is not valid UTF-8 is refused: its stored text would name
// another file.
Result<std::int64_t> register_photo(const Locked& locked, Catalog& c,
                                    const std::filesystem::path& path, std::string_view fingerprint,
                                    std::int64_t now);

// Takes develop settings (when it has them), rating (at most 5) and label from the photo's
// sidecar when the sidecar's fingerprint is `fingerprint`; a missing, unreadable or foreign
// sidecar changes nothing.
Result<void> adopt_sidecar(const Locked& locked, Catalog& c, std::int64_t id,
                           const std::filesystem::path& path, std::string_view fingerprint,
                           std::int64_t now);

// Writes the document as the photo's sidecar, keeping a matching sidecar's rating and label.
std::expected<void, io::FileError> update_sidecar(const std::filesystem::path& path,
                                                  develop::DevelopDocument doc);

// Stores the document as the develop text of the row of `path`, with the row's rating and label
// (storing settings never changes them). False, with nothing kept, for a path the catalogue does
// not list: a caller whose sidecar also failed then knows the settings are kept nowhere. Bumps
// REVISION after the commit, row or not.
Result<bool> store_develop(const Locked& locked, Catalog& c, const std::filesystem::path& path,
                           const develop::DevelopDocument& doc, std::int64_t now);

// The develop settings last stored for any copy of these contents, with that row's rating and
// label; none when no row has settings or its text does not parse as settings of `fingerprint`.
Result<std::optional<develop::DevelopDocument>> develop_by_fingerprint(
    const Locked& locked, Catalog& c, std::string_view fingerprint);

// Where a file with these contents is now: the hint when it matches, else the first recorded
// path (most recently opened first) whose file still matches.
std::optional<std::filesystem::path> path_by_fingerprint(
    std::string_view fingerprint, const std::optional<std::filesystem::path>& hint);

// Stores the thumbnail of the row of `path`; the stamp rises by at least 1 on every write.
// Bumps REVISION (also without a row). Returns the row's new stamp, 0 without a row.
Result<std::int64_t> store_thumbnail(const Locked& locked, Catalog& c,
                                     const std::filesystem::path& path,
                                     std::span<const std::uint8_t> jpeg, std::int64_t width,
                                     std::int64_t height);

// Row readers: every row of a prepared statement, by column position; a stepping error or a
// column of another type ends the list with that error.
struct IdText {
  std::int64_t id = 0;
  std::string text;
  friend bool operator==(const IdText&, const IdText&) = default;
};
struct IdPathFingerprint {
  std::int64_t id = 0;
  std::string path;
  std::string fingerprint;
  friend bool operator==(const IdPathFingerprint&, const IdPathFingerprint&) = default;
};
Result<std::vector<IdText>> read_id_text_rows(Statement& st);
Result<std::vector<IdPathFingerprint>> read_id_path_fingerprint_row(Statement& st);
Result<std::vector<std::string>> read_text_rows(Statement& st);

// The file name the develop text records: the path's last component as UTF-8 text.
std::string file_name_text(const std::filesystem::path& path);

}  // namespace catalog
