/*
 * Gives the develop records their working parts: copy-on-write access to the mask and stroke
 * lists, comparison, geometry steps as text, and debug strings. Readers get spans over a shared
 * list, while writers go through `strokes_mut` or `edit`, which first make sure that no other
 * record holds the list. `GeomOp::to_text` and `GeomOp::parse` are a pair and must agree on names,
 * order and number of values. The debug part builds nested text from small helpers, and
 * `debug_text` for a `Develop` walks the field table instead of naming members.
 */
#include "develop/mod.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "develop/fields.hpp"
#include "notation.hpp"

namespace rawmask {

namespace {
// The position is the index into `Mask::local`, and the words are what mask lines are saved with.
// Swapping two names would make saved masks load into the wrong adjustment; `exposure` must stay
// at 2 to match `LOCAL_EXPOSURE`.
constexpr std::array<std::string_view, LOCAL_COUNT> LOCAL_NAMES = {
    "temperature", "tint",      "exposure", "contrast", "highlights",
    "shadows",     "whites",    "blacks",   "texture",  "clarity",
    "saturation",  "sharpness", "noise",    "dehaze",   "filter"};
}  // namespace

// An index from `LOCAL_COUNT` up gives an empty name, not a read past the table.
std::string_view local_name(std::size_t i) {
  return i < LOCAL_COUNT ? LOCAL_NAMES[i] : std::string_view{};
}

// The span borrows the list and keeps nothing alive. A later `strokes_mut` may grow the list or
// replace it with a copy, so take a new span after an edit.
std::span<const Stroke> Brush::strokes() const {
  if (!strokes_) return {};
  return *strokes_;
}

// Three cases: no list yet makes an empty one, a list held elsewhere is cloned, and a list held by
// this record alone is edited in place. With two copies of a brush the count is 2, so the first
// writer moves to a clone and the other copy keeps the old strokes.
std::vector<Stroke>& Brush::strokes_mut() {
  // use_count() can only fall while another thread drops its copy (at worst one extra copy);
  // it cannot rise behind our back, since only the thread editing this record hands out copies.
  if (!strokes_)
    strokes_ = std::make_shared<std::vector<Stroke>>();
  else if (strokes_.use_count() > 1)
    strokes_ = std::make_shared<std::vector<Stroke>>(*strokes_);
  return *strokes_;
}

bool operator==(const Brush& a, const Brush& b) {
  // Copies of a record share their stroke list: equal without looking at thousands of points.
  if (a.shares_with(b)) return true;
  // Two brushes that never had strokes also get here, since `shares_with` is false without a list.
  // Both spans are empty, so they are equal, as is one without a list and one with an empty list.
  const auto x = a.strokes(), y = b.strokes();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace rawmask

namespace develop {

std::span<const rawmask::Mask> Masks::list() const {
  if (!masks_) return {};
  return *masks_;
}

// Cloning the list copies the mask records, but their brushes go on sharing stroke lists with the
// originals. Changing strokes inside a mask therefore takes both calls: `edit` for the mask and
// `strokes_mut` for its brush.
std::vector<rawmask::Mask>& Masks::edit() {
  // The same reasoning as Brush::strokes_mut: a falling count costs at most one extra copy.
  if (!masks_)
    masks_ = std::make_shared<std::vector<rawmask::Mask>>();
  else if (masks_.use_count() > 1)
    masks_ = std::make_shared<std::vector<rawmask::Mask>>(*masks_);
  return *masks_;
}

// Compares mask by mask, in order, so the same masks in another order are unequal. No list and an
// empty list are equal.
bool operator==(const Masks& a, const Masks& b) {
  const auto x = a.list(), y = b.list();
  return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

// These words are the saved form of a look: the develop text is written with them and the reader
// compares against them. A value outside the enum, such as 9, gives "standard".
std::string_view look_name(Look look) {
  static constexpr std::array<std::string_view, LOOK_COUNT> NAMES = {
      "neutral", "standard", "vivid", "portrait", "landscape", "mono"};
  const auto i = static_cast<std::size_t>(look);
  return i < LOOK_COUNT ? NAMES[i] : NAMES[1];
}

bool Develop::eq(const Develop& o) const {
  // Every member has a row (fields.hpp holds the table to the struct), so none slips past.
  return std::ranges::all_of(FIELDS, [&](const Field& f) { return f.same(*this, o); });
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Geometry text

namespace {

// Joins several lambdas into one callable, so that `std::visit` picks the lambda by the type held.
// A variant alternative that no lambda accepts is a compile error, which points out the visits to
// extend when a new geometry step or shape is added.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;  // clang 16 has no deduction for aggregates yet

// Returns a `std::string`, not a literal, so that `"rotate " + flag(...)` is string joining and
// not pointer arithmetic.
std::string flag(bool b) {
  return b ? "1" : "0";
}

}  // namespace

// Writes the name and then the values, separated by single spaces, in the order `parse` expects. A
// crop at 0, 0 of 10 by 20 becomes "crop 0 0 10 20". A change of order or count here needs the
// same change in `parse`.
std::string GeomOp::to_text() const {
  using notation::decimal;
  return std::visit(
      Overload{
          [](const Rotate& r) { return "rotate " + flag(r.clockwise); },
          [](const Flip& f) { return "flip " + flag(f.horizontal); },
          [](const Crop& c) {
            return fmt::format("crop {} {} {} {}", c.x, c.y, c.width, c.height);
          },
          [](const CropTo& c) {
            return fmt::format("cropto {} {} {} {} {}", decimal(c.center[0]), decimal(c.center[1]),
                               decimal(c.width), decimal(c.height), decimal(c.angle));
          },
          [](const Shift& s) { return fmt::format("shift {} {}", s.dx, s.dy); },
          [](const Warp& w) {
            // All nine numbers are written as doubles, not narrowed to float, in the row order of
            // the matrix.
            std::string out = "warp";
            for (double v : w.matrix) {
              out += ' ';
              notation::write_decimal(out, v);
            }
            return out;
          },
          [](const Scale& s) { return fmt::format("scale {} {}", s.width, s.height); },
      },
      static_cast<const variant&>(*this));
}

// Cuts the text into words, reads every word after the first as a number, then matches name and
// count together. "crop 0 0 10 20" gives five pieces and four numbers. A single unreadable number
// refuses the whole step.
std::optional<GeomOp> GeomOp::parse(std::string_view text) {
  // Cut at Unicode white space: a hand-edited file may hold a no-break space between the words.
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    // Skips a run of white space; `n` is its length in bytes, which can be more than one for
    // Unicode spaces. The `else` belongs to the inner `if` and ends only this inner loop.
    while (i < text.size())
      if (const std::size_t n = notation::space_prefix(text.substr(i)))
        i += n;
      else
        break;
    const std::size_t start = i;
    while (i < text.size() && notation::space_prefix(text.substr(i)) == 0) ++i;
    // After trailing white space `start` is already at the end of the text, so no empty piece is
    // stored.
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  if (pieces.empty()) return std::nullopt;
  std::vector<double> v;
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    const auto d = notation::read_f64(pieces[k]);
    if (!d || !std::isfinite(*d)) return std::nullopt;
    v.push_back(*d);
  }
  const std::string_view name = pieces[0];
  const std::size_t n = v.size();
  static constexpr double LIMIT = 1000000.0;
  // Clamps before the cast, because converting a double outside the integer's range is undefined.
  // The fraction is cut off: 10.9 gives 10, -5 gives 0 and 2000000 gives 1000000.
  const auto size = [&](double x) { return static_cast<std::uint64_t>(std::clamp(x, 0.0, LIMIT)); };
  // Any number other than 0 counts as set, so "rotate 2" reads like "rotate 1".
  if (name == "rotate" && n == 1) return GeomOp{Rotate{v[0] != 0.0}};
  if (name == "flip" && n == 1) return GeomOp{Flip{v[0] != 0.0}};
  if (name == "crop" && n == 4) return GeomOp{Crop{size(v[0]), size(v[1]), size(v[2]), size(v[3])}};
  if (name == "cropto" && n == 5) {
    // Sides stay between 1 and the limit, so a crop frame cannot have an empty or negative side.
    // The centre and the angle are taken without such bounds.
    const auto side = [](double x) {
      return std::clamp(static_cast<float>(x), 1.0f, static_cast<float>(LIMIT));
    };
    return GeomOp{CropTo{{static_cast<float>(v[0]), static_cast<float>(v[1])},
                         side(v[2]),
                         side(v[3]),
                         static_cast<float>(v[4])}};
  }
  if (name == "shift" && n == 2) {
    // Offsets may be negative and are cut towards zero: -3.7 becomes -3.
    const auto off = [](double x) {
      return static_cast<std::int64_t>(std::clamp(x, -LIMIT, LIMIT));
    };
    return GeomOp{Shift{off(v[0]), off(v[1])}};
  }
  if (name == "warp" && n == 9) {
    Warp w;
    // The count of nine was checked above, so the copy exactly fills the matrix.
    std::copy(v.begin(), v.end(), w.matrix.begin());
    return GeomOp{w};
  }
  if (name == "scale" && n == 2)
    return GeomOp{
        // A target side is at least one pixel: "scale 0 50" gives 1 by 50.
        Scale{std::max<std::uint64_t>(size(v[0]), 1), std::max<std::uint64_t>(size(v[1]), 1)}};
  // Reached by an unknown name and also by a known name with the wrong count.
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Debug forms

namespace {

std::string f(float v) {
  return notation::decimal(v);
}

// Joins the text `one` makes of each item with commas inside square brackets; an empty list gives
// "[]". It nests, as the mixer bands and the strokes with their points show.
template <class T, class Fn>
std::string list(const T& items, Fn&& one) {
  std::string out = "[";
  bool first = true;
  for (const auto& x : items) {
    if (!first) out += ", ";
    first = false;
    out += one(x);
  }
  return out + "]";
}

std::string point(const rawmask::Point& p) {
  return fmt::format("({}, {})", f(p[0]), f(p[1]));
}

// Doubled braces in the format strings are fmt's way to print a single brace.
std::string debug_shape(const rawmask::Shape& s) {
  return std::visit(
      Overload{
          [](const rawmask::Linear& l) {
            return fmt::format("Linear {{a: {}, b: {}}}", point(l.a), point(l.b));
          },
          [](const rawmask::Radial& r) {
            return fmt::format("Radial {{center: {}, radii: {}, angle: {}, feather: {}}}",
                               point(r.center), point(r.radii), f(r.angle), f(r.feather));
          },
          [](const rawmask::Brush& b) {
            return fmt::format("Brush {{strokes: {}}}", list(b.strokes(), [](const auto& s) {
                                 return fmt::format(
                                     "Stroke {{points: {}, r: {}, feather: {}, flow: {}, "
                                     "density: {}, erase: {}, auto: {}}}",
                                     list(s.points, point), f(s.r), f(s.feather), f(s.flow),
                                     f(s.density), s.erase, s.auto_);
                               }));
          },
      },
      s);
}

std::string debug_mask(const rawmask::Mask& m) {
  static constexpr std::array<std::string_view, 3> MODES = {"Add", "Subtract", "Intersect"};
  return fmt::format(
      "Mask {{name: \"{}\", on: {}, amount: {}, parts: {}, local: {}}}", m.name, m.on, f(m.amount),
      list(m.parts,
           [](const rawmask::Part& p) {
             // The remainder keeps the index inside the three names even for a value outside the
             // enum; 5 would print as "Intersect".
             return fmt::format("Part {{shape: {}, mode: {}, invert: {}}}", debug_shape(p.shape),
                                MODES[static_cast<std::size_t>(p.mode) % 3], p.invert);
           }),
      list(m.local, f));
}

std::string debug_fringe(const Fringe& x) {
  return fmt::format("Fringe {{amount: {}, hue: {}, range: {}}}", f(x.amount), f(x.hue),
                     f(x.range));
}

// Enums appear as their numbers, and optional values as "Some(...)" or "None", so an unset grade
// can be told from a grade of 0.
std::string debug_bw(const bw::Bw& b) {
  return fmt::format(
      "Bw {{kind: {}, emulsion: {}, filter: {}, filter_strength: {}, mix: {}, points: {}, "
      "reach: {}, skin: {}, grade: {}, split: {}, zones: {}, toner: {}, toning: {}, "
      "toning_reach: {}, paper_tone: {}}}",
      static_cast<int>(b.kind), static_cast<int>(b.emulsion), static_cast<int>(b.filter),
      f(b.filter_strength), list(b.mix, f), list(b.points, point), f(b.reach), f(b.skin),
      b.grade ? "Some(" + f(*b.grade) + ")" : "None",
      b.split ? fmt::format("Some(({}, {}))", f(b.split->first), f(b.split->second)) : "None",
      list(b.zones, f), b.toner ? fmt::format("Some({})", static_cast<int>(*b.toner)) : "None",
      f(b.toning), f(b.toning_reach), f(b.paper_tone));
}

}  // namespace

// One `debug_value` overload exists for each type that a member of `Develop` has. A member of a
// new type needs its own overload here.
std::string debug_value(float v) {
  return f(v);
}
std::string debug_value(bool v) {
  return fmt::format("{}", v);
}
std::string debug_value(std::uint8_t v) {
  return fmt::format("{}", v);
}
std::string debug_value(std::uint64_t v) {
  return fmt::format("{}", v);
}
// These are the enumerators' names, not the saved words of `look_name`: the last is "Monochrome"
// here and "mono" there. A value outside the enum wraps round, so 7 prints "Standard".
std::string debug_value(Look v) {
  static constexpr std::array<std::string_view, LOOK_COUNT> LOOKS = {
      "Neutral", "Standard", "Vivid", "Portrait", "Landscape", "Monochrome"};
  return std::string(LOOKS[static_cast<std::size_t>(v) % LOOK_COUNT]);
}
std::string debug_value(const Defringe& v) {
  return fmt::format("Defringe {{purple: {}, green: {}, reach: {}, view: {}}}",
                     debug_fringe(v.purple), debug_fringe(v.green), f(v.reach), v.view);
}
std::string debug_value(const std::array<std::array<float, 3>, 8>& v) {
  return list(v, [](const auto& b) { return list(b, f); });
}
std::string debug_value(const Masks& v) {
  return list(v.list(), debug_mask);
}
std::string debug_value(const std::optional<bw::Bw>& v) {
  return v ? "Some(" + debug_bw(*v) + ")" : "None";
}

// The opening brace is the last character only before the first field, and that is how the comma
// is left out there.
std::string debug_text(const Develop& d) {
  std::string out = "Develop {";
  for (const Field& x : FIELDS) {
    if (out.back() != '{') out += ", ";
    out += x.name;
    out += ": ";
    out += x.show(d);
  }
  return out + "}";
}

std::string debug_text(const GeomOp& op) {
  return std::visit(
      Overload{
          [](const Rotate& r) { return fmt::format("Rotate({})", r.clockwise); },
          [](const Flip& x) { return fmt::format("Flip({})", x.horizontal); },
          [](const Crop& c) {
            return fmt::format("Crop({}, {}, {}, {})", c.x, c.y, c.width, c.height);
          },
          [](const CropTo& c) {
            return fmt::format("CropTo({}, {}, {}, {}, {})", f(c.center[0]), f(c.center[1]),
                               f(c.width), f(c.height), f(c.angle));
          },
          [](const Shift& s) { return fmt::format("Shift({}, {})", s.dx, s.dy); },
          [](const Warp& w) {
            // Does not use `f`, which takes a float and would round the matrix values.
            return "Warp(" + list(w.matrix, [](double v) { return notation::decimal(v); }) + ")";
          },
          [](const Scale& s) { return fmt::format("Scale({}, {})", s.width, s.height); },
      },
      static_cast<const GeomOp::variant&>(op));
}

// The foreign lines are not part of this form, so two documents that differ only in those print
// the same text.
std::string debug_text(const DevelopDocument& doc) {
  return fmt::format(
      "DevelopDocument {{fingerprint: \"{}\", geometry: {}, label: \"{}\", develop: {}, size: ({}, "
      "{}), rating: {}, has_develop: {}}}",
      doc.fingerprint, list(doc.geometry, [](const GeomOp& g) { return debug_text(g); }), doc.label,
      debug_text(doc.develop), doc.size.first, doc.size.second, doc.rating, doc.has_develop);
}

}  // namespace develop
