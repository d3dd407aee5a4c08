/*
 * Checks how job::before_after makes the "before" picture of a document, with no GPU involved.
 * photo() gives a heavily edited raw layer under an adjustment, decoded() stands for its raw
 * image, and fake() supplies the develop, composite and log steps that before_after calls in turn.
 * Each step writes what it was handed into a Seen, and the tests compare that record and the
 * returned image with what a neutral develop should give. The steps hold a reference to the Seen,
 * so it has to outlive them.
 */
#include "beforeafter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "document/build.hpp"
#include "job.hpp"
#include "raster/pack.hpp"
#include "reduced.hpp"

namespace {

using document::DocumentContent;

// What the fake steps saw.
struct Seen {
  // One entry per develop call, in call order, so the size also tells how often the develop ran.
  std::vector<develop::Develop> records;
  std::vector<std::array<std::uint64_t, 2>> inputs;  // raw image sides handed to the develop
  std::vector<float> scales;
  // Refilled at each composite, so it describes the last one; for a document with layers, empty
  // means that the composite never ran.
  std::vector<bool> visible;  // of the composite's layers
  std::vector<std::string> log;
};

// A uniform grey image: the fake develop looks at its sides and not at its samples, so the content
// is free.
std::shared_ptr<raw::Decoded> decoded(std::uint64_t w, std::uint64_t h) {
  auto d = std::make_shared<raw::Decoded>();
  d->width = w;
  d->height = h;
  d->samples = raw::Pixels(w * h, raw::Rgb{0.5f, 0.5f, 0.5f});
  return d;
}

// The develop paints the layer green; the composite gives the topmost visible pixel layer.
job::BeforeAfterSteps fake(Seen& seen, std::optional<gpu::GpuError> develop_fails = std::nullopt,
                           std::optional<gpu::GpuError> composite_fails = std::nullopt) {
  job::BeforeAfterSteps s;
  s.develop = [&seen, develop_fails](
                  const document::RawSource& req, const raw::Decoded&, const raw::RawImage& in,
                  std::uint64_t, std::uint8_t, std::uint8_t, float scale, std::uint64_t w,
                  std::uint64_t h) -> std::expected<gpu::composite::LayerPixels, gpu::GpuError> {
    // Recorded before the failure check below, so a develop that fails still shows up in the
    // counts.
    seen.records.push_back(req.develop);
    seen.inputs.push_back({in.width, in.height});
    seen.scales.push_back(scale);
    if (develop_fails) return std::unexpected(*develop_fails);
    // Green differs from the red pixels photo() starts with, so a green result proves that the
    // developed pixels replaced the layer's own.
    return gpu::composite::LayerPixels{raster::new_rgba16(w, h, {0, 65535, 0, 65535}),
                                       std::nullopt};
  };
  s.composite =
      [&seen, composite_fails](
          const DocumentContent& c) -> std::expected<document::CompositeImage, gpu::GpuError> {
    seen.visible.clear();
    for (const auto& l : c.layers) seen.visible.push_back(l.visible);
    if (composite_fails) return std::unexpected(*composite_fails);
    // Each visible pixel layer replaces the whole raster instead of blending, so the last one in
    // the list wins and its size becomes the output's size.
    raster::RgbaRaster out = raster::new_rgba(c.width, c.height, {0, 0, 0, 0});
    for (const auto& l : c.layers)
      if (l.visible && l.is_pixels()) out = raster::rgba16_to_rgba(*l.pixels());
    return document::CompositeImage{std::move(out), std::nullopt};
  };
  s.log = [&seen](std::string_view line) { seen.log.emplace_back(line); };
  return s;
}

// A raw layer of w x h whose develop record is far from neutral, with an adjustment above it.
DocumentContent photo(std::uint64_t w, std::uint64_t h) {
  DocumentContent c =
      document::from_single_layer(raster::new_rgba16(w, h, {65535, 0, 0, 65535}), "photo");
  document::RawSource raw;
  raw.develop.exposure = 2.0f;
  raw.develop.bw = bw::Bw{};
  raw.develop.scan = true;
  raw.develop.dust = true;
  raw.develop.process = 3;
  raw.develop.look = develop::Look::Vivid;
  raw.develop.masks.edit().push_back(rawmask::Mask{});
  c.layers[0].raw = raw;
  document::Layer adj;
  adj.id = 2;
  adj.content = adjust::Adjustments{};
  c.layers.push_back(adj);
  return c;
}

TEST(BeforeAfter, NeutralRecordKeepsOnlyScanDustAndProcess) {
  // These edits come on top of photo()'s, so that plain numbers, an array element and a nested
  // struct are all shown to be reset.
  develop::Develop d = photo(2, 2).layers[0].raw->develop;
  d.temperature = 5000.0f;
  d.noise_color = 0.9f;
  d.lens_id = 42;
  d.hsl[3][1] = 0.5f;
  d.defringe.purple.amount = 30.0f;
  const develop::Develop n = job::neutral_develop(d);
  // Starting from the defaults makes the comparison strict: a field not set here must come back at
  // its default. The colour noise and sharpening checked at the end are such defaults, and they
  // aren't zero.
  develop::Develop want;
  want.capture = 1.0f;
  want.ca_auto = true;
  want.lens_profile = true;
  want.look = develop::Look::Standard;
  want.scan = true;
  want.dust = true;
  want.process = 3;
  EXPECT_EQ(n, want);
  EXPECT_FALSE(n.bw.has_value());
  EXPECT_TRUE(n.masks.empty());
  EXPECT_EQ(n.noise_color, 0.25f);
  EXPECT_EQ(n.sharpen, 0.75f);
}

TEST(BeforeAfter, ReducedSidesRoundAndNeverReachZero) {
  EXPECT_EQ(job::reduced_raw_side(6000, 0.5f), 3000u);
  EXPECT_EQ(job::reduced_raw_side(5, 0.5f), 3u);  // 2.5 rounds away from zero
  EXPECT_EQ(job::reduced_raw_side(3, 0.1f), 1u);  // 0.3 rounds to 0: kept at 1
  EXPECT_EQ(job::reduced_raw_side(1, 0.0001f), 1u);
}

TEST(BeforeAfter, DevelopsNeutrallyHidesAdjustmentsAndSkipsEntriesOutOfRange) {
  Seen seen;
  const DocumentContent c = photo(4, 3);
  // The first number is a layer index. photo() has layers 0 and 1, so 7 points past the end.
  const job::BeforeRaw raws[] = {{0, decoded(4, 3)}, {7, decoded(4, 3)}};
  const auto out = job::before_after(c, raws, 1, fake(seen));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->scale, 1.0f);
  ASSERT_EQ(seen.records.size(), 1u);            // the entry beyond the layer count is skipped
  EXPECT_FALSE(seen.records[0].bw.has_value());  // black and white off: the before is in colour
  EXPECT_TRUE(seen.records[0].scan);
  EXPECT_TRUE(seen.records[0].dust);
  EXPECT_EQ(seen.records[0].process, 3);
  EXPECT_EQ(seen.inputs[0], (std::array<std::uint64_t, 2>{4, 3}));
  // The adjustment layer stays in the list but is switched off, so layer indexes are the same as
  // in the caller's document.
  EXPECT_EQ(seen.visible, (std::vector<bool>{true, false}));
  EXPECT_EQ(out->image.get(1, 1), (raster::Rgba{0.0f, 1.0f, 0.0f, 1.0f}));
  EXPECT_TRUE(seen.log.empty());
  // The caller's document keeps its own record.
  EXPECT_EQ(c.layers[0].raw->develop.exposure, 2.0f);
}

TEST(BeforeAfter, WithoutRawOrAdjustmentLayersGivesTheDocumentsOwnComposite) {
  Seen seen;
  const DocumentContent c =
      document::from_single_layer(raster::new_rgba16(3, 3, {0, 0, 65535, 65535}), "plain");
  // With no raw entries the develop has nothing to do, and the layer's blue must come through
  // unchanged.
  const auto out = job::before_after(c, {}, 1, fake(seen));
  ASSERT_TRUE(out);
  EXPECT_TRUE(seen.records.empty());
  EXPECT_EQ(out->image.get(2, 2), (raster::Rgba{0.0f, 0.0f, 1.0f, 1.0f}));
}

TEST(BeforeAfter, ReducedCopyDevelopsAReducedRawImage) {
  // Four times the reduced-copy limit.
  const std::uint64_t w = reduced::limit() * 4;
  Seen seen;
  const DocumentContent c = photo(w, 8);
  // The raw image is deliberately not the size of the layer: its sides are scaled by the
  // document's factor, not fitted to the layer's width.
  const job::BeforeRaw raws[] = {{0, decoded(400, 3)}};
  const auto out = job::before_after(c, raws, 0, fake(seen));
  ASSERT_TRUE(out);
  EXPECT_FLOAT_EQ(out->scale, 0.25f);
  EXPECT_EQ(out->image.width(), w / 4);
  ASSERT_EQ(seen.inputs.size(), 1u);
  // 400 x 0.25 = 100; 3 x 0.25 = 0.75 rounds to 1.
  EXPECT_EQ(seen.inputs[0], (std::array<std::uint64_t, 2>{100, 1}));
  EXPECT_FLOAT_EQ(seen.scales[0], 0.25f);
}

TEST(BeforeAfter, FailuresLogOnceAndGiveNothing) {
  // Cancellation is treated differently by the two steps: a cancelled develop ends silently, while
  // a cancelled composite is logged like any other failure.
  const struct {
    const char* what;
    std::optional<gpu::GpuError> develop, composite;
    std::vector<std::string> log;
  } cases[] = {
      {"develop fails",
       gpu::GpuError::TooLarge,
       std::nullopt,
       {"before/after: RAW development failed (TooLarge)"}},
      {"a cancelled develop is not logged", gpu::GpuError::Cancelled, std::nullopt, {}},
      {"composite fails",
       std::nullopt,
       gpu::GpuError::Failed,
       {"before/after: the GPU couldn't composite (Failed)"}},
      {"a cancelled composite is logged",
       std::nullopt,
       gpu::GpuError::Cancelled,
       {"before/after: the GPU couldn't composite (Cancelled)"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A fresh record for each case, as the log would otherwise carry lines over from the case
    // before.
    Seen seen;
    const job::BeforeRaw raws[] = {{0, decoded(4, 3)}};
    EXPECT_FALSE(job::before_after(photo(4, 3), raws, 1, fake(seen, k.develop, k.composite)));
    EXPECT_EQ(seen.log, k.log);
  }
}

TEST(BeforeAfter, ACancelledJobComposesNothing) {
  Seen seen;
  const auto j = job::make_job();
  j->request_cancel();
  // before_after takes no job argument; it finds the cancelled one because this makes it current
  // until the end of the test.
  job::ScopedCurrent scope(j);
  const job::BeforeRaw raws[] = {{0, decoded(4, 3)}};
  EXPECT_FALSE(job::before_after(photo(4, 3), raws, 1, fake(seen)));
  // The develop has still run once, so the cancellation takes effect between the develop and the
  // composite.
  EXPECT_EQ(seen.records.size(), 1u);
  EXPECT_TRUE(seen.visible.empty());  // the composite never ran
  EXPECT_TRUE(seen.log.empty());
}

}  // namespace
