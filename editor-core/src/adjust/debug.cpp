/*
 * Builds one-line text from adjustment records by nesting small formatters: helpers for floats,
 * bools, lists and enum names feed the debug_text overloads, and those feed debug_value. The text
 * of a whole Adjustments comes from walking FIELDS, where each row's show pointer leads back to
 * the debug_value overload for that member's type. Nothing here changes a record or keeps state
 * between calls, so the functions can be called in any order. The name tables are indexed by enum
 * value, so their order has to follow the enums.
 */
#include "adjust/debug.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "adjust/fields.hpp"
#include "notation.hpp"

namespace adjust {

namespace {

// Every float in the records goes through here, so one change of number format reaches all the
// debug texts.
std::string f(float v) {
  return notation::decimal(v);
}

std::string b(bool v) {
  return v ? "true" : "false";
}

// Joins the text of each item with commas inside square brackets. An empty list gives "[]". The
// callable must return something that can be appended to a string; here it is a helper such as f
// or pair, or a lambda for nested records.
template <class T, class Fn>
std::string list(const T& items, Fn&& one) {
  std::string out = "[";
  for (const auto& x : items) {
    // Only the opening bracket is in the string before the first item, so a size above 1 means
    // that a separator is due. This relies on the first item's text not being empty.
    if (out.size() > 1) out += ", ";
    out += one(x);
  }
  return out + "]";
}

std::string pair(const std::array<float, 2>& p) {
  return fmt::format("({}, {})", f(p[0]), f(p[1]));
}

std::string wheel(const Wheel& w) {
  return fmt::format("Wheel {{x: {}, y: {}, master: {}}}", f(w.x), f(w.y), f(w.master));
}

std::string zone(const Zone& z) {
  return fmt::format("Zone {{x: {}, y: {}, exposure: {}, saturation: {}}}", f(z.x), f(z.y),
                     f(z.exposure), f(z.saturation));
}

// Looks up the enum's numeric value in a table of names. With HARMONIES, value 2 gives "Analogous"
// and value 7, one past the end, gives "Unknown".
template <class E, std::size_t N>
std::string_view variant_name(E e, const std::array<std::string_view, N>& names) {
  // The cast makes a negative value a huge index, so the single test against N catches both ends.
  const auto i = static_cast<std::size_t>(e);
  return i < N ? names[i] : std::string_view("Unknown");
}

// A new enum value needs its name at the matching position. One inserted in the middle would shift
// the names of all values after it, without any compile error.
constexpr std::array<std::string_view, 7> HARMONIES = {
    "Off", "Monochrome", "Analogous", "Complementary", "SplitComplementary", "Triad", "Tetrad"};
constexpr std::array<std::string_view, 24> STOCK_NAMES = {
    "Portra400", "Portra800",  "Gold200",        "CineStill800T", "Velvia50",     "Provia100F",
    "TMax100",   "TriX400",    "SuperiaXtra400", "Pro160NS",      "TMax400",      "TMaxP3200",
    "DoubleX",   "Acros100II", "HP5Plus",        "FP4Plus",       "Delta3200",    "XP2Super",
    "Ektar100",  "Portra160",  "UltraMax400",    "Vision3_50D",   "Vision3_250D", "Vision3_200T"};
constexpr std::array<std::string_view, 3> FORMATS = {"Small", "Medium", "Large"};
constexpr std::array<std::string_view, 5> FILTERS = {"None", "Yellow", "Orange", "Red", "Green"};
constexpr std::array<std::string_view, 3> LABS = {"Frontier", "Noritsu", "Neutral"};
// Film kinds by film id (the number the scan record and the text hold).
constexpr std::array<std::string_view, 36> SCAN_FILMS = {
    "GenericColor",  "Portra160",      "Portra400",   "Portra800",   "Ektar100",
    "Gold200",       "UltraMax400",    "ProImage100", "Fujifilm200", "Fujifilm400",
    "Fujicolor100",  "Superia400",     "Pro400H",     "Vision3_50D", "Vision3_250D",
    "Vision3_200T",  "CineStill800T",  "GenericBw",   "TriX400",     "TMax100",
    "GenericSlide",  "Velvia50",       "Velvia100",   "Provia100F",  "EktachromeE100",
    "FujicolorC200", "SuperiaXtra400", "Pro160NS",    "TMax400",     "DoubleX",
    "Acros100II",    "HP5Plus",        "FP4Plus",     "Delta3200",   "XP2Super",
    "TMaxP3200"};

}  // namespace

// The doubled braces are fmt's escape for literal ones. The whole pts array is printed beside n,
// so slots past the n points in use show up too.
std::string debug_text(const Curve& c) {
  return fmt::format("Curve {{n: {}, pts: {}}}", c.n, list(c.pts, pair));
}

std::string debug_text(const LevelsChannel& l) {
  return fmt::format("Level {{black: {}, white: {}, gamma: {}, out_black: {}, out_white: {}}}",
                     f(l.black), f(l.white), f(l.gamma), f(l.out_black), f(l.out_white));
}

// The parameter is called x because f would hide the float helper used in the body. Both branches
// for stock build a std::string, as the conditional needs one common type.
std::string debug_text(const Film& x) {
  return fmt::format(
      "Film {{stock: {}, strength: {}, grain: {}, format: {}, exposure: {}, halation: {}, "
      "filter: {}, daylight: {}}}",
      x.stock ? fmt::format("Some({})", variant_name(*x.stock, STOCK_NAMES)) : std::string("None"),
      f(x.strength), f(x.grain), variant_name(x.format, FORMATS), f(x.exposure), f(x.halation),
      variant_name(x.filter, FILTERS), b(x.daylight));
}

std::string debug_text(const scan::Scan& s) {
  return fmt::format(
      "Scan {{film: {}, lab: {}, linear: {}, base: {}, reads: {}, gain: {}, offset: {}, anchor: "
      "{}, brightness: {}, contrast: {}, warmth: {}, tint: {}, dark: {}, bright: {}, blacks: {}, "
      "whites: {}}}",
      variant_name(s.film, SCAN_FILMS), variant_name(s.lab, LABS), b(s.linear), list(s.base, f),
      list(s.reads, f), list(s.gain, f), list(s.offset, f), f(s.anchor), f(s.brightness),
      f(s.contrast), f(s.warmth), f(s.tint), f(s.dark), f(s.bright), f(s.blacks), f(s.whites));
}

// Arguments are matched to placeholders by position alone, so a new field needs its placeholder
// and its argument at the same place in both lists. The LUT and the qualifier are written inline
// as nested records.
std::string debug_text(const Grade& g) {
  const auto& q = g.qualifier;
  return fmt::format(
      "Grade {{lift: {}, gamma: {}, gain: {}, offset: {}, shadows: {}, midtones: {}, "
      "highlights: {}, low_range: {}, high_range: {}, contrast: {}, pivot: {}, saturation: {}, "
      "density: {}, curves: {}, warp: {}, harmony: {}, harmony_hue: {}, harmony_strength: {}, "
      "skin: {}, mix: {}, lut: LutRef {{id: {}, mix: {}, srgb: {}}}, qualifier: Qualifier {{on: "
      "{}, hue: {}, hue_width: {}, chroma: {}, lum: {}, soft: {}, invert: {}}}}}",
      wheel(g.lift), wheel(g.gamma), wheel(g.gain), wheel(g.offset), zone(g.shadows),
      zone(g.midtones), zone(g.highlights), f(g.low_range), f(g.high_range), f(g.contrast),
      f(g.pivot), f(g.saturation), f(g.density),
      list(g.curves,
           [](const GradeCurve& c) {
             return fmt::format("GradeCurve {{n: {}, pts: {}}}", c.n, list(c.pts, pair));
           }),
      list(g.warp, [](const std::array<float, 3>& t) { return list(t, f); }),
      variant_name(g.harmony, HARMONIES), f(g.harmony_hue), f(g.harmony_strength), f(g.skin),
      f(g.mix), g.lut.id, f(g.lut.mix), b(g.lut.srgb), b(q.on), f(q.hue), f(q.hue_width),
      pair(q.chroma), pair(q.lum), f(q.soft), b(q.invert));
}

// The debug_value overloads are what field_detail::show calls. A member of a new type in
// Adjustments needs an overload here and its declaration in fields.hpp.
std::string debug_value(float v) {
  return f(v);
}
std::string debug_value(const Film& v) {
  return debug_text(v);
}
// An absent scan prints as None, which keeps it apart from a present scan with default values.
std::string debug_value(const std::optional<scan::Scan>& v) {
  return v ? "Some(" + debug_text(*v) + ")" : std::string("None");
}
std::string debug_value(const Curves& v) {
  return list(v, [](const Curve& c) { return debug_text(c); });
}
std::string debug_value(const Levels& v) {
  return list(v, [](const LevelsChannel& l) { return debug_text(l); });
}
std::string debug_value(const Grade& v) {
  return debug_text(v);
}

// Names and order come from FIELDS, so a new row appears here without an edit to this function.
std::string debug_text(const Adjustments& a) {
  std::string out = "Adjustments {";
  for (const Field& x : FIELDS) {
    // The text ends in an opening brace only before the first field, because no value's text ends
    // in one. That makes the last character enough to decide on the separator.
    if (out.back() != '{') out += ", ";
    out += x.name;
    out += ": ";
    out += x.show(a);
  }
  return out + "}";
}

}  // namespace adjust
