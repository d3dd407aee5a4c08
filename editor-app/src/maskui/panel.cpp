// The masks list under the develop sliders and the selected mask's editor, the mask commands and
// the Escape test. Edits go to a working list that is installed in the develop copy at the end
// of the frame, so an untouched panel changes nothing.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <string>

#include "app/state.hpp"
#include "maskui/mod.hpp"
#include "raw/image.hpp"
#include "theme.hpp"
#include "toolbar/mod.hpp"
#include "widgets.hpp"

namespace maskui {

namespace {

// Code points from Unicode's private use area: they show as icons only in a font that carries
// these glyphs.
constexpr char32_t GLYPH_LINEAR = 0xEB42, GLYPH_RADIAL = 0xE602, GLYPH_BRUSH = 0xE6F0,
                   GLYPH_DONE = 0xE182, GLYPH_DUPLICATE = 0xE1CA, GLYPH_DELETE = 0xE4A6,
                   GLYPH_SHOWN = 0xE220, GLYPH_HIDDEN = 0xE224;

// Index 0 is linear, 1 radial, 2 brush. NEW_COMMANDS, DRAWING_KEYS, NEW_GLYPHS and
// st.mask_draw_kind use the same numbering, so a new shape has to be added to all of them at the
// same position.
constexpr std::array<const char*, 3> NEW_KEYS = {"mask.new.linear", "mask.new.radial",
                                                 "mask.new.brush"};
// run_command turns a command into a kind by subtracting LinearMask, so the three enumerators must
// stay consecutive and in this order.
constexpr std::array<command::Command, 3> NEW_COMMANDS = {
    command::Command::LinearMask, command::Command::RadialMask, command::Command::BrushMask};
constexpr std::array<const char*, 3> DRAWING_KEYS = {"mask.drawing.linear", "mask.drawing.radial",
                                                     "mask.drawing.brush"};

// The sliders of a mask's corrections: (index, text key, min, max, decimals).
struct Row {
  // Slot in Mask::local. editor also chooses by it: slot 2 is shown with two decimals, slots 0 and
  // 1 are left out in black and white.
  std::size_t index;
  const char* key;
  float min, max;
};
// Rows appear in array order, not slot order: temperature is slot 0 but is drawn seventh. Slot 14,
// the black-and-white filter, has no row because editor draws it on its own.
constexpr Row ROWS[] = {
    {2, "raw.exposure", -5.0f, 5.0f},        {3, "raw.contrast", -100.0f, 100.0f},
    {4, "mask.highlights", -100.0f, 100.0f}, {5, "mask.shadows", -100.0f, 100.0f},
    {6, "raw.whites", -100.0f, 100.0f},      {7, "raw.blacks", -100.0f, 100.0f},
    {0, "raw.temperature", -100.0f, 100.0f}, {1, "raw.tint", -100.0f, 100.0f},
    {8, "raw.texture", -100.0f, 100.0f},     {9, "raw.clarity", -100.0f, 100.0f},
    {13, "raw.dehaze", -100.0f, 100.0f},     {10, "raw.saturation", -100.0f, 100.0f}};

// Concerns the item submitted last, so it must directly follow its widget. The text is passed
// through "%s" so that a percent sign in a translation is not read as a format.
void tip(std::string_view s) {
  if (ImGui::IsItemHovered() && !s.empty()) ImGui::SetTooltip("%s", std::string(s).c_str());
}

// The first part alone decides the icon, whatever shapes are combined after it; a mask without
// parts gets the linear one.
char32_t shape_glyph(const Mask& m) {
  if (m.parts.empty()) return GLYPH_LINEAR;
  const auto& s = m.parts.front().shape;
  return std::holds_alternative<rawmask::Linear>(s)   ? GLYPH_LINEAR
         : std::holds_alternative<rawmask::Radial>(s) ? GLYPH_RADIAL
                                                      : GLYPH_BRUSH;
}

// The editable raw layer's source, or none.
const document::RawSource* raw_source(const app::App& app) {
  // While a layer mask is being edited, or when the develop is a film scan, the answer is null
  // just as without a raw layer. The pointer refers into the active layer and should not be kept
  // beyond the frame.
  if (!app.active || app.active->doc.editing_mask) return nullptr;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw || l->raw->develop.scan) return nullptr;
  return &*l->raw;
}

// The size is stored as a fraction of L, the photo's longer side, and only shown in pixels. With L
// = 6000 the slider runs from 3 to 3600, and a stored 0.05 reads 300.
void brush_controls(app::App& app, State& st, float L) {
  // The size in the photo's pixels: max(0.0005 L, 1) .. max(0.6 L, min + 1).
  const float lo = std::max(0.0005f * L, 1.0f), hi = std::max(0.6f * L, lo + 1.0f);
  // The clamp is for display: the stored fraction is rewritten only if the slider reports a
  // change.
  float px = std::clamp(st.mask_brush_size * L, lo, hi);
  if (ImGui::SliderFloat(app.tr("mask.brush.size").c_str(), &px, lo, hi, "%.0f",
                         ImGuiSliderFlags_Logarithmic))
    st.mask_brush_size = std::clamp(px / L, 0.0005f, 0.6f);
  tip(app.tr("mask.brush.size.tip"));
  const std::pair<const char*, float*> rows[] = {{"mask.brush.feather", &st.mask_brush_feather},
                                                 {"mask.brush.flow", &st.mask_brush_flow},
                                                 {"mask.brush.density", &st.mask_brush_density}};
  for (const auto& [key, v] : rows) {
    float pct = *v * 100.0f;
    // Written back only on a change, so that going to percent and back cannot disturb an untouched
    // value.
    if (ImGui::SliderFloat(app.tr(key).c_str(), &pct, 0.0f, 100.0f, "%.0f %%"))
      *v = std::clamp(pct / 100.0f, 0.0f, 1.0f);
    tip(app.tr(std::string(key) + ".tip"));
  }
  ImGui::Checkbox(app.tr("mask.brush.auto").c_str(), &st.mask_brush_auto);
  tip(app.tr("mask.brush.auto.tip"));
}

// The selected mask's editor; true when its Duplicate button was pressed.
bool editor(app::App& app, State& st, Mask& m, float L, bool bw) {
  // The press is handed to the caller instead of being acted on here: m refers into the caller's
  // vector, and inserting a copy now could leave it dangling.
  bool duplicate = false;
  ImGui::PushID("editor");
  // The parts, each with its mode after the first.
  for (std::size_t i = 0; i < m.parts.size(); ++i) {
    // Two parts of the same shape have the same label, and each checkbox is called "##invert"; the
    // index keeps their ImGui ids apart.
    ImGui::PushID(static_cast<int>(i));
    Part& p = m.parts[i];
    // The stored part index may be past the end for this mask, so it is clamped wherever it is
    // read. The subtraction cannot wrap, since the loop body runs only when there is a part.
    const bool sel = std::min(st.mask_part_selected, m.parts.size() - 1) == i;
    const char* kind = std::holds_alternative<rawmask::Linear>(p.shape)   ? "mask.new.linear"
                       : std::holds_alternative<rawmask::Radial>(p.shape) ? "mask.new.radial"
                                                                          : "mask.new.brush";
    if (ImGui::Selectable(app.tr(kind).c_str(), sel, 0, ImVec2(120, 0))) st.mask_part_selected = i;
    // The first part has nothing before it to combine with, so it gets no mode button.
    if (i > 0) {
      ImGui::SameLine();
      static constexpr const char* MODES[] = {"mask.mode.add", "mask.mode.sub", "mask.mode.and"};
      // The remainder keeps an unexpected mode value inside MODES. Each press moves one step on: 0
      // to 1, 1 to 2, 2 back to 0, so MODES must follow the numbering of MaskMode.
      const auto mode = static_cast<std::size_t>(p.mode) % 3;
      if (ImGui::SmallButton(app.tr(MODES[mode]).c_str()))
        p.mode = static_cast<rawmask::MaskMode>((mode + 1) % 3);
      tip(app.tr("mask.mode.tip"));
    }
    ImGui::SameLine();
    ImGui::Checkbox("##invert", &p.invert);
    ImGui::PopID();
  }
  if (!m.parts.empty()) {
    // Only the selected part shows controls for its shape: a feather for radial, paint and erase
    // for brush, none for linear.
    Part& p = m.parts[std::min(st.mask_part_selected, m.parts.size() - 1)];
    if (auto* r = std::get_if<rawmask::Radial>(&p.shape)) {
      float f = r->feather * 100.0f;
      if (ImGui::SliderFloat(app.tr("mask.feather").c_str(), &f, 0.0f, 100.0f, "%.0f %%"))
        r->feather = std::clamp(f / 100.0f, 0.0f, 1.0f);
      tip(app.tr("mask.feather.tip"));
    } else if (std::holds_alternative<rawmask::Brush>(p.shape)) {
      // Strokes on the first part use mode 0 whatever mode it has stored, matching the missing
      // button above; later parts pass on their own mode.
      const auto mode = static_cast<std::uint8_t>(
          std::min(st.mask_part_selected, m.parts.size() - 1) == 0 ? 0 : std::uint8_t(p.mode));
      // Paint and Erase start the same brush drawing and differ only in mask_erase.
      if (ImGui::SmallButton(app.tr("mask.brush.paint").c_str())) {
        st.mask_draw_kind = 2;
        st.mask_draw_mode = mode;
        st.mask_erase = false;
      }
      tip(app.tr("mask.brush.paint.tip"));
      ImGui::SameLine();
      if (ImGui::SmallButton(app.tr("mask.brush.erase").c_str())) {
        st.mask_draw_kind = 2;
        st.mask_draw_mode = mode;
        st.mask_erase = true;
      }
      tip(app.tr("mask.brush.erase.tip"));
      // Tested after the two buttons, so the brush settings appear in the same frame as the press.
      if (st.mask_draw_kind == 2) brush_controls(app, st, L);
    }
  }
  float amount = m.amount * 100.0f;
  if (ImGui::SliderFloat(app.tr("mask.amount").c_str(), &amount, 0.0f, 100.0f, "%.0f %%"))
    m.amount = std::clamp(amount / 100.0f, 0.0f, 1.0f);
  tip(app.tr("mask.amount.tip"));
  ImGui::Checkbox(app.tr("mask.overlay").c_str(), &st.mask_overlay);
  tip(app.tr("mask.overlay.tip"));
  for (const Row& row : ROWS) {
    // In a black-and-white develop the filter replaces white balance.
    if (bw && (row.index == 0 || row.index == 1)) continue;
    // The slider edits the mask in place and its result is not needed: masks_panel finds changes
    // by comparing the whole list.
    ImGui::SliderFloat(app.tr(row.key).c_str(), &m.local[row.index], row.min, row.max,
                       row.index == 2 ? "%.2f" : "%.0f");
  }
  // White balance values hidden in black and white stay stored in slots 0 and 1, and come back if
  // the develop returns to colour.
  if (bw)
    ImGui::SliderFloat(app.tr("raw.bw.filter").c_str(), &m.local[14], -100.0f, 100.0f, "%.0f");
  if (ImGui::SmallButton(
          fmt::format("{}  {}", toolbar::glyph(GLYPH_DUPLICATE), app.tr("mask.duplicate")).c_str()))
    duplicate = true;
  tip(app.tr("mask.duplicate.tip"));
  ImGui::SameLine();
  if (ImGui::SmallButton(
          fmt::format("{}  {}", toolbar::glyph(GLYPH_DONE), app.tr("mask.done")).c_str())) {
    // Only the panel's state changes, not the mask. The caller took its `selected` flag before
    // this call, so the row still finishes its layout in this frame.
    st.mask_selected.reset();
    st.mask_draw_kind = DRAW_NONE;
  }
  tip(app.tr("mask.done.tip"));
  ImGui::PopID();
  return duplicate;
}

}  // namespace

// Tells whether there is a mask to overlay at all; the user's mask_overlay switch is not consulted
// here.
bool overlay_active(const app::App& app) {
  return app.mask_state.mask_selected.has_value() && raw_source(app) != nullptr;
}

// Commands other than the overlay switch and the three shapes fall through without effect.
// RadialMask minus LinearMask gives 1, the radial kind.
void run_command(app::App& app, std::uint8_t c) {
  State& st = app.mask_state;
  if (c == static_cast<std::uint8_t>(command::Command::MaskOverlay))
    st.mask_overlay = !st.mask_overlay;
  else if (c >= static_cast<std::uint8_t>(command::Command::LinearMask) &&
           c <= static_cast<std::uint8_t>(command::Command::BrushMask))
    toggle_draw(
        st, static_cast<std::uint8_t>(c - static_cast<std::uint8_t>(command::Command::LinearMask)));
}

void masks_panel(app::App& app, app::Ui& ui, develop::Develop& edited) {
  State& st = app.mask_state;
  const auto lang = app.lang();
  // All edits of this frame go to this copy. The second copy below stays untouched for the
  // comparison at the end.
  std::vector<Mask> list(edited.masks.list().begin(), edited.masks.list().end());
  const std::vector<Mask> at_start = list;
  // The selection is a bare index and can outlive the list it was made for, so it is dropped
  // before anything uses it.
  if (st.mask_selected && *st.mask_selected >= list.size()) st.mask_selected.reset();
  ImGui::PushID("masks");

  // Header: the caption and the show/hide-all switch.
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(132, 132, 132, 255));
  ImGui::TextUnformatted(app.tr("mask.title").c_str());
  ImGui::PopStyleColor();
  ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - 22.0f, 0.0f));
  const bool any_on = std::any_of(list.begin(), list.end(), [](const Mask& m) { return m.on; });
  // With one mask on and one off the switch hides all; it shows all only when every mask is off.
  // An empty list also has none on, so it is added here to keep the icon from reading as hidden.
  const bool hide = any_on || list.empty();
  if (ui::icon_button(toolbar::glyph(hide ? GLYPH_SHOWN : GLYPH_HIDDEN),
                      app.tr(hide ? "mask.all.hide" : "mask.all.show"), 22.0f, false,
                      !list.empty())) {
    if (any_on)
      hide_all(list, st);
    else
      show_all(list, st);
  }

  // New-mask buttons.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // Here bw is a button's width, not the black-and-white flag of editor. With 316 available and a
  // spacing of 8, each button gets (316 - 16) / 3 = 100.
  const float bw = std::max(0.0f, (ImGui::GetContentRegionAvail().x - 2 * spacing) / 3);
  static constexpr char32_t NEW_GLYPHS[] = {GLYPH_LINEAR, GLYPH_RADIAL, GLYPH_BRUSH};
  for (std::uint8_t k = 0; k < 3; ++k) {
    if (k) ImGui::SameLine();
    // Painting on an existing part also sets mask_draw_kind, so the mode is checked too: the
    // button lights up only for a new mask.
    const bool sel = st.mask_draw_kind == k && st.mask_draw_mode == NEW_MASK;
    if (sel) ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(240, 166, 58, 255));
    if (sel) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(28, 28, 28, 255));
    const std::string label =
        fmt::format("{}  {}", toolbar::glyph(NEW_GLYPHS[k]), app.tr(NEW_KEYS[k]));
    const bool clicked = ImGui::Button(label.c_str(), ImVec2(bw, 0));
    // Uses the flag taken before the button, so pushes and pops match even if a click changes the
    // drawing state.
    if (sel) ImGui::PopStyleColor(2);
    tip(fmt::format("{}  ({})", app.tr(std::string(NEW_KEYS[k]) + ".tip"),
                    toolbar::shortcut_text(NEW_COMMANDS[k])));
    if (clicked) app.run_command(ui, NEW_COMMANDS[k]);
  }

  const document::RawSource* src = raw_source(app);
  float L = 1.0f;
  // A 6000 x 4000 photo gives 6000. Without a decoded image L stays 1, and the 1 in the list
  // covers an empty image, so brush_controls never divides by zero.
  if (src && src->decode && src->decode->image)
    L = static_cast<float>(
        std::max<std::uint64_t>({src->decode->image->width, src->decode->image->height, 1}));

  // The test against 3 also bounds the index into DRAWING_KEYS.
  if (st.mask_draw_kind < 3 && st.mask_draw_mode == NEW_MASK) {
    ui::hint_label(app.tr(DRAWING_KEYS[st.mask_draw_kind]));
    if (st.mask_draw_kind == 2) brush_controls(app, st, L);
  } else if (list.empty()) {
    ui::hint_label(app.tr("mask.none"));
  }

  // Rows.
  std::optional<std::size_t> hovered, delete_at, duplicate_at;
  // Read without key repeat, once for all rows.
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  for (std::size_t k = 0; k < list.size(); ++k) {
    Mask& m = list[k];
    ImGui::PushID(static_cast<int>(k));
    const bool selected = st.mask_selected == k;
    const ImU32 icon_col = !m.on      ? IM_COL32(132, 132, 132, 255)
                           : selected ? IM_COL32(230, 230, 230, 255)
                                      : IM_COL32(156, 156, 156, 255);
    ImGui::PushStyleColor(ImGuiCol_Text, icon_col);
    ImGui::TextUnformatted(toolbar::glyph(shape_glyph(m)).c_str());
    ImGui::PopStyleColor();
    ImGui::SameLine();
    const std::string name = shown_name(m, k, lang);
    if (st.mask_rename && st.mask_rename->first == k) {
      // The focus request applies to the next widget, so it comes before the InputText. It is made
      // once: repeated every frame, it would keep pulling the focus back and the edit could not
      // end by a click elsewhere.
      if (st.mask_rename_focus) {
        st.mask_rename_focus = false;
        ImGui::SetKeyboardFocusHere();
      }
      // The buffer is rebuilt from mask_rename every frame. It starts zeroed and takes at most 255
      // bytes, so the text is always terminated; a longer name is cut.
      std::array<char, 256> buf{};
      const auto n = std::min(st.mask_rename->second.size(), buf.size() - 1);
      std::copy_n(st.mask_rename->second.begin(), n, buf.begin());
      // 56 leaves room at the right for the two 22-wide icons and their gaps.
      ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 56.0f, 20.0f));
      if (ImGui::InputText("##name", buf.data(), buf.size(), ImGuiInputTextFlags_AutoSelectAll))
        st.mask_rename->second = buf.data();
      // Escape also deactivates the field, so it is tested first; in the other order a cancelled
      // edit would be stored as a rename.
      if (escape) {
        st.mask_rename.reset();
      } else if (ImGui::IsItemDeactivated()) {
        // Enter, Tab and a click elsewhere all end here and keep the typed text.
        rename_mask(list, k, st.mask_rename->second, lang);
        st.mask_rename.reset();
      }
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, selected ? IM_COL32(255, 255, 255, 255)
                                           : m.on   ? IM_COL32(230, 230, 230, 255)
                                                    : IM_COL32(132, 132, 132, 255));
      if (selected) ImGui::PushFont(theme::font(theme::Family::Semibold, 13.0f));
      const float w = std::max(ImGui::GetContentRegionAvail().x - 56.0f, 20.0f);
      const bool clicked = ImGui::Selectable(name.c_str(), selected,
                                             ImGuiSelectableFlags_AllowDoubleClick, ImVec2(w, 0));
      if (selected) ImGui::PopFont();
      ImGui::PopStyleColor();
      if (ImGui::IsItemHovered()) hovered = k;
      tip(app.tr("mask.rename.tip"));
      // A double click also reports `clicked`, so it is tested first. Its first click has already
      // gone through the branch below, so renaming an unselected mask leaves it selected.
      if (clicked && ImGui::IsMouseDoubleClicked(0)) {
        st.mask_rename = std::pair{k, name};
        st.mask_rename_focus = true;
      } else if (clicked) {
        // Clicking the selected mask closes it. The part index belonged to the previous selection,
        // so it starts again at 0, and any drawing stops.
        st.mask_selected = selected ? std::nullopt : std::optional<std::size_t>(k);
        st.mask_part_selected = 0;
        st.mask_draw_kind = DRAW_NONE;
      }
    }
    ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - 48.0f, 0.0f));
    if (ui::icon_button(toolbar::glyph(m.on ? GLYPH_SHOWN : GLYPH_HIDDEN), app.tr("mask.on.tip"),
                        22.0f, false, true))
      m.on = !m.on;
    ImGui::SameLine();
    // Only noted here: erasing inside the loop would invalidate m and shift the rows still to
    // come.
    if (ui::icon_button(toolbar::glyph(GLYPH_DELETE), app.tr("mask.delete"), 22.0f, false, true))
      delete_at = k;
    if (selected) {
      ImGui::Indent(8.0f);
      if (editor(app, st, m, L, edited.bw.has_value())) duplicate_at = k;
      ImGui::Unindent(8.0f);
      ImGui::Dummy(ImVec2(0, 4));
    }
    ImGui::PopID();
  }
  // Stored even when empty, so the hover ends as soon as the pointer leaves the rows.
  st.mask_hovered = hovered;

  // One request per frame, the deletion first.
  if (delete_at)
    delete_mask(list, st, *delete_at);
  else if (duplicate_at)
    duplicate_mask(list, st, *duplicate_at);

  // Compared by value, so a frame in which nothing changed, or a change was undone, leaves
  // edited.masks alone. The list is moved out here and must not be read afterwards.
  if (list != at_start) {
    develop::Masks fresh;
    fresh.edit() = std::move(list);
    edited.masks = std::move(fresh);
  }
  ImGui::PopID();
}

}  // namespace maskui
