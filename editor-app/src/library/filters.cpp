/*
 * Builds the closed texts of the four filter boxes and lets each popup write its own field of a
 * LibraryFilters. filter_bar gets the texts from filter_labels, then sizes each requested box,
 * draws its text over a combo without a preview, and passes the matching field to a menu function
 * while the popup is open. Each drawn width is kept in ImGui's state storage under an id from
 * filter_width_id, where remembered_width finds it. Storage and id both depend on the current
 * window and id stack, so the two functions have to be called in the same scope.
 */
#include "library/filters.hpp"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <fmt/core.h>

#include "app/tabs.hpp"
#include "library/cell.hpp"
#include "library/files.hpp"
#include "notation.hpp"
#include "shell/theme.hpp"
#include "ui/widgets.hpp"

namespace library_ui {

namespace {

// Indexed by the FILTER_ constants. The leading "##" keeps a label from being drawn beside the
// box, which would add to the width filter_bar reckons with.
constexpr const char* FILTER_IDS[4] = {"##lib-filter-folder", "##lib-filter-show",
                                       "##lib-filter-rating", "##lib-filter-label"};

// A folder component as the folder texts show it: the root as "/", every other name as text.
std::string filter_component_text(const fs::path& c) {
  if (c == "/") return "/";
  return notation::lossy_utf8(c.native());
}

std::string label_text(text::Lang lang, std::string_view name) {
  return std::string(text::tr(lang, fmt::format("lib.label.{}", name)));
}

// One popup row; true when clicked.
bool filter_row(const std::string& text, bool selected) {
  return ImGui::Selectable(text.c_str(), selected);
}

ImGuiID filter_width_id(int index) {
  ImGui::PushID("lib-filter-width");
  // The index is only hashed as a pointer value and never followed; the pushed name keeps these
  // small numbers apart from other ids in the window.
  const ImGuiID id = ImGui::GetID(reinterpret_cast<const void*>(static_cast<std::intptr_t>(index)));
  ImGui::PopID();
  return id;
}

}  // namespace

// "/photos/2024/june" becomes "2024/june", and "/photos/2024/" becomes "photos/2024" because its
// empty last component is dropped. An empty path gives an empty text.
std::string short_path(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& c : path)
    if (!c.empty()) parts.push_back(c);  // a trailing separator gives an empty last name
  if (parts.empty()) return {};
  if (parts.size() == 1) return filter_component_text(parts.back());
  return filter_component_text(parts[parts.size() - 2]) + "/" + filter_component_text(parts.back());
}

std::string rating_text(text::Lang lang, std::uint8_t stars) {
  if (stars == 0) return std::string(text::tr(lang, "lib.rating.any"));
  std::string s;
  // A value above 5 is held to five stars; 3 gives three stars followed by " +".
  for (std::uint8_t i = 0; i < std::min<std::uint8_t>(stars, 5); ++i) s += "\u2605";
  return fmt::format("{} +", s);
}

std::array<std::string, 4> filter_labels(text::Lang lang, const library::LibraryFilters& f) {
  std::array<std::string, 4> out;
  out[FILTER_FOLDER] =
      f.folder ? short_path(*f.folder) : std::string(text::tr(lang, "lib.folder.all"));
  // There is no default case, so a new LibraryShow value would leave this text empty until it gets
  // a case here; it needs a row in show_menu as well.
  switch (f.show) {
    case library::LibraryShow::All:
      out[FILTER_SHOW] = text::tr(lang, "lib.show.all");
      break;
    case library::LibraryShow::Developed:
      out[FILTER_SHOW] = text::tr(lang, "lib.show.developed");
      break;
    case library::LibraryShow::NotDeveloped:
      out[FILTER_SHOW] = text::tr(lang, "lib.show.raw");
      break;
    case library::LibraryShow::Offline:
      out[FILTER_SHOW] = text::tr(lang, "lib.show.offline");
      break;
  }
  out[FILTER_RATING] = rating_text(lang, f.min_rating);
  out[FILTER_LABEL] =
      f.label ? label_text(lang, *f.label) : std::string(text::tr(lang, "lib.label.any"));
  return out;
}

std::array<std::string, 4> filter_labels(const app::App& a, const library::LibraryFilters& f) {
  return filter_labels(a.lang(), f);
}

void show_menu(library::LibraryShow& show, text::Lang lang) {
  using S = library::LibraryShow;
  constexpr std::pair<S, const char*> rows[] = {{S::All, "lib.show.all"},
                                                {S::Developed, "lib.show.developed"},
                                                {S::NotDeveloped, "lib.show.raw"},
                                                {S::Offline, "lib.show.offline"}};
  for (const auto& [value, key] : rows)
    if (filter_row(std::string(text::tr(lang, key)), show == value)) show = value;
}

void rating_menu(std::uint8_t& min_rating, text::Lang lang) {
  // Row 0 is the "any" choice, so the number of the row is the value written to the filter.
  for (std::uint8_t n = 0; n <= 5; ++n) {
    ImGui::PushID(n);
    if (filter_row(rating_text(lang, n), min_rating == n)) min_rating = n;
    ImGui::PopID();
  }
}

// An empty optional is the "any" row. Otherwise the filter holds the name from LABELS, such as
// "red", and not the translated word, so a change of language leaves it valid.
void label_menu(std::optional<std::string>& label, text::Lang lang) {
  if (filter_row(std::string(text::tr(lang, "lib.label.any")), !label)) label.reset();
  for (const LabelColour& l : LABELS)
    if (filter_row(label_text(lang, l.name), label && *label == l.name))
      label = std::string(l.name);
}

void folder_menu(std::optional<fs::path>& folder, text::Lang lang,
                 const std::vector<fs::path>& folders) {
  if (filter_row(std::string(text::tr(lang, "lib.folder.all")), !folder)) folder.reset();
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const fs::path& f = folders[i];
    const bool chosen = folder && library::same_path(folder->native(), f.native());
    // Two folders can show the same short text, as "/a/2024/june" and "/b/2024/june" do, so the
    // row's index keeps their ids apart.
    ImGui::PushID(static_cast<int>(i));
    // A click on the folder already chosen leaves the stored path as it is, even if the list
    // spells it differently.
    if (ui::name_row(short_path(f), chosen) && !chosen) folder = f;
    if (ImGui::IsItemHovered()) {
      const std::string full = notation::lossy_utf8(f.native());
      theme::want_text(full);
      // The path goes in as an argument, since a "%" in a folder name would be read as a format
      // directive.
      ImGui::SetTooltip("%s", full.c_str());
    }
    ImGui::PopID();
  }
}

std::optional<float> remembered_width(int index) {
  const float w = ImGui::GetStateStorage()->GetFloat(filter_width_id(index), -1.0f);
  // A drawn width is at least the box's FILTER_MIN_WIDTH, so the default of -1 cannot be mistaken
  // for a stored one.
  if (w < 0.0f) return std::nullopt;
  return w;
}

void filter_bar(const app::App& a, library::LibraryFilters& f, std::span<const int> indices,
                const std::vector<fs::path>& folders) {
  const text::Lang lang = a.lang();
  const auto labels = filter_labels(lang, f);
  const ImGuiStyle& style = ImGui::GetStyle();
  bool first = true;
  for (const int i : indices) {
    // Skipped before SameLine and before `first` changes, so an unknown index neither reads past
    // the four-element arrays nor disturbs the row.
    if (i < 0 || i > 3) continue;
    if (!first) ImGui::SameLine();
    first = false;
    const std::string& label = labels[static_cast<std::size_t>(i)];
    // The text is measured whole, including anything after a "##", and the padding, the arrow
    // button and a gap are added. With a padding of 8, a frame height of 24 and a gap of 4, a
    // folder text of 140 needs 184 and gets it, while one of 60 needs 104 and gets the minimum of
    // 170.
    const float need = ImGui::CalcTextSize(label.data(), label.data() + label.size(), false).x +
                       2 * style.FramePadding.x + ImGui::GetFrameHeight() +
                       style.ItemInnerSpacing.x;
    // A combo box without a label is exactly as wide as its item width.
    const float width = std::max(FILTER_MIN_WIDTH[static_cast<std::size_t>(i)], need);
    ImGui::SetNextItemWidth(width);
    // The shown choice is drawn by hand: a folder's name may hold a "##", which would hide the
    // rest of it as the combo's own preview.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Like the draw list, this is read before BeginCombo, which moves the cursor and, when open,
    // makes the popup the current window; the closed text would then land in the popup.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 text_at(at.x + style.FramePadding.x, at.y + style.FramePadding.y);
    // The clip ends where the arrow button begins, which is one frame height wide.
    const ImVec4 clip(at.x, at.y, at.x + width - ImGui::GetFrameHeight(),
                      at.y + ImGui::GetFrameHeight());
    const bool open = ImGui::BeginCombo(FILTER_IDS[i], nullptr);
    theme::want_text(label);  // the chosen folder's name, in any script
    dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), text_at, ImGui::GetColorU32(ImGuiCol_Text),
                label.data(), label.data() + label.size(), 0.0f, &clip);
    if (open) {
      switch (i) {
        case FILTER_FOLDER:
          folder_menu(f.folder, lang, folders);
          break;
        case FILTER_SHOW:
          show_menu(f.show, lang);
          break;
        case FILTER_RATING:
          rating_menu(f.min_rating, lang);
          break;
        default:
          label_menu(f.label, lang);
          break;
      }
      ImGui::EndCombo();
    }
    // Stored after EndCombo, when the bar's window is current again; inside the popup both the
    // storage and the id would be the popup's, and remembered_width would not find the value.
    ImGui::GetStateStorage()->SetFloat(filter_width_id(i), width);
  }
}

}  // namespace library_ui
