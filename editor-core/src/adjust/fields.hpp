// The table of `Adjustments`' fields: one row per member, in declaration order. The ten tone and
// colour numbers carry their text key, default and the adjustment panel's slider (range, step,
// label); the writer, the reader and the panel take them from here. Film, scan, curves, levels
// and grade are rows whose lines are written and read by hand; the debug text walks every row,
// and the count below holds the table to the struct. Equality stays the defaulted one, which
// covers every member by itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "adjust/mod.hpp"
#include "aggregate.hpp"

namespace adjust {

enum class FieldKind : std::uint8_t {
  Number,  // one float, "key=value"; the reader takes any finite number
  Film,    // the film.* lines
  Scan,    // the scan.* lines, present only with a scan
  Curves,  // the curveN lines
  Levels,  // the levelsN lines
  Grade,   // the grade lines
};

struct Field {
  std::string_view name{};  // the member, as the debug text names it
  FieldKind kind = FieldKind::Number;
  std::string_view key{};  // Number: the text key
  float def = 0.0f;        // Number: the value of a text without the key, and the slider's reset
  float lo = 0.0f, hi = 0.0f;                         // Number: the panel's slider range
  std::uint8_t decimals = 0;                          // Number: the panel's step is 10^-decimals
  std::string_view label{};                           // Number: the panel's text key
  float Adjustments::*number = nullptr;               // Number
  std::string (*show)(const Adjustments&) = nullptr;  // the value in the debug text
  const void* (*at)(const Adjustments&) = nullptr;    // where the member lives in a record
  std::string_view member{};  // aggregate::member_ident of the member, for lookups
};

// Debug forms of the members' types (debug.cpp).
std::string debug_value(float v);
std::string debug_value(const Film& v);
std::string debug_value(const std::optional<scan::Scan>& v);
std::string debug_value(const Curves& v);
std::string debug_value(const Levels& v);
std::string debug_value(const Grade& v);

namespace field_detail {

template <auto M>
std::string show(const Adjustments& a) {
  return debug_value(a.*M);
}
template <auto M>
const void* at(const Adjustments& a) {
  return &(a.*M);
}

void no_row_for_this_member();  // never defined: named only where a lookup fails to compile

}  // namespace field_detail

// A row with the functions of member M filled in.
template <auto M>
constexpr Field row(Field f) {
  f.show = &field_detail::show<M>;
  f.at = &field_detail::at<M>;
  f.member = aggregate::member_ident<M>();
  if constexpr (std::is_same_v<decltype(M), float Adjustments::*>) f.number = M;
  return f;
}

// clang-format off
inline constexpr std::array FIELDS = {
    row<&Adjustments::exposure>({.name = "exposure", .key = "exposure", .lo = -4, .hi = 4,
                                 .decimals = 2, .label = "adj.exposure"}),
    row<&Adjustments::contrast>({.name = "contrast", .key = "contrast", .lo = -100, .hi = 100,
                                 .label = "adj.contrast"}),
    row<&Adjustments::highlights>({.name = "highlights", .key = "highlights", .lo = -100,
                                   .hi = 100, .label = "adj.highlights"}),
    row<&Adjustments::shadows>({.name = "shadows", .key = "shadows", .lo = -100, .hi = 100,
                                .label = "adj.shadows"}),
    row<&Adjustments::whites>({.name = "whites", .key = "whites", .lo = -100, .hi = 100,
                               .label = "adj.whites"}),
    row<&Adjustments::blacks>({.name = "blacks", .key = "blacks", .lo = -100, .hi = 100,
                               .label = "adj.blacks"}),
    row<&Adjustments::temperature>({.name = "temperature", .key = "temperature", .lo = -100,
                                    .hi = 100, .label = "adj.temperature"}),
    row<&Adjustments::tint>({.name = "tint", .key = "tint", .lo = -100, .hi = 100,
                             .label = "adj.tint"}),
    row<&Adjustments::vibrance>({.name = "vibrance", .key = "vibrance", .lo = -100, .hi = 100,
                                 .label = "adj.vibrance"}),
    row<&Adjustments::saturation>({.name = "saturation", .key = "saturation", .lo = -100,
                                   .hi = 100, .label = "adj.saturation"}),
    row<&Adjustments::film>({.name = "film", .kind = FieldKind::Film}),
    row<&Adjustments::scan>({.name = "scan", .kind = FieldKind::Scan}),
    row<&Adjustments::curves>({.name = "curves", .kind = FieldKind::Curves}),
    row<&Adjustments::levels>({.name = "levels", .kind = FieldKind::Levels}),
    row<&Adjustments::grade>({.name = "grade", .kind = FieldKind::Grade}),
};
// clang-format on

// A new member of Adjustments needs its row before anything builds.
static_assert(FIELDS.size() == aggregate::member_count<Adjustments>(),
              "every member of Adjustments needs a row in FIELDS");

// The writer puts the numbers' lines first: their rows lead the table.
static_assert([] {
  bool nested = false;
  for (const Field& f : FIELDS) {
    if (f.kind != FieldKind::Number)
      nested = true;
    else if (nested)
      return false;
  }
  return true;
}());

// The row of member M; a member without one does not compile.
template <auto M>
consteval const Field& field() {
  for (const Field& f : FIELDS)
    if (f.member == aggregate::member_ident<M>()) return f;
  field_detail::no_row_for_this_member();
  return FIELDS[0];
}

}  // namespace adjust
