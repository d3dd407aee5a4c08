/*
 * Checks the settings record from four sides: its one-line text form, its place in a key-value
 * store, the limits applied to what was read, and the small helpers that dialogs and tools call on
 * it. The text tests write a record with serialize, read it back with deserialize and compare by
 * bits, first on hand-picked cases and then on randomly filled records. The store tests run load,
 * change and save in that order and hand the unread text from load on to save. Defaults take their
 * language from the environment, so tests that depend on it first pin the locale variables. The
 * remaining tests call the helpers directly with worked numbers at the edges of their ranges.
 */
#include "settings.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "aggregate.hpp"
#include "notation.hpp"
#include "store.hpp"

namespace {

namespace fs = std::filesystem;
using settings::Settings;

// The exact text of a default record with English as its language. Field order, number format and
// line form all count, since it is compared as a whole. Its first eight characters are "(lang:En",
// which the Spanish comparison cuts off by length, so lang has to stay the first field.
const std::string DEFAULT_EN =
    "(lang:En,brush:(60.0,0.6,0.35),brushes:[],brush_tool:\"Brush\",marquee_ellipse:false,clone_"
    "all_layers:false,"
    "crop_ratio:Free,size:(unit:Px,canvas_unit:Px,fill:White,relative:false),liquify_mode:0,"
    "liquify_size:200.0,"
    "liquify_pressure:0.5,mixer_wet:0.5,mixer_load:0.5,mixer_mix:0.5,mixer_clean:false,mixer_all_"
    "layers:false,"
    "tone_range:1,tone_exposure:0.5,tone_protect:true,sel_mode:New,mag_width:10.0,mag_contrast:0.1,"
    "mag_frequency:57.0,bucket_tolerance:32.0,bucket_opacity:1.0,bucket_anti_alias:true,bucket_"
    "contiguous:true,"
    "bucket_all_layers:false,patch_destination:false,refine:(view:Overlay,radius:10.0,smart:true,"
    "smooth:0.0,"
    "feather:0.0,contrast:0.0,shift:0.0,decontaminate:false,amount:1.0,output:Selection,all_layers:"
    "false),"
    "content_fill:(all_layers:false,new_layer:true),feather:(side:Center,width:0.01),psd_16bit:"
    "true,"
    "export:(kind:Jpeg,quality:90,sixteen_bit:false,matte:(1.0,1.0,1.0),to_srgb:true,keep_cmyk:"
    "true),"
    "history_gb:3,autosave_minutes:2,recent:[],library_cell:180.0,library_sort:0,layers_folded:"
    "false,"
    "rulers:false,guides_hidden:false,ruler_unit:Px,layers_h:0.0,side_hidden:false,scanners:[],"
    "gradient:(shape:0,source:Swatches,colors:[(0.0,0.0,0.0,0.0,0.5),(1.0,1.0,1.0,1.0,0.5)],"
    "alphas:[(0.0,1.0,0.5),(1.0,1.0,0.5)],interp:0,mode:0,opacity:1.0,reverse:false,dither:true,"
    "transparency:true,presets:[]),check_updates:true)";

// Locale variables for one test, restored afterwards.
class LocaleEnv {
 public:
  // Clears all four variables before setting LANG, because the other three take precedence over
  // LANG and would let the machine's own locale leak into the test. A null lang leaves all four
  // unset.
  explicit LocaleEnv(const char* lang) {
    for (const char* v : VARS) {
      const char* old = std::getenv(v);
      // The value is copied before unsetenv runs, since the pointer from getenv may not outlive a
      // change to the environment. nullopt records a variable that was absent, which differs from
      // one set to an empty string.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    if (lang) setenv("LANG", lang, 1);
  }
  // Puts back each variable as it was found: one that was absent is removed again rather than left
  // behind empty. The environment belongs to the whole process, so later tests would otherwise see
  // this test's locale.
  ~LocaleEnv() {
    for (const auto& [k, v] : saved_) {
      if (v)
        setenv(k, v->c_str(), 1);
      else
        unsetenv(k);
    }
  }

 private:
  // String literals live as long as the program, so saved_ can keep the bare pointers as its keys.
  static constexpr const char* VARS[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Serializes a record that is expected to be writable. A failure is reported without ending the
// test, and the empty text returned then also fails the caller's own comparison.
std::string written(const Settings& s) {
  auto t = s.serialize();
  EXPECT_TRUE(t.has_value());
  return t.value_or("");
}

TEST(SettingsText, DefaultLineInEnglishAndSpanish) {
  {
    // The inner block restores the environment before the Spanish locale is set, so the second
    // LocaleEnv saves the real values and not the English ones.
    LocaleEnv env("en_GB.UTF-8");
    EXPECT_EQ(written(Settings::defaults()), DEFAULT_EN);
  }
  LocaleEnv env("es_ES.UTF-8");
  // Drops the eight characters of "(lang:En" and puts the Spanish opening in their place, so
  // everything after the language has to match exactly.
  EXPECT_EQ(written(Settings::defaults()), "(lang:Es" + DEFAULT_EN.substr(8));
  const auto back = Settings::deserialize(DEFAULT_EN);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->lang, settings::Lang::En);  // given in the text, not taken from the environment
}

TEST(SettingsText, AcceptAndRefuse) {
  // Each row is one rule of the reader. A record may carry its own type name but no other, a
  // trailing comma is fine, and only white space may follow the closing parenthesis. Numbers must
  // fit their field's type: 300 and 256 do not fit in 8 bits, and 4294967296 is one more than 32
  // bits hold. Values that fit but make little sense, such as liquify_size:-5, are accepted here.
  // Unknown fields are skipped, yet they must still be well formed, so a repeated key inside one
  // refuses the text.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"()", true},
      {"Settings()", true},
      {"Settings ( lang : En , )", true},
      {"Prefs()", false},
      {"Foo(lang:En)", false},
      {"(lang:En,lang:En)", false},
      {"(lang:Fr)", false},
      {"(lang:\"En\")", false},
      {"(library_sort:300)", false},
      {"(library_sort:3)", true},
      {"(library_sort:-1)", false},
      {"(tone_range:7)", true},
      {"(history_gb:0)", true},
      {"(liquify_size:-5)", true},
      {"(liquify_size:5)", true},
      {"(liquify_size:true)", false},
      {"(brush:(10.0,0.5))", false},
      {"(brush:(10.0,0.5,0.1,0.2))", false},
      {"(brush:Brush(10.0,0.5,0.1))", false},
      {"(crop_ratio:Fixed(16,9))", true},
      {"(crop_ratio:Fixed(16))", false},
      {"(crop_ratio:Fixed(16,-9))", false},
      {"(crop_ratio:Fixed(4294967296,1))", false},
      {"(crop_ratio:Fixed)", false},
      {"(crop_ratio:Free(1,2))", false},
      {"(crop_ratio:Square)", false},
      {"(lang:En)\n", true},
      {"(lang:En) \t\r\n", true},
      {"(lang:En) word", false},
      {"(lang:En)(lang:En)", false},
      {"(size:Prefs(unit:Cm))", true},
      {"(size:ImageSize(unit:Cm))", false},
      {"(scanners:[ScannerCal(device:\"x\")])", true},
      {"(scanners:[Prefs(device:\"x\")])", false},
      {"(refine:(view:Opaque))", false},
      {"(export:(matte:(1.0,1.0)))", false},
      {"(export:(quality:256))", false},
      {"(recent:[\"/a\",3])", false},
      {"(gradient:(presets:[(name:\"a\",colors:[],alphas:[])]))", true},
      {"(gradient:(presets:[Preset(name:\"a\",colors:[],alphas:[])]))", true},
      {"(gradient:(presets:[(name:\"a\",colors:[])]))", false},
      {"(gradient:(colors:[(0.0,1.0,1.0,1.0)]))", false},
      {"(gradient:(source:Rainbow))", false},
      {"(unknown:(a:[1,(2,3)],b:Fixed(1,2)),lang:En)", true},
      {"(unknown:[(a:1,a:2)])", false},
      {"(lang:En", false},
      {"", false},
      {"[]", false},
  };
  // The row's text is added to the message, since the line number is the same for every row.
  for (const auto& c : cases) EXPECT_EQ(Settings::deserialize(c.text).has_value(), c.ok) << c.text;
}

TEST(SettingsText, ReadingRules) {
  // A locale with another region and no character set still has to select Spanish.
  LocaleEnv env("es_MX");
  const auto empty = Settings::deserialize("()");
  ASSERT_TRUE(empty.has_value());
  // Fields missing from the text come from the same defaults a new record gets, including the
  // language from the environment.
  EXPECT_TRUE(settings::same_bits(*empty, Settings::defaults()));
  EXPECT_EQ(empty->lang, settings::Lang::Es);

  const auto sorted = Settings::deserialize("(library_sort:3,tone_range:7,history_gb:0)");
  ASSERT_TRUE(sorted.has_value());
  // Numbers beyond what the program offers are kept as given by deserialize; narrowing them is
  // left to the load step.
  EXPECT_EQ(sorted->library_sort, 3);
  EXPECT_EQ(sorted->tone_range, 7u);
  EXPECT_EQ(sorted->history_gb, 0u);

  const auto crop = Settings::deserialize("(crop_ratio:Fixed(16,9))");
  ASSERT_TRUE(crop.has_value());
  EXPECT_EQ(crop->crop_ratio, settings::CropRatio::fixed(16, 9));

  // A nested record that gives one field keeps the others at their defaults.
  const auto refine = Settings::deserialize("(refine:(radius:3.5,view:Mask))");
  ASSERT_TRUE(refine.has_value());
  settings::refine::Prefs expected;
  expected.radius = 3.5f;
  expected.view = settings::refine::View::Mask;
  // The expected record is a full default record with only refine replaced, so a change that leaks
  // into any other field fails the comparison as well.
  Settings want = Settings::defaults();
  want.refine = expected;
  EXPECT_TRUE(settings::same_bits(*refine, want));

  // A preset without alphas refuses the whole text, valid fields before it included.
  EXPECT_FALSE(
      Settings::deserialize("(lang:En,gradient:(shape:2,presets:[(name:\"a\",colors:[])]))")
          .has_value());
}

TEST(SettingsText, FieldsInReverseOrderReadTheSame) {
  // The changed fields cover an enum, a string, a ratio with numbers and a nested list, so a field
  // lost in reading shows up as a default. The preset's empty alpha list is written out as a list,
  // which the reader accepts, unlike a missing one.
  Settings s = Settings::defaults();
  s.lang = settings::Lang::Es;
  s.brush_tool = "Eraser";
  s.crop_ratio = settings::CropRatio::fixed(3, 2);
  s.gradient.presets.push_back({"Sky", {{0.2f, 0.1f, 0.2f, 0.3f, 0.4f}}, {}});
  const std::string text = written(s);
  // Split the top-level fields and join them in reverse order.
  std::vector<std::string> fields;
  // Counts open parentheses and brackets within the outer record. A comma separates top-level
  // fields only at depth 0, so the ones inside brush:(60.0,0.6,0.35) do not split that field.
  int depth = 0;
  // While this is set, brackets and commas are plain characters of a string and do not affect the
  // split.
  bool in_string = false;
  std::string cur;
  // Starts after the opening parenthesis and stops before the closing one, so that depth 0 means
  // directly inside the outer record.
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        cur += text[i++];
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      fields.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  // No comma follows the last field, so it has to be added after the loop.
  fields.push_back(cur);
  // The number of top-level fields. It guards the splitter itself, and has to be raised when the
  // record gains a field.
  ASSERT_EQ(fields.size(), 48u);
  std::string reversed = "(";
  for (auto it = fields.rbegin(); it != fields.rend(); ++it)
    reversed += (it == fields.rbegin() ? "" : ",") + *it;
  reversed += ")";
  const auto back = Settings::deserialize(reversed);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(settings::same_bits(*back, s));
  // Writing uses the record's own field order, whatever order the text was read in, so the
  // original text comes back.
  EXPECT_EQ(written(*back), text);
}

TEST(SettingsText, WrittenForms) {
  Settings s = Settings::defaults();
  s.lang = settings::Lang::En;
  s.crop_ratio = settings::CropRatio::fixed(3, 2);
  // Holds a quote and a newline, which must be escaped, and a non-ASCII letter, which must be
  // written as it is.
  s.brush_tool = "a\"b\nc ñ";
  s.brushes.push_back({"Brush", {60.0f, 0.6f, 0.35f}});
  // Negative zero compares equal to zero, so only the written sign shows that it was kept.
  s.liquify_size = -0.0f;
  // A whole number must keep its decimal part in the text: 5.0 and not 5.
  s.library_cell = 5.0f;
  s.scanners.push_back({":linear", {0.012f, -0.004f, -0.008f}, 2});
  const std::string t = written(s);
  EXPECT_NE(t.find("crop_ratio:Fixed(3,2),"), std::string::npos);
  EXPECT_NE(t.find("brush_tool:\"a\\\"b\\nc ñ\","), std::string::npos);
  // A remembered brush is written as a tuple of values without names, while a scanner entry below
  // lists its fields by name.
  EXPECT_NE(t.find("brushes:[(\"Brush\",(60.0,0.6,0.35))],"), std::string::npos);
  EXPECT_NE(t.find("liquify_size:-0.0,"), std::string::npos);
  EXPECT_NE(t.find("library_cell:5.0,"), std::string::npos);
  EXPECT_NE(t.find("scanners:[(device:\":linear\",log_sum:(0.012,-0.004,-0.008),frames:2)],"),
            std::string::npos);
  // Only the Fixed form carries numbers. The two sevens belong to another kind, so they are not
  // written and would not survive a round trip.
  s.crop_ratio = settings::CropRatio{settings::CropRatio::Kind::Original, 7, 7};
  EXPECT_NE(written(s).find("crop_ratio:Original,"), std::string::npos);
}

// Every record's written form names each of its members: the writer walks one table per record,
// and a member added to a record without its entry there fails here.
TEST(SettingsText, WrittenRecordsHoldEveryMember) {
  using aggregate::member_count;
  using notation::Value;
  // These lists are empty by default, so each gets one element; without it there would be no
  // written entry whose members could be counted.
  Settings s = Settings::defaults();
  s.brushes.push_back({"Brush", {}});
  s.scanners.push_back({"scanner", {}, 1});
  s.gradient.presets.push_back({"p", s.gradient.colors, s.gradient.alphas});
  // The text is parsed into a generic tree rather than back into Settings, so the count reflects
  // what was written and not what the reader fills in from defaults.
  const auto tree = notation::parse(written(s));
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->kind, Value::Kind::Record);
  EXPECT_EQ(tree->keys.size(), member_count<Settings>());
  // Looks up a field of a parsed record. Keys and items are parallel lists, so the position of the
  // key is also the position of its value.
  const auto at = [](const Value& record, std::string_view key) -> const Value& {
    const auto it = std::find(record.keys.begin(), record.keys.end(), key);
    EXPECT_NE(it, record.keys.end()) << key;
    return record.items[static_cast<std::size_t>(it - record.keys.begin())];
  };
  const Value& gradient = at(*tree, "gradient");
  // The rows hold references into the parsed tree, so tree has to stay alive and unchanged until
  // the loop below has finished.
  const struct {
    const Value& value;
    std::size_t members;
    const char* what;
  } cases[] = {
      {at(*tree, "brush"), member_count<settings::Brush>(), "brush"},
      {at(*tree, "brushes").items.at(0), member_count<settings::BrushEntry>(), "brushes"},
      {at(*tree, "size"), member_count<settings::imagesize::Prefs>(), "size"},
      {at(*tree, "refine"), member_count<settings::refine::Prefs>(), "refine"},
      {at(*tree, "content_fill"), member_count<settings::contentfill::Prefs>(), "content_fill"},
      {at(*tree, "feather"), member_count<settings::featherui::Prefs>(), "feather"},
      {at(*tree, "export"), member_count<settings::export_::Prefs>(), "export"},
      {at(*tree, "scanners").items.at(0), member_count<settings::ScannerCal>(), "scanners"},
      {gradient, member_count<settings::gradtool::Prefs>(), "gradient"},
      {at(gradient, "colors").items.at(0), member_count<settings::ColorStop>(), "colors"},
      {at(gradient, "alphas").items.at(0), member_count<settings::AlphaStop>(), "alphas"},
      {at(gradient, "presets").items.at(0), member_count<settings::gradtool::Preset>(), "presets"},
  };
  for (const auto& c : cases) {
    // Records list their fields by name, fixed groups as tuples of their values.
    EXPECT_TRUE(c.value.kind == Value::Kind::Record || c.value.kind == Value::Kind::Tuple)
        << c.what;
    EXPECT_EQ(c.value.items.size(), c.members) << c.what;
  }
}

TEST(SettingsText, PathThatIsNotUtf8CannotBeWritten) {
  Settings s = Settings::defaults();
  // The byte 0xff cannot occur in valid UTF-8, so this path has no text form and the whole record
  // fails to serialize.
  s.recent.push_back(fs::path("/tmp/\xff.jpg"));
  const auto t = s.serialize();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message, "path contains invalid UTF-8 characters");
  Settings bad_enum = Settings::defaults();
  // An enum value without a name has nothing to be written as, so it fails too instead of
  // producing text that the reader would refuse.
  bad_enum.sel_mode = static_cast<settings::SelMode>(9);
  EXPECT_FALSE(bad_enum.serialize().has_value());
}

TEST(SettingsText, DeepUnknownValues) {
  // Builds a record whose unknown field holds nested lists. The record itself counts as one level,
  // so nest(128) is one parenthesis with 127 brackets inside it, the deepest that is accepted, and
  // nest(129) is one too many. The limit holds for skipped values as well.
  const auto nest = [](int levels) {
    std::string s = "(x:";
    for (int i = 1; i < levels; ++i) s += '[';
    for (int i = 1; i < levels; ++i) s += ']';
    return s + ")";
  };
  EXPECT_TRUE(Settings::deserialize(nest(128)).has_value());
  EXPECT_FALSE(Settings::deserialize(nest(129)).has_value());
}

// ---- Random records ----

class Random {
 public:
  // A fixed seed repeats the same records on each run with the same standard library. The
  // distributions may draw other values with another library.
  explicit Random(unsigned seed) : rng_(seed) {}
  // The upper bound is included, so u(7) has eight outcomes, and an index into n elements needs
  // u(n - 1).
  std::uint64_t u(std::uint64_t max) {
    return std::uniform_int_distribution<std::uint64_t>(0, max)(rng_);
  }
  bool b() { return u(1) == 1; }
  // Five of the eight outcomes are picked ranges or special values: NaN of either sign, negative
  // zero, an infinity, or a number between 0 and 1. The other three take a random bit pattern.
  // Uniform drawing alone would hardly ever produce the special values.
  float f() {
    switch (u(7)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return -std::numeric_limits<float>::quiet_NaN();
      case 2:
        return -0.0f;
      case 3:
        return u(1) ? std::numeric_limits<float>::infinity()
                    : -std::numeric_limits<float>::infinity();
      case 4:
        return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng_);
      default: {
        float v;
        // Random bits reach very small and very large numbers of both signs. NaN patterns are
        // drawn again, so the only NaNs in a record are the two made above.
        do v = std::bit_cast<float>(static_cast<std::uint32_t>(u(UINT32_MAX)));
        while (std::isnan(v));
        return v;
      }
    }
  }
  std::string s() {
    // Pieces that could upset the writer or reader: delimiters of the notation, characters that
    // need escaping, a zero-width space, a combining accent and a character outside the basic
    // plane. The NUL piece is given its length, since a plain literal would end at the NUL and
    // give an empty string.
    static const std::string pieces[] = {"a",
                                         "Brush",
                                         " ",
                                         "\"",
                                         "\\",
                                         "\n",
                                         "ñ",
                                         "\u200b",
                                         "e\u0301",
                                         "\U0001F600",
                                         std::string("\0", 1),
                                         "'",
                                         "{}",
                                         ")",
                                         "]"};
    std::string out;
    // Joins up to four pieces, so the empty string is drawn as well, and combinations such as a
    // backslash before a quote.
    for (std::uint64_t n = u(4); n > 0; --n) out += pieces[u(std::size(pieces) - 1)];
    return out;
  }
  template <class E>
  E e(std::uint64_t count) {
    // Relies on the enumerators running from 0 to count - 1 without gaps. A count that is too
    // large gives a value that cannot be written; one that is too small leaves the last
    // enumerators untested.
    return static_cast<E>(u(count - 1));
  }
  std::array<float, 3> f3() { return {f(), f(), f()}; }
  settings::ColorStop cs() { return {f(), f(), f(), f(), f()}; }
  settings::AlphaStop as() { return {f(), f(), f()}; }
  template <class T, class G>
  std::vector<T> list(G gen) {
    // Gives between zero and three elements, so empty lists are part of the round trip.
    std::vector<T> v;
    for (std::uint64_t n = u(3); n > 0; --n) v.push_back(gen());
    return v;
  }

  // Fills each field without regard to what the controls allow, because the text form must carry
  // any value of the type. A new field needs a line here, or the round trip sees only its default.
  Settings record() {
    Settings s;
    s.lang = e<settings::Lang>(2);
    s.brush = {f(), f(), f()};
    s.brushes = list<settings::BrushEntry>([&] {
      return settings::BrushEntry{this->s(), {f(), f(), f()}};
    });
    // The local record s hides the method s(), hence the explicit this.
    s.brush_tool = this->s();
    s.marquee_ellipse = b();
    s.clone_all_layers = b();
    // One record in three gets a fixed ratio, with any 32-bit numbers including zero. The other
    // kinds must have zeros, because their numbers are not written and the bit comparison would
    // fail after reading.
    s.crop_ratio = u(2) == 2 ? settings::CropRatio::fixed(static_cast<std::uint32_t>(u(UINT32_MAX)),
                                                          static_cast<std::uint32_t>(u(UINT32_MAX)))
                             : settings::CropRatio{e<settings::CropRatio::Kind>(2), 0, 0};
    s.size = {e<settings::imagesize::Unit>(4), e<settings::imagesize::Unit>(4),
              e<settings::imagesize::Fill>(5), b()};
    s.liquify_mode = u(UINT64_MAX);
    s.liquify_size = f();
    s.liquify_pressure = f();
    s.mixer_wet = f();
    s.mixer_load = f();
    s.mixer_mix = f();
    s.mixer_clean = b();
    s.mixer_all_layers = b();
    s.tone_range = u(9);
    s.tone_exposure = f();
    s.tone_protect = b();
    s.sel_mode = e<settings::SelMode>(4);
    s.mag_width = f();
    s.mag_contrast = f();
    s.mag_frequency = f();
    s.bucket_tolerance = f();
    s.bucket_opacity = f();
    s.bucket_anti_alias = b();
    s.bucket_contiguous = b();
    s.bucket_all_layers = b();
    s.patch_destination = b();
    s.refine = {e<settings::refine::View>(4),   f(), b(), f(), f(), f(), f(), b(), f(),
                e<settings::refine::Output>(3), b()};
    s.content_fill = {b(), b()};
    s.feather = {e<settings::featherui::Side>(3), f()};
    s.psd_16bit = b();
    s.export_ = {
        e<settings::export_::Kind>(6), static_cast<std::uint8_t>(u(255)), b(), f3(), b(), b()};
    s.history_gb = static_cast<std::uint32_t>(u(UINT32_MAX));
    s.autosave_minutes = static_cast<std::uint32_t>(u(20));
    s.recent = list<fs::path>([&] { return fs::path("/home/" + this->s() + "/x.jpg"); });
    s.library_cell = f();
    s.library_sort = static_cast<std::uint8_t>(u(255));
    s.layers_folded = b();
    s.rulers = b();
    s.guides_hidden = b();
    s.ruler_unit = e<settings::rulers::Unit>(3);
    s.layers_h = f();
    s.side_hidden = b();
    s.scanners = list<settings::ScannerCal>([&] {
      return settings::ScannerCal{this->s(), f3(), static_cast<std::uint32_t>(u(5))};
    });
    s.gradient.shape = u(9);
    s.gradient.source = e<settings::gradtool::Source>(3);
    s.gradient.colors = list<settings::ColorStop>([&] { return cs(); });
    s.gradient.alphas = list<settings::AlphaStop>([&] { return as(); });
    s.gradient.interp = u(5);
    s.gradient.mode = u(40);
    s.gradient.opacity = f();
    s.gradient.reverse = b();
    s.gradient.dither = b();
    s.gradient.transparency = b();
    s.gradient.presets = list<settings::gradtool::Preset>([&] {
      return settings::gradtool::Preset{this->s(), list<settings::ColorStop>([&] { return cs(); }),
                                        list<settings::AlphaStop>([&] { return as(); })};
    });
    s.check_updates = b();
    return s;
  }

 private:
  // One engine feeds all draws, so adding or moving a draw changes every value drawn after it.
  std::mt19937_64 rng_;
};

TEST(SettingsText, RandomRecordsRoundTripBitExactly) {
  Random r(2024);
  // The checks inside are fatal, so the first bad record ends the test with its text instead of
  // being buried under hundreds of others.
  for (int i = 0; i < 300; ++i) {
    const Settings s = r.record();
    const std::string text = written(s);
    // The record must stay on one line even when a string or path in it contains a newline.
    ASSERT_EQ(text.find('\n'), std::string::npos);
    const auto back = Settings::deserialize(text);
    ASSERT_TRUE(back.has_value()) << text << "\n" << back.error().message;
    // Compared by bits, because NaN is unequal to itself and negative zero equals zero under the
    // ordinary operator.
    ASSERT_TRUE(settings::same_bits(*back, s)) << text;
    ASSERT_EQ(written(*back), text);
  }
}

TEST(SettingsText, SameBitsTellsZerosApart) {
  Settings a = Settings::defaults();
  Settings b = a;
  // Under the ordinary operator this would still equal the default 0.0.
  b.layers_h = -0.0f;
  EXPECT_FALSE(settings::same_bits(a, b));
  // Undoes the first difference, so that the added preset is the only one left for the second
  // comparison.
  b.layers_h = 0.0f;
  b.gradient.presets.push_back({});
  EXPECT_FALSE(settings::same_bits(a, b));
}

// ---- Store ----

TEST(SettingsStore, MissingStoreOrKeyGivesDefaultsSilently) {
  int logged = 0;
  const auto log = [&](std::string_view) { ++logged; };
  // A null store is allowed and behaves like one without the key: defaults, no log line and
  // nothing unread.
  EXPECT_FALSE(settings::load(nullptr, log).unread.has_value());
  store::Store st;
  auto loaded = settings::load(&st, log);
  EXPECT_EQ(logged, 0);
  EXPECT_FALSE(loaded.unread.has_value());
  // With nothing unread, save writes only the settings and must not create the unread key.
  settings::save(st, loaded.settings, loaded.unread);
  EXPECT_EQ(st.get(settings::STORE_KEY), loaded.settings.serialize().value());
  EXPECT_FALSE(st.get(settings::UNREAD_KEY).has_value());
}

TEST(SettingsStore, TruncatedTextIsKeptOnceOverTwoSaves) {
  store::Store st;
  // Half of the text lacks its closing parenthesis, so reading fails as a whole, even though the
  // fields before the cut are intact.
  const std::string cut = DEFAULT_EN.substr(0, DEFAULT_EN.size() / 2);
  st.set(settings::STORE_KEY, cut);
  std::vector<std::string> lines;
  auto loaded = settings::load(&st, [&](std::string_view l) { lines.emplace_back(l); });
  ASSERT_EQ(lines, std::vector<std::string>{"settings unreadable, defaults used"});
  EXPECT_TRUE(settings::same_bits(loaded.settings, Settings::defaults()));
  // The refused text is handed back with the defaults, so that the save that replaces it can keep
  // a copy first.
  ASSERT_EQ(loaded.unread, cut);

  loaded.settings.rulers = true;  // a change made during the run
  settings::save(st, loaded.settings, loaded.unread);
  EXPECT_EQ(st.get(settings::UNREAD_KEY), cut);
  EXPECT_EQ(st.get(settings::STORE_KEY), loaded.settings.serialize().value());
  // save clears the optional once the copy is stored. This is what keeps a later save from writing
  // to the unread key again.
  EXPECT_FALSE(loaded.unread.has_value());

  st.set(settings::UNREAD_KEY, "marker");  // a second save must not touch the unread copy
  settings::save(st, loaded.settings, loaded.unread);
  EXPECT_EQ(st.get(settings::UNREAD_KEY), "marker");
}

TEST(SettingsStore, UnwritableRecordKeepsThePreviousText) {
  store::Store st;
  st.set(settings::STORE_KEY, "(rulers:true)");
  auto loaded = settings::load(&st, {});
  EXPECT_TRUE(loaded.settings.rulers);
  // The byte 0xfe is not valid UTF-8, so this record cannot be serialized and save has no new text
  // to store.
  loaded.settings.recent.push_back(fs::path("/x/\xfe"));
  std::optional<std::string> unread = "kept";
  settings::save(st, loaded.settings, unread);
  // The last good text stays in place instead of being replaced by something empty or partial. The
  // unread text is stored all the same, as it does not depend on the record.
  EXPECT_EQ(st.get(settings::STORE_KEY), "(rulers:true)");
  EXPECT_EQ(st.get(settings::UNREAD_KEY), "kept");
}

TEST(SettingsStore, SettingsSurviveARestart) {
  const scratch::Dir scratch("settings-restart");
  const fs::path dir = scratch.path;
  const fs::path file = dir / "settings.ron";
  {
    // The first store lives only in this block, so the second one has to take everything from the
    // file.
    store::Store st = store::Store::open(file);
    auto loaded = settings::load(&st, {});
    loaded.settings.lang = settings::Lang::Es;
    loaded.settings.brush_tool = "Clone \"ñ\"";
    loaded.settings.gradient.presets.push_back({"Sky", {{0.0f, 0.2f, 0.4f, 0.8f, 0.5f}}, {}});
    settings::save(st, loaded.settings, loaded.unread);
    // The file is what the second store reads, so a failed flush ends the test here and not in the
    // comparisons below.
    ASSERT_TRUE(st.flush().has_value());
  }
  const store::Store st = store::Store::open(file);
  int logged = 0;
  const auto again = settings::load(&st, [&](std::string_view) { ++logged; });
  EXPECT_EQ(logged, 0);
  EXPECT_EQ(again.settings.lang, settings::Lang::Es);
  EXPECT_EQ(again.settings.brush_tool, "Clone \"ñ\"");
  ASSERT_EQ(again.settings.gradient.presets.size(), 1u);
  // Compared exactly: the decimal text has to give back the very same float.
  EXPECT_EQ(again.settings.gradient.presets[0].colors[0].b, 0.8f);
  fs::remove_all(dir);
}

TEST(SettingsStore, EveryToolFieldIsBroughtIntoItsControlsRangeAtLoad) {
  // The text may hold any float (a hand edit, another version): after a load every tool field
  // is what its control could have set, NaN its default, so no tool ever paints with NaN.
  struct Case {
    // The value written into every tool field, and a function that says what it must become for a
    // given limit. The result depends on the field, so it cannot be a plain number.
    float stored;
    float (*expected)(const settings::ToolLimit&);
  };
  const Case cases[] = {
      {NAN, [](const settings::ToolLimit& l) { return l.fallback; }},
      {INFINITY, [](const settings::ToolLimit& l) { return l.max; }},
      {-INFINITY, [](const settings::ToolLimit& l) { return l.min; }},
      {1e30f, [](const settings::ToolLimit& l) { return l.max; }},
      {-7.0f, [](const settings::ToolLimit& l) { return l.min; }},
  };
  for (const Case& c : cases) {
    Settings written = Settings::defaults();
    // Walks the limits table, so a field added to it is tested without a change here.
    for (const settings::ToolLimit& l : settings::TOOL_LIMITS)
      settings::tool_value(written, l.field) = c.stored;
    // Remembered brushes are separate copies outside the table's fields, so they need a check of
    // their own that load limits them too.
    written.brushes.push_back({"Clone", {c.stored, c.stored, c.stored}});
    written.liquify_mode = 9;
    written.export_.matte = {c.stored, 0.25f, c.stored};
    // Quality is an integer and cannot hold NaN or infinity, so it gets the ends of its type
    // instead. The comparison is false for NaN, which therefore stores 0 and is expected back as
    // 1.
    written.export_.quality = c.stored > 0.0f ? 255 : 0;
    store::Store st;
    // The local record hides the helper written(), so it is serialized directly.
    st.set(settings::STORE_KEY, written.serialize().value());
    Settings read = settings::load(&st, {}).settings;
    for (const settings::ToolLimit& l : settings::TOOL_LIMITS)
      EXPECT_EQ(settings::tool_value(read, l.field), c.expected(l)) << l.name << " " << c.stored;
    ASSERT_EQ(read.brushes.size(), 1u);
    EXPECT_EQ(read.brushes[0].brush.size,
              c.expected(settings::limit(settings::ToolField::BrushSize)));
    EXPECT_EQ(read.brushes[0].brush.flow,
              c.expected(settings::limit(settings::ToolField::BrushFlow)));
    EXPECT_EQ(read.liquify_mode, 5u);
    // The export matte is a colour of 0 to 1 a channel, white when unreadable: a NaN there
    // blackened the opaque pixels of every JPEG.
    const float matte = std::isnan(c.stored) ? 1.0f : std::clamp(c.stored, 0.0f, 1.0f);
    EXPECT_EQ(read.export_.matte, (std::array<float, 3>{matte, 0.25f, matte})) << c.stored;
    // The quality slider runs from 1 to 100; the dialog showed a stored 255 as it was.
    EXPECT_EQ(read.export_.quality, c.stored > 0.0f ? 100 : 1) << c.stored;
  }
  // The defaults are the table's, and a value inside its range is kept as it is.
  const Settings d;
  EXPECT_EQ(d.liquify_size, settings::limit(settings::ToolField::LiquifySize).fallback);
  EXPECT_EQ(d.brush.size, settings::limit(settings::ToolField::BrushSize).fallback);
  Settings inside;
  // Above the brush size limit of 2500 but within liquify's 3000, so it would be cut down if the
  // wrong limit were used.
  inside.liquify_size = 2800.0f;
  inside.liquify_pressure = 0.02f;
  inside.export_.quality = 37;
  settings::bring_tool_values_into_range(inside);
  EXPECT_EQ(inside.export_.quality, 37);
  EXPECT_EQ(inside.liquify_size, 2800.0f);
  EXPECT_EQ(inside.liquify_pressure, 0.02f);
}

TEST(ToolLimits, KeyStepsStayInTheFieldsRange) {
  using settings::ToolField;
  // Sizes step by 15 %, at least one pixel; liquify keeps its own range, so a step from 2,800
  // goes on up rather than dropping to the brush tools' top.
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::BrushSize, 100.0f, true), 115.0f);
  // 15 % of 3 is only 0.45, so the minimum step of one pixel applies and gives 2.
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::BrushSize, 3.0f, false), 2.0f);
  // 2400 plus 15 % is 2760, which is held at the brush maximum of 2500.
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::BrushSize, 2400.0f, true), 2500.0f);
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::BrushSize, 1.0f, false), 1.0f);
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::LiquifySize, 2800.0f, true), 3000.0f);
  // One pixel less would be 1.5, so the result is held at liquify's minimum of 2, where the brush
  // size may go down to 1.
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::LiquifySize, 2.5f, false), 2.0f);
  // Hardness moves by a fixed 0.25 rather than by a percentage, and stops at 0 on the way down.
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::BrushHardness, 0.6f, true), 0.85f);
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::BrushHardness, 0.1f, false), 0.0f);
  // A NaN is replaced by the default of 60 without a step being added, which would have given 69.
  EXPECT_FLOAT_EQ(settings::stepped(ToolField::BrushSize, NAN, true), 60.0f);
}

// ---- Brush memory ----

TEST(SettingsBrushMemory, SwitchingToolsRemembersEachBrush) {
  Settings s = Settings::defaults();
  // A switch files the current brush under the tool being left, then takes up the brush remembered
  // for the new tool. Eraser has none yet, so it goes on with the values in use.
  settings::remember_brush_tool(s, "Eraser");
  ASSERT_EQ(s.brushes.size(), 1u);
  EXPECT_EQ(s.brushes[0].tool, "Brush");
  EXPECT_EQ(s.brushes[0].brush.size, 60.0f);
  EXPECT_EQ(s.brush_tool, "Eraser");
  EXPECT_EQ(s.brush.size, 60.0f);
  s.brush.size = 100.0f;
  // Leaving Eraser files its size of 100, and Brush gets its own 60 back.
  settings::remember_brush_tool(s, "Brush");
  ASSERT_EQ(s.brushes.size(), 2u);
  EXPECT_EQ(s.brushes[1].tool, "Eraser");
  EXPECT_EQ(s.brushes[1].brush.size, 100.0f);
  EXPECT_EQ(s.brushes[1].brush.hardness, 0.6f);
  EXPECT_EQ(s.brush.size, 60.0f);
  // Both tools have entries by now, so they are updated in place and the list stays at two.
  settings::remember_brush_tool(s, "Eraser");
  EXPECT_EQ(s.brushes.size(), 2u);
  EXPECT_EQ(s.brush.size, 100.0f);
  settings::remember_brush_tool(s, "Move");  // not a brush tool
  EXPECT_EQ(s.brush_tool, "Eraser");
}

// ---- Recent files ----

class RecentFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.path; }
  // The test framework builds a new fixture object for each test, and this member is constructed
  // before SetUp reads its path.
  scratch::Dir scratch_{"settings-recent"};
  // Creates a file and returns its resolved path. The temporary stream closes at the end of its
  // statement, and the file has to exist before canonical can resolve it. Resolving also keeps
  // comparisons right where the scratch directory is itself reached through a link.
  fs::path touch(const std::string& name) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "x";
    return fs::canonical(p);
  }
  fs::path dir_;
};

TEST_F(RecentFiles, SameFileOnceDifferentFilesAtMostTen) {
  std::vector<fs::path> recent;
  const fs::path a = touch("a.jpg");
  // Adding the same file again moves it to the front instead of adding a second entry.
  for (int i = 0; i < 11; ++i) settings::add_recent(recent, a);
  ASSERT_EQ(recent.size(), 1u);
  // Together with a.jpg this makes twelve files for ten places. The newest goes first, so a.jpg
  // and f0.jpg drop off and f1.jpg ends up last.
  for (int i = 0; i < 11; ++i)
    settings::add_recent(recent, touch("f" + std::to_string(i) + ".jpg"));
  ASSERT_EQ(recent.size(), 10u);
  EXPECT_EQ(recent.front().filename(), "f10.jpg");
  EXPECT_EQ(recent.back().filename(), "f1.jpg");
}

TEST_F(RecentFiles, LinksResolveAndEqualPathsMerge) {
  std::vector<fs::path> recent;
  const fs::path target = touch("photo.jpg");
  fs::create_symlink(target, dir_ / "link.jpg");
  settings::add_recent(recent, dir_ / "link.jpg");
  // Puts another file in front, so that the next call shows the old entry being moved up and not
  // merely left where it was.
  settings::add_recent(recent, touch("other.jpg"));
  ASSERT_EQ(recent.front().filename(), "other.jpg");
  settings::add_recent(recent,
                       target.string() + "/");  // no such file: kept as given, equal as a path
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_TRUE(settings::same_path(recent.front(), target));
  // A path that is not UTF-8 could not be written with the settings, so it is refused here and the
  // list stays as it was.
  EXPECT_FALSE(settings::add_recent(recent, dir_ / "\xff\xfe.jpg"));
  EXPECT_EQ(recent.size(), 2u);
}

TEST(RecentPaths, ComparisonAndLabels) {
  // Paths are compared by their parts, without looking at the disk. Doubled and trailing
  // separators and an inner "." do not count, but a leading "." does. ".." is not resolved, since
  // with a link in the path /a/../b need not be /b. Letter case counts.
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a/b", "/a//b", true}, {"/a/b", "/a/b/", true}, {"/a/./b", "/a/b", true},
      {"./a", "a", false},     {"/a/b", "a/b", false},  {"/a/../b", "/b", false},
      {"/a/b", "/a/B", false},
  };
  for (const auto& c : cases) EXPECT_EQ(settings::same_path(c.a, c.b), c.same) << c.a << " " << c.b;
  EXPECT_EQ(settings::recent_label("/home/u/photo.jpg"), "photo.jpg");
  // The byte 0xf3 does not form a valid character here, so the label shows the replacement
  // character U+FFFD in its place.
  EXPECT_EQ(settings::recent_label("/home/u/fot\xf3.jpg"), "fot\xEF\xBF\xBD.jpg");
  // A path without a usable last name, such as the root or one ending in "..", gives an empty
  // label.
  EXPECT_EQ(settings::recent_label("/"), "");
  EXPECT_EQ(settings::recent_label("/home/.."), "");
}

TEST(RecentPaths, ExistenceIsRecheckedAfterTwoWholeSeconds) {
  int probes = 0;
  bool present = true;
  // The probe reads and counts through references, so the test can change the answer later and see
  // whether the cache asked again.
  settings::ExistenceCache cache([&](const fs::path&) {
    ++probes;
    return present;
  });
  // Times are passed in by the caller, so the two-second limit is tested without waiting.
  const auto t0 = settings::ExistenceCache::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::milliseconds;
  EXPECT_TRUE(cache.exists("/x", t0));
  present = false;
  // The file is gone by now, but the stored answer holds for one millisecond more.
  EXPECT_TRUE(cache.exists("/x", t0 + milliseconds(1999)));
  // An earlier time gives a negative age, which counts as fresh and does not trigger a new probe.
  EXPECT_TRUE(cache.exists("/x", t0 - milliseconds(5000)));  // a clock reading earlier
  EXPECT_EQ(probes, 1);
  // At exactly 2000 milliseconds the answer is too old, so the file is probed a second time.
  EXPECT_FALSE(cache.exists("/x", t0 + milliseconds(2000)));
  EXPECT_EQ(probes, 2);
}

// ---- Scanner calibrations ----

TEST(ScannerCalibration, GeometricMeanOfRecordedGains) {
  std::vector<settings::ScannerCal> list;
  EXPECT_TRUE(settings::calibrate(list, ":linear", {1.1, 1.0, 1.0 / 1.1}));
  EXPECT_TRUE(settings::calibrate(list, ":linear", {1.0, 1.0, 1.0}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].frames, 2u);
  const auto g = settings::applied_gains(list, ":linear");
  // Gains are summed as logarithms and divided by the frame count: the square root of 1.1 times
  // 1.0 is 1.0488, and for the third channel the square root of 1 / 1.1 is 0.9535.
  EXPECT_NEAR(g[0], 1.0488, 1e-4);
  EXPECT_NEAR(g[1], 1.0, 1e-6);
  EXPECT_NEAR(g[2], 0.9535, 1e-4);
  // A device without an entry gets gains of one, which leave the picture unchanged.
  EXPECT_EQ(settings::applied_gains(list, "Canon EOS 30D"), (std::array<double, 3>{1.0, 1.0, 1.0}));
}

TEST(ScannerCalibration, LimitsForgetAndUnusedEntries) {
  std::vector<settings::ScannerCal> list;
  // A gain of 1.41 is refused while 1.4 below is accepted. NaN and zero are refused as well;
  // neither has a usable logarithm, and one bad frame would spoil the sum for good.
  EXPECT_FALSE(settings::calibrate(list, "a", {1.41, 1.0, 1.0 / 1.41}));
  EXPECT_FALSE(settings::calibrate(list, "a", {std::nan(""), 1.0, 1.0}));
  EXPECT_FALSE(settings::calibrate(list, "a", {1.0, 1.0, 0.0}));
  // A refused calibration must not leave an empty entry behind for its device.
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(settings::calibrate(list, "a", {1.4, 1.0, 1.0 / 1.4}));
  EXPECT_TRUE(settings::calibrate(list, "b", {1.0, 1.0, 1.0}));
  settings::forget(list, "zzz");
  EXPECT_EQ(list.size(), 2u);
  settings::forget(list, "a");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].device, "b");

  // An entry with no frames is not used, but the next calibration adds to its sums.
  auto read =
      Settings::deserialize("(scanners:[(device:\":linear\",log_sum:(1.0,1.0,1.0),frames:0)])");
  ASSERT_TRUE(read.has_value());
  // The mean divides by the frame count, so an entry with zero frames is treated as if it were not
  // there.
  EXPECT_EQ(settings::saved_calibration(read->scanners, ":linear"), nullptr);
  EXPECT_TRUE(settings::calibrate(read->scanners, ":linear", {1.0, 1.0, 1.0}));
  EXPECT_EQ(read->scanners[0].frames, 1u);
  // The stored sum of 1.0 plus the logarithm of 1, which is 0, divided by one frame, gives exp(1),
  // about 2.718.
  EXPECT_NEAR(settings::applied_gains(read->scanners, ":linear")[0], std::exp(1.0), 1e-5);
}

// ---- Gradient ----

TEST(GradientPrefs, BuildSortsClampsAndFillsEmptyLists) {
  using settings::gradtool::build_gradient;
  // The stops are stored from right to left, so building has to sort them by position. The empty
  // alpha list becomes a single opaque stop.
  const std::vector<settings::ColorStop> stored = {{1.0f, 1.0f, 0.0f, 0.0f, 0.5f},
                                                   {0.0f, 0.0f, 0.0f, 1.0f, 0.5f}};
  const auto built = build_gradient(stored, {});
  ASSERT_EQ(built.colors.size(), 2u);
  EXPECT_EQ(built.colors[0].b, 1.0f);  // blue first
  EXPECT_EQ(built.colors[1].r, 1.0f);
  ASSERT_EQ(built.alphas.size(), 1u);
  EXPECT_EQ(built.alphas[0].opacity, 1.0f);
  // An empty colour list becomes one black stop. The first alpha stop is out of range in all three
  // values: position 2 becomes 1, opacity -1 becomes 0 and midpoint 0 becomes 0.05. It then sorts
  // behind the stop at 0.5.
  const auto black = build_gradient({}, {{2.0f, -1.0f, 0.0f}, {0.5f, 0.5f, 0.5f}});
  ASSERT_EQ(black.colors.size(), 1u);
  EXPECT_EQ(black.colors[0].r, 0.0f);
  EXPECT_EQ(black.alphas[0].position, 0.5f);
  EXPECT_EQ(black.alphas[1].position, 1.0f);
  EXPECT_EQ(black.alphas[1].opacity, 0.0f);
  EXPECT_EQ(black.alphas[1].midpoint, 0.05f);
  // Equal positions keep their list order.
  const auto ties =
      build_gradient({{0.5f, 1, 0, 0, 0.5f}, {0.5f, 0, 1, 0, 0.5f}, {0.1f, 0, 0, 1, 0.5f}}, {});
  // Blue at 0.1 comes first, then red and green in the order given. An unstable sort could swap
  // those two and reverse a hard colour edge.
  EXPECT_EQ(ties.colors[1].r, 1.0f);
  EXPECT_EQ(ties.colors[2].g, 1.0f);
  // A NaN read from stored settings takes the field's default: it would paint the whole
  // gradient black or clear.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto odd = build_gradient({{0.0f, nan, 1, 0, nan}, {1.0f, 0, 0, 1, 0.5f}},
                                  {{0.0f, nan, nan}, {1.0f, 1, 0.5f}});
  EXPECT_EQ(odd.colors[0].r, 0.0f);
  EXPECT_EQ(odd.colors[0].midpoint, 0.5f);
  EXPECT_EQ(odd.alphas[0].opacity, 1.0f);
  EXPECT_EQ(odd.alphas[0].midpoint, 0.5f);
  // A NaN midpoint left in place would make this weight NaN too; with the default of 0.5 the half
  // mix is at the centre.
  EXPECT_NEAR(settings::gradtool::locate(odd.colors, 0.5f).w, 0.5f, 1e-6f);
}

TEST(GradientPrefs, MidpointPlacesTheHalfMix) {
  using settings::gradtool::locate;
  // The midpoint of the left stop shapes the stretch up to the next one, so with 0.25 the half mix
  // lies a quarter of the way along.
  std::vector<settings::AlphaStop> stops = {{0.0f, 0.0f, 0.25f}, {1.0f, 1.0f, 0.5f}};
  EXPECT_NEAR(locate(stops, 0.25f).w, 0.5f, 1e-6f);
  stops[0].midpoint = 0.0f;  // acts as 0.05
  EXPECT_NEAR(locate(stops, 0.05f).w, 0.5f, 1e-5f);
  // Positions outside the stops take the first or the last stop.
  EXPECT_EQ(locate(stops, -1.0f).a, 0u);
  EXPECT_EQ(locate(stops, 2.0f).a, 1u);
  // Two stops at one position form a hard edge: the position itself still belongs to the first
  // stop, and anything beyond it to the second.
  const std::vector<settings::AlphaStop> same = {{0.5f, 0.0f, 0.5f}, {0.5f, 1.0f, 0.5f}};
  EXPECT_EQ(locate(same, 0.5f).a, 0u);
  EXPECT_EQ(locate(same, 0.6f).a, 1u);
  // The stops are only 0.00005 apart, too close for a midpoint between them, so the drag gives no
  // value.
  EXPECT_EQ(settings::gradtool::drag_midpoint(0.2f, 0.20005f, 0.2f), std::nullopt);
  // A drag to 0.99 stops at 0.95, so the midpoint cannot reach the stop itself.
  EXPECT_EQ(settings::gradtool::drag_midpoint(0.0f, 1.0f, 0.99f), 0.95f);
}

TEST(GradientPrefs, PresetsAndSources) {
  using namespace settings::gradtool;
  const Rgb red{1, 0, 0}, blue{0, 0, 1};
  Prefs p;
  p.source = Source::SwatchToClear;
  // Both ends take the first swatch and only the opacity falls to zero, so the fade has no second
  // colour in it.
  const auto clear = stops_of(p, red, blue);
  EXPECT_EQ(clear.colors[1].r, 1.0f);
  EXPECT_EQ(clear.alphas[1].opacity, 0.0f);
  EXPECT_EQ(p.colors.size(), 2u);  // the stored lists are untouched

  p.source = Source::Swatches;
  // A name that is empty after trimming is refused, and the refusal must leave the source
  // unchanged.
  EXPECT_FALSE(save_preset(p, " \t ", red, blue));
  EXPECT_FALSE(save_preset(p, "\u00A0\u3000", red, blue));  // no-break and ideographic spaces
  EXPECT_EQ(p.source, Source::Swatches);
  // Saving stores the stops in effect, here the red and blue swatches, and not the lists kept in
  // p. It also switches the source to Custom and trims Unicode spaces around the name.
  ASSERT_TRUE(save_preset(p, "\u00A0 Sky  ", red, blue));
  EXPECT_EQ(p.source, Source::Custom);
  ASSERT_EQ(p.presets.size(), 1u);
  EXPECT_EQ(p.presets[0].name, "Sky");
  EXPECT_EQ(p.presets[0].colors[0].r, 1.0f);
  EXPECT_EQ(p.presets[0].colors[1].b, 1.0f);

  p.shape = 3;
  p.opacity = 0.4f;
  choose(p, BuiltIn::WhiteToBlack);
  EXPECT_EQ(p.colors[0].r, 1.0f);
  // Choosing a gradient replaces its stops only; shape and opacity were set before and must keep
  // their values.
  choose(p, p.presets[0]);
  EXPECT_EQ(p.colors[0].r, 1.0f);
  EXPECT_EQ(p.colors[1].b, 1.0f);
  EXPECT_EQ(p.shape, 3u);
  EXPECT_EQ(p.opacity, 0.4f);

  // All three numbers lie beyond the known choices. Shape and interpolation fall back to 4 and 2,
  // while the mode falls back to 0.
  p.shape = 9, p.interp = 7, p.mode = 26;
  EXPECT_EQ(effective_shape(p), 4u);
  EXPECT_EQ(effective_interp(p), 2u);
  EXPECT_EQ(effective_mode(p), 0u);
  // With two stops left none can be removed, however far it is dragged. With three, the distance
  // has to be more than 30, so exactly 30 keeps the stop.
  EXPECT_FALSE(drag_removes_stop(100.0f, 2));
  EXPECT_FALSE(drag_removes_stop(30.0f, 3));
  EXPECT_TRUE(drag_removes_stop(31.0f, 3));
}

// ---- Crop, selection mode and the dialogs' values ----

TEST(CropRatio, RefitFirstFrameAndSwap) {
  using settings::CropRatio;
  const auto r = settings::crop_ratio(CropRatio::fixed(16, 9), 5000, 5000);
  ASSERT_TRUE(r.has_value());
  // The width of 1000 is kept and the height follows from the ratio: 1000 * 9 / 16 = 562.5.
  const auto fit = settings::refit_crop({1000, 1000}, 5000, 5000, *r);
  EXPECT_DOUBLE_EQ(fit.w, 1000.0);
  EXPECT_DOUBLE_EQ(fit.h, 562.5);
  EXPECT_EQ(settings::crop_ratio(CropRatio{}, 10, 10), std::nullopt);
  // A zero second number counts as one, so 5 to 0 gives 5.0 and not a division by zero.
  EXPECT_EQ(settings::crop_ratio(CropRatio::fixed(5, 0), 10, 10), 5.0);

  const auto orig =
      settings::first_crop_frame(CropRatio{CropRatio::Kind::Original, 0, 0}, 6000, 4000);
  EXPECT_EQ(orig, (std::array<double, 4>{0, 0, 6000, 4000}));
  const auto square = settings::first_crop_frame(CropRatio::fixed(1, 1), 6000, 4000);
  // The largest square in 6000 by 4000 has a side of 4000 and is centred, so it starts at (6000 -
  // 4000) / 2 = 1000.
  EXPECT_EQ(square, (std::array<double, 4>{1000, 0, 4000, 4000}));

  EXPECT_EQ(settings::swapped(CropRatio::fixed(4, 5)), CropRatio::fixed(5, 4));
  // Swapping 1 to 1 changes nothing, and a free crop has no numbers to swap, so neither gives a
  // result.
  EXPECT_EQ(settings::swapped(CropRatio::fixed(1, 1)), std::nullopt);
  EXPECT_EQ(settings::swapped(CropRatio{}), std::nullopt);
  // 5 to 4 is not in the list of choices, though its swapped form 4 to 5 is, at index 3. Such a
  // ratio is shown by its own label instead.
  EXPECT_EQ(settings::crop_choice_index(CropRatio::fixed(5, 4)), std::nullopt);
  EXPECT_EQ(settings::crop_choice_index(CropRatio::fixed(4, 5)), 3u);
  // The numbers are ignored for any kind but Fixed, so leftover threes do not hide the match.
  EXPECT_EQ(settings::crop_choice_index(CropRatio{CropRatio::Kind::Original, 3, 3}), 1u);
  EXPECT_EQ(settings::fixed_ratio_label(CropRatio::fixed(5, 4)), "5 : 4");
}

TEST(SelectionMode, KeysAtTheStartOfAGesture) {
  using settings::SelMode;
  // The first flag decides whether the keys count at all. Without it the third flag has no effect,
  // and the chosen mode stays and is not marked as coming from keys.
  EXPECT_EQ(settings::gesture_mode(SelMode::Add, false, false, true).mode, SelMode::Add);
  EXPECT_FALSE(settings::gesture_mode(SelMode::Add, false, false, true).from_keys);
  // With the first flag set, the second alone gives Add, the third alone Subtract, and both
  // together Intersect, whatever mode was chosen.
  EXPECT_EQ(settings::gesture_mode(SelMode::New, true, true, true).mode, SelMode::Intersect);
  EXPECT_EQ(settings::gesture_mode(SelMode::New, true, true, false).mode, SelMode::Add);
  EXPECT_EQ(settings::gesture_mode(SelMode::New, true, false, true).mode, SelMode::Subtract);
  // A click clears the selection only in New mode and with no key held. In the other modes, or
  // with a key, a stray click must not throw the selection away.
  EXPECT_TRUE(settings::click_deselects(SelMode::New,
                                        settings::gesture_mode(SelMode::New, true, false, false)));
  EXPECT_FALSE(settings::click_deselects(
      SelMode::Subtract, settings::gesture_mode(SelMode::Subtract, true, false, false)));
  EXPECT_FALSE(settings::click_deselects(SelMode::New,
                                         settings::gesture_mode(SelMode::New, true, true, false)));
}

TEST(DialogPrefs, ExportFeatherRefineRulersAndFill) {
  using namespace settings;
  // Slider values are rounded to the nearest whole number and then held between 1 and 100.
  EXPECT_EQ(export_::quality_from_slider(92.6), 93);
  EXPECT_EQ(export_::quality_from_slider(0), 1);
  EXPECT_EQ(export_::quality_from_slider(250), 100);
  // A stored kind that cannot be used for the current export falls back to Jpeg, while a usable
  // one is kept.
  EXPECT_EQ(export_::usable_kind(export_::Kind::Psd, false, true), export_::Kind::Jpeg);
  EXPECT_EQ(export_::usable_kind(export_::Kind::Dng, true, true), export_::Kind::Dng);
  export_::Prefs e;
  EXPECT_TRUE(export_::shows_keep_cmyk(e.kind, true, false));
  // While CMYK is kept no conversion to sRGB takes place, so that choice stays hidden until
  // keep_cmyk is switched off.
  EXPECT_FALSE(export_::shows_to_srgb(e, true, 1, false));
  e.keep_cmyk = false;
  EXPECT_TRUE(export_::shows_to_srgb(e, true, 1, false));
  EXPECT_FALSE(export_::shows_to_srgb(e, false, 0, false));
  EXPECT_FALSE(export_::shows_to_srgb(e, false, 1, true));

  featherui::Prefs f;
  // The width is stored as a fraction of the longer side: 0.01 of 6000 is 60 pixels. For 50 by 40
  // it would be half a pixel, so the minimum of 1 applies, as it does for NaN and negative widths.
  EXPECT_EQ(featherui::start_width(f, 6000, 4000), 60.0);
  EXPECT_EQ(featherui::start_width(f, 50, 40), 1.0);
  EXPECT_EQ(featherui::start_width({featherui::Side::Center, std::nanf("")}, 50, 40), 1.0);
  EXPECT_EQ(featherui::start_width({featherui::Side::Center, -3.0f}, 50, 40), 1.0);
  // 25 pixels of 5000 are stored as 0.005, which gives 5 pixels on an image 1000 wide. The setting
  // thus scales with the image.
  featherui::remember(f, 25.0, featherui::Side::Inside, 5000, 2500);
  EXPECT_FLOAT_EQ(f.width, 0.005f);
  EXPECT_EQ(featherui::start_width(f, 1000, 800), 5.0);
  // A width below one pixel is not remembered, and the side given with it is dropped too.
  featherui::remember(f, 0.4, featherui::Side::Outside, 100, 100);
  EXPECT_EQ(f.side, featherui::Side::Inside);

  refine::Prefs r;
  r.view = refine::View::Mask;
  r.output = refine::Output::LayerMask;
  r.radius = 99.0f;
  r.decontaminate = true;
  // A mask alone cannot hold changed colours, so decontaminating needs a new layer. The stored
  // choice is not overwritten, as the check after the reset shows.
  EXPECT_EQ(refine::effective_output(r), refine::Output::NewLayerWithMask);
  // Reset returns the edge values to their defaults but keeps view, output and decontaminate.
  refine::reset(r);
  EXPECT_EQ(r.view, refine::View::Mask);
  EXPECT_EQ(r.output, refine::Output::LayerMask);
  EXPECT_EQ(r.radius, 10.0f);
  EXPECT_TRUE(r.decontaminate);
  r.radius = std::numeric_limits<float>::quiet_NaN();
  r.feather = 1e30f;
  r.shift = -7.0f;
  r.amount = std::numeric_limits<float>::quiet_NaN();
  // NaN becomes the field's default, while numbers that are too large or too small go to the
  // nearest end of the range.
  refine::clamp_to_ranges(r);
  EXPECT_EQ(r.radius, 10.0f);
  EXPECT_EQ(r.feather, 100.0f);
  EXPECT_EQ(r.shift, -1.0f);
  EXPECT_EQ(r.amount, 1.0f);

  // There are three ruler units, so three steps lead back to the first.
  EXPECT_EQ(rulers::next(rulers::next(rulers::next(rulers::Unit::Px))), rulers::Unit::Px);
  EXPECT_EQ(rulers::pixels_per_unit(rulers::Unit::In, std::nullopt), 72.0);
  // An image without a resolution, or with an implausibly low one, is measured at 72 pixels per
  // inch. At 254 per inch a centimetre is 254 / 2.54 = 100 pixels.
  EXPECT_EQ(rulers::pixels_per_unit(rulers::Unit::In, 0.5), 72.0);
  EXPECT_DOUBLE_EQ(rulers::pixels_per_unit(rulers::Unit::Cm, 254.0), 100.0);

  contentfill::Prefs c;
  EXPECT_EQ(contentfill::refusal(c, true, false, true), std::nullopt);
  EXPECT_EQ(contentfill::refusal(c, false, false, false), "fill.pixels.only");
  // With the same arguments as the accepted call above, only the missing new layer leads to this
  // refusal.
  c.new_layer = false;
  EXPECT_EQ(contentfill::refusal(c, true, false, true), "raw.locked");
  // With all_layers on, the call refused above with "fill.pixels.only" is accepted; new_layer was
  // already on in that call.
  c = {true, true};
  EXPECT_EQ(contentfill::refusal(c, false, false, false), std::nullopt);
}

}  // namespace
