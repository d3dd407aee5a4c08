// Adding folders to the library: the walk that lists a folder tree's photo files in a fixed
// order, and the registration of one batch of found photos in a single transaction. A photo
// found this way counts as not opened (`opened` 0) unless the catalogue already knew it, so the
// "recent" order lists it after the photos the user opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/db.hpp"

namespace library {

// Folders deeper than this below the chosen one are never read.
inline constexpr std::uint64_t MAX_WALK_DEPTH = 6;

struct FoundPhoto {
  std::filesystem::path path;
  std::string fingerprint;
  std::uint64_t found_at = 0;  // when the fingerprint was taken, seconds since 1970
};

// Whether the file name's extension is one of the 32 photo extensions (any case).
bool is_photo_file(const std::filesystem::path& path);

// Appends the photo files of the tree under `folder` to `out`: entries in byte order, a
// subfolder's photos at its place in that order, hidden names skipped, folders below
// MAX_WALK_DEPTH not read. A folder already walked (the same device and inode, reached through a
// link) is not walked again, and names that are not UTF-8 are skipped: the catalogue keeps paths
// as text. Unlistable folders contribute nothing.
void collect_photos(const std::filesystem::path& folder, std::uint64_t depth,
                    std::vector<std::filesystem::path>& out);

// Registers the batch in one transaction. On success the batch's paths are moved to the end of
// `done` (the batch is left empty) and REVISION rises by 1 when a photo was newly registered; on
// failure both lists are left as they were. A path that is not UTF-8 is skipped (and not listed
// in `done`).
catalog::Result<void> register_found(std::vector<FoundPhoto>& batch,
                                     std::vector<std::filesystem::path>& done);

}  // namespace library
