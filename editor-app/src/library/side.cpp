/*
 * Draws the panel beside the grid with the focused photo's details, and carries out its actions.
 * side_panel sets up a scrolling region and side_content fills it from the view model each frame;
 * the buttons call the same functions that other parts of the program can call. Details, open and
 * copy go by the focused photo, while paste and forget take the whole selection. Quick changes are
 * made on the UI thread, and slower work is handed to the library's worker through send_chore and
 * start_job, with its data copied or moved in.
 */
#include "library/side.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/state.hpp"
#include "catalog/db.hpp"
#include "catalog/statements.hpp"
#include "dialogs/develop_copy.hpp"
#include "library/cell.hpp"
#include "library/files.hpp"
#include "library/photos.hpp"
#include "library/state.hpp"
#include "notation.hpp"
#include "shell/icons.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

namespace {

// The same channel values as the accent in drop_fill, written out separately in both places.
constexpr ImU32 SIDE_ACCENT = IM_COL32(240, 166, 58, 255);
constexpr ImU32 SIDE_GREY = IM_COL32(132, 132, 132, 255);
constexpr ImU32 SIDE_LIGHT = theme::TEXT_PRIMARY_COL;
constexpr float STAR_PT = 15.0f;
// The ring round the current dot has radius 7.5 and is 1 thick, so it reaches 8 points from the
// centre and just fills this square.
constexpr float DOT_AREA = 16.0f;
constexpr float STAR_PAD_X = 4.0f, STAR_PAD_Y = 6.0f;

// Falls back to ImGui's current font when the theme has none, so callers can use the pointer
// without a test.
ImFont* side_font(theme::Family f, float pt) {
  ImFont* font = theme::font(f, pt);
  return font ? font : ImGui::GetFont();
}

std::string with_icon(char32_t glyph, std::string_view text) {
  return ui::utf8(glyph) + "  " + std::string(text);
}

// One line of text in a font and colour.
void side_label(std::string_view text, theme::Family f, float pt, ImU32 colour) {
  theme::want_text(text);  // names of files, folders and cameras come in any script
  ImGui::PushFont(side_font(f, pt));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // A wrap position of 0 means the right edge of the window's content.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Text wrapped to the panel that senses clicks and keyboard activation as a whole.
bool clickable_label(const char* id, std::string_view text, float pt, ImU32 colour) {
  theme::want_text(text);  // the folder line names folders in any script
  ImFont* font = side_font(theme::Family::Proportional, pt);
  // Kept above zero because ImGui takes a wrap width of 0 as no wrapping.
  const float wrap = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
  const ImVec2 size =
      font->CalcTextSizeA(pt, FLT_MAX, wrap, text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // ImGui does not accept an invisible button with a zero side, which an empty text would give.
  // The button moves the cursor, so the text is drawn at the position saved before it.
  const bool pressed = ImGui::InvisibleButton(id, {std::max(size.x, 1.0f), std::max(size.y, 1.0f)});
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::GetWindowDrawList()->AddText(font, pt, at, colour, text.data(), text.data() + text.size(),
                                      wrap);
  return pressed;
}

// The last component of a path, shown with U+FFFD for bytes that are not UTF-8; empty when
// there is none.
std::string file_name_text(std::string_view path) {
  // A path without a slash is returned whole, and one that ends in a slash gives an empty name.
  const auto slash = path.rfind('/');
  return notation::lossy_utf8(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The catalogue's newest settings for a fingerprint, under its lock; none while it is closed.
std::optional<develop::DevelopDocument> catalogue_develop(const std::string& fingerprint) {
  // The lock is held until the function returns, so the settings are moved out while the catalogue
  // is still locked. A failed lookup gives none, just as a closed catalogue does.
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return std::nullopt;
  auto found = catalog::develop_by_fingerprint(locked, *locked.catalog(), fingerprint);
  if (!found) return std::nullopt;
  return std::move(*found);
}

// The id changes to unsigned here, and paste_develop casts it back, so it survives the round trip.
develop_copy::Photo copy_photo(const library::SelectedPhoto& p) {
  return {fs::path(p.path), p.fingerprint, static_cast<std::uint64_t>(p.id)};
}

}  // namespace

// Zero stands for a time that was never set. Other values are cut to whole UTC days, day first:
// 86400 gives 02/01/1970, and so does every second up to 172799.
std::string date_text(text::Lang lang, std::uint64_t unix_seconds) {
  if (unix_seconds == 0) return std::string(text::tr(lang, "lib.never"));
  using namespace std::chrono;
  const sys_days day{days{static_cast<std::int64_t>(unix_seconds / 86400)}};
  const year_month_day ymd{day};
  return fmt::format("{:02}/{:02}/{}", static_cast<unsigned>(ymd.day()),
                     static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
}

// Uses the smaller of the two scales, so the picture fits both the width and the height limit with
// its proportions kept; a small picture is enlarged to fit. Both sides must be above zero, which
// side_content checks first.
std::pair<float, float> preview_size(float w, float h, float avail) {
  const float by_w = avail / w, by_h = PREVIEW_MAX_H / h;
  float s = std::min(by_w, by_h);
  if (std::isnan(s)) s = by_w;
  return {w * s, h * s};
}

// Clicking the star that equals the rating clears it: at rating 3 the third star gives 0, while at
// rating 5 it gives 3.
std::uint8_t star_click(std::uint8_t rating, std::uint8_t k) {
  return k == rating ? 0 : k;
}

// Only reports what was clicked and changes nothing itself. A rating of 0 in the result means
// clear it, which is different from no rating at all, so callers must test for presence and not
// for the value.
MarksChoice rating_label_editor(std::uint8_t rating, std::string_view label, text::Lang lang) {
  MarksChoice out;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {2.0f, 0.0f});
  const std::string hollow = ui::utf8(icons::named("star"));
  for (std::uint8_t k = 1; k <= 5; ++k) {
    // Several stars share the same label, so the number is what tells their buttons apart.
    ImGui::PushID(k);
    const bool full = k <= rating;
    ImGui::PushFont(side_font(theme::Family::Proportional, STAR_PT));
    ImGui::PushStyleColor(ImGuiCol_Text, full ? SIDE_ACCENT : SIDE_GREY);
    ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(255, 255, 255, 18));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(255, 255, 255, 36));
    const std::string star = full ? std::string("\u2605") : hollow;
    // Narrow frames, so the five stars and the five dots share one row of the panel.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(STAR_PAD_X, STAR_PAD_Y));
    if (ImGui::Button(star.c_str())) out.rating = star_click(rating, k);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    // Asks about the star just drawn, after its font and colours are popped, so the tooltip keeps
    // the normal look.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%u", static_cast<unsigned>(k));
    ImGui::PopID();
    ImGui::SameLine();
  }
  // The item spacing of 2 before this spacer counts towards the 10 points.
  ImGui::Dummy({10.0f - 2.0f, 1.0f});
  for (const LabelColour& c : LABELS) {
    ImGui::SameLine();
    // The part after ## is not displayed and serves as the id, so the label names must differ from
    // each other.
    const std::string id = fmt::format("##lib-dot-{}", c.name);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::InvisibleButton(id.c_str(), {DOT_AREA, DOT_AREA})) out.label = std::string(c.name);
    const bool current = label == c.name;
    const ImVec2 centre{at.x + DOT_AREA / 2.0f, at.y + DOT_AREA / 2.0f};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(centre, current ? 7.0f : 5.0f,
                        IM_COL32(c.colour[0], c.colour[1], c.colour[2], 255));
    if (current) dl->AddCircle(centre, 7.5f, SIDE_LIGHT, 0, 1.0f);
    if (ImGui::IsItemHovered()) {
      const std::string tip(text::tr(lang, fmt::format("lib.label.{}", c.name)));
      ImGui::SetTooltip("%s", tip.c_str());
    }
  }
  ImGui::PopStyleVar();
  return out;
}

// The tiny negative width stretches the button to the right edge of the region. The text is copied
// because a string_view need not end in a zero byte, which ImGui relies on.
bool panel_button(std::string_view text, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const float h = std::max(PANEL_BUTTON_H, ImGui::GetFrameHeight());
  const bool pressed = ImGui::Button(std::string(text).c_str(), {-FLT_MIN, h});
  ImGui::EndDisabled();
  return pressed && enabled;
}

// An open tab is tried first, so a photo with a tab can still be reached when its file is gone.
// Only then is the disk asked, and a missing file ends in a toast. An id the view does not know
// does nothing.
void open_photo(app::App& a, app::Ui& ui, std::int64_t id) {
  const library::LibraryEntry* e = state(a).view.entry_by_id(id);
  if (!e) return;
  const fs::path path(e->path);
  if (const auto [found, index] = a.find_document_by_path(path); found) {
    a.select_tab(index);
    return;
  }
  std::error_code ec;
  // With an error code the check does not throw; a path that cannot be examined counts as missing.
  if (fs::exists(path, ec)) {
    a.open_path(path);
    a.library.shown = false;
    return;
  }
  a.toast(ui, a.tr("lib.offline"), true);
}

// For callers that have no frame's Ui at hand. The time is read only when an ImGui context exists,
// so it also works without one.
void open_photo(app::App& a, std::int64_t id) {
  app::Ui ui;
  if (ImGui::GetCurrentContext()) ui.time = ImGui::GetTime();
  open_photo(a, ui, id);
}

// The selection must be read before the entries are replaced, because the request to the worker is
// built from it. The set of ids serves the view, and the full photos are moved into the request.
void forget_selected(app::App& a) {
  LibraryState& st = state(a);
  std::vector<library::SelectedPhoto> photos = st.view.selected_entries();
  if (photos.empty()) return;
  std::set<std::int64_t> ids;
  for (const library::SelectedPhoto& p : photos) ids.insert(p.id);
  // Out of the grid in this frame; the catalogue's rows go on its worker.
  st.view.set_entries(st.view.entries_without(ids));
  send_chore(a, library::ForgetRequest{std::move(photos)});
  sync_flags(a);
}

// Takes the focused photo alone, however many are selected. The catalogue lookup is passed as a
// function, for develop_copy to call if it needs the stored settings.
void copy_develop(app::App& a, app::Ui& ui) {
  LibraryState& st = state(a);
  if (!st.view.focus) return;
  const library::LibraryEntry* e = st.view.entry_by_id(*st.view.focus);
  if (!e) return;
  develop_copy::copy_from_photo(a, ui, copy_photo({e->path, e->fingerprint, e->id}),
                                catalogue_develop);
}

void paste_develop(app::App& a, app::Ui& ui) {
  (void)ui;
  LibraryState& st = state(a);
  // A second job is not started while one runs; side_content disables the button under the same
  // two conditions, but the hook can arrive here without it.
  if (!a.develop_clipboard || st.job) return;
  // With no selected photo shown the job still runs, changing nothing, so that the enabled
  // button answers with its count.
  const std::vector<library::SelectedPhoto> selection = st.view.selected_entries();
  std::vector<develop_copy::Photo> photos;
  photos.reserve(selection.size());
  for (const library::SelectedPhoto& p : selection) photos.push_back(copy_photo(p));
  // Pending edits are committed before the paste, so that they do not mix with the change it makes
  // to open documents.
  a.commit_pending_edits();
  // Photos open in a tab are dealt with here on the UI thread; those that come back in the result
  // are left for the worker.
  std::optional<develop_copy::WorkerPaste> paste = develop_copy::paste_on_photos(a, photos);
  if (!paste) return;
  if (paste->changed_open > 0) a.gesture_step_taken = true;
  std::vector<library::SelectedPhoto> rest;
  rest.reserve(paste->photos.size());
  for (const develop_copy::Photo& p : paste->photos)
    rest.push_back({p.path.string(), p.fingerprint, static_cast<std::int64_t>(p.id)});
  // The job owns all it needs: the remaining photos, the clipboard, the number of open photos
  // already changed and the services. It holds no reference to the app, as it runs on another
  // thread.
  auto job = [rest = std::move(rest), clipboard = std::move(paste->clipboard),
              open = static_cast<std::uint64_t>(paste->changed_open),
              services = job_services(a.lang())](library::LibraryProgress& progress) {
    return library::paste_develop(rest, clipboard, open, progress, services);
  };
  start_job(a, std::move(paste->status), std::move(job));
}

// Lets develop_copy call the library's copy and paste through its hooks. The lambdas capture
// nothing and get the app on each call.
void wire_side(app::App& a) {
  develop_copy::LibraryHooks& hooks = develop_copy::library_hooks(a);
  hooks.copy = [](app::App& app, app::Ui& ui) { copy_develop(app, ui); };
  hooks.paste = [](app::App& app, app::Ui& ui) { paste_develop(app, ui); };
}

namespace {

void side_content(app::App& a, app::Ui& ui) {
  LibraryState& st = state(a);
  const text::Lang lang = a.lang();
  ImGui::Dummy({0.0f, 8.0f});
  ui::section_heading(with_icon(icons::named("squares-four"), a.tr("lib.title")));
  // A copy of the entry, so it stays valid below even when a click on a mark or button changes the
  // view.
  const std::optional<library::LibraryEntry> entry = st.view.focused_entry();
  if (!entry) {
    ui::hint_label(a.tr("lib.side.none"));
    return;
  }
  ImGui::Dummy({0.0f, 6.0f});
  // The picture appears only once its texture is there with real dimensions, since preview_size
  // divides by both.
  if (const auto t = st.textures.find(entry->id);
      t != st.textures.end() && t->second.texture && t->second.width > 0 && t->second.height > 0) {
    const auto [w, h] =
        preview_size(static_cast<float>(t->second.width), static_cast<float>(t->second.height),
                     ImGui::GetContentRegionAvail().x);
    ImGui::Image(t->second.texture, {w, h});
  }
  ImGui::Dummy({0.0f, 6.0f});
  side_label(file_name_text(entry->path), theme::Family::Semibold, 13.5f, SIDE_LIGHT);
  if (const std::string folder = notation::lossy_utf8(library::parent_text(entry->path));
      !folder.empty()) {
    if (clickable_label("##lib-side-folder", folder, 11.0f, theme::TEXT_SECONDARY_COL))
      ui::open_path(fs::path(entry->path));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", a.tr("lib.reveal.other").c_str());
  }
  if (entry->offline)
    side_label(with_icon(icons::named("link-break"), a.tr("lib.offline")),
               theme::Family::Proportional, 11.5f, SIDE_ACCENT);
  ImGui::Dummy({0.0f, 6.0f});
  const MarksChoice marks = rating_label_editor(entry->rating, entry->label, lang);
  // Tested by presence, so a click that clears the rating to 0 is passed on too.
  if (marks.rating || marks.label) set_rating_label(a, marks.rating, marks.label);
  ImGui::Dummy({0.0f, 6.0f});
  side_label(text::tr_fmt(lang, "lib.added", date_text(lang, entry->added)),
             theme::Family::Proportional, 11.0f, SIDE_GREY);
  side_label(text::tr_fmt(lang, "lib.opened", date_text(lang, entry->opened)),
             theme::Family::Proportional, 11.0f, SIDE_GREY);
  ImGui::Dummy({0.0f, 14.0f});
  // The selection's size goes into the labels of paste, export and forget; the open button acts on
  // the focused photo only.
  const std::uint64_t n = st.view.selected_count();
  if (panel_button(with_icon(icons::named("arrow-square-out"), a.tr("lib.open")),
                   !entry->offline)) {
    open_photo(a, ui, entry->id);
    // Opening may hide the library or switch tabs, so the rest of the panel is left out for this
    // frame.
    return;
  }
  if (panel_button(with_icon(icons::named("copy"), a.tr("cmd.develop.copy")), true))
    copy_develop(a, ui);
  if (panel_button(with_icon(icons::named("clipboard-text"), text::tr_fmt(lang, "lib.paste.n", n)),
                   !st.job && a.develop_clipboard.has_value()))
    paste_develop(a, ui);
  if (panel_button(with_icon(icons::named("export"), text::tr_fmt(lang, "lib.export.n", n)),
                   !st.job))
    open_batch_export(a);
  ImGui::Dummy({0.0f, 8.0f});
  ImGui::PushFont(side_font(theme::Family::Proportional, 12.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_SECONDARY_COL);
  // The click is only noted here and acted on last, after the styles are popped and the tooltip
  // has asked about this button.
  const bool forget = ImGui::SmallButton(text::tr_fmt(lang, "lib.forget.n", n).c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", a.tr("lib.forget.tip").c_str());
  if (forget) forget_selected(a);
}

}  // namespace

void side_panel(app::App& a, app::Ui& ui) {
  // The details go with the grid, which also stands in for the canvas while nothing is open.
  if (!a.library.shown && a.active) return;
  // The panel's own area does not follow the wheel: on a short window the details scroll in a
  // region of their own, so the buttons at their end stay in reach.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The padding is read when the child begins, so it can be popped straight after and does not
  // reach the content. EndChild must be called whatever BeginChild returns.
  ImGui::BeginChild("##lib-side-scroll", ImGui::GetContentRegionAvail(), false,
                    ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar();
  side_content(a, ui);
  ImGui::EndChild();
}

}  // namespace library_ui
