/*
 * Runs the content-aware fill session: its panel, its live preview, its canvas overlay and the
 * final fill. open starts a session on the active document, and poll then rebuilds the sampling
 * area and has a worker compute a preview whenever the strokes or the source setting change.
 * draw_view and panel_window show what poll left in State, while apply ends the session and starts
 * the full-size fill as a background operation. The session itself lives in the document as its
 * fill member; State holds what is shown for it and is tied to one document by doc_id. The
 * strokes' counter connects the two: code that changes the strokes must raise it, or poll sees
 * nothing new.
 */
#include "dialogs/contentfill.hpp"

#include <imgui.h>

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include "app/bgop.hpp"
#include "brush/mod.hpp"
#include "color.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/mod.hpp"
#include "hooks.hpp"
#include "inpaint/fill.hpp"
#include "job.hpp"
#include "raster/pack.hpp"
#include "settings.hpp"
#include "shell/theme.hpp"
#include "tools/state.hpp"
#include "ui/widgets.hpp"

namespace contentfill {

namespace {

using app::App;
using C = command::Command;

constexpr std::string_view PREVIEW_THREAD = "content-aware fill preview";
constexpr std::string_view PREVIEW_TEXTURE = "content-fill-preview";
constexpr std::string_view AREA_TEXTURE = "content-fill-area";
// While a preview runs, poll asks for another repaint after this many milliseconds, so the answer
// is picked up without any user input.
constexpr int POLL_MS = 30;

using Answer = PreviewAnswer;
using inpaint::FillError;

// The failure an Apply refusal's key names; none for the refusals the panel does not repeat.
std::optional<FillError> status_of(std::string_view key) {
  for (const FillError e :
       {FillError::NoSelection, FillError::NoSource, FillError::PixelsOnly, FillError::Failed})
    if (inpaint::fill_error_key(e) == key) return e;
  return std::nullopt;
}

// Resets what the session showed while keeping the textures' names known, so that the view can
// still remove them.
void close_state(State& s) {
  // Dropping the receiver abandons a running preview without stopping its worker. The cleared
  // attempted key also makes preview_pending true again once the session reopens.
  State fresh;
  fresh.rx = nullptr;
  fresh.preview_texture = s.preview_texture;
  fresh.area_texture = s.area_texture;
  s = std::move(fresh);
}

// A compositor set in the tools' state takes precedence; the GPU one is the fallback.
document::RegionCompositor compositor(const App& app) {
  const document::RegionCompositor& c = tools::state(app).compositor;
  return c ? c : brush::gpu_region_compositor();
}

ImU32 colour(int r, int g, int b, int a) {
  return IM_COL32(r, g, b, a);
}

// From the opening of the session until its preview arrives, and again while a new one is
// being made: the fill takes seconds on a large photo, and the panel and the canvas show that
// it works meanwhile.
bool preview_pending(const State& s) {
  return s.open && (s.rx != nullptr || !s.attempted);
}

}  // namespace

State& state(App& app) {
  return app.parts.get<State>();
}

// Converts the finished strokes, with Alt strokes becoming erasing ones. The stroke still being
// painted sits in a.current and is not included.
std::vector<inpaint::StrokeEntry> stroke_entries(const app::AreaStrokes& a) {
  std::vector<inpaint::StrokeEntry> out;
  out.reserve(a.strokes.size());
  for (const app::AreaStroke& s : a.strokes) {
    inpaint::StrokeEntry e;
    e.radius = s.radius;
    e.erase = s.alt;
    for (const auto& p : s.points) e.points.emplace_back(p[0], p[1]);
    out.push_back(std::move(e));
  }
  return out;
}

// Returns nothing when there is no complaint, an empty key for a silent refusal, and otherwise the
// text key that run_command shows as a toast. apply answers in the same way.
std::optional<std::string_view> open(App& app) {
  if (!app.active) return std::string_view{};
  const document::Document& d = app.active->doc;
  if (!d.selection) return "fill.no.selection";
  if (d.content.mode == document::MODE_CMYK) return "cmyk.tool.unavailable";
  // The session needs both an active layer and the reduced selection mask, since previews are
  // computed at the reduced size. Lacking either, no session opens and no message is given.
  if (d.content.active_layer() && d.reduced_selection_mask) {
    app.active->fill = app::FillSession{};
    State& s = state(app);
    close_state(s);
    s.doc_id = d.id;
    s.open = true;
  }
  return std::nullopt;
}

// Each refusal returns before anything is changed, so the session and its strokes stay open for
// another try. Past the checks, the inputs are copied, the session is closed, a history entry is
// pushed and the work is started, in that order.
std::optional<std::string_view> apply(App& app) {
  if (!app.active) return std::string_view{};
  app::OpenDocument& od = *app.active;
  if (!od.fill) return std::string_view{};
  document::Document& d = od.doc;
  if (!d.selection) return "fill.no.selection";
  if (d.content.mode == document::MODE_CMYK) return "cmyk.tool.unavailable";
  const settings::contentfill::Prefs prefs = app.settings.content_fill;
  const document::Layer* layer = d.content.active_layer();
  if (layer)
    if (const auto refused = settings::contentfill::refusal(prefs, layer->is_pixels(),
                                                            d.editing_mask, layer->raw.has_value()))
      return refused;
  if (!d.selection_mask) return std::string_view{};

  App::FillTarget target{d.id, layer ? layer->id : 0, std::nullopt};
  const std::array<bool, 4> flags = app.channel_flags();
  // Just the first three of the four channel flags go to the fill result; the fourth is left out.
  const std::array<bool, 3> channels{flags[0], flags[1], flags[2]};
  std::optional<std::string> name;
  if (prefs.new_layer) name = app.tr("fill.layer");
  // The worker's own copy of its inputs, so that it does not read the live document while the user
  // goes on editing.
  struct Work {
    document::DocumentContent content;
    raster::MaskRaster hole;
    std::vector<inpaint::StrokeEntry> strokes;
  };
  // Must come before the session is reset on the next line, because the strokes are read from it.
  auto work =
      std::make_shared<Work>(Work{d.content, *d.selection_mask, stroke_entries(od.fill->areas)});
  od.fill.reset();
  close_state(state(app));
  app.push_history("h.content.fill");
  // Taken right after the push, so it identifies this operation's own history entry. The result
  // and the restore step both find the entry by this serial.
  target.serial = d.history.entries.back().serial;

  // The compositor is chosen here, while the lambda is being built, because the choice reads the
  // app's state. The body itself uses nothing but its captures.
  auto body = [work, target, channels, name, prefs,
               comp = compositor(app)]() mutable -> bgop::Applier<App> {
    // Scale 1 means full document size; poll makes the same two calls with the reduced image's
    // scale, so the preview and the final fill follow the same strokes.
    raster::MaskRaster sampling = inpaint::sampling_band(work->hole, 1.0f);
    inpaint::stroke_mask(sampling, work->strokes, 1.0f);
    auto filled =
        inpaint::fill(work->content, work->hole, sampling, prefs.all_layers, prefs.new_layer, comp);
    // Lets go of the copied document and masks before the result waits to be applied.
    work.reset();
    // Held by shared pointer so that copying the applier does not copy the filled pixels.
    auto result = std::make_shared<decltype(filled)>(std::move(filled));
    return [target, channels, name, result](App& a) {
      a.apply_fill_result(target, std::move(*result), name, channels);
    };
  };
  // Takes the history entry back. The document is looked up again by id because tabs may have been
  // moved or closed since the start; if it is gone, nothing is done.
  auto restore = [target](App& a) {
    const auto [found, index] = a.find_tab_by_document_id(target.doc_id);
    if (app::OpenDocument* o = found ? a.document_at(index) : nullptr)
      o->doc.history.drop_last(target.serial);
  };
  bgop::start_on(app, app.tr("h.content.fill"), std::move(body), std::function<void(App&)>(restore),
                 app.hooks.spawn);
  return std::nullopt;
}

// Returns true when the command was dealt with here, which includes a refused open or apply.
// CancelContentFill is not handled here and gives false.
bool run_command(App& app, app::Ui& ui, command::Command c) {
  // While the session is open, undo takes back its last sampling stroke.
  if (c == C::Undo && app.active && app.active->fill) {
    // With no stroke left the preview is still computed again.
    app::AreaStrokes& a = app.active->fill->areas;
    // The check matters because pop_back on an empty vector is undefined behaviour.
    if (!a.strokes.empty()) a.strokes.pop_back();
    ++a.counter;
    return true;
  }
  if (c != C::ContentFill && c != C::ApplyContentFill) return false;
  const auto key = c == C::ContentFill ? open(app) : apply(app);
  if (key && !key->empty()) {
    // Keeps the reason visible in the panel after the toast has gone. A key that status_of does
    // not know clears the earlier reason.
    if (c == C::ApplyContentFill) state(app).status = status_of(*key);
    app.toast(ui, app.tr(*key), true);
  }
  return true;
}

// Advances the session by one step and does not block: the slow work is left to a worker thread
// whose channel is checked on each call.
void poll(App& app, app::Ui& ui) {
  State& s = state(app);
  if (!app.active || !app.active->fill) {
    // Reached when the session was applied, or when the active tab has no session.
    if (s.open) close_state(s);
    return;
  }
  app::OpenDocument& od = *app.active;
  const document::Document& d = od.doc;
  // The active document has a session that State is not showing, for instance after a switch
  // between two tabs that both have one. State starts over for this document, and its preview is
  // computed anew.
  if (!s.open || s.doc_id != d.id) {
    close_state(s);
    s.doc_id = d.id;
    s.open = true;
  }
  if (!d.reduced_selection_mask) return;
  const app::AreaStrokes& areas = od.fill->areas;
  const float scale = d.reduced.scale;

  // 1. The sampling area, when the strokes changed.
  if (!s.area_counter || *s.area_counter != areas.counter) {
    raster::MaskRaster area = inpaint::sampling_band(*d.reduced_selection_mask, scale);
    inpaint::stroke_mask(area, stroke_entries(areas), scale);
    s.area = std::move(area);
    s.area_counter = areas.counter;
    // draw_view compares this number with the one it last uploaded and refreshes the texture when
    // they differ.
    ++s.area_generation;
  }

  // 2. The running preview's answer.
  if (s.rx) {
    auto got = s.rx->try_recv();
    switch (got.status) {
      case chan::Status::Empty:
        ui.repaint_after(POLL_MS);
        // Returning here keeps a session to one running preview. Strokes added meanwhile wait
        // until the answer is in.
        return;
      case chan::Status::Disconnected:
        // The worker ended without an answer. Counting the request as tried prevents the same one
        // from being started again on every call.
        s.rx.reset();
        s.attempted = s.requested;
        break;
      case chan::Status::Message:
        s.rx.reset();
        // Records the key that was asked for, not the current one. If the request was made at
        // counter 3 and the strokes have since reached 5, attempted becomes 3, differs from the
        // key built below, and a new preview can start in this same call.
        s.attempted = s.requested;
        // A failure sets the status alone, so the last good preview stays on the canvas.
        if (*got.value) {
          s.preview = std::move((*got.value)->bytes);
          s.preview_width = (*got.value)->width;
          s.preview_height = (*got.value)->height;
          ++s.preview_generation;
          s.status.reset();
        } else {
          s.status = got.value->error();
        }
        break;
    }
  }

  // 3. A new preview once the strokes or the source changed and nothing is being painted.
  const State::Key key{app.settings.content_fill.all_layers, areas.counter};
  // Waiting for the pointer to be released avoids starting a computation of several seconds in the
  // middle of a stroke or a slider drag.
  if (s.attempted == key || ui.pointer_held || areas.current) return;
  const document::DocumentContent& reduced = d.reduced;
  const document::Layer* layer = reduced.active_layer();
  const bool all = key.first;
  if (!all && (!layer || !layer->is_pixels())) {
    // Marked as tried so that the check rests until the key changes, for example when sampling is
    // switched to all layers.
    s.attempted = key;
    s.status = FillError::PixelsOnly;
    return;
  }
  // Copies for the worker, taken from the reduced document. Exactly one of layers and pixels is
  // filled, depending on the source setting, and the worker tells them apart by testing layers.
  struct Request {
    std::optional<document::DocumentContent> layers;  // all layers
    std::optional<raster::Rgba16Raster> pixels;       // the active layer
    raster::MaskRaster hole, area;
    color::ColorMode mode;
    color::WorkingSpace space;
    bool gamut;
  };
  auto req = std::make_shared<Request>(
      Request{all ? std::optional(reduced) : std::nullopt,
              all ? std::nullopt : std::optional(*layer->pixels()), *d.reduced_selection_mask,
              *s.area, color::mode_or_rgb(reduced.mode),
              static_cast<color::WorkingSpace>(reduced.space), od.gamut_warning});
  auto [tx, rx] = chan::make<Answer>();
  auto sender = std::make_shared<chan::Sender<Answer>>(std::move(tx));
  // Set together with the receiver, because the answer is filed under this key when it arrives.
  s.requested = key;
  s.rx = std::make_shared<chan::Receiver<Answer>>(std::move(rx));
  app.hooks.spawn(std::string(PREVIEW_THREAD), [req, sender]() mutable {
    const unsigned threads = job::pool_threads(job::available_processors(), false);
    // The early error returns below leave just this inner function, so failures are sent through
    // the channel like a finished preview.
    auto done = job::run_on(nullptr, threads, [&]() -> Answer {
      raster::RgbaRaster source;
      if (req->layers) {
        auto comp = document::composite_gpu(*req->layers, 0, req->layers->layers.size(), true);
        // A blank source would fill the hole from nothing and show that as the preview.
        if (!comp) {
          hooks::log(fmt::format("GPU: a composite failed ({})", gpu::error_name(comp.error())));
          return std::unexpected(FillError::Failed);
        }
        source = std::move(comp->color);
      } else {
        source = raster::rgba16_to_rgba(*req->pixels);
      }
      auto filled = inpaint::fill_preview(std::move(source), req->hole, req->area);
      if (!filled) return std::unexpected(filled.error());
      // The conversion to display bytes is done on the worker too, which leaves the interface
      // thread with little more than the texture upload.
      auto bytes = raster::display_rgba8(*filled, req->mode, req->space, req->gamut);
      if (!bytes) return std::unexpected(FillError::Failed);
      return std::move(*bytes);
    });
    // Frees the copied layers and masks before the answer is sent.
    req.reset();
    sender->send(std::move(done.value));
    sender.reset();
  });
  // A thread that could not start has dropped its copy of the sender: the channel reads as
  // closed once this one goes too, and the request counts as tried.
  ui.repaint_after(POLL_MS);
}

// Draws in document coordinates scaled by zoom and moved by origin. From bottom to top come the
// preview, the sampling area, the current stroke, the busy sign and the brush cursor.
void draw_view(App& app, ui::TextureStore* textures, ImDrawList* dl, std::array<float, 2> origin,
               float zoom, std::optional<std::array<float, 2>> pointer, bool alt) {
  State& s = state(app);
  const bool shown = app.active && app.active->fill && s.open && s.doc_id == app.active->doc.id;
  if (!shown || !textures) {
    // The textures go with the session.
    if (textures && s.preview_texture) textures->remove(PREVIEW_TEXTURE);
    if (textures && s.area_texture) textures->remove(AREA_TEXTURE);
    // Without a texture store nothing can be removed, so the handles are kept for a later call
    // that has one.
    if (textures) {
      s.preview_texture.reset();
      s.area_texture.reset();
    }
    return;
  }
  const document::Document& d = app.active->doc;
  const ImVec2 p0(origin[0], origin[1]);
  // The rectangle has the full document's size, and the smaller preview is stretched over it. With
  // origin (100, 50), zoom 0.5 and a 4000 by 3000 document, p1 is (2100, 1550).
  const ImVec2 p1(origin[0] + zoom * float(d.content.width),
                  origin[1] + zoom * float(d.content.height));
  const ui::TextureOptions linear{ui::Filter::Linear, ui::Wrap::Clamp};
  // Uploads when there is no texture yet or a newer preview has arrived, not on every frame.
  if (!s.preview.empty() && (!s.preview_texture || s.uploaded_preview != s.preview_generation)) {
    s.preview_texture =
        textures->put(PREVIEW_TEXTURE, s.preview_width, s.preview_height, s.preview.data(), linear);
    s.uploaded_preview = s.preview_generation;
  }
  if (s.area && (!s.area_texture || s.uploaded_area != s.area_generation)) {
    const raster::MaskRaster& a = *s.area;
    // Starts fully transparent, so pixels outside the area need no writing.
    std::vector<std::uint8_t> rgba(a.width() * a.height() * 4, 0);
    // The ranges split the image by rows, so no two threads write the same pixel.
    job::parallel_ranges(a.height(), 16, [&](std::size_t b, std::size_t e) {
      for (std::size_t y = b; y < e; ++y)
        for (std::uint64_t x = 0; x < a.width(); ++x)
          if (a.get(x, y) != 0) {
            std::uint8_t* px = &rgba[(y * a.width() + x) * 4];
            px[0] = 40;
            px[1] = 200;
            px[2] = 90;
            px[3] = 90;
          }
    });
    s.area_texture = textures->put(AREA_TEXTURE, a.width(), a.height(), rgba.data(), linear);
    s.uploaded_area = s.area_generation;
  }
  if (!s.preview.empty() && s.preview_texture) dl->AddImage(*s.preview_texture, p0, p1);
  if (s.area_texture) dl->AddImage(*s.area_texture, p0, p1);

  // The stroke being painted: the area green, or black where Alt takes it away.
  const app::AreaStrokes& areas = app.active->fill->areas;
  if (areas.current && !areas.current->points.empty()) {
    const app::AreaStroke& st = *areas.current;
    // The same green as the area texture, here already multiplied by its alpha: 40, 200 and 90
    // times 90/255 give 14, 71 and 32.
    const ImU32 c =
        st.alt ? colour(0, 0, 0, 90) : ui::from_premultiplied(14, 71, 32, 90);  // the area green
    // Stroke radii and points are in document pixels, so both are scaled by zoom.
    const float r = st.radius * zoom;
    std::vector<ImVec2> pts;
    for (const auto& q : st.points)
      pts.emplace_back(origin[0] + q[0] * zoom, origin[1] + q[1] * zoom);
    // A click without movement leaves a single point, which has no line to draw, so it becomes a
    // disc of the brush's radius.
    if (pts.size() == 1)
      dl->AddCircleFilled(pts[0], r, c, 32);
    else if (r > 0.0f)
      ui::open_polyline(dl, pts, c, 2.0f * r);
  }
  // Busy until the preview arrives: the sign refine edge shows while its worker computes.
  if (preview_pending(s)) {
    ImFont* f = theme::font(theme::Family::Proportional, 20.0f);
    dl->AddText(f ? f : ImGui::GetFont(), 20.0f, ImVec2(p0.x + 10.0f, p0.y + 10.0f),
                IM_COL32(255, 255, 255, 255), "\xE2\x80\xA6");
  }
  // The brush cursor with what a stroke would do.
  if (pointer && app.tool != app::Tool::Hand) {
    const ImVec2 c(origin[0] + (*pointer)[0] * zoom, origin[1] + (*pointer)[1] * zoom);
    // The brush size is a diameter, hence the half. Size 40 at zoom 0.25 gives radius 5; size 8 at
    // zoom 0.1 would give 0.4 and is raised to 1.5 so that the ring stays visible.
    const float r = std::max(app.settings.brush.size * 0.5f * zoom, 1.5f);
    // A wider dark ring under a thinner light one keeps the cursor readable on both bright and
    // dark images.
    dl->AddCircle(c, r, colour(0, 0, 0, 160), 48, 1.5f);
    dl->AddCircle(c, r, colour(220, 220, 220, 220), 48, 1.0f);
    // A minus sign while Alt would take area away, a plus while a stroke would add to it.
    const char* sign = alt ? "\xE2\x88\x92" : "+";
    ImFont* f = theme::font(theme::Family::Proportional, 14.0f);
    if (!f) f = ImGui::GetFont();
    const ImVec2 size = f->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, sign);
    dl->AddText(f, 14.0f, ImVec2(c.x - size.x * 0.5f, c.y - size.y * 0.5f),
                colour(255, 255, 255, 255), sign);
  }
}

// Discards the finished strokes and the one being painted, but leaves the session open.
void reset_sampling(App& app) {
  if (!app.active || !app.active->fill) return;
  app::AreaStrokes& a = app.active->fill->areas;
  a.strokes.clear();
  a.current.reset();
  // A new counter makes the next poll rebuild the area and preview it again, even after a
  // failed attempt for the old strokes.
  ++a.counter;
}

// Reset is carried out here at once, while Apply and Cancel are handed back for the caller to act
// on.
ui::RowClicks buttons(App& app) {
  const ui::RowClicks row = ui::apply_cancel_reset_row(
      app.tr("refine.apply"), app.tr("cancel"), app.tr("refine.reset"), app.tr("fill.reset.tip"));
  if (row.reset) reset_sampling(app);
  return row;
}

void panel_window(App& app, app::Ui& ui, std::array<float, 2> area_min,
                  std::array<float, 2> area_max) {
  if (!app.active || !app.active->fill) return;
  State& s = state(app);
  // Pinned to the top right of the area on every frame. The left edge lies 280 from the right and
  // the window is 252 wide, which leaves a margin of 28.
  ImGui::SetNextWindowPos(ImVec2(area_max[0] - 280.0f, area_min[1] + 12.0f), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(252.0f, 0.0f), ImGuiCond_Always);
  ui::limit_tool_window("###content-fill", 252.0f, area_min, area_max);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 14.0f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar |
                                 ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_AlwaysAutoResize;
  // The clicks are noted here and acted on after the window is finished, because applying closes
  // the session this panel is drawing.
  bool apply_now = false, cancel_now = false;
  if (ImGui::Begin("###content-fill", nullptr, flags)) {
    ImGui::PushItemWidth(112.0f);
    const std::string title = app.tr("h.content.fill");
    ImGui::PushFont(theme::font(theme::Family::Semibold, 14.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
    ImGui::TextUnformatted(title.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (preview_pending(s)) {
      // At the row's end, while the preview is being made.
      ui::same_line_right(16.0f);
      ui::spinner(16.0f, 1.5f);
    }
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::PushTextWrapPos(0.0f);  // the room left beside a scroll bar too
    ui::hint_label(app.tr("fill.hint"));
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, 8.0f));
    settings::contentfill::Prefs& prefs = app.settings.content_fill;
    // Sampling: the current layer first; the output: a new layer first.
    const auto choice_row = [&](std::string_view label, bool& value,
                                std::array<std::pair<bool, std::string_view>, 2> choices) {
      ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
      ImGui::TextUnformatted(app.tr(label).c_str());
      ImGui::PopStyleColor();
      for (const auto& [v, key] : choices) {
        ImGui::SameLine();
        // The part after "##" is not displayed; it adds the row's label to the widget's ID, so
        // equal choice texts in the two rows would still be separate widgets.
        const std::string text = app.tr(key) + "##" + std::string(label);
        // The explicit size is that of the visible text. With a width of zero the item would take
        // up the rest of the row and leave no room for the second choice.
        if (ImGui::Selectable(text.c_str(), value == v, 0,
                              ImGui::CalcTextSize(app.tr(key).c_str())) &&
            value != v)
          value = v;
      }
    };
    choice_row("clone.sample", prefs.all_layers,
               {{{false, "clone.sample.layer"}, {true, "clone.sample.all"}}});
    choice_row("fill.output", prefs.new_layer,
               {{{true, "fill.output.new"}, {false, "fill.output.current"}}});
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
    ImGui::TextUnformatted(app.tr("opt.size").c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    // The slider works on a copy, and the setting is written just when the value changes, after
    // settings::within has processed it. This is the same brush size that the canvas cursor reads.
    float size = app.settings.brush.size;
    const settings::ToolLimit& range = settings::limit(settings::ToolField::BrushSize);
    if (ImGui::SliderFloat("##fill-size", &size, range.min, range.max, "", ImGuiSliderFlags_None))
      app.settings.brush.size = settings::within(range.field, size);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
    ImGui::TextUnformatted(fmt::format("{:.0f} px", app.settings.brush.size).c_str());
    ImGui::PopStyleColor();
    ImGui::PushTextWrapPos(0.0f);  // the room left beside a scroll bar too
    ui::hint_label(app.tr("refine.brush.hint"));
    if (s.status) {
      ImGui::Dummy(ImVec2(0.0f, 4.0f));
      ImGui::PushStyleColor(ImGuiCol_Text, colour(240, 166, 58, 255));
      ImGui::TextUnformatted(app.tr(inpaint::fill_error_key(*s.status)).c_str());
      ImGui::PopStyleColor();
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0.0f, 10.0f));
    const ui::RowClicks row = buttons(app);
    apply_now = row.apply;
    cancel_now = row.cancel;
    ImGui::PopItemWidth();
  }
  // End and the style pops stand outside the if: ImGui requires End even when Begin returns false,
  // and the two style variables were pushed before Begin.
  ImGui::End();
  ImGui::PopStyleVar(2);
  if (apply_now) app.run_command(ui, C::ApplyContentFill);
  if (cancel_now) app.run_command(ui, C::CancelContentFill);
}

}  // namespace contentfill
