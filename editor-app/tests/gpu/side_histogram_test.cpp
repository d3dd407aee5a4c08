// The side panel's histogram: counted on the device from the view's composite and read back by
// polling, or on a worker from the CPU composite when there is no device image; both give the
// counts of the CPU twin over the document's composite, and a count made while a pointer is held
// is followed by one more after the release.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "canvas/view.hpp"
#include "document/convert.hpp"
#include "document/cpu.hpp"
#include "gpu/histogram.hpp"
#include "panels/sidepanel.hpp"
#include "raster/build.hpp"
#include "raster/interleave.hpp"
#include "raster/pack.hpp"
#include "raster/space.hpp"

namespace {

constexpr std::uint64_t SIDE_HISTOGRAM_W = 96, SIDE_HISTOGRAM_H = 64;

// A document of one pixel layer, its reduced copy made within `reduced_limit` pixels a side.
document::Document one_layer_document(raster::Rgba16Raster px, std::uint64_t id,
                                      std::uint64_t reduced_limit = 2560) {
  document::Document doc;
  doc.id = id;
  doc.reduced_limit = reduced_limit;
  doc.content.width = px.width();
  doc.content.height = px.height();
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{std::move(px)};
  doc.content.layers = {std::move(l)};
  doc.content.active = 0;
  document::rescale_reduced(doc);
  return doc;
}

// 16-point cells of a few flat colours (one of them transparent), chosen so that no luminosity
// lies near a bin's edge, with black and white to light both clip warnings.
document::Document cells_document() {
  constexpr std::array<std::array<std::uint8_t, 4>, 8> colours = {{
      {100, 100, 100, 255},
      {250, 30, 60, 255},
      {0, 0, 0, 255},
      {255, 255, 255, 255},
      {80, 160, 20, 255},
      {30, 90, 200, 255},
      {200, 120, 40, 255},
      {90, 90, 90, 0},
  }};
  std::vector<std::uint8_t> px;
  px.reserve(SIDE_HISTOGRAM_W * SIDE_HISTOGRAM_H * 4);
  for (std::uint64_t y = 0; y < SIDE_HISTOGRAM_H; ++y)
    for (std::uint64_t x = 0; x < SIDE_HISTOGRAM_W; ++x) {
      const auto& c = colours[(x / 16 + (y / 16) * 6) % colours.size()];
      px.insert(px.end(), c.begin(), c.end());
    }
  return one_layer_document(
      raster::rgba16_from_interleaved(SIDE_HISTOGRAM_W, SIDE_HISTOGRAM_H, 4, px), 7);
}

// The CPU twin over every pixel of the document's composite.
panels::Histogram twin_counts(const document::Document& doc, std::uint32_t step) {
  const document::Composite comp = document::composite_cpu(doc.reduced);
  std::vector<std::array<float, 4>> px;
  for (std::uint64_t y = 0; y < comp.colour.height(); ++y)
    for (std::uint64_t x = 0; x < comp.colour.width(); ++x) px.push_back(comp.colour.get(x, y));
  return panels::histogram_from_bins(
      gpu::histogram::count(px, comp.colour.width(), comp.colour.height(), step));
}

// Frames until the producer hands over a histogram, as the side panel runs them; a generous
// deadline.
std::optional<panels::Histogram> frames_until_result(
    panels::HistogramProducer& p, const document::Document& doc,
    const std::optional<panels::HistogramSource>& src, bool pressed,
    const std::optional<panels::LiveHistogramSource>& live = std::nullopt) {
  std::optional<panels::Histogram> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!out && std::chrono::steady_clock::now() < deadline) {
    p.frame(&doc, src, live, pressed, out);
    if (!out) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return out;
}

// The view's composite of the document, composed as the frames compose it.
std::optional<panels::HistogramSource> composed_view(app::view::FrameView& fv,
                                                     document::Document& doc) {
  canvas::VisibleView fit;
  fit.visible = true;
  fit.rect = {0, 0, SIDE_HISTOGRAM_W, SIDE_HISTOGRAM_H};
  fit.physical_zoom = 1.0f;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  bool pending = true;
  while (pending && std::chrono::steady_clock::now() < deadline)
    pending = app::view::compose(fv, doc, fit, false).pending;
  if (pending || !fv.shown_reduced) return std::nullopt;
  const auto& v = *fv.shown_reduced;
  return panels::HistogramSource{
      v.display ? v.display : v.image, fv.shown_reduced_key,
      [&fv](std::uint64_t since) { return app::view::shown_changed_since(fv, since); }};
}

// The cells document with its view composed as the frames compose it.
struct SideHistogram : ::testing::Test {
  document::Document doc = cells_document();
  app::view::FrameView fv;
  std::optional<panels::HistogramSource> src;
  void SetUp() override {
    GPU_CONTEXT_OR_SKIP(ctx);
    src = composed_view(fv, doc);
    ASSERT_TRUE(src) << "the view was not composed";
  }
};

TEST_F(SideHistogram, DeviceAndWorkerCountsEqualTheCpuTwin) {
  ASSERT_EQ(src->texture->width, SIDE_HISTOGRAM_W);
  const panels::Histogram want = twin_counts(doc, 4);
  std::uint64_t counted = 0;
  for (const auto v : want[3]) counted += v;
  ASSERT_EQ(counted, SIDE_HISTOGRAM_W * SIDE_HISTOGRAM_H / 16 * 7 /
                         8);  // every cell sampled 4 x 4 times, none transparent

  // The first frame's repaint delay tells who counts: the device is polled from the frames
  // (4 ms), the worker answers by message (100 ms).
  struct Case {
    const char* name;
    std::optional<panels::HistogramSource> source;
    int first_delay;
  };
  const Case cases[] = {{"device", src, 4}, {"worker", std::nullopt, 100}};
  for (const Case& c : cases) {
    panels::HistogramProducer p;
    std::optional<panels::Histogram> none;
    EXPECT_EQ(p.frame(&doc, c.source, std::nullopt, false, none), c.first_delay) << c.name;
    const auto got = frames_until_result(p, doc, c.source, false);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, want) << c.name;
    const panels::Clipping clip = panels::histogram_clipping(*got);
    EXPECT_TRUE(clip.any_dark()) << c.name;
    EXPECT_TRUE(clip.any_light()) << c.name;
    // The same image again: nothing more to count.
    std::optional<panels::Histogram> again;
    EXPECT_FALSE(p.frame(&doc, c.source, std::nullopt, false, again)) << c.name;
  }
}

// A stroke's frame changes a few pixels of the view: the count of the next image starts from
// the last one's and counts again only what changed, with the twin's counts all the same.
TEST_F(SideHistogram, ACountAfterAFewPixelsChangedIsTheTwins) {
  panels::HistogramProducer p;
  const auto first = frames_until_result(p, doc, src, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, twin_counts(doc, 4));

  raster::Rgba16Raster& px = *doc.content.layers[0].pixels();
  for (std::uint64_t y = 30; y < 37; ++y)
    for (std::uint64_t x = 20; x < 29; ++x)
      px.tile_mut(px.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {0, 65535, 0,
                                                                                  65535};
  document::refresh_reduced(doc);
  doc.view_dirty = true;
  const auto next = composed_view(fv, doc);
  ASSERT_TRUE(next);
  const auto changed = app::view::shown_changed_since(fv, src->key);
  ASSERT_TRUE(changed) << "the image follows the one counted";
  EXPECT_FALSE(changed->empty());
  const auto got = frames_until_result(p, doc, next, false);
  ASSERT_TRUE(got);
  EXPECT_NE(*got, *first);
  EXPECT_EQ(*got, twin_counts(doc, 4));
}

TEST_F(SideHistogram, ACountWhilePressedIsFollowedByOneAfterTheRelease) {
  for (const auto& source : {src, std::optional<panels::HistogramSource>{}}) {
    panels::HistogramProducer p;
    ASSERT_TRUE(frames_until_result(p, doc, source, true));
    std::optional<panels::Histogram> out;
    EXPECT_FALSE(p.frame(&doc, source, std::nullopt, true, out));  // still held: nothing new
    const auto after = frames_until_result(p, doc, source, false);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, twin_counts(doc, 4));
    EXPECT_FALSE(p.frame(&doc, source, std::nullopt, false, out));
  }
}

// A photo larger than its reduced copy is counted from its own pixels: the copy's resampling
// blends lone white pixels into the grey around them, so its count held tones the photo doesn't
// and lost the clipped ones.
TEST(SideHistogramFullSize, ALargePhotoIsCountedFromItsOwnPixels) {
  constexpr std::uint64_t W = 100, H = 20;
  const raster::Rgba16Raster px = raster::build_tiles<raster::Rgba16>(
      W, H, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        const std::uint16_t v = x % 8 == 0 && y % 4 == 0 ? 65535 : 100 * 257;
        return raster::Rgba16{v, v, v, 65535};
      });
  // In RGB, and in Gray, whose samples are counted as the view shows them, as RGB.
  for (const std::uint8_t mode : {document::MODE_RGB, document::MODE_GRAY}) {
    document::Document doc = one_layer_document(px, 9, 48);
    if (mode != document::MODE_RGB) {
      document::change_mode(doc.content, mode);
      document::rescale_reduced(doc);
    }
    ASSERT_LT(doc.reduced.width, W);
    ASSERT_TRUE(panels::counts_full_size(doc));

    const document::Composite comp = document::composite_cpu(doc.content);
    std::vector<std::array<float, 4>> all;
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x) {
        const auto v = comp.colour.get(x, y);
        const color::Rgb rgb = color::mode_pixel_to_rgb(
            {v[0], v[1], v[2]}, color::mode_or_rgb(mode), color::WorkingSpace::Srgb);
        all.push_back({rgb[0], rgb[1], rgb[2], v[3]});
      }
    const panels::Histogram want = panels::histogram_from_bins(gpu::histogram::count(all, W, H, 4));
    ASSERT_EQ(want[0][255], 13u * 5u) << int(mode);
    panels::HistogramProducer p;
    const auto got = frames_until_result(p, doc, std::nullopt, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want) << int(mode);
    EXPECT_TRUE(panels::histogram_clipping(*got).any_light()) << int(mode);
  }
}

// A large photo, counted from its own pixels, shows its own histogram again after another tab's
// was counted on the device: it kept the other tab's until its pixels changed.
TEST_F(SideHistogram, ALargePhotoShownAgainIsCountedAgain) {
  constexpr std::uint64_t W = 100, H = 20;
  const raster::Rgba16Raster px = raster::build_tiles<raster::Rgba16>(
      W, H, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t) {
        const std::uint16_t v = x % 2 == 0 ? 65535 : 0;
        return raster::Rgba16{v, v, v, 65535};
      });
  const document::Document large = one_layer_document(px, 9, 48);
  ASSERT_TRUE(panels::counts_full_size(large));
  panels::HistogramProducer p;
  const auto first = frames_until_result(p, large, std::nullopt, false);
  ASSERT_TRUE(first);
  const auto other = frames_until_result(p, doc, src, false);
  ASSERT_TRUE(other);
  ASSERT_NE(*other, *first);
  std::optional<panels::Histogram> again;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!again && std::chrono::steady_clock::now() < deadline) {
    p.frame(&large, std::nullopt, std::nullopt, false, again);
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(again) << "the large photo was not counted again";
  EXPECT_EQ(*again, *first);
}

// A held raw slider's live picture is drawn over the view without composing it again: the
// histogram counts that picture while it shows (coarser while held), then the view's image once
// more, though the view itself never changed.
TEST_F(SideHistogram, ALivePictureIsCountedWhileItShows) {
  auto bytes = std::make_shared<raster::ByteImage>();
  bytes->width = 40;
  bytes->height = 30;
  for (std::uint64_t i = 0; i < bytes->width * bytes->height; ++i)
    bytes->bytes.insert(bytes->bytes.end(),
                        {i % 2 ? std::uint8_t{250} : std::uint8_t{10}, 128, 0, 255});
  const auto want_live = [&](std::uint32_t step) {
    std::vector<std::array<float, 4>> px;
    for (std::size_t i = 0; i < bytes->bytes.size(); i += 4)
      px.push_back({bytes->bytes[i] / 255.0f, bytes->bytes[i + 1] / 255.0f,
                    bytes->bytes[i + 2] / 255.0f, bytes->bytes[i + 3] / 255.0f});
    return panels::histogram_from_bins(
        gpu::histogram::count(px, bytes->width, bytes->height, step));
  };
  for (const auto& source : {src, std::optional<panels::HistogramSource>{}}) {
    panels::HistogramProducer p;
    ASSERT_TRUE(frames_until_result(p, doc, source, false));
    // The picture's own 16-bit pixels are counted, not its screen bytes: here they agree.
    const panels::LiveHistogramSource live{
        raster::build_tiles<raster::Rgba16>(
            bytes->width, bytes->height, raster::Rgba16{},
            [&](std::uint64_t x, std::uint64_t y) {
              const std::uint8_t* b = bytes->bytes.data() + (y * bytes->width + x) * 4;
              return raster::Rgba16{
                  static_cast<std::uint16_t>(b[0] * 257), static_cast<std::uint16_t>(b[1] * 257),
                  static_cast<std::uint16_t>(b[2] * 257), static_cast<std::uint16_t>(b[3] * 257)};
            }),
        1};
    const auto held = frames_until_result(p, doc, source, true, live);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, want_live(gpu::histogram::sampling_step(40, 30, true)));
    const auto released = frames_until_result(p, doc, source, false, live);
    ASSERT_TRUE(released);
    EXPECT_EQ(*released, want_live(4));
    EXPECT_EQ((*released)[0][10] + (*released)[0][250], 10u * 8u);
    std::optional<panels::Histogram> out;
    EXPECT_FALSE(p.frame(&doc, source, live, false, out));  // the same picture: nothing more
    const auto back = frames_until_result(p, doc, source, false);
    ASSERT_TRUE(back) << "the view's image is counted again after the live picture";
    EXPECT_EQ(*back, twin_counts(doc, 4));
  }
}

// A live picture is developed into sRGB for the screen; the histogram counts it in the
// document's space, as it counts the view's composite when the slider is let go (held, the
// histogram showed the screen's colours and changed its shape on release).
TEST_F(SideHistogram, ALivePictureIsCountedInTheDocumentsSpace) {
  const raster::Rgba16Raster srgb = raster::build_tiles<raster::Rgba16>(
      40, 30, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t) {
        return raster::Rgba16{static_cast<std::uint16_t>(x * 1600), 20000, 60000, 65535};
      });
  const raster::Rgba16Raster prophoto =
      raster::convert_space_rgba16(srgb, color::WorkingSpace::Srgb, color::WorkingSpace::ProPhoto);
  const auto counts = [](const raster::Rgba16Raster& r, std::uint32_t step) {
    std::vector<std::array<float, 4>> px;
    for (std::uint64_t y = 0; y < r.height(); ++y)
      for (std::uint64_t x = 0; x < r.width(); ++x) {
        const raster::Rgba16 p = r.get(x, y);
        px.push_back({p[0] / 65535.0f, p[1] / 65535.0f, p[2] / 65535.0f, p[3] / 65535.0f});
      }
    return panels::histogram_from_bins(gpu::histogram::count(px, r.width(), r.height(), step));
  };
  ASSERT_NE(counts(srgb, 4), counts(prophoto, 4));
  panels::HistogramProducer p;
  ASSERT_TRUE(frames_until_result(p, doc, src, false));
  const panels::LiveHistogramSource live{srgb, 7, color::WorkingSpace::Srgb,
                                         color::WorkingSpace::ProPhoto};
  const auto released = frames_until_result(p, doc, src, false, live);
  ASSERT_TRUE(released);
  EXPECT_EQ(*released, counts(prophoto, 4));
}

}  // namespace
