#include "hugemem.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "hugemem_reuse.hpp"

namespace {

constexpr std::size_t MIB = std::size_t{1} << 20;

// Each case releases its blocks with their sizes inside a scope (or none) and checks what the
// thread keeps: large blocks only, at most KEEP_BLOCKS of them and KEEP_BYTES in all, rounded
// to whole 2 MiB.
TEST(HugememReuse, AScopeKeepsLargeBlocksWithinItsLimits) {
  struct Case {
    const char* what;
    std::vector<std::size_t> sizes;
    bool scope;
    std::size_t kept;
  };
  const Case cases[] = {
      {"one camera plane", {33 * MIB + 5}, true, 34 * MIB},
      {"blocks under the large size", {MIB, hugemem::LARGE - 1}, true, 0},
      {"more blocks than kept", {9 * MIB, 9 * MIB, 9 * MIB, 9 * MIB, 9 * MIB}, true, 40 * MIB},
      {"more bytes than kept", {40 * MIB, 40 * MIB, 40 * MIB, 40 * MIB}, true, 120 * MIB},
      {"no scope", {33 * MIB}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<void*> blocks;
    for (std::size_t n : c.sizes) blocks.push_back(hugemem::allocate(n));
    {
      std::optional<hugemem::ReuseScope> scope;
      if (c.scope) scope.emplace();
      for (std::size_t i = 0; i < blocks.size(); ++i) hugemem::release(blocks[i], c.sizes[i]);
      EXPECT_EQ(hugemem::kept_bytes(), c.kept);
    }
    EXPECT_EQ(hugemem::kept_bytes(), 0u) << "the scope's end frees what it kept";
  }
}

TEST(HugememReuse, AnAllocationTakesBackABlockThatRoundsAlike) {
  const hugemem::ReuseScope scope;
  void* plane = hugemem::allocate(33 * MIB + 5);
  hugemem::release(plane, 33 * MIB + 5);
  // Another rounded size gets memory of its own while the plane stays kept.
  void* other = hugemem::allocate(36 * MIB);
  EXPECT_NE(other, plane);
  EXPECT_EQ(hugemem::kept_bytes(), 34 * MIB);
  void* again = hugemem::allocate(33 * MIB + 1000);
  EXPECT_EQ(again, plane);
  EXPECT_EQ(hugemem::kept_bytes(), 0u);
  hugemem::release(other);
  hugemem::release(again);
}

TEST(HugememReuse, NestedScopesAndOtherThreadsKeepNothingMore) {
  {
    const hugemem::ReuseScope outer;
    {
      const hugemem::ReuseScope inner;
      hugemem::release(hugemem::allocate(10 * MIB), 10 * MIB);
    }
    EXPECT_EQ(hugemem::kept_bytes(), 10 * MIB) << "the outermost scope's end frees";
    // A thread without a scope of its own frees what it releases.
    std::size_t kept_there = 1;
    std::thread([&] {
      hugemem::release(hugemem::allocate(10 * MIB), 10 * MIB);
      kept_there = hugemem::kept_bytes();
    }).join();
    EXPECT_EQ(kept_there, 0u);
    EXPECT_EQ(hugemem::kept_bytes(), 10 * MIB);
  }
  EXPECT_EQ(hugemem::kept_bytes(), 0u);
}

}  // namespace
