// A camera raw file that the library's batch export reads from disk comes developed at full size
// from its one decode, with the pixels the window's open followed by the full-size develop gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <variant>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "../../../editor-raw/tests/cfa_dng.hpp"
#include "files/rawopen.hpp"
#include "fulldecode.hpp"
#include "gpu/develop/full.hpp"
#include "library/photos.hpp"
#include "raw/key.hpp"
#include "reduced.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;

TEST(BatchLoad, ARawFileComesDevelopedAsTheOpenAndTheFullSizeDevelopWouldMakeIt) {
  GPU_CONTEXT_OR_SKIP(ctx);
  editor_raw::install_full_decoder();
  testenv::TempDir dir;
  for (const bool xtrans : {false, true}) {
    const fs::path path = dir.path / (xtrans ? "xtrans.dng" : "bayer.dng");
    cfa_dng::Options o;
    // Wider than the reduced copy's largest limit, as a camera's photo is: the window's open
    // then develops only the preview and leaves the full size to come.
    o.width = static_cast<int>(reduced::MAX_LIMIT) + 6;
    o.height = 24;
    o.xtrans = xtrans;
    const auto bytes = cfa_dng::make(o);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    auto loaded = library_ui::load_document(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->layers.size(), 1u);
    const document::Layer& layer = loaded->layers.front();
    EXPECT_EQ(layer.name, "RAW");
    ASSERT_TRUE(layer.raw && layer.is_pixels());
    const raster::Rgba16Raster& px = *layer.pixels();
    // Its pixels show its key, so the job's full-size develop passes it over.
    EXPECT_EQ(layer.raw->key,
              raw::settings_key(layer.raw->develop, layer.raw->geometry, loaded->mode,
                                loaded->space, px.width(), px.height()));

    // The window's open, then the full-size develop from a second decode of the file.
    openjob::OpenJob job;
    job.file_name = path.filename().string();
    job.path = path;
    job.layer_name = "RAW";
    job.job = job::make_job();
    auto opened = rawopen::open_raw(job, reduced::limit(), openfile::flatten_on_gpu);
    auto* r = std::get_if<openjob::Raw>(&opened);
    ASSERT_TRUE(r && r->handover);
    document::DocumentContent two_steps = std::move(r->handover->doc);
    ASSERT_TRUE(gpu::develop::render_full(two_steps));
    const raster::Rgba16Raster& want = *two_steps.layers.front().pixels();
    ASSERT_EQ(px.width(), want.width());
    ASSERT_EQ(px.height(), want.height());
    std::uint64_t differing = 0;
    for (std::uint64_t y = 0; y < px.height(); ++y)
      for (std::uint64_t x = 0; x < px.width(); ++x) differing += px.get(x, y) != want.get(x, y);
    EXPECT_EQ(differing, 0u) << path.filename();
    // The developed photo, not the open's mid-gray placeholder.
    EXPECT_NE(px.get(px.width() / 2, 12), (raster::Rgba16{32768, 32768, 32768, 65535}));
    EXPECT_EQ(loaded->space, two_steps.space);
    EXPECT_EQ(loaded->mode, two_steps.mode);
  }
}

}  // namespace
