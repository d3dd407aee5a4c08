/*
 * Draws the Wheels tab: four colour wheels with their master sliders, then a column of global
 * sliders. A wheel's value is a point in the unit circle, x to the right and y up, which drags
 * move relatively and the drawing scales to the disc's radius. Each control writes through a
 * reference or pointer into the caller's grade, so a change shows in whatever is drawn after it in
 * the same frame. The helpers for drag, rim colour and readout hold the arithmetic apart from
 * ImGui.
 */
#include "panels/gradeui/wheels.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "adjust/grade.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

constexpr float DEG_TO_RAD = 0.017453292f;
// Steps of 5 degrees, for both the disc's triangles and the ring's segments.
constexpr int RIM_STEPS = 72;

ImU32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return IM_COL32(r, g, b, a);
}

// The baked font of a family and size; the current font where none is baked (no font book).
ImFont* face(theme::Family family, float points) {
  // The callers read the font's size through the pointer, so a null must not get past this point.
  ImFont* f = theme::font(family, points);
  return f ? f : ImGui::GetFont();
}

float text_width(ImFont* f, std::string_view s) {
  // Measured at the font's own size with no wrapping; the explicit end lets the view lack a
  // terminating zero.
  return f->CalcTextSizeA(f->FontSize, 1e9f, 0.0f, s.data(), s.data() + s.size()).x;
}

ui::SliderParser wheel_slider_parser() {
  return [](std::string_view t) { return ui::parse_typed_number(t); };
}

ui::SliderFormat percent() {
  return [](float v) { return ui::fmt_signed_percent(v); };
}
ui::SliderFormat ev() {
  return [](float v) { return ui::fmt_signed_ev(v); };
}

}  // namespace

std::array<float, 3> wheel_offsets(float x, float y) {
  return grade::wheel_channels(x, y);
}

std::string wheel_readout(float x, float y) {
  const auto o = wheel_offsets(x, y);
  // The sign is printed for positive values too, so the text doesn't shift when a channel crosses
  // zero.
  return fmt::format("R {:+.2f}  G {:+.2f}  B {:+.2f}", o[0], o[1], o[2]);
}

// The puck moves at half the pointer's speed, or an eighth with Shift: at radius 100, 40 px to the
// right adds 0.2, or 0.05 with Shift. The radius must be above zero.
void wheel_drag(float& x, float& y, float dx, float dy, float radius, bool shift) {
  float f = 0.5f / radius;
  if (shift) f *= 0.25f;
  x += dx * f;
  // Screen y grows downwards and the wheel's y upwards, hence the minus.
  y -= dy * f;
  const float len = std::hypot(x, y);
  // Scaling both parts keeps the direction: (0.9, 1.2) has length 1.5 and becomes (0.6, 0.8).
  if (len > 1.0f) x /= len, y /= len;
}

// Red peaks at 0 degrees, green at 120 and blue at 240. At 0 degrees an amount of 0.275 gives 177,
// 72, 72. An amount of 0.5 can reach -0.08 on the far side, so the value is clamped before the
// cast to a byte.
std::uint8_t rim_channel(float t, int i, float amount) {
  const float v = std::clamp(
      0.42f + amount * std::cos((t - 120.0f * static_cast<float>(i)) * DEG_TO_RAD), 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::lround(255.0f * v));
}

// The master counts too, so a wheel with a centred puck can still offer its reset.
bool wheel_set(const adjust::Wheel& w) {
  return w.x != 0.0f || w.y != 0.0f || w.master != 0.0f;
}

// Input is handled before drawing, so the puck appears at its new place in the same frame.
void color_wheel(float& x, float& y, float side) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  // The whole square takes the press, corners included, and stays active while the button is held,
  // even with the pointer outside.
  ImGui::InvisibleButton("##wheel", ImVec2(side, side));
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const ImVec2 c(p0.x + side / 2, p0.y + side / 2);
  // The 3 px margin holds the ring, which reaches 2.5 px beyond the disc.
  const float R = side / 2 - 3.0f;
  const ImGuiIO& io = ImGui::GetIO();

  // A double click centres the puck and nothing else happens in that frame; a drag is relative,
  // so pressing never jumps the puck to the pointer.
  if (hovered && io.MouseDoubleClicked[0]) {
    x = 0.0f, y = 0.0f;
  } else if (active && (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)) {
    wheel_drag(x, y, io.MouseDelta.x, io.MouseDelta.y, R, io.KeyShift);
  }
  if (hovered) ui::set_cursor(active ? ui::Cursor::Grabbing : ui::Cursor::Grab);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p0.x + side + 2, p0.y + side + 2), true);
  // The disc: a fan from a grey centre to rim colours that interpolate across each triangle.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  // Reserves exactly what the loop writes, three vertices and three indices per triangle (216 of
  // each); a change to one needs the same change to the other.
  dl->PrimReserve(RIM_STEPS * 3, RIM_STEPS * 3);
  for (int k = 0; k < RIM_STEPS; ++k) {
    const float t0 = static_cast<float>(k) * 360.0f / RIM_STEPS;
    const float t1 = static_cast<float>(k + 1) * 360.0f / RIM_STEPS;
    const auto rim = [&](float t) {
      return rgba(rim_channel(t, 0, 0.275f), rim_channel(t, 1, 0.275f), rim_channel(t, 2, 0.275f));
    };
    const auto at = [&](float t) {
      // Subtracting the sine makes angles run anticlockwise from the right, the same way the
      // puck's x and y are drawn.
      return ImVec2(c.x + R * std::cos(t * DEG_TO_RAD), c.y - R * std::sin(t * DEG_TO_RAD));
    };
    // 107 is the 0.42 base of rim_channel in 8 bits, so the colour grows out of the same grey.
    dl->PrimWriteVtx(c, uv, rgba(107, 107, 107));
    dl->PrimWriteVtx(at(t0), uv, rim(t0));
    dl->PrimWriteVtx(at(t1), uv, rim(t1));
    // Writing the three vertices has already advanced the counter, so the triangle starts three
    // back.
    const auto base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx - 3);
    dl->PrimWriteIdx(base);
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1));
    dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
  }
  // The rim ring, brighter than the disc's edge.
  for (int k = 0; k < RIM_STEPS; ++k) {
    const float t0 = static_cast<float>(k) * 360.0f / RIM_STEPS;
    const float t1 = static_cast<float>(k + 1) * 360.0f / RIM_STEPS;
    // Each segment has one flat colour, taken at its starting angle.
    dl->AddLine(ImVec2(c.x + (R + 1) * std::cos(t0 * DEG_TO_RAD),
                       c.y - (R + 1) * std::sin(t0 * DEG_TO_RAD)),
                ImVec2(c.x + (R + 1) * std::cos(t1 * DEG_TO_RAD),
                       c.y - (R + 1) * std::sin(t1 * DEG_TO_RAD)),
                rgba(rim_channel(t0, 0, 0.5f), rim_channel(t0, 1, 0.5f), rim_channel(t0, 2, 0.5f)),
                3.0f);
  }
  dl->AddCircle(c, R / 2, rgba(0, 0, 0, 40), 48, 1.0f);
  dl->AddLine(ImVec2(c.x - 6, c.y), ImVec2(c.x + 6, c.y), rgba(0, 0, 0, 90));
  dl->AddLine(ImVec2(c.x, c.y - 6), ImVec2(c.x, c.y + 6), rgba(0, 0, 0, 90));
  // Length 1 lands on the disc's edge: with R = 50, the point (0.6, 0.8) is drawn 30 px right of
  // the centre and 40 px above it.
  const ImVec2 p(c.x + R * x, c.y - R * y);
  if (x != 0.0f || y != 0.0f) dl->AddLine(c, p, rgba(255, 255, 255, 120));
  dl->AddCircleFilled(p, 6.0f, rgba(0, 0, 0, 90));
  dl->AddCircle(p, 5.0f, rgba(255, 255, 255), 0, 2.0f);
  dl->PopClipRect();
}

namespace {

// Centres the next item of width `w` in the current column.
void centre_next(float w) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // An item wider than the column stays at the left edge.
  if (avail > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
}

}  // namespace

// Top to bottom: heading with reset, wheel, channel readout, master slider. The reset comes before
// the wheel, so the cleared values are drawn at once.
void wheel_column(std::string_view salt, std::string_view label, std::string_view tooltip,
                  std::string_view master_tooltip, float width, adjust::Wheel& w) {
  // The four columns use the same inner names such as "##col" and "##wheel"; the salt keeps their
  // ImGui ids apart.
  ImGui::PushID(salt.data(), salt.data() + salt.size());
  ImGui::BeginChild("##col", ImVec2(width, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
  // Header: the name, then the reset glyph while the wheel holds anything.
  {
    ImFont* heading = face(theme::Family::Semibold, 12.5f);
    const float name_w = text_width(heading, label);
    const bool set = wheel_set(w);
    // Sets 24 px aside for the reset glyph, so that the name and the glyph are centred together.
    centre_next(name_w + (set ? 24.0f : 0.0f));
    ImGui::PushFont(heading);
    ImGui::PushStyleColor(ImGuiCol_Text, ui::packed(ui::TEXT_PRIMARY));
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    // Refers to the last item, so it must stay between the heading and the reset button.
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
    if (set) {
      ImGui::SameLine();
      ImGui::PushFont(theme::font(theme::Family::Proportional, 11.0f));
      const std::string g = ui::utf8(icons::named("arrow-counter-clockwise"));
      if (ImGui::SmallButton(g.c_str())) w = adjust::Wheel{};
      ImGui::PopFont();
    }
  }
  const float h = ImGui::GetContentRegionAvail().y;
  // Keeps 60 px of height for the readout and the slider. A width of 168 with 200 px left gives
  // min(152, 140) = 140; the floor of 48 keeps the radius at 21 or more.
  const float d = std::max(std::min(width - 16.0f, h - 60.0f), 48.0f);
  centre_next(d);
  color_wheel(w.x, w.y, d);
  {
    const std::string readout = wheel_readout(w.x, w.y);
    ImFont* mono = face(theme::Family::Monospace, 10.5f);
    // In a column narrower than the readout (the window's smaller sizes) its glyphs are drawn
    // smaller to fit: cut at both ends, the R and the B values could not be read.
    const float full = text_width(mono, readout);
    // At least 1, so the font size computed below stays positive.
    const float room = std::max(ImGui::GetContentRegionAvail().x - 2.0f, 1.0f);
    // Text 140 px wide at size 10.5 in 100 px of room is drawn at 7.5.
    const float size = full > room ? mono->FontSize * room / full : mono->FontSize;
    const float shown = full > room ? room : full;
    centre_next(shown);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddText(mono, size,
                                        ImVec2(at.x, at.y + (mono->FontSize - size) / 2.0f),
                                        ui::packed(ui::TEXT_SECONDARY), readout.c_str());
    // Text added to the draw list doesn't move the cursor. The full font height is reserved even
    // for shrunken text, so the slider below stays at the same height.
    ImGui::Dummy(ImVec2(shown, mono->FontSize));
  }
  ui::typed_slider("", w.master, 2, -1.0f, 1.0f, 0.0f, 0.0f, percent(), master_tooltip,
                   wheel_slider_parser(), false, false);
  ImGui::EndChild();
  ImGui::PopID();
}

void global_sliders(float width, text::Lang lang, float& contrast, float& pivot, float& saturation,
                    float& density) {
  ImGui::BeginChild("##globals", ImVec2(width, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
  struct Row {
    std::string_view key, tip;
    // Points at the caller's value, which the slider edits directly.
    float* v;
    float lo, hi;
    bool ev;
  };
  // Pivot is the odd one, shown in EV from -2 to 2; density is the only one that can't go below
  // zero.
  const Row rows[] = {
      {"grade.contrast", "grade.contrast.tip", &contrast, -1.0f, 1.0f, false},
      {"grade.pivot", "grade.pivot.tip", &pivot, -2.0f, 2.0f, true},
      {"grade.saturation", "grade.saturation.tip", &saturation, -1.0f, 1.0f, false},
      {"grade.density", "grade.density.tip", &density, 0.0f, 1.0f, false},
  };
  for (const Row& r : rows)
    ui::typed_slider(text::tr(lang, r.key), *r.v, 2, r.lo, r.hi, 0.0f, 0.0f,
                     r.ev ? ev() : percent(), text::tr(lang, r.tip), wheel_slider_parser(), false,
                     false);
  ImGui::EndChild();
}

void wheels_tab(text::Lang lang, adjust::Grade& g, float wheel_width, float slider_width) {
  struct Col {
    std::string_view salt, key, tip;
    adjust::Wheel* w;
  };
  const Col cols[] = {
      {"lift", "grade.lift", "grade.lift.tip", &g.lift},
      {"gamma", "grade.gamma", "grade.gamma.tip", &g.gamma},
      {"gain", "grade.gain", "grade.gain.tip", &g.gain},
      {"offset", "grade.offset", "grade.offset.tip", &g.offset},
  };
  const std::string_view master_tip = text::tr(lang, "grade.master.tip");
  for (const Col& c : cols) {
    wheel_column(c.salt, text::tr(lang, c.key), text::tr(lang, c.tip), master_tip, wheel_width,
                 *c.w);
    // Runs after the last wheel too, which puts the spacer and the sliders in the same row and
    // makes up the five gaps that wheel_column_width counts.
    ImGui::SameLine();
  }
  ImGui::Dummy(ImVec2(8.0f, 1.0f));
  ImGui::SameLine();
  global_sliders(slider_width, lang, g.contrast, g.pivot, g.saturation, g.density);
}

}  // namespace gradeui
