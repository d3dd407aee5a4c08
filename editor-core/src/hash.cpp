#include "hash.hpp"

#include <bit>
#include <cstring>

namespace hash {
namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

// Appends the low n bytes (1..8) of v, the rest of v being zero, to the pending bytes; whatever
// passes a word boundary goes to `compress` at once and the rest stays pending. No byte-by-byte
// assembly: keys of whole documents are made of many small integers.
template <class Compress>
inline void push(std::uint64_t& tail, std::size_t& ntail, std::uint64_t& length, std::uint64_t v,
                 unsigned n, Compress&& compress) {
  length += n;
  const auto have = static_cast<unsigned>(ntail);
  tail |= v << (8 * have);  // bytes beyond the word fall off here and are taken below
  const unsigned total = have + n;
  if (total < 8) {
    ntail = total;
    return;
  }
  compress(tail);
  const unsigned left = total - 8;
  tail = left != 0 ? v >> (8 * (n - left)) : 0;
  ntail = left;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(c_rounds),
      d_rounds_(d_rounds) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_rounds_; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(std::span<const std::byte> bytes) {
  const auto word = [this](std::uint64_t m) { compress(m); };
  std::size_t i = 0;
  // First complete the pending word.
  while (ntail_ != 0 && i < bytes.size()) {
    push(tail_, ntail_, length_, static_cast<std::uint64_t>(bytes[i]), 1, word);
    ++i;
  }
  // Whole words straight from memory: keys fold long texts (an adjustment layer's settings)
  // every frame. The state sits in locals for the loop, since a byte pointer may alias the
  // members and would make every round go through memory.
  const std::size_t words = (bytes.size() - i) / 8;
  if (words != 0) {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::byte* p = bytes.data() + i;
    const int rounds = c_rounds_;
    for (std::size_t k = 0; k < words; ++k, p += 8) {
      std::uint64_t m = 0;
      std::memcpy(&m, p, 8);
      if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
      v3 ^= m;
      sip_round(v0, v1, v2, v3);
      for (int r = 1; r < rounds; ++r) sip_round(v0, v1, v2, v3);
      v0 ^= m;
    }
    v0_ = v0;
    v1_ = v1;
    v2_ = v2;
    v3_ = v3;
    length_ += words * 8;
    i += words * 8;
  }
  for (; i < bytes.size(); ++i)
    push(tail_, ntail_, length_, static_cast<std::uint64_t>(bytes[i]), 1, word);
}

void SipHasher13::write_u64(std::uint64_t v) {
  push(tail_, ntail_, length_, v, 8, [this](std::uint64_t m) { compress(m); });
}

void SipHasher13::write_u32(std::uint32_t v) {
  push(tail_, ntail_, length_, v, 4, [this](std::uint64_t m) { compress(m); });
}

void SipHasher13::write_u8(std::uint8_t v) {
  push(tail_, ntail_, length_, v, 1, [this](std::uint64_t m) { compress(m); });
}

void SipHasher13::write_f32(float v) {
  write_u32(std::bit_cast<std::uint32_t>(v));
}

std::uint64_t SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < c_rounds_; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < d_rounds_; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

}  // namespace hash
