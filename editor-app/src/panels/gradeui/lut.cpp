/*
 * Lays out two columns, one to import, remove and mix a lookup table and one to choose its colour
 * space. Edits go straight into the LutRef, while an import is only requested through a flag for
 * the caller. An id of 0 means no table is chosen, and it decides the status text and colour, the
 * remove button and whether the mix slider is enabled.
 */
#include "panels/gradeui/lut.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace gradeui {

namespace {

constexpr float LUT_CARD_W = 300.0f, SPACE_W = 340.0f;

void card_heading(std::string_view s) {
  ImFont* f = theme::font(theme::Family::Semibold, 12.5f);
  if (f) ImGui::PushFont(f);
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
  ImGui::TextUnformatted(s.data(), s.data() + s.size());
  ImGui::PopStyleColor();
  if (f) ImGui::PopFont();
}

// Applies to the last submitted item, so call it directly after the widget. The text is passed
// with its length because a string_view need not end in a null, and as an argument so that a
// percent sign in it is harmless.
void hover_tip(std::string_view tip) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
}

}  // namespace

// The id is tested before the table, so a table passed along with id 0 is ignored. A nonzero id
// with a null table reads as missing.
std::string lut_status(text::Lang lang, const adjust::LutRef& ref, const cube::Cube* table) {
  if (ref.id == 0) return std::string(text::tr(lang, "grade.lut.none"));
  if (!table) return std::string(text::tr(lang, "grade.lut.missing"));
  const std::string kind = table->is_3d ? text::tr_fmt(lang, "grade.lut.kind3d", table->size)
                                        : text::tr_fmt(lang, "grade.lut.kind1d", table->size);
  if (table->title.empty()) return kind;
  return fmt::format("{}  ({})", table->title, kind);
}

void lut_tab(text::Lang lang, adjust::LutRef& ref, const cube::Cube* table, bool& import) {
  ImGui::BeginChild("##lut-card", ImVec2(LUT_CARD_W, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
  card_heading(text::tr(lang, "grade.lut.title"));
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  const std::string import_label =
      fmt::format("{}  {}##lut-import", ui::utf8(0xE256), text::tr(lang, "grade.lut.import"));
  // Only ever set here, never cleared, so a request already pending survives.
  if (ImGui::Button(import_label.c_str())) import = true;
  hover_tip(text::tr(lang, "grade.lut.import.tip"));
  if (ref.id != 0) {
    ImGui::SameLine();
    const std::string remove = fmt::format("{}##lut-remove", text::tr(lang, "grade.lut.remove"));
    // The table stays in the registry; the space choice is the user's and stays too.
    if (ImGui::Button(remove.c_str())) ref.id = 0, ref.mix = 1.0f;
  }
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  // Built after the remove button, so a removal shows in the same frame even though `table` still
  // points to the old one.
  const std::string status = lut_status(lang, ref, table);
  theme::want_text(status);  // a table's title comes in any script
  ImGui::PushStyleColor(ImGuiCol_Text,
                        ref.id != 0 ? IM_COL32(240, 166, 58, 255) : theme::TEXT_SECONDARY_COL);
  ImGui::TextUnformatted(status.c_str());
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(1.0f, 4.0f));
  // Nothing between this test and the matching one below changes the id, which keeps BeginDisabled
  // and EndDisabled paired.
  if (ref.id == 0) ImGui::BeginDisabled();
  ui::typed_slider(
      text::tr(lang, "grade.lut.mix"), ref.mix, 2, 0.0f, 1.0f, 1.0f, 0.0f,
      [](float v) { return ui::fmt_percent(v); }, text::tr(lang, "grade.lut.mix.tip"),
      [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
  if (ref.id == 0) ImGui::EndDisabled();
  ImGui::EndChild();

  ImGui::SameLine(0.0f, 16.0f);
  ImGui::BeginChild("##lut-space", ImVec2(SPACE_W, 0.0f), false, ImGuiWindowFlags_NoScrollbar);
  card_heading(text::tr(lang, "grade.lut.space"));
  const std::string srgb = fmt::format("{}##lut-srgb", text::tr(lang, "grade.lut.space.srgb"));
  // Both buttons show one bool, so exactly one is lit, and clicking the lit one changes nothing.
  if (ImGui::RadioButton(srgb.c_str(), ref.srgb)) ref.srgb = true;
  const std::string doc = fmt::format("{}##lut-doc", text::tr(lang, "grade.lut.space.doc"));
  if (ImGui::RadioButton(doc.c_str(), !ref.srgb)) ref.srgb = false;
  ImGui::Dummy(ImVec2(1.0f, 6.0f));
  ui::hint_label(text::tr(lang, "grade.lut.hint"), true);
  ImGui::EndChild();
}

}  // namespace gradeui
