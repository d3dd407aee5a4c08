// Floats as the half floats a CPU device's converting copy makes.
#include "gpu/native/halves.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <vector>

namespace {

TEST(Halves, RoundTowardZeroWithOneQuietNaN) {
  struct Case {
    std::uint32_t bits;
    std::uint16_t half;
  } const cases[] = {
      {0x00000000u, 0x0000}, {0x80000000u, 0x8000}, {0x3f800000u, 0x3c00},  // 0, -0, 1
      {0x3f802000u, 0x3c01},                                                // 1 + 2^-10
      {0x3f801fffu, 0x3c00}, {0xbf801fffu, 0xbc00},                         // truncated
      {0x33800000u, 0x0001}, {0x33000000u, 0x0000}, {0xb3000000u, 0x8000},  // 2^-24, 2^-25
      {0x387fc000u, 0x03ff}, {0x38800000u, 0x0400},                         // around 2^-14
      {0x00000001u, 0x0000},                                                // a float subnormal
      {0x477fe000u, 0x7bff}, {0x477fffffu, 0x7bff}, {0x47800000u, 0x7bff},  // 65504 .. 2^16
      {0x7f7fffffu, 0x7bff}, {0xff7fffffu, 0xfbff},                         // the largest float
      {0x7f800000u, 0x7c00}, {0xff800000u, 0xfc00},                         // infinities
      {0x7fc00000u, 0x7e00}, {0x7f800001u, 0x7e00}, {0x7fffffffu, 0x7e00},  // NaN, any payload
      {0xffc12345u, 0xfe00},
  };
  std::vector<float> in;
  for (const auto& c : cases) in.push_back(std::bit_cast<float>(c.bits));
  // Every length up to past a step of eight, so the tails are met too.
  for (std::size_t n = 1; n <= in.size(); ++n) {
    std::vector<std::uint16_t> out(n + 1, 0xdead), portable(n + 1, 0xdead);
    gpu::native::halves_toward_zero(in.data(), out.data(), n);
    gpu::native::halves_toward_zero_portable(in.data(), portable.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(out[i], cases[i].half) << "float bits " << std::hex << cases[i].bits;
      EXPECT_EQ(portable[i], cases[i].half) << "float bits " << std::hex << cases[i].bits;
    }
    EXPECT_EQ(out[n], 0xdead) << "nothing written past " << n;
    EXPECT_EQ(portable[n], 0xdead) << "nothing written past " << n;
  }
}

// The processor's conversion, where there is one, and the vector form agree over a spread of
// every float's bits.
TEST(Halves, TheProcessorsFormGivesTheVectorFormsBits) {
  std::vector<float> in;
  for (std::uint64_t b = 0; b < (1ull << 32); b += 4099)
    in.push_back(std::bit_cast<float>(std::uint32_t(b)));
  std::vector<std::uint16_t> out(in.size()), portable(in.size());
  gpu::native::halves_toward_zero(in.data(), out.data(), in.size());
  gpu::native::halves_toward_zero_portable(in.data(), portable.data(), in.size());
  std::size_t differ = 0;
  for (std::size_t i = 0; i < in.size(); ++i) differ += out[i] != portable[i];
  EXPECT_EQ(differ, 0u) << "of " << in.size();
}

}  // namespace
