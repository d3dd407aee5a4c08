// [SECTION] index: names, rules, rows, panel.
#include "panels/bwui/mod.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/state.hpp"
#include "panels/bwui/types.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace bwui {

// The panel keeps its switches, drags and hover reports in this one State, held in the app's
// parts, so the header toggles, the canvas reports and the drawing read and write the same object.
State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

// [SECTION] names

namespace {

// Indexed by the value of BwKind, so the order must follow the enum. The words are also parts of
// the text keys: "hard" is looked up as "raw.bw.kind.hard" and "raw.bw.kind.hard.tip", so changing
// one here means changing those keys too.
constexpr std::array<std::string_view, bw::KIND_COUNT> KIND_NAMES = {
    "classic", "rich",     "hard",     "sky",     "landscape", "portrait",
    "ortho",   "infrared", "high_key", "low_key", "sensor"};
// The first four entries are responses with translated names and tips, and the films start at
// index 4. emulsion_name and emulsion_row both rely on that boundary, so a new entry that is not a
// film must not simply be appended.
constexpr std::array<std::string_view, bw::EMULSION_COUNT> EMULSION_SHORT = {
    "pan",       "ortho",   "eye",      "sensor", "tmax100", "trix400",   "tmax400",
    "tmaxp3200", "doublex", "acros100", "hp5",    "fp4",     "delta3200", "xp2"};
// The films keep their plain names in every language.
constexpr std::array<std::string_view, bw::EMULSION_COUNT> FILM_NAMES = {"",
                                                                         "",
                                                                         "",
                                                                         "",
                                                                         "Kodak T-MAX 100",
                                                                         "Kodak Tri-X 400",
                                                                         "Kodak T-MAX 400",
                                                                         "Kodak T-MAX P3200",
                                                                         "Eastman Double-X 5222",
                                                                         "Fujifilm Acros 100 II",
                                                                         "Ilford HP5 Plus",
                                                                         "Ilford FP4 Plus",
                                                                         "Ilford Delta 3200",
                                                                         "Ilford XP2 Super"};
constexpr std::array<std::string_view, bw::FILTER_COUNT> FILTER_NAMES = {"none", "yellow", "orange",
                                                                         "red",  "green",  "blue"};
// One entry longer than the toner list, because slot 0 stands for untoned. A toner with enum value
// 2 is therefore found at slot 3, "gold".
constexpr std::array<std::string_view, bw::TONER_COUNT + 1> TONER_NAMES = {
    "none",   "sepia",    "selenium",  "gold",     "sepia_selenium",
    "copper", "platinum", "palladium", "cyanotype"};

}  // namespace

// The modulo keeps an out-of-range value inside the table: it wraps round to some valid name
// instead of reading past the end.
std::string_view kind_name(bw::BwKind k) {
  return KIND_NAMES[static_cast<std::size_t>(k) % bw::KIND_COUNT];
}
std::string_view emulsion_short(bw::Emulsion e) {
  return EMULSION_SHORT[static_cast<std::size_t>(e) % bw::EMULSION_COUNT];
}
std::string_view filter_name(bw::BwFilter f) {
  return FILTER_NAMES[static_cast<std::size_t>(f) % bw::FILTER_COUNT];
}
// Clamps where the other lookups wrap, so a value past the end gives the last toner's name.
// Wrapping could turn it into "none".
std::string_view toner_name(std::uint8_t value) {
  return TONER_NAMES[std::min<std::size_t>(value, bw::TONER_COUNT)];
}

std::string emulsion_name(text::Lang lang, bw::Emulsion e) {
  const auto i = static_cast<std::size_t>(e) % bw::EMULSION_COUNT;
  // The film test has to come first: the first four FILM_NAMES are empty, and the films have no
  // translation key used here.
  if (i >= 4) return std::string(FILM_NAMES[i]);
  return std::string(text::tr(lang, fmt::format("raw.bw.emulsion.{}", EMULSION_SHORT[i])));
}

std::string fmt_paper_grade(float v) {
  // From about here on, one decimal would round to -1.0, the bottom of the grade slider, which is
  // shown as "00" instead. -0.94 still prints as −0.9.
  if (v <= -0.95f) return "00";
  return ui::true_minus(fmt::format("{:.1f}", v));
}

// [SECTION] rules

void choose_kind(develop::Develop& d, bw::BwKind kind) {
  // The assignment covers the whole record, so edits to the mixer, the points, the zones and the
  // toner are lost, even when the type picked is the one already in use.
  d.bw = bw::kind_settings(kind);
  if (d.look == develop::Look::Monochrome) d.look = develop::Look::Standard;
}

// Changes the filter only and leaves filter_strength alone. The panel calls it between the
// emulsion row and the filter row, so a switch to ortho is settled before the filter is drawn.
void drop_ortho_red(bw::Bw& b) {
  if (b.emulsion == bw::Emulsion::Ortho && b.filter == bw::BwFilter::Red)
    b.filter = bw::BwFilter::None;
}

// An empty grade means "follow the type", so the value is looked up on each call and is not
// written back into the record.
float shown_grade(const bw::Bw& b) {
  return b.grade ? *b.grade : bw::kind_grade(b.kind);
}

void store_grade(bw::Bw& b, float grade) {
  // The slider's float may not land exactly on the type's grade, hence the tolerance. With a type
  // grade of 2, a result of 2.00005 clears the stored grade, while 2.1 is stored.
  if (std::fabs(grade - bw::kind_grade(b.kind)) >= 0.0001f)
    b.grade = grade;
  else
    b.grade.reset();
}

// If the type comes with a yellow filter at 60, the reset value is 60 while yellow is set and 100
// as soon as another filter is chosen.
float density_reset(const bw::Bw& b) {
  const bw::Bw type = bw::kind_settings(b.kind);
  return b.filter == type.filter ? type.filter_strength : 100.0f;
}

// Takes the shifted toner value, not the enum: 1 is sepia because 0 means untoned. The combined
// sepia and selenium toner has value 4 and so gets 50.
float progress_for(std::uint8_t toner_value) {
  return toner_value == 1 ? 100.0f : 50.0f;
}

// Shifts the enum up by one to make room for 0 as untoned; choose_toner undoes it with value - 1.
// The two must change together, along with TONER_NAMES.
std::uint8_t toner_value(const bw::Bw& b) {
  return b.toner ? static_cast<std::uint8_t>(static_cast<std::uint8_t>(*b.toner) + 1) : 0;
}

void choose_toner(bw::Bw& b, std::uint8_t value) {
  // Leaving early for the current toner keeps a toning_reach the user has already adjusted, which
  // the last line would otherwise overwrite. Values beyond the last toner are ignored before they
  // can be cast to the enum.
  if (value > bw::TONER_COUNT || value == toner_value(b)) return;
  if (value == 0)
    b.toner.reset();
  else
    b.toner = static_cast<bw::Toner>(value - 1);
  b.toning_reach = progress_for(value);
}

// Switching on overwrites both exposures with 0, even if a split is already there, so call it only
// when the setting has really changed.
void set_split(bw::Bw& b, bool on) {
  if (on)
    b.split = std::pair{0.0f, 0.0f};
  else
    b.split.reset();
}

// [SECTION] rows

void toggle_pick_mix(app::App& app) {
  // Turning this mode on turns the zone mode off, but turning it off does not bring the other
  // back, so both can be off while never being left on together here.
  auto& st = state(app);
  st.pick_mix = !st.pick_mix;
  if (st.pick_mix) st.pick_zones = false;
  // A drag begun in the other mode must not go on in this one.
  st.photo_drag = {};
  st.photo_press = {};
  st.hue.reset();
}

void toggle_pick_zones(app::App& app) {
  auto& st = state(app);
  st.pick_zones = !st.pick_zones;
  if (st.pick_zones) st.pick_mix = false;
  // The drag, the press and the hue frame are cleared whichever way the switch went, as in
  // toggle_pick_mix, so neither mode inherits a half-finished gesture.
  st.photo_drag = {};
  st.photo_press = {};
  st.hue.reset();
}

void toggle_families(app::App& app) {
  auto& st = state(app);
  // The other overlay is cleared only when this one comes on. Switching this one off leaves both
  // hidden.
  st.show_families = !st.show_families;
  if (st.show_families) st.show_zones = false;
}

void toggle_zone_map(app::App& app) {
  auto& st = state(app);
  st.show_zones = !st.show_zones;
  if (st.show_zones) st.show_families = false;
}

namespace {

ImFont* font_at(float size) {
  ImFont* f = theme::font(theme::Family::Proportional, size);
  // The fallback to the current font means PushFont gets a usable font even when the theme has
  // none of this size, and the matching PopFont stays balanced.
  return f ? f : ImGui::GetFont();
}

using ui::tip;

using ui::space;

std::string tr(const app::App& app, std::string_view key) {
  return app.tr(key);
}

void heading(const app::App& app, std::string_view key) {
  ImGui::PushFont(font_at(11.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(132, 132, 132, 255));
  ImGui::TextUnformatted(tr(app, key).c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Leaves the cursor on the same line, so the caller must draw the row's control or its
// right-aligned toggles next. Each label key also needs a text under the same key with ".tip"
// added.
void row_label(const app::App& app, std::string_view key) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
  ImGui::TextUnformatted(tr(app, key).c_str());
  ImGui::PopStyleColor();
  tip(tr(app, fmt::format("{}.tip", key)));
  ImGui::SameLine();
}

// A combo box filling the rest of the row less `less` px.
bool begin_combo(const char* id, const std::string& shown, float less) {
  // ImGui reads a negative item width as a distance from the right edge, so the width is held at
  // 40 px or more when the panel is very narrow.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - less, 40.0f));
  return ImGui::BeginCombo(id, shown.c_str());
}

// The part after "##" gives the item its identity without being shown, which lets two toggles use
// the same glyph. The width, font size plus 4, is repeated in kind_row and toggles_width and must
// be kept equal there.
bool icon_toggle(const char* id, char32_t glyph, bool on, const std::string& hover) {
  const std::string label = fmt::format("{}##{}", ui::utf8(glyph), id);
  const bool clicked = ImGui::Selectable(label.c_str(), on, 0, ImVec2(ImGui::GetFontSize() + 4, 0));
  tip(hover);
  return clicked;
}

bool slider(const app::App& app, std::string_view key, float& v, std::uint8_t dec, float lo,
            float hi, float reset, const ui::SliderFormat& f, std::string_view hover_key,
            bool* hovered = nullptr) {
  // An empty key means no tooltip; the mixer's band sliders use this, and it avoids looking up an
  // empty text key.
  const std::string hover = hover_key.empty() ? std::string() : tr(app, hover_key);
  const auto r = ui::typed_slider(
      tr(app, key), v, dec, lo, hi, reset, 0.0f, f, hover,
      [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
  // A drag counts as hovering, so a band stays marked when the pointer slides off its slider with
  // the button still held.
  if (hovered) *hovered = r.hovered || r.dragged;
  return r.changed;
}

// Returns the type picked in this frame, or NO_KIND, and leaves the record alone; panel applies
// the choice. The button at the row's end only opens or closes the grid.
std::uint8_t kind_row(app::App& app, const std::string& shown, std::uint8_t current) {
  auto& st = state(app);
  std::uint8_t chosen = NO_KIND;
  row_label(app, "raw.bw.kind");
  const float toggle_w = ImGui::GetFontSize() + 4 + ImGui::GetStyle().ItemSpacing.x;
  if (begin_combo("##bw-kind", shown, toggle_w + 4)) {
    for (std::size_t i = 0; i < bw::KIND_COUNT; ++i) {
      const std::string key = fmt::format("raw.bw.kind.{}", KIND_NAMES[i]);
      // For a legacy monochrome develop `current` is NO_KIND, 255, which equals no index, so no
      // entry is highlighted.
      if (ImGui::Selectable(tr(app, key).c_str(), current == i))
        chosen = static_cast<std::uint8_t>(i);
      tip(tr(app, key + ".tip"));
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (icon_toggle("bw-types", U'\uE464', st.show_types, tr(app, "raw.bw.kinds.tip")))
    st.show_types = !st.show_types;
  return chosen;
}

// The grid of types: each cell a preview of the photo in that type once the preview job has
// made them, else the placeholder with its spinner. Returns the type clicked, or NO_KIND.
std::uint8_t kind_grid(const app::App& app, const TypesView& view, std::uint8_t current,
                       int columns) {
  std::uint8_t chosen = NO_KIND;
  const ImVec2 pic(view.picture_width, view.picture_height);
  for (int i = 0; i < static_cast<int>(bw::KIND_COUNT); ++i) {
    ImGui::PushID(i);
    // The group makes picture and caption one item, so SameLine puts the next cell beside the pair
    // and not beside the caption alone.
    ImGui::BeginGroup();
    // The corner must be read before the invisible button moves the cursor, since the image, the
    // placeholder and the frame are all placed from it.
    const ImVec2 p0 = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##cell", pic);
    const bool over = ImGui::IsItemHovered();
    const std::string key = fmt::format("raw.bw.kind.{}", KIND_NAMES[static_cast<std::size_t>(i)]);
    tip(tr(app, key + ".tip"));
    if (clicked) chosen = static_cast<std::uint8_t>(i);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p1(p0.x + pic.x, p0.y + pic.y);
    // The texture list may be shorter than the list of types or hold empty slots while previews
    // are being made, so both are tested before drawing.
    if (static_cast<std::size_t>(i) < view.textures.size() && view.textures[i]) {
      dl->AddImage(view.textures[static_cast<std::size_t>(i)], p0, p1);
    } else {
      dl->AddRectFilled(p0, p1, IM_COL32(30, 30, 30, 255), 2.0f);
      const ImVec2 c((p0.x + p1.x) / 2, (p0.y + p1.y) / 2);
      // The angle grows by 6 radians a second, about one turn a second. The arc spans 4.5 of the
      // circle's 6.28 radians, and the gap makes the rotation visible.
      const float a0 = static_cast<float>(ImGui::GetTime()) * 6.0f;
      dl->PathArcTo(c, 6.0f, a0, a0 + 4.5f, 12);
      dl->PathStroke(theme::TEXT_SECONDARY_COL, 0, 1.5f);
    }
    const ImVec2 g0(p0.x - 1, p0.y - 1), g1(p1.x + 1, p1.y + 1);
    const bool is_current = current == i;
    if (is_current)
      dl->AddRect(g0, g1, IM_COL32(240, 166, 58, 255), 2.0f, 0, 2.0f);
    else if (over)
      dl->AddRect(g0, g1, theme::TEXT_SECONDARY_COL, 2.0f, 0, 1.0f);
    ImGui::PushFont(font_at(10.5f));
    ImGui::PushStyleColor(ImGuiCol_Text,
                          is_current ? theme::TEXT_PRIMARY_COL : theme::TEXT_SECONDARY_COL);
    // The wrap position is measured from the window's left edge, not from the cell, so the
    // cursor's x is added to make long names break within their own cell.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + view.cell_width);
    ImGui::TextUnformatted(tr(app, key).c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::EndGroup();
    ImGui::PopID();
    // With 3 columns and 11 types, cells 2, 5 and 8 end their rows and get a 6 px gap in place of
    // the normal item spacing. The last cell, 10, ends no full row, so it gets neither SameLine
    // nor the gap.
    const bool row_end = (i + 1) % columns == 0;
    if (!row_end && i + 1 < static_cast<int>(bw::KIND_COUNT))
      ImGui::SameLine();
    else if (row_end)
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 6.0f - ImGui::GetStyle().ItemSpacing.y);
  }
  return chosen;
}

void emulsion_row(app::App& app, bw::Bw& b) {
  row_label(app, "raw.bw.emulsion");
  if (begin_combo("##bw-emulsion", emulsion_name(app.lang(), b.emulsion), 8)) {
    for (std::size_t i = 0; i < bw::EMULSION_COUNT; ++i) {
      // Index 4 is the first film, so the separator and the films heading go in just before it.
      // The entries above it are also the only ones given a tooltip.
      if (i == 4) {
        ImGui::Separator();
        heading(app, "raw.bw.films");
      }
      const auto e = static_cast<bw::Emulsion>(i);
      if (ImGui::Selectable(emulsion_name(app.lang(), e).c_str(), b.emulsion == e)) b.emulsion = e;
      if (i < 4) tip(tr(app, fmt::format("raw.bw.emulsion.{}.tip", EMULSION_SHORT[i])));
    }
    ImGui::EndCombo();
  }
}

void filter_row(app::App& app, bw::Bw& b) {
  row_label(app, "raw.bw.filter");
  const std::string shown = tr(app, fmt::format("raw.bw.filter.{}", filter_name(b.filter)));
  if (begin_combo("##bw-filter", shown, 8)) {
    for (std::size_t i = 0; i < bw::FILTER_COUNT; ++i) {
      const auto f = static_cast<bw::BwFilter>(i);
      // Red is greyed out under ortho for the same reason drop_ortho_red removes it. Without this
      // the user could pick it and see it vanish on the next frame.
      const bool blind = f == bw::BwFilter::Red && b.emulsion == bw::Emulsion::Ortho;
      if (blind) ImGui::BeginDisabled();
      if (ImGui::Selectable(tr(app, fmt::format("raw.bw.filter.{}", FILTER_NAMES[i])).c_str(),
                            b.filter == f))
        b.filter = f;
      if (blind) ImGui::EndDisabled();
      if (blind) {
        // ImGui reports no hover for a disabled item unless this flag is given, so the explanation
        // of why red cannot be chosen needs its own test instead of tip.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
          ImGui::SetTooltip("%s", tr(app, "raw.bw.filter.ortho").c_str());
      } else {
        tip(tr(app, fmt::format("raw.bw.filter.{}.tip", FILTER_NAMES[i])));
      }
    }
    ImGui::EndCombo();
  }
}

// The width of `toggles` icon toggles and, when given, a small button of `button`'s text, side by
// side.
float toggles_width(int toggles, const std::string* button) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // With a 13 px font and 8 px spacing, two toggles take 2 * 17 + 8 = 42 px. A button with 30 px
  // of text and 4 px padding adds 30 + 8 + 8, giving 88.
  float w = toggles * (ImGui::GetFontSize() + 4) + (toggles - 1) * style.ItemSpacing.x;
  if (button)
    w += ImGui::CalcTextSize(button->c_str()).x + 2 * style.FramePadding.x + style.ItemSpacing.x;
  return w;
}

void mixer_header(app::App& app) {
  auto& st = state(app);
  row_label(app, "raw.bw.mixer");
  // Right to left: the families map at the row's end, the adjust-on-photo toggle before it.
  ui::same_line_right(toggles_width(2, nullptr));
  if (icon_toggle("bw-pick-mix", U'\uE47C', st.pick_mix, tr(app, "raw.bw.photo.tip")))
    toggle_pick_mix(app);
  ImGui::SameLine();
  if (icon_toggle("bw-families", U'\uE220', st.show_families, tr(app, "raw.bw.families.tip")))
    toggle_families(app);
}

void zones_header(app::App& app, bw::Bw& b) {
  auto& st = state(app);
  row_label(app, "raw.bw.zones");
  // Right to left: the zone map at the row's end, the adjust-on-photo toggle, then Reset while
  // some zone is moved.
  const bool moved = std::any_of(b.zones.begin(), b.zones.end(), [](float z) { return z != 0.0f; });
  const std::string reset = tr(app, "raw.bw.zones.reset");
  // `moved` is worked out once, before the click is handled, so the width reserved here and the
  // button drawn below agree even in the frame that resets the zones.
  ui::same_line_right(toggles_width(2, moved ? &reset : nullptr));
  if (moved) {
    // An id of its own: the develop header's Reset shares the label and the scope, and took
    // the click.
    if (ImGui::SmallButton((reset + "##bw-zones-reset").c_str())) b.zones.fill(0.0f);
    ImGui::SameLine();
  }
  if (icon_toggle("bw-pick-zones", U'\uE47C', st.pick_zones, tr(app, "raw.bw.zones.photo.tip")))
    toggle_pick_zones(app);
  ImGui::SameLine();
  if (icon_toggle("bw-zone-map", U'\uE220', st.show_zones, tr(app, "raw.bw.zones.map.tip")))
    toggle_zone_map(app);
}

void toner_row(app::App& app, bw::Bw& b) {
  row_label(app, "raw.bw.toner");
  const std::uint8_t cur = toner_value(b);
  if (begin_combo("##bw-toner", tr(app, fmt::format("raw.bw.toner.{}", toner_name(cur))), 8)) {
    // The loop includes TONER_COUNT itself, because value 0 is the untoned entry and the toners
    // run from 1 to TONER_COUNT.
    for (std::uint8_t v = 0; v <= bw::TONER_COUNT; ++v) {
      const std::string key = fmt::format("raw.bw.toner.{}", toner_name(v));
      if (ImGui::Selectable(tr(app, key).c_str(), cur == v)) choose_toner(b, v);
      tip(tr(app, key + ".tip"));
    }
    ImGui::EndCombo();
  }
}

}  // namespace

std::optional<float> canvas_hue(const app::App& app, std::uint64_t frame) {
  const BwCanvasHue& h = state(app).canvas_hue;
  // A report written in frame 100 is still used in frame 102 and dropped in 103, so the marker
  // goes away soon after the canvas stops reporting, with nobody having to clear it.
  if (!h.valid || frame > h.frame + 2) return std::nullopt;
  return h.hue;
}

std::optional<std::size_t> canvas_zone(const app::App& app, std::uint64_t frame) {
  const BwCanvasZone& z = state(app).canvas_zone;
  // The zones run from 0 to 10, so a larger number is refused here, before it can be used as an
  // index.
  if (!z.valid || frame > z.frame + 2 || z.zone > 10) return std::nullopt;
  return static_cast<std::size_t>(z.zone);
}

// [SECTION] panel

void panel(app::App& app, develop::Develop& edited, bool mono_sensor, const TypesInput* types) {
  // The type is settled first, because choosing one replaces the record. The rows below then edit
  // that record in place, each seeing what the rows above changed in the same frame, and the hover
  // reports are stamped with the frame number.
  auto& st = state(app);
  heading(app, "raw.bw");
  const std::uint8_t current = edited.bw ? static_cast<std::uint8_t>(edited.bw->kind) : NO_KIND;
  const std::string shown = edited.bw
                                ? tr(app, fmt::format("raw.bw.kind.{}", kind_name(edited.bw->kind)))
                                : tr(app, "raw.bw.kind.legacy");
  std::uint8_t chosen = kind_row(app, shown, current);
  // Without a preview source (a panel drawn on its own) the grid shows its placeholders; with
  // one, the grid waits for the photo's decoded light.
  if (st.show_types && (!types || types->decoded)) {
    const float gap = ImGui::GetStyle().ItemSpacing.x;
    const float avail = ImGui::GetContentRegionAvail().x;
    // Sizes the cells for the case without a preview source. With a source, types_preview supplies
    // a view that replaces this one.
    TypesView view = cell_size(avail, gap, 0, 0);
    if (types) {
      // Created the first time the grid is drawn with a source, then kept in the panel's state so
      // that later frames work on the same previews.
      if (!st.types) st.types = std::make_shared<TypesState>();
      view = types_preview(app, *st.types, *types, avail, gap);
    }
    const std::uint8_t in_grid = kind_grid(app, view, current, 3);
    // A click in the grid takes precedence over a choice from the combo box. Without a click, the
    // combo's choice stands.
    if (in_grid != NO_KIND) chosen = in_grid;
    space(4);
  }
  // Must run before `b` and `type` are taken below, so that the rest of the panel draws the newly
  // chosen type and a legacy develop gains its record in the same frame.
  if (chosen != NO_KIND) choose_kind(edited, static_cast<bw::BwKind>(chosen));
  // A legacy monochrome develop has no record to edit, so only the type picker and a note are
  // shown until a type is chosen.
  if (!edited.bw) {
    ui::hint_label(tr(app, "raw.bw.legacy.note"), true);
    return;
  }
  bw::Bw& b = *edited.bw;
  // The untouched settings of the current type. They give the mixer, reach and skin controls their
  // reset values, so a reset returns to the type and not to zero.
  const bw::Bw type = bw::kind_settings(b.kind);
  const std::uint64_t frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());

  // For a monochrome sensor the colour rows are skipped, but their values stay in the record
  // unchanged.
  if (!mono_sensor) {
    emulsion_row(app, b);
    drop_ortho_red(b);
    filter_row(app, b);
    ImGui::BeginDisabled(b.filter == bw::BwFilter::None);
    slider(
        app, "raw.bw.filter.strength", b.filter_strength, 0, 0, 100, density_reset(b),
        [](float v) { return ui::fmt_percent_plain(v); }, "raw.bw.filter.strength.tip");
    ImGui::EndDisabled();
    space(2);
    mixer_header(app);
    // The curve is drawn before the band sliders and edits the same record, so the sliders and the
    // count of free points already show this frame's drag.
    const std::optional<MixOwner> on_curve =
        mixer_curve(app.lang(), b, type, canvas_hue(app, frame));
    std::optional<std::size_t> band_hovered;
    for (std::size_t i = 0; i < 8; ++i) {
      // Gives each of the eight sliders its own ID scope, so that their inner items cannot clash.
      ImGui::PushID(static_cast<int>(i));
      bool over = false;
      slider(
          app, fmt::format("raw.band.{}", BAND_NAMES[i]), b.mix[i], 0, -100, 100, type.mix[i],
          [](float v) { return ui::fmt_signed(v); }, "", &over);
      if (over) band_hovered = i;
      ImGui::PopID();
    }
    if (!b.points.empty()) {
      ui::hint_label(text::tr_fmt(app.lang(), "raw.bw.points", b.points.size()), true);
      ImGui::SameLine();
      if (ImGui::SmallButton(tr(app, "raw.bw.points.clear").c_str())) b.points.clear();
      tip(tr(app, "raw.bw.points.clear.tip"));
    }
    slider(
        app, "raw.bw.reach", b.reach, 0, -100, 100, type.reach,
        [](float v) { return ui::fmt_signed(v); }, "raw.bw.reach.tip");
    slider(
        app, "raw.bw.skin", b.skin, 0, 0, 100, type.skin,
        [](float v) { return ui::fmt_percent_plain(v); }, "raw.bw.skin.tip");
    // A point on the curve wins over a hovered slider. When neither is active, None is still
    // written with the current frame, so an earlier highlight does not linger.
    if (on_curve)
      st.hover_control =
          BwHover{on_curve->kind == bw::MixKind::Band ? BwOwner::Band : BwOwner::Point,
                  on_curve->index, frame};
    else if (band_hovered)
      st.hover_control = BwHover{BwOwner::Band, *band_hovered, frame};
    else
      st.hover_control = BwHover{BwOwner::None, 0, frame};
  }

  space(4);
  heading(app, "raw.bw.paper");
  {
    // The slider needs a plain float, while the stored grade may be empty, so it works on a copy.
    float g = shown_grade(b);
    const float before = g;
    slider(
        app, "raw.bw.grade", g, 1, -1, 5, bw::kind_grade(b.kind),
        [](float v) { return fmt_paper_grade(v); },
        b.split ? "raw.bw.grade.split.tip" : "raw.bw.grade.tip");
    // Storing only after a change means that merely drawing the panel never alters the record's
    // grade.
    if (g != before) store_grade(b, g);
  }
  bool split = b.split.has_value();
  // The checkbox works on a copy, and set_split runs only on a click. Calling it every frame would
  // put both exposures back to 0.
  if (ImGui::Checkbox(tr(app, "raw.bw.split").c_str(), &split)) set_split(b, split);
  tip(tr(app, "raw.bw.split.tip"));
  // Tested again on the record, not on the copy, so the two sliders appear or disappear in the
  // very frame of the click.
  if (b.split) {
    slider(
        app, "raw.bw.split.soft", b.split->first, 2, -2, 2, 0,
        [](float v) { return ui::fmt_ev(v); }, "raw.bw.split.soft.tip");
    slider(
        app, "raw.bw.split.hard", b.split->second, 2, -2, 2, 0,
        [](float v) { return ui::fmt_ev(v); }, "raw.bw.split.hard.tip");
  }
  slider(
      app, "raw.bw.paper_tone", b.paper_tone, 0, -100, 100, 0,
      [](float v) { return ui::fmt_signed(v); }, "raw.bw.paper_tone.tip");

  space(4);
  zones_header(app, b);
  const std::optional<std::size_t> zone = zone_strip(app.lang(), b, canvas_zone(app, frame));
  // The first field says whether a zone is active. The 0 stored when there is none is only a
  // filler and must not be read as zone 0.
  st.hover_zone = BwZoneHover{zone.has_value(), zone.value_or(0), frame};

  space(4);
  heading(app, "raw.bw.toning.section");
  toner_row(app, b);
  // Read after toner_row, so choosing "none" hides the sliders at once and `*b.toner` below is
  // reached only when a toner is set.
  if (b.toner) {
    slider(
        app, "raw.bw.toning", b.toning, 0, 0, 100, 100,
        [](float v) { return ui::fmt_percent_plain(v); }, "raw.bw.toning.tip");
    const auto t = *b.toner;
    // Only these three toners show the reach slider; the others keep their stored reach without a
    // control. A reset gives 100 for sepia and 50 for the other two, the same values choose_toner
    // sets.
    if (t == bw::Toner::Sepia || t == bw::Toner::Selenium || t == bw::Toner::SepiaSelenium)
      slider(
          app, "raw.bw.toning.reach", b.toning_reach, 0, 0, 100, progress_for(toner_value(b)),
          [](float v) { return ui::fmt_percent_plain(v); }, "raw.bw.toning.reach.tip");
  }
}

}  // namespace bwui
