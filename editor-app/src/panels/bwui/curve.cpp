// The black-and-white panel's two drawn widgets: the mixer as a curve over hue, and the print's
// eleven zones as a strip of tones. Their rules are plain functions over the `Bw` record; the
// drawing reads ImGui's pointer and paints into the window's draw list.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "bw/curve.hpp"
#include "num.hpp"
#include "panels/bwui/mod.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/formats.hpp"
#include "ui/widgets.hpp"

namespace bwui {

// [SECTION] the mixer curve's rules

namespace {

constexpr float PICK_RADIUS = 9.0f;     // px: a point counts as under the pointer
constexpr float ADD_MARGIN = 4.0f;      // px round the plot where a press may add a point
constexpr float REMOVE_MARGIN = 24.0f;  // px round the plot beyond which a free point goes
constexpr ui::Color HIGHLIGHT = ui::ACCENT;
constexpr ui::Color DARK = {30, 30, 30, 255};
constexpr ui::Color LIGHT = ui::TEXT_PRIMARY;

float circular_distance(float a, float b) {
  const float d = std::fmod(std::fabs(a - b), 360.0f);
  return std::min(d, 360.0f - d);
}

float x_of(const CurvePlot& p, float hue) {
  return p.left + p.width() * hue / 360.0f;
}
float y_of(const CurvePlot& p, float amount) {
  return p.mid() - amount / 100.0f * p.scale();
}

bool inside(const CurvePlot& p, float margin, float x, float y) {
  return x >= p.left - margin && x <= p.right + margin && y >= p.top - margin &&
         y <= p.bottom + margin;
}

// Whether a point of the curve other than `self` lies within one degree of `hue`.
bool crowded(const bw::Bw& b, float hue, std::optional<MixOwner> self) {
  for (const bw::MixPoint& m : bw::mix_points(b)) {
    if (self && m.kind == self->kind && m.index == self->index) continue;
    if (within_degree(m.hue, hue)) return true;
  }
  return false;
}

}  // namespace

float hue_at_x(const CurvePlot& p, float x) {
  const float w = std::max(p.width(), 1.0f);
  return std::clamp((x - p.left) / w * 360.0f, 0.0f, 359.9f);
}

float amount_at_y(const CurvePlot& p, float y) {
  const float s = std::max(p.scale(), 1.0f);
  return std::clamp(std::round((p.mid() - y) / s * 100.0f), -100.0f, 100.0f);
}

bool within_degree(float a, float b) {
  return circular_distance(a, b) < 1.0f;
}

std::optional<MixOwner> nearest_mix_point(const CurvePlot& p, const bw::Bw& b, float x, float y) {
  std::optional<MixOwner> best;
  float best_d = PICK_RADIUS;
  for (const bw::MixPoint& m : bw::mix_points(b)) {
    const float d = std::hypot(x_of(p, m.hue) - x, y_of(p, m.value) - y);
    // Strictly nearer only: on a tie the earlier point in hue order stays.
    if (d < best_d) {
      best_d = d;
      best = MixOwner{m.kind, m.index};
    }
  }
  return best;
}

bool add_free_point(bw::Bw& b, float hue, float amount) {
  if (b.points.size() >= MAX_FREE_POINTS || crowded(b, hue, std::nullopt)) return false;
  b.points.push_back({hue, amount});
  return true;
}

bool click_add_point(const CurvePlot& p, bw::Bw& b, float x, float y) {
  if (nearest_mix_point(p, b, x, y)) return false;
  const float hue = hue_at_x(p, x);
  return add_free_point(b, hue, std::round(bw::mix_curve_value(b, hue)));
}

bool press_add_point(const CurvePlot& p, bw::Bw& b, float x, float y) {
  if (nearest_mix_point(p, b, x, y) || !inside(p, ADD_MARGIN, x, y)) return false;
  return add_free_point(b, hue_at_x(p, x), amount_at_y(p, y));
}

void reset_mix_point(bw::Bw& b, const bw::Bw& type, MixOwner owner) {
  if (owner.kind == bw::MixKind::Band) {
    if (owner.index < b.mix.size()) b.mix[owner.index] = type.mix[owner.index];
    return;
  }
  if (owner.index < b.points.size())
    b.points.erase(b.points.begin() + static_cast<std::ptrdiff_t>(owner.index));
}

bool drag_mix_point(bw::Bw& b, const CurvePlot& p, MixOwner owner, float x, float y) {
  const float amount = amount_at_y(p, y);
  if (owner.kind == bw::MixKind::Band) {
    if (owner.index >= b.mix.size()) return false;
    b.mix[owner.index] = amount;
    return true;
  }
  // The list may have shrunk under the drag (an undo): the drag ends without a change.
  if (owner.index >= b.points.size()) return false;
  if (!inside(p, REMOVE_MARGIN, x, y)) {
    b.points.erase(b.points.begin() + static_cast<std::ptrdiff_t>(owner.index));
    return false;
  }
  const float hue = std::round(hue_at_x(p, x) * 10.0f) / 10.0f;
  auto& point = b.points[owner.index];
  if (!crowded(b, hue, owner)) point[0] = hue;
  point[1] = amount;
  return true;
}

std::string curve_readout(text::Lang lang, const bw::Bw& b, std::optional<MixOwner> over,
                          float hue) {
  if (over && over->kind == bw::MixKind::Band && over->index < b.mix.size())
    return fmt::format("{}  {}",
                       text::tr(lang, fmt::format("raw.band.{}", BAND_NAMES[over->index])),
                       ui::fmt_signed(b.mix[over->index]));
  if (over && over->kind == bw::MixKind::Point && over->index < b.points.size())
    return fmt::format("{:.0f}°  {}", b.points[over->index][0],
                       ui::fmt_signed(b.points[over->index][1]));
  return fmt::format("{:.0f}°  {}", hue, ui::fmt_signed(std::round(bw::mix_curve_value(b, hue))));
}

// [SECTION] the zone strip's rules

std::uint8_t zone_gray(float lstar) {
  const float t = (lstar + 16.0f) / 116.0f;
  float y = lstar > 8.0f ? t * t * t : lstar * 27.0f / 24389.0f;
  y = std::clamp(y, 0.0f, 1.0f);
  const float v = y <= 0.0031308f ? 12.92f * y : 1.055f * std::pow(y, 1.0f / 2.4f) - 0.055f;
  return num::unit_to_byte(v);
}

float zone_drag_offset(const bw::Bw& b, std::size_t zone, float start, float start_y, float y) {
  const auto [low, high] = bw::zone_table(b, zone);
  const float v = std::clamp(start + (start_y - y) / 60.0f, low, high);
  return std::round(v * 100.0f) / 100.0f;
}

std::string zone_readout(text::Lang lang, const bw::Bw& b, std::size_t zone) {
  const std::size_t i = std::min<std::size_t>(zone, 10);
  const auto pos = bw::zone_positions(b);
  return fmt::format("{}  L* {:.0f} \u2192 {:.0f}",
                     text::tr_fmt(lang, "raw.bw.zone", ZONE_LABELS[i]),
                     10.0f * static_cast<float>(i), pos[2 * i + 1]);
}

// [SECTION] drawing

namespace {

ImU32 col(ui::Color c) {
  return ui::packed(c);
}

// The drag of the curve, kept under the widget's id from press to release.
struct CurveDrag {
  MixOwner owner;
};
// The press on the curve until its release: where it was, whether it was the second press of a
// double click, and whether it has become a drag. A press that ends without moving past the drag
// threshold is a click.
struct CurvePress {
  float x = 0, y = 0;
  bool double_click = false, drag_started = false;
};
// The press of the strip: the zone, the pointer's y and the zone's offset then.
struct ZoneDrag {
  std::size_t zone = 0;
  float y = 0, offset = 0;
};

void hover_tip(const std::string& s) {
  if (ImGui::IsItemHovered() && !s.empty()) ImGui::SetTooltip("%s", s.c_str());
}

}  // namespace

std::optional<MixOwner> mixer_curve(text::Lang lang, bw::Bw& b, const bw::Bw& type,
                                    std::optional<float> canvas_hue) {
  const float w = std::max(ImGui::GetContentRegionAvail().x - 8.0f, 120.0f);
  const float h = 104.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImGuiID id = ImGui::GetID("##bw-mixer-curve");
  ImGui::InvisibleButton("##bw-mixer-curve", ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered();
  const CurvePlot plot{at.x, at.x + w, at.y, at.y + h - 10.0f};
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  auto& memory = ui::memory();

  // Gestures.
  const ImGuiID press_id = ImGui::GetID("##bw-mixer-curve-press");
  const bool double_click = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  if (ImGui::IsItemActivated()) {
    const ImVec2 press = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
    memory.set(press_id, CurvePress{press.x, press.y, double_click, false});
  }
  if (double_click) {
    if (const auto owner = nearest_mix_point(plot, b, mouse.x, mouse.y))
      reset_mix_point(b, type, *owner);
    memory.remove(id);
  }
  // A press takes the point nearest to it, or adds one away from every point, only once it
  // becomes a drag: a click on a point leaves the point where it is.
  CurvePress* press = memory.get<CurvePress>(press_id);
  if (press && ImGui::IsItemActive() && !press->double_click && !press->drag_started &&
      ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    press->drag_started = true;
    if (const auto owner = nearest_mix_point(plot, b, press->x, press->y))
      memory.set(id, CurveDrag{*owner});
    else if (press_add_point(plot, b, press->x, press->y))
      memory.set(id, CurveDrag{{bw::MixKind::Point, b.points.size() - 1}});
  }
  std::optional<MixOwner> dragged;
  if (const auto* d = memory.get<CurveDrag>(id); d && ImGui::IsItemActive()) {
    const MixOwner owner = d->owner;
    if (drag_mix_point(b, plot, owner, mouse.x, mouse.y))
      dragged = owner;
    else
      memory.remove(id);
  }
  if (ImGui::IsItemDeactivated()) {
    // A click: a point on the curve itself at the click's hue.
    if (press && !press->double_click && !press->drag_started && !memory.get<CurveDrag>(id))
      click_add_point(plot, b, press->x, press->y);
    memory.remove(id);
    memory.remove(press_id);
  }
  const std::optional<MixOwner> over =
      hovered ? nearest_mix_point(plot, b, mouse.x, mouse.y) : std::nullopt;
  if (dragged)
    ui::set_cursor(ui::Cursor::Grabbing);
  else if (over)
    ui::set_cursor(ui::Cursor::Grab);
  const std::optional<MixOwner> lit = dragged ? dragged : over;

  // Painting.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(plot.left - 6, plot.top - 6), ImVec2(plot.right + 6, plot.bottom + 6),
                    col({30, 30, 30, 255}), 4.0f);
  for (const auto& [amount, c] :
       {std::pair{-50.0f, ui::Color{44, 44, 44, 255}}, std::pair{50.0f, ui::Color{44, 44, 44, 255}},
        std::pair{0.0f, ui::Color{68, 68, 68, 255}}})
    dl->AddLine(ImVec2(plot.left, y_of(plot, amount)), ImVec2(plot.right, y_of(plot, amount)),
                col(c), 1.0f);
  const auto points = bw::mix_points(b);
  const int n = std::max(static_cast<int>(std::ceil(w / 2.0f)), 1);
  const float step = w / static_cast<float>(n);
  const float strip_top = at.y + h - 7.0f, strip_bottom = at.y + h;
  std::vector<ImVec2> line;
  line.reserve(static_cast<std::size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const float x = plot.left + step * static_cast<float>(i);
    const float hue = hue_at_x(plot, x);
    const float v = bw::mix_curve_value(points, hue);
    line.emplace_back(x, y_of(plot, v));
    if (i == n) break;
    const float x1 = x + step;
    const ui::Color c = ui::hue_color(hue);
    dl->AddRectFilled(ImVec2(x, strip_top), ImVec2(x1 + 0.5f, strip_bottom), col(c));
  }
  // The fill's colour is premultiplied (the hue at 0.3 over alpha 77): drawn with the blend that
  // suits it, and without the antialiasing fringe, whose fading alpha would not fade its colour.
  const ImDrawListFlags flags = dl->Flags;
  dl->Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines);
  ui::begin_premultiplied(dl);
  for (int i = 0; i < n; ++i) {
    const float x = plot.left + step * static_cast<float>(i), x1 = x + step;
    const ui::Color c = ui::hue_color(hue_at_x(plot, x));
    const ui::Color fill{static_cast<std::uint8_t>(std::round(c[0] * 0.3f)),
                         static_cast<std::uint8_t>(std::round(c[1] * 0.3f)),
                         static_cast<std::uint8_t>(std::round(c[2] * 0.3f)), 77};
    const float zero = plot.mid();
    dl->AddQuadFilled(ImVec2(x, zero), line[static_cast<std::size_t>(i)],
                      line[static_cast<std::size_t>(i) + 1], ImVec2(x1, zero), col(fill));
  }
  ui::end_premultiplied(dl);
  dl->Flags = flags;
  dl->AddPolyline(line.data(), static_cast<int>(line.size()), col(LIGHT), ImDrawFlags_None, 1.6f);
  // Where the pointer on the photo sits on the curve: the hue the mixer sees there. The line's
  // grey is premultiplied too.
  if (canvas_hue) {
    const float x = x_of(plot, *canvas_hue);
    dl->Flags &= ~ImDrawListFlags_AntiAliasedLines;
    ui::begin_premultiplied(dl);
    dl->AddLine(ImVec2(x, plot.top), ImVec2(x, plot.bottom), col({70, 70, 70, 70}), 1.0f);
    ui::end_premultiplied(dl);
    dl->Flags = flags;
    const ImVec2 c(x, y_of(plot, bw::mix_curve_value(points, *canvas_hue)));
    dl->AddCircleFilled(c, 4.0f, col(DARK));
    dl->AddCircle(c, 4.0f, col(HIGHLIGHT), 0, 1.5f);
  }
  for (const bw::MixPoint& m : points) {
    const ImVec2 c(x_of(plot, m.hue), y_of(plot, m.value));
    const bool hi = lit && lit->kind == m.kind && lit->index == m.index;
    if (m.kind == bw::MixKind::Point) {
      const float r = hi ? 4.5f : 3.5f;
      dl->AddRectFilled(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), col(DARK), 1.0f);
      dl->AddRect(ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), col(hi ? HIGHLIGHT : LIGHT),
                  1.0f, 0, 1.5f);
    } else {
      const float r = hi ? 5.5f : 4.5f;
      dl->AddCircleFilled(c, r, col(ui::hue_color(m.hue)));
      dl->AddCircle(c, r, col(hi ? HIGHLIGHT : DARK), 0, 1.5f);
    }
  }
  if (lit || (hovered && inside(plot, 0.0f, mouse.x, mouse.y))) {
    const std::string text = curve_readout(lang, b, lit, hue_at_x(plot, mouse.x));
    ImFont* f = theme::font(theme::Family::Proportional, 11.0f);
    dl->AddText(f, f ? 11.0f : ImGui::GetFontSize(), ImVec2(plot.left + 6, plot.top + 4),
                col(ui::TEXT_SECONDARY), text.c_str());
  }
  hover_tip(std::string(text::tr(lang, "raw.bw.curve.tip")));
  return lit;
}

std::optional<std::size_t> zone_strip(text::Lang lang, bw::Bw& b,
                                      std::optional<std::size_t> canvas_zone) {
  const float w = std::max(ImGui::GetContentRegionAvail().x - 8.0f, 120.0f);
  const float h = 58.0f;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImGuiID id = ImGui::GetID("##bw-zone-strip");
  ImGui::InvisibleButton("##bw-zone-strip", ImVec2(w, h));
  const bool hovered = ImGui::IsItemHovered();
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const float cell = w / 11.0f;
  const auto zone_at = [&](float x) {
    return static_cast<std::size_t>(std::clamp(std::floor((x - at.x) / cell), 0.0f, 10.0f));
  };
  auto& memory = ui::memory();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);

  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    b.zones[zone_at(mouse.x)] = 0.0f;
    memory.remove(id);
  } else if (ImGui::IsItemActivated()) {
    const ImVec2 press = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
    const std::size_t z = zone_at(press.x);
    memory.set(id, ZoneDrag{z, press.y, b.zones[z]});
  }
  std::optional<std::size_t> dragged;
  if (const auto* d = memory.get<ZoneDrag>(id); d && ImGui::IsItemActive()) {
    const ZoneDrag start = *d;
    b.zones[start.zone] = zone_drag_offset(b, start.zone, start.offset, start.y, mouse.y);
    dragged = start.zone;
  }
  if (ImGui::IsItemDeactivated()) memory.remove(id);
  const std::optional<std::size_t> over =
      dragged ? dragged : (hovered ? std::optional(zone_at(mouse.x)) : std::nullopt);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(at.x - 3, at.y - 3), ImVec2(at.x + w + 3, at.y + h + 3), true);
  const auto pos = bw::zone_positions(b);
  ImFont* label_font = theme::font(theme::Family::Proportional, 10.0f);
  const float label_size = label_font ? 10.0f : ImGui::GetFontSize();
  for (std::size_t i = 0; i < 11; ++i) {
    const float x0 = at.x + cell * static_cast<float>(i), x1 = x0 + cell;
    const float l = pos[2 * i + 1];
    const std::uint8_t was = zone_gray(10.0f * static_cast<float>(i)), now = zone_gray(l);
    dl->AddRectFilled(ImVec2(x0, at.y), ImVec2(x1, at.y + 7), col({was, was, was, 255}));
    dl->AddRectFilled(ImVec2(x0, at.y + 8), ImVec2(x1, at.y + 42), col({now, now, now, 255}));
    const std::string label(ZONE_LABELS[i]);
    const ImVec2 ts = label_font ? label_font->CalcTextSizeA(label_size, 1e9f, 0, label.c_str())
                                 : ImGui::CalcTextSize(label.c_str());
    const ui::Color lc = l > 55.0f ? ui::Color{32, 32, 32, 255} : ui::Color{216, 216, 216, 255};
    dl->AddText(label_font, label_size, ImVec2((x0 + x1 - ts.x) * 0.5f, at.y + 42 - 3 - ts.y),
                col(lc), label.c_str());
    if (b.zones[i] != 0.0f) {
      const float cx = (x0 + x1) * 0.5f;
      // Up for a lighter zone, down for a darker one.
      const bool up = b.zones[i] > 0.0f;
      const float flat = up ? at.y + 2.5f : at.y, apex = up ? at.y : at.y + 2.5f;
      dl->AddTriangleFilled(ImVec2(cx - 3, flat), ImVec2(cx + 3, flat), ImVec2(cx, apex),
                            col(HIGHLIGHT));
    }
  }
  // The zone under the pointer on the photo, outlined apart from the strip's own hover.
  if (canvas_zone && *canvas_zone < 11) {
    const float x0 = at.x + cell * static_cast<float>(*canvas_zone);
    dl->AddRect(ImVec2(x0, at.y), ImVec2(x0 + cell, at.y + 42), col(HIGHLIGHT), 1.0f, 0, 2.0f);
  }
  if (over) {
    const float x0 = at.x + cell * static_cast<float>(*over);
    dl->AddRect(ImVec2(x0, at.y), ImVec2(x0 + cell, at.y + 42),
                col(dragged ? HIGHLIGHT : ui::TEXT_SECONDARY), 1.0f, 0, 1.5f);
    ImFont* f = theme::font(theme::Family::Proportional, 11.0f);
    dl->AddText(f, f ? 11.0f : ImGui::GetFontSize(), ImVec2(at.x, at.y + 45),
                col(ui::TEXT_SECONDARY), zone_readout(lang, b, *over).c_str());
  }
  dl->PopClipRect();
  hover_tip(std::string(text::tr(lang, "raw.bw.zones.tip")));
  return over;
}

}  // namespace bwui
