// The monochrome negative's rules and its file as the independent readers see it.
#include "negative.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "../../editor-core/tests/command_run.hpp"
#include "../../editor-core/tests/scratch.hpp"
#include "gpu/develop/full.hpp"
#include "lib.hpp"
#include "linear/format.hpp"

namespace {

namespace gd = gpu::develop;

// The shell's `command -v` exits with 0 only when it finds the tool, so a machine without an
// outside reader skips that reader's checks and the test can still pass.
bool negative_have(const std::string& tool) {
  return testcmd::run("command -v " + tool).second == 0;
}

TEST(Negative, HookSetsByProcess) {
  // Pairs of process number and expected hook set. 0 and 1 share a set, and 7 gets the same set as
  // 3 instead of being refused.
  const std::pair<std::uint8_t, std::uint8_t> table[] = {{0, 2}, {1, 2}, {2, 0}, {3, 1}, {7, 1}};
  for (const auto& [process, hooks] : table) EXPECT_EQ(gd::decode_kind_for(process), hooks);
}

// The first settings break both rules at once, a scan and not in black and white, so the error
// returned shows which rule is tested first. Mending one rule at a time then uncovers the second
// error and at last a pass.
TEST(Negative, ChecksInOrder) {
  develop::Develop d;
  d.scan = true;
  auto r = gd::negative_check(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (io::FileError{"not in black and white", io::FileErrorKind::RawDevelop}));
  d.bw = bw::Bw{};
  r = gd::negative_check(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "a film scan");
  d.scan = false;
  EXPECT_TRUE(gd::negative_check(d));
  EXPECT_EQ(io::gpu_error(gpu::GpuError::Cancelled).kind, io::FileErrorKind::Cancelled);
  EXPECT_EQ(io::gpu_error(gpu::GpuError::TooLarge).kind, io::FileErrorKind::GpuTooLarge);
  EXPECT_EQ(io::gpu_error(gpu::GpuError::Unavailable).kind, io::FileErrorKind::NoGpu);
  EXPECT_EQ(io::gpu_error(gpu::GpuError::Failed).kind, io::FileErrorKind::RawDevelop);
}

// The arguments are width, height, the device limit D and the margin m; the result is the column
// width and band height without margins. In the refused case 600 - 2 * 20 - 64 = 496, which is
// below min(512, 1000).
TEST(Negative, BandGrid) {
  // No wider than D: one column; wider: columns of min(D - 2m - 64, 8192).
  auto g = gd::negative_grid(6000, 4000, 16384, 10);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->first, 6000u);
  // 16777216 / 6000 is 2796 whole rows, and taking off a margin of 10 above and below leaves 2776.
  // The floor of 64 keeps a band from shrinking to nothing on wide images.
  EXPECT_EQ(g->second, std::max<std::uint64_t>(64, 16'777'216 / 6000 - 20));
  g = gd::negative_grid(20000, 100, 16384, 10);
  ASSERT_TRUE(g);
  // 16384 - 20 - 64 = 16300, so here the cap of 8192 decides; in the next case 4096 - 84 = 4012
  // stays under it.
  EXPECT_EQ(g->first, 8192u);
  g = gd::negative_grid(5000, 100, 4096, 10);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->first, 4096u - 20 - 64);
  // D - 2m - 64 below min(512, W): too large.
  EXPECT_EQ(gd::negative_grid(1000, 100, 600, 20).error(), gpu::GpuError::TooLarge);
  EXPECT_EQ(gd::fringe_margin(false, 4), 0u);
  EXPECT_EQ(gd::fringe_margin(true, 4), 6u * 4 - 2 + 1);
  // 40 gives the margin of 12, 72 - 6 + 1 = 67, so the value is capped before the margin is worked
  // out.
  EXPECT_EQ(gd::fringe_margin(true, 40), 6u * 12 - 6 + 1);
  EXPECT_EQ(gd::brush_margin(true, 6000, 4000), 2u + 2 * 2);
  EXPECT_EQ(gd::brush_margin(false, 6000, 4000), 0u);
}

TEST(Negative, GainGreyAndBaseline) {
  EXPECT_FLOAT_EQ(gd::negative_gain(5, 0), 8.0f);  // b clamped to 3
  // The camera's baseline loses 0.5 before the exposure is added: 1 - 0.5 + 1 = 1.5 EV.
  EXPECT_FLOAT_EQ(gd::negative_gain(1, 1), std::exp2(1.5f));
  EXPECT_FLOAT_EQ(gd::negative_baseline(4.0f), 2.5f);
  // Opened again, the light stage gives back exactly the gain from the baseline written: the
  // exposures it could not take (below -1 or above +3 EV, and the -0.5 whose baseline reads 0)
  // reopened 1.5 EV or 0.5 EV too bright, or darker.
  const auto reopened = [](float baseline) {
    // A baseline of exactly 0 counts as none and gives a gain of 1. Any other loses the 0.5 EV
    // that negative_baseline adds and is held to -1 to +3 EV, so only gains from 0.5 to 8 can
    // survive the round trip.
    return std::exp2(baseline != 0.0f ? std::clamp(baseline - 0.5f, -1.0f, 3.0f) : 0.0f);
  };
  for (const auto& [camera, exposure] : {std::pair{0.0f, -2.5f},
                                         {0.0f, -0.5f},
                                         {0.0f, 20.0f},
                                         {0.0f, 1.3f},
                                         {1.0f, -1.5f},
                                         {0.0f, std::nanf("")}}) {
    const float gain = gd::negative_gain(camera, exposure);
    // The NaN exposure has to become a real gain, since a NaN on both sides would fail this
    // comparison.
    EXPECT_FLOAT_EQ(reopened(gd::negative_baseline(gain)), gain) << camera << " " << exposure;
  }
  EXPECT_FLOAT_EQ(gd::negative_gain(0, 1.3f), std::exp2(1.3f));  // within the range: all of it
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {-0.1f, inf, std::numeric_limits<float>::quiet_NaN(), 0.0f})
    EXPECT_EQ(gd::negative_gray(bad, 2.0f), 0.0f);
  // The grey is divided by the gain, which the baseline multiplies back in when the file is
  // opened.
  EXPECT_FLOAT_EQ(gd::negative_gray(0.5f, 2.0f), 0.25f);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(gd::negative_private_text(bw::Bw{}).rfind("negative=bw\n", 0), 0u);
}

TEST(Negative, FileNames) {
  EXPECT_EQ(gd::negative_file_name("IMG_0042", "BW"), "IMG_0042-BW.dng");
  EXPECT_EQ(gd::negative_file_name("IMG_0042", "ByN"), "IMG_0042-ByN.dng");
  EXPECT_EQ(gd::with_dng_extension("/a/neg.DNG"), std::filesystem::path("/a/neg.DNG"));
  EXPECT_EQ(gd::with_dng_extension("/a/neg"), std::filesystem::path("/a/neg.dng"));
  // A foreign extension is kept and .dng added after it, while .DNG above counts as already right
  // whatever its case.
  EXPECT_EQ(gd::with_dng_extension("/a/neg.tif"), std::filesystem::path("/a/neg.tif.dng"));
}

TEST(Negative, CancelledWriteLeavesNothing) {
  scratch::Dir dir("negative");
  const auto path = dir.path / "neg.dng";
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  // The last argument is the cancelled state, set before the write begins.
  const auto r = gd::negative_write(path, bytes, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (io::FileError{"cancelled", io::FileErrorKind::Cancelled}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Negative, ReadersSeeAMonochromeDng) {
  scratch::Dir dir("negative");
  const auto path = dir.path / "IMG_0042-BW.dng";
  const std::uint32_t w = 64, h = 48;
  std::vector<float> gray(w * h);
  // Every row is the same ramp, from 0 to 63/64 * 0.8 = 0.7875.
  for (std::size_t i = 0; i < gray.size(); ++i)
    gray[i] = static_cast<float>(i % w) / static_cast<float>(w) * 0.8f;
  gd::NegativeInfo info;
  info.make = "Testcam";
  info.model = "Mono One";
  info.iso = 400;
  info.aperture = 8;
  info.gain = 2.0f;
  info.bw = bw::kind_settings(bw::BwKind::Sky);
  const auto bytes = gd::negative_bytes(info, w, h, gray, nullptr);
  ASSERT_TRUE(bytes) << bytes.error().message;
  ASSERT_TRUE(gd::negative_write(path, *bytes, false));
  // The private text follows the program's prefix and starts with the negative's mark.
  const std::string file(bytes->begin(), bytes->end());
  // The mark must follow the prefix directly, but the pair may lie anywhere in the DNG's bytes.
  const std::string mark = std::string(linear::PRIVATE_PREFIX) + "negative=bw\nbw=sky\n";
  EXPECT_NE(file.find(mark), std::string::npos);

  // Read back, it is a black-and-white negative again, with the settings it was written with.
  const auto back = editor_raw::load_linear_dng(*bytes, false, true);
  ASSERT_TRUE(back);
  const raw::LinearImage image = editor_raw::linear_image(*back);
  EXPECT_TRUE(image.bw_negative);
  EXPECT_TRUE(image.private_text.starts_with("negative=bw\nbw=sky\n")) << image.private_text;

  if (negative_have("exiftool")) {
    const auto [out, rc] =
        testcmd::run("exiftool -s -Software -BaselineExposure -ImageWidth '" + path.string() + "'");
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Verdalux 1.2.2"), std::string::npos) << out;
    EXPECT_NE(out.find("1.5"), std::string::npos) << out;  // log2(2) + 0.5
  }
  if (negative_have("raw-identify")) {
    const auto [out, rc] = testcmd::run("raw-identify -v '" + path.string() + "'");
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("Camera: Testcam Mono One"), std::string::npos) << out;
    EXPECT_NE(out.find("Raw colors: 1"), std::string::npos) << out;
    EXPECT_NE(out.find("ISO speed: 400"), std::string::npos) << out;
  }
}

TEST(Negative, PreviewSizes) {
  struct Case {
    std::uint64_t w, h, pw, ph;
  };
  // The long side is held to 1600 and the other is rounded: 4000 * 1600 / 6000 = 1066.7 gives
  // 1067. For 1 x 5000 the short side would be 0.32, so it is raised to 1.
  for (const Case& c :
       {Case{1600, 1200, 1600, 1200}, Case{6000, 4000, 1600, 1067}, Case{4000, 6000, 1067, 1600},
        Case{1, 5000, 1, 1600}, Case{20000, 3, 1600, 1}}) {
    const auto [pw, ph] = gd::negative_preview_size(c.w, c.h);
    EXPECT_EQ(pw, c.pw) << c.w << "x" << c.h;
    EXPECT_EQ(ph, c.ph) << c.w << "x" << c.h;
  }
}

// The thumbnail is a box average: a left half black and a right half white stay apart, and
// every thumbnail pixel over the white half is white.
TEST(Negative, PreviewsOfADevelopedImage) {
  raster::RgbaRaster img = raster::new_rgba(1024, 512, raster::Rgba{0, 0, 0, 1});
  for (std::uint64_t y = 0; y < 512; ++y)
    for (std::uint64_t x = 512; x < 1024; ++x)
      img.tile_mut(img.slot_of(x, y))[raster::RgbaRaster::index_in_tile(x, y)] = {1, 1, 1, 1};
  const auto p = gd::dng_previews(img);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->jpeg_width, 1024u);
  EXPECT_EQ(p->jpeg_height, 512u);
  ASSERT_GE(p->jpeg.size(), 4u);
  // FF D8 is the marker that opens a JPEG stream.
  EXPECT_EQ(p->jpeg[0], 0xFF);
  EXPECT_EQ(p->jpeg[1], 0xD8);
  EXPECT_EQ(p->thumbnail_width, 256u);
  EXPECT_EQ(p->thumbnail_height, 128u);
  ASSERT_EQ(p->thumbnail.size(), 256u * 128u * 3u);
  EXPECT_EQ(p->thumbnail[0], 0);
  EXPECT_EQ(p->thumbnail[(5 * 256 + 127) * 3], 0);
  // Each thumbnail pixel averages a 4 x 4 box. Column 127 covers source columns 508 to 511, all
  // black, and column 128 covers 512 to 515, all white, so a box shifted by one pixel would show
  // as grey.
  EXPECT_EQ(p->thumbnail[(5 * 256 + 128) * 3], 255);
  EXPECT_EQ(p->thumbnail.back(), 255);
  // A small image is not enlarged.
  const auto small = gd::dng_previews(raster::new_rgba(40, 30, raster::Rgba{0.5f, 0.5f, 0.5f, 1}));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->thumbnail_width, 40u);
  EXPECT_EQ(small->thumbnail_height, 30u);
  // 0.5 * 255 = 127.5 rounds up to 128, so the values are scaled straight to bytes with no tone
  // curve.
  EXPECT_EQ(small->thumbnail[0], 128);
}

}  // namespace
