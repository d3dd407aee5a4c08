/*
 * Runs the perspective commands on a small photo: opening, applying, cancelling and opening again.
 * Opening makes a session with a source and a display picture, and the tests change its settings
 * in place. Applying warps the document and keeps the settings with it, which is where the next
 * opening starts from. The last test puts its own functions in the raw hooks to see where a
 * reopened session gets its source picture. Apply and cancel act on the open session, so each
 * follows an opening.
 */
#include "app/persp.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <variant>

#include "document/persp.hpp"
#include "perspective/record.hpp"
#include "raster/build.hpp"
#include "raw/decoded.hpp"
#include "shell/logfile.hpp"
#include "test_env.hpp"

namespace {

using app::App;
using app::Ui;
using C = command::Command;

// One opaque layer whose colour changes with the position, so that a warp really alters the
// pixels.
App with_photo() {
  document::DocumentContent c;
  c.width = 60;
  c.height = 40;
  document::Layer l;
  l.id = 1;
  l.name = "photo";
  l.content = document::Pixels{
      raster::build_tiles(60, 40, raster::Rgba16{}, [](std::uint64_t x, std::uint64_t y) {
        // The sum reaches 59 * 1000 + 39 * 300 = 70700 in the last corner, so the remainder wraps
        // it to 5164 to fit 16 bits.
        const auto v = static_cast<std::uint16_t>((x * 1000 + y * 300) % 65536);
        // Blue stays below a third of the range, so the photo cannot be mistaken for the pure blue
        // that the develop hook paints later.
        return raster::Rgba16{v, v, 20000, 65535};
      })};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  App a;
  a.settings.lang = settings::Lang::En;
  app::OpenDocument d;
  d.doc = document::make_document(1, "photo", std::move(c));
  a.add_document(std::move(d));
  a.select_tab(0);
  return a;
}

TEST(Perspective, OpeningStartsNeutralAndNeutralApplyAddsNoStep) {
  App a = with_photo();
  Ui ui;
  ASSERT_TRUE(a.command_enabled(C::Perspective));
  a.run_command(ui, C::Perspective);
  ASSERT_TRUE(a.active->perspective);
  // Refers into the session, which ends with the apply below, so it must not be read after that.
  const auto& s = *a.active->perspective;
  EXPECT_TRUE(perspective::is_neutral(s.settings));
  // Neutral does not mean that all settings are zero: the fill is 1.
  EXPECT_EQ(s.settings.fill, 1);
  EXPECT_EQ(s.mode, perspective::Mode::Off);
  EXPECT_TRUE(s.guides.empty());
  ASSERT_TRUE(s.display);
  // Four values for each pixel of the session's source, whose size it keeps itself.
  EXPECT_EQ(s.display->size(), s.source_width * s.source_height * 4);
  EXPECT_TRUE(a.active->session_preview);  // no selection outline over the corrected preview
  a.run_command(ui, C::ApplyPerspective);
  EXPECT_FALSE(a.active->perspective);
  EXPECT_FALSE(a.active->session_preview);
  a.run_command(ui, C::Perspective);
  a.run_command(ui, C::CancelPerspective);
  EXPECT_FALSE(a.active->session_preview);
  // Covers both endings above: neither the neutral apply nor the cancel adds a step or shows a
  // message.
  EXPECT_TRUE(a.active->doc.history.entries.empty());
  EXPECT_TRUE(a.toasts.empty());
}

// The warp, the moved pen path and the stored settings make up a single step, and a second apply
// with the same settings adds none.
TEST(Perspective, ApplyIsOneStepAndReopeningBringsTheSettingsBack) {
  App a = with_photo();
  Ui ui;
  // One point in the centre of the 60 x 40 page, where the correction should move it little.
  a.active->doc.pen_paths.push_back(
      document::PenPath{{document::PenPoint{{30, 20}, {30, 20}, {30, 20}}}, false});
  a.run_command(ui, C::Perspective);
  a.active->perspective->settings.vertical = 25;
  a.active->perspective->guides = {{-0.1, -0.3, -0.12, 0.3}};
  a.active->perspective->mode = perspective::Mode::Guided;
  // Taken before the apply, so that changed pixels show without comparing them one by one.
  const auto before = a.active->doc.content.layers[0].pixels()->content_key();
  a.run_command(ui, C::ApplyPerspective);
  ASSERT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.history.entries.back().label, "Transform perspective");
  EXPECT_NE(a.active->doc.content.layers[0].pixels()->content_key(), before);
  EXPECT_FALSE(a.active->doc.selection);
  EXPECT_TRUE(a.fit_requested);
  ASSERT_TRUE(document::perspective_base(a.active->doc.content));
  // The pen path follows the correction; the centre stays near the centre.
  const auto anchor = a.active->doc.pen_paths[0].points[0].anchor;
  // The exact place depends on the correction, so three pixels either way are accepted.
  EXPECT_NEAR(anchor[0], 30.0f, 3.0f);

  a.run_command(ui, C::Perspective);
  ASSERT_TRUE(a.active->perspective);
  // The session that held these values is closed, so they can only come from what the apply stored
  // in the document.
  EXPECT_EQ(a.active->perspective->settings.vertical, 25.0f);
  EXPECT_EQ(a.active->perspective->mode, perspective::Mode::Guided);
  EXPECT_EQ(a.active->perspective->guides.size(), 1u);
  // Nothing changed: no second step.
  a.run_command(ui, C::ApplyPerspective);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);

  // Cancel keeps the document as it is.
  a.run_command(ui, C::Perspective);
  // Changes the session alone; the document's stored value stays at 25 until an apply.
  a.active->perspective->settings.vertical = -40;
  a.run_command(ui, C::CancelPerspective);
  EXPECT_FALSE(a.active->perspective);
  EXPECT_EQ(a.active->doc.history.entries.size(), 1u);
  EXPECT_EQ(a.active->doc.content.perspective->settings.vertical, 25.0f);
}

// Reopening a corrected raw photo develops its raw layer again without the correction's warp,
// when the decode is at hand; otherwise (decode missing, develop failed) it warps the layer
// back through the correction as it does any other layer.
TEST(Perspective, ReopeningDevelopsACorrectedRawLayerWithoutItsWarp) {
  struct Case {
    const char* what;
    bool decoded;
    bool develop_ok;
    bool developed;  // the source shows the develop's picture
    int requests;    // decodes asked for
    std::size_t log_lines;
  };
  for (const Case& c : {Case{"decode at hand", true, true, true, 0, 0},
                        Case{"no decode yet", false, true, false, 1, 0},
                        Case{"develop fails", true, false, false, 0, 1}}) {
    SCOPED_TRACE(c.what);
    App a = with_photo();
    Ui ui;
    // Both the full-size and the reduced content get a raw source, and the checks below read the
    // reduced one.
    a.active->doc.content.layers[0].raw = document::RawSource{};
    a.active->doc.reduced.layers[0].raw = document::RawSource{};
    a.run_command(ui, C::Perspective);
    a.active->perspective->settings.vertical = 30;
    a.run_command(ui, C::ApplyPerspective);
    const document::Layer& corrected = a.active->doc.reduced.layers[0];
    ASSERT_TRUE(corrected.raw);
    ASSERT_FALSE(corrected.raw->geometry.empty());
    // The correction is appended to the raw layer's geometry as its last entry, the one that
    // reopening has to leave out.
    ASSERT_TRUE(std::holds_alternative<develop::Warp>(corrected.raw->geometry.back()));

    // The hooks are set after the first apply, so the counters hold only what reopening asks for.
    int requests = 0;
    int developed = 0;
    a.hooks.request_raw_decode = [&](const document::RawSource&) { ++requests; };
    a.hooks.raw_cache_lookup = [&](const document::RawSource&, float) {
      app::Hooks::RawCached out;
      // An empty answer is a cache miss: the decode is then requested once, and reopening goes on
      // without it.
      if (!c.decoded) return out;
      auto d = std::make_shared<raw::Decoded>();
      d->width = 60;
      d->height = 40;
      // Plain grey is enough, because the develop hook paints blue without reading the samples.
      d->samples = raw::Pixels(60 * 40, raw::Rgb{0.5f, 0.5f, 0.5f});
      out.decoded = std::move(d);
      return out;
    };
    a.hooks.develop_raw_layer =
        [&](const document::RawSource& request, const raw::Decoded&, const raw::RawImage& input,
            std::uint64_t, std::uint8_t, std::uint8_t, float, std::uint64_t w,
            std::uint64_t h) -> std::expected<gpu::composite::LayerPixels, gpu::GpuError> {
      ++developed;
      EXPECT_TRUE(request.geometry.empty());  // the warp is left out
      EXPECT_EQ(input.width, 60u);
      // Failure must not stop the opening: it leaves one line in the log, and the session still
      // gets its source.
      if (!c.develop_ok) return std::unexpected(gpu::GpuError::Failed);
      return gpu::composite::LayerPixels{raster::new_rgba16(w, h, {0, 0, 65535, 65535}),
                                         std::nullopt};
    };
    // The log is open only around the reopening, so earlier commands cannot add to the count.
    testenv::TempDir dir;
    ASSERT_TRUE(logfile::open_in(dir.path));
    a.run_command(ui, C::Perspective);
    // Closed before the file is read, so that its lines are complete.
    logfile::close_file();
    ASSERT_TRUE(a.active->perspective);
    const raster::RgbaRaster& src = a.active->perspective->source;
    // Without a decode there is nothing to develop, so the hook is not called at all.
    EXPECT_EQ(developed, c.decoded ? 1 : 0);
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(testenv::count(testenv::read_file(dir.path / "editor.log"),
                             "perspective: RAW development failed (Failed)"),
              c.log_lines);
    // The corners: blue when developed; warped back, the corrected picture's transparent
    // corners are pulled away from them and the photo's own colours show.
    for (const auto& [x, y] : {std::pair{0u, 0u}, std::pair{59u, 39u}, std::pair{30u, 20u}}) {
      // The source holds floats, so a full 16-bit channel of 65535 reads as 1.0.
      const raster::Rgba px = src.get(x, y);
      EXPECT_EQ(px[2] == 1.0f && px[0] == 0.0f, c.developed) << x << "," << y;
    }
  }
}

}  // namespace
