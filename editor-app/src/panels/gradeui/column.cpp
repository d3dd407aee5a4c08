#include "panels/gradeui/column.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "app/state.hpp"
#include "panels/gradeui/mod.hpp"
#include "panels/gradeui/scope.hpp"
#include "panels/layers.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

constexpr float NODE_BUTTON = 26.0f;

ui::SliderParser plain_parser() {
  return [](std::string_view t) { return ui::parse_typed_number(t); };
}

void node_row(app::App& app, float S) {
  std::vector<Node> nodes;
  std::size_t active = 0;
  if (app.active) {
    nodes = node_list(app.active->doc.content);
    active = app.active->doc.content.active;
  }
  const auto current =
      std::ranges::find_if(nodes, [&](const Node& n) { return n.index == active; });
  const std::string shown =
      current != nodes.end() ? current->name : std::string(app.tr("grade.node.none"));
  // The combo box fills the row up to the new-node button; a name longer than its room ends in
  // "…" rather than being cut, and the tooltip then starts with the whole name.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = std::max(S - NODE_BUTTON - style.ItemSpacing.x, 60.0f);
  const float room = width - ImGui::GetFrameHeight() - 2.0f * style.FramePadding.x;
  const std::string preview =
      ui::elide_text(shown, ImGui::GetFont(), ImGui::GetFontSize(), std::max(room, 0.0f));
  ImGui::SetNextItemWidth(width);
  std::optional<std::size_t> chosen;
  // The name is drawn over the box rather than given as its preview, which the toolkit cuts at a
  // "##" in the layer's name.
  theme::want_text(preview);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec4 clip(at.x, at.y, at.x + width - ImGui::GetFrameHeight(),
                    at.y + ImGui::GetFrameHeight());
  const bool open = ImGui::BeginCombo("##grade-node", "");
  draw->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
                ImGui::GetColorU32(theme::TEXT_PRIMARY_COL), preview.data(),
                preview.data() + preview.size(), 0.0f, &clip);
  if (!open && ImGui::IsItemHovered()) {
    const std::string tip = app.tr("grade.node.tip");
    ImGui::SetTooltip("%s",
                      preview == shown ? tip.c_str() : fmt::format("{}\n\n{}", shown, tip).c_str());
  }
  if (open) {
    if (nodes.empty()) ui::hint_label(app.tr("grade.node.empty"));
    for (const Node& n : nodes) {
      ImGui::PushID(static_cast<int>(n.index));
      if (ui::name_row(n.name, n.index == active)) chosen = n.index;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  const std::string tip = fmt::format("{}  ({})", app.tr("grade.node.new.tip"), "Alt+S");
  if (ui::icon_button(ui::utf8(0xE3D4), tip, NODE_BUTTON, false, true)) add_grade_node(app);
  if (chosen) choose_node(app, *chosen);
}

}  // namespace

std::vector<Node> node_list(const document::DocumentContent& doc) {
  std::vector<Node> out;
  for (std::size_t i = doc.layers.size(); i-- > 0;)
    if (doc.layers[i].is_adjustment()) out.push_back({i, doc.layers[i].name});
  return out;
}

void choose_node(app::App& app, std::size_t index) {
  // What is laid on the layer before (a gradient not applied yet) is applied first: its snapshot
  // would otherwise take back the new node's edits when it is cancelled or undone.
  app.commit_pending_edits();
  if (!app.active || index >= app.active->doc.content.layers.size()) return;
  document::Document& doc = app.active->doc;
  // As a plain click in the layers list: the node becomes the active and only selected layer.
  doc.selected_ids = {doc.content.layers[index].id};
  panels::set_active(doc, index);
  doc.editing_mask = false;
  document::force_edit_target(doc);
  state(app).window_index = 0;
  doc.view_dirty = true;
}

float scope_side(float available_height, float rest) {
  return std::min(available_height - rest, 230.0f);
}

void mix_column(float S, adjust::Grade& g, app::App& app, app::Ui& ui, ui::TextureStore* textures) {
  const text::Lang lang = app.lang();
  // Besides the scope the column holds the node row, a 4-point gap and the two sliders, with the
  // toolkit's spacing between those five items. The column does not scroll, so a scope that took
  // more would push the skin slider's bar out of reach.
  const float rest = std::max(NODE_BUTTON, ImGui::GetFrameHeight()) + 4.0f +
                     2.0f * ui::TYPED_SLIDER_HEIGHT + 4.0f * ImGui::GetStyle().ItemSpacing.y;
  const float V = scope_side(ImGui::GetContentRegionAvail().y, rest);
  node_row(app, S);
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  if (V >= 70.0f) {
    // Centred in the column.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((S - V) / 2.0f, 0.0f));
    vectorscope(app, ui, g, V, textures);
  }
  ui::typed_slider(
      text::tr(lang, "grade.mix"), g.mix, 2, 0.0f, 1.0f, 1.0f, 0.0f,
      [](float v) { return ui::fmt_percent(v); }, text::tr(lang, "grade.mix.tip"), plain_parser(),
      false, false);
  ui::typed_slider(
      text::tr(lang, "grade.skin"), g.skin, 2, 0.0f, 1.0f, 0.6f, 0.0f,
      [](float v) { return ui::fmt_percent(v); }, text::tr(lang, "grade.skin.tip"), plain_parser(),
      false, false);
}

}  // namespace gradeui
