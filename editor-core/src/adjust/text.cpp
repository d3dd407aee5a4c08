/*
 * Turns a whole set of adjustments into text of key=value lines and reads such text back. Writing
 * puts the plain numbers first, then the film, the scan, the curves, the levels, the grade and the
 * colour cube that the grade names; curves, levels and a grade that change nothing are left out.
 * Reading starts from default adjustments and hands each line to the reader for its key, so a
 * missing or unreadable line leaves its setting as it was. The grade travels as one list without
 * names, so its writer and reader must walk the fields in exactly the same order. Cube data passes
 * through the shared cube registry, while the adjustments hold only the cube's id.
 */
#include "adjust/text.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "adjust/fields.hpp"
#include "cube.hpp"
#include "notation.hpp"

namespace adjust_text {

using adjust::Adjustments;
using adjust::Grade;
using notation::trim_space;

namespace {

// ---------------------------------------------------------------------------------------------
// [SECTION] The grade as a list of numbers

// Rows 1 to 9 of the grade list, in order; counts, the harmony and flags as numbers.
std::vector<float> grade_numbers(const Grade& g) {
  // The position in this list is the only label a value has in the text. Inserting, removing or
  // swapping a value here shifts each later one in texts already written, and grade_from has to
  // change in step.
  std::vector<float> v;
  v.reserve(GRADE_NUMBERS_V2);
  for (const auto* w : {&g.lift, &g.gamma, &g.gain, &g.offset})
    v.insert(v.end(), {w->x, w->y, w->master});
  for (const auto* z : {&g.shadows, &g.midtones, &g.highlights})
    v.insert(v.end(), {z->x, z->y, z->exposure, z->saturation});
  v.insert(v.end(), {g.low_range, g.high_range, g.contrast, g.pivot, g.saturation, g.density});
  for (const auto& c : g.curves) {
    // All point slots are written, used or not, so the values after a curve keep the same
    // positions whatever its count is.
    v.push_back(static_cast<float>(c.n));
    for (const auto& p : c.pts) v.insert(v.end(), {p[0], p[1]});
  }
  for (const auto& t : g.warp) v.insert(v.end(), t.begin(), t.end());
  v.push_back(static_cast<float>(g.harmony));
  v.insert(v.end(), {g.harmony_hue, g.harmony_strength, g.skin, g.mix});
  // The 11 values from here to the end, two for the lookup table and nine for the qualifier, are
  // what the longer list has over the shorter one: 268 + 11 = 279.
  v.insert(v.end(), {g.lut.mix, g.lut.srgb ? 1.0f : 0.0f});
  const auto& q = g.qualifier;
  v.insert(v.end(), {q.on ? 1.0f : 0.0f, q.hue, q.hue_width, q.chroma[0], q.chroma[1], q.lum[0],
                     q.lum[1], q.soft, q.invert ? 1.0f : 0.0f});
  return v;
}

// Fills a grade from the numbers of grade_numbers' order; `n` numbers are taken (268 or 279),
// the rest stay at the default.
Grade grade_from(std::span<const float> v, std::size_t n) {
  // The values are taken without a bounds check, so v must hold at least n numbers. read_grade
  // sizes its vector to exactly n.
  Grade g;
  std::size_t i = 0;
  const auto next = [&]() { return v[i++]; };
  // Clamps before the cast, because converting a float that does not fit the integer type is
  // undefined. 12.7 and 40 both give 12, and -3 gives 0.
  const auto count = [&]() {
    const float x = std::trunc(next());
    return static_cast<std::uint8_t>(x < 0.0f ? 0.0f : std::min(x, 12.0f));
  };
  for (auto* w : {&g.lift, &g.gamma, &g.gain, &g.offset}) {
    w->x = next();
    w->y = next();
    w->master = next();
  }
  for (auto* z : {&g.shadows, &g.midtones, &g.highlights}) {
    z->x = next();
    z->y = next();
    z->exposure = next();
    z->saturation = next();
  }
  for (float* f : {&g.low_range, &g.high_range, &g.contrast, &g.pivot, &g.saturation, &g.density})
    *f = next();
  for (auto& c : g.curves) {
    c.n = count();
    for (auto& p : c.pts) {
      p[0] = next();
      p[1] = next();
    }
  }
  for (auto& t : g.warp)
    for (float& x : t) x = next();
  {
    // The fraction is dropped first, so 6.9 still selects value 6, while 7 and -1 turn the harmony
    // off instead of becoming an enum value that does not exist.
    const float h = std::trunc(next());
    g.harmony = h < 0.0f   ? adjust::Harmony::Off
                : h > 6.0f ? adjust::Harmony::Off
                           : static_cast<adjust::Harmony>(static_cast<std::uint8_t>(h));
  }
  for (float* f : {&g.harmony_hue, &g.harmony_strength, &g.skin, &g.mix}) *f = next();
  // A version 1 list ends here, which leaves the table's mix and sRGB flag and the whole qualifier
  // at their defaults.
  if (n < GRADE_NUMBERS_V2) return g;
  g.lut.mix = next();
  g.lut.srgb = next() >= 0.5f;
  auto& q = g.qualifier;
  q.on = next() >= 0.5f;
  for (float* f : {&q.hue, &q.hue_width, &q.chroma[0], &q.chroma[1], &q.lum[0], &q.lum[1], &q.soft})
    *f = next();
  q.invert = next() >= 0.5f;
  return g;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing helpers

void put_float(std::string& out, float v) {
  notation::write_decimal(out, v);
}

void put_line(std::string& out, std::string_view key, float v) {
  out += key;
  out += '=';
  put_float(out, v);
  out += '\n';
}

// Both the ends and the diagonal count: points (0.2, 0.2) and (0.8, 0.8) lie on the diagonal but
// do not reach 0 and 1, so that curve is still written. The negated comparisons also make a NaN
// end fail the test.
bool identity(const adjust::Curve& c) {
  const auto pts = c.points();
  if (pts.empty()) return false;
  if (!(pts.front()[0] < 0.0001f) || !(pts.back()[0] > 0.9999f)) return false;
  return std::all_of(pts.begin(), pts.end(),
                     [](const auto& p) { return std::fabs(p[0] - p[1]) < 0.0001f; });
}

// The tolerance is far below one 8-bit step (about 0.0039), so a real change is not taken for
// neutral. NaN is near nothing, so such a channel is written, and read_level then puts the neutral
// value in its place.
bool neutral(const adjust::LevelsChannel& l) {
  const auto near = [](float x, float to) { return std::fabs(x - to) < 0.00001f; };
  return near(l.black, 0.0f) && near(l.out_black, 0.0f) && near(l.white, 1.0f) &&
         near(l.gamma, 1.0f) && near(l.out_white, 1.0f);
}

std::string lut_line(const cube::Cube& c) {
  std::string title = c.title;
  // A "|" would shift the fields; a line break would end the line and let the rest of the
  // title be read as keys of its own.
  for (char& ch : title)
    if (ch == '|')
      ch = '/';
    else if (ch == '\n' || ch == '\r')
      ch = ' ';
  // Each entry takes 12 bytes, three floats with the lowest byte first. Shifting the bits out,
  // instead of copying memory, gives the same bytes on any machine: 1.0 is 0x3F800000 and becomes
  // 00 00 80 3F.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(c.entries.size() * 12);
  for (const auto& e : c.entries)
    for (float f : e) {
      const auto u = std::bit_cast<std::uint32_t>(f);
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
    }
  const auto triple = [](const cube::Rgb& v) {
    return fmt::format("{} {} {}", notation::decimal(v[0]), notation::decimal(v[1]),
                       notation::decimal(v[2]));
  };
  return fmt::format("lut={}|{}|{}|{}|{}|{}\n", c.size, c.is_3d ? 1 : 0, triple(c.domain_min),
                     triple(c.domain_max), title, base64_encode(bytes));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Reading helpers

std::vector<std::string_view> split(std::string_view s, char sep, std::size_t max_fields = 0) {
  // The result has at least one item, even for empty text, so callers may read item 0 unchecked.
  // With max_fields set, the last field keeps any further separators: "a|b|c" with a limit of 2
  // gives "a" and "b|c".
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto k = (max_fields != 0 && out.size() + 1 == max_fields) ? std::string_view::npos
                                                                     : s.find(sep, start);
    if (k == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, k - start));
    start = k + 1;
  }
}

// Unsigned decimal digits with an optional leading "+".
std::optional<std::uint64_t> index_of(std::string_view t) {
  // from_chars does not accept a plus sign, so it is removed by hand, and only once: "+3" gives 3,
  // "++3" gives nothing.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  // Digits alone can still overflow: 18446744073709551616 is one above the 64-bit maximum and
  // gives no value.
  if (r.ec != std::errc{}) return std::nullopt;
  return n;
}

void read_curve(Adjustments& a, std::size_t i, std::string_view value) {
  // The points are collected apart from the adjustments, so one bad pair rejects the line and
  // leaves the curve untouched. A trailing semicolon also does this, since it makes an empty last
  // pair.
  std::vector<curves::Point> pts;
  for (const auto item : split(value, ';')) {
    const auto k = item.find(',');
    if (k == std::string_view::npos) return;
    const auto x = notation::read_f32(trim_space(item.substr(0, k)));
    const auto y = notation::read_f32(trim_space(item.substr(k + 1)));
    if (!x || !y) return;
    pts.push_back({*x, *y});
  }
  a.curves[i] = curves::sanitize_points(pts);
}

void read_level(Adjustments& a, std::size_t i, std::string_view value) {
  // The order is black, white, gamma, output black, output white, as write puts them. A field that
  // cannot be read drops the whole line, but a readable one that is not finite only falls back to
  // its neutral value.
  const auto items = split(value, ',');
  if (items.size() != 5) return;
  std::array<float, 5> v{};
  constexpr std::array<float, 5> NEUTRAL = {0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  for (std::size_t k = 0; k < 5; ++k) {
    const auto x = notation::read_f32(trim_space(items[k]));
    if (!x) return;
    v[k] = std::isfinite(*x) ? *x : NEUTRAL[k];
  }
  adjust::LevelsChannel l;
  // Black is settled first because white's lower bound depends on it, and its cap of 253/255
  // leaves room for the gap of 2/255. Black 0.5 with white 0.4 gives white about 0.508.
  l.black = std::clamp(v[0], 0.0f, 253.0f / 255.0f);
  // The lower bound may round just above 1: the upper bound wins.
  l.white = std::min(std::max(v[1], l.black + 2.0f / 255.0f), 1.0f);
  l.gamma = std::clamp(v[2], 0.1f, 9.99f);
  l.out_black = std::clamp(v[3], 0.0f, 1.0f);
  l.out_white = std::clamp(v[4], 0.0f, 1.0f);
  a.levels[i] = l;
}

void read_grade(Adjustments& a, std::string_view value) {
  // Version 1 is followed directly by its numbers; version 2 has the cube id in hexadecimal
  // between the two. Items beyond the expected count are ignored.
  const auto items = split(trim_space(value), ',');
  const std::string_view version = items[0];
  if (version != "1" && version != "2") return;
  const bool v2 = version == "2";
  std::uint64_t lut_id = 0;
  std::size_t first = 1;
  if (v2) {
    if (items.size() < 2) return;
    std::string_view hex = trim_space(items[1]);
    if (!hex.empty() && hex[0] == '+') hex.remove_prefix(1);
    if (hex.empty()) return;
    const auto r = std::from_chars(hex.data(), hex.data() + hex.size(), lut_id, 16);
    // The whole field must be hexadecimal digits: "1f" gives 31, while "0x1f" stops at the x and
    // the line is dropped.
    if (r.ec != std::errc{} || r.ptr != hex.data() + hex.size()) return;
    first = 2;
  }
  const std::size_t n = v2 ? GRADE_NUMBERS_V2 : GRADE_NUMBERS_V1;
  // The subtraction cannot wrap below zero: split gives at least one item, and version 2 has
  // already been checked for two.
  if (items.size() - first < n) return;
  // A number that is not finite takes the default grade's value at its place: one bad field
  // must not throw away every other setting of the grade.
  const std::vector<float> defaults = grade_numbers(Grade{});
  std::vector<float> v(n);
  for (std::size_t k = 0; k < n; ++k) {
    const auto x = notation::read_f32(trim_space(items[first + k]));
    if (!x) return;
    v[k] = std::isfinite(*x) ? *x : defaults[k];
  }
  Grade g = grade_from(v, n);
  // The id is not among the numbers, so it is set separately; a version 1 grade gets 0, which
  // write treats as no cube.
  g.lut.id = lut_id;
  a.grade = g;
}

void read_lut(std::string_view value) {
  // Nothing is stored in the adjustments here: a complete, valid line only adds a cube to the
  // registry, and a failed check drops the line. The grade refers to a cube by id, so the order of
  // the two lines does not matter to the reader.
  const auto f = split(trim_space(value), '|', 6);
  if (f.size() != 6) return;
  const auto size = index_of(f[0]);
  if (!size) return;
  const bool is_3d = f[1] == "1";
  const auto lo = cube::parse_triplet(f[2]), hi = cube::parse_triplet(f[3]);
  if (!lo || !hi || cube::domain_reached(*lo, *hi)) return;
  // The size is checked before the data so that N^3 is never computed from a huge N.
  const std::uint64_t max = is_3d ? cube::MAX_SIZE_3D : cube::MAX_SIZE_1D;
  if (*size < 2 || *size > max) return;
  const auto data = base64_decode(f[5]);
  if (!data) return;
  auto c = cube::rebuild(std::string(f[4]), *size, is_3d, *lo, *hi,
                         std::as_bytes(std::span(data->data(), data->size())));
  if (!c) return;
  (void)cube::registry_insert(std::move(*c));
}

void read_plain(Adjustments& a, std::string_view key, float v) {
  // A text's first scan line starts from a scan whose shadows and highlights are both unmeasured,
  // so a text naming one of them alone never sets end points from the other.
  if (key.starts_with("scan.") && !a.scan) {
    // Any key with this prefix creates the scan, even one that no branch below knows. A text
    // without such lines leaves the scan empty.
    a.scan = scan::Scan{};
    a.scan->bright = -99.0f;
  }
  // A value out of range becomes 0, not the nearest limit: with limit 2, 2.9 gives 2, but 3 and -1
  // give 0. The test comes before the cast, which would be undefined for a large float.
  const auto small = [&](float limit) -> std::uint8_t {
    if (v < 0.0f) return 0;
    const float t = std::trunc(v);
    return t <= limit ? static_cast<std::uint8_t>(t) : 0;
  };
  auto& f = a.film;
  for (const adjust::Field& row : adjust::FIELDS)
    if (row.kind == adjust::FieldKind::Number && key == row.key) return void(a.*row.number = v);
  if (key == "film.strength")
    f.strength = v;
  else if (key == "film.grain")
    f.grain = v;
  else if (key == "film.exposure")
    f.exposure = v;
  else if (key == "film.halation")
    f.halation = v;
  else if (key == "film.stock") {
    // The number is the position in the Stock enum, so reordering that enum would change what
    // existing texts select, and the limit 24 must follow STOCK_COUNT. 23.9 gives stock 23; 24 and
    // the -1 that write uses both give none.
    const float t = std::trunc(v);
    f.stock = v < 0.0f || t >= 24.0f ? std::nullopt : std::optional(static_cast<std::uint8_t>(t));
  } else if (key == "film.format")
    f.format = small(2.0f);
  else if (key == "film.filter")
    f.filter = small(4.0f);
  else if (key == "film.daylight")
    f.daylight = v != 0.0f;
  if (!key.starts_with("scan.") || !a.scan) return;
  scan::Scan& s = *a.scan;
  const std::string_view k = key.substr(5);
  if (k == "film")
    s.film = small(35.0f);
  else if (k == "lab")
    s.lab = small(2.0f);
  else if (k == "linear")
    s.linear = v != 0.0f;
  else if (k == "anchor")
    s.anchor = v;
  else if (k == "brightness")
    s.brightness = v;
  else if (k == "contrast")
    s.contrast = v;
  else if (k == "warmth")
    s.warmth = v;
  else if (k == "tint")
    s.tint = v;
  else if (k == "dark")
    s.dark = v;
  else if (k == "bright")
    s.bright = v;
  else if (k == "blacks")
    s.blacks = v;
  else if (k == "whites")
    s.whites = v;
  else {
    std::array<float, 3>* channels = k.starts_with("base")     ? &s.base
                                     : k.starts_with("gain")   ? &s.gain
                                     : k.starts_with("reads")  ? &s.reads
                                     : k.starts_with("offset") ? &s.offset
                                                               : nullptr;
    if (!channels) return;
    // The last character picks the channel: "scan.gain1" sets channel 1, "scan.gain7" is held to
    // 2, and "scan.gain" without a digit sets channel 0.
    const char last = key.back();
    const std::size_t c = last >= '0' && last <= '9' ? std::min<std::size_t>(last - '0', 2) : 0;
    (*channels)[c] = v;
  }
}

// A character's position is its 6-bit value. The encoder indexes this string and the decoder
// builds its reverse table from it, so the two cannot drift apart.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Base64

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes fill 24 bits, so the top shift leaves at most 63 and needs no mask.
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += ALPHABET[n & 63];
  }
  // One or two bytes may remain; they are padded with zero bits and "=" up to four characters. The
  // single byte 0x4D gives the values 19 and 16, hence "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t n = bytes[i] << 16;
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += ALPHABET[n >> 18];
    out += ALPHABET[(n >> 12) & 63];
    out += ALPHABET[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// Padding is optional, since trailing "=" signs are removed before decoding. Any other character
// outside the alphabet, a line break inside the data included, fails the whole text, and leftover
// bits too few for a byte are dropped.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  text = trim_space(text);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  static const auto TABLE = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int k = 0; k < 64; ++k)
      t[static_cast<unsigned char>(ALPHABET[k])] = static_cast<std::int8_t>(k);
    return t;
  }();
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t bits = 0;
  int have = 0;
  for (const char ch : text) {
    const int v = TABLE[static_cast<unsigned char>(ch)];
    if (v < 0) return std::nullopt;
    // Fewer than 8 bits wait between characters, so the accumulator cannot overflow. For "TQ", 19
    // and 16 join to the 12 bits 1232; shifting right by 4 gives 77, or 0x4D, and 4 bits remain.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> have));
      bits &= (1u << have) - 1;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Writing and reading

std::string write(const Adjustments& a) {
  std::string out;
  // The numbers' rows come first (fields.hpp), so their lines lead, in row order.
  for (const adjust::Field& row : adjust::FIELDS)
    if (row.kind == adjust::FieldKind::Number) put_line(out, row.key, a.*row.number);
  const auto& f = a.film;
  // No stock is written out as -1, which read_plain turns back into none.
  out += f.stock ? fmt::format("film.stock={}\n", *f.stock) : std::string("film.stock=-1\n");
  put_line(out, "film.strength", f.strength);
  put_line(out, "film.grain", f.grain);
  out += fmt::format("film.format={}\n", f.format);
  put_line(out, "film.exposure", f.exposure);
  put_line(out, "film.halation", f.halation);
  out += fmt::format("film.filter={}\nfilm.daylight={}\n", f.filter, f.daylight ? 1 : 0);
  if (a.scan) {
    const scan::Scan& s = *a.scan;
    out +=
        fmt::format("scan.film={}\nscan.lab={}\nscan.linear={}\n", s.film, s.lab, s.linear ? 1 : 0);
    put_line(out, "scan.anchor", s.anchor);
    put_line(out, "scan.brightness", s.brightness);
    put_line(out, "scan.contrast", s.contrast);
    put_line(out, "scan.warmth", s.warmth);
    put_line(out, "scan.tint", s.tint);
    for (std::size_t c = 0; c < 3; ++c) {
      put_line(out, fmt::format("scan.base{}", c), s.base[c]);
      put_line(out, fmt::format("scan.gain{}", c), s.gain[c]);
      put_line(out, fmt::format("scan.offset{}", c), s.offset[c]);
    }
    put_line(out, "scan.dark", s.dark);
    put_line(out, "scan.bright", s.bright);
    put_line(out, "scan.blacks", s.blacks);
    put_line(out, "scan.whites", s.whites);
    // These lines appear only if some channel differs from exactly 1, and then for all three
    // channels.
    if (!std::all_of(s.reads.begin(), s.reads.end(), [](float r) { return r == 1.0f; }))
      for (std::size_t c = 0; c < 3; ++c) put_line(out, fmt::format("scan.reads{}", c), s.reads[c]);
  }
  for (std::size_t i = 0; i < a.curves.size(); ++i) {
    if (identity(a.curves[i])) continue;
    out += fmt::format("curve{}=", i);
    bool first = true;
    for (const auto& p : a.curves[i].points()) {
      if (!first) out += ';';
      first = false;
      put_float(out, p[0]);
      out += ',';
      put_float(out, p[1]);
    }
    out += '\n';
  }
  for (std::size_t i = 0; i < a.levels.size(); ++i) {
    const auto& l = a.levels[i];
    if (neutral(l)) continue;
    out += fmt::format("level{}=", i);
    for (const float v : {l.black, l.white, l.gamma, l.out_black, l.out_white}) {
      // The line ends in "=" only before its first value, so this puts commas between values
      // without a separate flag.
      if (out.back() != '=') out += ',';
      put_float(out, v);
    }
    out += '\n';
  }
  if (!(a.grade == Grade{})) {
    out += fmt::format("grade=2,{:x}", a.grade.lut.id);
    for (const float v : grade_numbers(a.grade)) {
      out += ',';
      put_float(out, v);
    }
    out += '\n';
  }
  // The cube's data goes along so that a reader whose registry lacks it can rebuild it. If the
  // registry has no cube for the id, the text carries the id alone.
  if (a.grade.lut.id != 0)
    if (const auto c = cube::registry_get(a.grade.lut.id)) out += lut_line(*c);
  return out;
}

Adjustments parse(std::string_view text) {
  Adjustments a;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // The position moves on before any of the skips below, so an ignored line cannot stall the
    // loop.
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first "=" splits the line, which keeps the Base64 padding at the end of a cube line
    // inside the value.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim_space(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    if (key == "lut") {
      read_lut(value);
      continue;
    }
    if (key == "grade") {
      read_grade(a, value);
      continue;
    }
    if (key.starts_with("curve") || key.starts_with("level")) {
      const auto i = index_of(key.substr(5));
      // The bound protects the array access in both readers. A key such as "curve7" or "levels" is
      // not dropped here but goes on to be tried as a plain number.
      if (i && *i <= 4) {
        if (key[0] == 'c')
          read_curve(a, *i, value);
        else
          read_level(a, *i, value);
        continue;
      }
    }
    const auto v = notation::read_f32(trim_space(value));
    // read_plain relies on finite input, since a NaN stock number would pass its range test and
    // reach the cast. The line is skipped, so an earlier valid line for the same key keeps its
    // effect.
    if (!v || !std::isfinite(*v)) continue;
    read_plain(a, key, *v);
  }
  return a;
}

}  // namespace adjust_text
