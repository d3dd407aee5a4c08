// The colour-fringe rows of the raw develop panel and of the defringe filter's dialog.
#include "dialogs/fringes.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <string>

#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace rawui {

namespace {

// The sliders' reset values, whatever the record's own defaults.
constexpr float PURPLE_HUE = 305.0f, PURPLE_RANGE = 70.0f;
constexpr float GREEN_HUE = 145.0f, GREEN_RANGE = 60.0f;
constexpr float REACH = 4.0f;
// An icon button of this side draws its glyph at 14 points.
constexpr float BUTTON_SIDE = 25.0f;

std::string text_of(text::Lang lang, std::string_view key) {
  return std::string(text::tr(lang, key));
}

ui::SliderParser parser() {
  return [](std::string_view t) { return ui::parse_typed_number(t); };
}

// `name` does double duty: it scopes the widget ids and completes the caption key, so "purple"
// reads "raw.fringes.purple". The other keys are shared by both fringes.
void fringe_rows(develop::Defringe& d, develop::Fringe& f, std::string_view name, float hue_reset,
                 float range_reset, text::Lang lang) {
  // Both ends are passed because a string_view need not end in a null. Without this scope the hue
  // and range rows of the two fringes would share the same ids.
  ImGui::PushID(name.data(), name.data() + name.size());
  ui::typed_slider(
      text_of(lang, std::string("raw.fringes.") + std::string(name)), f.amount, 0, 0.0f, 100.0f,
      0.0f, 0.0f, [](float v) { return fmt::format("{:.0f}", v); },
      text_of(lang, "raw.fringes.amount.tip"), parser(), false, false);
  // Tested after the amount slider has run, so raising the amount from 0 brings up the detail rows
  // in the same frame.
  if (fringe_detail_shown(d, f)) {
    ui::typed_slider(
        text_of(lang, "raw.fringes.hue"), f.hue, 0, 0.0f, 360.0f, hue_reset, f.range,
        [](float v) { return ui::fmt_degrees(v); }, text_of(lang, "raw.fringes.hue.tip"), parser(),
        true, false);
    ui::typed_slider(
        text_of(lang, "raw.fringes.range"), f.range, 0, 10.0f, 180.0f, range_reset, 0.0f,
        [](float v) { return ui::fmt_degrees(v); }, text_of(lang, "raw.fringes.range.tip"),
        parser(), false, false);
  }
  ImGui::PopID();
}

}  // namespace

// With amount 0 and the view off the rows hide, but the stored hue and range stay in the record.
bool fringe_detail_shown(const develop::Defringe& d, const develop::Fringe& f) {
  return f.amount > 0.0f || d.view;
}

bool fringe_reach_shown(const develop::Defringe& d) {
  return d.purple.amount > 0.0f || d.green.amount > 0.0f || d.view;
}

bool defringe_buttons(develop::Defringe& d, FringePick pick, text::Lang lang) {
  // Right to left: the view toggle at the end, the eyedropper before it.
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const int count = pick == FringePick::None ? 1 : 2;
  // Worked out before drawing, since the row is placed by its left edge: with a spacing of 8, two
  // buttons take 2 * 25 + 8 = 58, one takes 25 and no gap.
  const float width = count * BUTTON_SIDE + (count - 1) * spacing;
  ui::same_line_right(width);
  bool picked = false;
  if (pick != FringePick::None) {
    // A click is only reported; `pick` is the caller's state and does not change here.
    picked = ui::icon_button(ui::utf8(U'\uE568'), text_of(lang, "raw.fringes.pick.tip"),
                             BUTTON_SIDE, pick == FringePick::Picking, true);
    ImGui::SameLine();
  }
  // Unlike the eyedropper, this edits the record in place, and the return value does not tell of
  // it.
  if (ui::icon_button(ui::utf8(U'\uE220'), text_of(lang, "raw.fringes.view.tip"), BUTTON_SIDE,
                      d.view, true))
    d.view = !d.view;
  return picked;
}

bool defringe_header(develop::Defringe& d, FringePick pick, text::Lang lang) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(132, 132, 132, 255));
  const std::string caption = text_of(lang, "raw.fringes");
  ImGui::TextUnformatted(caption.c_str());
  ImGui::PopStyleColor();
  return defringe_buttons(d, pick, lang);
}

bool defringe_controls(develop::Defringe& d, FringePick pick, text::Lang lang) {
  ImGui::PushID("defringe");
  // Drawn before the rows, so a view toggled here shows or hides them in this same frame.
  const bool picked = defringe_header(d, pick, lang);
  fringe_rows(d, d.purple, "purple", PURPLE_HUE, PURPLE_RANGE, lang);
  fringe_rows(d, d.green, "green", GREEN_HUE, GREEN_RANGE, lang);
  // One reach serves both fringes, so it stands outside their rows and is tested after both
  // amounts may have changed.
  if (fringe_reach_shown(d)) {
    ui::typed_slider(
        text_of(lang, "raw.fringes.reach"), d.reach, 1, 1.0f, 12.0f, REACH, 0.0f,
        [](float v) { return ui::fmt_px1(v); }, text_of(lang, "raw.fringes.reach.tip"), parser(),
        false, false);
  }
  ImGui::PopID();
  return picked;
}

}  // namespace rawui
