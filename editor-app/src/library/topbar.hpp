// The strip above the library grid (open and add-folder buttons, search, filters, counts, sort,
// thumbnail size, the running job with its progress and cancel) and the adding of folders to
// the catalogue. UI thread only.
#pragma once

#include <filesystem>
#include <vector>

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace library_ui {

// Draws the bar at the cursor and applies what the user did in it; the grid calls it once a
// frame while the catalogue has photos or a library job runs.
void top_bar(app::App& a, app::Ui& ui);

// Starts the job that scans these folders into the catalogue; nothing while a job runs.
void add_folder(app::App& a, std::vector<std::filesystem::path> folders);

}  // namespace library_ui
