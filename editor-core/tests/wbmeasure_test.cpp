#include "wbmeasure.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "camcolor/mod.hpp"
#include "raw/geometry.hpp"

using whitebalance::Fallback;
using whitebalance::Xy;

namespace {

// A camera whose decode amplified green least, so that each channel clips at its own level.
camcolor::CameraColor test_camera() {
  camcolor::CameraProfile p;
  p.temperature = 6504.0f;
  p.color_matrix = color::Mat3{{0.9f, 0.2f, -0.1f, -0.3f, 1.2f, 0.1f, 0.05f, -0.1f, 1.3f}};
  camcolor::CameraColor cam;
  cam.profiles = {p};
  cam.white_gains = {1.0f, 0.5f, 0.8f};
  return cam;
}

// The decoded camera RGB of a grey of brightness `level` under a light of chromaticity `light`.
raw::Rgb grey_under(const camcolor::CameraColor& cam, Xy light, float level) {
  const color::Rgb xyz{light.x / light.y * level, level,
                       (1.0f - light.x - light.y) / light.y * level};
  const color::Rgb r = cam.profiles[0].color_matrix.apply(xyz);
  return {r[0] * cam.white_gains[0], r[1] * cam.white_gains[1], r[2] * cam.white_gains[2]};
}

struct Image {
  std::vector<raw::Rgb> px;
  std::uint64_t w = 0, h = 0;
  raw::RawImage view() const { return raw::RawImage::from_f32(px, w, h); }
};

Image wb_filled(std::uint64_t w, std::uint64_t h, raw::Rgb v) {
  return {std::vector<raw::Rgb>(w * h, v), w, h};
}

const Fallback SHOT{5000.0f, 3.0f};

}  // namespace

TEST(WbMeasure, LocusTableEnds) {
  const auto& t = whitebalance::locus_table();
  ASSERT_EQ(t.size(), 418u);
  EXPECT_EQ(t.front().mired, 83.0f);
  const auto& last = t.back();
  EXPECT_EQ(last.mired, 500.0f);
  EXPECT_NEAR(last.u, 0.3050191f, 1e-6f);
  EXPECT_NEAR(last.v, 0.3590663f, 1e-6f);
  EXPECT_NEAR(last.nu, 0.0843361f, 1e-5f);
  EXPECT_NEAR(last.nv, -0.9964374f, 1e-5f);
}

// Grey blocks of different brightness under one light: every block edge is neutral, so the
// automatic measurement finds that light.
TEST(WbMeasure, AutoFindsTheLightOfNeutralEdges) {
  const auto cam = test_camera();
  const Xy light = whitebalance::xy_from_temperature_tint(4200.0f, 6.0f);
  Image img = wb_filled(96, 80, {});
  for (std::uint64_t y = 0; y < img.h; ++y)
    for (std::uint64_t x = 0; x < img.w; ++x) {
      const auto block = (x / 6) * 7 + (y / 6) * 3;
      img.px[y * img.w + x] = grey_under(cam, light, 0.05f + 0.04f * static_cast<float>(block % 9));
    }
  const WbResult r = whitebalance::measure_auto(img.view(), &cam, SHOT);
  ASSERT_FALSE(r.failed);
  EXPECT_NEAR(r.x, light.x, 2e-4f);
  EXPECT_NEAR(r.y, light.y, 2e-4f);
}

TEST(WbMeasure, AutoWithoutEdgesKeepsTheCameraBalanceAndTooSmallGivesNoAnswer) {
  const auto cam = test_camera();
  const Image flat = wb_filled(40, 30, grey_under(cam, {0.3127f, 0.329f}, 0.3f));
  const WbResult r = whitebalance::measure_auto(flat.view(), &cam, SHOT);
  const Xy shot = whitebalance::xy_from_temperature_tint(SHOT.temperature, SHOT.tint);
  EXPECT_EQ(r, WbResult::found(shot));

  const Image thin = wb_filled(7, 7000, {0.3f, 0.3f, 0.3f});
  EXPECT_EQ(whitebalance::measure_auto(thin.view(), nullptr, SHOT), WbResult::fail(WB_NO_ANSWER));
}

// A point measurement's outcome: the failure with its reason, or the light's white.
void expect_point(const WbResult& r, bool failed, std::uint8_t reason, Xy light, const char* name) {
  EXPECT_EQ(r.failed, failed) << name;
  if (failed) {
    EXPECT_EQ(r.reason, reason) << name;
  } else {
    EXPECT_NEAR(r.x, light.x, 1e-4f) << name;
    EXPECT_NEAR(r.y, light.y, 1e-4f) << name;
  }
}

TEST(WbMeasure, PointCases) {
  const auto cam = test_camera();
  const Xy light = whitebalance::xy_from_temperature_tint(3400.0f, -8.0f);
  // Left half a mid grey under the light, right top clipped, right bottom nearly black.
  Image img = wb_filled(120, 80, grey_under(cam, light, 0.25f));
  for (std::uint64_t y = 0; y < img.h; ++y)
    for (std::uint64_t x = 60; x < img.w; ++x)
      img.px[y * img.w + x] =
          y < 40 ? raw::Rgb{1.0f, 1.0f, 1.0f} : raw::Rgb{0.0015f, 0.001f, 0.0012f};

  struct Case {
    const char* name;
    float x, y;
    std::uint64_t lw, lh;
    bool failed;
    std::uint8_t reason;
  };
  const Case cases[] = {
      {"grey", 20.0f, 30.0f, 120, 80, false, 0},
      {"grey in a layer of another size", 10.0f, 15.0f, 60, 40, false, 0},
      {"left of the photo", -1.0f, 30.0f, 120, 80, true, WB_OUTSIDE},
      {"below the photo", 20.0f, 81.0f, 120, 80, true, WB_OUTSIDE},
      {"no layer size", 20.0f, 30.0f, 0, 0, true, WB_OUTSIDE},
      {"clipped", 90.0f, 20.0f, 120, 80, true, WB_CLIPPED},
      {"dark", 90.0f, 60.0f, 120, 80, true, WB_DARK},
  };
  for (const Case& c : cases) {
    WbRequest req;
    req.kind = WB_POINT;
    req.x = c.x, req.y = c.y, req.layer_width = c.lw, req.layer_height = c.lh;
    const WbResult r = whitebalance::measure_point(img.view(), &cam, SHOT, req);
    expect_point(r, c.failed, c.reason, light, c.name);
  }
}

// A corrected layer: the click is carried back through the lens map of the coordinate grid, so a
// map that mirrors the photo left to right measures the mirrored spot; a map that fails, or one
// that leaves no weight at the click, answers "outside".
TEST(WbMeasure, PointFollowsTheLensMap) {
  const auto cam = test_camera();
  const Xy light = whitebalance::xy_from_temperature_tint(3400.0f, -8.0f);
  Image img = wb_filled(120, 80, grey_under(cam, light, 0.25f));
  for (std::uint64_t y = 0; y < img.h; ++y)
    for (std::uint64_t x = 60; x < img.w; ++x) img.px[y * img.w + x] = {1.0f, 1.0f, 1.0f};
  // The grid's positions are fractions of the photo's sides.
  const whitebalance::LensMap mirror = [](std::vector<raw::Rgb> g, std::uint64_t, std::uint64_t) {
    for (raw::Rgb& p : g) p[0] = (1.0f - p[0] / p[1]) * p[1];
    return std::optional(std::move(g));
  };
  const whitebalance::LensMap failing = [](std::vector<raw::Rgb>, std::uint64_t, std::uint64_t) {
    return std::optional<std::vector<raw::Rgb>>{};
  };
  const whitebalance::LensMap empty_frame = [](std::vector<raw::Rgb> g, std::uint64_t,
                                               std::uint64_t) {
    for (raw::Rgb& p : g) p = {0.0f, 0.0f, 0.0f};
    return std::optional(std::move(g));
  };
  struct Case {
    const char* name;
    const whitebalance::LensMap* lens;
    float x;
    bool failed;
    std::uint8_t reason;
  };
  const Case cases[] = {
      {"no map: the clipped right half", nullptr, 100.0f, true, WB_CLIPPED},
      {"mirrored: the grey left half", &mirror, 100.0f, false, 0},
      {"mirrored: the clipped right half", &mirror, 20.0f, true, WB_CLIPPED},
      {"the map fails", &failing, 20.0f, true, WB_OUTSIDE},
      {"nothing of the frame there", &empty_frame, 20.0f, true, WB_OUTSIDE},
  };
  for (const Case& c : cases) {
    WbRequest req;
    req.kind = WB_POINT;
    req.x = c.x, req.y = 40.0f, req.layer_width = 120, req.layer_height = 80;
    const WbResult r = whitebalance::measure_point(img.view(), &cam, SHOT, req,
                                                   c.lens ? *c.lens : whitebalance::LensMap{});
    expect_point(r, c.failed, c.reason, light, c.name);
  }
}

// A layer with geometry edits: the click is carried back through them to the spot of the photo
// that the develop put under it. A grey patch on a clipped photo is found only where the edits
// moved it; a click on what an edit cut away or brought in from beyond the frame is "outside".
TEST(WbMeasure, PointFollowsTheGeometryEdits) {
  const auto cam = test_camera();
  const Xy light = whitebalance::xy_from_temperature_tint(3400.0f, -8.0f);
  Image img = wb_filled(120, 80, {1.0f, 1.0f, 1.0f});
  const std::array<float, 2> patch{30.5f, 20.5f};
  for (std::uint64_t y = 15; y <= 25; ++y)
    for (std::uint64_t x = 25; x <= 35; ++x) img.px[y * img.w + x] = grey_under(cam, light, 0.25f);

  using develop::GeomOp;
  struct Case {
    const char* name;
    std::vector<GeomOp> edits;
    std::uint64_t full_width;                   // of the frame the edits are given in; 0 unknown
    std::optional<std::array<float, 2>> click;  // none: where the patch landed
    bool failed;
    std::uint8_t reason;
  };
  const Case cases[] = {
      {"no edit", {}, 0, {}, false, 0},
      {"a crop", {develop::Crop{10, 5, 60, 40}}, 120, {}, false, 0},
      {"a quarter turn", {develop::Rotate{true}}, 120, {}, false, 0},
      {"a straightening crop",
       {develop::CropTo{{60.0f, 40.0f}, 100.0f, 60.0f, 0.1f}},
       120,
       {},
       false,
       0},
      {"edits made on a frame twice the decode's size",
       {develop::Rotate{false}, develop::Crop{20, 30, 120, 180}, develop::Flip{true}},
       240,
       {},
       false,
       0},
      {"a resize to half", {develop::Scale{60, 40}}, 120, {}, false, 0},
      {"a crop, then a resize",
       {develop::Crop{10, 5, 60, 40}, develop::Scale{90, 60}},
       120,
       {},
       false,
       0},
      {"a spot the crop left out",
       {develop::Crop{10, 5, 60, 40}},
       120,
       {{65.0f, 20.0f}},
       true,
       WB_OUTSIDE},
      {"a corner the straightening brought in from beyond the frame",
       {develop::CropTo{{60.0f, 40.0f}, 120.0f, 80.0f, 0.3f}},
       120,
       {{1.0f, 1.0f}},
       true,
       WB_OUTSIDE},
  };
  for (const Case& c : cases) {
    const std::uint64_t fw = c.full_width ? c.full_width : img.w;
    const std::uint64_t fh = img.h * fw / img.w;
    const auto sizes = raw::geometry_sizes(c.edits, fw, fh);
    const float f = static_cast<float>(fw) / static_cast<float>(img.w);
    const auto landed = raw::point_from_source(c.edits, fw, fh, {patch[0] * f, patch[1] * f});
    ASSERT_TRUE(landed) << c.name;
    const std::array<float, 2> at = c.click.value_or(*landed);
    WbRequest req;
    req.kind = WB_POINT;
    req.x = at[0], req.y = at[1];
    req.layer_width = sizes.back().first, req.layer_height = sizes.back().second;
    const WbResult r =
        whitebalance::measure_point(img.view(), &cam, SHOT, req, {}, c.edits, c.full_width);
    expect_point(r, c.failed, c.reason, light, c.name);
  }
}

// At the corner (0, 1) of a small image the window is 3 x 4 pixels: half of them clipped is
// still measured, one more is not.
TEST(WbMeasure, WindowAcceptsHalfClipped) {
  for (const auto& [clipped, failed] : {std::pair{6, false}, std::pair{7, true}}) {
    Image img = wb_filled(50, 50, {0.2f, 0.2f, 0.2f});
    int n = 0;
    for (std::uint64_t y = 0; y <= 3; ++y)
      for (std::uint64_t x = 0; x <= 2; ++x)
        if (n < clipped) {
          img.px[y * img.w + x] = {0.99f, 0.99f, 0.99f};
          ++n;
        }
    const WbResult r = whitebalance::measure_window(img.view(), nullptr, SHOT, 0.5f, 1.5f);
    EXPECT_EQ(r.failed, failed) << clipped;
    EXPECT_EQ(r.reason, failed ? WB_CLIPPED : 0) << clipped;
  }
}

// The worker hands the layer's own geometry edits to the pick: on a layer turned a quarter, the
// patch is found where the turn put it, not where it lies on the sensor.
TEST(WbMeasure, WorkerPicksThroughTheLayersEdits) {
  const struct {
    float x, y;
    bool failed;
  } clicks[] = {{59.5f, 30.5f, false}, {30.5f, 20.5f, true}};
  for (const auto& c : clicks) {
    auto decoded = std::make_shared<raw::Decoded>();
    raw::Pixels px(120 * 80, raw::Rgb{1.0f, 1.0f, 1.0f});
    for (std::uint64_t y = 15; y <= 25; ++y)
      for (std::uint64_t x = 25; x <= 35; ++x) px[y * 120 + x] = {0.3f, 0.3f, 0.3f};
    decoded->samples = std::move(px);
    decoded->width = 120;
    decoded->height = 80;
    auto [tx, rx] = chan::make<WbResult>();
    whitebalance::MeasureJob job;
    job.reply = std::move(tx);
    job.decoded = decoded;
    job.source.geometry = {develop::Rotate{true}};
    job.source.full_width = 120;
    job.request.kind = WB_POINT;
    job.request.x = c.x, job.request.y = c.y;
    job.request.layer_width = 80, job.request.layer_height = 120;
    whitebalance::measure_worker(std::move(job));
    auto got = rx.try_recv();
    ASSERT_EQ(got.status, chan::Status::Message);
    EXPECT_EQ(got.value->failed, c.failed) << c.x;
    EXPECT_EQ(got.value->reason, c.failed ? WB_CLIPPED : 0) << c.x;
  }
}

TEST(WbMeasure, WorkerSendsOneResultAndAsksForARepaint) {
  auto [tx, rx] = chan::make<WbResult>();
  auto decoded = std::make_shared<raw::Decoded>();
  decoded->samples = raw::Pixels(7 * 7000, raw::Rgb{0.3f, 0.3f, 0.3f});
  decoded->width = 7;
  decoded->height = 7000;
  int repaints = 0;
  whitebalance::MeasureJob job;
  job.reply = std::move(tx);
  job.decoded = decoded;
  job.repaint = [&] { ++repaints; };
  whitebalance::measure_worker(std::move(job));
  auto got = rx.try_recv();
  ASSERT_EQ(got.status, chan::Status::Message);
  EXPECT_EQ(*got.value, WbResult::fail(WB_NO_ANSWER));
  EXPECT_EQ(rx.try_recv().status, chan::Status::Disconnected);
  EXPECT_EQ(repaints, 1);
}
