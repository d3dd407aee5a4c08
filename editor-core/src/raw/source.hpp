// The bytes of a raw layer's camera file, for decoding it again (a reopened document, a
// full-size export, a decoded copy that was dropped): from memory when the layer keeps them,
// otherwise read from the file's path and accepted only when the file still has the fingerprint
// recorded when the layer was made. Callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "io/mod.hpp"

namespace raw {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// Only this much of a file enters its fingerprint, so that fingerprinting stays cheap for large
// files; a change beyond it with the same length is not seen.
inline constexpr std::size_t FINGERPRINT_PREFIX = std::size_t{1} << 20;

// 64-bit FNV-1a.
std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes);

// The fingerprint text of a file's bytes: "{length} {hash:016x}", the hash taken over the first
// FINGERPRINT_PREFIX bytes.
std::string fingerprint(std::span<const std::uint8_t> bytes);

// A whole regular file. Anything else is refused before it is read: the paths come from
// documents, and a FIFO or device there would block or never end. Errors are
// "{path}: {system text}".
std::expected<Bytes, std::string> read_regular_file(const std::filesystem::path& path);
// The same with the failure's kind by the system's error (not found, permission, too large …),
// for the messages the user reads.
std::expected<Bytes, io::FileError> read_file(const std::filesystem::path& path);

// The fingerprint text of the file at `path`, reading only the part that enters it (its size is
// taken from the open file): checking that a file is still the one recorded costs a megabyte of
// reading, not the whole file. Refuses what read_regular_file refuses, with its texts.
std::expected<std::string, std::string> file_fingerprint(const std::filesystem::path& path);

// The camera file's bytes: `held` as it is when present (no copy, no check, the disk is never
// touched); "no file" without a path; the file at `path` when its fingerprint text equals
// `recorded` byte for byte, else "{path}: another file".
std::expected<SharedBytes, std::string> source_bytes(
    const SharedBytes& held, const std::optional<std::filesystem::path>& path,
    std::string_view recorded);

}  // namespace raw
