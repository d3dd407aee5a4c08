// Opening and applying the perspective correction of the active document. Opening builds the
// session: the last correction's settings, mode and guides when the document keeps one for its
// present size, and the uncorrected picture at the reduced size, which the canvas previews the
// settings on. Applying ends the session and says what the document operation is to do, if
// anything. UI thread only.
#pragma once

#include <optional>
#include <vector>

#include "app/state.hpp"
#include "perspective/model.hpp"

namespace app {

// Replaces the active document's perspective session by a new one; nothing without a document.
void open_perspective(App& app);

// What applying a session does to the document.
struct PerspectiveApply {
  perspective::Settings settings;
  perspective::Mode mode = perspective::Mode::Off;
  std::vector<perspective::Guide> guides;
  // Where the pen paths go: new correction after the old one undone.
  perspective::Homography paths = perspective::IDENTITY;
};

// Takes the session out of the document. None when there was none, when the settings are
// neutral and the document was never corrected, or when they, the mode and the guides equal the
// document's last correction exactly: then no step is recorded.
std::optional<PerspectiveApply> take_perspective(OpenDocument& od);

}  // namespace app
