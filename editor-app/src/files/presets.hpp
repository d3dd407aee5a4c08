// Preset files: named bundles of develop settings (from a RAW layer) or of adjustment settings
// (from an adjustment layer), one small text file each in "presets/develop" and "presets/edit"
// of the data directory. This module owns the file names, the text form, the reading of a folder
// into the run's list of each kind, and writing and removing one preset. Nothing about presets is
// kept in the settings store. The menus and the save dialog that use it are
// dialogs/presets_ui.hpp.
//
// Reading is forgiving: any file that is not a preset of the folder's kind is passed over without
// a word. Writing goes through the atomic writer, so a full disk never leaves half a preset.
// UI thread only (blocking file work on small files); the text functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adjust/mod.hpp"
#include "color.hpp"
#include "develop/groups.hpp"
#include "develop/mod.hpp"

namespace presets {

namespace fs = std::filesystem;
using develop::PresetKind;

// The first line every preset file starts with.
inline constexpr std::string_view MAGIC = "verdalux-preset=1";
// A name keeps at most this many characters.
inline constexpr std::size_t NAME_CHARS = 80;

// One preset in memory.
struct PresetFile {
  std::string name;                  // always made safe, never empty once listed
  std::vector<std::uint8_t> groups;  // ids of the preset's own kind, canonical order, each once
  std::string text;                  // the settings body, lines ending with "\n"
  PresetKind kind = PresetKind::Develop;
  // The file it was read from or written to. A delete removes this file: another preset's name
  // may make the same file name once made safe, or the file may have been named by hand.
  fs::path path;

  // What the group appliers take.
  develop::GroupedSettings grouped() const;
};

// The word of a kind in files and folder names: "develop" or "edit".
std::string_view kind_word(PresetKind k);

// A name fit to be a file name and a menu entry: control characters (U+0000..U+001F,
// U+007F..U+009F) and " * / : < > ? \ | become spaces, runs of Unicode white space become one
// space with none at either end, then the first NAME_CHARS characters are kept (so a name cut
// just after a space ends with it). May be empty.
std::string safe_file_name(std::string_view name);

// The ids of the kind's own groups (develop 0..7, edit 8..12) that occur in `ids`, in id order,
// each once.
std::vector<std::uint8_t> canonical_groups(PresetKind k, std::span<const std::uint8_t> ids);
// The group ids a "groups=" value names, in the order written, repeats kept: pieces between
// commas, trimmed, compared byte for byte with the group names; other pieces are skipped.
std::vector<std::uint8_t> parse_groups(std::string_view value);

// The file text: "verdalux-preset=1\nkind={}\nname={}\ngroups={}\n{}".
std::string to_text(const PresetFile& p);
// A file's text read back as a preset of kind `wanted`; none when it is not one (a wrong first
// line, no valid kind or another kind, no name or one that is empty once made safe). The first
// "kind=", "name=" and "groups=" lines after the first line are the header wherever they stand;
// every other line, later repeats included, is body.
std::optional<PresetFile> parse(std::string_view text, PresetKind wanted);

// A develop preset of the record's settings.
PresetFile from_develop(std::string_view name, const develop::Develop& d,
                        std::span<const std::uint8_t> groups);
// An editing preset of the settings, made in a document of `mode`: its body starts with the
// mode ("mode=rgb", "gray", "lab" or "cmyk") so that curves and levels can be carried over.
PresetFile from_adjustments(std::string_view name, const adjust::Adjustments& a,
                            std::span<const std::uint8_t> groups, color::ColorMode mode);

// The run's lists, one slot per kind, each loaded from its folder on first use and from then on
// kept up to date by save and delete; files changed by other programs meanwhile are seen at the
// next start.
struct Lists {
  std::array<std::optional<std::vector<PresetFile>>, 2> slots;
  // Where the folders are: the data directory (a test gives its own).
  std::function<std::optional<fs::path>()> data_dir;
};

// The folder of a kind, none without a data directory; the file of a preset in it (the name is
// made safe here again).
std::optional<fs::path> folder(const Lists& lists, PresetKind k);
std::optional<fs::path> file_path(const Lists& lists, PresetKind k, std::string_view name);

// One folder entry read as a preset of kind `wanted`: only files named "*.preset" with something
// before the dot, readable, UTF-8 and within develop_text::MAX_TEXT_BYTES.
std::optional<PresetFile> read_file(const fs::path& path, PresetKind wanted);

// Stable sort by folded name (library::fold_text), byte by byte.
void sort_by_name(std::vector<PresetFile>& list);

// The kind's list, reading its folder the first time (a missing or unreadable folder gives an
// empty list for the run). The caller may change it in place.
std::vector<PresetFile>& list_files(Lists& lists, PresetKind k);

// Writes the preset to its file (folders made as needed) and puts it in the list in place of
// every entry whose name is the same ignoring case; the error text when nothing was written.
std::expected<void, std::string> save(Lists& lists, PresetFile p);

// Removes the file the preset was read from (a failure is ignored) and every list entry of that
// exact name.
void remove(Lists& lists, const PresetFile& p);

}  // namespace presets
