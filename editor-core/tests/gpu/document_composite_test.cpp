#include "gpu/document_composite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/mod.hpp"
#include "hooks.hpp"

namespace {

std::vector<std::string> LOGGED;

TEST(BlankCanvas, LogsTheFailureAndIsTransparentWithASharedKPlane) {
  hooks::set_log_hook([](std::string_view m) { LOGGED.emplace_back(m); });
  document::DocumentContent src;
  src.width = 600;
  src.height = 300;
  auto rgb = document::blank_canvas(src, gpu::GpuError::TooLarge);
  ASSERT_EQ(LOGGED.size(), 1u);
  EXPECT_EQ(LOGGED[0], "GPU: a composite failed (TooLarge)");
  EXPECT_EQ(rgb.color.width(), 600u);
  EXPECT_EQ(rgb.color.height(), 300u);
  EXPECT_EQ(rgb.color.get(599, 299), (raster::Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(rgb.k);

  src.mode = document::MODE_CMYK;
  auto cmyk = document::blank_canvas(src, gpu::GpuError::Cancelled);
  EXPECT_EQ(LOGGED.back(), "GPU: a composite failed (Cancelled)");
  ASSERT_TRUE(cmyk.k);
  for (std::size_t i = 0; i < cmyk.color.slot_count(); ++i) {
    EXPECT_EQ(cmyk.k->tile_id(i), cmyk.color.tile_id(i));
    EXPECT_EQ(cmyk.color.tile_id(i), cmyk.color.tile_id(0));  // one zero tile everywhere
  }
}

}  // namespace
