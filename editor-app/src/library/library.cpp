/*
 * Draws what stands in for the photo grid when it has nothing to show, and the look both take
 * while files are dragged over the window. DropWatch turns a frame's drag events into one flag,
 * which the caller hands to welcome_card or drop_overlay. The layout and colour rules (card_rect,
 * row_lead, dashes, drop_fill) are pure functions, and the drawing functions feed their results to
 * ImGui. The one value kept between frames, apart from the drag flag, is the button row's width in
 * ImGui's window storage. Buttons act by queueing commands on the app, except the sample button,
 * which opens its document directly.
 */
#include "library/library.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "app/jobs.hpp"
#include "app/state.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

// The result starts from the state the last frame left, so the frame in which an earlier drag ends
// still returns true and the next one without events returns false. Begin followed by another
// event in one frame also gives true, while dragging_ ends up false.
bool DropWatch::frame(std::span<const shell::Frame::DragEvent> events) {
  bool over = dragging_;
  for (const shell::Frame::DragEvent e : events) {
    dragging_ = e == shell::Frame::DragEvent::Begin;
    over = over || dragging_;
  }
  return over;
}

// A panel 1000 wide gives a card of 480, one 400 wide gives 352. The height is the same for every
// panel.
canvas::Rect card_rect(const canvas::Rect& p) {
  const float w = std::min(p.width() - CARD_MARGIN, CARD_MAX_W);
  const canvas::Vec2 c = p.centre();
  return {c.x - w / 2.0f, c.y - CARD_H / 2.0f, c.x + w / 2.0f, c.y + CARD_H / 2.0f};
}

// With 400 available and a row of 250.3, half the rest is 74.85, which rounds to 2395/32 =
// 74.84375. A row wider than the space starts at 0 rather than left of the region.
float row_lead(float available, std::optional<float> remembered) {
  if (!remembered) return std::max(available / 2.0f, 0.0f);
  const float lead = std::max(0.0f, (available - *remembered) / 2.0f);
  return std::round(lead * 32.0f) / 32.0f;
}

// Walks the closed outline side by side. With dash 8 and gap 6, a side 10 long gets a dash from 0
// to 8 and 2 points of gap; the phase stands at 10, so the next side begins with the 4 points of
// gap still due.
std::vector<std::pair<canvas::Vec2, canvas::Vec2>> dashes(std::span<const canvas::Vec2> closed,
                                                          float dash, float gap) {
  std::vector<std::pair<canvas::Vec2, canvas::Vec2>> out;
  // The negated comparisons turn away NaN as well. A dash of zero with no gap would never advance
  // the loop below.
  if (closed.size() < 2 || !(dash > 0.0f) || !(gap >= 0.0f)) return out;
  // Where along the current dash-and-gap period the path stands, carried from side to side.
  float phase = 0.0f;
  for (std::size_t i = 0; i < closed.size(); ++i) {
    // The index wraps round, so the last point is joined to the first and callers must not repeat
    // it.
    const canvas::Vec2 a = closed[i], b = closed[(i + 1) % closed.size()];
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    // Two equal neighbouring points have no direction, and the division below would be by zero.
    if (!(len > 0.0f)) continue;
    const canvas::Vec2 d{(b.x - a.x) / len, (b.y - a.y) / len};
    float t = 0.0f;
    while (t < len) {
      const bool on = phase < dash;
      const float left = on ? dash - phase : dash + gap - phase;
      // A step ends at the next switch between dash and gap or at the corner, whichever comes
      // first. A dash that bends round a corner therefore comes out as two segments.
      const float t1 = std::min(len, t + left);
      if (on) out.push_back({{a.x + d.x * t, a.y + d.y * t}, {a.x + d.x * t1, a.y + d.y * t1}});
      phase += t1 - t;
      // A step never runs past the end of the period, so starting again at zero loses no length.
      if (phase >= dash + gap) phase = 0.0f;
      t = t1;
    }
  }
  return out;
}

namespace {

// The sRGB decoding curve, with its straight piece near black; to_screen is its inverse.
double to_linear(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double to_screen(double v) {
  return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
// Clamped before rounding, so the cast cannot wrap round.
std::uint8_t byte(double v) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

}  // namespace

std::array<std::uint8_t, 4> drop_fill() {
  const std::array<double, 3> accent{240.0, 166.0, 58.0};
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = byte(to_screen(to_linear(accent[i] / 255.0) * 0.06));
  out[3] = byte(0.06);
  return out;
}

namespace {

constexpr ImU32 TEXT_LIGHT = theme::TEXT_PRIMARY_COL;
constexpr ImU32 TEXT_GREY = theme::TEXT_SECONDARY_COL;

// One line of text centred on the content column at the cursor; the cursor moves below it.
void centred_text(const std::string& s, ImFont* font, float size, ImU32 colour, float x0,
                  float width) {
  // Measured without wrapping; text wider than the column sticks out equally on both sides.
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(font, size, {x0 + (width - ts.x) / 2.0f, at.y}, colour,
                                      s.c_str());
  // Drawing into the draw list does not move the cursor, so an empty item of the line's height
  // takes up the space in the layout.
  ImGui::SetCursorScreenPos({x0, at.y});
  ImGui::Dummy({width, ts.y});
}

// A paragraph wrapped to the column, each line centred.
void centred_paragraph(const std::string& s, ImFont* font, float size, ImU32 colour, float x0,
                       float width) {
  const char* text = s.c_str();
  const char* end = text + s.size();
  while (text < end) {
    // The call wants a scale relative to the font's own size, not a size in points.
    const char* cut = font->CalcWordWrapPositionA(size / font->FontSize, text, end, width);
    if (cut == text) cut = text + 1;  // a word wider than the column still moves on
    // Trailing spaces would count towards the measured width and push the line off centre.
    std::string line(text, cut);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    centred_text(line, font, size, colour, x0, width);
    // Spaces and line breaks after the cut are dropped, so the next line starts with a word.
    text = cut;
    while (text < end && (*text == ' ' || *text == '\n')) ++text;
  }
}

void space(float h) {
  ImGui::Dummy({0.0f, h});
}

}  // namespace

void empty_actions(app::App& a) {
  const ImGuiID id = ImGui::GetID("empty-actions");
  ImGuiStorage* memory = ImGui::GetStateStorage();
  std::optional<float> remembered;
  // The default of -1 marks a row that has not been measured yet. The pointer is read at once
  // because a later insertion into the storage can move its values.
  if (const float* w = memory->GetFloatRef(id, -1.0f); *w >= 0.0f) remembered = *w;
  const float x0 = ImGui::GetCursorScreenPos().x;
  const float lead = row_lead(ImGui::GetContentRegionAvail().x, remembered);
  ImGui::SetCursorScreenPos({x0 + lead, ImGui::GetCursorScreenPos().y});
  const float start = ImGui::GetCursorScreenPos().x;
  if (ui::accent_button(a.tr("open.photo"))) a.queue(command::Command::OpenPhoto);
  ImGui::SameLine();
  const std::string folder = ui::utf8(FOLDER_ICON) + "  " + a.tr("cmd.lib.folder");
  if (ImGui::Button(folder.c_str())) a.queue(command::Command::LibraryFolder);
  // Reads the rectangle of the last item, so it must directly follow the second button. Measuring
  // from the row's own start keeps the lead out of the width.
  const float width = ImGui::GetItemRectMax().x - start;
  // The row is centred from the width it had last time: a change needs one more frame.
  if (!remembered || *remembered != width) shell::request_repaint();
  memory->SetFloat(id, width);
}

// The fill is drawn first, then the outline, then the content, as later draws cover earlier ones.
// While dragging, only the icon and the drop line are shown, without buttons.
void welcome_card(app::App& a, bool dragging) {
  const ImVec2 pos = ImGui::GetCursorScreenPos(), avail = ImGui::GetContentRegionAvail();
  const canvas::Rect panel{pos.x, pos.y, pos.x + avail.x, pos.y + avail.y};
  const canvas::Rect card = card_rect(panel);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImU32 accent = ui::packed(ui::ACCENT);
  if (dragging) {
    const auto f = drop_fill();
    ui::begin_premultiplied(dl);
    dl->AddRectFilled({card.x0, card.y0}, {card.x1, card.y1}, IM_COL32(f[0], f[1], f[2], f[3]),
                      CARD_RADIUS);
    ui::end_premultiplied(dl);
  }
  const canvas::Vec2 corners[4] = {
      {card.x0, card.y0}, {card.x1, card.y0}, {card.x1, card.y1}, {card.x0, card.y1}};
  for (const auto& [p, q] : dashes(corners, DASH, GAP))
    dl->AddLine({p.x, p.y}, {q.x, q.y}, dragging ? accent : IM_COL32(74, 74, 74, 255), OUTLINE_W);

  // The floor of 1 matters for the child window below: ImGui reads a width of zero or less as
  // relative to the space left.
  const float x0 = card.x0 + CARD_INSET, width = std::max(card.width() - 2 * CARD_INSET, 1.0f);
  ImGui::SetCursorScreenPos({x0, card.y0 + CARD_INSET});
  ImGui::BeginGroup();
  ImGui::PushID("welcome");
  // The card spaces its content itself.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {theme::ITEM_SPACING_X, 0.0f});
  space(6);
  centred_text(ui::utf8(PHOTO_ICON), theme::font(theme::Family::Proportional, 34), 34,
               dragging ? accent : TEXT_GREY, x0, width);
  space(4);
  ImFont* semibold = theme::font(theme::Family::Semibold, 17);
  if (dragging) {
    centred_text(a.tr("lib.drop"), semibold, 17, TEXT_LIGHT, x0, width);
  } else {
    centred_text(a.tr("empty.title"), semibold, 17, TEXT_LIGHT, x0, width);
    space(2);
    centred_paragraph(a.tr("lib.empty"), theme::font(theme::Family::Proportional, 12.5f), 12.5f,
                      TEXT_GREY, x0, width);
    space(14);
    ImGui::SetCursorScreenPos({x0, ImGui::GetCursorScreenPos().y});
    // The child makes the content region inside it the card's column, which empty_actions centres
    // its row in; without it the row would be centred by the space left in the panel.
    ImGui::BeginChild("row", {width, ImGui::GetFrameHeight() + 2.0f}, false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar);
    empty_actions(a);
    ImGui::EndChild();
    space(6);
    // A frameless button in the secondary text colour.
    const std::string sample = a.tr("empty.sample");
    const ImVec2 ts = ImGui::CalcTextSize(sample.c_str());
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // The button will be as wide as its text plus the frame padding on both sides.
    ImGui::SetCursorScreenPos(
        {x0 + (width - ts.x - 2 * pad.x) / 2.0f, ImGui::GetCursorScreenPos().y});
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(255, 255, 255, 16));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(255, 255, 255, 28));
    ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
    if (ImGui::Button(sample.c_str())) {
      jobs::open_sample(a);
      a.library.shown = false;
    }
    ImGui::PopStyleColor(4);
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
  ImGui::EndGroup();
}

// Centres across the region from the cursor to its right edge, starting at the cursor's height.
void none_note(app::App& a) {
  const float x0 = ImGui::GetCursorScreenPos().x;
  const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {theme::ITEM_SPACING_X, 0.0f});
  centred_text(ui::utf8(PHOTO_ICON), theme::font(theme::Family::Proportional, 40), 40,
               IM_COL32(132, 132, 132, 255), x0, width);
  space(8);
  centred_text(a.tr("lib.none"), theme::font(theme::Family::Proportional, 13), 13, TEXT_GREY, x0,
               width);
  ImGui::PopStyleVar();
}

// Draws straight into the current window's draw list and adds no items, so the layout beneath
// stays as it was.
void drop_overlay(app::App& a, const canvas::Rect& p, bool dragging) {
  if (!dragging) return;
  const canvas::Rect r{p.x0 + DROP_INSET, p.y0 + DROP_INSET, p.x1 - DROP_INSET, p.y1 - DROP_INSET};
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The whole panel, not only the window drawing it (the grid is a child of the panel).
  dl->PushClipRect({p.x0, p.y0}, {p.x1, p.y1}, false);
  const ImU32 accent = ui::packed(ui::ACCENT);
  dl->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, IM_COL32(0, 0, 0, 150), CARD_RADIUS);
  dl->AddRect({r.x0, r.y0}, {r.x1, r.y1}, accent, CARD_RADIUS, 0, OUTLINE_W);
  const canvas::Vec2 c = r.centre();
  // Here y is the middle of the line, not its top.
  auto centred = [&](const std::string& s, ImFont* font, float size, ImU32 colour, float y) {
    const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, s.c_str());
    dl->AddText(font, size, {c.x - ts.x / 2.0f, y - ts.y / 2.0f}, colour, s.c_str());
  };
  centred(ui::utf8(PHOTO_ICON), theme::font(theme::Family::Proportional, 36), 36, accent, c.y - 26);
  centred(a.tr("lib.drop"), theme::font(theme::Family::Semibold, 18), 18, TEXT_LIGHT, c.y + 12);
  centred(a.tr("lib.drop.body"), theme::font(theme::Family::Proportional, 12.5f), 12.5f, TEXT_GREY,
          c.y + 38);
  dl->PopClipRect();
}

}  // namespace library_ui
