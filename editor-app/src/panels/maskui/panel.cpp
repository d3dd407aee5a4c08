// The masks list under the develop sliders and the selected mask's editor, the mask commands and
// the Escape test. Edits go to a working list that is installed in the develop copy at the end
// of the frame, so an untouched panel changes nothing.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "app/state.hpp"
#include "panels/maskui/mod.hpp"
#include "panels/rawui/state.hpp"
#include "panels/toolbar/mod.hpp"
#include "raw/image.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace maskui {

namespace {

constexpr char32_t GLYPH_LINEAR = 0xEB42, GLYPH_RADIAL = 0xE602, GLYPH_BRUSH = 0xE6F0,
                   GLYPH_ERASE = 0xE21E, GLYPH_DONE = 0xE182, GLYPH_DUPLICATE = 0xE1CA,
                   GLYPH_DELETE = 0xE4A6, GLYPH_INVERT = 0xE744, GLYPH_CARET = 0xE136,
                   GLYPH_SHOWN = 0xE220, GLYPH_HIDDEN = 0xE224;
// Indexed by the shape kind, 0 linear, 1 radial, 2 brush: the numbering that shape_kind returns,
// the menus arm and from_drag expects. The other tables of three shapes follow the same order and
// must change together with it.
constexpr char32_t SHAPE_GLYPHS[] = {GLYPH_LINEAR, GLYPH_RADIAL, GLYPH_BRUSH};
constexpr char32_t MODE_GLYPHS[] = {0xE878, 0xEBD4, 0xE87A};  // add, subtract, intersect
// Indexed by the numeric value of the part's mode, in step with MODE_GLYPHS.
constexpr const char* MODE_KEYS[] = {"mask.mode.add", "mask.mode.sub", "mask.mode.and"};
constexpr const char* PART_KEYS[] = {"mask.part.linear", "mask.part.radial", "mask.part.brush"};

constexpr std::array<const char*, 3> NEW_KEYS = {"mask.new.linear", "mask.new.radial",
                                                 "mask.new.brush"};
constexpr std::array<command::Command, 3> NEW_COMMANDS = {
    command::Command::LinearMask, command::Command::RadialMask, command::Command::BrushMask};
constexpr std::array<const char*, 3> DRAWING_KEYS = {"mask.drawing.linear", "mask.drawing.radial",
                                                     "mask.drawing.brush"};

// One correction slider: its index in Mask::local, label, hover text and range.
struct Row {
  std::size_t index;
  const char* key;
  const char* hover;
  float min, max;
};
// The first number is the position in Mask::local, not the position on screen: dehaze is 13 but
// follows clarity, 9. Positions 11 and 12 have no row in these tables, yet is_neutral counts them,
// so a mask can be non-neutral while its visible sliders all read 0.
constexpr Row WB_ROWS[] = {{0, "raw.temperature", "mask.temperature.tip", -100.0f, 100.0f},
                           {1, "raw.tint", "mask.tint.tip", -100.0f, 100.0f}};
constexpr Row LIGHT_ROWS[] = {{2, "raw.exposure", "mask.exposure.tip", -4.0f, 4.0f},
                              {3, "raw.contrast", "mask.contrast.tip", -100.0f, 100.0f},
                              {4, "mask.highlights", "mask.highlights.tip", -100.0f, 100.0f},
                              {5, "mask.shadows", "mask.shadows.tip", -100.0f, 100.0f},
                              {6, "raw.whites", "mask.whites.tip", -100.0f, 100.0f},
                              {7, "raw.blacks", "mask.blacks.tip", -100.0f, 100.0f}};
constexpr Row PRESENCE_ROWS[] = {{8, "raw.texture", "mask.texture.tip", -100.0f, 100.0f},
                                 {9, "raw.clarity", "mask.clarity.tip", -100.0f, 100.0f},
                                 {13, "raw.dehaze", "mask.dehaze.tip", -100.0f, 100.0f}};
constexpr Row COLOR_ROWS[] = {{10, "raw.saturation", "mask.saturation.tip", -100.0f, 100.0f}};
constexpr Row FILTER_ROWS[] = {{14, "raw.bw.filter", "mask.filter.tip", -100.0f, 100.0f}};

using ui::tip;

using ui::space;

// The end pointer is passed along, so the text need not be zero-terminated. Colour and font are
// popped in the reverse order of their pushes.
void caption(std::string_view text, float size, ImU32 colour) {
  ImGui::PushFont(theme::font(theme::Family::Proportional, size));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

std::size_t shape_kind(const rawmask::Shape& s) {
  return std::holds_alternative<rawmask::Linear>(s)   ? 0
         : std::holds_alternative<rawmask::Radial>(s) ? 1
                                                      : 2;
}

// A mask is represented by its first part. One without parts gets the linear glyph, because
// front() on an empty list is undefined.
char32_t shape_glyph(const Mask& m) {
  return m.parts.empty() ? GLYPH_LINEAR : SHAPE_GLYPHS[shape_kind(m.parts.front().shape)];
}

// A correction slider; the stored value is clamped to the range, and 0 when not finite.
void correction(const app::App& app, float& v, const Row& row) {
  // The slider works on a copy, so that the stored correction is written only after a real change.
  // Exposure is shown with two decimals as EV, the others as signed whole numbers.
  float shown = v;
  const ui::SliderFormat f = row.index == rawmask::LOCAL_EXPOSURE
                                 ? ui::SliderFormat([](float x) { return ui::fmt_ev(x); })
                                 : ui::SliderFormat([](float x) { return ui::fmt_signed(x); });
  ui::typed_slider(
      app.tr(row.key), shown, row.index == rawmask::LOCAL_EXPOSURE ? 2 : 0, row.min, row.max, 0.0f,
      0.0f, f, app.tr(row.hover), [](std::string_view t) { return ui::parse_typed_number(t); },
      false, false);
  // The negated equality also holds for NaN, which is then stored as 0. When the slider leaves the
  // copy alone nothing is written, and the final comparison in masks_panel sees no edit.
  if (!(shown == v)) v = std::isfinite(shown) ? std::clamp(shown, row.min, row.max) : 0.0f;
}

void group(const app::App& app, Mask& m, const char* heading, std::span<const Row> rows) {
  space(2);
  caption(app.tr(heading), 11.0f, IM_COL32(132, 132, 132, 255));
  for (const Row& r : rows) correction(app, m.local[r.index], r);
}

// A percentage slider over a 0..1 setting, stored back clamped.
void percent_slider(const app::App& app, const char* key, float& v, float reset) {
  // The reset value is in percent like the slider, so 70 stands for a stored 0.7. The hover text
  // is looked up under the same key with .tip added.
  float pct = v * 100.0f;
  ui::typed_slider(
      app.tr(key), pct, 0, 0.0f, 100.0f, reset, 0.0f,
      [](float x) { return ui::fmt_percent_plain(x); }, app.tr(std::string(key) + ".tip"),
      [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
  // Written back each time without checking for a change, which suits the brush settings in State,
  // as they are not part of the mask list that masks_panel compares. A value that is not finite
  // leaves the old setting.
  if (std::isfinite(pct)) v = std::clamp(pct / 100.0f, 0.0f, 1.0f);
}

// L is the photo's longer side in pixels, and the stored size is a fraction of it. For L = 6000
// the slider runs from 3 to 3600 and resets to 360. With no photo L is 1, and the range becomes 1
// to 2 rather than empty.
void brush_controls(app::App& app, State& st, float L) {
  // The size in the photo's pixels: max(0.0005 L, 1) .. max(0.6 L, min + 1).
  const float lo = std::max(0.0005f * L, 1.0f), hi = std::max(0.6f * L, lo + 1.0f);
  float px = st.mask_brush_size * L;
  ui::typed_slider(
      app.tr("mask.brush.size"), px, 0, lo, hi, 0.06f * L, 0.0f,
      [](float x) { return fmt::format("{:.0f} px", x); }, app.tr("mask.brush.size.tip"),
      [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
  // The limits are the ones brush_step uses, so the keys and the slider cover the same sizes.
  if (std::isfinite(px)) st.mask_brush_size = std::clamp(px / std::max(L, 1.0f), 0.0005f, 0.6f);
  percent_slider(app, "mask.brush.feather", st.mask_brush_feather, 70.0f);
  percent_slider(app, "mask.brush.flow", st.mask_brush_flow, 100.0f);
  percent_slider(app, "mask.brush.density", st.mask_brush_density, 100.0f);
  ImGui::PushFont(theme::font(theme::Family::Proportional, 11.5f));
  ImGui::Checkbox(app.tr("mask.brush.auto").c_str(), &st.mask_brush_auto);
  ImGui::PopFont();
  tip(app.tr("mask.brush.auto.tip"));
}

// The selected mask's editor; true when its Duplicate button was pressed.
bool editor(app::App& app, State& st, Mask& m, float L, bool bw, bool mono) {
  bool duplicate = false;
  ImGui::PushID("editor");
  // [SECTION] shapes header
  caption(app.tr("mask.parts"), 11.5f, theme::TEXT_SECONDARY_COL);
  {
    const std::string done = fmt::format("{}  {}", ui::utf8(GLYPH_DONE), app.tr("mask.done"));
    ImGui::PushFont(theme::font(theme::Family::Proportional, 11.5f));
    // Measured while the button's font is pushed; in another font the width would be off and the
    // button would not end at the right edge.
    const float w = ImGui::CalcTextSize(done.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
    ui::same_line_right(w);
    ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(90, 90, 90, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    if (ImGui::SmallButton(done.c_str())) {
      // Only the State changes, so the rest of the editor is still drawn with a valid m this frame
      // and is gone on the next one.
      st.mask_selected.reset();
      st.mask_draw_kind = DRAW_NONE;
    }
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    tip(app.tr("mask.done.tip"));
  }

  // [SECTION] part rows
  if (!m.parts.empty()) st.mask_part_selected = std::min(st.mask_part_selected, m.parts.size() - 1);
  // The deletion waits for the end of the loop: erasing inside it would shift the parts under the
  // reference p and the loop's index.
  std::optional<std::size_t> remove_at;
  for (std::size_t i = 0; i < m.parts.size(); ++i) {
    // Two parts of the same shape have the same label, so the index is what keeps their widget ids
    // apart.
    ImGui::PushID(static_cast<int>(i));
    Part& p = m.parts[i];
    const bool sel = st.mask_part_selected == i;
    const std::size_t kind = shape_kind(p.shape);
    ImGui::PushStyleColor(ImGuiCol_Text, sel ? theme::TEXT_PRIMARY_COL : theme::TEXT_SECONDARY_COL);
    ImGui::PushFont(theme::font(theme::Family::Proportional, 12.0f));
    // Room for the row's 20-pixel buttons with their spacing: mode, invert and delete, or only the
    // last two on the first part. With a spacing of 8 that is 84 or 56 pixels.
    const float right = (i > 0 ? 3.0f : 2.0f) * (20.0f + ImGui::GetStyle().ItemSpacing.x);
    const std::string label =
        fmt::format("{}  {}", ui::utf8(SHAPE_GLYPHS[kind]), app.tr(PART_KEYS[kind]));
    if (ImGui::Selectable(label.c_str(), sel, 0,
                          ImVec2(std::max(ImGui::GetContentRegionAvail().x - right, 20.0f), 0)))
      st.mask_part_selected = i;
    ImGui::PopFont();
    ImGui::PopStyleColor();
    ui::same_line_right(right);
    // The first part gets no mode button, because its mode has no effect.
    if (i > 0) {
      // The remainder keeps the value inside the two tables of three. A press moves on from add to
      // subtract to intersect and back to add.
      const auto mode = static_cast<std::size_t>(p.mode) % 3;
      if (ui::icon_button(ui::utf8(MODE_GLYPHS[mode]),
                          fmt::format("{} — {}", app.tr(MODE_KEYS[mode]), app.tr("mask.mode.tip")),
                          20.0f, false, true))
        p.mode = static_cast<rawmask::MaskMode>((mode + 1) % 3);
      ImGui::SameLine();
    }
    if (ui::icon_button(ui::utf8(GLYPH_INVERT),
                        app.tr(kind == 0 ? "mask.part.invert.linear" : "mask.part.invert"), 20.0f,
                        p.invert, true))
      p.invert = !p.invert;
    ImGui::SameLine();
    // The button is disabled for the only part, in line with delete_part, which refuses to leave a
    // mask without parts.
    if (ui::icon_button(ui::utf8(GLYPH_DELETE), app.tr("mask.part.delete"), 20.0f, false,
                        m.parts.size() > 1))
      remove_at = i;
    ImGui::PopID();
  }
  if (remove_at) delete_part(m, st, *remove_at);

  // [SECTION] add-shape menus
  {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float w = std::max(0.0f, (ImGui::GetContentRegionAvail().x - 2 * spacing) / 3);
    // A third of a narrow panel cannot hold every label with its icon and caret: the caret goes
    // first, then the spaces, then the icon, rather than a label being cut. The three buttons
    // take the fullest form in which all of their labels fit, so that they stay alike.
    const auto text_of = [&](std::uint8_t mode, int form) {
      const std::string icon = ui::utf8(MODE_GLYPHS[mode]), label = app.tr(MODE_KEYS[mode]);
      switch (form) {
        case 0:
          return fmt::format("{}  {}  {}", icon, label, ui::utf8(GLYPH_CARET));
        case 1:
          return fmt::format("{}  {}", icon, label);
        case 2:
          return fmt::format("{} {}", icon, label);
        default:
          return label;
      }
    };
    int form = 0;
    // Stops at form 3 even if a label is still too wide, as there is nothing shorter to try. One
    // label that does not fit moves the three buttons on together.
    while (form < 3 &&
           !(ui::fits_choice(text_of(0, form), w) && ui::fits_choice(text_of(1, form), w) &&
             ui::fits_choice(text_of(2, form), w)))
      ++form;
    for (std::uint8_t mode = 0; mode < 3; ++mode) {
      // The three popups share the name add-shape; the mode pushed as an id makes them separate,
      // so that a button opens its own menu.
      ImGui::PushID(mode);
      if (mode) ImGui::SameLine();
      // Lit while a linear or radial shape waits to join the mask in this mode. The brush is left
      // out, since its state shows on the paint and erase buttons or in the drawing hint.
      const bool sel = st.mask_draw_kind < 2 && st.mask_draw_mode == mode;
      if (ui::choice_button(text_of(mode, form), sel, w)) ImGui::OpenPopup("add-shape");
      tip(app.tr(std::string(MODE_KEYS[mode]) + ".tip"));
      if (ui::begin_popup("add-shape")) {
        for (std::uint8_t kind = 0; kind < 3; ++kind)
          if (ImGui::MenuItem(
                  fmt::format("{}  {}", ui::utf8(SHAPE_GLYPHS[kind]), app.tr(PART_KEYS[kind]))
                      .c_str())) {
            // Nothing is added to the mask yet: this arms the drawing, and the part comes into
            // being when place_shape or begin_stroke handles the canvas gesture.
            arm_add_shape(st, kind, mode);
            ImGui::CloseCurrentPopup();
          }
        ImGui::EndPopup();
      }
      ImGui::PopID();
    }
  }

  // [SECTION] the selected part's controls
  const Part* selected_part = m.parts.empty() ? nullptr : &m.parts[st.mask_part_selected];
  // The same rule as effective_mode: the first part counts as mode 0 whatever it stores.
  // begin_stroke compares with that value, so the raw mode would not match here.
  const std::uint8_t part_mode =
      st.mask_part_selected == 0 ? 0 : static_cast<std::uint8_t>(selected_part->mode);
  // True when the next press would paint into this very part, by the conditions begin_stroke
  // tests.
  const bool brushing_here = selected_part &&
                             std::holds_alternative<rawmask::Brush>(selected_part->shape) &&
                             st.mask_draw_kind == 2 && st.mask_draw_mode == part_mode;
  // Something is armed to join this mask that is not painting in the selected part, so its hint
  // appears here. The test on the kind also keeps the index inside DRAWING_KEYS.
  if (st.mask_draw_kind < 3 && st.mask_draw_mode != NEW_MASK && !brushing_here) {
    ui::hint_label(app.tr(DRAWING_KEYS[st.mask_draw_kind]), true);
    if (st.mask_draw_kind == 2) brush_controls(app, st, L);
  }
  if (selected_part) {
    Part& p = m.parts[st.mask_part_selected];
    if (auto* r = std::get_if<rawmask::Radial>(&p.shape)) {
      float f = r->feather;
      ui::typed_slider(
          app.tr("mask.feather"), f, 2, 0.0f, 1.0f, 0.5f, 0.0f,
          [](float x) { return ui::fmt_percent(x); }, app.tr("mask.feather.tip"), {}, false, false);
      // Stored only on a change, so that drawing the slider does not alter the mask.
      if (std::isfinite(f) && f != r->feather) r->feather = std::clamp(f, 0.0f, 1.0f);
    } else if (std::holds_alternative<rawmask::Brush>(p.shape)) {
      ImGui::Indent(8.0f);
      const float w = std::max(
          0.0f, (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x - 8.0f) / 2);
      for (int erase = 0; erase < 2; ++erase) {
        if (erase) ImGui::SameLine();
        // At most one of the two buttons is lit, and neither when the brush is armed for another
        // mode or for a new mask.
        const bool on = brushing_here && st.mask_erase == (erase == 1);
        const std::string text =
            fmt::format("{}  {}", ui::utf8(erase ? GLYPH_ERASE : GLYPH_BRUSH),
                        app.tr(erase ? "mask.brush.erase" : "mask.brush.paint"));
        if (ui::choice_button(text, on, w)) {
          if (on) {
            st.mask_draw_kind = DRAW_NONE;
          } else {
            st.mask_draw_kind = 2;
            // Arming with the part's own mode makes begin_stroke continue in this part; with a
            // different mode it would add another part, or refuse when erasing. Pressing the lit
            // button disarms instead.
            st.mask_draw_mode = part_mode;
            st.mask_erase = erase == 1;
          }
        }
        tip(app.tr(erase ? "mask.brush.erase.tip" : "mask.brush.paint.tip"));
      }
      if (brushing_here) ui::hint_label(app.tr("mask.drawing.brush"), true);
      brush_controls(app, st, L);
      ImGui::Unindent(8.0f);
      space(2);
    }
  }

  // [SECTION] amount, show in red, corrections
  float amount = m.amount * 100.0f;
  ui::typed_slider(
      app.tr("mask.amount"), amount, 0, 0.0f, 100.0f, 100.0f, 0.0f,
      [](float x) { return ui::fmt_percent_plain(x); }, app.tr("mask.amount.tip"),
      [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
  // Compared with the same product the slider started from. Dividing back and comparing with
  // m.amount could differ by a rounding error and count as an edit in a frame where nobody touched
  // the slider.
  if (std::isfinite(amount) && amount != m.amount * 100.0f)
    m.amount = std::clamp(amount / 100.0f, 0.0f, 1.0f);
  const std::string red = fmt::format("{}   {}", app.tr("mask.overlay"),
                                      toolbar::shortcut_text(command::Command::MaskOverlay));
  if (is_neutral(m)) {
    // A fresh mask always shows in red, so that the user sees where it is.
    bool ticked = true;
    // The box is bound to a local, always ticked, so the user's own setting in mask_overlay
    // survives and applies again once a correction is made.
    ImGui::BeginDisabled();
    ImGui::Checkbox(red.c_str(), &ticked);
    ImGui::EndDisabled();
    // A disabled item normally does not report hovering, so the flag is needed for the explanation
    // to appear at all.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", app.tr("mask.overlay.fresh").c_str());
  } else {
    ImGui::Checkbox(red.c_str(), &st.mask_overlay);
    tip(app.tr("mask.overlay.tip"));
  }
  // A colour develop gets white balance here and saturation below. A black-and-white one gets the
  // filter unless the sensor is monochrome, and then neither. Values behind hidden sliders stay in
  // m.local and still count in is_neutral.
  if (!bw) {
    group(app, m, "raw.wb", WB_ROWS);
  } else if (!mono) {
    // In a black-and-white develop the filter takes the place of white balance.
    group(app, m, "raw.bw", FILTER_ROWS);
  }
  group(app, m, "raw.light", LIGHT_ROWS);
  group(app, m, "raw.presence", PRESENCE_ROWS);
  if (!bw) group(app, m, "raw.color", COLOR_ROWS);

  // [SECTION] reset and duplicate
  space(4);
  ImGui::PushFont(theme::font(theme::Family::Proportional, 11.5f));
  // Kept in a local because reset_corrections makes the mask neutral between the two tests; asking
  // again would call EndDisabled without its BeginDisabled.
  const bool neutral = is_neutral(m);
  if (neutral) ImGui::BeginDisabled();
  if (ImGui::Button(app.tr("mask.reset").c_str())) reset_corrections(m);
  if (neutral) ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", app.tr("mask.reset.tip").c_str());
  ImGui::SameLine();
  if (ImGui::Button(
          fmt::format("{}  {}", ui::utf8(GLYPH_DUPLICATE), app.tr("mask.duplicate")).c_str()))
    duplicate = true;
  ImGui::PopFont();
  tip(app.tr("mask.duplicate.tip"));
  ImGui::PopID();
  return duplicate;
}

}  // namespace

// One press does one thing, in the order rename, armed drawing, selection. With a shape armed and
// a mask selected, the first press disarms and the second deselects.
bool escape(app::App& app) {
  State& st = state(app);
  // The key counts as taken but nothing is changed here: the row's field in masks_panel reads
  // Escape itself and drops the typed text.
  if (st.mask_rename) return true;
  const bool overlay = overlay_active(app);
  if (st.mask_draw_kind == DRAW_NONE && !overlay) return false;
  // overlay was read before anything changed; it lets the selection go only when it belongs to an
  // editable raw layer and nothing is armed.
  take_overlay_request(st, overlay);
  return true;
}

void drop_document_state(app::App& app) {
  State& st = state(app);
  st.mask_selected.reset();
  st.mask_part_selected = 0;
  // The hovered row is a list index as well, and masks_panel refreshes it only when it runs.
  st.mask_hovered.reset();
  st.mask_draw_kind = DRAW_NONE;
  st.mask_draw_mode = NEW_MASK;
  st.mask_rename.reset();
  st.mask_rename_focus = false;
  st.mask_drag.reset();
  st.mask_stroke.reset();
}

// A selection alone is not enough: it may outlast a switch to a layer that is not an editable raw
// one.
bool overlay_active(const app::App& app) {
  return state(app).mask_selected.has_value() && editable_raw(app).raw != nullptr;
}

void run_command(app::App& app, std::uint8_t c) {
  State& st = state(app);
  if (c == static_cast<std::uint8_t>(command::Command::MaskOverlay))
    st.mask_overlay = !st.mask_overlay;
  else if (c >= static_cast<std::uint8_t>(command::Command::LinearMask) &&
           c <= static_cast<std::uint8_t>(command::Command::BrushMask)) {
    // The three commands are consecutive, so the distance from LinearMask is the shape kind: 0
    // linear, 1 radial, 2 brush. Reordering the command values would arm the wrong shape.
    toggle_draw(
        st, static_cast<std::uint8_t>(c - static_cast<std::uint8_t>(command::Command::LinearMask)));
    // Drawing a mask takes the photo's clicks: the develop panel's eyedroppers end.
    if (st.mask_draw_kind != DRAW_NONE) rawui::end_picks(app);
  }
}

bool brush_step(app::App& app, command::Command c) {
  using C = command::Command;
  // Only these four commands pass, which is why the default branch below can stand for
  // BrushHarder.
  if (c != C::BrushSmaller && c != C::BrushBigger && c != C::BrushSofter && c != C::BrushHarder)
    return false;
  State& st = state(app);
  const RawAt at = editable_raw(app);
  if (st.mask_draw_kind != 2 || !at.raw || at.raw->scan_attached) return false;
  // Size steps by a factor, so a press changes a small and a large brush in proportion: 0.1
  // becomes 0.118, and one step back returns to about 0.1 unless a limit cut the first. Feather
  // steps by a fixed amount instead.
  constexpr float STEP = 1.18f;
  switch (c) {
    case C::BrushBigger:
      st.mask_brush_size = std::min(st.mask_brush_size * STEP, 0.6f);
      break;
    case C::BrushSmaller:
      st.mask_brush_size = std::max(st.mask_brush_size / STEP, 0.0005f);
      break;
    case C::BrushSofter:
      st.mask_brush_feather = std::min(st.mask_brush_feather + 0.1f, 1.0f);
      break;
    default:
      st.mask_brush_feather = std::max(st.mask_brush_feather - 0.1f, 0.0f);
      break;
  }
  return true;
}

void masks_panel(app::App& app, app::Ui& ui, develop::Develop& edited, bool mono) {
  State& st = state(app);
  const auto lang = app.lang();
  // One working copy; the develop copy itself stays as it was until the end, so it is what the
  // edits are compared with.
  const std::span<const Mask> at_start = edited.masks.list();
  std::vector<Mask> list(at_start.begin(), at_start.end());
  // The list may have become shorter since the last frame, for instance through undo; a stale
  // index would otherwise reach the rows and the editor.
  if (st.mask_selected && *st.mask_selected >= list.size()) st.mask_selected.reset();
  ImGui::PushID("masks");

  // Header: the caption and the show/hide-all switch.
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(132, 132, 132, 255));
  ImGui::TextUnformatted(app.tr("mask.title").c_str());
  ImGui::PopStyleColor();
  ui::same_line_right(22.0f);
  const bool any_on = std::any_of(list.begin(), list.end(), [](const Mask& m) { return m.on; });
  // One visible mask is enough for the button to mean hide; it means show only when none is on. An
  // empty list gets the hide look with the button disabled.
  const bool hide = any_on || list.empty();
  if (ui::icon_button(ui::utf8(hide ? GLYPH_SHOWN : GLYPH_HIDDEN),
                      app.tr(hide ? "mask.all.hide" : "mask.all.show"), 22.0f, false,
                      !list.empty())) {
    const document::Layer* layer = app.active ? app.active->doc.content.active_layer() : nullptr;
    // The owner ties the remembered flags to this document and layer, so that show_all does not
    // apply them to another layer's masks.
    const std::pair<std::uint64_t, std::uint64_t> owner{app.active ? app.active->doc.id : 0,
                                                        layer ? layer->id : 0};
    if (any_on)
      hide_all(list, st, owner);
    else
      show_all(list, st, owner);
  }

  // New-mask buttons.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float bw = std::max(0.0f, (ImGui::GetContentRegionAvail().x - 2 * spacing) / 3);
  static constexpr char32_t NEW_GLYPHS[] = {GLYPH_LINEAR, GLYPH_RADIAL, GLYPH_BRUSH};
  for (std::uint8_t k = 0; k < 3; ++k) {
    if (k) ImGui::SameLine();
    // Read once before the button, so that the colours pushed and popped agree; the command run
    // after the click may change what is armed.
    const bool sel = st.mask_draw_kind == k && st.mask_draw_mode == NEW_MASK;
    if (sel) ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(240, 166, 58, 255));
    if (sel) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(28, 28, 28, 255));
    const std::string label = fmt::format("{}  {}", ui::utf8(NEW_GLYPHS[k]), app.tr(NEW_KEYS[k]));
    const bool clicked = ImGui::Button(label.c_str(), ImVec2(bw, 0));
    if (sel) ImGui::PopStyleColor(2);
    tip(fmt::format("{}  ({})", app.tr(std::string(NEW_KEYS[k]) + ".tip"),
                    toolbar::shortcut_text(NEW_COMMANDS[k])));
    // Goes through the application's command route instead of calling toggle_draw directly, and
    // only after the style colours are popped.
    if (clicked) app.run_command(ui, NEW_COMMANDS[k]);
  }

  const RawAt src = editable_raw(app);
  // The 1 keeps L positive when there is no editable raw layer with a size.
  const float L = static_cast<float>(std::max<std::uint64_t>({src.width, src.height, 1}));

  if (st.mask_draw_kind < 3 && st.mask_draw_mode == NEW_MASK) {
    ui::hint_label(app.tr(DRAWING_KEYS[st.mask_draw_kind]), true);
    if (st.mask_draw_kind == 2) brush_controls(app, st, L);
  } else if (list.empty()) {
    ui::hint_label(app.tr("mask.none"), true);
  }

  // Rows.
  std::optional<std::size_t> hovered, delete_at, duplicate_at;
  // Read once for the rows below; false ignores key repeat, so holding the key counts as one
  // press.
  const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  // A row ends in its two 22-pixel icons; the name takes the rest of the line.
  const float icons = 2 * 22.0f + spacing;
  for (std::size_t k = 0; k < list.size(); ++k) {
    Mask& m = list[k];
    ImGui::PushID(static_cast<int>(k));
    // Fixed before the row is drawn, so a click inside it does not change this row's frame
    // halfway; the editor opens or closes on the next frame.
    const bool selected = st.mask_selected == k;
    // The row's frame, filled when selected; the selected mask's editor hangs under it in a
    // frame of its own, the two touching.
    const float full = ImGui::GetContentRegionAvail().x;
    ui::FrameLook row_look{selected ? IM_COL32(66, 66, 66, 255) : 0u, 0, 4, 4, 1, 1, 6.0f,
                           selected ? ImDrawFlags_RoundCornersTop : 0};
    ui::framed(row_look, full, [&] {
      const ImU32 icon_col = !m.on      ? IM_COL32(132, 132, 132, 255)
                             : selected ? theme::TEXT_PRIMARY_COL
                                        : theme::TEXT_SECONDARY_COL;
      ImGui::PushStyleColor(ImGuiCol_Text, icon_col);
      ImGui::TextUnformatted(ui::utf8(shape_glyph(m)).c_str());
      ImGui::PopStyleColor();
      ImGui::SameLine();
      const std::string name = shown_name(m, k, lang);
      if (st.mask_rename && st.mask_rename->first == k) {
        // On its first frame the field is only being given the focus, so the end-of-editing test
        // below is skipped until the next one.
        const bool focus_frame = st.mask_rename_focus;
        if (focus_frame) st.mask_rename_focus = false;
        // The field edits the text itself, of any length: a fixed buffer cut a long name (one
        // read from a sidecar) inside a character, and the cut text replaced the name.
        std::string& text = st.mask_rename->second;
        ImGui::SetNextItemWidth(
            std::max(ImGui::GetContentRegionAvail().x - icons - spacing, 20.0f));
        // An id of its own: under the name row's, the field would take over the double-click's
        // press and end with its release.
        theme::want_text(text);
        ui::name_field("##rename", text, focus_frame);
        // Tested before the deactivation, because Escape also ends the text field: in the other
        // order the abandoned text would be stored as the name.
        if (escape) {
          st.mask_rename.reset();
        } else if (!focus_frame && ImGui::IsItemDeactivated()) {
          // Leaving the field in another way, such as Enter or a click elsewhere, commits the
          // text. The reference text dies with the reset that follows and must not be used after
          // it.
          rename_mask(list, k, st.mask_rename->second, lang);
          st.mask_rename.reset();
        }
      } else {
        ImGui::PushStyleColor(ImGuiCol_Text, selected ? IM_COL32(255, 255, 255, 255)
                                             : m.on   ? theme::TEXT_PRIMARY_COL
                                                      : IM_COL32(132, 132, 132, 255));
        if (selected) ImGui::PushFont(theme::font(theme::Family::Semibold, 13.0f));
        const float w = std::max(ImGui::GetContentRegionAvail().x - icons - spacing, 20.0f);
        // The row's frame shows the selection; the name's own highlight is the hover's.
        const bool clicked = ui::name_row(name, false, ImGuiSelectableFlags_AllowDoubleClick, w);
        if (selected) ImGui::PopFont();
        ImGui::PopStyleColor();
        // draw_overlay shows the mask of the hovered row, so this index is how pointing at a name
        // previews that mask.
        if (ImGui::IsItemHovered()) hovered = k;
        tip(app.tr("mask.rename.tip"));
        if (clicked && ImGui::IsMouseDoubleClicked(0)) {
          // Editing starts from the name on display, automatic ones included; rename_mask leaves
          // the stored name empty if it comes back unchanged.
          st.mask_rename = std::pair{k, name};
          st.mask_rename_focus = true;
          // The double-click's first click toggled the selection: a mask being renamed stays
          // selected, its editor open, rather than closing under the typing.
          st.mask_selected = k;
        } else if (clicked) {
          // A click on the selected mask deselects it. In both cases the part selection starts
          // over at the first part and an armed drawing ends, since its mode was meant for the
          // mask chosen before.
          st.mask_selected = selected ? std::nullopt : std::optional<std::size_t>(k);
          st.mask_part_selected = 0;
          st.mask_draw_kind = DRAW_NONE;
        }
      }
      ui::same_line_right(icons);
      if (ui::icon_button(ui::utf8(m.on ? GLYPH_SHOWN : GLYPH_HIDDEN), app.tr("mask.on.tip"), 22.0f,
                          false, true))
        m.on = !m.on;
      ImGui::SameLine();
      if (ui::icon_button(ui::utf8(GLYPH_DELETE), app.tr("mask.delete"), 22.0f, false, true))
        delete_at = k;
    });
    if (selected) {
      // Takes back the gap ImGui leaves after an item, so that the editor's frame joins the row
      // above it.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y);
      const ui::FrameLook editor_look{IM_COL32(53, 53, 53, 255),     0, 8, 8, 6, 8, 8.0f,
                                      ImDrawFlags_RoundCornersBottom};
      ui::framed(editor_look, full, [&] {
        if (editor(app, st, m, L, edited.bw.has_value(), mono)) duplicate_at = k;
      });
      ImGui::Dummy(ImVec2(0, 4));
    }
    ImGui::PopID();
  }
  // Set even when no row is hovered, so that the preview ends as soon as the pointer leaves the
  // names.
  st.mask_hovered = hovered;

  // One request per frame, the deletion first.
  if (delete_at)
    delete_mask(list, st, *delete_at);
  else if (duplicate_at)
    duplicate_mask(list, st, *duplicate_at);

  // Compares by value, so a frame that changed nothing, or changed something and put it back,
  // leaves edited.masks alone and gives the caller no difference to record.
  if (!std::equal(list.begin(), list.end(), at_start.begin(), at_start.end())) {
    develop::Masks fresh;
    fresh.edit() = std::move(list);
    // From here on at_start refers to the replaced masks and must not be read.
    edited.masks = std::move(fresh);
  }
  ImGui::PopID();
}

}  // namespace maskui
