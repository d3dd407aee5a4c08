/*
 * Draws the left strip: a column of tool buttons and, beneath it, the two colour chips with their
 * swap and default buttons. `left_strip` places both parts, and `tool_palette` walks the static
 * row table, asking `shown_button` which variant stands for a row. For rows with variants it hands
 * the frame's mouse state to `group_step`, whose outcome opens or closes the variant popup or
 * picks the first variant. The current tool, marquee shape and colours live in `app`; popup and
 * picker state lasts between frames in `ui::memory`.
 */
#include "panels/toolbar/toolpalette.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

namespace toolbar {

namespace {

using C = Command;
using G = VariantGroup;

// The order here is the order on screen. The last field is the section: rows of one section must
// stay together, because `tool_palette` draws a line wherever the number changes.
// `palette_button_side` divides by 17, the number of rows, so adding or removing a row means
// changing that too.
constexpr PaletteRow ROWS[] = {
    {Tool::Move, C::ToolMove, "tool.move.tip", G::None, 0},
    {Tool::Marquee, C::ToolMarquee, "tool.marquee.tip", G::Marquee, 0},
    {Tool::Lasso, C::ToolLasso, "tool.lasso.tip", G::Lasso, 0},
    {Tool::QuickSelect, C::ToolQuickSelect, "tool.quick.tip", G::None, 0},
    {Tool::MagicWand, C::ToolMagicWand, "tool.wand.tip", G::None, 0},
    {Tool::Pen, C::ToolPen, "tool.pen.tip", G::None, 0},
    {Tool::Crop, C::ToolCrop, "tool.crop.tip", G::None, 0},
    {Tool::Brush, C::ToolBrush, "tool.brush.tip", G::Brush, 1},
    {Tool::Eraser, C::ToolEraser, "tool.eraser.tip", G::None, 1},
    {Tool::Bucket, C::ToolBucket, "tool.bucket.tip", G::Bucket, 1},
    {Tool::Dodge, C::ToolDodge, "tool.dodge.tip", G::Dodge, 1},
    {Tool::Heal, C::ToolHeal, "tool.heal.tip", G::Heal, 1},
    {Tool::Clone, C::ToolClone, "tool.clone.tip", G::None, 1},
    {Tool::Liquify, C::ToolLiquify, "tool.liquify.tip", G::None, 1},
    {Tool::Eyedropper, C::ToolEyedropper, "tool.eyedropper.tip", G::None, 1},
    {Tool::Hand, C::ToolHand, "tool.hand.tip", G::None, 2},
    {Tool::Zoom, C::ToolZoom, "tool.zoom.tip", G::None, 2},
};

// In each variant table the first entry repeats the tool and command of the group's row in ROWS.
// `tool_palette` picks that entry when the button is clicked with no variant active, and
// `variant_popup` takes the group's key from it, so the order matters. The marquee entries share
// tool and command and differ by shape alone.
constexpr ToolVariant MARQUEE[] = {
    {"tool.marquee.tip", C::ToolMarquee, Tool::Marquee, SHAPE_RECT},
    {"tool.marquee.tip", C::ToolMarquee, Tool::Marquee, SHAPE_ELLIPSE},
};
constexpr ToolVariant LASSO[] = {
    {"tool.lasso.tip", C::ToolLasso, Tool::Lasso, SHAPE_NONE},
    {"tool.polylasso.tip", C::ToolPolyLasso, Tool::PolyLasso, SHAPE_NONE},
    {"tool.maglasso.tip", C::ToolMagLasso, Tool::MagLasso, SHAPE_NONE},
};
constexpr ToolVariant BRUSH[] = {
    {"tool.brush.tip", C::ToolBrush, Tool::Brush, SHAPE_NONE},
    {"tool.mixer.tip", C::ToolMixer, Tool::Mixer, SHAPE_NONE},
};
constexpr ToolVariant DODGE[] = {
    {"tool.dodge.tip", C::ToolDodge, Tool::Dodge, SHAPE_NONE},
    {"tool.burn.tip", C::ToolBurn, Tool::Burn, SHAPE_NONE},
};
constexpr ToolVariant HEAL[] = {
    {"tool.heal.tip", C::ToolHeal, Tool::Heal, SHAPE_NONE},
    {"tool.patch.tip", C::ToolPatch, Tool::Patch, SHAPE_NONE},
    {"tool.remove.tip", C::ToolRemove, Tool::Remove, SHAPE_NONE},
};
constexpr ToolVariant BUCKET[] = {
    {"tool.bucket.tip", C::ToolBucket, Tool::Bucket, SHAPE_NONE},
    {"tool.gradient.tip", C::ToolGradient, Tool::Gradient, SHAPE_NONE},
};

// Indexed by the numeric value of `Tool` in `variant_name`, so the order must follow the enum. A
// tool inserted in the enum without its label here would shift the names of the tools after it.
constexpr std::string_view TOOL_LABELS[] = {
    "tool.move",    "tool.marquee",    "tool.lasso",  "tool.polylasso", "tool.maglasso",
    "tool.quick",   "tool.wand",       "tool.pen",    "tool.crop",      "tool.brush",
    "tool.mixer",   "tool.eraser",     "tool.dodge",  "tool.burn",      "tool.heal",
    "tool.patch",   "tool.remove",     "tool.bucket", "tool.gradient",  "tool.clone",
    "tool.liquify", "tool.eyedropper", "tool.hand",   "tool.zoom"};

constexpr char32_t ELLIPSE_GLYPH = 0xE602;

ImU32 pal_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return IM_COL32(r, g, b, 255);
}

bool popup_open(ImGuiID id) {
  return ImGui::IsPopupOpen(id, ImGuiPopupFlags_None);
}

// Closes `id` and whatever lies above it, leaving the popups below alone.
void close_popup(ImGuiID id) {
  const ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int level = 0; level < g.OpenPopupStack.Size; ++level)
    if (g.OpenPopupStack[level].PopupId == id) {
      ImGui::ClosePopupToLevel(level, true);
      return;
    }
}

// A variant is chosen: its tool becomes current, its shape is stored, the brush follows.
void choose_variant(app::App& app, app::Ui& ui, const ToolVariant& v) {
  // Skipped when the tool is already current, so going from rectangle to ellipse under Marquee
  // stores the shape without running the command again.
  if (v.tool != app.tool) choose_tool(app, ui, v.tool, v.command);
  // Variants without a shape leave the stored one alone: picking a lasso does not turn an
  // elliptical marquee back into a rectangle.
  if (v.shape != SHAPE_NONE) app.settings.marquee_ellipse = v.shape == SHAPE_ELLIPSE;
  app.remember_brush_tool();
}

// Kept per variant row between frames. `open_last_frame` is written at the end of a row's pass and
// copied to `open_at_press` when the button is next pressed; `long_press_fired` lasts from the
// hold that opened the popup until `group_step` clears it.
struct GroupMemory {
  bool long_press_fired = false;
  bool open_last_frame = false;  // the popup's state before this frame's press closed it
  bool open_at_press = false;
};

}  // namespace

std::span<const PaletteRow> palette_rows() {
  return ROWS;
}

// The spans point into static tables, so they, and the variant pointer `shown_button` returns,
// stay valid after the call. `None` gives an empty span: loops over it do nothing, but indexing
// needs a check first.
std::span<const ToolVariant> variants(VariantGroup g) {
  switch (g) {
    case G::Marquee:
      return MARQUEE;
    case G::Lasso:
      return LASSO;
    case G::Brush:
      return BRUSH;
    case G::Dodge:
      return DODGE;
    case G::Heal:
      return HEAL;
    case G::Bucket:
      return BUCKET;
    case G::None:
      break;
  }
  return {};
}

// For shapeless variants the tool decides alone. With Marquee current and `marquee_ellipse` true,
// the rectangle entry is inactive and the ellipse entry active; with Move current neither is.
bool variant_active(const ToolVariant& v, Tool current, bool marquee_ellipse) {
  return current == v.tool &&
         (v.shape == SHAPE_NONE || v.shape == (marquee_ellipse ? SHAPE_ELLIPSE : SHAPE_RECT));
}

// Shares the height among 17 rows, each a button plus the 3 points of spacing `tool_palette` sets,
// after taking off 146 points. A height of 700 gives 554 / 17 - 3, about 29.6. From 775 up the
// side stays at 34, and from 571 down at 22, where the column no longer shrinks with the window.
float palette_button_side(float height) {
  return std::clamp((height - 118.0f - 28.0f) / 17.0f - 3.0f, 22.0f, 34.0f);
}

// The active variant replaces the row's own command and tip: with Mixer current, the Brush row
// shows Mixer and is selected. Without an active variant a group row falls back to its own
// command, unselected, and `variant` is null, which callers must check.
ShownButton shown_button(const PaletteRow& row, Tool current, bool marquee_ellipse) {
  for (const ToolVariant& v : variants(row.group))
    if (variant_active(v, current, marquee_ellipse)) return {v.command, v.tip, true, &v};
  return {row.command, row.tip, row.group == G::None && row.tool == current, nullptr};
}

// Both marquee shapes share one command and so one icon, hence the separate glyph. It follows the
// stored shape even while another tool is current.
std::string button_glyph(const PaletteRow& row, const ShownButton& shown, bool marquee_ellipse) {
  if (row.group == G::Marquee && marquee_ellipse) return ui::utf8(ELLIPSE_GLYPH);
  return std::string(command::icon(shown.command));
}

// The shape is checked before the tool because both marquee variants carry `Tool::Marquee`. A tool
// value beyond the label table gives an empty name instead of reading past its end.
std::string variant_name(const app::App& app, Tool tool, std::uint8_t shape) {
  if (shape == SHAPE_RECT) return app.tr("tool.marquee.rect");
  if (shape == SHAPE_ELLIPSE) return app.tr("tool.marquee.ellipse");
  const auto i = static_cast<std::size_t>(tool);
  return i < std::size(TOOL_LABELS) ? app.tr(TOOL_LABELS[i]) : std::string{};
}

std::string plain_key_text(Command c) {
  const auto k = command::plain_key(c);
  return k ? std::string(key_symbol(*k)) : std::string{};
}

std::string palette_tip(const app::App& app, const PaletteRow& row, Tool current,
                        bool marquee_ellipse) {
  const ShownButton shown = shown_button(row, current, marquee_ellipse);
  std::string out = command_tip(app, shown.command) + "\n" + app.tr(shown.tip);
  if (row.group == G::None) return out;
  const Tool shown_tool = shown.variant ? shown.variant->tool : row.tool;
  std::string names;
  for (const ToolVariant& v : variants(row.group)) {
    // Leaves out the variant the button already stands for. With Burn current this drops Burn, so
    // the Dodge row names Dodge.
    if (variant_active(v, current, marquee_ellipse)) continue;
    // Covers a group with no active variant, where the button shows the row's own tool. With Move
    // current the Dodge row names just Burn, while the Marquee row names both shapes, since
    // neither is marked as the one shown.
    if (v.shape == SHAPE_NONE && v.tool == shown_tool) continue;
    if (!names.empty()) names += ", ";
    names += variant_name(app, v.tool, v.shape);
  }
  out += "\n\n";
  out += text::tr_fmt(app.lang(), "tool.variants.tip", names, plain_key_text(row.command));
  return out;
}

std::array<std::uint8_t, 3> triangle_colour(bool document_open, bool selected) {
  if (!document_open) return {132, 132, 132};
  if (selected) return {240, 166, 58};
  return {156, 156, 156};
}

// Works out one frame of a variant button without touching the toolkit. A hold of
// LONG_PRESS_SECONDS opens the popup; a click in the triangle toggles it; a click elsewhere closes
// it and asks for the first variant if none is active; a right click opens it. With PolyLasso
// current, a plain click on the Lasso row therefore keeps PolyLasso. `open` must be the state the
// caller wants toggled, which on a click is the state at the press.
GroupOutcome group_step(bool open, bool& long_press_fired, const GroupInput& in,
                        bool any_variant_active) {
  GroupOutcome out;
  out.open = open;
  if (in.held && !out.open) {
    if (in.held_for >= LONG_PRESS_SECONDS) {
      out.open = true;
      long_press_fired = true;
    } else {
      // The hold is still too short. Asking for another frame lets the time be checked again even
      // if the mouse does not move.
      out.repaint = true;
    }
  }
  if (in.primary_click) {
    if (long_press_fired) {
      // The release that ends a long press does not select.
      long_press_fired = false;
    } else if (in.in_triangle || in.secondary_click) {
      out.open = !open;
    } else {
      out.open = false;
      out.select_first = !any_variant_active;
    }
  } else if (in.secondary_click) {
    out.open = true;
  }
  // A long press may end without a click on the button, for instance when released elsewhere. With
  // all buttons up the flag is dropped here, or the next real click would be swallowed.
  if (!in.any_down && !in.primary_click && long_press_fired) long_press_fired = false;
  return out;
}

// Draws the rows and returns true in the frame one is chosen; closing the popup is left to the
// caller. The loop runs on after a choice so that the id and style pushes stay balanced.
bool variant_popup(VariantGroup g, app::App& app, app::Ui& ui) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2.0f));
  // The same key is shown on all rows, that of the group's first variant. The empty check keeps
  // `[0]` off an empty span.
  const std::string key =
      plain_key_text(variants(g).empty() ? C::ToolMove : variants(g)[0].command);
  const float width = std::max(210.0f, ImGui::GetContentRegionAvail().x);
  bool chosen = false;
  int index = 0;
  for (const ToolVariant& v : variants(g)) {
    ImGui::PushID(index++);
    const bool active = variant_active(v, app.tool, app.settings.marquee_ellipse);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##variant", ImVec2(width, 28.0f));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (active)
      dl->AddRectFilled(a, b, pal_rgb(66, 66, 66), 4.0f);
    else if (hovered)
      dl->AddRectFilled(a, b, pal_rgb(70, 70, 70), 4.0f);
    const std::string icon =
        v.shape == SHAPE_ELLIPSE ? ui::utf8(ELLIPSE_GLYPH) : std::string(command::icon(v.command));
    const std::string text = icon + "   " + variant_name(app, v.tool, v.shape);
    const float y = a.y + (28.0f - ImGui::GetTextLineHeight()) / 2.0f;
    dl->AddText(ImVec2(a.x + 8.0f, y), active ? pal_rgb(255, 255, 255) : theme::TEXT_PRIMARY_COL,
                text.c_str());
    if (!key.empty()) {
      const float kw = ImGui::CalcTextSize(key.c_str()).x;
      dl->AddText(ImVec2(b.x - 8.0f - kw, y), theme::TEXT_SECONDARY_COL, key.c_str());
    }
    // The text goes through "%s" so that a percent sign in a translation is not read as a format.
    if (hovered) ImGui::SetTooltip("%s", app.tr(v.tip).c_str());
    if (clicked && !chosen) {
      choose_variant(app, ui, v);
      chosen = true;
    }
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
  return chosen;
}

// Runs the command, then sets `app.tool` itself, so the requested tool ends up current whatever
// the command left there. Permission is read before the run, since the command may change the
// state it depends on.
void choose_tool(app::App& app, app::Ui& ui, Tool tool, Command c) {
  const bool allowed = app.command_enabled(c);
  app.run_command(ui, c);
  if (allowed && command::family(c) == command::Family::Tool) app.tool = tool;
}

void tool_palette(app::App& app, app::Ui& ui) {
  const float side = palette_button_side(ImGui::GetContentRegionAvail().y);
  const bool doc = app.active.has_value();
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 3.0f));
  const float x0 = ImGui::GetCursorPosX();
  const float room = ImGui::GetContentRegionAvail().x;
  std::uint8_t section = 0;
  int index = 0;
  for (const PaletteRow& row : palette_rows()) {
    ImGui::PushID(index++);
    // Sections start at 0, as does the first row, so no line is drawn above it.
    if (row.section != section) {
      section = row.section;
      // 2 points, the line, 2 points: the line takes no spacing of its own.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      const float y = at.y - 3.0f + 2.0f;
      ImGui::GetWindowDrawList()->AddLine(ImVec2(at.x, y), ImVec2(at.x + room, y),
                                          ImGui::GetColorU32(ImGuiCol_Separator));
      ImGui::SetCursorScreenPos(ImVec2(at.x, y + 2.0f));
    }
    const bool ellipse = app.settings.marquee_ellipse;
    const ShownButton shown = shown_button(row, app.tool, ellipse);
    ImGui::SetCursorPosX(x0 + std::max((room - side) / 2.0f, 0.0f));
    const bool clicked =
        ui::icon_button(button_glyph(row, shown, ellipse), palette_tip(app, row, app.tool, ellipse),
                        side, shown.selected, doc);
    const ImVec2 r0 = ImGui::GetItemRectMin(), r1 = ImGui::GetItemRectMax();
    // Rows without variants run their command directly; the popup handling below is for groups.
    if (row.group == G::None) {
      if (clicked) app.run_command(ui, row.command);
      ImGui::PopID();
      continue;
    }
    const auto tc = triangle_colour(doc, shown.selected);
    ImGui::GetWindowDrawList()->AddTriangleFilled(
        ImVec2(r1.x - 3, r1.y - 8), ImVec2(r1.x - 3, r1.y - 3), ImVec2(r1.x - 8, r1.y - 3),
        pal_rgb(tc[0], tc[1], tc[2]));
    if (!doc) {
      ImGui::PopID();
      continue;
    }
    // Hashed inside the `PushID` of this row, so every group has its own popup although the name
    // is the same.
    const ImGuiID popup_id = ImGui::GetID("##variants");
    ui::Memory& mem = ui::memory();
    GroupMemory& m = mem.get_or<GroupMemory>(popup_id ^ 0x27d4eb2fu, GroupMemory{});
    // The toolkit closes an open popup at a press outside it, before the button sees the
    // press: a click on the triangle toggles from the state the press found.
    if (ImGui::IsItemActivated()) m.open_at_press = m.open_last_frame;
    GroupInput in;
    in.held = ImGui::IsItemActive() && io.MouseDown[0];
    in.held_for = io.MouseDownDuration[0];
    in.primary_click = clicked;
    const ImVec2 p = io.MousePos;
    in.in_triangle = p.x >= r1.x - 11 && p.x <= r1.x && p.y >= r1.y - 11 && p.y <= r1.y;
    in.secondary_click = ImGui::IsItemClicked(ImGuiMouseButton_Right);
    for (const bool down : io.MouseDown) in.any_down = in.any_down || down;
    bool any_active = false;
    for (const ToolVariant& v : variants(row.group))
      any_active = any_active || variant_active(v, app.tool, ellipse);
    // The two states can differ on a click. If the popup was open and the triangle is pressed, the
    // toolkit closes it at the press and `open_now` is false at the release; toggling that would
    // reopen it. `open_at_press` is true, so the toggle gives closed.
    const bool open_now = popup_open(popup_id);
    const GroupOutcome out =
        group_step(clicked ? m.open_at_press : open_now, m.long_press_fired, in, any_active);
    if (out.repaint) ui.repaint_after(60.0);
    if (out.open && !open_now) {
      ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_None);
      // The toolkit measures a new popup in its first frame and shows it in the next.
      ui.repaint_after(16.0);
    }
    if (!out.open && open_now) close_popup(popup_id);
    if (out.select_first) choose_variant(app, ui, variants(row.group)[0]);
    // Set before every `BeginPopupEx`, beside the button. When the popup is closed, that call
    // discards the position, so it does not reach another window.
    ImGui::SetNextWindowPos(ImVec2(r1.x + 4.0f, r0.y));
    bool open = false;
    if (ImGui::BeginPopupEx(popup_id, ImGuiWindowFlags_AlwaysAutoResize |
                                          ImGuiWindowFlags_NoTitleBar |
                                          ImGuiWindowFlags_NoSavedSettings)) {
      open = true;
      settle_popup();
      const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
      // `variant_popup` stands first so that the rows are drawn even in the frame Escape is
      // pressed.
      if (variant_popup(row.group, app, ui) || escape) {
        ImGui::CloseCurrentPopup();
        open = false;
      }
      ImGui::EndPopup();
    }
    // Recorded after the popup has had its turn, so a choice or Escape in this frame counts as
    // closed at the next press.
    m.open_last_frame = open;
    ImGui::PopID();
  }
  ImGui::PopStyleVar();
}

// ---- colour swatches ----

std::array<std::uint8_t, 3> chip_bytes(const std::array<float, 3>& colour) {
  std::array<std::uint8_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    // A NaN channel shows as 0, as the clamp of a comparison that never holds leaves it.
    const float c = std::isnan(colour[i]) ? 0.0f : std::clamp(colour[i], 0.0f, 1.0f);
    out[i] = static_cast<std::uint8_t>(c * 255.0f + 0.5f);
  }
  return out;
}

// Draws a chip that opens a picker, and returns true in a frame that changed `colour`. The tooltip
// also serves as the id, so two chips in one window need different tooltips or they would share a
// picker. Its end is passed because a `string_view` need not be null-terminated.
bool color_chip(std::array<float, 3>& colour, std::string_view tooltip) {
  const auto bytes = chip_bytes(colour);
  // The picker edits the colour on the 8-bit grid, so that an untouched swatch leaves the stored
  // floats as they are, even off that grid.
  ImGui::PushID(tooltip.data(), tooltip.data() + tooltip.size());
  const ImGuiID edit_id = ImGui::GetID("##edit");
  ui::Memory& mem = ui::memory();
  std::array<float, 3>& shown = mem.get_or<std::array<float, 3>>(edit_id, {});
  const bool picking = ImGui::IsPopupOpen("##picker");
  // While the picker is closed its working copy follows the stored colour. Once open the copy is
  // left alone, so the picker continues from its own unrounded values and not from rounded bytes.
  if (!picking)
    for (std::size_t i = 0; i < 3; ++i) shown[i] = static_cast<float>(bytes[i]) / 255.0f;
  const ImVec4 col(static_cast<float>(bytes[0]) / 255.0f, static_cast<float>(bytes[1]) / 255.0f,
                   static_cast<float>(bytes[2]) / 255.0f, 1.0f);
  if (ImGui::ColorButton("##chip", col, ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoTooltip,
                         ImVec2(28.0f, 22.0f)))
    ImGui::OpenPopup("##picker");
  if (ImGui::IsItemHovered() && !tooltip.empty()) {
    const std::string tip(tooltip);
    ImGui::SetTooltip("%s", tip.c_str());
  }
  bool changed = false;
  // Beside the strip rather than over the swatches, its foot level with the chip's.
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetItemRectMax().x + 8.0f, ImGui::GetItemRectMax().y),
                          ImGuiCond_Appearing, ImVec2(0.0f, 1.0f));
  if (ImGui::BeginPopup("##picker")) {
    settle_popup();
    // The toolkit's picker keeps the hue of a grey while it is edited.
    if (ImGui::ColorPicker3("##pick", shown.data(),
                            ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoSidePreview |
                                ImGuiColorEditFlags_DisplayRGB)) {
      const auto edited = chip_bytes(shown);
      // Compared as bytes: a stored 0.5 shows as 128, and an edit that still rounds to 128 writes
      // nothing. When any channel's byte differs, all three are written, so the others move onto
      // the 8-bit grid as well.
      if (edited != bytes) {
        for (std::size_t i = 0; i < 3; ++i) colour[i] = static_cast<float>(edited[i]) / 255.0f;
        changed = true;
      }
    }
    ImGui::EndPopup();
  }
  ImGui::PopID();
  return changed;
}

// With no horizontal spacing the two 22-point buttons make a row of 44, the width of the swatch
// box in `left_strip`.
void color_buttons(app::App& app, app::Ui& ui) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  if (ui::icon_button(command::icon(C::SwapColors), app.tr("colors.swap"), 22.0f, false, true))
    app.run_command(ui, C::SwapColors);
  ImGui::SameLine();
  if (ui::icon_button(command::icon(C::DefaultColors), app.tr("colors.default"), 22.0f, false,
                      true))
    app.run_command(ui, C::DefaultColors);
  ImGui::PopStyleVar();
}

// The box is placed from the strip's foot and the palette from its top, so they can meet. With 500
// points available the box starts at 500 + 10 - 106 = 404, while 17 buttons of 22 points with 3
// between them need 422.
void left_strip(app::App& app, app::Ui& ui) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The swatch box: 44 by 100, its centre 56 points above the strip's foot. The strip's inner
  // area stops 10 points above the panel's edge.
  constexpr float BOX_W = 44.0f, BOX_H = 100.0f;
  const float bottom = origin.y + avail.y + 10.0f;
  const float top = bottom - 56.0f - BOX_H / 2.0f;
  // In the shortest windows the smallest buttons reach below the box's top: the palette is cut
  // off there, drawn and hovered, so that the swatches stay whole and take their own clicks. A
  // covered Hand or Zoom button took them, and a click on a swatch chose that tool.
  ImGui::PushClipRect(origin, ImVec2(origin.x + avail.x, top), true);
  ImGui::BeginGroup();
  tool_palette(app, ui);
  ImGui::EndGroup();
  ImGui::PopClipRect();
  // Sets the position outright, so the swatches do not move with the length of the palette.
  ImGui::SetCursorScreenPos(ImVec2(origin.x + (avail.x - BOX_W) / 2.0f, top));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4.0f));
  ImGui::BeginGroup();
  const float x = ImGui::GetCursorPosX();
  // The chips are 28 wide, centred over the 44-point row of the two buttons.
  ImGui::SetCursorPosX(x + 8.0f);
  color_chip(app.foreground, app.tr("colors.main"));
  ImGui::SetCursorPosX(x + 8.0f);
  color_chip(app.background, app.tr("colors.secondary"));
  ImGui::SetCursorPosX(x);
  color_buttons(app, ui);
  ImGui::EndGroup();
  ImGui::PopStyleVar();
}

}  // namespace toolbar
