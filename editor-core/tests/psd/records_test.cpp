// Layer records as other programs write them, built byte by byte: masks with their parameters,
// the real user mask, vector masks, and the features that are only counted.
#include "psd/read.hpp"
#include "scratch.hpp"

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using document::Layer;

struct W {
  Bytes b;
  W& u8(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  W& u16(unsigned v) { return u8(v >> 8).u8(v); }
  W& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
  W& put(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  W& put(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  W& rect(int top, int left, int bottom, int right) {
    return u32(static_cast<std::uint32_t>(top))
        .u32(static_cast<std::uint32_t>(left))
        .u32(static_cast<std::uint32_t>(bottom))
        .u32(static_cast<std::uint32_t>(right));
  }
  W& block(std::string_view key, const Bytes& data) {
    return put("8BIM").put(key).u32(static_cast<std::uint32_t>(data.size())).put(data);
  }
};

constexpr int SIDE = 8;

struct Channel {
  int id;
  Bytes data;  // compression word included
};
// A channel stored raw: every sample v over an h x w rectangle.
Channel records_raw_channel(int id, int w, int h, std::uint8_t v) {
  Channel c{id, {0, 0}};
  c.data.insert(c.data.end(), static_cast<std::size_t>(w * h), v);
  return c;
}
Channel empty_channel(int id) {
  return {id, {0, 0}};
}

struct Rec {
  int top = 0, left = 0, bottom = 0, right = 0;
  std::vector<Channel> channels = {empty_channel(-1), empty_channel(0), empty_channel(1),
                                   empty_channel(2)};
  std::string blend = "norm";
  std::uint8_t opacity = 255, flags = 0;
  Bytes mask_data, ranges;
  std::string name = "L";
  Bytes blocks;
};

// An 8-bit RGB file of side x side pixels with these records.
Bytes file(const std::vector<Rec>& recs, int side = SIDE) {
  W info;
  info.u16(static_cast<unsigned>(recs.size()));
  for (const Rec& r : recs) {
    info.rect(r.top, r.left, r.bottom, r.right).u16(static_cast<unsigned>(r.channels.size()));
    for (const Channel& c : r.channels)
      info.u16(static_cast<unsigned>(c.id) & 0xFFFF).u32(static_cast<std::uint32_t>(c.data.size()));
    info.put("8BIM").put(r.blend).u8(r.opacity).u8(0).u8(r.flags).u8(0);
    W extra;
    extra.u32(static_cast<std::uint32_t>(r.mask_data.size())).put(r.mask_data);
    extra.u32(static_cast<std::uint32_t>(r.ranges.size())).put(r.ranges);
    const std::size_t name_at = extra.b.size();
    extra.u8(static_cast<unsigned>(r.name.size())).put(r.name);
    while ((extra.b.size() - name_at) % 4 != 0) extra.u8(0);
    extra.put(r.blocks);
    info.u32(static_cast<std::uint32_t>(extra.b.size())).put(extra.b);
  }
  for (const Rec& r : recs)
    for (const Channel& c : r.channels) info.put(c.data);
  while (info.b.size() % 4) info.u8(0);
  W f;
  f.put("8BPS").u16(1).u32(0).u16(0).u16(3).u32(side).u32(side).u16(8).u16(3);
  f.u32(0).u32(0);  // colour mode data, resources
  f.u32(static_cast<std::uint32_t>(info.b.size() + 8))
      .u32(static_cast<std::uint32_t>(info.b.size()));
  f.put(info.b).u32(0);
  f.u16(0);
  f.b.insert(f.b.end(), static_cast<std::size_t>(3 * side * side), 255);
  return f.b;
}

psd::PsdImport read(const Bytes& b) {
  scratch::Dir dir{"psd_records_test"};
  const auto path = dir.path / "f.psd";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  auto got = psd::read_document(path, "x");
  EXPECT_TRUE(got) << (got ? "" : got.error().message);
  return got ? std::move(*got) : psd::PsdImport{};
}

Rec pixel_rec(int top, int left, int bottom, int right) {
  Rec r;
  r.top = top, r.left = left, r.bottom = bottom, r.right = right;
  const int w = right - left, h = bottom - top;
  r.channels = {records_raw_channel(-1, w, h, 255), records_raw_channel(0, w, h, 10),
                records_raw_channel(1, w, h, 20), records_raw_channel(2, w, h, 30)};
  return r;
}

enum : std::size_t {
  ADJUSTMENTS = 0,
  EFFECTS = 1,
  VECTOR = 2,
  VECTOR_OFF = 3,
  OUTSIDE = 5,
  FILLS = 9,
  BLEND_RANGES = 10,
  FILL_OPACITY = 11,
  MASK_PARAMS = 12,
  LAYER_OPTIONS = 13
};

TEST(PsdRecords, FeaturesShownDifferentlyAreCounted) {
  Rec solid;  // a colour fill with no pixels counts as an adjustment layer and is hidden
  solid.blocks = W{}.block("SoCo", {0, 0, 0, 16}).b;
  Rec fx = pixel_rec(0, 0, 2, 2);
  fx.blend = "what";
  fx.blocks = W{}.block("lfx2", {1, 2, 3, 4}).block("vmsk", {0, 0, 0, 3, 0, 0, 0, 4}).b;
  for (int i = 0; i < 10; ++i) fx.ranges.insert(fx.ranges.end(), {0, 0, 255, 255});
  fx.ranges.pop_back();  // a short last group differs from "let everything pass"
  Rec diff = pixel_rec(0, 0, 2, 2);
  diff.blend = "diff";
  diff.blocks = W{}.block("iOpa", {128, 0, 0, 0}).block("lspf", {0, 0, 0, 1}).b;
  Rec outside = pixel_rec(-1, -1, 2, 2);
  Rec pass_all = pixel_rec(0, 0, 1, 1);
  for (int i = 0; i < 10; ++i) pass_all.ranges.insert(pass_all.ranges.end(), {0, 0, 255, 255});
  const auto got = read(file({solid, fx, diff, outside, pass_all}));
  ASSERT_EQ(got.doc.layers.size(), 5u);
  const auto& c = got.warnings.counts;
  EXPECT_EQ(c[ADJUSTMENTS], 1u);
  EXPECT_EQ(c[FILLS], 0u);
  EXPECT_EQ(c[EFFECTS], 1u);
  EXPECT_EQ(c[VECTOR_OFF], 1u);
  EXPECT_EQ(c[VECTOR], 0u);
  EXPECT_EQ(c[BLEND_RANGES], 1u);
  EXPECT_EQ(c[FILL_OPACITY], 1u);
  EXPECT_EQ(c[LAYER_OPTIONS], 1u);
  EXPECT_EQ(c[OUTSIDE], 1u);
  EXPECT_FALSE(got.doc.layers[0].visible);
  EXPECT_EQ(got.doc.layers[1].blend, document::BlendMode::Normal);
  EXPECT_EQ(got.doc.layers[2].blend, document::BlendMode::Difference);
  EXPECT_NEAR(got.doc.layers[2].opacity, 128.0 / 255, 1e-6);
}

// With a real user mask (-3) the layer's mask comes from it, its background outside its
// rectangle; the density that follows it lightens the whole mask.
TEST(PsdRecords, RealUserMaskWithDensity) {
  Rec r = pixel_rec(0, 0, SIDE, SIDE);
  r.channels.push_back(records_raw_channel(-2, 4, 4, 10));
  r.channels.push_back(records_raw_channel(-3, 2, 2, 0));
  W m;
  m.rect(0, 0, 4, 4).u8(0).u8(0x10);  // layer mask, parameters follow
  m.u8(0).u8(255).rect(0, 0, 2, 2);   // real flags, background, rectangle
  m.u8(0x01).u8(128);                 // density 128
  r.mask_data = m.b;
  const auto got = read(file({r}));
  ASSERT_EQ(got.doc.layers.size(), 1u);
  const auto& mask = got.doc.layers[0].mask;
  ASSERT_TRUE(mask);
  const double k = 128.0 / 255;
  const auto expect = [&](double v) {
    return static_cast<int>(std::lround((k * v + 1 - k) * 65535));
  };
  EXPECT_NEAR(mask->get(1, 1), expect(0), 2);
  EXPECT_NEAR(mask->get(5, 5), expect(1), 2);
  EXPECT_EQ(got.warnings.counts[MASK_PARAMS], 1u);
}

// The density maps each distinct tile once: the canvas beyond the small mask keeps sharing one
// tile instead of getting a copy of its own in every slot.
TEST(PsdRecords, MaskDensityKeepsUntouchedTilesShared) {
  constexpr int LARGE = 1024;
  Rec r = pixel_rec(0, 0, 2, 2);
  r.channels.push_back(records_raw_channel(-2, 4, 4, 10));
  W m;
  m.rect(0, 0, 4, 4).u8(0).u8(0x10);  // layer mask, parameters follow
  m.u8(0x01).u8(128);                 // density 128
  r.mask_data = m.b;
  const auto got = read(file({r}, LARGE));
  ASSERT_EQ(got.doc.layers.size(), 1u);
  const auto& mask = got.doc.layers[0].mask;
  ASSERT_TRUE(mask);
  ASSERT_EQ(mask->width(), static_cast<std::uint64_t>(LARGE));
  ASSERT_GT(mask->slot_count(), 4u);
  const double k = 128.0 / 255;
  EXPECT_NEAR(mask->get(LARGE - 1, LARGE - 1), std::lround(k * 0 + (1 - k) * 65535), 2);
  for (std::size_t s = 2; s < mask->slot_count(); ++s)
    EXPECT_EQ(mask->tile_id(s), mask->tile_id(1)) << "slot " << s;
}

// A feather softens the mask's edge; the job-free import runs it whole.
TEST(PsdRecords, MaskFeatherSoftensTheEdge) {
  Rec r = pixel_rec(0, 0, SIDE, SIDE);
  r.channels.push_back(records_raw_channel(-2, 4, SIDE, 0));
  W m;
  m.rect(0, 0, SIDE, 4).u8(255).u8(0x10);  // hidden left half, parameters follow
  m.u8(0x02);                              // a user mask feather of 1 pixel (f64)
  for (const int b : {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}) m.u8(static_cast<unsigned>(b));
  r.mask_data = m.b;
  const auto got = read(file({r}));
  ASSERT_EQ(got.doc.layers.size(), 1u);
  const auto& mask = got.doc.layers[0].mask;
  ASSERT_TRUE(mask);
  EXPECT_GT(mask->get(3, 4), 0);
  EXPECT_LT(mask->get(3, 4), 32768);
  EXPECT_GT(mask->get(4, 4), 32768);
  EXPECT_LT(mask->get(4, 4), 65535);
  EXPECT_LT(mask->get(0, 4), 200);
  EXPECT_EQ(got.warnings.counts[MASK_PARAMS], 1u);
}

// The path records of a vector mask: one closed rectangle from the left edge to `right` (a
// fraction of the width) over the whole height, its knots' control points on their anchors.
W vector_rectangle(double right) {
  W path;
  auto knot = [&](double fx, double fy) {
    path.u16(1);
    for (int i = 0; i < 3; ++i)
      path.u32(static_cast<std::uint32_t>(std::lround(fy * 16777216)))
          .u32(static_cast<std::uint32_t>(std::lround(fx * 16777216)));
  };
  path.u16(0);
  path.b.resize(path.b.size() + 24, 0);
  knot(0, 0);
  knot(right, 0);
  knot(right, 1);
  knot(0, 1);
  return path;
}

// The vector mask's feather softens the vector mask alone: a hard pixel mask under a vector
// square over the whole canvas keeps its hard edge.
TEST(PsdRecords, VectorFeatherLeavesThePixelMasksEdge) {
  const W path = vector_rectangle(1.0);
  Rec r = pixel_rec(0, 0, SIDE, SIDE);
  r.channels.push_back(records_raw_channel(-2, 4, SIDE, 0));
  W m;
  m.rect(0, 0, SIDE, 4).u8(255).u8(0x10);  // hidden left half, parameters follow
  m.u8(0x08);                              // a vector mask feather of 1 pixel (f64)
  for (const int b : {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}) m.u8(static_cast<unsigned>(b));
  r.mask_data = m.b;
  W block;
  block.u32(3).u32(0).put(path.b);
  r.blocks = W{}.block("vmsk", block.b).b;
  const auto got = read(file({r}));
  ASSERT_EQ(got.doc.layers.size(), 1u);
  const auto& mask = got.doc.layers[0].mask;
  ASSERT_TRUE(mask);
  EXPECT_LT(mask->get(3, SIDE / 2), 200);
  EXPECT_GT(mask->get(4, SIDE / 2), 65335);
  EXPECT_EQ(got.warnings.counts[MASK_PARAMS], 1u);
}

// A shape layer (no pixels) gets its vector mask drawn: a square over the left half. So does a
// group, whose folder record has no pixels either (a group's vector mask was left out, the
// group shown whole).
TEST(PsdRecords, VectorMaskOfAShapeLayerOrAGroup) {
  const W path = vector_rectangle(0.5);
  for (const bool invert : {false, true}) {
    Rec shape;
    W block;
    block.u32(3).u32(invert ? 1 : 0).put(path.b);
    shape.blocks = W{}.block("vmsk", block.b).b;
    const auto got = read(file({shape}));
    ASSERT_EQ(got.doc.layers.size(), 1u);
    const auto& mask = got.doc.layers[0].mask;
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->get(1, 4), invert ? 0 : 65535);
    EXPECT_EQ(mask->get(6, 4), invert ? 65535 : 0);
    EXPECT_EQ(got.warnings.counts[VECTOR], 1u);

    Rec end, child = pixel_rec(0, 0, SIDE, SIDE), folder;
    end.blocks = W{}.block("lsct", {0, 0, 0, 3}).b;
    folder.blocks = W{}.block("lsct", {0, 0, 0, 1}).put(shape.blocks).b;
    const auto grouped = read(file({end, child, folder}));
    ASSERT_EQ(grouped.doc.layers.size(), 2u);
    const Layer& group = grouped.doc.layers[1];
    ASSERT_TRUE(group.is_group());
    ASSERT_TRUE(group.mask);
    EXPECT_EQ(group.mask->get(1, 4), invert ? 0 : 65535);
    EXPECT_EQ(group.mask->get(6, 4), invert ? 65535 : 0);
    EXPECT_FALSE(grouped.doc.layers[0].mask);
  }
}

// Dividers that do not pair up do not fail: a folder without its divider is an empty group.
TEST(PsdRecords, UnbalancedGroups) {
  Rec folder;
  folder.blocks = W{}.block("lsct", {0, 0, 0, 1}).b;
  Rec layer = pixel_rec(0, 0, 1, 1);
  const auto got = read(file({layer, folder}));
  ASSERT_EQ(got.doc.layers.size(), 2u);
  EXPECT_TRUE(got.doc.layers[1].is_group());
  EXPECT_FALSE(got.doc.layers[0].parent);
  EXPECT_FALSE(got.doc.layers[1].parent);
}

// A layer's channels are decoded side by side, yet the outcome is the one of decoding them in
// file order: a channel listed twice leaves the first one's samples, and of two faulty channels
// the earlier one's fault is reported.
TEST(PsdRecords, ChannelsComeOutAsInFileOrder) {
  Rec twice = pixel_rec(0, 0, 2, 2);
  twice.channels.push_back(records_raw_channel(0, 2, 2, 99));
  const auto got = read(file({twice}));
  ASSERT_EQ(got.doc.layers.size(), 1u);
  EXPECT_EQ(got.doc.layers[0].pixels()->get(1, 1),
            (raster::Rgba16{10 * 257, 20 * 257, 30 * 257, 65535}));

  Rec bad = pixel_rec(0, 0, 2, 2);
  bad.channels[0].data = {0, 7, 1, 2, 3, 4};
  bad.channels[2].data = {0, 9, 1, 2, 3, 4};
  const Bytes faulty = file({bad});
  scratch::Dir dir{"psd_records_order"};
  const auto path = dir.path / "f.psd";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(faulty.data()),
             static_cast<std::streamsize>(faulty.size()));
  const auto failed = psd::read_document(path, "x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "compression 7");
}

}  // namespace
