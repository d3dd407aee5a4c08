#include "ui/slider.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "shell/shell.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace ui {
namespace {

constexpr float ROW_H = TYPED_SLIDER_HEIGHT, TEXT_SIZE = 12.5f, LINE_H = 16.0f, GRAB_REACH = 8.0f;
constexpr ImU32 LABEL = theme::TEXT_PRIMARY_COL, GREY = theme::TEXT_SECONDARY_COL,
                GROOVE = IM_COL32(58, 58, 58, 255), TICK = IM_COL32(132, 132, 132, 255),
                ACCENT_COL = IM_COL32(240, 166, 58, 255), KNOB = IM_COL32(208, 208, 208, 255),
                KNOB_HOVER = IM_COL32(255, 255, 255, 255), MARKER = theme::TEXT_PRIMARY_COL;

// The fine-drag position is kept under the row's id of another type than the grab offset.
struct FinePosition {
  float x = 0.0f;
};
// The typing text and whether its field has been shown yet.
struct TypingState {
  std::string text;
  bool shown = false;
  ui::FieldKeys keys{};  // whether the field held the keyboard when last drawn
};

ImFont* text_font() {
  ImFont* f = theme::font(theme::Family::Proportional, TEXT_SIZE);
  return f ? f : ImGui::GetFont();
}

bool differs(float a, float b) {
  return a != b || std::isnan(a) || std::isnan(b);
}

bool key_pressed(ImGuiKey k) {
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(k), false);
}

// Segments outside the band are drawn at 28 % strength of their light.
ImU32 dimmed(Color c) {
  return IM_COL32(c[0], c[1], c[2], static_cast<int>(std::lround(c[3] * 0.28)));
}

}  // namespace

float round_to_decimals(float value, std::uint8_t decimals) {
  const double step = std::pow(10.0, -static_cast<double>(decimals));
  return static_cast<float>(std::round(static_cast<double>(value) / step) * step);
}

std::string typing_text(float value, std::uint8_t decimals) {
  return fmt::format("{:.{}f}", value, decimals);
}

Typing resolve_typing(const TypingInput& in) {
  if (in.lost_focus) return in.escape ? Typing::Close : Typing::Commit;
  if (in.first_frame || in.focused) {
    if (in.enter) return Typing::Commit;
    if (in.escape) return Typing::Close;
    return in.pressed_elsewhere ? Typing::Commit : Typing::Keep;
  }
  if (in.pressed_elsewhere) return in.escape ? Typing::Close : Typing::Commit;
  return Typing::Keep;
}

float commit_typed(float value, std::optional<float> parsed, float min, float max) {
  if (!parsed) return value;
  return std::clamp(*parsed, std::min(min, max), std::max(min, max));
}

float hue_segment(int i, float min, float max) {
  return min + ((static_cast<float>(i) - 0.5f) / HUE_SEGMENTS) * (max - min);
}

bool hue_in_band(float hue, float value, float band) {
  float d = std::fmod(hue - value, 360.0f);
  if (d < 0.0f) d += 360.0f;
  return std::min(d, 360.0f - d) <= band / 2.0f;
}

SliderResponse typed_slider(std::string_view label, float& value, std::uint8_t decimals, float min,
                            float max, float reset, float band, const SliderFormat& format,
                            std::string_view hover, const SliderParser& parser, bool hue_track,
                            bool log_scale, const SliderFormat& typing_start) {
  const float entry = value;
  const std::uint8_t mode = log_scale ? 1 : 0;
  const ImGuiIO& io = ImGui::GetIO();
  Memory& mem = memory();
  // Keyed by the panel and the label, so two sliders of one label in a panel share it.
  const std::string typing_name = fmt::format("typed-slider{}", label);
  const ImGuiID typing_key = ImGui::GetID(typing_name.c_str());

  // 1. The row.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::PushID(label.data(), label.data() + label.size());
  const ImGuiID row_id = ImGui::GetID("##typed-slider");
  const bool clicked = ImGui::InvisibleButton("##typed-slider", ImVec2(width, ROW_H));
  // The typing field lies over the row and must be able to take the pointer from it.
  ImGui::SetItemAllowOverlap();
  ImGui::PopID();
  const bool hovered = ImGui::IsItemHovered(), active = ImGui::IsItemActive();
  const bool activated = ImGui::IsItemActivated();
  const ImGuiID grab_key = row_id, fine_key = row_id ^ 0x5bd1e995u,
                double_key = row_id ^ 0x27d4eb2fu;
  // The toolkit reports a double click at its second press; the pointer then leaves the value
  // alone until the button is released, as if the reset had come with the click itself.
  const bool double_click = activated && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  if (double_click) mem.set(double_key, true);
  const bool after_double = !double_click && mem.get<bool>(double_key) != nullptr;
  if (after_double && !active) mem.remove(double_key);
  const float L = at.x, T = at.y, R = at.x + width;
  const float x0 = L + 6.0f, x1 = R - 6.0f, cy = T + 28.0f;
  const auto knob_at = [&](float v) { return x0 + bar_position(v, mode, min, max) * (x1 - x0); };

  ImFont* font = text_font();
  std::string shown_text = format(value);
  const float w = font->CalcTextSizeA(TEXT_SIZE, FLT_MAX, 0.0f, shown_text.c_str()).x;
  const ImVec2 box0(R - std::max(w, 40.0f) - 6.0f, T), box1(R + 2.0f, T + LINE_H);
  const auto in_box = [&](ImVec2 p) {
    return p.x >= box0.x && p.x <= box1.x && p.y >= box0.y && p.y <= box1.y;
  };

  // 2. Typing starts with a primary click on the value.
  TypingState* typing = parser ? mem.get<TypingState>(typing_key) : nullptr;
  bool first_frame = false;
  if (parser && !typing && clicked && !after_double && in_box(io.MouseClickedPos[0])) {
    mem.set(
        typing_key,
        TypingState{typing_start ? typing_start(value) : typing_text(value, decimals), false, {}});
    typing = mem.get<TypingState>(typing_key);
  }
  // The first click of a double click on the value opened the field: the double click resets
  // instead, and the field, left open, would put the old value back when it closed.
  if (typing && double_click) {
    mem.remove(typing_key);
    typing = nullptr;
  }

  // 3. The field over the value, resolved every frame while text is typed.
  if (typing) {
    // Back from frames that did not draw the field (a prompt over its dialog), it opens again;
    // under a prompt opened over it, it lets go as on a click elsewhere.
    ImGui::PushID(typing_name.c_str());
    const ui::KeysLoss loss = ui::keys_loss(ImGui::GetID("##typed"), typing->keys);
    ImGui::PopID();
    if (loss == ui::KeysLoss::WhileHidden) typing->shown = false;
    first_frame = !typing->shown;
    const ImVec2 f0(box0.x - 4.0f, box0.y - 1.0f), f1(box1.x + 4.0f, box1.y + 1.0f);
    const ImVec2 back = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(f0);
    ImGui::PushFont(font);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(4.0f, std::max(0.0f, (f1.y - f0.y - ImGui::GetFontSize()) / 2.0f)));
    ImGui::SetNextItemWidth(f1.x - f0.x);
    if (first_frame) {
      // Also after a click that came with its pointer move in one batch.
      focus_next_item();
    }
    ImGui::PushID(typing_name.c_str());
    // The field lies over the row and reaches past its right end: it is no content of the
    // window, which would otherwise grow by it every frame (sized to its content) or scroll
    // sideways (a list frame).
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 content_max = window->DC.CursorMaxPos, ideal_max = window->DC.IdealMaxPos;
    ImGui::InputText("##typed", typing->text.data(), typing->text.capacity() + 1,
                     ui::select_all_unless_back(typing->keys, ImGuiInputTextFlags_CallbackResize),
                     ui::resize_string, &typing->text);
    window->DC.CursorMaxPos = content_max;
    window->DC.IdealMaxPos = ideal_max;
    ImGui::PopID();
    ImGui::PopStyleVar();
    ImGui::PopFont();
    TypingInput in;
    in.first_frame = first_frame;
    in.lost_focus = !first_frame && ImGui::IsItemDeactivated();
    in.focused = ImGui::IsItemActive();
    ui::note_field_keys(typing->keys);
    if (loss == ui::KeysLoss::WhileDrawn) in.lost_focus = true;
    in.enter = key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter);
    in.escape = key_pressed(ImGuiKey_Escape);
    bool any_press = false;
    for (int b = 0; b < 5; ++b) any_press = any_press || ImGui::IsMouseClicked(b);
    in.pressed_elsewhere = !first_frame && !ImGui::IsItemHovered() && any_press;
    typing->shown = true;
    ImGui::SetCursorScreenPos(back);
    switch (resolve_typing(in)) {
      case Typing::Commit:
        value = commit_typed(value, parser(typing->text), min, max);
        mem.remove(typing_key);
        typing = nullptr;
        break;
      case Typing::Close:
        mem.remove(typing_key);
        typing = nullptr;
        break;
      case Typing::Keep:
        break;
    }
  }

  // 4. Only presses that begin on the bar's line move the value.
  const bool pressing = active || clicked || ImGui::IsMouseDown(ImGuiMouseButton_Left);
  const float press_y = pressing ? io.MouseClickedPos[0].y : io.MousePos.y;
  const bool on_bar = press_y >= T + LINE_H;

  // 5 and 6. At a press near the knob the knob keeps its place under the pointer; a new drag
  // starts coarse.
  if (activated) {
    const float off = io.MouseClickedPos[0].x - knob_at(value);
    mem.set(grab_key, std::abs(off) <= GRAB_REACH ? off : 0.0f);
    mem.remove(fine_key);
  }

  if (double_click || after_double) {
    // 7. A double click anywhere on the row restores the reset value exactly.
    if (double_click) value = reset;
  } else if (!active && clicked && mem.get<FinePosition>(fine_key)) {
    // The release that ends a fine drag leaves the knob where the drag put it, not under the
    // pointer, which moved ten times as far.
    mem.remove(fine_key);
  } else if ((active || clicked) && on_bar) {
    // 8. From the pointer.
    float t = 0.0f;
    FinePosition* fine = mem.get<FinePosition>(fine_key);
    if (active && (fine || io.KeyShift)) {
      float p = fine ? fine->x : knob_at(value);
      p = std::clamp(p + io.MouseDelta.x * (io.KeyShift ? 0.1f : 1.0f), x0, x1);
      mem.set(fine_key, FinePosition{p});
      t = std::clamp((p - x0) / (x1 - x0), 0.0f, 1.0f);
    } else {
      const float* grab = mem.get<float>(grab_key);
      t = std::clamp((io.MousePos.x - (grab ? *grab : 0.0f) - x0) / (x1 - x0), 0.0f, 1.0f);
    }
    // A row too narrow for a bar gives no position: the value stays within the range.
    if (!std::isfinite(t)) t = 0.0f;
    value = std::clamp(round_to_decimals(bar_value(t, mode, min, max), decimals),
                       std::min(min, max), std::max(min, max));
  }

  SliderResponse out;
  out.changed = differs(value, entry);
  out.hovered = hovered;
  out.dragged = active;

  // Painting, clipped to the row grown by 2. Its colours are the toolkit's style alpha over, so
  // that a slider inside a disabled block is drawn faded as the toolkit's own widgets are.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const auto faded = [](ImU32 c) { return ImGui::GetColorU32(c); };
  dl->PushClipRect(ImVec2(L - 2.0f, T - 2.0f), ImVec2(R + 2.0f, T + ROW_H + 2.0f), true);
  dl->AddText(font, TEXT_SIZE, ImVec2(L, T + 2.0f), faded(LABEL), label.data(),
              label.data() + label.size());
  const bool at_reset = !differs(value, reset);
  if (!typing) {
    if (out.changed) shown_text = format(value);
    const float tw = font->CalcTextSizeA(TEXT_SIZE, FLT_MAX, 0.0f, shown_text.c_str()).x;
    dl->AddText(font, TEXT_SIZE, ImVec2(R - tw, T + 2.0f), faded(at_reset ? GREY : ACCENT_COL),
                shown_text.c_str());
    if (parser && in_box(io.MousePos) && ImGui::IsWindowHovered())
      ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  }
  const float knob = knob_at(value);
  if (!hue_track) {
    dl->AddRectFilled(ImVec2(x0, cy - 1.5f), ImVec2(x1, cy + 1.5f), faded(GROOVE), 2.0f);
    const float tick = knob_at(reset);
    dl->AddLine(ImVec2(tick, cy - 4.0f), ImVec2(tick, cy + 4.0f), faded(TICK), 1.0f);
    if (!at_reset)
      dl->AddRectFilled(ImVec2(std::min(tick, knob), cy - 1.5f),
                        ImVec2(std::max(tick, knob), cy + 1.5f), faded(ACCENT_COL), 2.0f);
  } else {
    for (int i = 1; i <= HUE_SEGMENTS; ++i) {
      const float a = x0 + (x1 - x0) * static_cast<float>(i - 1) / HUE_SEGMENTS;
      const float b = x0 + (x1 - x0) * static_cast<float>(i) / HUE_SEGMENTS + 0.5f;
      const float h = hue_segment(i, min, max);
      const Color c = hue_color(h);
      dl->AddRectFilled(ImVec2(a, cy - 3.0f), ImVec2(b, cy + 3.0f),
                        faded(hue_in_band(h, value, band) ? packed(c) : dimmed(c)));
    }
    for (const float edge : {value - band / 2.0f, value + band / 2.0f}) {
      float e = std::fmod(edge, 360.0f);
      if (e < 0.0f) e += 360.0f;
      const float x = knob_at(e);
      dl->AddLine(ImVec2(x, cy - 5.0f), ImVec2(x, cy + 5.0f), faded(MARKER), 1.5f);
    }
  }
  dl->AddCircleFilled(ImVec2(knob, cy), hovered || active ? 6.0f : 5.0f,
                      faded(active    ? ACCENT_COL
                            : hovered ? KNOB_HOVER
                                      : KNOB));
  dl->PopClipRect();
  if (!hover.empty() && hovered)
    ImGui::SetTooltip("%.*s", static_cast<int>(hover.size()), hover.data());
  return out;
}

}  // namespace ui
