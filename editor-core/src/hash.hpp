// SipHash-1-3 with a chosen 128-bit key, streamed: the one keyed hash of the program, used for
// content keys of rasters and of everything that folds them into larger keys. Keys are compared
// only within one run, so the hash never has to be stable across versions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace hash {

class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) : SipHasher13(k0, k1, 1, 3) {}
  // Other round counts exist only so that the core can be checked against the published
  // SipHash-2-4 vectors.
  SipHasher13(std::uint64_t k0, std::uint64_t k1, int c_rounds, int d_rounds);

  void write(std::span<const std::byte> bytes);
  void write(std::string_view text) { write(std::as_bytes(std::span(text.data(), text.size()))); }
  // Integers are written as their little-endian bytes.
  void write_u64(std::uint64_t v);
  void write_u32(std::uint32_t v);
  void write_u8(std::uint8_t v);
  void write_f32(float v);

  // The hash of everything written so far; the hasher can go on being written afterwards.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  std::size_t ntail_ = 0;
  std::uint64_t length_ = 0;
  int c_rounds_, d_rounds_;
};

// SipHash-1-3 of one byte string.
std::uint64_t siphash13(std::span<const std::byte> bytes, std::uint64_t k0 = 0,
                        std::uint64_t k1 = 0);

}  // namespace hash
