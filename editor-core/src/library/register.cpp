#include "library/register.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <utility>

#include "catalog/statements.hpp"
#include "notation.hpp"

namespace library {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 32> PHOTO_EXTENSIONS = {
    "psd", "jpg", "jpeg", "png", "tif", "tiff", "webp", "dng", "cr2", "cr3", "crw",
    "nef", "nrw", "arw",  "srf", "sr2", "raf",  "orf",  "rw2", "rwl", "pef", "srw",
    "x3f", "3fr", "fff",  "iiq", "erf", "mef",  "mos",  "mrw", "kdc", "dcr"};

using FolderKey = std::pair<dev_t, ino_t>;

constexpr int MAX_LIST_FAILURES = 64;

// The folder's entries; an entry that cannot be read is passed over rather than ending the
// list (the rest of the folder is still there). A run of failures in a row means the folder
// itself went bad, and the listing stops.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  for (int failures = 0; failures < MAX_LIST_FAILURES;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno == 0) break;
      ++failures;
      continue;
    }
    failures = 0;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back(folder / name);
  }
  ::closedir(dir);
  return entries;
}

// `seen` holds the folders from the chosen one down to `folder`.
void walk_folder(const fs::path& folder, std::uint64_t depth, std::vector<fs::path>& out,
                 std::set<FolderKey>& seen) {
  std::vector<fs::path> entries = list_folder(folder);
  // Byte order of the names: one folder's entries differ only in their last component.
  std::stable_sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  for (const fs::path& entry : entries) {
    // A name that is not UTF-8 is kept as its bytes: the catalogue shows it with U+FFFD.
    const std::string name = entry.filename().native();
    if (!name.empty() && name.front() == '.') continue;
    struct stat st {};
    if (::stat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (depth >= MAX_WALK_DEPTH) continue;
      // A link back to a folder on the way down would walk it again until the depth ran out.
      // Other links to a folder are followed: a link that sorts before the folder it names
      // must not hide the folder itself, whose photos would go offline with the link.
      const FolderKey key{st.st_dev, st.st_ino};
      if (!seen.insert(key).second) continue;
      walk_folder(entry, depth + 1, out, seen);
      seen.erase(key);
      continue;
    }
    if (is_photo_file(entry)) out.push_back(entry);
  }
}

}  // namespace

bool is_photo_file(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (!notation::valid_utf8(ext)) return false;
  for (char& ch : ext)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return std::find(PHOTO_EXTENSIONS.begin(), PHOTO_EXTENSIONS.end(), ext) != PHOTO_EXTENSIONS.end();
}

void collect_photos(const fs::path& folder, std::uint64_t depth, std::vector<fs::path>& out) {
  std::set<FolderKey> seen;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) seen.insert({st.st_dev, st.st_ino});
  walk_folder(folder, depth, out, seen);
}

catalog::Result<void> register_found(std::vector<FoundPhoto>& batch, std::vector<fs::path>& done) {
  if (batch.empty()) return {};
  bool changed = false;
  {
    const catalog::Locked locked = catalog::lock();
    if (!locked.catalog()) return std::unexpected(catalog::CatalogError::closed());
    catalog::Catalog& c = *locked.catalog();
    auto r = catalog::in_transaction<bool>(
        locked, c,
        [&](const catalog::Locked& locked, catalog::Catalog& c) -> catalog::Result<bool> {
          bool any = false;
          for (const FoundPhoto& photo : batch) {
            const auto t = static_cast<std::int64_t>(photo.found_at);
            const std::string p = catalog::path_key(photo.path);
            std::optional<std::int64_t> known;
            {
              auto st = catalog::Statement::prepare(
                  locked, c, "SELECT id FROM photos WHERE path = ?1 AND fingerprint = ?2",
                  {p, std::string_view(photo.fingerprint)});
              if (!st) return std::unexpected(st.error());
              auto row = st->step();
              if (!row) return std::unexpected(row.error());
              if (*row) {
                auto id = st->integer(0);
                if (!id) return std::unexpected(id.error());
                known = *id;
              }
            }
            if (known) {
              auto u = catalog::execute(
                  locked, c, "UPDATE photos SET offline = 0 WHERE id = ?1 AND offline != 0",
                  {*known});
              if (!u) return std::unexpected(u.error());
              continue;
            }
            auto id = catalog::register_photo(locked, c, photo.path, photo.fingerprint, t);
            if (!id) return std::unexpected(id.error());
            // A row inserted or reset now has `added` = T; one moved here keeps its older `added`.
            auto u = catalog::execute(
                locked, c, "UPDATE photos SET opened = 0 WHERE id = ?1 AND added = ?2", {*id, t});
            if (!u) return std::unexpected(u.error());
            any = true;
          }
          return any;
        });
    if (!r) return std::unexpected(r.error());
    changed = *r;
    if (changed) catalog::bump_revision();
  }
  done.reserve(done.size() + batch.size());
  for (FoundPhoto& photo : batch) done.push_back(std::move(photo.path));
  batch.clear();
  return {};
}

}  // namespace library
