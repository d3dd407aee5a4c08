/*
 * Writes develop settings, their black-and-white block and whole develop documents as lines of
 * "key=value", and reads them back. `write` follows the field table's text order; `parse_fields`
 * goes over the same lines in several passes, because some values depend on lines that may stand
 * anywhere. `parse` sorts a document's lines by section, collects the develop lines for
 * `parse_fields` and keeps unknown lines for the writers. Readers clamp or ignore bad values, so
 * only a bad first line makes `parse` give nothing. Mask, part and stroke lines depend on their
 * order. The only state kept between calls is a small per-thread memo of stroke text.
 */
#include "develop/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "develop/fields.hpp"
#include "notation.hpp"

namespace develop_text {

using develop::Develop;
using develop::DevelopDocument;
using develop::GeomOp;
using notation::trim_space;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] Names

constexpr std::array<std::string_view, bw::KIND_COUNT> KIND_NAMES = {
    "classic", "rich",     "hard",     "sky",     "landscape", "portrait",
    "ortho",   "infrared", "high_key", "low_key", "sensor"};
// In these name tables the position is the enum's number: `write_bw` looks the name up by it, and
// `parse_bw` casts the found position back to the enum. A name put in without its enumerator at
// the same place would change the meaning of saved texts.
constexpr std::array<std::string_view, bw::EMULSION_COUNT> EMULSION_NAMES = {
    "pan",       "ortho",   "eye",      "sensor", "tmax100", "trix400",   "tmax400",
    "tmaxp3200", "doublex", "acros100", "hp5",    "fp4",     "delta3200", "xp2"};
constexpr std::array<std::string_view, bw::FILTER_COUNT> FILTER_NAMES = {"none", "yellow", "orange",
                                                                         "red",  "green",  "blue"};
constexpr std::array<std::string_view, bw::TONER_COUNT> TONER_NAMES = {
    "sepia", "selenium", "gold", "sepia_selenium", "copper", "platinum", "palladium", "cyanotype"};
// The position is the inner index of `Develop::hsl`, so a mixer key ending in "s" goes to element
// 1 of its band.
constexpr std::array<char, 3> HSL_PARTS = {'h', 's', 'l'};

// An exact, case-sensitive search. Callers choose what an unknown name means: `parse_bw` takes the
// first kind for one, but leaves filter, emulsion and toner as they were.
template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                    std::string_view name) {
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<std::size_t>(it - names.begin());
}

// An index past the table gives the first name, so the writer always has a word the reader knows.
template <std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, std::size_t i) {
  return names[i < N ? i : 0];
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing

void put_float(std::string& out, float v) {
  notation::write_decimal(out, v);
}

char flag(bool b) {
  return b ? '1' : '0';
}

// Adds one whole line, line feed included. Callers that build a line by hand must add the feed
// themselves.
void put_line(std::string& out, std::string_view key, float v) {
  out += key;
  out += '=';
  put_float(out, v);
  out += '\n';
}

// Writes five decimals and drops the trailing zeros, by integer arithmetic, as a brush may have
// thousands of points. For 0.05, `n` is 5000 and the whole part 0; the fraction shrinks to 5 with
// two places left, so one zero is put before it: "0.05".
void append_short(std::string& out, float v) {
  const double x = static_cast<double>(v) * 100000.0;  // exact: 24 + 17 bits fit in 53
  // The bound also keeps the rounded number well within a 64-bit integer. NaN and the infinities
  // take this way too, as they have no digits to split.
  if (!std::isfinite(v) || std::fabs(x) >= 9.0e15) {
    // Far outside any coordinate, so no speed is needed: "%.5f" itself, then the same stripping.
    std::string s = fmt::format("{:.5f}", v);
    // Only finite numbers have a point and zeros to strip. With five decimals printed there is a
    // point, so the loop stops there at the latest: "1000000000000.00000" becomes "1000000000000".
    if (std::isfinite(v)) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    out += s;
    return;
  }
  // "%.5f" rounds the exact value half to even; nearbyint does the same in the default mode.
  const auto n = static_cast<std::int64_t>(std::nearbyint(std::fabs(x)));
  // The sign comes from the value itself, since `n` was made from its absolute value. A small
  // negative number that rounds to nothing is written "-0", just as the stripped "%.5f" would be.
  if (std::signbit(v)) out += '-';
  std::array<char, 24> buf{};
  const auto whole = std::to_chars(buf.data(), buf.data() + buf.size(), n / 100000);
  out.append(buf.data(), whole.ptr);
  std::int64_t frac = n % 100000;
  if (frac == 0) return;
  int digits = 5;
  // Ends because the fraction is not 0 here. `digits` follows how many decimal places the
  // shortened fraction stands for.
  while (frac % 10 == 0) {
    frac /= 10;
    --digits;
  }
  out += '.';
  std::array<char, 8> f{};
  const auto r = std::to_chars(f.data(), f.data() + f.size(), frac);
  // Puts back the zeros directly after the point, which the integer lost. For 0.00125 the fraction
  // is 125, three characters for five places, so two zeros go first.
  out.append(static_cast<std::size_t>(digits - (r.ptr - f.data())), '0');
  out.append(f.data(), r.ptr);
}

// Escapes the characters that structure a mask line, line breaks, and the percent sign itself, so
// that `percent_decoded` can undo it without doubt. "a;b" becomes "a%3Bb". Other bytes, UTF-8
// included, pass unchanged.
void append_name(std::string& out, std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (char c : name) {
    switch (c) {
      case '\n':
      case '\r':
      case '%':
      case ':':
      case ';':
      case '=': {
        const auto u = static_cast<unsigned char>(c);
        out += '%';
        out += HEX[u >> 4];
        out += HEX[u & 15];
        break;
      }
      default:
        out += c;
    }
  }
}

// Writes the settings first and then the path, as "x,y" pairs with a space between them:
// "p:0.25,0.5 0.3,0.5". Coordinates use `append_short`, so they come back rounded to five
// decimals.
void append_stroke(std::string& out, const rawmask::Stroke& s) {
  out += "mask_stroke=r:";
  put_float(out, s.r);
  out += ";feather:";
  put_float(out, s.feather);
  out += ";flow:";
  put_float(out, s.flow);
  out += ";density:";
  put_float(out, s.density);
  out += ";erase:";
  out += flag(s.erase);
  out += ";auto:";
  out += flag(s.auto_);
  out += ";p:";
  bool first = true;
  for (const auto& p : s.points) {
    if (!first) out += ' ';
    first = false;
    append_short(out, p[0]);
    out += ',';
    append_short(out, p[1]);
  }
  out += '\n';
}

// The stroke lines of big brushes, per thread, keyed by the stroke list itself. Holding the
// list keeps it shared, and a shared list is never written in place, so an entry stays true to
// its list for as long as it is held.
struct StrokeMemo {
  std::shared_ptr<const std::vector<rawmask::Stroke>> list;
  std::string text;
};
// Each thread keeps up to this many stroke lists and their text in memory, even after the records
// are gone, until a slot is reused or the thread ends.
constexpr std::size_t MEMO_ENTRIES = 4;
constexpr std::size_t MEMO_MIN_POINTS = 2048;  // below this, formatting is cheaper than a memo

// Small brushes are formatted directly. From 2048 points on, the text is looked up by the identity
// of the list, not its content, so equal strokes in another list are formatted again.
void append_strokes(std::string& out, const rawmask::Brush& brush) {
  const auto strokes = brush.strokes();
  std::size_t points = 0;
  for (const auto& s : strokes) points += s.points.size();
  if (points < MEMO_MIN_POINTS) {
    for (const auto& s : strokes) append_stroke(out, s);
    return;
  }
  thread_local std::array<StrokeMemo, MEMO_ENTRIES> memo;
  // Both are per thread, so no lock is needed, and each thread fills its own memo.
  thread_local std::size_t next = 0;
  auto list = brush.shared_list();
  for (const auto& m : memo) {
    // A slot not used yet has no list and cannot match, because a brush with this many points
    // certainly has one.
    if (m.list == list) {
      out += m.text;
      return;
    }
  }
  // Slots are replaced in turn, whether or not they were used lately: the fifth big brush takes
  // the place of the first.
  StrokeMemo& slot = memo[next];
  next = (next + 1) % MEMO_ENTRIES;
  slot.text.clear();
  for (const auto& s : strokes) append_stroke(slot.text, s);
  // From now on the memo is a holder too, so the next `strokes_mut` on this brush clones the list.
  // That is what keeps the stored text true, at the cost of one copy at the first edit after a
  // write.
  slot.list = std::move(list);
  out += slot.text;
}

// Writes the mask line, then each part line, directly followed by the strokes of that part. The
// lines carry no numbers that link them; the reader attaches a part to the last mask and a stroke
// to the last part.
void append_mask(std::string& out, const rawmask::Mask& m) {
  out += "mask=name:";
  append_name(out, m.name);
  out += ";on:";
  out += flag(m.on);
  out += ";amount:";
  put_float(out, m.amount);
  for (std::size_t i = 0; i < rawmask::LOCAL_COUNT; ++i) {
    // 0 is what `Mask::local` starts with, so a left-out item reads back as 0.
    if (m.local[i] == 0.0f) continue;
    out += ';';
    out += rawmask::local_name(i);
    out += ':';
    put_float(out, m.local[i]);
  }
  out += '\n';
  for (const auto& part : m.parts) {
    out += "mask_part=";
    if (const auto* l = std::get_if<rawmask::Linear>(&part.shape)) {
      out += fmt::format("linear;a:{},{};b:{},{}", notation::decimal(l->a[0]),
                         notation::decimal(l->a[1]), notation::decimal(l->b[0]),
                         notation::decimal(l->b[1]));
    } else if (const auto* r = std::get_if<rawmask::Radial>(&part.shape)) {
      out += fmt::format("radial;c:{},{};r:{},{};angle:{};feather:{}",
                         notation::decimal(r->center[0]), notation::decimal(r->center[1]),
                         notation::decimal(r->radii[0]), notation::decimal(r->radii[1]),
                         notation::decimal(r->angle), notation::decimal(r->feather));
    } else {
      out += "brush";
    }
    // In the order of `MaskMode`. The reader tests only for "sub" and "and" and takes anything
    // else as "add".
    static constexpr std::array<std::string_view, 3> MODES = {"add", "sub", "and"};
    out += ";mode:";
    out += MODES[static_cast<std::size_t>(part.mode) % 3];
    out += ";invert:";
    out += flag(part.invert);
    out += '\n';
    // Must follow the line feed of the part line, as strokes are lines of their own.
    if (const auto* b = std::get_if<rawmask::Brush>(&part.shape)) append_strokes(out, *b);
  }
}

// Howard Hinnant's civil-from-days: the proleptic Gregorian date of a day count since 1970.
struct Civil {
  std::int64_t year;
  unsigned month, day;
};
// Counts years from 1 March, so a leap day comes last and month lengths follow one formula. Day 0:
// `z` becomes 719468, `era` 4, `doe` 135080, `yoe` 369, `y` 1969 and `doy` 306; `mp` 10 then gives
// day 1 of month 1, and the year moves on to 1970.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  // Takes the floor of the division for days before the shifted origin as well, where plain
  // integer division would round towards zero.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  return {y + (m <= 2 ? 1 : 0), m, d};
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading helpers

// Calls fn(line) for each line: cut at "\n", one final "\r" removed; a last line without a
// line feed counts.
template <class Fn>
void each_line(std::string_view text, Fn&& fn) {
  // A line feed at the very end does not produce an extra empty line: "a\nb\n" calls `fn` for "a"
  // and "b". Empty lines in between are passed on.
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    fn(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

// Key and value of a line, both trimmed; nothing without "=".
struct KeyValue {
  // Both are views into the caller's text and hold only as long as that text does.
  std::string_view key, value;
};
std::optional<KeyValue> key_value(std::string_view line) {
  // Cuts at the first "=", so a value may hold more of them.
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyValue{trim_space(line.substr(0, eq)), trim_space(line.substr(eq + 1))};
}

// A finite float of a whole (already trimmed) text.
std::optional<float> finite(std::string_view t) {
  // A number that reads as NaN or infinite is refused like unreadable text, so the clamps in the
  // readers only see ordinary numbers.
  const auto v = notation::read_f32(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// A float after trimming.
std::optional<float> number(std::string_view t) {
  return finite(trim_space(t));
}

// Unsigned decimal after trimming: an optional "+", then digits only, within `max`.
std::optional<std::uint64_t> unsigned_of(std::string_view t, std::uint64_t max) {
  t = trim_space(t);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  // `from_chars` alone would stop quietly at the first other character. So "+5" reads as 5, while
  // "-5", "5.0", "++5" and an empty text give nothing.
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  // The error code catches numbers too large for 64 bits; the last test applies the caller's own
  // limit.
  if (r.ec != std::errc{} || r.ptr != t.data() + t.size() || n > max) return std::nullopt;
  return n;
}

// Returns at least one piece, even for an empty text, which is why `read_part` can take
// `pieces[0]` unchecked. Empty pieces are kept: "a;;b" gives three.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto k = s.find(sep, start);
    if (k == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, k - start));
    start = k + 1;
  }
}

// Pieces between runs of white space (Unicode white space counts); fn returns false to stop.
template <class Fn>
void each_word(std::string_view s, Fn&& fn) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      const std::size_t n = notation::space_prefix(s.substr(i));
      if (n == 0) break;
      i += n;
    }
    // White space at the end leaves no word, so `fn` is not called with an empty one.
    if (i >= s.size()) return;
    const std::size_t start = i;
    while (i < s.size() && notation::space_prefix(s.substr(i)) == 0) ++i;
    if (!fn(s.substr(start, i - start))) return;
  }
}

// "x,y" with both halves trimmed, as floats.
std::optional<rawmask::Point> pair_of(std::string_view s, char sep) {
  // Mask coordinates come with "," between the halves, black-and-white points and the split with
  // ":". One bad half refuses the pair.
  const auto k = s.find(sep);
  if (k == std::string_view::npos) return std::nullopt;
  const auto x = number(s.substr(0, k)), y = number(s.substr(k + 1));
  if (!x || !y) return std::nullopt;
  return rawmask::Point{*x, *y};
}

bool inside_coordinates(const rawmask::Point& p) {
  // The bounds themselves are outside, and so is a NaN, for which every comparison is false.
  return p[0] > -100.0f && p[0] < 100.0f && p[1] > -100.0f && p[1] < 100.0f;
}

// Wraps a hue instead of clamping it: 370 becomes 10 and -30 becomes 330. `fmod` keeps the sign of
// its input, hence the correction for negative results.
float hue_of(float v) {
  float h = std::fmod(v, 360.0f);
  if (h < 0.0f) h += 360.0f;
  return h;
}

std::string percent_decoded(std::string_view s) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Decodes only a percent sign followed by two hex digits. Anything else stays as written, so
    // "50%" remains "50%".
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // The character of that code, in UTF-8: the byte itself above 127 (%E9 for "é") made the
      // name no text, and the next sidecar written of it could not be read back.
      const auto code = static_cast<unsigned>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      if (code < 0x80) {
        out += static_cast<char>(code);
      } else {
        // The code is at most 255, so two bytes are enough: E9 gives C3 A9.
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
      }
      // Steps over both digits, so decoded characters are not decoded a second time: "%253B"
      // becomes "%3B" and not ";".
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Items "key:value" of a ";"-separated list; the key and value trimmed. Items without ":" are
// passed over.
template <class Fn>
void each_item(std::string_view s, Fn&& fn) {
  // Only the first ":" of an item separates key and value. Items are handed over in text order, so
  // with a repeated key the caller sees the later one last.
  for (const auto item : split(s, ';')) {
    const auto k = item.find(':');
    if (k == std::string_view::npos) continue;
    fn(trim_space(item.substr(0, k)), trim_space(item.substr(k + 1)));
  }
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Masks

void read_mask(std::vector<rawmask::Mask>& masks, std::string_view value) {
  if (masks.size() >= develop::MAX_MASKS) return;
  rawmask::Mask m;
  each_item(value, [&](std::string_view key, std::string_view v) {
    if (key == "name") {
      m.name = percent_decoded(v);
    } else if (key == "on") {
      // Only "0" turns a mask off; with any other value, or no item at all, it stays on.
      m.on = v != "0";
    } else if (key == "amount") {
      const auto a = finite(v);
      // An unreadable amount means full strength, the same as a missing one.
      m.amount = a ? std::clamp(*a, 0.0f, 1.0f) : 1.0f;
    } else {
      for (std::size_t i = 0; i < rawmask::LOCAL_COUNT; ++i) {
        if (key != rawmask::local_name(i)) continue;
        if (const auto x = finite(v)) {
          // Exposure is limited to 4 either way, the other adjustments to 100. An unreadable value
          // leaves the adjustment at 0.
          const float lim = i == rawmask::LOCAL_EXPOSURE ? 4.0f : 100.0f;
          m.local[i] = std::clamp(*x, -lim, lim);
        }
        break;
      }
    }
  });
  masks.push_back(std::move(m));
}

// Adds a part to the mask read last; a part line before any mask line is ignored. An unknown
// shape, or a missing or bad point of a radial or linear shape, drops the part, while bad
// secondary values fall back to defaults.
void read_part(std::vector<rawmask::Mask>& masks, std::string_view value) {
  if (masks.empty() || masks.back().parts.size() >= develop::MAX_PARTS) return;
  const auto pieces = split(trim_space(value), ';');
  const std::string_view shape = trim_space(pieces[0]);
  // Only the first item of a key counts.
  std::vector<std::pair<std::string_view, std::string_view>> items;
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const auto k = pieces[i].find(':');
    if (k == std::string_view::npos) continue;
    const auto key = trim_space(pieces[i].substr(0, k));
    if (std::none_of(items.begin(), items.end(), [&](const auto& it) { return it.first == key; }))
      items.emplace_back(key, trim_space(pieces[i].substr(k + 1)));
  }
  const auto item = [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& it : items)
      if (it.first == key) return it.second;
    return std::nullopt;
  };
  // Missing, unreadable and out-of-range points all give nothing here, so the shapes below need
  // just one test.
  const auto point = [&](std::string_view key) -> std::optional<rawmask::Point> {
    const auto v = item(key);
    if (!v) return std::nullopt;
    const auto p = pair_of(*v, ',');
    if (!p || !inside_coordinates(*p)) return std::nullopt;
    return p;
  };
  rawmask::Part part;
  if (shape == "radial") {
    const auto r = point("r"), c = point("c");
    if (!r || !c) return;
    rawmask::Radial rad;
    rad.center = *c;
    // Signs are dropped and a tiny minimum is kept, so that no radius is 0: "-0.3,0" gives 0.3 and
    // 0.0001.
    rad.radii = {std::max(std::fabs((*r)[0]), 0.0001f), std::max(std::fabs((*r)[1]), 0.0001f)};
    const auto angle = item("angle");
    rad.angle = angle ? finite(*angle).value_or(0.0f) : 0.0f;
    const auto feather = item("feather");
    rad.feather = feather ? std::clamp(finite(*feather).value_or(0.5f), 0.0f, 1.0f) : 0.5f;
    part.shape = rad;
  } else if (shape == "linear") {
    const auto a = point("a"), b = point("b");
    if (!a || !b) return;
    part.shape = rawmask::Linear{*a, *b};
  } else if (shape == "brush") {
    // Starts without strokes; the `mask_stroke` lines that follow fill it through `read_stroke`.
    part.shape = rawmask::Brush{};
  } else {
    return;
  }
  const auto mode = item("mode");
  // `mode` is an optional: when the item is missing it equals neither word and the part adds.
  part.mode = mode == "sub"   ? rawmask::MaskMode::Subtract
              : mode == "and" ? rawmask::MaskMode::Intersect
                              : rawmask::MaskMode::Add;
  part.invert = item("invert") == std::optional<std::string_view>("1");
  masks.back().parts.push_back(std::move(part));
}

// Adds a stroke to the last part of the last mask, provided that part is a brush with room left.
// The stroke is built apart and stored only when complete, so a refused line leaves the brush
// untouched.
void read_stroke(std::vector<rawmask::Mask>& masks, std::string_view value) {
  if (masks.empty() || masks.back().parts.empty()) return;
  auto* brush = std::get_if<rawmask::Brush>(&masks.back().parts.back().shape);
  if (!brush || brush->size() >= develop::MAX_STROKES) return;
  rawmask::Stroke s;
  // `each_item` cannot be stopped midway, so this flag makes the remaining items do nothing.
  // Unlike in a mask line, one unreadable number refuses the whole stroke.
  bool ok = true;
  each_item(trim_space(value), [&](std::string_view key, std::string_view v) {
    if (!ok) return;
    const auto clamped = [&](float& field) {
      const auto x = finite(v);
      if (!x)
        ok = false;
      else
        field = std::clamp(*x, 0.0f, 1.0f);
    };
    if (key == "r") {
      // The sign is dropped and the radius held to 10 at most: -0.2 gives 0.2 and 50 gives 10.
      const auto x = finite(v);
      if (!x)
        ok = false;
      else
        s.r = std::min(std::fabs(*x), 10.0f);
    } else if (key == "feather") {
      clamped(s.feather);
    } else if (key == "flow") {
      clamped(s.flow);
    } else if (key == "density") {
      clamped(s.density);
    } else if (key == "erase") {
      s.erase = v == "1";
    } else if (key == "auto") {
      s.auto_ = v == "1";
    } else if (key == "p") {
      s.points.clear();
      std::size_t seen = 0;
      each_word(v, [&](std::string_view w) {
        // Points past the limit are left out and the stroke is kept with those before them; a bad
        // point among the first ones refuses the stroke instead.
        if (seen++ >= develop::MAX_POINTS) return false;
        const auto p = pair_of(w, ',');
        if (!p || !inside_coordinates(*p)) {
          ok = false;
          return false;
        }
        s.points.push_back(*p);
        return true;
      });
    }
  });
  // The radius starts at 0, so a stroke line without "r" is refused here as well, as is one
  // without points.
  if (!ok || s.points.empty() || !(s.r > 0.0f)) return;
  // The masks being read belong to no other record yet, so this appends in place without cloning
  // the list for each stroke.
  brush->strokes_mut().push_back(std::move(s));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Black and white presets per kind

struct KindPreset {
  bw::BwFilter filter;
  bw::Emulsion emulsion;
  float strength;
};
// Indexed by the kind's number, so the rows must stay in the order of `KIND_NAMES`. A text with
// only "bw=portrait" gets the orange filter at strength 50 on the `Pan` emulsion.
constexpr std::array<KindPreset, bw::KIND_COUNT> KIND_PRESETS = {{
    {bw::BwFilter::Yellow, bw::Emulsion::Pan, 100.0f},   // classic
    {bw::BwFilter::Yellow, bw::Emulsion::Pan, 50.0f},    // rich
    {bw::BwFilter::Yellow, bw::Emulsion::Pan, 100.0f},   // hard
    {bw::BwFilter::Red, bw::Emulsion::Pan, 100.0f},      // sky
    {bw::BwFilter::Orange, bw::Emulsion::Pan, 100.0f},   // landscape
    {bw::BwFilter::Orange, bw::Emulsion::Pan, 50.0f},    // portrait
    {bw::BwFilter::None, bw::Emulsion::Ortho, 100.0f},   // ortho
    {bw::BwFilter::Red, bw::Emulsion::Pan, 100.0f},      // infrared
    {bw::BwFilter::Yellow, bw::Emulsion::Pan, 50.0f},    // high_key
    {bw::BwFilter::Orange, bw::Emulsion::Pan, 100.0f},   // low_key
    {bw::BwFilter::None, bw::Emulsion::Sensor, 100.0f},  // sensor
}};

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Public writers

std::expected<std::string_view, std::string> within_limit(std::string_view text) {
  // Returns the caller's own view, not a copy. A text of exactly the limit is accepted.
  if (text.size() <= MAX_TEXT_BYTES) return text;
  return std::unexpected(fmt::format("settings text of {} bytes refused: at most {} are read",
                                     text.size(), MAX_TEXT_BYTES));
}

std::string format_float(float v) {
  std::string out;
  append_short(out, v);
  return out;
}

// A line break inside a value would end its line and let the rest be read as a line of its own.
// Each break character becomes one space, so "\r\n" turns into two.
std::string one_line(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return out;
}

// Splits the count into whole days and the rest of the day. 90061 seconds are one day and 3661
// seconds, which gives "1970-01-02T01:01:01Z".
std::string utc_time(std::uint64_t seconds) {
  const Civil c = civil_from_days(static_cast<std::int64_t>(seconds / 86400));
  const std::uint64_t s = seconds % 86400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", c.year, c.month, c.day, s / 3600,
                     s % 3600 / 60, s % 60);
}

// Kind, emulsion, filter and strength are written every time. The reader fills the last three from
// the kind's preset when their lines are missing, so leaving them out could change settings the
// user chose.
std::string write_bw(const bw::Bw& b) {
  std::string out;
  out += "bw=";
  out += name_of(KIND_NAMES, static_cast<std::size_t>(b.kind));
  out += "\nbw_emulsion=";
  out += name_of(EMULSION_NAMES, static_cast<std::size_t>(b.emulsion));
  out += "\nbw_filter=";
  out += name_of(FILTER_NAMES, static_cast<std::size_t>(b.filter));
  out += '\n';
  put_line(out, "bw_filter_strength", b.filter_strength);
  for (std::size_t i = 0; i < b.mix.size(); ++i) {
    if (b.mix[i] != 0.0f) put_line(out, fmt::format("bw_mix_{}", develop::BANDS[i]), b.mix[i]);
  }
  if (!b.points.empty()) {
    out += "bw_points=";
    for (std::size_t i = 0; i < b.points.size(); ++i) {
      if (i > 0) out += ',';
      put_float(out, b.points[i][0]);
      out += ':';
      put_float(out, b.points[i][1]);
    }
    out += '\n';
  }
  if (b.reach != 0.0f) put_line(out, "bw_reach", b.reach);
  if (b.skin != 0.0f) put_line(out, "bw_skin", b.skin);
  // Written whenever it is set, even at 0, because unset and 0 are different states. The split
  // below follows the same rule.
  if (b.grade) put_line(out, "bw_grade", *b.grade);
  if (b.split) {
    out += "bw_split=";
    put_float(out, b.split->first);
    out += ':';
    put_float(out, b.split->second);
    out += '\n';
  }
  // All zones are written as soon as one is not 0, since the reader accepts the line only with the
  // full count.
  if (std::any_of(b.zones.begin(), b.zones.end(), [](float z) { return z != 0.0f; })) {
    out += "bw_zones=";
    for (std::size_t i = 0; i < b.zones.size(); ++i) {
      if (i > 0) out += ',';
      put_float(out, b.zones[i]);
    }
    out += '\n';
  }
  if (b.toner) {
    out += "bw_toner=";
    out += name_of(TONER_NAMES, static_cast<std::size_t>(*b.toner));
    out += '\n';
    put_line(out, "bw_toning", b.toning);
    put_line(out, "bw_toning_reach", b.toning_reach);
  }
  if (b.paper_tone != 0.0f) put_line(out, "bw_paper_tone", b.paper_tone);
  return out;
}

// The field table decides order, key and form, so a new plain number or flag needs a table row and
// no code here. A sparse field is left out while it is 0 or off.
std::string write(const Develop& d) {
  using develop::FieldKind;
  std::string out;
  out.reserve(1024);
  for (const std::size_t i : develop::TEXT_ORDER) {
    const develop::Field& f = develop::FIELDS[i];
    switch (f.kind) {
      case FieldKind::Number:
        // "Not 0" in the IEEE sense: a NaN is written, so that it reaches the develop key.
        if (!f.sparse || d.*f.number != 0.0f) put_line(out, f.key, d.*f.number);
        break;
      case FieldKind::Flag:
        if (!f.sparse || d.*f.flag) {
          out += f.key;
          out += '=';
          out += flag(d.*f.flag);
          out += '\n';
        }
        break;
      case FieldKind::LensId:
        out += fmt::format("{}={}\n", f.key, d.lens_id);
        break;
      case FieldKind::Look:
        out += fmt::format("{}={}\n", f.key, develop::look_name(d.look));
        break;
      case FieldKind::Process:
        out += fmt::format("{}={}\n", f.key, d.process);
        break;
      case FieldKind::Mixer:
        // Up to 24 lines, one for each band and part, with keys like "<key>_red_h". The reader
        // takes these keys apart from both ends.
        for (std::size_t b = 0; b < d.hsl.size(); ++b)
          for (std::size_t p = 0; p < 3; ++p)
            if (!f.sparse || d.hsl[b][p] != 0.0f)
              put_line(out, fmt::format("{}_{}_{}", f.key, develop::BANDS[b], HSL_PARTS[p]),
                       d.hsl[b][p]);
        break;
      case FieldKind::Fringes:
        for (const auto& [name, fr] :
             {std::pair<std::string_view, const develop::Fringe&>{"purple", d.defringe.purple},
              {"green", d.defringe.green}}) {
          // Three lines for each fringe, for instance "fringe_purple", "fringe_purple_hue" and
          // "fringe_purple_range"; these are the keys the first pass of `parse_fields` looks for.
          out += fmt::format("fringe_{0}={1}\nfringe_{0}_hue={2}\nfringe_{0}_range={3}\n", name,
                             notation::decimal(fr.amount), notation::decimal(fr.hue),
                             notation::decimal(fr.range));
        }
        put_line(out, "fringe_reach", d.defringe.reach);
        break;
      case FieldKind::Bw:
        if (d.bw) out += write_bw(*d.bw);
        break;
      case FieldKind::Masks:
        for (const auto& m : d.masks.list()) append_mask(out, m);
        break;
    }
  }
  return out;
}

namespace {

// A document a newer program wrote keeps its version: its own lines, kept below, are still in
// that version's form.
std::uint32_t written_version(const DevelopDocument& doc) {
  return std::max(FORMAT_VERSION, doc.foreign.version);
}

}  // namespace

namespace {

std::string write_document_with(const DevelopDocument& doc, std::string_view file_name,
                                std::uint64_t seconds, bool foreign) {
  std::string out = fmt::format(
      "verdalux={}\nengine={}\nfile={}\nfingerprint={}\nmodified={}\nrating={}\nlabel={}\nsize={} "
      "{}\n",
      written_version(doc), ENGINE, one_line(file_name), doc.fingerprint, utc_time(seconds),
      std::min<unsigned>(doc.rating, 5), one_line(doc.label), doc.size.first, doc.size.second);
  // Must come before the "[develop]" heading: after it, these lines would be read as develop keys
  // the next time.
  if (foreign) out += doc.foreign.header;
  out += "[develop]\n";
  out += write(doc.develop);
  if (foreign) out += doc.foreign.develop;
  out += "[geometry]\n";
  for (const GeomOp& op : doc.geometry) {
    out += "geom=";
    out += op.to_text();
    out += '\n';
  }
  // The unknown sections go last, since they bring their own headings and any line after them
  // would count as theirs. The geometry lines go first, while "[geometry]" is still the open
  // section.
  if (foreign) {
    out += doc.foreign.geometry;
    out += doc.foreign.sections;
  }
  return out;
}

// Writes no "[develop]" heading, so the reader leaves `has_develop` off. Foreign develop and
// geometry lines are left out, as their sections are not written either.
std::string write_header_only_with(const DevelopDocument& doc, std::string_view file_name,
                                   std::uint64_t seconds, bool foreign) {
  std::string out =
      fmt::format("verdalux={}\nfile={}\nfingerprint={}\nmodified={}\nrating={}\nlabel={}\n",
                  written_version(doc), one_line(file_name), doc.fingerprint, utc_time(seconds),
                  std::min<unsigned>(doc.rating, 5), one_line(doc.label));
  if (foreign) {
    out += doc.foreign.header;
    out += doc.foreign.sections;
  }
  return out;
}

}  // namespace

// Lines of another program's are carried over as long as the text stays readable: past
// MAX_TEXT_BYTES the reader refuses the whole file, and the next open would lose every setting.
std::string write_document(const DevelopDocument& doc, std::string_view file_name,
                           std::uint64_t seconds) {
  std::string out = write_document_with(doc, file_name, seconds, true);
  // The second attempt drops all foreign lines together instead of picking some, so no block is
  // left half kept.
  if (out.size() > MAX_TEXT_BYTES) out = write_document_with(doc, file_name, seconds, false);
  return out;
}

std::string write_header_only(const DevelopDocument& doc, std::string_view file_name,
                              std::uint64_t seconds) {
  std::string out = write_header_only_with(doc, file_name, seconds, true);
  if (out.size() > MAX_TEXT_BYTES) out = write_header_only_with(doc, file_name, seconds, false);
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Public readers

std::optional<bw::Bw> parse_bw(std::string_view text) {
  // Two walks over the text: the first finds the kind and sets its preset, the second applies the
  // other lines on top. An emulsion line that stands before the "bw" line therefore still wins.
  // Without a "bw" line the result is nothing, whatever else the text holds.
  std::optional<bw::Bw> out;
  each_line(text, [&](std::string_view line) {
    // The first "bw" line decides; later ones are ignored.
    if (out) return;
    const auto kv = key_value(line);
    if (!kv || kv->key != "bw") return;
    // An unknown kind still turns black and white on, as the first kind, classic.
    const std::size_t kind = index_of(KIND_NAMES, kv->value).value_or(0);
    bw::Bw b;  // the defaults are the values every kind starts from
    b.kind = static_cast<bw::BwKind>(kind);
    b.filter = KIND_PRESETS[kind].filter;
    b.emulsion = KIND_PRESETS[kind].emulsion;
    b.filter_strength = KIND_PRESETS[kind].strength;
    out = b;
  });
  if (!out) return std::nullopt;
  bw::Bw& b = *out;
  each_line(text, [&](std::string_view line) {
    const auto kv = key_value(line);
    if (!kv || !kv->key.starts_with("bw_")) return;
    const auto [key, value] = *kv;
    // Reads the value and holds it within the range; an unreadable one gives nothing, and the
    // setting stays as it was.
    const auto num = [&](float lo, float hi) -> std::optional<float> {
      const auto v = finite(value);
      if (!v) return std::nullopt;
      return std::clamp(*v, lo, hi);
    };
    if (key == "bw_emulsion") {
      if (const auto i = index_of(EMULSION_NAMES, value))
        b.emulsion = static_cast<bw::Emulsion>(*i);
    } else if (key == "bw_filter") {
      if (const auto i = index_of(FILTER_NAMES, value)) b.filter = static_cast<bw::BwFilter>(*i);
    } else if (key == "bw_filter_strength") {
      if (const auto v = num(0.0f, 100.0f)) b.filter_strength = *v;
    } else if (key.starts_with("bw_mix_")) {
      // 7 is the length of "bw_mix_"; what follows must be a band name, whose position is the
      // index into the mix.
      if (const auto i = index_of(develop::BANDS, key.substr(7)))
        if (const auto v = num(-100.0f, 100.0f)) b.mix[*i] = *v;
    } else if (key == "bw_points") {
      // A later line replaces the points of an earlier one. Only the first 16 items are looked at,
      // bad ones included in that count. "370:20" becomes hue 10 with 20.
      b.points.clear();
      const auto items = split(value, ',');
      for (std::size_t i = 0; i < items.size() && i < 16; ++i) {
        if (const auto p = pair_of(items[i], ':'))
          b.points.push_back({hue_of((*p)[0]), std::clamp((*p)[1], -100.0f, 100.0f)});
      }
    } else if (key == "bw_reach") {
      if (const auto v = num(-100.0f, 100.0f)) b.reach = *v;
    } else if (key == "bw_skin") {
      if (const auto v = num(0.0f, 100.0f)) b.skin = *v;
    } else if (key == "bw_grade") {
      if (const auto v = num(-1.0f, 5.0f)) b.grade = *v;
    } else if (key == "bw_split") {
      if (const auto p = pair_of(value, ':'))
        b.split = std::pair{std::clamp((*p)[0], -2.0f, 2.0f), std::clamp((*p)[1], -2.0f, 2.0f)};
    } else if (key == "bw_zones") {
      std::vector<float> zones;
      for (const auto item : split(value, ','))
        if (const auto v = number(item)) zones.push_back(*v);
      // An unreadable item makes the count fall short and the whole line is ignored, so the
      // remaining values cannot slip into the wrong zones.
      if (zones.size() == b.zones.size())
        for (std::size_t i = 0; i < zones.size(); ++i)
          b.zones[i] = std::clamp(zones[i], -1.0f, 1.0f);
    } else if (key == "bw_toner") {
      // "none" removes the toner, while a name the table does not have leaves it unchanged.
      if (value == "none")
        b.toner.reset();
      else if (const auto i = index_of(TONER_NAMES, value))
        b.toner = static_cast<bw::Toner>(*i);
    } else if (key == "bw_toning") {
      if (const auto v = num(0.0f, 100.0f)) b.toning = *v;
    } else if (key == "bw_toning_reach") {
      if (const auto v = num(0.0f, 100.0f)) b.toning_reach = *v;
    } else if (key == "bw_paper_tone") {
      if (const auto v = num(-100.0f, 100.0f)) b.paper_tone = *v;
    }
  });
  return out;
}

// Cannot fail: keys that are missing keep the member defaults of `Develop`, and numbers out of
// range are clamped. Each pass looks only at its own keys, and apart from the mask lines the order
// of different keys does not matter.
Develop parse_fields(std::string_view text) {
  Develop d;
  // Pass 1: fringes.
  each_line(text, [&](std::string_view line) {
    const auto kv = key_value(line);
    if (!kv) return;
    const auto v = finite(kv->value);
    if (!v) return;
    auto& f = d.defringe;
    const std::string_view k = kv->key;
    if (k == "fringe_purple")
      f.purple.amount = std::clamp(*v, 0.0f, 100.0f);
    else if (k == "fringe_green")
      f.green.amount = std::clamp(*v, 0.0f, 100.0f);
    else if (k == "fringe_purple_hue")
      f.purple.hue = hue_of(*v);
    else if (k == "fringe_green_hue")
      f.green.hue = hue_of(*v);
    else if (k == "fringe_purple_range")
      f.purple.range = std::clamp(*v, 10.0f, 180.0f);
    else if (k == "fringe_green_range")
      f.green.range = std::clamp(*v, 10.0f, 180.0f);
    else if (k == "fringe_reach")
      f.reach = std::clamp(*v, 1.0f, 12.0f);
  });
  // Pass 2: masks, built in a list of our own and installed once.
  std::vector<rawmask::Mask> masks;
  each_line(text, [&](std::string_view line) {
    const auto kv = key_value(line);
    if (!kv) return;
    if (kv->key == "mask")
      read_mask(masks, kv->value);
    else if (kv->key == "mask_part")
      read_part(masks, kv->value);
    else if (kv->key == "mask_stroke")
      read_stroke(masks, kv->value);
  });
  // Without mask lines the record keeps no list at all, and `edit` is not called just to store an
  // empty one.
  if (!masks.empty()) d.masks.edit() = std::move(masks);
  // Pass 3: black and white.
  d.bw = parse_bw(text);
  // Pass 4: everything else. The legacy "highlights" counts only without "highlights_ev",
  // wherever that line stands.
  bool has_highlights_ev = false, has_ca_auto = false;
  // Looked up before the main walk, so that an old "highlights" line above the newer key is
  // ignored as well.
  each_line(text, [&](std::string_view line) {
    const auto kv = key_value(line);
    if (kv && kv->key == "highlights_ev") has_highlights_ev = true;
  });
  each_line(text, [&](std::string_view line) {
    using develop::FieldKind;
    const auto kv = key_value(line);
    if (!kv) return;
    const auto [k, value] = *kv;
    if (const develop::Field* f = develop::field_of_key(k)) {
      switch (f->kind) {
        case FieldKind::Number:
          if (const auto v = finite(value)) {
            float x = std::clamp(*v, f->lo, f->hi);
            // Values between the lower bound and the smallest useful one are raised, while the
            // bound itself stays. With a bound of 0 and a `least` of 0.3, 0.1 becomes 0.3 and 0
            // stays 0.
            if (x > f->lo && x < f->least) x = f->least;
            d.*f->number = x;
          }
          return;
        case FieldKind::Flag:
          // Only "1" sets a flag; any other value clears it.
          d.*f->flag = value == "1";
          if (f->flag == &Develop::ca_auto) has_ca_auto = true;
          return;
        case FieldKind::LensId:
          // An unreadable id becomes 0, which means the lens is to be recognised.
          d.lens_id = unsigned_of(value, std::numeric_limits<std::uint64_t>::max()).value_or(0);
          return;
        case FieldKind::Look:
          d.look = develop::Look::Standard;  // also for a name it does not know
          for (std::size_t i = 0; i < develop::LOOK_COUNT; ++i)
            if (value == develop::look_name(static_cast<develop::Look>(i)))
              d.look = static_cast<develop::Look>(i);
          return;
        case FieldKind::Process: {
          // An unreadable or oversized number counts as 0, and so as the oldest process.
          const auto p = unsigned_of(value, 255).value_or(0);
          d.process = static_cast<std::uint8_t>(std::clamp<std::uint64_t>(
              p, static_cast<std::uint64_t>(f->lo), static_cast<std::uint64_t>(f->hi)));
          return;
        }
        case FieldKind::Mixer:
        case FieldKind::Fringes:
        case FieldKind::Bw:
        case FieldKind::Masks:
          return;  // their lines have keys of their own
      }
    }
    const auto v = finite(value);
    if (!v) return;
    // Keys of older texts, and the colour mixer's keys.
    if (k == "highlights") {
      // The old value is a share from 0 to 1 and is turned into stops: 0.5 becomes 0.75.
      if (!has_highlights_ev) d.highlights = std::clamp(*v, 0.0f, 1.0f) * 1.5f;
    } else if (k == "whites_ev") {
      // The old value is in stops, where 1.5 is the full scale of 100: 0.75 becomes 50. Blacks are
      // converted the same way.
      d.whites = std::clamp(*v / 1.5f * 100.0f, -100.0f, 100.0f);
    } else if (k == "blacks_ev") {
      d.blacks = std::clamp(*v / 1.5f * 100.0f, -100.0f, 100.0f);
    } else if (k == "fringe") {
      // One old number stands for two opposite shifts: 0.5 gives about 33.3 for red and -33.3 for
      // blue.
      d.ca_red = std::clamp(*v, -1.0f, 1.0f) * 66.666667f;
      d.ca_blue = -d.ca_red;
    } else {
      constexpr const develop::Field& mixer = develop::field<&Develop::hsl>();
      const std::size_t head = mixer.key.size() + 1;  // "<key>_", then "<band>_<part>"
      // The length is tested first, so the indexing stays inside the key: at least one letter of a
      // band, an underscore and the part letter must follow the head.
      if (k.size() >= head + 3 && k.starts_with(mixer.key) && k[head - 1] == '_' &&
          k[k.size() - 2] == '_') {
        // Removes the head and the last two characters. For a key ending in "_red_s" this leaves
        // "red", band 0, and the last letter gives part 1.
        const auto band = index_of(develop::BANDS, k.substr(head, k.size() - head - 2));
        const auto part = std::find(HSL_PARTS.begin(), HSL_PARTS.end(), k.back());
        if (band && part != HSL_PARTS.end())
          d.hsl[*band][static_cast<std::size_t>(part - HSL_PARTS.begin())] =
              std::clamp(*v, mixer.lo, mixer.hi);
      }
    }
  });
  // A text without a `ca_auto` line follows the lens profile setting. This has to wait until all
  // lines are read, as the profile's line may stand anywhere.
  if (!has_ca_auto) d.ca_auto = d.lens_profile;
  return d;
}

namespace {

// Whether the develop reader takes lines of this key (today's keys, the keys of older texts,
// and the families of lines whose keys carry a band, a mask or a black-and-white part).
bool known_develop_key(std::string_view k) {
  // Must cover each key that `parse_fields` reads. A key missing here would be kept as foreign
  // although it was read, and the document would then hold it twice: once from `write` and once
  // from the kept lines.
  if (develop::field_of_key(k)) return true;
  for (const std::string_view old : {"highlights", "whites_ev", "blacks_ev", "fringe", "bw"})
    if (k == old) return true;
  constexpr const develop::Field& mixer = develop::field<&Develop::hsl>();
  if (k.size() > mixer.key.size() && k.starts_with(mixer.key) && k[mixer.key.size()] == '_')
    return true;
  for (const std::string_view family : {"fringe_", "mask", "bw_"})
    if (k.starts_with(family)) return true;
  return false;
}

bool known_header_key(std::string_view k) {
  // The version line is not in this list because `parse` takes it from the first line before it
  // looks at the rest.
  for (const std::string_view known :
       {"engine", "file", "fingerprint", "modified", "rating", "label", "size"})
    if (k == known) return true;
  return false;
}

void keep_line(std::string& to, std::string_view line) {
  // Puts back the line feed that `each_line` cut off, so that the kept blocks are whole lines and
  // can be written one after another.
  to += line;
  to += '\n';
}

}  // namespace

// Only the first line can make this fail: it must be "verdalux=" with a version from 1 up. After
// that the lines are sorted by the section they stand in, and anything unreadable is skipped or
// kept as foreign.
std::optional<DevelopDocument> parse(std::string_view text) {
  const auto nl = text.find('\n');
  const std::string_view first = trim_space(text.substr(0, nl));
  constexpr std::string_view MAGIC = "verdalux=";
  if (!first.starts_with(MAGIC) || first.size() == MAGIC.size()) return std::nullopt;
  // Version 0, text that is no number and a number above 32 bits all end up as 0 here and are
  // refused.
  if (!unsigned_of(first.substr(MAGIC.size()), std::numeric_limits<std::uint32_t>::max())
           .value_or(0))
    return std::nullopt;
  // unsigned_of trims; the version must not carry white space of its own.
  if (trim_space(first.substr(MAGIC.size())).size() != first.size() - MAGIC.size())
    return std::nullopt;
  DevelopDocument doc;
  // Only a later version is remembered: a document of ours or an older one reads as any other.
  if (const auto v = static_cast<std::uint32_t>(
          unsigned_of(first.substr(MAGIC.size()), std::numeric_limits<std::uint32_t>::max())
              .value_or(0));
      v > FORMAT_VERSION)
    doc.foreign.version = v;
  std::string body;
  std::string section;
  const std::string_view rest =
      nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  each_line(rest, [&](std::string_view line) {
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      // Stays in force until the next heading; while it is empty, lines belong to the header.
      section = line;
      // The heading alone is enough, even with no settings below it.
      if (line == "[develop]") doc.has_develop = true;
      // The writers produce the two known headings themselves, so only the others are stored,
      // together with their lines.
      if (section != "[develop]" && section != "[geometry]") keep_line(doc.foreign.sections, line);
      return;
    }
    if (section == "[develop]") {
      // Known and unknown lines are all collected. They are read together after the loop, because
      // `parse_fields` needs the whole text for its passes.
      body += line;
      body += '\n';
      if (const auto kv = key_value(line); kv && !known_develop_key(kv->key))
        keep_line(doc.foreign.develop, line);
      return;
    }
    if (section == "[geometry]") {
      if (line.starts_with("geom=")) {
        // 5 is the length of "geom=". Steps are appended in text order, which is the order they
        // are replayed in.
        if (auto op = GeomOp::parse(line.substr(5))) doc.geometry.push_back(std::move(*op));
      } else if (!trim_space(line).empty()) {
        keep_line(doc.foreign.geometry, line);
      }
      return;
    }
    if (!section.empty()) {
      // A section of a later version: kept whole, and none of its keys read as the header's.
      keep_line(doc.foreign.sections, line);
      return;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      if (!trim_space(line).empty()) keep_line(doc.foreign.header, line);
      return;
    }
    const auto key = line.substr(0, eq);
    if (!known_header_key(trim_space(key))) {
      keep_line(doc.foreign.header, line);
      return;
    }
    const auto value = line.substr(eq + 1);
    if (key == "fingerprint") {
      doc.fingerprint = trim_space(value);
    } else if (key == "label") {
      doc.label = trim_space(value);
    } else if (key == "rating") {
      // Numbers from 6 to 255 count as 5, larger or unreadable ones as 0: "7" gives 5 and "300"
      // gives 0.
      doc.rating = static_cast<std::uint8_t>(
          std::min<std::uint64_t>(unsigned_of(value, 255).value_or(0), 5));
    } else if (key == "size") {
      std::vector<std::uint64_t> numbers;
      each_word(value, [&](std::string_view w) {
        if (const auto n = unsigned_of(w, std::numeric_limits<std::uint64_t>::max()))
          numbers.push_back(*n);
        return true;
      });
      constexpr std::uint64_t MAX_SIDE = 1048576;
      // Takes effect only with exactly two readable numbers; otherwise the size stays 0, 0, which
      // means unknown.
      if (numbers.size() == 2)
        doc.size = {std::min(numbers[0], MAX_SIDE), std::min(numbers[1], MAX_SIDE)};
    }
  });
  // Runs for documents without a "[develop]" section too: the body is empty then, and the settings
  // are the text defaults.
  doc.develop = parse_fields(body);
  return doc;
}

}  // namespace develop_text
