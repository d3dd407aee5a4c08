// Reading PSD files: the bounded byte reader every PSD read goes through, and the document
// reader for the layered files this program writes itself (saves and recovery copies): layer
// records with groups, names, masks, opacity, hidden and clipping flags, PackBits, raw and
// zip channels, the merged image's extra channels, or the merged image alone.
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

namespace psd {

// The byte source of one import: an open file read through a 1 MiB buffer, never whole.
// Every read first checks position + n against the file's length and fails with
// "truncated at {}" (the position) without moving.
class PsdReader {
 public:
  static constexpr std::size_t BUFFER = 1u << 20;

  PsdReader(PsdReader&& other) noexcept;
  PsdReader& operator=(PsdReader&&) = delete;
  PsdReader(const PsdReader&) = delete;
  ~PsdReader();

  std::uint64_t pos() const { return pos_; }
  std::uint64_t length() const { return length_; }
  std::uint64_t remaining() const { return length_ - pos_; }

  std::expected<void, io::FileError> read_exact(std::span<std::uint8_t> out);
  std::expected<void, io::FileError> skip(std::uint64_t n);
  std::expected<void, io::FileError> require(std::uint64_t n) const;
  std::expected<std::uint8_t, io::FileError> read_u8();
  std::expected<std::uint16_t, io::FileError> read_u16();
  std::expected<std::uint32_t, io::FileError> read_u32();
  std::expected<std::uint8_t, io::FileError> peek_u8();

 private:
  friend std::expected<PsdReader, io::FileError> open_reader(const std::filesystem::path& path);
  PsdReader(int fd, std::uint64_t length);
  std::expected<void, io::FileError> fill();

  int fd_ = -1;
  std::uint64_t length_ = 0, pos_ = 0;
  std::vector<std::uint8_t> buf_;
  std::uint64_t buf_at_ = 0;  // file offset of buf_[0]
};

// Opens a file for reading through a PsdReader; an open failure is the system's error mapped
// as for any file, a length that cannot be learned the system's text (Corrupt).
std::expected<PsdReader, io::FileError> open_reader(const std::filesystem::path& path);

// What the import could not reproduce, counted per kind (the order of the warning keys).
struct PsdWarnings {
  std::array<std::uint64_t, 16> counts{};
};

// The memory an import may take: each raster's tile table and every tile a channel writes is
// charged before it is made; passing the limit fails with "needs {} bytes, budget {}"
// (TooLarge). Many small forged records over a large canvas would otherwise cost gigabytes.
struct ImportBudget {
  std::uint64_t used = 0, limit = 0;
  std::expected<void, io::FileError> add(std::uint64_t bytes);
};
// The memory total of this machine (its physical memory).
std::uint64_t memory_total();

struct PsdImport {
  document::DocumentContent doc;
  PsdWarnings warnings;
  bool sixteen_bit = false;
};

// Reads a PSD file into a document. `name` names the single layer made when the file has no
// layers. Files of layouts this reader does not know are refused with kind Unsupported.
std::expected<PsdImport, io::FileError> read_document(const std::filesystem::path& path,
                                                      const std::string& name);
// The same within a budget of `budget_bytes` (the machine's memory total for read_document).
std::expected<PsdImport, io::FileError> read_document(const std::filesystem::path& path,
                                                      const std::string& name,
                                                      std::uint64_t budget_bytes);

// The stored bytes of one layer channel (compression word first), a whole file of them, decoded
// over a w x h rectangle: w x h 16-bit samples row by row (8-bit ones times 257). The import
// decodes channels the same way; this form serves tests and the fuzzers.
std::expected<std::vector<std::uint16_t>, io::FileError> decode_channel_file(
    const std::filesystem::path& path, std::uint64_t w, std::uint64_t h, bool sixteen);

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

// Texts of the file: Latin-1 bytes, big-endian UTF-16 units (min(count, bytes / 2) of them),
// unpaired surrogates as U+FFFD, trailing NULs dropped.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);
std::vector<std::uint16_t> utf16_units(std::span<const std::uint8_t> bytes, std::uint64_t count);
std::string utf16_to_utf8(std::span<const std::uint16_t> units);
std::string trim_nuls(std::string s);

}  // namespace psd
