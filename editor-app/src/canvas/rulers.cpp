#include "canvas/rulers.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "document/build.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace rulers {

// ---- the strips ----

double resolution(const document::DocumentContent& doc) {
  return document::resolution(doc).value_or(72.0);
}

Scale scale(double pixels_per_unit, double zoom) {
  Scale s;
  const double u = pixels_per_unit * zoom;
  s.points_per_unit = u;
  // About 64 points between numbers; the 0.999 lets a step that lands on the target by rounding
  // count as reaching it.
  const double t = 64.0 / std::max(u, 0.000001);
  const double reach = 0.999 * t;
  double d = std::pow(10.0, std::floor(std::log10(t)));
  double step = d;
  if (d < reach) {
    // Bounded: each round multiplies the decade by ten, and t is finite.
    for (int guard = 0; guard < 64; ++guard) {
      if (2.0 * d >= reach) {
        step = 2.0 * d;
        break;
      }
      if (5.0 * d >= reach) {
        step = 5.0 * d;
        break;
      }
      d *= 10.0;
      step = d;
      if (d >= reach) break;
    }
  }
  s.step = step;
  const double m = u * step;
  const long r = std::lround(step / d);
  int n = 1;
  if (r == 1) {
    for (const int c : {10, 5, 2})
      if (m / c >= 5.0) {
        n = c;
        break;
      }
  } else if (r == 2) {
    n = m / 4.0 >= 5.0 ? 4 : m / 2.0 >= 5.0 ? 2 : 1;
  } else {
    n = m / 5.0 >= 5.0 ? 5 : 1;
  }
  s.subdivisions = n;
  // The small epsilon keeps an exact power of ten such as 0.01 from asking for a third digit.
  s.decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return s;
}

std::vector<Tick> ticks(const Scale& s, double origin, double lo, double hi) {
  std::vector<Tick> out;
  const int n = std::max(s.subdivisions, 1);
  const double minor = s.step / n;
  const double u = s.points_per_unit;
  if (!(u > 0.0) || !(minor > 0.0)) return out;
  const double k0 = std::floor((lo - origin) / u / minor);
  const double k1 = std::ceil((hi - origin) / u / minor);
  // Ticks are at least about 5 points apart, so a strip never holds more than a few hundred;
  // the bound only guards against a degenerate view.
  if (!(k1 - k0 < 100000.0)) return out;
  for (double k = k0; k <= k1; k += 1.0) {
    const auto ki = static_cast<long long>(k);
    const int i = static_cast<int>(((ki % n) + n) % n);
    Tick t;
    t.at = static_cast<float>(std::round(origin + u * (k * minor)) + 0.5);
    if (i == 0) {
      t.length = STRIP;
      t.value = k * minor;
    } else {
      t.length = (n % 2 == 0 && i == n / 2) ? 8.1f : 4.5f;
    }
    out.push_back(t);
  }
  return out;
}

std::string format_value(text::Lang lang, int decimals, double value) {
  std::string s = fmt::format("{:.{}f}", value, std::max(decimals, 0));
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  if (lang == text::Lang::Es) std::ranges::replace(s, '.', ',');
  return s;
}

// ---- guides ----

namespace {

bool steep(float angle) {
  return std::abs(std::sin(angle)) > STEEP;
}

bool inside(const Rect& r, Vec2 p) {
  return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
}

Vec2 to_image(Vec2 p, Vec2 origin, float zoom) {
  return {(p.x - origin.x) / zoom, (p.y - origin.y) / zoom};
}

float line_distance(const Guide& g, Vec2 q) {
  return std::abs(std::cos(g.angle) * (q.y - g.y) - std::sin(g.angle) * (q.x - g.x));
}

float point_distance(const Guide& g, Vec2 q) {
  return std::hypot(q.x - g.x, q.y - g.y);
}

}  // namespace

std::string guide_position_text(text::Lang lang, Unit unit, double ppi, const Guide& g) {
  const bool vertical = steep(g.angle);
  const double v = vertical ? g.x : g.y;
  const double res = ppi >= 1.0 ? ppi : 72.0;
  std::string number, name;
  switch (unit) {
    case Unit::Px:
      number = format_value(lang, 0, v);
      name = "px";
      break;
    case Unit::Cm:
      number = format_value(lang, 2, v / (res / 2.54));
      name = "cm";
      break;
    case Unit::In:
      number = format_value(lang, 2, v / res);
      name = "in";
      break;
  }
  return fmt::format("{} {} {}", vertical ? "x" : "y", number, name);
}

std::string tilt_text(text::Lang lang, float angle) {
  // Measured from the axis the guide is closer to, so that both straight guides read 0°.
  float a = steep(angle) ? angle - HALF_PI : angle;
  const float pi = std::numbers::pi_v<float>;
  while (a > pi / 2.0f) a -= pi;
  while (a < -pi / 2.0f) a += pi;
  return fmt::format("{}°", format_value(lang, 2, a * 57.29578f));
}

Guide guide_angle(const Guide& g, float px, float py) {
  const float dx = px - g.x, dy = py - g.y;
  if (std::hypot(dx, dy) < 0.001f) return g;
  const float pi = std::numbers::pi_v<float>;
  float a = std::atan2(dy, dx);
  // A guide is a line: the direction and its opposite are the same guide, so the angle stays
  // within a half turn of where it was and never jumps while the guide is turned.
  while (a - g.angle > pi / 2.0f) a -= pi;
  while (a - g.angle < -pi / 2.0f) a += pi;
  return {g.x, g.y, a};
}

Guide slide(const Guide& g, Vec2 p) {
  const float c = std::cos(g.angle), s = std::sin(g.angle);
  const float d = (p.y - g.y) * c - (p.x - g.x) * s;
  return {g.x - d * s, g.y + d * c, g.angle};
}

Guide straighten(const Guide& g) {
  return {g.x, g.y, steep(g.angle) ? HALF_PI : 0.0f};
}

std::optional<std::pair<Vec2, Vec2>> clip_to(const Guide& g, Vec2 origin, float zoom,
                                             const Rect& r) {
  const Vec2 p{origin.x + zoom * g.x, origin.y + zoom * g.y};
  const float dx = std::cos(g.angle), dy = std::sin(g.angle);
  float t0 = -FLT_MAX, t1 = FLT_MAX;
  // Each axis limits the parameter interval; a line parallel to an axis only has to lie
  // between that axis's bounds.
  auto limit = [&](float pos, float dir, float lo, float hi) {
    if (std::abs(dir) < 1e-9f) return pos >= lo && pos <= hi;
    const float a = (lo - pos) / dir, b = (hi - pos) / dir;
    t0 = std::max(t0, std::min(a, b));
    t1 = std::min(t1, std::max(a, b));
    return true;
  };
  if (!limit(p.x, dx, r.x0, r.x1) || !limit(p.y, dy, r.y0, r.y1) || t1 < t0) return std::nullopt;
  return std::pair{Vec2{p.x + t0 * dx, p.y + t0 * dy}, Vec2{p.x + t1 * dx, p.y + t1 * dy}};
}

std::optional<std::size_t> hovered(const std::vector<Guide>& list, Vec2 q, float zoom) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (line_distance(list[i], q) * zoom <= LINE_REACH ||
        point_distance(list[i], q) * zoom <= HANDLE_REACH)
      return i;
  return std::nullopt;
}

std::optional<Hit> hit(const std::vector<Guide>& list, Vec2 q, float zoom, bool alt) {
  const float z = std::max(zoom, 1e-6f);
  std::optional<std::size_t> nearest;
  float best = 0.0f;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (point_distance(list[i], q) * z <= HANDLE_REACH) return Hit{i, true};
    const float d = line_distance(list[i], q);
    if (d <= LINE_REACH / z && (!nearest || d < best)) {
      nearest = i;
      best = d;
    }
  }
  if (!nearest) return std::nullopt;
  return Hit{*nearest, alt};
}

bool takes_guides(std::uint8_t tool, bool command, bool transform_open) {
  return !transform_open && (tool == TOOL_MOVE || (command && tool != TOOL_CROP));
}

Outcome step(Guides& g, const Input& in) {
  if (in.band_drag && !in.guides_hidden && g.drag == Drag::Idle) {
    g.drag = Drag::New;
    g.band = *in.band_drag;
    g.shown = false;
  }
  if (in.guides_hidden) return {};

  if (g.drag == Drag::New) {
    Outcome out{true, g.band == Band::Top ? Pointer::ResizeNS : Pointer::ResizeEW};
    if (in.pointer) {
      g.shown = inside(in.canvas, *in.pointer);
      if (g.shown) {
        const Vec2 q = to_image(*in.pointer, in.origin, in.zoom);
        g.pending = {q.x, q.y, g.band == Band::Top ? 0.0f : HALF_PI};
      }
    }
    if (!in.any_down) {
      if (g.shown) g.list.push_back(g.pending);
      g.shown = false;
      g.drag = Drag::Idle;
    }
    return out;
  }

  if (g.drag == Drag::Move || g.drag == Drag::Turn) {
    if (g.index >= g.list.size()) {
      g.drag = Drag::Idle;
      return {};
    }
    Guide& guide = g.list[g.index];
    if (in.pointer) {
      const Vec2 q = to_image(*in.pointer, in.origin, in.zoom);
      guide = g.drag == Drag::Move ? slide(guide, q) : guide_angle(guide, q.x, q.y);
    }
    if (!in.any_down) {
      // Dropping a moved guide off the canvas (onto a ruler) throws it away; a turned guide
      // only turns, so it is kept wherever the pointer ends.
      if (g.drag == Drag::Move && !(in.pointer && inside(in.canvas, *in.pointer)))
        g.list.erase(g.list.begin() + static_cast<std::ptrdiff_t>(g.index));
      g.drag = Drag::Idle;
    }
    return {true, Pointer::Grabbing};
  }

  // Idle: a press keeps aiming where it went down, so a drag takes what was under the press.
  const std::optional<Vec2> at = in.primary_down && in.press ? in.press : in.pointer;
  if (!at || !inside(in.canvas, *at) || !in.takes_guides || g.list.empty()) return {};
  const Vec2 q = to_image(*at, in.origin, in.zoom);
  const auto h = hit(g.list, q, in.zoom, in.alt);
  if (!h) return {};
  Outcome out{true, h->turn                         ? Pointer::Grab
                    : steep(g.list[h->index].angle) ? Pointer::ResizeEW
                                                    : Pointer::ResizeNS};
  if (in.double_click) g.list[h->index] = straighten(g.list[h->index]);
  if (in.drag_start) {
    g.index = h->index;
    g.drag = h->turn ? Drag::Turn : Drag::Move;
    Guide& guide = g.list[h->index];
    const Vec2 point{in.origin.x + in.zoom * guide.x, in.origin.y + in.zoom * guide.y};
    // The pivot has to be where the user can see it turn.
    if (h->turn && !inside(in.canvas, point)) {
      const float c = std::cos(guide.angle), s = std::sin(guide.angle);
      const float along = (q.x - guide.x) * c + (q.y - guide.y) * s;
      guide.x += along * c;
      guide.y += along * s;
    }
  }
  return out;
}

std::optional<std::string> drag_label(const Guides& g, text::Lang lang, Unit unit, double ppi) {
  switch (g.drag) {
    case Drag::Turn:
      if (g.index < g.list.size()) return tilt_text(lang, g.list[g.index].angle);
      return std::nullopt;
    case Drag::Move:
      if (g.index < g.list.size()) return guide_position_text(lang, unit, ppi, g.list[g.index]);
      return std::nullopt;
    case Drag::New:
      if (g.shown) return guide_position_text(lang, unit, ppi, g.pending);
      return std::nullopt;
    case Drag::Idle:
      break;
  }
  return std::nullopt;
}

// ---- drawing and the ImGui side ----

namespace {

constexpr ImU32 STRIP_FILL = IM_COL32(47, 47, 47, 255);
constexpr ImU32 STRIP_EDGE = IM_COL32(66, 66, 66, 255);
constexpr ImU32 TICK = theme::TEXT_SECONDARY_COL;
// What the toolkit adds to both ends of a line it draws, so that a line asked for at a whole
// point covers the pixel after it.
constexpr float LINE_CENTRE = 0.5f;
constexpr float NUMBER_PT = 10.0f;

ImVec2 im(Vec2 v) {
  return {v.x, v.y};
}

// The effective tool: Hand while space is held outside a text field.
std::uint8_t effective_tool(const app::App& a) {
  const ImGuiIO& io = ImGui::GetIO();
  if (canvas::hand_override(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space)), io.WantTextInput))
    return static_cast<std::uint8_t>(app::Tool::Hand);
  return static_cast<std::uint8_t>(a.tool);
}

std::optional<Vec2> pointer_position() {
  if (!ImGui::IsMousePosValid()) return std::nullopt;
  const ImVec2 m = ImGui::GetIO().MousePos;
  return Vec2{m.x, m.y};
}

double pixels_per_unit(const app::App& a, double ppi) {
  return settings::rulers::pixels_per_unit(a.settings.ruler_unit, ppi);
}

}  // namespace

void paint_strip(const StripContext& ctx, int strip, const Rect& r) {
  ImDrawList* dl = ctx.painter;
  dl->PushClipRect(im({r.x0, r.y0}), im({r.x1, r.y1}), true);
  const bool top = strip == 0;
  const Scale s{ctx.points_per_unit, ctx.step, ctx.subdivisions, ctx.decimals};
  const double origin = top ? ctx.origin.x : ctx.origin.y;
  const auto list = top ? ticks(s, origin, r.x0, r.x1) : ticks(s, origin, r.y0, r.y1);
  ImFont* font = ctx.font ? ctx.font : ImGui::GetFont();
  for (const Tick& t : list) {
    // A tick is centred on its position; the toolkit's lines add half a point to their ends
    // themselves, so the line is asked for half a point before it, or it would straddle two
    // pixels at half brightness each.
    const float at = t.at - LINE_CENTRE;
    if (top)
      dl->AddLine({at, r.y1 - t.length}, {at, r.y1}, TICK, ctx.stroke);
    else
      dl->AddLine({r.x1 - t.length, at}, {r.x1, at}, TICK, ctx.stroke);
    if (!t.value) continue;
    const std::string number = format_value(ctx.app->lang(), ctx.decimals, *t.value);
    if (top) {
      dl->AddText(font, NUMBER_PT, {t.at + 3.0f, r.y0 + 1.0f}, TICK, number.c_str());
      continue;
    }
    // The left strip is too narrow for a number: its characters stand one below the other.
    float y = t.at + 2.0f;
    for (const char c : number) {
      const char one[2] = {c, '\0'};
      const float w = font->CalcTextSizeA(NUMBER_PT, FLT_MAX, 0.0f, one).x;
      dl->AddText(font, NUMBER_PT, {r.x0 + 5.0f - w / 2.0f, y}, TICK, one);
      y += 9.0f;
    }
  }
  dl->PopClipRect();
}

void paint(ImDrawList* dl, const app::App& a, const Rect& panel, const Rect& c, Vec2 origin,
           float zoom) {
  if (!a.active || !a.settings.rulers) return;
  const Rect top{c.x0, panel.y0, c.x1, c.y0}, left{panel.x0, c.y0, c.x0, c.y1};
  dl->AddRectFilled(im({top.x0, top.y0}), im({top.x1, top.y1}), STRIP_FILL);
  dl->AddRectFilled(im({left.x0, left.y0}), im({left.x1, left.y1}), STRIP_FILL);
  dl->AddRectFilled(im({panel.x0, panel.y0}), im({c.x0, c.y0}), STRIP_FILL);
  // Each edge line is centred half a point inside its strip; the toolkit's half point added.
  const float inside = 0.5f + LINE_CENTRE;
  dl->AddLine({top.x0, top.y1 - inside}, {top.x1, top.y1 - inside}, STRIP_EDGE, 1.0f);
  dl->AddLine({left.x1 - inside, left.y0}, {left.x1 - inside, left.y1}, STRIP_EDGE, 1.0f);
  const double ppi = rulers::resolution(a.active->doc.content);
  const Scale s = scale(pixels_per_unit(a, ppi), zoom);
  StripContext ctx;
  ctx.origin = origin;
  ctx.painter = dl;
  ctx.step = s.step;
  ctx.subdivisions = s.subdivisions;
  ctx.points_per_unit = s.points_per_unit;
  ctx.app = &a;
  ctx.decimals = s.decimals;
  ctx.font = theme::font(theme::Family::Proportional, NUMBER_PT);
  paint_strip(ctx, 0, top);
  paint_strip(ctx, 1, left);
}

void unit_menu(app::App& a) {
  constexpr std::pair<const char*, Unit> entries[] = {
      {"ruler.px", Unit::Px}, {"ruler.cm", Unit::Cm}, {"ruler.in", Unit::In}};
  for (const auto& [key, unit] : entries)
    if (ImGui::MenuItem(a.tr(key).c_str(), nullptr, a.settings.ruler_unit == unit)) {
      a.settings.ruler_unit = unit;
      ImGui::CloseCurrentPopup();
    }
}

bool guide_input(app::App& a, const input::Event& e) {
  if (!a.active) return false;
  Guides& g = a.active->guides;
  const ImGuiIO& io = ImGui::GetIO();
  const Rect &panel = e.panel, &c = e.canvas;
  Input in;

  if (a.settings.rulers) {
    // The two bands and the corner sit in the space the canvas rect leaves for them.
    const Rect bands[2] = {{c.x0, panel.y0, c.x1, c.y0}, {panel.x0, c.y0, c.x0, c.y1}};
    const char* ids[2] = {"ruler-top", "ruler-left"};
    for (int i = 0; i < 2; ++i) {
      const Rect& b = bands[i];
      if (!(b.width() > 0.0f && b.height() > 0.0f)) continue;
      ImGui::SetCursorScreenPos(im({b.x0, b.y0}));
      ImGui::InvisibleButton(ids[i], {b.width(), b.height()});
      if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left) &&
          g.drag == Drag::Idle)
        in.band_drag = static_cast<Band>(i);
      if (ImGui::IsItemHovered() && g.drag == Drag::Idle) {
        if (i == 0)
          ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        else
          ui::set_cursor(ui::Cursor::ResizeEW);
        ImGui::SetTooltip("%s", a.tr("ruler.tip").c_str());
      }
      if (ImGui::BeginPopupContextItem(ids[i])) {
        unit_menu(a);
        ImGui::EndPopup();
      }
    }
    const Rect corner{panel.x0, panel.y0, c.x0, c.y0};
    if (corner.width() > 0.0f && corner.height() > 0.0f) {
      ImGui::SetCursorScreenPos(im({corner.x0, corner.y0}));
      if (ImGui::InvisibleButton("ruler-corner", {corner.width(), corner.height()}))
        a.settings.ruler_unit = settings::rulers::next(a.settings.ruler_unit);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", a.tr("ruler.corner.tip").c_str());
      if (ImGui::BeginPopupContextItem("ruler-corner")) {
        unit_menu(a);
        ImGui::EndPopup();
      }
    }
  }

  in.pointer = pointer_position();
  in.primary_down = e.down;
  in.any_down = e.any_down;
  if (in.primary_down && (e.active || e.hovered)) in.press = e.press;
  in.drag_start = e.drag_start;
  in.double_click = e.double_clicked;
  in.alt = io.KeyAlt;
  in.takes_guides = takes_guides(effective_tool(a), io.KeyCtrl, a.active->transform.has_value());
  in.guides_hidden = a.settings.guides_hidden;
  in.canvas = c;
  in.origin = e.origin;
  in.zoom = e.zoom;
  const Outcome out = step(g, in);
  switch (out.pointer) {
    case Pointer::ResizeNS:
      ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
      break;
    case Pointer::ResizeEW:
      ui::set_cursor(ui::Cursor::ResizeEW);
      break;
    case Pointer::Grab:
      ui::set_cursor(ui::Cursor::Grab);
      break;
    case Pointer::Grabbing:
      ui::set_cursor(ui::Cursor::Grabbing);
      break;
    case Pointer::None:
      break;
  }
  return out.consumed;
}

}  // namespace rulers

namespace canvas {

void draw_guides(ImDrawList* dl, const app::App& a, const Rect& c, Vec2 origin, float zoom) {
  using namespace rulers;
  if (!a.active || a.settings.guides_hidden) return;
  const Guides& g = a.active->guides;
  const ImGuiIO& io = ImGui::GetIO();
  const std::optional<Vec2> pointer = pointer_position();

  std::optional<std::size_t> hover;
  if (g.drag == Drag::Idle || g.drag == Drag::New) {
    const bool tool = takes_guides(effective_tool(a), io.KeyCtrl, a.active->transform.has_value());
    if (tool && pointer && inside(c, *pointer))
      hover = hovered(g.list, to_image(*pointer, origin, zoom), zoom);
  }

  dl->PushClipRect(im({c.x0, c.y0}), im({c.x1, c.y1}), true);
  const ImU32 accent = ui::packed(ui::ACCENT);
  // The dimmed accent is three quarters of the premultiplied accent; drawn with straight alpha
  // that is the accent's own colour at alpha 191.
  const ImU32 dimmed = IM_COL32(240, 166, 58, 191);
  auto draw = [&](const Guide& guide, bool highlighted, bool knob) {
    const auto seg = clip_to(guide, origin, zoom, c);
    if (!seg) return;
    dl->AddLine(im(seg->first), im(seg->second), IM_COL32(0, 0, 0, 80), 3.0f);
    dl->AddLine(im(seg->first), im(seg->second), highlighted ? accent : dimmed, 1.0f);
    if (!knob) return;
    const ImVec2 p{origin.x + zoom * guide.x, origin.y + zoom * guide.y};
    dl->AddCircleFilled(p, 6.0f, IM_COL32(0, 0, 0, 150), 24);
    dl->AddCircleFilled(p, 4.5f, accent, 24);
  };
  for (std::size_t i = 0; i < g.list.size(); ++i) {
    const bool dragged = (g.drag == Drag::Move || g.drag == Drag::Turn) && g.index == i;
    const bool lit = dragged || hover == i;
    draw(g.list[i], lit, lit);
  }
  if (g.drag == Drag::New && g.shown) draw(g.pending, true, false);

  const double ppi = rulers::resolution(a.active->doc.content);
  if (const auto label = drag_label(g, a.lang(), a.settings.ruler_unit, ppi); label && pointer) {
    constexpr float SIZE = 12.0f;
    ImFont* font = theme::font(theme::Family::Semibold, SIZE);
    const ImVec2 ts = font->CalcTextSizeA(SIZE, FLT_MAX, 0.0f, label->c_str());
    const ImVec2 p{pointer->x + 14.0f, pointer->y + 10.0f};
    dl->AddRectFilled({p.x - 6.0f, p.y - 3.0f}, {p.x + ts.x + 6.0f, p.y + ts.y + 3.0f},
                      IM_COL32(0, 0, 0, 190), 4.0f);
    dl->AddText(font, SIZE, p, theme::TEXT_PRIMARY_COL, label->c_str());
  }
  dl->PopClipRect();
}

}  // namespace canvas
