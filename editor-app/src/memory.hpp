// Memory figures of the process and the computer from /proc, and of the open documents' pixels,
// for the profiling report. document_stats reads the application record: interface thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace app {
struct App;
}

namespace memory {

// The number in kB after `field` (e.g. "MemTotal:") in a /proc file of "Name: value kB" lines;
// none when the file or the field cannot be read.
std::optional<std::uint64_t> read_kb_field(const std::filesystem::path& file,
                                           std::string_view field);

// Hands the pixel memory kept only for reuse (freed tiles waiting for the next raster) back to
// the system. The application calls it where it releases its caches: after closing a document.
void trim();

// MemTotal of /proc/meminfo in MB, read once per process.
std::optional<std::uint64_t> total_mb();

// The second line of the memory report, "pixels: documents {} MB, reduced copies {} MB, history
// {} MB (layers in 16 bits); RAW light {} MB", over all open documents: a tile shared between
// documents, or between a layer and a snapshot, counts once (under the first use met).
std::string document_stats(const app::App& app);

}  // namespace memory
