// A merged image written with the preview the GPU develops from its reduced copy: the DNG carries
// the 1600-pixel JPEG and the thumbnail, and reads back with the merge's private lines.
#include <gtest/gtest.h>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "../merge/test_camera.hpp"
#include "lib.hpp"
#include "merge/job.hpp"

namespace {

TEST(MergePreview, DevelopedFromTheReducedCopy) {
  if (!gpu_test::any_vulkan_device()) GTEST_SKIP() << "no Vulkan device on this machine";
  merge::MergedImage m;
  m.width = 2000;
  m.height = 1000;
  m.clip = 2.0f;
  m.pixels.resize(m.width * m.height);
  for (std::uint64_t y = 0; y < m.height; ++y)
    for (std::uint64_t x = 0; x < m.width; ++x) {
      const float v = 0.02f + 1.5f * static_cast<float>(x) / static_cast<float>(m.width);
      m.pixels[y * m.width + x] = {v, v * 0.8f,
                                   v * 0.6f + 0.1f * static_cast<float>(y % 100) / 100.0f};
    }
  const camcolor::CameraColor colour = test_camera::colour();
  camcolor::AsShot shot;
  shot.shutter = 0.01f;
  shot.aperture = 4.0f;
  auto bytes = merge::write_result(m, colour, shot, "hdr", 2);
  ASSERT_TRUE(bytes);
  const auto meta = editor_raw::read_info(*bytes);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->private_text, "merge=hdr\nframes=2\nclip=2\n");
  EXPECT_EQ(meta->width, 2000u);
  const auto thumb = editor_raw::thumbnail_of(*bytes);
  ASSERT_TRUE(thumb) << "no preview in the DNG";
  const auto* jpeg = std::get_if<editor_raw::Jpeg>(&*thumb);
  ASSERT_TRUE(jpeg);
  ASSERT_GT(jpeg->bytes.size(), 2u);
  EXPECT_EQ(jpeg->bytes[0], 0xFF);
  EXPECT_EQ(jpeg->bytes[1], 0xD8);
}

}  // namespace
