// Reading PSD files: the document reader for the layered files this program writes itself
// (saves and recovery copies) and those of other programs: layer records with groups, names,
// masks, opacity, hidden and clipping flags, PackBits, raw and zip channels, the merged image's
// extra channels, or the merged image alone. The bounded byte reader it goes through is
// psd/reader.hpp.
//
// The input is untrusted: every length and count is checked against the bytes that remain
// before anything is allocated, and decoded sizes are bounded by what the stored bytes can
// hold. Any thread; one reader per thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "document/mod.hpp"
#include "io/mod.hpp"
#include "psd/reader.hpp"

namespace psd {

struct PsdImport {
  document::DocumentContent doc;
  PsdWarnings warnings;
  bool sixteen_bit = false;
};

// Reads a PSD file into a document. `name` names the single layer made when the file has no
// layers. Files of layouts this reader does not know are refused with kind Unsupported.
std::expected<PsdImport, io::FileError> read_document(const std::filesystem::path& path,
                                                      const std::string& name);
// The same within a budget of `budget_bytes` (io::decode_budget() for read_document).
std::expected<PsdImport, io::FileError> read_document(const std::filesystem::path& path,
                                                      const std::string& name,
                                                      std::uint64_t budget_bytes);

// The stored bytes of one layer channel (compression word first), a whole file of them, decoded
// over a w x h rectangle: w x h 16-bit samples row by row (8-bit ones times 257), refused when
// they would pass a budget of `budget_bytes`. The import decodes channels the same way; this
// form serves tests and the fuzzers.
std::expected<std::vector<std::uint16_t>, io::FileError> decode_channel_file(
    const std::filesystem::path& path, std::uint64_t w, std::uint64_t h, bool sixteen,
    std::uint64_t budget_bytes);

// A layer info block (layer count, records, channel data) as a whole file, read over a canvas
// of `width` x `height` in colour mode `mode` at 8 or 16 bits within a budget: the layers it
// makes, bottom first. With `records_only` the channel data are not read: the records are
// checked and counted, and the result holds one empty pixel layer per record. This form serves
// tests and the fuzzers.
std::expected<std::vector<document::Layer>, io::FileError> read_layer_info_file(
    const std::filesystem::path& path, std::uint64_t width, std::uint64_t height, std::uint8_t mode,
    bool sixteen, std::uint64_t budget_bytes, bool records_only);

// PackBits: exactly `size` bytes (cut or zero-padded); a repeat header as the last input byte
// gives "packbits".
std::expected<std::vector<std::uint8_t>, io::FileError> unpack_bits(
    std::span<const std::uint8_t> packed, std::size_t size);

}  // namespace psd
