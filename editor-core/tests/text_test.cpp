/*
 * Checks the interface's text table and the functions that read it: lookup by key, placeholder
 * filling and the choice of language. The table tests walk `text::entries()` and compare it with a
 * separate key list, so a key added to or removed from one alone fails. Lookups go through
 * `text::tr`, whose "?" for an unknown key is how a missing text shows up here. The language rules
 * are tested first on plain arguments, then once through the process environment, which that test
 * changes and clears again.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using text::Lang;

// The include supplies the array's elements, so it may hold nothing but a comma-separated list of
// string literals.
constexpr std::string_view KNOWN_KEYS[] = {
#include "text_keys.inc"
};

// Counts "{}" pairs from left to right without overlap, resuming two characters after each match:
// "{}{}" gives 2, and "{{}}" gives 1, the inner pair.
std::size_t holes(std::string_view s) {
  std::size_t n = 0;
  for (auto at = s.find("{}"); at != std::string_view::npos; at = s.find("{}", at + 2)) ++n;
  return n;
}

TEST(TextTable, KeysAreExactlyTheInterfaceKeys) {
  const std::set<std::string_view> expected(std::begin(KNOWN_KEYS), std::end(KNOWN_KEYS));
  // The set drops repeats, so a size smaller than the array's means that the list names a key
  // twice.
  ASSERT_EQ(expected.size(), std::size(KNOWN_KEYS)) << "the key list repeats a key";
  // A multiset keeps repeats, so a key entered twice in the table is still seen. It also sorts,
  // which lets the comparison with the set ignore the table's own order.
  std::multiset<std::string_view> actual;
  for (const auto& e : text::entries()) actual.insert(e.key);
  // Adding or removing a text means changing this count as well as the key list.
  EXPECT_EQ(actual.size(), 1866u);
  EXPECT_TRUE(std::equal(actual.begin(), actual.end(), expected.begin(), expected.end()));
  // Names the key that is missing or doubled, which the comparison above cannot do.
  for (const auto k : expected) EXPECT_EQ(actual.count(k), 1u) << k;
}

TEST(TextTable, BothLanguagesAgreeAndAreReal) {
  for (const auto& e : text::entries()) {
    // A caller passes one argument list whichever language is shown, so both texts need the same
    // number of placeholders.
    EXPECT_EQ(holes(e.es), holes(e.en)) << e.key;
    EXPECT_LE(holes(e.en), 4u) << e.key;
    EXPECT_FALSE(e.es.empty()) << e.key;
    EXPECT_FALSE(e.en.empty()) << e.key;
    // The views are handed to C interfaces as plain strings.
    EXPECT_EQ(e.es.data()[e.es.size()], '\0') << e.key;
    EXPECT_EQ(e.en.data()[e.en.size()], '\0') << e.key;
    // Walking the entries does not prove that lookup finds them, so each key is also asked for by
    // name.
    EXPECT_NE(text::tr(Lang::Es, e.key), "?") << e.key;
    EXPECT_NE(text::tr(Lang::En, e.key), "?") << e.key;
  }
}

// The English column spells the word one way throughout ("Color profile" sits by "Color
// grading" in one menu).
TEST(TextTable, EnglishSpellsColorOneWay) {
  for (const auto& e : text::entries()) {
    std::string en(e.en);
    // The parameter is unsigned because `std::tolower` is undefined for negative values, which the
    // bytes of multi-byte characters would be where `char` is signed.
    std::ranges::transform(en, en.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(en.find("colour"), std::string::npos) << e.key << ": " << e.en;
  }
}

// Keys the code composes at run time (a prefix and a name, or a key and ".tip") must all exist.
TEST(TextTable, ComposedKeysExist) {
  // A key is prefix, name and suffix joined: "raw.bw.filter.", "red" and ".tip" give
  // "raw.bw.filter.red.tip". The loop below also asks for the key without its suffix.
  struct Family {
    std::string_view prefix;
    std::vector<std::string_view> names;
    std::string_view suffix;
  };
  const Family families[] = {
      {"raw.band.", {"red", "orange", "yellow", "green", "aqua", "blue", "purple", "magenta"}, ""},
      {"raw.fringes.", {"purple", "green"}, ""},
      {"raw.bw.kind.",
       {"classic", "rich", "hard", "sky", "landscape", "portrait", "ortho", "infrared", "high_key",
        "low_key", "sensor"},
       ".tip"},
      {"raw.bw.emulsion.", {"pan", "ortho", "eye", "sensor"}, ".tip"},
      {"raw.bw.filter.", {"none", "yellow", "orange", "red", "green", "blue"}, ".tip"},
      {"raw.bw.toner.",
       {"none", "sepia", "selenium", "gold", "sepia_selenium", "copper", "platinum", "palladium",
        "cyanotype"},
       ".tip"},
      {"film.filter.", {"none", "yellow", "orange", "red", "green"}, ".tip"},
      {"film.",
       {"portra400",   "portra800",   "gold200",      "cinestill800t",  "velvia50",
        "provia100f",  "tmax100",     "trix400",      "superiaxtra400", "pro160ns",
        "tmax400",     "tmaxp3200",   "doublex",      "acros100ii",     "hp5plus",
        "fp4plus",     "delta3200",   "xp2super",     "ektar100",       "portra160",
        "ultramax400", "vision3_50d", "vision3_250d", "vision3_200t"},
       ".tip"},
      {"levels.pick.", {"black", "gray", "white"}, ".tip"},
      {"mask.new.", {"linear", "radial", "brush"}, ".tip"},
      {"psd.warn.",
       {"adjustments", "effects", "vector", "vector.off", "paths", "outside", "text", "smart",
        "fills", "blend_ranges", "fill_opacity", "mask_params", "layer_options", "resources",
        "spot"},
       ".one"},
  };
  for (const auto& f : families) {
    for (const auto name : f.names) {
      const std::string key = std::string(f.prefix) + std::string(name);
      EXPECT_NE(text::tr(Lang::En, key + std::string(f.suffix)), "?") << key << f.suffix;
      // Film stock names are shown untranslated, so only their hover help is a key.
      if (f.prefix != "film.") {
        // The prefix is compared whole, so the "film.filter." names are still looked up here.
        EXPECT_NE(text::tr(Lang::En, key), "?") << key;
      }
    }
  }
}

TEST(TextLookup, KnownAndUnknownKeys) {
  EXPECT_EQ(text::tr(Lang::En, "app.untitled"), "Untitled");
  EXPECT_EQ(text::tr(Lang::Es, "app.untitled"), "Sin título");
  // Any byte value other than Spanish reads as English (a stored 2, say).
  EXPECT_EQ(text::tr(static_cast<Lang>(2), "app.untitled"), "Untitled");
  // Lookup is exact: another case, a blank at either end, part of a key or a key with something
  // added all miss.
  for (const std::string_view key :
       {"App.Untitled", "app.untitled ", " app.untitled", "", "app", "app.untitled.tip"}) {
    EXPECT_EQ(text::tr(Lang::En, key), "?") << '"' << key << '"';
    EXPECT_EQ(text::tr(Lang::Es, key), "?") << '"' << key << '"';
  }
}

TEST(TextLookup, LineBreaksSurviveTheDataFile) {
  const std::string_view en = text::tr(Lang::En, "app.start.failed");
  // `tr` returns the text unfilled, so the closing "{}" is still there for the caller to fill.
  EXPECT_TRUE(en.ends_with(" fixes this.\n\n({})")) << en;
  EXPECT_TRUE(text::tr(Lang::Es, "app.start.failed").ends_with(" suele resolverlo.\n\n({})"));
  // Only the start failure and the two lasso helps are laid out on several lines; a stray
  // backslash would show as "\n" on screen.
  std::set<std::string_view> multi_line;
  for (const auto& e : text::entries()) {
    EXPECT_EQ(e.en.find('\\'), std::string_view::npos) << e.key;
    EXPECT_EQ(e.es.find('\\'), std::string_view::npos) << e.key;
    if (e.en.find('\n') != std::string_view::npos) multi_line.insert(e.key);
    // A text must be laid out on several lines in both languages or in neither.
    EXPECT_EQ(e.en.find('\n') != std::string_view::npos, e.es.find('\n') != std::string_view::npos)
        << e.key;
  }
  EXPECT_EQ(multi_line, (std::set<std::string_view>{"app.start.failed", "opt.maglasso.more",
                                                    "opt.polylasso.more"}));
}

TEST(TextFormat, FillsPlaceholders) {
  struct Case {
    std::string got, want;
  };
  // Missing arguments fill as nothing and surplus ones are ignored. With only "a.jpg", the two
  // size placeholders vanish but the blanks around them stay.
  const Case cases[] = {
      {text::tr_fmt(Lang::En, "recovery.more", 3), "and 3 more"},
      {text::tr_fmt(Lang::En, "recovery.more"), "and  more"},
      {text::tr_fmt(Lang::En, "opened", "a.jpg", 640, 480), "Opened: a.jpg · 640 × 480 px"},
      {text::tr_fmt(Lang::En, "opened", "a.jpg", 640, 480, "extra"),
       "Opened: a.jpg · 640 × 480 px"},
      {text::tr_fmt(Lang::En, "opened", "a.jpg"), "Opened: a.jpg ·  ×  px"},
      {text::tr_fmt(Lang::Es, "close.title", "x.psd"), "¿Cerrar «x.psd»?"},
      {text::tr_fmt(Lang::En, "no.such.key", 1, 2), "?"},
      // An argument's own braces are shown as they are, never filled again.
      {text::tr_fmt(Lang::En, "err.file", "{}", "{}{}"), "“{}”: {}{}"},
      {text::tr_fmt(Lang::En, "app.untitled", 7), "Untitled"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(TextFormat, SplitsOnLiteralPairsLeftToRight) {
  const std::vector<std::string> ab{"A", "B"};
  // The first "{" has no "}" right after it and stays; the pair at index 1 takes "A"; the last "}"
  // stays.
  EXPECT_EQ(text::fill("{{}}", ab), "{A}");
  EXPECT_EQ(text::fill("{}}{", ab), "A}{");
  // Three pairs but two arguments: the third becomes empty.
  EXPECT_EQ(text::fill("{}{}{}", ab), "AB");
  EXPECT_EQ(text::fill("{ }", ab), "{ }");
  EXPECT_EQ(text::fill("", ab), "");
}

TEST(SystemLanguage, ChoosesFromTheFirstCandidate) {
  // The variables stand in order of precedence, and null means unset. The first usable one decides
  // alone: with LC_ALL "C", the "es" in the two after it is not considered. Within LANGUAGE only
  // the part before the first colon counts, so "en_US:es" gives English.
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    Lang want;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "es_ES.UTF-8", Lang::Es},
      {nullptr, nullptr, nullptr, "POSIX", Lang::En},
      {"en_US:es", nullptr, nullptr, "es_ES.UTF-8", Lang::En},
      {nullptr, "ES_mx", nullptr, nullptr, Lang::Es},
      {":es", nullptr, nullptr, "es_ES.UTF-8", Lang::En},  // the empty first part decides
      {nullptr, nullptr, nullptr, nullptr, Lang::En},
      {"", "", "", "", Lang::En},
      {"", nullptr, "es_AR@euro", nullptr, Lang::Es},  // empty LANGUAGE is skipped
      {nullptr, "C", "es", "es", Lang::En},
      {nullptr, nullptr, nullptr, "e", Lang::En},
      {nullptr, nullptr, nullptr, "es", Lang::Es},
      {nullptr, nullptr, nullptr, "es@euro", Lang::Es},
      {"", nullptr, nullptr, "es", Lang::Es},
      {nullptr, nullptr, nullptr, ".es", Lang::En},  // cut at '.' leaves nothing
      {nullptr, nullptr, nullptr, "\xff\xfe", Lang::En},
      {"\xc3\x28", nullptr, nullptr, "es_ES", Lang::Es},  // invalid LANGUAGE is skipped
  };
  for (const auto& c : cases) {
    // Prints an unset variable as "-", to tell it from an empty one.
    EXPECT_EQ(text::language_from(c.language, c.lc_all, c.lc_messages, c.lang), c.want)
        << (c.language ? c.language : "-") << " " << (c.lc_all ? c.lc_all : "-") << " "
        << (c.lc_messages ? c.lc_messages : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(SystemLanguage, ReadsTheEnvironment) {
  // Any of the four may be set where the tests run, and one left over could outrank the values set
  // below.
  for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(v);
  EXPECT_EQ(text::system_language(), Lang::En);
  setenv("LANG", "es_ES.UTF-8", 1);
  EXPECT_EQ(text::system_language(), Lang::Es);
  // LANG still says Spanish here, so English shows that LANGUAGE outranks it.
  setenv("LANGUAGE", "en_US:es", 1);
  EXPECT_EQ(text::system_language(), Lang::En);
  unsetenv("LANGUAGE");
  unsetenv("LANG");
}

}  // namespace
