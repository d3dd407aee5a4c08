#include "dialogs/export.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../../editor-core/tests/gpu/test_util.hpp"
#include "app/state.hpp"
#include "document/build.hpp"
#include "gpu/develop/full.hpp"
#include "headless_ui.hpp"
#include "io/decode.hpp"
#include "raster/build.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;
using app::App;
using app::Ui;
using export_ui::Kind;
using raster::Rgba;

TEST(ExportRules, SizeLimitsLockAndScale) {
  EXPECT_EQ(export_ui::within_limit(40000, 20000, export_ui::side_limit(Kind::Jpeg)),
            (std::array<std::uint64_t, 2>{30000, 15000}));
  EXPECT_EQ(export_ui::within_limit(40000, 20000, export_ui::side_limit(Kind::WebP)),
            (std::array<std::uint64_t, 2>{16383, 8192}));  // 8191.5 rounds away from zero
  EXPECT_EQ(export_ui::within_limit(300, 200, 30000), (std::array<std::uint64_t, 2>{300, 200}));
  // With the lock on, 6000 x 4000 set to width 1000 gets height 667.
  EXPECT_EQ(export_ui::clamp_side(1000.0 / (6000.0 / 4000.0), 30000), 667u);
  EXPECT_EQ(export_ui::clamp_side(-5.0, 30000), 1u);
  EXPECT_EQ(export_ui::clamp_side(1e9, 16383), 16383u);
  // 50 % of 6001 x 4001 is 3000.5 x 2000.5, rounded away from zero.
  EXPECT_EQ(export_ui::scaled_size(6001, 4001, 50.0, 30000),
            (std::array<std::uint64_t, 2>{3001, 2001}));
}

TEST(ExportRules, EstimateTexts) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {{0, "1 KB"},          {1023, "1 KB"},      {500 * 1024, "500 KB"},
               {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
  for (const auto& c : cases) EXPECT_EQ(export_ui::estimate_text(c.bytes), c.text);
}

TEST(ExportRules, NamesAndFilters) {
  EXPECT_EQ(export_ui::base_name(fs::path("/x/holiday.2024.psd"), "Untitled"), "holiday.2024");
  EXPECT_EQ(export_ui::base_name(fs::path("/x/.hidden"), "Untitled"), ".hidden");
  EXPECT_EQ(export_ui::base_name(std::nullopt, "Sin título"), "Sin título");
  EXPECT_EQ(export_ui::default_file_name("holiday", "edited", Kind::Jpeg), "holiday-edited.jpg");
  EXPECT_EQ(export_ui::default_file_name("Untitled", "edited", Kind::Tiff), "Untitled-edited.tif");
  const auto f = export_ui::filter_of(Kind::Jpeg);
  EXPECT_EQ(f.name, "JPEG");
  EXPECT_EQ(f.extensions, (std::vector<std::string_view>{"jpg", "jpeg"}));
}

TEST(ExportRules, CropAndPan) {
  // p = 2: the area is 1200 x 940 pixels and a 1000 x 800 export shows whole.
  EXPECT_EQ(export_ui::preview_box(2.0f), (std::array<std::uint64_t, 2>{1200, 940}));
  EXPECT_EQ(export_ui::crop_of(1000, 800, {500, 400}, 1200, 940),
            (export_ui::Crop{0, 0, 1000, 800}));
  // A centre near the right edge stops at the edge; one left of the image at 0.
  EXPECT_EQ(export_ui::crop_of(4000, 3000, {3990, 1500}, 600, 470),
            (export_ui::Crop{3400, 1265, 600, 470}));
  EXPECT_EQ(export_ui::crop_of(4000, 3000, {-50, 10}, 600, 470), (export_ui::Crop{0, 0, 600, 470}));
  EXPECT_EQ(export_ui::crop_of(0, 0, {0, 0}, 600, 470), (export_ui::Crop{0, 0, 1, 1}));
  // Panning keeps the view on the image; a narrow image stays centred.
  EXPECT_EQ(export_ui::panned({2000, 1500}, {-5000, 0}, 1.0f, 4000, 3000),
            (std::array<float, 2>{3700, 1500}));
  EXPECT_EQ(export_ui::panned({2000, 1500}, {5000, 5000}, 1.0f, 4000, 3000),
            (std::array<float, 2>{300, 235}));
  EXPECT_EQ(export_ui::panned({200, 100}, {30, 30}, 1.0f, 400, 200),
            (std::array<float, 2>{200, 100}));
  // A part smaller than the area is centred on a whole pixel: 601 x 401 pixels in 600 x 470
  // points would start half a pixel in on both axes.
  struct Place {
    std::array<float, 2> at;
    std::uint64_t w, h;
    float p;
    std::array<float, 2> origin;
  };
  for (const Place& c :
       {Place{{10, 20}, 601, 401, 1.0f, {10, 55}}, Place{{10, 20}, 600, 400, 1.0f, {10, 55}},
        Place{{10, 20}, 1199, 801, 2.0f, {10.5f, 55}}, Place{{0, 0}, 750, 587, 1.25f, {0, 0}}}) {
    const auto o = export_ui::preview_origin(c.at, c.w, c.h, c.p);
    EXPECT_EQ(o, c.origin) << c.w << " x " << c.h << " at " << c.p;
    EXPECT_EQ(o[0] * c.p, std::round(o[0] * c.p));
    EXPECT_EQ(o[1] * c.p, std::round(o[1] * c.p));
  }
}

TEST(ExportRules, OptionsAndComparisons) {
  export_ui::Prefs p;  // a new installation: JPEG 90, white, 8 bits, sRGB, keep CMYK
  export_ui::DocFacts cmyk{std::nullopt, true, false, color::WorkingSpace::AdobeRgb};
  auto o = export_ui::save_options(p, cmyk, 100, 50);
  EXPECT_EQ(o.format, io::RasterFormat::Jpeg);
  EXPECT_EQ(o.quality_or_depth, 90);
  EXPECT_FALSE(o.to_srgb);  // kept CMYK is never converted
  p.kind = Kind::Png;
  o = export_ui::save_options(p, cmyk, 100, 50);
  EXPECT_TRUE(o.to_srgb);
  EXPECT_EQ(o.quality_or_depth, 0);
  p.kind = Kind::Psd;
  p.sixteen_bit = true;
  EXPECT_EQ(export_ui::save_options(p, cmyk, 1, 1).format, io::RasterFormat::Png);
  EXPECT_EQ(export_ui::save_options(p, cmyk, 1, 1).quality_or_depth, 1);

  io::SaveOptions a;
  a.format = io::RasterFormat::WebP;
  io::SaveOptions b = a;
  b.quality_or_depth = 1;  // not read for WebP
  EXPECT_TRUE(export_ui::same_preview_options(a, b));
  EXPECT_FALSE(export_ui::estimate_stale(a, b));
  a.format = b.format = io::RasterFormat::Png;
  EXPECT_FALSE(export_ui::same_preview_options(a, b));
  b = a;
  b.matte[1] = 0.5f;  // PNG ignores the matte, but the estimate still counts as stale
  EXPECT_TRUE(export_ui::estimate_stale(a, b));
  b = a;
  b.resolution = 300.0f;
  EXPECT_FALSE(export_ui::same_preview_options(a, b));
}

// A chooser that answers from a script and records what it was asked.
struct ScriptedChooser {
  std::vector<std::optional<fs::path>> answers;
  std::vector<export_ui::SaveQuestion> asked;
  export_ui::SaveChooser fn() {
    return [this](const export_ui::SaveQuestion& q) -> std::optional<fs::path> {
      asked.push_back(q);
      if (asked.size() > answers.size()) return std::nullopt;
      return answers[asked.size() - 1];
    };
  }
};

TEST(ExportChooser, ExtensionRules) {
  testenv::TempDir dir;
  const auto jpeg = export_ui::filter_of(Kind::Jpeg);
  const struct {
    const char* typed;
    const char* target;
  } cases[] = {
      {"photo", "photo.jpg"}, {"photo.JPEG", "photo.JPEG"}, {"photo.png", "photo.png.jpg"}};
  for (const auto& c : cases) {
    ScriptedChooser s{{dir.path / c.typed}, {}};
    const auto got = export_ui::ask_save_path(s.fn(), "Export as…", "a-edited.jpg", jpeg);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->path, dir.path / c.target);
    EXPECT_EQ(got->completed, std::string(c.typed) != c.target);
    EXPECT_EQ(s.asked.size(), 1u);
  }
  // photo.jpg exists: typing photo opens the chooser again on it, in its folder.
  std::ofstream(dir.path / "photo.jpg") << "x";
  ScriptedChooser again{{dir.path / "photo", dir.path / "photo.jpg"}, {}};
  EXPECT_EQ(export_ui::ask_save_path(again.fn(), "Export as…", "a-edited.jpg", jpeg),
            (export_ui::SaveTarget{dir.path / "photo.jpg", false}));
  ASSERT_EQ(again.asked.size(), 2u);
  EXPECT_EQ(again.asked[1].default_name, "photo.jpg");
  EXPECT_EQ(again.asked[1].folder, dir.path);
  ScriptedChooser cancelled{{std::nullopt}, {}};
  EXPECT_EQ(export_ui::ask_save_path(cancelled.fn(), "t", "n", jpeg), std::nullopt);
}

// ---- the whole flow, without a window ----

raster::RgbaRaster picture(std::uint64_t w, std::uint64_t h) {
  return raster::build_tiles<Rgba>(w, h, Rgba{}, [w, h](std::uint64_t x, std::uint64_t y) {
    return Rgba{static_cast<float>(x) / static_cast<float>(w),
                static_cast<float>(y) / static_cast<float>(h), 0.25f, 1.0f};
  });
}

struct Flow {
  testenv::TempDir dir;
  App app;
  Ui ui;
  export_ui::Exporting ex;
  ScriptedChooser chooser;
  raster::RgbaRaster composite = picture(300, 200);

  Flow() {
    app.settings.lang = settings::Lang::En;
    document::DocumentContent c =
        document::from_single_layer(raster::new_rgba16(300, 200, {0, 0, 0, 65535}), "x");
    app::OpenDocument od;
    od.doc = document::make_document(7, "photo", std::move(c));
    od.doc.file_path = dir.path / "photo.png";
    app.add_document(std::move(od));
    // The workers may outlive the test's record, so the composite holds its own copy.
    ex.services.composite = [picture = composite](const document::DocumentContent&)
        -> std::expected<document::Composite, document::CompositeError> {
      return document::Composite{picture, std::nullopt};
    };
    ex.services.chooser = chooser.fn();
    ex.services.spawn = [this](std::string, std::function<void()> body) {
      workers.emplace_back(std::move(body));
      return true;
    };
  }
  // A worker still running when the test program ends would meet the thread pools' teardown:
  // every one is waited for before the record goes.
  ~Flow() {
    for (std::thread& t : workers) t.join();
  }
  Flow(const Flow&) = delete;
  Flow& operator=(const Flow&) = delete;
  std::vector<std::thread> workers;

  // Runs frames (with no action) until `done` or a generous deadline.
  template <class F>
  bool frames_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      export_ui::poll_file_job(app, ui);
      if (ex.dialog)
        export_ui::dialog_frame(app, ui, ex, 1.0f, app.settings.export_,
                                {ex.dialog->width, ex.dialog->height}, ex.dialog->lock,
                                export_ui::Action::None, nullptr);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void press(export_ui::Action a) {
    export_ui::dialog_frame(app, ui, ex, 1.0f, app.settings.export_,
                            {ex.dialog->width, ex.dialog->height}, ex.dialog->lock, a, nullptr);
  }
  bool toasted(const std::string& text) const {
    for (const auto& t : app.toasts)
      if (t.text == text) return true;
    return false;
  }
};

TEST(ExportFlow, JpegThroughTheDialogEqualsTheComposite) {
  Flow f;
  export_ui::start_export(f.app, f.ui, f.ex);
  ASSERT_TRUE(f.ex.dialog);
  EXPECT_TRUE(f.app.dialogs.export_dialog);
  EXPECT_EQ(f.ex.dialog->file_stem, "photo");
  // The preview and its estimate arrive once the flattened copy exists.
  ASSERT_TRUE(f.frames_until(
      [&] { return f.ex.dialog && f.ex.dialog->preview_shown && !f.ex.dialog->preview_receiver; }));
  EXPECT_TRUE(f.ex.dialog->estimate_options.has_value());
  EXPECT_GT(f.ex.dialog->estimate_bytes, 0u);
  // The chooser takes the proposed name in the folder.
  f.chooser.answers = {f.dir.path / "photo-edited.jpg"};
  f.press(export_ui::Action::Export);
  EXPECT_FALSE(f.ex.dialog);
  ASSERT_EQ(f.chooser.asked.size(), 1u);
  EXPECT_EQ(f.chooser.asked[0].default_name, "photo-edited.jpg");
  EXPECT_EQ(f.chooser.asked[0].title, "Export as…");
  ASSERT_TRUE(f.app.file_job);
  EXPECT_EQ(f.app.file_job->label, "Exporting photo-edited.jpg…");
  ASSERT_TRUE(f.frames_until([&] { return !f.app.file_job; }));
  EXPECT_TRUE(f.toasted("Exported: photo-edited.jpg"));
  auto d = io::decode_image(f.dir.path / "photo-edited.jpg");
  ASSERT_TRUE(d) << d.error().message;
  ASSERT_EQ(d->pixels.width(), 300u);
  ASSERT_EQ(d->pixels.height(), 200u);
  double worst = 0;
  for (std::uint64_t y = 0; y < 200; y += 7)
    for (std::uint64_t x = 0; x < 300; x += 7)
      for (int ch = 0; ch < 3; ++ch)
        worst = std::max(worst,
                         std::abs(d->pixels.get(x, y)[ch] / 65535.0 - f.composite.get(x, y)[ch]));
  EXPECT_LT(worst, 0.04);
}

// A scan's dust is repaired once per decode: the export develops from the decode the raw session
// holds, with the repair its develop already made, and decodes and repairs on its own only when
// the session holds none.
TEST(ExportFlow, AScanIsDustRepairedOncePerDecode) {
  GPU_CONTEXT_OR_SKIP(ctx);
  namespace gd = gpu::develop;
  constexpr std::uint64_t W = 32, H = 24;
  std::atomic<int> repairs{0}, decodes{0};
  gd::set_scan_repair(
      [&](std::span<const raw::Rgb>, std::span<const float>, std::uint64_t, std::uint64_t) {
        ++repairs;
        return std::vector<raw::RepairedPixel>{{0, {0.9f, 0.1f, 0.1f}}};
      });
  const auto scan_decode = [] {
    raw::Decoded d;
    raw::Samples16 s;
    s.scale = 1.0f / 65535.0f;
    s.values.assign(W * H, {20000, 15000, 9000});
    d.samples = std::move(s);
    d.width = W;
    d.height = H;
    d.kind = gd::decode_kind_for(develop::Develop{}.process);
    d.quality = gd::FULL_DECODE_QUALITY;
    d.extra_plane = std::vector<std::uint16_t>(W * H, 0);
    d.dust_repair = gd::dust_of(d);
    return std::make_shared<const raw::Decoded>(std::move(d));
  };
  gd::set_full_decoder(
      [&](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t,
          const std::int32_t*) -> std::expected<gd::FullDecode, gd::DecodeFailure> {
        ++decodes;
        auto d = scan_decode();
        return gd::FullDecode{d, gd::Shot{}, d->dust_repair};
      });

  for (const bool session_holds : {true, false}) {
    SCOPED_TRACE(session_holds ? "the session holds the decode" : "no decode held");
    repairs = 0;
    decodes = 0;
    Flow f;
    document::Layer& l = f.app.active->doc.content.layers[0];
    l.content = document::Pixels{raster::new_rgba16(W, H, {0, 0, 0, 65535})};
    document::RawSource src;
    src.name = "scan.dng";
    src.key = 0;  // stale: the export develops it at full size
    src.develop.dust = true;
    src.decode = std::make_shared<document::DecodeSlot>();
    src.decode->bytes =
        std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{7});
    l.raw = src;
    if (session_holds) {
      // The session's decode, already repaired by the develop that showed it.
      const auto held = scan_decode();
      held->dust_repair->get(held->view(), gd::scan_repair());
      ASSERT_EQ(repairs, 1);
      f.ex.services.held = [held, slot = src.decode](const document::DocumentContent&) {
        return std::vector<gd::HeldDecode>{{slot, held, gd::Shot{}, held->dust_repair}};
      };
    }
    export_ui::start_export(f.app, f.ui, f.ex);
    ASSERT_TRUE(f.ex.dialog);
    ASSERT_TRUE(f.frames_until([&] { return f.ex.dialog && f.ex.dialog->full; }));
    ASSERT_TRUE(f.ex.dialog->snapshot);
    EXPECT_NE(f.ex.dialog->snapshot->layers[0].raw->key, 0u);  // developed
    EXPECT_EQ(decodes, session_holds ? 0 : 1);
    EXPECT_EQ(repairs, 1);
  }
  gd::set_full_decoder({});
  gd::set_scan_repair({});
}

TEST(ExportFlow, CancelledChooserRestoresTheDialog) {
  Flow f;
  export_ui::start_export(f.app, f.ui, f.ex);
  ASSERT_TRUE(f.frames_until(
      [&] { return f.ex.dialog && f.ex.dialog->preview_shown && !f.ex.dialog->preview_receiver; }));
  const auto estimate = f.ex.dialog->estimate_bytes;
  f.press(export_ui::Action::Export);  // the chooser answers nothing
  ASSERT_TRUE(f.ex.dialog);
  EXPECT_TRUE(f.ex.dialog->full);
  EXPECT_EQ(f.ex.dialog->estimate_bytes, estimate);
  EXPECT_FALSE(f.app.file_job);
  // Cancel (or Escape) closes the dialog; the choices stay in the settings.
  f.app.settings.export_.quality = 42;
  f.press(export_ui::Action::Cancel);
  EXPECT_FALSE(f.ex.dialog);
  EXPECT_FALSE(f.app.dialogs.export_dialog);
  EXPECT_EQ(f.app.settings.export_.quality, 42);
}

TEST(ExportFlow, BusyFileJobAndPrepareFailures) {
  Flow f;
  // A save is being written: the export waits for it, naming it.
  f.app.file_job = filejob::FileJob{filejob::Save{}, "Saving photo.psd…", "photo.psd", {}};
  export_ui::start_export(f.app, f.ui, f.ex);
  EXPECT_FALSE(f.ex.dialog);
  ASSERT_EQ(f.app.toasts.size(), 1u);
  EXPECT_TRUE(f.app.toasts[0].long_);
  EXPECT_EQ(f.app.toasts[0].text, "Wait until it finishes: Saving photo.psd…");
  // The export poller leaves a save alone.
  export_ui::poll_file_job(f.app, f.ui);
  EXPECT_TRUE(f.app.file_job);
  f.app.file_job.reset();
  f.app.toasts.clear();

  f.ex.services.composite = [](const document::DocumentContent&)
      -> std::expected<document::Composite, document::CompositeError> {
    return std::unexpected(document::CompositeError::Failed);
  };
  export_ui::start_export(f.app, f.ui, f.ex);
  ASSERT_TRUE(f.frames_until([&] { return !f.ex.dialog; }));
  ASSERT_EQ(f.app.toasts.size(), 1u);
  EXPECT_NE(f.app.toasts[0].text.find("the GPU couldn’t composite the image"), std::string::npos)
      << f.app.toasts[0].text;

  // A worker that never starts: the dialog closes with "the file couldn't be saved."
  f.app.toasts.clear();
  f.ex.services.spawn = [](std::string, std::function<void()>) { return false; };
  export_ui::start_export(f.app, f.ui, f.ex);
  ASSERT_TRUE(f.frames_until([&] { return !f.ex.dialog; }));
  ASSERT_EQ(f.app.toasts.size(), 1u);
  EXPECT_EQ(f.app.toasts[0].text, "the file couldn’t be saved.");
}

TEST(ExportFlow, DialogClosesWhenTheDocumentChanges) {
  Flow f;
  export_ui::start_export(f.app, f.ui, f.ex);
  ASSERT_TRUE(f.ex.dialog);
  f.ex.dialog->document_id = 99;
  f.press(export_ui::Action::None);
  EXPECT_FALSE(f.ex.dialog);
  EXPECT_TRUE(f.app.toasts.empty());
}

// The DNG format is offered for a black-and-white raw layer whose complete decode the raw
// session holds, with that decode's whole size; a colour develop or a layer not decoded yet
// keeps the stored DNG choice from showing, and the dialog falls back to JPEG.
TEST(ExportFlow, NegativeOfferedForADecodedBlackAndWhiteRawLayer) {
  struct Case {
    const char* name;
    bool bw, held;
  };
  for (const Case& k : {Case{"b&w, decoded", true, true}, Case{"b&w, not decoded", true, false},
                        Case{"colour, decoded", false, true}}) {
    SCOPED_TRACE(k.name);
    Flow f;
    f.app.settings.export_.kind = Kind::Dng;
    document::RawSource src;
    src.name = "photo.cr2";
    src.decode = std::make_shared<document::DecodeSlot>();
    if (k.bw) src.develop.bw = bw::Bw{};
    f.app.active->doc.content.layers[0].raw = src;
    auto decoded = std::make_shared<raw::Decoded>();
    decoded->width = 5202;
    decoded->height = 3464;
    if (k.held)
      f.ex.services.held = [slot = src.decode, decoded = std::shared_ptr<const raw::Decoded>(
                                                   decoded)](const document::DocumentContent&) {
        return std::vector<gpu::develop::HeldDecode>{{slot, decoded, {}, nullptr}};
      };
    // The flattening's develop is not what this is about.
    f.ex.services.develop = [](document::DocumentContent&) -> std::expected<void, io::FileError> {
      return {};
    };
    export_ui::start_export(f.app, f.ui, f.ex);
    ASSERT_TRUE(f.ex.dialog);
    if (k.bw && k.held) {
      ASSERT_TRUE(f.ex.dialog->negative);
      EXPECT_EQ(*f.ex.dialog->negative, (std::array<std::uint64_t, 2>{5202, 3464}));
    } else {
      EXPECT_FALSE(f.ex.dialog->negative);
    }
    f.press(export_ui::Action::None);
    EXPECT_EQ(f.app.settings.export_.kind, k.bw && k.held ? Kind::Dng : Kind::Jpeg);
    f.press(export_ui::Action::Cancel);
  }
}

// The drawn dialog in a headless window: a press on the dimmed backdrop is Cancel, a press on
// the dialog itself is not.
TEST(ExportFlow, BackdropClickCloses) {
  testenv::HeadlessUi headless(1400, 900);
  Flow f;
  f.app.settings.export_.quality = 42;
  export_ui::start_export(f.app, f.ui, f.ex);
  ASSERT_TRUE(f.ex.dialog);
  ImGuiIO& io = ImGui::GetIO();
  // One frame with the primary button as given, at `at`.
  const auto frame = [&](ImVec2 at, bool down) {
    io.MousePos = at;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    export_ui::export_dialog(f.app, f.ui, f.ex, nullptr);
    ImGui::Render();
  };
  const auto click = [&](ImVec2 at) {
    frame(at, false);
    frame(at, true);
    frame(at, false);
  };
  const ImVec2 corner(6, 6);
  frame(corner, false);
  frame(corner, false);  // laid out once it knows its size
  ASSERT_TRUE(f.ex.dialog);
  // Inside the dialog, just below its top edge: its padding, where no control lies.
  const ImGuiWindow* w = ImGui::FindWindowByName("##export-dialog");
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(w->Active);
  const ImVec2 inside(w->Pos.x + w->Size.x / 2, w->Pos.y + 6);
  EXPECT_FALSE(ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)).Contains(corner));
  click(inside);
  EXPECT_TRUE(f.ex.dialog);
  EXPECT_TRUE(f.app.dialogs.export_dialog);
  click(corner);
  EXPECT_FALSE(f.ex.dialog);
  EXPECT_FALSE(f.app.dialogs.export_dialog);
  EXPECT_EQ(f.app.settings.export_.quality, 42);  // closing keeps the choices
  EXPECT_FALSE(f.app.file_job);
}

// The preview's "100 %" and its status are white at two thirds: the toolkit's colours are
// straight, and the label was drawn as grey 170 at two thirds, dim over a photo.
TEST(ExportFlow, ThePreviewsLabelsAreWhiteAtTwoThirds) {
  testenv::HeadlessUi headless(1400, 900);
  Flow f;
  export_ui::start_export(f.app, f.ui, f.ex);
  ASSERT_TRUE(f.ex.dialog);
  for (int i = 0; i < 2; ++i) {
    ImGui::NewFrame();
    export_ui::export_dialog(f.app, f.ui, f.ex, nullptr);
    ImGui::Render();
  }
  const ImGuiWindow* w = ImGui::FindWindowByName("##export-dialog");
  ASSERT_NE(w, nullptr);
  int white = 0, grey = 0;
  for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
    white += v.col == IM_COL32(255, 255, 255, 170);
    grey += v.col == IM_COL32(170, 170, 170, 170);
  }
  EXPECT_GT(white, 0);
  EXPECT_EQ(grey, 0);
}

// Escape with a list or the matte picker open over the dialog closes only that; the next
// Escape closes the dialog.
TEST(ExportFlow, EscapeClosesWhatIsOverTheDialogFirst) {
  testenv::HeadlessUi headless(1400, 900);
  ImGuiIO& io = ImGui::GetIO();
  constexpr int ESCAPE = 300;
  io.KeyMap[ImGuiKey_Escape] = ESCAPE;
  Flow f;
  export_ui::start_export(f.app, f.ui, f.ex);
  const auto frame = [&](ImVec2 at, bool down, bool escape = false) {
    io.MousePos = at;
    io.MouseDown[0] = down;
    io.KeysDown[ESCAPE] = escape;
    ImGui::NewFrame();
    export_ui::export_dialog(f.app, f.ui, f.ex, nullptr);
    ImGui::Render();
    io.KeysDown[ESCAPE] = false;
  };
  frame({6, 6}, false);
  frame({6, 6}, false);
  const ImGuiWindow* w = ImGui::FindWindowByName("##export-dialog");
  ASSERT_NE(w, nullptr);
  // The options column: the first press there that opens something over the dialog.
  bool opened = false;
  const float top = w->Pos.y + 30, bottom = w->Pos.y + w->Size.y - 80;
  for (float y = top; y < bottom && !opened; y += 8) {
    for (float x = w->Pos.x + w->Size.x - 40; x > w->Pos.x + w->Size.x / 2 && !opened; x -= 10) {
      frame({x, y}, false);
      frame({x, y}, true);
      frame({x, y}, false);
      opened = GImGui->OpenPopupStack.Size > 1;
      f.app.settings.export_.kind = settings::export_::Kind::Jpeg;  // a format button was hit
    }
  }
  ASSERT_TRUE(opened);
  ASSERT_TRUE(f.ex.dialog);
  frame({6, 6}, false, true);
  frame({6, 6}, false);
  EXPECT_TRUE(f.ex.dialog);
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 1);
  frame({6, 6}, false, true);
  frame({6, 6}, false);
  EXPECT_FALSE(f.ex.dialog);
}

// A negative width typed into the size field is the smallest size, not the largest.
TEST(ExportSize, ATypedNegativeWidthIsOnePixel) {
  testenv::HeadlessUi headless(800, 600);
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Enter] = 13;
  app::App app;
  export_ui::ExportDialog d;
  d.document_width = 300;
  d.document_height = 200;
  std::array<std::uint64_t, 2> size{300, 200};
  bool lock = true;
  ImVec2 field;
  const auto frame = [&](ImVec2 at, bool down) {
    io.MousePos = at;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("size");
    export_ui::size_fields(app, d, 30000, size, lock);
    ImGui::End();
    ImGui::Render();
  };
  frame({0, 0}, false);
  // The width field is the first item of the window: its centre, 90 points in from the label.
  const ImGuiWindow* w = ImGui::FindWindowByName("size");
  ASSERT_NE(w, nullptr);
  field = ImVec2(w->DC.CursorStartPos.x + 90 + 65, w->DC.CursorStartPos.y + 8);
  frame(field, false);
  for (int i = 0; i < 2; ++i) {  // a double click opens the text entry
    frame(field, true);
    frame(field, false);
  }
  io.AddInputCharacter('-');
  io.AddInputCharacter('5');
  frame(field, false);
  io.KeysDown[13] = true;
  frame(field, false);
  io.KeysDown[13] = false;
  frame(field, false);
  EXPECT_EQ(size[0], 1u);
  EXPECT_EQ(size[1], 1u);  // in proportion, at least 1
}

}  // namespace
