/*
 * Checks the icon table and the commands' icons against the glyphs that the embedded icon font
 * really holds. Font parses the bytes once, in its constructor: the table directory, then the
 * character map, then the ligatures. The tests go from a code point to its glyph, and from that
 * glyph to the name the font spells for it. Tests that need the font are skipped when the build
 * has none; the table's order and the command-to-icon pairs are checked without it.
 */
#include "shell/icons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "shell/theme.hpp"

namespace {

// Just enough of a TrueType reader to see what the embedded icon font holds: the character map
// (formats 4 and 12) and the ligature substitutions through which the font names its glyphs
// (typing "folder-open" in the font gives that icon).
class Font {
 public:
  // Keeps a view of the bytes, not a copy, so they must outlive the Font. The ligatures have to be
  // read last: they are stored as glyph numbers, which only the finished character map can turn
  // back into letters.
  explicit Font(std::span<const unsigned char> bytes) : d_(bytes) {
    const unsigned tables = u16(4);
    for (unsigned i = 0; i < tables; ++i) {
      // Records of 16 bytes follow a 12-byte header, with the tag at 0 and the table's offset at
      // 8. Record 2 is thus at byte 44 and its offset at byte 52.
      const std::size_t rec = 12 + 16 * i;
      const std::string tag(reinterpret_cast<const char*>(&d_[rec]), 4);
      offsets_[tag] = u32(rec + 8);
    }
    read_cmap();
    read_ligatures();
  }

  // The glyph of a character, 0 when the font has none.
  unsigned glyph(char32_t c) const {
    const auto it = cmap_.find(c);
    return it == cmap_.end() ? 0 : it->second;
  }
  // The name the font's ligatures give a glyph, empty when none does.
  std::string name(unsigned glyph) const {
    const auto it = names_.find(glyph);
    return it == names_.end() ? std::string() : it->second;
  }

 private:
  // Font numbers are big-endian. The bounds check turns a truncated font or a bad offset into an
  // exception; u32 gets it too, being built from two of these reads.
  unsigned u16(std::size_t at) const {
    if (at + 2 > d_.size()) throw std::out_of_range("font read past its end");
    return unsigned(d_[at]) << 8 | d_[at + 1];
  }
  std::uint32_t u32(std::size_t at) const { return std::uint32_t(u16(at)) << 16 | u16(at + 2); }
  std::size_t table(const std::string& tag) const {
    const auto it = offsets_.find(tag);
    if (it == offsets_.end()) throw std::runtime_error("font has no " + tag + " table");
    return it->second;
  }

  // All subtables of formats 4 and 12 go into one map, so a later subtable overwrites an earlier
  // one for the same character. Other formats are skipped.
  void read_cmap() {
    const std::size_t cmap = table("cmap");
    for (unsigned i = 0, n = u16(cmap + 2); i < n; ++i) {
      const std::size_t sub = cmap + u32(cmap + 4 + 8 * i + 4);
      const unsigned format = u16(sub);
      if (format == 4) {
        // The header stores twice the segment count. The four arrays lie one after another, with
        // two bytes of padding after the end codes: for 3 segments they start at 14, 22, 28 and 34
        // from the subtable.
        const unsigned segs = u16(sub + 6) / 2;
        const std::size_t ends = sub + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs,
                          ranges = deltas + 2 * segs;
        for (unsigned s = 0; s < segs; ++s) {
          const unsigned first = u16(starts + 2 * s), last = u16(ends + 2 * s);
          const unsigned delta = u16(deltas + 2 * s), range = u16(ranges + 2 * s);
          // 0xFFFF is the value of the closing segment, not a character to map.
          for (unsigned c = first; c <= last && c != 0xFFFF; ++c) {
            unsigned g = 0;
            if (range == 0) {
              // The sum wraps at 16 bits, which lets a delta act as a negative one: 0xE000 +
              // 0x2005 gives glyph 5.
              g = (c + delta) & 0xFFFF;
            } else {
              // The offset counts from the place of its own entry in the ranges array, so that
              // address is part of the sum. A stored 0 means no glyph and must not get the delta
              // added.
              g = u16(ranges + 2 * s + range + 2 * (c - first));
              if (g != 0) g = (g + delta) & 0xFFFF;
            }
            if (g != 0) cmap_[c] = g;
          }
        }
      } else if (format == 12) {
        for (std::uint32_t k = 0, n = u32(sub + 12); k < n; ++k) {
          const std::size_t group = sub + 16 + 12 * k;
          const std::uint32_t first = u32(group), last = u32(group + 4), g = u32(group + 8);
          // A group maps consecutive characters to consecutive glyphs: from 0x41 at glyph 10, 0x43
          // gets glyph 12.
          for (std::uint32_t c = first; c <= last; ++c) cmap_[c] = g + (c - first);
        }
      }
    }
  }

  // Lists the covered glyphs in table order, which matters because the position of a glyph is the
  // index of its ligature set. Format 1 lists single glyphs; the other form holds ranges, so 5-7
  // and 10-10 give 5, 6, 7, 10.
  std::vector<unsigned> coverage(std::size_t at) const {
    std::vector<unsigned> out;
    if (u16(at) == 1) {
      for (unsigned i = 0, n = u16(at + 2); i < n; ++i) out.push_back(u16(at + 4 + 2 * i));
    } else {
      for (unsigned i = 0, n = u16(at + 2); i < n; ++i)
        for (unsigned g = u16(at + 4 + 6 * i); g <= u16(at + 6 + 6 * i); ++g) out.push_back(g);
    }
    return out;
  }

  void read_ligatures() {
    // The character map reversed for ASCII only. When two characters share a glyph, the higher
    // code wins, since the map is walked in ascending order.
    std::map<unsigned, char> letter;
    for (const auto& [c, g] : cmap_)
      if (c < 0x80) letter[g] = static_cast<char>(c);
    const std::size_t gsub = table("GSUB");
    const std::size_t lookups = gsub + u16(gsub + 8);
    for (unsigned l = 0, nl = u16(lookups); l < nl; ++l) {
      const std::size_t lookup = lookups + u16(lookups + 2 + 2 * l);
      const unsigned type = u16(lookup);
      for (unsigned s = 0, ns = u16(lookup + 4); s < ns; ++s) {
        std::size_t sub = lookup + u16(lookup + 6 + 2 * s);
        unsigned kind = type;
        if (kind == 7) {  // an extension holding the real subtable further away
          // Both reads are relative to the extension subtable, so the type is taken before sub
          // moves on to the real one.
          kind = u16(sub + 2);
          sub += u32(sub + 4);
        }
        // Type 4 is the ligature substitution; the other kinds name no glyph.
        if (kind != 4) continue;
        const std::vector<unsigned> first = coverage(sub + u16(sub + 2));
        for (unsigned k = 0, nsets = u16(sub + 4); k < nsets && k < first.size(); ++k) {
          const std::size_t set = sub + u16(sub + 6 + 2 * k);
          for (unsigned j = 0, nlig = u16(set); j < nlig; ++j) {
            const std::size_t lig = set + u16(set + 2 + 2 * j);
            std::string text(1, letter[first[k]]);
            // The component count includes the first glyph, which comes from the coverage and is
            // not stored here. A name of three letters therefore has parts = 3 and two stored
            // glyphs, at lig + 4 and lig + 6.
            for (unsigned m = 1, parts = u16(lig + 2); m < parts; ++m)
              text += letter[u16(lig + 4 + 2 * (m - 1))];
            names_[u16(lig)] = text;
          }
        }
      }
    }
  }

  std::span<const unsigned char> d_;
  std::map<std::string, std::size_t> offsets_;
  std::map<char32_t, unsigned> cmap_;
  std::map<unsigned, std::string> names_;
};

// Null when no embedded font has this key; the callers then skip their test.
const theme::EmbeddedFont* icon_font() {
  for (const auto& e : theme::embedded_fonts())
    if (e.key == "phosphor") return &e;
  return nullptr;
}

// Handles only three-byte UTF-8, which covers U+0800 to U+FFFF; another length gives 0. The bytes
// EE 80 81 become 0xE000 | 0 | 1 = U+E001.
char32_t decode(std::string_view utf8) {
  if (utf8.size() != 3) return 0;
  const auto b = [&](std::size_t i) { return char32_t(static_cast<unsigned char>(utf8[i])); };
  return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
}

TEST(Icons, TableIsSortedAndNamesAreUnique) {
  const auto all = icons::all();
  // Strictly less, so a duplicate name fails as well as a wrong order.
  for (std::size_t i = 1; i < all.size(); ++i)
    EXPECT_LT(all[i - 1].name, all[i].name) << all[i].name;
  // As a static_assert this also proves that both lookups work at compile time.
  static_assert(icons::named("check") == icons::lookup("check"));
  EXPECT_EQ(icons::lookup("no-such-icon"), 0u);
}

// Every glyph the interface draws is in the font under the name the code uses for it, so no
// entry shows the toolkit's "?" and no name points at a different picture.
TEST(Icons, EveryNamedGlyphIsInTheFontUnderThatName) {
  const theme::EmbeddedFont* embedded = icon_font();
  if (!embedded) GTEST_SKIP() << "built without the icon font (scripts/setup.sh fetches it)";
  const Font font(embedded->bytes);
  std::vector<std::string_view> unnamed;
  for (const icons::Named& n : icons::all()) {
    const unsigned g = font.glyph(n.code);
    // Stops the test here, as a missing glyph has no name to compare.
    ASSERT_NE(g, 0u) << n.name;
    const std::string name = font.name(g);
    if (name.empty()) {
      unnamed.push_back(n.name);
    } else {
      EXPECT_EQ(name, n.name) << std::hex << unsigned(n.code);
    }
  }
  // A single letter needs no ligature: the font's cross is reached only by its code point.
  EXPECT_EQ(unnamed, std::vector<std::string_view>{"x"});
}

TEST(Icons, EveryCommandAndFixedIconIsInTheFont) {
  const theme::EmbeddedFont* embedded = icon_font();
  if (!embedded) GTEST_SKIP() << "built without the icon font (scripts/setup.sh fetches it)";
  const Font font(embedded->bytes);
  for (const command::Command c : command::all()) {
    // A command gives its icon as UTF-8 text, while the fixed icons below are already code points.
    const char32_t code = decode(command::icon(c));
    EXPECT_NE(font.glyph(code), 0u)
        << "command " << int(command::value(c)) << " U+" << std::hex << unsigned(code);
  }
  for (const char32_t code : theme::fixed_icons())
    EXPECT_NE(font.glyph(code), 0u) << std::hex << unsigned(code);
}

// The icons the buttons elsewhere show for a command are that command's own.
TEST(Icons, CommandsShowTheirButtonsGlyphs) {
  using C = command::Command;
  const std::pair<C, char32_t> cases[] = {
      {C::OpenPhoto, icons::named("folder-open")},
      {C::Save, icons::named("floppy-disk")},
      {C::ExportAs, icons::named("export")},
      {C::Undo, icons::named("arrow-u-up-left")},
      {C::Redo, icons::named("arrow-u-up-right")},
      {C::SidePanel, icons::named("sidebar-simple")},
      {C::RotateCw, icons::named("arrow-clockwise")},
      {C::RotateCcw, icons::named("arrow-counter-clockwise")},
      {C::FlipLayerH, icons::named("flip-horizontal")},
      {C::FlipLayerV, icons::named("flip-vertical")},
      {C::SwapColors, icons::named("swap")},
      {C::DefaultColors, icons::named("square-half")},
      {C::Settings, icons::named("gear-six")},
      {C::SearchActions, icons::named("magnifying-glass")},
      {C::ToolBrush, icons::named("paint-brush")},
      {C::ToolBucket, icons::named("paint-bucket")},
      {C::ToolLasso, icons::named("lasso")},
      {C::CloseTab, icons::named("x")},
      {C::ApplyTransform, icons::named("check")},
      {C::CheckUpdates, icons::named("download-simple")},
  };
  for (const auto& [c, code] : cases)
    EXPECT_EQ(decode(command::icon(c)), code) << int(command::value(c));
}

}  // namespace
