// Fast library previews of PSD files. Only the flattened composite stored in the file is read, and
// only its colour channels; rows are folded into box sums as they arrive, so the result is at most
// 768 pixels on its long side and memory never exceeds the preview plus a single row. Layers, masks
// and extra channels are skipped. If anything goes wrong the caller falls back to opening the full
// document.
//
// Safe on any thread. Tiles of the preview are filled on the caller's pool, and the remaining ones
// are skipped once the job has been cancelled.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "document/mod.hpp"
#include "io/mod.hpp"
#include "raster/mod.hpp"

namespace psd {

// The longer side of the library's intermediate pictures.
inline constexpr std::uint64_t PREVIEW_SIDE = 768;

// s = min(768 / max(w, h), 1) in single precision; each side max(1, round(side * s)), halves
// away from zero. 6000 x 4000 gives 768 x 512, 500 x 300 stays, 10000 x 3 gives 768 x 1.
std::array<std::uint64_t, 2> preview_size(std::uint64_t w, std::uint64_t h);

// Box sums of a w x h image into a pw x ph preview: one list of sums per read channel and one of
// counts; source column x goes to min(pw - 1, x * pw / w), row y to min(ph - 1, y * ph / h).
struct PreviewSums {
  std::uint64_t w = 0, h = 0, pw = 0, ph = 0;
  std::vector<std::vector<double>> sums;  // per channel, pw * ph
  std::vector<std::uint32_t> counts;      // pw * ph
  std::vector<std::uint32_t> columns;     // per source column, its preview column

  PreviewSums(std::uint64_t w, std::uint64_t h, std::uint64_t pw, std::uint64_t ph,
              std::size_t channels);
  // Adds one decoded row of channel `c` (16-bit samples, 8-bit ones times 257, read as
  // v / 65535); channel 0 also counts the pixels of each cell.
  void add_row(std::size_t c, std::uint64_t y, std::span<const std::uint16_t> row);
};

// The preview colour: for each cell the sums over max(count, 1); gray gives (g, g, g, 1), one
// read channel stands for all three, two give the second for green and blue. Not clamped.
raster::RgbaRaster preview_rgba(const PreviewSums& s, bool gray);
// The K plane of a CMYK preview from the fourth read channel (the last one read when fewer):
// (k, k, k, 65535), k = trunc(clamp(mean, 0, 1) * 65535 + 0.5).
raster::Rgba16Raster preview_k_plane(const PreviewSums& s);

// Reads a PSD's composite as a document with a single "Background" layer at preview size, keeping
// the file's colour mode, its resolution and its profile (an RGB profile is taken over, a Gray one
// is mapped). Anything this path does not handle is refused with one of: "not a PSD", "PSB (large
// document)", "color mode {}", "depth or size", "merged image too short for its size", "image
// compression {}", a reader error, or a composite that the file flags as not genuine.
std::expected<document::DocumentContent, io::FileError> read_preview(
    const std::filesystem::path& path);

}  // namespace psd
