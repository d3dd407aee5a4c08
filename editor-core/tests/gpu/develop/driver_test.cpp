// The whole-image develop driver: band geometry, band order, and develops of small raw images in
// one pass and in bands (which must agree), the empty image, cancellation and the film scan.
#include "gpu/develop/driver.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/writers.hpp"

#include <gtest/gtest.h>

#include "gpu/hal.hpp"
#include "gpu/test_util.hpp"
#include "job.hpp"
#include "num.hpp"

namespace {

using namespace gpu::develop;
using Kind = BandPlan::Kind;

TEST(BandPlan, GeometryOfTheKnownSizes) {
  struct Case {
    std::uint64_t w, h, ov;
    Kind kind;
    std::uint64_t rows, tw, th;
  };
  const Case cases[] = {
      {8000, 6000, 40, Kind::Bands, 2000, 0, 0},    {8000, 4400, 40, Kind::Bands, 2200, 0, 0},
      {4100, 4100, 40, Kind::Tiles, 0, 4016, 4016}, {20000, 3000, 40, Kind::Tiles, 0, 8192, 1948},
      {20000, 3000, 7905, Kind::TooLarge, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto p = band_plan(c.w, c.h, c.ov, 16384);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.rows, c.rows);
    EXPECT_EQ(p.tile_width, c.tw);
    EXPECT_EQ(p.tile_height, c.th);
  }
}

TEST(BandStarts, BandsOfOnePaddedHeightGoTogether) {
  // 0..99 in bands of 30 with margin 10: padded heights 40, 50, 50, 20.
  EXPECT_EQ(band_starts(100, 30, 10), (std::vector<std::uint64_t>{0, 30, 60, 90}));
  // 0..119 in bands of 30: 40, 50, 50, 40.
  EXPECT_EQ(band_starts(120, 30, 10), (std::vector<std::uint64_t>{0, 90, 30, 60}));
  EXPECT_EQ(band_starts(0, 30, 10), (std::vector<std::uint64_t>{}));
}

TEST(CaptureMargin, FromTheRadiusOrTheMeasurement) {
  RawAnalysis a;
  ::develop::Develop d;
  d.capture = 0.5f;
  EXPECT_EQ(capture_margin(a, d, 1.0f), 0u);  // nothing measured
  a.blur = capture::Blur{1.0f, 1.1f, 0.004f, true};
  EXPECT_EQ(capture_margin(a, d, 1.0f), 36u);  // both 1.05: ceil(18.78) + 17
  EXPECT_EQ(capture_margin(a, d, 0.25f), 0u);  // 0.2625 < 0.35
  // Above full size the stage's blur stays that of scale 1, and so does the margin.
  EXPECT_EQ(capture_margin(a, d, 2.0f), 36u);
  d.capture_radius = 2.0f;
  EXPECT_EQ(capture_margin(a, d, 1.0f), 53u);
  d.capture = 0.0f;
  EXPECT_EQ(capture_margin(a, d, 1.0f), 0u);
}

// A 16-bit raw image with a gradient, some clipped light and two repaired pixels.
struct Fixture {
  std::uint64_t w, h;
  std::vector<raw::Rgb16> samples;
  std::vector<raw::RepairedPixel> repaired;
  RawInput input() const {
    return {raw::RawImage::from_u16(samples, 1.0f / 50000.0f, w, h, repaired), new_generation()};
  }
  Fixture(std::uint64_t w_, std::uint64_t h_) : w(w_), h(h_), samples(w_ * h_) {
    for (std::uint64_t y = 0; y < h; ++y)
      for (std::uint64_t x = 0; x < w; ++x)
        samples[y * w + x] = {static_cast<std::uint16_t>((x * 131 + y * 7) % 65536),
                              static_cast<std::uint16_t>((x * 17 + y * 211) % 60000),
                              static_cast<std::uint16_t>((x * y) % 52000)};
    repaired = {{static_cast<std::uint32_t>(w + 3), {0.5f, 0.5f, 0.5f}},
                {static_cast<std::uint32_t>(w * h - 1), {2.0f, 0.0f, 0.0f}}};
  }
};

::develop::Develop settings() {
  ::develop::Develop d;
  d.exposure = 0.4f;
  d.temperature = 4800.0f;
  d.vignette = -0.3f;
  return d;
}

TEST(BandOverlap, ReachOfEachStep) {
  // Blur reach: one pass up to sigma 3, three box passes above (sigma 4: boxes 7, 7, 9).
  EXPECT_EQ(blur_reach(0.1f), 0u);
  EXPECT_EQ(blur_reach(1.0f), 3u);
  EXPECT_EQ(blur_reach(4.0f), 10u);
  ::develop::Develop d;
  d.noise_color = 0.0f;
  d.sharpen = 0.0f;
  // Only the tone curve's local model: 2 max(round(0.004 S), 2) + 5.
  EXPECT_EQ(band_overlap(d, 300, 400, 0, 1.0f), 2u * 2 + 5);
  EXPECT_EQ(band_overlap(d, 8000, 6000, 7, 1.0f), 7u + 2 * 32 + 5);
  d.noise_luma = 10.0f;  // 72 at full size, 32 at half, 12 at a quarter
  EXPECT_EQ(band_overlap(d, 300, 400, 0, 1.0f), 72u + 4 + 5);
  EXPECT_EQ(band_overlap(d, 300, 400, 0, 0.5f), 32u + 4 + 5);
  EXPECT_EQ(band_overlap(d, 300, 400, 0, 0.25f), 12u + 4 + 5);
  d.noise_luma = 0.0f;
  d.clarity = 20.0f;  // 2 max(round(0.012 S), 1) + 1
  EXPECT_EQ(band_overlap(d, 8000, 6000, 0, 1.0f), 2u * 96 + 1 + 64 + 5);
  // A mask's auto stroke adds 2 max(round(0.0004 S), 1) + 2 to what any active mask adds.
  rawmask::Brush brush;
  brush.strokes_mut() = {rawmask::Stroke{{{0.1f, 0.1f}, {0.2f, 0.2f}}, 0.01f}};
  rawmask::Mask m;
  m.local[rawmask::LOCAL_EXPOSURE] = 1.0f;
  m.parts.push_back(rawmask::Part{brush});
  d.masks.edit().push_back(m);
  const std::uint64_t plain = band_overlap(d, 8000, 6000, 0, 1.0f);
  const std::uint64_t plain_small = band_overlap(d, 300, 400, 0, 1.0f);
  std::get<rawmask::Brush>(d.masks.edit()[0].parts[0].shape).strokes_mut()[0].auto_ = true;
  EXPECT_EQ(band_overlap(d, 8000, 6000, 0, 1.0f), plain + 2 * 3 + 2);
  EXPECT_EQ(band_overlap(d, 300, 400, 0, 1.0f), plain_small + 2 * 1 + 2);
  d.masks.edit()[0].on = false;  // a mask switched off adds nothing (clarity is on here)
  EXPECT_EQ(band_overlap(d, 8000, 6000, 0, 1.0f), plain);
  d.scan = true;
  EXPECT_EQ(band_overlap(d, 8000, 6000, 9, 1.0f), 11u);
}

// A develop that finds the image before its last step kept still draws an auto stroke of the
// whites, blacks or saturation along the light's edges: the picture a slider step gives is the
// one a fresh develop of the same settings gives.
TEST(Render, KeptImageKeepsAutoStrokesOnTheLightsEdges) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t W = 256, H = 192;
  std::vector<raw::Rgb16> squares(W * H);
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x)
      squares[y * W + x] = ((x / 16) + (y / 16)) % 2 ? raw::Rgb16{40000, 40000, 40000}
                                                     : raw::Rgb16{3000, 3000, 3000};
  const RawInput input{raw::RawImage::from_u16(squares, 1.0f / 50000.0f, W, H), new_generation()};
  rawmask::Stroke stroke;
  stroke.points = {{24.0f / 256.0f, 8.0f / 256.0f}, {24.0f / 256.0f, 8.0f / 256.0f}};
  stroke.r = 0.3f;
  stroke.auto_ = true;
  rawmask::Brush brush;
  brush.strokes_mut().push_back(stroke);
  for (const std::size_t control : {std::size_t{6}, std::size_t{7}, std::size_t{10}}) {
    SCOPED_TRACE(control);
    ::develop::Develop d;
    rawmask::Mask m;
    m.parts.push_back(rawmask::Part{brush});
    m.local[control] = control == 10 ? -100.0f : -80.0f;
    d.masks.edit().push_back(m);
    trim_caches();
    ASSERT_TRUE(render(input, RawAnalysis{}, Shot{}, d, 0, 1.0f).has_value());
    d.whites = 10.0f;  // acts in the last step alone: the kept image stands in for the rest
    auto stepped = render(input, RawAnalysis{}, Shot{}, d, 0, 1.0f);
    trim_caches();
    auto fresh = render(input, RawAnalysis{}, Shot{}, d, 0, 1.0f);
    ASSERT_TRUE(stepped.has_value() && fresh.has_value());
    int worst = 0;
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          worst = std::max(
              worst, std::abs(int{stepped->raster.get(x, y)[c]} - int{fresh->raster.get(x, y)[c]}));
    EXPECT_LE(worst, 1);
  }
}

TEST(Render, BandsEqualTheOnePass) {
  GPU_CONTEXT_OR_SKIP(ctx);
  // The lens case's photo is taller, so that its band edges lie well off the centre, where the
  // stage moves pixels across them.
  const Fixture small(300, 640), tall(200, 1400);
  Shot shot;
  const auto d = settings();
  // Without margins; capture sharpening's; and the lens stage's too, whose input reaches further
  // than the band the later steps develop.
  enum class Margins { None, Capture, Lens };
  for (const Margins margin : {Margins::None, Margins::Capture, Margins::Lens}) {
    SCOPED_TRACE(margin == Margins::None      ? "without margins"
                 : margin == Margins::Capture ? "with the capture margin"
                                              : "with the capture and lens margins");
    const Fixture& f = margin == Margins::Lens ? tall : small;
    RawAnalysis a;
    auto dd = d;
    if (margin != Margins::None) {
      a.blur = capture::Blur{1.0f, 1.0f, 0.004f, true};
      dd.capture = 0.5f;
    }
    if (margin == Margins::Lens) {
      dd.distortion = -0.6f;
      dd.ca_red = 80.0f;
      ASSERT_TRUE(lens_needed(shot, dd, a, f.w, f.h));
      ASSERT_GE(*lens_margin(shot, dd, a, f.w, f.h), 8u);
    }
    auto one = render(f.input(), a, shot, dd, 2, 1.0f);
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(band_plan(f.w, f.h, band_overlap(dd, f.w, f.h, capture_margin(a, dd, 1.0f), 1.0f),
                        16384, 18000)
                  .kind,
              Kind::Bands);
    auto banded = render(f.input(), a, shot, dd, 2, 1.0f, DriverLimits{18000, std::nullopt});
    ASSERT_TRUE(banded.has_value());
    EXPECT_FALSE(banded->texture.has_value());
    ASSERT_EQ(banded->raster.width(), f.w);
    ASSERT_EQ(banded->raster.height(), f.h);
    // The lens stage finds its sample points in each band's own pixels, whose rounding differs
    // from the whole image's by a part of a float's last place, which capture sharpening
    // raises to a few levels now and then; a band whose input missed rows would be far off.
    const int tolerance = margin == Margins::Lens ? 12 : 0;
    std::size_t lit = 0, off = 0;
    for (std::uint64_t y = 0; y < f.h; ++y)
      for (std::uint64_t x = 0; x < f.w; ++x) {
        const auto p = one->raster.get(x, y), q = banded->raster.get(x, y);
        for (int c = 0; c < 4; ++c) {
          ASSERT_LE(std::abs(int{p[c]} - int{q[c]}), tolerance)
              << x << "," << y << " channel " << c;
          off += p[c] != q[c];
        }
        ASSERT_EQ(p[3], 65535);
        lit += p[1] > 0;
      }
    EXPECT_GT(lit, f.w * f.h / 2);  // a developed image, not a blank one
    EXPECT_LT(off, f.w * f.h / 25);
  }
}

TEST(Render, EmptyImageNeedsNoGpu) {
  const std::vector<raw::Rgb16> none;
  const RawInput in{raw::RawImage::from_u16(none, 1.0f, 0, 7), 0};
  auto out = render(in, RawAnalysis{}, Shot{}, ::develop::Develop{}, 0, 1.0f);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->raster.width(), 1u);
  EXPECT_EQ(out->raster.height(), 7u);
  EXPECT_EQ(out->raster.get(0, 6), (raster::Rgba16{0, 0, 0, 0}));
  EXPECT_FALSE(out->texture.has_value());
}

TEST(Render, FilmScanIsEncodedOnTheCpu) {
  const Fixture f(20, 10);
  auto d = settings();
  d.scan = true;
  RawAnalysis a;
  a.white = {1.3f, 1.2f, 1.1f};
  auto out = render(f.input(), a, Shot{}, d, 0, 1.0f);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->texture.has_value());
  const auto e = ScanEncoding::make(20, 10, d.vignette, a.white, color::WorkingSpace::Srgb);
  const auto img = f.input().image;
  for (std::uint64_t i = 0; i < 200; i += 11) {
    const auto want = scan_pixel(img.rows_rgb(i / 20, i / 20 + 1)[i % 20], i % 20, i / 20, e);
    const auto p = out->raster.get(i % 20, i / 20);
    EXPECT_EQ(p[0], num::quant16(want[0]));
    EXPECT_EQ(p[3], 65535);
  }
}

TEST(Render, CancelledJobGivesCancelled) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Fixture f(64, 64);
  auto job = job::make_job();
  job->request_cancel();
  const job::ScopedCurrent scope(job);
  auto out = render(f.input(), RawAnalysis{}, Shot{}, settings(), 0, 1.0f);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), gpu::GpuError::Cancelled);
}

TEST(Render, RecentOutputsKeepThree) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Fixture f(48, 32);
  for (int i = 0; i < 5; ++i) {
    auto d = settings();
    d.exposure = 0.1f * static_cast<float>(i);
    auto out = render(f.input(), RawAnalysis{}, Shot{}, d, 0, 1.0f);
    ASSERT_TRUE(out.has_value());
    // The image on the GPU is handed out when the last step made its own.
    if (out->texture) {
      EXPECT_EQ(out->texture->width, 48u);
    }
    const std::lock_guard lk(recent_outputs_mutex());
    EXPECT_LE(recent_outputs().size(), RECENT_OUTPUT_COUNT);
  }
  trim_caches();
  {
    const std::lock_guard lk(recent_outputs_mutex());
    EXPECT_TRUE(recent_outputs().empty());
  }
  const std::lock_guard lk(pre_finish_mutex());
  EXPECT_FALSE(pre_finish().has_value());
}

TEST(EffectiveLimits, LeanBandsOnlyForLargeDefaultDevelopsInHostMemory) {
  const auto made = [](gpu::hal::DeviceType type) {
    gpu::hal::AdapterInfo info;
    info.device_type = type;
    return gpu::GpuContext::make(nullptr, info, false);
  };
  const auto cpu = made(gpu::hal::DeviceType::Cpu);
  const auto discrete = made(gpu::hal::DeviceType::DiscreteGpu);
  ASSERT_TRUE(cpu->host_memory);
  ASSERT_FALSE(discrete->host_memory);
  struct Case {
    const gpu::GpuContext* context;
    DriverLimits asked;
    std::uint64_t w, h;
    bool lean;
    std::uint64_t band = HOST_BAND_PIXELS;  // the band's pixels when lean
  };
  // The open's preview from its reduced copy: lean above HOST_BAND_PIXELS, in larger bands only
  // for a photo bigger than one of them.
  DriverLimits preview;
  preview.host_single_pass = HOST_BAND_PIXELS;
  preview.host_band = HOST_PREVIEW_BAND_PIXELS;
  // A photo opened whole in one step (a batch export): larger bands for a photo bigger than one.
  DriverLimits whole;
  whole.host_band = HOST_WHOLE_BAND_PIXELS;
  const Case cases[] = {
      {cpu.get(), {}, 3522, 2348, true, HOST_FULL_BAND_PIXELS},  // a camera's whole image
      {cpu.get(), whole, 3522, 2348, true, HOST_WHOLE_BAND_PIXELS},
      {cpu.get(), whole, 2560, 2560, false},
      {cpu.get(), {}, 2560, 2560, false},                     // the largest preview stays one pass
      {discrete.get(), {}, 3522, 2348, false},                // the device's own memory
      {cpu.get(), {18000, std::nullopt}, 3522, 2348, false},  // the caller's limits
      {cpu.get(), {SINGLE_PASS_LIMIT, 60}, 3522, 2348, false},
      {cpu.get(), preview, 2560, 1707, true, HOST_PREVIEW_BAND_PIXELS},
      {cpu.get(), preview, 1600, 1200, true},  // lean, yet smaller than a preview band
      {cpu.get(), preview, 1200, 1000, false},
      {discrete.get(), preview, 2560, 1707, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " single pass " << c.asked.single_pass);
    const DriverLimits got = effective_limits(*c.context, c.asked, c.w, c.h);
    EXPECT_EQ(got.lean, c.lean);
    EXPECT_EQ(got.single_pass, c.lean ? c.band : c.asked.single_pass);
    EXPECT_EQ(got.max_side, c.asked.max_side);
  }
  // The camera's 3522 x 2348 image (127 rows of overlap) in three bands in the window, in two
  // when opened whole.
  EXPECT_EQ(
      band_starts(2348, band_plan(3522, 2348, 127, 16384, HOST_FULL_BAND_PIXELS).rows, 127).size(),
      3u);
  EXPECT_EQ(
      band_starts(2348, band_plan(3522, 2348, 127, 16384, HOST_WHOLE_BAND_PIXELS).rows, 127).size(),
      2u);
}

TEST(Render, LeanBandsEqualTheOnePassAndKeepNoTextures) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Fixture f(300, 640);
  const auto d = settings();
  auto one = render(f.input(), RawAnalysis{}, Shot{}, d, 2, 1.0f);
  ASSERT_TRUE(one.has_value());
  {
    const std::lock_guard lk(ctx->pool_mutex);
    ASSERT_FALSE(ctx->pool.empty());  // the one pass's records wait for the next develop
  }
  auto lean =
      render(f.input(), RawAnalysis{}, Shot{}, d, 2, 1.0f, DriverLimits{18000, std::nullopt, true});
  ASSERT_TRUE(lean.has_value());
  {
    const std::lock_guard lk(ctx->pool_mutex);
    EXPECT_TRUE(ctx->pool.empty());
  }
  for (std::uint64_t y = 0; y < f.h; ++y)
    for (std::uint64_t x = 0; x < f.w; ++x)
      ASSERT_EQ(one->raster.get(x, y), lean->raster.get(x, y)) << x << "," << y;
}

TEST(Render, LeanBandsTakeTheNewMemoryOfTheirTallestBandOnly) {
  GPU_CONTEXT_OR_SKIP(ctx);
  if (!ctx->host_memory) GTEST_SKIP() << "lean bands keep spare memory on host-memory devices";
  // Capture sharpening's packed records, of other sizes than the frame's, take over memory too.
  RawAnalysis a;
  a.blur = capture::Blur{1.0f, 1.0f, 0.004f, true};
  auto d = settings();
  d.capture = 0.5f;
  const DriverLimits lean{640 * 96, std::nullopt, true};
  struct Run {
    std::size_t bands = 0;
    std::uint64_t tallest = 0;  // rows of its tallest band, overlaps included
    std::uint64_t memory = 0;   // new memory of its textures
  };
  // A lean develop 640 wide and h high; its pixels equal the one pass's, which old texels would
  // spoil.
  const auto run = [&](std::uint64_t h) -> Run {
    const Fixture f(640, h);
    const std::uint64_t ov = band_overlap(d, f.w, f.h, capture_margin(a, d, 1.0f), 1.0f);
    const std::uint64_t rows = band_plan(f.w, f.h, ov, 16384, lean.single_pass).rows;
    Run r;
    for (const std::uint64_t s : band_starts(h, rows, ov)) {
      ++r.bands;
      r.tallest = std::max(r.tallest, std::min(h, s + rows + ov) - (s > ov ? s - ov : 0));
    }
    const std::uint64_t before = gpu::hal::TEXTURE_MEMORY_MADE.load();
    auto banded = render(f.input(), a, Shot{}, d, 2, 1.0f, lean);
    r.memory = gpu::hal::TEXTURE_MEMORY_MADE.load() - before;
    auto one = render(f.input(), a, Shot{}, d, 2, 1.0f);
    EXPECT_TRUE(banded.has_value() && one.has_value());
    if (!banded || !one) return r;
    for (std::uint64_t y = 0; y < f.h; ++y)
      for (std::uint64_t x = 0; x < f.w; ++x)
        if (one->raster.get(x, y) != banded->raster.get(x, y)) {
          ADD_FAILURE() << "pixel " << x << "," << y << " of " << h << " rows";
          return r;
        }
    return r;
  };
  // Two bands of one height; then bands of three heights (the first, the middle ones and a
  // shorter last one), then more of them.
  const Run two = run(512), shorter = run(640), taller = run(1300);
  ASSERT_EQ(two.bands, 2u);
  ASSERT_GE(shorter.bands, 3u);
  ASSERT_GE(taller.bands, shorter.bands + 2);
  ASSERT_GT(two.memory, 0u);
  // One band's set of textures, by rows: the first band's leaves room for the middle ones, and
  // the last, shorter one takes theirs.
  const double per_row = static_cast<double>(two.memory) / static_cast<double>(two.tallest);
  for (const Run* r : {&shorter, &taller})
    EXPECT_LT(static_cast<double>(r->memory), 1.125 * per_row * static_cast<double>(r->tallest))
        << r->bands << " bands";
}

TEST(RenderBands, TilesEqualTheOnePass) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Fixture f(150, 100);
  const auto d = settings();
  const RawAnalysis a;
  auto one = render(f.input(), a, Shot{}, d, 2, 1.0f);
  ASSERT_TRUE(one.has_value());
  const std::uint64_t ov = band_overlap(d, f.w, f.h, 0, 1.0f);
  // 64 x 48 tiles: three columns (the last 22 wide) and three rows (the last 4 high).
  auto tiled = render_bands(f.input(), a, Shot{}, d, 2, 1.0f, 64, 48, ov);
  ASSERT_TRUE(tiled.has_value());
  EXPECT_FALSE(tiled->texture.has_value());
  ASSERT_EQ(tiled->raster.width(), f.w);
  ASSERT_EQ(tiled->raster.height(), f.h);
  int worst = 0;
  for (std::uint64_t y = 0; y < f.h; ++y)
    for (std::uint64_t x = 0; x < f.w; ++x) {
      const auto p = one->raster.get(x, y), q = tiled->raster.get(x, y);
      for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int{p[c]} - int{q[c]}));
      ASSERT_EQ(q[3], 65535);
    }
  EXPECT_EQ(worst, 0);
}

TEST(RenderBands, TooLargeTilesAndCancellation) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Fixture f(64, 64);
  const auto d = settings();
  // Tiles of 40 with an overlap of 30 need 64-texel textures: more than a 60-texel device.
  auto big = render_bands(f.input(), RawAnalysis{}, Shot{}, d, 0, 1.0f, 40, 40, 30,
                          DriverLimits{SINGLE_PASS_LIMIT, 60});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), gpu::GpuError::TooLarge);
  auto job = job::make_job();
  job->request_cancel();
  const job::ScopedCurrent scope(job);
  auto stopped = render_bands(f.input(), RawAnalysis{}, Shot{}, d, 0, 1.0f, 32, 32, 8);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), gpu::GpuError::Cancelled);
}

TEST(RenderJob, FloatsInSrgbWithoutClamp) {
  GPU_CONTEXT_OR_SKIP(ctx);
  const Fixture f(40, 30);
  auto d = settings();
  d.exposure = 2.5f;
  auto layer = render(f.input(), RawAnalysis{}, Shot{}, d, 0, 1.0f);
  auto job_out = render_job(f.input(), RawAnalysis{}, Shot{}, d, 1.0f);
  ASSERT_TRUE(layer.has_value());
  ASSERT_TRUE(job_out.has_value());
  ASSERT_EQ(job_out->raster.width(), 40u);
  for (std::uint64_t y = 0; y < f.h; ++y)
    for (std::uint64_t x = 0; x < f.w; ++x) {
      const auto p = job_out->raster.get(x, y);
      const auto q = layer->raster.get(x, y);
      ASSERT_EQ(p[3], 1.0f);
      // The layer driver stores what the job driver gives, clamped and quantised.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(num::quant16(p[c]), q[c]) << x << "," << y;
    }
  // The banded twin agrees with the one pass.
  const std::uint64_t ov = band_overlap(d, f.w, f.h, 0, 1.0f);
  auto tiled = render_job_bands(f.input(), RawAnalysis{}, Shot{}, d, 1.0f, 16, 16, ov);
  ASSERT_TRUE(tiled.has_value());
  for (std::uint64_t y = 0; y < f.h; y += 3)
    for (std::uint64_t x = 0; x < f.w; x += 3)
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(tiled->raster.get(x, y)[c], job_out->raster.get(x, y)[c], 1e-5f);
}

TEST(RenderJob, EmptyImageIsTransparentFloat) {
  const std::vector<raw::Rgb16> none;
  const RawInput in{raw::RawImage::from_u16(none, 1.0f, 0, 5), 0};
  auto out = render_job(in, RawAnalysis{}, Shot{}, ::develop::Develop{}, 1.0f);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->raster.width(), 1u);
  EXPECT_EQ(out->raster.height(), 5u);
  EXPECT_EQ(out->raster.get(0, 4), (raster::Rgba{0.0f, 0.0f, 0.0f, 0.0f}));
}

}  // namespace
