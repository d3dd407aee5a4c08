/*
 * Holds a constant table of camera models and answers two questions about it: which entry belongs
 * to a make and model, and what calibration and matrix values apply at a given colour temperature.
 * The lookup works on whichever table the caller passes, and the rows of the entry it returns are
 * what the interpolation takes. Entries only view the name lists and rows, which are compile-time
 * constants alongside them, so there is no mutable state and no setup call. Row order and table
 * order both carry meaning, so neither can be shuffled freely.
 */
#include "camcal/mod.hpp"

#include <algorithm>
#include <cmath>

namespace camcal {

namespace {

using Names = std::span<const std::string_view>;

// Alias lists shared by several entries.
constexpr std::string_view REBEL_XTI[] = {"Digital Rebel XTi", "EOS 400D", "Kiss Digital X"};
// A name may appear in several lists. "EOS M" is here, yet it resolves to its own entry because
// model names are tried before aliases; "EOS 650D" has no entry of its own and resolves to EOS
// 100D, which stands before EOS M in the table.
constexpr std::string_view EOS_100D[] = {"EOS 100D", "EOS 650D",      "EOS 700D",
                                         "EOS M",    "EOS Rebel SL1", "Kiss X7"};
constexpr std::string_view EOS_200D[] = {"EOS 200D", "EOS 77D", "EOS Rebel SL2", "Kiss X9"};
constexpr std::string_view EOS_200D_II[] = {"EOS 200D II", "EOS 250D", "EOS 850D", "EOS Rebel SL3",
                                            "Kiss X10"};
constexpr std::string_view EOS_5DS[] = {"5DS", "5DS R", "EOS 5DS", "EOS 5DS R"};
constexpr std::string_view EOS_600D[] = {"EOS 1200D", "EOS 600D", "EOS Rebel T3i", "Kiss X5"};
constexpr std::string_view EOS_M[] = {"EOS 100D", "EOS 650D", "EOS 700D", "EOS M"};
constexpr std::string_view EOS_R10[] = {"EOS R10", "EOS R50"};
constexpr std::string_view EOS_R5[] = {"EOS R5", "EOS R5 C"};
constexpr std::string_view EOS_R5M2[] = {"EOS R5 Mark II", "EOS R5m2"};
constexpr std::string_view EOS_R6M2[] = {"EOS R6 Mark II", "EOS R6m2", "EOS R8"};
constexpr std::string_view EOS_RP[] = {"EOS 6D Mark II", "EOS RP"};
constexpr std::string_view GFX_100[] = {"GFX 100", "GFX 100 IR", "GFX 100S", "GFX100S"};
constexpr std::string_view X_T3[] = {"X-E4",  "X-Pro3",   "X-S10", "X-T3",
                                     "X-T30", "X-T30 II", "X-T4"};
// These names also occur in X_T3, whose entry comes first, so an X-E4 gets the X-T3 entry and only
// the X-T4 itself reaches this one.
constexpr std::string_view X_T4[] = {"X-E4", "X-Pro3", "X-S10", "X-T3", "X-T4"};
constexpr std::string_view D3300[] = {"D3300", "D3400", "D5300"};
constexpr std::string_view D5100[] = {"COOLPIX A", "D5100", "D7000"};
constexpr std::string_view D700[] = {"D3", "D700"};
constexpr std::string_view D70[] = {"D50", "D70", "D70s"};
constexpr std::string_view D800E[] = {"D800", "D800E"};
constexpr std::string_view Z_F[] = {"Z 6_2", "Z f"};
constexpr std::string_view GX9[] = {"DC-GX9", "DMC-GX8"};
constexpr std::string_view A6400[] = {"ILCE-6100", "ILCE-6400", "ILCE-6600"};
constexpr std::string_view A7CM2[] = {"ILCE-7CM2", "ILCE-7M4", "ILME-FX2"};
constexpr std::string_view A7M3[] = {"ILCE-7C", "ILCE-7M3"};
constexpr std::string_view A7RM2[] = {"DSC-RX1RM2", "ILCE-7RM2"};
constexpr std::string_view A7RM3[] = {"ILCE-7RM3", "ILCE-7RM3A"};
constexpr std::string_view A7RM4[] = {"ILCE-7CR", "ILCE-7RM4", "ILCE-7RM4A", "ILCE-7RM5",
                                      "ILX-LR1"};
constexpr std::string_view A7SM3[] = {"ILCE-7SM3", "ILME-FX3", "ZV-E1"};
constexpr std::string_view A9[] = {"ILCE-9", "ILCE-9M2"};

// Entries whose only alias is their own model.
constexpr std::string_view EOS_1DX2[] = {"EOS-1D X Mark II"};
constexpr std::string_view EOS_1DS3[] = {"EOS-1Ds Mark III"};
constexpr std::string_view EOS_1DS2[] = {"EOS-1Ds Mark II"};
constexpr std::string_view EOS_5D[] = {"EOS 5D"};
constexpr std::string_view EOS_5D3[] = {"EOS 5D Mark III"};
constexpr std::string_view EOS_5D2[] = {"EOS 5D Mark II"};
constexpr std::string_view EOS_5D4[] = {"EOS 5D Mark IV"};
constexpr std::string_view EOS_R6[] = {"EOS R6"};
constexpr std::string_view EOS_R[] = {"EOS R"};
constexpr std::string_view S90[] = {"PowerShot S90"};
constexpr std::string_view L1D[] = {"L1D-20c"};
constexpr std::string_view D200[] = {"D200"};
constexpr std::string_view D810[] = {"D810"};
constexpr std::string_view D850[] = {"D850"};
constexpr std::string_view A7M4[] = {"ILCE-7CM2", "ILCE-7M4", "ILME-FX2"};

// Measured rows. Only the Digital Rebel XTi's 6500 K row is in the table so far, and of it only
// the neutral and the colour matrix: its calibration values are unknown (zero), so the entry
// offers no spectral calibration. Cameras without rows take their colour from the raw file.
constexpr Row REBEL_XTI_ROWS[] = {
    make_row(6500.0f, {}, {0.3801f, 1.0f, 0.8004f},
             {0.627f, -0.1335f, -0.0756f, -0.5763f, 1.2442f, 0.2787f, -0.1309f, 0.1961f, 0.6693f}),
};

// The spans are stored, not the elements, so the arrays passed in must outlive the entry; with no
// rows given, the span is empty.
constexpr Entry entry(std::string_view make, std::string_view model, Names aliases,
                      std::span<const Row> rows = {}) {
  return Entry{make, model, aliases, rows, false};
}

// Order decides between entries of one make that share an alias: the earlier one wins. Names are
// compared whole, so "EOS 5D" standing before "EOS 5D Mark III" does no harm.
constexpr Entry TABLE[] = {
    entry("Canon", "Digital Rebel XTi", REBEL_XTI, REBEL_XTI_ROWS),
    entry("Canon", "EOS-1D X Mark II", EOS_1DX2),
    entry("Canon", "EOS-1Ds Mark III", EOS_1DS3),
    entry("Canon", "EOS-1Ds Mark II", EOS_1DS2),
    entry("Canon", "EOS 100D", EOS_100D),
    entry("Canon", "EOS 200D", EOS_200D),
    entry("Canon", "EOS 200D II", EOS_200D_II),
    entry("Canon", "EOS 5DS", EOS_5DS),
    entry("Canon", "EOS 5D", EOS_5D),
    entry("Canon", "EOS 5D Mark III", EOS_5D3),
    entry("Canon", "EOS 5D Mark II", EOS_5D2),
    entry("Canon", "EOS 5D Mark IV", EOS_5D4),
    entry("Canon", "EOS 600D", EOS_600D),
    entry("Canon", "EOS M", EOS_M),
    entry("Canon", "EOS R10", EOS_R10),
    entry("Canon", "EOS R5", EOS_R5),
    entry("Canon", "EOS R5m2", EOS_R5M2),
    entry("Canon", "EOS R6", EOS_R6),
    entry("Canon", "EOS R6m2", EOS_R6M2),
    entry("Canon", "EOS RP", EOS_RP),
    entry("Canon", "EOS R", EOS_R),
    entry("Canon", "PowerShot S90", S90),
    entry("Fujifilm", "GFX 100", GFX_100),
    entry("Fujifilm", "X-T3", X_T3),
    entry("Fujifilm", "X-T4", X_T4),
    entry("Hasselblad", "L1D-20c", L1D),
    entry("Nikon", "D200", D200),
    entry("Nikon", "D3300", D3300),
    entry("Nikon", "D5100", D5100),
    entry("Nikon", "D5300", D3300),
    entry("Nikon", "D7000", D5100),
    entry("Nikon", "D700", D700),
    entry("Nikon", "D70", D70),
    entry("Nikon", "D800E", D800E),
    entry("Nikon", "D810", D810),
    entry("Nikon", "D850", D850),
    entry("Nikon", "Z f", Z_F),
    entry("Panasonic", "DC-GX9", GX9),
    entry("Sony", "ILCE-6400", A6400),
    entry("Sony", "ILCE-7CM2", A7CM2),
    entry("Sony", "ILCE-7M3", A7M3),
    entry("Sony", "ILCE-7M4", A7M4),
    entry("Sony", "ILCE-7RM2", A7RM2),
    entry("Sony", "ILCE-7RM3", A7RM3),
    entry("Sony", "ILCE-7RM4", A7RM4),
    entry("Sony", "ILCE-7SM3", A7SM3),
    entry("Sony", "ILCE-9", A9),
};
// Adding or removing an entry stops the build until this count is changed too.
static_assert(std::size(TABLE) == 47);

// Rejects NaN, infinities, zero and negative values, none of which can take part in a blend over
// 1/t.
bool good_temperature(float t) {
  return std::isfinite(t) && t > 0.0f;
}

// Packs the calibration values first and the nine matrix values straight after them; the row's
// temperature, its element 0, is left out.
Values values_of(const Row& r) {
  Values v{};
  std::copy_n(r.begin() + ROW_CALIBRATION, CALIBRATION_LEN, v.begin());
  std::copy_n(r.begin() + ROW_MATRIX, 9, v.begin() + CALIBRATION_LEN);
  return v;
}

}  // namespace

// The span views static storage, so it and pointers to its entries stay valid for the whole run.
std::span<const Entry> builtin() {
  return TABLE;
}

// Only A to Z are folded, independent of locale; other bytes must match exactly. The size check
// also keeps b[i] within range.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Two full passes, so that an exact model beats an alias in an earlier entry: Nikon "D7000" is an
// alias of D5100 but returns the D7000 entry. The result points into the caller's table and is
// null when nothing matches.
const Entry* find(std::span<const Entry> table, std::string_view make, std::string_view model) {
  for (const Entry& e : table)
    if (equal_ignoring_ascii_case(e.make, make) && equal_ignoring_ascii_case(e.model, model))
      return &e;
  for (const Entry& e : table) {
    // The make must match here as well, so an alias never crosses over to another maker.
    if (!equal_ignoring_ascii_case(e.make, make)) continue;
    for (std::string_view alias : e.aliases)
      if (equal_ignoring_ascii_case(alias, model)) return &e;
  }
  return nullptr;
}

// Rows must be sorted by ascending temperature. No rows give a value-initialised result, an
// unusable temperature counts as 6500, and temperatures beyond either end take the end row
// unchanged rather than extrapolating.
Values interpolate(std::span<const Row> rows, float temperature) {
  if (rows.empty()) return {};
  const float t = good_temperature(temperature) ? temperature : 6500.0f;
  if (t <= rows.front()[0]) return values_of(rows.front());
  if (t >= rows.back()[0]) return values_of(rows.back());
  // A single row has already returned above, so index 1 exists. The search stops at the first row
  // not below t: for rows at 2500, 4000 and 6500 and t = 5000, hi becomes 2 and the blend runs
  // between 4000 and 6500.
  std::size_t hi = 1;
  while (hi + 1 < rows.size() && rows[hi][0] < t) ++hi;
  const Values a = values_of(rows[hi - 1]);
  const Values b = values_of(rows[hi]);
  const float ta = rows[hi - 1][0];
  const float tb = rows[hi][0];
  // The weight of the cooler row a, linear in 1/t rather than in t. With ta = 2500, tb = 10000 and
  // t = 4000 it is (0.00025 − 0.0001) / (0.0004 − 0.0001) = 0.5, where a blend linear in t would
  // give 0.8. The clamp keeps rounding from pushing it outside 0 to 1.
  const float f = std::clamp((1.0f / t - 1.0f / tb) / (1.0f / ta - 1.0f / tb), 0.0f, 1.0f);
  Values out{};
  // Calibration and matrix values share the one weight; f = 0 yields row b and f = 1 row a.
  for (std::size_t i = 0; i < VALUES_LEN; ++i) out[i] = b[i] + (a[i] - b[i]) * f;
  return out;
}

}  // namespace camcal
