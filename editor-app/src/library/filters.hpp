// The library's four filter combo boxes (folder, what to show, least rating, colour label): the
// texts they show closed, their popups, and the bar that draws a chosen set of them while
// remembering each one's drawn width for the top bar's layout of the next frame. The popups edit
// one field of the frame's copy of the view's filters; the view takes the copy afterwards.
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/view.hpp"
#include "text.hpp"

namespace app {
struct App;
}

namespace library_ui {

namespace fs = std::filesystem;

// Filter indices, also the keys of the remembered widths.
inline constexpr int FILTER_FOLDER = 0, FILTER_SHOW = 1, FILTER_RATING = 2, FILTER_LABEL = 3;
inline constexpr std::array<float, 4> FILTER_MIN_WIDTH = {170, 120, 84, 96};

// The last two components of the path joined with "/": a root counts as "/", "." and ".." as
// themselves, other names as lossy text.
std::string short_path(const fs::path& path);

// The text of `stars` stars and " +" (1 to 5); "lib.rating.any" for 0.
std::string rating_text(text::Lang lang, std::uint8_t stars);

// What each filter's combo box reads while closed, indexed like the filters.
std::array<std::string, 4> filter_labels(text::Lang lang, const library::LibraryFilters& f);
std::array<std::string, 4> filter_labels(const app::App& a, const library::LibraryFilters& f);

// The popups' rows; a click writes the row's value into the field.
void show_menu(library::LibraryShow& show, text::Lang lang);
void rating_menu(std::uint8_t& min_rating, text::Lang lang);
void label_menu(std::optional<std::string>& label, text::Lang lang);
void folder_menu(std::optional<fs::path>& folder, text::Lang lang,
                 const std::vector<fs::path>& folders);

// The remembered width of a filter's combo box, none before it was first drawn.
std::optional<float> remembered_width(int index);

// Draws the combo boxes of `indices` in that order on the current row and remembers each one's
// drawn width. `folders` is the folder popup's list.
void filter_bar(const app::App& a, library::LibraryFilters& f, std::span<const int> indices,
                const std::vector<fs::path>& folders);

}  // namespace library_ui
