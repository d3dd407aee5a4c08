// The table of `Develop`'s fields: one row per member, in declaration order, each with its text
// key, text default, the range the text reader clamps to, the panel's step and label, and where
// its lines stand in the text. Equality, the debug text, the text writer, the reader's clamps and
// the develop panel's sliders all walk or look up this table, so a setting is described once.
//
// Nested records (fringes, the colour mixer, masks, black and white) are rows too: their kind
// says that their lines are written and read by hand, but equality and the debug text still come
// from the row, and the count below holds the table to the struct.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "aggregate.hpp"
#include "develop/groups.hpp"
#include "develop/mod.hpp"

namespace develop {

enum class FieldKind : std::uint8_t {
  Number,   // one float, "key=value", clamped into lo..hi when read
  Flag,     // one bool, "key=1" or "key=0"
  LensId,   // "key=N", any 64-bit number; unreadable is 0
  Look,     // "key=name"
  Process,  // "key=N", clamped into lo..hi when read
  Fringes,  // the fringe_* lines
  Mixer,    // "key_<band>_<h|s|l>=value" lines, each clamped into lo..hi
  Bw,       // the bw lines
  Masks,    // the mask lines
};

struct Field {
  std::string_view name{};  // the member, as the debug text names it
  FieldKind kind = FieldKind::Number;
  std::string_view key{};  // the text key (the prefix of a Mixer's keys); empty for nested lines
  float def = 0.0f;        // Number, Process: the value of a text without the key
  float lo = 0.0f, hi = 0.0f;  // Number, Process, Mixer: the reader's clamp
  // Number: a value read above lo is lifted to at least this, for a field where lo means
  // "automatic" and values just above it are not allowed.
  float least = -std::numeric_limits<float>::infinity();
  // The panel's slider range where it is narrower than the reader's; 0..0 means lo..hi.
  float slide_lo = 0.0f, slide_hi = 0.0f;
  std::uint8_t decimals = 0;  // the panel's step is 10^-decimals
  std::string_view label{};   // the panel's text key (the prefix of a Mixer's keys)
  std::uint8_t line = 0;      // the place of its lines in the text, 0 first
  bool sparse = false;        // written only when not 0 (a NaN is written) or set
  // The preset group that carries the member (presets and copied settings); none for what never
  // travels (the lens id, the process version, the scan and dust flags).
  std::optional<PresetGroup> group{};
  float Develop::*number = nullptr;  // Number
  bool Develop::*flag = nullptr;     // Flag
  bool (*same)(const Develop&, const Develop&) = nullptr;
  std::string (*show)(const Develop&) = nullptr;  // the value in the debug text
  const void* (*at)(const Develop&) = nullptr;    // where the member lives in a record
  std::string_view member{};  // aggregate::member_ident of the member, for lookups

  constexpr float panel_lo() const { return slide_lo == slide_hi ? lo : slide_lo; }
  constexpr float panel_hi() const { return slide_lo == slide_hi ? hi : slide_hi; }
};

// Debug forms of the members' types (mod.cpp).
std::string debug_value(float v);
std::string debug_value(bool v);
std::string debug_value(std::uint8_t v);
std::string debug_value(std::uint64_t v);
std::string debug_value(Look v);
std::string debug_value(const Defringe& v);
std::string debug_value(const std::array<std::array<float, 3>, 8>& v);
std::string debug_value(const Masks& v);
std::string debug_value(const std::optional<bw::Bw>& v);

namespace field_detail {

template <auto M>
bool same(const Develop& a, const Develop& b) {
  // Floats as IEEE numbers, the nested records by their own equality.
  return a.*M == b.*M;
}
template <auto M>
std::string show(const Develop& d) {
  return debug_value(d.*M);
}
template <auto M>
const void* at(const Develop& d) {
  return &(d.*M);
}

void no_row_for_this_member();  // never defined: named only where a lookup fails to compile

}  // namespace field_detail

// A row with the functions of member M filled in.
template <auto M>
constexpr Field row(Field f) {
  f.same = &field_detail::same<M>;
  f.show = &field_detail::show<M>;
  f.at = &field_detail::at<M>;
  f.member = aggregate::member_ident<M>();
  if constexpr (std::is_same_v<decltype(M), float Develop::*>) f.number = M;
  if constexpr (std::is_same_v<decltype(M), bool Develop::*>) f.flag = M;
  return f;
}

// clang-format off
inline constexpr std::array FIELDS = {
    row<&Develop::temperature>({.name = "temperature", .key = "temperature", .lo = 0, .hi = 50000,
                                .slide_lo = 2000, .slide_hi = 12000, .label = "raw.temperature",
                                .line = 0, .group = PresetGroup::Balance}),
    row<&Develop::tint>({.name = "tint", .key = "tint", .lo = -150, .hi = 150, .label = "raw.tint",
                         .line = 1, .group = PresetGroup::Balance}),
    row<&Develop::exposure>({.name = "exposure", .key = "exposure", .lo = -10, .hi = 10,
                             .decimals = 2, .label = "raw.exposure", .line = 2,
                             .group = PresetGroup::Tone}),
    row<&Develop::contrast>({.name = "contrast", .key = "contrast", .lo = -100, .hi = 100,
                             .label = "raw.contrast", .line = 3, .group = PresetGroup::Tone}),
    row<&Develop::highlights>({.name = "highlights", .key = "highlights_ev", .lo = 0, .hi = 12.5f,
                               .decimals = 2, .label = "raw.highlights", .line = 4,
                               .group = PresetGroup::Tone}),
    row<&Develop::shadows>({.name = "shadows", .key = "shadows_ev", .lo = 0, .hi = 3.3f,
                            .decimals = 2, .label = "raw.shadows", .line = 5,
                            .group = PresetGroup::Tone}),
    row<&Develop::whites>({.name = "whites", .key = "whites", .lo = -100, .hi = 100,
                           .label = "raw.whites", .line = 6, .group = PresetGroup::Tone}),
    row<&Develop::blacks>({.name = "blacks", .key = "blacks", .lo = -100, .hi = 100,
                           .label = "raw.blacks", .line = 7, .group = PresetGroup::Tone}),
    row<&Develop::texture>({.name = "texture", .key = "texture", .lo = -100, .hi = 100,
                            .label = "raw.texture", .line = 8, .group = PresetGroup::Presence}),
    row<&Develop::clarity>({.name = "clarity", .key = "clarity", .lo = -100, .hi = 100,
                            .label = "raw.clarity", .line = 9, .group = PresetGroup::Presence}),
    row<&Develop::dehaze>({.name = "dehaze", .key = "dehaze", .lo = -100, .hi = 100,
                           .label = "raw.dehaze", .line = 25, .sparse = true,
                           .group = PresetGroup::Presence}),
    row<&Develop::noise_luma>({.name = "noise_luma", .key = "noise_luma", .lo = 0, .hi = 1,
                               .decimals = 2, .label = "raw.noise.luma", .line = 10,
                               .group = PresetGroup::Detail}),
    row<&Develop::noise_color>({.name = "noise_color", .key = "noise_color", .def = 0.25f, .lo = 0,
                                .hi = 1, .decimals = 2, .label = "raw.noise.color", .line = 11,
                                .group = PresetGroup::Detail}),
    row<&Develop::sharpen>({.name = "sharpen", .key = "sharpen", .def = 0.75f, .lo = 0, .hi = 1.5f,
                            .decimals = 2, .label = "raw.sharpen", .line = 12,
                            .group = PresetGroup::Detail}),
    row<&Develop::sharpen_radius>({.name = "sharpen_radius", .key = "sharpen_radius", .def = 1,
                                   .lo = 0.5f, .hi = 3, .decimals = 1,
                                   .label = "raw.sharpen.radius", .line = 13,
                                   .group = PresetGroup::Detail}),
    row<&Develop::capture>({.name = "capture", .key = "capture", .lo = 0, .hi = 2, .decimals = 2,
                            .label = "raw.capture", .line = 14, .group = PresetGroup::Detail}),
    row<&Develop::capture_radius>({.name = "capture_radius", .key = "capture_radius", .lo = 0,
                                   .hi = 2, .least = 0.4f, .decimals = 2,
                                   .label = "raw.capture.radius", .line = 15,
                                   .group = PresetGroup::Detail}),
    row<&Develop::vignette>({.name = "vignette", .key = "vignette", .lo = -1, .hi = 1,
                             .decimals = 2, .label = "raw.vignette", .line = 16,
                             .group = PresetGroup::Lens}),
    row<&Develop::distortion>({.name = "distortion", .key = "distortion", .lo = -1, .hi = 1,
                               .decimals = 2, .label = "raw.distortion", .line = 17,
                               .group = PresetGroup::Lens}),
    row<&Develop::ca_auto>({.name = "ca_auto", .kind = FieldKind::Flag, .key = "ca_auto",
                            .label = "raw.ca.auto", .line = 30, .group = PresetGroup::Aberration}),
    row<&Develop::ca_red>({.name = "ca_red", .key = "ca_red", .lo = -100, .hi = 100,
                           .label = "raw.ca.red", .line = 18, .group = PresetGroup::Aberration}),
    row<&Develop::ca_blue>({.name = "ca_blue", .key = "ca_blue", .lo = -100, .hi = 100,
                            .label = "raw.ca.blue", .line = 19, .group = PresetGroup::Aberration}),
    row<&Develop::defringe>({.name = "defringe", .kind = FieldKind::Fringes, .line = 31,
                             .group = PresetGroup::Aberration}),
    row<&Develop::lens_profile>({.name = "lens_profile", .kind = FieldKind::Flag, .key = "lens_profile",
                                 .label = "raw.lens.profile", .line = 28,
                                 .group = PresetGroup::Lens}),
    row<&Develop::lens_id>({.name = "lens_id", .kind = FieldKind::LensId, .key = "lens_id", .line = 29}),
    row<&Develop::lens_distortion>({.name = "lens_distortion", .key = "lens_distortion", .def = 1,
                                    .lo = 0, .hi = 2, .decimals = 2,
                                    .label = "raw.lens.distortion", .line = 20,
                                    .group = PresetGroup::Lens}),
    row<&Develop::lens_vignetting>({.name = "lens_vignetting", .key = "lens_vignetting", .def = 1,
                                    .lo = 0, .hi = 2, .decimals = 2,
                                    .label = "raw.lens.vignetting", .line = 21,
                                    .group = PresetGroup::Lens}),
    row<&Develop::lens_ca>({.name = "lens_ca", .key = "lens_ca", .def = 1, .lo = 0, .hi = 2,
                            .decimals = 2, .label = "raw.lens.ca", .line = 22,
                            .group = PresetGroup::Lens}),
    row<&Develop::look>({.name = "look", .kind = FieldKind::Look, .key = "look", .line = 27,
                         .group = PresetGroup::Presence}),
    row<&Develop::vibrance>({.name = "vibrance", .key = "vibrance", .lo = -100, .hi = 100,
                             .label = "raw.vibrance", .line = 23, .group = PresetGroup::Presence}),
    row<&Develop::saturation>({.name = "saturation", .key = "saturation", .lo = -100, .hi = 100,
                               .label = "raw.saturation", .line = 24,
                               .group = PresetGroup::Presence}),
    row<&Develop::hsl>({.name = "hsl", .kind = FieldKind::Mixer, .key = "hsl", .lo = -100, .hi = 100,
                        .label = "raw.band", .line = 26, .sparse = true,
                        .group = PresetGroup::Color}),
    row<&Develop::scan>({.name = "scan", .kind = FieldKind::Flag, .key = "scan", .line = 33, .sparse = true}),
    row<&Develop::dust>({.name = "dust", .kind = FieldKind::Flag, .key = "dust", .label = "raw.dust",
                         .line = 34, .sparse = true}),
    row<&Develop::process>({.name = "process", .kind = FieldKind::Process, .key = "process", .def = 1, .lo = 1,
                            .hi = 4, .line = 32}),
    row<&Develop::masks>({.name = "masks", .kind = FieldKind::Masks, .line = 36,
                          .group = PresetGroup::Masks}),
    row<&Develop::bw>({.name = "bw", .kind = FieldKind::Bw, .line = 35,
                       .group = PresetGroup::Presence}),
};
// clang-format on

// A new member of Develop needs its row (and its place in the text) before anything builds.
static_assert(FIELDS.size() == aggregate::member_count<Develop>(),
              "every member of Develop needs a row in FIELDS");

// Develop's members travel only in the develop groups; the later ones carry adjustment fields.
static_assert(
    [] {
      for (const Field& f : FIELDS)
        if (f.group >= PresetGroup::Light) return false;
      return true;
    }(),
    "a develop field belongs to a develop group");

// The rows in the order their lines are written.
inline constexpr auto TEXT_ORDER = [] {
  std::array<std::size_t, FIELDS.size()> order{};
  std::array<bool, FIELDS.size()> taken{};
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    const std::size_t at = FIELDS[i].line;
    // An out-of-range or repeated place stops the compile here.
    if (at >= FIELDS.size() || taken[at]) field_detail::no_row_for_this_member();
    taken[at] = true;
    order[at] = i;
  }
  return order;
}();

// The row of member M; a member without one does not compile.
template <auto M>
consteval const Field& field() {
  for (const Field& f : FIELDS)
    if (f.member == aggregate::member_ident<M>()) return f;
  field_detail::no_row_for_this_member();
  return FIELDS[0];
}

// The row whose text key is `key` (nested lines have none); null for any other key.
constexpr const Field* field_of_key(std::string_view key) {
  if (key.empty()) return nullptr;
  for (const Field& f : FIELDS)
    if (f.key == key) return &f;
  return nullptr;
}

}  // namespace develop
