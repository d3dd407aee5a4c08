// The develop key is a single 64-bit value naming every developed image of a RAW layer (preview,
// full size, on-screen part, export, thumbnail). Anything that affects the developed pixels changes
// it: the develop record including masks, the geometry steps, the stack's colour mode and working
// space, and the layer size. Safe on any thread. Each thread has its own small cache, because the
// UI requests the key of every visible RAW layer several times in one frame.
#pragma once

#include <cstdint>
#include <span>

#include "develop/mod.hpp"

namespace raw {

// Entries of each thread's key cache.
inline constexpr std::size_t KEY_CACHE_SIZE = 12;

// The key of developing `d` with those geometry steps into a stack of colour mode `mode` and
// working space `space` (their numbers in the document) at width x height. Never one of the two
// largest 64-bit values: the layers use those as "no key" and "placeholder".
std::uint64_t settings_key(const develop::Develop& d, std::span<const develop::GeomOp> geometry,
                           std::uint8_t mode, std::uint8_t space, std::uint64_t width,
                           std::uint64_t height);

// The hashed key itself, without the cache.
std::uint64_t settings_key_uncached(const develop::Develop& d,
                                    std::span<const develop::GeomOp> geometry, std::uint8_t mode,
                                    std::uint8_t space, std::uint64_t width, std::uint64_t height);

// Whether the first `count` steps of both lists are equal (floats by IEEE equality). Lists
// shorter than `count` are unequal.
bool geometry_eq(std::span<const develop::GeomOp> a, std::span<const develop::GeomOp> b,
                 std::size_t count);

// Counters of the calling thread's cache, for tests: lookups answered from the cache and keys
// hashed.
struct KeyCacheStats {
  std::uint64_t hits = 0, misses = 0;
};
KeyCacheStats key_cache_stats();

}  // namespace raw
