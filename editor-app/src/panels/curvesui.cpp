/*
 * Draws the curves editor for one channel at a time and edits its points with the mouse. On each
 * call curves_panel draws the chips and the plot, copies the shown curve's points, lets
 * drag_start, drag_to or click_add change the copy, and stores the sanitized result if it differs.
 * The drag in progress is one integer kept in ImGui's state storage between frames, while the
 * chosen channel is kept in the levels panel's state. pick_point takes values instead of a
 * position in the plot and writes straight to the active adjustment layer.
 */
#include "panels/curvesui.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "panels/levelsui/mod.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace curvesui {

namespace {

ImU32 rgb(int r, int g, int b, int a = 255) {
  return IM_COL32(r, g, b, a);
}
constexpr ImU32 ACCENT = IM_COL32(240, 166, 58, 255);

// Falls back to ImGui's current font when the theme has none at that size, so the result can go
// straight to PushFont.
ImFont* font_at(float pt) {
  ImFont* font = theme::font(theme::Family::Proportional, pt);
  return font ? font : ImGui::GetFont();
}

// Speaks for the item submitted last, so it has to be called right after that item.
void hover(const std::string& s) {
  if (!s.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", s.c_str());
}

// Curve values run from 0 to 1 with 0 at the bottom, while screen y grows downwards, hence the
// flip. With a side of 280, (0.25, 0.75) lies 70 right of the left edge and 210 above the bottom.
ImVec2 screen(const Plot& p, float x, float y) {
  return ImVec2(p.left + x * p.side, p.bottom() - y * p.side);
}

// Draws 129 points by taking every eighth table entry. The last index is 128 * 8 = 1024, so the
// table must hold at least 1025 entries.
void draw_curve(ImDrawList* dl, const curves::Curve& c, const Plot& p, ImU32 col) {
  const curves::Table t = curves::table(c);
  ImVec2 pts[129];
  for (int i = 0; i <= 128; ++i) {
    const float x = static_cast<float>(i) / 128.0f;
    pts[i] = screen(p, x, t[static_cast<std::size_t>(i) * 8]);
  }
  dl->AddPolyline(pts, 129, col, 0, 1.7f);
}

}  // namespace

// Points on the diagonal are not enough; the first and last must also sit at the two ends, so
// (0.2, 0.2) to (0.8, 0.8) does not count. The negated comparisons also turn away a NaN at either
// end.
bool is_identity(const curves::Curve& c) {
  const auto pts = c.points();
  if (pts.empty() || !(pts.front()[0] < 1e-4f) || !(pts.back()[0] > 0.9999f)) return false;
  return std::all_of(pts.begin(), pts.end(),
                     [](const Point& q) { return std::fabs(q[0] - q[1]) < 1e-4f; });
}

// Only channels 1 to 3 of RGB and CMYK have a hue. Channel 0, a fourth channel such as black, and
// the other modes get the light grey.
std::array<std::uint8_t, 3> colour(std::uint8_t mode, std::size_t channel) {
  if (channel >= 1 && channel <= 3) {
    if (mode == document::MODE_RGB) {
      constexpr std::array<std::uint8_t, 3> c[] = {{229, 91, 91}, {91, 196, 106}, {91, 141, 229}};
      return c[channel - 1];
    }
    if (mode == document::MODE_CMYK) {
      constexpr std::array<std::uint8_t, 3> c[] = {{63, 200, 224}, {224, 79, 176}, {232, 212, 58}};
      return c[channel - 1];
    }
  }
  return {230, 230, 230};
}

// Returns the first point within the radius in list order, not the nearest one.
std::optional<std::size_t> hit(const std::vector<Point>& pts, const Plot& p, float sx, float sy) {
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const ImVec2 s = screen(p, pts[i][0], pts[i][1]);
    if (std::hypot(s.x - sx, s.y - sy) < HIT_RADIUS) return i;
  }
  return std::nullopt;
}

// Refuses a point when the curve is full or when x lies within MIN_DX of an existing point, the
// distance itself included.
bool may_add(const std::vector<Point>& pts, float x) {
  if (pts.size() >= curves::MAX_POINTS) return false;
  return std::none_of(pts.begin(), pts.end(),
                      [&](const Point& q) { return std::fabs(q[0] - x) <= MIN_DX; });
}

// Takes the point under the press or adds one, and returns its index in x order, which drag_to
// needs to find the neighbours. An empty result means that nothing can be dragged from here, and
// pts is then unchanged.
std::optional<std::size_t> drag_start(std::vector<Point>& pts, const curves::Curve& shown,
                                      const Plot& p, float sx, float sy) {
  if (const auto h = hit(pts, p, sx, sy)) return h;
  const float x = std::clamp((sx - p.left) / p.side, 0.0f, 1.0f);
  if (!may_add(pts, x)) return std::nullopt;
  // The height comes from the curve and not from the pointer, so the new point starts on the line
  // already drawn.
  pts.push_back({x, curves::eval(shown, x)});
  const std::size_t added = pts.size() - 1;
  std::vector<std::size_t> order(pts.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices instead of points so that the added one can be traced. For x values 0, 1 and a
  // new 0.4 the order is 0, 2, 1, and the added point ends up at 1.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return pts[a][0] < pts[b][0]; });
  std::vector<Point> sorted;
  std::size_t at = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    sorted.push_back(pts[order[i]]);
    if (order[i] == added) at = i;
  }
  pts = std::move(sorted);
  return at;
}

// Unlike drag_start it leaves the new point at the end of the list, out of x order; curves_panel
// passes the list through sanitize_points before storing it.
bool click_add(std::vector<Point>& pts, const curves::Curve& shown, const Plot& p, float sx,
               float sy) {
  if (hit(pts, p, sx, sy)) return false;
  const float x = std::clamp((sx - p.left) / p.side, 0.0f, 1.0f);
  if (!may_add(pts, x)) return false;
  pts.push_back({x, curves::eval(shown, x)});
  return true;
}

// Returns true only when the point was removed, after which d no longer names it. Otherwise the
// point is held between its neighbours, so the order of the list, and with it the caller's index,
// stays valid from frame to frame.
bool drag_to(std::vector<Point>& pts, std::size_t d, const Plot& p, float sx, float sy) {
  if (d >= pts.size()) return false;
  const bool outside = sx < p.left - REMOVE_MARGIN || sx > p.left + p.side + REMOVE_MARGIN ||
                       sy < p.top - REMOVE_MARGIN || sy > p.bottom() + REMOVE_MARGIN;
  // Removal needs three points so that two are left. With fewer, a pointer far outside just pins
  // the point to the plot's edge.
  if (outside && pts.size() >= 3) {
    pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(d));
    return true;
  }
  const float y = std::clamp((p.bottom() - sy) / p.side, 0.0f, 1.0f);
  float x = std::clamp((sx - p.left) / p.side, 0.0f, 1.0f);
  float lo = 0, hi = 1;
  const std::size_t n = pts.size();
  if (n > 1) {
    if (d > 0 && d + 1 < n) {
      const float prev = pts[d - 1][0], next = pts[d + 1][0];
      // The gap is MIN_DX, or a third of the space when the neighbours are too close for that.
      // Between 0.30 and 0.33 it is at most 0.01, so the point can still move at least from 0.31
      // to 0.32.
      const float gap = std::min((next - prev) / 3, MIN_DX);
      lo = prev + gap;
      hi = next - gap;
    } else if (d == 0) {
      const float next = pts[1][0];
      hi = next - std::min(next / 3, MIN_DX);
    } else {
      const float prev = pts[d - 1][0];
      lo = prev + std::min((1 - prev) / 3, MIN_DX);
    }
  }
  // Should hi fall below lo, the point lands on lo.
  x = std::min(std::max(x, lo), std::max(hi, lo));
  pts[d] = {x, y};
  return false;
}

void pick_row(app::App& app, std::uint8_t mode) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  levelsui::picker_row(app, mode, true);
  // Read once before the button, so the two colour pushes and their pop depend on the same value.
  const bool on = levelsui::state(app).armed_picker == levelsui::PICK_CURVE;
  if (on) {
    ImGui::PushStyleColor(ImGuiCol_Button, ACCENT);
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(30, 30, 30));
  }
  const std::string label =
      fmt::format("{}  {}##curve-pick", ui::utf8(0xE568), app.tr("curves.pick"));
  ImGui::PushFont(font_at(12.0f));
  const bool clicked = ImGui::SmallButton(label.c_str());
  ImGui::PopFont();
  if (on) ImGui::PopStyleColor(2);
  hover(app.tr("curves.pick.tip"));
  if (clicked) levelsui::arm(app, levelsui::PICK_CURVE, true);
  ImGui::PopStyleVar();
}

// Sets the curve to pass through (x, y), replacing a point at the same x, give or take 0.0001,
// instead of adding a second one there.
void pick_point(app::App& app, std::size_t channel, float x, float y) {
  if (!app.active) return;
  document::Document& doc = app.active->doc;
  document::Layer* l = doc.content.active_layer();
  // The channel limit guards the index into the curves array, and is_adjustment guards the
  // std::get.
  if (l && l->is_adjustment() && channel < 5) {
    auto& c = std::get<adjust::Adjustments>(l->content).curves[channel];
    std::vector<Point> pts;
    for (const Point& q : c.points())
      if (!(std::fabs(q[0] - x) <= 1e-4f)) pts.push_back(q);
    pts.push_back({x, y});
    c = curves::sanitize_points(pts);
  }
  document::refresh_reduced(doc);
  doc.view_dirty = true;
}

void curves_panel(app::App& app, adjust::Curves& c, const adjust::Levels& l, std::uint8_t mode) {
  levelsui::State& st = levelsui::state(app);
  // The stored channel may come from a document in another mode, so it is checked against this one
  // before it is used as an index.
  std::size_t ch = levelsui::valid_channel(st.curves_channel, mode);
  const ImGuiID drag_key = ImGui::GetID("##curve-drag");
  ImGuiStorage* mem = ImGui::GetStateStorage();

  const levelsui::Shown* hist = levelsui::curves_histogram(app, l, c, ch);

  // The pointer mark: the input value under the canvas pointer.
  std::optional<float> mark;
  if (st.canvas_pointer && st.input && app.active) {
    const auto& g = st.input->grid;
    const auto& dc = app.active->doc.content;
    // An empty size counts as 1 to avoid dividing by zero.
    const float dw = dc.width ? static_cast<float>(dc.width) : 1.0f;
    const float dh = dc.height ? static_cast<float>(dc.height) : 1.0f;
    // Scales from document pixels to grid cells: at x 1234.5 in a document 4000 wide, a grid 400
    // wide gives cell 123. A pointer off the canvas falls outside the grid and leaves no mark.
    const float fx = std::floor((*st.canvas_pointer)[0] * static_cast<float>(g.width) / dw);
    const float fy = std::floor((*st.canvas_pointer)[1] * static_cast<float>(g.height) / dh);
    if (fx >= 0 && fy >= 0 && fx < static_cast<float>(g.width) &&
        fy < static_cast<float>(g.height)) {
      const auto& cell =
          g.cells[static_cast<std::size_t>(fy) * g.width + static_cast<std::size_t>(fx)];
      if (cell) mark = levels::apply_channel(*cell, l, c, ch, color::mode_or_rgb(mode));
    }
  }

  // Chips.
  const auto list = levelsui::channels_of(mode);
  for (const auto& e : list) {
    if (&e != list.data()) ImGui::SameLine();
    std::string label = app.tr(e.key);
    if (!is_identity(c[e.index])) label += " •";
    label += fmt::format("##cch{}", e.index);
    // The true leaves the part after ## out of the measured width, as it is not drawn.
    const ImVec2 sz = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    if (ImGui::Selectable(label.c_str(), ch == e.index, 0, sz) && ch != e.index) {
      ch = e.index;
      // A stored drag index belongs to the points of the channel being left, so it is dropped.
      mem->SetInt(drag_key, 0);
    }
  }

  // Plot.
  const float side = std::min(ImGui::GetContentRegionAvail().x, 280.0f);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  Plot p{a.x, a.y, side};
  ImGui::InvisibleButton("##curve-plot", ImVec2(side, side));
  const bool active = ImGui::IsItemActive();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The clip reaches 4 points beyond the plot so that the handles of points on its edge are not
  // cut in half.
  dl->PushClipRect(ImVec2(a.x - 4, a.y - 4), ImVec2(a.x + side + 4, a.y + side + 4), true);
  dl->AddRectFilled(a, ImVec2(a.x + side, a.y + side), rgb(30, 30, 30), 4.0f);
  if (hist)
    levelsui::draw_histogram(ImVec2(a.x + 1, a.y + 1), ImVec2(a.x + side - 1, a.y + side - 1),
                             *hist);
  for (int i = 1; i <= 3; ++i) {
    const float o = side * static_cast<float>(i) / 4.0f;
    dl->AddLine(ImVec2(a.x + o, a.y), ImVec2(a.x + o, a.y + side), rgb(51, 51, 51), 1.0f);
    dl->AddLine(ImVec2(a.x, a.y + o), ImVec2(a.x + side, a.y + o), rgb(51, 51, 51), 1.0f);
  }
  dl->AddLine(ImVec2(a.x, a.y + side), ImVec2(a.x + side, a.y), rgb(68, 68, 68), 1.0f);

  // Editing.
  curves::Curve& shown = c[ch];
  // Edits go to this copy; the curve itself stays as it was while eval still needs it to place new
  // points.
  std::vector<Point> pts(shown.points().begin(), shown.points().end());
  const ImGuiIO& io = ImGui::GetIO();
  // A drag is recognised only after the pointer has moved some way, so it must start from where
  // the button went down, or it would miss the point that was pressed.
  const ImVec2 press = io.MouseDown[0] ? io.MouseClickedPos[0] : io.MousePos;
  int d = mem->GetInt(drag_key, 0);  // index + 1 while dragging, -1 after a drag that moves none
  bool keep = false;
  if (active && ImGui::IsMouseDragging(0)) {
    if (d == 0) {
      const auto s = drag_start(pts, shown, p, press.x, press.y);
      d = s ? static_cast<int>(*s) + 1 : -1;
    }
    if (d > 0) {
      const bool removed =
          drag_to(pts, static_cast<std::size_t>(d - 1), p, io.MousePos.x, io.MousePos.y);
      // From here the rest of the drag does nothing; without the -1 the next frame would grab or
      // add another point.
      if (removed) d = -1;
    }
    keep = true;
  } else if (ImGui::IsItemDeactivated() && d == 0 && ImGui::IsItemHovered()) {
    // Only a press that never became a drag gets here. On the release after a drag the storage
    // still holds the index or -1, so d is not 0 and no point is added.
    click_add(pts, shown, p, io.MousePos.x, io.MousePos.y);
  }
  const int dragged = d;
  if (keep && d != 0)
    mem->SetInt(drag_key, d);
  else
    mem->SetInt(drag_key, 0);

  const curves::Curve clean = curves::sanitize_points(pts);
  if (!(clean == shown)) shown = clean;

  // Curves.
  for (const auto& e : list) {
    // The other channels' changed curves are drawn first and dimmed, so the edited one lies on
    // top.
    if (e.index == ch || is_identity(c[e.index])) continue;
    const auto col = colour(mode, e.index);
    // Scales to 35 percent to match the alpha of 89 out of 255: 91 becomes 32.
    const auto f = [](std::uint8_t v) { return static_cast<int>(std::floor(v * 0.35f + 0.5f)); };
    // Given premultiplied; the painter blends straight colours.
    draw_curve(dl, c[e.index], p, ui::from_premultiplied(f(col[0]), f(col[1]), f(col[2]), 89));
  }
  const auto col = colour(mode, ch);
  draw_curve(dl, shown, p, rgb(col[0], col[1], col[2]));
  const std::vector<Point> drawn(shown.points().begin(), shown.points().end());
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    const ImVec2 s = screen(p, drawn[i][0], drawn[i][1]);
    // dragged is the index plus one, so 0 and -1 highlight nothing.
    const bool hot = dragged > 0 && static_cast<std::size_t>(dragged - 1) == i;
    dl->AddRectFilled(ImVec2(s.x - 3.5f, s.y - 3.5f), ImVec2(s.x + 3.5f, s.y + 3.5f),
                      rgb(30, 30, 30), 1.0f);
    dl->AddRect(ImVec2(s.x - 3.5f, s.y - 3.5f), ImVec2(s.x + 3.5f, s.y + 3.5f),
                hot ? ACCENT : theme::TEXT_PRIMARY_COL, 1.0f, 0, 1.5f);
  }
  if (mark) {
    const float m = std::clamp(*mark, 0.0f, 1.0f);
    const float x = a.x + m * side;
    dl->AddLine(ImVec2(x, a.y), ImVec2(x, a.y + side), ui::from_premultiplied(40, 40, 40, 40),
                1.0f);
    const ImVec2 at(x, p.bottom() - curves::eval(shown, m) * side);
    dl->AddCircleFilled(at, 4.5f, rgb(30, 30, 30));
    dl->AddCircle(at, 4.5f, ACCENT, 0, 1.5f);
  }
  if (active) {
    const float x = std::clamp((io.MousePos.x - a.x) / side, 0.0f, 1.0f);
    const float y = curves::eval(shown, x);
    // In Lab the channels from 2 up read from -128 to 127; all others read from 0 to 100, so 0.25
    // shows as 25.
    const bool ab = mode == document::MODE_LAB && ch >= 2;
    // Whole numbers, and no "-0" where a value just under zero rounds to it (the a and b
    // centre, -0.5).
    const auto scale = [&](float v) {
      const float r = std::nearbyint(ab ? v * 255.0f - 128.0f : v * 100.0f);
      return r == 0.0f ? 0.0f : r;
    };
    const std::string t = fmt::format("{:.0f} → {:.0f}", scale(x), scale(y));
    dl->AddText(font_at(11.0f), 11.0f, ImVec2(a.x + 6, a.y + 4), theme::TEXT_SECONDARY_COL,
                t.c_str());
  }
  dl->PopClipRect();
  // Still refers to the plot's button, as drawing into the list adds no items.
  if (ImGui::IsItemHovered() && !active) ImGui::SetTooltip("%s", app.tr("curves.tip").c_str());

  // Reset.
  const bool id = is_identity(shown);
  if (id) ImGui::BeginDisabled();
  ImGui::PushFont(font_at(12.0f));
  if (ImGui::SmallButton((app.tr("curves.reset") + "##curves-reset").c_str()))
    shown = curves::Curve{};
  ImGui::PopFont();
  if (id) ImGui::EndDisabled();
  pick_row(app, mode);
  levelsui::pick_hint_line(app, true);
  // Stores the channel as checked above or as just chosen by a chip.
  st.curves_channel = ch;
}

}  // namespace curvesui
