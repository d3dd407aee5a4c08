// The object notation that stored preferences are written in: records (field:value,...), tuples,
// lists, maps, bare variant names (with an optional tuple of values), booleans, decimal numbers
// and quoted strings. `parse` turns a text into a value tree; typed readers bind the tree to
// records. The writer side is a handful of helpers that append one token to an output text.
//
// The text is outside input: every malformed text gives an error value, nesting is limited, and
// nothing here throws on bad input. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notation {

// Values nested deeper than this refuse the text, also inside values that a reader skips.
inline constexpr int MAX_DEPTH = 128;

struct Error {
  std::size_t offset = 0;  // byte offset in the text where reading stopped
  std::string message;
};

struct Value {
  enum class Kind : std::uint8_t {
    Bool,    // true / false
    Number,  // `text` holds the token as written: digits, sign, point, exponent, inf, NaN
    String,  // `text` holds the unescaped UTF-8 content
    Word,    // a bare name: a variant without values
    Tuple,   // (a,b,...); with `named`, `text` is the name before "(" (a variant with values)
    Record,  // (field:value,...); with `named`, `text` is the record name; () is an empty record
    List,    // [a,b,...]
    Map,     // {key:value,...}; `items` holds key, value, key, value...
  };
  Kind kind = Kind::Bool;
  bool boolean = false;
  bool named = false;
  std::string text;
  std::vector<std::string> keys;  // Record: field names, parallel to `items`
  std::vector<Value> items;
};

// Reads exactly one value; only white space and comments may follow it. White space, "//" line
// comments, "/* */" block comments and a comma after the last element are accepted. A record
// that names a field twice is refused here, whatever the reader of the record would make of it.
std::expected<Value, Error> parse(std::string_view text);

// Number conversions of a Number value's token. Unsigned values take digits only (an optional
// leading "+"); a sign, point or exponent, or a value above the type's maximum, is refused.
// A float takes any number token; values beyond the float range round to infinity or zero.
std::expected<float, Error> to_f32(const Value& v);
std::expected<std::uint64_t, Error> to_unsigned(const Value& v, std::uint64_t max);

// Writer helpers: each appends one token.
// Fewest decimal digits that read back as the same float, never an exponent; whole numbers end in
// ".0"; NaN is "NaN" (with "-" when its sign bit is set), infinities "inf" and "-inf".
void write_f32(std::string& out, float v);
void write_unsigned(std::string& out, std::uint64_t v);
// A quoted string with escapes. Fails, appending nothing, when `s` is not valid UTF-8.
bool write_string(std::string& out, std::string_view s);

// The plain decimal form of the settings texts (develop and adjustment text): the same shortest
// round-trip digits without exponent, but a whole number has no ".0", and NaN is "NaN" whatever
// its sign bit. The f64 form serves the few 64-bit values those texts carry.
void write_decimal(std::string& out, float v);
void write_decimal(std::string& out, double v);
std::string decimal(float v);
std::string decimal(double v);

// Reads a whole token as a number: an optional sign, digits with an optional fraction (digits on
// at least one side of the point) and an optional exponent, or "inf", "infinity" or "nan" in any
// letter case. Values beyond the type's range read as infinity, values below its smallest
// step as zero (both with their sign). Nothing else is accepted, not even surrounding spaces.
std::optional<float> read_f32(std::string_view t);
std::optional<double> read_f64(std::string_view t);

// Removes Unicode white space (White_Space property: tab to carriage return, space, U+0085,
// no-break space, U+1680, U+2000..U+200A, line and paragraph separators, U+202F, U+205F,
// U+3000) from both ends of UTF-8 text.
std::string_view trim_space(std::string_view s);
// The byte length of the white-space character that `s` starts with; 0 when it starts with
// anything else (or is empty).
std::size_t space_prefix(std::string_view s);

bool valid_utf8(std::string_view s);
// The bytes as UTF-8, each invalid sequence replaced by U+FFFD (one per maximal bad prefix): for
// showing and logging names whose bytes may be in another encoding.
std::string lossy_utf8(std::string_view s);
// Whether the writer spells this code point as \u{...}.
bool escaped_code_point(char32_t c);

}  // namespace notation
