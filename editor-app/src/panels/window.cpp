#include "panels/window.hpp"

#include <SDL2/SDL.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/create.hpp"
#include "app/jobs.hpp"
#include "app/mod.hpp"
#include "app/prompts.hpp"
#include "app/recovery.hpp"
#include "app/shortcuts.hpp"
#include "app/state.hpp"
#include "app/updates.hpp"
#include "canvas/ants.hpp"
#include "canvas/areas.hpp"
#include "canvas/canvas.hpp"
#include "canvas/compare.hpp"
#include "canvas/fullscreen.hpp"
#include "canvas/hazeview.hpp"
#include "canvas/input.hpp"
#include "canvas/overlays.hpp"
#include "canvas/penpaths.hpp"
#include "canvas/refineview.hpp"
#include "canvas/rulers.hpp"
#include "canvas/view.hpp"
#include "dialogs/contentfill.hpp"
#include "dialogs/develop_copy.hpp"
#include "dialogs/export.hpp"
#include "dialogs/featherdlg.hpp"
#include "dialogs/filterdlg.hpp"
#include "dialogs/gradedit.hpp"
#include "dialogs/imagesize.hpp"
#include "dialogs/mergeui.hpp"
#include "dialogs/newlayer.hpp"
#include "dialogs/perspui.hpp"
#include "dialogs/presets_ui.hpp"
#include "dialogs/profile_dialog.hpp"
#include "dialogs/recoverydlg.hpp"
#include "dialogs/refine.hpp"
#include "dialogs/settingswin.hpp"
#include "files/openfile.hpp"
#include "files/save.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/mod.hpp"
#include "gpu/prewarm.hpp"
#include "gpu/release.hpp"
#include "hooks.hpp"
#include "library/grid.hpp"
#include "library/library.hpp"
#include "library/photos.hpp"
#include "library/side.hpp"
#include "library/topbar.hpp"
#include "panels/bwui/maps.hpp"
#include "panels/bwui/mod.hpp"
#include "panels/canvasinput.hpp"
#include "panels/channels.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/gradeui/pick.hpp"
#include "panels/gradeui/windows.hpp"
#include "panels/handlers.hpp"
#include "panels/levelsui/marks.hpp"
#include "panels/levelsui/pick.hpp"
#include "panels/levelsui/state.hpp"
#include "panels/maskui/mod.hpp"
#include "panels/maskui/plane.hpp"
#include "panels/palette.hpp"
#include "panels/panels.hpp"
#include "panels/rawui/convert.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/rawui/steps.hpp"
#include "panels/scanui.hpp"
#include "panels/sidepanel.hpp"
#include "panels/tabbar.hpp"
#include "panels/toolbar/menus.hpp"
#include "panels/toolbar/mod.hpp"
#include "panels/toolbar/optionsbar.hpp"
#include "panels/toolbar/toolpalette.hpp"
#include "raster/pack.hpp"
#include "raster/pool.hpp"
#include "raw/decoded.hpp"
#include "session/part.hpp"
#include "shell/filedialog.hpp"
#include "shell/icon.hpp"
#include "shell/logfile.hpp"
#include "shell/memory.hpp"
#include "shell/prof.hpp"
#include "shell/theme.hpp"
#include "tools/dispatch.hpp"
#include "tools/lasso.hpp"
#include "tools/move.hpp"
#include "tools/readback.hpp"
#include "tools/sizing.hpp"
#include "tools/transform.hpp"
#include "ui/toasts.hpp"
#include "ui/widgets.hpp"

namespace window {

// The window drives the App record; its names are the window's vocabulary.
using namespace app;

namespace {
// The canvas texture of the picture shown while a file opens.
constexpr std::string_view OPENING_PREVIEW = "opening-preview";

canvas::ChannelView channel_view(const OpenDocument& od) {
  if (od.layer_mask_viewed) return {2, 0};
  if (od.alpha_channel_viewed) return {3, od.viewed_alpha};
  if (od.viewed_channel) return {1, *od.viewed_channel};
  return {};
}

// ---- the window's content until the application record arrives ----

// Draws the program's own title bar when the desktop's decorations are off, with the window
// buttons and the invisible resize edges; otherwise an empty window.
class StartApp final : public shell::Application {
 public:
  void logic(shell::Frame& frame) override {
    if (frames_++ == 1) after_first_frame();
    Ui ui;
    const ImGuiIO& io = ImGui::GetIO();
    // Before the canvas has been laid out (a file named on the command line opens in the first
    // frame) the window's size stands in for the canvas's.
    if (opening_.screen_width == 0 || opening_.screen_height == 0) {
      opening_.screen_width = static_cast<std::uint64_t>(
          std::max(0.0f, io.DisplaySize.x * io.DisplayFramebufferScale.x));
      opening_.screen_height = static_cast<std::uint64_t>(
          std::max(0.0f, io.DisplaySize.y * io.DisplayFramebufferScale.y));
    }
    ui.time = ImGui::GetTime();
    for (const bool down : io.MouseDown) ui.pointer_held = ui.pointer_held || down;
    ui.text_focus = io.WantTextInput;
    if (ui.text_focus) ui.text_item = ImGui::GetActiveID();
    ui.window_fullscreen = frame.fullscreen;
    // A value being typed into a panel is a change not yet made: the field ends its typing this
    // frame (it lets go of the keyboard, which commits what was typed) and the close request is
    // answered in the next, when the quit prompt knows of the change. Quitting at once lost it
    // unasked. A dialog's fields are left as they are: the dialog waits under the prompt, and
    // they take the keyboard again when it is back.
    ui.close_requested = std::exchange(close_after_typing_, false) || frame.close_requested;
    if (ui.close_requested && ui.text_focus && !app_.busy() && !app_.module_modal()) {
      ImGui::ClearActiveID();
      close_after_typing_ = true;
      ui.close_requested = false;
      ui.text_focus = false;
      shell::request_repaint();
    }
    for (const auto& k : frame.keys)
      if (const auto key = key_from_sdl(k.key, k.num_lock))
        ui.keys.push_back(KeyPress{*key, k.ctrl, k.shift, k.alt});
    // An open menu takes Escape before any shortcut or tool does.
    toolbar::close_menu_on_escape(ui.keys);
    // The library grid reads the frame's presses itself, in their order.
    library_keys_ = ui.keys;
    raw_.interacting =
        rawsteps::interaction(ui.pointer_held, frame.keys.size(),
                              static_cast<std::size_t>(io.InputQueueCharacters.Size), false);
    ui.interacting = raw_.interacting;
    ui.input = frame.input;
    app_.library.files_hovered = drop_watch_.frame(frame.drag_events);
    app_.logic(ui);
    jobs::drop_files(app_, ui, frame.dropped);
    pointer_held_ = ui.pointer_held;
    send(frame, ui);
  }
  void ui(shell::Frame& frame) override {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    panels::LayoutInput in;
    in.width = vp->Size.x;
    in.height = vp->Size.y;
    in.any_document = app_.tab_count() > 0;
    // A tab closed since the logic pass leaves the library shown, as the layout draws it.
    if (!in.any_document) app_.library.shown = true;
    in.library_shown = app_.library.shown;
    in.side_hidden = app_.settings.side_hidden;
    // The options bar and the other panel widgets read the language from the toolkit's memory.
    ui::set_language(static_cast<std::uint8_t>(app_.lang()));
    panels::Contents contents;
    chrome_ = Ui{};
    chrome_.time = ImGui::GetTime();
    chrome_.window_fullscreen = frame.fullscreen;
    contents.title_bar = [this, &frame] { draw(frame); };
    contents.status_bar = [this] { toolbar::status_bar(app_, status_input()); };
    contents.palette = [this] { toolbar::left_strip(app_, chrome_); };
    // The bar belongs to a document on screen: without one, or over the library, the row
    // stays empty.
    if (app_.active && !app_.library.shown)
      contents.options_bar = [this, &frame] {
        toolbar::options_bar(app_, chrome_, frame.textures);
      };
    contents.tab_strip = [this] { tabbar::tab_bar(app_, chrome_); };
    contents.central = [this, &frame] { central(*frame.textures); };
    // The library shows its own side content; the editor's panel only with a document open.
    if (in.any_document && !in.library_shown)
      contents.side_panel = [this, &frame] { side_panel(*frame.textures); };
    else
      contents.side_panel = [this] { library_ui::side_panel(app_, chrome_); };
    in.grade_shown = gradeui::window_shown(app_);
    if (in.grade_shown)
      contents.grade_body = [this, &frame] {
        // Greyed out, as the side panel is, while a tool session or the filter dialog holds the
        // document: an edit made beside it would be lost when the session is cancelled.
        const app::OpenDocument* od = app_.active ? &*app_.active : nullptr;
        const bool session = od && (od->filter || od->transform || od->liquify || od->fill ||
                                    od->refine || od->perspective);
        gradeui::grade_window(app_, chrome_, app_.busy() || session, frame.textures);
      };
    // The side panel says when a layer row is being dragged, in the frames it is drawn.
    app_.layer_drag = false;
    if (fullscreen::shown(app_))
      fullscreen::panel([this, &frame] {
        fullscreen::central_view(app_, canvas_, ImGui::GetTime(),
                                 [this, &frame] { central(*frame.textures); });
      });
    else
      panels::ui_pass(in, contents, &grade_height_);
    // The export's file job answers with a toast; its dialog is a modal over everything else.
    export_ui::poll_file_job(app_, chrome_);
    // While the quit prompt asks about unsaved work, the modal dialogs wait under it, kept as
    // they are: the toolkit shows one modal at this level, and each dialog reopening itself
    // took the place of the prompt, so neither showed while the window took no input.
    if (!app_.dialogs.quit_prompt) {
      export_ui::export_dialog(app_, chrome_, exporting_, frame.textures);
      imagesize::dialog(app_, chrome_);
      mergeui::window(app_, chrome_);
      newlayer::dialog(app_, chrome_);
      profile_dialog::dialog(app_, chrome_);
      presets::save_dialog(app_, chrome_);
      develop_copy::dialog(app_, chrome_);
      library_ui::export_dialog(app_, chrome_);
      scanui::ask_dialog(app_, chrome_);
      rawui::convert_prompt(app_, chrome_);
      filterdlg::dialog_window(app_, chrome_, frame.textures, canvas_area_[0], canvas_area_[1]);
    }
    // The tool sessions' windows belong to the canvas: over the library, where their commands
    // are not available, their buttons and Escape did nothing. The session waits for the return.
    if (!app_.library.shown) {
      refine::window(app_, chrome_, canvas_area_[0], canvas_area_[1]);
      contentfill::panel_window(app_, chrome_, {canvas_area_[0].x, canvas_area_[0].y},
                                {canvas_area_[1].x, canvas_area_[1].y});
      featherui::dialog_window(app_, chrome_, canvas_area_[0], canvas_area_[1]);
      perspui::panel_window(app_, chrome_, {canvas_area_[0].x, canvas_area_[0].y},
                            {canvas_area_[1].x, canvas_area_[1].y});
    }
    if (!app_.dialogs.quit_prompt) settings_window::show(app_, chrome_, frame.textures);
    send(frame, chrome_);
    busy_panel();
    prompts(frame);
    if (!app_.dialogs.quit_prompt) recoverydlg::prompt(app_);
    toasts::toasts(app_.toasts);
    resize_edges(frame);
    repaint_for_pending_work();
    ui::keep_tooltips_off_panels();
    ui::apply_cursor();
    prof::mark("dialogs");
    prof::mark("rest");
  }
  std::string frame_stats() override {
    std::vector<std::shared_ptr<const raw::Decoded>> held;
    if (raw_.session) {
      for (const auto& e : raw_.session->decoded) held.push_back(e.image);
      for (const auto& e : raw_.session->preliminary) held.push_back(e.image);
    }
    return memory::document_stats(app_.open_documents(), memory::raw_light_bytes(held));
  }

  // The toolkit's per-context memory is keyed by the context's address, which the next window's
  // context may reuse: what this window kept there (textures of its renderer among them) must
  // not outlive it.
  ~StartApp() override { ui::memory() = ui::Memory{}; }

  bool intercepts_close() const override { return !app_.quit_allowed; }

  void on_exit() override {
    // Work nobody will see is told to stop at its next poll; the end of `main` waits for it.
    if (raw_.session) raw_.session->cancel_all();
    jobs::stop_open(opening_);
    app_.on_exit();
  }

  void save(store::Store& st) override { app_.save_settings(st); }

  // The display scale is known only now; a change rebakes the fonts for it.
  bool before_frame() override {
    if (!fonts_ || !fonts_->refresh(ImGui::GetIO(), ImGui::GetIO().DisplayFramebufferScale.x))
      return false;
    // Characters of names met since the last bake: say how many, and how many no face has.
    const auto& names = fonts_->name_glyphs();
    if (names.size() != names_logged_) {
      names_logged_ = names.size();
      const std::size_t missing =
          static_cast<std::size_t>(std::count_if(names.begin(), names.end(), [&](char32_t c) {
            return !fonts_->styles().body->FindGlyphNoFallback(static_cast<ImWchar>(c));
          }));
      logfile::log(fmt::format("fonts: {} characters of names baked, {} in no face", names_logged_,
                               missing));
    }
    return true;
  }

  StartApp(bool title_bar, Created created) : title_bar_(title_bar) {
    fonts_ = std::move(created.fonts);
    adopt(app_, created);
    handlers::register_all(app_.handlers);
    canvas_.lang = app_.lang();
    wire_opening();
    wire_export();
    wire_raw();
    app_.update_service = updates::Service::program();
    palette::register_handlers(app_.handlers);
    gradedit::wire(app_);
    app_.hooks.cancel_filter = [](App& a) { filterdlg::cancel(a); };
    // The options bar draws the gradient tool's swatch, its editor and a laid gradient's Apply.
    toolbar::BarLinks& bar = toolbar::bar_links();
    bar.gradient_editor = [](App& a, Ui&) { gradedit::editor(a); };
    bar.paint_gradient_swatch = [](ImDrawList* dl, std::array<float, 2> p0, std::array<float, 2> p1,
                                   const App& a) {
      gradedit::paint_swatch(dl, p0, p1, gradedit::tool_gradient(a));
    };
    bar.gradient_laid = [](const App& a) { return a.active && a.active->gradient.has_value(); };
    bar.gradient_apply_bar = [](App& a, Ui&) { gradedit::apply_bar(a); };
    pending_samples_ = created.command_line.samples;
    // The pointer on the canvas goes to one router, asked before any gesture or tool.
    tools::Hooks tool_hooks = tools::program_hooks([this](float z, canvas::Vec2 p) {
      std::optional<canvas::Size> size;
      if (app_.active)
        size = canvas::Size{app_.active->doc.content.width, app_.active->doc.content.height};
      canvas::zoom_about(canvas_.view, size, z, p);
    });
    tool_hooks.picture = [this](const App& a, std::uint64_t w, std::uint64_t h, bool wait) {
      return tool_picture(a, w, h, wait);
    };
    app_.hooks.end_gestures = [hooks = tool_hooks](App& a, Ui& ui) {
      tools::settle_gestures(a, ui, hooks);
    };
    canvas_routes(router_, app_, chrome_, std::move(tool_hooks));
    canvas_.steps.input = [this](const input::Event& e) { return router_.route(e).has_value(); };
    // The magnetic lasso reads the reduced composite the view already holds when it can.
    lasso::state(app_).source = [this](const App& a, std::uint64_t w, std::uint64_t h,
                                       bool full) -> std::optional<raster::RgbaRaster> {
      if (full || !a.active || !frame_view_.shown_reduced ||
          frame_view_.document_id != a.active->doc.id)
        return std::nullopt;
      tools::ViewComposites v;
      v.reduced = &*frame_view_.shown_reduced;
      const document::DocumentContent& c = a.active->doc.content;
      auto read = tools::sampling_source(lasso_sampling_, v, c.mode, c.space, w, h);
      if (!read) return std::nullopt;
      return std::move(read->image);
    };
    // The channel thumbnails read the reduced composite the view shows, without waiting for
    // the device: a read-back on its way answers "pending" and the list asks again.
    channels::state(app_).generation = [this](const App& a) -> std::uint64_t {
      if (!a.active || frame_view_.document_id != a.active->doc.id) return 0;
      return frame_view_.shown_reduced_key;
    };
    channels::state(app_).picture = [this](const App& a, std::uint64_t w, std::uint64_t h) {
      channels::PictureAnswer out;
      if (!a.active || !gpu::context() || !frame_view_.shown_reduced ||
          frame_view_.document_id != a.active->doc.id)
        return out;
      const gpu::composite::ViewImage& v = *frame_view_.shown_reduced;
      const document::DocumentContent& c = a.active->doc.content;
      if (!v.image ||
          !channels::composite_serves(v.image->width, v.image->height, c.width, c.height, w, h))
        return out;
      // The view draws its changes into the same texture: the image's serial says it changed.
      tools::keep_for(channel_readback_, v);
      tools::ReadbackAnswer r =
          tools::composite_readback(channel_readback_.cache, *v.image, v.k_image.get(), w, h);
      if (r.state == tools::ReadbackState::Pending) out.state = channels::PictureState::Pending;
      if (r.state == tools::ReadbackState::Ready && r.image) {
        out.state = channels::PictureState::Ready;
        out.picture = channels::Picture{std::move(r.image->image), std::move(r.image->k)};
      }
      return out;
    };
    // The guides and the rulers inside the canvas pass, in its order.
    canvas_.steps.overlay = [this](ImDrawList* dl, const canvas::Rect& c, canvas::Vec2 origin,
                                   float zoom) {
      draw_raw_part(dl, c, origin, zoom);
      canvas::draw_compare(app_, dl, textures_, canvas_.view, c, origin, canvas_.flags);
      perspui::draw(app_, persp_preview_, textures_, dl, {{origin.x, origin.y}, zoom});
      maskui::draw_overlay(app_, dl, textures_, origin.x, origin.y, zoom,
                           mask_planes_ ? &*mask_planes_ : nullptr);
      hazeview::draw(app_, raw_.session.get(), haze_veil_, textures_, dl, origin.x, origin.y, zoom);
      levelsui::draw_marks(app_, chrome_, levels_marks_, textures_, dl, origin.x, origin.y, zoom);
      featherui::draw_preview(app_, dl, textures_, feather_preview_, ImVec2(origin.x, origin.y),
                              zoom);
      std::optional<std::array<float, 2>> pointer;
      if (canvas_.pointer_image)
        pointer = std::array{canvas_.pointer_image->x, canvas_.pointer_image->y};
      bwui::draw_maps(app_, bw_maps_, textures_, dl, {c.x0, c.y0, c.x1, c.y1}, origin.x, origin.y,
                      zoom, pointer, static_cast<std::uint64_t>(ImGui::GetFrameCount()));
      std::optional<std::array<float, 2>> brush_at;
      if (pointer && !tools::state(app_).sizing)
        brush_at = std::array{origin.x + zoom * (*pointer)[0], origin.y + zoom * (*pointer)[1]};
      maskui::draw_handles(app_, dl, origin.x, origin.y, zoom, brush_at);
      // Space pans: no brush cursor over the fill's view meanwhile, as over refine edge's.
      contentfill::draw_view(app_, textures_, dl, {origin.x, origin.y}, zoom,
                             ImGui::IsKeyDown(ImGuiKey_Space) ? std::nullopt : pointer,
                             ImGui::GetIO().KeyAlt);
      gradeui::draw_windows(app_, dl, {origin.x, origin.y}, zoom, pointer);
      std::optional<canvas::Vec2> pointer_screen;
      if (pointer)
        pointer_screen =
            canvas::Vec2{origin.x + zoom * (*pointer)[0], origin.y + zoom * (*pointer)[1]};
      const bool focused = !ImGui::GetIO().AppFocusLost;
      const bool hand = canvas::hand_override(ImGui::IsKeyDown(ImGuiKey_Space), app_.text_focus);
      tools::draw_overlay(
          {dl, app_, chrome_, origin, zoom, pointer_screen, c, ImGui::GetTime(), focused, hand});
      tools::draw_transform(app_, dl, {{origin.x, origin.y}, zoom});
      if (!hand) canvas::draw_pen_paths(dl, app_, origin, zoom, canvas_.pointer_image);
      // The selection's ants lie over the pen paths and the tools' overlays: a selection made
      // from a path runs along the path's own line, which would hide them.
      const auto& in_place = tools::state(app_).selection_preview;
      canvas::draw_selection_ants(dl, app_, chrome_, origin, zoom, c, ImGui::GetTime(), focused,
                                  in_place ? &*in_place : nullptr);
      canvas::RefineCanvas refine_at{origin, zoom, std::nullopt, ImGui::GetIO().KeyAlt};
      if (app_.tool != Tool::Hand && !ImGui::IsKeyDown(ImGuiKey_Space))
        refine_at.pointer = canvas_.pointer_image;
      canvas::draw_refine_view(dl, app_, textures_, refine_at);
      canvas::draw_guides(dl, app_, c, origin, zoom);
      filterdlg::draw_view_area(app_, dl, {origin.x, origin.y}, zoom);
    };
    canvas_.steps.strips = [this](ImDrawList* dl, const canvas::Rect& panel, const canvas::Rect& c,
                                  canvas::Vec2 origin, float zoom) {
      rulers::paint(dl, app_, panel, c, origin, zoom);
      canvas::paint_pointer_overlays(dl, pointer_overlays(app_, canvas_, panel, c, zoom));
    };
    // A closed document's layer textures and the idle staging memory go with it; the next
    // composite uploads what it needs again.
    app_.hooks.release_caches = [](App&) {
      gpu::release_caches();
      document::release_composite_uploads();
      if (const gpu::ContextRef ctx = gpu::global_slot().peek(); ctx && ctx->device)
        ctx->device->trim_staging();
    };
    wire_idle_trim();
    app_.hooks.trim_caches = [](App&) { gpu::trim_caches(); };
    app_.handlers.history_moved.emplace_back([this](App&) { side_.renaming.reset(); });
    // The zoom commands act on the canvas view as the last canvas pass left it.
    app_.hooks.zoom = [this](App& a, Command c) {
      canvas::CanvasView& v = canvas_.view;
      v.zoom = a.zoom;
      v.pan = {a.pan[0], a.pan[1]};
      std::optional<canvas::Size> size;
      if (a.active) size = canvas::Size{a.active->doc.content.width, a.active->doc.content.height};
      if (c == Command::ZoomIn)
        canvas::zoom_in(v, size);
      else if (c == Command::ZoomOut)
        canvas::zoom_out(v, size);
      else
        canvas::zoom_100(v, size);
      a.zoom = v.zoom;
      a.pan = {v.pan.x, v.pan.y};
    };
  }

  // The application record; the remaining panels are wired in by their own modules.
  App app_;
  bool pointer_held_ = false;
  // A close request that came while a value was being typed, answered in the next frame.
  bool close_after_typing_ = false;
  // Where the pointer was over the photo when the view was last composed.
  std::optional<canvas::Vec2> pointer_seen_;
  memory::SettleTrim settle_trim_;
  memory::GrowthTrim growth_trim_;
  std::uint64_t trim_seen_id_ = 1;  // next_document_id when the last arrival was seen
  std::uint64_t compile_batches_seen_ = 0;

 private:
  // The camera's picture of a RAW being opened, as the canvas's "opening-preview" texture while
  // the open runs; uploaded once when it arrives, removed when the open has ended.
  void opening_picture(ui::TextureStore& textures) {
    const openjob::PreviewImage* picture = jobs::camera_picture(opening_);
    if (!picture) {
      if (canvas_.opening_preview) textures.remove(OPENING_PREVIEW);
      canvas_.opening_preview.reset();
      return;
    }
    // Uploaded once per picture: the camera's, then the one developed at the screen's size.
    if (canvas_.opening_preview && opening_generation_ == opening_.camera->generation) return;
    opening_generation_ = opening_.camera->generation;
    const ui::TextureId id =
        textures.put(OPENING_PREVIEW, picture->width, picture->height, picture->rgba.data(),
                     {ui::Filter::Linear, ui::Wrap::Clamp});
    canvas_.opening_preview = canvas::SlotTexture{id, picture->width, picture->height};
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                              opening_.camera->started)
                        .count();
    hooks::log(fmt::format("RAW {}: {} on screen {:.0f} ms after the open started",
                           openjob::file_name_of(opening_.camera->path),
                           opening_.camera->developed ? "developed picture" : "camera picture",
                           ms));
  }

  void central(ui::TextureStore& textures) {
    // The size a camera RAW opened next develops its first picture at.
    const float ppp = ImGui::GetIO().DisplayFramebufferScale.x;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    opening_.screen_width = static_cast<std::uint64_t>(std::max(0.0f, avail.x * ppp));
    opening_.screen_height = static_cast<std::uint64_t>(std::max(0.0f, avail.y * ppp));
    opening_picture(textures);
    // The library, shown or standing in while nothing is open; a photo on its way shows its
    // camera picture instead, whatever the library's flag says until the open ends.
    if (!canvas_.opening_preview && (app_.library.shown || !app_.active)) {
      library_ui::grid(app_, chrome_, textures, std::exchange(library_keys_, {}));
      // An open refused or closed leaves its tiles in the pool with the library in view too.
      settle_heap(false);
      return;
    }
    // The full-screen view sets its own fitted view each frame and keeps the document's.
    const bool full = canvas_.view_only;
    canvas_area_[0] = ImGui::GetCursorScreenPos();
    canvas_area_[1] = ImVec2(canvas_area_[0].x + ImGui::GetContentRegionAvail().x,
                             canvas_area_[0].y + ImGui::GetContentRegionAvail().y);
    canvas_.view.pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x;
    canvas_.rulers = !full && app_.settings.rulers;
    if (!full) {
      canvas_.view.zoom = app_.zoom;
      canvas_.view.pan = {app_.pan[0], app_.pan[1]};
    }
    if (app_.fit_requested && !full) {
      canvas_.view.fit_requested = true;
      app_.fit_requested = false;
    }
    std::optional<canvas::Source> src;
    view::FrameReport composed;
    bool view_changed = false;  // the composition below took a change up this frame
    if (app_.active) {
      document::Document& d = app_.active->doc;
      view_changed = d.view_dirty;
      src.emplace();
      src->size = {d.content.width, d.content.height};
      src->document_id = d.id;
      // On a device the view is composed a budget of tiles per frame; the whole composite on
      // the CPU is left for machines without one, or after the device failed.
      if (gpu::context()) {
        composed = compose_view(d);
        view::forget_closed(frame_view_, app_);
        prof::note("tiles", composed.tiles);
      }
      // After a failure the last image the device finished stays; the CPU composite is for
      // machines without a device (or a failure before anything was shown).
      if (gpu::context() && (!frame_view_.failed || frame_view_.shown_reduced)) {
        view::fill_source(frame_view_, canvas_.visible, *src);
        reduced_shown_ = src->gpu_base && !src->gpu_full;
        view_image_ = {};
      } else {
        view_image_.refresh(d);
        if (view_image_.composite) src->composite = &*view_image_.composite;
        src->key = view_image_.generation;
        reduced_shown_ = false;
      }
      const canvas::ChannelView cv = channel_view(*app_.active);
      show_plane(*src, d, cv);
      src->channel = canvas::viewed_colour_channel(cv, d.content.mode);
      // The composite made without a device has no K lane: K falls back to the composite there.
      if (src->channel == 3 && !src->gpu_base) src->channel.reset();
    } else {
      frame_view_ = {};
    }
    settle_heap(composed.pending);
    textures_ = &textures;
    prof::mark("view");
    // The composites hold the working space's numbers: the screen converts them to sRGB. While
    // an editor asks for it (Alt held on an exposure-type slider) the picture gives way to the
    // clipping view.
    canvas_.flags = view::screen_flags(app_.active ? &*app_.active : nullptr, side_.clip_view);
    // A live part stays over the view from the frame whose composition took the change up (it
    // clears the document's flag): until then the canvas still shows the picture from before.
    raw_.view_pending = raw_.view_pending || view_changed || composed.pending;
    canvas_.steps.after_input = [&] { compose_input_change(src, composed); };
    canvas::show(canvas_, src ? &*src : nullptr, textures, app_.tool == Tool::Hand);
    canvas_.steps.after_input = nullptr;
    if (src && src->gpu_base) frame_view_.drawn_key = src->gpu_base->key;
    if (src && src->gpu_full) frame_view_.full_drawn_key = src->gpu_full->key;
    if (!full) canvas::switches_area(app_, chrome_, canvas_.view.canvas_rect);
    raw_.view_pending = composed.pending || canvas_.base.waiting() || canvas_.parts.waiting();
    if (app_.active) app_.active->view_pending = raw_.view_pending;
    if (canvas_.pointer_image && (bwui::state(app_).pick_zones || bwui::state(app_).pick_mix)) {
      const bwui::PointerReport seen =
          bwui::canvas_pointer(app_, std::array{canvas_.pointer_image->x, canvas_.pointer_image->y},
                               nullptr, static_cast<std::uint64_t>(ImGui::GetFrameCount()));
      // The look is the photo modes' only while they hold the pointer: the hand (chosen, or
      // Space held) pans past them with its own cursor.
      const ImGuiIO& io = ImGui::GetIO();
      const bool hand = app_.tool == Tool::Hand ||
                        canvas::hand_override(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space)),
                                              io.WantTextInput);
      if (!hand && bw_photo_on(app_)) {
        if (seen.look == bwui::PointerLook::Vertical) ui::set_cursor(ui::Cursor::ResizeNS);
        if (seen.look == bwui::PointerLook::NotAllowed) ui::set_cursor(ui::Cursor::NotAllowed);
      }
    }
    prof::mark("canvas");
    if (app_.active) canvas::write_view_record(app_.active->doc.view, canvas_.visible);
    if (full) return;
    app_.zoom = canvas_.view.zoom;
    app_.pan = {canvas_.view.pan.x, canvas_.view.pan.y};
  }

  // One composition of the active document's view on the device: a repaint asked for while it
  // has more to do, and a failure told.
  view::FrameReport compose_view(document::Document& d) {
    frame_view_.edit_near = canvas_.pointer_image && canvas_.pointer_image != pointer_seen_;
    pointer_seen_ = canvas_.pointer_image;
    const view::ReducedFacts facts = view::reduced_facts(app_, *app_.active);
    live_preview_ = view::live_preview(facts, app_.active->session_preview);
    view::FrameReport r = view::compose(frame_view_, d, canvas_.visible, pointer_held_, facts);
    if (r.pending && !r.waiting_for_kernels)
      shell::request_repaint_after(std::chrono::milliseconds(r.repaint_ms));
    if (r.failure) {
      Ui ui;
      ui.time = ImGui::GetTime();
      view::show_failure(app_, ui, *r.failure);
    }
    return r;
  }

  // The plane a mask or alpha view shows. The reduced copy's is made anew by each composition of
  // the view, so it is taken again after one.
  static void show_plane(canvas::Source& src, const document::Document& d,
                         const canvas::ChannelView& cv) {
    const canvas::ShownPlane plane = canvas::shown_plane(
        d.content, d.reduced, cv,
        [](std::uint64_t w, std::uint64_t h) { return !gpu::context() || gpu::fits(w, h); });
    src.mask = plane.plane;
    src.mask_scale = plane.scale;
  }

  // The view was composed before the canvas pass; on a CPU device, when the pass's input (a
  // stroke's dabs, a click's edit) changed the document, it is composed again before the image
  // is drawn, so that the change shows in this frame rather than the next. A document of
  // another size by now waits for the next frame, whose pass is laid out for it.
  void compose_input_change(std::optional<canvas::Source>& src, view::FrameReport& composed) {
    if (!app_.active || !src) return;
    document::Document& d = app_.active->doc;
    if (!d.view_dirty || d.id != src->document_id || src->size.width != d.content.width ||
        src->size.height != d.content.height)
      return;
    const auto ctx = gpu::context();
    if (!ctx || !(*ctx)->native) return;
    composed = compose_view(d);
    show_plane(*src, d, channel_view(*app_.active));
    if (frame_view_.failed && !frame_view_.shown_reduced) return;
    src->gpu_base.reset();
    src->gpu_full.reset();
    src->gpu_pending.clear();
    view::fill_source(frame_view_, canvas_.visible, *src);
    reduced_shown_ = src->gpu_base && !src->gpu_full;
  }

  // The raw layer's part on screen, developed at the view's scale, over the reduced view until
  // the full size is in. Its 8-bit texture is made once per part.
  void draw_raw_part(ImDrawList* dl, const canvas::Rect& c, canvas::Vec2 origin, float zoom) {
    if (!app_.active || !rawsteps::part_over_view(*app_.active)) return;
    const session::LastPart* p = rawsteps::shown_part(app_, raw_);
    if (!p || !textures_) return;
    const session::ScreenPart& part = p->part;
    const std::uint8_t clip = canvas_.flags.adjust;
    // Drawn nearest at every zoom, the part was blocky at 150 % and the full size that replaced
    // it smooth.
    const ui::Filter filter =
        rawsteps::part_filter(part.scale, zoom * canvas_.view.pixels_per_point);
    if (!part_texture_ || part_generation_ != p->generation || part_clip_ != clip ||
        part_filter_ != filter) {
      std::shared_ptr<const raster::ByteImage> bytes;
      // While a slider is held with Alt the picture beneath gives way to the clipping view, and
      // so does the part over it: of the very settings being dragged.
      if (auto clipped = canvas::clip_bytes(part.pixels, clip))
        bytes = std::make_shared<const raster::ByteImage>(std::move(*clipped));
      else  // made by the thread that developed the part; here only when it made none
        bytes = part.display ? part.display : session::screen_bytes(part.pixels, part.space);
      if (!bytes) return;
      part_texture_ = textures_->put("raw-part", bytes->width, bytes->height, bytes->bytes.data(),
                                     ui::TextureOptions{filter, ui::Wrap::Clamp});
      part_generation_ = p->generation;
      part_clip_ = clip;
      part_filter_ = filter;
    }
    const float s = part.scale > 0.0f ? part.scale : 1.0f;
    // During a Move drag the part goes along with its layer, as the reduced copy beneath does.
    const std::array<std::int64_t, 2> shift = tools::pending_shift(*app_.active, p->layer);
    const auto at = [&](std::uint64_t x, std::uint64_t y) {
      return canvas::image_to_screen(origin, zoom,
                                     {static_cast<float>(x) / s + static_cast<float>(shift[0]),
                                      static_cast<float>(y) / s + static_cast<float>(shift[1])});
    };
    const canvas::Vec2 a = at(part.region.x0, part.region.y0);
    const canvas::Vec2 b = at(part.region.x1, part.region.y1);
    // What a drag takes beyond the image's edge is lost, as it is in the layer beneath.
    const document::DocumentContent& doc = app_.active->doc.content;
    const canvas::Vec2 i0 = canvas::image_to_screen(origin, zoom, {0.0f, 0.0f});
    const canvas::Vec2 i1 = canvas::image_to_screen(
        origin, zoom, {static_cast<float>(doc.width), static_cast<float>(doc.height)});
    dl->PushClipRect(ImVec2(std::max(c.x0, i0.x), std::max(c.y0, i0.y)),
                     ImVec2(std::min(c.x1, i1.x), std::min(c.y1, i1.y)), true);
    dl->AddImage(*part_texture_, ImVec2(a.x, a.y), ImVec2(b.x, b.y));
    dl->PopClipRect();
  }

  // Once a new document's view has settled, the heap's freed memory (decode buffers, the open's
  // temporary rasters) goes back to the system from a thread of its own, and so do the idle
  // staging blocks the view's uploads left (tens of megabytes; later edits upload a few tiles).
  void settle_heap(bool view_pending) {
    if (app_.next_document_id != trim_seen_id_) {
      trim_seen_id_ = app_.next_document_id;
      settle_trim_.arm();
    }
    // A batch of kernel compiles leaves its freed working memory (tens of megabytes) in its
    // thread's heap; it may end after the document settled.
    if (const std::uint64_t batches = gpu::compile_batches_finished();
        batches != compile_batches_seen_) {
      compile_batches_seen_ = batches;
      settle_trim_.arm();
    }
    const bool busy = view_pending || app_.operation.has_value() || !app_.open_requests.empty();
    if (settle_trim_.frame(busy)) {
      if (const gpu::ContextRef ctx = gpu::global_slot().peek(); ctx && ctx->device) {
        ctx->device->trim_staging();
        // A CPU device's kept layer textures are host memory the size of the layers (8 bytes a
        // pixel), and uploading them again is a copy at memory speed: the next composite pays
        // that rather than every open photo holding a second full-size copy.
        if (ctx->device->info().device_type == gpu::hal::DeviceType::Cpu)
          document::release_composite_uploads();
      }
      spawn_named("trim", [] {
        auto rss = [] { return memory::read_kb_field("/proc/self/status", "VmRSS:").value_or(0); };
        const std::uint64_t before = rss();
        memory::trim_heap();
        logfile::log(fmt::format("memory: heap trimmed, resident {} MB, was {} MB", rss() / 1024,
                                 before / 1024));
      });
    } else if (settle_trim_.armed) {
      // An idle window draws no frames: keep counting the quiet ones.
      shell::request_repaint_after(std::chrono::milliseconds(100));
    }
    // A large operation grew the tile pool past its budget for the work in flight; once the
    // window is quiet that work has finished, and the growth goes back to the system.
    const raster::TilePoolStats pool = raster::tile_pool_stats();
    if (growth_trim_.frame(busy, pool.held_bytes > pool.budget))
      memory::shrink_pool(spawn_named);
    else if (growth_trim_.settle.armed)
      shell::request_repaint_after(std::chrono::milliseconds(100));
  }

  // What the logic pass's idle step reads of the view and drops once the window rests.
  void wire_idle_trim() {
    app_.hooks.view_busy = [this](const App&) {
      return raw_.view_pending || view::full_wanted(canvas_.visible, frame_view_.reduced_scale);
    };
    app_.hooks.trim_view_caches = [this](App&) { view::trim_idle(frame_view_, canvas_.visible); };
    // The colour pickers read what the view has finished instead of compositing it again.
    app_.hooks.view_region = [this](const App& a, const raster::Rect& r) {
      return a.active ? view::read_finished(frame_view_, a.active->doc, r) : std::nullopt;
    };
    app_.hooks.trim_gpu_caches = [] {
      gpu::develop::trim_caches();
      const gpu::ContextRef ctx = gpu::global_slot().peek();
      if (!ctx) return;
      std::vector<gpu::Texture> spare;  // destroyed once the pool's lock is released
      {
        const std::lock_guard lk(ctx->pool_mutex);
        spare.swap(ctx->pool);
      }
      if (ctx->device) ctx->device->trim_staging();
    };
    app_.hooks.release_gpu_caches = [this] {
      app_.hooks.trim_gpu_caches();
      document::release_composite_uploads();
    };
  }

  // The first frame is on the screen: now the slow start-up work may run. Kernels compile on
  // their own thread and the sample is built here, so that the window never stays black while
  // they take their time on a busy machine.
  void after_first_frame() {
    gpu::start_prewarm_thread();
    for (std::uint32_t i = 0; i < pending_samples_; ++i) jobs::open_sample(app_);
    pending_samples_ = 0;
  }

  // The command palette, then the questions asked before unsaved work is dropped (quitting,
  // closing a tab); a command run from the palette may ask the window for anything the logic
  // pass can.
  void prompts(shell::Frame& frame) {
    Ui ui;
    ui.time = ImGui::GetTime();
    ui.window_fullscreen = frame.fullscreen;
    // The action search waits under the quit prompt too, as the dialogs do.
    if (!app_.dialogs.quit_prompt) palette::frame(app_, ui);
    confirmation_prompts(app_, ui);
    send(frame, ui);
  }

  // The window requests a pass left in `ui`.
  static void send(shell::Frame& frame, Ui& ui) {
    if (ui.title) frame.set_title(std::move(*ui.title));
    if (ui.close) frame.close();
    if (ui.fullscreen) frame.set_fullscreen(*ui.fullscreen);
    if (ui.repaint_ms)
      shell::request_repaint_after(
          std::chrono::microseconds(static_cast<std::int64_t>(*ui.repaint_ms * 1000.0)));
  }

  void draw(shell::Frame& frame) { toolbar::title_bar(app_, chrome_, frame); }

  // The right-hand panel: histogram, develop card, adjustments and the layers block.
  void side_panel(ui::TextureStore& textures) {
    const document::Document* doc = app_.active ? &app_.active->doc : nullptr;
    if (const auto ms = histogram_.frame(doc, histogram_source(doc), live_histogram_source(doc),
                                         pointer_held_, side_.histogram))
      chrome_.repaint_after(*ms);
    // The curves panel marks the input under the canvas pointer.
    levelsui::state(app_).canvas_pointer.reset();
    if (canvas_.pointer_image)
      levelsui::state(app_).canvas_pointer =
          std::array{canvas_.pointer_image->x, canvas_.pointer_image->y};
    panels::SideContext c{app_, side_, chrome_, textures, raw_sources_};
    panels::side_panel(c);
  }

  // The view's composite of the active document read back at about w x h for the tools that
  // sample it: the full-resolution one while it holds the whole image, else the reduced one
  // while no newer one is being composited. Pending while the read is on its thread, unless
  // `wait`.
  tools::PictureAnswer tool_picture(const App& a, std::uint64_t w, std::uint64_t h, bool wait) {
    if (!a.active || !gpu::context() || !frame_view_.has_document ||
        frame_view_.document_id != a.active->doc.id)
      return {};
    const auto ctx = *gpu::context();
    tools::ViewComposites v;
    gpu::composite::ViewImage full;
    if (const auto& cur = frame_view_.full_state.current;
        cur && cur->image && !frame_view_.full_plan) {
      full = {cur->image,     cur->display ? cur->display : cur->image,
              cur->k_image,   ctx,
              cur->region.x0, cur->region.y0,
              cur->width,     cur->height};
      full.serial = cur->finished;
      v.full = &full;
    }
    if (frame_view_.shown_reduced) v.reduced = &*frame_view_.shown_reduced;
    v.reduced_stale = frame_view_.reduced_plan.has_value() ||
                      frame_view_.pending_view.has_value() || a.active->doc.view_dirty;
    const document::DocumentContent& c = a.active->doc.content;
    tools::ReadbackAnswer read =
        tools::sampling_answer(sampling_, v, c.mode, c.space, w, h, wait, a.hooks.spawn);
    if (!read.image) return {std::nullopt, read.state == tools::ReadbackState::Pending};
    return {std::move(read.image->image), false};
  }

  // The view's finished composite of the document, which the histogram counts on the device;
  // none without a device or before the view has one.
  std::optional<panels::HistogramSource> histogram_source(const document::Document* doc) const {
    if (!doc || !gpu::context() || !frame_view_.has_document ||
        frame_view_.document_id != doc->id || !frame_view_.shown_reduced)
      return std::nullopt;
    const gpu::composite::ViewImage& v = *frame_view_.shown_reduced;
    panels::HistogramSource s{
        v.display ? v.display : v.image, frame_view_.shown_reduced_key,
        [this](std::uint64_t since) { return view::shown_changed_since(frame_view_, since); }};
    if (!s.texture) return std::nullopt;
    return s;
  }

  // A document that is one plain raw layer shows its develop results over the view without
  // composing the view again: a live develop over the whole photo at a small zoom, the part on
  // screen when zoomed in. The histogram counts that picture while it shows.
  std::optional<panels::LiveHistogramSource> live_histogram_source(
      const document::Document* doc) const {
    if (!doc || !raw_.session || !app_.active || &app_.active->doc != doc) return std::nullopt;
    const session::LastPart* p = rawsteps::shown_part(app_, raw_);
    if (!p || !p->part.display) return std::nullopt;
    // A document of another mode counts the pixels as they are, as its composite's display.
    const auto to = doc->content.mode == document::MODE_RGB
                        ? static_cast<color::WorkingSpace>(doc->content.space)
                        : p->part.space;
    return panels::LiveHistogramSource{p->part.pixels, p->generation, p->part.space, to};
  }

  // Without the desktop's decorations the window has no borders to resize it by: invisible zones
  // along its edges hand a primary press to the window system's interactive resize (the shell's
  // hit test, which acts on the primary button only). Only the cursor shows them.
  void resize_edges(shell::Frame& frame) {
    if (!title_bar_ || frame.maximized || frame.fullscreen) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const auto zones =
        shell::resize_zones(vp->Pos.x, vp->Pos.y, vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
    // Ahead of the title bar's drag region, which would otherwise take the top edge.
    frame.hit_regions.insert(frame.hit_regions.begin(), zones.begin(), zones.end());
    const ImVec2 p = ImGui::GetIO().MousePos;
    switch (shell::hit_at({zones.begin(), zones.end()}, p.x, p.y)) {
      case shell::Hit::ResizeTopLeft:
      case shell::Hit::ResizeBottomRight:
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNWSE);
        break;
      case shell::Hit::ResizeTopRight:
      case shell::Hit::ResizeBottomLeft:
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNESW);
        break;
      case shell::Hit::ResizeTop:
      case shell::Hit::ResizeBottom:
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        break;
      case shell::Hit::ResizeLeft:
      case shell::Hit::ResizeRight:
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        break;
      default:
        break;
    }
  }

  // The status bar's view of this frame: the zoom's display scale and the running open.
  toolbar::StatusInput status_input() {
    toolbar::StatusInput in;
    in.pixels_per_point = ImGui::GetIO().DisplayFramebufferScale.x;
    // The note on the reduced preview: while a live preview shows on the reduced copy alone, with
    // no full-resolution part of this document over it.
    if (app_.active && frame_view_.has_document && frame_view_.document_id == app_.active->doc.id)
      in.preview = reduced_shown_ && live_preview_;
    if (const auto& r = app_.available_release)
      in.release = toolbar::Release{r->version, r->download, r->notes.en, r->notes.es};
    // The file slot first: a save or an export with its caption and spinner, a merge with its
    // progress and Stop as well.
    if (app_.file_job) {
      toolbar::Activity file{app_.file_job->label, app_.file_job->job, {}};
      if (std::holds_alternative<filejob::Merge>(app_.file_job->kind))
        file.stop = [job = app_.file_job->job] {
          if (job) job->request_cancel();
        };
      in.jobs.push_back(std::move(file));
    }
    if (opening_.slot)
      in.jobs.push_back(
          {opening_.slot->label, opening_.slot->job, [this] { jobs::stop_open(opening_); }});
    // Raw develop work in the background: the spinner alone, turning while it runs.
    if (raw_.session && raw_.session->busy_for_conversion()) {
      in.jobs.push_back({std::string(), nullptr, {}});
      shell::request_repaint_after(std::chrono::milliseconds(60));
    }
    return in;
  }

  // Files open on "load" workers polled in the jobs phase; the open dialog is the desktop's.
  void wire_opening() {
    opening_.repaint = [] { shell::request_repaint(); };
    opening_.worker = openfile::load_worker();
    opening_.is_recovery_file = [](const fs::path& p) { return recovery::is_recovery_file(p); };
    library_ui::wire_catalog(app_, opening_);
    library_ui::wire_side(app_);
    app_.hooks.poll_jobs = [this](App& app, Ui& ui) {
      jobs::poll(app, ui, opening_);
      save::poll(app, ui, saving_);
    };
    saving_.repaint = [] { shell::request_repaint(); };
    mergeui::state(app_).services.repaint = [] { shell::request_repaint(); };
    saving_.held = [this](const document::DocumentContent& c) { return held_decodes(c); };
    saving_.dialog = [](const save::SaveDialog& d) {
      static constexpr std::string_view PSD[] = {"psd"};
      return filedialog::pick_save({d.title, d.filter_name, PSD, d.proposed, d.folder});
    };
    app_.hooks.save = [this](App& app, Ui& ui, bool save_as) {
      return save::start(app, ui, saving_, save_as);
    };
    app_.hooks.open_file_dialog = [](const App& app, std::string_view title_key) {
      return filedialog::pick_files({app.tr(title_key), app.tr("open"), openjob::OPEN_EXTENSIONS});
    };
    app_.hooks.pick_file = [](const filedialog::Request& r) -> std::optional<fs::path> {
      auto paths = filedialog::pick_files(r);
      if (paths.empty()) return std::nullopt;
      return std::move(paths.front());
    };
    app_.hooks.pick_save = [](const filedialog::SaveRequest& r) {
      return filedialog::pick_save(r);
    };
    app_.hooks.pick_folder = [](const App& app, std::string_view title_key) {
      return filedialog::pick_folder(app.tr(title_key));
    };
    app_.hooks.add_library_folders = library_ui::add_folder;
  }

  // Raw layers develop through the session in the frame's raw phase; opened raw files hand their
  // documents and decode over to it.
  void wire_raw() {
    session::install_develop_key();
    app_.hooks.raw = [this](App& app, Ui& ui) {
      rawsteps::step(app, ui, raw_, std::chrono::steady_clock::now());
    };
    raw_sources_ = rawsteps::sources(raw_);
    rawui::state(app_).session = raw_.session.get();
    raw_sources_.wb_is_auto = [this](const document::RawSource& s, const develop::Develop& d) {
      return rawui::wb_is_auto(app_, s, d);
    };
    app_.hooks.raw_decoded = [this](const document::RawSource& s) {
      return raw_.session ? raw_.session->decoded_for(s) : nullptr;
    };
    app_.hooks.raw_full_decoded =
        [this](const document::RawSource& s) -> std::shared_ptr<const raw::Decoded> {
      return raw_.session ? raw_.session->develop_cache_lookup(s, 1.0f).image : nullptr;
    };
    app_.hooks.raw_cache_lookup = [this](const document::RawSource& s, float scale) {
      app::Hooks::RawCached out;
      if (!raw_.session) return out;
      const session::CacheLookup hit = raw_.session->develop_cache_lookup(s, scale);
      out.decoded = hit.image;
      if (hit.reduced) {
        out.rgb = std::shared_ptr<const std::vector<raw::Rgb>>(hit.reduced, &hit.reduced->rgb);
        out.width = hit.reduced->width;
        out.height = hit.reduced->height;
      }
      return out;
    };
    app_.hooks.request_raw_decode = [this](const document::RawSource& s) {
      if (raw_.session) raw_.session->request_decode(s, [] { shell::request_repaint(); });
    };
    app_.hooks.raw_outstanding = [this](std::span<const document::Layer> layers, std::size_t i,
                                        std::uint64_t key) {
      return raw_.session && raw_.session->can_develop(layers, i, key);
    };
    mask_planes_.emplace(
        maskui::Planes::program([session = raw_.session.get()](const document::RawSource& src) {
          return session ? session->decoded_for(src) : nullptr;
        }));
    opening_.raw_opened = [this](App& app, Ui& ui, openjob::Raw& r,
                                 const jobs::Opening::AddTab& tab) {
      return rawsteps::opened(app, ui, raw_, r, tab);
    };
  }

  // The decodes the session holds for a document's raw layers, for a worker's full-size develop.
  // Only complete decodes: a half-size stand-in would develop at its own size.
  std::vector<gpu::develop::HeldDecode> held_decodes(const document::DocumentContent& c) const {
    std::vector<gpu::develop::HeldDecode> out;
    if (!raw_.session) return out;
    for (const document::Layer& l : c.layers) {
      if (!l.raw || !l.raw->decode) continue;
      if (auto d = raw_.session->develop_cache_lookup(*l.raw, 1.0f).image)
        out.push_back({l.raw->decode, d, gpu::develop::shot_from(d->shot), d->dust_repair});
    }
    return out;
  }

  // The export dialog's workers wake the window when they answer; the command opens it.
  void wire_export() {
    exporting_.services.repaint = [] { shell::request_repaint(); };
    exporting_.services.held = [this](const document::DocumentContent& c) {
      return held_decodes(c);
    };
    app_.hooks.start_export = [this](App& app, Ui& ui) {
      export_ui::start_export(app, ui, exporting_);
    };
    app_.hooks.export_negative = [this](App& app, Ui& ui) {
      export_ui::export_negative(app, ui, exporting_);
    };
  }

  // Work that ends without input of its own wakes the window: a library job finishing (the toasts
  // ask for their own). The view is composed within the frame, so no GPU submission stays
  // outstanding.
  void repaint_for_pending_work() {
    panels::Pending p;
    p.library_job = app_.library.worker_running;
    if (const auto d = panels::repaint_delay(p)) shell::request_repaint_after(*d);
  }

  // The modal layer of a running operation, with its cancel.
  void busy_panel() {
    const auto view = bgop::busy_view_on(app_, ImGui::GetTime());
    if (!view) return;
    const auto repaint = [](int ms) {
      shell::request_repaint_after(std::chrono::milliseconds(ms));
    };
    if (bgop::busy_panel(*view, {app_.tr("op.working"), app_.tr("cancel")}, repaint))
      bgop::cancel_on(app_);
  }

  bool title_bar_;
  std::uint64_t frames_ = 0;
  std::uint32_t pending_samples_ = 0;  // "--sample" given: opened once the first frame shows
  Ui chrome_;  // requests of the commands run from the title, menu, status bars and side panel
  panels::SideState side_;
  panels::HistogramProducer histogram_;
  rawsteps::RawFrame raw_ = rawsteps::make_frame();
  std::array<ImVec2, 2> canvas_area_{};        // the central panel's content, for floating dialogs
  ui::TextureStore* textures_ = nullptr;       // the frame's texture store, for the raw part
  featherui::PreviewTexture feather_preview_;  // what the canvas shows of the feather preview
  std::optional<ui::TextureId> part_texture_;
  hazeview::Cache haze_veil_;
  levelsui::MarksCache levels_marks_;
  perspui::Cache persp_preview_;
  bwui::MapsCache bw_maps_;
  std::uint64_t part_generation_ = 0;
  std::uint8_t part_clip_ = gpu::screen::CLIP_NONE;  // the clipping view the part texture shows
  ui::Filter part_filter_ = ui::Filter::Nearest;
  rawui::Sources raw_sources_;                 // the develop session's lookups
  std::optional<maskui::Planes> mask_planes_;  // the masks' GPU coverage for the overlay
  jobs::Opening opening_;
  std::uint64_t opening_generation_ = 0;  // the camera slot's picture uploaded last
  export_ui::Exporting exporting_;
  save::Saving saving_;
  std::unique_ptr<theme::FontBook> fonts_;
  std::size_t names_logged_ = 0;  // characters of names the last "fonts:" line counted
  float grade_height_ = panels::GRADE_DEFAULT_H;
  canvas::State canvas_;
  input::Router router_;  // the canvas's pointer input, see canvas_routes
  library_ui::DropWatch drop_watch_;
  std::vector<app::KeyPress> library_keys_;
  canvas::ViewImage view_image_;  // the CPU composite, without a device only
  view::FrameView frame_view_;
  // The canvas's picture of the active document is the reduced copy's alone, with no
  // full-resolution part (set where the frame's source is filled).
  bool reduced_shown_ = false;
  bool live_preview_ = false;       // a tool or dialog shows its live preview (set with the facts)
  tools::SamplingCaches sampling_;  // the tools' read-backs of the view's composites
  tools::SamplingCaches lasso_sampling_;          // the magnetic lasso's read-backs
  tools::SamplingCaches::Kept channel_readback_;  // the channel thumbnails' read-backs
};

}  // namespace

std::unique_ptr<shell::Application> make_application(shell::CreationContext& cc, bool own_title_bar,
                                                     std::vector<std::string> args) {
  CreateInput in = process_input(cc.store, 0, nullptr);
  in.args = std::move(args);
  in.start_gpu_prewarm = {};  // started after the first frame
  // Pixels per point of the window as created, so that the first frame needs no rebake.
  if (SDL_Window* w = SDL_GL_GetCurrentWindow()) {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GL_GetDrawableSize(w, &dw, &dh);
    if (ww > 0 && dw > 0) in.scale = static_cast<float>(dw) / static_cast<float>(ww);
  }
  return std::make_unique<StartApp>(own_title_bar, create(in));
}

const App* record_of(const shell::Application& application) {
  const auto* content = dynamic_cast<const StartApp*>(&application);
  return content ? &content->app_ : nullptr;
}

}  // namespace window
