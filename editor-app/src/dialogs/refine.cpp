/*
 * Refines the edge of a selection in a session stored on the active document. open() fills the
 * session with reduced-size inputs, window() edits the shared settings in place, and
 * poll_preview() compares settings and strokes with the last installed request to decide whether a
 * new job must run. Job and UI meet only through a channel that the poll reads. apply() ignores
 * the preview result and runs the matting again on the full-size mask and picture, then closes the
 * session. wire() connects open, apply and the poll to the App.
 */
#include "dialogs/refine.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "chan.hpp"
#include "cmyk/mod.hpp"
#include "document/cpu.hpp"
#include "document/install.hpp"
#include "matting/mod.hpp"
#include "matting/planes.hpp"
#include "raster/pack.hpp"
#include "refine/preview.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/widgets.hpp"

namespace refine {

namespace {

using app::App;
using app::RefineSession;
using command::Command;
using settings::refine::Output;
using settings::refine::Prefs;
using settings::refine::View;

// The picture refine edge analyses in a document part: the active layer's pixels when all_layers
// is off and it is a pixel layer, else the composite of all layers; each with its black plane in
// a CMYK document.
std::optional<document::Composite> sampled_picture(const App& app,
                                                   const document::DocumentContent& c,
                                                   bool all_layers) {
  // The active layer may be null; that case falls through to the composite, as does a layer
  // without pixels.
  const document::Layer* a = c.active_layer();
  if (!all_layers && a && a->is_pixels()) {
    document::Composite out{raster::rgba16_to_rgba(*a->pixels()), std::nullopt};
    if (a->k_plane) out.k = raster::rgba16_to_rgba(*a->k_plane);
    return out;
  }
  // Without layers there is nothing to sample: open() and apply() then refuse with an empty key,
  // and the poll keeps its old picture.
  if (c.layers.empty()) return std::nullopt;
  // The hook is tried first; composite_cpu covers both an unset hook and one that returns nothing.
  if (app.hooks.composite)
    if (auto comp = app.hooks.composite(c, c.layers.size())) return comp;
  return document::composite_cpu(c);
}

// The picture shown under the matte. A CMYK document's layers and composite hold inks, which
// only the CMYK conversion with the black plane brings to the screen: there the view shows the
// reduced copy's composite, whatever the matting samples.
raster::ByteImage display_of(const App& app, const raster::RgbaRaster& sampled,
                             const document::DocumentContent& c) {
  // An unknown space byte is shown as sRGB instead of failing.
  const auto space = color::space_from_byte(c.space).value_or(color::WorkingSpace::Srgb);
  auto bytes = [&] {
    if (c.mode != document::MODE_CMYK || c.layers.empty())
      return raster::display_rgba8(sampled, color::mode_or_rgb(c.mode), space, false);
    // Composited afresh, because `sampled` may be a single layer and carries no black plane here.
    std::optional<document::Composite> comp;
    if (app.hooks.composite) comp = app.hooks.composite(c, c.layers.size());
    if (!comp) comp = document::composite_cpu(c);
    return color::display_rgba8_with(comp->colour, comp->k ? &*comp->k : nullptr,
                                     color::ColorMode::Cmyk, space, false);
  }();
  // A failed conversion gives an empty image, so the session can still open without a picture to
  // show.
  return bytes ? std::move(*bytes) : raster::ByteImage{};
}

// Takes a snapshot of what a preview depends on. poll_preview() compares two of these to tell
// whether the shown result is current, so a new setting that affects the matte has to reach this
// request or its change starts no job.
RefineSession::Request request_of(const App& app, const RefineSession& s) {
  Prefs p = app.settings.refine;
  RefineSession::Request r;
  r.params = params_for(p, s.scale);
  r.stroke_counter = s.areas.counter;
  r.strokes = s.areas.strokes.size();
  r.all_layers = p.all_layers;
  return r;
}

}  // namespace

matting::RefineParams params_for(Prefs p, float k) {
  // Clamping comes before scaling, since the ranges are meant for full-size values. A radius of 40
  // at k = 0.25 is checked as 40 and then becomes 10.
  settings::refine::clamp_to_ranges(p);
  matting::RefineParams m;
  m.radius = p.radius * k;
  // Smooth, contrast and shift are proportions, not lengths, so the reduction factor leaves them
  // alone.
  m.smooth = p.smooth;
  m.feather = p.feather * k;
  m.contrast = p.contrast;
  m.shift = p.shift;
  // Zero switches the colour work off for this run while the stored amount stays in the settings
  // for the next time the box is ticked.
  m.amount = p.decontaminate ? p.amount : 0.0f;
  m.scale = k;
  m.smart = p.smart;
  return m;
}

// Reads only the finished strokes; the one in `current` is left out. Points and radii are kept in
// full-size pixels, so at k = 0.5 a point (200, 80) with radius 20 becomes (100, 40) with radius
// 10, and at k = 1 they pass unchanged.
std::vector<matting::RefineStroke> strokes_for(const app::AreaStrokes& areas, float k) {
  std::vector<matting::RefineStroke> out;
  out.reserve(areas.strokes.size());
  for (const app::AreaStroke& s : areas.strokes) {
    matting::RefineStroke r;
    r.radius = s.radius * k;
    r.erase = s.alt;
    r.points.reserve(s.points.size());
    for (const auto& [x, y] : s.points) r.points.push_back({x * k, y * k});
    out.push_back(std::move(r));
  }
  return out;
}

// The result is inverted from what one might expect: nullopt means success, an empty key a silent
// refusal, and other keys a message that wire() shows as a toast.
std::optional<std::string_view> open(App& app) {
  if (!app.active) return "";
  app::OpenDocument& od = *app.active;
  const document::Document& doc = od.doc;
  if (!doc.selection) return "refine.no.selection";
  settings::refine::clamp_to_ranges(app.settings.refine);
  const bool all_layers = app.settings.refine.all_layers;
  // Mask and picture are both obtained before the session is built, so a refusal leaves an already
  // open session as it was.
  std::optional<raster::MaskRaster> coverage = doc.reduced_selection_mask;
  std::optional<document::Composite> picture = sampled_picture(app, doc.reduced, all_layers);
  if (!coverage || !picture) return "";
  RefineSession s;
  // The display image has to be made first, because the next line moves the colours out of
  // `picture`.
  s.display = display_of(app, picture->colour, doc.reduced);
  s.source = std::move(picture->colour);
  s.source_k = std::move(picture->k);
  s.coverage = std::move(*coverage);
  s.all_layers = all_layers;
  // A reduced copy without a positive scale counts as full size; a factor of 0 would collapse all
  // stroke points onto the origin.
  s.scale = doc.reduced.scale > 0.0f ? doc.reduced.scale : 1.0f;
  // Replaces an earlier session whole, including its strokes, result and request state.
  od.refine = std::move(s);
  od.session_preview = true;
  return std::nullopt;
}

std::optional<std::string_view> apply(App& app) {
  if (!app.active) return "";
  app::OpenDocument& od = *app.active;
  if (!od.refine) return std::nullopt;
  document::Document& doc = od.doc;
  if (!doc.selection_mask) return "";
  Prefs prefs = app.settings.refine;
  settings::refine::clamp_to_ranges(prefs);
  // The matting writes into this copy, so the document's own mask stays unchanged if a later step
  // refuses.
  raster::MaskRaster alpha = *doc.selection_mask;
  // Factor 1 because the strokes are stored at full size, unlike the scaled set a preview job
  // gets.
  const std::vector<matting::RefineStroke> strokes = strokes_for(od.refine->areas, 1.0f);
  const Output out = settings::refine::effective_output(prefs);
  const document::DocumentContent& c = doc.content;
  const document::Layer* active = c.active_layer();
  // The active layer's own pixels, or the composite of all layers.
  const raster::Rgba16Raster* pixels = nullptr;
  // With an active layer, `pixels` stays null when all layers are sampled or the layer has no
  // pixels, and the composite is used below. Without one, only a plain selection output can go on:
  // a layer mask has no layer to sit on, and a new layer or cleaned colours have no pixels to come
  // from.
  if (active) {
    if (out == Output::NewLayerWithMask && !active->is_pixels()) return "refine.pixels.only";
    if (!prefs.all_layers && active->is_pixels()) pixels = active->pixels();
  } else {
    if (prefs.decontaminate || out == Output::NewLayerWithMask) return "refine.pixels.only";
    if (out == Output::LayerMask) return "";
  }
  const matting::RefineParams params = params_for(prefs, 1.0f);
  std::optional<matting::RefineResult> result;
  if (pixels) {
    result = matting::refine(*pixels, alpha, strokes, params);
  } else {
    // Passes true whatever the setting says, since the case of the active layer's own pixels was
    // taken by the branch above.
    const std::optional<document::Composite> composite = sampled_picture(app, c, true);
    if (!composite) return "";
    result = matting::refine(composite->colour, alpha, strokes, params);
  }
  if (!result) return "";
  // The result covers a box that may reach past the mask, so its far edges are clipped. With a
  // mask 1000 wide, a result at x = 900 that is 200 wide gives a box ending at 1000, not 1100.
  const raster::Rect box{result->x, result->y, std::min(result->x + result->width, alpha.width()),
                         std::min(result->y + result->height, alpha.height())};
  if (!box.empty())
    matting::write_mask(alpha, result->alpha, result->x, result->y, result->width, box);
  std::optional<raster::Rgba16Raster> colours;
  if (active && active->is_pixels() && result->colors) {
    // Starts from the layer's full picture and overwrites only the box, so colours outside the
    // refined area stay as they are.
    colours = *active->pixels();
    matting::write_rgb16(*colours, box, {*result->colors, result->x, result->y, result->width});
  }
  std::string name = app.tr("layer.copy");
  // All refusals have returned by now, so the session can close and the history entry be pushed.
  // The entry has to come before apply_refine() changes the document.
  od.refine.reset();
  od.session_preview = false;
  app.push_history(out == Output::Selection   ? "h.refine"
                   : out == Output::LayerMask ? "h.refine.mask"
                                              : "h.refine.layer");
  if (out == Output::NewLayerWithMask) doc.selected_ids.clear();
  // The cast passes the setting's number straight through, so both output enums must keep the same
  // values in the same order.
  document::apply_refine(doc, std::move(alpha), static_cast<document::RefineOutput>(out),
                         std::move(colours), name);
  if (out != Output::Selection) document::refresh_reduced(doc);
  return std::nullopt;
}

// Works in a fixed order: sample again if the source choice changed, collect a finished job, then
// start the next. A session has at most one job in flight; changes made meanwhile are picked up
// once its answer has arrived.
void poll_preview(App& app, app::Ui& ui) {
  if (!app.active || !app.active->refine) return;
  app::OpenDocument& od = *app.active;
  RefineSession& s = *od.refine;
  Prefs& prefs = app.settings.refine;
  settings::refine::clamp_to_ranges(prefs);
  // A new source choice samples the reduced copy again.
  if (prefs.all_layers != s.all_layers) {
    if (auto picture = sampled_picture(app, od.doc.reduced, prefs.all_layers)) {
      s.display = display_of(app, picture->colour, od.doc.reduced);
      s.source = std::move(picture->colour);
      s.source_k = std::move(picture->k);
    }
    // Set even when no picture could be made: the old one then stays, and sampling is not repeated
    // every frame.
    s.all_layers = prefs.all_layers;
  }
  if (s.rx) {
    auto got = s.rx->try_recv();
    if (got.status == chan::Status::Empty) {
      // The channel is read only here, once a frame, so another frame has to be requested or a
      // finished result could wait for the next input.
      ui.repaint_after(PREVIEW_REPAINT_MS);
      return;
    }
    if (got.status == chan::Status::Message) {
      // Only a message replaces the result; a channel that ended without one leaves the previous
      // preview in place.
      s.result = std::move(*got.value);
      // Records the request the job was started with, not the present settings. If the radius went
      // from 10 to 20 during the run, installed still says 10 and the comparison below starts a
      // job for 20.
      s.installed = s.running;
      ++s.results;
    }
    s.rx.reset();
    s.running.reset();
  }
  // No job starts while a stroke is unfinished or the pointer is held, so dragging a slider does
  // not queue work for the values it passes through. Finished answers are still collected above.
  if (s.areas.current || ui.pointer_held) return;
  const RefineSession::Request want = request_of(app, s);
  if (s.installed == want) return;
  // A thread that could not start is tried again only for other settings or strokes.
  if (s.failed == want) return;
  auto [tx, rx] = chan::make<PreviewMessage>();
  // The job sits behind a shared pointer, so copying the callable does not copy its rasters. The
  // lambda moves the job out when it runs and must therefore run only once.
  auto job = std::make_shared<PreviewJob>(
      PreviewJob{std::move(tx), s.source, s.coverage, strokes_for(s.areas, s.scale), want.params});
  const bool started = app.hooks.spawn("refine", [job] { preview_job(std::move(*job)); });
  if (!started) {
    s.failed = want;
    return;
  }
  s.failed.reset();
  s.running = want;
  s.rx = std::make_shared<chan::Receiver<PreviewMessage>>(std::move(rx));
  ui.repaint_after(PREVIEW_REPAINT_MS);
}

namespace {

constexpr ImU32 GREY = theme::TEXT_SECONDARY_COL;
constexpr ImU32 LIGHT = theme::TEXT_PRIMARY_COL;

// Refers to the last item drawn, so call it directly after that item.
bool tip_if_hovered(const App& app, std::string_view tip) {
  if (tip.empty() || !ImGui::IsItemHovered()) return false;
  // The text goes through "%s" so that a percent sign in a translation is not read as a format.
  ImGui::SetTooltip("%s", app.tr(tip).c_str());
  return true;
}

// A label before a combo box takes its own width: in the sliders' label cell the view and
// output boxes would run past the window's edge.
float label_width(const App& app, std::string_view key) {
  return ImGui::CalcTextSize(app.tr(key).c_str()).x;
}

// The Dummy reserves the cell and is the item that SameLine and the hover test refer to. The text
// is painted through the draw list, which adds no item, so a long translation cannot shift the
// controls beside it.
void grey_label(const App& app, std::string_view key, std::string_view tip, float width) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(width, 18.0f));
  ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + 2.0f), GREY, app.tr(key).c_str());
  tip_if_hovered(app, tip);
}

// A label, a slider without its own value text, and the value as the formatter writes it.
void slider_row(const App& app, std::string_view key, std::string_view tip, float& value, float min,
                float max, std::string (*format)(float)) {
  // Each slider is labelled "##v", so the key on the ID stack is what keeps the rows apart;
  // without it they would share one ImGui ID.
  ImGui::PushID(key.data(), key.data() + key.size());
  grey_label(app, key, tip, 96.0f);
  ImGui::SameLine();
  // What is left of the 252-point window after the label and a value of up to "250 px".
  ImGui::SetNextItemWidth(80.0f);
  // Its value is shown beside it in other units (per cent, pixels): a typed one would be read
  // in the stored units, so the bar only slides.
  ImGui::SliderFloat("##v", &value, min, max, "",
                     ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, LIGHT);
  ImGui::TextUnformatted(format(value).c_str());
  ImGui::PopStyleColor();
  ImGui::PopID();
}

std::string fmt_px0(float v) {
  return fmt::format("{:.0f} px", v);
}
// Gives the percentage formatter the exact function type slider_row() takes.
std::string fmt_pct(float v) {
  return ui::fmt_percent(v);
}

// Draws a combo whose entries are looked up by value, not by position. A value missing from the
// entries shows an empty box and stays until another is picked.
template <class E>
void choice_combo(const App& app, const char* id, float width, E& value,
                  std::span<const std::pair<E, std::string_view>> entries) {
  std::string shown;
  for (const auto& [v, key] : entries)
    if (v == value) shown = app.tr(key);
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(id, shown.c_str())) {
    for (const auto& [v, key] : entries)
      if (ImGui::Selectable(app.tr(key).c_str(), v == value)) value = v;
    ImGui::EndCombo();
  }
}

// Carries the button clicks out of body(), so that window() acts on them only after the ImGui
// window has ended.
struct Clicks {
  bool apply = false, cancel = false;
};

// The controls write straight into the App's settings. Nothing here starts a preview; the poll
// notices the difference by itself.
Clicks body(App& app) {
  Prefs& p = app.settings.refine;
  Clicks out;
  ImGui::PushFont(theme::font(theme::Family::Semibold, 14.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, LIGHT);
  ImGui::TextUnformatted(app.tr("h.refine").c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushTextWrapPos(0.0f);  // the room left beside a scroll bar too
  ImGui::TextDisabled("%s", app.tr("refine.hint").c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 8));

  grey_label(app, "refine.view", "", label_width(app, "refine.view"));
  ImGui::SameLine();
  static constexpr std::pair<View, std::string_view> VIEWS[] = {
      {View::Overlay, "refine.view.overlay"},
      {View::OnBlack, "refine.view.black"},
      {View::OnWhite, "refine.view.white"},
      {View::Mask, "refine.view.mask"}};
  choice_combo<View>(app, "##refine-view", 140.0f, p.view, VIEWS);
  ImGui::Dummy(ImVec2(0, 6));

  slider_row(app, "refine.radius", "refine.radius.tip", p.radius, 1.0f, 250.0f, fmt_px0);
  ImGui::Checkbox(app.tr("refine.smart").c_str(), &p.smart);
  tip_if_hovered(app, "refine.smart.tip");
  slider_row(app, "refine.smooth", "refine.smooth.tip", p.smooth, 0.0f, 1.0f, fmt_pct);
  slider_row(app, "refine.feather", "refine.feather.tip", p.feather, 0.0f, 100.0f, ui::fmt_px1);
  slider_row(app, "refine.contrast", "refine.contrast.tip", p.contrast, 0.0f, 1.0f, fmt_pct);
  slider_row(app, "refine.shift", "refine.shift.tip", p.shift, -1.0f, 1.0f, fmt_pct);
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Checkbox(app.tr("refine.decontaminate").c_str(), &p.decontaminate);
  tip_if_hovered(app, "refine.decontaminate.tip");
  if (p.decontaminate) slider_row(app, "refine.amount", "", p.amount, 0.0f, 1.0f, fmt_pct);
  ImGui::Checkbox(app.tr("clone.sample.all").c_str(), &p.all_layers);
  tip_if_hovered(app, "refine.all.tip");
  ImGui::Dummy(ImVec2(0, 6));

  grey_label(app, "refine.output", "", label_width(app, "refine.output"));
  ImGui::SameLine();
  // Decontaminated colours always go to a new layer with a mask.
  if (p.decontaminate) p.output = Output::NewLayerWithMask;
  // The line above overwrites the stored setting, so the new-layer output remains chosen after the
  // box is unticked; only the combo becomes usable again.
  ImGui::BeginDisabled(p.decontaminate);
  static constexpr std::pair<Output, std::string_view> OUTPUTS[] = {
      {Output::Selection, "refine.out.selection"},
      {Output::LayerMask, "refine.out.mask"},
      {Output::NewLayerWithMask, "refine.out.layer"}};
  choice_combo<Output>(app, "##refine-output", 150.0f, p.output, OUTPUTS);
  ImGui::EndDisabled();
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushTextWrapPos(0.0f);  // the room left beside a scroll bar too
  ImGui::TextDisabled("%s", app.tr("refine.brush.hint").c_str());
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 10));

  const ui::RowClicks row = ui::apply_cancel_reset_row(
      app.tr("refine.apply"), app.tr("cancel"), app.tr("refine.reset"), app.tr("refine.reset.tip"));
  out.apply = row.apply;
  out.cancel = row.cancel;
  if (row.reset) {
    settings::refine::reset(p);
    if (app.active && app.active->refine) {
      app::AreaStrokes& a = app.active->refine->areas;
      a.strokes.clear();
      a.current.reset();
      // Distinguishes stroke sets of equal size: if three strokes are cleared and three others
      // painted, the count is 3 both times but the counter has moved on.
      ++a.counter;
    }
  }
  // Runs after all edits of the frame, reset included, so later readers find values within their
  // ranges.
  settings::refine::clamp_to_ranges(p);
  return out;
}

}  // namespace

void window(App& app, app::Ui& ui, const ImVec2& area_min, const ImVec2& area_max) {
  if (!app.active || !app.active->refine) return;
  // Placed only on appearing, so the user can move it afterwards. The window is 252 wide, so
  // starting 280 left of the area's edge leaves a margin of 28.
  ImGui::SetNextWindowPos(ImVec2(area_max.x - 280.0f, area_min.y + 12.0f), ImGuiCond_Appearing);
  ImGui::SetNextWindowSize(ImVec2(252.0f, 0.0f), ImGuiCond_Always);
  ui::limit_tool_window("###refine", 252.0f, {area_min.x, area_min.y}, {area_max.x, area_max.y});
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings;
  Clicks clicks;
  if (ImGui::Begin("###refine", nullptr, flags)) {
    ui::keep_window_inside({area_min.x, area_min.y}, {area_max.x, area_max.y});
    clicks = body(app);
  }
  // ImGui wants End() after Begin() even when Begin() returned false.
  ImGui::End();
  // Run after End(), because applying destroys the session that the window's body reads.
  if (clicks.apply)
    app.run_command(ui, Command::ApplyRefine);
  else if (clicks.cancel)
    app.run_command(ui, Command::CancelRefine);
}

void wire(app::Handlers& h) {
  // Returns true only for the two commands handled here; others, CancelRefine included, get false.
  h.commands.emplace_back([](App& a, app::Ui& ui, Command c) {
    std::optional<std::string_view> key;
    if (c == Command::RefineEdge)
      key = open(a);
    else if (c == Command::ApplyRefine)
      key = apply(a);
    else
      return false;
    if (key && !key->empty()) a.toast(ui, a.tr(*key), true);
    return true;
  });
  h.polls.emplace_back([](App& a, app::Ui& ui) { poll_preview(a, ui); });
}

}  // namespace refine
