// The panorama merge job on three turned views written as our own linear DNGs: the bracket
// grouping read from metadata alone, the focal hint, the job end to end on one and four threads,
// and its refusals.
#include "merge/panorama_job.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "../../editor-core/tests/pano/scene.hpp"
#include "lib.hpp"

namespace {

using merge::Bytes;
using K = merge::MergeError::Kind;

std::expected<raster::RgbaRaster, std::string> no_preview(const raw::Decoded&,
                                                          const develop::Develop&, float) {
  return std::unexpected(std::string("no GPU"));
}

camcolor::CameraColor colour() {
  camcolor::CameraColor c;
  c.make = "Canon";
  c.model = "EOS Pano Test";
  camcolor::CameraProfile p;
  p.temperature = 6504.0f;
  p.color_matrix.m = {0.6f, -0.1f, -0.05f, -0.4f, 1.3f, 0.1f, -0.1f, 0.2f, 0.6f};
  c.profiles.push_back(p);
  c.white_gains = {0.5f, 1.0f, 0.625f};
  return c;
}

camcolor::AsShot shot(float shutter, std::string camera = "Canon EOS Pano Test") {
  camcolor::AsShot s;
  s.camera = std::move(camera);
  s.iso_speed = 100.0f;
  s.shutter = shutter;
  s.aperture = 4.0f;
  return s;
}

// A grey view of the test scene (no colour fringes to measure) through a turned camera.
Bytes view_dng(double yaw, double roll, float exposure, std::uint64_t w = 480,
               std::uint64_t h = 320, float shutter = 0.01f) {
  static const pano_test::Scene scene;
  const auto photo =
      pano_test::render(scene, pano_test::view_rotation(yaw, roll), 400.0, w, h, exposure);
  merge::Pixels px(w * h);
  for (std::uint64_t i = 0; i < px.size(); ++i) {
    const float g = pano::half_to_float(photo.pixels[i * 3 + 1]);
    px[i] = {g, g, g};
  }
  auto bytes = merge::encode_dng(colour(), shot(shutter), 1.0f, "", px, w, h, nullptr);
  return bytes ? std::move(*bytes) : Bytes{};
}

TEST(MergePanoramaJob, BracketsFromMetadataAndTheFocalHint) {
  struct Case {
    std::vector<float> shutters;
    std::expected<std::size_t, K> want;
  };
  const Case cases[] = {
      {{0.01f, 0.01f}, std::unexpected(K::Brackets)},
      {{0.01f, 0.0025f, 0.04f, 0.04f, 0.01f, 0.0025f}, 3},
      {{0.01f, 0.0025f, 0.04f, 0.04f, 0.013f, 0.0025f}, std::unexpected(K::Brackets)},
      {{0.01f, 0.02f, 0.04f, 0.08f, 0.01f, 0.02f, 0.04f, 0.08f}, 4},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> photos;
    for (float s : c.shutters) photos.push_back(view_dng(0.0, 0.0, 1.0f, 16, 16, s));
    const auto k = merge::bracket_size(photos);
    if (c.want) {
      ASSERT_TRUE(k) << static_cast<int>(k.error().kind);
      EXPECT_EQ(*k, *c.want);
    } else {
      ASSERT_FALSE(k);
      EXPECT_EQ(k.error().kind, c.want.error());
    }
  }
  const std::vector<Bytes> bad{view_dng(0.0, 0.0, 1.0f, 16, 16), Bytes{1, 2, 3}};
  EXPECT_EQ(merge::bracket_size(bad).error().index, 1u);
  EXPECT_DOUBLE_EQ(*merge::focal_hint(6000, 4000, 50.0f, 1.5f), 6000.0 * 50 * 1.5 / 36);
  EXPECT_FALSE(merge::focal_hint(6000, 4000, 0.0f, 1.6f));
  EXPECT_FALSE(merge::focal_hint(6000, 4000, 50.0f, 0.0f));
}

TEST(MergePanoramaJob, ThreeTurnedViewsBecomeOneDng) {
  const double yaws[] = {-0.45, 0.0, 0.45}, rolls[] = {0.02, -0.01, 0.015};
  const float exposures[] = {1.0f, 0.7f, 1.4f};
  std::vector<Bytes> photos;
  for (int i = 0; i < 3; ++i) photos.push_back(view_dng(yaws[i], rolls[i], exposures[i]));
  const auto run = [&](unsigned threads) {
    auto job = job::make_job();
    return job::run_on(job, threads,
                       [&] {
                         return merge::merge_panorama(photos, std::nullopt, true,
                                                      pano::Projection::Spherical, job::current(),
                                                      no_preview);
                       })
        .value;
  };
  const auto one = run(1), four = run(4);
  ASSERT_TRUE(one) << static_cast<int>(one.error().kind) << " " << int(one.error().pano_kind);
  ASSERT_TRUE(four);
  EXPECT_TRUE(*one == *four);
  const auto meta = editor_raw::read_info(*one);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->private_text.starts_with("merge=pano\nframes=3\nclip=")) << meta->private_text;
  EXPECT_GT(meta->width, 480u);
  EXPECT_LT(meta->height, 320u);

  // Refusals: too few, a stop asked before the first photo, an unreadable photo, another camera.
  EXPECT_EQ(merge::merge_panorama(std::span(photos).first(1), std::nullopt, true,
                                  pano::Projection::Spherical, nullptr, no_preview)
                .error()
                .kind,
            K::TooFew);
  auto stopped = job::make_job();
  stopped->request_cancel();
  EXPECT_EQ(merge::merge_panorama(photos, std::nullopt, true, pano::Projection::Spherical, stopped,
                                  no_preview)
                .error()
                .kind,
            K::Stopped);
  std::vector<Bytes> broken = photos;
  broken[1] = Bytes{1, 2, 3};
  const auto e = merge::merge_panorama(broken, std::nullopt, true, pano::Projection::Spherical,
                                       nullptr, no_preview);
  EXPECT_EQ(e.error().kind, K::Decode);
  EXPECT_EQ(e.error().index, 1u);
  // Two views that do not overlap at all.
  const std::vector<Bytes> apart{view_dng(-1.5, 0.0, 1.0f), view_dng(1.5, 0.0, 1.0f)};
  const auto far = merge::merge_panorama(apart, std::nullopt, true, pano::Projection::Spherical,
                                         nullptr, no_preview);
  EXPECT_EQ(far.error().kind, K::PanoFailed);
  EXPECT_EQ(far.error().pano_kind, 0);
}

}  // namespace
