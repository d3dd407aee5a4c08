#include "tools/readback.hpp"

#include <gtest/gtest.h>

namespace {

using Size = std::pair<std::uint64_t, std::uint64_t>;

tools::Reduced reduced(std::uint64_t w, std::uint64_t h, float value) {
  return {w, h, raster::new_rgba(w, h, {value, value, value, 1}), std::nullopt};
}

TEST(CompositeReadback, RequestsAreClampedToTheTexture) {
  EXPECT_EQ(tools::reduced_size(300, 200, 1000, 800), (Size{300, 200}));
  EXPECT_EQ(tools::reduced_size(3000, 200, 1000, 800), (Size{1000, 200}));
  EXPECT_EQ(tools::reduced_size(0, 900, 1000, 800), (Size{1, 800}));
}

// Three sizes are kept, newest first; a fourth pushes out the oldest, and a size made again
// moves to the front.
TEST(CompositeReadback, CacheKeepsTheThreeNewestSizes) {
  tools::ReadbackCache cache;
  cache.put(reduced(10, 10, 0.1f));
  cache.put(reduced(20, 10, 0.2f));
  cache.put(reduced(30, 10, 0.3f));
  EXPECT_EQ(cache.sizes(), (std::vector<Size>{{30, 10}, {20, 10}, {10, 10}}));
  ASSERT_TRUE(cache.find(10, 10));
  EXPECT_EQ(cache.find(10, 10)->image.get(0, 0)[0], 0.1f);
  cache.put(reduced(40, 10, 0.4f));
  EXPECT_EQ(cache.sizes(), (std::vector<Size>{{40, 10}, {30, 10}, {20, 10}}));
  EXPECT_FALSE(cache.find(10, 10));
  cache.put(reduced(20, 10, 0.5f));
  EXPECT_EQ(cache.sizes(), (std::vector<Size>{{20, 10}, {40, 10}, {30, 10}}));
  EXPECT_EQ(cache.find(20, 10)->image.get(0, 0)[0], 0.5f);
}

// The kept read-backs start over for another texture, and for the same texture drawn again: the
// view draws its changes into the texture it shows, and the channel thumbnails kept showing the
// picture before the first edit.
TEST(CompositeReadback, KeptReadBacksStartOverWhenTheImageIsDrawnAgain) {
  tools::SamplingCaches::Kept kept;
  gpu::composite::ViewImage v;
  v.image = std::make_shared<gpu::Texture>();
  v.serial = 1;
  tools::keep_for(kept, v);
  kept.cache.put(reduced(10, 10, 0.1f));
  tools::keep_for(kept, v);
  EXPECT_TRUE(kept.cache.find(10, 10)) << "the same picture";
  v.serial = 2;
  tools::keep_for(kept, v);
  EXPECT_FALSE(kept.cache.find(10, 10)) << "the same texture drawn again";
  kept.cache.put(reduced(10, 10, 0.2f));
  v.image = std::make_shared<gpu::Texture>();
  tools::keep_for(kept, v);
  EXPECT_FALSE(kept.cache.find(10, 10)) << "another texture";
}

}  // namespace
