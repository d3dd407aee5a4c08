#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "linear/mod.hpp"

namespace {

// Two 16-bit samples per pixel, three pixels: the byte planes of the big-endian samples
// differenced with the predictor's stride come back as the samples.
TEST(LinearBlocks, PredictorStrides) {
  const std::vector<std::uint16_t> samples = {0x1234, 0xFFFF, 0x0001, 0x8000, 0x7F00, 0x00FF};
  const std::uint32_t spp = 2;
  struct Case {
    std::uint32_t predictor;
    std::uint64_t stride;
  };
  for (const Case& c : {Case{3, spp}, Case{34894, 2 * spp}, Case{34895, 4 * spp}}) {
    const std::size_t n = samples.size();
    std::vector<std::uint8_t> row(2 * n);
    for (std::size_t k = 0; k < n; ++k) {
      row[k] = static_cast<std::uint8_t>(samples[k] >> 8);
      row[n + k] = static_cast<std::uint8_t>(samples[k]);
    }
    for (std::size_t j = row.size(); j-- > c.stride;)
      row[j] = static_cast<std::uint8_t>(row[j] - row[j - c.stride]);
    std::vector<std::uint8_t> out(row.size());
    editor_raw::linear::unpredict_row(row, c.stride, 2, out);
    for (std::size_t k = 0; k < n; ++k)
      EXPECT_EQ(out[2 * k] << 8 | out[2 * k + 1], samples[k]) << c.predictor << " sample " << k;
  }
}

TEST(LinearBlocks, HalfFloatTable) {
  const auto& t = editor_raw::linear::half_table();
  struct Case {
    std::uint16_t bits;
    float value;
  };
  for (const Case& c :
       {Case{0x0000, 0.0f}, Case{0x3C00, 1.0f}, Case{0xC000, -2.0f}, Case{0x3555, 0.333251953125f},
        Case{0x7BFF, 65504.0f}, Case{0x0400, std::ldexp(1.0f, -14)},
        Case{0x0001, std::ldexp(1.0f, -24)}, Case{0x83FF, -std::ldexp(1023.0f, -24)},
        Case{0x7C00, INFINITY}, Case{0xFC00, -INFINITY}})
    EXPECT_EQ(t[c.bits], c.value) << std::hex << c.bits;
  EXPECT_TRUE(std::signbit(t[0x8000]));
  // Every NaN, whatever its sign and payload, is the one quiet NaN.
  for (std::uint16_t bits : {0x7C01, 0x7E00, 0xFE00, 0xFFFF})
    EXPECT_EQ(std::bit_cast<std::uint32_t>(t[bits]), 0x7FC00000u) << std::hex << bits;
}

TEST(LinearBlocks, HalfSizeUsesTheClampedNeighbours) {
  // 5 x 3 source: pixel (x, y) = (x, y, x + 10 y).
  std::vector<editor_raw::Rgb> full;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) full.push_back({float(x), float(y), float(x + 10 * y)});
  EXPECT_EQ(editor_raw::linear::half_side(5), 2u);
  EXPECT_EQ(editor_raw::linear::half_side(1), 1u);
  std::vector<editor_raw::Rgb> row(2);
  editor_raw::linear::half_size(full, 5, 3, 0, row);
  EXPECT_EQ(row[0], (editor_raw::Rgb{0.5f, 0.5f, 5.5f}));
  EXPECT_EQ(row[1], (editor_raw::Rgb{2.5f, 0.5f, 7.5f}));
  // A 1 x 1 source repeats its one pixel.
  std::vector<editor_raw::Rgb> one = {{3, 4, 5}}, out(1);
  editor_raw::linear::half_size(one, 1, 1, 0, out);
  EXPECT_EQ(out[0], one[0]);
}

}  // namespace
