/*
 * Pointer handling and painting both get the picture's rectangle from image_span and the bar's x
 * from bar_x, so the grab band follows the drawn bar as long as both receive the same origin and
 * zoom. compare_input turns an input event into a BarPointer, bar_input updates the split and the
 * drag flag in app.compare, and draw_compare reads them back to place the bar and cut the picture.
 * The switches take a separate path: a click only fills a command slot, and the command runs once
 * their window is finished. The mode itself changes in run_compare_command.
 */
#include "canvas/compare.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/state.hpp"
#include "canvas/input.hpp"
#include "hooks.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace canvas {

namespace {

constexpr std::uint32_t BAR_WHITE = IM_COL32(255, 255, 255, 255);
constexpr std::uint32_t BAR_ACCENT = IM_COL32(240, 166, 58, 255);
constexpr float CHIP_TEXT = 12.0f, CHIP_PAD_X = 8.0f, CHIP_PAD_Y = 4.0f, CHIP_RADIUS = 4.0f;

// The "before" picture's texture, kept between frames.
struct CompareTexture {
  TextureSlot slot{"compare-before"};
};

std::uint32_t col(const std::array<std::uint8_t, 4>& c) {
  return IM_COL32(c[0], c[1], c[2], c[3]);
}

}  // namespace

ImageSpan image_span(Vec2 top_left, float zoom, Size doc) {
  return {top_left.x, top_left.y, static_cast<float>(doc.width) * zoom,
          top_left.y + static_cast<float>(doc.height) * zoom};
}

float bar_x(const ImageSpan& r, float split) {
  // std::clamp hands a NaN straight back, so it is replaced first. With left 100 and width 400, a
  // split of 0.25 puts the bar at 200 and a split of 1.7 puts it at 500.
  const float s = std::isnan(split) ? 0.0f : std::clamp(split, 0.0f, 1.0f);
  return r.left + r.width * s;
}

bool on_bar(const ImageSpan& r, float split, Vec2 p) {
  // With the bar at x 200, top 50 and bottom 350, a hit needs x from 191 to 209 and y from 41 to
  // 359, ends included. A NaN coordinate fails the comparisons and misses.
  return std::abs(p.x - bar_x(r, split)) <= BAR_GRAB && r.top - BAR_GRAB <= p.y &&
         p.y <= r.bottom + BAR_GRAB;
}

float split_at(const ImageSpan& r, float x) {
  // The divisor is at least 1, so an image of zero width cannot divide by zero. With left 100 and
  // width 400, x 300 gives 0.5, while x 50 gives -0.125 and is clamped to 0.
  const float s = (x - r.left) / std::max(r.width, 1.0f);
  return std::isnan(s) ? 0.0f : std::clamp(s, 0.0f, 1.0f);
}

// The drag lives in s.bar_dragged between calls: one call sets it, later calls move the split, and
// the call that sees the button up clears it.
BarAnswer bar_input(app::compare::State& s, const ImageSpan& r, const BarPointer& p) {
  BarAnswer out;
  // The grab is judged by where the button went down, because the pointer may already have left
  // the narrow band when the drag start is reported.
  if (p.drag_start && p.press && on_bar(r, s.split, *p.press)) s.bar_dragged = true;
  if (s.bar_dragged) {
    // An unknown position leaves the split as it was and the drag goes on. The bar centres on the
    // pointer; the offset within the grab band at the press is not kept.
    if (p.position && std::isfinite(p.position->x) && std::isfinite(p.position->y))
      s.split = split_at(r, p.position->x);
    out.resize_cursor = true;
    out.taken = true;
    // Clearing the flag after the split update lets the final position count, and the closing
    // frame is still taken. Testing any_down as well ends a drag whose stop was not reported.
    if (p.drag_stop || !p.any_down) s.bar_dragged = false;
    return out;
  }
  // Outside a drag, hovering only changes the cursor. With a button down the frame is taken too,
  // which claims the press before the drag start arrives.
  if (p.hover && on_bar(r, s.split, *p.hover)) {
    out.resize_cursor = true;
    out.taken = p.any_down;
  }
  return out;
}

// Input and painting share this test, so a bar that is not drawn cannot be grabbed.
bool compare_drawn(const app::App& app) {
  if (!app.active || app.compare.mode == app::compare::OFF) return false;
  const app::OpenDocument& od = *app.active;
  // While cropping, the bar would sit on the frame's middle handles and take their press, and
  // the switches that turn it off stand aside too: the comparison waits for another tool.
  if (app.tool == app::Tool::Crop) return false;
  return !od.perspective && !od.refine && !od.fill && !od.gradient;
}

// Stricter than compare_drawn: a transform session, an open dialog or an active layer that is not
// raw hides the switches while the comparison itself can stay on screen.
bool switches_shown(const app::App& app) {
  if (!app.active) return false;
  const app::OpenDocument& od = *app.active;
  const document::Layer* l = od.doc.content.active_layer();
  if (od.doc.editing_mask || !l || !l->raw) return false;
  if (od.perspective || od.refine || od.fill || od.gradient || od.transform) return false;
  // The crop frame of a fitted photo has its corner handle and size label under the switches,
  // which would take the press meant for the handle.
  if (app.tool == app::Tool::Crop) return false;
  const app::Dialogs& d = app.dialogs;
  return !app.operation && !app.close_prompt && !d.quit_prompt && !d.export_dialog &&
         !d.scan_question && !d.preset && !d.merge && !d.profile && !d.new_layer && !d.size &&
         !d.settings_page && app.recovery_entries.empty() && !d.batch_export;
}

SwitchLabel switch_label(text::Lang lang, char32_t glyph, std::string_view key, bool on) {
  SwitchLabel l;
  l.text = ui::utf8(glyph) + "  " + std::string(text::tr(lang, key));
  l.colour = on ? SWITCH_ON : SWITCH_OFF;
  return l;
}

std::string before_label(text::Lang lang, const app::compare::State& s) {
  const std::string_view t = text::tr(lang, "compare.before");
  // These are the conditions under which draw_compare has no picture to paint. The label reports
  // only that state; a failed texture update does not add the ellipsis.
  if (s.installed == app::compare::NOTHING || !s.image) return fmt::format("{}…", t);
  return std::string(t);
}

void label_chip(ImDrawList* dl, std::uint8_t align, std::string_view text, Vec2 at) {
  ImFont* font = theme::font(theme::Family::Proportional, CHIP_TEXT);
  // The huge width limit and zero wrap width measure the text as one uncut line. Begin and end are
  // both passed because a string_view need not end in a null character.
  const ImVec2 size =
      font->CalcTextSizeA(CHIP_TEXT, 1e9f, 0.0f, text.data(), text.data() + text.size());
  float x = at.x;
  // The alignment applies to the text, and the padding then grows outwards from it. Text 60 wide
  // at x 200 with align 2 starts at 140, and its chip spans 132 to 208.
  if (align == 1) x -= size.x * 0.5f;
  if (align == 2) x -= size.x;
  dl->AddRectFilled(ImVec2(x - CHIP_PAD_X, at.y - CHIP_PAD_Y),
                    ImVec2(x + size.x + CHIP_PAD_X, at.y + size.y + CHIP_PAD_Y),
                    IM_COL32(0, 0, 0, 160), CHIP_RADIUS);
  dl->AddText(font, CHIP_TEXT, ImVec2(x, at.y), theme::TEXT_PRIMARY_COL, text.data(),
              text.data() + text.size());
}

bool compare_input(app::App& app, const input::Event& e) {
  if (!compare_drawn(app) || app.compare.mode != app::compare::SPLIT || !e.mapped()) {
    // The mode, tool or session can change in the middle of a drag. A flag left set would move the
    // split on the first frame after the bar came back, even with no button down.
    app.compare.bar_dragged = false;
    return false;
  }
  const document::DocumentContent& c = app.active->doc.content;
  const ImageSpan r = image_span(e.origin, e.zoom, {c.width, c.height});
  BarPointer p;
  p.drag_start = e.drag_start;
  p.drag_stop = e.drag_stop || e.released;
  p.any_down = e.any_down;
  // Non-finite coordinates become none here, so bar_input can treat an empty optional as unknown.
  const auto known = [](Vec2 v) -> std::optional<Vec2> {
    if (std::isfinite(v.x) && std::isfinite(v.y)) return v;
    return std::nullopt;
  };
  p.press = known(e.press);
  p.position = known(e.pointer);
  // Hover needs the pointer over the canvas, but position is filled regardless, so a drag keeps
  // following the pointer outside it.
  if (e.hovered) p.hover = known(e.pointer);
  const BarAnswer a = bar_input(app.compare, r, p);
  if (a.resize_cursor) ui::set_cursor(ui::Cursor::ResizeEW);
  return a.taken;
}

// Later draw calls land on top, so the picture goes first, then the bar, then the labels. Without
// a texture the bar and labels are still drawn.
void draw_compare(app::App& app, ImDrawList* dl, ui::TextureStore* store, const CanvasView& view,
                  const Rect& clip, Vec2 tl, Flags flags) {
  if (!compare_drawn(app)) return;
  app::compare::State& s = app.compare;
  const document::DocumentContent& c = app.active->doc.content;
  const Size size{c.width, c.height};
  const ImageSpan span = image_span(tl, view.zoom, size);
  const Rect vis{std::max(span.left, clip.x0), std::max(span.top, clip.y0),
                 std::min(span.left + span.width, clip.x1), std::min(span.bottom, clip.y1)};
  // The negated comparisons also return when an edge is NaN, which a plain "less or equal" test
  // would let through.
  if (!(vis.x1 > vis.x0) || !(vis.y1 > vis.y0)) return;

  // The picture's texture.
  std::optional<std::pair<SlotTexture, Rect>> tex;
  if (s.installed != app::compare::NOTHING && s.image && store) {
    // The view and the flags are changed on copies, so the caller's values stay as they were.
    CanvasView v = view;
    v.canvas_rect = clip;
    if (const auto place = texture_placement(v, tl, size, s.scale)) {
      CompareTexture& ct = app.parts.get<CompareTexture>();
      Flags f = flags;
      f.adjust = 2;
      f.space = c.space;
      // Folding the installed state into the key changes the number when a different picture is
      // installed under the same s.key, so the slot does not mistake it for the previous one.
      auto got =
          ct.slot.update(*store, SlotSource{*s.image}, s.key * 2 + s.installed, place->region, f);
      if (got) {
        tex = std::pair{*got, place->screen};
      } else {
        static std::atomic<bool> logged{false};
        // exchange returns the earlier value, so only the first failure in the process is logged;
        // otherwise a lasting failure could write a line every frame.
        if (!logged.exchange(true))
          hooks::log(
              fmt::format("GPU: canvas read back to the CPU ({})", gpu::error_name(got.error())));
      }
    }
  }
  // Dereferences tex unchecked, so it may be called only when tex holds a value.
  const auto paint = [&] {
    const Rect& sr = tex->second;
    ui::image_premultiplied(dl, tex->first.id, ImVec2(sr.x0, sr.y0), ImVec2(sr.x1, sr.y1),
                            ImVec2(0, 0), ImVec2(tex->first.u1, tex->first.v1), IM_COL32_WHITE);
  };
  const text::Lang lang = app.lang();
  const std::string before = before_label(lang, s);

  if (s.mode == app::compare::SPLIT) {
    const float bx = bar_x(span, s.split);
    if (tex) {
      // Cutting with a clip rectangle instead of texture coordinates keeps the picture's pixels in
      // place while the bar moves. A bar left of the clip gives an empty rectangle, and nothing is
      // painted.
      dl->PushClipRect(ImVec2(clip.x0, clip.y0), ImVec2(std::min(clip.x1, bx), clip.y1), true);
      paint();
      dl->PopClipRect();
    }
    // The wider dark line under the white one keeps the bar visible over bright pictures.
    dl->AddLine(ImVec2(bx, vis.y0), ImVec2(bx, vis.y1), IM_COL32(0, 0, 0, 120), 3.0f);
    dl->AddLine(ImVec2(bx, vis.y0), ImVec2(bx, vis.y1), BAR_WHITE, 1.5f);
    // The knob sits at the middle of the visible part, so it stays in view vertically when the
    // image is zoomed past the canvas.
    const float cy = (vis.y0 + vis.y1) * 0.5f;
    dl->AddCircleFilled(ImVec2(bx, cy), BAR_KNOB_RADIUS, IM_COL32(0, 0, 0, 150));
    dl->AddCircle(ImVec2(bx, cy), BAR_KNOB_RADIUS, BAR_WHITE, 0, 1.5f);
    const std::uint32_t arrows = s.bar_dragged ? BAR_ACCENT : BAR_WHITE;
    dl->AddTriangleFilled(ImVec2(bx - 4, cy - 4), ImVec2(bx - 8, cy), ImVec2(bx - 4, cy + 4),
                          arrows);
    dl->AddTriangleFilled(ImVec2(bx + 4, cy - 4), ImVec2(bx + 8, cy), ImVec2(bx + 4, cy + 4),
                          arrows);
    label_chip(dl, 2, before, {bx - COMPARE_LABEL_OFFSET, vis.y0 + COMPARE_LABEL_OFFSET});
    label_chip(dl, 0, text::tr(lang, "compare.after"),
               {bx + COMPARE_LABEL_OFFSET, vis.y0 + COMPARE_LABEL_OFFSET});
    return;
  }
  // OFF was ruled out at the top and SPLIT has returned, so here the picture covers the whole
  // image.
  if (tex) paint();
  label_chip(dl, 0, before, {vis.x0 + COMPARE_LABEL_OFFSET, vis.y0 + COMPARE_LABEL_OFFSET});
}

void compare_switches(text::Lang lang, std::uint8_t mode, std::optional<command::Command>& slot) {
  struct Entry {
    char32_t glyph;
    std::string_view key, tip;
    std::uint8_t mode;
    command::Command command;
  };
  constexpr Entry ENTRIES[] = {
      {BEFORE_GLYPH, "compare.before", "compare.before.tip", app::compare::BEFORE,
       command::Command::CompareBefore},
      {SPLIT_GLYPH, "compare.split", "compare.split.tip", app::compare::SPLIT,
       command::Command::CompareSplit},
  };
  ImGui::PushFont(theme::font(theme::Family::Proportional, SWITCH_TEXT_SIZE));
  bool first = true;
  for (const Entry& e : ENTRIES) {
    if (!first) ImGui::SameLine();
    first = false;
    const bool on = mode == e.mode;
    const SwitchLabel label = switch_label(lang, e.glyph, e.key, on);
    ImGui::PushID(e.key.data(), e.key.data() + e.key.size());
    ImGui::PushStyleColor(ImGuiCol_Text, col(label.colour));
    // The explicit size matters: a selectable of zero width would fill the rest of the row and
    // leave no room for the next switch beside it.
    const ImVec2 size = ImGui::CalcTextSize(label.text.c_str());
    // A selectable answers the primary button only: other buttons queue nothing.
    if (ImGui::Selectable(label.text.c_str(), on, ImGuiSelectableFlags_None, size))
      slot = e.command;
    // Popped before the tooltip, so the tooltip's text does not take the switch's colour.
    ImGui::PopStyleColor();
    // The "%s" keeps a percent sign in a translation from being read as a format, and the string
    // copy supplies the terminating null.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(text::tr(lang, e.tip)).c_str());
    ImGui::PopID();
  }
  ImGui::PopFont();
}

void switches_area(app::App& app, app::Ui& ui, const Rect& canvas_rect) {
  if (!switches_shown(app)) return;
  // The pivot (1, 1) anchors the window's bottom-right corner, so an auto-resized window grows
  // left and up. With x1 at 1200 the right edge stays at 1188.
  ImGui::SetNextWindowPos(
      ImVec2(canvas_rect.x1 - SWITCHES_MARGIN, canvas_rect.y1 - SWITCHES_MARGIN), ImGuiCond_Always,
      ImVec2(1.0f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 16.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 190));
  constexpr ImGuiWindowFlags FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_AlwaysAutoResize |
                                     ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  std::optional<command::Command> slot;
  if (ImGui::Begin("compare-switches", nullptr, FLAGS))
    compare_switches(app.lang(), app.compare.mode, slot);
  // ImGui requires End even when Begin returned false, so it stays outside the condition.
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  // Run last, so whatever the command changes cannot touch a half-built window or leave the style
  // stacks unbalanced.
  if (slot) app.run_command(ui, *slot);
}

// The result tells whether the command belongs here, not whether anything changed: without a
// document it is still true.
bool run_compare_command(app::App& app, app::Ui&, command::Command c) {
  if (c != command::Command::CompareBefore && c != command::Command::CompareSplit) return false;
  if (!app.active) return true;
  app.compare.mode = app::compare::next_mode(app.compare.mode, c == command::Command::CompareSplit);
  // A drag begun in the previous mode must not carry over into the new one.
  app.compare.bar_dragged = false;
  return true;
}

}  // namespace canvas
