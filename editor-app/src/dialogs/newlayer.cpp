/*
 * Asks for a new layer's name, blend mode, opacity, clipping and neutral fill, and adds it to the
 * active document. open resets the shared State and raises app.dialogs.new_layer; while that flag
 * is up, dialog draws the fields, which edit State in place, and collects an Answer. Once there is
 * one, the State is taken out and the flag lowered before apply builds the layer, so Cancel leaves
 * the document untouched.
 */
#include "dialogs/newlayer.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <imgui.h>

#include "app/blendlist.hpp"
#include "dialogs/modal.hpp"
#include "document/mod.hpp"
#include "notation.hpp"
#include "num.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace newlayer {

namespace {

using app::App;

constexpr float BODY_WIDTH = 420.0f, FIELD_WIDTH = 260.0f, LIST_HEIGHT = 420.0f;
constexpr const char* ID = "##new-layer";

// Lets the toolkit type straight into a std::string. UserData must be the string whose buffer the
// field was given.
int resize_name(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    // The resize may have moved the characters, so the toolkit is given the new address; with the
    // old one it would write into freed memory.
    data->Buf = s->data();
  }
  return 0;
}

// Leaves the cursor in the second column, so the widget drawn next lands beside its label. Needs
// an open table of two columns.
void grid_label(const std::string& text) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, ui::packed(ui::TEXT_SECONDARY));
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::TableNextColumn();
}

void hover_text(const std::string& text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", text.c_str());
}

}  // namespace

State& state(App& app) {
  return app.parts.get<State>();
}

void open(App& app) {
  State& s = state(app);
  // Choices of an earlier opening are dropped, and focused starts false again so the name field
  // takes the keyboard.
  s = State{};
  s.name = app.new_layer_name("layer.new.name");
  app.dialogs.new_layer = true;
}

// The grey that leaves the picture beneath unchanged when blended in the mode; none for modes
// without one.
std::optional<float> neutral_value(std::uint8_t blend) {
  using B = document::BlendMode;
  // Every byte is a value of the enum's type; numbers past the last mode fall to the default.
  switch (static_cast<B>(blend)) {
    // White: Multiply turns a backdrop of 0.6 into 0.6 x 1 = 0.6.
    case B::Darken:
    case B::Multiply:
    case B::ColorBurn:
    case B::LinearBurn:
    case B::Divide:
      return 1.0f;
    // Black: Screen gives 1 - (1 - 0.6) x (1 - 0) = 0.6.
    case B::Lighten:
    case B::Screen:
    case B::ColorDodge:
    case B::LinearDodge:
    case B::Difference:
    case B::Exclusion:
    case B::Subtract:
      return 0.0f;
    // Mid grey: Linear Light gives 0.6 + 2 x 0.5 - 1 = 0.6.
    case B::Overlay:
    case B::SoftLight:
    case B::HardLight:
    case B::VividLight:
    case B::LinearLight:
    case B::PinLight:
      return 0.5f;
    default:
      return std::nullopt;
  }
}

std::string_view neutral_key(std::uint8_t blend) {
  const auto v = neutral_value(blend);
  if (!v) return {};
  // Exact comparison works because neutral_value returns literals; a value other than 1 and 0
  // would be called gray.
  return *v == 1.0f ? "newlayer.white" : *v == 0.0f ? "newlayer.black" : "newlayer.gray";
}

std::uint16_t sample(float v) {
  return num::quant16(v);
}

raster::Rgba16Raster fill_raster(std::uint64_t width, std::uint64_t height,
                                 std::optional<float> fill) {
  // Tests whether a fill is present, not its value: a fill of 0.0 goes on to an opaque raster,
  // while no fill gives a fully transparent one.
  if (!fill) return raster::new_rgba16(width, height, {0, 0, 0, 0});
  const std::uint16_t q = sample(*fill);
  return raster::new_rgba16(width, height, {q, q, q, 65535});
}

// "  Sky  " becomes "Sky"; a name of nothing but spaces gets the default name.
std::string layer_name(const App& app, std::string_view typed) {
  typed = notation::trim_space(typed);  // Unicode spaces too
  if (typed.empty()) return app.new_layer_name("layer.new.name");
  return std::string(typed);
}

float opacity_of(float percent) {
  // NaN passes through std::clamp unchanged, so it is caught first and means full opacity.
  // Otherwise 45 gives 0.45 and 150 gives 1.
  if (std::isnan(percent)) return 1.0f;
  return std::clamp(percent / 100.0f, 0.0f, 1.0f);
}

void new_layer_blend_list(const App& app, bool rgb_or_none, std::uint8_t& chosen) {
  for (const app::BlendSlot& slot : app::blend_slots()) {
    if (slot.separator) {
      ImGui::Separator();
      continue;
    }
    // The mode's number keeps the entries' ids apart even where two translated names are the same.
    ImGui::PushID(slot.mode);
    // Modes for RGB alone cannot be picked in a document of another colour mode; without a
    // document none is greyed.
    const bool greyed = !rgb_or_none && app::rgb_only(slot.mode);
    if (greyed) ImGui::BeginDisabled();
    if (ImGui::Selectable(app.tr(app::blend_value_key(slot.mode)).c_str(), chosen == slot.mode))
      chosen = slot.mode;
    if (greyed) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

void new_layer_fields(const App& app, State& s, bool rgb_or_none, bool& enter) {
  // Cell padding of half the spacing on each side: columns 12 points apart, rows 10.
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {6.0f, 5.0f});
  if (!ImGui::BeginTable("##new-layer-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::PopStyleVar();
    return;
  }
  grid_label(app.tr("newlayer.name"));
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  // Asks for the keyboard before the field is drawn, as the request goes to the next item: on the
  // first drawn frame, and again when the field lost it while hidden.
  if (!s.focused || ui::keys_loss(ImGui::GetID("##name"), s.name_keys) == ui::KeysLoss::WhileHidden)
    ui::focus_next_item();
  theme::want_text(s.name);
  // The default name is selected at every opening, so typing replaces it: the toolkit would
  // otherwise keep the caret where the last opening left it.
  if (ImGui::InputText(
          "##name", s.name.data(), s.name.capacity() + 1,
          ui::select_all_unless_back(s.name_keys, ImGuiInputTextFlags_EnterReturnsTrue |
                                                      ImGuiInputTextFlags_CallbackResize),
          resize_name, &s.name))
    enter = true;
  // Kept for the next frame, where keys_loss and select_all_unless_back read it.
  ui::note_field_keys(s.name_keys);

  grid_label(app.tr("layer.blend"));
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  // Applies to the next window opened, the dropdown's list, and so must come right before
  // BeginCombo; a longer list scrolls.
  ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, {FLT_MAX, LIST_HEIGHT});
  if (ImGui::BeginCombo("##blend", app.tr(app::blend_value_key(s.blend)).c_str(),
                        ImGuiComboFlags_HeightLargest)) {
    new_layer_blend_list(app, rgb_or_none, s.blend);
    ImGui::EndCombo();
  }

  grid_label(app.tr("layer.opacity"));
  ImGui::SetNextItemWidth(FIELD_WIDTH);
  // A typed value outside the range is brought into it, as the new layer would take it.
  ui::value_slider("##opacity", s.opacity, 0.0f, 100.0f, "%.0f %%", ImGuiSliderFlags_AlwaysClamp);
  ImGui::EndTable();
  ImGui::PopStyleVar();
}

void clip_checkbox(const App& app, bool& clip, bool available) {
  if (!available) ImGui::BeginDisabled();
  ImGui::Checkbox((app.tr("newlayer.clip") + "##clip").c_str(), &clip);
  if (!available) ImGui::EndDisabled();
  hover_text(app.tr("newlayer.clip.tip"));
}

void neutral_checkbox(const App& app, State& s) {
  const std::string_view colour = neutral_key(s.blend);
  const bool has = !colour.empty();
  const std::string label =
      has ? text::tr_fmt(app.lang(), "newlayer.neutral", app.tr(app::blend_value_key(s.blend)),
                         app.tr(colour))
          : app.tr("newlayer.neutral.none");
  // A mode without a neutral colour shows the box unchecked and leaves the choice as it was, for
  // when a mode with one is chosen again.
  bool shown = has && s.neutral_fill;
  // Edits a copy: the stored choice is written back when the mode has a neutral colour and the box
  // was clicked.
  if (!has) ImGui::BeginDisabled();
  if (ImGui::Checkbox((label + "##neutral").c_str(), &shown) && has) s.neutral_fill = shown;
  if (!has) ImGui::EndDisabled();
  hover_text(app.tr("newlayer.neutral.tip"));
}

void new_layer_dialog(const App& app, State& s, const Frame& f, Answer& answer) {
  modal::title(app.tr("newlayer.title"));
  ImGui::Dummy({0.0f, 12.0f});
  bool enter = false;
  new_layer_fields(app, s, f.rgb_or_none, enter);
  // Enter in the name field counts as OK, but a button pressed in the same frame is read later and
  // overrides it.
  if (enter) answer = Answer::Ok;
  ImGui::Dummy({0.0f, 10.0f});
  clip_checkbox(app, s.clip, f.clip_available);
  neutral_checkbox(app, s);
  ImGui::Dummy({0.0f, 18.0f});
  std::optional<bool> ok;
  ui::ok_cancel_row(app.lang(), ok);
  if (ok) answer = *ok ? Answer::Ok : Answer::Cancel;
}

void apply(App& app, const State& s) {
  if (!app.active) return;
  app.commit_pending_edits();
  // Tested again after the commit, because the lines below dereference it.
  if (!app.active) return;
  // Comes after the pending edits are committed and before the content changes, so the new layer
  // is a step of its own.
  app.push_history("layer.new");
  document::Document& d = app.active->doc;
  document::DocumentContent& c = d.content;
  const std::string name = layer_name(app, s.name);
  // A ticked fill with a mode that has no neutral colour gives no value, and the layer is
  // transparent.
  const std::optional<float> fill = s.neutral_fill ? neutral_value(s.blend) : std::nullopt;
  const std::size_t at =
      document::add_layer(c, name, document::Pixels{fill_raster(c.width, c.height, fill)});
  // Looked up by index after the insertion, since a reference taken earlier might not survive it.
  document::Layer& l = c.layers[at];
  l.blend = document::blend_from_number(s.blend).value_or(document::BlendMode::Normal);
  l.opacity = opacity_of(s.opacity);
  // A CMYK layer keeps its black beside the colour planes: the fill holds there too.
  if (fill && c.mode == document::MODE_CMYK) l.k_plane = fill_raster(c.width, c.height, fill);
  // The layer at index 0 has none beneath to clip to, so the tick is ignored there.
  l.clipped = s.clip && at != 0;
  document::refresh_reduced(d);
  d.editing_mask = false;
  d.view_dirty = true;
  d.thumbnails_dirty = true;
}

void dialog(App& app, app::Ui&) {
  if (!app.dialogs.new_layer) return;
  State& s = state(app);
  Frame f;
  f.clip_available = app.active && !app.active->doc.content.layers.empty();
  f.rgb_or_none = !app.active || app.active->doc.content.mode == document::MODE_RGB;
  Answer answer = Answer::Pending;
  if (modal::begin(ID, BODY_WIDTH)) {
    new_layer_dialog(app, s, f, answer);
    // Asked while no answer is in yet, so a press that already gave OK cannot turn into Cancel.
    if (answer == Answer::Pending && modal::dismissed()) answer = Answer::Cancel;
    if (answer != Answer::Pending) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    // Set after the first drawn frame, which ends the focus request in new_layer_fields.
    s.focused = true;
  }
  if (answer == Answer::Pending) return;
  const State done = std::move(s);
  s = State{};
  app.dialogs.new_layer = false;
  if (answer == Answer::Ok) apply(app, done);
}

bool run_command(App& app, app::Ui&, command::Command c) {
  if (c != command::Command::NewLayerDialog) return false;
  open(app);
  return true;
}

}  // namespace newlayer
