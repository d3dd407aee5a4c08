// Memory figures of the process and the computer from /proc, for the profiling report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace memory {

// The number in kB after `field` (e.g. "MemTotal:") in a /proc file of "Name: value kB" lines;
// none when the file or the field cannot be read.
std::optional<std::uint64_t> read_kb_field(const std::filesystem::path& file, std::string_view field);

// MemTotal of /proc/meminfo in MB, read once per process.
std::optional<std::uint64_t> total_mb();

}  // namespace memory
