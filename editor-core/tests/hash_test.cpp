#include "hash.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<std::byte> counting_bytes(std::size_t n) {
  std::vector<std::byte> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>(i);
  return v;
}

// The shared round function checked against the published SipHash-2-4 vectors (key 00..0f,
// message 00..n-1).
TEST(SipHash, PublishedTwoFourVectors) {
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    std::size_t len;
    std::uint64_t expected;
  };
  for (const Case c : {Case{0, 0x726fdb47dd0e0e31ULL}, Case{1, 0x74f839c593dc67fdULL},
                       Case{7, 0xab0200f58b01d137ULL}, Case{8, 0x93f5f5799a932462ULL},
                       Case{15, 0xa129ca6149be45e5ULL}}) {
    hash::SipHasher13 h(k0, k1, 2, 4);
    h.write(counting_bytes(c.len));
    EXPECT_EQ(h.finish(), c.expected) << c.len;
  }
}

TEST(SipHash, StreamingMatchesOneShot) {
  const auto bytes = counting_bytes(37);
  hash::SipHasher13 h;
  h.write(std::span(bytes).first(3));
  h.write(std::span(bytes).subspan(3, 9));
  h.write(std::span(bytes).subspan(12));
  EXPECT_EQ(h.finish(), hash::siphash13(bytes));
  EXPECT_NE(hash::siphash13(bytes), hash::siphash13(std::span(bytes).first(36)));
}

TEST(SipHash, IntegersAreLittleEndian) {
  hash::SipHasher13 a, b;
  a.write_u64(0x0807060504030201ULL);
  const std::byte le[8] = {std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4},
                           std::byte{5}, std::byte{6}, std::byte{7}, std::byte{8}};
  b.write(le);
  EXPECT_EQ(a.finish(), b.finish());
  // A word written off a word boundary goes the byte-wise way and gives the same hash.
  hash::SipHasher13 c, d;
  c.write_u8(9);
  c.write_u64(0x0807060504030201ULL);
  c.write_u64(0x100F0E0D0C0B0A09ULL);
  d.write_u8(9);
  d.write(le);
  const std::byte le2[8] = {std::byte{9},  std::byte{10}, std::byte{11}, std::byte{12},
                            std::byte{13}, std::byte{14}, std::byte{15}, std::byte{16}};
  d.write(le2);
  EXPECT_EQ(c.finish(), d.finish());
}

}  // namespace
