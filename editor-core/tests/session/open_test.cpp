// The rules of opening a camera file (staged or one-step, the process it is decoded with, the
// preview a half-size decode can serve, stored geometry that still fits, the fingerprint) and the
// develop session taking over the decode an open made.
#include "session/open.hpp"

#include <gtest/gtest.h>

#include "raw/source.hpp"
#include "session/harness.hpp"
#include "session/mod.hpp"

namespace {

TEST(StagedOpen, LongSideAgainstTenThirdsOfThePreview) {
  const struct {
    std::uint64_t w, h, preview;
    bool staged;
  } cases[] = {
      {6000, 4000, 2560, false},                             // 18,000 < 25,600
      {9000, 6000, 2560, true},  {8534, 100, 2560, true},    // the first long side that reaches it
      {8533, 8533, 2560, false}, {3504, 2336, 2560, false},  // the Canon CR2 opens in one step
      {100, 8534, 2560, true},   {0, 0, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session::staged_open(c.w, c.h, c.preview), c.staged) << c.w << "x" << c.h;
}

TEST(OpenProcess, StoredValuesAndTheDemosaicTheyChoose) {
  EXPECT_EQ(session::open_process(std::nullopt), 4);
  EXPECT_EQ(session::open_process(0), 1);
  EXPECT_EQ(session::open_process(2), 2);
  EXPECT_EQ(session::open_process(9), 4);
  // process -> demosaic choice: 1 the decoder's own (2), 2 the full hook set (0), 3 and 4 the
  // one-shot hook (1).
  const std::pair<std::uint8_t, std::uint32_t> choice[] = {{1, 2}, {2, 0}, {3, 1}, {4, 1}};
  for (const auto& [p, c] : choice) EXPECT_EQ(session::decode_kind(p), c) << int{p};
  EXPECT_EQ(session::decode_kind(session::open_process(0)), 2u);
  EXPECT_EQ(session::decode_kind(session::open_process(std::nullopt)), 1u);
}

TEST(Fingerprint, LengthAndTheHashOfTheFirstMebibyte) {
  EXPECT_EQ(raw::fingerprint({}), "0 cbf29ce484222325");
  const std::vector<std::uint8_t> a{'a'};
  EXPECT_EQ(raw::fingerprint(a), "1 af63dc4c8601ec8c");
  // Bytes past the first 1,048,576 change the length only.
  std::vector<std::uint8_t> big(raw::FINGERPRINT_PREFIX + 10, 1), other = big;
  other.back() = 2;
  const auto fa = raw::fingerprint(big), fb = raw::fingerprint(other);
  EXPECT_EQ(fa, fb);
  EXPECT_TRUE(fa.starts_with("1048586 "));
}

TEST(HalfPreview, ServedOnlyWhenTheHalfImageIsLargeEnough) {
  using P = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  EXPECT_EQ(session::half_preview_size(9000, 6000, 2560, 4500, 3000), P({2560, 1707}));
  EXPECT_EQ(session::half_preview_size(9000, 6000, 2560, 2000, 3000), P());  // too narrow
  EXPECT_EQ(session::half_preview_size(2000, 1000, 2560, 1000, 500), P());   // fits already
}

TEST(FittedGeometry, CropsClampedOversizeDroppedRotationsSwap) {
  std::pair<std::uint64_t, std::uint64_t> size{100, 50};
  const std::vector<develop::GeomOp> edits = {
      develop::Crop{90, 10, 500, 500},  // clamped: x 90..100, y 10..50
      develop::Rotate{true},
      develop::Scale{40000, 100},  // dropped
      develop::Flip{true},
  };
  const auto got = session::fitted_geometry(edits, size);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<develop::Crop>(got[0]), (develop::Crop{90, 10, 10, 40}));
  EXPECT_EQ(size, (std::pair<std::uint64_t, std::uint64_t>{40, 10}));
  // A crop beyond the image keeps at least one column.
  size = {100, 50};
  const std::vector<develop::GeomOp> beyond = {develop::Crop{300, 0, 10, 10}};
  const auto one = session::fitted_geometry(beyond, size);
  EXPECT_EQ(std::get<develop::Crop>(one[0]), (develop::Crop{99, 0, 1, 10}));
  // A straight crop-to is rounded; a rotated one larger than four times the image is dropped.
  size = {100, 50};
  const std::vector<develop::GeomOp> to = {develop::CropTo{{50, 25}, 40.4f, 20.5f, 0.0f},
                                           develop::CropTo{{0, 0}, 1000, 1000, 0.1f}};
  const auto t = session::fitted_geometry(to, size);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(size, (std::pair<std::uint64_t, std::uint64_t>{40, 21}));
}

TEST(AdoptOpenDecode, AWholeDecodeIsTheLayersAndAHalfOneStandsInUntilTheWholeLight) {
  harness::World world;
  auto file = harness::held_file();
  document::Document doc = harness::raw_document(3, 64, 48, file, 0.5f);
  auto whole = std::make_shared<raw::Decoded>();
  whole->width = 64;
  whole->height = 48;
  {
    session::DevelopSession s(world.services());
    session::OpenDecode open;
    open.decoded = whole;
    s.adopt_open_decode(doc, std::move(open));
    EXPECT_EQ(s.decoded_for(*doc.content.layers[0].raw), whole);
    EXPECT_TRUE(s.decodes.empty());
  }
  {
    // A half decode with the whole light on its way: the layer shown from it is developed again
    // once the whole light is in, and no decode of the file is started meanwhile.
    session::DevelopSession s(world.services());
    auto half = std::make_shared<raw::Decoded>();
    half->width = 32;
    half->height = 24;
    auto [tx, rx] = chan::make<session::DecodeAnswer>();
    session::OpenDecode open;
    open.decoded = half;
    open.full_width = 64;
    open.full_height = 48;
    open.running = std::move(rx);
    s.adopt_open_decode(doc, std::move(open));
    EXPECT_EQ(s.decoded_for(*doc.content.layers[0].raw), half);
    ASSERT_EQ(s.preliminary.size(), 1u);
    EXPECT_EQ(s.preliminary[0].width, 64u);
    EXPECT_EQ(s.decodes.size(), 1u);
    EXPECT_EQ(s.from_preliminary.size(), 1u);
    s.request_decode(*doc.content.layers[0].raw, world.notifier());
    EXPECT_TRUE(world.spawned.empty());
    tx.send(whole);
    s.step(&doc, {}, world.notifier());
    EXPECT_EQ(s.decoded_for(*doc.content.layers[0].raw), whole);
    EXPECT_TRUE(s.preliminary.empty());
  }
  {
    // Nothing to adopt into: a document without a raw layer keeps nothing.
    session::DevelopSession s(world.services());
    document::Document plain = doc;
    plain.content.layers[0].raw.reset();
    session::OpenDecode open;
    open.decoded = whole;
    s.adopt_open_decode(plain, std::move(open));
    EXPECT_TRUE(s.decoded.empty());
    EXPECT_TRUE(s.preliminary.empty());
  }
}

}  // namespace
