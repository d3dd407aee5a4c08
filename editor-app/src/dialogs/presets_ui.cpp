/*
 * Each frame a panel header's menu button is drawn here, its popup writes the user's request into
 * one MenuChoice, and menus() carries that out once the popup has ended. Saving takes a longer
 * path: the request fills the optional SaveDialog in the App's parts and raises dialogs.preset,
 * save_dialog() draws it on the frames that follow, and a confirmed answer goes to
 * save_from_active(). Applying splits by kind: develop settings go to the active RAW layer,
 * editing settings to the active adjustment layer or to a new one. Both push a history step before
 * they write to a layer.
 */
#include "dialogs/presets_ui.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>

#include "adjust/groups.hpp"
#include "app/mod.hpp"
#include "app/rawedit.hpp"
#include "dialogs/modal.hpp"
#include "shell/icons.hpp"
#include "shell/logfile.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace presets {

namespace {

using app::App;

constexpr float MENU_WIDTH = 240.0f, SAVE_WIDTH = 380.0f;
constexpr const char* SAVE_ID = "##save-preset";
constexpr char32_t MENU_GLYPH = icons::named("bookmarks-simple"),
                   TRASH_GLYPH = icons::named("trash");

// What the App keeps for presets: the run's lists and the open save dialog.
struct State {
  // The data_dir callback inside is filled in by state(), so reach the lists through that function
  // and not through app.parts directly.
  Lists lists;
  // Empty means closed. save_dialog() lowers dialogs.preset when it finds nothing here.
  std::optional<SaveDialog> dialog;
};

// The callback is set only while it is empty, so one put there earlier is kept. Storing a callback
// also delays app::data_dir() until the lists ask for the folder.
State& state(App& app) {
  State& s = app.parts.get<State>();
  if (!s.lists.data_dir) s.lists.data_dir = [] { return app::data_dir(); };
  return s;
}

// ImGui's current font stands in when the theme has none for this family and size, so PushFont is
// not handed the theme's null.
ImFont* font_at(theme::Family family, float points) {
  ImFont* f = theme::font(family, points);
  return f ? f : ImGui::GetFont();
}

void label_at(const std::string& text, float points, ImU32 colour) {
  ImGui::PushFont(font_at(theme::Family::Proportional, points));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Tests the item drawn last, so call it straight after that item. The flag lets a disabled item
// show its tip too, and the "%s" keeps a percent sign in the text from being read as a format.
void hover(const std::string& text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", text.c_str());
}

// The ## hides the id when it is appended to the button's glyph. Each kind has its own id, so the
// two menus open separately.
std::string menu_id(PresetKind k) {
  return k == PresetKind::Develop ? "##develop-presets" : "##edit-presets";
}

// All refusals come before push_history, so a preset that cannot be applied leaves no empty undo
// step behind.
bool apply_develop(App& app, const PresetFile& p) {
  if (!app.active || app.active->doc.editing_mask) return false;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw) return false;
  develop::Develop d = develop::apply_groups(p.grouped(), l->raw->develop);
  app.push_history("h.preset");
  app.gesture_step_taken = true;
  app::set_develop(app, std::move(d), "h.preset");
  return true;
}

// Bytes 0 to 3 are cast as they are. A larger one, such as 4, reads as Rgb rather than becoming an
// enum value outside the known modes.
color::ColorMode doc_mode(const App& app) {
  const std::uint8_t m = app.active ? app.active->doc.content.mode : document::MODE_RGB;
  return m <= 3 ? static_cast<color::ColorMode>(m) : color::ColorMode::Rgb;
}

bool apply_edit(App& app, const PresetFile& p) {
  document::Layer* l = app.active ? app.active->doc.content.active_layer() : nullptr;
  // The is_adjustment test guards the std::get below, which throws when the variant holds another
  // type of content.
  if (l && l->is_adjustment()) {
    adjust::Adjustments a =
        adjust::apply_groups(p.grouped(), std::get<adjust::Adjustments>(l->content), doc_mode(app));
    // Unfinished edits are committed ahead of the push, so they are not mixed into the preset's
    // own undo step.
    app.commit_pending_edits();
    app.push_history("h.preset");
    app.gesture_step_taken = true;
    if (!app.active) return true;
    document::Document& doc = app.active->doc;
    // The layer is looked up afresh: the two App calls above may change the document, so the
    // earlier pointer is not used for writing.
    if (document::Layer* now = doc.content.active_layer(); now && now->is_adjustment()) {
      now->content = std::move(a);
      document::refresh_reduced(doc);
      doc.view_dirty = true;
      doc.thumbnails_dirty = true;
      doc.changed = true;
    }
    return true;
  }
  // Any other layer: the preset becomes a new adjustment layer above it.
  adjust::Adjustments a = adjust::apply_groups(p.grouped(), adjust::Adjustments{}, doc_mode(app));
  app.commit_pending_edits();
  app.push_history("h.preset");
  app.gesture_step_taken = true;
  if (!app.active) return false;
  document::Document& doc = app.active->doc;
  const std::string name = app.new_layer_name("layer.adjust.name");
  const std::size_t at = document::add_adjustment_layer(doc, name);
  // The new layer gets its settings before finish_command runs, so the command is finished with
  // the preset already in place.
  doc.content.layers[at].content = std::move(a);
  document::finish_command(doc);
  doc.changed = true;
  return true;
}

}  // namespace

Lists& lists(App& app) {
  return state(app).lists;
}

std::optional<SaveDialog>& save_dialog_state(App& app) {
  return state(app).dialog;
}

// Of the eight develop groups offered, 0, 5, 6 and 7 start unticked; an editing preset starts with
// its whole range ticked.
std::vector<std::uint8_t> default_groups(PresetKind k) {
  if (k == PresetKind::Develop) return {1, 2, 3, 4};
  return {8, 9, 10, 11, 12};
}

std::vector<std::uint8_t> kind_groups(PresetKind k) {
  std::vector<std::uint8_t> out;
  // The upper bound is exclusive: hi = 13 makes 12 the last editing id. The ranges do not overlap,
  // so an id belongs to one kind only.
  const std::uint8_t lo = k == PresetKind::Develop ? 0 : 8, hi = k == PresetKind::Develop ? 8 : 13;
  for (std::uint8_t g = lo; g < hi; ++g) out.push_back(g);
  return out;
}

// The search keeps ids unique: ticking 9 in {8, 9} changes nothing, while ticking it in {8, 10}
// gives {8, 10, 9}.
void toggle_group(std::vector<std::uint8_t>& groups, std::uint8_t id, bool ticked) {
  if (ticked) {
    if (std::ranges::find(groups, id) == groups.end()) groups.push_back(id);
  } else {
    std::erase(groups, id);
  }
}

// The name is judged after safe_file_name, so text that is reduced to nothing there keeps Save
// disabled although the field is not blank.
bool save_enabled(const SaveDialog& d) {
  return !safe_file_name(d.name).empty() && !d.groups.empty();
}

std::string group_labels(text::Lang lang, std::span<const std::uint8_t> groups) {
  std::string out;
  for (const std::uint8_t g : groups) {
    if (!out.empty()) out += ", ";
    out += text::tr(lang, develop::group_key(static_cast<develop::PresetGroup>(g)));
  }
  return out;
}

void open_save_dialog(App& app, PresetKind k) {
  // The values follow the field order of SaveDialog: empty name, groups, kind, focus_name. A whole
  // new value also resets name_keys, so no focus record carries over from an earlier dialog.
  state(app).dialog = SaveDialog{{}, default_groups(k), k, true};
  app.dialogs.preset = true;
}

// Settings are read from the layer that is active now, not the one active when the dialog opened.
// If that layer does not fit the dialog's kind, p stays empty and the call ends without a file or
// a toast.
void save_from_active(App& app, const app::Ui& ui, const SaveDialog& d) {
  if (!app.active) return;
  const document::Document& doc = app.active->doc;
  const document::Layer* l = doc.content.active_layer();
  if (!l) return;
  std::optional<PresetFile> p;
  if (d.kind == PresetKind::Edit) {
    if (const auto* a = std::get_if<adjust::Adjustments>(&l->content))
      p = from_adjustments(d.name, *a, d.groups, doc_mode(app));
  } else if (l->raw) {
    p = from_develop(d.name, l->raw->develop, d.groups);
  }
  if (!p) return;
  // Copied out first, because p is moved into save() and both messages still need the name.
  const std::string name = p->name;
  if (auto saved = save(lists(app), std::move(*p)); !saved) {
    logfile::log("preset " + name + ": " + saved.error());
    app.toast(ui, app.tr("preset.save.failed"), true);
    return;
  }
  app.toast(ui, text::tr_fmt(app.lang(), "preset.saved", name), false);
}

bool apply(App& app, const PresetFile& p) {
  return p.kind == PresetKind::Develop ? apply_develop(app, p) : apply_edit(app, p);
}

// ---- drawing ----

void delete_button(text::Lang lang, const PresetFile& p, MenuChoice& choice) {
  ImGui::PushFont(font_at(theme::Family::Proportional, 12.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
  // Each row uses the same "##delete" id; the PushID around the row in menu_body keeps the buttons
  // apart.
  const bool clicked = ImGui::SmallButton((ui::utf8(TRASH_GLYPH) + "##delete").c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  // Comes after the pops so the tip is drawn in the normal font and colour. Popping does not
  // change which item was last.
  hover(std::string(text::tr(lang, "preset.delete")));
  if (clicked) choice = {MenuChoice::Kind::Delete, p};
}

void menu_row(text::Lang lang, const PresetFile& p, MenuChoice& choice) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
  // Estimates the trash button's width to leave room for it. With a font size of 16, padding of 4,
  // spacing of 8 and 200 available, 24 is set aside and the name gets 168. The floor of 40 keeps a
  // very narrow row clickable.
  const float trash = ImGui::GetFontSize() + 2.0f * ImGui::GetStyle().FramePadding.x;
  const float w =
      std::max(ImGui::GetContentRegionAvail().x - trash - ImGui::GetStyle().ItemSpacing.x, 40.0f);
  // Selectable closes the popup by itself: applying closes the menu, deleting leaves it open.
  ImGui::PushID("apply");
  const bool clicked = ui::name_row(p.name, false, ImGuiSelectableFlags_None, w);
  ImGui::PopID();
  ImGui::PopStyleColor();
  // Must stay ahead of delete_button, or the tip would belong to the trash button.
  hover(text::tr_fmt(lang, "preset.holds", group_labels(lang, p.groups)));
  if (clicked) choice = {MenuChoice::Kind::Apply, p};
  ImGui::SameLine();
  delete_button(lang, p, choice);
}

void menu_body(text::Lang lang, std::string_view title, const std::vector<PresetFile>& list,
               MenuChoice& choice) {
  ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 0.0f));
  label_at(std::string(title), 11.0f, IM_COL32(132, 132, 132, 255));
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Ids come from the index and not the name, so two presets with equal names still act as
    // separate rows.
    ImGui::PushID(static_cast<int>(i));
    menu_row(lang, list[i], choice);
    ImGui::PopID();
  }
  if (list.empty())
    label_at(std::string(text::tr(lang, "preset.none")), 12.0f, theme::TEXT_SECONDARY_COL);
  ImGui::Separator();
  // A click on a Selectable closes the popup, so the menu gives way to the dialog. The preset in
  // the choice stays empty, as menus() does not read it for Save.
  if (ImGui::Selectable(std::string(text::tr(lang, "preset.save")).c_str()))
    choice = {MenuChoice::Kind::Save, {}};
}

bool menus(App& app, app::Ui&, PresetKind k) {
  // A copy: deleting from the list while its rows are drawn would pull it from under them.
  const std::vector<PresetFile> list = list_files(lists(app), k);
  const std::string title = app.tr(k == PresetKind::Develop ? "preset.develop" : "preset.edit");
  const std::string id = menu_id(k);
  if (ImGui::SmallButton((ui::utf8(MENU_GLYPH) + id).c_str())) ImGui::OpenPopup(id.c_str());
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", title.c_str());
  MenuChoice choice;
  // Equal minimum and maximum widths pin the popup at 240 while its height may grow. The limits
  // apply to the next window begun, so this has to precede begin_popup.
  ImGui::SetNextWindowSizeConstraints(ImVec2(MENU_WIDTH, 0.0f), ImVec2(MENU_WIDTH, FLT_MAX));
  if (ui::begin_popup(id.c_str())) {
    menu_body(app.lang(), title, list, choice);
    ImGui::EndPopup();
  }
  // Runs after EndPopup, so nothing is applied or removed halfway through drawing. Delete and Save
  // return false because neither alters the document.
  switch (choice.kind) {
    case MenuChoice::Kind::Apply:
      return apply(app, choice.preset);
    case MenuChoice::Kind::Delete:
      remove(lists(app), choice.preset);
      return false;
    case MenuChoice::Kind::Save:
      open_save_dialog(app, k);
      return false;
    case MenuChoice::Kind::None:
      break;
  }
  return false;
}

void confirm_buttons(text::Lang lang, std::string_view confirm_key, bool enabled, bool& confirm,
                     bool& cancel, bool fields_keep_enter) {
  const std::string ok(text::tr(lang, confirm_key)), no(text::tr(lang, "cancel"));
  const ImGuiStyle& style = ImGui::GetStyle();
  const auto width = [&](const std::string& t) {
    return ImGui::CalcTextSize(t.c_str()).x + 2.0f * style.FramePadding.x;
  };
  // Right to left: the confirm button ends at the right edge, Cancel sits left of it.
  const float row = width(no) + style.ItemSpacing.x + width(ok);
  // With a row of 148 and 352 available, the cursor moves 204 to the right. When the row is wider
  // than the space, the shift stays 0 and the buttons do not start left of the content.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                       std::max(ImGui::GetContentRegionAvail().x - row, 0.0f));
  if (ImGui::Button(no.c_str())) cancel = true;
  ImGui::SameLine();
  if (!enabled) ImGui::BeginDisabled();
  if (ui::accent_button(ok)) confirm = true;
  if (!enabled) ImGui::EndDisabled();
  // A field that took the keys up to this frame still has the toolkit's text input wanted.
  const bool typing = fields_keep_enter && ImGui::GetIO().WantTextInput;
  // Enter bypasses the disabled button, so enabled is tested here as well. Without
  // fields_keep_enter, as in the save dialog, Enter confirms even while the name is being typed.
  if (enabled && ui::enter_pressed() && !typing) confirm = true;
}

void group_checkboxes(text::Lang lang, std::span<const std::uint8_t> ids,
                      std::vector<std::uint8_t>& groups) {
  for (const std::uint8_t id : ids) {
    const std::string_view key = develop::group_key(static_cast<develop::PresetGroup>(id));
    // Rebuilt from groups on each frame: Checkbox flips this local copy, and toggle_group carries
    // the change back.
    bool ticked = std::ranges::find(groups, id) != groups.end();
    ImGui::PushID(id);
    if (ImGui::Checkbox(std::string(text::tr(lang, key)).c_str(), &ticked))
      toggle_group(groups, id, ticked);
    // The tip's key is the label's key plus ".tip", so a new group needs both texts.
    hover(std::string(text::tr(lang, std::string(key) + ".tip")));
    ImGui::PopID();
  }
}

void save_dialog_body(text::Lang lang, SaveDialog& d, bool& confirm, bool& cancel) {
  modal::title(
      text::tr(lang, d.kind == PresetKind::Develop ? "preset.save.develop" : "preset.save.edit"));
  ImGui::Dummy({0.0f, 10.0f});
  // The field's name stays in sight above it once something is typed.
  ImGui::TextUnformatted(std::string(text::tr(lang, "preset.name")).c_str());
  ImGui::SetNextItemWidth(-FLT_MIN);
  // The field takes the keyboard once, as the dialog opens. Taking it back whenever no control
  // was active took the focus at each group check box's release, and the next click then went
  // to the field rather than to the box.
  if (d.focus_name ||
      ui::keys_loss(ImGui::GetID("##preset-name"), d.name_keys) == ui::KeysLoss::WhileHidden) {
    // Acts on the next item, so it must stay ahead of the input field. The WhileHidden case gives
    // the field its focus back after the opening frame has used up focus_name.
    ui::focus_next_item();
    d.focus_name = false;
  }
  theme::want_text(d.name);
  // The size counts the terminating null: a capacity of 15 is passed as 16 bytes. When the text
  // outgrows that, ImGui calls resize_string with d.name. The id must match the GetID call above.
  ImGui::InputTextWithHint("##preset-name", std::string(text::tr(lang, "preset.name")).c_str(),
                           d.name.data(), d.name.capacity() + 1, ImGuiInputTextFlags_CallbackResize,
                           ui::resize_string, &d.name);
  // Records the state of the field just drawn, which keys_loss looks at on the next frame.
  ui::note_field_keys(d.name_keys);
  ImGui::Dummy({0.0f, 10.0f});
  label_at(std::string(text::tr(lang, "preset.groups")), 11.0f, IM_COL32(132, 132, 132, 255));
  group_checkboxes(lang, kind_groups(d.kind), d.groups);
  ImGui::Dummy({0.0f, 14.0f});
  // Evaluated after the field and the check boxes, so a change made in this frame already counts
  // for the button.
  confirm_buttons(lang, "preset.save.button", save_enabled(d), confirm, cancel);
}

void save_dialog(App& app, app::Ui& ui) {
  std::optional<SaveDialog>& open = state(app).dialog;
  if (!open) {
    app.dialogs.preset = false;
    return;
  }
  bool confirm = false, cancel = false;
  if (modal::begin(SAVE_ID, SAVE_WIDTH)) {
    save_dialog_body(app.lang(), *open, confirm, cancel);
    // A dismissal counts as Cancel unless the same frame confirmed.
    if (!confirm && modal::dismissed()) cancel = true;
    if (confirm || cancel) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (!confirm && !cancel) return;
  // The answer is taken out and the dialog closed before anything is saved, so a failed save shows
  // its toast with the dialog already gone.
  const SaveDialog done = std::move(*open);
  open.reset();
  app.dialogs.preset = false;
  // Cancel wins when both are set in one frame, for example by Enter together with a click on
  // Cancel.
  if (confirm && !cancel && save_enabled(done)) save_from_active(app, ui, done);
}

bool run_command(App& app, app::Ui&, command::Command c) {
  if (c != command::Command::SaveDevelopPreset && c != command::Command::SaveEditPreset)
    return false;
  open_save_dialog(
      app, c == command::Command::SaveDevelopPreset ? PresetKind::Develop : PresetKind::Edit);
  return true;
}

}  // namespace presets
