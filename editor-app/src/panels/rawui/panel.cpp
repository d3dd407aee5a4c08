// The drawing of the raw develop panel (rawui::develop_panel); its rules live in rawui.cpp.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <utility>

#include "canvas/hazeview.hpp"
#include "develop/fields.hpp"
#include "dialogs/presets_ui.hpp"
#include "panels/bwui/mod.hpp"
#include "panels/bwui/types.hpp"
#include "panels/maskui/mod.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace rawui {

using command::Command;
using develop::Develop;

namespace {

void caption(const app::App& app, std::string_view key) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(132, 132, 132, 255));
  const std::string t = app.tr(key);
  ImGui::TextUnformatted(t.c_str());
  ImGui::PopStyleColor();
}

using ui::space;

using ui::tip;

// Text typed into a slider's box is read by ui::parse_typed_number; the temperature slider in
// white_balance passes ui::parse_typed_whole instead.
ui::SliderParser plain_parser() {
  return [](std::string_view t) { return ui::parse_typed_number(t); };
}

// One develop slider with its step from the field's row and its reset value, labelled `key`,
// over lo..hi; true while it is dragged.
bool slider(const app::App& app, std::string_view key, const develop::Field& field, float& v,
            float lo, float hi, const ui::SliderFormat& f, std::string_view hover_key) {
  // An empty hover key means no hover text, so it is not looked up as a translation key. The
  // sharpen radius and the mixer bands rely on this.
  const std::string hover = hover_key.empty() ? std::string() : app.tr(hover_key);
  const ui::SliderResponse r =
      ui::typed_slider(app.tr(key), v, field.decimals, lo, hi, slider_reset(field), 0.0f, f, hover,
                       plain_parser(), false, false);
  // The new value travels back through v. The return value carries only the drag state, which
  // develop_panel collects for the clip view.
  return r.dragged;
}

// The same with the row's label and panel range.
bool slider(const app::App& app, const develop::Field& field, float& v, const ui::SliderFormat& f,
            std::string_view hover_key) {
  return slider(app, field.label, field, v, field.panel_lo(), field.panel_hi(), f, hover_key);
}

// What the header and the white balance controls ask for in one frame. They only set these, and
// develop_panel acts on them later, because several of the commands change the stored record and
// must run in a fixed order with commit.
struct Flags {
  bool copy = false, paste = false, update = false, pick = false, autowb = false;
  bool preset_applied = false;
};

// The header controls' width: Reset's text at 12 points and the three icons at 14, each with
// its button's padding, and the spacing between them.
float header_width(const app::App& app) {
  // Measures at the size the text is drawn in, not the panel's, without wrapping. If the theme has
  // no font for that size, the current font's shapes are measured at it.
  const auto width = [](const std::string& s, float pt) {
    ImFont* f = theme::font(theme::Family::Proportional, pt);
    if (!f) f = ImGui::GetFont();
    return f->CalcTextSizeA(pt, FLT_MAX, 0.0f, s.data(), s.data() + s.size()).x;
  };
  float w = width(app.tr("adj.reset"), 12.0f);
  for (const char32_t icon :
       {icons::named("bookmarks-simple"), icons::named("clipboard-text"), icons::named("copy")})
    w += width(ui::utf8(icon), 14.0f);
  const ImGuiStyle& style = ImGui::GetStyle();
  // Four buttons have padding on both sides, and four spacings are added. With a padding of 4 and
  // a spacing of 8 that is 4*2*4 + 4*8 = 64 on top of the text widths. A button added to or taken
  // from header() has to be counted here too, or the right alignment in develop_panel drifts.
  return w + 4 * 2 * style.FramePadding.x + 4 * style.ItemSpacing.x;
}

// Reset writes straight into the working copy and so reaches the record through commit. Presets
// report through fl that they were applied, while copy and paste are only requested there.
void header(app::App& app, app::Ui& ui_frame, Develop& edited, Flags& fl, bool missing) {
  if (missing) ImGui::BeginDisabled();
  // Kept in a variable because Reset changes edited between the two checks. Asking again after the
  // button would give true, and EndDisabled would then run without its BeginDisabled.
  const bool at_defaults = develop_at_defaults(edited);
  if (at_defaults) ImGui::BeginDisabled();
  if (ImGui::SmallButton(app.tr("adj.reset").c_str())) edited = develop_reset(edited);
  if (at_defaults) ImGui::EndDisabled();
  ImGui::SameLine();
  fl.preset_applied = presets::menus(app, ui_frame, presets::PresetKind::Develop);
  ImGui::SameLine();
  const bool can_paste = app.develop_clipboard.has_value();
  if (!can_paste) ImGui::BeginDisabled();
  // The part after ## is not shown. It gives the icon button an ID that doesn't rest on the icon
  // alone.
  if (ImGui::SmallButton((ui::utf8(icons::named("clipboard-text")) + "##paste").c_str()))
    fl.paste = true;
  if (!can_paste) ImGui::EndDisabled();
  // ImGui reports no hover on a disabled item by default. The flag lets the tip with the shortcut
  // show even when there is nothing to paste.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", text::tr_fmt(app.lang(), "develop.paste.tip",
                                         toolbar::shortcut_text(command::Command::PasteDevelop))
                                .c_str());
  ImGui::SameLine();
  if (ImGui::SmallButton((ui::utf8(icons::named("copy")) + "##copy").c_str())) fl.copy = true;
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", text::tr_fmt(app.lang(), "develop.copy.tip",
                                         toolbar::shortcut_text(command::Command::CopyDevelop))
                                .c_str());
  if (missing) ImGui::EndDisabled();
}

// The presets, the temperature and the tint change edited directly. The eyedropper and Auto are
// only flagged in fl, since they run as commands once this frame's edits are committed.
void white_balance(app::App& app, Develop& edited, const ShotInfo& shot, bool is_auto, Flags& fl) {
  caption(app, "raw.wb");
  // T stays as shown at the start of the frame, while the slider below works on the copy t.
  // store_temperature is given both, so it can tell a moved slider from one left alone.
  const float T = shown_temperature(edited, shot.shot_temperature);
  // The same key names the closed box and marks the chosen row in the list, so the two agree.
  const std::string_view key = wb_preset_key(edited, is_auto);
  const std::string pick_tip =
      fmt::format("{}  ({})", app.tr("raw.wb.pick.tip"),
                  toolbar::shortcut_text(command::Command::WhiteBalancePick));
  if (ui::icon_button(ui::utf8(icons::named("eyedropper")), pick_tip, 26,
                      state(app).wb_pick.has_value(), true))
    fl.pick = true;
  ImGui::SameLine();
  // Fills the row less 8, but never goes below 40: 300 left gives 292, and 30 left gives 40.
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 8.0f, 40.0f));
  if (ImGui::BeginCombo("##wb", app.tr(key).c_str())) {
    bool first = true;
    for (const WbPreset& p : wb_presets()) {
      if (ImGui::Selectable(app.tr(p.key).c_str(), key == p.key)) {
        // A preset sets both values, so choosing one drops any tint set before.
        edited.temperature = p.temperature;
        edited.tint = 0.0f;
      }
      // Auto is drawn once, right after the first preset, so it is the second row of the list.
      if (first) {
        if (ImGui::Selectable(app.tr("raw.wb.auto").c_str(), key == "raw.wb.auto"))
          fl.autowb = true;
        tip(app.tr("raw.wb.auto.tip"));
        first = false;
      }
    }
    ImGui::EndCombo();
  }
  // What the armed eyedropper waits for.
  if (state(app).wb_pick) ui::hint_label(app.tr("raw.wb.picking"), true);
  float t = T;
  constexpr const develop::Field& temperature = develop::field<&Develop::temperature>();
  // Calls the typed slider directly instead of slider(), because the reset value comes from the
  // shot and not from the field's row. A shot temperature of 5212.6 resets to 5213.
  ui::typed_slider(
      app.tr(temperature.label), t, temperature.decimals, temperature.panel_lo(),
      temperature.panel_hi(), std::round(shot.shot_temperature), 0.0f,
      [](float v) { return ui::fmt_kelvin(v); }, app.tr("raw.temperature.tip"),
      ui::parse_typed_whole, false, false);
  store_temperature(edited, t, T, shot.shot_temperature);
  slider(
      app, develop::field<&Develop::tint>(), edited.tint, [](float v) { return ui::fmt_plus(v); },
      "raw.tint.tip");
}

// Gives the font now in use when the theme has none at this size, so callers can push the result
// without a check.
ImFont* font_at(float size) {
  ImFont* f = theme::font(theme::Family::Proportional, size);
  return f ? f : ImGui::GetFont();
}

// Profile correction, the recognised or chosen lens and its chooser, the profile's amounts and
// the manual lens corrections.
void lens_section(app::App& app, Develop& edited, const ShotInfo& shot) {
  caption(app, "raw.lens");
  ImGui::Checkbox(app.tr("raw.lens.profile").c_str(), &edited.lens_profile);
  tip(app.tr("raw.lens.profile.tip"));
  if (edited.lens_profile) {
    // A copy with lens_id 0, the value of the chooser's automatic row, shows what recognition
    // finds by itself. The chooser can then name that lens in its automatic row even while another
    // one is chosen by hand.
    Develop automatic = edited;
    automatic.lens_id = 0;
    const auto recognised = lensprofile::find(shot, automatic);
    const auto applied = lensprofile::find(shot, edited);
    // Null when no profile applies. The status line is still drawn then, but the amount sliders
    // are left out.
    const lensprofile::LensEntry* lens = applied ? applied->lens : nullptr;
    ImGui::PushFont(font_at(12.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
    // Wrapped: a long lens name pushed ": choose the lens" past the panel's edge.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(lens_status(lens, edited.lens_id, shot.lens, app.lang()).c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();

    // The query survives from frame to frame in the toolkit's memory.
    const ImGuiID search_id = ImGui::GetID("##raw-lens-search");
    // Read at the start and written back after the combo, whether or not the chooser is open, so
    // the query is still there when it is opened again.
    std::string search = ui::memory().get_or<std::string>(search_id, std::string());
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 8.0f, 40.0f));
    // Meant for the next window begun, which is the combo's list. It grows to 320 high at most and
    // scrolls beyond that.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, 320.0f));
    // The closed box reads in the smaller font, the chooser in the panel's own. A font change
    // must be undone in the window it was made in: popping it inside the chooser would leave
    // the chooser's text drawn against no texture.
    ImFont* chooser_font = ImGui::GetFont();
    ImGui::PushFont(font_at(12.0f));
    if (ImGui::BeginCombo("##raw-lens", app.tr("raw.lens.choose").c_str(), ImGuiComboFlags_None)) {
      ImGui::PushFont(chooser_font);
      lens_search(search, app.lang(), recognised ? recognised->lens : nullptr, edited.lens_id);
      ImGui::PopFont();
      ImGui::EndCombo();
    }
    ImGui::PopFont();
    // The string is moved from here and must not be read below.
    ui::memory().set<std::string>(search_id, std::move(search));

    // A non-null lens means applied holds a value, which the use of applied->camera_crop depends
    // on. Both were looked up before the chooser ran, so a lens picked in this frame doesn't
    // change the status line or these sliders until a later one.
    if (lens) {
      const auto p =
          lensprofile::profile_at(*lens, applied->camera_crop, 1, 1, shot.focal, shot.aperture);
      // The field's row carries the pointer to its member in number, so one lambda serves the
      // three amounts and each slider edits the member its row describes.
      const auto amount = [&](const develop::Field& f) {
        slider(
            app, f, edited.*f.number, [](float x) { return ui::fmt_percent(x); },
            "raw.lens.amount.tip");
      };
      // An amount is offered only for a correction the profile has at this focal length and
      // aperture. A profile with distortion alone shows one slider.
      if (p.dist) amount(develop::field<&Develop::lens_distortion>());
      if (p.vig) amount(develop::field<&Develop::lens_vignetting>());
      if (p.tca) amount(develop::field<&Develop::lens_ca>());
    }
  }
  space(2);
  // Drawn outside the profile check, so the manual corrections stay available with the profile on
  // or off.
  caption(app, "raw.lens.manual");
  slider(
      app, develop::field<&Develop::vignette>(), edited.vignette,
      [](float v) { return ui::fmt_signed_hundred(v); }, "raw.vignette.tip");
  slider(
      app, develop::field<&Develop::distortion>(), edited.distortion,
      [](float v) { return ui::fmt_signed_hundred(v); }, "raw.distortion.tip");
  space(4);
}

// Automatic lateral aberration removal, what it rests on, and the manual red and blue scales.
void ca_section(app::App& app, Develop& edited, const ShotInfo& shot,
                const std::optional<DecodedFacts>& facts) {
  caption(app, "raw.ca");
  ImGui::Checkbox(app.tr("raw.ca.auto").c_str(), &edited.ca_auto);
  tip(app.tr("raw.ca.auto.tip"));
  if (edited.ca_auto) {
    // Before the file is decoded there are no facts, and so no fit. ca_status gets an empty
    // optional in both cases, along with whether the lens profile already corrects the aberration,
    // and may return no hint at all.
    const auto fit = facts ? facts->ca_fit : std::nullopt;
    if (const auto hint = ca_status(lensprofile::corrects_ca(shot, edited), fit, app.lang()))
      ui::hint_label(*hint, true);
  }
  // The manual scales don't depend on the checkbox and can be set alongside the automatic removal.
  slider(
      app, develop::field<&Develop::ca_red>(), edited.ca_red,
      [](float v) { return ui::fmt_signed_zero(v); }, "raw.ca.red.tip");
  slider(
      app, develop::field<&Develop::ca_blue>(), edited.ca_blue,
      [](float v) { return ui::fmt_signed_zero(v); }, "raw.ca.blue.tip");
}

}  // namespace

// Draws the inside of the open chooser: the search field, the automatic row, then the matches.
// Both search and lens_id are changed in place. A lens_id of 0 stands for automatic, and
// recognised may be null.
void lens_search(std::string& search, text::Lang lang, const lensprofile::LensEntry* recognised,
                 std::uint64_t& lens_id) {
  constexpr float WIDTH = 320.0f;
  ImGui::BeginGroup();
  ImGui::SetNextItemWidth(WIDTH);
  const std::string hint(text::tr(lang, "raw.lens.search"));
  // The field hands back the text it had when it took the keyboard on Escape; the query is kept
  // as typed, as a click outside keeps it.
  const std::string typed = search;
  // The field edits the string's own buffer, and the + 1 counts the terminating null. When the
  // text changes length ImGui calls ui::resize_string with &search, so that the string can follow
  // and hand over its buffer.
  ImGui::InputTextWithHint("##raw-lens-query", hint.c_str(), search.data(), search.capacity() + 1,
                           ImGuiInputTextFlags_CallbackResize, ui::resize_string, &search);
  // Typing goes to the search at once, but the field never takes the focus from another widget,
  // nor while a button is down: a press on a row makes the row the active widget only later in
  // this frame, and taking the focus back now would swallow its click.
  if (!ImGui::IsAnyItemActive() && !ImGui::IsAnyItemFocused() && !ImGui::IsAnyMouseDown())
    ui::focus_last_item();
  // The field holds the keyboard for as long as the chooser is open, so Escape, which the field
  // would only let go of, closes the chooser as it closes every list.
  if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) {
    // If "50" was typed into an empty field, Escape makes the field write the empty text back. The
    // copy taken before the field was drawn restores "50".
    search = typed;
    // This only marks the list as closed. The rows below are still drawn in this frame, with the
    // restored query.
    ImGui::CloseCurrentPopup();
  }
  // A click on a Selectable inside a popup also closes the popup, so neither this row nor the lens
  // rows need a close call.
  if (ImGui::Selectable(lens_auto_row(recognised, lang).c_str(), lens_id == 0, 0, ImVec2(WIDTH, 0)))
    lens_id = 0;
  const auto& index = lensprofile::lens_index();
  const auto& lenses = lensprofile::database().lenses;
  // Each result is a position in the index, and the index entry in turn holds the position in the
  // lens list. Using i on lenses directly would pick the wrong lens.
  const auto rows = lens_matches(index, search, LENS_ROWS);
  for (const std::size_t i : rows) {
    const auto& lens = lenses[index[i].lens];
    // The stored choice is the lens's own id, not its row, so it doesn't change with the query or
    // the order of the matches.
    const std::uint64_t id = lensprofile::lens_id(lens);
    // Two lenses may produce the same row text. The index position keeps their widget IDs apart.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Selectable(lens_row(lens, lang).c_str(), lens_id == id, 0, ImVec2(WIDTH, 0)))
      lens_id = id;
    ImGui::PopID();
  }
  // A full list looks the same whether it was cut or fitted exactly, so the note appears in both
  // cases.
  if (rows.size() >= LENS_ROWS) {
    ImGui::PushFont(font_at(11.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(132, 132, 132, 255));
    ImGui::TextUnformatted(std::string(text::tr(lang, "raw.lens.more")).c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }
  ImGui::EndGroup();
}

// Flips view in place. The panel passes hazeview's own shown flag, not a field of the working
// copy, so the toggle never goes through commit.
void haze_header(const app::App& app, bool& view) {
  caption(app, "raw.haze");
  // The toggle sits at the right end of the caption's row.
  const float side = 22.0f;
  ui::same_line_right(side);
  ImGui::PushID("haze-view");
  if (ui::icon_button(ui::utf8(icons::named("eye")), app.tr("raw.dehaze.view.tip"), side, view,
                      true))
    view = !view;
  ImGui::PopID();
}

// Each name begins with SameLine, so the caller must have drawn the item these should follow. The
// channel it leaves in 0..2 is the second index into edited.hsl.
void mixer_channels(int& channel, const app::App& app) {
  const char* keys[3] = {"raw.mixer.hue", "raw.mixer.sat", "raw.mixer.light"};
  for (int i = 0; i < 3; ++i) {
    ImGui::SameLine();
    const std::string label = app.tr(keys[i]);
    // A Selectable without a size spans the rest of the row. Giving it the text's size lets the
    // three names sit side by side.
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    ImGui::PushID(i);  // "Saturation" is also a slider's label
    if (ImGui::Selectable(label.c_str(), channel == i, 0, size)) channel = i;
    ImGui::PopID();
  }
}

// Controls change a working copy of the layer's record, and one commit near the end stores it.
// Where a command or a preset changes the record itself, the panel returns first, since committing
// the copy would put the old values back. The result is the clip view that clip_view_mode picks
// from Alt and the dragged light sliders, or 2 on each early return and for a scan.
std::uint8_t develop_panel(app::App& app, app::Ui& ui_frame, const Sources& src) {
  if (!app.active || app.active->doc.editing_mask) return 2;
  document::Layer* layer = app.active->doc.content.active_layer();
  if (!layer || !layer->raw) return 2;
  const document::RawSource& source = *layer->raw;
  const Develop before = source.develop;
  Develop edited = before;
  const develop::Masks masks_at_start = before.masks;
  // A source counts as missing if it is marked so, or if its decode has no image and the file
  // can't be read. An unreadable file whose image is already decoded is not missing, nor is an
  // unmarked one with no decode yet.
  const bool missing =
      source.missing || (source.decode && !source.decode->image && !source.decode->source_readable);
  // The callbacks in src may be unset, so each is tested before its call. Without shot data a
  // default ShotInfo is used, and the code below needs no check for it.
  const ShotInfo shot = src.shot ? src.shot(source).value_or(ShotInfo{}) : ShotInfo{};
  Flags fl;

  // Title row: a spinner while the session works, the heading, and the header's controls at
  // its right end, or on a row of their own when they don't fit beside it.
  const bool busy = src.session_busy && src.session_busy();
  const std::string title =
      busy ? app.tr("raw.title")
           : fmt::format("{}  {}", ui::utf8(icons::named("aperture")), app.tr("raw.title"));
  // The spinner stands in for the aperture icon, which the title leaves out while busy. The empty
  // item above it moves it down a little.
  if (busy) {
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
    ui::spinner(14.0f, 1.0f);
    ImGui::SameLine();
  }
  ui::section_heading(title, !busy);
  const float controls = header_width(app);
  ImGui::SameLine();
  const float room = ImGui::GetContentRegionAvail().x;
  // Controls 180 wide need 188. With 200 left the cursor moves on by 20, so they end at the right
  // edge. With 185 left they go to the next row, where NewLine cancels the SameLine above.
  if (controls + 8.0f > room)
    ImGui::NewLine();
  else
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - controls);
  header(app, ui_frame, edited, fl, missing);
  if (fl.copy) app.run_command(ui_frame, Command::CopyDevelop);
  // A preset or a paste changed the record: this frame's working copy is stale.
  if (fl.preset_applied) return 2;
  if (fl.paste) {
    app.run_command(ui_frame, Command::PasteDevelop);
    return 2;
  }
  // A file that names no camera or lens may still tell its exposure.
  if (const std::string note = shot_note(shot); !note.empty()) ui::hint_label(note, true);
  // Shows the path when the decode has one, else the name kept in the source.
  if (missing) {
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(240, 166, 58, 255));
    ImGui::TextWrapped(
        "%s", text::tr_fmt(app.lang(), "raw.missing",
                           source.decode && source.decode->path ? source.decode->path->string()
                                                                : source.name)
                  .c_str());
    ImGui::PopStyleColor();
  }
  if (process_row_shown(edited) && !missing) {
    // Process 3 or later gets the noise text, an earlier one the general text. The same tip is put
    // on the note and on the button.
    const std::string tipk =
        app.tr(edited.process >= 3 ? "raw.process.tip.noise" : "raw.process.tip");
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(app.tr("raw.process.old").c_str());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    tip(tipk);
    // The button follows the note on its line when it fits there, else under it.
    const std::string update = app.tr("raw.process.update");
    ImGui::SameLine();
    if (ImGui::GetContentRegionAvail().x <
        ImGui::CalcTextSize(update.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x)
      ImGui::NewLine();
    if (ImGui::SmallButton(update.c_str())) fl.update = true;
    tip(tipk);
    // update_process works on the app and not on edited, so the frame ends here without a commit.
    if (fl.update) {
      update_process(app);
      return 2;
    }
  }
  // While a conversion waits for the full-size develop the button says so and takes no second
  // click.
  const bool converting = state(app).conversion.has_value();
  if (converting) ImGui::BeginDisabled();
  const bool to_image =
      ImGui::Button(fmt::format("{}  {}", ui::utf8(icons::named("image")),
                                app.tr(converting ? "raw.image.layer.making" : "raw.image.layer"))
                        .c_str());
  if (converting) ImGui::EndDisabled();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", app.tr("raw.image.layer.tip").c_str());
  if (to_image) {
    app.run_command(ui_frame, Command::RawToImage);
    return 2;
  }
  // Reopens the disabled state that header() closed, so the layer button above stays usable for a
  // missing source. It is closed just before commit, and a return added in between would leave it
  // open.
  if (missing) ImGui::BeginDisabled();

  const std::optional<DecodedFacts> facts = src.decoded ? src.decoded(source) : std::nullopt;
  // Exposure and highlights take their slider ends from the decoded file instead of the field's
  // row: -L..L for exposure and 0..H for highlights.
  const float L = exposure_limit(facts), H = highlight_headroom(facts);
  if (facts && facts->spectral) {
    ui::hint_label(app.tr("raw.spectral"), true);
    tip(app.tr("raw.spectral.tip"));
  }
  space(6);
  if (facts && facts->infrared) {
    ImGui::Checkbox(app.tr("raw.dust").c_str(), &edited.dust);
    tip(app.tr("raw.dust.tip"));
    space(4);
  }
  std::uint8_t clip = 2;
  // A scan skips everything from the masks to the detail sliders, and further down the defringe
  // block. The lens and aberration sections are still drawn.
  if (edited.scan) {
    ui::hint_label(app.tr("raw.scan.note"), true);
  } else {
    maskui::masks_panel(app, ui_frame, edited, shot.mono);
    space(6);
    // Hidden only for a monochrome shot already set to black and white. With that setting off, the
    // choice is still shown so it can be turned on.
    if (!(shot.mono && edited.bw)) {
      caption(app, "raw.treatment");
      const bool bw_now = is_bw(edited);
      // With 300 left and a spacing of 8 each button is (300 - 8) / 2 - 4 = 142 wide. The floor of
      // 0 matters because ImGui reads a negative width as a distance from the right edge.
      const float bw = std::max(
          (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2 - 4, 0.0f);
      // Empty means no click, while false means colour was clicked. It is applied after the loop,
      // once both buttons are drawn.
      std::optional<bool> chosen;
      ImFont* small = theme::font(theme::Family::Proportional, 12.0f);
      for (int i = 0; i < 2; ++i) {
        if (i) ImGui::SameLine();
        const bool sel = (i == 1) == bw_now;
        if (sel) ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(240, 166, 58, 90));
        if (small) ImGui::PushFont(small);
        if (ImGui::Button(app.tr(i ? "raw.treatment.bw" : "raw.treatment.color").c_str(),
                          ImVec2(bw, 0)))
          chosen = i == 1;
        if (small) ImGui::PopFont();
        if (sel) ImGui::PopStyleColor();
        tip(app.tr(i ? "raw.treatment.bw.tip" : "raw.treatment.color.tip"));
      }
      if (chosen) choose_treatment(edited, *chosen);
      space(4);
    }
    // Asked afresh instead of reusing bw_now, because the buttons above may just have changed the
    // treatment.
    if (!is_bw(edited)) {
      const bool is_auto = src.wb_is_auto && src.wb_is_auto(source, edited);
      white_balance(app, edited, shot, is_auto, fl);
      space(4);
    }
    const bool alt = ImGui::GetIO().KeyAlt;
    // Records which of the light sliders are being dragged. Contrast is left out, so dragging it
    // has no part in the clip view.
    LightActive act;
    caption(app, "raw.light");
    act.exposure = slider(
        app, develop::field<&Develop::exposure>().label, develop::field<&Develop::exposure>(),
        edited.exposure, -L, L, [](float v) { return ui::fmt_ev(v); }, "raw.exposure.tip");
    slider(
        app, develop::field<&Develop::contrast>(), edited.contrast,
        [](float v) { return ui::fmt_plus(v); }, "raw.contrast.tip");
    act.highlights = slider(
        app, develop::field<&Develop::highlights>().label, develop::field<&Develop::highlights>(),
        edited.highlights, 0, H, [](float v) { return fmt_highlights_ev(v); },
        "raw.highlights.tip");
    act.shadows = slider(
        app, develop::field<&Develop::shadows>(), edited.shadows,
        [](float v) { return fmt_recovery_ev(v); }, "raw.shadows.tip");
    act.whites = slider(
        app, develop::field<&Develop::whites>(), edited.whites,
        [](float v) { return ui::fmt_signed(v); }, "raw.whites.tip");
    act.blacks = slider(
        app, develop::field<&Develop::blacks>(), edited.blacks,
        [](float v) { return ui::fmt_signed(v); }, "raw.blacks.tip");
    clip = clip_view_mode(alt, act);
    space(4);
    caption(app, "raw.presence");
    slider(
        app, develop::field<&Develop::texture>(), edited.texture,
        [](float v) { return ui::fmt_plus(v); }, "raw.texture.tip");
    slider(
        app, develop::field<&Develop::clarity>(), edited.clarity,
        [](float v) { return ui::fmt_plus(v); }, "raw.clarity.tip");
    space(4);
    haze_header(app, hazeview::state(app).shown);
    slider(
        app, develop::field<&Develop::dehaze>(), edited.dehaze,
        [](float v) { return ui::fmt_signed(v); }, "raw.dehaze.tip");
    space(4);
    if (is_bw(edited)) {
      // Borrows the source and the frame's ui by pointer, and is itself a local passed by address,
      // so it is valid only for the length of this call. The raster size keeps its default when
      // the layer has no pixels.
      bwui::TypesInput types;
      types.source = &source;
      if (src.decoded_image) types.decoded = src.decoded_image(source);
      if (const raster::Rgba16Raster* px = layer->pixels()) {
        types.raster_width = px->width();
        types.raster_height = px->height();
      }
      types.textures = src.textures;
      types.ui = &ui_frame;
      bwui::panel(app, edited, shot.mono, &types);
    } else {
      caption(app, "raw.profile");
      ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 8.0f, 40.0f));
      const std::string look_key = fmt::format("raw.look.{}", develop::look_name(edited.look));
      if (ImGui::BeginCombo("##look", app.tr(look_key).c_str())) {
        // The order of the rows, which differs from the enum's: look 1 comes before look 0.
        for (int v : {1, 0, 2, 3, 4}) {
          const auto lk = static_cast<develop::Look>(v);
          const std::string k = fmt::format("raw.look.{}", develop::look_name(lk));
          if (ImGui::Selectable(app.tr(k).c_str(), edited.look == lk) && edited.look != lk)
            edited.look = lk;
        }
        ImGui::EndCombo();
      }
      space(4);
      caption(app, "raw.color");
      slider(
          app, develop::field<&Develop::vibrance>(), edited.vibrance,
          [](float v) { return ui::fmt_signed(v); }, "raw.vibrance.tip");
      slider(
          app, develop::field<&Develop::saturation>(), edited.saturation,
          [](float v) { return ui::fmt_signed(v); }, "raw.saturation.tip");
      const ImGuiID cid = ImGui::GetID("##mixer-channel");
      // The channel is a matter of the view and lives in the toolkit's memory, not in the record.
      // It starts at 1, saturation, and is clamped because it indexes edited.hsl below: a stored 5
      // becomes 2.
      int ch = std::clamp(ui::memory().get_or<int>(cid, 1), 0, 2);
      ImGui::TextUnformatted(app.tr("raw.mixer").c_str());
      tip(app.tr("raw.mixer.tip"));
      mixer_channels(ch, app);
      ui::memory().set<int>(cid, ch);
      constexpr const develop::Field& mixer = develop::field<&Develop::hsl>();
      // One slider per band, all showing the chosen channel. Switching the channel points the same
      // sliders at other values.
      for (std::size_t b = 0; b < develop::BANDS.size(); ++b) {
        ImGui::PushID(static_cast<int>(b));
        slider(
            app, fmt::format("{}.{}", mixer.label, develop::BANDS[b]), mixer,
            edited.hsl[b][static_cast<std::size_t>(ch)], mixer.panel_lo(), mixer.panel_hi(),
            [](float v) { return ui::fmt_signed(v); }, "");
        ImGui::PopID();
      }
    }
    space(4);
    caption(app, "raw.detail");
    const std::string auto_text = capture_auto_text(facts, app.lang());
    slider(
        app, develop::field<&Develop::capture>(), edited.capture,
        [](float v) { return ui::fmt_percent(v); }, "raw.capture.tip");
    // The formatter holds its own copy of auto_text, which fmt_capture_radius needs along with the
    // value.
    slider(
        app, develop::field<&Develop::capture_radius>(), edited.capture_radius,
        [auto_text](float v) { return fmt_capture_radius(v, auto_text); },
        "raw.capture.radius.tip");
    // Runs in each frame the slider is drawn, not just after a drag, so whatever value the slider
    // left is snapped before commit.
    edited.capture_radius = snap_capture_radius(edited.capture_radius);
    slider(
        app, develop::field<&Develop::sharpen>(), edited.sharpen,
        [](float v) { return ui::fmt_percent(v); }, "raw.sharpen.tip");
    slider(
        app, develop::field<&Develop::sharpen_radius>(), edited.sharpen_radius,
        [](float v) { return ui::fmt_px1(v); }, "");
    slider(
        app, develop::field<&Develop::noise_luma>(), edited.noise_luma,
        [](float v) { return ui::fmt_percent(v); }, "raw.noise.luma.tip");
    slider(
        app, develop::field<&Develop::noise_color>(), edited.noise_color,
        [](float v) { return ui::fmt_percent(v); }, "raw.noise.color.tip");
  }
  space(4);
  lens_section(app, edited, shot);
  ca_section(app, edited, shot, facts);
  space(4);
  // A film scan's colour fringes are the film's, not a lens's: no defringe block there.
  if (!edited.scan) {
    // Returns true when the user asks to pick a fringe colour. It is told whether a pick is
    // already under way so it can show that.
    if (defringe_controls(edited.defringe,
                          state(app).fringe_pick ? FringePick::Picking : FringePick::Off,
                          app.lang()))
      start_fringe_pick(app);
    space(4);
  }
  ui::hint_label(app.tr("raw.hint"), true);
  ImGui::Separator();
  if (missing) ImGui::EndDisabled();

  // edited is moved away here, so nothing after this may read it.
  commit(app, before, std::move(edited), masks_at_start);
  // Both commands come after commit, so they start from a record that already holds this frame's
  // edits and their result is not overwritten by the working copy.
  if (fl.pick) app.run_command(ui_frame, Command::WhiteBalancePick);
  if (fl.autowb) app.run_command(ui_frame, Command::AutoWhiteBalance);
  return clip;
}

}  // namespace rawui
