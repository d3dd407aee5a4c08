#include "gpu/document_composite.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/mod.hpp"
#include "gpu/test_util.hpp"

namespace {

// The composite failures logged while LOG is open: the log hook is the process's one capture,
// which other threads of the process may write to as well.
std::vector<std::string> failures(const gpu_test::LogCapture& log) {
  const std::lock_guard lk(log.m);
  std::vector<std::string> out;
  for (const auto& l : log.lines)
    if (l.starts_with("GPU: a composite failed")) out.push_back(l);
  return out;
}

TEST(BlankCanvas, LogsTheFailureAndIsTransparentWithASharedKPlane) {
  gpu_test::LogCapture log;
  document::DocumentContent src;
  src.width = 600;
  src.height = 300;
  auto rgb = document::blank_canvas(src, gpu::GpuError::TooLarge);
  ASSERT_EQ(failures(log), std::vector<std::string>{"GPU: a composite failed (TooLarge)"});
  EXPECT_EQ(rgb.color.width(), 600u);
  EXPECT_EQ(rgb.color.height(), 300u);
  EXPECT_EQ(rgb.color.get(599, 299), (raster::Rgba{0, 0, 0, 0}));
  EXPECT_FALSE(rgb.k);

  src.mode = document::MODE_CMYK;
  auto cmyk = document::blank_canvas(src, gpu::GpuError::Cancelled);
  EXPECT_EQ(failures(log).back(), "GPU: a composite failed (Cancelled)");
  ASSERT_TRUE(cmyk.k);
  for (std::size_t i = 0; i < cmyk.color.slot_count(); ++i) {
    EXPECT_EQ(cmyk.k->tile_id(i), cmyk.color.tile_id(i));
    EXPECT_EQ(cmyk.color.tile_id(i), cmyk.color.tile_id(0));  // one zero tile everywhere
  }
}

}  // namespace
