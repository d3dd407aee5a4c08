// The built-in table of measured camera colour: per camera model, calibration rows at fixed
// colour temperatures (a spectral calibration, a camera neutral and an XYZ-to-camera colour
// matrix), and their interpolation in reciprocal temperature.
//
// The table is constant data, read by any thread without locks.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace camcal {

// A row of the calibration table: temperature; 18 values holding the 3 x 3 spectral matrix and then
// the 3 x 3 root matrix, each row by row; the camera neutral as 3 values with 1.0 in the middle;
// and the 3 x 3 matrix from XYZ to camera.
inline constexpr std::size_t ROW_LEN = 31;
inline constexpr std::size_t CALIBRATION_LEN = 18;
inline constexpr std::size_t ROW_CALIBRATION = 1;
inline constexpr std::size_t ROW_NEUTRAL = 19;
inline constexpr std::size_t ROW_MATRIX = 22;
static_assert(ROW_MATRIX + 9 == ROW_LEN);
using Row = std::array<float, ROW_LEN>;

// A row from its parts.
constexpr Row make_row(float temperature, const std::array<float, CALIBRATION_LEN>& calibration,
                       const std::array<float, 3>& neutral, const std::array<float, 9>& matrix) {
  Row r{};
  r[0] = temperature;
  for (std::size_t i = 0; i < CALIBRATION_LEN; ++i) r[ROW_CALIBRATION + i] = calibration[i];
  for (std::size_t i = 0; i < 3; ++i) r[ROW_NEUTRAL + i] = neutral[i];
  for (std::size_t i = 0; i < 9; ++i) r[ROW_MATRIX + i] = matrix[i];
  return r;
}

// The interpolated row without its temperature and neutral: the 18 calibration values, then the
// nine values of the colour matrix.
inline constexpr std::size_t VALUES_LEN = CALIBRATION_LEN + 9;
using Values = std::array<float, VALUES_LEN>;

// The colour temperatures a full entry has rows for.
inline constexpr std::array<float, 15> TEMPERATURES = {
    2000, 2400, 2850, 3200, 3600, 4000, 4500, 5000, 5500, 6000, 6500, 7500, 9000, 12000, 18000};

struct Entry {
  std::string_view make;
  std::string_view model;
  // Model names the entry also serves; an entry without aliases of its own lists its model.
  std::span<const std::string_view> aliases;
  // Rows in increasing temperature; empty while the camera's measurements are not in the table.
  std::span<const Row> rows;
  // Whether the rows' 18 calibration values are measured (a spectral calibration the develop
  // colour transform may use) or unknown and zero.
  bool spectral = false;
};

// The built-in table: 47 camera models.
std::span<const Entry> builtin();

// ASCII letters compared without case; no other characters are folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The entry for a camera: the first whose make and model equal the camera's (ignoring ASCII
// case); else the first whose make equals and one of whose aliases equals the model; else none.
const Entry* find(std::span<const Entry> table, std::string_view make, std::string_view model);

// The rows interpolated at T in 1/T between the neighbouring rows; the ends are held. A T that
// is not a positive finite number counts as 6500 K. No rows give all zeros.
Values interpolate(std::span<const Row> rows, float temperature);

}  // namespace camcal
