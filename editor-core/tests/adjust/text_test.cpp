/*
 * Checks that adjustment records survive being written as key=value text and read back, and that
 * damaged text leaves defaults or limited values instead of failing. Most tests parse a line and
 * compare the record with a default one, or write a record and compare the text after the fixed
 * opening lines. Cubes take a second path: the grade line carries only an id, while a separate lut
 * line carries the data and fills a registry shared by the whole process. Tests that need a cube
 * to be absent therefore depend on nothing having registered it earlier. The last test covers the
 * debug text.
 */
#include "adjust/text.hpp"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "adjust/debug.hpp"
#include "cube.hpp"

namespace {

using adjust::Adjustments;
namespace at = adjust_text;

// The exact text and line order for a default record. A film stock of -1 stands for no stock.
constexpr const char* START =
    "exposure=0\ncontrast=0\nhighlights=0\nshadows=0\nwhites=0\nblacks=0\ntemperature=0\n"
    "tint=0\nvibrance=0\nsaturation=0\nfilm.stock=-1\nfilm.strength=1\nfilm.grain=1\n"
    "film.format=0\nfilm.exposure=0\nfilm.halation=1\nfilm.filter=0\nfilm.daylight=0\n";

// Returns just the optional lines, so it suits records whose basic and film settings are still at
// their defaults. The check is an EXPECT because ASSERT cannot be used in a function that returns
// a value.
std::string lines_after_start(const Adjustments& a) {
  const std::string t = at::write(a);
  EXPECT_TRUE(t.starts_with(START)) << t;
  return t.substr(std::string_view(START).size());
}

// A 2-point 3-D cube with distinct entries.
cube::Cube small_cube(std::string title, float bias) {
  // A size of 2 needs 2 x 2 x 2 = 8 entries. The bias shifts the first channel, which lets tests
  // build cubes with different contents.
  std::vector<cube::Rgb> e;
  for (int i = 0; i < 8; ++i) e.push_back({i * 0.125f + bias, 0.5f, 1.0f - i * 0.1f});
  return cube::from_parts(std::move(title), 2, true, {0, 0, 0}, {1, 1, 1}, std::move(e));
}

TEST(AdjustText, StartingRecordIsEighteenLines) {
  EXPECT_EQ(at::write(Adjustments{}), START);
  EXPECT_EQ(at::parse(START), Adjustments{});
  EXPECT_EQ(at::parse(""), Adjustments{});
  // Neither a line without an equals sign nor an unknown key disturbs the record.
  EXPECT_EQ(at::parse("nonsense\nfoo=1\n"), Adjustments{});
}

TEST(AdjustText, OptionalLinesGolden) {
  Adjustments a;
  a.scan = scan::Scan{};
  a.scan->film = 25;  // FujicolorC200
  a.scan->reads = {1.0f, 0.5f, 1.0f};
  a.curves[2] = curves::sanitize_points(std::vector<curves::Point>{{0, 0}, {0.5f, 0.6f}, {1, 1}});
  // This is only 0.00005 away from the straight line, so the expected text has no curve3 line.
  a.curves[3] = curves::sanitize_points(std::vector<curves::Point>{{0, 0.00005f}, {1, 1}});
  a.levels[1].gamma = 2.0f;
  a.levels[4].black = 0.000001f;  // neutral within the writer's tolerance
  EXPECT_EQ(lines_after_start(a),
            "scan.film=25\nscan.lab=0\nscan.linear=0\nscan.anchor=0\nscan.brightness=0\n"
            "scan.contrast=0\nscan.warmth=0\nscan.tint=0\n"
            "scan.base0=0\nscan.gain0=1\nscan.offset0=0\nscan.base1=0\nscan.gain1=1\n"
            "scan.offset1=0\nscan.base2=0\nscan.gain2=1\nscan.offset2=0\n"
            "scan.dark=-99\nscan.bright=0\nscan.blacks=0\nscan.whites=0\n"
            "scan.reads0=1\nscan.reads1=0.5\nscan.reads2=1\n"
            "curve2=0,0;0.5,0.6;1,1\nlevel1=0,1,2,0,1\n");
}

TEST(AdjustText, GradeAndLutLines) {
  // Written as it stands, this title would split the lut fields and start a line that sets the
  // exposure. The writer must turn the bar into a slash and the line break into a space.
  const cube::Cube c = small_cube("my|lut\nexposure=5", 0.0f);
  // The cube has to be registered before writing, because a lut line is written only for an id the
  // registry knows.
  ASSERT_EQ(cube::registry_insert(c), c.id);
  Adjustments a;
  a.grade.lut.id = c.id;
  a.grade.qualifier.on = true;
  a.grade.curves[1].n = 3;
  a.grade.curves[1].pts[11] = {0.5f, 0.25f};  // beyond the count, still carried
  const std::string t = lines_after_start(a);
  const auto nl = t.find('\n');
  const std::string grade = t.substr(0, nl);
  EXPECT_TRUE(grade.starts_with(fmt::format("grade=2,{:x},0,0,0,", c.id))) << grade;
  // 280 commas separate 281 values: the version, the id and 279 numbers, the same count the reader
  // demands for version 2.
  EXPECT_EQ(std::count(grade.begin(), grade.end(), ','), 280);
  const std::string lut = t.substr(nl + 1);
  EXPECT_TRUE(lut.starts_with("lut=2|1|0 0 0|1 1 1|my/lut exposure=5|")) << lut;
  EXPECT_EQ(std::count(lut.begin(), lut.end(), '\n'), 1);  // the title cannot add lines
  const Adjustments back = at::parse(at::write(a));
  EXPECT_EQ(back, a);
  EXPECT_EQ(back.exposure, 0.0f);
  // An unknown id keeps its grade line and writes no lut line.
  a.grade.lut.id = 0xabcdef;
  const std::string unknown = lines_after_start(a);
  EXPECT_EQ(unknown.find("lut="), std::string::npos);
  EXPECT_EQ(at::parse(at::write(a)).grade.lut.id, 0xabcdefu);
}

TEST(AdjustText, ReaderEdgeCases) {
  // Each case pairs a text with a condition on the parsed record. Fractions are cut off, so stock
  // 2.9 becomes 2. A value out of range falls back differently by field: stock 24 gives no stock,
  // while format 3 and scan film 36 give 0. A scan channel index that is too high lands on the
  // last channel, and a missing one on the first.
  const struct {
    const char* text;
    std::function<bool(const Adjustments&)> holds;
  } cases[] = {
      {"exposure=abc", [](const Adjustments& a) { return a.exposure == 0.0f; }},
      {"exposure=inf", [](const Adjustments& a) { return a.exposure == 0.0f; }},
      {" exposure = 2 \r\n", [](const Adjustments& a) { return a.exposure == 2.0f; }},
      {"exposure 2", [](const Adjustments& a) { return a.exposure == 0.0f; }},
      {"film.stock=2.9", [](const Adjustments& a) { return a.film.stock == 2; }},
      {"film.stock=24", [](const Adjustments& a) { return !a.film.stock; }},
      {"film.stock=-0.5", [](const Adjustments& a) { return !a.film.stock; }},
      {"film.format=3", [](const Adjustments& a) { return a.film.format == 0; }},
      {"scan.nothing=1",
       [](const Adjustments& a) {
         // Any scan key with a readable number creates the scan, even an unknown key. A scan made
         // by the reader starts with bright at -99, unlike a default one, whose bright is written
         // as 0.
         scan::Scan unmeasured;
         unmeasured.bright = -99.0f;
         return a.scan == unmeasured;
       }},
      {"scan.dark=-1",
       [](const Adjustments& a) {
         return a.scan && a.scan->dark == -1.0f && a.scan->bright == -99.0f;
       }},
      {"scan.nothing=x", [](const Adjustments& a) { return !a.scan; }},
      {"scan.base7=0.5", [](const Adjustments& a) { return a.scan && a.scan->base[2] == 0.5f; }},
      {"scan.base=0.5", [](const Adjustments& a) { return a.scan && a.scan->base[0] == 0.5f; }},
      {"scan.film=9", [](const Adjustments& a) { return a.scan && a.scan->film == 9; }},
      {"scan.film=36", [](const Adjustments& a) { return a.scan && a.scan->film == 0; }},
      {"curve5=0,0;1,0.5", [](const Adjustments& a) { return a == Adjustments{}; }},
      {"curve1=0,0;1,0.5;", [](const Adjustments& a) { return a == Adjustments{}; }},
      {"curve1=0.5,0.5", [](const Adjustments& a) { return a == Adjustments{}; }},
      {"curve+1=1,0.5;0,0",
       [](const Adjustments& a) { return a.curves[1].n == 2 && a.curves[1].pts[1][1] == 0.5f; }},
      {"level0=0,1,1,0", [](const Adjustments& a) { return a == Adjustments{}; }},
      {"level0=1,0,50,0,1",
       [](const Adjustments& a) {
         // Black at 1 is pulled down to 253/255 and white ends at 1, which leaves a gap of 2/255
         // although the line had them reversed. Gamma 50 is limited to 9.99.
         return a.levels[0].black == 253.0f / 255.0f && a.levels[0].white == 1.0f &&
                a.levels[0].gamma == 9.99f;
       }},
      {"level2=nan,1,inf,0,1",
       [](const Adjustments& a) { return a.levels[2] == adjust::LevelsChannel{}; }},
      {"grade=3,0", [](const Adjustments& a) { return a == Adjustments{}; }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.holds(at::parse(c.text))) << c.text;
}

TEST(AdjustText, GradeLineCounts) {
  std::string v2 = "grade=2,+0";
  for (int i = 0; i < 278; ++i) v2 += ",0";
  EXPECT_EQ(at::parse(v2).grade, adjust::Grade{});  // 278 numbers: skipped (low range stays)
  // One more number makes the count 279 and the whole line is read. The final 1 lands in the last
  // field, the qualifier's invert flag.
  Adjustments with_279 = at::parse(v2 + ",1");
  EXPECT_EQ(with_279.grade.low_range, 0.0f);  // read: every field from the line
  EXPECT_TRUE(with_279.grade.qualifier.invert);
  std::string v1 = "grade=1";
  // Version 1 has 268 numbers and no id, so the cube id stays 0 and the qualifier keeps its
  // defaults. The number at index 30 is the point count of the first curve.
  for (int i = 0; i < 268; ++i) v1 += i == 30 ? ",40" : ",0.25";
  const auto one = at::parse(v1).grade;
  EXPECT_EQ(one.lut.id, 0u);
  EXPECT_EQ(one.qualifier, adjust::Qualifier{});
  EXPECT_EQ(one.curves[0].n, 12);  // count 40 taken as 12
  // One NaN keeps the rest of the grade; its own field takes the default.
  Adjustments a;
  a.grade.contrast = 0.5f;
  a.grade.skin = std::numeric_limits<float>::quiet_NaN();
  const std::string t = at::write(a);
  EXPECT_NE(t.find(",NaN,"), std::string::npos);
  const auto g = at::parse(t).grade;
  EXPECT_EQ(g.contrast, 0.5f);
  EXPECT_EQ(g.skin, 0.6f);
  EXPECT_FALSE(at::parse("grade=2,xyz,0").grade.lut.id);
  // Cutting the first 10 characters removes "grade=2,+0" and leaves 278 zeros; the added 1 makes
  // 279. The count is therefore right, and only the id, 1 followed by 16 hex zeros, causes the
  // refusal.
  EXPECT_EQ(at::parse("grade=2,10000000000000000" + std::string(v2.substr(10)) + ",1").grade,
            adjust::Grade{});  // a 65-bit id
}

TEST(AdjustText, LutLineRules) {
  const cube::Cube c = small_cube("rules", 0.01f);
  std::vector<std::uint8_t> bytes;
  // Each float goes out lowest byte first. 8 entries of 3 floats make 96 bytes, which encode to
  // 128 characters without padding.
  for (const auto& e : c.entries)
    for (float f : e)
      for (int k = 0; k < 4; ++k) bytes.push_back(std::bit_cast<std::uint32_t>(f) >> (8 * k));
  const std::string data = at::base64_encode(bytes);
  const auto line = [&](std::string size, std::string lo, std::string b64) {
    return "lut=" + size + "|1|" + lo + "|1 1 1|rules|" + b64;
  };
  // Refused lines register nothing.
  at::parse(line("2", "0 0 0", data.substr(0, data.size() - 4)));  // short data
  // The second channel's minimum is 1, the same as its maximum, so that channel would have no
  // range.
  at::parse(line("2", "0 1 0", data));                             // min equals max
  at::parse(line("130", "0 0 0", data));                           // too big for 3-D
  at::parse(line("2", "0 0 0", data.substr(0, 8) + " " + data.substr(8)));
  // This holds only while nothing else has registered this cube, as building it does not.
  // Inserting it earlier in the process would make the check fail.
  EXPECT_EQ(cube::registry_get(c.id), nullptr);
  // Padding may be missing or doubled; the same cube read twice is registered once.
  std::string bare = data;
  while (bare.back() == '=') bare.pop_back();
  // The stray word in the minimum does not refuse the line, and the cube still arrives under the
  // same id.
  at::parse(line("2", "0 x 0 0", bare));
  const auto got = cube::registry_get(c.id);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->entries, c.entries);
  const std::size_t bytes_before = cube::registry_bytes();
  // A leading plus sign and surplus padding are accepted too. The unchanged byte total shows that
  // no second copy was stored.
  at::parse(line("+2", "0 0 0", data + "=="));
  EXPECT_EQ(cube::registry_bytes(), bytes_before);
}

TEST(AdjustText, Base64) {
  using namespace std::literals;
  // The raw side is a string_view with a known length because the last case contains a zero byte,
  // where a C string would end after two bytes.
  const struct {
    std::string_view raw;
    const char* text;
  } cases[] = {{""sv, ""},        {"f"sv, "Zg=="},        {"fo"sv, "Zm8="},
               {"foo"sv, "Zm9v"}, {"foob"sv, "Zm9vYg=="}, {"\xff\xfe\x00"sv, "//4A"}};
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes(c.raw.begin(), c.raw.end());
    EXPECT_EQ(at::base64_encode(bytes), c.text);
    EXPECT_EQ(at::base64_decode(c.text), bytes);
  }
  // Padding inside the text, a space between characters and a foreign character each refuse the
  // whole text. Spaces around it are dropped, and the last check also shows that missing padding
  // is accepted.
  EXPECT_FALSE(at::base64_decode("Zm=9v"));
  EXPECT_FALSE(at::base64_decode("Zm 9v"));
  EXPECT_FALSE(at::base64_decode("Zm9v!"));
  EXPECT_EQ(at::base64_decode(" Zm8 "), (std::vector<std::uint8_t>{'f', 'o'}));
}

TEST(AdjustText, RandomRecordsRoundTrip) {
  // The fixed seed repeats the same engine sequence on each run, though the standard leaves the
  // float distribution's exact results to the library.
  std::mt19937 rng(5);
  const auto in = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  for (int round = 0; round < 300; ++round) {
    Adjustments a;
    a.exposure = in(-5, 5);
    a.tint = in(-100, 100);
    // The random values stay within what the reader accepts, such as stocks 0 to 23. A limited
    // value would come back changed and break the comparison.
    a.film.stock = rng() % 3 ? std::optional<std::uint8_t>(rng() % 24) : std::nullopt;
    a.film.format = rng() % 3;
    a.film.filter = rng() % 5;
    a.film.daylight = rng() % 2;
    if (rng() % 2) {
      a.scan = scan::Scan{};
      a.scan->film = rng() % 36;
      a.scan->base[rng() % 3] = in(0, 1);
      a.scan->reads[rng() % 3] = in(0.5f, 2);
    }
    // The middle x lies between 0.2 and 0.8, so it never meets the end points at 0 and 1.
    a.curves[rng() % 5] = curves::sanitize_points(
        std::vector<curves::Point>{{0, in(0, 1)}, {in(0.2f, 0.8f), in(0, 1)}, {1, in(0, 1)}});
    auto& l = a.levels[rng() % 5];
    // Black stays at or below 0.5 and white at or above 0.6, so the reader has no reason to push
    // them apart.
    l.black = in(0, 0.5f);
    l.white = in(0.6f, 1);
    l.gamma = in(0.1f, 9.99f);
    if (rng() % 2) {
      a.grade.lift.x = in(-1, 1);
      a.grade.curves[rng() % 5].n = rng() % 13;
      a.grade.warp[rng() % 36][rng() % 3] = in(-1, 1);
      a.grade.harmony = static_cast<adjust::Harmony>(rng() % 7);
      a.grade.lut.srgb = rng() % 2;
      a.grade.lut.id = rng();
      a.grade.qualifier.lum = {in(0, 0.5f), in(0.5f, 1)};
    }
    const std::string t = at::write(a);
    // The comparison is exact, so floats must be written with enough digits to read back to the
    // same value. The ASSERT stops at the first failing record and prints its text.
    ASSERT_EQ(at::parse(t), a) << t;
  }
}

}  // namespace

namespace {

TEST(AdjustDebug, NamesFieldsAndVariants) {
  Adjustments a;
  a.film.stock = 23;
  a.film.format = 2;
  a.scan = scan::Scan{};
  a.scan->film = 25;
  const std::string t = adjust::debug_text(a);
  EXPECT_TRUE(t.starts_with("Adjustments {exposure: 0, contrast: 0,")) << t;
  EXPECT_NE(t.find("film: Film {stock: Some(Vision3_200T), strength: 1, grain: 1, format: Large"),
            std::string::npos);
  EXPECT_NE(t.find("scan: Some(Scan {film: FujicolorC200, lab: Frontier"), std::string::npos);
  EXPECT_NE(t.find("harmony: Off"), std::string::npos);
  // The three closing braces end the qualifier, the grade and the whole record, so this also fixes
  // which fields come last.
  EXPECT_TRUE(t.ends_with("soft: 0.35, invert: false}}}")) << t;
  // "Film {" takes 6 characters, so position 6 means that stock is the first field printed.
  EXPECT_EQ(adjust::debug_text(adjust::Film{}).find("stock: None"), 6u);
}

}  // namespace
