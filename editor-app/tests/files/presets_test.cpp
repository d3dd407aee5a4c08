/*
 * Checks how presets are named, turned into text, read back and kept as files on disk. The name,
 * group and text tests work mostly from tables of input and expected output and touch no files.
 * The folder tests build a real preset folder under a temporary directory and point a Lists at it
 * through its data_dir callback. A Lists keeps what it read the first time, so a test that wants
 * the present state of the disk makes a new one.
 */
#include "files/presets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "develop/text.hpp"
#include "test_env.hpp"

namespace presets_test {
namespace {

namespace fs = std::filesystem;
using presets::PresetFile;
using presets::PresetKind;
using Ids = std::vector<std::uint8_t>;

// Binary mode keeps "\r\n" and odd bytes as given. The temporary stream closes at the end of the
// statement, so the file is complete before the next call reads it. The parent folder must exist
// already: a failed open writes nothing and reports nothing.
void write(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A file that can't be opened reads as an empty string, so a search in the result then fails.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps the order of the list, so comparing the result also checks the sorting.
std::vector<std::string> names(const std::vector<PresetFile>& list) {
  std::vector<std::string> out;
  for (const PresetFile& p : list) out.push_back(p.name);
  return out;
}

// The callback holds its own copy of root, as it is called after this function has returned.
// Calling this again for the same root gives a Lists that has read nothing yet.
presets::Lists lists_in(const fs::path& root) {
  presets::Lists l;
  l.data_dir = [root] { return std::optional(root); };
  return l;
}

TEST(PresetNames, MadeSafe) {
  // With the three spaces joined into one, the name is 79 + 1 + 2 = 82 characters, and the cut at
  // 80 falls right after the space.
  const std::string x79(79, 'x');
  const struct {
    std::string in, out;
  } cases[] = {
      {"a/b: c?", "a b c"},
      {"  /  ", ""},
      {"\"*<>|\\", ""},
      {"  Warm\t\tlight \u00a0 evening\u3000", "Warm light evening"},
      {"tab\x01stop\x7f"
       "end\u0085x",
       "tab stop end x"},
      {std::string(100, 'n'), std::string(80, 'n')},
      // The cut comes after the joining: a name cut just after a space keeps it.
      {x79 + "   yy", x79 + " "},
      // Characters, not bytes.
      {[] {
         // Each of these takes two bytes in UTF-8, so the input is 180 bytes and the expected name
         // 160. A cut at 80 bytes would leave only 40 characters.
         std::string s;
         for (int i = 0; i < 90; ++i) s += "\u00e9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "\u00e9";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presets::safe_file_name(c.in), c.out) << c.in;
    // Made safe again only the trailing space of a cut name goes.
    const std::string again = presets::safe_file_name(c.out);
    EXPECT_EQ(again, c.out.ends_with(' ') ? c.out.substr(0, c.out.size() - 1) : c.out);
  }
}

// Parsing trims spaces, matches letter case exactly, passes over unknown names and keeps order and
// repeats. The canonical form then sorts, drops repeats and keeps only the ids of its kind:
// "film,edit_color,,masks" parses to 12, 9, 7, which gives 7 for Develop and 9, 12 for Edit.
TEST(PresetGroups, ParsedAndMadeCanonical) {
  const struct {
    std::string value;
    Ids parsed, develop, edit;
  } cases[] = {
      {"tone, color ,nothing,tone", {1, 3, 1}, {1, 3}, {}},
      {"light,tone", {8, 1}, {1}, {8}},
      {"film,edit_color,,masks", {12, 9, 7}, {7}, {9, 12}},
      {"Tone,edit.color", {}, {}, {}},
      {"", {}, {}, {}},
  };
  for (const auto& c : cases) {
    const Ids parsed = presets::parse_groups(c.value);
    EXPECT_EQ(parsed, c.parsed) << c.value;
    EXPECT_EQ(presets::canonical_groups(PresetKind::Develop, parsed), c.develop) << c.value;
    EXPECT_EQ(presets::canonical_groups(PresetKind::Edit, parsed), c.edit) << c.value;
  }
}

TEST(PresetText, WrittenInItsTemplateAndReadBack) {
  develop::Develop d;
  d.exposure = 1.25f;
  d.temperature = 5600.0f;
  // Of the ids 4, 1, 1, 9 the second 1 is a repeat and 9 belongs to editing presets, so 1 and 4
  // are left, written as "tone,detail".
  const PresetFile p = presets::from_develop("a/b: c?", d, Ids{4, 1, 1, 9});
  EXPECT_EQ(p.name, "a b c");
  EXPECT_EQ(p.groups, (Ids{1, 4}));
  EXPECT_EQ(
      presets::to_text(p),
      "verdalux-preset=1\nkind=develop\nname=a b c\ngroups=tone,detail\n" + develop_text::write(d));
  const auto back = presets::parse(presets::to_text(p), PresetKind::Develop);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, p.name);
  EXPECT_EQ(back->groups, p.groups);
  EXPECT_EQ(back->text, p.text);
  EXPECT_FALSE(presets::parse(presets::to_text(p), PresetKind::Edit));

  // A preset without groups still writes its groups line. The line breaks on both sides of the
  // searched text prove that the line is there and has no value.
  PresetFile none = p;
  none.groups.clear();
  EXPECT_NE(presets::to_text(none).find("\ngroups=\n"), std::string::npos);

  // An editing preset names the mode it was made in first.
  const struct {
    color::ColorMode mode;
    std::string_view line;
  } modes[] = {{color::ColorMode::Rgb, "mode=rgb\n"},
               {color::ColorMode::Gray, "mode=gray\n"},
               {color::ColorMode::Lab, "mode=lab\n"},
               {color::ColorMode::Cmyk, "mode=cmyk\n"}};
  for (const auto& m : modes) {
    // Group 1 belongs to develop presets and is dropped here, the reverse of the 9 dropped above.
    const PresetFile e =
        presets::from_adjustments("Cool", adjust::Adjustments{}, Ids{1, 12, 8}, m.mode);
    EXPECT_TRUE(e.text.starts_with(m.line)) << m.line;
    EXPECT_EQ(e.groups, (Ids{8, 12}));
    EXPECT_EQ(e.kind, PresetKind::Edit);
  }
}

TEST(PresetText, ForgivingReader) {
  const struct {
    std::string what, text;
    PresetKind wanted;
    std::optional<std::string> name;  // none: not a preset of that kind
    // Cases that leave these out expect them empty. For the bad kind followed by a good one, this
    // checks that the "kind=bad" line does not end up in the body.
    Ids groups = {};
    std::string body = {};
  } cases[] = {
      {"plain",
       "verdalux-preset=1\nkind=develop\nname=Warm\ngroups=balance\nexposure=1\n",
       PresetKind::Develop,
       "Warm",
       {0},
       "exposure=1\n"},
      {"first line with spaces and CRLF",
       "verdalux-preset=1   \r\nkind=edit\r\nname=x\r\nmode=rgb\r\n",
       PresetKind::Edit,
       "x",
       {},
       "mode=rgb\n"},
      {"other version", "verdalux-preset=2\nkind=develop\nname=x\n", PresetKind::Develop, {}},
      {"header first", "kind=develop\nverdalux-preset=1\nname=x\n", PresetKind::Develop, {}},
      {"empty", "", PresetKind::Develop, {}},
      {"kind in capitals", "verdalux-preset=1\nkind=Develop\nname=x\n", PresetKind::Develop, {}},
      {"a bad kind, then a good one", "verdalux-preset=1\nkind=bad\nkind=edit\nname=x\n",
       PresetKind::Edit, "x"},
      {"the other kind", "verdalux-preset=1\nkind=edit\nname=x\n", PresetKind::Develop, {}},
      {"no name", "verdalux-preset=1\nkind=develop\ngroups=tone\n", PresetKind::Develop, {}},
      {"a name of forbidden characters",
       "verdalux-preset=1\nkind=develop\nname= / ? \n",
       PresetKind::Develop,
       {}},
      {"header lines anywhere, repeats are body",
       "verdalux-preset=1\nexposure=1\nname=First\nno equals sign\nname=Second\ngroups=tone,light\n"
       "kind=develop\n\nkind=edit\ngroups=color\n",
       PresetKind::Develop,
       "First",
       {1},
       "exposure=1\nno equals sign\nname=Second\n\nkind=edit\ngroups=color\n"},
  };
  // In the last case the first name, groups and valid kind are taken wherever they stand, and
  // later ones stay in the body in their order, as does the blank line. Its "tone,light" gives
  // only group 1, since light is no develop group.
  for (const auto& c : cases) {
    const auto p = presets::parse(c.text, c.wanted);
    ASSERT_EQ(p.has_value(), c.name.has_value()) << c.what;
    // A refused text has no preset to compare, and the line above has already checked that refusal
    // was expected.
    if (!p) continue;
    EXPECT_EQ(p->name, *c.name) << c.what;
    EXPECT_EQ(p->groups, c.groups) << c.what;
    EXPECT_EQ(p->text, c.body) << c.what;
    EXPECT_EQ(p->kind, c.wanted) << c.what;
  }
}

TEST(PresetFolders, ListedOnceSortedAndBadFilesSkipped) {
  testenv::TempDir tmp;
  presets::Lists lists = lists_in(tmp.path);
  const fs::path dev = tmp.path / "presets" / "develop";
  fs::create_directories(dev);
  const auto preset = [](std::string_view name, std::string_view kind = "develop") {
    return "verdalux-preset=1\nkind=" + std::string(kind) + "\nname=" + std::string(name) +
           "\ngroups=tone\n";
  };
  write(dev / "Zeta.preset", preset("Zeta"));
  write(dev / "apple.preset", preset("apple"));
  write(dev / "e.preset", preset("\u00c9clair"));
  write(dev / "wrong-extension.txt", preset("Txt"));
  // The extension must match in letter case too.
  write(dev / "upper.PRESET", preset("Upper"));
  write(dev / ".preset", preset("Hidden"));
  write(dev / "edit-kind.preset", preset("Edit", "edit"));
  write(dev / "not-utf8.preset", preset("Bad\xff"));
  write(dev / "old.preset", "verdalux-preset=0\nkind=develop\nname=Old\n");
  // A folder with the right extension must be passed over as well, so the name alone does not
  // decide.
  fs::create_directories(dev / "folder.preset");
  // Plain byte order would give Zeta, apple, Éclair. The expected order ignores letter case and
  // sorts É with e.
  EXPECT_EQ(names(presets::list_files(lists, PresetKind::Develop)),
            (std::vector<std::string>{"apple", "\u00c9clair", "Zeta"}));
  // Read once: a file added afterwards waits for the next run.
  write(dev / "later.preset", preset("Later"));
  EXPECT_EQ(presets::list_files(lists, PresetKind::Develop).size(), 3u);
  // The develop file in the edit folder's place is not listed; the missing edit folder lists
  // nothing and is not made.
  EXPECT_TRUE(presets::list_files(lists, PresetKind::Edit).empty());
  EXPECT_FALSE(fs::exists(tmp.path / "presets" / "edit"));

  // With no data_dir set there is no folder to use: listing gives nothing and saving reports
  // failure.
  presets::Lists none;
  EXPECT_TRUE(presets::list_files(none, PresetKind::Develop).empty());
  EXPECT_FALSE(presets::save(none, presets::from_develop("x", {}, Ids{1})));
}

TEST(PresetFolders, SaveReplacesAndDeleteRemovesItsOwnFile) {
  testenv::TempDir tmp;
  presets::Lists lists = lists_in(tmp.path);
  const fs::path dev = tmp.path / "presets" / "develop";
  develop::Develop d;
  // The test has not made the presets folder, so saving has to create it.
  ASSERT_TRUE(presets::save(lists, presets::from_develop("a/b: c?", d, Ids{1})));
  EXPECT_TRUE(fs::exists(dev / "a b c.preset"));
  EXPECT_EQ(names(presets::list_files(lists, PresetKind::Develop)),
            (std::vector<std::string>{"a b c"}));

  // Twice under one name: one file with the second content, one entry.
  d.exposure = 2.0f;
  // This is the name that "a/b: c?" was turned into, so both saves go to the same file.
  ASSERT_TRUE(presets::save(lists, presets::from_develop("a b c", d, Ids{1, 2})));
  EXPECT_EQ(presets::list_files(lists, PresetKind::Develop).size(), 1u);
  EXPECT_NE(read(dev / "a b c.preset").find("groups=tone,presence\n"), std::string::npos);

  // Another letter case replaces the entry; both files stay.
  ASSERT_TRUE(presets::save(lists, presets::from_develop("Warm", d, Ids{0})));
  // These are two files only where the file system tells letter case apart, which the count of 3
  // below relies on.
  ASSERT_TRUE(presets::save(lists, presets::from_develop("warm", d, Ids{0})));
  EXPECT_EQ(names(presets::list_files(lists, PresetKind::Develop)),
            (std::vector<std::string>{"a b c", "warm"}));
  EXPECT_TRUE(fs::exists(dev / "Warm.preset"));
  EXPECT_TRUE(fs::exists(dev / "warm.preset"));
  // Only saving merges names that differ in letter case. Read afresh, the folder gives "a b c",
  // "Warm" and "warm".
  presets::Lists fresh = lists_in(tmp.path);
  EXPECT_EQ(presets::list_files(fresh, PresetKind::Develop).size(), 3u);

  // A file named by hand whose listed name is another preset's: deleting it removes that file
  // alone.
  write(dev / "by-hand.preset", "verdalux-preset=1\nkind=develop\nname=Warm\ngroups=tone\n");
  presets::Lists third = lists_in(tmp.path);
  // A reference to the list held in third, so the checks after each removal see the change without
  // listing again.
  std::vector<PresetFile>& list = presets::list_files(third, PresetKind::Develop);
  // Searched by path because two entries are now named "Warm".
  const auto hand = std::ranges::find(list, dev / "by-hand.preset", &PresetFile::path);
  ASSERT_NE(hand, list.end());
  // A copy, because the removal takes out the very element that the iterator points to.
  const PresetFile chosen = *hand;
  presets::remove(third, chosen);
  EXPECT_FALSE(fs::exists(dev / "by-hand.preset"));
  EXPECT_TRUE(fs::exists(dev / "Warm.preset"));
  EXPECT_EQ(std::ranges::count(names(list), "Warm"), 1);
  // A file already removed by hand still leaves the list.
  const PresetFile gone = list.front();
  fs::remove(gone.path);
  presets::remove(third, gone);
  EXPECT_EQ(std::ranges::count(list, gone.path, &PresetFile::path), 0);

  // A folder that cannot be made: nothing written, the list unchanged.
  testenv::TempDir other;
  // With a plain file named "presets", the develop folder under it cannot be created.
  write(other.path / "presets", "a file in the folder's place");
  presets::Lists blocked = lists_in(other.path);
  EXPECT_FALSE(presets::save(blocked, presets::from_develop("x", d, Ids{1})));
  EXPECT_TRUE(presets::list_files(blocked, PresetKind::Develop).empty());
}

}  // namespace
}  // namespace presets_test
