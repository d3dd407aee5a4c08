// Develop settings as text: the body (a single `Develop`), its black-and-white lines, the geometry
// lines, and the complete file with header, "[develop]" body and "[geometry]" lines. Every
// development's key hashes the body, so the writer must produce identical bytes for identical
// settings and must be quick (a big brush's lines are cached for each stroke list). Reading is
// forgiving: a line with an unknown key or a value that does not parse is ignored and numbers are
// clamped into range; only a bad first line rejects the whole file. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bw/mod.hpp"
#include "develop/mod.hpp"

namespace develop_text {

inline constexpr std::uint32_t FORMAT_VERSION = 1;
inline constexpr std::uint32_t ENGINE = 24;

// Texts read from files, presets or the clipboard larger than this are refused before parsing:
// the biggest real settings (a few heavy brush masks) stay well below it.
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{16} << 20;

// The text itself when it is within MAX_TEXT_BYTES; otherwise the message for the log and the
// user (clipboard contents and preset bodies are checked before they are parsed).
std::expected<std::string_view, std::string> within_limit(std::string_view text);

// The short float form of stroke points: rounded to 5 decimals as "%.5f" does, then trailing
// zeros and a trailing point removed; a value rounding to zero from below keeps its "-".
std::string format_float(float v);

// Header values must stay on one line: CR and LF each become a space.
std::string one_line(std::string_view s);

// "YYYY-MM-DDThh:mm:ssZ" of whole seconds since 1970, UTC (proleptic Gregorian calendar).
std::string utc_time(std::uint64_t seconds);

// The body lines of a record.
std::string write(const develop::Develop& d);
// The black-and-white lines.
std::string write_bw(const bw::Bw& b);
// The whole document for an image of that file name, written at `seconds` since 1970.
std::string write_document(const develop::DevelopDocument& doc, std::string_view file_name,
                           std::uint64_t seconds);
// Text for a photo that has a rating or a label but was never developed: just the six header lines.
std::string write_header_only(const develop::DevelopDocument& doc, std::string_view file_name,
                              std::uint64_t seconds);

// A whole document; nothing when its first line is not a valid version line.
std::optional<develop::DevelopDocument> parse(std::string_view text);
// A body (also a preset or a PSD block holding other lines among the develop keys).
develop::Develop parse_fields(std::string_view text);
// The black-and-white lines of a body; nothing without a "bw" line.
std::optional<bw::Bw> parse_bw(std::string_view text);

}  // namespace develop_text
