/*
 * Draws a hue disc beside a column of controls for each tab and turns mouse input on the disc into
 * changes of the grade. Angles are in degrees, counter-clockwise from the right, so y is negated
 * wherever they meet screen coordinates. Each disc is an invisible button whose item state has to
 * be read before another widget is submitted. What a drag has grabbed stays in the window's state
 * storage between frames. Input is handled after most of the disc is painted, so a change shows
 * there one frame later.
 */
#include "panels/gradeui/hues.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "adjust/grade.hpp"
#include "panels/gradeui/tabs.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

constexpr float DEG = 0.017453292f;
constexpr float GRAB_PX = 12.0f;
constexpr std::uint32_t AMBER = IM_COL32(240, 166, 58, 255);

// fmod keeps the sign of its dividend, so a negative remainder is lifted by one turn: -30 becomes
// 330.
float wrap360(float a) {
  a = std::fmod(a, 360.0f);
  return a < 0.0f ? a + 360.0f : a;
}
// Into (-180, 180].
float wrap180(float a) {
  // 350 becomes -10, while 180 stays as it is. Differences of angles go through here so that the
  // short way round the circle counts.
  a = wrap360(a);
  return a > 180.0f ? a - 360.0f : a;
}

// Direction of angle t (degrees, counter-clockwise from the right) on a screen whose y grows
// downwards.
ImVec2 dir(float t) {
  return ImVec2(std::cos(t * DEG), -std::sin(t * DEG));
}
// The inverse of dir, for the direction from (cx, cy) to (x, y): a point straight above the centre
// gives 90. atan2 yields -180 to 180, so callers wrap the result or a difference built from it.
float angle_of(float cx, float cy, float x, float y) {
  return std::atan2(-(y - cy), x - cx) / DEG;
}

std::uint32_t colour(const std::array<float, 3>& c, std::uint8_t alpha = 255) {
  return IM_COL32(to_byte(c[0]), to_byte(c[1]), to_byte(c[2]), alpha);
}

// Serves the chroma, luminance and strength sliders as well as the hue ones.
ui::SliderParser hue_slider_parser() {
  return [](std::string_view t) { return ui::parse_typed_number(t); };
}

// The font may be null, and then the current one stays. Push and pop share that test to keep the
// font stack balanced.
void heading(std::string_view s) {
  ImFont* f = theme::font(theme::Family::Semibold, 12.5f);
  if (f) ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
}

// The disc square of both tabs: side clamp(H - 4, 96, 300).
float disc_side() {
  return std::min(std::max(ImGui::GetContentRegionAvail().y - 4.0f, 96.0f), 300.0f);
}

}  // namespace

std::array<float, 2> warp_point_position(const Warp& w, WarpPoint p, float cx, float cy, float R) {
  const auto& v = w[std::size_t(p.k) * 3 + p.r];
  const float t = 30.0f * p.k + v[0];
  const float d = 4.0f * grade::RING_CHROMA[p.r] * std::max(1.0f + v[1], 0.0f) * R;
  return {cx + d * std::cos(t * DEG), cy - d * std::sin(t * DEG)};
}

std::optional<WarpPoint> nearest_warp_point(const Warp& w, float cx, float cy, float R, float x,
                                            float y) {
  std::optional<WarpPoint> best;
  // Starting at the grab radius lets one strict comparison both reject far points and keep the
  // earlier of two equals.
  float best_d = GRAB_PX;
  for (std::uint8_t k = 0; k < 12; ++k)
    for (std::uint8_t r = 0; r < 3; ++r) {
      const auto q = warp_point_position(w, {k, r}, cx, cy, R);
      const float d = std::hypot(q[0] - x, q[1] - y);
      if (d < best_d) best_d = d, best = WarpPoint{k, r};
    }
  return best;
}

// Undoes warp_point_position, so the point lands under the pointer unless one of the limits holds
// it back.
void drag_warp_point(Warp& w, WarpPoint p, float cx, float cy, float R, float x, float y) {
  const float a = angle_of(cx, cy, x, y);
  // The rim stands for chroma 0.25. The cap of 0.3 is reached at 1.2 R, and beyond that only the
  // angle still matters.
  const float s = std::min(std::hypot(x - cx, y - cy) / R * 0.25f, 0.3f);
  auto& v = warp_at(w, p);
  // Wrapping before clamping handles the seam: for k = 11 a pointer at 10 degrees gives 10 - 330 =
  // -320, which becomes 40 instead of being clamped to -90.
  v[0] = std::clamp(wrap180(a - 30.0f * p.k), -90.0f, 90.0f);
  // The change is relative to the ring's own chroma: -1 at the centre, 0 at the ring's home
  // distance, and at most 1, which doubles the chroma.
  v[1] = std::clamp(s / grade::RING_CHROMA[p.r] - 1.0f, -1.0f, 1.0f);
}

float map_harmony_hue(float h, adjust::Harmony kind, float key, float strength) {
  const auto offsets = grade::harmony_offsets(kind);
  if (offsets.empty()) return h;
  std::vector<float> palette;
  // Wrapped before the sort so that the order follows the circle: key 350 with offset 30 becomes
  // 20 and goes ahead of 350.
  for (float o : offsets) palette.push_back(wrap360(key + o));
  std::ranges::sort(palette);
  const float mapped = grade::harmony_target(palette, strength, wrap360(h));
  // The result stays within half a turn of h and is not wrapped itself: h = 359 with a target of 5
  // returns 365.
  return h + wrap180(mapped - h);
}

// Returns 0 when the harmony has no offsets. Distance is taken the short way round: key 350 with
// offset 30 is 10 degrees from a = 10, not 370.
float grabbed_offset(adjust::Harmony kind, float key, float a) {
  const auto offsets = grade::harmony_offsets(kind);
  float best = 0.0f, best_d = 1e9f;
  for (float o : offsets) {
    const float d = std::fabs(wrap180(key + o - a));
    if (d < best_d) best_d = d, best = o;
  }
  return best;
}

std::string fmt_signed_degrees(float v) {
  // Adding 0.0f turns a negative zero into a positive one, which would otherwise print with a
  // minus sign.
  return fmt::format("{:+}°", v + 0.0f);
}

void warper_tab(adjust::Grade& g, std::optional<WarpPoint>& selected, text::Lang lang) {
  const float d = disc_side();
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##warp-disc", ImVec2(d, d));
  const ImVec2 c(p0.x + d / 2, p0.y + d / 2);
  const float R = d / 2 - 6.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(p0.x - 4, p0.y - 4), ImVec2(p0.x + d + 4, p0.y + d + 4), true);
  // The disc: Oklab lightness 0.72, chroma growing outward to 0.225.
  for (int n = 0; n < 8; ++n)
    for (int j = 0; j < 72; ++j) {
      const auto vtx = [&](int nn, int jj) {
        const ImVec2 u = dir(5.0f * static_cast<float>(jj));
        const float rr = R * static_cast<float>(nn) / 8.0f;
        return ImVec2(c.x + rr * u.x, c.y + rr * u.y);
      };
      const auto col = [&](int nn, int jj) {
        // The outer edge gets 0.9 * 8 / 32 = 0.225, nine tenths of the 0.25 that the mesh geometry
        // puts on the rim.
        const auto w = wheel_color(0.72f, 0.9f * static_cast<float>(nn) / 32.0f,
                                   5.0f * static_cast<float>(jj));
        return IM_COL32(to_byte(w[0] * 0.9f), to_byte(w[1] * 0.9f), to_byte(w[2] * 0.9f), 230);
      };
      const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
      // PrimVtx writes one vertex and one index, so the reservation must match the six calls
      // below: two triangles that share no vertices.
      dl->PrimReserve(6, 6);
      dl->PrimVtx(vtx(n, j), uv, col(n, j));
      dl->PrimVtx(vtx(n, j + 1), uv, col(n, j + 1));
      dl->PrimVtx(vtx(n + 1, j), uv, col(n + 1, j));
      dl->PrimVtx(vtx(n, j + 1), uv, col(n, j + 1));
      dl->PrimVtx(vtx(n + 1, j + 1), uv, col(n + 1, j + 1));
      dl->PrimVtx(vtx(n + 1, j), uv, col(n + 1, j));
    }
  // Rings and spokes from the values before this frame's input.
  const Warp before = g.warp;
  const auto at = [&](std::uint8_t k, std::uint8_t r) {
    const auto q = warp_point_position(before, {k, r}, c.x, c.y, R);
    return ImVec2(q[0], q[1]);
  };
  for (std::uint8_t r = 0; r < 3; ++r) {
    ImVec2 pts[12];
    for (std::uint8_t k = 0; k < 12; ++k) pts[k] = at(k, r);
    dl->AddPolyline(pts, 12, IM_COL32(255, 255, 255, 110), ImDrawFlags_Closed, 1.0f);
  }
  for (std::uint8_t k = 0; k < 12; ++k) {
    const ImVec2 pts[3] = {at(k, 0), at(k, 1), at(k, 2)};
    dl->AddPolyline(pts, 3, IM_COL32(255, 255, 255, 70), 0, 1.0f);
  }

  // Input: press selects (and grabs), double click resets, drag moves.
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiID drag_id = ImGui::GetID("##warp-drag");
  ImGuiStorage* mem = ImGui::GetStateStorage();
  const bool active = ImGui::IsItemActive();
  // The press position is tested, not the current one. A press that hits no point keeps the
  // selection and grabs nothing.
  if (ImGui::IsItemActivated() || (ImGui::IsItemHovered() && ImGui::IsMouseClicked(0))) {
    const ImVec2 press = io.MouseClickedPos[0];
    if (const auto hit = nearest_warp_point(g.warp, c.x, c.y, R, press.x, press.y)) {
      selected = *hit;
      // Stored plus one because 0, the storage default, means no grab: k = 2, r = 1 is kept as 8
      // and decoded below as 7 / 3 = 2 and 7 % 3 = 1.
      mem->SetInt(drag_id, 1 + hit->k * 3 + hit->r);
    }
  }
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0))
    if (const auto hit = nearest_warp_point(g.warp, c.x, c.y, R, io.MousePos.x, io.MousePos.y))
      warp_at(g.warp, *hit) = {0.0f, 0.0f, 0.0f};
  const int grabbed = mem->GetInt(drag_id, 0);
  // IsMouseDragging waits until the pointer has passed the drag threshold, so a plain click
  // selects a point without moving it.
  if (active && grabbed > 0 && ImGui::IsMouseDragging(0)) {
    const WarpPoint p{static_cast<std::uint8_t>((grabbed - 1) / 3),
                      static_cast<std::uint8_t>((grabbed - 1) % 3)};
    drag_warp_point(g.warp, p, c.x, c.y, R, io.MousePos.x, io.MousePos.y);
  }
  // Cleared after use, so that the next press starts with no grab left over from this one.
  if (!active) mem->SetInt(drag_id, 0);

  for (std::uint8_t k = 0; k < 12; ++k)
    for (std::uint8_t r = 0; r < 3; ++r) {
      const WarpPoint p{k, r};
      const bool sel = selected && *selected == p;
      const auto& v = g.warp[std::size_t(k) * 3 + r];
      // Luminance counts too: such a change leaves the point in place, and only the brighter dot
      // shows it on the disc.
      const bool moved = v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
      const auto q = warp_point_position(g.warp, p, c.x, c.y, R);
      const float rad = sel ? 5.5f : 3.5f;
      dl->AddCircleFilled(ImVec2(q[0], q[1]), rad, IM_COL32(255, 255, 255, moved ? 255 : 150));
      dl->AddCircle(ImVec2(q[0], q[1]), rad, sel ? AMBER : IM_COL32(0, 0, 0, 160), 0, 1.0f);
    }
  dl->PopClipRect();

  ImGui::SameLine(0.0f, 12.0f);
  ImGui::BeginChild("##warp-controls", ImVec2(230.0f, 0.0f), false);
  heading(text::tr(lang, "grade.tab.warper"));
  ui::hint_label(text::tr(lang, "grade.warper.hint"), true);
  ImGui::Dummy(ImVec2(1.0f, 6.0f));
  // The selection comes from the caller, so its range is checked before it indexes the mesh and
  // the ring table.
  if (selected && selected->k < 12 && selected->r < 3) {
    const WarpPoint p = *selected;
    const ImVec2 s = ImGui::GetCursorScreenPos();
    // The swatch shows the point's home hue and chroma, not the shifted ones.
    ImGui::GetWindowDrawList()->AddRectFilled(
        s, ImVec2(s.x + 40, s.y + 14),
        colour(wheel_color(0.72f, grade::RING_CHROMA[p.r], 30.0f * p.k)), 3.0f);
    ImGui::Dummy(ImVec2(40, 14));
    auto& v = warp_at(g.warp, p);
    ui::typed_slider(
        text::tr(lang, "grade.warper.hue"), v[0], 2, -90.0f, 90.0f, 0.0f, 0.0f,
        [](float x) { return fmt_signed_degrees(x); }, "", hue_slider_parser(), false, false);
    ui::typed_slider(
        text::tr(lang, "grade.warper.chroma"), v[1], 2, -1.0f, 1.0f, 0.0f, 0.0f,
        [](float x) { return ui::fmt_signed_percent(x); }, "", hue_slider_parser(), false, false);
    ui::typed_slider(
        text::tr(lang, "grade.warper.lum"), v[2], 2, -1.0f, 1.0f, 0.0f, 0.0f,
        [](float x) { return ui::fmt_signed_percent(x); }, text::tr(lang, "grade.warper.lum.tip"),
        hue_slider_parser(), false, false);
    const std::string reset_point =
        fmt::format("{}##warp-reset-point", text::tr(lang, "grade.warper.reset.point"));
    if (ImGui::Button(reset_point.c_str())) v = {0.0f, 0.0f, 0.0f};
    // The mesh's reset follows on the same line when it fits beside the point's, else under it
    // (longer languages do not fit both in the controls' width).
    ImGui::SameLine();
    const std::string_view mesh = text::tr(lang, "grade.warper.reset");
    if (ImGui::GetContentRegionAvail().x <
        ImGui::CalcTextSize(mesh.data(), mesh.data() + mesh.size()).x +
            2 * ImGui::GetStyle().FramePadding.x)
      ImGui::NewLine();
  }
  const std::string reset = fmt::format("{}##warp-reset", text::tr(lang, "grade.warper.reset"));
  if (ImGui::Button(reset.c_str())) {
    g.warp = {};
    selected.reset();
  }
  ImGui::EndChild();
}

void harmony_tab(adjust::Grade& g, text::Lang lang) {
  const float d = disc_side();
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##harmony-disc", ImVec2(d, d));
  const ImVec2 c(p0.x + d / 2, p0.y + d / 2);
  const float Q = d / 2 - 8.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(p0.x - 4, p0.y - 4), ImVec2(p0.x + d + 4, p0.y + d + 4), true);
  // Copies from before this frame's input: the disc, and the choice of a grabbed marker below, use
  // the values the user saw.
  const adjust::Harmony kind = g.harmony;
  const float key = g.harmony_hue, strength = g.harmony_strength;
  const bool on = kind != adjust::Harmony::Off;
  for (int i = 0; i < 180; ++i) {
    const float a0 = 2.0f * i, a1 = a0 + 2.0f, h = a0 + 1.0f;
    const ImVec2 u0 = dir(a0), u1 = dir(a1);
    const auto seg = [&](float rad, float width, const std::array<float, 3>& col) {
      dl->AddLine(ImVec2(c.x + rad * u0.x, c.y + rad * u0.y),
                  ImVec2(c.x + rad * u1.x, c.y + rad * u1.y), colour(col), width);
    };
    // The outer band shows the plain hues and the inner one where the harmony sends them, so equal
    // angles can be compared.
    seg(Q - 8.0f, 14.0f, wheel_color(0.72f, 0.14f, h));
    const float mapped = on ? map_harmony_hue(h, kind, key, strength) : h;
    seg(Q - 30.0f, 18.0f, wheel_color(0.72f, 0.14f, mapped));
  }
  dl->AddCircleFilled(c, Q - 42.0f, IM_COL32(38, 38, 38, 255), 64);
  if (on)
    for (float o : grade::harmony_offsets(kind)) {
      const float m = key + o;
      const ImVec2 u = dir(m);
      const ImVec2 end(c.x + (Q - 8.0f) * u.x, c.y + (Q - 8.0f) * u.y);
      dl->AddLine(c, end, IM_COL32(255, 255, 255, 90), 1.0f);
      dl->AddCircleFilled(end, 7.0f, colour(wheel_color(0.72f, 0.15f, m)));
      dl->AddCircle(end, 7.0f, o == 0.0f ? AMBER : IM_COL32(255, 255, 255, 255), 0, 2.0f);
    }
  dl->PopClipRect();

  // Input: the grabbed marker follows the pointer and the palette turns with it.
  const ImGuiIO& io = ImGui::GetIO();
  const ImGuiID grab_id = ImGui::GetID("##harmony-grab");
  ImGuiStorage* mem = ImGui::GetStateStorage();
  const float threshold = io.MouseDragThreshold;
  // A click is a release over the disc whose pointer never strayed as far as the drag threshold.
  // ImGui keeps that distance squared, hence the squared threshold.
  const bool clicked = ImGui::IsItemDeactivated() && ImGui::IsItemHovered() &&
                       io.MouseDragMaxDistanceSqr[0] < threshold * threshold;
  const bool dragging = ImGui::IsItemActive() && ImGui::IsMouseDragging(0);
  if (ImGui::IsItemHovered()) ui::set_cursor(ui::Cursor::Grab);
  // Within 10 px of the centre a tiny movement swings the angle widely, so input there is ignored.
  if (on && (clicked || dragging) && std::hypot(io.MousePos.x - c.x, io.MousePos.y - c.y) > 10.0f) {
    // NaN marks no grab, since 0 is a real offset, that of the key marker. The reference holds
    // only until the storage gains another entry.
    float* grabbed = mem->GetFloatRef(grab_id, NAN);
    if (std::isnan(*grabbed) || clicked) {
      const ImVec2 press = io.MouseClickedPos[0];
      *grabbed = grabbed_offset(kind, key, angle_of(c.x, c.y, press.x, press.y));
    }
    // Puts the grabbed marker under the pointer: with offset 120 and the pointer at 90 the key
    // becomes 330, and 330 + 120 is 90 again.
    g.harmony_hue = wrap360(angle_of(c.x, c.y, io.MousePos.x, io.MousePos.y) - *grabbed);
  }
  if (clicked || !ImGui::IsItemActive()) mem->SetFloat(grab_id, NAN);

  ImGui::SameLine(0.0f, 12.0f);
  ImGui::BeginChild("##harmony-controls", ImVec2(300.0f, 0.0f), false);
  // The order must match the values of adjust::Harmony, because the index is compared with and
  // cast to it below.
  constexpr std::string_view KIND_KEYS[] = {
      "grade.harmony.off",           "grade.harmony.mono",  "grade.harmony.analogous",
      "grade.harmony.complementary", "grade.harmony.split", "grade.harmony.triad",
      "grade.harmony.tetrad"};
  const float right = ImGui::GetContentRegionAvail().x;
  float x = 0.0f;
  for (std::size_t i = 0; i < std::size(KIND_KEYS); ++i) {
    const std::string label = fmt::format("{}##kind{}", text::tr(lang, KIND_KEYS[i]), i);
    const ImVec2 sz = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    const float w = sz.x + 2 * ImGui::GetStyle().FramePadding.x;
    // The row wraps where a button would not fit.
    if (i > 0 && x + w <= right)
      ImGui::SameLine();
    else if (i > 0)
      x = 0.0f;
    x += w + ImGui::GetStyle().ItemSpacing.x;
    // The explicit width keeps the entry from stretching across the rest of the row, which a width
    // of 0 would do.
    if (ImGui::Selectable(label.c_str(), static_cast<std::size_t>(g.harmony) == i, 0,
                          ImVec2(sz.x, 0.0f)))
      g.harmony = static_cast<adjust::Harmony>(i);
  }
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  ui::typed_slider(
      text::tr(lang, "grade.harmony.key"), g.harmony_hue, 2, 0.0f, 360.0f, 55.0f, 0.0f,
      [](float v) { return ui::fmt_degrees(v); }, text::tr(lang, "grade.harmony.key.tip"),
      hue_slider_parser(), false, false);
  ui::typed_slider(
      text::tr(lang, "grade.harmony.strength"), g.harmony_strength, 2, 0.0f, 1.0f, 0.5f, 0.0f,
      [](float v) { return ui::fmt_percent(v); }, text::tr(lang, "grade.harmony.strength.tip"),
      hue_slider_parser(), false, false);
  // Reads the grade again, so the swatches already follow this frame's drag, kind and sliders.
  for (float o : grade::harmony_offsets(g.harmony)) {
    const ImVec2 s = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(
        s, ImVec2(s.x + 34, s.y + 22), colour(wheel_color(0.72f, 0.15f, g.harmony_hue + o)), 4.0f);
    ImGui::Dummy(ImVec2(34, 22));
    ImGui::SameLine();
  }
  ImGui::NewLine();
  ui::hint_label(text::tr(lang, "grade.harmony.hint"), true);
  ImGui::EndChild();
}

}  // namespace gradeui
