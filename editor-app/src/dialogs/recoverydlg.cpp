/*
 * Draws the recovery prompt once a frame and turns the user's choice into one call on the App.
 * prompt() opens and ends the popup, while dialog() lays out the contents and reports the choice
 * through an Answer, so it changes nothing in the App itself.
 */
#include "dialogs/recoverydlg.hpp"

#include <string>

#include <imgui.h>

#include "app/prompts.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace recoverydlg {

namespace {

constexpr float WIDTH = 440.0f;
constexpr ImU32 NAME_COLOUR = theme::TEXT_PRIMARY_COL, GREY = theme::TEXT_SECONDARY_COL;

void line(const std::string& text, ImU32 colour) {
  theme::want_text(text);  // a name in Japanese or Greek has glyphs the font must be given
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
}

}  // namespace

void dialog(const app::App& app, Answer& answer) {
  app::prompt_title(app.tr("recovery.title"));
  ImGui::Dummy({0.0f, 6.0f});
  app::prompt_explanation(app.tr("recovery.body"), WIDTH);
  ImGui::Dummy({0.0f, 8.0f});
  // Only the names in listed.names get a bullet; a non-zero listed.more becomes one closing grey
  // line.
  const auto listed = recovery::prompt_names(app.recovery_entries, app.tr("app.untitled"));
  ImGui::PushFont(theme::font(theme::Family::Proportional, 13.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, NAME_COLOUR);
  for (const std::string& name : listed.names) {
    theme::want_text(name);  // a name in Japanese or Greek has glyphs the font must be given
    app::prompt_bullet(name, WIDTH);
  }
  ImGui::PopStyleColor();
  if (listed.more) line(text::tr_fmt(app.lang(), "recovery.more", listed.more), GREY);
  ImGui::PopFont();
  ImGui::Dummy({0.0f, 18.0f});
  if (ImGui::Button(app.tr("recovery.discard").c_str())) answer = Answer::Discard;
  const std::string reopen = app.tr("recovery.reopen");
  ui::same_line_right(ImGui::CalcTextSize(reopen.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x);
  // Tested after Discard, so Reopen wins should both arrive in one frame.
  if (ui::accent_button(reopen) || ui::enter_pressed()) answer = Answer::Reopen;
}

void prompt(app::App& app) {
  if (app.recovery_entries.empty()) return;
  Answer answer = Answer::None;
  // A false return must skip EndPopup, which ImGui allows only for a popup that was begun.
  if (!app::begin_prompt("##recovery", WIDTH)) return;
  dialog(app, answer);
  if (answer != Answer::None) {
    app.answer_recovery(answer == Answer::Reopen);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace recoverydlg
