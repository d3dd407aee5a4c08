// The layer info block read on its own (the form the fuzzers use): what the writer wrote comes
// back, with the records alone or with every layer's channel data.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "psd/read.hpp"
#include "psd/write.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

TEST(PsdLayerInfo, ReadsWhatTheWriterWrote) {
  document::DocumentContent d;
  d.width = 5;
  d.height = 3;
  for (std::uint64_t i = 0; i < 2; ++i) {
    document::Layer l;
    l.id = i + 1;
    l.name = i == 0 ? "bottom" : "top";
    l.content = document::Pixels{raster::new_rgba16(
        d.width, d.height, {static_cast<std::uint16_t>(257 * (10 + i)), 0, 65535, 65535})};
    if (i == 1) l.mask = raster::new_mask(d.width, d.height, 257 * 7);
    d.layers.push_back(std::move(l));
  }
  d.next_layer_id = 3;
  scratch::Dir dir{"psd_layerinfo_test"};
  for (const bool sixteen : {false, true}) {
    SCOPED_TRACE(sixteen);
    psd::Out out;
    ASSERT_TRUE(psd::write_layer_info(d, sixteen, false, out));
    const fs::path file = dir.path / (sixteen ? "info16" : "info8");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.bytes().data()),
               static_cast<std::streamsize>(out.bytes().size()));
    for (const bool records_only : {true, false}) {
      const auto got = psd::read_layer_info_file(file, d.width, d.height, document::MODE_RGB,
                                                 sixteen, std::uint64_t{1} << 30, records_only);
      ASSERT_TRUE(got) << got.error().message;
      ASSERT_EQ(got->size(), 2u);
      EXPECT_EQ((*got)[0].name, "bottom");
      EXPECT_EQ((*got)[1].name, "top");
      if (records_only) continue;
      EXPECT_EQ((*got)[0].pixels()->get(4, 2), (raster::Rgba16{2570, 0, 65535, 65535}));
      ASSERT_TRUE((*got)[1].mask);
      EXPECT_EQ((*got)[1].mask->get(0, 0), 257 * 7);
    }
    // Cut anywhere, the block fails with a message rather than reading past its end.
    fs::resize_file(file, out.bytes().size() / 2);
    const auto cut = psd::read_layer_info_file(file, d.width, d.height, document::MODE_RGB, sixteen,
                                               std::uint64_t{1} << 30, false);
    ASSERT_FALSE(cut);
    EXPECT_FALSE(cut.error().message.empty());
  }
}

}  // namespace
