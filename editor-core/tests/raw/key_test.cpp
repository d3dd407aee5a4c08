/*
 * Checks the key that identifies a set of develop settings, geometry steps and sizes, and the
 * small cache in front of its hash. The hit and miss counters carry over from test to test, so
 * each test compares readings taken before and after its own calls.
 */
#include "raw/key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using develop::GeomOp;

TEST(SettingsKey, ChangesWithEveryInput) {
  const develop::Develop d;
  const std::vector<GeomOp> none, turned = {develop::Rotate{true}};
  const std::uint64_t base = raw::settings_key(d, none, 0, 2, 100, 80);
  // The cache must not alter the key, only save the hashing.
  EXPECT_EQ(raw::settings_key_uncached(d, none, 0, 2, 100, 80), base);
  develop::Develop brighter = d;
  brighter.exposure = 0.5f;
  develop::Develop fringes = d;
  fringes.defringe.view = true;
  const std::uint64_t others[] = {
      raw::settings_key(brighter, none, 0, 2, 100, 80),
      raw::settings_key(fringes, none, 0, 2, 100, 80),
      raw::settings_key(d, turned, 0, 2, 100, 80),
      raw::settings_key(d, none, 1, 2, 100, 80),
      raw::settings_key(d, none, 0, 0, 100, 80),
      raw::settings_key(d, none, 0, 2, 101, 80),
      raw::settings_key(d, none, 0, 2, 100, 81),
  };
  for (const std::uint64_t k : others) {
    EXPECT_NE(k, base);
    // The two highest 64-bit values must stay out of the range of keys.
    EXPECT_LT(k, std::numeric_limits<std::uint64_t>::max() - 1);
  }
}

TEST(SettingsKey, NanSettingsAreStableButNeverHit) {
  develop::Develop d;
  // NaN is unequal to itself, so a stored entry with it can't match a later lookup. Both calls
  // hash again, but the hash comes out the same.
  d.exposure = std::nanf("");
  const auto before = raw::key_cache_stats();
  const std::uint64_t a = raw::settings_key(d, {}, 0, 0, 10, 10);
  const std::uint64_t b = raw::settings_key(d, {}, 0, 0, 10, 10);
  EXPECT_EQ(a, b);
  EXPECT_EQ(raw::key_cache_stats().misses - before.misses, 2u);
}

TEST(SettingsKey, CacheKeepsTwelveAndDoesNotReorderOnHit) {
  const develop::Develop d;
  // Widths from 5000 up keep these entries apart from those of the other tests.
  const auto key_for = [&](std::uint64_t w) { return raw::settings_key(d, {}, 0, 0, 5000 + w, 1); };
  // Thirteen keys for twelve places, so width 0 falls out.
  for (std::uint64_t w = 0; w < 13; ++w) key_for(w);
  auto s0 = raw::key_cache_stats();
  key_for(0);  // dropped as the oldest: hashed again
  auto s1 = raw::key_cache_stats();
  EXPECT_EQ(s1.misses - s0.misses, 1u);
  key_for(0);  // asked again at once: a hit
  EXPECT_EQ(raw::key_cache_stats().hits - s1.hits, 1u);
  // Cache now (newest first): 0, 12, 11, ..., 2. A hit on 2 does not move it to the front, so
  // one new key drops it.
  key_for(2);
  // The new key pushes out 2, the oldest entry in spite of its recent hit.
  key_for(100);
  s1 = raw::key_cache_stats();
  key_for(2);
  EXPECT_EQ(raw::key_cache_stats().misses - s1.misses, 1u);
}

TEST(GeometryEq, ComparesTheFirstSteps) {
  const std::vector<GeomOp> a = {develop::Rotate{true}, develop::Crop{1, 2, 3, 4}};
  std::vector<GeomOp> b = a;
  b.push_back(develop::Flip{false});
  EXPECT_TRUE(raw::geometry_eq(a, b, 2));
  // a has only two steps, so asking for three gives false.
  EXPECT_FALSE(raw::geometry_eq(a, b, 3));
  b[1] = develop::Crop{1, 2, 3, 5};
  EXPECT_FALSE(raw::geometry_eq(a, b, 2));
  // A list one longer never hits the cache entry of the shorter one.
  const develop::Develop d;
  EXPECT_NE(raw::settings_key(d, a, 0, 0, 9, 9), raw::settings_key(d, b, 0, 0, 9, 9));
}

}  // namespace
