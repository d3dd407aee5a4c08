// The library's background threads as the browser starts them: one "thumb-load", one to three
// "thumb-make" and one "library-chores" thread, started together on first use and left running
// until the program ends (dropping the library record lets them end on their own).
// UI thread only.
#pragma once

#include <optional>

namespace app {
struct App;
}

namespace library_ui {

// Starts the workers and keeps their ends in the library record; nothing when they run already.
// A thread that cannot start is logged and the others still start.
void start_workers(app::App& a);

}  // namespace library_ui
