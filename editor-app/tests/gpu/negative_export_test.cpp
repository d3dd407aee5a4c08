// File › Export as Monochrome DNG… end to end: the export of a black-and-white raw layer asks for
// the file with the proposed name, runs the "export-negative" worker and reports the written DNG,
// which the independent readers open.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../../editor-core/tests/command_run.hpp"
#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "app/state.hpp"
#include "dialogs/export.hpp"
#include "document/build.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/framemap.hpp"
#include "negative.hpp"
#include "test_env.hpp"

namespace {

namespace gd = gpu::develop;
namespace fs = std::filesystem;
using app::App;
using app::Ui;

// The fake decode, the layer's raster and the document all use this size, and the "64 x 40" looked
// for at the end is the same pair written out, so change them together. The ramp below must also
// stay within 16 bits: its largest values are 63 * 900 + 500 = 57200 and 39 * 1200 + 300 = 47100.
constexpr std::uint64_t W = 64, H = 40;

// The camera file's "decode": a smooth colour ramp.
void install_fake_decoder() {
  // The bytes are ignored, so the two-byte buffer the test puts in its decode slot is enough. Kind
  // and quality are copied from the request into the result, so the decode matches what was asked
  // for.
  gd::set_full_decoder([](std::span<const std::uint8_t>, std::uint32_t kind, std::uint32_t quality,
                          const std::int32_t*) -> std::expected<gd::FullDecode, gd::DecodeFailure> {
    raw::Decoded d;
    raw::Samples16 s;
    s.scale = 1.0f / 65535.0f;
    // Rows are the outer loop: the samples are appended in row order, pixel (x, y) landing at
    // index y * W + x.
    for (std::uint64_t y = 0; y < H; ++y)
      for (std::uint64_t x = 0; x < W; ++x)
        s.values.push_back({static_cast<std::uint16_t>(x * 900 + 500),
                            static_cast<std::uint16_t>(y * 1200 + 300), 9000});
    d.samples = std::move(s);
    d.width = W;
    d.height = H;
    d.kind = kind;
    d.quality = quality;
    gd::Shot shot;
    shot.camera = "Testcam One";
    shot.iso = 200;
    return gd::FullDecode{std::make_shared<const raw::Decoded>(std::move(d)), shot, nullptr};
  });
}

TEST(ExportNegative, TheExportWritesADngTheReadersOpen) {
  GPU_CONTEXT_OR_SKIP(ctx);
  install_fake_decoder();
  testenv::TempDir dir;
  App app;
  Ui ui;
  export_ui::Exporting ex;
  app.settings.lang = settings::Lang::En;
  document::Layer layer;
  layer.id = 1;
  layer.name = "IMG_0042";
  layer.content = document::Pixels{raster::new_rgba16(W, H, {0, 0, 0, 65535})};
  document::RawSource r;
  r.name = "IMG_0042.CR3";
  r.develop.process = 4;
  r.develop.bw = bw::kind_settings(bw::BwKind::Sky);
  auto slot = std::make_shared<document::DecodeSlot>();
  slot->bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{7, 7});
  slot->path = fs::path("/photos/IMG_0042.CR3");
  r.decode = slot;
  layer.raw = std::move(r);
  document::DocumentContent c;
  c.width = W;
  c.height = H;
  c.layers.push_back(std::move(layer));
  // One past the id the single layer already uses.
  c.next_layer_id = 2;
  c.active = 0;
  app::OpenDocument od;
  od.doc = document::make_document(1, "IMG_0042", std::move(c));
  app.add_document(std::move(od));
  std::vector<export_ui::SaveQuestion> asked;
  // Answers in place of a file dialog and records each question. The path returned has no
  // extension; the label and the file checked below show that the export turns "neg" into
  // "neg.dng".
  ex.services.chooser = [&](const export_ui::SaveQuestion& q) -> std::optional<fs::path> {
    asked.push_back(q);
    return dir.path / "neg";
  };

  // Another file being written holds the one file slot: no negative meanwhile.
  ASSERT_TRUE(app.command_enabled(command::Command::ExportNegative));
  app.file_job = filejob::FileJob{filejob::Save{}, "Saving IMG_0042.psd…", dir.path / "a.psd", {}};
  EXPECT_FALSE(app.command_enabled(command::Command::ExportNegative));
  // The slot has to be empty again before the export, which puts its own job there.
  app.file_job.reset();

  ASSERT_TRUE(export_ui::export_negative(app, ui, ex));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].default_name, "IMG_0042-BW.dng");
  EXPECT_EQ(asked[0].title, "Export as Monochrome DNG…");
  ASSERT_TRUE(app.file_job);
  EXPECT_EQ(app.file_job->label, "Exporting neg.dng…");
  EXPECT_FALSE(app.command_enabled(command::Command::ExportNegative));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  // The job leaves its slot through these polls, so the loop has to keep calling them. The
  // deadline only stops a stuck worker from hanging the test; the assertion after the loop tells a
  // finished job from a timeout.
  while (app.file_job && std::chrono::steady_clock::now() < deadline) {
    export_ui::poll_file_job(app, ui);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(app.file_job);
  ASSERT_FALSE(app.toasts.empty());
  EXPECT_EQ(app.toasts.back().text, "Exported: neg.dng");
  const fs::path out = dir.path / "neg.dng";
  ASSERT_TRUE(fs::exists(out));
  // The path is quoted for the shell. A reader that is not installed fails the test here rather
  // than skipping it.
  const auto [tags, rc] = testcmd::run("exiftool -s -Software -ImageWidth '" + out.string() + "'");
  ASSERT_EQ(rc, 0) << tags;
  EXPECT_NE(tags.find("Verdalux 1.2.2"), std::string::npos) << tags;
  // One raw colour means the file holds a single grey channel, not a colour mosaic.
  const auto [id, idrc] = testcmd::run("raw-identify -v '" + out.string() + "'");
  ASSERT_EQ(idrc, 0) << id;
  EXPECT_NE(id.find("Raw colors: 1"), std::string::npos) << id;
  EXPECT_NE(id.find("64 x 40"), std::string::npos) << id;
}

}  // namespace
