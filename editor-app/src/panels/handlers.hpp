// What the panels and dialogs add to the App's passes: their commands, their polls, their part
// of the Enter, Escape and Delete keys, what they show on the canvas from the reduced copy, and
// what follows an opened file. The main window registers them once at start-up, and a test that
// drives an App without a window registers the same, so that the two cannot drift apart.
// UI thread only.
#pragma once

namespace app {
struct Handlers;
}

namespace handlers {

// Appends every panel's and dialog's handlers to `h`, each list in the order the App asks it.
void register_all(app::Handlers& h);

}  // namespace handlers
