// The strip above the library grid: opening photos, adding a folder, the search field, the four
// filters, the photo counts, the sort, the thumbnail size and the running library job with its
// progress and Cancel; and the adding of folders to the catalogue, which the bar, the command,
// the welcome card and folders dropped on the library start. The bar keeps nothing between
// frames but the filters' remembered widths, which decide whether it fits on one line or wraps
// its filters onto rows of their own. UI thread only; the layout and the texts are plain
// functions.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"
#include "text.hpp"

struct ImFont;

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace library_ui {

// Draws the bar at the cursor and applies what the user did in it; the grid calls it once a
// frame while the catalogue has photos or a library job runs.
void top_bar(app::App& a, app::Ui& ui);

// Shows the folder chooser unless a library job runs, and adds the chosen folder.
void pick_folder(app::App& a);

// The add-folder command runs the chooser; true when `c` was that command.
bool folder_command(app::App& a, app::Ui& ui, command::Command c);

// Starts the job that scans these folders into the catalogue and shows the library narrowed to
// the folder when there is one; an empty list, or a job already running, drops the list.
void add_folder(app::App& a, std::vector<std::filesystem::path> folders);

// A folder's short name for the status line (its final component); empty for a root, "." or
// "..", which have no useful name of their own.
std::string folder_name(const std::filesystem::path& folder);

// What the layout of the filters is decided from, in points: the toolkit's item spacing s and
// button margin p, the width the bar may take, the two button texts' widths and the four filter
// widths by index.
struct BarMeasure {
  float spacing = 0, padding = 0, available = 0;
  float open_text = 0, folder_text = 0;
  std::array<float, 4> widths{};
};

// The filters' place: all on the first row after the search field, or on rows of their own
// (folder first), each row a list of filter indices.
struct BarLayout {
  bool one_line = false;
  std::vector<std::vector<int>> rows;
};
BarLayout bar_layout(const BarMeasure& m);

// A filter's width before it was ever drawn: its least width, or what its text, margins, arrow
// and spacing need and 6 more, whichever is larger.
float estimated_width(int index, float label_width, float padding, float arrow, float spacing);

// The counts row's label; the selection's text has no singular.
std::string count_text(text::Lang lang, std::uint64_t visible, std::uint64_t selected);

// Fill of the progress bar in 0..1; a count that overshoots its total is capped at full.
float progress_fraction(std::uint64_t done, std::uint64_t total);

// The width of the text on one line, unwrapped, in the font at its own size.
float text_width(ImFont* font, std::string_view s);

}  // namespace library_ui
