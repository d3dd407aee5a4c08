// The monochrome negative end to end on the GPU: a black-and-white raw through the cells into a
// DNG the independent readers open, the grey the same in one column and in several, exposure
// divided out again, tone controls without effect, and the refusals and cancels that write
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "../../../editor-core/tests/command_run.hpp"
#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "../../../editor-core/tests/scratch.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/framemap.hpp"
#include "gpu/develop/full.hpp"
#include "job.hpp"
#include "lib.hpp"
#include "negative.hpp"

namespace {

namespace gd = gpu::develop;

constexpr std::uint64_t W = 600, H = 24;  // LibRaw takes no side under 22

std::shared_ptr<const raw::Decoded> decoded_image() {
  raw::Decoded d;
  raw::Samples16 s;
  s.scale = 1.0f / 65535.0f;
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x)
      s.values.push_back({static_cast<std::uint16_t>(x * 90 + 500),
                          static_cast<std::uint16_t>((y * 3000 + x * 37) % 40000 + 200),
                          static_cast<std::uint16_t>(9000 + (x % 7) * 1000)});
  d.samples = std::move(s);
  d.width = W;
  d.height = H;
  d.kind = gd::decode_kind_for(4);
  d.quality = gd::FULL_DECODE_QUALITY;
  return std::make_shared<const raw::Decoded>(std::move(d));
}

struct NegativePhoto {
  document::RawSource source;
  std::vector<gd::HeldDecode> held;
};

NegativePhoto negative_photo() {
  NegativePhoto p;
  p.source.name = "IMG_0042.CR3";
  p.source.develop.process = 4;
  p.source.develop.bw = bw::kind_settings(bw::BwKind::Sky);
  p.source.decode = std::make_shared<document::DecodeSlot>();
  gd::Shot shot;
  shot.camera = "Testcam One";
  shot.iso = 400;
  shot.aperture = 8;
  p.held.push_back({p.source.decode, decoded_image(), shot, nullptr});
  return p;
}

// The grey plane back from the file, through the program's own linear DNG reader.
std::vector<float> gray_of(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
  auto dng = editor_raw::load_linear_dng(bytes, false, true);
  if (!dng) return {};
  std::vector<float> out;
  for (const auto& px : dng->pixels) out.push_back(px[0]);
  return out;
}

class NegativeGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = gpu::context();
    if (!ctx) {
      if (!gpu_test::any_vulkan_device()) GTEST_SKIP() << "no Vulkan device on this machine";
      FAIL() << "a Vulkan device exists but no GPU context came up";
    }
  }
  scratch::Dir dir{"negative-gpu"};
};

TEST_F(NegativeGpu, WritesADngTheReadersOpen) {
  const NegativePhoto p = negative_photo();
  const auto path = dir.path / "IMG_0042-BW.dng";
  const auto r = gd::negative_dng(p.source, p.held, path, nullptr);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(std::filesystem::exists(path));
  const auto [out, rc] =
      testcmd::run("exiftool -s -Software -ImageWidth -ImageHeight '" + path.string() + "'");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("Verdalux 1.2.2"), std::string::npos) << out;
  EXPECT_NE(out.find("600"), std::string::npos) << out;
  const auto [id, idrc] = testcmd::run("raw-identify -v '" + path.string() + "'");
  ASSERT_EQ(idrc, 0) << id;
  EXPECT_NE(id.find("Raw colors: 1"), std::string::npos) << id;
  EXPECT_NE(id.find("ISO speed: 400"), std::string::npos) << id;
  std::ifstream f(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(file.find("negative=bw\nbw=sky\n"), std::string::npos);
}

// The finished photo travels with the negative: a JPEG preview at the frame's size (no side
// above 1600) and a small uncompressed thumbnail, both readable by exiftool.
TEST_F(NegativeGpu, CarriesTheFinishedPhotoAsPreviewAndThumbnail) {
  const NegativePhoto p = negative_photo();
  const auto path = dir.path / "IMG_0042-BW.dng";
  ASSERT_TRUE(gd::negative_dng(p.source, p.held, path, nullptr));
  const auto jpeg = dir.path / "preview.jpg";
  const auto [x, xrc] =
      testcmd::run("exiftool -b -PreviewImage '" + path.string() + "' > '" + jpeg.string() + "'");
  ASSERT_EQ(xrc, 0) << x;
  const auto [id, idrc] = testcmd::run("identify -format '%m %w %h' '" + jpeg.string() + "'");
  ASSERT_EQ(idrc, 0) << id;
  EXPECT_EQ(id, "JPEG 600 24") << id;
  const auto [t, trc] = testcmd::run(
      "exiftool -s -s -s -IFD0:ImageWidth -IFD0:ImageHeight -IFD0:BitsPerSample "
      "-IFD0:StripByteCounts '" +
      path.string() + "'");
  ASSERT_EQ(trc, 0) << t;
  // IFD0 is the thumbnail: 600 x 24 box-averaged to 256 x 10, uncompressed 8-bit RGB.
  EXPECT_EQ(t, "256\n10\n8 8 8\n7680\n") << t;
}

TEST_F(NegativeGpu, ColumnsExposureAndToneControlsLeaveTheGreyAlone) {
  const NegativePhoto p = negative_photo();
  const auto one = dir.path / "one.dng";
  ASSERT_TRUE(gd::negative_dng(p.source, p.held, one, nullptr));
  const auto g1 = gray_of(one);
  ASSERT_EQ(g1.size(), W * H);

  // Narrower texture side: two columns of 518 and 82 pixels must meet without a seam.
  const auto two = dir.path / "two.dng";
  ASSERT_TRUE(gd::negative_dng(p.source, p.held, two, nullptr, 590u));
  // Exposure acts in the light stage and is divided out; tone controls never reach the grey.
  NegativePhoto q = negative_photo();
  q.source.develop.exposure = -1.0f;
  q.source.develop.contrast = 60.0f;
  q.source.develop.clarity = 40.0f;
  q.source.develop.saturation = -50.0f;
  const auto lit = dir.path / "lit.dng";
  ASSERT_TRUE(gd::negative_dng(q.source, q.held, lit, nullptr));

  std::size_t positive = 0;
  for (const auto& other : {gray_of(two), gray_of(lit)}) {
    ASSERT_EQ(other.size(), g1.size());
    for (std::size_t i = 0; i < g1.size(); ++i) {
      ASSERT_TRUE(std::isfinite(g1[i]) && g1[i] >= 0.0f) << i;
      ASSERT_NEAR(other[i], g1[i], 1e-3f * std::max(1.0f, g1[i])) << "pixel " << i;
      positive += g1[i] > 0.0f;
    }
  }
  EXPECT_GT(positive, g1.size());  // the grey is not all black
}

// With dust removal on, the negative is made from the repaired pixels, as the editor shows them;
// without it, or without a dust plane, from the pixels as decoded.
TEST_F(NegativeGpu, DustRepairsReachTheNegative) {
  constexpr std::size_t SPOT = 12 * W + 300;
  const raw::ScanRepair before = gd::scan_repair();
  gd::set_scan_repair(
      [](std::span<const raw::Rgb>, std::span<const float> plane, std::uint64_t, std::uint64_t) {
        std::vector<raw::RepairedPixel> out;
        for (std::size_t i = 0; i < plane.size(); ++i)
          if (plane[i] > 0.5f) out.push_back({static_cast<std::uint32_t>(i), {0.9f, 0.9f, 0.9f}});
        return out;
      });
  std::vector<float> plane(W * H, 0.0f);
  plane[SPOT] = 1.0f;
  const auto grey = [&](bool dust, bool with_plane) {
    NegativePhoto p = negative_photo();
    p.source.develop.dust = dust;
    if (with_plane) p.held[0].dust = std::make_shared<raw::DustRepair>(plane);
    const auto path = dir.path / "dust.dng";
    EXPECT_TRUE(gd::negative_dng(p.source, p.held, path, nullptr));
    return gray_of(path);
  };
  const auto plain = grey(false, true), repaired = grey(true, true), no_plane = grey(true, false);
  gd::set_scan_repair(before);
  ASSERT_EQ(plain.size(), W * H);
  ASSERT_EQ(repaired.size(), W * H);
  EXPECT_GT(repaired[SPOT], plain[SPOT] + 0.1f);  // the repair is brighter than the spot
  EXPECT_EQ(repaired[2 * W + 20], plain[2 * W + 20]);
  EXPECT_EQ(no_plane, plain);
}

TEST_F(NegativeGpu, RefusalsAndCancelsWriteNothing) {
  const auto path = dir.path / "neg.dng";
  NegativePhoto colour = negative_photo();
  colour.source.develop.bw.reset();
  auto r = gd::negative_dng(colour.source, colour.held, path, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "not in black and white");

  NegativePhoto scan = negative_photo();
  scan.source.develop.scan = true;
  r = gd::negative_dng(scan.source, scan.held, path, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "a film scan");

  // A cancel before the first cell is the GPU's Cancelled.
  const NegativePhoto p = negative_photo();
  const std::int32_t cancel = 1;
  r = gd::negative_dng(p.source, p.held, path, &cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), io::gpu_error(gpu::GpuError::Cancelled));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
