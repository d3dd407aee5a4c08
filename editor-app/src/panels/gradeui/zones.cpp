/*
 * Draws the zone wheels, their sliders and the weight diagram, and holds the arithmetic behind
 * them. tone_wheels lays out three zone columns and the range column in one line, and the controls
 * write straight into the Grade passed by reference, so nothing is kept here between frames.
 * zone_ranges samples zone_weights for the curves and strip_grey for the strip before its sliders
 * run, so the diagram shows the values the frame began with. The same function copies both range
 * values ahead of the sliders, because order_ranges needs the copies to tell which one moved.
 */
#include "panels/gradeui/zones.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "color.hpp"
#include "panels/gradeui/wheels.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

// Cubic ease with zero slope at both ends; it holds only for u in 0..1, which rise ensures by
// clamping.
float smooth(float u) {
  return u * u * (3.0f - 2.0f * u);
}
// The transition's rise at e for a range value c.
float rise(float e, float c) {
  // For c = -1.5 the result is 0 up to e = -2.7, 0.5 at e = -1.5 and 1 from e = -0.3 on.
  return smooth(std::clamp((e - (c - 1.2f)) / 2.4f, 0.0f, 1.0f));
}

ui::SliderParser zone_slider_parser() {
  return [](std::string_view t) { return ui::parse_typed_number(t); };
}

}  // namespace

std::array<float, 3> zone_weights(float e, float low_range, float high_range) {
  const float lo = rise(e, low_range), hi = rise(e, high_range);
  // While low_range <= high_range, lo is at least hi and the three weights add up to 1. With
  // crossed ranges the middle weight stops at 0 and the sum can exceed 1. At e = 0 with ranges
  // -1.5 and 1.5 the result is {0, 1, 0}.
  return {1.0f - lo, std::max(lo - hi, 0.0f), hi};
}

void order_ranges(float& low, float& high, float low_before, float high_before) {
  // Equal values are allowed, and the negated test also returns when either value is NaN. With
  // high at 0.2, a low dragged from -1.5 to 0.4 comes back to 0.2; a pair that was crossed before
  // and did not move stays as it is.
  if (!(low > high)) return;
  if (low != low_before)
    low = high;
  else if (high != high_before)
    high = low;
}

std::uint8_t strip_grey(float e) {
  const auto& table = color::srgb_encode_table();
  // The cap at 1 makes the strip white from about 2.47 stops up, where 0.18 * 2^e reaches 1.
  const float lin = std::min(0.18f * std::exp2(e), 1.0f);
  const float at = lin * static_cast<float>(color::SRGB_ENCODE_LEN - 1);
  // Stopping at the last but one entry keeps table[i + 1] inside the table; for lin = 1 that
  // leaves f = 1, which gives the last entry exactly.
  const auto i = std::min(static_cast<std::size_t>(at), color::SRGB_ENCODE_LEN - 2);
  const float f = at - static_cast<float>(i);
  const float v = table[i] + f * (table[i + 1] - table[i]);
  return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0f), 0l, 255l));
}

bool zone_set(const adjust::Zone& z) {
  return z.x != 0.0f || z.y != 0.0f || z.exposure != 0.0f || z.saturation != 0.0f;
}

void zone_header(text::Lang lang, std::string_view label_key, std::string_view hover_key,
                 adjust::Zone& z) {
  const std::string_view label = text::tr(lang, label_key);
  ImGui::PushFont(theme::font(theme::Family::Semibold, 12.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, ui::packed(ui::TEXT_PRIMARY));
  ImGui::TextUnformatted(label.data(), label.data() + label.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // The hover test refers to the last item drawn, so it has to stand before the reset button.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text::tr(lang, hover_key).data());
  if (zone_set(z)) {
    ImGui::SameLine();
    ImGui::PushFont(theme::font(theme::Family::Proportional, 11.0f));
    const std::string g = ui::utf8(icons::named("arrow-counter-clockwise"));
    if (ImGui::SmallButton(g.c_str())) z = adjust::Zone{};
    ImGui::PopFont();
  }
}

void zone_column(float width, text::Lang lang, std::string_view label_key,
                 std::string_view hover_key, adjust::Zone& z) {
  // The three columns use the same child and slider names; the label key, which does not change
  // with the language, keeps their ImGui ids apart.
  ImGui::PushID(label_key.data(), label_key.data() + label_key.size());
  ImGui::BeginChild("##zone", ImVec2(width, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
  zone_header(lang, label_key, hover_key, z);
  const float h = ImGui::GetContentRegionAvail().y;
  // Leaves 40 px beside the wheel and 96 px below it for the sliders, with 48 px as the least
  // side. A width of 200 and a height of 240 give min(160, 144) = 144.
  const float side = std::max(std::min(width - 40.0f, h - 96.0f), 48.0f);
  const float avail = ImGui::GetContentRegionAvail().x;
  if (avail > side) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - side) / 2);
  color_wheel(z.x, z.y, side);
  ui::typed_slider(
      text::tr(lang, "grade.zone.exposure"), z.exposure, 2, -2.0f, 2.0f, 0.0f, 0.0f,
      [](float v) { return ui::fmt_signed_ev(v); }, text::tr(lang, "grade.zone.exposure.tip"),
      zone_slider_parser(), false, false);
  ui::typed_slider(
      text::tr(lang, "grade.zone.saturation"), z.saturation, 2, -1.0f, 1.0f, 0.0f, 0.0f,
      [](float v) { return ui::fmt_signed_percent(v); },
      text::tr(lang, "grade.zone.saturation.tip"), zone_slider_parser(), false, false);
  ImGui::EndChild();
  ImGui::PopID();
}

void zone_ranges(float width, adjust::Grade& g, text::Lang lang) {
  ImGui::BeginChild("##ranges", ImVec2(width, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
  // The diagram: the exposure strip from -6 to +4 stops and the three weight curves above it.
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float W = ImGui::GetContentRegionAvail().x, X = p.x, T = p.y;
  // Draw list calls do not move the cursor, so this reserves the 40 px: curves in T+2 to T+20,
  // strip in T+22 to T+40.
  ImGui::Dummy(ImVec2(W, 40.0f));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 60; ++i) {
    // The grey is taken at the middle of each cell, a sixth of a stop wide: cell 0 stands at about
    // -5.92, cell 59 at about 3.92.
    const float e = (static_cast<float>(i) + 0.5f) * 10.0f / 60.0f - 6.0f;
    const std::uint8_t v = strip_grey(e);
    dl->AddRectFilled(ImVec2(X + static_cast<float>(i) * W / 60, T + 22),
                      ImVec2(X + static_cast<float>(i + 1) * W / 60 + 0.5f, T + 40),
                      IM_COL32(v, v, v, 255));
  }
  const ImU32 colours[3] = {IM_COL32(90, 140, 230, 255), IM_COL32(200, 200, 200, 255),
                            IM_COL32(240, 190, 90, 255)};
  for (int zone = 0; zone < 3; ++zone) {
    ImVec2 pts[61];
    for (int j = 0; j <= 60; ++j) {
      // The last point is set to the exact end value and edge instead of being left to float
      // rounding.
      const float e = j == 60 ? 4.0f : static_cast<float>(j) * 10.0f / 60.0f - 6.0f;
      const float w = zone_weights(e, g.low_range, g.high_range)[static_cast<std::size_t>(zone)];
      pts[j] = ImVec2(j == 60 ? X + W : X + static_cast<float>(j) * W / 60, T + 20 - 18 * w);
    }
    dl->AddPolyline(pts, 61, colours[zone], ImDrawFlags_None, 1.5f);
  }
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  const float low_before = g.low_range, high_before = g.high_range;
  const auto ev = [](float v) { return ui::fmt_signed_ev(v); };
  ui::typed_slider(text::tr(lang, "grade.low.range"), g.low_range, 2, -5.0f, 0.5f, -1.5f, 0.0f, ev,
                   text::tr(lang, "grade.low.range.tip"), zone_slider_parser(), false, false);
  ui::typed_slider(text::tr(lang, "grade.high.range"), g.high_range, 2, -0.5f, 5.0f, 1.5f, 0.0f, ev,
                   text::tr(lang, "grade.high.range.tip"), zone_slider_parser(), false, false);
  // The limits of the two sliders overlap from -0.5 to 0.5, so the values can cross there; this
  // runs after both sliders so that it sees this frame's movement.
  order_ranges(g.low_range, g.high_range, low_before, high_before);
  ui::hint_label(text::tr(lang, "grade.zones.hint"), true);
  ImGui::EndChild();
}

void tone_wheels(adjust::Grade& g, float zone_width, text::Lang lang, float control_width) {
  zone_column(zone_width, lang, "grade.shadows", "grade.shadows.tip", g.shadows);
  ImGui::SameLine();
  zone_column(zone_width, lang, "grade.midtones", "grade.midtones.tip", g.midtones);
  ImGui::SameLine();
  zone_column(zone_width, lang, "grade.highlights", "grade.highlights.tip", g.highlights);
  ImGui::SameLine();
  ImGui::Dummy(ImVec2(8.0f, 1.0f));
  ImGui::SameLine();
  zone_ranges(control_width, g, lang);
}

}  // namespace gradeui
