/*
 * Draws an adjustment layer's controls and puts the result into the document. adjustment_editor
 * goes down the column from the grading button to the curves; the controls write into the working
 * record `a`, while the light sliders also report whether they are held, which becomes the
 * returned clip-view request. The layer itself is left alone until commit_adjustments gets the
 * record from before the edit together with the working one. CMYK skips grading and film; gray
 * skips grading and the Color group.
 */
#include "panels/adjeditor.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "adjust/fields.hpp"
#include "document/cpu.hpp"
#include "gpu/mod.hpp"
#include "panels/curvesui.hpp"
#include "panels/filmui.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/levelsui/mod.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace panels {

namespace {

// Falls back to the font in use when the theme has none for this family and size, so callers can
// push the result unchecked.
ImFont* font_at(theme::Family f, float pt) {
  ImFont* font = theme::font(f, pt);
  return font ? font : ImGui::GetFont();
}

using ui::space;

// Also answers over disabled controls, which ImGui would otherwise not report as hovered.
void hover(const std::string& s) {
  if (!s.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", s.c_str());
}

ui::SliderParser parser() {
  return [](std::string_view t) { return ui::parse_typed_number(t); };
}

// A signed slider on a stored value; true while it is active (dragged or pressed).
bool signed_slider(const app::App& app, std::string_view key, float& v, std::uint8_t dec, float lo,
                   float hi) {
  // Keyed by the text key: two sliders may share a translated label ("Exposure").
  ImGui::PushID(key.data(), key.data() + key.size());
  const ui::SliderResponse r = ui::typed_slider(
      app.tr(key), v, dec, lo, hi, 0.0f, 0.0f, [dec](float x) { return fmt_signed(dec, x); },
      app.tr(std::string(key) + ".tip"), parser(), false, false);
  ImGui::PopID();
  // A press that has not moved the value yet counts as well, so holding Alt and pressing a slider
  // is enough to ask for the clip view.
  return r.dragged || (r.hovered && ImGui::IsMouseDown(0));
}

// The slider of one of the record's numbers, as its row describes it.
bool signed_slider(const app::App& app, const adjust::Field& f, adjust::Adjustments& a) {
  return signed_slider(app, f.label, a.*f.number, f.decimals, f.lo, f.hi);
}

// A slider that shows a stored fraction as a percentage; the fraction is written back only when
// the shown value moved, so an untouched slider never rounds what is stored.
void percent_slider(const app::App& app, std::string_view key, float& stored, float max) {
  // `max` is in shown units: 200 for grain lets the stored fraction reach 2.0.
  float shown = stored * 100.0f;
  const float before = shown;
  ImGui::PushID(key.data(), key.data() + key.size());
  ui::typed_slider(
      app.tr(key), shown, 0, 0, max, 100, 0.0f, [](float x) { return ui::fmt_percent_plain(x); },
      app.tr(std::string(key) + ".tip"), parser(), false, false);
  ImGui::PopID();
  if (shown != before) stored = shown / 100.0f;
}

// Looks through all layers, not just the active one, and whether they are visible plays no part.
bool document_has_bw_raw(const app::App& app) {
  if (!app.active) return false;
  for (const auto& l : app.active->doc.content.layers)
    if (l.raw && rawui::is_bw(l.raw->develop)) return true;
  return false;
}

void film_group(app::App& app, adjust::Film& f) {
  group_heading(app.tr("film.group"));
  const bool any_scan = app.active && document::has_scan(app.active->doc.content);
  // With a scan in the document the hint replaces the whole group, but f keeps its settings.
  if (const auto hint = film_scan_hint(any_scan, f)) {
    ui::hint_label(app.tr(*hint), true);
    return;
  }
  // Choosing a stock will need the film's passes: they compile on the "gpu" thread meanwhile.
  gpu::compile_in_background(gpu::KernelGroup::Film);
  const std::string closed =
      f.stock ? std::string(filmui::stock_name(*f.stock)) : app.tr("film.none");
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 4, 20.0f));
  if (ImGui::BeginCombo("##film-stock", closed.c_str())) {
    filmui::stock_list(app, f.stock);
    ImGui::EndCombo();
  }
  hover(app.tr("film.tip"));
  // Checked after the combo, so the controls below follow the stock as the list left it. Without a
  // stock only the picker is shown.
  if (!f.stock) return;
  const std::uint8_t s = *f.stock;
  // The film's description is a sentence or two: it wraps at the panel's edge.
  ui::hint_label(app.tr(fmt::format("film.{}.tip", filmui::stock_key(s))), true);
  percent_slider(app, "film.strength", f.strength, 100);
  percent_slider(app, "film.grain", f.grain, 200);
  percent_slider(app, "film.halation", f.halation, 200);
  signed_slider(app, "film.exposure", f.exposure, 1, -3, 3);
  // The filter belongs to black-and-white stocks and the daylight switch to tungsten ones. Hiding
  // either control does not reset its stored value.
  if (filmui::is_bw(s)) {
    if (document_has_bw_raw(app)) ui::hint_label(app.tr("film.on.bw"), true);
    filmui::filter_row(app, f.filter);
  }
  if (filmui::is_tungsten(s)) {
    ImGui::Checkbox(app.tr("film.daylight").c_str(), &f.daylight);
    hover(app.tr("film.daylight.tip"));
  }
  filmui::format_row(app, f.format);
}

}  // namespace

// Copied first because a string_view need not end in a zero, which c_str() guarantees.
void group_heading(std::string_view text) {
  const std::string t(text);
  ImGui::PushFont(font_at(theme::Family::Proportional, 11.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(132, 132, 132, 255));
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// 2 means no request, so the sliders win whenever they have one: own 0 with levels 1 gives 0, own
// 2 with levels 1 gives 1.
std::uint8_t editor_clip_request(bool alt, const rawui::LightActive& act, std::uint8_t levels) {
  const std::uint8_t own = rawui::clip_view_mode(alt, act);
  return own != 2 ? own : levels;
}

// A stock at strength 0 has no effect to pause, so it gets the same "off" hint as no stock at all.
std::optional<std::string_view> film_scan_hint(bool any_scan, const adjust::Film& f) {
  if (!any_scan) return std::nullopt;
  return f.stock && f.strength > 0.0f ? "film.paused.scan" : "film.off.scan";
}

void commit_adjustments(app::App& app, const adjust::Adjustments& before,
                        const adjust::Adjustments& working) {
  // An equal record returns before the history is touched, so merely drawing the editor adds no
  // step.
  if (working == before || !app.active) return;
  // Pushed while the layer still holds its old settings; after the assignment below, undo would
  // have nothing to go back to.
  app.push_history_once("h.adjust");
  document::Document& doc = app.active->doc;
  if (document::Layer* l = doc.content.active_layer(); l && l->is_adjustment()) {
    l->content = working;
    // The reduced copy is made from the content, so it is refreshed after the new settings are in.
    document::refresh_reduced(doc);
    doc.view_dirty = true;
    doc.changed = true;
  }
}

std::uint8_t adjustment_editor(app::App& app, app::Ui& ui, adjust::Adjustments& a, bool cmyk) {
  // Without a document the mode falls back to RGB: the Color group is still drawn, but the grading
  // button is not.
  const bool doc = app.active.has_value();
  const std::uint8_t mode = doc ? app.active->doc.content.mode : document::MODE_RGB;

  // Colour-grading button.
  if (!cmyk && doc && mode != document::MODE_GRAY) {
    std::string label = fmt::format("{}  {}", ui::utf8(0xE8C2), app.tr("cmd.grade"));
    // The dot marks a grade that has an effect, even while its window is closed.
    if (!a.grade.is_neutral()) label += "  •";
    // The accent tells that the grading window is open.
    const auto& a8 = theme::ACCENT;
    ImGui::PushStyleColor(ImGuiCol_Text, gradeui::state(app).open ? IM_COL32(a8.r, a8.g, a8.b, 255)
                                                                  : theme::TEXT_PRIMARY_COL);
    const bool clicked = ImGui::Button((label + "##grade-button").c_str(),
                                       ImVec2(ImGui::GetContentRegionAvail().x, 28));
    ImGui::PopStyleColor();
    hover(app.tr("grade.button.tip"));
    // Run after the colour is popped, so whatever the command does starts from a balanced style
    // stack.
    if (clicked) app.run_command(ui, command::Command::ColorGrading);
    space(6);
  }
  // Film.
  if (!cmyk) film_group(app, a.film);
  // Light.
  space(4);
  group_heading(app.tr("adj.group.light"));
  // Collects which sliders are held in this frame. Contrast is drawn among them, but its result is
  // dropped because it asks for no clip view.
  rawui::LightActive act;
  act.exposure = signed_slider(app, adjust::field<&adjust::Adjustments::exposure>(), a);
  signed_slider(app, adjust::field<&adjust::Adjustments::contrast>(), a);
  act.highlights = signed_slider(app, adjust::field<&adjust::Adjustments::highlights>(), a);
  act.shadows = signed_slider(app, adjust::field<&adjust::Adjustments::shadows>(), a);
  act.whites = signed_slider(app, adjust::field<&adjust::Adjustments::whites>(), a);
  act.blacks = signed_slider(app, adjust::field<&adjust::Adjustments::blacks>(), a);
  // Color.
  if (mode != document::MODE_GRAY) {
    space(4);
    group_heading(app.tr("adj.group.color"));
    signed_slider(app, adjust::field<&adjust::Adjustments::temperature>(), a);
    signed_slider(app, adjust::field<&adjust::Adjustments::tint>(), a);
    signed_slider(app, adjust::field<&adjust::Adjustments::vibrance>(), a);
    signed_slider(app, adjust::field<&adjust::Adjustments::saturation>(), a);
  }
  // Levels, then curves, both over the one sampled input.
  levelsui::spawn_input_histogram(app, ui);
  space(4);
  group_heading(app.tr("levels.group"));
  ImGui::PushID("##levels");
  const std::uint8_t levels_request = levelsui::levels_panel(app, ui, a, mode);
  ImGui::PopID();
  space(4);
  group_heading(app.tr("curves.group"));
  ImGui::PushID("##curves");
  // Drawn after the levels panel, so it gets a.levels with this frame's edits.
  curvesui::curves_panel(app, a.curves, a.levels, mode);
  ImGui::PopID();
  // Alt is read here for the light sliders; the levels panel's own answer counts only if they ask
  // for nothing.
  return editor_clip_request(ImGui::GetIO().KeyAlt, act, levels_request);
}

}  // namespace panels
