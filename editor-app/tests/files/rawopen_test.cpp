// Camera raw files in the window: the open's errors named for the window, the frame's
// interaction rule, and the camera's own picture.
#include "files/rawopen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "panels/rawui/steps.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;

const char* const CR2_PATH = "/usr/share/doc/rawtran/IMG_5952.CR2";

openjob::OpenJob rawopen_job_for(fs::path path) {
  openjob::OpenJob j;
  j.file_name = openjob::file_name_of(path);
  j.path = std::move(path);
  j.layer_name = "Background";
  j.job = job::make_job();
  return j;
}

TEST(Interaction, HeldButtonsKeysTextAndClipboardButNotMotion) {
  EXPECT_FALSE(rawsteps::interaction(false, 0, 0, false));  // the pointer only moved
  EXPECT_TRUE(rawsteps::interaction(true, 0, 0, false));
  EXPECT_TRUE(rawsteps::interaction(false, 1, 0, false));
  EXPECT_TRUE(rawsteps::interaction(false, 0, 2, false));
  EXPECT_TRUE(rawsteps::interaction(false, 0, 0, true));
}

// The window's open hands the file to the raw layer's open and names the file in its errors;
// a photo placed as a layer that cannot be read or decoded fails the same way, before anything
// is flattened, a file that is gone as not found (it was a read failure).
TEST(OpenRaw, ARefusedFileIsNamedWhetherOpenedOrPlaced) {
  testenv::TempDir dir;
  std::ofstream(dir.path / "IMG_1.CR2", std::ios::binary) << "II*\0 raw bytes";
  int flattened = 0;
  const openfile::Flatten flatten = [&](const document::DocumentContent&)
      -> std::expected<raster::RgbaRaster, openjob::FileError> {
    ++flattened;
    return raster::RgbaRaster{};
  };
  struct Case {
    const char* name;
    bool place;
    io::FileErrorKind kind;
  };
  for (const Case c : {Case{"IMG_1.CR2", false, io::FileErrorKind::Unsupported},
                       Case{"IMG_1.CR2", true, io::FileErrorKind::Unsupported},
                       Case{"missing.CR2", true, io::FileErrorKind::NotFound}}) {
    auto job = rawopen_job_for(dir.path / c.name);
    if (c.place) job.target = openjob::PlaceTarget{7, 10, 10, 0, 0, 10, 10};
    auto r = rawopen::open_raw(job, 2560, flatten);
    ASSERT_TRUE(std::holds_alternative<openjob::Failed>(r)) << c.name;
    const auto& e = std::get<openjob::Failed>(r);
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.error.file, c.name);
    EXPECT_EQ(e.error.kind, c.kind) << c.name << " " << c.place;
    if (c.kind == io::FileErrorKind::Unsupported) {
      EXPECT_TRUE(e.error.detail.starts_with("LibRaw ")) << e.error.detail;
    }
  }
  EXPECT_EQ(flattened, 0);
}

// An opened raw file says so as other files do, with its size; damage the decode reported
// follows on a second line and keeps the notice up longer.
TEST(OpenRaw, OpenedToastNamesTheFileAndItsDamage) {
  for (const std::uint32_t damaged : {0u, 2u}) {
    app::App a;
    a.settings.lang = settings::Lang::En;
    app::Ui ui;
    rawsteps::RawFrame frame;
    openjob::Raw r;
    r.name = "IMG_7.CR2";
    r.path = "/photos/IMG_7.CR2";
    r.handover = std::make_shared<editor_raw::Opened>();
    r.handover->doc = document::from_single_layer(raster::new_rgba16(6, 4, {}), "RAW");
    r.handover->data_errors = damaged;
    const auto add_tab = [&a](document::DocumentContent full,
                              document::DocumentContent) -> app::OpenDocument& {
      app::OpenDocument od;
      od.doc = document::make_document(1, "IMG_7.CR2", std::move(full));
      a.add_document(std::move(od));
      return *a.active;
    };
    ASSERT_TRUE(rawsteps::opened(a, ui, frame, r, add_tab));
    ASSERT_EQ(a.toasts.size(), 1u);
    std::string want = "Opened: IMG_7.CR2 · 6 × 4 px";
    if (damaged) want += "\nThe file has damaged parts: it may show wrong stripes or blocks.";
    EXPECT_EQ(a.toasts[0].text, want);
    EXPECT_EQ(a.toasts[0].long_, damaged > 0);
  }
}

// The Canon's own picture comes out of the file upright, within the limit and in colour.
TEST(EmbeddedPreview, TheCanonCarriesAPicture) {
  if (!fs::exists(CR2_PATH)) GTEST_SKIP() << "rawtran-doc is not installed";
  std::ifstream in(CR2_PATH, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  const auto pic = rawopen::embedded_preview(bytes);
  ASSERT_TRUE(pic.has_value());
  EXPECT_GT(pic->width, 100u);
  EXPECT_GT(pic->height, 100u);
  EXPECT_LE(std::max(pic->width, pic->height), openfile::CAMERA_PREVIEW_LIMIT);
  ASSERT_EQ(pic->rgb.size(), pic->width * pic->height * 3);
  std::size_t coloured = 0;
  for (std::size_t i = 0; i < pic->rgb.size(); i += 3)
    coloured += std::max({pic->rgb[i], pic->rgb[i + 1], pic->rgb[i + 2]}) -
                    std::min({pic->rgb[i], pic->rgb[i + 1], pic->rgb[i + 2]}) >
                4;
  EXPECT_GT(coloured, pic->rgb.size() / 3 / 4);
  // Bytes without a picture give nothing.
  const std::vector<std::uint8_t> junk{'I', 'I', '*', 0, 1, 2, 3};
  EXPECT_FALSE(rawopen::embedded_preview(junk).has_value());
}

}  // namespace
