#include "camcal/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

namespace {

// Rows whose every value is a known function of the temperature, so that a mix is checkable.
std::vector<camcal::Row> rows_at(std::span<const float> temperatures) {
  std::vector<camcal::Row> rows;
  for (float t : temperatures) {
    camcal::Row r{};
    r[0] = t;
    for (std::size_t i = 1; i < camcal::ROW_LEN; ++i) r[i] = t / 1000.0f + static_cast<float>(i);
    rows.push_back(r);
  }
  return rows;
}

// Value i of the result (calibration values, then the colour matrix) of a row at temperature t.
float value_of(float t, std::size_t i) {
  const std::size_t col =
      i < camcal::CALIBRATION_LEN ? camcal::ROW_CALIBRATION + i : camcal::ROW_MATRIX + i - 18;
  return t / 1000.0f + static_cast<float>(col);
}

}  // namespace

TEST(CameraTable, InterpolatesInReciprocalTemperature) {
  const auto rows = rows_at(camcal::TEMPERATURES);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float t;
    float lo, hi;  // neighbouring row temperatures
    float f;       // weight of the lower row
  };
  const Case cases[] = {
      {1500.0f, 2000.0f, 2000.0f, 1.0f},     // below the table: the first row
      {30000.0f, 18000.0f, 18000.0f, 1.0f},  // above: the last row
      {5250.0f, 5000.0f, 5500.0f, 0.4762f},  // between
      {5000.0f, 5000.0f, 5000.0f, 1.0f},     // on a row
      {0.0f, 6500.0f, 6500.0f, 1.0f},        // not a temperature: 6500 K
      {-3.0f, 6500.0f, 6500.0f, 1.0f},
      {inf, 6500.0f, 6500.0f, 1.0f},
      {std::numeric_limits<float>::quiet_NaN(), 6500.0f, 6500.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const camcal::Values v = camcal::interpolate(rows, c.t);
    for (std::size_t i = 0; i < camcal::VALUES_LEN; ++i) {
      const float expect = value_of(c.hi, i) + (value_of(c.lo, i) - value_of(c.hi, i)) * c.f;
      EXPECT_NEAR(v[i], expect, 1e-4f) << i;
    }
  }
  EXPECT_EQ(camcal::interpolate({}, 5000.0f), camcal::Values{});
}

TEST(CameraTable, FindsByModelThenByAlias) {
  const auto table = camcal::builtin();
  ASSERT_EQ(table.size(), 47u);
  struct Case {
    const char* make;
    const char* model;
    const char* found_model;  // nullptr: none
  };
  const Case cases[] = {
      {"Canon", "EOS 650D", "EOS 100D"},  // the first entry listing it, not EOS M
      {"Canon", "EOS M", "EOS M"},        // its own model beats an earlier alias
      {"nikon", "d700", "D700"},          // ASCII case is ignored
      {"NIKON", "D3", "D700"},
      {"Canon", "EOS 400D", "Digital Rebel XTi"},
      {"Sony", "ILCE-7M4", "ILCE-7M4"},
      {"Nikon", "EOS 650D", nullptr},  // the alias belongs to another make
      {"Canon", "EOS 30D", nullptr},
      {"Canon", "EOS 650", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const camcal::Entry* e = camcal::find(table, c.make, c.model);
    if (c.found_model == nullptr) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->model, c.found_model);
    }
  }
}

TEST(CameraTable, EveryEntryIsWellFormed) {
  for (const camcal::Entry& e : camcal::builtin()) {
    SCOPED_TRACE(e.model);
    EXPECT_FALSE(e.aliases.empty());
    for (std::size_t i = 1; i < e.rows.size(); ++i) EXPECT_LT(e.rows[i - 1][0], e.rows[i][0]);
    for (const camcal::Row& r : e.rows) EXPECT_EQ(r[camcal::ROW_NEUTRAL + 1], 1.0f);
  }
}

TEST(CameraTable, EqualIgnoringAsciiCase) {
  EXPECT_TRUE(camcal::equal_ignoring_ascii_case("ILCE-7RM4A", "ilce-7rm4a"));
  EXPECT_FALSE(camcal::equal_ignoring_ascii_case("EOS R", "EOS R5"));
  // Only A..Z fold: '@' and '`' sit next to them and stay apart.
  EXPECT_FALSE(camcal::equal_ignoring_ascii_case("@", "`"));
  EXPECT_FALSE(camcal::equal_ignoring_ascii_case("\xc3\x89", "\xc3\xa9"));
}
