// File fingerprints: how the catalogue recognises a photo by its contents rather than its path,
// so that a moved, renamed or copied photo keeps its settings and a file replaced under the same
// name is noticed. The text is "{length} {hash:016x}", the hash being FNV-1a 64 over the first
// MiB. Files agreeing in length and first MiB count as the same photo; that is accepted.
// Only regular files are read, opened without blocking: a FIFO named like a photo must not stall
// a job. Callable from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "io/mod.hpp"

namespace catalog {

std::expected<std::string, io::FileError> file_fingerprint(const std::filesystem::path& path);

// A file directly in `folder` (not in its subfolders, not a symbolic link) whose fingerprint is
// `wanted` and whose path text is not in `skip`; only files of the wanted length are read.
std::optional<std::filesystem::path> find_in_folder(const std::filesystem::path& folder,
                                                    std::string_view wanted,
                                                    const std::set<std::string>& skip);

}  // namespace catalog
