/*
 * Draws the modal prompts about unsaved documents and carries out the user's choice within the
 * same frame. The state in the App picks a prompt, the body fills a fresh PromptAnswer, Escape or
 * an outside click may turn an empty answer into cancel, and the apply step changes the App. The
 * popup is closed only once that step has cleared the prompt's state, so an answer that could not
 * be carried out leaves it open. The quit prompt takes precedence over the close prompt.
 */
#include "app/prompts.hpp"

#include <algorithm>

#include <imgui.h>

#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace app {

namespace {

constexpr float PADDING = 22.0f, ROUNDING = 12.0f, QUIT_WIDTH = 440.0f, CLOSE_WIDTH = 420.0f;
constexpr ImU32 TITLE_COLOUR = theme::TEXT_PRIMARY_COL, GREY = theme::TEXT_SECONDARY_COL;
constexpr ImU32 DISCARD_COLOUR = IM_COL32(224, 108, 92, 255);
constexpr std::size_t LISTED_NAMES = 8;

// Wrapped at `width` when given: a long document name ran past the fixed-width window and the
// title never said what it asked.
void title(const std::string& text, float width = 0.0f) {
  ImGui::PushFont(theme::font(theme::Family::Semibold, 16.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, TITLE_COLOUR);
  if (width > 0.0f) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text.c_str());
  if (width > 0.0f) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void explanation(const std::string& text, float width) {
  ImGui::PushFont(theme::font(theme::Family::Proportional, 13.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, GREY);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

using ui::pressed;

// The row of answers: discard at the left; cancel and, when the App can save, the save button
// at the right. Enter means save only where a save button is shown.
void answer_row(const App& app, std::string_view discard_key, std::string_view save_key,
                float width, PromptAnswer& answer) {
  ImGui::PushStyleColor(ImGuiCol_Text, DISCARD_COLOUR);
  if (ImGui::Button(app.tr(discard_key).c_str())) answer.kind = PromptAnswer::Discard;
  ImGui::PopStyleColor();
  const std::string cancel = app.tr("cancel"), save = app.tr(save_key);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Adds the padding on both sides, as ImGui does when it sizes a button by its label, so the row
  // can be aligned before its buttons are drawn.
  const auto button_width = [&](const std::string& t) {
    return ImGui::CalcTextSize(t.c_str()).x + 2 * style.FramePadding.x;
  };
  float right = button_width(cancel);
  if (app.can_save()) right += style.ItemSpacing.x + button_width(save);
  // Ends the row at the right margin: with a width of 440 and buttons taking 180 in all, it starts
  // at 22 + 440 - 180 = 282 and ends at 462.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), PADDING + width - right));
  if (ImGui::Button(cancel.c_str())) answer.kind = PromptAnswer::Cancel;
  if (app.can_save()) {
    ImGui::SameLine();
    if (ui::accent_button(save) || ui::enter_pressed()) answer.save = true;
  }
}

// Opens the modal of this frame; false when it is not shown.
bool begin_modal(const char* id, float width) {
  // Opened once: opening it again every frame would close a drop-down list of its own.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
  // The padding lies inside the window, so it is added to leave `width` for the content; a height
  // of 0 fits the content.
  ImGui::SetNextWindowSize({width + 2 * PADDING, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {PADDING, PADDING});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ROUNDING);
  const bool open =
      ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  // Popped even when the modal is not shown, since the pushes above were unconditional.
  ImGui::PopStyleVar(2);
  return open;
}

// Escape, or a click outside the window, cancels a prompt that has no other answer.
void cancel_from_outside(PromptAnswer& answer) {
  // Runs after the answer row, so a button or Enter that answered in this frame wins.
  if (answer.kind != PromptAnswer::None || answer.save) return;
  // Pressing a button makes it the active item before its release counts as a click. Without the
  // flag the window would then read as not hovered, and the press itself would cancel the prompt.
  const bool outside = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                       !ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  if (pressed(ImGuiKey_Escape) || outside) answer.kind = PromptAnswer::Cancel;
}

}  // namespace

bool begin_prompt(const char* id, float width) {
  return begin_modal(id, width);
}
void prompt_title(const std::string& text) {
  title(text);
}
void prompt_explanation(const std::string& text, float width) {
  explanation(text, width);
}

void prompt_bullet(const std::string& name, float width) {
  // The bullet starts its name's line, and a long name wraps under itself: wrapped together,
  // the break after the bullet left it alone on a line.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted("\u2022  ");
  // No item spacing: the gap is the two spaces after the bullet.
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::TextUnformatted(name.c_str());
  ImGui::PopTextWrapPos();
}

void quit_dialog(std::span<const std::string> names, const App& app, PromptAnswer& answer) {
  const std::size_t n = names.size();
  title(n == 1 ? text::tr_fmt(app.lang(), "quit.title.one", names[0])
               : text::tr_fmt(app.lang(), "quit.title.many", n),
        QUIT_WIDTH);
  ImGui::Dummy({0.0f, 6.0f});
  // A single name already stands in the title.
  if (n > 1) {
    ImGui::PushFont(theme::font(theme::Family::Proportional, 13.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, TITLE_COLOUR);
    for (std::size_t i = 0; i < std::min(n, LISTED_NAMES); ++i) prompt_bullet(names[i], QUIT_WIDTH);
    ImGui::PopStyleColor();
    // Ten documents give eight names and an ellipsis; exactly eight give no ellipsis.
    if (n > LISTED_NAMES) {
      ImGui::PushStyleColor(ImGuiCol_Text, GREY);
      ImGui::TextUnformatted("\u2026");
      ImGui::PopStyleColor();
    }
    ImGui::PopFont();
    ImGui::Dummy({0.0f, 4.0f});
  }
  explanation(app.tr("quit.body"), QUIT_WIDTH);
  ImGui::Dummy({0.0f, 18.0f});
  answer_row(app, "quit.confirm", n == 1 ? "close.save" : "quit.save.all", QUIT_WIDTH, answer);
}

void close_dialog(std::string_view name, const App& app, PromptAnswer& answer) {
  title(text::tr_fmt(app.lang(), "close.title", name), CLOSE_WIDTH);
  ImGui::Dummy({0.0f, 6.0f});
  explanation(app.tr("close.body"), CLOSE_WIDTH);
  ImGui::Dummy({0.0f, 18.0f});
  answer_row(app, "close.confirm", "close.save", CLOSE_WIDTH, answer);
}

void apply_quit_answer(App& app, Ui& ui, const PromptAnswer& answer) {
  // Save is tested first, so it wins over a discard set in the same frame; with no answer nothing
  // changes and the prompt stays.
  if (answer.save)
    app.quit_save_all(ui);
  else if (answer.kind == PromptAnswer::Discard)
    app.quit_without_saving(ui);
  else if (answer.kind == PromptAnswer::Cancel)
    app.dialogs.quit_prompt = false;
}

void apply_close_answer(App& app, Ui& ui, const PromptAnswer& answer) {
  if (!app.close_prompt) return;
  // Looked up by id, since the prompt stores no tab position.
  const auto [found, index] = app.find_tab_by_document_id(*app.close_prompt);
  if (!found) {
    app.close_prompt.reset();
    return;
  }
  if (answer.save)
    app.close_prompt_save(ui);
  else if (answer.kind == PromptAnswer::Discard)
    app.close_tab(index, true);
  else if (answer.kind == PromptAnswer::Cancel)
    app.close_prompt.reset();
}

void confirmation_prompts(App& app, Ui& ui) {
  if (app.dialogs.quit_prompt) {
    const std::vector<std::string> names = app.modified_documents();
    // The list is built anew each frame, so the prompt withdraws once nothing is left to save.
    if (names.empty()) {
      app.dialogs.quit_prompt = false;
      return;
    }
    PromptAnswer answer;
    // EndPopup must not be called when the modal is not shown, hence the plain return.
    if (!begin_modal("##quit", QUIT_WIDTH)) return;
    quit_dialog(names, app, answer);
    cancel_from_outside(answer);
    apply_quit_answer(app, ui, answer);
    // Must come before EndPopup, because CloseCurrentPopup acts on the popup being drawn.
    if (!app.dialogs.quit_prompt) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  if (app.close_prompt) {
    const auto [found, index] = app.find_tab_by_document_id(*app.close_prompt);
    const OpenDocument* d = found ? app.document_at(index) : nullptr;
    if (!d) {
      app.close_prompt.reset();  // the document was closed another way
      return;
    }
    const std::string name = d->doc.title;
    PromptAnswer answer;
    if (!begin_modal("##close", CLOSE_WIDTH)) return;
    close_dialog(name, app, answer);
    cancel_from_outside(answer);
    apply_close_answer(app, ui, answer);
    // Still set when the save had to wait for a running file job, and then the window stays open.
    if (!app.close_prompt) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
}

}  // namespace app
