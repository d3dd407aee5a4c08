/*
 * Shows the modal dialog that changes either a document's image size or its canvas size, and
 * applies the answer as a history step. `open` fills the State from the active document, `dialog`
 * draws the matching body each frame, and OK hands a copy of that State to one of the two apply
 * functions. Sizes are held in whole pixels; the fields convert to the chosen unit for display and
 * back again when edited. Units, fill and relative entry live in the app's settings, so unlike the
 * State they are not reset by `open`. Nothing in the document changes until OK.
 */
#include "dialogs/imagesize.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/sizes.hpp"
#include "dialogs/modal.hpp"
#include "document/build.hpp"
#include "num.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace imagesize {

namespace {

using app::App;
using app::Ui;
using Kind = State::Kind;

constexpr float BODY_W = 400.0f;
const ImVec4 TEXT_LIGHT{230 / 255.0f, 230 / 255.0f, 230 / 255.0f, 1.0f};
const ImVec4 TEXT_GREY{156 / 255.0f, 156 / 255.0f, 156 / 255.0f, 1.0f};
constexpr ImU32 ACCENT = IM_COL32(240, 166, 58, 255);
constexpr ImU32 DARK = IM_COL32(28, 28, 28, 255);
constexpr ImU32 LIGHT = theme::TEXT_PRIMARY_COL;
// Indexed by the value of Unit, and `unit_combo` casts the index back, so the order here must
// follow the enum.
constexpr std::string_view UNIT_KEYS[] = {"size.unit.px", "size.unit.percent", "size.unit.cm",
                                          "size.unit.in"};
// Same rule as the unit keys: the position in this list is the value of Fill that the canvas body
// stores.
constexpr std::string_view FILL_KEYS[] = {"canvas.fill.none", "canvas.fill.white",
                                          "canvas.fill.black", "colors.main", "colors.secondary"};

// Outcomes of one frame of a dialog body.
enum Outcome : std::uint8_t { CANCEL = 0, OK = 1, OPEN = 2 };

using ui::pressed;

void light_label(const std::string& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, TEXT_LIGHT);
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
}

void grey_label(const std::string& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, TEXT_GREY);
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
}

using ui::tip;

void heading(const App& app, std::string_view key, std::uint64_t w, std::uint64_t h) {
  ImGui::PushFont(theme::font(theme::Family::Semibold, 16.0f));
  light_label(app.tr(key));
  ImGui::PopFont();
  ImGui::Dummy({0.0f, 4.0f});
  ui::hint_label(text::tr_fmt(app.lang(), "size.now", w, h));
  ImGui::Dummy({0.0f, 12.0f});
}

void change_line(const App& app, std::uint64_t w, std::uint64_t h, std::uint64_t nw,
                 std::uint64_t nh) {
  ImGui::Dummy({0.0f, 12.0f});
  light_label(w == nw && h == nh ? app.tr("size.same")
                                 : fmt::format("{} × {} px  →  {} × {} px", w, h, nw, nh));
}

}  // namespace

// A number field with two forms: a drag value, and a text input after a double click. `s.typing`
// holds the id of the one field being typed into, so the fields share a single text buffer.
// Returns true only in a frame where `value` was written, always within [lo, hi]; text that
// doesn't parse leaves it alone.
bool size_field(State& s, const char* id, text::Lang lang, double& value, std::uint8_t places,
                float speed, double lo, double hi) {
  const ImGuiID gid = ImGui::GetID(id);
  ImGui::SetNextItemWidth(120.0f);
  if (s.typing == gid) {
    char buf[64] = {};
    // Copies at most 63 bytes, so the zeroed buffer always keeps its terminator.
    std::copy_n(s.typed.data(), std::min<std::size_t>(s.typed.size(), sizeof(buf) - 1), buf);
    // An id of its own: the drag value under the double click is still active with the field's
    // id while the button is down, and its release must not end the typing.
    ImGui::PushID("typed");
    // Asked inside the pushed scope, so that this id is the same one InputText gets below.
    const ui::KeysLoss loss = ui::keys_loss(ImGui::GetID(id), s.keys);
    // Focus is requested on each frame until the input has become active once. Losing the keys
    // while hidden clears the flag, so the field asks for focus again when it returns.
    if (loss == ui::KeysLoss::WhileHidden) s.took_keys = false;
    if (!s.took_keys) ui::focus_next_item();
    const bool enter =
        ImGui::InputText(id, buf, sizeof(buf),
                         ui::select_all_unless_back(s.keys, ImGuiInputTextFlags_EnterReturnsTrue));
    ui::note_field_keys(s.keys);
    const bool active = ImGui::IsItemActive();
    const bool left = ImGui::IsItemDeactivated() || loss == ui::KeysLoss::WhileDrawn;
    // Tab leaves the field as a click elsewhere does: the drag values around it take no typed
    // focus, so the toolkit would hand the focus back to this field and the value would wait
    // for Enter.
    const bool tabbed = active && pressed(ImGuiKey_Tab);
    ImGui::PopID();
    s.typed = buf;
    if (active) s.took_keys = true;
    // Typing goes on until Enter, Tab or the loss of the field; only then is the text read.
    if (!enter && !left && !tabbed) return false;
    s.typing = 0;
    s.took_keys = false;
    s.keys = {};
    // Unchanged text must not be read back, because it is rounded. A width of 1000 px out of 3000
    // shows as 33.3 percent, and reading that back would give 999 px.
    if (s.typed == s.typed_from) return false;
    const std::optional<double> v = parse_number(s.typed);
    if (!v) return false;
    value = std::clamp(*v, lo, hi);
    return true;
  }
  // The shown text is made here, so that Spanish gets its decimal comma; the toolkit's format
  // string then holds no conversion.
  std::string shown_text = format_number(value, places, lang);
  double v = value;
  const bool changed = ImGui::DragScalar(id, ImGuiDataType_Double, &v, speed, &lo, &hi,
                                         shown_text.c_str(), ImGuiSliderFlags_NoInput);
  if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
    // The text input takes over at the next call. It starts from the shown text, and `typed_from`
    // keeps a copy to tell whether anything was edited.
    s.typing = gid;
    s.typed = shown_text;
    s.typed_from = shown_text;
    s.took_keys = false;
    s.keys = {};
  }
  if (changed) value = std::clamp(v, lo, hi);
  return changed;
}

namespace {

void unit_combo(const App& app, const char* id, Unit& unit) {
  ImGui::SetNextItemWidth(120.0f);
  const auto index = static_cast<std::size_t>(unit);
  // The index is capped at 3, so a stored unit outside the list still finds a label.
  if (ImGui::BeginCombo(id, app.tr(UNIT_KEYS[std::min<std::size_t>(index, 3)]).c_str())) {
    for (std::size_t i = 0; i < 4; ++i)
      if (ImGui::Selectable(app.tr(UNIT_KEYS[i]).c_str(), i == index)) unit = static_cast<Unit>(i);
    ImGui::EndCombo();
  }
}

// OK and Cancel after 16 points; Enter counts as OK while no field holds the keyboard and no list
// is open over the dialog.
Outcome ok_cancel(const App& app, bool field_focused) {
  ImGui::Dummy({0.0f, 16.0f});
  std::optional<bool> answer;
  ui::ok_cancel_row(app.lang(), answer);
  // No answer from the buttons leaves the dialog open; a button's answer goes before the Enter
  // key.
  Outcome o = answer ? (*answer ? OK : CANCEL) : OPEN;
  if (o == OPEN && !field_focused && !ImGui::GetIO().WantTextInput &&
      !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId) && ui::enter_pressed())
    o = OK;
  return o;
}

// On true the padding stays pushed and `end_grid` must be called to pop it; on false it is already
// popped and `end_grid` must not be called.
bool begin_grid(const char* id) {
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {5.0f, 4.0f});
  const bool open = ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit);
  if (!open) ImGui::PopStyleVar();
  return open;
}
void end_grid() {
  ImGui::EndTable();
  ImGui::PopStyleVar();
}
// Starts a new row and leaves the cursor in the second column, ready for the field that belongs to
// the label.
void label_cell(const std::string& t) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::AlignTextToFramePadding();
  grey_label(t);
  ImGui::TableNextColumn();
}

// Draws the image size form. Each field converts the pixels in the State to the unit, lets
// `size_field` edit that number, and converts back through `whole_pixels`. The height is read
// after the width was handled, so a locked height shows its new value in the same frame.
Outcome image_body(App& app, State& s, std::uint64_t W, std::uint64_t H, bool field_focused) {
  const text::Lang lang = app.lang();
  Unit& unit = app.settings.size.unit;
  // The ratio comes from the document and not from the edited sizes, so rounding to whole pixels
  // doesn't add up over many edits.
  const double aspect = static_cast<double>(W) / static_cast<double>(std::max<std::uint64_t>(H, 1));
  heading(app, "size.image.title", W, H);
  if (begin_grid("##image-size-grid")) {
    const double r = s.resolution;
    const double top = largest(unit, static_cast<double>(W), static_cast<double>(H), r);
    label_cell(app.tr("export.width"));
    double wv = shown(unit, static_cast<double>(s.width), static_cast<double>(W), r);
    // The field accepts 0, but `whole_pixels` turns anything below one pixel into 1.
    if (size_field(s, "##width", lang, wv, decimals(unit), drag_speed(unit), 0.0, top))
      set_width(s, whole_pixels(pixels_of(unit, wv, static_cast<double>(W), r)), aspect);
    ImGui::TableNextColumn();
    unit_combo(app, "##image-size-unit", unit);
    label_cell(app.tr("export.height"));
    double hv = shown(unit, static_cast<double>(s.height), static_cast<double>(H), r);
    if (size_field(s, "##height", lang, hv, decimals(unit), drag_speed(unit), 0.0, top))
      set_height(s, whole_pixels(pixels_of(unit, hv, static_cast<double>(H), r)), aspect);
    ImGui::TableNextColumn();
    bool lock = s.lock;
    if (ImGui::Checkbox(app.tr("export.lock").c_str(), &lock)) {
      s.lock = lock;
      // Turning the lock on keeps the width and derives the height from it, dropping a height that
      // was set freely.
      if (lock) set_width(s, s.width, aspect);
    }
    label_cell(app.tr("size.resolution"));
    tip(app.tr("size.resolution.tip"));
    double rv = s.resolution;
    // Whole resolutions show no decimals and others show two: 300 reads "300", 300.5 reads
    // "300.50".
    if (size_field(s, "##resolution", lang, rv, std::fabs(rv - std::trunc(rv)) < 1e-6 ? 0 : 2, 1.0f,
                   MIN_PPI, MAX_PPI))
      set_resolution(s, rv, unit);
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    grey_label(app.tr("size.ppi"));
    end_grid();
  }
  change_line(app, W, H, s.width, s.height);
  ui::hint_label(print_size(lang, s.width, s.height, s.resolution));
  return ok_cancel(app, field_focused);
}

// One side of the canvas: its size, or with relative entry its growth.
void canvas_field(State& s, const char* id, text::Lang lang, const settings::imagesize::Prefs& p,
                  std::uint64_t& n, double c, double W, double H, double r) {
  const Unit u = p.canvas_unit;
  const double top = largest(u, W, H, r);
  // With relative entry the field shows the difference from the current side `c`. For a side of
  // 1000 px, a new size of 1200 shows 200, and typing -100 gives 900. The State holds the full
  // size either way, so switching the checkbox changes only what is shown.
  const double base = p.relative ? c : 0.0;
  double v = shown(u, static_cast<double>(n) - base, c, r);
  // Relative entry needs a negative lower limit, the one at which a single pixel remains.
  const double lo = p.relative ? relative_lowest(u, c, r) : 0.0;
  if (size_field(s, id, lang, v, decimals(u), drag_speed(u), lo, top))
    n = whole_pixels(pixels_of(u, v, c, r) + base);
}

// Draws an arrow 13 points long centred on `c`. The direction is scaled to length 1 by dividing by
// `len`, so dx and dy must not both be zero; `anchor_grid` keeps to this by drawing a dot in that
// case.
void arrow(ImDrawList* dl, ImVec2 c, float dx, float dy) {
  const float len = std::hypot(dx, dy);
  const ImVec2 d{dx / len, dy / len};
  const ImVec2 tipp{c.x + d.x * 6.5f, c.y + d.y * 6.5f}, tail{c.x - d.x * 6.5f, c.y - d.y * 6.5f};
  dl->AddLine(tail, tipp, LIGHT, 1.5f);
  const ImVec2 n{-d.y, d.x};
  dl->AddTriangleFilled(tipp, {tipp.x - d.x * 5.0f + n.x * 3.5f, tipp.y - d.y * 5.0f + n.y * 3.5f},
                        {tipp.x - d.x * 5.0f - n.x * 3.5f, tipp.y - d.y * 5.0f - n.y * 3.5f},
                        LIGHT);
}

// Nine buttons that choose which part of the old picture stays in place. Only the direct
// neighbours of the anchor get an arrow; buttons two steps away stay empty. With the anchor at the
// left, the middle button has dx = 1: its arrow points right when the width grows and left when it
// is cut.
void anchor_grid(State& s, bool grow_x, bool grow_y) {
  constexpr float SIDE = 28.0f, GAP = 3.0f;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {GAP, GAP});
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      if (i > 0) ImGui::SameLine();
      const int dx = i - s.anchor_x, dy = j - s.anchor_y;
      // Fixed before the button is drawn, because a click changes the anchor at once; the colours
      // pushed and popped around the button have to follow the same answer.
      const bool own = dx == 0 && dy == 0;
      ImGui::PushID(j * 3 + i);
      // The anchor keeps its accent under the pointer and while pressed, so the choice stays
      // plain to see at the moment it is made.
      if (own)
        for (const ImGuiCol col : {ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive})
          ImGui::PushStyleColor(col, ImGui::ColorConvertU32ToFloat4(ACCENT));
      if (ImGui::Button("##anchor", {SIDE, SIDE})) {
        s.anchor_x = static_cast<std::uint8_t>(i);
        s.anchor_y = static_cast<std::uint8_t>(j);
      }
      if (own) ImGui::PopStyleColor(3);
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      const ImVec2 c{(a.x + b.x) / 2, (a.y + b.y) / 2};
      if (own) {
        dl->AddCircleFilled(c, 5.0f, DARK);
      } else if (std::abs(dx) <= 1 && std::abs(dy) <= 1) {
        // Away from the anchor while the canvas grows, toward it while it is cut.
        arrow(dl, c, static_cast<float>(grow_x ? dx : -dx), static_cast<float>(grow_y ? dy : -dy));
      }
      ImGui::PopID();
    }
  }
  ImGui::PopStyleVar();
}

// Draws the canvas size form. Here the resolution `r` is only used to convert cm and inches, and
// the two sides are independent, with no lock between them.
Outcome canvas_body(App& app, State& s, std::uint64_t W, std::uint64_t H, double r,
                    bool field_focused) {
  const text::Lang lang = app.lang();
  settings::imagesize::Prefs& p = app.settings.size;
  const double fw = static_cast<double>(W), fh = static_cast<double>(H);
  heading(app, "size.canvas.title", W, H);
  if (begin_grid("##canvas-size-grid")) {
    label_cell(app.tr("export.width"));
    canvas_field(s, "##canvas-width", lang, p, s.width, fw, fw, fh, r);
    ImGui::TableNextColumn();
    unit_combo(app, "##canvas-size-unit", p.canvas_unit);
    label_cell(app.tr("export.height"));
    canvas_field(s, "##canvas-height", lang, p, s.height, fh, fw, fh, r);
    ImGui::TableNextColumn();
    ImGui::Checkbox(app.tr("canvas.relative").c_str(), &p.relative);
    tip(app.tr("canvas.relative.tip"));
    end_grid();
  }
  ImGui::Dummy({0.0f, 8.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {5.0f, 4.0f});
  if (ImGui::BeginTable("##canvas-anchor-grid", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    grey_label(app.tr("canvas.anchor"));
    tip(app.tr("canvas.anchor.tip"));
    ImGui::TableNextColumn();
    // An unchanged side counts as growing, so its arrows point outward when the dialog opens.
    anchor_grid(s, s.width >= W, s.height >= H);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    grey_label(app.tr("canvas.fill"));
    tip(app.tr("canvas.fill.tip"));
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(160.0f);
    // A stored fill outside the list is treated as the last entry.
    const auto fi = std::min<std::size_t>(static_cast<std::size_t>(p.fill), 4);
    if (ImGui::BeginCombo("##canvas-fill", app.tr(FILL_KEYS[fi]).c_str())) {
      for (std::size_t i = 0; i < 5; ++i)
        if (ImGui::Selectable(app.tr(FILL_KEYS[i]).c_str(), i == fi)) p.fill = static_cast<Fill>(i);
      ImGui::EndCombo();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  change_line(app, W, H, s.width, s.height);
  if (s.width < W || s.height < H) ui::hint_label(app.tr("canvas.cuts"));
  return ok_cancel(app, field_focused);
}

}  // namespace

State& state(App& app) {
  return app.parts.get<State>();
}

// Does nothing without an active document. The State is replaced whole, which also drops a
// half-typed field from an earlier dialog, and the new sizes start out equal to the document's.
void open(App& app, Kind kind) {
  if (!app.active) return;
  const document::DocumentContent& c = app.active->doc.content;
  State& s = state(app);
  s = State{};
  s.kind = kind;
  s.width = c.width;
  s.height = c.height;
  s.resolution = app::document_ppi(c);
  app.dialogs.size = true;
}

std::uint8_t decimals(Unit u) {
  switch (u) {
    case Unit::Px:
      return 0;
    case Unit::Percent:
      return 1;
    default:
      return 2;
  }
}

float drag_speed(Unit u) {
  switch (u) {
    case Unit::Px:
      return 1.0f;
    case Unit::Percent:
      return 0.5f;
    default:
      return 0.05f;
  }
}

// Converts pixels to the unit, where `c` is the document's side that counts as 100 percent and `r`
// is in pixels per inch. With c = 1200 and r = 300, 600 px is 50 percent, 5.08 cm or 2 in. `r`
// must not be zero.
double shown(Unit u, double px, double c, double r) {
  switch (u) {
    case Unit::Px:
      return px;
    case Unit::Percent:
      return px / std::max(c, 1.0) * 100.0;
    case Unit::Cm:
      return px / r * 2.54;
    case Unit::In:
      return px / r;
  }
  return px;
}

// The inverse of `shown` for the same `c` and `r`. The result isn't rounded; callers pass it
// through `whole_pixels`.
double pixels_of(Unit u, double v, double c, double r) {
  switch (u) {
    case Unit::Px:
      return v;
    case Unit::Percent:
      return v * c / 100.0;
    case Unit::Cm:
      return v / 2.54 * r;
    case Unit::In:
      return v * r;
  }
  return v;
}

// The field limit that matches MAX_PIXELS in the given unit. Percent is measured against the
// longer side, so for 4000 × 2000 both fields stop where the 4000 side would reach the limit.
double largest(Unit u, double W, double H, double r) {
  switch (u) {
    case Unit::Px:
      return MAX_PIXELS;
    case Unit::Percent:
      return MAX_PIXELS / std::max({W, H, 1.0}) * 100.0;
    case Unit::Cm:
      return MAX_PIXELS / r * 2.54;
    case Unit::In:
      return MAX_PIXELS / r;
  }
  return MAX_PIXELS;
}

std::uint64_t whole_pixels(double v) {
  // Written as a negation so that NaN, which fails every comparison, also gives 1 and never
  // reaches the cast to an integer.
  if (!(v >= 1.0)) return 1;
  // Halves round up here, so 2.5 gives 3. The cap is applied before the cast, which keeps a huge
  // value within the integer's range.
  return static_cast<std::uint64_t>(std::min(num::round_half_away(v), MAX_PIXELS));
}

// Fixed decimals, with a comma for Spanish: 2.54 with two places becomes "2,54". Negative places
// count as 0.
std::string format_number(double v, int places, text::Lang lang) {
  std::string s = fmt::format("{:.{}f}", v, std::max(places, 0));
  if (lang == text::Lang::Es) std::ranges::replace(s, '.', ',');
  return s;
}

std::string format_size(double v, Unit u, text::Lang lang) {
  return format_number(v, decimals(u), lang);
}

std::string format_resolution(double r, text::Lang lang) {
  return format_number(r, std::fabs(r - std::trunc(r)) < 1e-6 ? 0 : 2, lang);
}

// The value passes through a float, so about seven significant digits survive. An empty result
// tells `size_field` to keep the old value.
std::optional<double> parse_number(std::string_view text) {
  const std::optional<float> v = ui::parse_typed_number(text);
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// Builds the printed size line, in centimetres for Spanish and inches otherwise. 3000 px at 300
// ppi gives 10.0 in, or 25,4 cm. A resolution below 1 is counted as 1, which also avoids dividing
// by zero.
std::string print_size(text::Lang lang, std::uint64_t w, std::uint64_t h, double ppi) {
  const bool cm = lang == text::Lang::Es;
  const double k = (cm ? 2.54 : 1.0) / std::max(ppi, 1.0);
  return text::tr_fmt(lang, "size.print", format_number(static_cast<double>(w) * k, 1, lang),
                      format_number(static_cast<double>(h) * k, 1, lang), cm ? "cm" : "in",
                      format_number(ppi, 0, lang));
}

// `aspect` is width divided by height. With the lock on and an aspect of 1.5, a width of 300 sets
// the height to 200; without it the height stays as it is.
void set_width(State& s, std::uint64_t px, double aspect) {
  s.width = px;
  if (s.lock) s.height = whole_pixels(static_cast<double>(px) / aspect);
}

// The mirror of `set_width`: a locked height of 200 at an aspect of 1.5 sets the width to 300.
void set_height(State& s, std::uint64_t px, double aspect) {
  s.height = px;
  if (s.lock) s.width = whole_pixels(static_cast<double>(px) * aspect);
}

// In cm or inches the printed size is kept and the pixels follow: 3000 px at 300 ppi becomes 1500
// px at 150, still 10 in. In pixels or percent only the resolution changes.
void set_resolution(State& s, double ppi, Unit u) {
  const double r = std::clamp(ppi, MIN_PPI, MAX_PPI);
  if (ppi > 0.0 && (u == Unit::Cm || u == Unit::In)) {
    // Both sides are scaled by the new resolution over the old one, so `s.resolution` may only be
    // overwritten afterwards.
    s.width = whole_pixels(r * static_cast<double>(s.width) / s.resolution);
    s.height = whole_pixels(r * static_cast<double>(s.height) / s.resolution);
  }
  // Held at float precision, the same as the value `apply_image_size` later writes to the
  // document.
  s.resolution = static_cast<double>(static_cast<float>(r));
}

// The growth that leaves one pixel: for a side of 1000 px it is -999 in pixels, or -99.9 percent.
double relative_lowest(Unit u, double c, double r) {
  return shown(u, 1.0 - c, c, r);
}

// Runs one frame of the dialog. If the document has gone meanwhile, the dialog closes without
// applying anything.
void dialog(App& app, Ui& ui) {
  State& s = state(app);
  if (s.kind == Kind::None) {
    app.dialogs.size = false;
    return;
  }
  if (!app.active) {
    s.kind = Kind::None;
    app.dialogs.size = false;
    return;
  }
  const document::DocumentContent& c = app.active->doc.content;
  const std::uint64_t W = c.width, H = c.height;
  const double r0 = app::document_ppi(c);
  // Taken before the body is drawn, because `size_field` clears `typing` on the Enter that ends an
  // entry. Read afterwards, that same key press would also count as OK for the dialog.
  const bool field_focused = s.typing != 0;
  Outcome o = OPEN;
  const char* id = "##size-dialog";
  // Opened once: opening it again on a frame after a skipped one would close its combo lists.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
  // 400 for the body plus the padding of 20 on both sides; a height of 0 lets the window fit its
  // content.
  ImGui::SetNextWindowSize({BODY_W + 40.0f, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {20.0f, 20.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 12.0f);
  if (ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings)) {
    o = s.kind == Kind::Image ? image_body(app, s, W, H, field_focused)
                              : canvas_body(app, s, W, H, r0, field_focused);
    // Escape or a click over an open unit or area list closes the list, not the dialog; Escape
    // in a field being typed into ends the typing (the field has already let go of it this
    // frame, so it is asked whether it was typing when the frame began).
    if (o == OPEN && !field_focused && modal::dismissed()) o = CANCEL;
    if (o != OPEN) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopStyleVar(2);
  if (o == OPEN) return;
  // The answer is copied and the dialog marked closed before anything is applied, so the apply
  // functions run with the dialog's state already cleared.
  const State done = s;
  s.kind = Kind::None;
  s.typing = 0;
  app.dialogs.size = false;
  if (o == CANCEL) return;
  if (done.kind == Kind::Image)
    apply_image_size(app, ui, done.width, done.height, done.resolution);
  else
    apply_canvas_size(app, ui, done.width, done.height, done.anchor_x, done.anchor_y);
}

// Records one step, or none when neither the size nor the resolution differs. A new resolution
// alone leaves the pixels untouched and skips the geometric step.
void apply_image_size(App& app, Ui& ui, std::uint64_t width, std::uint64_t height, double ppi) {
  if (!app.active) return;
  const document::DocumentContent& c = app.active->doc.content;
  const std::uint64_t w0 = c.width, h0 = c.height;
  // Differences below 0.001 ppi count as no change, which absorbs the rounding between float and
  // double.
  const bool new_ppi = std::fabs(ppi - app::document_ppi(c)) >= 0.001;
  const bool same_size = width == w0 && height == h0;
  if (same_size && !new_ppi) return;
  app.commit_pending_edits();
  // Checked again, since committing pending edits may have changed which document is active. From
  // here on only the copied numbers are used, not the reference `c`.
  if (!app.active) return;
  const float r1 = static_cast<float>(ppi);
  if (same_size) {
    app.push_history("h.image.size");
    document::Document& d = app.active->doc;
    document::set_resolution(d.content, r1);
    document::refresh_reduced(d);
    d.view_dirty = true;
    d.changed = true;
    return;
  }
  // Scale factors from the old size to the new one. Going from 1000 to 500 px wide gives 0.5, so
  // the point function below moves x = 200 to 100.
  const float sx = static_cast<float>(width) / static_cast<float>(std::max<std::uint64_t>(w0, 1));
  const float sy = static_cast<float>(height) / static_cast<float>(std::max<std::uint64_t>(h0, 1));
  app.geometric_step(
      ui, "h.image.size",
      [width, height, new_ppi, r1](document::DocumentContent& cn) {
        document::resize_image(cn, width, height);
        if (new_ppi) document::set_resolution(cn, r1);
        return true;
      },
      [sx, sy](std::array<float, 2> p) {
        return std::array<float, 2>{p[0] * sx, p[1] * sy};
      });
}

// Resizes the canvas without scaling its content, which moves by whole pixels. Without a document
// it only requests a fit of the view, and an unchanged size records no step.
void apply_canvas_size(App& app, Ui& ui, std::uint64_t width, std::uint64_t height,
                       std::uint8_t anchor_x, std::uint8_t anchor_y) {
  if (!app.active) {
    app.fit_requested = true;
    return;
  }
  const document::DocumentContent& c = app.active->doc.content;
  if (width == c.width && height == c.height) return;
  // Fill, layer name and offsets are worked out before the pending edits are committed, while `c`
  // is still known to refer to the active document.
  const std::optional<document::CanvasColour> fill =
      app::canvas_fill(app.settings.size.fill, app.foreground, app.background, c.mode, c.space);
  std::string name = app.tr("canvas.layer");
  const std::int64_t dx = app::canvas_offset(c.width, width, anchor_x);
  const std::int64_t dy = app::canvas_offset(c.height, height, anchor_y);
  app.commit_pending_edits();
  if (!app.active) return;
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  // The first function copies all it needs, so it doesn't depend on locals here. The second shifts
  // a point by the same offset as the content: with dx = 100, x = 20 becomes 120.
  app.geometric_step(
      ui, "h.canvas.size",
      [=](document::DocumentContent& cn) {
        document::resize_canvas(cn, width, height, dx, dy, fill, name);
        return true;
      },
      [fx, fy](std::array<float, 2> p) {
        return std::array<float, 2>{p[0] + fx, p[1] + fy};
      });
}

// False means the command belongs to someone else. For its own two commands it returns true even
// when no document is active and `open` did nothing.
bool run_command(App& app, Ui&, command::Command c) {
  if (c != command::Command::ImageSize && c != command::Command::CanvasSize) return false;
  open(app, c == command::Command::ImageSize ? Kind::Image : Kind::Canvas);
  return true;
}

}  // namespace imagesize
