// Full-size develop of a document's raw layers: which layers are passed over (and logged),
// reuse of held decodes by demosaic, decoder and GPU failures as file errors, and developed
// pixels reaching an export.
#include "gpu/develop/full.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "document/cpu.hpp"
#include "export/mod.hpp"
#include "gpu/composite_develop.hpp"
#include "gpu/test_util.hpp"
#include "job.hpp"
#include "raw/key.hpp"

namespace {

using namespace gpu::develop;

// decoded_image relies on this size: its largest samples, 23 * 1500 = 34500 and 15 * 2000 = 30000,
// fit in 16 bits and stay below 1.0 after the scale of 1 / 40000.
constexpr std::uint64_t W = 24, H = 16;

// The samples do not depend on kind or quality, which are just recorded for render_full to judge
// whether a held decode fits. Tests can therefore build their expected pixels from a decode of
// another kind.
std::shared_ptr<const raw::Decoded> decoded_image(std::uint32_t kind, std::uint32_t quality) {
  raw::Decoded d;
  raw::Samples16 s;
  s.scale = 1.0f / 40000.0f;
  for (std::uint64_t y = 0; y < H; ++y)
    for (std::uint64_t x = 0; x < W; ++x)
      s.values.push_back({static_cast<std::uint16_t>(x * 1500),
                          static_cast<std::uint16_t>(y * 2000), static_cast<std::uint16_t>(9000)});
  d.samples = std::move(s);
  d.width = W;
  d.height = H;
  d.kind = kind;
  d.quality = quality;
  return std::make_shared<const raw::Decoded>(std::move(d));
}

// Builds a layer that is due for a develop: key 0 does not match its settings, and the flat {1, 2,
// 3, 65535} pixels show whether it was replaced. Every call makes a new decode slot, so two layers
// share a decode just when a test assigns one slot to both.
document::Layer raw_layer(std::string name, std::uint64_t key, std::uint8_t process = 4) {
  document::Layer l;
  l.name = std::move(name);
  l.content = document::Pixels{raster::new_rgba16(W, H, {1, 2, 3, 65535})};
  document::RawSource r;
  r.name = l.name + ".dng";
  r.key = key;
  r.develop.process = process;
  r.develop.exposure = 0.2f;
  auto slot = std::make_shared<document::DecodeSlot>();
  // Two arbitrary bytes are enough, since FakeDecoder ignores its input; they make the source
  // count as present.
  slot->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{7, 7});
  r.decode = slot;
  l.raw = std::move(r);
  return l;
}

// A decoder that counts its calls and answers as told.
// With `stops_on_cancel` it gives up as the raw decoder does once the cancel word is set; with a
// dust plane every decode carries a dust repair of it.
struct FakeDecoder {
  // The state is static and outlives a test, so a test calls install() first and sets failure,
  // stops_on_cancel or dust_plane after it, as install() clears them. last_kind is not cleared and
  // has meaning just after a decode.
  static inline std::atomic<int> calls{0};
  static inline std::optional<DecodeFailure> failure;
  static inline std::uint32_t last_kind = 99;
  static inline bool saw_cancel = false, stops_on_cancel = false;
  static inline std::vector<float> dust_plane;
  static void install() {
    calls = 0;
    failure.reset();
    saw_cancel = stops_on_cancel = false;
    dust_plane.clear();
    set_full_decoder([](std::span<const std::uint8_t>, std::uint32_t kind, std::uint32_t quality,
                        const std::int32_t* cancel) -> std::expected<FullDecode, DecodeFailure> {
      ++calls;
      last_kind = kind;
      // Rewritten on every call, so it tells about the latest decode. Without stops_on_cancel the
      // cancel is noted but the decode still succeeds, which lets a test reach the GPU step with a
      // cancelled job.
      saw_cancel = cancel != nullptr && *cancel != 0;
      if (saw_cancel && stops_on_cancel)
        return std::unexpected(DecodeFailure{DECODE_CANCELLED, "cancelled"});
      if (failure) return std::unexpected(*failure);
      // A new DustRepair for every decode: a repair kept from an earlier decode cannot hide a
      // missing one. An empty plane gives null, as for a file without dust data.
      auto dust = dust_plane.empty() ? nullptr : std::make_shared<raw::DustRepair>(dust_plane);
      return FullDecode{decoded_image(kind, quality), Shot{}, std::move(dust)};
    });
  }
};

// The key that marks a layer's pixels as up to date. It depends on develop and geometry, so
// compute it after the last change to them; the two zeros are the same values the tests pass to
// render_full.
std::uint64_t current_key(const document::Layer& l) {
  return raw::settings_key(l.raw->develop, l.raw->geometry, 0, 0, W, H);
}

// Kind 2 is LibRaw's own interpolation, 1 the one-shot hook and 0 the full hook table. The mapping
// does not rise with the process number, so a held decode has to be matched by kind.
TEST(DecodeKind, ByProcess) {
  EXPECT_EQ(decode_kind_for(0), 2u);
  EXPECT_EQ(decode_kind_for(1), 2u);
  EXPECT_EQ(decode_kind_for(2), 0u);
  EXPECT_EQ(decode_kind_for(3), 1u);
  EXPECT_EQ(decode_kind_for(4), 1u);
}

// A monochrome camera's full-size develop must be told so, as its preview is.
TEST(ShotFrom, CarriesTheShotAndTheMonochromeFlag) {
  raw::Shot s;
  s.camera = "Cam";
  s.iso_speed = 400.0f;
  s.no_color = true;
  const Shot out = shot_from(s);
  EXPECT_EQ(out.camera, "Cam");
  EXPECT_EQ(out.iso, 400.0f);
  EXPECT_TRUE(out.mono);
  // Both values are tried, so a flag fixed at true would not pass.
  s.no_color = false;
  EXPECT_FALSE(shot_from(s).mono);
}

TEST(FileErrors, LibRawAndGpuTexts) {
  // raw_error takes its kind from the caller, while gpu_error below picks one from the error: a
  // plain GPU failure is reported as RawDevelop, the others have kinds of their own.
  const auto e = raw_error(-4, "corrupt data", io::FileErrorKind::RawDevelop);
  EXPECT_EQ(e.message, "LibRaw -4: corrupt data");
  EXPECT_EQ(e.kind, io::FileErrorKind::RawDevelop);
  struct Case {
    gpu::GpuError e;
    const char* text;
    io::FileErrorKind kind;
  };
  const Case cases[] = {
      {gpu::GpuError::Unavailable, "GPU: Unavailable", io::FileErrorKind::NoGpu},
      {gpu::GpuError::TooLarge, "GPU: TooLarge", io::FileErrorKind::GpuTooLarge},
      {gpu::GpuError::Failed, "GPU: Failed", io::FileErrorKind::RawDevelop},
      {gpu::GpuError::Cancelled, "GPU: Cancelled", io::FileErrorKind::Cancelled},
  };
  for (const auto& c : cases) {
    const auto f = io::gpu_error(c.e);
    EXPECT_EQ(f.message, c.text);
    EXPECT_EQ(f.kind, c.kind);
  }
}

// Needs no GPU, as no layer gets as far as being developed. The four layers are passed over for
// different reasons: a matching key, the marker key, a path that does not exist, and a source
// flagged unreadable.
TEST(RenderFull, CurrentUnsetAndUnreadableLayersKeepTheirPixels) {
  FakeDecoder::install();
  gpu_test::LogCapture log;
  std::vector<document::Layer> layers;
  layers.push_back(raw_layer("current", 0));
  // Set after the layer is built, because the key is computed from the layer's own settings.
  layers[0].raw->key = current_key(layers[0]);
  layers.push_back(raw_layer("unset", document::NO_DEVELOP_KEY));
  layers.push_back(raw_layer("moved away", 0));
  layers[2].raw->decode->bytes.reset();
  layers[2].raw->decode->path = "/nonexistent/moved.dng";
  layers.push_back(raw_layer("gone", 0));
  layers[3].raw->decode->bytes.reset();
  layers[3].raw->decode->source_readable = false;
  const auto before = layers;
  ASSERT_TRUE(render_full(layers, 0, 0, {}, nullptr).has_value());
  EXPECT_EQ(FakeDecoder::calls, 0);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    EXPECT_EQ(layers[i].pixels()->tile_id(0), before[i].pixels()->tile_id(0)) << i;
    EXPECT_EQ(layers[i].raw->key, before[i].raw->key) << i;
  }
  // The log's mutex guards its lines, so it is held for as long as they are read.
  const std::lock_guard lk(log.m);
  for (const char* name : {"\"unset\"", "\"moved away\"", "\"gone\""}) {
    // Exactly one line for a layer: silence would hide that old pixels are kept, and repeats would
    // flood the log. The up-to-date layer is left out of the list.
    EXPECT_EQ(std::ranges::count_if(log.lines,
                                    [&](const std::string& l) {
                                      return l.find(name) != std::string::npos &&
                                             l.find("keeps its pixels") != std::string::npos;
                                    }),
              1)
        << name;
  }
}

// An unreadable source passes over that layer and the walk goes on; a decoding error or a cancel
// ends it with an error. In the skipped row the kind is not compared, since no error comes back.
TEST(RenderFull, DecoderFailuresEndTheWalk) {
  struct Case {
    std::int32_t code;
    bool skipped;
    io::FileErrorKind kind;
  };
  const Case cases[] = {
      {-4, false, io::FileErrorKind::RawDevelop},
      {DECODE_CANCELLED, false, io::FileErrorKind::Cancelled},
      {SOURCE_UNREADABLE, true, io::FileErrorKind::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Run again for every case, to set the call count back to 0; the failure must follow it, as
    // install() clears that too.
    FakeDecoder::install();
    FakeDecoder::failure = DecodeFailure{c.code, "bad file"};
    std::vector<document::Layer> layers{raw_layer("a", 0), raw_layer("b", 0)};
    auto r = render_full(layers, 0, 0, {}, nullptr);
    if (c.skipped) {
      EXPECT_TRUE(r.has_value());
      EXPECT_EQ(FakeDecoder::calls, 2);  // both tried, both kept
      EXPECT_EQ(layers[0].raw->key, 0u);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, fmt::format("LibRaw {}: bad file", c.code));
      EXPECT_EQ(r.error().kind, c.kind);
      EXPECT_EQ(FakeDecoder::calls, 1);  // the second layer is untouched
    }
  }
}

TEST(RenderFull, DevelopsAndReusesOnlyFittingDecodes) {
  GPU_CONTEXT_OR_SKIP(ctx);
  FakeDecoder::install();
  // Process 1 needs kind 2 and process 2 needs kind 0, so of the two held decodes, of kinds 2 and
  // 1, the first alone fits.
  std::vector<document::Layer> layers{raw_layer("one", 0, 1), raw_layer("two", 0, 2)};
  // Held: a decode of the first file by LibRaw's interpolation at quality 3 (fits process 1), and
  // one of the second file with the one-shot hook (does not fit process 2).
  const std::vector<HeldDecode> held{
      {layers[0].raw->decode, decoded_image(2, 3), Shot{}, nullptr},
      {layers[1].raw->decode, decoded_image(1, 3), Shot{}, nullptr},
  };
  ASSERT_TRUE(render_full(layers, 0, 0, held, nullptr).has_value());
  // One call for two layers: the first layer used its held decode, the second had to be decoded
  // afresh.
  EXPECT_EQ(FakeDecoder::calls, 1);
  EXPECT_EQ(FakeDecoder::last_kind, 0u);  // the full hook table for process 2
  for (auto& l : layers) {
    EXPECT_EQ(l.raw->key, current_key(l));
    // The pixels are the layer develop of the decode.
    const auto d = decoded_image(2, 3);
    // One expected decode serves both layers, as decoded_image gives the same samples for every
    // kind. The layers still differ by their process, which is read from l.raw.
    auto want = gpu::composite::develop_layer(*l.raw, Shot{}, RawInput{d->view(), 0},
                                              RawAnalysis::from_decoded(*d), 0, 0, 1.0f, W, H);
    ASSERT_TRUE(want.has_value());
    for (std::uint64_t y = 0; y < H; y += 5)
      for (std::uint64_t x = 0; x < W; x += 7)
        ASSERT_EQ(l.pixels()->get(x, y), want->pixels.get(x, y)) << x << "," << y;
  }
}

// A layer shown with the fringe view leaves the screen as the photo: the full size is developed
// again without the view.
TEST(RenderFull, TheFringeViewStaysOnTheScreen) {
  GPU_CONTEXT_OR_SKIP(ctx);
  FakeDecoder::install();
  std::vector<document::Layer> layers{raw_layer("viewed", 0)};
  // A reference into the layer, so it shows the new key after render_full. The variable does not
  // hide the namespace in raw::settings_key, because a name before :: is looked up among
  // namespaces and types.
  document::RawSource& raw = *layers[0].raw;
  raw.develop.defringe.view = true;
  // With a matching key the layer would normally be passed over, so the one decode counted below
  // is due to the view alone.
  raw.key = current_key(layers[0]);  // its pixels show the view
  ASSERT_TRUE(render_full(layers, 0, 0, {}, nullptr).has_value());
  EXPECT_EQ(FakeDecoder::calls, 1);
  document::RawSource photo = raw;
  photo.develop.defringe.view = false;
  // The stored key is that of the settings without the view, although the layer's own view flag
  // stays on, as the develop of raw below relies on.
  EXPECT_EQ(raw.key, raw::settings_key(photo.develop, photo.geometry, 0, 0, W, H));
  const auto d = decoded_image(0, 0);
  const auto want = gpu::composite::develop_layer(photo, Shot{}, RawInput{d->view(), 0},
                                                  RawAnalysis::from_decoded(*d), 0, 0, 1.0f, W, H);
  const auto viewed = gpu::composite::develop_layer(
      raw, Shot{}, RawInput{d->view(), 0}, RawAnalysis::from_decoded(*d), 0, 0, 1.0f, W, H);
  ASSERT_TRUE(want && viewed);
  // Guards the comparison: if the view changed nothing, matching the photo's pixels would prove
  // nothing.
  bool view_differs = false;
  for (std::uint64_t y = 0; y < H; y += 3)
    for (std::uint64_t x = 0; x < W; x += 3) {
      ASSERT_EQ(layers[0].pixels()->get(x, y), want->pixels.get(x, y)) << x << "," << y;
      view_differs |= viewed->pixels.get(x, y) != want->pixels.get(x, y);
    }
  EXPECT_TRUE(view_differs) << "the view should change the pixels";
}

TEST(RenderFull, GpuFailureIsAFileError) {
  GPU_CONTEXT_OR_SKIP(ctx);
  FakeDecoder::install();
  auto job = job::make_job();
  // Cancelled before the start. The fake decoder is not told to stop, so the decode succeeds and
  // the error has to come from the GPU step, as its text shows.
  job->request_cancel();
  const job::ScopedCurrent scope(job);
  std::vector<document::Layer> layers{raw_layer("a", 0)};
  auto r = render_full(layers, 0, 0, {}, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "GPU: Cancelled");
  EXPECT_EQ(r.error().kind, io::FileErrorKind::Cancelled);
  // The key must stay 0: a new one would mark the old pixels as developed and later runs would
  // pass over the layer.
  EXPECT_EQ(layers[0].raw->key, 0u);
}

// Export and save jobs call the full-size develop without a cancel flag of their own: the
// decoder must still hear of the job's cancel, and the layer keeps its pixels.
TEST(RenderFull, ACancelledJobStopsTheDecoder) {
  // Needs no GPU context, since the decoder gives up before any develop starts.
  FakeDecoder::install();
  FakeDecoder::stops_on_cancel = true;
  std::vector<document::Layer> layers{raw_layer("a", 0)};
  const auto before = layers[0].pixels()->get(0, 0);
  {
    auto job = job::make_job();
    // The block ends the job's time as the current one, so the call after it can hear of a cancel
    // through the caller's flag alone.
    const job::ScopedCurrent scope(job);
    job->request_cancel();
    auto r = render_full(layers, 0, 0, {}, nullptr);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(FakeDecoder::saw_cancel);
    // A cancel in the decoder has the LibRaw text with the code of DECODE_CANCELLED, unlike the
    // "GPU: Cancelled" of the test above, but both have the kind Cancelled.
    EXPECT_EQ(r.error().message, "LibRaw -100010: cancelled");
    EXPECT_EQ(r.error().kind, io::FileErrorKind::Cancelled);
  }
  EXPECT_EQ(layers[0].raw->key, 0u);
  EXPECT_EQ(layers[0].pixels()->get(0, 0), before);
  // A flag given by the caller wins over the job's.
  const std::int32_t stop = 1;
  // The layer is still due, as the cancelled run left its key at 0.
  ASSERT_FALSE(render_full(layers, 0, 0, {}, &stop).has_value());
  EXPECT_TRUE(FakeDecoder::saw_cancel);
}

// A scan whose develop asks for dust repair shows the repaired pixels at full size; the repair is
// made once per decode, and a develop without dust (or a decode without a plane) is untouched.
TEST(RenderFull, DustRepairsReachTheFullSize) {
  GPU_CONTEXT_OR_SKIP(ctx);
  constexpr std::uint64_t SPOT_X = 10, SPOT_Y = 8;
  std::atomic<int> repairs{0};
  set_scan_repair(
      [&](std::span<const raw::Rgb>, std::span<const float> plane, std::uint64_t w, std::uint64_t) {
        ++repairs;
        std::vector<raw::RepairedPixel> out;
        for (std::size_t i = 0; i < plane.size(); ++i)
          if (plane[i] > 0.5f) out.push_back({static_cast<std::uint32_t>(i), {0.9f, 0.1f, 0.1f}});
        EXPECT_EQ(w, W);
        return out;
      });
  auto develop = [&](bool dust, bool plane) {
    // Must come before the plane is filled, because install() empties it.
    FakeDecoder::install();
    if (plane) {
      FakeDecoder::dust_plane.assign(W * H, 0.0f);
      FakeDecoder::dust_plane[SPOT_Y * W + SPOT_X] = 1.0f;
    }
    std::vector<document::Layer> layers{raw_layer("scan", 0)};
    layers[0].raw->develop.dust = dust;
    // Noise reduction and sharpening would carry the repaired spot into its neighbours.
    layers[0].raw->develop.noise_color = 0.0f;
    layers[0].raw->develop.sharpen = 0.0f;
    EXPECT_TRUE(render_full(layers, 0, 0, {}, nullptr).has_value());
    // Returns a copy of the pixels, as the layers end with the lambda.
    return *layers[0].pixels();
  };
  // The repair count runs on through the three develops: 0 without the dust setting, 1 with
  // setting and plane, still 1 when the plane is missing.
  const auto plain = develop(false, true);
  EXPECT_EQ(repairs, 0);
  const auto repaired = develop(true, true);
  EXPECT_EQ(repairs, 1);
  const auto no_plane = develop(true, false);
  EXPECT_EQ(repairs, 1);
  EXPECT_NE(repaired.get(SPOT_X, SPOT_Y), plain.get(SPOT_X, SPOT_Y));
  // The repair colour has 0.9 red against 0.1 green, and that order must survive the develop. The
  // clean pixel at (2, 2) must not change at all.
  EXPECT_GT(repaired.get(SPOT_X, SPOT_Y)[0], repaired.get(SPOT_X, SPOT_Y)[1]);
  EXPECT_EQ(repaired.get(2, 2), plain.get(2, 2));
  EXPECT_EQ(no_plane.get(SPOT_X, SPOT_Y), plain.get(SPOT_X, SPOT_Y));

  // Two layers of one held decode share its repair.
  FakeDecoder::install();
  std::vector<document::Layer> layers{raw_layer("a", 0), raw_layer("b", 0)};
  // Sharing the slot makes both layers match the single held entry, whose kind 1 fits their
  // process 4.
  layers[1].raw->decode = layers[0].raw->decode;
  std::vector<float> plane(W * H, 0.0f);
  plane[SPOT_Y * W + SPOT_X] = 1.0f;
  const std::vector<HeldDecode> held{{layers[0].raw->decode, decoded_image(1, 3), Shot{},
                                      std::make_shared<raw::DustRepair>(plane)}};
  for (auto& l : layers) {
    l.raw->develop.dust = true;
    l.raw->develop.noise_color = 0.0f;
    l.raw->develop.sharpen = 0.0f;
  }
  ASSERT_TRUE(render_full(layers, 0, 0, held, nullptr).has_value());
  EXPECT_EQ(FakeDecoder::calls, 0);
  // Up by one from 1, not by two: the second layer took the repair made for the first.
  EXPECT_EQ(repairs, 2);
  EXPECT_EQ(layers[1].pixels()->get(SPOT_X, SPOT_Y), repaired.get(SPOT_X, SPOT_Y));
  // Takes out the repair function, which refers to a local variable of this test.
  set_scan_repair({});
}

TEST(DustOf, OneValueAPixelOrNone) {
  raw::Decoded d;
  d.width = 2;
  d.height = 1;
  EXPECT_EQ(dust_of(d), nullptr);
  d.extra_plane = std::vector<std::uint16_t>{0};
  // One value for an image of 2 x 1 pixels: a plane of the wrong size is refused instead of being
  // read past its end.
  EXPECT_EQ(dust_of(d), nullptr);
  d.extra_plane = std::vector<std::uint16_t>{0, 65535};
  auto dust = dust_of(d);
  ASSERT_NE(dust, nullptr);
  std::vector<float> seen;
  const std::vector<raw::Rgb> px(2);
  dust->get(raw::RawImage::from_f32(px, 2, 1), [&](auto, std::span<const float> plane, auto, auto) {
    seen.assign(plane.begin(), plane.end());
    return std::vector<raw::RepairedPixel>{};
  });
  // The 16-bit values arrive scaled to 0 to 1, so 65535 becomes 1.0.
  EXPECT_EQ(seen, (std::vector<float>{0.0f, 1.0f}));
}

TEST(RenderFull, AnExportCarriesTheDevelopedPixels) {
  GPU_CONTEXT_OR_SKIP(ctx);
  FakeDecoder::install();
  document::DocumentContent doc;
  doc.width = W;
  doc.height = H;
  doc.layers.push_back(raw_layer("photo", 0));
  doc.layers[0].id = 1;
  doc.next_layer_id = 2;
  // Compositing on the CPU leaves render_full as the one step here that uses the GPU.
  const document::Compositor cpu = [](const document::DocumentContent& c)
      -> std::expected<document::Composite, document::CompositeError> {
    return document::composite_cpu(c);
  };
  auto prepared = export_::prepare_source(
      doc, cpu, [](document::DocumentContent& c) { return render_full(c); });
  ASSERT_TRUE(prepared.has_value());
  const auto& developed = *prepared->snapshot->layers[0].pixels();
  // Proves that the develop hook ran, as the layer started with this flat colour.
  EXPECT_NE(developed.get(3, 3), (raster::Rgba16{1, 2, 3, 65535}));
  for (std::uint64_t y = 0; y < H; y += 3)
    for (std::uint64_t x = 0; x < W; x += 3) {
      const auto p = developed.get(x, y);
      const auto q = prepared->full->get(x, y);
      // With a single layer the composite should equal it, so the 16-bit green value divided by
      // 65535 must match the float: 32768 becomes about 0.50001.
      ASSERT_NEAR(q[1], p[1] / 65535.0f, 1e-4) << x << "," << y;
    }
}

}  // namespace
