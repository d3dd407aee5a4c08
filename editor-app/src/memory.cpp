/*
 * Finds a number in /proc text files by its line's prefix, and keeps the machine's total memory
 * for the process's lifetime.
 */
#include "memory.hpp"

#include <charconv>
#include <fstream>
#include <string>

namespace memory {

std::optional<std::uint64_t> read_kb_field(const std::filesystem::path& file, std::string_view field) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with(field)) continue;
    std::size_t p = field.size();
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    // from_chars skips no blanks itself, and stops at the " kB" behind the digits.
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(line.data() + p, line.data() + line.size(), v);
    if (ec != std::errc() || end == line.data() + p) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> total_mb() {
  // A failed read is kept too. 16384000 kB gives 16000.
  static const std::optional<std::uint64_t> value = []() -> std::optional<std::uint64_t> {
    const auto kb = read_kb_field("/proc/meminfo", "MemTotal:");
    if (!kb) return std::nullopt;
    return *kb / 1024;
  }();
  return value;
}

}  // namespace memory
