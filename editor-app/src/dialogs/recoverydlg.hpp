// The offer to reopen the copies a run that ended without closing left behind: a modal in the
// prompts' look that names the documents and waits for Reopen or Discard. Escape and a click
// outside do nothing, since putting the choice off would leave the copies in limbo. UI thread
// only.
#pragma once

#include <cstdint>

#include "app/state.hpp"

namespace recoverydlg {

enum class Answer : std::uint8_t { None, Discard, Reopen };

// The body for the App's recovery list; sets `answer` on a button or on Enter (Reopen).
void dialog(const app::App& app, Answer& answer);

// Shows the prompt while the list is not empty and applies this frame's answer: Discard deletes
// every copy, Reopen opens each one in list order; either empties the list for good.
void prompt(app::App& app);

}  // namespace recoverydlg
