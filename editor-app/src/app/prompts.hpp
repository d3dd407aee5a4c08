// The confirmations that guard unsaved work: the quit prompt (quitting with unsaved documents)
// and the close prompt (closing one such document). Both are modal windows drawn every frame
// while their state in the `App` is set; the answer is applied in the same frame. Saving is
// offered only when the App can save, so that no answer looks like a save that did not happen.
// Interface thread only.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/state.hpp"

namespace app {

// The answer of a prompt in one frame: none (it stays open), cancel or discard, and the save
// flag (the save button or Enter).
struct PromptAnswer {
  enum Kind : std::uint8_t { None, Cancel, Discard } kind = None;
  bool save = false;
};

// The look every prompt shares: a centred modal `width` points wide inside a 22-point margin,
// corners rounded by 12 (false when it is not shown this frame; else end it with EndPopup), its
// title in semibold 16-point text, its explanation in grey 13-point text wrapped at `width`.
bool begin_prompt(const char* id, float width);
void prompt_title(const std::string& text);
void prompt_explanation(const std::string& text, float width);
// One listed name: its bullet, then the name wrapped at `width` under itself, in the current
// font and text colour.
void prompt_bullet(const std::string& name, float width);

// The bodies, drawn inside the modal window.
void quit_dialog(std::span<const std::string> names, const App& app, PromptAnswer& answer);
void close_dialog(std::string_view name, const App& app, PromptAnswer& answer);

// Applying an answer: what the buttons do to the quit and close flow.
void apply_quit_answer(App& app, Ui& ui, const PromptAnswer& answer);
void apply_close_answer(App& app, Ui& ui, const PromptAnswer& answer);

// Draws whichever prompt is open and applies its answer. `ui` takes the window commands.
void confirmation_prompts(App& app, Ui& ui);

}  // namespace app
