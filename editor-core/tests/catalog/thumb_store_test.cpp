/*
 * Follows one thumbnail from encoding through its catalogue row and back to decoded pixels, with
 * the cases that give nothing along the way. read_stored_thumbnail gets only a row id and works on
 * the process-wide catalogue, so the first check must come before Installed fills that slot.
 */
#include <gtest/gtest.h>

#include "catalog/statements.hpp"
#include "catalog/thumb.hpp"
#include "helpers.hpp"
#include "library/thumbs.hpp"

namespace {

TEST(StoredThumbnail, ReadsTheRowsBlobUnderTheLock) {
  // No catalogue open: nothing.
  EXPECT_FALSE(library::read_stored_thumbnail(1).has_value());
  cattest::Installed cat;
  const auto photo = cat.dir / "a.jpg";
  cattest::put(photo, "abcd");
  auto id = catalog::register_photo(catalog::lock(), cat.db(), photo, "4 0123456789abcdef", 100);
  ASSERT_TRUE(id.has_value());
  // A row without a thumbnail, and a missing row.
  EXPECT_FALSE(library::read_stored_thumbnail(*id).has_value());
  EXPECT_FALSE(library::read_stored_thumbnail(*id + 1).has_value());
  // 16 x 8 pixels of three bytes, a mid grey, since a wholly black picture would not suit a test
  // that needs an encoded result.
  std::vector<std::uint8_t> rgb(16 * 8 * 3, 120);
  const auto t = catalog::encode_thumbnail(rgb, 16, 8);
  ASSERT_TRUE(t.has_value());
  ASSERT_TRUE(catalog::store_thumbnail(catalog::lock(), cat.db(), photo, t->jpeg, 16, 8));
  const auto blob = library::read_stored_thumbnail(*id);
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(*blob, t->jpeg);
  const auto loaded = library::loaded_from(blob);
  EXPECT_EQ(loaded.kind, library::LoadedKind::Picture);
  EXPECT_EQ(loaded.pixels.width, 16u);
  // A value of another type in the column gives nothing.
  ASSERT_TRUE(catalog::execute(catalog::lock(), cat.db(),
                               "UPDATE photos SET thumb = 'text' WHERE id = ?1", {*id}));
  EXPECT_FALSE(library::read_stored_thumbnail(*id).has_value());
}

}  // namespace
