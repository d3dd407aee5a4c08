/*
 * Checks the SipHash hasher by feeding the same bytes along different routes and comparing the
 * results. Known vectors pin the round function and key order. The other tests compare split
 * writes, integer writes and one-shot calls with each other, so they show agreement between
 * routes, not correct values. Each hasher takes its writes in message order and is read once they
 * are done.
 */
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
  // Key bytes 00..0f read as two little-endian words: byte 00 is the lowest of k0, byte 0f the
  // highest of k1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  struct Case {
    std::size_t len;
    std::uint64_t expected;
  };
  // Lengths sit around the 8-byte word: empty, a lone byte, one short of a word, exactly one word,
  // and a word plus a 7-byte tail.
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
  // Pieces of 3, 9 and 25 bytes: the cuts at 3 and 12 both fall inside a word, so a partial word
  // must carry over between writes.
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

// Integers of every width, started at every offset within a word, hash as their little-endian
// bytes written one by one.
TEST(SipHash, IntegersAtEveryOffsetEqualTheirBytes) {
  // The lead shifts every later write: with 5 lead bytes the u32 covers offsets 5 to 8 and crosses
  // a word boundary.
  for (std::size_t lead = 0; lead < 8; ++lead) {
    hash::SipHasher13 fast, slow;
    const auto head = counting_bytes(lead);
    fast.write(head);
    slow.write(head);
    fast.write_u32(0xA1B2C3D4u);
    fast.write_u64(0x0123456789ABCDEFULL);
    fast.write_u8(0x5A);
    fast.write_f32(1.5f);  // 0x3FC00000
    fast.write_u64(0xFEDCBA9876543210ULL);
    const std::uint8_t bytes[] = {0xD4, 0xC3, 0xB2, 0xA1, 0xEF, 0xCD, 0xAB, 0x89, 0x67,
                                  0x45, 0x23, 0x01, 0x5A, 0x00, 0x00, 0xC0, 0x3F, 0x10,
                                  0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    for (const std::uint8_t b : bytes) {
      const std::byte one[1] = {static_cast<std::byte>(b)};
      slow.write(one);
    }
    EXPECT_EQ(fast.finish(), slow.finish()) << lead;
    // The one-shot hash over lead plus 25 bytes is a third route, which catches an error shared by
    // both streaming hashers.
    EXPECT_EQ(fast.finish(), hash::siphash13([&] {
                std::vector<std::byte> all = head;
                for (const std::uint8_t b : bytes) all.push_back(static_cast<std::byte>(b));
                return all;
              }()))
        << lead;
  }
}

}  // namespace
