/*
 * Turns brush sizes, hardness and zoom into plain radii, positions and label texts, then paints
 * them over the canvas with an ImGui draw list. The painter does not work out the cursor or the
 * sizing ring: both arrive ready in `PointerOverlays`, and what is absent there is not drawn. It
 * marks the ruler strips under their own clips first, then clips to the canvas for the sizing
 * ring, the cursor and the drop hint, so the later ones cover the earlier. Each clip pushed must
 * be popped before the function returns.
 */
#include "canvas/overlays.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "settings.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace canvas {

namespace {

constexpr ImU32 MARK_ACCENT = IM_COL32(240, 166, 58, 255);
constexpr float RULER_UNIT_PT = 9.0f, CURSOR_SIGN_PT = 14.0f, SIZING_LABEL_PT = 13.0f;
constexpr float HINT_GLYPH_PT = 36.0f, HINT_TITLE_PT = 18.0f, HINT_BODY_PT = 12.5f;
constexpr char32_t DROP_GLYPH = 0xEDF6;

ImVec2 to_im(Vec2 v) {
  return {v.x, v.y};
}

// Falls back to ImGui's current font when the theme has none, because the callers measure text
// through the pointer without checking it.
ImFont* overlay_font(theme::Family family, float pt) {
  ImFont* f = theme::font(family, pt);
  return f ? f : ImGui::GetFont();
}

// Text centred on both axes at `c`, on one line.
void overlay_text(ImDrawList* dl, ImFont* f, float pt, Vec2 c, ImU32 col, const std::string& s) {
  // No width limit and no wrapping, so the measure is that of the single line drawn next; font and
  // size must match in both calls for the text to sit centred.
  const ImVec2 ts = f->CalcTextSizeA(pt, FLT_MAX, 0.0f, s.c_str());
  dl->AddText(f, pt, ImVec2(c.x - ts.x / 2.0f, c.y - ts.y / 2.0f), col, s.c_str());
}

// The two outlines every cursor ring has: a dark one under a light one, so it shows on any
// picture.
void cursor_ring(ImDrawList* dl, Vec2 c, float r, ImU32 under, float under_w, ImU32 over,
                 float over_w) {
  dl->AddCircle(to_im(c), r, under, 0, under_w);
  dl->AddCircle(to_im(c), r, over, 0, over_w);
}

}  // namespace

SizingRing sizing_ring(bool with_hardness, float scale, float value, float shown, float hardness,
                       std::string_view size_text, std::string_view hardness_text) {
  SizingRing out;
  // `value` is a diameter: scale 2 and value 50 give a radius of 50. The floor keeps the ring
  // visible for tiny brushes.
  out.radius = std::max(scale * value * 0.5f, 1.5f);
  out.label = fmt::format("{} {:.0f} px", size_text, shown);
  if (with_hardness) {
    out.hardness_disc = hardness * out.radius;
    // From 0.98 up the inner ring would all but coincide with the outer one, so it is left out.
    // Near zero it is held at 2 % of the radius, while the filled disc follows the hardness
    // unchanged: radius 50 and hardness 0 give a ring of 1 and a disc of 0.
    if (hardness < 0.98f) out.inner = std::max(hardness, 0.02f) * out.radius;
    out.label = fmt::format("{}  \u00b7  {} {:.0f} %", out.label, hardness_text, hardness * 100.0f);
  }
  return out;
}

float sizing_label_top(float centre_y, float radius, float box_half_height, float clip_bottom) {
  // With centre 100, radius 50 and half height 12 the box spans 168 to 192, which fits a clip
  // bottom of 200; at 190 it does not, and the top becomes 100 - 50 - 18 - 24 = 8.
  const float below = centre_y + radius + 18.0f;
  if (below + 2.0f * box_half_height < clip_bottom) return below;
  return centre_y - radius - 18.0f - 2.0f * box_half_height;
}

std::optional<Cursor> tool_cursor(Ring ring, float brush_size, float hardness, float liquify_size,
                                  float zoom, bool alt) {
  Cursor c;
  if (ring == Ring::Select || ring == Ring::Liquify) {
    const float v = ring == Ring::Liquify ? liquify_size : brush_size;
    // Sizes are diameters in image pixels, so the ring grows with the zoom: size 40 at zoom 2 has
    // a radius of 40 on screen.
    c.radius = std::max(v * 0.5f * zoom, 1.5f);
    if (ring == Ring::Select) c.sign = alt ? std::string_view("\u2212") : "+";
    return c;
  }
  if (ring != Ring::Paint) return std::nullopt;
  const float rho = brush_size * 0.5f * zoom;
  c.radius = std::max(rho, 1.5f);
  // A hard brush or a ring of 6 points or less gets no inner circle, as the two would run
  // together. Size 40, zoom 1 and hardness 0.5 give 10 inside 20.
  if (hardness < 0.95f && rho > 6.0f) c.hardness = rho * std::max(hardness, 0.05f);
  return c;
}

std::string_view unit_label(std::uint8_t ruler_unit) {
  using U = settings::rulers::Unit;
  // The setting is a raw byte; a value that is neither of the named units reads as pixels.
  switch (static_cast<U>(ruler_unit)) {
    case U::Cm:
      return "cm";
    case U::In:
      return "in";
    default:
      return "px";
  }
}

void paint_pointer_overlays(ImDrawList* dl, const PointerOverlays& in) {
  const Rect& c = in.canvas_rect;
  const Rect& p = in.panel;
  // 1. The pointer on the rulers and the unit in their corner, with the ruler painter.
  if (in.rulers) {
    // The marks need the pointer within the canvas rectangle, edges included; over the strips
    // themselves none are drawn.
    if (in.pointer && in.pointer->x >= c.x0 && in.pointer->x <= c.x1 && in.pointer->y >= c.y0 &&
        in.pointer->y <= c.y1) {
      const auto [x, y] = *in.pointer;
      // Passing false replaces the current clip instead of intersecting it, so the mark is limited
      // by this strip alone.
      dl->PushClipRect(ImVec2(c.x0, p.y0), ImVec2(c.x1, c.y0), false);
      dl->AddLine(ImVec2(x, p.y0), ImVec2(x, c.y0), MARK_ACCENT, 1.0f);
      dl->PopClipRect();
      dl->PushClipRect(ImVec2(p.x0, c.y0), ImVec2(c.x0, c.y1), false);
      dl->AddLine(ImVec2(p.x0, y), ImVec2(c.x0, y), MARK_ACCENT, 1.0f);
      dl->PopClipRect();
    }
    overlay_text(dl, overlay_font(theme::Family::Proportional, 10.0f), RULER_UNIT_PT,
                 {(p.x0 + c.x0) / 2.0f, (p.y0 + c.y0) / 2.0f}, theme::TEXT_SECONDARY_COL,
                 std::string(unit_label(in.ruler_unit)));
  }
  // 2 to 4 with the canvas painter, clipped to the canvas.
  dl->PushClipRect(to_im({c.x0, c.y0}), to_im({c.x1, c.y1}), true);
  if (in.sizing) {
    const auto& [at, s] = *in.sizing;
    // The disc goes down first so that the ring's outlines stay visible over it.
    if (s.hardness_disc)
      dl->AddCircleFilled(to_im(at), *s.hardness_disc, ui::from_premultiplied(38, 26, 9, 40));
    cursor_ring(dl, at, s.radius, IM_COL32(0, 0, 0, 115), 2.5f,
                ui::from_premultiplied(230, 230, 230, 230), 1.0f);
    if (s.inner)
      cursor_ring(dl, at, *s.inner, IM_COL32(0, 0, 0, 70), 2.5f,
                  ui::from_premultiplied(140, 140, 140, 140), 1.0f);
    ImFont* f = overlay_font(theme::Family::Proportional, SIZING_LABEL_PT);
    const ImVec2 ts = f->CalcTextSizeA(SIZING_LABEL_PT, FLT_MAX, 0.0f, s.label.c_str());
    const float hw = ts.x / 2.0f + 14.0f, hh = ts.y / 2.0f + 6.0f;
    // The bottom comes from the clip pushed above, so the label flips over the ring where the
    // visible canvas ends.
    const float top = sizing_label_top(at.y, s.radius, hh, dl->GetClipRectMax().y);
    const ImVec2 a(at.x - hw, top), b(at.x + hw, top + 2.0f * hh);
    dl->AddRectFilled(a, b, ui::from_premultiplied(25, 25, 25, 225), 16.0f);
    dl->AddRect(ImVec2(a.x + 0.5f, a.y + 0.5f), ImVec2(b.x - 0.5f, b.y - 0.5f),
                IM_COL32(74, 74, 74, 255), 16.0f, 0, 1.0f);
    overlay_text(dl, f, SIZING_LABEL_PT, {at.x, top + hh}, theme::TEXT_PRIMARY_COL, s.label);
  }
  // Hovering matters only to the cursor; the sizing ring is drawn at its press point wherever the
  // pointer is.
  if (in.cursor && in.hovered && in.pointer) {
    const Vec2 at = *in.pointer;
    cursor_ring(dl, at, in.cursor->radius, IM_COL32(0, 0, 0, 160), 1.5f,
                ui::from_premultiplied(220, 220, 220, 220), 1.0f);
    if (in.cursor->hardness)
      dl->AddCircle(to_im(at), *in.cursor->hardness, ui::from_premultiplied(70, 70, 70, 70), 0,
                    1.0f);
    if (in.cursor->sign)
      overlay_text(dl, overlay_font(theme::Family::Proportional, CURSOR_SIGN_PT), CURSOR_SIGN_PT,
                   at, IM_COL32(255, 255, 255, 255), std::string(*in.cursor->sign));
  }
  // Painted last, so its dark panel dims the rings too. The three texts hang from the panel's
  // centre by fixed offsets: with the centre at y 200 they are centred at 164, 206 and 232.
  if (in.drop_hint) {
    const Rect r{c.x0 + 16.0f, c.y0 + 16.0f, c.x1 - 16.0f, c.y1 - 16.0f};
    dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), IM_COL32(0, 0, 0, 140), 12.0f);
    dl->AddRect(ImVec2(r.x0 + 1.0f, r.y0 + 1.0f), ImVec2(r.x1 - 1.0f, r.y1 - 1.0f), MARK_ACCENT,
                12.0f, 0, 2.0f);
    const Vec2 m = r.centre();
    overlay_text(dl, overlay_font(theme::Family::Proportional, HINT_GLYPH_PT), HINT_GLYPH_PT,
                 {m.x, m.y - 36.0f}, MARK_ACCENT, ui::utf8(DROP_GLYPH));
    overlay_text(dl, overlay_font(theme::Family::Semibold, HINT_TITLE_PT), HINT_TITLE_PT,
                 {m.x, m.y + 6.0f}, theme::TEXT_PRIMARY_COL, in.drop_hint->first);
    overlay_text(dl, overlay_font(theme::Family::Proportional, HINT_BODY_PT), HINT_BODY_PT,
                 {m.x, m.y + 32.0f}, theme::TEXT_SECONDARY_COL, in.drop_hint->second);
  }
  dl->PopClipRect();
}

}  // namespace canvas
