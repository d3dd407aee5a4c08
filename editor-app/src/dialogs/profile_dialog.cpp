/*
 * Holds the user's choice of working space in a State in the App's parts and turns an OK into a
 * change of the document. open() resets that State and raises dialogs.profile; while the flag is
 * up, dialog() hands the State to window(), whose controls edit it in place and which reports one
 * Answer. On an answer the flag is lowered first, and an OK then goes through apply() to
 * convert_profile() or assign_profile(). Both commit pending edits and push their history step
 * before touching the content.
 */
#include "dialogs/profile_dialog.hpp"

#include <algorithm>

#include <imgui.h>

#include "dialogs/modal.hpp"
#include "document/convert.hpp"
#include "ui/widgets.hpp"

namespace profile_dialog {

namespace {

using app::App;

constexpr float PROFILE_BODY_WIDTH = 440.0f;
constexpr const char* PROFILE_ID = "##profile";

}  // namespace

State& state(App& app) {
  return app.parts.get<State>();
}

// A byte past the table, such as 4, is mapped to index 0 instead of reading beyond the array.
std::string_view space_name(std::uint8_t space) {
  return SPACES[space < SPACES.size() ? space : 0].name;
}

// The result differs from the document's own space in each case, so OK is enabled as soon as the
// dialog opens on a document.
std::uint8_t preselected(std::optional<std::uint8_t> current) {
  constexpr auto SRGB = static_cast<std::uint8_t>(color::WorkingSpace::Srgb);
  constexpr auto ADOBE = static_cast<std::uint8_t>(color::WorkingSpace::AdobeRgb);
  return !current || *current == SRGB ? ADOBE : SRGB;
}

std::uint8_t current_space(const App& app) {
  return app.active ? app.active->doc.content.space : 0;
}

bool ok_enabled(std::uint8_t target, std::uint8_t current) {
  return target != current;
}

void open(App& app, Mode mode) {
  State& s = state(app);
  // A whole new State drops the intent and target left from the last time the dialog was open.
  s = State{};
  s.mode = mode;
  s.target = preselected(app.active ? std::optional(app.active->doc.content.space) : std::nullopt);
  app.dialogs.profile = true;
}

bool space_choices(const App& app, std::uint8_t& chosen) {
  bool changed = false;
  for (std::size_t i = 0; i < SPACES.size(); ++i) {
    ImGui::PushID(static_cast<int>(i));
    const std::string name(SPACES[i].name);
    // RadioButton also returns true for a click on the choice already made; the second test makes
    // changed mean a real switch.
    if (ImGui::RadioButton(name.c_str(), chosen == i) && chosen != i) {
      chosen = static_cast<std::uint8_t>(i);
      changed = true;
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr(SPACES[i].tip_key).c_str());
    ImGui::PopID();
  }
  return changed;
}

void intent_row(const App& app, Intent& intent) {
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, ui::packed(ui::TEXT_PRIMARY));
  ImGui::TextUnformatted(app.tr("profile.intent").c_str());
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("profile.intent.tip").c_str());
  ImGui::SameLine();
  if (ImGui::RadioButton(app.tr("profile.intent.perceptual").c_str(), intent == Intent::Perceptual))
    intent = Intent::Perceptual;
  ImGui::SameLine();
  if (ImGui::RadioButton(app.tr("profile.intent.relative").c_str(),
                         intent == Intent::RelativeColorimetric))
    intent = Intent::RelativeColorimetric;
}

void buttons(std::uint8_t target, std::uint8_t current, const App& app, Answer& answer) {
  // Stays empty on frames without a click, so answer is then left as it was.
  std::optional<bool> clicked;
  ui::ok_cancel_row(app.lang(), clicked, ok_enabled(target, current));
  if (clicked) answer = *clicked ? Answer::Ok : Answer::Cancel;
}

void window(const App& app, State& s, std::uint8_t current, Answer& answer) {
  const bool convert = s.mode == Mode::Convert;
  modal::title(app.tr(convert ? "cmd.profile.convert" : "cmd.profile.assign"));
  ImGui::Dummy({0.0f, 4.0f});
  ui::hint_label(text::tr_fmt(app.lang(), "profile.current", space_name(current)));
  ImGui::Dummy({0.0f, 6.0f});
  ui::hint_label(app.tr(convert ? "profile.convert.tip" : "profile.assign.tip"), true);
  ImGui::Dummy({0.0f, 12.0f});
  // The result can be ignored: buttons() compares s.target with the current space later in this
  // same frame, so a new choice updates OK at once.
  space_choices(app, s.target);
  if (convert) {
    ImGui::Dummy({0.0f, 10.0f});
    intent_row(app, s.intent);
  }
  ImGui::Dummy({0.0f, 18.0f});
  buttons(s.target, current, app, answer);
}

void convert_profile(App& app, app::Ui& ui, color::WorkingSpace to, bool relative) {
  if (!app.active) return;
  app.commit_pending_edits();
  // Tested again because committing works on the whole App, and the document is used only if it is
  // still there.
  if (!app.active) return;
  // The step comes before the work: a cancelled background conversion takes it back.
  app.push_history("cmd.profile.convert");
  // The target and the intent are captured by value, since the work may run on the operation
  // thread after this function has returned.
  app.image_operation(ui, "op.profile", false,
                      [to, relative](document::DocumentContent& c) {
                        document::convert_space(c, to, relative);
                        return true;
                      },
                      {});
}

void assign_profile(App& app, color::WorkingSpace to) {
  if (!app.active) return;
  app.commit_pending_edits();
  if (!app.active) return;
  app.push_history("cmd.profile.assign");
  document::Document& d = app.active->doc;
  d.content.space = static_cast<std::uint8_t>(to);
  // The reduced copy's pixels stay valid, since no pixel changes: it only learns the new space
  // too, so that the refresh finds nothing to scale again.
  d.reduced.space = d.content.space;
  document::refresh_reduced(d);
  document::force_edit_target(d);
  // The stored numbers are unchanged but now stand for other colours, so the view and the
  // thumbnails both have to be drawn again.
  d.view_dirty = true;
  d.thumbnails_dirty = true;
}

void apply(App& app, app::Ui& ui, const State& s) {
  const color::WorkingSpace to = color::space_or_srgb(s.target);
  if (s.mode == Mode::Convert)
    convert_profile(app, ui, to, s.intent == Intent::RelativeColorimetric);
  else
    assign_profile(app, to);
}

void dialog(App& app, app::Ui& ui) {
  if (!app.dialogs.profile) return;
  State& s = state(app);
  // Read once before drawing, so the OK button and the test at the end compare against the same
  // space.
  const std::uint8_t current = current_space(app);
  Answer answer = Answer::None;
  if (modal::begin(PROFILE_ID, PROFILE_BODY_WIDTH)) {
    window(app, s, current, answer);
    // A button pressed in this frame takes precedence over a dismissal.
    if (answer == Answer::None && modal::dismissed()) answer = Answer::Cancel;
    if (answer != Answer::None) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (answer == Answer::None) return;
  // Copied so that apply() works on the values as answered, independent of the State kept in the
  // App's parts.
  const State done = s;
  app.dialogs.profile = false;
  if (answer == Answer::Ok && ok_enabled(done.target, current)) apply(app, ui, done);
}

bool run_command(App& app, app::Ui&, command::Command c) {
  if (c != command::Command::ConvertProfile && c != command::Command::AssignProfile) return false;
  open(app, c == command::Command::ConvertProfile ? Mode::Convert : Mode::Assign);
  return true;
}

}  // namespace profile_dialog
