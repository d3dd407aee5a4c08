/*
 * Draws the qualifier controls and turns mouse drags on the hue, saturation and luminance bars
 * into changes of the qualifier. Each frame a bar lays out an invisible button, applies the drag
 * to the value, then paints its colour cells, the dimming outside the range and the handles from
 * the updated value. What a drag has grabbed is decided once, from the press position, and kept in
 * ImGui's state storage until the button is released. The drag rules work on plain numbers and do
 * not touch ImGui.
 */
#include "panels/gradeui/qualifier.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include <fmt/format.h>

#include "panels/gradeui/tabs.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

constexpr float HANDLE_GRAB = 8.0f;

// fmod keeps the sign of its input, hence the correction: -30 becomes 330, and 725 becomes 5.
float wrap_degrees(float a) {
  a = std::fmod(a, 360.0f);
  return a < 0.0f ? a + 360.0f : a;
}
// The short way round the circle, from above -180 up to 180: 350 becomes -10.
float wrap_signed_degrees(float a) {
  a = wrap_degrees(a);
  return a > 180.0f ? a - 360.0f : a;
}

// The width is measured to each side of the centre, so 180 already covers the full circle.
bool all_hues(const adjust::Qualifier& q) {
  return q.hue_width >= 180.0f;
}

void hover(std::string_view tip) {
  // The text is passed with an explicit length because a string_view need not end in a null, and
  // through a fixed format so that a percent sign in it is printed as it is.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
}

std::string with_shortcut(std::string_view tip, std::string_view shortcut) {
  if (shortcut.empty()) return std::string(tip);
  return fmt::format("{}  ({})", tip, shortcut);
}

std::uint32_t cell_colour(const std::array<float, 3>& c) {
  const auto b = [](float v) {
    if (v > 1.0f) return 255;
    return static_cast<int>(std::lround(std::max(v, 0.0f) * 255.0f));
  };
  return IM_COL32(b(c[0]), b(c[1]), b(c[2]), 255);
}

void row_header(text::Lang lang, std::string_view key, const std::string& value) {
  const std::string label(text::tr(lang, key));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
  ImGui::TextUnformatted(label.c_str());
  ImGui::PopStyleColor();
  ImGui::SameLine();
  // The range in the small caption size, measured in it so that it ends at the right edge.
  ImFont* small = theme::font(theme::Family::Proportional, theme::SMALL_SIZE);
  if (small) ImGui::PushFont(small);
  const float w = ImGui::CalcTextSize(value.c_str()).x;
  // Right-aligns the value, but never moves left of the cursor, so in a narrow column it follows
  // the label instead of covering it.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(),
                                ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - w));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
  ImGui::TextUnformatted(value.c_str());
  ImGui::PopStyleColor();
  if (small) ImGui::PopFont();
}

// The geometry and sensing shared by both bars; returns the bar's drawing area.
struct Bar {
  // W is the bar's width in pixels. With left 10 and W 200, t = 0.25 lies at x = 60; the inverse
  // clamps, so a pointer at x = 300 gives 1 and a drag past the end stays at the end.
  float left, top, W, bottom;
  float x_of(float t) const { return left + t * W; }
  float t_of(float x) const { return std::clamp((x - left) / W, 0.0f, 1.0f); }
};

Bar bar_item(const char* id) {
  const float w = ImGui::GetContentRegionAvail().x;
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton(id, ImVec2(std::max(w, 16.0f), 18.0f));
  if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ui::set_cursor(ui::Cursor::ResizeEW);
  // The drawn bar is inset by 4 px on each side, which leaves room for a handle sitting exactly at
  // 0 or 1. The minimum item width of 16 keeps W at 8 or more, so the divisions by W are never by
  // zero.
  return Bar{p.x + 4.0f, p.y + 2.0f, std::max(w, 16.0f) - 8.0f, p.y + 16.0f};
}

void draw_cells(const Bar& b, const std::function<std::array<float, 3>(float)>& colour) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 120; ++i) {
    // Rounding the edges outwards makes neighbouring cells overlap rather than leave gaps. The
    // colour is taken at the cell's centre: the first cell of the hue bar shows 1.5 degrees.
    const float x0 = std::floor(b.left + static_cast<float>(i) * b.W / 120.0f);
    const float x1 = std::ceil(b.left + static_cast<float>(i + 1) * b.W / 120.0f);
    dl->AddRectFilled(ImVec2(x0, b.top), ImVec2(x1, b.bottom),
                      cell_colour(colour((static_cast<float>(i) + 0.5f) / 120.0f)));
  }
}

// Joins neighbouring steps outside the range into one rectangle. Testing each step separately also
// handles a hue range that wraps past 360. For the range 0.25 to 0.75 the runs are steps 0 to 60
// and 180 to 240.
void draw_dimming(const Bar& b, const std::function<bool(float)>& inside) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  int run = -1;
  for (int j = 0; j <= 240; ++j) {
    // Step 240 lies past the end and counts as inside, which closes a run that reaches the right
    // edge.
    const bool out = j < 240 && !inside((static_cast<float>(j) + 0.5f) / 240.0f);
    if (out && run < 0) run = j;
    if (!out && run >= 0) {
      dl->AddRectFilled(ImVec2(b.x_of(static_cast<float>(run) / 240.0f), b.top),
                        ImVec2(b.x_of(static_cast<float>(j) / 240.0f), b.bottom),
                        IM_COL32(0, 0, 0, 170));
      run = -1;
    }
  }
}

void draw_handle(const Bar& b, float t) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float x = b.x_of(t);
  dl->AddRectFilled(ImVec2(x - 2.5f, b.top - 3.0f), ImVec2(x + 2.5f, b.bottom + 3.0f),
                    IM_COL32(0, 0, 0, 160), 2.0f);
  dl->AddRectFilled(ImVec2(x - 1.5f, b.top - 2.0f), ImVec2(x + 1.5f, b.bottom + 2.0f),
                    IM_COL32(255, 255, 255, 255), 1.0f);
}

float drag_dx() {
  return ImGui::IsItemActive() && ImGui::IsMouseDragging(0) ? ImGui::GetIO().MouseDelta.x : 0.0f;
}

void hue_bar(adjust::Qualifier& q) {
  const Bar b = bar_item("##qual-hue");
  const ImGuiID grab_id = ImGui::GetID("##qual-hue-grab");
  ImGuiStorage* mem = ImGui::GetStateStorage();
  const float mx = ImGui::GetIO().MousePos.x;
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
    q.hue_width = 180.0f;
  } else if (ImGui::IsItemActive() && ImGui::IsMouseDragging(0)) {
    // -1 means that this drag has not chosen its grab yet.
    int mode = mem->GetInt(grab_id, -1);
    const float a = b.t_of(mx) * 360.0f;
    if (mode < 0) {
      // Uses the press position, since the pointer has already moved by the time ImGui reports a
      // drag; the current position could pick the wrong handle.
      const float px = ImGui::GetIO().MouseClickedPos[0].x;
      // The ends are wrapped as they are for drawing, so the distances refer to the visible
      // handles: hue 10 with width 25 has them at 345 and 35 degrees.
      const float s = wrap_degrees(q.hue - q.hue_width) / 360.0f,
                  e = wrap_degrees(q.hue + q.hue_width) / 360.0f;
      mode = static_cast<int>(hue_drag_start(q, b.t_of(px) * 360.0f, std::fabs(px - b.x_of(s)),
                                             std::fabs(px - b.x_of(e))));
      mem->SetInt(grab_id, mode);
    }
    hue_drag(q, static_cast<Grab>(mode), a, drag_dx(), b.W);
  }
  // Forgets the grab on release; otherwise the next drag would reuse it.
  if (!ImGui::IsItemActive()) mem->SetInt(grab_id, -1);
  draw_cells(b, [](float t) { return wheel_color(0.7f, 0.13f, t * 360.0f); });
  if (!all_hues(q)) {
    draw_dimming(b, [&](float t) {
      // Compares along the short way round: with hue 10 and width 25, the position 350 is 20
      // degrees away and inside, where a plain difference would give 340.
      return std::fabs(wrap_signed_degrees(t * 360.0f - q.hue)) <= q.hue_width;
    });
    draw_handle(b, wrap_degrees(q.hue - q.hue_width) / 360.0f);
    draw_handle(b, wrap_degrees(q.hue + q.hue_width) / 360.0f);
  }
}

// Follows the same press, drag and release scheme as the hue bar, on a range without wrap-around.
// The salt keeps the button and the stored grab of each bar apart; a double click restores the
// full range.
void range_bar(const char* salt, std::array<float, 2>& r,
               const std::function<std::array<float, 3>(float)>& colour) {
  const std::string id = fmt::format("##{}", salt);
  const Bar b = bar_item(id.c_str());
  const ImGuiID grab_id = ImGui::GetID(fmt::format("range-grab{}", salt).c_str());
  ImGuiStorage* mem = ImGui::GetStateStorage();
  const float mx = ImGui::GetIO().MousePos.x;
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
    r = {0.0f, 1.0f};
  } else if (ImGui::IsItemActive() && ImGui::IsMouseDragging(0)) {
    int mode = mem->GetInt(grab_id, -1);
    if (mode < 0) {
      const float px = ImGui::GetIO().MouseClickedPos[0].x;
      mode = static_cast<int>(range_drag_start(r, b.t_of(px), std::fabs(px - b.x_of(r[0])),
                                               std::fabs(px - b.x_of(r[1]))));
      mem->SetInt(grab_id, mode);
    }
    range_drag(r, static_cast<Grab>(mode), b.t_of(mx), drag_dx(), b.W);
  }
  if (!ImGui::IsItemActive()) mem->SetInt(grab_id, -1);
  draw_cells(b, colour);
  draw_dimming(b, [&](float t) { return r[0] <= t && t <= r[1]; });
  draw_handle(b, r[0]);
  draw_handle(b, r[1]);
}

}  // namespace

// Can change the qualifier as well as choose the grab, so it must run only once per drag. The
// nearer handle wins when both are in reach, the low one on a tie. Farther out, the side decides:
// with hue 100 and width 25, a press at 60 grabs the low end and one at 200 the high end.
Grab hue_drag_start(adjust::Qualifier& q, float a, float ds, float de) {
  if (all_hues(q)) {
    q.hue = a;
    q.hue_width = 25.0f;
    return Grab::Whole;
  }
  if (ds <= HANDLE_GRAB && ds <= de) return Grab::Low;
  if (de <= HANDLE_GRAB) return Grab::High;
  const float d = wrap_signed_degrees(a - q.hue);
  if (std::fabs(d) <= q.hue_width) return Grab::Whole;
  return d < 0.0f ? Grab::Low : Grab::High;
}

// Moving one end keeps the other fixed, so both centre and width change. With hue 100 and width 25
// the high end is 125; dragging the low end to 85 gives a span of 40, hence width 20 and hue 105.
// The upper limit of 356 keeps the width at 178 at most, so a handle drag cannot turn the range
// into "all hues".
void hue_drag(adjust::Qualifier& q, Grab mode, float a, float dx, float W) {
  const float s = q.hue - q.hue_width, e = q.hue + q.hue_width;
  if (mode == Grab::Low) {
    const float span = std::clamp(wrap_degrees(e - a), 4.0f, 356.0f);
    q.hue_width = span / 2;
    q.hue = e - q.hue_width;
  } else if (mode == Grab::High) {
    const float span = std::clamp(wrap_degrees(a - s), 4.0f, 356.0f);
    q.hue_width = span / 2;
    q.hue = s + q.hue_width;
  } else {
    // Moves by the frame's pointer step, not to the pointer, so the range does not jump to centre
    // on it: 10 px in a 300 px bar is 12 degrees.
    q.hue += dx / W * 360.0f;
  }
  // The centre can leave the circle in each of the cases above, for example when the fixed end was
  // beyond 360.
  q.hue = wrap_degrees(q.hue);
}

Grab range_drag_start(const std::array<float, 2>& r, float t, float dl, float dh) {
  if (dl <= HANDLE_GRAB && dl <= dh) return Grab::Low;
  if (dh <= HANDLE_GRAB) return Grab::High;
  if (r[0] <= t && t <= r[1]) return Grab::Whole;
  // Here t is outside the range, so being at or above the low end means it is above the high end.
  return t >= r[0] ? Grab::High : Grab::Low;
}

// An end stops at the other one instead of crossing it: with 0.2 to 0.5, dragging the low end to
// 0.7 gives 0.5 to 0.5. Moving the whole range by 0.6 is cut to 0.5 and ends at 0.7 to 1.
void range_drag(std::array<float, 2>& r, Grab mode, float t, float dx, float W) {
  if (mode == Grab::Low) {
    r[0] = std::min(t, r[1]);
  } else if (mode == Grab::High) {
    r[1] = std::max(t, r[0]);
  } else {
    // The range keeps its length and stays inside 0..1.
    const float m = std::clamp(dx / W, -r[0], 1.0f - r[1]);
    r[0] += m;
    r[1] += m;
  }
}

std::string hue_text(text::Lang lang, const adjust::Qualifier& q) {
  if (all_hues(q)) return std::string(text::tr(lang, "grade.qual.all"));
  return fmt::format("{:.0f}° ± {:.0f}°", q.hue, q.hue_width);
}

std::string range_text(const std::array<float, 2>& r) {
  return fmt::format("{:.0f} \u2013 {:.0f} %", r[0] * 100.0f, r[1] * 100.0f);
}

bool qualifier_changed(const adjust::Qualifier& q) {
  const adjust::Qualifier d;
  // Negating the equalities, rather than testing for inequality field by field, keeps one list in
  // which a newly added field must also be entered to enable the reset button.
  return !(q.on == d.on && q.invert == d.invert && q.hue == d.hue && q.hue_width == d.hue_width &&
           q.chroma == d.chroma && q.lum == d.lum && q.soft == d.soft);
}

bool qualifier_tab(bool& pick, bool& matte, text::Lang lang, std::string_view pick_shortcut,
                   std::string_view matte_shortcut, adjust::Qualifier& q) {
  ImGui::BeginChild("##qual-column", ImVec2(230.0f, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
  const std::string pick_label =
      fmt::format("{}  {}##qual-pick", ui::utf8(0xE568), text::tr(lang, "grade.qual.pick"));
  const float w = ImGui::GetContentRegionAvail().x;
  if (ImGui::Selectable(pick_label.c_str(), pick, 0, ImVec2(w, 0.0f))) pick = !pick;
  hover(with_shortcut(text::tr(lang, "grade.qual.pick.tip"), pick_shortcut));
  ui::hint_label(text::tr(lang, "grade.qual.pick.hint"), true);
  ImGui::Dummy(ImVec2(1.0f, 6.0f));
  const std::string matte_label =
      fmt::format("{}  {}##qual-matte", ui::utf8(0xE220), text::tr(lang, "grade.qual.matte"));
  if (ImGui::Selectable(matte_label.c_str(), matte, 0, ImVec2(w, 0.0f))) matte = !matte;
  hover(with_shortcut(text::tr(lang, "grade.qual.matte.tip"), matte_shortcut));
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  const std::string on = fmt::format("{}##qual-on", text::tr(lang, "grade.qual.on"));
  ImGui::Checkbox(on.c_str(), &q.on);
  hover(text::tr(lang, "grade.qual.on.tip"));
  const std::string inv = fmt::format("{}##qual-invert", text::tr(lang, "grade.qual.invert"));
  ImGui::Checkbox(inv.c_str(), &q.invert);
  hover(text::tr(lang, "grade.qual.invert.tip"));
  // Read once, after the checkboxes and before the button: a reset makes the qualifier default,
  // and testing again afterwards would call EndDisabled without its BeginDisabled.
  const bool changed = qualifier_changed(q);
  if (!changed) ImGui::BeginDisabled();
  const std::string reset = fmt::format("{}##qual-reset", text::tr(lang, "grade.qual.reset"));
  const bool reset_clicked = ImGui::Button(reset.c_str());
  if (reset_clicked) q = adjust::Qualifier{};
  if (!changed) ImGui::EndDisabled();
  ImGui::EndChild();

  ImGui::SameLine(0.0f, 12.0f);
  ImGui::BeginChild("##qual-body", ImVec2(std::min(ImGui::GetContentRegionAvail().x, 560.0f), 0.0f),
                    false);
  row_header(lang, "grade.qual.hue", hue_text(lang, q));
  hue_bar(q);
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  row_header(lang, "grade.qual.sat", range_text(q.chroma));
  // Copied after the hue bar has run, so the saturation gradient already shows the hue set in this
  // frame.
  const float hue = q.hue;
  range_bar("qual-sat", q.chroma,
            [hue](float t) { return wheel_color(0.7f, 0.3f * 0.8f * t, hue); });
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  row_header(lang, "grade.qual.lum", range_text(q.lum));
  range_bar("qual-lum", q.lum, [](float t) { return wheel_color(t, 0.0f, 0.0f); });
  ImGui::Dummy(ImVec2(1.0f, 2.0f));
  ui::typed_slider(
      text::tr(lang, "grade.qual.soft"), q.soft, 2, 0.0f, 1.0f, 0.35f, 0.0f,
      [](float v) { return ui::fmt_percent(v); }, text::tr(lang, "grade.qual.soft.tip"),
      [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
  ImGui::EndChild();
  return reset_clicked;
}

}  // namespace gradeui
