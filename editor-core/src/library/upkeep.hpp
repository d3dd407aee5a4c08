// The catalogue's unattended upkeep: the check of every row at start-up (files found, moved
// within their folder, missing, or on a volume that is not mounted), registering a photo the
// editor just opened, and the re-check of offline photos. Each runs on the caller's thread and
// takes the catalogue lock only around its statements; file-system work happens outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace library {

// Where a row's file stands.
struct CheckStatus {
  enum class Kind { Found, Unreachable, Missing, Moved };
  Kind kind = Kind::Found;
  std::filesystem::path moved_to;  // with Moved
  friend bool operator==(const CheckStatus&, const CheckStatus&) = default;
};

struct CheckCounts {
  std::uint64_t found = 0, offline = 0, deleted = 0;
  friend bool operator==(const CheckCounts&, const CheckCounts&) = default;
};

// The root of the removable volume a path lives on ("/media/user/CARD" for
// "/media/user/CARD/DCIM/a.cr2"), "/" for anything else.
std::filesystem::path volume_root(const std::filesystem::path& path);

// Checks every row and writes the outcome in one transaction, each write guarded by the row's id
// and the path read, then logs "catalog: {} found, {} offline, {} deleted". Nothing (and no
// line) without a catalogue or when a statement fails.
std::optional<CheckCounts> check_catalog();

// Fingerprints the file and registers it with the time now; failures are logged as
// "catalog: {} not added: {}". Nothing happens without a catalogue.
void register_opened(const std::filesystem::path& path);

// Clears the offline mark of rows whose files can be reached again.
void recheck_offline();

}  // namespace library
