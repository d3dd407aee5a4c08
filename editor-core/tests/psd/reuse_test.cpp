// A second save of a document to the file of its first save copies every channel whose tiles
// are unchanged from that file instead of compressing it again, and the file it writes is the
// one a save from scratch writes.
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "psd/read.hpp"
#include "psd/save.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using document::DocumentContent;
using document::Layer;

Bytes file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

raster::Rgba16Raster patch(std::uint64_t w, std::uint64_t h, std::uint16_t v) {
  auto r = raster::new_rgba16(w, h, {0, 0, 0, 0});
  for (std::uint64_t y = 2; y < h - 2; ++y)
    for (std::uint64_t x = 1; x < w - 1; ++x)
      r.tile_mut(r.slot_of(x, y))[raster::Rgba16Raster::index_in_tile(x, y)] = {
          v, static_cast<std::uint16_t>(x * 97), static_cast<std::uint16_t>(y * 301), 65535};
  return r;
}

// Bottom to top: a layer over two tile columns, a layer with a mask, and a duplicate of the
// first that was never edited (it shares its tiles).
DocumentContent doc() {
  DocumentContent d;
  d.width = 300;
  d.height = 20;
  Layer a;
  a.id = 1;
  a.name = "a";
  a.content = document::Pixels{patch(d.width, d.height, 1000)};
  Layer b;
  b.id = 2;
  b.name = "b";
  b.content = document::Pixels{patch(d.width, d.height, 40000)};
  b.mask = raster::new_mask(d.width, d.height, 30000);
  Layer c = a;
  c.id = 3;
  c.name = "a copy";
  d.layers = {a, b, c};
  d.next_layer_id = 4;
  return d;
}

// Pixel channels of one layer: alpha and three colours.
constexpr std::uint64_t PIXEL_CHANNELS = 4;

struct Saves {
  scratch::Dir dir{"psd_reuse_test"};
  fs::path target = dir.path / "doc.psd";
  fs::path fresh = dir.path / "fresh.psd";
};

TEST(PsdReuse, UnchangedChannelsAreCopied) {
  Saves s;
  for (const bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen);
    DocumentContent d = doc();
    auto first = psd::save_document(d, s.target, sixteen);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->reused, 0u);
    // Three layers of four pixel channels, and one mask.
    ASSERT_EQ(first->extents.size(), 3 * PIXEL_CHANNELS + 1);
    const Bytes before = file_bytes(s.target);

    auto second = psd::save_document(d, s.target, sixteen, *first);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->reused, first->extents.size());
    EXPECT_EQ(file_bytes(s.target), before);

    // A stroke on layer b: only its pixel channels are compressed again, its mask is copied.
    auto& px = *d.layers[1].pixels();
    px.tile_mut(px.slot_of(5, 5))[raster::Rgba16Raster::index_in_tile(5, 5)] = {257, 514, 771,
                                                                                65535};
    auto third = psd::save_document(d, s.target, sixteen, *second);
    ASSERT_TRUE(third) << third.error().message;
    EXPECT_EQ(third->reused, first->extents.size() - PIXEL_CHANNELS);
    ASSERT_TRUE(psd::save_document(d, s.fresh, sixteen));
    EXPECT_EQ(file_bytes(s.target), file_bytes(s.fresh));
    const auto back = psd::read_document(s.target, "x");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->doc.layers[1].pixels()->get(5, 5), (raster::Rgba16{257, 514, 771, 65535}));
  }
}

TEST(PsdReuse, NothingIsCopiedFromAnotherFile) {
  Saves s;
  const DocumentContent d = doc();
  struct Case {
    const char* what;
    bool sixteen_again;
    void (*meddle)(const fs::path&);
  };
  const Case cases[] = {
      {"another depth", true, [](const fs::path&) {}},
      {"the file deleted", false, [](const fs::path& p) { fs::remove(p); }},
      {"the file replaced by a copy", false,
       [](const fs::path& p) {
         const Bytes b = file_bytes(p);
         fs::remove(p);
         std::ofstream(p, std::ios::binary)
             .write(reinterpret_cast<const char*>(b.data()),
                    static_cast<std::streamsize>(b.size()));
       }},
      {"the file touched", false,
       [](const fs::path& p) {
         struct utimbuf t {
           1000000000, 1000000000
         };
         ::utime(p.c_str(), &t);
       }},
      {"the file cut short", false, [](const fs::path& p) { fs::resize_file(p, 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto first = psd::save_document(d, s.target, false);
    ASSERT_TRUE(first) << first.error().message;
    c.meddle(s.target);
    auto again = psd::save_document(d, s.target, c.sixteen_again, *first);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->reused, 0u);
    ASSERT_TRUE(psd::save_document(d, s.fresh, c.sixteen_again));
    EXPECT_EQ(file_bytes(s.target), file_bytes(s.fresh));
  }
}

TEST(PsdReuse, ASaveToAnotherPathCompressesAgain) {
  Saves s;
  const DocumentContent d = doc();
  auto first = psd::save_document(d, s.target, false);
  ASSERT_TRUE(first);
  const fs::path other = s.dir.path / "other.psd";
  fs::copy_file(s.target, other);
  auto again = psd::save_document(d, other, false, *first);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->reused, 0u);
}

}  // namespace
