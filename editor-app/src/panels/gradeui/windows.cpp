/*
 * Builds the window lists of the active layer, from presets, a drawn polygon or the selection, and
 * shows the controls that edit them. New windows go through `add_window`, except that
 * `new_shape_layer` installs its single window itself; both, like the list panel, end in
 * `install_windows`, which swaps the whole list and records no history, so callers push their step
 * first. The selected index and the flag for an owed full-size mask live in the panel state shared
 * with the canvas input. An edit made while a mouse button is held installs a quick preview and
 * sets that flag, and a later frame with all buttons up settles it.
 */
#include "panels/gradeui/windows.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "app/state.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

using gradmask::MaskWindow;

// Side of the switches and height of a row, so the label and its buttons line up.
constexpr float ROW_BUTTON = 22.0f;

// The key is only a view, which is fine as long as it is given string literals.
struct KindText {
  char32_t glyph;
  std::string_view key;
};
// Ellipses and any unknown kind share the default, so every row gets a glyph and a name.
KindText kind_text(std::uint8_t kind) {
  switch (kind) {
    case gradmask::LINEAR:
      return {icons::named("gradient"), "window.linear"};
    case gradmask::RECT:
      return {icons::named("square"), "window.rect"};
    case gradmask::POLYGON:
      return {icons::named("polygon"), "window.polygon"};
    default:
      return {icons::named("circle"), "window.circle"};
  }
}

// Points into the live document, so it must be fetched again after an install. Null means no
// document or no layer; a layer without windows gives an empty list.
const std::vector<MaskWindow>* active_windows(const app::App& app) {
  if (!app.active) return nullptr;
  const document::Layer* l = app.active->doc.content.active_layer();
  return l ? &l->windows : nullptr;
}

}  // namespace

MaskWindow preset(std::uint8_t kind, std::uint64_t w, std::uint64_t h) {
  const float W = static_cast<float>(w), H = static_cast<float>(h);
  MaskWindow m;
  m.kind = kind;
  switch (kind) {
    case gradmask::RECT:
      // Centre and half sizes: a 4000 by 3000 document gets a rectangle around (2000, 1500)
      // reaching 1000 and 750 to each side, half the document in both directions.
      m.geometry = {W / 2, H / 2, 0.25f * W, 0.25f * H, 0, 0, 0, 0};
      m.softness = 0.25f;
      break;
    case gradmask::LINEAR:
      // Here the numbers are two end points instead: from the middle of the top edge to the
      // document's centre.
      m.geometry = {W / 2, 0, W / 2, H / 2, 0, 0, 0, 0};
      m.softness = 0.5f;
      break;
    default:
      // The kind is set again because a polygon or unknown kind also lands here, and its geometry
      // must be read as an ellipse.
      m.kind = gradmask::ELLIPSE;
      m.geometry = {W / 2, H / 2, 0.3f * W, 0.3f * H, 0, 0, 0, 0};
      m.softness = 0.5f;
      break;
  }
  return m;
}

std::vector<std::string> row_labels(const std::vector<MaskWindow>& windows, std::uint8_t lang) {
  std::vector<std::string> out;
  std::array<int, 4> seen{};
  for (const MaskWindow& w : windows) {
    const KindText k = kind_text(w.kind);
    // Counts from 1 within each kind: ellipse, rectangle, ellipse become 1, 1 and 2. The numbers
    // follow the list order, so deleting the first ellipse renumbers the other. The limit keeps an
    // unknown kind inside the array.
    const int n = ++seen[std::min<std::size_t>(w.kind, 3)];
    out.push_back(fmt::format("{}  {} {}", ui::utf8(k.glyph),
                              text::tr(static_cast<text::Lang>(lang), k.key), n));
  }
  return out;
}

// Callers pass the complete list, not a change to it. With `final` false they must also set
// `windows_changed`, or the full-size mask is never asked for.
void install_windows(app::App& app, std::vector<MaskWindow> windows, bool final) {
  if (!app.active) return;
  document::Document& doc = app.active->doc;
  document::set_windows(doc, std::move(windows), final, document::render_windows);
  doc.changed = true;
}

void add_window(app::App& app, MaskWindow w) {
  // What the move, transform, liquify and gradient tools left pending is a step of its own, taken
  // before this one.
  app.commit_pending_edits();
  // Pushed before a layer may be added, so one undo takes back the layer and its window together.
  app.push_history("h.window.add");
  const document::Layer* l = app.active ? app.active->doc.content.active_layer() : nullptr;
  if (!l || !l->is_adjustment()) gradeui::add_grade_layer(app);
  if (!app.active) return;
  // Looked up again, since adding a grade layer can change which layer is active and leave the
  // earlier pointer stale.
  document::Layer* a = app.active->doc.content.active_layer();
  if (!a) return;
  // A copy is extended and installed as a whole, so the layer's list and its mask change together
  // in `install_windows`.
  std::vector<MaskWindow> list = a->windows;
  list.push_back(std::move(w));
  state(app).window_index = list.size() - 1;
  install_windows(app, std::move(list), true);
}

void add_window_kind(app::App& app, std::uint8_t kind) {
  if (!app.active) return;
  const auto& c = app.active->doc.content;
  // Sized by the document, not by the layer.
  add_window(app, preset(kind, c.width, c.height));
}

void new_shape_layer(app::App& app, bool radial) {
  app.commit_pending_edits();
  if (!app.active) return;
  // The step is taken before the layer exists, so undoing it removes layer and window at once.
  app.push_history(radial ? "h.radial" : "h.linear");
  document::Document& doc = app.active->doc;
  const std::uint64_t w = doc.content.width, h = doc.content.height;
  const std::size_t at =
      document::add_adjustment_layer(doc, app.tr(radial ? "layer.radial" : "layer.linear"));
  document::refresh_reduced(doc);
  doc.selected_ids = {doc.content.layers[at].id};
  state(app).window_index = 0;
  state(app).windows_changed = false;
  // Installed directly: `add_window` would push a second history step for the same command.
  install_windows(app, {preset(radial ? gradmask::ELLIPSE : gradmask::LINEAR, w, h)}, true);
  doc.editing_mask = true;
}

void start_polygon_window(app::App& app, app::Ui& ui) {
  app.commit_pending_edits();
  // Starts over with no corners, even if another polygon was being drawn.
  state(app).polygon_window.emplace();
  // A double click left over from an earlier drawing would otherwise end this one at its first
  // click.
  state(app).polygon_double = false;
  app.toast(ui, app.tr("window.polygon.hint"), false);
}

void window_from_selection(app::App& app, app::Ui& ui) {
  const document::Document* doc = app.active ? &app.active->doc : nullptr;
  if (!doc || !doc->selection) {
    app.toast(ui, app.tr("window.selection.none"), true);  // a refusal: the long toast
    return;
  }
  const auto& c = doc->content;
  // A feathered selection stands for its inner shape, the feather's side and width turned into
  // the window's growth and softness; the document's inverted flag mirrors the side.
  const document::SelectionPart& part = *doc->selection;
  const selection::SelectionShape* shape = &part.shape;
  bool inverted = part.inverted;
  int side = 1;
  float width = 0.0f;
  // For a feathered selection, the shape, the inverted flag and the side are all taken from the
  // record inside; otherwise the width stays 0 and nothing grows.
  if (const auto* f = std::get_if<selection::FeatheredShape>(&part.shape.v)) {
    const selection::FeatherRecord& r = *f->record;
    shape = &r.part.shape;
    // Two inversions cancel out, so the window is inverted only when exactly one of the flags is
    // set.
    inverted = r.part.inverted != part.inverted;
    side = static_cast<int>(r.side);
    // Swaps 0 and 2 and leaves 1 alone.
    if (part.inverted) side = 2 - side;
    width = r.width;
  }
  // How far the shape's edge moves outwards so that the soft band, which a window has inside its
  // edge, covers the feather. With width 20 and side 1 it is 10. Inverting the document's
  // selection flips both the side and the flag, so the growth stays the same: side 0 uninverted
  // and side 2 inverted both give the full width.
  const float grow = side == 0   ? (inverted ? 0.0f : width)
                     : side == 1 ? width / 2.0f
                                 : (inverted ? width : 0.0f);
  // A rectangle or an ellipse keeps its kind, with its centre and half sides as handles.
  const auto box_window = [&](std::uint8_t kind, float x0, float y0, float x1, float y1) {
    MaskWindow w;
    w.kind = kind;
    // The absolute values let the corners come in any order.
    const float rx = std::abs(x1 - x0) / 2.0f + grow, ry = std::abs(y1 - y0) / 2.0f + grow;
    w.geometry = {(x0 + x1) / 2.0f, (y0 + y1) / 2.0f, rx, ry, 0, 0, 0, 0};
    // Softness is a share of the shorter half side. A 200 by 100 box with feather 20 at side 1
    // gets half sides 110 and 60 and softness 20 / 60, about 0.33, which is a band of 20 pixels
    // again. The floor of 1 avoids dividing by zero, and the cap holds when the feather is wider
    // than the shape.
    w.softness = width > 0.0f ? std::min(width / std::max(std::min(rx, ry), 1.0f), 1.0f) : 0.0f;
    w.inverted = inverted;
    add_window(app, std::move(w));
  };
  if (const auto* r = std::get_if<selection::RectShape>(&shape->v))
    return box_window(gradmask::RECT, r->x0, r->y0, r->x1, r->y1);
  if (const auto* e = std::get_if<selection::EllipseShape>(&shape->v))
    return box_window(gradmask::ELLIPSE, e->x0, e->y0, e->x1, e->y1);
  // Other shapes are traced from the selection as a whole, so the growth worked out above plays no
  // part here.
  const std::vector<selection::Path> paths = selection::ants(*doc->selection, c.width, c.height);
  // The outline of the most points stands for the selection (the last of equals): islands and
  // holes are left out.
  const selection::Path* longest = nullptr;
  for (const selection::Path& p : paths)
    if (!longest || p.size() >= longest->size()) longest = &p;
  std::vector<std::array<float, 2>> corners;
  if (longest) corners = gradmask::outline_corners(*longest, c.width, c.height);
  // Also catches a selection without any outline, where the corner list stayed empty.
  if (corners.size() < 3) {
    app.toast(ui, app.tr("window.selection.none"), true);  // a refusal: the long toast
    return;
  }
  MaskWindow w;
  w.kind = gradmask::POLYGON;
  w.points = std::move(corners);
  w.softness = 0.0f;
  // An inverted selection keeps the outside, as an inverted window does.
  w.inverted = inverted;
  add_window(app, std::move(w));
}

void windows_add_column(app::App& app, app::Ui& ui) {
  ImGui::PushFont(theme::font(theme::Family::Semibold, 12.5f));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
  ImGui::TextUnformatted(app.tr("window.add.title").c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  nested_ui(app, ui, 30.0f);
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  // Long hints wrap at the column's edge instead of running out of it.
  ImGui::PushTextWrapPos(0.0f);
  ui::hint_label(app.tr("grade.windows.hint"));
  ImGui::PopTextWrapPos();
}

void windows_panel(app::App& app) {
  // A feather dragged on the slider showed quick previews: the full-size mask follows once the
  // button is up, wherever it was let go.
  auto& st = state(app);
  // The same test as in `canvas_input`: whichever runs first after the release renders the mask
  // and clears the flag, so it is done once.
  if (st.windows_changed && !st.window_drag && !ImGui::IsAnyMouseDown()) {
    const document::Layer* layer = app.active ? app.active->doc.content.active_layer() : nullptr;
    install_windows(app, layer ? layer->windows : std::vector<MaskWindow>{}, true);
    st.windows_changed = false;
  }
  const std::vector<MaskWindow>* stored = active_windows(app);
  ImGui::PushTextWrapPos(0.0f);
  if (!stored || stored->empty()) {
    ui::hint_label(app.tr("window.none"));
    ImGui::PopTextWrapPos();
    return;
  }
  ImGui::PopTextWrapPos();
  // All controls below change this copy; comparing it with the stored list at the end finds any
  // edit, whichever control made it.
  std::vector<MaskWindow> list = *stored;
  std::size_t sel = std::min(state(app).window_index, list.size() - 1);
  const auto labels = row_labels(list, static_cast<std::uint8_t>(app.lang()));
  // Only noted during the loop and carried out after it, since erasing at once would shift the
  // rows still to be drawn away from their labels.
  std::optional<std::size_t> remove;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The buttons have the same numbers in every row; the row's own id keeps them apart.
    ImGui::PushID(static_cast<int>(i));
    const float row_x = ImGui::GetCursorPosX();
    const float right = row_x + ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleColor(ImGuiCol_Text,
                          i == sel ? IM_COL32(240, 166, 58, 255) : theme::TEXT_PRIMARY_COL);
    // What three buttons and their gaps leave over: 300 points with a spacing of 8 give 300 - 3 *
    // 30 = 210. A very narrow panel still keeps 20 to click on.
    const float label_w = std::max(right - row_x - 3 * (ROW_BUTTON + spacing), 20.0f);
    if (ImGui::Selectable(labels[i].c_str(), i == sel, 0, ImVec2(label_w, ROW_BUTTON))) sel = i;
    ImGui::PopStyleColor();
    MaskWindow& w = list[i];
    const bool linear = w.kind == gradmask::LINEAR;
    struct Button {
      char32_t glyph;
      std::string tip;
      bool selected;
    };
    // Listed from the right edge inwards, so delete is the outermost; the numbers tested after a
    // click depend on this order.
    const Button buttons[] = {
        {icons::named("trash"), app.tr("window.delete"), false},
        {icons::named("selection-inverse"),
         app.tr(linear ? "window.invert.linear" : "window.invert"), w.inverted},
        {w.subtract ? icons::named("subtract-square") : icons::named("unite-square"),
         app.tr(w.subtract ? "window.subtract" : "window.add"), w.subtract},
    };
    for (std::size_t b = 0; b < 3; ++b) {
      ImGui::SameLine();
      // With a spacing of 8 the buttons start 22, 52 and 82 points left of the right edge.
      ImGui::SetCursorPosX(right - static_cast<float>(b + 1) * ROW_BUTTON -
                           static_cast<float>(b) * spacing);
      ImGui::PushID(static_cast<int>(b));
      const bool clicked = ui::icon_button(ui::utf8(buttons[b].glyph), buttons[b].tip, ROW_BUTTON,
                                           buttons[b].selected, true);
      ImGui::PopID();
      if (!clicked) continue;
      if (b == 0) remove = i;
      if (b == 1) w.inverted = !w.inverted;
      if (b == 2) w.subtract = !w.subtract;
    }
    ImGui::PopID();
  }
  if (remove) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*remove));
    // Keeps the index on an existing row: with the last of three selected and deleted it goes from
    // 2 to 1, and an emptied list gives 0.
    sel = list.empty() ? 0 : std::min(sel, list.size() - 1);
  }
  // The size test covers the list that has just lost its only window. Linear windows get no
  // feather slider.
  if (sel < list.size() && list[sel].kind != gradmask::LINEAR) {
    ui::typed_slider(
        app.tr("window.feather"), list[sel].softness, 2, 0.0f, 1.0f, 0.0f, 0.0f,
        [](float v) { return ui::fmt_percent(v); }, app.tr("window.feather.tip"),
        [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
  }
  ImGui::PushTextWrapPos(0.0f);
  ui::hint_label(app.tr("window.hint"));
  ImGui::PopTextWrapPos();
  // Stored on every frame, because choosing another row does not alter the list and would not pass
  // the test below.
  state(app).window_index = sel;
  if (list != *stored) {
    app.push_history_once("h.mask.shape");
    // A slider being dragged installs previews and leaves the full-size mask to the check at the
    // top; a change that comes with all buttons up is rendered in full at once.
    const bool held = ImGui::IsAnyMouseDown();
    install_windows(app, std::move(list), !held);
    if (held) state(app).windows_changed = true;
  }
}

void nested_ui(app::App& app, app::Ui& ui, float side) {
  const bool has_selection = app.active && app.active->doc.selection.has_value();
  struct Button {
    char32_t glyph;
    std::string_view tip;
    bool enabled;
  };
  // The click handling below goes by position: the first three match `KINDS`, then come the
  // polygon and the selection.
  const Button buttons[] = {
      {icons::named("circle"), "window.add.circle", true},
      {icons::named("square"), "window.add.rect", true},
      {icons::named("gradient"), "window.add.linear", true},
      {icons::named("polygon"), "window.add.polygon", true},
      {icons::named("selection"), "window.add.selection", has_selection},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    if (i > 0) ImGui::SameLine();
    ImGui::PushID(static_cast<int>(i));
    // The polygon's button shows while one is drawn, and a click on it then ends the drawing.
    const bool drawing = i == 3 && state(app).polygon_window.has_value();
    const bool clicked = ui::icon_button(ui::utf8(buttons[i].glyph), app.tr(buttons[i].tip), side,
                                         drawing, buttons[i].enabled);
    ImGui::PopID();
    if (!clicked) continue;
    static constexpr std::uint8_t KINDS[] = {gradmask::ELLIPSE, gradmask::RECT, gradmask::LINEAR};
    if (i < 3)
      add_window_kind(app, KINDS[i]);
    else if (i == 3)
      app.run_command(ui, command::Command::WindowPolygon);
    else
      window_from_selection(app, ui);
  }
}

}  // namespace gradeui
