/*
 * Pins down the text format of notation.hpp from both ends: the exact characters its writers
 * produce, and the values or refusals its readers give back. Two float forms are checked apart.
 * write_f32 keeps a point in whole numbers and is read through parse and to_f32, while decimal
 * leaves it out and is read by notation::read_f32, which accepts looser spellings. The fixed cases
 * sit in tables of text and expected result, and the random sweeps compare bit patterns so that a
 * lost sign of zero or last digit shows.
 */
#include "notation.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string f32(float v) {
  std::string out;
  notation::write_f32(out, v);
  return out;
}

// Reads through the general parser and passes a parse error on unchanged. It is not
// notation::read_f32, which follows other rules and is called with its namespace below.
std::expected<float, notation::Error> read_f32(std::string_view text) {
  const auto v = notation::parse(text);
  if (!v) return std::unexpected(v.error());
  return notation::to_f32(*v);
}

// Only for text that write_string accepts: a refusal fails the test here but still returns
// whatever was written. Refusals are tested by calling write_string directly.
std::string quote(std::string_view s) {
  std::string out;
  EXPECT_TRUE(notation::write_string(out, s));
  return out;
}

TEST(NotationNumbers, WritesFewestDigitsWithoutExponent) {
  // The smallest float is about 1.4e-45, yet the single digit of 1e-45 already reads back to it,
  // so the expected text ends in one 1 at the 45th place.
  const float denorm = std::numeric_limits<float>::denorm_min();
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {5.0f, "5.0"},
      {-0.0f, "-0.0"},
      {0.0f, "0.0"},
      {0.35f, "0.35"},
      {0.1f, "0.1"},
      {0.01f, "0.01"},
      {200.0f, "200.0"},
      {-2.5f, "-2.5"},
      {1e-7f, "0.0000001"},
      {123456.7f, "123456.7"},
      {16777216.0f, "16777216.0"},
      {1e10f, "10000000000.0"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000.0"},
      {denorm, "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "-NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.v), c.text) << c.text;
}

TEST(NotationNumbers, ReadsSignsOverflowAndUnderflow) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    float v;
  } cases[] = {
      {"+1", 1.0f},   {"+1.5e1", 15.0f},     {"3", 3.0f},       {"1e50", inf},    {"-1e50", -inf},
      {"1e400", inf}, {"1e-50", 0.0f},       {"-1e-50", -0.0f}, {"1e-400", 0.0f}, {"-inf", -inf},
      {"+inf", inf},  {"3.4028236e38", inf}, {"1.0E2", 100.0f}, {"0.1", 0.1f},
  };
  // Bits are compared because -0.0f == 0.0f, which would let "-1e-50" lose its sign unnoticed.
  // "3.4028236e38" becomes infinity because it lies above 3.40282357e38, the midpoint between the
  // largest float and 2^128.
  for (const auto& c : cases) {
    const auto f = read_f32(c.text);
    ASSERT_TRUE(f.has_value()) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*f), std::bit_cast<std::uint32_t>(c.v)) << c.text;
  }
  // NaN equals nothing, itself included, so it cannot sit in the table. This form keeps its sign.
  const auto nan = read_f32("-NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan) && std::signbit(*nan));
  // A point needs digits on both sides here, and the words for NaN and infinity are
  // case-sensitive. notation::read_f32 is laxer on both counts.
  for (const char* bad : {"1.", ".5", "1e", "--1", "1x", "nan", "Inf", "0x10"}) {
    const auto f = read_f32(bad);
    EXPECT_FALSE(f.has_value()) << bad;
  }
}

TEST(NotationNumbers, EveryFloatReadsBackWithTheSameBits) {
  // The fixed seed repeats the same patterns on each run with a given standard library. NaNs are
  // skipped because the text has no room for their payload bits.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 20000; ++i) {
    const auto v = std::bit_cast<float>(bits(rng));
    if (std::isnan(v)) continue;
    const auto back = read_f32(f32(v));
    ASSERT_TRUE(back.has_value()) << f32(v);
    ASSERT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(v)) << f32(v);
  }
}

TEST(NotationNumbers, UnsignedRange) {
  const struct {
    const char* text;
    std::uint64_t max;
    bool ok;
  } cases[] = {
      {"0", 255, true},
      {"255", 255, true},
      {"256", 255, false},
      {"300", 255, false},
      {"-1", 255, false},
      {"-0", 255, false},
      {"+5", 255, true},
      {"1.0", 255, false},
      {"1e2", 255, false},
      {"inf", 255, false},
      {"007", 255, true},
      {"18446744073709551615", UINT64_MAX, true},
      {"18446744073709551616", UINT64_MAX, false},
  };
  // Each text parses as a value, so a refusal comes from to_unsigned alone. It goes by spelling as
  // well as size: "1.0" and "1e2" would fit in 255 but are refused, as is "-0", while a plus sign
  // and leading zeros pass. The last row is 2^64, one past the largest 64-bit value.
  for (const auto& c : cases) {
    const auto v = notation::parse(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(notation::to_unsigned(*v, c.max).has_value(), c.ok) << c.text;
  }
  // The writer appends without clearing, so 0 followed by 90 gives "090".
  std::string out;
  notation::write_unsigned(out, 0);
  notation::write_unsigned(out, 90);
  EXPECT_EQ(out, "090");
}

TEST(NotationStrings, Escapes) {
  EXPECT_EQ(quote("Brush"), "\"Brush\"");
  EXPECT_EQ(quote("a\"b\nc"), "\"a\\\"b\\nc\"");
  // The explicit length is needed because the text starts with a NUL, at which a plain literal
  // would end.
  EXPECT_EQ(quote(std::string_view("\0\t\r'\\", 5)), "\"\\0\\t\\r\\'\\\\\"");
  EXPECT_EQ(quote("Pincel de ñandú"), "\"Pincel de ñandú\"");
  EXPECT_EQ(quote("a b"), "\"a b\"");
  EXPECT_EQ(quote("\x7f"), "\"\\u{7f}\"");           // Cc
  EXPECT_EQ(quote("x\u200by"), "\"x\\u{200b}y\"");   // Cf
  EXPECT_EQ(quote("\u00a0"), "\"\\u{a0}\"");         // Zs other than space
  EXPECT_EQ(quote("\u2028"), "\"\\u{2028}\"");       // Zl
  EXPECT_EQ(quote("e\u0301"), "\"e\\u{301}\"");      // Grapheme_Extend
  EXPECT_EQ(quote("\U000F0000"), "\"\\u{f0000}\"");  // Co
  EXPECT_EQ(quote("\U0001F600"), "\"\U0001F600\"");  // an emoji prints as itself
  // A refused string must leave the output untouched, without even the opening quote.
  std::string out;
  EXPECT_FALSE(notation::write_string(out, "\xff"));
  EXPECT_FALSE(notation::write_string(out, "\xed\xa0\x80"));  // a surrogate in UTF-8 form
  EXPECT_TRUE(out.empty());
}

TEST(NotationStrings, ReadBackWhatIsWritten) {
  for (std::string s : {std::string("plain"), std::string("q\"\\'\t\r\n"), std::string("\0x", 2),
                        std::string("\u200b\u0301\u00a0 ñ \U0001F600")}) {
    const auto v = notation::parse(quote(s));
    ASSERT_TRUE(v.has_value()) << s;
    EXPECT_EQ(v->kind, notation::Value::Kind::String);
    EXPECT_EQ(v->text, s);
  }
  // In order: a surrogate, a value past 10FFFF, no digits, too many digits, an escape the format
  // does not have, a missing closing quote, and an end in the middle of an escape.
  for (const char* bad : {"\"\\u{d800}\"", "\"\\u{110000}\"", "\"\\u{}\"", "\"\\u{1234567}\"",
                          "\"\\x41\"", "\"open", "\"\\"}) {
    EXPECT_FALSE(notation::parse(bad).has_value()) << bad;
  }
  EXPECT_FALSE(notation::parse("\"\xc3\"").has_value());  // not UTF-8
}

// Needs at least 2 levels: with 1 the key would have no value, which the parser refuses just as it
// does "(a:)". nested(3) gives "(x:[[]])".
std::string nested(int levels) {
  // A record holding lists: the record is the first level.
  std::string s = "(x:";
  for (int i = 1; i < levels; ++i) s += '[';
  for (int i = 1; i < levels; ++i) s += ']';
  return s + ")";
}

TEST(NotationParse, ShapesAndLimits) {
  using K = notation::Value::Kind;
  const auto r = notation::parse(
      " Settings ( a : [1, 2,], b:Fixed(3,2), c:(1,\"x\"), d:{\"k\":true}, e:Free, ) ");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->kind, K::Record);
  EXPECT_TRUE(r->named);
  EXPECT_EQ(r->text, "Settings");
  // The record's items stand in the order of its keys, so items[1] is the value of b. A name
  // before the parentheses sets text, and a name without them is a Word.
  ASSERT_EQ(r->keys.size(), 5u);
  EXPECT_EQ(r->items[0].kind, K::List);
  EXPECT_EQ(r->items[0].items.size(), 2u);
  EXPECT_EQ(r->items[1].kind, K::Tuple);
  EXPECT_EQ(r->items[1].text, "Fixed");
  EXPECT_EQ(r->items[2].kind, K::Tuple);
  EXPECT_FALSE(r->items[2].named);
  EXPECT_EQ(r->items[3].kind, K::Map);
  EXPECT_EQ(r->items[4].kind, K::Word);

  // The limit of 128 is inclusive and counts the record, so 127 lists fit inside it. The long run
  // of brackets must come back as an error instead of using up the stack.
  EXPECT_TRUE(notation::parse(nested(128)).has_value());
  EXPECT_FALSE(notation::parse(nested(129)).has_value());
  EXPECT_FALSE(notation::parse(std::string(100000, '[')).has_value());

  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"()", true},       {"(a:1)\n", true},    {"(a:1) // note", true}, {"/* c */ (a:1)", true},
      {"(a:1) x", false}, {"(a:1,a:2)", false}, {"(a:1", false},         {"(a:1 b:2)", false},
      {"", false},        {"(a:)", false},      {"(a:1) /*", false},     {"[1,,2]", false},
      {"(,)", false},     {"{1:2,}", true},     {"(1,a:2)", false},      {"(a:1,2)", false},
  };
  // The whole text must be used up apart from space and comments. One trailing comma is allowed,
  // but only after an item. Keys may not repeat, and keyed and bare items may not mix.
  for (const auto& c : cases) EXPECT_EQ(notation::parse(c.text).has_value(), c.ok) << c.text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The plain decimal form of the settings texts and its reader.

namespace {

// Keeps the argument a float. decimal takes doubles too, and 0.1f widened to double would come out
// as 0.10000000149011612.
std::string dec(float v) {
  return notation::decimal(v);
}

}  // namespace

TEST(NotationDecimal, WritesShortestPositionalWithoutPointZero) {
  const float max = std::numeric_limits<float>::max();
  const struct {
    float v;
    const char* text;
  } cases[] = {
      {5500.0f, "5500"},
      {0.25f, "0.25"},
      {-12.5f, "-12.5"},
      {1e-7f, "0.0000001"},
      {3.0f, "3"},
      {-0.0f, "-0"},
      {0.0f, "0"},
      {0.1f, "0.1"},
      {1e10f, "10000000000"},
      {max, "340282350000000000000000000000000000000"},
      {-max, "-340282350000000000000000000000000000000"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  // Unlike write_f32, this form drops the sign of NaN but keeps that of zero.
  for (const auto& c : cases) EXPECT_EQ(dec(c.v), c.text) << c.text;
  EXPECT_EQ(notation::decimal(0.1), "0.1");
  // A 1 and 300 zeros: doubles are written without an exponent too.
  EXPECT_EQ(notation::decimal(1e300).size(), 301u);
  EXPECT_EQ(notation::decimal(-2.0), "-2");
}

TEST(NotationDecimal, SampledBitPatternsReadBackExactly) {
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<std::uint32_t> bits;
  for (int i = 0; i < 200000; ++i) {
    const auto v = std::bit_cast<float>(bits(rng));
    const std::string text = dec(v);
    // Neither "inf" nor "NaN" contains an e, so this holds for every pattern and can come before
    // the NaN branch.
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const auto back = notation::read_f32(text);
    ASSERT_TRUE(back) << text;
    if (std::isnan(v)) {
      EXPECT_TRUE(std::isnan(*back));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint32_t>(*back), std::bit_cast<std::uint32_t>(v)) << text;
    }
  }
}

TEST(NotationDecimal, ReaderTakesWholeTokensOnly) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* text;
    std::optional<float> value;  // nullopt: refused; NaN is checked apart
  } cases[] = {
      {"1e3", 1000.0f},
      {"+2.5", 2.5f},
      {"-.5", -0.5f},
      {"5.", 5.0f},
      {"1e400", inf},
      {"-1e400", -inf},
      {"1e-400", 0.0f},
      {"inf", inf},
      {"Infinity", inf},
      {"-INF", -inf},
      {".", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1e", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1,5", std::nullopt},
      {"e5", std::nullopt},
      {"0.000000000000000000000000000000000000000000000000001e400", inf},
      {"100000000000000000000000000000000000000000000000000e-400", 0.0f},
  };
  // In the two longest rows the digits point one way and the exponent the other. The exponent
  // wins, giving about 1e349 and 1e-350, so a reader that judged by the digits alone would swap
  // infinity and zero.
  for (const auto& c : cases) {
    const auto v = notation::read_f32(c.text);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
  ASSERT_TRUE(notation::read_f32("nan"));
  EXPECT_TRUE(std::isnan(*notation::read_f32("NaN")));
  // The table compares by value, where -0 equals 0, so the sign of zero is checked here, also
  // after an underflow.
  EXPECT_TRUE(std::signbit(*notation::read_f32("-0")));
  EXPECT_TRUE(std::signbit(*notation::read_f32("-1e-400")));
}

TEST(NotationDecimal, TrimsUnicodeWhiteSpace) {
  // Only the ends are trimmed, so the space between x and y stays.
  EXPECT_EQ(notation::trim_space(" \t\r\n x y \v\f"), "x y");
  // No-break space, ideographic space, line separator, next line.
  EXPECT_EQ(notation::trim_space("\xC2\xA0\xE3\x80\x80z\xE2\x80\xA8\xC2\x85"), "z");
  // A zero-width space is no White_Space; a lone continuation byte is kept.
  EXPECT_EQ(notation::trim_space("\xE2\x80\x8Bq"), "\xE2\x80\x8Bq");
  EXPECT_EQ(notation::trim_space("q\x80"), "q\x80");
  EXPECT_EQ(notation::trim_space("   "), "");
}
