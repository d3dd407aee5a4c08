/*
 * Reads a nested text notation into a tree of Value nodes, and writes and reads the numbers and
 * strings that such text is made of. parse runs a recursive-descent Parser over the text; it
 * leaves numbers as their source token, and to_f32 or to_unsigned converts them later, when the
 * wanted type is known. The writers append to a caller's string and use the shortest digits that
 * read back to the same value. read_f32 and read_f64 serve free-standing text with a looser
 * grammar than the Parser's. The UTF-8 decoder at the top is shared by validation, trimming and
 * string writing, while lossy_utf8 does its own scan because it must replace bad bytes instead of
 * refusing them.
 */
#include "notation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

namespace notation {

namespace {

// Both ends are inclusive.
struct Range {
  char32_t lo, hi;
};

// The ranges must be ascending and must not overlap, because escaped_code_point finds its range by
// binary search.
constexpr Range ESCAPED[] = {
#include "notation_escapes.inc"
};

// Decodes one UTF-8 sequence at s[i]; advances i. Returns false on a malformed, overlong or
// surrogate sequence or one above U+10FFFF.
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& out) {
  // The caller must make sure that i < s.size(). On failure both i and out keep their old values,
  // which callers rely on.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  int len = 0;
  char32_t c = 0;
  // The smallest code point that needs this length. C0 80 decodes to 0, which is below 0x80, so
  // this overlong form of NUL is refused at the end.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  // Written as a subtraction from the size, which can't wrap since i lies inside s.
  if (s.size() - i < static_cast<std::size_t>(len)) return false;
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  out = c;
  i += len;
  return true;
}

// Expects a Unicode scalar value and doesn't check it; hex_escape does so before calling. U+20AC
// becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool ident_char(char c) {
  return ident_start(c) || (c >= '0' && c <= '9');
}
bool digit(char c) {
  return c >= '0' && c <= '9';
}

// A single-use reader: pos_ moves through the text and the methods return false after storing the
// reason in err_, which document hands out at the end. A Value passed to a method that failed may
// be half filled. The text is only viewed, so it must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Value, Error> document() {
    // Checked once up front, so the string reader can copy bytes without decoding them.
    if (!valid_utf8(s_)) return fail("text is not valid UTF-8");
    if (!skip_blank()) return std::unexpected(err_);
    Value v;
    if (!value(v, 1)) return std::unexpected(err_);
    if (!skip_blank()) return std::unexpected(err_);
    // One document holds exactly one value, with blanks and comments allowed around it.
    if (pos_ != s_.size()) return fail("unexpected text after the value");
    return v;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  Error err_;

  std::unexpected<Error> fail(std::string message) {
    // The error's position is the byte offset reached when it is raised, so methods report before
    // moving on.
    err_ = Error{pos_, std::move(message)};
    return std::unexpected(err_);
  }
  bool error(std::string message) {
    err_ = Error{pos_, std::move(message)};
    return false;
  }

  bool at_end() const { return pos_ >= s_.size(); }
  // The end reads as NUL, which no rule of the grammar accepts. A real NUL byte looks the same, so
  // messages that depend on the end ask at_end.
  char peek() const { return at_end() ? '\0' : s_[pos_]; }

  // White space and comments; false only for an unterminated block comment.
  bool skip_blank() {
    while (!at_end()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
        while (!at_end() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
        const auto end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return error("unterminated comment");
        pos_ = end + 2;
      } else {
        break;
      }
    }
    return true;
  }

  std::string_view ident() {
    const auto start = pos_;
    while (!at_end() && ident_char(s_[pos_])) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  bool value(Value& v, int depth) {
    // The outermost value has depth 1 and each bracket adds one. The limit bounds the recursion,
    // and with it the stack that hostile or broken text can use.
    if (depth > MAX_DEPTH) return error("values nested too deeply");
    const char c = peek();
    if (c == '"') return string(v);
    if (c == '(') return group(v, depth, {}, false);
    if (c == '[') return sequence(v, Value::Kind::List, ']', depth);
    if (c == '{') return sequence(v, Value::Kind::Map, '}', depth);
    if (digit(c) || c == '-' || c == '+') return number(v);
    if (ident_start(c)) {
      const std::string_view word = ident();
      if (word == "true" || word == "false") {
        v.kind = Value::Kind::Bool;
        v.boolean = word == "true";
        return true;
      }
      // Unsigned forms only; "-inf" and "+NaN" start with a sign and go through number.
      if (word == "inf" || word == "NaN") {
        v.kind = Value::Kind::Number;
        v.text = std::string(word);
        return true;
      }
      // Blanks may stand between a name and its "(". When no bracket follows, the position goes
      // back to the end of the word, and the blanks are left to the caller.
      const auto after = pos_;
      if (!skip_blank()) return false;
      if (peek() == '(') return group(v, depth, word, true);
      pos_ = after;
      v.kind = Value::Kind::Word;
      v.text = std::string(word);
      return true;
    }
    return error(at_end() ? "text ends where a value is expected" : "a value is expected");
  }

  // Checks the form and keeps the token as written, sign included; the size of the number is not
  // judged here. Digits are needed on both sides of a point, so "5." is refused, and ".5" never
  // gets this far because value doesn't start a number at a point.
  bool number(Value& v) {
    const auto start = pos_;
    if (peek() == '-' || peek() == '+') ++pos_;
    if (ident_start(peek())) {
      const std::string_view word = ident();
      if (word != "inf" && word != "NaN") return error("a number is expected");
    } else {
      if (!digit(peek())) return error("a number is expected");
      while (digit(peek())) ++pos_;
      if (peek() == '.') {
        ++pos_;
        if (!digit(peek())) return error("digits are expected after the point");
        while (digit(peek())) ++pos_;
      }
      if (peek() == 'e' || peek() == 'E') {
        ++pos_;
        if (peek() == '-' || peek() == '+') ++pos_;
        if (!digit(peek())) return error("an exponent is expected");
        while (digit(peek())) ++pos_;
      }
      // Refuses "12px" and "1_000", which would otherwise stop after the digits and give a less
      // telling error later.
      if (ident_char(peek())) return error("a number runs into a name");
    }
    v.kind = Value::Kind::Number;
    v.text = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  // Entered with the position just after the "u". Takes one to six digits of either case, so
  // "{20AC}" and "{0020ac}" both give the euro sign.
  bool hex_escape(std::string& out) {
    if (peek() != '{') return error("\\u needs braces");
    ++pos_;
    char32_t c = 0;
    int n = 0;
    while (!at_end() && peek() != '}') {
      const char h = peek();
      int d = 0;
      if (h >= '0' && h <= '9')
        d = h - '0';
      else if (h >= 'a' && h <= 'f')
        d = h - 'a' + 10;
      else if (h >= 'A' && h <= 'F')
        d = h - 'A' + 10;
      else
        return error("bad hexadecimal digit");
      // Six digits keep c within 24 bits, so it can't overflow before the range check below.
      if (++n > 6) return error("code point too long");
      c = c * 16 + static_cast<char32_t>(d);
      ++pos_;
    }
    if (at_end() || n == 0) return error("bad \\u escape");
    ++pos_;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return error("not a Unicode scalar value");
    append_utf8(out, c);
    return true;
  }

  bool string(Value& v) {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (at_end()) return error("unterminated string");
      const char c = s_[pos_++];
      if (c == '"') break;
      // Bytes of multi-byte characters are all 0x80 or above and can't be mistaken for a quote or
      // backslash. Raw line breaks are taken as they are.
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return error("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '0':
          out += '\0';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case '"':
        case '\'':
        case '\\':
          out += e;
          break;
        case 'u':
          if (!hex_escape(out)) return false;
          break;
        default:
          return error("unknown escape");
      }
    }
    v.kind = Value::Kind::String;
    v.text = std::move(out);
    return true;
  }

  // Separator handling shared by every bracketed sequence: after an element comes "," or the
  // closing bracket; a comma may also stand before the closing bracket.
  bool next_element(char close, bool& done) {
    if (!skip_blank()) return false;
    // Closing brackets are consumed here, so done means that the position is already past the
    // sequence.
    if (peek() == close) {
      ++pos_;
      done = true;
      return true;
    }
    if (peek() != ',') return error(at_end() ? "text ends inside brackets" : "\",\" expected");
    ++pos_;
    if (!skip_blank()) return false;
    // Accepts "(1, 2,)". A lone comma as in "(,)" fails earlier, since the caller first reads an
    // element.
    if (peek() == close) {
      ++pos_;
      done = true;
    }
    return true;
  }

  // "(" after an optional name: a record when the first element is name ":", else a tuple.
  bool group(Value& v, int depth, std::string_view name, bool named) {
    ++pos_;  // "("
    v.named = named;
    v.text = std::string(name);
    if (!skip_blank()) return false;
    if (peek() == ')') {
      ++pos_;
      // Empty brackets count as a record without fields, with or without a name before them.
      v.kind = Value::Kind::Record;
      return true;
    }
    bool record = false;
    // Looks ahead past one name for a ":" and then goes back, so the loop below reads the element
    // from its start. "(a: 1)" is a record and "(a, 1)" a tuple; the first element decides for the
    // whole group.
    if (ident_start(peek())) {
      const auto save = pos_;
      ident();
      if (!skip_blank()) return false;
      record = peek() == ':';
      pos_ = save;
    }
    v.kind = record ? Value::Kind::Record : Value::Kind::Tuple;
    bool done = false;
    while (!done) {
      if (record) {
        if (!ident_start(peek())) return error("a field name is expected");
        std::string key(ident());
        if (!skip_blank()) return false;
        if (peek() != ':') return error("\":\" expected");
        ++pos_;
        if (!skip_blank()) return false;
        // A record's keys and items grow together: keys[i] names items[i]. A tuple leaves keys
        // empty.
        v.keys.push_back(std::move(key));
      }
      Value item;
      if (!value(item, depth + 1)) return false;
      v.items.push_back(std::move(item));
      if (!next_element(')', done)) return false;
    }
    if (record) {
      // A field named twice refuses the record, whatever the two values are.
      std::vector<std::string_view> names(v.keys.begin(), v.keys.end());
      // Sorts views, so the fields themselves keep the order of the text, and equal names become
      // neighbours. For n fields this takes n log n steps instead of comparing every pair.
      std::sort(names.begin(), names.end());
      if (std::adjacent_find(names.begin(), names.end()) != names.end())
        return error("a field given twice");
    }
    return true;
  }

  // "[" or "{" sequences; a map's elements are key ":" value pairs, stored one after the other.
  bool sequence(Value& v, Value::Kind kind, char close, int depth) {
    ++pos_;
    v.kind = kind;
    if (!skip_blank()) return false;
    bool done = peek() == close;
    if (done) ++pos_;
    while (!done) {
      Value item;
      if (!value(item, depth + 1)) return false;
      // In a map, items[2i] is a key and items[2i + 1] its value, so the count is even. Keys may
      // be any kind of value, and repeated ones are all kept.
      v.items.push_back(std::move(item));
      if (kind == Value::Kind::Map) {
        if (!skip_blank()) return false;
        if (peek() != ':') return error("\":\" expected");
        ++pos_;
        if (!skip_blank()) return false;
        Value mapped;
        if (!value(mapped, depth + 1)) return false;
        v.items.push_back(std::move(mapped));
      }
      if (!next_element(close, done)) return false;
    }
    return true;
  }
};

// A Value doesn't remember where it stood in the text, so these errors carry position 0.
std::unexpected<Error> type_error(std::string message) {
  return std::unexpected(Error{0, std::move(message)});
}

// Parses a decimal token (no leading "+") as T; false when it is out of T's range.
template <class T>
bool parse_float(std::string_view t, T& out) {
  // The whole token must be used up; a number followed by other characters counts as a failure.
  const auto r = std::from_chars(t.data(), t.data() + t.size(), out);
  return r.ec == std::errc{} && r.ptr == t.data() + t.size();
}

}  // namespace

std::expected<Value, Error> parse(std::string_view text) {
  return Parser(text).document();
}

std::expected<float, Error> to_f32(const Value& v) {
  if (v.kind != Value::Kind::Number) return type_error("a number is expected");
  std::string_view t = v.text;
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // The sign was taken off above, so one comparison covers all three spellings.
  if (t == "NaN") {
    return negative ? -std::numeric_limits<float>::quiet_NaN()
                    : std::numeric_limits<float>::quiet_NaN();
  }
  if (t == "inf")
    return negative ? -std::numeric_limits<float>::infinity()
                    : std::numeric_limits<float>::infinity();
  const std::string digits(t);  // the sign is off: from_chars refuses a leading "+"
  float f = 0.0f;
  // Read directly as float: going through double first could round twice and land on a
  // neighbouring value.
  if (!parse_float(digits, f)) {
    // Out of the float range: decide the side with wider types; the token is a valid number,
    // so the only failure left is its magnitude.
    double d = 0.0;
    long double ld = 0.0L;
    bool huge;
    // "1e39" doesn't fit a float but reads as a double of at least 1, so it becomes infinity;
    // "1e-60" is below 1 and becomes 0.
    if (parse_float(digits, d))
      huge = std::fabs(d) >= 1.0;
    else if (parse_float(digits, ld))
      huge = std::fabs(ld) >= 1.0L;
    else {
      // Beyond even long double the sign of the exponent decides: a minus means too small,
      // anything else too large.
      const auto e = digits.find_first_of("eE");
      huge = !(e != std::string::npos && e + 1 < digits.size() && digits[e + 1] == '-');
    }
    f = huge ? std::numeric_limits<float>::infinity() : 0.0f;
  }
  // The sign goes back on last, so "-0.0" keeps its negative zero and "-1e39" gives minus
  // infinity.
  return negative ? -f : f;
}

std::expected<std::uint64_t, Error> to_unsigned(const Value& v, std::uint64_t max) {
  if (v.kind != Value::Kind::Number) return type_error("a whole number is expected");
  std::string_view t = v.text;
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  // Works on the token's characters, so "1.0", "1e3" and "-0" are refused although their values
  // are whole. Leading zeros pass.
  if (t.empty() || !std::all_of(t.begin(), t.end(), digit))
    return type_error("a whole number without sign is expected");
  std::uint64_t n = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  // max itself is allowed. The first test catches numbers beyond 64 bits, where n would hold
  // nothing useful.
  if (r.ec != std::errc{} || n > max) return type_error("whole number out of range");
  return n;
}

void write_unsigned(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion always fits.
  std::array<char, 24> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  out.append(buf.data(), r.ptr);
}

namespace {

// Appends the shortest round-trip digits of a finite value in positional form. The digits come
// out of to_chars in scientific form ("d.ddde±x"): fixed form would print every digit of the
// exact binary value (f32::MAX as 340282346638...), so the point is placed by hand. A whole
// number gets ".0" only when `point_zero` asks for it.
template <class T>
void append_positional(std::string& out, T v, bool point_zero) {
  // The shortest scientific form of a double takes at most 24 characters, so to_chars has room to
  // spare. The value must be finite: the code below relies on finding an "e".
  std::array<char, 64> buf{};
  const auto r =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  std::string_view sci(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  if (!sci.empty() && sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  std::string digits;
  // Drops the point and keeps the digits: "1.25e+01" leaves "125".
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  const auto exp_text = sci.substr(e + 1);
  // from_chars refuses a leading "+", so it is skipped; a minus is read as part of the exponent.
  std::from_chars(exp_text.data() + (exp_text[0] == '+' ? 1 : 0), exp_text.data() + exp_text.size(),
                  exp);
  // The value is 0.d1d2d3... × 10^(exp + 1); `point` digits stand before the decimal point.
  const int point = exp + 1;
  const int n = static_cast<int>(digits.size());
  // 0.025 comes as "2.5e-02": digits 25 and point -1, so one zero goes between "0." and "25".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // 1500 comes as "1.5e+03": digits 15 and point 4, so two zeros are added. Zero itself has one
    // digit and point 1, which gives "0" or "0.0".
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    if (point_zero) out += ".0";
  } else {
    // 12.5 has digits 125 and point 2, and is cut into "12" and "5".
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  }
}

// Whole numbers come out without a point, and NaN loses its sign, unlike in write_f32.
template <class T>
void append_decimal(std::string& out, T v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    append_positional(out, v, false);
  }
}

bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

// Ignores ASCII case in a only; the second argument must already be lower case.
bool same_word(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The grammar of read_f32 / read_f64, checked before from_chars sees the token: from_chars
// refuses a leading "+", accepts "nan(...)" and hexadecimal forms, and stops early on "1e".
template <class T>
std::optional<T> read_number(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  // The sign is multiplied back in at each return, so a negative zero keeps it too.
  const T sign = negative ? T(-1) : T(1);
  if (same_word(t, "inf") || same_word(t, "infinity"))
    return sign * std::numeric_limits<T>::infinity();
  if (same_word(t, "nan")) return sign * std::numeric_limits<T>::quiet_NaN();
  std::size_t i = 0;
  const std::size_t int_start = i;
  while (i < t.size() && ascii_digit(t[i])) ++i;
  const std::size_t int_digits = i - int_start;
  std::size_t frac_digits = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    const std::size_t f = i;
    while (i < t.size() && ascii_digit(t[i])) ++i;
    frac_digits = i - f;
  }
  // Digits on one side of the point are enough: "5." and ".5" pass, "." alone does not. A second
  // sign, as in "+-5", also ends here.
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long exp10 = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
    const std::size_t d = i;
    while (i < t.size() && ascii_digit(t[i])) {
      // Saturates: beyond a million the outcome is settled either way.
      if (exp10 < 1000000) exp10 = exp10 * 10 + (t[i] - '0');
      ++i;
    }
    if (i == d) return std::nullopt;
    if (exp_negative) exp10 = -exp10;
  }
  // Nothing may follow the number, not even a space; trimming is the caller's task.
  if (i != t.size()) return std::nullopt;
  T value{};
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (r.ec == std::errc{} && r.ptr == t.data() + t.size()) return sign * value;
  // The form has already been checked, so a token out of range is the one expected failure.
  if (r.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: the order of magnitude of the first non-zero digit decides between infinity
  // and zero (from_chars gives no value in either case).
  long first = -1;  // index of the first non-zero digit among integer and fraction digits
  long k = 0;
  for (std::size_t j = 0; j < mantissa_end; ++j) {
    if (t[j] == '.') continue;
    if (t[j] != '0') {
      first = k;
      break;
    }
    ++k;
  }
  // A mantissa of zeros is zero whatever its exponent.
  if (first < 0) return sign * T(0);
  // The power of ten of the first non-zero digit. "0.001e400" has one integer digit and its first
  // non-zero digit at index 3, so the order is 400 + 1 - 3 - 1 = 396, which means infinity. With
  // e-400 it is -404, which means zero.
  const long order = exp10 + static_cast<long>(int_digits) - first - 1;
  return order >= 0 ? sign * std::numeric_limits<T>::infinity() : sign * T(0);
}

// Unicode White_Space.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

void write_f32(std::string& out, float v) {
  if (std::isnan(v)) {
    // Keeps the sign of a NaN, which to_f32 restores when the text is read back.
    out += std::signbit(v) ? "-NaN" : "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  // Whole numbers are written with ".0", so 1 becomes "1.0".
  append_positional(out, v, true);
}

void write_decimal(std::string& out, float v) {
  append_decimal(out, v);
}

void write_decimal(std::string& out, double v) {
  append_decimal(out, v);
}

// Separate from the double form because the shortest digits depend on the type: 0.1f gives "0.1"
// here, but widened to double it would give "0.10000000149011612".
std::string decimal(float v) {
  std::string out;
  append_decimal(out, v);
  return out;
}

std::string decimal(double v) {
  std::string out;
  append_decimal(out, v);
  return out;
}

std::optional<float> read_f32(std::string_view t) {
  return read_number<float>(t);
}

std::optional<double> read_f64(std::string_view t) {
  return read_number<double>(t);
}

// The length in bytes of the white-space character at the front, or 0 when there is none. A
// no-break space gives 2 and an ideographic space 3.
std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return white_space(b) ? 1 : 0;
  // Every non-ASCII white-space character starts with one of these bytes.
  if (b != 0xC2 && b != 0xE1 && b != 0xE2 && b != 0xE3) return 0;
  std::size_t i = 0;
  char32_t c = 0;
  // Malformed bytes are not white space, so they give 0 as well.
  return decode_utf8(s, i, c) && white_space(c) ? i : 0;
}

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = space_prefix(s.substr(begin));
    // Zero means no more space; without this exit the loop would never move on.
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character (at most 4 bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    std::size_t i = start;
    char32_t c = 0;
    // The character must end exactly at end. For a space followed by a stray 0x80, the step back
    // reaches the space, which decodes to one byte only, so trimming stops and the stray byte
    // stays.
    if (!decode_utf8(s, i, c) || i != end || !white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Empty text is valid.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  char32_t c = 0;
  while (i < s.size()) {
    if (!decode_utf8(s, i, c)) return false;
  }
  return true;
}

bool escaped_code_point(char32_t c) {
  // Finds the first range that starts above c. Only the range before it can hold c, and its upper
  // end settles the matter; if there is none before it, c lies below the whole table.
  const auto it = std::upper_bound(std::begin(ESCAPED), std::end(ESCAPED), c,
                                   [](char32_t x, const Range& r) { return x < r.lo; });
  return it != std::begin(ESCAPED) && c <= std::prev(it)->hi;
}

bool write_string(std::string& out, std::string_view s) {
  // Tested before anything is appended, so a refusal leaves out untouched.
  if (!valid_utf8(s)) return false;
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    char32_t c = 0;
    // Can't fail after the check above, so the result is not looked at and i always advances.
    decode_utf8(s, i, c);
    switch (c) {
      case 0:
        out += "\\0";
        // Continues the while loop, not the switch, and so skips the code-point handling below.
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '"':
      case '\'':
      case '\\':
        out += '\\';
        out += static_cast<char>(c);
        continue;
      default:
        break;
    }
    if (escaped_code_point(c)) {
      static constexpr char HEX[] = "0123456789abcdef";
      std::string hex;
      // Puts hexadecimal digits in front from the lowest up, without leading zeros: 0x200B becomes
      // "200b". Parser::hex_escape reads this form back.
      for (char32_t x = c; x != 0 || hex.empty(); x >>= 4) hex.insert(hex.begin(), HEX[x & 0xF]);
      out += "\\u{" + hex + "}";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
  return true;
}

// Valid text comes back byte for byte. A broken sequence is replaced by one U+FFFD for the part
// that could still have begun a character, and reading resumes at the byte that broke it.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
    if (c < 0x80) {
      out.push_back(s[i++]);
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      // These four lead bytes narrow the second byte: E0 and F0 to exclude overlong forms, ED to
      // exclude surrogates, F4 to stay within U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Counts the bytes that fit so far. Zero means that the lead byte can't start any character.
    std::size_t good = len == 0 ? 0 : 1;
    while (good > 0 && good < len && i + good < s.size()) {
      const auto b = static_cast<unsigned char>(s[i + good]);
      if (good == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
      ++good;
    }
    if (len != 0 && good == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // E2 82 followed by "A" gives one replacement for the two bytes, and "A" is kept. At least
      // one byte is passed each time, so the loop always ends.
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

}  // namespace notation
