// The panorama merge job on three turned views written as our own linear DNGs: the bracket
// grouping read from metadata alone, the focal hint, the job end to end on one and four threads,
// and its refusals; then views cut from the Canon CR2 sample, alone and as brackets, through the
// job and the "merge" thread to a DNG.
#include "merge/panorama_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "../../editor-core/tests/pano/scene.hpp"
#include "../../editor-core/tests/scratch.hpp"
#include "cut_views.hpp"
#include "lib.hpp"
#include "merge/panorama.hpp"
#include "pano/stitch.hpp"
#include "test_camera.hpp"

namespace {

using merge::Bytes;
using K = merge::MergeError::Kind;

std::expected<raster::RgbaRaster, std::string> no_preview(const raw::Decoded&,
                                                          const develop::Develop&, float) {
  return std::unexpected(std::string("no GPU"));
}

camcolor::CameraColor colour() {
  return test_camera::colour("EOS Pano Test");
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
  // Rolls for which the colour-fringe fit of every view comes out exactly neutral: with three
  // equal channels the fit's least squares can still leave terms of 1e-14, and those would send
  // the view through the GPU's lens pass, which this program does not use.
  const double yaws[] = {-0.45, 0.0, 0.45}, rolls[] = {0.02, -0.012, 0.015};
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

// Every pixel of a panorama read back is finite and lit: the crop keeps only covered canvas.
void expect_covered(const merge::Bytes& dng) {
  const auto back = editor_raw::load_linear_dng(dng, false, true);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->pixels.size(), back->meta.width * back->meta.height);
  for (std::size_t i = 0; i < back->pixels.size(); ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_TRUE(std::isfinite(back->pixels[i][c]) && back->pixels[i][c] > 0.0f)
          << i % back->meta.width << "," << i / back->meta.width;
}

// The width of a spherical canvas of the camera views for a focal length f: on a sphere of radius
// f they span 0.5 rad of yaw plus one view's angle.
double sphere_width(double f) {
  return f * (0.5 + 2.0 * std::atan(0.5 * static_cast<double>(merge_views::WIDTH) / f));
}

// The yaws and rolls the camera views are cut at, less than half a view's angle apart; the rolls
// are ones for which every view's colour-fringe fit is exactly neutral, as above.
constexpr double CUT_YAWS[] = {-0.25, 0.0, 0.25}, CUT_ROLLS[] = {0.025, -0.01, 0.015};

TEST(MergePanoramaJob, ViewsOfTheCameraFileBecomeOnePanorama) {
  const merge_views::Source* src = merge_views::source();
  if (!src) GTEST_SKIP() << "no " << merge_bracket::CR2;
  const float gains[] = {1.0f, 0.7f, 1.4f};
  std::vector<Bytes> photos;
  for (int i = 0; i < 3; ++i)
    photos.push_back(merge_views::view_dng(*src, CUT_YAWS[i], CUT_ROLLS[i], gains[i]));
  // Each view reads back with the camera's colour, so the job can merge it.
  const auto loaded = merge::load_raw(photos[0], false);
  ASSERT_TRUE(loaded && loaded->decoded.profile);
  EXPECT_EQ(loaded->decoded.profile->color.model, src->colour.model);

  const auto run = [&](unsigned threads) {
    return job::run_on(job::make_job(), threads,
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
  EXPECT_EQ(meta->make, src->colour.make);
  // The crop keeps most of the canvas's width and less than a view's height.
  const double span = sphere_width(merge_views::FOCAL);
  EXPECT_GT(static_cast<double>(meta->width), 0.85 * span) << meta->width;
  EXPECT_LT(static_cast<double>(meta->width), span) << meta->width;
  EXPECT_GT(meta->height, 3 * merge_views::HEIGHT / 4) << meta->height;
  EXPECT_LE(meta->height, merge_views::HEIGHT);
  expect_covered(*one);

  // The same views as the stitch gets them: all joined, the focal length found within 2 %, a
  // canvas as wide as that focal length makes it, and the brighter views evened down.
  std::vector<pano::PanoPhoto> views;
  for (int i = 0; i < 3; ++i)
    views.push_back(
        merge::to_pano_photo(merge_views::cut(*src, CUT_YAWS[i], CUT_ROLLS[i], gains[i]),
                             merge_views::WIDTH, merge_views::HEIGHT, 1.0f));
  const auto whole = pano::stitch(views, std::nullopt, false, pano::Projection::Spherical, {}, {});
  ASSERT_TRUE(whole) << static_cast<int>(whole.error());
  EXPECT_EQ(whole->used, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_NEAR(whole->focal, merge_views::FOCAL, 0.02 * merge_views::FOCAL);
  EXPECT_NEAR(static_cast<double>(whole->width), sphere_width(whole->focal), 4.0);
  ASSERT_EQ(whole->gains.size(), 3u);
  EXPECT_GT(whole->gains[1], whole->gains[0]);
  EXPECT_LT(whole->gains[2], whole->gains[0]);
}

// Three positions, each a bracket shot in the camera's order (normal, darker, brighter), through
// the "merge" thread: one DNG beside the first photo that keeps the brackets' range.
TEST(MergePanoramaJob, BracketsOfCameraViewsBecomeOneHdrPanorama) {
  const merge_views::Source* src = merge_views::source();
  if (!src) GTEST_SKIP() << "no " << merge_bracket::CR2;
  scratch::Dir dir("merge-pano-hdr");
  const float bracket[] = {1.0f, 0.25f, 4.0f};
  merge::MergeRequest r;
  r.mode = merge::MergeMode::PanoramaHdr;
  r.ghost = merge::GhostLevel::Medium;
  r.job = job::make_job();
  for (int p = 0; p < 3; ++p)
    for (float gain : bracket) {
      const auto path = dir / fmt::format("IMG_{:04}.dng", r.files.size() + 1);
      const Bytes b = merge_views::view_dng(*src, CUT_YAWS[p], CUT_ROLLS[p], gain);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
      r.files.push_back(path);
    }
  const auto taken = [](const std::filesystem::path& p) { return std::filesystem::exists(p); };

  // One photo short of three brackets: refused from the metadata, nothing written.
  auto short_one = r;
  short_one.files.pop_back();
  short_one.target = merge::result_path(r.files[0], r.mode, taken);
  const auto refused = merge::merge_worker(short_one, no_preview);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "The photos don't make equal brackets of exposures (in name order): a panorama HDR "
            "can't be made.");
  EXPECT_FALSE(std::filesystem::exists(short_one.target));

  // A turned frame in the first bracket: that bracket's HDR merge refuses it.
  std::vector<Bytes> turned;
  for (int p = 0; p < 2; ++p)
    for (float gain : {1.0f, 4.0f})
      turned.push_back(merge_views::view_dng(*src, CUT_YAWS[p], CUT_ROLLS[p], gain));
  turned[1] = *merge::encode_dng(
      src->colour, merge_views::view_shot(*src, 4.0f), 1.0f, "",
      merge::Pixels(merge_views::WIDTH * merge_views::HEIGHT, merge::Rgb{0.2f, 0.2f, 0.2f}),
      merge_views::HEIGHT, merge_views::WIDTH, nullptr);
  EXPECT_EQ(merge::merge_panorama(turned, merge::PanoHdr{}, true, pano::Projection::Spherical,
                                  nullptr, no_preview)
                .error()
                .kind,
            K::SizeMismatch);

  r.target = merge::result_path(r.files[0], r.mode, taken);
  EXPECT_EQ(r.target, dir / "IMG_0001-HDR-Pano.dng");
  const auto done = merge::merge_worker(r, no_preview);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(*done, r.target);
  EXPECT_EQ(r.job->progress.load(), 1000u);
  const Bytes dng = merge_bracket::file_bytes(done->c_str());
  // The thread's pool gives the bits one thread gives.
  std::vector<Bytes> photos;
  for (const auto& f : r.files) photos.push_back(merge_bracket::file_bytes(f.c_str()));
  const auto alone =
      job::run_on(job::make_job(), 1, [&] {
        return merge::merge_panorama(photos, merge::PanoHdr{}, true, pano::Projection::Spherical,
                                     job::current(), no_preview);
      }).value;
  ASSERT_TRUE(alone);
  EXPECT_TRUE(*alone == dng);
  const auto meta = editor_raw::read_info(dng);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->private_text.starts_with("merge=pano-hdr\nframes=9\nclip="))
      << meta->private_text;
  // Each position merges to a range of 4 over its normal frame; evening the positions' exposure
  // barely moves it.
  EXPECT_NEAR(meta->baseline_exposure, 2.0f, 0.2f);
  const double span = sphere_width(merge_views::FOCAL);
  EXPECT_GT(static_cast<double>(meta->width), 0.85 * span) << meta->width;
  EXPECT_LE(meta->height, merge_views::HEIGHT);
  expect_covered(dng);
}

}  // namespace
