/*
 * Draws the levels panel and turns pointer and keyboard edits into new values for one channel. The
 * panel copies that channel, lets the strips and fields change the copy in turn, and writes it
 * back once if something differs; Auto and Reset then act on the stored levels directly, so they
 * must stay after that write. Dragging and typing last over several frames, so their progress is
 * kept in ImGui's per-window storage under ids of their own. The strip functions at the top
 * convert between values and pixels and hold no state.
 */
#include "panels/levelsui/mod.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace levelsui {

namespace {

ImU32 rgb(int r, int g, int b, int a = 255) {
  return IM_COL32(r, g, b, a);
}
constexpr ImU32 ACCENT = IM_COL32(240, 166, 58, 255);

// Falls back to ImGui's current font when the theme has none for this family and size.
ImFont* font_at(float pt, theme::Family f = theme::Family::Proportional) {
  ImFont* font = theme::font(f, pt);
  return font ? font : ImGui::GetFont();
}

// Disabled items answer too, so a greyed button can still explain itself. The text goes through
// "%s" because a translated tip may hold a percent sign, and through a string because a view need
// not end in a null.
void hover(std::string_view s) {
  if (!s.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    const std::string t(s);
    ImGui::SetTooltip("%s", t.c_str());
  }
}

using ui::space;

// Rounds to the nearest 1/32 of a pixel: 1.03 becomes 33/32, or 1.03125.
float round32(float v) {
  return std::round(v * 32.0f) / 32.0f;
}

// With `right` set, at.x is the right edge of the text instead of its left, so the measured width
// is taken off first.
void text_at(ImDrawList* dl, std::string_view s, float pt, ImVec2 at, ImU32 col,
             bool right = false) {
  ImFont* f = font_at(pt);
  if (right) at.x -= f->CalcTextSizeA(pt, FLT_MAX, 0, s.data(), s.data() + s.size()).x;
  dl->AddText(f, pt, at, col, s.data(), s.data() + s.size());
}

// The apex points up and marks the value; the body hangs 11 px below it and reaches 6 px to either
// side, which is why the strips keep an inset at both ends.
void triangle(ImDrawList* dl, float x, float apex_y, ImU32 fill, bool active) {
  const ImVec2 a(x, apex_y), b(x - 6, apex_y + 11), c(x + 6, apex_y + 11);
  dl->AddTriangleFilled(a, b, c, fill);
  dl->AddTriangle(a, b, c, active ? ACCENT : rgb(184, 184, 184), 1.0f);
}

bool identity_shown(const adjust::Levels& l, std::size_t c) {
  return levels::is_identity(l[c]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Strip geometry and triangle rules

float x_of(float v, float left, float w) {
  // In a box 280 wide the usable span is 268: value 0 lands at left + 6, 0.5 at left + 140 and 1
  // at left + 274.
  return left + INSET + v * (w - 2 * INSET);
}

float value_at(float x, float left, float w) {
  // The floor of 1 keeps the division valid in a box no wider than its two insets. Positions
  // outside the span clamp, so a drag past the end of the strip holds at 0 or 1.
  const float span = std::max(w - 2 * INSET, 1.0f);
  return std::clamp((x - left - INSET) / span, 0.0f, 1.0f);
}

float gamma_value(const adjust::LevelsChannel& l) {
  // Solves t^(1/gamma) = 1/2 for t, giving 2^-gamma, then maps t into black..white. With black 0.2
  // and white 0.8, gamma 1 sits at 0.5 and gamma 2 at 0.2 + 0.6 x 0.25 = 0.35.
  return l.black + (l.white - l.black) * std::exp2(-l.gamma);
}

InTriangle pick_input(float px, float x_black, float x_gamma, float x_white) {
  // The half pixel added to gamma makes it lose close calls to both neighbours. With the pointer
  // at 100, gamma at 90 and white at 110, dg is 10.5 and dw 10, so white is taken.
  const float db = std::fabs(px - x_black), dg = std::fabs(px - x_gamma) + 0.5f,
              dw = std::fabs(px - x_white);
  if (std::min(db, dg) > dw) return InTriangle::White;
  if (db > dg) return InTriangle::Gamma;
  return InTriangle::Black;
}

adjust::LevelsChannel drag_input(adjust::LevelsChannel l, InTriangle t, float v) {
  switch (t) {
    case InTriangle::Black:
      // Black stops MIN_SPAN short of white instead of pushing it along, and white does the same
      // against black below. This keeps the two in order and the span between them above zero.
      l.black = std::min(v, l.white - levels::MIN_SPAN);
      break;
    case InTriangle::White:
      l.white = std::max(v, l.black + levels::MIN_SPAN);
      break;
    case InTriangle::Gamma: {
      // Left brightens, right darkens: the triangle sits where t^(1/gamma) gives one half.
      const float t01 =
          std::clamp((v - l.black) / std::max(l.white - l.black, 1e-6f), 0.0001f, 0.9999f);
      // The inverse of gamma_value: with black 0.2 and white 0.8, dragging to 0.35 gives t01 =
      // 0.25 and gamma 2. Clamping t01 first keeps log2 away from zero when the pointer is at or
      // beyond black; the second clamp holds the result to the permitted gammas.
      l.gamma = std::clamp(-std::log2(t01), levels::MIN_GAMMA, levels::MAX_GAMMA);
      break;
    }
  }
  return l;
}

adjust::LevelsChannel reset_input(adjust::LevelsChannel l, InTriangle t) {
  switch (t) {
    case InTriangle::Black:
      l.black = 0;
      break;
    case InTriangle::Gamma:
      l.gamma = 1;
      break;
    case InTriangle::White:
      l.white = 1;
      break;
  }
  return l;
}

bool pick_output_white(float px, float x_out_black, float x_out_white) {
  return std::fabs(px - x_out_white) < std::fabs(px - x_out_black);
}

std::string gamma_text(float gamma, text::Lang) {
  // A decimal comma in every language, as the clip fractions beside it have.
  std::string s = fmt::format("{:.2f}", gamma);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// The range is not checked here; gamma_field clamps what comes back.
std::optional<float> parse_gamma(std::string_view text) {
  std::string t(text);
  std::replace(t.begin(), t.end(), ',', '.');
  return ui::parse_typed_number(t);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing

void caption(const app::App& app, std::string_view key) {
  const std::string t = app.tr(key);
  ImGui::PushFont(font_at(10.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(132, 132, 132));
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

bool level_field(const char* id, float& value, std::string_view hover_text, float min, float max) {
  float shown = value * 255.0f;
  ImGui::SetNextItemWidth(44);
  // AlwaysClamp holds numbers typed into the field to the same limits as dragged ones. The drag
  // speed is half a level per pixel.
  const bool changed = ImGui::DragFloat(id, &shown, 0.5f, min * 255.0f, max * 255.0f, "%.0f",
                                        ImGuiSliderFlags_AlwaysClamp);
  hover(hover_text);
  // Writing back on a change alone protects fractions the field cannot show: 0.5 is 127.5 on this
  // scale, and merely displaying it must not turn it into 128/255.
  if (changed) value = shown / 255.0f;
  return changed;
}

void draw_histogram(const ImVec2& min, const ImVec2& max, const Shown& h) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  std::uint32_t peak = 0;
  const auto scan = [&](const levels::Bins& b) {
    // Clipped pixels pile up in the first and last bins, and counting those would flatten the rest
    // of the curve.
    for (std::size_t i = 1; i + 1 < levels::BINS; ++i) peak = std::max(peak, b[i]);
  };
  if (h.main) scan(*h.main);
  for (const auto& o : h.outlines) scan(o.first);
  // The main histogram and the outlines share this one scale, so their heights can be compared. A
  // peak of zero becomes 1 to keep the division valid.
  const float top = peak == 0 ? 1.0f : static_cast<float>(peak);
  const float hgt = max.y - min.y, wid = max.x - min.x;
  const auto point = [&](const levels::Bins& b, std::size_t i) {
    // The end bins were left out of the peak and may exceed it, so their share is cut to 1 and
    // they stop at the top of the plot. The square root lifts small counts: a bin at a quarter of
    // the peak is drawn at half the height.
    const float share = std::min(static_cast<float>(b[i]) / top, 1.0f);
    return ImVec2(min.x + static_cast<float>(i) / 255.0f * wid, max.y - std::sqrt(share) * hgt);
  };
  if (h.main) {
    // The histogram's colours are given premultiplied; the painter blends straight ones.
    const ImU32 fill = ui::from_premultiplied(h.fill[0], h.fill[1], h.fill[2], h.fill[3]);
    // Neighbouring bins are joined by a quad down to the base line, so the filled top slopes from
    // bin to bin instead of stepping.
    for (std::size_t i = 0; i + 1 < levels::BINS; ++i) {
      const ImVec2 a = point(*h.main, i), b = point(*h.main, i + 1);
      dl->AddQuadFilled(ImVec2(a.x, max.y), a, b, ImVec2(b.x, max.y), fill);
    }
  }
  for (const auto& [bins, c] : h.outlines) {
    ImVec2 pts[levels::BINS];
    for (std::size_t i = 0; i < levels::BINS; ++i) pts[i] = point(bins, i);
    // Outlines are drawn at 85 % opacity. The colour is premultiplied, so its channels shrink
    // along with the alpha: 200 becomes 170, beside an alpha of 217, which is 0.85 x 255 rounded.
    const auto s = [](std::uint8_t v) { return static_cast<int>(v * 0.85f); };
    dl->AddPolyline(pts, static_cast<int>(levels::BINS),
                    ui::from_premultiplied(s(c[0]), s(c[1]), s(c[2]), 217), 0, 1.0f);
  }
}

void picker_row(app::App& app, std::uint8_t mode, bool from_curves) {
  constexpr std::string_view keys[] = {"levels.pick.black", "levels.pick.gray",
                                       "levels.pick.white"};
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  for (std::uint8_t id = 0; id < 3; ++id) {
    if (id) ImGui::SameLine();
    const bool enabled = picker_enabled(id, mode);
    // Read once before the button, so the style pushes and pops below stay paired. The click is
    // handled after the pops, since arm changes the very state this tests.
    const bool on = state(app).armed_picker == id;
    const std::string label = fmt::format("{}  {}##pick{}", ui::utf8(0xE568), app.tr(keys[id]), id);
    if (on) {
      ImGui::PushStyleColor(ImGuiCol_Button, ACCENT);
      ImGui::PushStyleColor(ImGuiCol_Text, rgb(30, 30, 30));
    }
    if (!enabled) ImGui::BeginDisabled();
    ImGui::PushFont(font_at(12.0f, on ? theme::Family::Semibold : theme::Family::Proportional));
    const bool clicked = ImGui::SmallButton(label.c_str());
    ImGui::PopFont();
    if (!enabled) ImGui::EndDisabled();
    if (on) ImGui::PopStyleColor(2);
    // CMYK is tested first, so its explanation shows for all three buttons there. In other modes a
    // usable button gets its own tip and an unusable one the reason about colour.
    std::string tip_key = mode == document::MODE_CMYK ? "levels.pick.cmyk"
                          : enabled                   ? std::string(keys[id]) + ".tip"
                                                      : "levels.pick.nocolor";
    hover(app.tr(tip_key));
    if (clicked && enabled) arm(app, id, from_curves);
  }
  ImGui::PopStyleVar();
}

void pick_hint_line(const app::App& app, bool from_curves) {
  const auto h = pick_hint(app, from_curves);
  if (!h) return;
  ImGui::PushFont(font_at(11.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, h->second ? rgb(224, 108, 92) : theme::TEXT_SECONDARY_COL);
  // A wrap position of 0 breaks the lines at the right edge of the window's content.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(h->first.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

namespace {

// The gamma field: two decimals with a decimal comma, dragged 0.01 a pixel, typed
// after a double click with a comma or a point.
bool gamma_field(const app::App& app, float& gamma) {
  ImGuiStorage* mem = ImGui::GetStateStorage();
  const ImGuiID typing_id = ImGui::GetID("##gamma-typing");
  // The text being typed has to outlive the frame. One static buffer serves because a double click
  // fills it anew before typing starts.
  static char buf[32];
  bool changed = false;
  // The stored number is the stage: 0 shows the draggable value, 1 is the first frame of the text
  // box, which asks for focus, and 2 is typing.
  if (const int typing = mem->GetInt(typing_id, 0)) {
    ImGui::SetNextItemWidth(52);
    if (typing == 1) {
      ui::focus_next_item();
      mem->SetInt(typing_id, 2);
    }
    const bool done =
        ImGui::InputText("##gamma-text", buf, sizeof buf,
                         ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Enter and leaving the box both commit. Leaving counts from stage 2 on, because in the first
    // frame the box may not have focus yet and would close at once. Text that does not parse
    // closes the box and leaves gamma as it was.
    if (done || (typing == 2 && !ImGui::IsItemActive())) {
      if (const auto v = parse_gamma(buf)) {
        const float g = std::clamp(*v, levels::MIN_GAMMA, levels::MAX_GAMMA);
        changed = g != gamma;
        gamma = g;
      }
      mem->SetInt(typing_id, 0);
    }
    return changed;
  }
  const std::string text = gamma_text(gamma, app.lang());
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const ImVec2 size(52, ImGui::GetFrameHeight());
  ImGui::InvisibleButton("##gamma", size);
  hover(app.tr("levels.gamma.tip"));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const bool hot = ImGui::IsItemActive() || ImGui::IsItemHovered();
  dl->AddRectFilled(a, ImVec2(a.x + size.x, a.y + size.y),
                    ImGui::GetColorU32(hot ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg),
                    ImGui::GetStyle().FrameRounding);
  const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
  dl->AddText(ImVec2(a.x + (size.x - ts.x) / 2, a.y + (size.y - ts.y) / 2),
              ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
  // The box is seeded with the displayed text and appears in the next frame; returning here keeps
  // the same click from also acting as a drag.
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
    const std::string t = gamma_text(gamma, app.lang());
    std::snprintf(buf, sizeof buf, "%s", t.c_str());
    mem->SetInt(typing_id, 1);
    return false;
  }
  if (ImGui::IsItemActive()) {
    const float dx = ImGui::GetIO().MouseDelta.x;
    // A press without movement writes nothing, so holding the button does not round a gamma that
    // has more than two decimals. Movement snaps to hundredths: from 1.00, three pixels right give
    // 1.03.
    if (dx != 0.0f) {
      const float g = std::clamp(std::round((gamma + dx * 0.01f) * 100.0f) / 100.0f,
                                 levels::MIN_GAMMA, levels::MAX_GAMMA);
      changed = g != gamma;
      gamma = g;
    }
  }
  return changed;
}

}  // namespace

std::uint8_t levels_panel(app::App& app, app::Ui& ui, adjust::Adjustments& a, std::uint8_t mode) {
  State& st = state(app);
  // The remembered channel may not exist in this mode, so it is settled before it indexes the
  // levels.
  st.levels_channel = valid_channel(st.levels_channel, mode);
  std::uint8_t request = 2;

  // Channel row.
  for (const ChannelEntry& e : channels_of(mode)) {
    // The first entry is recognised by its address, which relies on channels_of returning the same
    // array on both calls.
    if (&e != channels_of(mode).data()) ImGui::SameLine();
    std::string label = app.tr(e.key);
    // The dot marks channels whose levels are not at identity, so edits on a channel that is not
    // selected stay visible.
    if (!identity_shown(a.levels, e.index)) label += " •";
    label += fmt::format("##lch{}", e.index);
    const ImVec2 sz = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    if (ImGui::Selectable(label.c_str(), st.levels_channel == e.index, 0, sz))
      st.levels_channel = e.index;
  }
  const std::size_t ch = st.levels_channel;
  // `loaded` stays untouched for the comparison further down, while the strips and fields all edit
  // `w`.
  const adjust::LevelsChannel loaded = a.levels[ch];
  adjust::LevelsChannel w = loaded;

  caption(app, "levels.in");
  const float bw = std::min(ImGui::GetContentRegionAvail().x, BOX_W);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Histogram box.
  const ImVec2 b0 = ImGui::GetCursorScreenPos();
  const ImVec2 b1(b0.x + bw, b0.y + BOX_H);
  ImGui::InvisibleButton("##levels-box", ImVec2(bw, BOX_H));
  const bool box_hovered = ImGui::IsItemHovered();
  dl->AddRectFilled(b0, b1, rgb(30, 30, 30), 4.0f);
  if (st.input) {
    // Uses the stored levels, not `w`, so the histogram and the clip shares show this frame's
    // edits one frame later.
    if (const Shown* h = levels_histogram(app, a.levels, ch))
      draw_histogram(ImVec2(b0.x + INSET, b0.y + 4), ImVec2(b1.x - INSET, b1.y - 4), *h);
  }
  // The veils cover the inputs outside black..white. With black at 0.25 in a 280 px box, the left
  // one runs from the box edge to 6 + 0.25 x 268 = 73 px.
  if (w.black > 0) dl->AddRectFilled(b0, ImVec2(x_of(w.black, b0.x, bw), b1.y), rgb(0, 0, 0, 110));
  if (w.white < 1) dl->AddRectFilled(ImVec2(x_of(w.white, b0.x, bw), b0.y), b1, rgb(0, 0, 0, 110));
  std::string box_tip = app.tr("levels.tip");
  if (const auto clip = clip_shares(app, a.levels)) {
    const bool cmyk = mode == document::MODE_CMYK;
    // Shares under 0.05 % are not painted over the histogram; the tooltip lists both shares
    // whatever their size.
    if (clip->black >= 0.0005f)
      text_at(dl, fmt_percent(clip->black), 10.5f, ImVec2(b0.x + 5, b0.y + 3),
              theme::TEXT_SECONDARY_COL);
    if (clip->white >= 0.0005f)
      text_at(dl, fmt_percent(clip->white), 10.5f, ImVec2(b1.x - 5, b0.y + 3),
              theme::TEXT_SECONDARY_COL, true);
    box_tip += "\n" + text::tr_fmt(app.lang(), cmyk ? "levels.clip.noink" : "levels.clip.dark",
                                   fmt_percent(clip->black));
    box_tip += "\n" + text::tr_fmt(app.lang(), cmyk ? "levels.clip.fullink" : "levels.clip.light",
                                   fmt_percent(clip->white));
  }
  if (box_hovered) ImGui::SetTooltip("%s", box_tip.c_str());

  // Input strip.
  ImGuiStorage* mem = ImGui::GetStateStorage();
  {
    const ImVec2 s0 = ImGui::GetCursorScreenPos();
    const ImGuiID drag_id = ImGui::GetID("##levels-in-drag");
    ImGui::InvisibleButton("##levels-in", ImVec2(bw, 14));
    hover(app.tr("levels.input.tip"));
    const float px = ImGui::GetIO().MousePos.x;
    const float xb = x_of(w.black, s0.x, bw), xg = x_of(gamma_value(w), s0.x, bw),
                xw = x_of(w.white, s0.x, bw);
    // The triangle is chosen at the press and kept for the whole drag, so passing near another one
    // does not switch to it. The enum is stored plus one because 0 means no drag.
    if (ImGui::IsItemActivated())
      mem->SetInt(drag_id, 1 + static_cast<int>(pick_input(px, xb, xg, xw)));
    int chosen = mem->GetInt(drag_id, 0);
    // The double click is tested before the drag, since the strip is also active on that second
    // press. IsMouseDragging waits for ImGui's movement threshold, so a plain click does not move
    // a triangle.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
      w = reset_input(w, pick_input(px, xb, xg, xw));
    } else if (ImGui::IsItemActive() && chosen && ImGui::IsMouseDragging(0)) {
      const auto t = static_cast<InTriangle>(chosen - 1);
      w = drag_input(w, t, value_at(px, s0.x, bw));
      // Holding Alt while dragging an end triangle asks for the clip view of that end; the request
      // lasts for this frame and gamma has none.
      if (ImGui::GetIO().KeyAlt && t != InTriangle::Gamma) request = t == InTriangle::Black ? 1 : 0;
    }
    if (!ImGui::IsItemActive()) {
      mem->SetInt(drag_id, 0);
      chosen = 0;
    }
    // Positions are computed again from `w`, so the triangles follow the pointer in the same frame
    // although the hit test used the earlier ones.
    triangle(dl, x_of(w.black, s0.x, bw), s0.y, rgb(16, 16, 16), chosen == 1);
    triangle(dl, x_of(gamma_value(w), s0.x, bw), s0.y, rgb(128, 128, 128), chosen == 2);
    triangle(dl, x_of(w.white, s0.x, bw), s0.y, rgb(240, 240, 240), chosen == 3);
  }
  // Input fields.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  // In a 280 px panel the gap is (280 - 156) / 2 = 62; narrower panels keep at least 4.
  const float gap = round32(std::max((bw - 156) / 2, 4.0f));
  // The limit comes from `w`, which already holds a strip drag from this frame. The white field
  // below likewise sees the black value just edited.
  level_field("##lv-black", w.black, app.tr("levels.black.tip"), 0, w.white - levels::MIN_SPAN);
  ImGui::SameLine(0, 4 + gap);
  gamma_field(app, w.gamma);
  ImGui::SameLine(0, 4 + gap);
  level_field("##lv-white", w.white, app.tr("levels.white.tip"), w.black + levels::MIN_SPAN, 1);
  ImGui::PopStyleVar();

  space(2);
  caption(app, "levels.out");
  // Output strip.
  {
    const ImVec2 s0 = ImGui::GetCursorScreenPos();
    const ImGuiID drag_id = ImGui::GetID("##levels-out-drag");
    ImGui::InvisibleButton("##levels-out", ImVec2(bw, 22));
    hover(app.tr("levels.output.tip"));
    const float px = ImGui::GetIO().MousePos.x;
    const float xob = x_of(w.out_black, s0.x, bw), xow = x_of(w.out_white, s0.x, bw);
    if (ImGui::IsItemActivated()) mem->SetInt(drag_id, pick_output_white(px, xob, xow) ? 2 : 1);
    int chosen = mem->GetInt(drag_id, 0);
    // Unlike the input strip, neither end limits the other here: output black may be dragged past
    // output white, and the two fields below accept the full range as well.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0)) {
      if (pick_output_white(px, xob, xow))
        w.out_white = 1;
      else
        w.out_black = 0;
    } else if (ImGui::IsItemActive() && chosen && ImGui::IsMouseDragging(0)) {
      (chosen == 2 ? w.out_white : w.out_black) = value_at(px, s0.x, bw);
    }
    if (!ImGui::IsItemActive()) {
      mem->SetInt(drag_id, 0);
      chosen = 0;
    }
    const ImVec2 g0(s0.x + INSET, s0.y), g1(s0.x + bw - INSET, s0.y + 8);
    dl->AddRectFilledMultiColor(g0, g1, rgb(0, 0, 0), rgb(255, 255, 255), rgb(255, 255, 255),
                                rgb(0, 0, 0));
    triangle(dl, x_of(w.out_black, s0.x, bw), s0.y + 9, rgb(16, 16, 16), chosen == 1);
    triangle(dl, x_of(w.out_white, s0.x, bw), s0.y + 9, rgb(240, 240, 240), chosen == 2);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  level_field("##lv-oblack", w.out_black, app.tr("levels.out.black.tip"), 0, 1);
  ImGui::SameLine(0, 4 + round32(std::max(bw - 112, 4.0f)));
  level_field("##lv-owhite", w.out_white, app.tr("levels.out.white.tip"), 0, 1);
  ImGui::PopStyleVar();

  const auto differs = [](float x, float y) { return !(x == y); };
  // An untouched channel is not written, so opening the panel does not pass its values through
  // clean. Comparing with the negated equality makes a NaN count as different.
  if (differs(w.black, loaded.black) || differs(w.white, loaded.white) ||
      differs(w.gamma, loaded.gamma) || differs(w.out_black, loaded.out_black) ||
      differs(w.out_white, loaded.out_white))
    a.levels[ch] = levels::clean(w);

  space(4);
  picker_row(app, mode, false);
  pick_hint_line(app, false);

  // Auto and Reset.
  const bool cmyk = mode == document::MODE_CMYK;
  if (cmyk) ImGui::BeginDisabled();
  ImGui::PushFont(font_at(12.0f));
  const std::string auto_label = fmt::format("{}  {}", ui::utf8(0xE6B6), app.tr("levels.auto"));
  const bool auto_clicked = ImGui::SmallButton(auto_label.c_str());
  ImGui::PopFont();
  if (cmyk) ImGui::EndDisabled();
  hover(app.tr("levels.auto.tip"));
  if (auto_clicked && !cmyk) {
    // Routes the message that auto_levels leaves to this panel's hint line. That line has already
    // been drawn above, so the message appears in the next frame.
    st.picker_from_curves = false;
    auto_levels(app, ui, &a);
  }
  ImGui::SameLine();
  const std::string reset = app.tr("curves.reset") + "##levels-reset";
  ImGui::PushFont(font_at(12.0f));
  const float rw =
      ImGui::CalcTextSize(reset.c_str(), nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  ImGui::PopFont();
  const float room = ImGui::GetContentRegionAvail().x;
  // Pushes Reset to the right edge when there is room; otherwise it follows Auto directly.
  if (room > rw) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - rw);
  // Taken after Auto, so Reset is enabled in the frame in which Auto changes this channel. The
  // result is kept because a click alters the levels between BeginDisabled and EndDisabled.
  const bool id = levels::is_identity(a.levels[ch]);
  if (id) ImGui::BeginDisabled();
  ImGui::PushFont(font_at(12.0f));
  if (ImGui::SmallButton(reset.c_str())) a.levels[ch] = adjust::LevelsChannel{};
  ImGui::PopFont();
  if (id) ImGui::EndDisabled();
  return request;
}

}  // namespace levelsui
