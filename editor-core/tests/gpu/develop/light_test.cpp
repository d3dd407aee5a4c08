// The light stage: its CPU preparation (white point, exposure gain, white levels, fade, the
// masks' white-balance grid) and the kernel against its CPU twin on small frames.
#include "gpu/develop/light.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "gpu/develop/denoise.hpp"
#include "gpu/develop/planes.hpp"
#include "gpu/develop/tone_map.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/native/parity.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"

namespace {

using namespace gpu::develop;
// Both go in as camera white levels, and the last stage test also uses them as pixel values,
// because a setup or a kernel must give a defined result for them.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// A default profile is enough here: exposure_gain and clip_levels give different answers once the
// camera pointer is set. The white levels alone do not unlock the wider range.
RawAnalysis with_camera(std::array<float, 3> white) {
  RawAnalysis a;
  a.white = white;
  a.camera = std::make_shared<const raw::CameraProfile>();
  return a;
}

TEST(LightSetup, ExposureGainFollowsBaselineAndLimit) {
  struct Case {
    float baseline, exposure;
    std::array<float, 3> white;
    bool camera;
    float stops;
  };
  // At exposure 0 the baseline is not passed straight through: 2 stops give 1.5 and 5 give 3,
  // while -1 stays -1. The limit holds on the dark side too, where -12 stops at -10, and a NaN in
  // one white channel does not cancel the wider range.
  const Case cases[] = {
      {0.0f, 12.0f, {1, 1, 1}, true, 5.0f},   // a normal shot stops at 5
      {0.0f, 12.0f, {4, 4, 4}, true, 10.0f},  // a merged image allows 10
      {0.0f, 12.0f, {4, 4, 4}, false, 5.0f},  // but only with camera colour
      {0.0f, -12.0f, {4, NaN, 8}, true, -10.0f}, {2.0f, 0.0f, {1, 1, 1}, true, 1.5f},
      {5.0f, 0.0f, {1, 1, 1}, true, 3.0f},       {-1.0f, 0.0f, {1, 1, 1}, true, -1.0f},
      {0.0f, 0.0f, {1, 1, 1}, true, 0.0f},
  };
  for (const auto& c : cases) {
    Shot shot;
    shot.baseline_ev = c.baseline;
    ::develop::Develop d;
    d.exposure = c.exposure;
    RawAnalysis a = c.camera ? with_camera(c.white) : RawAnalysis{};
    // The white is set again for the case without a camera, so that {4, 4, 4} is present there and
    // only the absent profile can explain the limit of 5.
    a.white = c.white;
    // The setup carries a linear factor, not stops: 5 stops are a gain of 32, and -10 are 1/1024.
    EXPECT_FLOAT_EQ(exposure_gain(shot, d, a), std::exp2(c.stops))
        << c.baseline << " " << c.exposure;
  }
}

TEST(LightSetup, WhiteLevelsWhitePointAndFade) {
  using W = std::array<float, 3>;
  EXPECT_EQ(clip_levels(RawAnalysis{}), (W{1, 1, 1}));
  // One unusable channel resets all three: the good 2 becomes 1 as well, so no channel clips at a
  // level of its own beside a default one. The zero in {3, 0, 2} does the same.
  EXPECT_EQ(clip_levels(with_camera({2, 1, NaN})), (W{1, 1, 1}));
  EXPECT_EQ(clip_levels(with_camera({1.5f, 1.2f, 1.3f})), (W{1.5f, 1.2f, 1.3f}));
  EXPECT_EQ(clip_levels(with_camera({3, 0, 2})), (W{1, 1, 1}));
  // Infinity does not count as unusable the way NaN and zero do. Here 3 and infinity both come
  // back as 2, while the levels of the case with 1.5, 1.2 and 1.3 pass unchanged.
  EXPECT_EQ(clip_levels(with_camera({3, Inf, 2})), (W{2, 2, 2}));

  Shot shot;
  shot.shot_temperature = 5200.0f;
  shot.shot_tint = 3.0f;
  ::develop::Develop d;
  auto w = white_point(shot, d);
  EXPECT_TRUE(w.as_shot);
  EXPECT_EQ(w.temperature, 5200.0f);
  // The develop's tint is an offset on the shot's: 3 + 5 = 8. Setting it alone ends as_shot, yet
  // the temperature still comes from the shot.
  d.tint = 5.0f;
  w = white_point(shot, d);
  EXPECT_FALSE(w.as_shot);
  EXPECT_EQ(w.temperature, 5200.0f);
  EXPECT_EQ(w.tint, 8.0f);

  // The expected values follow 0.5 + highlights / 4, held to 0.5..1: 1 gives 0.75, 2 reaches 1, 5
  // stays there, and -1 stays at 0.5.
  const std::pair<float, float> fades[] = {
      {0.0f, 0.5f}, {1.0f, 0.75f}, {2.0f, 1.0f}, {5.0f, 1.0f}, {-1.0f, 0.5f}};
  for (auto [h, fade] : fades) {
    d.highlights = h;
    const auto s = light_setup({8, 8, 8, 8, 0, 0}, shot, d, RawAnalysis{}, false, false, false);
    EXPECT_FLOAT_EQ(s.prm.fade, fade) << h;
  }
}

TEST(LightSetup, GridCentreIsTheIdentityAndSlotsAreFixed) {
  // The grid is 9 x 9 nodes of nine floats, a 3 x 3 matrix each, so entry i of the node at row r
  // and column c lies at (r * 9 + c) * 9 + i. Rows step the temperature.
  const auto grid = white_grid(5000.0f, 0.0f);
  ASSERT_EQ(grid.size(), 9u * 9u * 9u);
  // Row 4, column 4 is the node of no offset; its matrix starts at float 360.
  const std::size_t centre = (4 * 9 + 4) * 9;
  // Entries 0, 4 and 8 are the diagonal, which i % 4 == 0 picks out.
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(grid[centre + i], i % 4 == 0 ? 1.0f : 0.0f, 2e-4f) << i;
  // Step 0 lies 100 mired above: a lower temperature, whose light the matrix makes bluer.
  const std::size_t warm = (0 * 9 + 4) * 9;
  // Entry 8 is the blue diagonal term and entry 0 the red one, so blue must rise while red falls.
  EXPECT_GT(grid[warm + 8], 1.01f);
  EXPECT_LT(grid[warm], 0.99f);

  // Positions are counted in 4-byte words. The block is handed to the kernel as raw parameters, so
  // moving or inserting a field shifts what every later word means. The gaps show the sizes:
  // hue_sat at 17 and look at 23 take six floats each, and the nine root terms run from 36 to 44.
  const std::pair<std::size_t, std::size_t> slots[] = {
      {offsetof(LightPrm, gain), 2},        {offsetof(LightPrm, fade), 7},
      {offsetof(LightPrm, lin), 8},         {offsetof(LightPrm, hue_sat), 17},
      {offsetof(LightPrm, look), 23},       {offsetof(LightPrm, stops_wanted), 29},
      {offsetof(LightPrm, floor), 31},      {offsetof(LightPrm, log_gray), 32},
      {offsetof(LightPrm, gains), 33},      {offsetof(LightPrm, root), 36},
      {offsetof(LightPrm, root_on), 45},    {offsetof(LightPrm, clip), 46},
      {offsetof(LightPrm, masks), 49},      {offsetof(LightPrm, grid_steps), 50},
      {offsetof(LightPrm, grid_reach), 51}, {offsetof(LightPrm, masks_highlights), 52},
      {offsetof(LightPrm, highlights), 53},
  };
  for (auto [offset, word] : slots) EXPECT_EQ(offset, word * 4) << word;
  // The last field, highlights, is word 53, so 54 words or 216 bytes leave no padding at the end.
  // A field added to the block needs this count and the table above to change with it.
  EXPECT_EQ(sizeof(LightPrm), 54u * 4u);
}

TEST(LightPixel, EdgeCasesOfTheArithmetic) {
  LightSetup s;
  // An identity matrix, unit gains and a full fade leave only the rule under test to change a
  // pixel.
  s.prm.lin = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  s.prm.gains = {1, 1, 1};
  s.prm.fade = 1.0f;
  const std::array<float, 4> none{};
  // Untouched below SENSOR_NEAR; gray at the clip; fully the strongest channel past 1.5.
  auto p = light_pixel(s, 0, 0, {0.9f, 0.45f, 0.3f}, none, 0.0f);
  // Exact equality: below the near-clip range the highlight blend must leave the channels alone,
  // not merely mix in very little.
  EXPECT_EQ(p.rgb, (std::array<float, 3>{0.9f, 0.45f, 0.3f}));
  p = light_pixel(s, 0, 0, {1.0f, 0.5f, 0.2f}, none, 0.0f);
  EXPECT_NEAR(p.rgb[0], p.rgb[1], 1e-6f);
  EXPECT_NEAR(p.rgb[1], p.rgb[2], 1e-6f);
  // At 1.5 the two weaker channels are replaced by the strongest, so 0.5 and 0.2 both become
  // exactly 1.5.
  p = light_pixel(s, 0, 0, {1.5f, 0.5f, 0.2f}, none, 0.0f);
  EXPECT_EQ(p.rgb, (std::array<float, 3>{1.5f, 1.5f, 1.5f}));
  // A black pixel's stops sit at the floor.
  p = light_pixel(s, 0, 0, {0, 0, 0}, none, 0.0f);
  // The logarithm of zero would be minus infinity; the floor keeps the stops plane finite.
  EXPECT_NEAR(p.stops, -12.39177f, 1e-4f);
  // The masks' exposure doubles at +1; (0, 0, 0) changes nothing.
  s.prm.masks = 1.0f;
  // With the masks on, the pixel reads its white balance matrix from this grid, so it has to be
  // filled before the next call.
  s.grid = white_grid(5000.0f, 0.0f);
  p = light_pixel(s, 0, 0, {0.2f, 0.3f, 0.1f}, {1, 0, 0, 0}, 0.0f);
  EXPECT_NEAR(p.rgb[1], 0.6f, 1e-6f);
  p = light_pixel(s, 0, 0, {0.2f, 0.3f, 0.1f}, none, 0.0f);
  // The grid's centre matrix is only the identity to within 2e-4, yet this comparison is exact: a
  // pixel without offsets must not pick up the rounding of a matrix.
  EXPECT_EQ(p.rgb, (std::array<float, 3>{0.2f, 0.3f, 0.1f}));
  // -150 clamps to -100: grid row 0 exactly.
  const auto a = light_pixel(s, 0, 0, {0.2f, 0.3f, 0.1f}, {0, -150, 0, 0}, 0.0f);
  const auto b = light_pixel(s, 0, 0, {0.2f, 0.3f, 0.1f}, {0, -100, 0, 0}, 0.0f);
  EXPECT_EQ(a.rgb, b.rgb);
}

// [SECTION] the kernel against its twin

// A full setup: transform with root terms, vignette off centre, both tables, masks and stops.
LightSetup rich_setup(std::uint64_t w, std::uint64_t h) {
  LightSetup s;
  auto& p = s.prm;
  p.width = static_cast<float>(w);
  p.height = static_cast<float>(h);
  p.gain = 1.7f;
  p.vignette = -0.4f;
  // An off-centre vignette shows up a kernel that assumes the middle of the frame or swaps x and
  // y.
  p.center_x = static_cast<float>(w) * 0.6f;
  p.center_y = static_cast<float>(h) * 0.4f;
  p.half_diagonal = 0.5f * std::hypot(static_cast<float>(w), static_cast<float>(h));
  p.fade = 0.75f;
  // The matrix is not symmetric, so reading it transposed gives other colours.
  p.lin = {1.2f, -0.15f, -0.05f, -0.1f, 1.15f, -0.05f, 0.02f, -0.2f, 1.18f};
  p.gains = {1.9f, 1.0f, 1.4f};
  p.root = {0.02f, -0.01f, 0.0f, 0.0f, 0.015f, -0.01f, -0.01f, 0.0f, 0.02f};
  p.root_on = 1.0f;
  // The levels differ by channel, so a kernel that used one level for all three would not match.
  p.clip = {1.0f, 0.9f, 1.1f};
  // This asks the stage for its stops plane, which the kernel test then requires and compares.
  p.stops_wanted = 1.0f;
  p.masks = 1.0f;
  p.masks_highlights = 1.0f;
  p.highlights = 0.5f;
  // Each table stores its start as the current size of maps, so the list has to be empty before
  // the first one.
  s.maps.clear();
  std::uint32_t seed = 7;
  const auto rnd = [&] {
    // The seed wraps modulo 2^32, and a fixed start repeats the same values on every run. The top
    // 24 bits divided by 2^24 fit a float exactly and give a value from 0 up to but not including
    // 1.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  const auto table = [&](int hues, int sats, int vals, bool srgb) {
    // The last slot is the table's offset into maps, counted in floats, and must be taken before
    // the loop appends. The first slot switches the table on; a default TableSlots leaves it off.
    TableSlots t{1.0f,        float(hues),        float(sats),
                 float(vals), srgb ? 1.0f : 0.0f, float(s.maps.size())};
    // A table with no value axis still has one layer, hence the maximum with 1: 4 x 2 x 0 would
    // store nothing, while 4 x 2 x 1 gives 8 entries.
    for (int i = 0; i < hues * sats * std::max(vals, 1); ++i) {
      // An entry is three floats: a shift within 10 either way, then two factors around 1.
      s.maps.push_back(rnd() * 20.0f - 10.0f);
      s.maps.push_back(0.8f + 0.4f * rnd());
      s.maps.push_back(0.9f + 0.2f * rnd());
    }
    return t;
  };
  // The order fixes the offsets: hue_sat fills 6 x 3 x 2 x 3 = 108 floats, so look starts at float
  // 108.
  p.hue_sat = table(6, 3, 2, true);
  p.look = table(4, 2, 0, false);
  s.grid = white_grid(5000.0f, 10.0f);
  return s;
}

TEST(LightKernel, MatchesItsCpuTwin) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 61, H = 47;  // not multiples of the workgroup
  std::vector<std::array<float, 3>> src(W * H), local(W * H), area(W * H);
  std::uint32_t seed = 99;
  const auto rnd = [&] {
    seed = seed * 22695477u + 1u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (std::size_t i = 0; i < src.size(); ++i) {
    // Values run past the clip levels to reach the highlight blend. A braced list is evaluated
    // left to right, so the random sequence falls on the channels in a fixed order.
    src[i] = {rnd() * 1.4f, rnd() * 1.2f, rnd() * 1.5f};
    if (i % 13 == 0) src[i] = {0.0f, 0.0f, 0.0f};
    if (i % 17 == 0) src[i] = {1.0f, 0.9f, 1.1f};  // exactly at the clip
    // Every fifth pixel has no offsets, to take the unmasked path inside a masked frame. The other
    // two offsets reach 150 either way, past the clamp at 100.
    local[i] = i % 5 == 0 ? std::array<float, 3>{}
                          : std::array<float, 3>{rnd() * 2.0f - 1.0f, rnd() * 300.0f - 150.0f,
                                                 rnd() * 300.0f - 150.0f};
    area[i] = {i % 3 == 0 ? 0.0f : rnd() * 3.0f - 1.5f, 0.0f, 0.0f};
  }
  // Everything on; the masks off; and only the transform, as a develop at default settings.
  for (const std::string_view what : {"with masks", "without masks", "plain"}) {
    SCOPED_TRACE(what);
    LightSetup s = rich_setup(W, H);
    const bool masks = what == "with masks";
    if (!masks) {
      s.prm.masks = 0.0f;
      s.prm.masks_highlights = 0.0f;
      // The switches above stop the kernel from reading the grid; a single float keeps the buffer
      // from being empty. The tables below are switched off together with their data for the same
      // reason.
      s.grid = {0.0f};
    }
    if (what == "plain") {
      s.prm.vignette = 0.0f;
      s.prm.root_on = 0.0f;
      s.prm.hue_sat = s.prm.look = TableSlots{};
      s.maps = {0.0f};
    }
    gpu::BatchTextures textures;
    textures.context = ctx;
    textures.frame_width = textures.whole_width = W;
    textures.frame_height = textures.whole_height = H;
    auto make = [&](const std::vector<std::array<float, 3>>& px) {
      auto t = gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float);
      gpu::upload_rgba(*ctx, t, px);
      return t;
    };
    const auto tsrc = make(src), tlocal = make(local), tarea = make(area);
    gpu::Batch batch(ctx);
    auto out =
        record_light(batch, textures, s, tsrc, masks ? &tlocal : nullptr, masks ? &tarea : nullptr);
    // Recording only queues the work, so the batch has to be submitted before either plane is read
    // back.
    batch.submit();
    auto rgb = gpu::read_back(*ctx, out.image, 0, H, 0, W);
    ASSERT_TRUE(rgb.has_value());
    ASSERT_TRUE(out.stops.has_value());
    std::vector<float> stops(W * H);
    ASSERT_TRUE(gpu::transfer::read_rows(
        *ctx, *out.stops, 0, H, 4,
        [&](std::uint64_t y, std::uint64_t rows, std::span<const std::byte> m, std::uint64_t pad) {
          // Rows arrive in chunks with pad bytes from one row to the next, which may exceed the W
          // * 4 = 244 bytes of pixels. One copy of the whole chunk would bring the padding along.
          for (std::uint64_t r = 0; r < rows; ++r)
            std::memcpy(&stops[(y + r) * W], m.data() + r * pad, W * 4);
        }));
    double worst = 0.0;
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x) {
        const std::size_t i = y * W + x;
        const auto l = local[i];
        // The twin gets the offsets even when the kernel has no mask textures, so the masks switch
        // in the block has to make it ignore them.
        const auto want = light_pixel(s, x, y, src[i], {l[0], l[1], l[2], 0.0f}, area[i][0]);
        for (int c = 0; c < 3; ++c) {
          // The error is absolute up to 1 and relative above: a wanted value of 4 may be off by
          // 8e-4.
          const double err = std::fabs((*rgb)[i][c] - want.rgb[c]) /
                             std::max(1.0, static_cast<double>(std::fabs(want.rgb[c])));
          worst = std::max(worst, err);
          ASSERT_LT(err, 2e-4) << x << "," << y << " channel " << c;
        }
        ASSERT_NEAR(stops[i], want.stops, 2e-4) << x << "," << y;
      }
    RecordProperty("worst", std::to_string(worst));
    // The pipeline that reads its switches from the block gives what the fixed one gives.
    auto image = gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float);
    auto plane = gpu::new_texture(*ctx->device, W, H, gpu::Format::R32Float);
    // Every slot of the kernel needs a texture, so a single pixel fills the mask inputs when the
    // masks are off.
    auto one = gpu::new_texture(*ctx->device, 1, 1, gpu::Format::R32Float);
    // Bindings are matched by position, so the order here has to follow the kernel's own.
    const gpu::Binding bindings[] = {
        gpu::read(tsrc),
        gpu::write(image),
        gpu::buffer(gpu::params_buffer(*ctx, s.prm)),
        gpu::buffer(gpu::params_buffer(*ctx, std::span<const float>(s.maps))),
        gpu::write(plane),
        gpu::write(ctx->placeholders().second),
        gpu::read(masks ? tlocal : one),
        gpu::buffer(gpu::params_buffer(*ctx, std::span<const float>(s.grid))),
        gpu::read(masks ? tarea : one),
        gpu::buffer(gpu::params_buffer(*ctx, s.prm)),
    };
    gpu::Batch generic(ctx);
    // The group count rounds up so that the last columns and rows are covered: 61 x 47 pixels need
    // 4 x 3 groups of 16, or 64 x 48.
    gpu::run(generic, "light", bindings, (W + 15) / 16, (H + 15) / 16);
    generic.submit();
    const auto same = gpu::read_back(*ctx, image, 0, H, 0, W);
    ASSERT_TRUE(same.has_value());
    for (std::size_t i = 0; i < W * H; ++i)
      for (int c = 0; c < 3; ++c) ASSERT_NEAR((*same)[i][c], (*rgb)[i][c], 1e-6f) << i;
  }
}

// The as-shot luminance the light stage writes for the noise step is nr_shot's plane to the bit,
// and asking for it leaves the light itself unchanged to the bit.
TEST(LightKernel, WritesTheNoiseStepsShotLuminance) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 37, H = 29;
  std::vector<std::array<float, 3>> src(W * H), local(W * H, {0.3f, 20.0f, -10.0f});
  std::uint32_t seed = 5;
  const auto rnd = [&] {
    seed = seed * 22695477u + 1u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (std::size_t i = 0; i < src.size(); ++i) {
    // The first channel can fall to -0.1, so negative light takes part in the comparison too.
    src[i] = {rnd() * 1.4f - 0.1f, rnd() * 1.2f, rnd() * 1.5f};
    if (i % 11 == 0) src[i] = {0.0f, 0.0f, 0.0f};
  }
  camcolor::Transform camera;
  camera.gains = {2.1f, 1.0f, 1.6f};
  camera.matrix.m = {1.3f, -0.2f, -0.1f, -0.15f, 1.2f, -0.05f, 0.03f, -0.25f, 1.22f};
  camera.roots.m = {0.03f, -0.02f, 0.01f, 0.0f, 0.02f, -0.01f, -0.02f, 0.01f, 0.025f};
  struct Case {
    std::string_view what;
    bool rich, masks, camera;
  };
  const Case cases[] = {
      {"plain light, no camera", false, false, false},
      {"plain light, camera", false, false, true},
      {"every switch, camera", true, true, true},
      {"tables without masks, camera", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LightSetup s = rich_setup(W, H);
    if (!c.masks) {
      s.prm.masks = s.prm.masks_highlights = 0.0f;
      s.grid = {0.0f};
    }
    if (!c.rich) {
      s.prm.vignette = s.prm.root_on = 0.0f;
      s.prm.hue_sat = s.prm.look = TableSlots{};
      s.maps = {0.0f};
    }
    // The same optional feeds shot_params and shot_luma, so both sides take the camera path or
    // both go without it.
    const std::optional<camcolor::Transform> t = c.camera ? std::optional(camera) : std::nullopt;
    gpu::BatchTextures textures;
    textures.context = ctx;
    textures.frame_width = textures.whole_width = W;
    textures.frame_height = textures.whole_height = H;
    auto tsrc = gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float);
    gpu::upload_rgba(*ctx, tsrc, src);
    auto tlocal = gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float);
    gpu::upload_rgba(*ctx, tlocal, local);
    // One texture serves as both mask inputs; its first channel, 0.3 everywhere, is then also the
    // area value.
    const gpu::Texture* lp = c.masks ? &tlocal : nullptr;
    const NrShotPrm prm = shot_params(t);
    gpu::Batch batch(ctx);
    auto with = record_light(batch, textures, s, tsrc, lp, lp, &prm);
    // The two recordings differ only in the last argument, so a difference between their images
    // can come only from asking for the extra plane.
    auto without = record_light(batch, textures, s, tsrc, lp, lp);
    auto alone = shot_luma(batch, textures, tsrc, t);
    batch.submit();
    ASSERT_TRUE(with.shot.has_value());
    EXPECT_FALSE(without.shot.has_value());
    const auto plane = [&](const gpu::Texture& tex) {
      std::vector<float> v(W * H);
      // An EXPECT, because an ASSERT returns without a value and does not compile in a lambda that
      // returns a vector.
      EXPECT_TRUE(gpu::transfer::read_rows(*ctx, tex, 0, H, 4,
                                           [&](std::uint64_t y, std::uint64_t rows,
                                               std::span<const std::byte> m, std::uint64_t pad) {
                                             for (std::uint64_t r = 0; r < rows; ++r)
                                               std::memcpy(&v[(y + r) * W], m.data() + r * pad,
                                                           W * 4);
                                           }));
      return v;
    };
    const auto got = plane(*with.shot), want = plane(alone);
    // Comparing bytes is stricter than comparing floats, which would take 0 and -0 as equal.
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * 4), 0);
    const auto a = gpu::read_back(*ctx, with.image, 0, H, 0, W);
    const auto b = gpu::read_back(*ctx, without.image, 0, H, 0, W);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::memcmp(a->data(), b->data(), a->size() * sizeof((*a)[0])), 0);
  }
}

// Where the highlights and shadows step is its near-white fade alone, the native engine fades
// each row of the light as it writes it: the bits of "light" and then "local_apply", the stops
// plane unchanged, for the plain loop's forms and the texel loop's (the profile's tables, the
// masks), on frames of one pixel and of odd sizes, with light past white, NaN and infinities.
TEST(LightStage, FadeInTheLightPassGivesTheBitsOfBothSteps) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const parity::NativeScope native(ctx);
  struct Form {
    std::string_view what;
    bool vignette_root, tables, masks;
  };
  const Form forms[] = {{"plain", false, false, false},
                        {"vignette and roots", true, false, false},
                        {"tables and masks", true, true, true}};
  constexpr float HEADROOM = 1.3f;
  for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{1, 1}, {37, 21}, {130, 9}}) {
    std::vector<float> src(w * h * 4), local(w * h * 4);
    std::uint32_t seed = static_cast<std::uint32_t>(w * 31 + h);
    const auto rnd = [&] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (std::size_t i = 0; i < w * h; ++i) {
      for (int c = 0; c < 3; ++c) src[4 * i + c] = rnd() * 2.1f - 0.1f;
      src[4 * i + 3] = 1.0f;
      local[4 * i] = rnd() - 0.5f;
      local[4 * i + 1] = rnd() * 40.0f - 20.0f;
      local[4 * i + 2] = rnd() * 30.0f - 15.0f;
    }
    // NaN goes into the green of the first pixel and infinity into the blue of the last. In the 1
    // x 1 frame that is the same pixel, and the negative infinity below is left out.
    src[1] = NaN;
    src[src.size() - 2] = Inf;
    if (w * h > 2) src[4 * (w * h / 2)] = -Inf;
    const auto tsrc = dev_test::upload(*ctx, w, h, gpu::Format::Rgba32Float, src);
    const auto tlocal = dev_test::upload(*ctx, w, h, gpu::Format::Rgba32Float, local);
    for (const Form& f : forms) {
      SCOPED_TRACE(std::string(f.what) + " " + std::to_string(w) + "x" + std::to_string(h));
      LightSetup s = rich_setup(w, h);
      if (!f.vignette_root) s.prm.vignette = s.prm.root_on = 0.0f;
      if (!f.tables) {
        s.prm.hue_sat = s.prm.look = TableSlots{};
        s.maps = {0.0f};
      }
      if (!f.masks) {
        s.prm.masks = s.prm.masks_highlights = 0.0f;
        s.grid = {0.0f};
      }
      const gpu::Texture* lp = f.masks ? &tlocal : nullptr;
      dev_test::GpuRun run(ctx, w, h);
      // The fade has to use the same headroom as the separate local_apply below, or the two routes
      // would compute different light.
      const LocalApplyPrm fade =
          local_apply_params(nullptr, HEADROOM, 0.0f, 0.0f, float(w), float(h), false, false);
      LightOutput two = record_light(run.batch, run.lists, s, tsrc, lp, lp);
      // The faded flag tells the caller whether the near-white step is already in the image;
      // without fade parameters it still has to follow.
      ASSERT_FALSE(two.faded);
      const gpu::Texture after =
          local_apply(run.batch, run.lists, two.image, nullptr, HEADROOM, nullptr, nullptr);
      // The count is read after the two-step route is recorded, so only the combined call can
      // raise it. It is checked before the submit, which means runs are counted as they are
      // recorded.
      const std::uint64_t before = gpu::native::twin_runs();
      LightOutput one = record_light(run.batch, run.lists, s, tsrc, lp, lp, nullptr, &fade);
      ASSERT_TRUE(one.faded);
      ASSERT_EQ(gpu::native::twin_runs(), before + 1) << "the light and its fade were not one pass";
      ASSERT_TRUE(run.submit());
      parity::expect_same_bits(dev_test::download(*ctx, after),
                               dev_test::download(*ctx, one.image));
      ASSERT_TRUE(two.stops && one.stops);
      parity::expect_same_bits(dev_test::download(*ctx, *two.stops),
                               dev_test::download(*ctx, *one.stops));
    }
  }
}

TEST(LightStage, RecordsFromTheDevelopRecord) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 40, H = 30;
  std::vector<std::array<float, 3>> src(W * H);
  for (std::size_t i = 0; i < src.size(); ++i)
    src[i] = {0.01f * static_cast<float>(i % 90), 0.3f, 0.02f * static_cast<float>(i % 60)};
  Shot shot;
  shot.shot_temperature = 5500.0f;
  ::develop::Develop d;
  d.exposure = 0.7f;
  d.temperature = 4300.0f;
  d.vignette = 0.3f;
  gpu::BatchTextures textures;
  textures.context = ctx;
  textures.frame_width = W;
  textures.frame_height = H;
  // The frame is a crop, columns 30..69 and rows 12..41 of a 100 x 90 image. The vignette must
  // follow the whole image, so a stage that ignored the offsets would darken or brighten the wrong
  // pixels.
  textures.whole_width = 100;
  textures.whole_height = 90;
  textures.top = 12;
  textures.left = 30;
  auto tsrc = gpu::new_texture(*ctx->device, W, H, gpu::Format::Rgba32Float);
  gpu::upload_rgba(*ctx, tsrc, src);
  gpu::Batch batch(ctx);
  auto out =
      light(batch, textures, true, 42, tsrc, shot, d, RawAnalysis{}, false, nullptr, nullptr);
  batch.submit();
  EXPECT_TRUE(out.key.has_value());
  // Nothing in this call asks for stops, so no plane is handed out.
  EXPECT_FALSE(out.stops.has_value());
  auto rgb = gpu::read_back(*ctx, out.image, 0, H, 0, W);
  ASSERT_TRUE(rgb.has_value());
  const auto s =
      light_setup(FrameGeometry::of(textures), shot, d, RawAnalysis{}, false, false, false);
  // A step of 7 shares no factor with the width of 40, so the sample still visits every column.
  for (std::uint64_t i = 0; i < W * H; i += 7) {
    const auto want = light_pixel(s, i % W, i / W, src[i], {}, 0.0f);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR((*rgb)[i][c], want.rgb[c], 2e-4f * std::max(1.0f, want.rgb[c]));
  }
  // The key follows the settings it depends on.
  const auto k1 = light_key(42, s, d);
  d.exposure = 0.8f;
  const auto s2 =
      light_setup(FrameGeometry::of(textures), shot, d, RawAnalysis{}, false, false, false);
  EXPECT_NE(k1, light_key(42, s2, d));
  EXPECT_NE(k1, light_key(43, s, d));
}

}  // namespace
