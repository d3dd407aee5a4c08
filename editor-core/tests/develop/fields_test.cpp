#include "develop/fields.hpp"

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "develop/text.hpp"
#include "notation.hpp"

namespace {

using develop::Develop;
using develop::Field;
using develop::FieldKind;
using develop::FIELDS;
namespace dt = develop_text;

// Binding every member by name: a member added to Develop stops this from compiling until it is
// named here, and the check below then wants its row in the table, at the same place.
std::vector<const void*> member_addresses(const Develop& d) {
  const auto& [temperature, tint, exposure, contrast, highlights, shadows, whites, blacks, texture,
               clarity, dehaze, noise_luma, noise_color, sharpen, sharpen_radius, capture,
               capture_radius, vignette, distortion, ca_auto, ca_red, ca_blue, defringe,
               lens_profile, lens_id, lens_distortion, lens_vignetting, lens_ca, look, vibrance,
               saturation, hsl, scan, dust, process, masks, bw] = d;
  return {&temperature,
          &tint,
          &exposure,
          &contrast,
          &highlights,
          &shadows,
          &whites,
          &blacks,
          &texture,
          &clarity,
          &dehaze,
          &noise_luma,
          &noise_color,
          &sharpen,
          &sharpen_radius,
          &capture,
          &capture_radius,
          &vignette,
          &distortion,
          &ca_auto,
          &ca_red,
          &ca_blue,
          &defringe,
          &lens_profile,
          &lens_id,
          &lens_distortion,
          &lens_vignetting,
          &lens_ca,
          &look,
          &vibrance,
          &saturation,
          &hsl,
          &scan,
          &dust,
          &process,
          &masks,
          &bw};
}

TEST(DevelopFields, OneRowPerMemberInDeclarationOrder) {
  const Develop d;
  const auto members = member_addresses(d);
  ASSERT_EQ(members.size(), FIELDS.size());
  for (std::size_t i = 0; i < FIELDS.size(); ++i)
    EXPECT_EQ(FIELDS[i].at(d), members[i]) << FIELDS[i].name;
}

// A record that differs from the defaults in the row's member only, for the kinds whose value
// is not a plain number or flag.
const std::map<std::string_view, std::function<void(Develop&)>>& nested_changes() {
  static const std::map<std::string_view, std::function<void(Develop&)>> changes = {
      {"defringe", [](Develop& d) { d.defringe.green.amount = 30.0f; }},
      {"lens_id", [](Develop& d) { d.lens_id = 1234567890123u; }},
      {"look", [](Develop& d) { d.look = develop::Look::Portrait; }},
      {"hsl", [](Develop& d) { d.hsl[3][1] = -40.0f; }},
      {"process", [](Develop& d) { d.process = 3; }},
      {"masks",
       [](Develop& d) {
         rawmask::Mask m;
         m.name = "sky";
         m.parts.push_back({rawmask::Linear{{0.0f, 0.0f}, {0.0f, 1.0f}}, {}, false});
         d.masks.edit().push_back(m);
       }},
      {"bw", [](Develop& d) { d.bw = bw::Bw{}; }},
  };
  return changes;
}

// Every row: its default is the struct's, a change to its member alone is seen by equality, the
// writer and the debug text, and the text reads back to the same record.
TEST(DevelopFields, EveryRowIsComparedWrittenAndRead) {
  const Develop base;
  const std::string base_text = dt::write(base);
  const std::string base_debug = develop::debug_text(base);
  for (const Field& f : FIELDS) {
    SCOPED_TRACE(std::string(f.name));
    Develop d;
    std::string line;
    switch (f.kind) {
      case FieldKind::Number: {
        EXPECT_EQ(base.*f.number, f.def);
        // A value inside the range and clear of the defaults and of any gap above lo.
        const float v = std::nextafter(std::max(f.lo, f.least) + (f.hi - f.lo) / 3.0f, f.hi);
        d.*f.number = v;
        line = std::string(f.key) + "=" + notation::decimal(v) + "\n";
        EXPECT_EQ(dt::parse_fields(std::string(f.key) + "=1e30").*f.number, f.hi);
        EXPECT_EQ(dt::parse_fields(std::string(f.key) + "=-1e30").*f.number, f.lo);
        break;
      }
      case FieldKind::Flag:
        d.*f.flag = !(base.*f.flag);
        line = std::string(f.key) + "=" + (d.*f.flag ? "1" : "0") + "\n";
        break;
      default: {
        const auto change = nested_changes().find(f.name);
        ASSERT_NE(change, nested_changes().end()) << "no change for this row in the test";
        change->second(d);
      }
    }
    EXPECT_NE(d, base);
    const std::string text = dt::write(d);
    EXPECT_NE(text, base_text);
    if (!line.empty()) {
      EXPECT_NE(("\n" + text).find("\n" + line), std::string::npos) << text;
    }
    EXPECT_EQ(dt::parse_fields(text), d) << text;
    EXPECT_NE(develop::debug_text(d), base_debug);
    EXPECT_NE(base_debug.find(std::string(f.name) + ": "), std::string::npos);
  }
}

TEST(DevelopFields, ProcessIsReadWithinTheRowsRange) {
  const Field& f = develop::field<&Develop::process>();
  EXPECT_EQ(Develop{}.process, f.def);
  EXPECT_EQ(dt::parse_fields("process=200").process, f.hi);
  EXPECT_EQ(dt::parse_fields("process=0").process, f.lo);
}

// The panel may offer less than the reader takes, never more, and resets inside its range.
TEST(DevelopFields, SlidersStayWithinWhatTheReaderTakes) {
  for (const Field& f : FIELDS) {
    if (f.kind != FieldKind::Number && f.kind != FieldKind::Mixer) continue;
    SCOPED_TRACE(std::string(f.name));
    EXPECT_LT(f.panel_lo(), f.panel_hi());
    EXPECT_GE(f.panel_lo(), f.lo);
    EXPECT_LE(f.panel_hi(), f.hi);
    EXPECT_FALSE(f.label.empty());
    if (f.slide_lo == f.slide_hi) {
      EXPECT_GE(f.def, f.panel_lo());
      EXPECT_LE(f.def, f.panel_hi());
    }
  }
}

TEST(DevelopFields, LookupByMemberAndKey) {
  static_assert(develop::field<&Develop::highlights>().key == "highlights_ev");
  static_assert(develop::field<&Develop::temperature>().panel_lo() > 0.0f);
  static_assert(develop::field<&Develop::tint>().panel_hi() == 150.0f);
  EXPECT_EQ(develop::field_of_key("shadows_ev")->number, &Develop::shadows);
  EXPECT_EQ(develop::field_of_key("shadows"), nullptr);
  EXPECT_EQ(develop::field_of_key(""), nullptr);  // nested records have no key of their own
}

}  // namespace
