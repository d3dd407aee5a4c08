/*
 * Draws the row of controls for the current tool and writes the values the user changes straight
 * into app.settings. Each call of options_bar takes the scroll arrows' input, shows the strip of a
 * pending transform, else of a pending liquify, else the bar that BARS holds for the tool, and
 * draws the arrows last. Controls are chained on one line by place through g_row_started, which
 * has to be reset at the row's start and inside a group. Command buttons go through
 * app.run_command, and parts of the gradient bar come from the hooks in bar_links.
 */
#include "panels/toolbar/optionsbar.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "document/mod.hpp"
#include "gradient/render.hpp"
#include "num.hpp"
#include "panels/panels.hpp"
#include "panels/toolbar/mod.hpp"
#include "panels/toolbar/toolpalette.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "tools/crop.hpp"
#include "tools/dispatch.hpp"
#include "tools/state.hpp"
#include "tools/transform.hpp"
#include "ui/formats.hpp"
#include "ui/widgets.hpp"

namespace toolbar {

namespace {

using app::Tool;
using command::Command;
using C = Command;

// The numbers fill the fields of MixerPreset by position and are all floats, so reordering the
// fields there would swap the amounts without an error.
constexpr MixerPreset PRESETS[] = {
    {"mixer.dry", 0.0f, 0.5f, 0.0f},
    {"mixer.moist", 0.1f, 0.05f, 0.5f},
    {"mixer.wet", 0.5f, 0.5f, 0.5f},
    {"mixer.very.wet", 1.0f, 0.5f, 1.0f},
};

// Indexed by shape number, as SHAPE_LINE below is; both need an entry for each number up to the 4
// that shown_shape lets through.
constexpr std::string_view SHAPE_TIPS[] = {"gradient.linear", "gradient.radial", "gradient.angle",
                                           "gradient.reflected", "gradient.diamond"};
// Where each shape's line starts and ends across its picture.
constexpr std::array<float, 2> SHAPE_LINE[] = {{4, 32}, {18, 30}, {18, 30}, {18, 32}, {18, 30}};

// The height that place centres on and that the scroll arrows take for their click areas.
constexpr float ROW_H = 38.0f;

// Declared early because options_bar calls it, while its definition needs the BARS table at the
// end.
void tool_content(app::App& app, app::Ui& ui, ui::TextureStore* textures);
constexpr ImU32 BAR_CAPTION = theme::TEXT_SECONDARY_COL;

ImU32 bar_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return IM_COL32(r, g, b, 255);
}

// ---- the row: items left to right, each centred in the row's height ----

bool g_row_started = false;  // UI thread only

// Starts the next item of the row: joins the line unless the item is the first, then sets the
// vertical position for an item of the given height. It has to be called directly before the item,
// with the height the item will really have, or the item sits off centre.
void place(float height) {
  if (g_row_started) ImGui::SameLine();
  g_row_started = true;
  // A 28 point button starts at (38 - 28) / 2 = 5 and a 22 point field at 8. An item taller than
  // the row starts at 0 and does not move above it. The position counts from the window's top, so
  // it holds inside a group too.
  ImGui::SetCursorPosY(std::max((ROW_H - height) / 2.0f, 0.0f));
  // Each item is centred here on its own: the toolkit's shift of text to the baseline of an
  // earlier framed item on the line would put captions lower than their fields.
  ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f;
}

// The width left on the row after the last item and the spacing before the next.
float room_left() {
  // The next place joins the line with SameLine, which adds ItemSpacing.x, so that gap is taken
  // off here already. On a fresh row there is no last item, and the cursor itself is the start.
  const float end = g_row_started ? ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x
                                  : ImGui::GetCursorScreenPos().x;
  return ImGui::GetContentRegionMaxAbs().x - end;
}

// Buttons at the row's right end, `width` wide, centred on the row as `place` centres an item:
// the jump to the right end keeps the line's height of the item before, a hint's text line.
void place_right(float width) {
  ui::same_line_right(width);
  // A later place then joins this line instead of treating its item as the row's first.
  g_row_started = true;
  ImGui::SetCursorPosY(std::max((ROW_H - ImGui::GetFrameHeight()) / 2.0f, 0.0f));
  ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset = 0.0f;
}

// Widens the gap after the last item to w. SameLine already gives ItemSpacing.x, so the empty item
// is only the rest: with a spacing of 8, space(10) adds 2. The item that follows brings its own
// spacing on top.
void space(float w) {
  place(1.0f);
  ImGui::Dummy(ImVec2(std::max(w - ImGui::GetStyle().ItemSpacing.x, 0.0f), 1.0f));
}

void caption(std::string_view text) {
  place(ImGui::GetTextLineHeight());
  ImGui::PushStyleColor(ImGuiCol_Text, BAR_CAPTION);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

void separator() {
  // Puts the line's top at (38 - 26) / 2 = 6 points below the row's top.
  place(ROW_H - 12.0f);
  ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
}

void hint(std::string_view text) {
  place(ImGui::GetTextLineHeight());
  ui::hint_label(text);
}

// A hint in front of buttons `reserved` wide at the row's right end, left out when both do not
// fit: in a longer language it pushed the buttons past the end, out of sight.
void hint_before(std::string_view text, float reserved) {
  // The hint needs its own width, one spacing and the buttons' width. With 300 points left and
  // buttons of 180, a spacing of 8 leaves room for a hint of up to 112.
  const float w = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  if (room_left() < w + ImGui::GetStyle().ItemSpacing.x + reserved) return;
  hint(text);
}

// Hover texts of value fields follow the language the row was given.
std::string field_tip(std::string_view key) {
  // Fields are drawn without the App at hand, so the language comes from the ui module: 0 is
  // Spanish and any other number is English.
  const auto lang = ui::language() == 0 ? text::Lang::Es : text::Lang::En;
  return std::string(text::tr(lang, key));
}

std::string app_text(const app::App& app, std::string_view key) {
  return app.tr(key);
}

// Looks at the item submitted last, so the call has to follow its control before another item is
// drawn. The text goes through "%s" so that a percent sign in it is not read as a format.
void tooltip_if_hovered(std::string_view tip) {
  if (!tip.empty() && ImGui::IsItemHovered()) {
    const std::string t(tip);
    ImGui::SetTooltip("%s", t.c_str());
  }
}

// The title takes the same room for every tool, the Mixer brush's empty one included, so that
// the controls after it stay where they are when the tool changes: a click meant for a button
// must not land on the control that moved under the pointer. A longer name is shortened, with
// the whole name as its tooltip.
constexpr float TITLE_W = 120.0f;

void title(const app::App& app) {
  // A tool without a title key gets an empty text but goes through the same steps, so its room
  // stays reserved.
  const auto key = title_key(app.tool);
  const std::string t = key ? app.tr(*key) : std::string();
  ImFont* f = theme::font(theme::Family::Semibold, 13.0f);
  if (f) ImGui::PushFont(f);
  const float h = ImGui::GetTextLineHeight();
  place(h);
  const std::string shown = ui::elide_text(t, ImGui::GetFont(), ImGui::GetFontSize(), TITLE_W);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The empty item fixes the width at TITLE_W, whatever the text measures; the text is then
  // painted over it without taking part in the layout. The item also serves as the hover area for
  // the tooltip.
  ImGui::Dummy(ImVec2(TITLE_W, h));
  if (!t.empty()) ImGui::GetWindowDrawList()->AddText(at, theme::TEXT_PRIMARY_COL, shown.c_str());
  if (f) ImGui::PopFont();
  // Runs after PopFont so that the tooltip is not set in the title's font, and before space, which
  // would become the last item and take over the hover test.
  if (shown != t) tooltip_if_hovered(t);
  space(10.0f);
}

// An icon whose tooltip names the command and its shortcut. Whether it can be pressed is asked
// anew on each frame.
void command_button(app::App& app, app::Ui& ui, Command c) {
  place(28.0f);
  const bool enabled = app.command_enabled(c);
  if (ui::icon_button(command::icon(c), command_tip(app, c), 28.0f, false, enabled))
    app.run_command(ui, c);
}

// One value field on the row, without a caption: callers draw that first. The label is passed to
// the field as its name, while hover_key is a text key that field_tip translates.
void field(const FieldLimits& limits, std::string_view label, float& value,
           const std::function<std::string(float)>& format, std::string_view hover_key) {
  place(22.0f);
  limited_field(limits, label, value, format, field_tip(hover_key));
}

// Edits the one brush size in the settings, so the brush, mixer, tone, healing and painted
// selection bars share the value. Only the limits differ by caller.
void size_field(app::App& app, const FieldLimits& limits) {
  caption(app_text(app, "opt.size"));
  field(limits, "size", app.settings.brush.size, fmt_px, "opt.slider.size.tip");
  space(10.0f);
}

void hardness_field(app::App& app) {
  caption(app_text(app, "opt.hardness"));
  field(HARDNESS_FIELD, "hardness", app.settings.brush.hardness, ui::fmt_percent, "opt.slider.tip");
  space(10.0f);
}

// Caption, field and trailing gap as one item, so that a single hover text can cover all of them.
// The id pushed around it comes from the caption key, which therefore has to be unique within a
// bar.
void percent_field(const app::App& app, std::string_view caption_key, std::string_view hover_key,
                   float& value) {
  place(22.0f);
  ImGui::PushID(caption_key.data(), caption_key.data() + caption_key.size());
  ImGui::BeginGroup();
  // The outer place has already joined the line. Inside the group the first caption has to start
  // at the group's own corner, so it must not call SameLine; after EndGroup the flag is set again
  // for the items that follow.
  g_row_started = false;
  caption(app_text(app, caption_key));
  field(PERCENT_FIELD, caption_key, value, ui::fmt_percent, "opt.slider.tip");
  space(10.0f);
  ImGui::EndGroup();
  g_row_started = true;
  if (!hover_key.empty()) tooltip_if_hovered(app_text(app, hover_key));
  ImGui::PopID();
}

void checkbox(const app::App& app, std::string_view key, bool& value, std::string_view hover_key) {
  place(ImGui::GetFrameHeight());
  // The key after "##" is not shown but counts towards the id, so two boxes whose labels read the
  // same remain separate controls.
  const std::string label = app.tr(key) + "##" + std::string(key);
  ImGui::Checkbox(label.c_str(), &value);
  tooltip_if_hovered(app_text(app, hover_key));
}

// A text button that stays highlighted while selected. The size is given because a Selectable
// without a width takes the whole rest of the row. The text is measured before the "##" part is
// added, since CalcTextSize would count those hidden characters too.
bool selectable(const std::string& text, bool selected, std::string_view id) {
  const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 12.0f, ImGui::GetFrameHeight());
  place(size.y);
  const std::string label = text + "##" + std::string(id);
  ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
  const bool clicked = ImGui::Selectable(label.c_str(), selected, 0, size);
  ImGui::PopStyleVar();
  return clicked;
}

// Two buttons bound to one flag: the first stands for false, the second for true.
void choice(const app::App& app, std::string_view off_key, std::string_view on_key, bool& value,
            std::string_view off_hover = {}, std::string_view on_hover = {}) {
  // A click writes the flag at once, so the second button is already drawn from the new value.
  // Clicking the side that is on writes the same value again and changes nothing.
  if (selectable(app.tr(off_key), !value, off_key)) value = false;
  if (!off_hover.empty()) tooltip_if_hovered(app_text(app, off_hover));
  if (selectable(app.tr(on_key), value, on_key)) value = true;
  if (!on_hover.empty()) tooltip_if_hovered(app_text(app, on_hover));
}

// Switches between tools that share a bar. The id is built from the tool's number, so it does not
// depend on the glyph or on the language.
void variant_button(app::App& app, app::Ui& ui, Tool tool, Command c, const std::string& text,
                    std::string_view hover) {
  const bool current = app.tool == tool;
  // A click on the tool already in use is ignored. Otherwise the tool is changed first, and only
  // then is remember_brush_tool called.
  if (selectable(text, current, fmt::format("variant-{}", static_cast<int>(tool))) && !current) {
    choose_tool(app, ui, tool, c);
    app.remember_brush_tool();
  }
  tooltip_if_hovered(hover);
}

void variant_pair(app::App& app, app::Ui& ui, Tool a, Command ca, char32_t ga, std::string_view ka,
                  Tool b, Command cb, char32_t gb, std::string_view kb) {
  variant_button(app, ui, a, ca, ui::utf8(ga), app.tr(ka));
  variant_button(app, ui, b, cb, ui::utf8(gb), app.tr(kb));
  separator();
}

void variant_menu_brush(app::App& app, app::Ui& ui) {
  variant_pair(app, ui, Tool::Brush, C::ToolBrush, 0xE6F0, "tool.brush", Tool::Mixer, C::ToolMixer,
               0xE6F2, "tool.mixer");
}

void variant_menu_fill(app::App& app, app::Ui& ui) {
  variant_pair(app, ui, Tool::Bucket, C::ToolBucket, 0xE392, "tool.bucket", Tool::Gradient,
               C::ToolGradient, 0xEB42, "tool.gradient");
}

// The labelled variants of the tone and healing tools: glyph, two spaces, name; no hover.
void labelled_variant(app::App& app, app::Ui& ui, Tool t, Command c, char32_t g,
                      std::string_view key) {
  variant_button(app, ui, t, c, ui::utf8(g) + "  " + app.tr(key), {});
}

void brush_size_hint(const app::App& app) {
  // Meant as the last item of a bar, since it is pushed against the right end.
  const std::string text = text::tr_fmt(app.lang(), "brush.size.hint", "Ctrl+Alt");
  const float w = text_width(text, 11.5f, theme::Family::Proportional);
  const float avail = room_left();
  // Needs 24 points more than the text itself: a text of 120 is shown with 150 points left and
  // dropped with 144. Leaving before place keeps the row unchanged.
  if (avail <= w + 24.0f) return;
  ImFont* f = theme::font(theme::Family::Proportional, 11.5f);
  if (f) ImGui::PushFont(f);
  place(ImGui::GetTextLineHeight());
  // After place the cursor stands where room_left began to count, so moving it by avail - w ends
  // the text exactly at the right edge: with 200 points left and a text of 120 it moves by 80.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - w);
  ImGui::PushStyleColor(ImGuiCol_Text, BAR_CAPTION);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
}

// Which layer part the brush paints: shown only when it fits with 16 points to spare.
void painting_on(const app::App& app) {
  if (!app.active) return;
  const document::Document& d = app.active->doc;
  const document::Layer* layer = d.content.active_layer();
  if (!layer) return;
  // The mask flag picks the wording, the glyph and the colour together, so the three cannot
  // disagree.
  const bool mask = d.editing_mask;
  const std::string target =
      text::tr_fmt(app.lang(), mask ? "opt.mask.of" : "opt.pixels.of", layer->name);
  const std::string g = ui::utf8(mask ? 0xE18C : 0xE2CA);
  const std::string head = app.tr("opt.paint.on");
  // Joined only to be measured; the two spaces stand for the gap between the caption and the line,
  // which are drawn as separate items below.
  const std::string full = fmt::format("{}  {} {}", head, g, target);
  if (room_left() <= text_width(full, 13.0f, theme::Family::Proportional) + 16.0f) return;
  caption(head);
  place(ImGui::GetTextLineHeight());
  ImGui::PushStyleColor(ImGuiCol_Text, mask ? ui::packed(ui::ACCENT) : theme::TEXT_PRIMARY_COL);
  const std::string line = fmt::format("{} {}", g, target);
  ImGui::TextUnformatted(line.c_str());
  ImGui::PopStyleColor();
}

// ---- painting and retouching tools ----

void brush_bar(app::App& app, app::Ui& ui) {
  settings::Settings& s = app.settings;
  // This bar also serves tools other than Brush, such as Clone, and those get no switch to the
  // Mixer brush.
  if (app.tool == Tool::Brush) variant_menu_brush(app, ui);
  size_field(app, SIZE_FIELD);
  hardness_field(app);
  caption(app.tr("opt.flow"));
  field(FLOW_FIELD, "flow", s.brush.flow, ui::fmt_percent, "opt.slider.tip");
  space(10.0f);
  separator();
  // Clone shows where it samples and what to do next: its hint changes once a source is set. Any
  // other tool of this bar names the layer part being painted instead.
  if (app.tool == Tool::Clone) {
    caption(app.tr("clone.sample"));
    choice(app, "clone.sample.layer", "clone.sample.all", s.clone_all_layers);
    separator();
    hint(app.tr(tools::state(app).clone.set ? "clone.hint.paint" : "clone.hint.source"));
  } else {
    painting_on(app);
  }
  brush_size_hint(app);
}

void mixer_bar(app::App& app, app::Ui& ui) {
  settings::Settings& s = app.settings;
  variant_menu_brush(app, ui);
  // Size and flow are the plain brush's own settings, so a change here is also seen there. Size
  // has the Mixer's limits.
  size_field(app, MIXER_SIZE_FIELD);
  percent_field(app, "opt.flow", {}, s.brush.flow);
  separator();
  place(ImGui::GetFrameHeight());
  if (ImGui::Button(ui::utf8(0xE432).append("##mixer-presets").c_str()))
    ImGui::OpenPopup("##presets");
  tooltip_if_hovered(app.tr("mixer.presets"));
  // The popup is a window of its own, so its buttons stack from top to bottom and do not use
  // place; the row goes on after it.
  if (ImGui::BeginPopup("##presets")) {
    settle_popup();
    for (const MixerPreset& p : mixer_presets())
      if (ImGui::Button(app.tr(p.key).c_str())) {
        apply_preset(s, p);
        ImGui::CloseCurrentPopup();
      }
    ImGui::EndPopup();
  }
  percent_field(app, "mixer.wet.label", "mixer.wet.tip", s.mixer_wet);
  percent_field(app, "mixer.load", "mixer.load.tip", s.mixer_load);
  percent_field(app, "mixer.mix", "mixer.mix.tip", s.mixer_mix);
  separator();
  checkbox(app, "mixer.clean", s.mixer_clean, "mixer.clean.tip");
  checkbox(app, "clone.sample.all", s.mixer_all_layers, "mixer.all.tip");
  brush_size_hint(app);
}

void tone_bar(app::App& app, app::Ui& ui) {
  settings::Settings& s = app.settings;
  labelled_variant(app, ui, Tool::Dodge, C::ToolDodge, 0xE472, "tool.dodge");
  labelled_variant(app, ui, Tool::Burn, C::ToolBurn, 0xE624, "tool.burn");
  separator();
  size_field(app, SIZE_FIELD);
  percent_field(app, "opt.hardness", {}, s.brush.hardness);
  caption(app.tr("tone.range"));
  place(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(120.0f);
  // The preview and the entries use the same key function. A stored range above 2 reads as
  // highlights in the preview, while no entry in the list is marked.
  if (ImGui::BeginCombo("##tone-range", app.tr(tone_range_key(s.tone_range)).c_str())) {
    settle_popup();
    for (std::uint64_t r = 0; r < 3; ++r)
      if (ImGui::Selectable(app.tr(tone_range_key(r)).c_str(), s.tone_range == r)) s.tone_range = r;
    ImGui::EndCombo();
  }
  percent_field(app, "tone.exposure", "tone.exposure.tip", s.tone_exposure);
  checkbox(app, "tone.protect", s.tone_protect, "tone.protect.tip");
  brush_size_hint(app);
}

void heal_bar(app::App& app, app::Ui& ui) {
  settings::Settings& s = app.settings;
  labelled_variant(app, ui, Tool::Heal, C::ToolHeal, 0xE0B2, "tool.heal");
  labelled_variant(app, ui, Tool::Patch, C::ToolPatch, 0xE82E, "tool.patch");
  labelled_variant(app, ui, Tool::Remove, C::ToolRemove, 0xE6A2, "tool.remove");
  separator();
  // Patch has no brush size here and offers source or destination instead. Heal and Remove have a
  // size, and only Heal has a hardness.
  if (app.tool == Tool::Patch) {
    choice(app, "patch.source", "patch.destination", s.patch_destination, "patch.source.tip",
           "patch.destination.tip");
  } else {
    size_field(app, SIZE_FIELD);
    if (app.tool == Tool::Heal) hardness_field(app);
  }
  separator();
  caption(app.tr("clone.sample"));
  // The same flag that the Clone bar edits, so the choice carries over between these tools.
  choice(app, "clone.sample.layer", "clone.sample.all", s.clone_all_layers);
  separator();
  hint(app.tr(app.tool == Tool::Heal    ? "opt.heal.hint"
              : app.tool == Tool::Patch ? "opt.patch.hint"
                                        : "opt.remove.hint"));
  if (app.tool != Tool::Patch) brush_size_hint(app);
}

// ---- fill and gradient tools ----

void bucket_bar(app::App& app, app::Ui& ui) {
  settings::Settings& s = app.settings;
  variant_menu_fill(app, ui);
  caption(app.tr("opt.tolerance"));
  // Shown as a bare number, unlike the opacity after it, which is a percentage.
  field(TOLERANCE_FIELD, "tolerance", s.bucket_tolerance, fmt_plain, "opt.slider.tip");
  space(10.0f);
  percent_field(app, "opt.opacity", {}, s.bucket_opacity);
  separator();
  checkbox(app, "opt.antialias", s.bucket_anti_alias, "opt.antialias.tip");
  checkbox(app, "opt.contiguous", s.bucket_contiguous, "opt.contiguous.tip");
  checkbox(app, "clone.sample.all", s.bucket_all_layers, "bucket.all.tip");
  separator();
  hint(app.tr("opt.bucket.hint"));
}

// A shape's picture, made once and then found again in the toolkit's memory.
ui::TextureId shape_texture(ui::TextureStore& store, std::uint64_t shape) {
  // GetID mixes in the ids pushed around the call, so the picture is found again only from the
  // same place in the bar; from elsewhere it would be drawn and stored a second time.
  const ImGuiID key = ImGui::GetID(fmt::format("gradient-shape-{}", shape).c_str());
  ui::Memory& mem = ui::memory();
  if (ui::TextureId* id = mem.get<ui::TextureId>(key)) return *id;
  const std::vector<std::uint8_t> px = shape_picture(shape);
  const ui::TextureId id = store.put(fmt::format("gradient-shape-{}", shape), SHAPE_W, SHAPE_H,
                                     px.data(), ui::TextureOptions{ui::Filter::Linear});
  mem.set(key, id);
  return id;
}

// Without the gradient module's painter: the stops' colours, side by side, as the tool would lay
// them in its plain mixing.
void plain_swatch(ImDrawList* dl, ImVec2 a, ImVec2 b, const app::App& app) {
  const settings::gradtool::Stops stops = settings::gradtool::build_gradient(
      settings::gradtool::stops_of(app.settings.gradient, app.foreground, app.background).colors,
      {});
  const auto& c = stops.colors;
  auto col = [](const settings::ColorStop& s) {
    return IM_COL32(num::quant8(s.r), num::quant8(s.g), num::quant8(s.b), 255);
  };
  // The lines below read the first and the last stop, which an empty list does not have.
  if (c.empty()) return;
  const bool rev = app.settings.gradient.reverse;
  auto x_of = [&](float t) { return a.x + (rev ? 1.0f - t : t) * (b.x - a.x); };
  dl->AddRectFilled(a, ImVec2(x_of(c.front().position), b.y), col(c.front()));
  dl->AddRectFilled(ImVec2(x_of(c.back().position), a.y), b, col(c.back()));
  for (std::size_t i = 0; i + 1 < c.size(); ++i) {
    const float x0 = x_of(c[i].position), x1 = x_of(c[i + 1].position);
    // Reversed, the later stop lies further left, so the colours swap sides along with the
    // positions. Stops at 0.25 and 0.75 move to 0.75 and 0.25: the band still runs from 0.25 to
    // 0.75, but its left colour is now that of the second stop.
    const ImU32 l = col(rev ? c[i + 1] : c[i]), r = col(rev ? c[i] : c[i + 1]);
    dl->AddRectFilledMultiColor(ImVec2(std::min(x0, x1), a.y), ImVec2(std::max(x0, x1), b.y), l, r,
                                r, l);
  }
}

void gradient_bar(app::App& app, app::Ui& ui, ui::TextureStore* textures) {
  settings::gradtool::Prefs& g = app.settings.gradient;
  BarLinks& links = bar_links();
  // A gradient counts as laid only with a document open and the hook set; without the hook the bar
  // keeps its plain hint.
  const bool laid = app.active && links.gradient_laid && links.gradient_laid(app);
  variant_menu_fill(app, ui);
  // Read once before the loop. A click changes g.shape while the buttons are being drawn, but the
  // highlight follows this copy until the next frame, so exactly one button is marked.
  const std::uint64_t selected_shape = shown_shape(g.shape);
  for (std::uint64_t shape = 0; shape < 5; ++shape) {
    ImGui::PushID(static_cast<int>(shape));
    const bool selected = selected_shape == shape;
    if (selected) ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(240, 166, 58, 110));
    // An ImageButton is its picture plus the frame padding above and below, hence the sum.
    place(18.0f + 2.0f * ImGui::GetStyle().FramePadding.y);
    bool clicked = false;
    if (textures)
      clicked = ImGui::ImageButton(shape_texture(*textures, shape), ImVec2(30.0f, 18.0f));
    else
      clicked = ImGui::Button(fmt::format("{}##shape", shape).c_str(), ImVec2(30.0f, 18.0f));
    if (selected) ImGui::PopStyleColor();
    tooltip_if_hovered(app.tr(SHAPE_TIPS[shape]));
    // A gradient being laid follows the tool's shape and direction on its next frame.
    if (clicked) g.shape = shape;
    ImGui::PopID();
  }
  separator();
  place(20.0f);
  gradient_swatch(app, ui);
  separator();
  place(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(110.0f);
  if (ImGui::BeginCombo("##gradient-mode", app.tr(blend_mode_key(g.mode)).c_str())) {
    settle_popup();
    // Empty when the stored number is no known mode. The preview then reads as the normal mode,
    // but no entry is marked, and the stored number stays until the user picks one.
    const auto entry = mode_entry(g.mode);
    for (std::size_t i = 0; i < BLEND_MODE_COUNT; ++i)
      if (ImGui::Selectable(app.tr(blend_mode_key(i)).c_str(), entry == i)) g.mode = i;
    ImGui::EndCombo();
  }
  gradient_opacity_field(app, g.opacity);
  separator();
  checkbox(app, "gradient.reverse", g.reverse, "gradient.reverse.tip");
  separator();
  // The buttons for finishing a laid gradient take the hint's place. They are grouped so that the
  // row sees them as one item, whatever the hook draws.
  if (laid && links.gradient_apply_bar) {
    place(ImGui::GetFrameHeight());
    ImGui::BeginGroup();
    links.gradient_apply_bar(app, ui);
    ImGui::EndGroup();
  } else {
    hint(app.tr("gradient.hint"));
  }
}

// ---- the crop strip ----

void crop_bar(app::App& app, app::Ui& ui) {
  // A copy that the list and the swap button may both change. It is compared with the setting
  // further down, so the setting and the crop box are updated in one place.
  settings::CropRatio working = app.settings.crop_ratio;
  place(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(110.0f);
  if (ImGui::BeginCombo("##crop-ratio", crop_ratio_name(app, working).c_str())) {
    for (const settings::CropRatio& r : settings::crop_choices())
      if (ImGui::Selectable(crop_ratio_name(app, r).c_str(), r == working)) working = r;
    ImGui::EndCombo();
  }
  place(28.0f);
  // Empty for a ratio that cannot be turned, which greys the button. It is taken after the list,
  // so it already follows a ratio picked in this frame.
  const auto turned = settings::swapped(working);
  if (ui::icon_button(ui::utf8(0xE0A0), app.tr("crop.swap"), 28.0f, false, turned.has_value()) &&
      turned)
    working = *turned;
  separator();
  command_button(app, ui, Command::RotateCcw);
  command_button(app, ui, Command::RotateCw);
  // Null without an open document or a crop box; the bar still works then and only sets the ratio
  // for later.
  crop::CropBox* b = app.active ? crop::current(app) : nullptr;
  const bool straightening = b && app.crop_frame && (b->line_state == 1 || b->armed);
  place(28.0f);
  if (ui::icon_button(ui::utf8(0xE6B8), app.tr("crop.straighten.tip"), 28.0f, straightening, true))
    app.run_command(ui, Command::Straighten);
  // Runs only when the ratio has really changed. An existing box is refitted to the document's
  // size, and crop_geometry is taken from the box afterwards so that both describe the same frame;
  // without a box only the setting is stored.
  if (!(working == app.settings.crop_ratio)) {
    app.settings.crop_ratio = working;
    if (b && app.crop_frame) {
      const document::DocumentContent& c = app.active->doc.content;
      crop::refit(*b, working, c.width, c.height);
      app.crop_geometry = b->frame();
    }
  }
  separator();
  if (b && app.crop_frame) {
    // Rounds to whole pixels and shows at least 1: 799.6 reads as 800, and 0.3 reads as 1 instead
    // of 0.
    const auto side = [](float v) {
      return std::max<std::int64_t>(static_cast<std::int64_t>(std::lround(v)), 1);
    };
    place(ImGui::GetTextLineHeight());
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
    ImGui::TextUnformatted(fmt::format("{} × {} px", side(b->size[0]), side(b->size[1])).c_str());
    ImGui::PopStyleColor();
    // The angle is in radians; the limit is about 0.006 degrees, which would print as 0.0. The
    // factor 57.29578 is 180 / pi, so 0.1 prints as 5.7°.
    if (std::fabs(b->angle) > 0.0001f) {
      space(8.0f);
      caption(app.tr("opt.angle"));
      place(ImGui::GetTextLineHeight());
      ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
      ImGui::TextUnformatted(fmt::format("{:.1f}°", b->angle * 57.29578f).c_str());
      ImGui::PopStyleColor();
    }
    separator();
  }
  // Apply and Reset at the right end.
  const std::string apply = fmt::format("{}  {}", ui::utf8(0xE182), app.tr("cmd.crop.apply"));
  const std::string reset = fmt::format("{}  {}", ui::utf8(0xE038), app.tr("cmd.crop.reset"));
  const ImGuiStyle& st = ImGui::GetStyle();
  // Two texts, the padding on both sides of two buttons, and the one spacing between them. A third
  // button here would need its share added, or the row would run past its end.
  const float width = ImGui::CalcTextSize(apply.c_str()).x + ImGui::CalcTextSize(reset.c_str()).x +
                      4.0f * st.FramePadding.x + st.ItemSpacing.x;
  hint_before(app.tr(straightening ? "opt.crop.straighten.hint" : "opt.crop.hint"), width);
  place_right(width);
  if (ImGui::Button(reset.c_str())) app.run_command(ui, Command::ResetCrop);
  ImGui::SameLine();
  if (ui::accent_button(apply)) app.run_command(ui, Command::ApplyCrop);
}

// ---- the simple tools ----

// A captioned field in a child area of its own, so that its hover text covers caption and field.
void field_group(app::App& app, app::Ui& ui, std::string_view id, std::string_view hover_key,
                 void (*draw)(app::App&, app::Ui&)) {
  place(22.0f);
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::BeginGroup();
  // Cleared for the same reason as in percent_field: the first thing that draw puts down begins at
  // the group's corner.
  g_row_started = false;
  draw(app, ui);
  ImGui::EndGroup();
  g_row_started = true;
  tooltip_if_hovered(app_text(app, hover_key));
  ImGui::PopID();
}

// Marquee and the three lassos: modes, shape or lasso switch, the magnetic fields, hints and
// the selection commands.
void selection_bar(app::App& app, app::Ui& ui) {
  for (const ModeButton& b : SELECTION_MODES) {
    place(28.0f);
    ImGui::PushID(static_cast<int>(b.mode));
    if (ui::icon_button(ui::utf8(b.glyph), app.tr(b.hover_key), 28.0f,
                        app.settings.sel_mode == b.mode, true))
      app.settings.sel_mode = b.mode;
    ImGui::PopID();
  }
  separator();
  if (app.tool == Tool::Marquee) {
    // The shapes with their pictures, under ids that stay the keys'.
    bool& ellipse = app.settings.marquee_ellipse;
    if (selectable(ui::utf8(0xE69A) + "  " + app.tr("opt.rect"), !ellipse, "opt.rect"))
      ellipse = false;
    if (selectable(ui::utf8(0xE602) + "  " + app.tr("opt.ellipse"), ellipse, "opt.ellipse"))
      ellipse = true;
    separator();
    hint(app.tr("opt.marquee.hint"));
  } else {
    struct Switch {
      Tool tool;
      char32_t glyph;
      std::string_view key;
      Command command;
    };
    constexpr Switch LASSOS[] = {{Tool::Lasso, 0xEDC6, "tool.lasso", C::ToolLasso},
                                 {Tool::PolyLasso, 0xE6D0, "tool.polylasso", C::ToolPolyLasso},
                                 {Tool::MagLasso, 0xE680, "tool.maglasso", C::ToolMagLasso}};
    for (const Switch& l : LASSOS) {
      place(28.0f);
      ImGui::PushID(static_cast<int>(l.tool));
      const bool current = app.tool == l.tool;
      // A click on the lasso in use does nothing. Unlike variant_button, this leaves the
      // remembered brush tool alone.
      if (ui::icon_button(ui::utf8(l.glyph), app.tr(l.key), 28.0f, current, true) && !current)
        choose_tool(app, ui, l.tool, l.command);
      ImGui::PopID();
    }
    separator();
    if (app.tool == Tool::MagLasso) {
      field_group(app, ui, "mag-width", "mag.width.tip", mag_width_field);
      percent_field(app, "mag.contrast", "mag.contrast.tip", app.settings.mag_contrast);
      field_group(app, ui, "mag-frequency", "mag.frequency.tip", mag_frequency_field);
      separator();
      hint(app.tr("opt.maglasso.hint"));
      // Belongs to the hint just drawn: the row shows the short text and hovering over it gives
      // the longer one.
      tooltip_if_hovered(app.tr("opt.maglasso.more"));
    } else if (app.tool == Tool::PolyLasso) {
      hint(app.tr("opt.polylasso.hint"));
      tooltip_if_hovered(app.tr("opt.polylasso.more"));
    } else {
      hint(app.tr("opt.lasso.hint"));
    }
  }
  separator();
  for (const Command c : selection_commands(app.tool)) command_button(app, ui, c);
  // Brings its own separator, so none is drawn before it.
  refine_button(app, ui);
}

// Quick selection and the Magic wand: the brush size, the hint and three commands.
void painted_selection_bar(app::App& app, app::Ui& ui) {
  size_field(app, SIZE_FIELD);
  separator();
  hint(app.tr("opt.quick.hint"));
  separator();
  for (const Command c : selection_commands(app.tool)) command_button(app, ui, c);
  refine_button(app, ui);
}

void eyedropper_bar(app::App& app) {
  place(18.0f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // Reserves the chip's room on the row; the rectangles after it are painted at the saved corner
  // and do not move the layout.
  ImGui::Dummy(ImVec2(18.0f, 18.0f));
  const auto c = chip_bytes(app.foreground);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, ImVec2(a.x + 18, a.y + 18), bar_rgb(c[0], c[1], c[2]), 4.0f);
  dl->AddRect(a, ImVec2(a.x + 18, a.y + 18), bar_rgb(66, 66, 66), 4.0f);
  hint(app.tr("opt.eyedropper.hint"));
}

void zoom_bar(app::App& app, app::Ui& ui) {
  place(ImGui::GetFrameHeight());
  if (ImGui::Button(app.tr("opt.fit").c_str())) app.run_command(ui, C::ZoomFit);
  place(ImGui::GetFrameHeight());
  if (ImGui::Button(app.tr("opt.actual").c_str())) app.run_command(ui, C::Zoom100);
}

}  // namespace

std::span<const command::Command> selection_commands(app::Tool t) {
  // Static, so that the returned span stays valid after the call.
  static constexpr Command DRAWN[] = {C::SelectAll, C::Deselect, C::InvertSelection,
                                      C::FeatherSelection, C::CropToSelection};
  static constexpr Command PAINTED[] = {C::Deselect, C::InvertSelection, C::FeatherSelection};
  // Both painted tools get the shorter list, without Select All and Crop to Selection; any other
  // tool gets the full one.
  if (t == Tool::QuickSelect || t == Tool::MagicWand) return PAINTED;
  return DRAWN;
}

// Has the signature that field_group expects of its drawing function, which is why it takes an
// app::Ui it does not use.
void mag_width_field(app::App& app, app::Ui&) {
  caption(app_text(app, "mag.width"));
  field(MAG_WIDTH_FIELD, "mag.width", app.settings.mag_width, fmt_px, "opt.slider.tip");
  space(10.0f);
}

void mag_frequency_field(app::App& app, app::Ui&) {
  caption(app_text(app, "mag.frequency"));
  field(MAG_FREQUENCY_FIELD, "mag.frequency", app.settings.mag_frequency, fmt_plain,
        "opt.slider.tip");
  space(10.0f);
}

void refine_button(app::App& app, app::Ui& ui) {
  separator();
  const std::string text = ui::utf8(0xE9C0) + "  " + app.tr("cmd.refine");
  // Measured without the "##refine" part, which is not drawn but would be counted.
  const ImVec2 size(ImGui::CalcTextSize(text.c_str()).x + 16.0f, 26.0f);
  place(size.y);
  const bool enabled = app.command_enabled(C::RefineEdge);
  ImGui::BeginDisabled(!enabled);
  const bool clicked = ImGui::Button((text + "##refine").c_str(), size);
  ImGui::EndDisabled();
  // A disabled item does not count as hovered by default; the flag lets the tooltip with the
  // shortcut show while the button is grey.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", command_tip(app, C::RefineEdge).c_str());
  if (clicked && enabled) app.run_command(ui, C::RefineEdge);
}

std::optional<std::string_view> title_key(app::Tool t) {
  const std::string_view key = tools::row(t).title;
  // An empty title in the tools' table becomes no value, so callers have one case to test for.
  if (key.empty()) return std::nullopt;
  return key;
}

std::string fmt_plain(float v) {
  // Rounds to a whole number for display only: 31.6 reads as 32, while the setting keeps 31.6.
  return fmt::format("{:.0f}", v);
}

std::string fmt_px(float v) {
  return fmt::format("{:.0f} px", v);
}

bool limited_field(const FieldLimits& limits, std::string_view label, float& value,
                   const std::function<std::string(float)>& format, std::string_view hover) {
  // Unpacks the limits for the shared field, so that range, width and stepping of a value are set
  // in one FieldLimits and not at each call.
  return ui::bar_field(label, value, limits.mode, limits.min, limits.max, limits.width,
                       limits.percent, format, hover);
}

std::span<const MixerPreset> mixer_presets() {
  return PRESETS;
}

// Replaces only these three amounts; size, flow and the two check boxes of the bar stay as the
// user left them.
void apply_preset(settings::Settings& s, const MixerPreset& p) {
  s.mixer_wet = p.wet;
  s.mixer_load = p.load;
  s.mixer_mix = p.mix;
}

std::string_view tone_range_key(std::uint64_t range) {
  switch (range) {
    case 0:
      return "tone.shadows";
    case 1:
      return "tone.midtones";
    // Takes 2 and any larger number, so a damaged setting still has a name to show.
    default:
      return "tone.highlights";
  }
}

std::string_view blend_mode_key(std::uint64_t mode) {
  // The range is tested before the number is cut down to one byte: 261 would otherwise become 5
  // and be shown as a mode that is not set.
  const auto m = mode < BLEND_MODE_COUNT
                     ? document::blend_from_number(static_cast<std::uint8_t>(mode))
                     : std::nullopt;
  return document::blend_key(m.value_or(document::BlendMode::Normal));
}

std::optional<std::size_t> mode_entry(std::uint64_t mode) {
  // Unlike blend_mode_key there is no fallback here: an empty result equals no list entry, so
  // nothing is marked.
  if (mode >= BLEND_MODE_COUNT) return std::nullopt;
  return static_cast<std::size_t>(mode);
}

std::uint64_t shown_shape(std::uint64_t shape) {
  // A stored 7 is shown as 4, the diamond. The setting itself is not corrected, and SHAPE_TIPS,
  // SHAPE_LINE and the pictures are safe to index with the result.
  return std::min<std::uint64_t>(shape, 4);
}

// Paints the shape's preview as RGBA bytes, row by row, from dark at the start of the gradient's
// line to light at its end. The number is cast to gradient::Shape, so both have to count the
// shapes in the same order.
std::vector<std::uint8_t> shape_picture(std::uint64_t shape) {
  const std::uint64_t sh = shown_shape(shape);
  const float start = SHAPE_LINE[sh][0], len = SHAPE_LINE[sh][1] - start;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(SHAPE_W * SHAPE_H * 4));
  for (int r = 0; r < SHAPE_H; ++r)
    for (int c = 0; c < SHAPE_W; ++c) {
      // Measured from the pixel's centre, hence the half: v is the distance below the line at
      // height 11, u the distance along it from its start. Divided by the line's length, a value
      // of 1 is the line's end.
      const float v = static_cast<float>(r) + 0.5f - 11.0f;
      const float u = static_cast<float>(c) + 0.5f - start;
      const float s = u / len, w = v / len;
      float t = s;
      switch (static_cast<gradient::Shape>(sh)) {
        case gradient::Shape::Radial:
          t = std::sqrt(s * s + w * w);
          break;
        case gradient::Shape::Angle: {
          constexpr float TAU = 2.0f * std::numbers::pi_v<float>;
          // Gives the turn from the line's direction, brought into 0 to one full turn because fmod
          // keeps the minus sign. With rows counted downwards, a point straight below the start
          // has atan2 = pi / 2, so a becomes 3 pi / 2 and t is 0.25: the shade grows clockwise
          // from the right.
          float a = std::fmod(-std::atan2(w, s), TAU);
          if (a < 0.0f) a += TAU;
          t = 1.0f - a / TAU;
          break;
        }
        case gradient::Shape::Reflected:
          t = std::abs(s);
          break;
        case gradient::Shape::Diamond:
          t = std::max(std::abs(s), std::abs(w));
          break;
        default:
          break;
      }
      // Maps t to greys from 40 to 240, so the ends are neither black nor white. Values of t
      // outside the line are held first: -0.3 gives 40, 0.25 gives 90 and 1.8 gives 240.
      const float grey = std::clamp(std::clamp(t, 0.0f, 1.0f) * 200.0f + 40.0f, 0.0f, 255.0f);
      const auto g = static_cast<std::uint8_t>(grey);
      std::uint8_t* px = &out[static_cast<std::size_t>((r * SHAPE_W + c) * 4)];
      px[0] = px[1] = px[2] = g;
      px[3] = 255;
    }
  return out;
}

void gradient_opacity_field(const app::App& app, float& opacity) {
  // A plain slider without its own number, then the percentage.
  caption(app.tr("opt.opacity"));
  place(ImGui::GetFrameHeight());
  ImGui::SetNextItemWidth(64.0f);
  // Slid in hundredths so that a typed number (Ctrl+click) reads as the percentage shown
  // beside it, and held to the range: a typed 50 is half, never 50 times full.
  float percent = opacity * 100.0f;
  // The opacity is written only when the slider moves, so merely drawing it does not alter the
  // value through the way to hundredths and back.
  if (ImGui::SliderFloat("##gradient-opacity", &percent, 0.0f, 100.0f, "",
                         ImGuiSliderFlags_AlwaysClamp))
    opacity = percent / 100.0f;
  place(ImGui::GetTextLineHeight());
  ImGui::TextUnformatted(fmt::format("{:.0f} %", opacity * 100.0f).c_str());
}

void gradient_swatch(app::App& app, app::Ui& ui) {
  BarLinks& links = bar_links();
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // The button is invisible and only takes the clicks; whatever is painted below goes into the
  // rectangle it reserved.
  const bool swatch_clicked = ImGui::InvisibleButton("##gradient-swatch", ImVec2(120.0f, 20.0f));
  const ImVec2 b = ImGui::GetItemRectMax();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The hook paints the real gradient; without it plain_swatch gives an approximation from the
  // colour stops.
  if (links.paint_gradient_swatch)
    links.paint_gradient_swatch(dl, {a.x, a.y}, {b.x, b.y}, app);
  else
    plain_swatch(dl, a, b, app);
  dl->AddRect(a, b, bar_rgb(66, 66, 66));
  tooltip_if_hovered(app.tr("gradient.edit.tip"));
  const ImGuiID editor_id = ImGui::GetID("##gradient-editor");
  // The toolkit closes an open popup at a press outside it, before the swatch sees the press:
  // the click toggles from the state the press found.
  struct Toggle {
    bool open_last_frame = false, open_at_press = false;
  };
  // Kept between frames in the toolkit's memory, under a key derived from the popup's id so that
  // it does not share the id itself.
  Toggle& toggle = ui::memory().get_or<Toggle>(editor_id ^ 0x165667b1u, Toggle{});
  // Example: the editor is open and the swatch is pressed. The toolkit closes the popup,
  // open_last_frame still says true and is copied here, and the click on release opens nothing. At
  // the next press the copy is false, so that click opens the editor.
  if (ImGui::IsItemActivated()) toggle.open_at_press = toggle.open_last_frame;
  if (swatch_clicked && links.gradient_editor && !toggle.open_at_press &&
      !ImGui::IsPopupOpen(editor_id, ImGuiPopupFlags_None))
    ImGui::OpenPopupEx(editor_id, ImGuiPopupFlags_None);
  ImGui::SetNextWindowPos(ImVec2(a.x, b.y + 4.0f));
  // At least 380 points wide, however little the editor's rows ask for; no taller than the
  // window below the swatch, so that a long list of saved gradients scrolls inside it and its
  // last rows (dither, transparency, mixing) stay within reach.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The room from 4 points under the swatch to the bottom of the work area, less a margin. In a
  // very low window the limit below does not fall under 120 points.
  const float below = vp->WorkPos.y + vp->WorkSize.y - (b.y + 4.0f) - GRADIENT_EDITOR_MARGIN;
  ImGui::SetNextWindowSizeConstraints(ImVec2(GRADIENT_EDITOR_MIN_W, 0.0f),
                                      ImVec2(FLT_MAX, std::max(below, 120.0f)));
  // Cleared on each frame and set again only if the popup really begins, so it also becomes false
  // when the popup was closed in some other way, such as by choosing something elsewhere.
  toggle.open_last_frame = false;
  if (ImGui::BeginPopupEx(editor_id, ImGuiWindowFlags_AlwaysAutoResize |
                                         ImGuiWindowFlags_NoTitleBar |
                                         ImGuiWindowFlags_NoSavedSettings)) {
    toggle.open_last_frame = true;
    settle_popup();
    if (links.gradient_editor) links.gradient_editor(app, ui);
    ImGui::EndPopup();
  }
}

BarLinks& bar_links() {
  // One set of hooks for the whole process, handed out by reference. A hook may be empty, so
  // callers here test it before the call and fall back to plainer drawing.
  static BarLinks links;
  return links;
}

std::string crop_ratio_name(const app::App& app, const settings::CropRatio& r) {
  switch (r.kind) {
    case settings::CropRatio::Kind::Free:
      return app.tr("crop.ratio.free");
    case settings::CropRatio::Kind::Original:
      return app.tr("crop.ratio.original");
    case settings::CropRatio::Kind::Fixed:
      // A fixed ratio has no text key of its own; its label is made from its numbers after the
      // switch.
      break;
  }
  return settings::fixed_ratio_label(r);
}

std::string scale_text(float scale) {
  // 1.255 reads as 125.5 %. A negative scale, as after a flip, keeps its sign, so -1 reads as
  // -100.0 %.
  return fmt::format("{:.1f} %", scale * 100.0f);
}

std::string angle_text(float radians) {
  // Turns radians into degrees for display: 0.5 reads as 28.6°.
  return fmt::format("{:.1f}\u00b0", radians * 57.29578f);
}

// A value that can only be read, in the primary colour after a muted caption, with a gap behind it
// so that several can follow each other.
void readout(std::string_view label, std::string_view value) {
  caption(label);
  place(ImGui::GetTextLineHeight());
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
  ImGui::PopStyleColor();
  space(8.0f);
}

// The free transform's Apply and Cancel, and their width.
struct TransformApply {
  std::string apply, cancel;
  float width = 0.0f;
};
// Builds the two labels and their joint width in one place, since the strip needs the width to
// decide about its hint before the buttons themselves are drawn.
TransformApply transform_apply_texts(const app::App& app) {
  TransformApply t{ui::utf8(U'\uE182') + "  " + app.tr("cmd.transform.apply"),
                   ui::utf8(U'\uE4F6') + "  " + app.tr("cancel")};
  const ImGuiStyle& st = ImGui::GetStyle();
  const auto width = [&](const std::string& s) {
    return ImGui::CalcTextSize(s.c_str()).x + 2.0f * st.FramePadding.x;
  };
  t.width = width(t.cancel) + st.ItemSpacing.x + width(t.apply);
  return t;
}

void transform_apply_bar(app::App& app, app::Ui& ui) {
  // Right to left: Apply at the right edge, Cancel before it.
  const TransformApply t = transform_apply_texts(app);
  place_right(t.width);
  if (ImGui::Button(t.cancel.c_str())) app.run_command(ui, C::CancelTransform);
  ImGui::SameLine();
  if (ui::accent_button(t.apply)) app.run_command(ui, C::ApplyTransform);
}

void transform_strip(app::App& app, app::Ui& ui) {
  // Requires an active document with a pending transform, which options_bar has tested. The
  // numbers are a copy taken before the flip buttons, so a flip shows in the readouts on the next
  // frame.
  const app::TransformParams p = app.active->transform->params;
  ImFont* f = theme::font(theme::Family::Semibold, 13.0f);
  if (f) ImGui::PushFont(f);
  place(ImGui::GetTextLineHeight());
  ImGui::PushStyleColor(ImGuiCol_Text, bar_rgb(240, 166, 58));
  const std::string t = fmt::format("{}  {}", ui::utf8(U'\uE6CE'), app.tr("cmd.transform"));
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
  space(10.0f);
  readout(app.tr("opt.width.short"), scale_text(p.scale_x));
  readout(app.tr("opt.height.short"), scale_text(p.scale_y));
  readout(app.tr("opt.angle"), angle_text(p.angle));
  separator();
  // The flips change only a sign of the pending numbers; no command, no step.
  place(28.0f);
  if (ui::icon_button(ui::utf8(U'\uED6A'), app.tr("cmd.flip.layer.h"), 28.0f, false, true))
    tools::flip_transform(app, true);
  place(28.0f);
  if (ui::icon_button(ui::utf8(U'\uED6C'), app.tr("cmd.flip.layer.v"), 28.0f, false, true))
    tools::flip_transform(app, false);
  separator();
  // Uses the same width that transform_apply_bar reserves, so the hint is dropped before it could
  // push Cancel and Apply out of place.
  hint_before(app.tr("opt.transform.hint"), transform_apply_texts(app).width);
  transform_apply_bar(app, ui);
}

void liquify_apply_bar(app::App& app, bool pending, app::Ui& ui) {
  // Right to left: Apply at the right edge, Cancel before it, Restore all before that.
  const std::string apply = ui::utf8(U'\uE182') + "  " + app.tr("cmd.liquify.apply");
  const std::string cancel = ui::utf8(U'\uE4F6') + "  " + app.tr("cancel");
  const std::string restore = app.tr("cmd.liquify.reset");
  const ImGuiStyle& st = ImGui::GetStyle();
  const auto width = [&](const std::string& t) {
    return ImGui::CalcTextSize(t.c_str()).x + 2.0f * st.FramePadding.x;
  };
  // Three buttons with two gaps. The labels are measured without their "##" parts, which are not
  // drawn.
  place_right(width(restore) + width(cancel) + width(apply) + 2.0f * st.ItemSpacing.x);
  // With nothing pending the buttons are still drawn, only greyed, so the strip looks the same
  // before and after the first stroke.
  ImGui::BeginDisabled(!pending);
  const bool restore_clicked = ImGui::Button((restore + "##liquify-reset").c_str());
  ImGui::SameLine();
  const bool cancel_clicked = ImGui::Button((cancel + "##liquify-cancel").c_str());
  ImGui::SameLine();
  bool apply_clicked = false;
  // Only a usable Apply gets the accent colour; the grey one is a plain button whose result is
  // ignored.
  if (pending)
    apply_clicked = ui::accent_button(apply);
  else
    ImGui::Button(apply.c_str());
  ImGui::EndDisabled();
  if (!pending) return;
  // The clicks were only noted above; the commands run after all the buttons are drawn and
  // EndDisabled has closed its pair.
  if (restore_clicked) app.run_command(ui, C::ResetLiquify);
  if (cancel_clicked) app.run_command(ui, C::CancelLiquify);
  if (apply_clicked) app.run_command(ui, C::ApplyLiquify);
}

void liquify_strip(bool pending, app::App& app, app::Ui& ui) {
  ImFont* f = theme::font(theme::Family::Semibold, 13.0f);
  if (f) ImGui::PushFont(f);
  place(ImGui::GetTextLineHeight());
  // The amber title tells that there are liquify changes waiting to be applied or cancelled.
  ImGui::PushStyleColor(ImGuiCol_Text, pending ? bar_rgb(240, 166, 58) : theme::TEXT_PRIMARY_COL);
  const std::string t = app.tr("tool.liquify");
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
  tooltip_if_hovered(app.tr("opt.liquify.hint"));
  space(10.0f);
  for (std::size_t i = 0; i < LIQUIFY_MODES.size(); ++i) {
    const LiquifyModeButton& m = LIQUIFY_MODES[i];
    place(28.0f);
    ImGui::PushID(static_cast<int>(i));
    // The setting is an index into LIQUIFY_MODES, so the order of that table is part of the stored
    // value. An index beyond its end marks no button.
    if (ui::icon_button(ui::utf8(m.glyph), app.tr(m.hover_key), 28.0f,
                        app.settings.liquify_mode == i, true))
      app.settings.liquify_mode = i;
    ImGui::PopID();
  }
  separator();
  caption(app_text(app, "opt.size"));
  field(LIQUIFY_SIZE_FIELD, "liquify.size", app.settings.liquify_size, fmt_px,
        "opt.slider.size.tip");
  space(10.0f);
  caption(app_text(app, "opt.pressure"));
  field(LIQUIFY_PRESSURE_FIELD, "liquify.pressure", app.settings.liquify_pressure, ui::fmt_percent,
        "opt.slider.tip");
  space(10.0f);
  liquify_apply_bar(app, pending, ui);
}

namespace {

// Where a tool's controls are wider than the window they keep their sizes and the row slides
// sideways instead: the mouse wheel over the row moves it, and an arrow at each end that has more
// beyond it moves it by most of its width. Without this the last controls of the wider bars lay
// past the window's edge at the smallest window widths, out of reach.
constexpr float ARROW_W = 22.0f;
// Points the row moves for one full step of the mouse wheel.
constexpr float WHEEL_STEP = 48.0f;
constexpr ImU32 ROW_FILL =
    IM_COL32(panels::OPTIONS_FILL[0], panels::OPTIONS_FILL[1], panels::OPTIONS_FILL[2], 255);

struct Overflow {
  bool left = false, right = false;
};

// The arrows' input, taken before the controls so that a click on an arrow reaches no control
// under it; they do not count towards the row's width. The sizes are the last frame's, as the
// toolkit's own scrolling takes them.
Overflow overflow_input() {
  Overflow o;
  const float x = ImGui::GetScrollX(), max = ImGui::GetScrollMaxX();
  if (max <= 0.0f) return o;
  // Half a point of tolerance, so that a rounding remainder at either end does not keep an arrow
  // on screen with nothing behind it.
  o.left = x > 0.5f;
  o.right = x < max - 0.5f;
  const float w = ImGui::GetWindowWidth();
  // A page leaves three arrow widths of the old view visible, so the user keeps their bearings: a
  // row of 800 points moves by 734. In a very narrow window it still moves by one arrow's width.
  const float page = std::max(w - 3.0f * ARROW_W, ARROW_W);
  float target = x;
  // A popup the bar opened (the gradient editor, a list) scrolls itself, not the bar under it.
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_NoPopupHierarchy)) {
    const ImGuiIO& io = ImGui::GetIO();
    // A positive wheel value moves towards the left end: at scroll 100, one step of -1 gives 148.
    // Both wheel axes count, so sideways scrolling works too.
    target -= (io.MouseWheel + io.MouseWheelH) * WHEEL_STEP;
  }
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  // The furthest point reached so far, put back after the arrows. Otherwise the right arrow would
  // extend the measured content and the row could appear wider than its controls.
  const ImVec2 reach = win->DC.CursorMaxPos;
  const auto arrow = [&](const char* id, float at) {
    // Cursor positions move with the scroll, so adding x cancels it and the arrow stays at the
    // window's visible edge.
    ImGui::SetCursorPos(ImVec2(x + at, 0.0f));
    return ImGui::InvisibleButton(id, ImVec2(ARROW_W, ROW_H));
  };
  if (o.left && arrow("##row-left", 0.0f)) target -= page;
  if (o.right && arrow("##row-right", w - ARROW_W)) target += page;
  win->DC.CursorMaxPos = reach;
  ImGui::SetCursorPos(ImVec2(0.0f, 0.0f));
  // The toolkit applies the new scroll when the row begins again, so this frame's controls are
  // still drawn at the old place.
  if (target != x) ImGui::SetScrollX(std::clamp(target, 0.0f, max));
  return o;
}

// The arrows over the controls they cover, each on the row's fill with a fade towards the row.
void draw_overflow(const Overflow& o) {
  // Uses the flags that overflow_input returned for this frame, so an arrow is drawn exactly where
  // one could be clicked.
  if (!o.left && !o.right) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 a = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  constexpr float FADE = 14.0f;
  // The row's own colour with zero alpha. Fading to a transparent black instead would darken the
  // middle of the fade.
  constexpr ImU32 CLEAR = ROW_FILL & ~IM_COL32_A_MASK;
  ImFont* f = theme::font(theme::Family::Proportional, 16.0f);
  const auto one = [&](float x0, char32_t glyph, bool fade_right) {
    const ImVec2 p0(x0, a.y), p1(x0 + ARROW_W, a.y + size.y);
    dl->AddRectFilled(p0, p1, ROW_FILL);
    if (fade_right)
      dl->AddRectFilledMultiColor(ImVec2(p1.x, p0.y), ImVec2(p1.x + FADE, p1.y), ROW_FILL, CLEAR,
                                  CLEAR, ROW_FILL);
    else
      dl->AddRectFilledMultiColor(ImVec2(p0.x - FADE, p0.y), ImVec2(p0.x, p1.y), CLEAR, ROW_FILL,
                                  ROW_FILL, CLEAR);
    // Without the font the fill and the fade are still there, and only the glyph is left out.
    if (!f) return;
    const std::string g = ui::utf8(glyph);
    const ImVec2 t = f->CalcTextSizeA(16.0f, FLT_MAX, 0.0f, g.c_str());
    dl->AddText(f, 16.0f, ImVec2(x0 + (ARROW_W - t.x) / 2.0f, a.y + (size.y - t.y) / 2.0f),
                theme::TEXT_PRIMARY_COL, g.c_str());
  };
  if (o.left) one(a.x, icons::named("caret-left"), true);
  if (o.right) one(a.x + size.x - ARROW_W, icons::named("caret-right"), false);
}

}  // namespace

void options_bar(app::App& app, app::Ui& ui, ui::TextureStore* textures) {
  // A row of its own without a scrollbar: the centred items reach its bottom edge.
  ImGui::BeginChild("##options-row", ImVec2(0.0f, 0.0f), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                        ImGuiWindowFlags_NoBackground);
  // Has to come before any control, since the toolkit gives the pointer to the first of two
  // overlapping items.
  const Overflow overflow = overflow_input();
  // Still true from the last frame; without the reset the first control would be joined to the
  // line of an arrow instead of starting the row.
  g_row_started = false;
  // A pending free transform shows its own strip instead of any tool's options.
  const bool liquify_pending = app.active && app.active->liquify;
  // The transform is tested first, so it wins if a liquify is pending as well. Either strip shows
  // whatever tool is chosen, so its Apply and Cancel stay within reach.
  if (app.active && app.active->transform) {
    transform_strip(app, ui);
  } else if (liquify_pending) {
    liquify_strip(true, app, ui);
  } else {
    tool_content(app, ui, textures);
  }
  // Painted after the controls so that the arrows cover them.
  draw_overflow(overflow);
  ImGui::EndChild();
}

namespace {

using tools::Bar;

// One layout per bar of the tools' table. Liquify draws its own title in its strip.
struct BarRow {
  Bar bar;
  // Whether tool_content draws the common title before the bar.
  bool titled;
  // A plain function pointer, so the lambdas in BARS cannot capture anything; all they need comes
  // in as arguments, and only the gradient bar uses the textures.
  void (*draw)(app::App&, app::Ui&, ui::TextureStore*);
};
constexpr BarRow BARS[] = {
    {Bar::Move, true,
     [](app::App& app, app::Ui& ui, ui::TextureStore*) {
       hint(app.tr("opt.move.hint"));
       separator();
       command_button(app, ui, C::FreeTransform);
       command_button(app, ui, C::FlipLayerH);
       command_button(app, ui, C::FlipLayerV);
     }},
    {Bar::Pen, true,
     [](app::App& app, app::Ui& ui, ui::TextureStore*) {
       hint(app.tr("opt.pen.hint"));
       separator();
       command_button(app, ui, C::PathToSelection);
       command_button(app, ui, C::DeletePaths);
     }},
    {Bar::Brush, true, [](app::App& app, app::Ui& ui, ui::TextureStore*) { brush_bar(app, ui); }},
    // The Mixer brush has no title: its bar begins with the Brush / Mixer brush pair.
    {Bar::Mixer, false, [](app::App& app, app::Ui& ui, ui::TextureStore*) { mixer_bar(app, ui); }},
    {Bar::Tone, true, [](app::App& app, app::Ui& ui, ui::TextureStore*) { tone_bar(app, ui); }},
    {Bar::Heal, true, [](app::App& app, app::Ui& ui, ui::TextureStore*) { heal_bar(app, ui); }},
    {Bar::Bucket, true, [](app::App& app, app::Ui& ui, ui::TextureStore*) { bucket_bar(app, ui); }},
    {Bar::Gradient, true,
     [](app::App& app, app::Ui& ui, ui::TextureStore* textures) {
       gradient_bar(app, ui, textures);
     }},
    {Bar::Selection, true,
     [](app::App& app, app::Ui& ui, ui::TextureStore*) { selection_bar(app, ui); }},
    {Bar::PaintedSelection, true,
     [](app::App& app, app::Ui& ui, ui::TextureStore*) { painted_selection_bar(app, ui); }},
    {Bar::Crop, true, [](app::App& app, app::Ui& ui, ui::TextureStore*) { crop_bar(app, ui); }},
    {Bar::Liquify, false,
     [](app::App& app, app::Ui& ui, ui::TextureStore*) { liquify_strip(false, app, ui); }},
    {Bar::Eyedropper, true,
     [](app::App& app, app::Ui&, ui::TextureStore*) { eyedropper_bar(app); }},
    {Bar::Hand, true,
     [](app::App& app, app::Ui&, ui::TextureStore*) { hint(app.tr("opt.hand.hint")); }},
    {Bar::Zoom, true, [](app::App& app, app::Ui& ui, ui::TextureStore*) { zoom_bar(app, ui); }},
};

// Every bar of the tools' table has exactly one layout, at its own place.
constexpr bool one_layout_per_bar() {
  // Together the two tests rule out gaps and duplicates: the sizes agree and each entry's bar
  // number equals its position. A bar added to the tools' table without a layout here stops the
  // build.
  if (std::size(BARS) != tools::BAR_COUNT) return false;
  for (std::size_t i = 0; i < std::size(BARS); ++i)
    if (static_cast<std::size_t>(BARS[i].bar) != i || !BARS[i].draw) return false;
  return true;
}
static_assert(one_layout_per_bar(), "every tools::Bar has exactly one layout, in its order");

void tool_content(app::App& app, app::Ui& ui, ui::TextureStore* textures) {
  // Indexing by the bar's number is correct only because the assertion above holds the table to
  // that order.
  const BarRow& b = BARS[static_cast<std::size_t>(tools::row(app.tool).bar)];
  if (b.titled) title(app);
  b.draw(app, ui, textures);
}

}  // namespace

}  // namespace toolbar
