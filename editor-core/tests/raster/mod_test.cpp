#include "raster/mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "hash.hpp"

namespace {

using raster::MaskRaster;
using raster::Rect;
using raster::TILE_LEN;

TEST(Raster, GridSizes) {
  struct Case {
    std::uint64_t w, h, tx, ty;
  };
  for (const Case c :
       {Case{0, 0, 1, 1}, Case{256, 1, 1, 1}, Case{257, 1, 2, 1}, Case{512, 513, 2, 3}}) {
    const auto m = raster::new_mask(c.w, c.h, 0);
    EXPECT_EQ(m.tiles_x(), c.tx);
    EXPECT_EQ(m.tiles_y(), c.ty);
    EXPECT_EQ(m.slot_count(), c.tx * c.ty);
  }
  // A huge raster costs one tile.
  const auto big = raster::new_mask(100000, 100000, 65535);
  EXPECT_EQ(big.slot_count(), 152881u);
  EXPECT_EQ(big.tile_id(0), big.tile_id(152880));
}

TEST(Raster, OverflowingSizesAreAnError) {
  const auto r = MaskRaster::make(std::numeric_limits<std::uint64_t>::max(),
                                  std::numeric_limits<std::uint64_t>::max(), 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("too large"), std::string::npos);
  const auto wrong =
      raster::TileWriter<std::uint16_t>::from_vector(std::vector<std::uint16_t>(100));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().message.find("65536"), std::string::npos);
}

TEST(Raster, CopyOnWriteIsolatesSlotsAndCopies) {
  auto a = raster::new_rgba(1000, 700, {0.1f, 0.2f, 0.3f, 1.0f});
  const auto key_before = a.content_key();
  const auto b = a;
  EXPECT_EQ(b.content_key(), key_before);
  EXPECT_EQ(&a.tile(0), &b.tile(0));  // sharing, not copying

  a.tile_mut(5)[7] = {1, 1, 1, 1};
  EXPECT_NE(a.tile_id(5), a.tile_id(4));
  for (std::size_t s = 0; s < a.slot_count(); ++s) {
    if (s != 5) {
      EXPECT_EQ(a.tile_id(s), b.tile_id(s));
    }
  }
  // Slot 5 of a 1000-wide raster (4 tiles across) is tile (1, 1): element (263, 256).
  EXPECT_EQ(a.get(256 + 7, 256)[0], 1.0f);
  EXPECT_EQ(b.get(256 + 7, 256)[0], 0.1f);
  EXPECT_EQ(a.get(0, 0)[0], 0.1f);
  EXPECT_NE(a.content_key(), key_before);
  EXPECT_EQ(b.content_key(), key_before);

  // Writing a tile that is no longer shared writes it in place.
  const auto id = a.tile_id(5);
  a.tile_mut(5)[8] = {0, 0, 0, 0};
  EXPECT_EQ(a.tile_id(5), id);
}

TEST(Raster, TilesInRect) {
  const auto r = raster::new_mask(300, 600, 0);  // 2 x 3 tiles
  const auto empty = raster::new_mask(0, 0, 0);
  struct Case {
    const MaskRaster* r;
    Rect rect;
    std::vector<std::size_t> slots;
  };
  const std::vector<Case> cases = {
      {&r, {0, 0, 300, 600}, {0, 1, 2, 3, 4, 5}},
      {&r, {0, 0, 0, 0}, {}},
      {&r, {10, 10, 10, 20}, {}},
      {&r, {100, 300, 5000, 5000}, {2, 3, 4, 5}},
      {&r, {300, 0, 400, 1}, {1}},  // past the width but inside the last tile column
      {&r, {512, 0, 600, 10}, {}},  // beyond the last tile column
      {&r, {255, 255, 257, 257}, {0, 1, 2, 3}},
      {&empty, {0, 0, 10, 10}, {0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.r->tiles_in_rect(c.rect), c.slots)
        << c.rect.x0 << "," << c.rect.y0 << "," << c.rect.x1 << "," << c.rect.y1;
}

TEST(Raster, ShareTileFromNeedsTheSameSize) {
  auto a = raster::new_mask(300, 200, 0);
  const auto b = raster::new_mask(300, 201, 7);
  const auto c = raster::new_mask(300, 200, 9);
  a.share_tile_from(b, 0);
  EXPECT_EQ(a.get(0, 0), 0);
  a.share_tile_from(c, 1);
  EXPECT_EQ(a.tile_id(1), c.tile_id(1));
  EXPECT_EQ(a.get(299, 0), 9);
}

TEST(Raster, ContentKeyDependsOnSize) {
  const auto a = raster::new_mask(300, 10, 0);
  auto b = raster::new_mask(301, 10, 0);
  b.set_tile_handle(0, a.tile_handle(0));
  b.set_tile_handle(1, a.tile_handle(0));
  auto a2 = a;
  a2.set_tile_handle(1, a.tile_handle(0));
  EXPECT_NE(a.content_key(), b.content_key());
}

// The key is kept once computed, so every change of a slot must forget it. Each case starts
// from a raster whose key is already kept and that shares its tiles with a copy (whose key is
// kept too), changes one of them, and checks both keys against the key hashed afresh from the
// slots' identities.
TEST(Raster, KeptContentKeyFollowsEverySlotChange) {
  using R = raster::Rgba16Raster;
  const auto fresh = [](const R& r) {
    hash::SipHasher13 h;
    h.write_u64(r.width());
    h.write_u64(r.height());
    for (std::size_t s = 0; s < r.slot_count(); ++s) h.write_u64(r.tile_id(s));
    return h.finish();
  };
  const R other = raster::new_rgba16(600, 400, {5, 5, 5, 5});
  struct Case {
    const char* name;
    std::function<void(R&)> change;
    bool changes_key;
  };
  const std::vector<Case> cases = {
      {"write to a shared tile",
       [](R& r) {
         r.tile_mut(2)[0] = {1, 2, 3, 4};
       },
       true},
      {"set_tile", [](R& r) { r.set_tile(1, raster::TileWriter<raster::Rgba16>()); }, true},
      {"set_tile_handle", [&](R& r) { r.set_tile_handle(0, other.tile_handle(0)); }, true},
      {"share_tile_from", [&](R& r) { r.share_tile_from(other, 3); }, true},
      {"own_zero_tiles", [](R& r) { r.own_zero_tiles(); }, true},
      {"share_uniform_tiles",
       [](R& r) {
         r.own_zero_tiles();
         (void)r.content_key();
         r.share_uniform_tiles();
       },
       true},
      {"assigned from another", [&](R& r) { r = other; }, true},
      {"moved from another", [&](R& r) { r = R(other); }, true},
      {"read only", [](R& r) { (void)r.get(10, 10); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    R a = raster::new_rgba16(600, 400, {1, 1, 1, 1});
    a.own_zero_tiles();  // distinct tiles, so that a changed slot changes the key
    const R copy = a;
    const std::uint64_t before = a.content_key();
    EXPECT_EQ(copy.content_key(), before);
    c.change(a);
    EXPECT_EQ(a.content_key(), fresh(a));
    EXPECT_EQ(a.content_key() != before, c.changes_key);
    EXPECT_EQ(copy.content_key(), before);
    EXPECT_EQ(copy.content_key(), fresh(copy));
  }
  // A raster moved from holds no slots and no longer answers with the tiles' key.
  R a = raster::new_rgba16(600, 400, {1, 1, 1, 1});
  const std::uint64_t k = a.content_key();
  R b = std::move(a);
  EXPECT_EQ(b.content_key(), k);
  EXPECT_NE(a.content_key(), k);  // NOLINT(bugprone-use-after-move): checked on purpose
  // A write in place keeps the tile and so the key.
  b.own_zero_tiles();
  const std::uint64_t kb = b.content_key();
  b.tile_mut(0)[0] = {9, 9, 9, 9};
  EXPECT_EQ(b.content_key(), kb);
  EXPECT_EQ(b.content_key(), fresh(b));
}

TEST(Raster, OwnZeroTilesGivesDistinctTiles) {
  auto r = raster::new_rgba16(600, 400, {1, 2, 3, 4});  // 3 x 2 tiles
  r.own_zero_tiles();
  std::set<std::uint64_t> ids;
  for (std::size_t s = 0; s < r.slot_count(); ++s) {
    ids.insert(r.tile_id(s));
    for (const auto& e : r.tile(s).elems()) ASSERT_EQ(e, (raster::Rgba16{0, 0, 0, 0}));
  }
  EXPECT_EQ(ids.size(), 6u);
}

TEST(Raster, NegativeZeroFillIsWrittenOut) {
  const auto r = raster::new_plane(4, 4, -0.0f);
  EXPECT_TRUE(std::signbit(r.get(3, 3)));
}

// Builds a mask whose listed slots are uniform with the given value and the rest mixed.
MaskRaster mask_with_tiles(std::uint64_t tiles_x, std::uint64_t tiles_y,
                           const std::vector<std::pair<std::size_t, std::uint16_t>>& uniform) {
  auto m = raster::new_mask(tiles_x * 256, tiles_y * 256, 0);
  for (std::size_t s = 0; s < m.slot_count(); ++s) {
    raster::TileWriter<std::uint16_t> w;
    bool is_uniform = false;
    for (const auto& [slot, v] : uniform) {
      if (slot == s) {
        std::fill(w.elems().begin(), w.elems().end(), v);
        is_uniform = true;
      }
    }
    if (!is_uniform)
      for (std::size_t i = 0; i < TILE_LEN; ++i) w[i] = static_cast<std::uint16_t>(i * 7 + s);
    m.set_tile(s, std::move(w));
  }
  return m;
}

// A tile is known to be zero from its zeroed making until it is opened for writing; a copy
// of it is not known so.
TEST(UniformSharing, KnownZeroLastsUntilAWrite) {
  auto r = raster::new_rgba16(600, 300, {});
  EXPECT_TRUE(r.known_zero());
  auto copy = r;
  (void)copy.tile_mut(1);
  EXPECT_FALSE(copy.known_zero());
  EXPECT_TRUE(copy.tile(0).known_zero());
  EXPECT_TRUE(r.known_zero());
  EXPECT_FALSE(raster::new_rgba16(10, 10, {1, 0, 0, 0}).known_zero());
  raster::TileWriter<raster::Rgba16> w;
  w[5] = {};
  r.set_tile(2, std::move(w));
  EXPECT_FALSE(r.known_zero());
}

TEST(UniformSharing, FreshRasterIsUnchanged) {
  auto m = raster::new_mask(1000, 1000, 3);
  const auto key = m.content_key();
  m.share_uniform_tiles();
  EXPECT_EQ(m.content_key(), key);
}

TEST(UniformSharing, EqualUniformTilesShareTheFirstSlotsTile) {
  auto m = mask_with_tiles(4, 4, {{0, 65535}, {3, 65535}, {9, 65535}, {1, 0}, {2, 0}});
  std::vector<std::uint64_t> before(16);
  for (std::size_t s = 0; s < 16; ++s) before[s] = m.tile_id(s);
  m.share_uniform_tiles();
  EXPECT_EQ(m.tile_id(3), before[0]);
  EXPECT_EQ(m.tile_id(9), before[0]);
  EXPECT_EQ(m.tile_id(0), before[0]);
  // Zeros share the one tile known to be zero, across rasters too.
  EXPECT_EQ(m.tile_id(2), m.tile_id(1));
  EXPECT_TRUE(m.tile(1).known_zero());
  EXPECT_EQ(m.tile_id(1), raster::MaskRaster().tile_id(0));
  for (std::size_t s : {4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}) EXPECT_EQ(m.tile_id(s), before[s]);
}

TEST(UniformSharing, AtMostSixteenValuesAreMerged) {
  std::vector<std::pair<std::size_t, std::uint16_t>> uniform;
  for (std::size_t s = 0; s < 17; ++s) uniform.push_back({s, static_cast<std::uint16_t>(100 + s)});
  uniform.push_back({17, 116});  // equal to the seventeenth value
  uniform.push_back({18, 100});  // equal to the first
  auto m = mask_with_tiles(19, 1, uniform);
  std::vector<std::uint64_t> before(19);
  for (std::size_t s = 0; s < 19; ++s) before[s] = m.tile_id(s);
  m.share_uniform_tiles();
  for (std::size_t s = 0; s < 17; ++s) EXPECT_EQ(m.tile_id(s), before[s]);
  EXPECT_EQ(m.tile_id(17), before[17]);  // the 17th value has no shared tile
  EXPECT_EQ(m.tile_id(18), before[0]);
}

TEST(UniformSharing, ElementComparisonRules) {
  using raster::Rgba;
  using raster::Rgba16;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto rgba = raster::new_rgba(512, 256, {0, 0, 0, 0});
  raster::TileWriter<Rgba> negative_zero({0, 0, 0, 0});
  negative_zero[1234] = {0, 0, 0, -0.0f};
  raster::TileWriter<Rgba> with_nan({0, 0, 0, 0});
  with_nan[5] = {0, nan, 0, 0};
  rgba.set_tile(0, std::move(negative_zero));
  rgba.set_tile(1, std::move(with_nan));
  EXPECT_TRUE(raster::RgbaRaster::is_uniform_tile(rgba.tile(0)).uniform);
  EXPECT_FALSE(raster::RgbaRaster::is_uniform_tile(rgba.tile(1)).uniform);

  // Alpha-only differences count for 16-bit pixels.
  auto px = raster::new_rgba16(256, 256, {1, 2, 3, 4});
  px.tile_mut(0)[99] = {1, 2, 3, 5};
  EXPECT_FALSE(raster::Rgba16Raster::is_uniform_tile(px.tile(0)).uniform);

  // The margin beyond the right edge takes part in the test.
  auto edge = raster::new_mask(100, 100, 9);
  edge.tile_mut(0)[raster::MaskRaster::index_in_tile(200, 3)] = 1;
  EXPECT_FALSE(raster::MaskRaster::is_uniform_tile(edge.tile(0)).uniform);
}

TEST(UniformSharing, NegativeZeroTileJoinsPositiveZeroTile) {
  auto r = raster::new_rgba(512, 256, {0, 0, 0, 0});
  r.own_zero_tiles();
  r.set_tile(1, raster::TileWriter<raster::Rgba>({-0.0f, -0.0f, -0.0f, -0.0f}));
  r.share_uniform_tiles();
  EXPECT_EQ(r.tile_id(0), r.tile_id(1));
  EXPECT_FALSE(std::signbit(r.get(300, 0)[0]));
}

}  // namespace
