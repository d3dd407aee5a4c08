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
  length_ += bytes.size();
  std::size_t i = 0;
  while (ntail_ != 0 && i < bytes.size()) {
    tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * ntail_);
    ++i;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  // Whole words straight from memory: keys fold long texts (an adjustment layer's settings)
  // every frame, and assembling each word byte by byte cost more than the rounds.
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    std::memcpy(&m, bytes.data() + i, 8);
    if constexpr (std::endian::native == std::endian::big) m = std::byteswap(m);
    compress(m);
  }
  for (; i < bytes.size(); ++i) {
    tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * ntail_);
    ++ntail_;
  }
}

void SipHasher13::write_u64(std::uint64_t v) {
  // On a word boundary the value is the message word itself: no bytes to shuffle.
  if (ntail_ == 0) {
    length_ += 8;
    compress(v);
    return;
  }
  std::byte b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::byte>(v >> (8 * i));
  write(b);
}

void SipHasher13::write_u32(std::uint32_t v) {
  std::byte b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::byte>(v >> (8 * i));
  write(b);
}

void SipHasher13::write_u8(std::uint8_t v) {
  std::byte b[1] = {static_cast<std::byte>(v)};
  write(b);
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
