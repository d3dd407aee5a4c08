#include "adjust/fields.hpp"

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adjust/debug.hpp"
#include "adjust/text.hpp"
#include "notation.hpp"

namespace {

using adjust::Adjustments;
using adjust::Field;
using adjust::FieldKind;
using adjust::FIELDS;
namespace at = adjust_text;

// Binding every member by name: a member added to Adjustments stops this from compiling until
// it is named here, and the check below then wants its row in the table, at the same place.
std::vector<const void*> member_addresses(const Adjustments& a) {
  const auto& [exposure, contrast, highlights, shadows, whites, blacks, temperature, tint, vibrance,
               saturation, film, scan, curves, levels, grade] = a;
  return {&exposure, &contrast,   &highlights, &shadows, &whites, &blacks, &temperature, &tint,
          &vibrance, &saturation, &film,       &scan,    &curves, &levels, &grade};
}

TEST(AdjustFields, OneRowPerMemberInDeclarationOrder) {
  const Adjustments a;
  const auto members = member_addresses(a);
  ASSERT_EQ(members.size(), FIELDS.size());
  for (std::size_t i = 0; i < FIELDS.size(); ++i)
    EXPECT_EQ(FIELDS[i].at(a), members[i]) << FIELDS[i].name;
}

// A record that differs from the defaults in the row's member only, for the nested kinds.
const std::map<std::string_view, std::function<void(Adjustments&)>>& nested_changes() {
  static const std::map<std::string_view, std::function<void(Adjustments&)>> changes = {
      {"film", [](Adjustments& a) { a.film.grain = 0.5f; }},
      {"scan", [](Adjustments& a) { a.scan = scan::Scan{}; }},
      {"curves",
       [](Adjustments& a) {
         a.curves[1].pts[0] = {0.0f, 0.1f};
       }},
      {"levels", [](Adjustments& a) { a.levels[0].gamma = 2.0f; }},
      {"grade", [](Adjustments& a) { a.grade.contrast = 1.25f; }},
  };
  return changes;
}

// Every row: its default is the struct's, a change to its member alone is seen by equality, the
// writer and the debug text, and the text reads back to the same record.
TEST(AdjustFields, EveryRowIsComparedWrittenAndRead) {
  const Adjustments base;
  const std::string base_text = at::write(base);
  const std::string base_debug = adjust::debug_text(base);
  for (const Field& f : FIELDS) {
    SCOPED_TRACE(std::string(f.name));
    Adjustments a;
    if (f.kind == FieldKind::Number) {
      EXPECT_EQ(base.*f.number, f.def);
      const float v = f.lo + (f.hi - f.lo) / 3.0f;
      a.*f.number = v;
      const std::string line = std::string(f.key) + "=" + notation::decimal(v) + "\n";
      EXPECT_NE(("\n" + at::write(a)).find("\n" + line), std::string::npos);
      // The panel's slider resets to the default inside its range.
      EXPECT_LT(f.lo, f.hi);
      EXPECT_GE(f.def, f.lo);
      EXPECT_LE(f.def, f.hi);
      EXPECT_FALSE(f.label.empty());
    } else {
      const auto change = nested_changes().find(f.name);
      ASSERT_NE(change, nested_changes().end()) << "no change for this row in the test";
      change->second(a);
    }
    EXPECT_NE(a, base);
    const std::string text = at::write(a);
    EXPECT_NE(text, base_text);
    EXPECT_EQ(at::parse(text), a) << text;
    EXPECT_NE(adjust::debug_text(a), base_debug);
    EXPECT_NE(base_debug.find(std::string(f.name) + ": "), std::string::npos);
  }
}

TEST(AdjustFields, LookupByMember) {
  static_assert(adjust::field<&Adjustments::exposure>().decimals == 2);
  static_assert(adjust::field<&Adjustments::tint>().key == "tint");
  EXPECT_EQ(adjust::field<&Adjustments::grade>().kind, FieldKind::Grade);
}

}  // namespace
