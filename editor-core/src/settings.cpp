/*
 * Writes the settings record to text, reads it back and compares two records bit by bit, all
 * driven by one table of keys or members per type. Loading parses the text into a tree, binds the
 * tree to a default record and then brings the tool values into range; saving runs the writer and
 * hands the text to the store. A text that cannot be read travels from loading to the next save,
 * where it is put aside before its place is overwritten. The rest is small rule functions over
 * parts of the record, such as brush memory, recent files, scanner gains, crop frames and
 * gradients. Apart from the existence cache, which locks its own state, they work on the arguments
 * they are given.
 */
#include "settings.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <concepts>
#include <cstdlib>
#include <limits>
#include <span>
#include <type_traits>

#include "asserts.hpp"
#include "notation.hpp"
#include "store.hpp"

namespace settings {

namespace {

using notation::Value;
using std::string_view_literals::operator""sv;

// ---- Field tables: one per record, in declaration order, which is also the written order. ----
// The writer, the reader and the bitwise comparison all walk these tables.

template <class T, class U>
concept Is = std::same_as<std::remove_const_t<T>, U>;

// The visitor gets each key with a reference to its member. S is deduced as const or not, so one
// table serves both writing and reading. The keys are the stored format: after a rename, old texts
// would still load, but the value under the old key would be skipped as unknown.
template <Is<Settings> S, class F>
void fields(S& s, F&& f) {
  f("lang", s.lang);
  f("brush", s.brush);
  f("brushes", s.brushes);
  f("brush_tool", s.brush_tool);
  f("marquee_ellipse", s.marquee_ellipse);
  f("clone_all_layers", s.clone_all_layers);
  f("crop_ratio", s.crop_ratio);
  f("size", s.size);
  f("liquify_mode", s.liquify_mode);
  f("liquify_size", s.liquify_size);
  f("liquify_pressure", s.liquify_pressure);
  f("mixer_wet", s.mixer_wet);
  f("mixer_load", s.mixer_load);
  f("mixer_mix", s.mixer_mix);
  f("mixer_clean", s.mixer_clean);
  f("mixer_all_layers", s.mixer_all_layers);
  f("tone_range", s.tone_range);
  f("tone_exposure", s.tone_exposure);
  f("tone_protect", s.tone_protect);
  f("sel_mode", s.sel_mode);
  f("mag_width", s.mag_width);
  f("mag_contrast", s.mag_contrast);
  f("mag_frequency", s.mag_frequency);
  f("bucket_tolerance", s.bucket_tolerance);
  f("bucket_opacity", s.bucket_opacity);
  f("bucket_anti_alias", s.bucket_anti_alias);
  f("bucket_contiguous", s.bucket_contiguous);
  f("bucket_all_layers", s.bucket_all_layers);
  f("patch_destination", s.patch_destination);
  f("refine", s.refine);
  f("content_fill", s.content_fill);
  f("feather", s.feather);
  f("psd_16bit", s.psd_16bit);
  // The key and the member differ because export is a C++ keyword.
  f("export", s.export_);
  f("history_gb", s.history_gb);
  f("autosave_minutes", s.autosave_minutes);
  f("recent", s.recent);
  f("library_cell", s.library_cell);
  f("library_sort", s.library_sort);
  f("layers_folded", s.layers_folded);
  f("rulers", s.rulers);
  f("guides_hidden", s.guides_hidden);
  f("ruler_unit", s.ruler_unit);
  f("layers_h", s.layers_h);
  f("side_hidden", s.side_hidden);
  f("scanners", s.scanners);
  f("gradient", s.gradient);
  f("check_updates", s.check_updates);
}

template <Is<imagesize::Prefs> S, class F>
void fields(S& s, F&& f) {
  f("unit", s.unit);
  f("canvas_unit", s.canvas_unit);
  f("fill", s.fill);
  f("relative", s.relative);
}

template <Is<refine::Prefs> S, class F>
void fields(S& s, F&& f) {
  f("view", s.view);
  f("radius", s.radius);
  f("smart", s.smart);
  f("smooth", s.smooth);
  f("feather", s.feather);
  f("contrast", s.contrast);
  f("shift", s.shift);
  f("decontaminate", s.decontaminate);
  f("amount", s.amount);
  f("output", s.output);
  f("all_layers", s.all_layers);
}

template <Is<contentfill::Prefs> S, class F>
void fields(S& s, F&& f) {
  f("all_layers", s.all_layers);
  f("new_layer", s.new_layer);
}

template <Is<featherui::Prefs> S, class F>
void fields(S& s, F&& f) {
  f("side", s.side);
  f("width", s.width);
}

template <Is<export_::Prefs> S, class F>
void fields(S& s, F&& f) {
  f("kind", s.kind);
  f("quality", s.quality);
  f("sixteen_bit", s.sixteen_bit);
  f("matte", s.matte);
  f("to_srgb", s.to_srgb);
  f("keep_cmyk", s.keep_cmyk);
}

template <Is<ScannerCal> S, class F>
void fields(S& s, F&& f) {
  f("device", s.device);
  f("log_sum", s.log_sum);
  f("frames", s.frames);
}

template <Is<gradtool::Preset> S, class F>
void fields(S& s, F&& f) {
  f("name", s.name);
  f("colors", s.colors);
  f("alphas", s.alphas);
}

template <Is<gradtool::Prefs> S, class F>
void fields(S& s, F&& f) {
  f("shape", s.shape);
  f("source", s.source);
  f("colors", s.colors);
  f("alphas", s.alphas);
  f("interp", s.interp);
  f("mode", s.mode);
  f("opacity", s.opacity);
  f("reverse", s.reverse);
  f("dither", s.dither);
  f("transparency", s.transparency);
  f("presets", s.presets);
}

// The name a record may carry before "(" in a stored text.
template <class R>
constexpr std::string_view record_name() {
  // The Prefs types share one name here, so a name in the text cannot tell them apart; the field
  // that holds the record does.
  if constexpr (std::same_as<R, Settings>)
    return "Settings";
  else if constexpr (std::same_as<R, ScannerCal>)
    return "ScannerCal";
  else if constexpr (std::same_as<R, gradtool::Preset>)
    return "Preset";
  else
    return "Prefs";
}

// True for a type that has a field table, const or not. Writer, reader and comparison use it to
// choose or to check the record branch.
template <class R>
concept Record = requires(R& r) {
  fields(r, [](std::string_view, auto&) {});
};

// Fixed groups written as tuples, with their values in order.
template <Is<Brush> S, class F>
void items(S& s, F&& f) {
  // Tuples carry no keys, so the position alone says which value is which. Reordering members
  // would swap values in stored texts, and adding one would make the reader refuse old texts for
  // their length.
  f(s.size), f(s.hardness), f(s.flow);
}
template <Is<BrushEntry> S, class F>
void items(S& s, F&& f) {
  f(s.tool), f(s.brush);
}
template <Is<ColorStop> S, class F>
void items(S& s, F&& f) {
  f(s.position), f(s.r), f(s.g), f(s.b), f(s.midpoint);
}
template <Is<AlphaStop> S, class F>
void items(S& s, F&& f) {
  f(s.position), f(s.opacity), f(s.midpoint);
}
// Three floats are written as a tuple such as (1,2,3) and not as a list, so the reader insists on
// exactly three.
template <class S, class F>
requires Is<S, std::array<float, 3>>
void items(S& s, F&& f) {
  for (auto& x : s) f(x);
}

// Tested before Record in the dispatch chains; a type with an items overload is written by
// position.
template <class T>
concept Tuple = requires(T& t) {
  items(t, [](auto&) {});
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Variant names of the enums, in value order.
std::span<const std::string_view> variants(Lang) {
  // The argument only selects the overload. A name's index must equal its enum value, because the
  // writer indexes the table with the value and the reader casts the index back.
  static constexpr std::string_view n[] = {"Es", "En"};
  return n;
}
std::span<const std::string_view> variants(SelMode) {
  static constexpr std::string_view n[] = {"New", "Add", "Subtract", "Intersect"};
  return n;
}
std::span<const std::string_view> variants(imagesize::Unit) {
  static constexpr std::string_view n[] = {"Px", "Percent", "Cm", "In"};
  return n;
}
std::span<const std::string_view> variants(imagesize::Fill) {
  static constexpr std::string_view n[] = {"Transparent", "White", "Black", "Main", "Secondary"};
  return n;
}
std::span<const std::string_view> variants(refine::View) {
  static constexpr std::string_view n[] = {"Overlay", "OnBlack", "OnWhite", "Mask"};
  return n;
}
std::span<const std::string_view> variants(refine::Output) {
  static constexpr std::string_view n[] = {"Selection", "LayerMask", "NewLayerWithMask"};
  return n;
}
std::span<const std::string_view> variants(featherui::Side) {
  static constexpr std::string_view n[] = {"Outside", "Center", "Inside"};
  return n;
}
std::span<const std::string_view> variants(export_::Kind) {
  static constexpr std::string_view n[] = {"Jpeg", "Png", "Tiff", "WebP", "Psd", "Dng"};
  return n;
}
std::span<const std::string_view> variants(rulers::Unit) {
  static constexpr std::string_view n[] = {"Px", "Cm", "In"};
  return n;
}
std::span<const std::string_view> variants(gradtool::Source) {
  static constexpr std::string_view n[] = {"Swatches", "SwatchToClear", "Custom"};
  return n;
}

// ---- Writer ----

constexpr int WRITE_MAX_DEPTH = 128;

// Appends to one growing string. After a failure the string holds a partial text, so it may be
// used only when value returned true.
struct Writer {
  std::string out;
  std::optional<std::string> error;

  // Keeps the first message, which is the one nearest the cause, and returns false so that a
  // caller can fail and return in one statement.
  bool fail(std::string message) {
    if (!error) error = std::move(message);
    return false;
  }

  // Picks the form from the static type and recurses with depth one higher for each nested value.
  // The record itself is depth 1, and a stop's number inside a saved gradient is depth 7, by way
  // of gradient, presets, preset, colors and stop.
  template <class T>
  bool value(const T& v, int depth) {
    if (depth > WRITE_MAX_DEPTH) return fail("values nested too deeply");
    if constexpr (std::same_as<T, bool>) {
      out += v ? "true" : "false";
    } else if constexpr (std::same_as<T, float>) {
      notation::write_f32(out, v);
    } else if constexpr (std::same_as<T, std::uint8_t> || std::same_as<T, std::uint32_t> ||
                         std::same_as<T, std::uint64_t>) {
      notation::write_unsigned(out, v);
    } else if constexpr (std::is_enum_v<T>) {
      const auto names = variants(v);
      // The conversion to an unsigned type turns a negative value into a huge one, so the single
      // bound check below covers both ends.
      const auto i = static_cast<std::size_t>(v);
      if (i >= names.size()) return fail("an enum value without a name");
      out += names[i];
    } else if constexpr (std::same_as<T, std::string>) {
      if (!notation::write_string(out, v)) return fail("text contains invalid UTF-8 characters");
    } else if constexpr (std::same_as<T, std::filesystem::path>) {
      // The native bytes are written unchanged, so a file name in another encoding fails the whole
      // write instead of being altered.
      if (!notation::write_string(out, v.native()))
        return fail("path contains invalid UTF-8 characters");
    } else if constexpr (std::same_as<T, CropRatio>) {
      switch (v.kind) {
        case CropRatio::Kind::Free:
          out += "Free";
          break;
        case CropRatio::Kind::Original:
          out += "Original";
          break;
        case CropRatio::Kind::Fixed:
          // The ratio 4 to 5 comes out as Fixed(4,5), which the reader meets again as a named
          // tuple.
          out += "Fixed(";
          notation::write_unsigned(out, v.w);
          out += ',';
          notation::write_unsigned(out, v.h);
          out += ')';
          break;
      }
    } else if constexpr (IsVector<T>::value) {
      out += '[';
      for (std::size_t i = 0; i < v.size(); ++i) {
        // The comma goes before every element but the first, so an empty list gives [] and no
        // comma trails.
        if (i) out += ',';
        if (!value(v[i], depth + 1)) return false;
      }
      out += ']';
    } else if constexpr (Tuple<const T>) {
      out += '(';
      bool first = true, ok = true;
      items(v, [&](const auto& x) {
        // The walk over the members cannot be broken off, so after a failure the remaining visits
        // do nothing.
        if (!ok) return;
        if (!first) out += ',';
        first = false;
        ok = value(x, depth + 1);
      });
      if (!ok) return false;
      out += ')';
    } else {
      // A member type with no written form stops the build here instead of being left out of the
      // text.
      static_assert(Record<const T>);
      out += '(';
      bool first = true, ok = true;
      fields(v, [&](std::string_view name, const auto& x) {
        if (!ok) return;
        if (!first) out += ',';
        first = false;
        out += name;
        out += ':';
        ok = value(x, depth + 1);
      });
      if (!ok) return false;
      out += ')';
    }
    return true;
  }
};

// ---- Reader: binds a parsed value tree to a record, refusing any mismatch. ----

struct Reader {
  // Empty as long as nothing has failed.
  std::string error;

  bool fail(std::string message) {
    // The first message wins, so a later failure cannot hide the cause.
    if (error.empty()) error = std::move(message);
    return false;
  }

  // Leaves out untouched on failure.
  bool unsigned_value(const Value& v, std::uint64_t max, std::uint64_t& out) {
    const auto n = notation::to_unsigned(v, max);
    if (!n) return fail(n.error().message);
    out = *n;
    return true;
  }

  // Binds one parsed value to a member according to the member's type. A failure inside a tuple or
  // record can leave out partly filled, so a caller must drop the target when this returns false.
  template <class T>
  bool value(const Value& v, T& out) {
    using K = Value::Kind;
    if constexpr (std::same_as<T, bool>) {
      if (v.kind != K::Bool) return fail("true or false expected");
      out = v.boolean;
    } else if constexpr (std::same_as<T, float>) {
      const auto f = notation::to_f32(v);
      if (!f) return fail(f.error().message);
      out = *f;
    } else if constexpr (std::same_as<T, std::uint8_t> || std::same_as<T, std::uint32_t> ||
                         std::same_as<T, std::uint64_t>) {
      std::uint64_t n = 0;
      // The limit is the maximum of the target type, 255 for a byte, so the cast below has nothing
      // to cut off.
      if (!unsigned_value(v, std::numeric_limits<T>::max(), n)) return false;
      out = static_cast<T>(n);
    } else if constexpr (std::is_enum_v<T>) {
      if (v.kind != K::Word) return fail("a variant name expected");
      const auto names = variants(T{});
      const auto it = std::find(names.begin(), names.end(), v.text);
      if (it == names.end()) return fail("unknown variant " + v.text);
      // The position of the name is the enum value: Add stands at index 1 of the selection modes
      // and gives value 1.
      out = static_cast<T>(it - names.begin());
    } else if constexpr (std::same_as<T, std::string>) {
      if (v.kind != K::String) return fail("a string expected");
      out = v.text;
    } else if constexpr (std::same_as<T, std::filesystem::path>) {
      if (v.kind != K::String) return fail("a path string expected");
      out = std::filesystem::path(v.text);
    } else if constexpr (std::same_as<T, CropRatio>) {
      if (v.kind == K::Word && v.text == "Free") {
        out = CropRatio{};
      } else if (v.kind == K::Word && v.text == "Original") {
        // Both numbers are zero, as in the entry of crop_choices, so a ratio read from text
        // compares equal to that entry.
        out = CropRatio{CropRatio::Kind::Original, 0, 0};
      } else if (v.kind == K::Tuple && v.named && v.text == "Fixed") {
        if (v.items.size() != 2) return fail("Fixed takes two numbers");
        std::uint64_t w = 0, h = 0;
        const auto max = std::numeric_limits<std::uint32_t>::max();
        if (!unsigned_value(v.items[0], max, w) || !unsigned_value(v.items[1], max, h))
          return false;
        out = CropRatio::fixed(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
      } else {
        return fail("Free, Original or Fixed(w,h) expected");
      }
    } else if constexpr (IsVector<T>::value) {
      if (v.kind != K::List) return fail("a list expected");
      // The list is built aside and moved in at the end, so a bad element leaves the old list in
      // place. A list that is present replaces the default one and is not appended to it. Record
      // elements start from their own member defaults.
      T list;
      list.reserve(v.items.size());
      for (const auto& item : v.items) {
        typename T::value_type element{};
        if (!value(item, element)) return false;
        list.push_back(std::move(element));
      }
      out = std::move(list);
    } else if constexpr (Tuple<T>) {
      // A named tuple such as Fixed(4,5) is not accepted where a plain one belongs.
      if (v.kind != K::Tuple || v.named) return fail("a tuple expected");
      std::size_t count = 0;
      // Visits the members only to count them. The count must match before the next walk, which
      // indexes the parsed items without a check of its own.
      items(out, [&](auto&) { ++count; });
      if (v.items.size() != count) return fail("a tuple of the wrong length");
      std::size_t i = 0;
      bool ok = true;
      // The short circuit stops both reading and counting after the first failure.
      items(out, [&](auto& x) { ok = ok && value(v.items[i++], x); });
      if (!ok) return false;
    } else {
      static_assert(Record<T>);
      return record(v, out);
    }
    return true;
  }

  // Fields in any order; unknown ones skipped (the parser has checked them); missing ones keep
  // the defaults `out` holds. Twice-named fields never get here: the parser refuses them.
  template <class R>
  bool record(const Value& v, R& out) {
    if (v.kind != Value::Kind::Record) return fail("a record expected");
    // The name is optional, but one that is present must match.
    if (v.named && v.text != record_name<R>()) return fail("wrong record name " + v.text);
    std::size_t known = 0;
    for (std::size_t i = 0; i < v.keys.size(); ++i) {
      bool found = false, ok = true;
      fields(out, [&](std::string_view name, auto& x) {
        // Keys are compared one by one with the table, so the cost is fields times keys, which is
        // small for records of this size.
        if (found || name != v.keys[i]) return;
        found = true;
        ok = value(v.items[i], x);
      });
      if (!ok) return false;
      if (found) ++known;
    }
    // A saved gradient has no defaults: every field must be there.
    if constexpr (std::same_as<R, gradtool::Preset>) {
      // The 3 is the size of the Preset table and has to grow with it. Counting is enough because
      // no key can occur twice.
      if (known != 3) return fail("a preset needs name, colors and alphas");
    }
    return true;
  }
};

// ---- Bitwise comparison ----

template <class T>
bool same(const T& a, const T& b) {
  if constexpr (std::same_as<T, float>) {
    // The text keeps a NaN's sign, not its payload.
    if (std::isnan(a) || std::isnan(b))
      return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    // Comparing bits keeps 0.0 and -0.0 apart, which the == operator would call equal.
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else if constexpr (IsVector<T>::value) {
    // Must come before the loop, which indexes b up to the size of a.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (Tuple<const T>) {
    // Walk both in step: collect b's members, then compare against a's.
    bool ok = true;
    // Holds the addresses of b's members without their types. The type comes back by position:
    // both walks use the same table, so entry i of b has the type of the member being visited in
    // a.
    std::vector<const void*> bs;
    items(b, [&](const auto& x) { bs.push_back(&x); });
    std::size_t i = 0;
    items(a, [&](const auto& x) {
      using X = std::remove_cvref_t<decltype(x)>;
      // The cast is valid only while the visitor receives references to the members themselves,
      // never to temporaries.
      ok = ok && same(x, *static_cast<const X*>(bs[i++]));
    });
    return ok;
  } else if constexpr (Record<const T>) {
    // Same pairing by position as for tuples; the keys play no part.
    std::vector<const void*> bs;
    fields(b, [&](std::string_view, const auto& x) { bs.push_back(&x); });
    std::size_t i = 0;
    bool ok = true;
    fields(a, [&](std::string_view, const auto& x) {
      using X = std::remove_cvref_t<decltype(x)>;
      ok = ok && same(x, *static_cast<const X*>(bs[i++]));
    });
    return ok;
  } else {
    // Reached by integers, bools, enums, strings, paths and crop ratios.
    return a == b;
  }
}

}  // namespace

// ---- The record ----

Settings Settings::defaults() {
  // Everything but the language comes from the member initializers.
  Settings s;
  s.lang = text::system_language();
  return s;
}

// Works in two stages: parse checks the syntax, then the reader checks names and types. Any
// mismatch refuses the whole text, so a caller gets either a complete record or an error. Ranges
// are not checked here; load does that afterwards.
std::expected<Settings, Settings::ReadError> Settings::deserialize(std::string_view text) {
  const auto tree = notation::parse(text);
  if (!tree) return std::unexpected(ReadError{tree.error().message});
  // Starts from the member defaults, which is what fields absent from the text keep.
  Settings s;
  Reader r;
  if (!r.record(*tree, s)) return std::unexpected(ReadError{r.error});
  // The language of a text without one is looked up now, as for a new record.
  if (std::find(tree->keys.begin(), tree->keys.end(), "lang") == tree->keys.end())
    s.lang = text::system_language();
  return s;
}

std::expected<std::string, Settings::WriteError> Settings::serialize() const {
  Writer w;
  // Reading the error is valid because every path on which value returns false has gone through
  // fail.
  if (!w.value(*this, 1)) return std::unexpected(WriteError{*w.error});
  // The move is needed: out is a member of a local object, so a plain return would copy the
  // string.
  return std::move(w.out);
}

bool same_bits(const Settings& a, const Settings& b) {
  return same(a, b);
}

// ---- Store ----

float& tool_value(Settings& s, ToolField f) {
  // Returns a reference into the record, so callers can read and assign through it. It lives only
  // as long as the record does.
  switch (f) {
    case ToolField::BrushSize:
      return s.brush.size;
    case ToolField::BrushHardness:
      return s.brush.hardness;
    case ToolField::BrushFlow:
      return s.brush.flow;
    case ToolField::LiquifySize:
      return s.liquify_size;
    case ToolField::LiquifyPressure:
      return s.liquify_pressure;
    case ToolField::MixerWet:
      return s.mixer_wet;
    case ToolField::MixerLoad:
      return s.mixer_load;
    case ToolField::MixerMix:
      return s.mixer_mix;
    case ToolField::ToneExposure:
      return s.tone_exposure;
    case ToolField::MagWidth:
      return s.mag_width;
    case ToolField::MagContrast:
      return s.mag_contrast;
    case ToolField::MagFrequency:
      return s.mag_frequency;
    case ToolField::BucketTolerance:
      return s.bucket_tolerance;
    case ToolField::BucketOpacity:
      return s.bucket_opacity;
    case ToolField::GradientOpacity:
      return s.gradient.opacity;
    // Count only marks the end of the list. It has a case of its own so that the switch names each
    // value without a default.
    case ToolField::Count:
      break;
  }
  EDITOR_ASSERT(false, "ToolField::Count names no field");
  return s.brush.size;
}

// Runs after each successful read, since the text may hold any number that fits the type.
void bring_tool_values_into_range(Settings& s) {
  for (const ToolLimit& l : TOOL_LIMITS) {
    float& v = tool_value(s, l.field);
    v = within(l.field, v);
  }
  // The remembered brushes need the same limits as the live one, because remember_brush_tool
  // copies them into it without a check.
  for (BrushEntry& e : s.brushes) {
    e.brush.size = within(ToolField::BrushSize, e.brush.size);
    e.brush.hardness = within(ToolField::BrushHardness, e.brush.hardness);
    e.brush.flow = within(ToolField::BrushFlow, e.brush.flow);
  }
  // Unsigned, so only the upper end needs a limit: a stored 9 becomes 5.
  s.liquify_mode = std::min<std::uint64_t>(s.liquify_mode, 5);
  // The matte is mixed into every exported pixel, by its alpha: NaN would survive the mix's
  // clamp even where alpha is 1 and pack as 0. Unreadable reads as the default white.
  for (float& m : s.export_.matte) m = std::isnan(m) ? 1.0f : std::clamp(m, 0.0f, 1.0f);
  // The quality slider's own range: the encoders clamp too, but the dialog shows what is stored.
  s.export_.quality = export_::quality_from_slider(s.export_.quality);
}

// Gives defaults when there is no store, no text or no readable text. Only in the last case is the
// second member filled, and the caller has to keep it and pass it to save.
Loaded load(const store::Store* st, const std::function<void(std::string_view)>& log) {
  if (st == nullptr) return {Settings::defaults(), std::nullopt};
  auto text = st->get(STORE_KEY);
  if (!text) return {Settings::defaults(), std::nullopt};
  auto read = Settings::deserialize(*text);
  if (read) {
    bring_tool_values_into_range(*read);
    return {std::move(*read), std::nullopt};
  }
  if (log) log(UNREADABLE_LOG);
  // The text itself is handed over, so that the next save can keep it under another key.
  return {Settings::defaults(), std::move(*text)};
}

void save(store::Store& st, const Settings& s, std::optional<std::string>& unread) {
  if (unread) {
    // Comes before the write to the main key, which replaces the unreadable text. The reset makes
    // this happen once; later saves would otherwise store a moved-from string over it.
    st.set(UNREAD_KEY, std::move(*unread));
    unread.reset();
  }
  // A record that cannot be written leaves the stored text as it was.
  if (auto text = s.serialize()) st.set(STORE_KEY, std::move(*text));
}

// ---- Brush memory ----

bool is_brush_tool(std::string_view tool) {
  // Names are matched exactly, including case.
  static constexpr std::string_view BRUSH_TOOLS[] = {"QuickSelect", "MagicWand", "Brush", "Mixer",
                                                     "Eraser",      "Dodge",     "Burn",  "Heal",
                                                     "Remove",      "Clone"};
  return std::find(std::begin(BRUSH_TOOLS), std::end(BRUSH_TOOLS), tool) != std::end(BRUSH_TOOLS);
}

// Puts the live brush away under the old tool and takes out the new tool's one. Going from Brush
// to Eraser stores the current values under Brush and loads those last used with Eraser.
void remember_brush_tool(Settings& s, std::string_view new_tool) {
  // Choosing a tool outside the list changes nothing, so the live brush still belongs to the last
  // brush tool when the user comes back to one.
  if (!is_brush_tool(new_tool) || new_tool == s.brush_tool) return;
  const auto named = [&](std::string_view name) {
    return std::find_if(s.brushes.begin(), s.brushes.end(),
                        [&](const BrushEntry& e) { return e.tool == name; });
  };
  if (const auto old = named(s.brush_tool); old != s.brushes.end())
    old->brush = s.brush;
  else
    s.brushes.push_back(BrushEntry{s.brush_tool, s.brush});
  s.brush_tool = std::string(new_tool);
  // Searched anew because the push_back above may have moved the entries and made earlier
  // iterators invalid.
  const auto loaded = named(new_tool);
  // A tool that has no entry yet starts with the default brush.
  s.brush = loaded != s.brushes.end() ? loaded->brush : Brush{};
}

// ---- Recent files ----

namespace {

// The components that make two paths equal: repeated and trailing separators and inner "."
// components do not count.
std::vector<std::string_view> path_parts(const std::string& p) {
  // The parts are views into p, so p must outlive them. For example, "/a//b/./c/" gives "/", "a",
  // "b" and "c".
  std::vector<std::string_view> parts;
  const std::string_view s = p;
  // The root is a part of its own, which keeps "/a" different from "a".
  if (!s.empty() && s[0] == '/') parts.push_back("/");
  std::size_t i = 0;
  while (i < s.size()) {
    // When no separator is left, find returns npos and the minimum turns it into the end of the
    // string.
    const auto next = std::min(s.find('/', i), s.size());
    const auto part = s.substr(i, next - i);
    // A "." is kept only as the very first part, so "./a" and "a" count as different paths.
    if (!part.empty() && !(part == "." && !parts.empty())) parts.push_back(part);
    i = next + 1;
  }
  return parts;
}

}  // namespace

// Compares text only: links are not followed and ".." is not resolved. add_recent resolves its new
// path first for that reason.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_parts(a.native()) == path_parts(b.native());
}

// Keeps the list newest first, without duplicates and no longer than RECENT_MAX. Returns false,
// with the list unchanged, when the path cannot be stored.
bool add_recent(std::vector<std::filesystem::path>& recent, const std::filesystem::path& p) {
  std::error_code ec;
  // Resolves links and relative parts, which works only for an existing file. On an error the path
  // is kept as it was given.
  auto canonical = std::filesystem::canonical(p, ec);
  if (ec) canonical = p;
  // The text form holds paths as UTF-8; one that is not would make every later save fail.
  if (!notation::valid_utf8(canonical.native())) return false;
  // Erasing before inserting moves a reopened file to the front instead of listing it twice.
  std::erase_if(recent, [&](const std::filesystem::path& e) { return same_path(e, canonical); });
  recent.insert(recent.begin(), std::move(canonical));
  // Cuts from the back, where the oldest entries are.
  if (recent.size() > RECENT_MAX) recent.resize(RECENT_MAX);
  return true;
}

// Gives the last component as valid UTF-8 for display, or an empty string when the path has no
// file name, as with "/" or "..".
std::string recent_label(const std::filesystem::path& p) {
  const auto parts = path_parts(p.native());
  if (parts.empty() || parts.back() == "/" || parts.back() == "." || parts.back() == "..")
    return {};
  const std::string_view name = parts.back();
  // Replace each byte that does not start a valid sequence with U+FFFD.
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    // Tries one to four bytes, four being the longest UTF-8 sequence, and takes the shortest valid
    // piece.
    std::size_t len = 1;
    while (len <= 4 && i + len <= name.size() && !notation::valid_utf8(name.substr(i, len))) ++len;
    if (len <= 4 && i + len <= name.size()) {
      out.append(name.substr(i, len));
      i += len;
    } else {
      // These three bytes are U+FFFD. Only one input byte is skipped, so the text after a bad byte
      // is kept: a, 0xFF, b becomes a, the replacement character, b.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

ExistenceCache::ExistenceCache()
    : probe_([](const std::filesystem::path& p) {
        // The overload with an error code does not throw for a path that cannot be queried. Since
        // status follows links, a link to a missing file counts as missing.
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::status(p, ec));
      }) {}

ExistenceCache::ExistenceCache(Probe probe) : probe_(std::move(probe)) {}

// Answers from the cache for about two seconds per path, and the caller supplies the clock. The
// lock is held during the probe as well, so two threads asking for the same path do not both go to
// the disk, but a slow probe makes the others wait.
bool ExistenceCache::exists(const std::filesystem::path& p, Clock::time_point now) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(p);
  if (it != entries_.end()) {
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(now - it->second.checked).count();
    // The age is cut to whole seconds: 1.9 s counts as 1 and reuses the answer, 2.0 s probes
    // again. A time before the last check also reuses it.
    if (now < it->second.checked || age < 2) return it->second.exists;
  }
  const bool e = probe_(p);
  entries_[p] = Entry{e, now};
  return e;
}

ExistenceCache& existence_cache() {
  // Shared by the whole process; the language makes the first construction of a local static
  // thread-safe.
  static ExistenceCache cache;
  return cache;
}

// ---- Scanner calibrations ----

const ScannerCal* saved_calibration(const std::vector<ScannerCal>& list, std::string_view key) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const ScannerCal& c) {
    // An entry without frames has nothing to average, and applied_gains divides by the count. The
    // returned pointer leads into the list and is invalid once the list changes.
    return c.device == key && c.frames != 0;
  });
  return it == list.end() ? nullptr : &*it;
}

// Adds one measured frame to a scanner's running average. Only the balance between channels is
// kept: gains 2, 4 and 1 have the geometric mean 2 and become 1, 2 and 0.5.
bool calibrate(std::vector<ScannerCal>& list, std::string_view key, std::array<double, 3> gains) {
  const double mean = std::cbrt(gains[0] * gains[1] * gains[2]);
  std::array<float, 3> logs{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double g = gains[c] / mean;
    const auto gf = static_cast<float>(g);
    // A zero gain makes the mean zero and the quotient infinite or NaN. The explicit finite test
    // is needed for NaN, for which both range comparisons are false. All channels are checked
    // before the list is touched, so a refused frame leaves no trace.
    if (!std::isfinite(g) || gf < GAIN_MIN || gf > GAIN_MAX) return false;
    logs[c] = static_cast<float>(std::log(g));
  }
  const auto it =
      std::find_if(list.begin(), list.end(), [&](const ScannerCal& c) { return c.device == key; });
  if (it == list.end()) {
    list.push_back(ScannerCal{std::string(key), logs, 1});
    return true;
  }
  // Sums of logarithms and a count are enough to form the geometric mean later, without keeping
  // the single frames.
  for (std::size_t c = 0; c < 3; ++c) it->log_sum[c] += logs[c];
  it->frames += 1;
  return true;
}

void forget(std::vector<ScannerCal>& list, std::string_view key) {
  std::erase_if(list, [&](const ScannerCal& c) { return c.device == key; });
}

// Undoes the logarithm of the average: a log sum of 0.2 over 2 frames gives exp(0.1), about 1.105.
std::array<double, 3> applied_gains(const std::vector<ScannerCal>& list, std::string_view key) {
  const ScannerCal* c = saved_calibration(list, key);
  // Gains of one change nothing, so an uncalibrated scanner needs no special case.
  if (c == nullptr) return {1.0, 1.0, 1.0};
  std::array<double, 3> g{};
  for (std::size_t i = 0; i < 3; ++i)
    g[i] = std::exp(static_cast<double>(c->log_sum[i]) / c->frames);
  return g;
}

// ---- Crop ratio and selection mode ----

std::optional<double> crop_ratio(const CropRatio& c, std::uint64_t doc_w, std::uint64_t doc_h) {
  switch (c.kind) {
    case CropRatio::Kind::Free:
      // No value means that the frame may take any shape.
      return std::nullopt;
    case CropRatio::Kind::Original:
      // The height is raised to at least 1, so an empty document does not divide by zero.
      return static_cast<double>(doc_w) / static_cast<double>(std::max<std::uint64_t>(doc_h, 1));
    case CropRatio::Kind::Fixed:
      return static_cast<double>(c.w) / static_cast<double>(std::max<std::uint32_t>(c.h, 1));
  }
  return std::nullopt;
}

// Gives nothing when turning the ratio would have no effect, as for 1:1 or a free crop; 4:5
// becomes 5:4.
std::optional<CropRatio> swapped(const CropRatio& c) {
  if (c.kind != CropRatio::Kind::Fixed || c.w == c.h) return std::nullopt;
  return CropRatio::fixed(c.h, c.w);
}

// The order matters: crop_choice_index returns positions in this array.
std::array<CropRatio, 8> crop_choices() {
  return {CropRatio{},
          CropRatio{CropRatio::Kind::Original, 0, 0},
          CropRatio::fixed(1, 1),
          CropRatio::fixed(4, 5),
          CropRatio::fixed(2, 3),
          CropRatio::fixed(3, 2),
          CropRatio::fixed(4, 3),
          CropRatio::fixed(16, 9)};
}

std::optional<std::size_t> crop_choice_index(const CropRatio& c) {
  const auto choices = crop_choices();
  const auto it = std::find(choices.begin(), choices.end(), c);
  // A fixed ratio that is not among the choices has no index.
  if (it == choices.end()) return std::nullopt;
  return static_cast<std::size_t>(it - choices.begin());
}

std::string fixed_ratio_label(const CropRatio& c) {
  std::string out;
  notation::write_unsigned(out, c.w);
  out += " : ";
  notation::write_unsigned(out, c.h);
  return out;
}

// Limits the frame to the document, then shrinks one side to reach ratio r, so no side grows past
// its limit. A 400 by 200 frame with r = 1 in a large document becomes 200 by 200. The ratio must
// be positive, as it is also a divisor.
Size refit_crop(Size frame, std::uint64_t doc_w, std::uint64_t doc_h, double r) {
  frame.w = std::max(std::min(frame.w, static_cast<double>(doc_w)), 1.0);
  frame.h = std::max(std::min(frame.h, static_cast<double>(doc_h)), 1.0);
  if (frame.w / frame.h > r)
    frame.w = frame.h * r;
  else
    frame.h = frame.w / r;
  return frame;
}

// Returns x, y, width and height of the largest centred frame of the ratio. A 300 by 200 document
// at 1:1 gives 50, 0, 200, 200; without a ratio the frame is the whole document.
std::array<double, 4> first_crop_frame(const CropRatio& c, std::uint64_t doc_w,
                                       std::uint64_t doc_h) {
  const double W = static_cast<double>(std::max<std::uint64_t>(doc_w, 1));
  const double H = static_cast<double>(std::max<std::uint64_t>(doc_h, 1));
  const auto r = crop_ratio(c, doc_w, doc_h);
  double w = W, h = H;
  if (r) {
    if (*r < W / H)
      w = *r * H;
    else
      h = W / *r;
  }
  return {(W - w) / 2.0, (H - h) / 2.0, w, h};
}

// The keys count only while there is a selection to combine with; otherwise the stored mode
// applies. The flag records whether keys chose the mode, which click_deselects needs.
GestureMode gesture_mode(SelMode stored, bool has_selection, bool shift, bool alt) {
  if (has_selection) {
    if (shift) return {alt ? SelMode::Intersect : SelMode::Add, true};
    if (alt) return {SelMode::Subtract, true};
  }
  return {stored, false};
}

// A click with Shift or Alt held over a selection keeps it, even when the stored mode is New.
bool click_deselects(SelMode stored, const GestureMode& g) {
  return !g.from_keys && stored == SelMode::New;
}

// ---- Nested records' rules ----

namespace refine {

// Three choices survive the reset because they are saved before the whole record is overwritten;
// everything else returns to its default.
void reset(Prefs& p) {
  const Prefs d;
  const View view = p.view;
  const Output output = p.output;
  const bool decontaminate = p.decontaminate;
  p = d;
  p.view = view;
  p.output = output;
  p.decontaminate = decontaminate;
}

void clamp_to_ranges(Prefs& p) {
  const Prefs d;
  auto fit = [](float& v, float lo, float hi, float fallback) {
    // NaN is tested first because std::clamp would return it unchanged.
    v = std::isnan(v) ? fallback : std::clamp(v, lo, hi);
  };
  fit(p.radius, 1.0f, 250.0f, d.radius);
  fit(p.smooth, 0.0f, 1.0f, d.smooth);
  fit(p.feather, 0.0f, 100.0f, d.feather);
  fit(p.contrast, 0.0f, 1.0f, d.contrast);
  fit(p.shift, -1.0f, 1.0f, d.shift);
  fit(p.amount, 0.0f, 1.0f, d.amount);
}

// Decontaminating overrides the chosen output without overwriting it, so the earlier choice
// applies again once it is switched off.
Output effective_output(const Prefs& p) {
  return p.decontaminate ? Output::NewLayerWithMask : p.output;
}

}  // namespace refine

namespace contentfill {

// Returns the key of the reason, or nothing when the fill may run.
std::optional<std::string_view> refusal(const Prefs& p, bool active_is_pixel_layer,
                                        bool editing_mask, bool active_is_raw) {
  const bool pixels_only = !active_is_pixel_layer || editing_mask;
  // With all_layers off, the active layer itself must offer pixels, even when the result goes to a
  // new layer.
  if (!p.all_layers && pixels_only) return "fill.pixels.only";
  // Without a new layer the result lands in the active one, so it must hold pixels and must not be
  // raw. With all_layers and new_layer both on, nothing is refused.
  if (!p.new_layer) {
    if (pixels_only) return "fill.pixels.only";
    if (active_is_raw) return "raw.locked";
  }
  return std::nullopt;
}

}  // namespace contentfill

namespace featherui {

// The width is stored as a fraction of the longer side, so it scales with the document: 0.01 on
// 4000 by 3000 pixels gives 40. The result is at least one pixel.
double start_width(const Prefs& p, std::uint64_t doc_w, std::uint64_t doc_h) {
  const double longer = static_cast<double>(std::max(doc_w, doc_h));
  const double px = std::round(static_cast<double>(p.width) * longer);
  return px >= 1.0 ? px : 1.0;  // also for a NaN width read from the text
}

void remember(Prefs& p, double px, Side side, std::uint64_t doc_w, std::uint64_t doc_h) {
  // Written as a negation so that NaN is rejected too. From 0.5 on, a width rounds to at least one
  // pixel; below that neither width nor side is stored.
  if (!(px >= 0.5)) return;
  const double longer = static_cast<double>(std::max<std::uint64_t>(std::max(doc_w, doc_h), 1));
  p.width = static_cast<float>(px / longer);
  p.side = side;
}

}  // namespace featherui

namespace export_ {

// The index is the enum value, so the order must follow the enum and k must be one of its values.
// These display names are separate from the stored variant names.
std::string_view label(Kind k) {
  static constexpr std::string_view L[] = {"JPEG", "PNG", "TIFF", "WebP", "PSD", "DNG"};
  return L[static_cast<std::size_t>(k)];
}

std::string_view default_extension(Kind k) {
  static constexpr std::string_view E[] = {"jpg", "png", "tif", "webp", "psd", "dng"};
  return E[static_cast<std::size_t>(k)];
}

// The default extension comes first in each list.
std::vector<std::string_view> accepted_extensions(Kind k) {
  switch (k) {
    case Kind::Jpeg:
      return {"jpg", "jpeg"};
    case Kind::Tiff:
      return {"tif", "tiff"};
    default:
      return {default_extension(k)};
  }
}

Kind usable_kind(Kind k, bool psd_listed, bool dng_listed) {
  if ((k == Kind::Psd && !psd_listed) || (k == Kind::Dng && !dng_listed)) return Kind::Jpeg;
  return k;
}

std::uint8_t quality_from_slider(double v) {
  // Handled apart because converting NaN to an integer is undefined. Otherwise 0 gives 1, 84.5
  // gives 85 and 250 gives 100.
  if (std::isnan(v)) return 1;
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 1.0, 100.0));
}

bool shows_keep_cmyk(Kind k, bool cmyk, bool layered_or_negative) {
  return cmyk && !layered_or_negative && (k == Kind::Jpeg || k == Kind::Tiff);
}

// For a CMYK document the option appears only when the file will not stay CMYK: PNG and WebP show
// it regardless of keep_cmyk, the other kinds only with keep_cmyk off.
bool shows_to_srgb(const Prefs& p, bool cmyk, int working_space, bool layered_or_negative) {
  return working_space != 0 && !layered_or_negative &&
         (!cmyk || p.kind == Kind::Png || p.kind == Kind::WebP || !p.keep_cmyk);
}

}  // namespace export_

namespace rulers {

Unit next(Unit u) {
  switch (u) {
    case Unit::Px:
      return Unit::Cm;
    case Unit::Cm:
      return Unit::In;
    case Unit::In:
      return Unit::Px;
  }
  // Reached only by a value that is none of the named units.
  return Unit::Px;
}

double pixels_per_unit(Unit u, std::optional<double> ppi) {
  // A missing resolution, one below 1 or NaN falls back to 72. At 300 per inch a centimetre is 300
  // / 2.54, about 118.1 pixels.
  const double res = ppi && *ppi >= 1.0 ? *ppi : 72.0;
  switch (u) {
    case Unit::Px:
      return 1.0;
    case Unit::Cm:
      return res / 2.54;
    case Unit::In:
      return res;
  }
  return 1.0;
}

}  // namespace rulers

namespace gradtool {

namespace {

// Total order of floats, as a sortable integer key.
std::int32_t order_key(float v) {
  const auto b = std::bit_cast<std::int32_t>(v);
  // Negative floats grow in magnitude as their bits grow, so the lower 31 bits are flipped to
  // reverse them. This puts -0.0 (key -1) just below 0.0 (key 0), and a NaN lands at one end,
  // depending on its sign.
  return b < 0 ? static_cast<std::int32_t>(b ^ 0x7FFFFFFF) : b;
}

// Sorting needs a consistent order, which the plain < on floats does not give once a NaN is
// present. The stable sort keeps stops at the same position in list order, which decides the sides
// of a hard edge.
template <class Stop>
void sort_by_position(std::vector<Stop>& stops) {
  std::stable_sort(stops.begin(), stops.end(), [](const Stop& a, const Stop& b) {
    return order_key(a.position) < order_key(b.position);
  });
}

// Clamp that keeps NaN as it is rather than picking a bound.
float clamp_keep_nan(float v, float lo, float hi) {
  // Both comparisons are false for NaN, so it falls through unchanged.
  return v < lo ? lo : (v > hi ? hi : v);
}

// Keeps the midpoint away from 0 and 1, where the logarithm in locate would be infinite or zero.
float midpoint_limit(float m) {
  return clamp_keep_nan(m, 0.05f, 0.95f);
}

// A stop's value clamped for painting: a NaN, which no clamp moves and which would paint the
// whole gradient black or clear, takes the field's default.
float paint_value(float v, float lo, float hi, float nan_as) {
  return std::isnan(v) ? nan_as : clamp_keep_nan(v, lo, hi);
}

}  // namespace

// Limits the value on use and leaves the stored number alone.
std::uint64_t effective_shape(const Prefs& p) {
  return std::min<std::uint64_t>(p.shape, 4);
}
std::uint64_t effective_interp(const Prefs& p) {
  return std::min<std::uint64_t>(p.interp, 2);
}
std::uint64_t effective_mode(const Prefs& p) {
  // An unknown mode falls back to the first one, unlike shape and interp, which fall back to their
  // last.
  return p.mode >= 26 ? 0 : p.mode;
}

// The two swatch sources are computed from the colours passed in, so the gradient follows them.
// Custom returns the stored lists as they are, neither sorted nor clamped; build_gradient does
// that.
Stops stops_of(const Prefs& p, const Rgb& main, const Rgb& secondary) {
  switch (p.source) {
    case Source::Swatches:
      return {{{0.0f, main[0], main[1], main[2], 0.5f},
               {1.0f, secondary[0], secondary[1], secondary[2], 0.5f}},
              {{0.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}}};
    case Source::SwatchToClear:
      // Both ends have the same colour and only the opacity falls, so no second colour shows in
      // the fade.
      return {{{0.0f, main[0], main[1], main[2], 0.5f}, {1.0f, main[0], main[1], main[2], 0.5f}},
              {{0.0f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.5f}}};
    case Source::Custom:
      break;
  }
  return {p.colors, p.alphas};
}

// Freezes a swatch gradient into stored stops so that it can be edited or saved. The source is
// switched last, because stops_of reads it to decide what to compute.
void make_explicit(Prefs& p, const Rgb& main, const Rgb& secondary) {
  if (p.source == Source::Custom) return;
  auto s = stops_of(p, main, secondary);
  p.colors = std::move(s.colors);
  p.alphas = std::move(s.alphas);
  p.source = Source::Custom;
}

void sort_stops(std::vector<ColorStop>& colors) {
  sort_by_position(colors);
}
void sort_stops(std::vector<AlphaStop>& alphas) {
  sort_by_position(alphas);
}

float painted_midpoint(float m) {
  return paint_value(m, 0.05f, 0.95f, 0.5f);
}

// Turns edited stops into the form locate expects: values in range, sorted by position and at
// least one stop in each list. The arguments are copied and stay as they were.
Stops build_gradient(const std::vector<ColorStop>& colors, const std::vector<AlphaStop>& alphas) {
  Stops s{colors, alphas};
  for (auto& c : s.colors) {
    // Clamping comes before sorting: stops listed at 1.5 and then 1.2 both become 1.0 and keep
    // that order, whereas sorting first would swap them.
    c.position = clamp_keep_nan(c.position, 0.0f, 1.0f);
    c.r = paint_value(c.r, 0.0f, 1.0f, 0.0f);
    c.g = paint_value(c.g, 0.0f, 1.0f, 0.0f);
    c.b = paint_value(c.b, 0.0f, 1.0f, 0.0f);
    c.midpoint = painted_midpoint(c.midpoint);
  }
  for (auto& a : s.alphas) {
    a.position = clamp_keep_nan(a.position, 0.0f, 1.0f);
    a.opacity = paint_value(a.opacity, 0.0f, 1.0f, 1.0f);
    a.midpoint = painted_midpoint(a.midpoint);
  }
  sort_by_position(s.colors);
  sort_by_position(s.alphas);
  // An empty list would leave index 0 from locate pointing at nothing, so black stands in for the
  // colours and full opacity for the alphas.
  if (s.colors.empty()) s.colors.push_back(ColorStop{0.0f, 0.0f, 0.0f, 0.0f, 0.5f});
  if (s.alphas.empty()) s.alphas.push_back(AlphaStop{0.0f, 1.0f, 0.5f});
  return s;
}

// Finds the two stops around t and the weight of the second. Expects a list from build_gradient;
// outside the stops it names the first or last one twice with weight 0.
template <class Stop>
Mix locate(const std::vector<Stop>& prepared, float t) {
  if (prepared.size() <= 1 || t <= prepared.front().position) return {0, 0, 0.0f};
  for (std::size_t i = 0; i + 1 < prepared.size(); ++i) {
    const Stop& a = prepared[i];
    const Stop& b = prepared[i + 1];
    if (!(t <= b.position)) continue;
    // Stops this close form a hard edge. Taking the second one directly also avoids dividing by
    // zero.
    if (std::fabs(b.position - a.position) <= 0.000001f) return {i + 1, i + 1, 0.0f};
    const float u = std::min((t - a.position) / (b.position - a.position), 1.0f);
    const float m = midpoint_limit(a.midpoint);
    // The exponent is chosen so that the weight is one half exactly at the midpoint. With m = 0.25
    // it is 0.5, so u = 0.25 gives 0.5; with m = 0.5 it is 1 and the blend is linear.
    const float w = std::pow(u, std::log(0.5f) / std::log(m));
    return {i, i + 1, w};
  }
  const std::size_t last = prepared.size() - 1;
  return {last, last, 0.0f};
}

// The template body is only visible here, so the two stop types are instantiated for callers
// elsewhere.
template Mix locate(const std::vector<ColorStop>&, float);
template Mix locate(const std::vector<AlphaStop>&, float);

// Turns a pointer position into a fraction of the gap: a stop at 0.2, the next at 0.6 and the
// pointer at 0.3 give 0.25. Stops that touch or are out of order have no midpoint to drag.
std::optional<float> drag_midpoint(float stop_position, float next_position, float pointer) {
  const float gap = next_position - stop_position;
  if (!(gap > 0.0001f)) return std::nullopt;
  return std::clamp((pointer - stop_position) / gap, 0.05f, 0.95f);
}

// The swatch choices return early and leave the stored stops alone; the two fixed gradients write
// their colours and go on to the shared opaque alphas below.
void choose(Prefs& p, BuiltIn b) {
  switch (b) {
    case BuiltIn::Swatches:
      p.source = Source::Swatches;
      return;
    case BuiltIn::SwatchToClear:
      p.source = Source::SwatchToClear;
      return;
    case BuiltIn::BlackToWhite:
      p.colors = {{0.0f, 0.0f, 0.0f, 0.0f, 0.5f}, {1.0f, 1.0f, 1.0f, 1.0f, 0.5f}};
      break;
    case BuiltIn::WhiteToBlack:
      p.colors = {{0.0f, 1.0f, 1.0f, 1.0f, 0.5f}, {1.0f, 0.0f, 0.0f, 0.0f, 0.5f}};
      break;
  }
  p.alphas = {{0.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}};
  p.source = Source::Custom;
}

void choose(Prefs& p, const Preset& stored) {
  // The stops are copied, so later edits of the current gradient do not change the preset.
  p.colors = stored.colors;
  p.alphas = stored.alphas;
  p.source = Source::Custom;
}

bool save_preset(Prefs& p, std::string_view typed_name, const Rgb& main, const Rgb& secondary) {
  // Any white space counts, a no-break space typed by accident too.
  const std::string_view name = notation::trim_space(typed_name);
  // Checked before make_explicit, so a blank name leaves the gradient untouched.
  if (name.empty()) return false;
  // A preset stores actual stops, so a swatch gradient is fixed to the present colours first. This
  // also switches the current gradient to Custom.
  make_explicit(p, main, secondary);
  // Names are not compared with existing ones, so saving the same name twice gives two presets.
  p.presets.push_back(Preset{std::string(name), p.colors, p.alphas});
  return true;
}

}  // namespace gradtool

}  // namespace settings
