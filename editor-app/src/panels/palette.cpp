#include "panels/palette.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>
#include <imgui.h>

#include "app/state.hpp"
#include "library/mod.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/logfile.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

namespace palette {
namespace {

using C = Command;

// The byte of the last filter run: the filter command's value, 254 for a name no filter command
// has, 255 for none.
std::uint8_t filter_byte(const std::optional<std::string>& last) {
  if (!last) return 255;
  static constexpr Command FILTERS[] = {C::FilterGaussian, C::FilterMotion,  C::FilterHighPass,
                                        C::FilterUnsharp,  C::FilterNoise,   C::FilterMedian,
                                        C::FilterMinimum,  C::FilterMaximum, C::FilterDefringe};
  for (const Command c : FILTERS)
    if (command::label_key(c) == *last) return command::value(c);
  return 254;
}

// ---- drawing ----

constexpr float WIDTH = 520.0f, TOP = 90.0f, MARGIN = 10.0f, ROUNDING = 10.0f, ROW_H = 32.0f,
                LIST_MAX_H = 360.0f;
constexpr ImU32 GREY = theme::TEXT_SECONDARY_COL, DIM = IM_COL32(132, 132, 132, 255),
                LABEL = theme::TEXT_PRIMARY_COL, WHITE = IM_COL32(255, 255, 255, 255),
                HOVER = IM_COL32(58, 58, 58, 255);
// The accent at 16 % opacity, premultiplied.
constexpr ImU32 SELECTED_FILL = IM_COL32(240 * 16 / 100, 166 * 16 / 100, 58 * 16 / 100, 41);
constexpr const char* MODAL_ID = "##command-palette";

ImFont* font_at(float size) {
  ImFont* f = theme::font(theme::Family::Proportional, size);
  return f ? f : ImGui::GetFont();
}

// Text vertically centred in a row, left-aligned at x or right-aligned to x.
void row_text(ImDrawList* dl, ImFont* font, float size, float x, float top, bool right_aligned,
              ImU32 colour, std::string_view text) {
  const char* b = text.data();
  const char* e = b + text.size();
  const ImVec2 ts = font->CalcTextSizeA(size, FLT_MAX, 0.0f, b, e);
  const float left = right_aligned ? x - ts.x : x;
  dl->AddText(font, size, ImVec2(left, top + (ROW_H - ts.y) / 2.0f), colour, b, e);
}

// Held keys repeat in the list, as in any list of choices.
bool pressed(ImGuiKey k) {
  return ui::pressed(k, true);
}

void rows(const std::vector<Result>& matches, std::size_t selected, bool arrows, Outcome& out) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* icon_font = font_at(15.0f);
  ImFont* label_font = font_at(13.5f);
  ImFont* key_font = font_at(12.0f);
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const Result& m = matches[i];
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const bool clicked = ImGui::InvisibleButton("##row", ImVec2(w, ROW_H));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImVec2 end(at.x + w, at.y + ROW_H);
    const bool is_selected = i == selected;
    ImU32 label_colour = LABEL;
    if (is_selected) {
      ui::begin_premultiplied(dl);
      dl->AddRectFilled(at, end, SELECTED_FILL, 6.0f);
      ui::end_premultiplied(dl);
      if (arrows) ImGui::SetScrollHereY(0.5f);
      label_colour = WHITE;
    } else if (hovered) {
      dl->AddRectFilled(at, end, HOVER, 6.0f);
    }
    if (!m.enabled) label_colour = DIM;
    const ImU32 icon_colour = is_selected && m.enabled ? ui::packed(ui::ACCENT) : label_colour;
    row_text(dl, icon_font, 15.0f, at.x + 12.0f, at.y, false, icon_colour,
             command::icon(m.command));
    row_text(dl, label_font, 13.5f, at.x + 38.0f, at.y, false, label_colour, m.label);
    if (!m.shortcut.empty())
      row_text(dl, key_font, 12.0f, end.x - 12.0f, at.y, true, DIM, m.shortcut);
    if (clicked) out.chosen = m.command;
  }
}

// The window's contents: the field, the list and the footer.
void body(CommandPalette& p, std::vector<Result> results, const std::string& hint,
          const std::string& footer, text::Lang lang, Outcome& out) {
  ImGui::PushFont(font_at(15.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8.0f, 6.0f));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, GREY);
  ImGui::SetNextItemWidth(WIDTH);
  const bool changed =
      ImGui::InputTextWithHint("##query", hint.c_str(), p.query.data(), p.query.capacity() + 1,
                               ImGuiInputTextFlags_CallbackResize, ui::resize_string, &p.query);
  // The field keeps the keyboard focus while the palette is open. The frame the focus lands in
  // is drawn at once as the palette opens, so that its first key is not lost.
  if (p.focus_pending || !ImGui::IsItemActive()) ui::focus_last_item();
  if (p.focus_pending) shell::request_repaint();
  // A new opening or a changed query selects the first match: the list shows it from its top,
  // not where the arrows last scrolled it.
  const bool from_top = p.focus_pending || changed;
  p.focus_pending = false;
  ImGui::PopStyleColor();
  ImGui::PopStyleVar();
  ImGui::PopFont();
  if (changed) p.selected = 0;

  const ImVec2 line = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(line, ImVec2(line.x + WIDTH, line.y),
                                      ImGui::GetColorU32(ImGuiCol_Separator));

  const std::vector<Result> matches = shown(std::move(results), p.query);
  const bool down = pressed(ImGuiKey_DownArrow), up = pressed(ImGuiKey_UpArrow);
  const bool enter = ui::enter_pressed();
  if (!matches.empty()) {
    p.selected = move_selection(p.selected, matches.size(), down, up);
    if (enter) out.chosen = matches[p.selected].command;
  }
  if (matches.empty()) {
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, GREY);
    ImGui::TextUnformatted(text::tr_fmt(lang, "no.results", p.query).c_str());
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0.0f, 6.0f));
  }
  // The toolkit reads a child height of 0 as "fill the rest", so an empty list has no area.
  if (!matches.empty()) {
    const float list_h = std::min(LIST_MAX_H, static_cast<float>(matches.size()) * ROW_H);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
    if (from_top) ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));
    if (ImGui::BeginChild("##rows", ImVec2(WIDTH, list_h), false, ImGuiWindowFlags_NoNavInputs))
      rows(matches, p.selected, down || up, out);
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }
  ImGui::Dummy(ImVec2(0.0f, 4.0f));
  ImGui::PushFont(font_at(11.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, DIM);
  ImGui::TextUnformatted(footer.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

}  // namespace

std::span<const Command> order() {
  return command::display_order();
}

CacheKey cache_key(const app::App& app) {
  CacheKey k{};
  k[0] = static_cast<std::uint8_t>(app.lang());
  if (app.active) {
    const document::Document& d = app.active->doc;
    k[1] = d.selection.has_value() ? 1 : 0;
    const document::Layer* l = d.content.active_layer();
    k[2] = l && l->clipped ? 1 : 0;
    k[4] = d.content.mode;
  }
  const bool sixteen = app.active && app.active->doc.psd_depth != document::PSD_DEPTH_UNSET
                           ? app.active->doc.psd_depth == document::PSD_DEPTH_16
                           : app.settings.psd_16bit;
  k[3] = sixteen ? 1 : 0;
  k[5] = filter_byte(app.last_filter_key);
  k[6] = app.settings.side_hidden ? 1 : 0;
  return k;
}

bool refresh_cache(CommandPalette& p, const app::App& app) {
  const CacheKey now = cache_key(app);
  if (p.key == now && p.key[0] != 2 && !p.entries.empty()) return false;
  p.entries.clear();
  p.entries.reserve(order().size());
  for (const Command c : order()) {
    std::string label = app.command_label(c);
    std::string search = library::fold_text(label);
    p.entries.push_back(Entry{std::move(label), std::move(search), c, toolbar::shortcut_text(c)});
  }
  p.key = now;
  return true;
}

std::vector<Result> results(std::span<const Entry> entries, std::string_view query,
                            const app::App& app) {
  ui::Search search(query);
  std::vector<Result> out;
  // The cached labels are folded already; folding them again changes nothing.
  while (const auto i = ui::search_next(
             search, entries, [](const Entry& e) -> std::string_view { return e.search; })) {
    const Entry& e = entries[*i];
    out.push_back(Result{e.label, app.command_enabled(e.command), e.command, e.shortcut});
  }
  return out;
}

std::vector<Result> shown(std::vector<Result> results, std::string_view query) {
  ui::Search search(query);
  std::vector<Result> kept;
  kept.reserve(results.size());
  const std::span<const Result> all(results);
  while (const auto i = ui::search_next(
             search, all, [](const Result& r) -> std::string_view { return r.label; }))
    kept.push_back(std::move(results[*i]));
  std::ranges::stable_partition(kept, [](const Result& r) { return r.enabled; });
  return kept;
}

std::size_t move_selection(std::size_t selected, std::size_t n, bool down, bool up) {
  if (n == 0) return selected;
  if (down) selected = (selected + 1) % n;
  if (up) selected = (selected + n - 1) % n;
  return std::min(selected, n - 1);
}

CommandPalette* current(app::App& app) {
  std::optional<CommandPalette>& open_now = app.parts.get<State>().shown;
  return open_now ? &*open_now : nullptr;
}

const CommandPalette* current(const app::App& app) {
  const State* s = app.parts.find<State>();
  return s && s->shown ? &*s->shown : nullptr;
}

void register_handlers(app::Handlers& h) {
  h.commands.push_back([](app::App& app, app::Ui&, Command c) {
    if (c != Command::SearchActions) return false;
    open(app);
    return true;
  });
  h.modal.push_back([](const app::App& app) { return current(app) != nullptr; });
}

void open(app::App& app) {
  app.parts.get<State>().shown = CommandPalette{};
  // Scripts that drive the window type into the palette only once it is there.
  logfile::log("palette: open");
}

void close(app::App& app) {
  app.parts.get<State>().shown.reset();
}

void frame(app::App& app, app::Ui&) {
  CommandPalette* open_now = current(app);
  if (!open_now) return;
  CommandPalette& p = *open_now;
  refresh_cache(p, app);

  // While text is being edited this frame the query may still change, so the body gets every
  // entry and filters with the edited query itself.
  const ImGuiIO& io = ImGui::GetIO();
  bool editing = io.InputQueueCharacters.Size > 0;
  for (int k = 0; k < IM_ARRAYSIZE(io.KeysDown) && !editing; ++k)
    editing = io.KeysDownDuration[k] == 0.0f;
  std::vector<Result> found =
      editing ? results(p.entries, {}, app) : results(p.entries, p.query, app);

  const std::string hint = app.tr("search.actions"), footer = app.tr("cmd.palette.hint");
  Outcome out;

  ImGui::OpenPopup(MODAL_ID);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2.0f, vp->Pos.y + TOP), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 90));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(MARGIN, MARGIN));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, ROUNDING);
  const bool shown_now = ImGui::BeginPopupModal(
      MODAL_ID, nullptr,
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
          ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  if (!shown_now) return;
  body(p, std::move(found), hint, footer, app.lang(), out);
  const bool outside = ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                       !ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows |
                                               ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
  // Escape closes only on its own, and only while no other popup lies over the palette.
  const bool plain_escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) &&
                            !io.KeyCtrl && !io.KeyShift && !io.KeyAlt && !io.KeySuper;
  const bool topmost = !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId) ||
                       ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
  out.dismissed = outside || (plain_escape && topmost);

  const bool run = out.chosen && app.command_enabled(*out.chosen);
  if (run || out.dismissed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (run) {
    // Closed first, so that a command that opens another dialog finds the palette gone. The
    // command runs in the next logic pass: run here, a prompt it opens (quit, close) would take
    // this frame's Enter for its answer.
    close(app);
    app.queue(*out.chosen);
  } else if (out.dismissed) {
    close(app);
  }
}

}  // namespace palette
