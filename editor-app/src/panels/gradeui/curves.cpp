/*
 * Shows one of the grade curves at a time, with a selector row above it, and turns mouse gestures
 * on the plot into point edits. Each frame plot translates ImGui's item and mouse state into a
 * CurveInput, edit_curve computes the new curve from it without touching the interface, and the
 * result is stored before drawing, so the picture shows the edit at once. The index of the dragged
 * point travels from one frame to the next through ui::memory, and edit_curve renews it whenever
 * sorting moves the point.
 */
#include "panels/gradeui/curves.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <string>
#include <vector>

#include "adjust/grade.hpp"
#include "panels/gradeui/tabs.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

// The position in this table is the curve's index everywhere: hue_axis, column_colour and
// HINT_KEYS depend on the same order.
constexpr std::array<std::string_view, CURVE_COUNT> LABEL_KEYS = {
    "grade.curve.huehue", "grade.curve.huesat", "grade.curve.huelum", "grade.curve.lumsat",
    "grade.curve.satsat"};
constexpr std::array<std::string_view, CURVE_COUNT> HINT_KEYS = {
    "grade.curve.huehue.tip", "grade.curve.huesat.tip", "grade.curve.huelum.tip",
    "grade.curve.lumsat.tip", "grade.curve.satsat.tip"};

constexpr float HIT_RADIUS = 9.0f;
constexpr float DRAG_OUTSIDE = 30.0f;
// A new point never sits exactly at 1: on a hue axis that is the wrap position 0.
constexpr float X_MAX = 0.999f;
// The two anchors of the first point on an empty hue curve keep its bend local.
constexpr float ANCHOR = 0.09f;

// Limits the stored count to the array's capacity, so that loops over the points stay in bounds
// whatever n holds.
std::size_t counted(const adjust::GradeCurve& c) {
  return std::min<std::size_t>(c.n, CURVE_POINTS);
}

// Distances are measured on screen, not in curve units. Where points overlap, the first in the
// list wins.
std::optional<std::size_t> hit(const std::vector<Point>& pts, const PlotRect& r, const Point& p) {
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const auto s = r.at(pts[i][0], pts[i][1]);
    if (std::hypot(s[0] - p[0], s[1] - p[1]) < HIT_RADIUS) return i;
  }
  return std::nullopt;
}

// Appends a point on the stored curve at screen x; returns its index.
std::size_t add_point(std::vector<Point>& pts, const adjust::GradeCurve& stored, bool hue,
                      const PlotRect& r, float px) {
  const float x = std::clamp((px - r.left) / r.width(), 0.0f, X_MAX);
  // The height is read from the curve as it stands, so the new point starts on the line already
  // drawn.
  const float y = grade::curve_value(stored, hue, x);
  if (pts.empty() && hue) {
    for (const float a : {x - ANCHOR, x + ANCHOR}) {
      // Hue wraps around, so an anchor past either end comes in at the other. A first point at
      // 0.05 gets anchors at 0.14 and, from -0.04, at 0.96.
      float m = std::fmod(a, 1.0f);
      if (m < 0.0f) m += 1.0f;
      pts.push_back({std::min(m, X_MAX), 0.0f});
    }
  }
  pts.push_back({x, y});
  return pts.size() - 1;
}

}  // namespace

bool hue_axis(std::size_t curve) {
  return curve < 3;
}

// Points that all lie at zero leave the curve unmarked, although it is not empty. The negated
// comparison also marks a curve holding a NaN.
bool curve_marked(const adjust::GradeCurve& c) {
  for (std::size_t i = 0; i < counted(c); ++i)
    if (!(c.pts[i][1] == 0.0f)) return true;
  return false;
}

// At most one of double click, drag start and click is handled per call, in that order. The drag
// step then runs in the same call, so a point just grabbed or added follows the pointer
// immediately. When nothing changes, the stored curve is returned as it came.
CurveEdit edit_curve(const adjust::GradeCurve& stored, bool hue, const PlotRect& r,
                     const CurveInput& in, std::optional<std::uint32_t> drag) {
  std::vector<Point> pts(stored.pts.begin(), stored.pts.begin() + counted(stored));
  CurveEdit out;
  out.curve = stored;
  // A stale index (from a curve that has since lost points) counts for nothing.
  std::optional<std::size_t> dragged;
  if (drag && *drag < pts.size()) dragged = *drag;
  bool changed = false;

  if (in.double_clicked) {
    if (in.pointer)
      if (const auto h = hit(pts, r, *in.pointer)) {
        pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(*h));
        changed = true;
        // After the erase the old index could name a neighbour, which the drag step below would
        // then move.
        dragged.reset();
      }
  } else if (in.drag_started) {
    if (in.press) {
      // Tests where the button went down, because the pointer has already travelled past the drag
      // threshold by now and may have left the point.
      if (const auto h = hit(pts, r, *in.press)) {
        dragged = *h;
      } else if (pts.size() < CURVE_POINTS) {
        dragged = add_point(pts, stored, hue, r, (*in.press)[0]);
        changed = true;
      } else {
        dragged.reset();
      }
    }
  } else if (in.clicked && in.pointer) {
    if (!hit(pts, r, *in.pointer) && pts.size() < CURVE_POINTS) {
      add_point(pts, stored, hue, r, (*in.pointer)[0]);
      changed = true;
    }
  }

  // The pointer may stray up to 30 pixels outside with the point held at the edge; further out the
  // point is removed. Vertically the middle is 0 and half the value height is 1, so with a height
  // of 200 a pointer 50 above the middle gives 0.5.
  if (in.dragging && dragged && *dragged < pts.size() && in.pointer) {
    const auto [px, py] = *in.pointer;
    if (px >= r.left - DRAG_OUTSIDE && px <= r.right + DRAG_OUTSIDE && py >= r.top - DRAG_OUTSIDE &&
        py <= r.bottom + DRAG_OUTSIDE) {
      pts[*dragged] = {std::clamp((px - r.left) / r.width(), 0.0f, X_MAX),
                       std::clamp((r.middle() - py) / (r.value_height() / 2), -1.0f, 1.0f)};
    } else {
      pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(*dragged));
      dragged.reset();
    }
    changed = true;
  }

  if (changed) {
    for (Point& p : pts) p = {std::clamp(p[0], 0.0f, 1.0f), std::clamp(p[1], -1.0f, 1.0f)};
    std::optional<Point> followed;
    // Sorting may change the point's index, so it is remembered by value and looked up again. If
    // the point at 0.2 among 0.2, 0.5 and 0.8 is dragged to 0.6, its index goes from 0 to 1.
    if (dragged && *dragged < pts.size()) followed = pts[*dragged];
    std::stable_sort(pts.begin(), pts.end(), [](const Point& a, const Point& b) {
      // A total order even for NaN, which a plain less-than would not give and the sort requires.
      return std::strong_order(a[0], b[0]) < 0;
    });
    const std::size_t n = std::min(pts.size(), CURVE_POINTS);
    adjust::GradeCurve c;
    for (std::size_t i = 0; i < n; ++i) c.pts[i] = pts[i];
    c.n = static_cast<std::uint8_t>(n);
    out.curve = c;
    dragged.reset();
    if (followed)
      for (std::size_t i = 0; i < n; ++i)
        if (c.pts[i][0] == (*followed)[0] && c.pts[i][1] == (*followed)[1]) {
          dragged = i;
          break;
        }
  }
  out.changed = changed;
  // The index is handed back only while the drag goes on, so releasing the button ends it.
  if (dragged && in.dragging && !in.drag_stopped) out.drag = static_cast<std::uint32_t>(*dragged);
  return out;
}

namespace {

// What the plot keeps between frames, per curve.
struct PlotMemory {
  std::optional<std::uint32_t> drag;
  bool dragging = false;  // the pointer moved past the drag threshold since the press
  bool swallow = false;   // the press was a double click: its release adds nothing
};

ImU32 opaque(const std::array<std::uint8_t, 3>& c) {
  return IM_COL32(c[0], c[1], c[2], 255);
}

// Gives the colour at position t, from 0 to 1, along the horizontal axis: a grey ramp for curve 3,
// a fixed third argument of 30 with a growing second one for curve 4, and a full turn of 360 for
// the others.
std::array<std::uint8_t, 3> column_colour(std::size_t curve, float t) {
  if (curve == 3) {
    const std::uint8_t v = to_byte(t);
    return {v, v, v};
  }
  const auto c =
      curve == 4 ? wheel_color(0.72f, t * 0.25f, 30.0f) : wheel_color(0.72f, 0.13f, t * 360.0f);
  return {to_byte(c[0]), to_byte(c[1]), to_byte(c[2])};
}

void plot(std::size_t index, adjust::GradeCurve& curve) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::min(avail.x, 760.0f), std::max(avail.y - 6.0f, 90.0f));
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::PushID(static_cast<int>(index));
  ImGui::InvisibleButton("##plot", size);
  // Taken while the curve's index is still on the ID stack, so each curve has its own memory
  // entry.
  const ImGuiID mem_id = ImGui::GetID("grade-curve");
  ImGui::PopID();
  const PlotRect r{p0.x, p0.y, p0.x + size.x, p0.y + size.y};
  const bool hue = hue_axis(index);
  const ImGuiIO& io = ImGui::GetIO();

  PlotMemory mem;
  if (auto* m = ui::memory().get<PlotMemory>(mem_id)) mem = *m;
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  CurveInput in;
  if (ImGui::IsMousePosValid()) in.pointer = Point{io.MousePos.x, io.MousePos.y};
  in.press = Point{io.MouseClickedPos[0].x, io.MouseClickedPos[0].y};
  // True only in the frame of the press, so the flags left from an earlier press are cleared
  // before this one is judged.
  if (ImGui::IsItemActivated()) {
    mem.dragging = false;
    mem.swallow = io.MouseDoubleClicked[0];
  }
  const bool dragging_now = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  // Uses the flag from earlier frames, which is set only further down; this makes the start true
  // for a single frame of a drag.
  in.drag_started = dragging_now && !mem.dragging && !mem.swallow;
  in.dragging = dragging_now && !mem.swallow;
  // This and the click test below need the old flags, so the clearing for an inactive item has to
  // come after both.
  in.drag_stopped = mem.dragging && !active;
  in.double_clicked = hovered && io.MouseDoubleClicked[0];
  in.clicked = ImGui::IsItemDeactivated() && !mem.dragging && !mem.swallow && hovered;
  if (dragging_now) mem.dragging = true;
  if (!active) mem.dragging = false, mem.swallow = false;

  const CurveEdit e = edit_curve(curve, hue, r, in, mem.drag);
  if (e.changed) curve = e.curve;
  mem.drag = e.drag;
  // An entry exists only while the button is held or a drag is pending; a missing one reads as the
  // defaults.
  if (!active && !mem.drag)
    ui::memory().remove(mem_id);
  else
    ui::memory().set(mem_id, mem);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(r.left - 6, r.top - 6), ImVec2(r.right + 6, r.bottom + 6), true);
  dl->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), IM_COL32(30, 30, 30, 255),
                    4.0f);
  const float w = r.width();
  for (int i = 0; i < 90; ++i) {
    const float t = (static_cast<float>(i) + 0.5f) / 90.0f;
    // Rounding outward makes neighbouring strips meet or overlap, so no gaps show at fractional
    // widths.
    const float x0 = std::floor(r.left + w * static_cast<float>(i) / 90.0f);
    const float x1 = std::ceil(r.left + w * static_cast<float>(i + 1) / 90.0f);
    const auto c = column_colour(index, t);
    dl->AddRectFilled(ImVec2(x0, r.bottom - 10), ImVec2(x1, r.bottom), opaque(c));
    if (hue) {
      // Squeezes each channel into 22 to 58 (255 / 7 + 22 = 58), a dark tint against which the
      // line and points stand out.
      const std::array<std::uint8_t, 3> dark = {static_cast<std::uint8_t>(c[0] / 7 + 22),
                                                static_cast<std::uint8_t>(c[1] / 7 + 22),
                                                static_cast<std::uint8_t>(c[2] / 7 + 22)};
      dl->AddRectFilled(ImVec2(x0, r.top), ImVec2(x1, r.bottom - 10), opaque(dark));
    }
  }
  const float H = r.value_height(), m = r.middle();
  dl->AddLine(ImVec2(r.left, m), ImVec2(r.right, m), IM_COL32(85, 85, 85, 255));
  for (const float y : {r.top + 6 + H / 4, r.top + 6 + 3 * H / 4})
    dl->AddLine(ImVec2(r.left, y), ImVec2(r.right, y), IM_COL32(44, 44, 44, 255));
  ImVec2 line[201];
  for (int i = 0; i <= 200; ++i) {
    const float x = i == 200 ? 1.0f : static_cast<float>(i) / 200.0f;
    const auto s = r.at(x, grade::curve_value(curve, hue, x));
    line[i] = ImVec2(s[0], s[1]);
  }
  dl->AddPolyline(line, 201, IM_COL32(240, 166, 58, 255), ImDrawFlags_None, 2.0f);
  for (std::size_t i = 0; i < counted(curve); ++i) {
    const auto s = r.at(curve.pts[i][0], curve.pts[i][1]);
    dl->AddCircleFilled(ImVec2(s[0], s[1]), 4.5f, IM_COL32(255, 255, 255, 255));
    dl->AddCircle(ImVec2(s[0], s[1]), 4.5f, IM_COL32(0, 0, 0, 255), 0, 1.0f);
  }
  dl->PopClipRect();
}

}  // namespace

void curves_tab(text::Lang lang, std::array<adjust::GradeCurve, CURVE_COUNT>& curves,
                std::uint32_t& selected) {
  // The index comes from the caller and is used on the arrays below, so it is brought into range
  // first.
  if (selected >= CURVE_COUNT) selected = 0;
  ImGui::PushID("curves");
  // The selector row wraps onto further lines when its items do not fit.
  const float right_edge = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  const ImGuiStyle& style = ImGui::GetStyle();
  // ImGui starts a new line by default, so wrapping means leaving out SameLine. After an item
  // ending at 180 with spacing 8, one 60 wide ends at 248: it stays for an edge at 250 and wraps
  // for 240.
  const auto place = [&](float item_w, bool first) {
    if (first) return;
    const float next = ImGui::GetItemRectMax().x + style.ItemSpacing.x;
    if (next + item_w <= right_edge) ImGui::SameLine();
  };
  for (std::size_t i = 0; i < CURVE_COUNT; ++i) {
    std::string label(text::tr(lang, LABEL_KEYS[i]));
    if (curve_marked(curves[i])) label += " \u2022";
    const float w = ImGui::CalcTextSize(label.c_str()).x;
    place(w, i == 0);
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(label.c_str(), selected == i, 0, ImVec2(w, 0)))
      selected = static_cast<std::uint32_t>(i);
    ImGui::PopID();
  }
  {
    const std::string_view reset = text::tr(lang, "grade.curve.reset");
    place(ImGui::CalcTextSize(reset.data()).x + style.FramePadding.x * 2, false);
    // Bound after the selector loop, so Reset acts on a curve chosen in this same frame.
    adjust::GradeCurve& c = curves[selected];
    // Depends on the point count rather than the marker, so a curve whose points are all at zero
    // can still be emptied.
    ImGui::BeginDisabled(c.n == 0);
    if (ImGui::Button(reset.data())) c = adjust::GradeCurve{};
    ImGui::EndDisabled();
  }
  ui::hint_label(text::tr(lang, HINT_KEYS[selected]), true);
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  plot(selected, curves[selected]);
  ImGui::PopID();
}

}  // namespace gradeui
