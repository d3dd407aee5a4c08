// Placing a camera raw file into an open document: the photo is opened and developed whole,
// flattened on the GPU and fitted onto the receiving document as one pixel layer in its colour
// mode and working space.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <variant>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "../../../editor-raw/tests/cfa_dng.hpp"
#include "files/openfile.hpp"
#include "files/rawopen.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;

openjob::OpenJob place_job(const fs::path& path, openjob::PlaceTarget target) {
  openjob::OpenJob j;
  j.file_name = openjob::file_name_of(path);
  j.path = path;
  j.layer_name = "Background";
  j.job = job::make_job();
  j.target = target;
  return j;
}

// A 64 x 48 photo placed into a 40 x 40 document is shrunk to 40 x 30 and centred with five
// transparent rows above and below; into a CMYK document it brings its K plane.
TEST(PlaceRaw, ThePhotoBecomesOneFittedLayerOfTheTarget) {
  GPU_CONTEXT_OR_SKIP(ctx);
  testenv::TempDir dir;
  const fs::path path = dir.path / "mosaic.dng";
  const auto bytes = cfa_dng::make({});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  struct Case {
    std::uint8_t space, mode;
    bool k_plane;
  };
  for (const Case c : {Case{0, document::MODE_RGB, false}, Case{1, document::MODE_CMYK, true}}) {
    const openjob::PlaceTarget target{42, 40, 40, c.space, c.mode, 20, 20};
    auto r = rawopen::open_raw(place_job(path, target), 2560, openfile::flatten_on_gpu);
    ASSERT_TRUE(std::holds_alternative<openjob::Placed>(r))
        << std::get<openjob::Failed>(r).error.detail;
    const auto& placed = std::get<openjob::Placed>(r);
    EXPECT_EQ(placed.doc_id, 42u);
    EXPECT_EQ(placed.name, "mosaic.dng");
    EXPECT_EQ(placed.layer.name, "mosaic.dng");
    EXPECT_EQ(static_cast<std::uint8_t>(placed.layer.space), c.space);
    EXPECT_EQ(static_cast<std::uint8_t>(placed.layer.mode), c.mode);
    EXPECT_EQ(placed.layer.k_plane.has_value(), c.k_plane);
    const raster::Rgba16Raster& px = placed.layer.pixels;
    ASSERT_EQ(px.width(), 40u);
    ASSERT_EQ(px.height(), 40u);
    for (std::uint64_t y : {0u, 4u, 35u, 39u}) EXPECT_EQ(px.get(20, y)[3], 0) << y;
    for (std::uint64_t y : {5u, 20u, 34u}) EXPECT_EQ(px.get(20, y)[3], 65535) << y;
    // The developed photo, not the open's mid-gray placeholder.
    EXPECT_NE(px.get(20, 20), (raster::Rgba16{32768, 32768, 32768, 65535}));
  }
}

}  // namespace
