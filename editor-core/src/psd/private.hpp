// The program's own additional layer information blocks in PSD files: what a PSD has no place
// for is carried as text (adjustment layers "pAAd", film-scan settings "pASc", raw development
// "pARw", shape-mask parts "pAGm") or as bytes (an embedded raw file "pARf"), so that a saved
// document opens again with all of it.
//
// Writing builds the texts; reading never fails: unreadable pieces fall back to defaults. Any
// thread; only a raw layer's named source file is looked at on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/mod.hpp"
#include "document/mod.hpp"
#include "scan/mod.hpp"
#include "select/gradmask.hpp"

namespace psd {

inline constexpr std::string_view ADJUST_KEY = "pAAd", SCAN_KEY = "pASc", RAW_KEY = "pARw",
                                  RAW_FILE_KEY = "pARf", MASK_PARTS_KEY = "pAGm";
inline constexpr std::uint32_t RAW_ENGINE = 24;

// The shortest decimal text that reads back to the same float, without exponent; a whole value
// has no decimal point.
std::string short_float(float v);

// ---- writing -------------------------------------------------------------------------------

std::string adjust_block(const adjust::Adjustments& a);
// The settings of an otherwise default adjustment record, plus "scan.visible=0" when switched off.
std::string scan_block(const scan::Scan& s, bool shown);
// The develop body, then file name, develop size, engine value, geometry lines and the source
// file's fingerprint line. `width` x `height` is the size of the layer's pixels.
std::string raw_block(const document::RawSource& raw, std::uint8_t mode, std::uint8_t space,
                      std::uint64_t width, std::uint64_t height);
// The parts joined by "--" lines; empty without parts.
std::string mask_parts_block(std::span<const gradmask::MaskWindow> parts);
// The raw file's bytes that go into the "pARf" block: those the layer holds, else none.
const std::vector<std::uint8_t>* raw_file_bytes(const document::RawSource& raw);

// ---- reading -------------------------------------------------------------------------------

// A block's bytes as text: UTF-8 with invalid sequences replaced by U+FFFD, trailing NULs (the
// zero fill) dropped.
std::string block_text(std::span<const std::uint8_t> bytes);

// The rest, trimmed, of the first line (split at line feeds, one trailing carriage return
// dropped) that begins with `key`; nothing when no line does.
std::optional<std::string> text_value(std::string_view text, std::string_view key);

struct ScanSettings {
  std::optional<scan::Scan> scan;
  bool shown = true;
};
ScanSettings read_scan_block(std::string_view text);

// One shape-mask part, or nothing when its shape line is missing or not accepted.
std::optional<gradmask::MaskWindow> parse_shape_part(std::string_view text);
// The parts of a block (pieces between "--" lines), those without an accepted shape dropped.
std::vector<gradmask::MaskWindow> read_shape_parts(std::string_view text);

// The fingerprint text of the regular file at `path` (its length and the hash of its first MiB,
// as the photo catalogue computes it); nothing for anything that is not a readable regular file.
std::optional<std::string> file_fingerprint(const std::filesystem::path& path);

// The raw state of a layer from its "pARw" text and optional "pARf" bytes; nothing (a plain pixel
// layer) when neither the bytes nor a "file.print=" line name the source. A "file.path=" line is
// followed only when the file there has the recorded fingerprint; this is the one place reading
// touches the disk.
std::optional<document::RawSource> read_raw_source(
    std::string_view text, std::optional<std::span<const std::uint8_t>> file);

}  // namespace psd
