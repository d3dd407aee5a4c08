// The frame that the small modal dialogs share with the quit and close prompts: a window of a
// fixed body width centred over the dimmed screen (inner margin 22, corners 12), its semibold
// title, and how a press outside it or Escape reads. UI thread only.
#pragma once

#include <string_view>

namespace modal {

// Opens the modal `id` with a body `width` points wide; true when its body is to be drawn, then
// the caller calls ImGui::EndPopup.
bool begin(const char* id, float width);
// The title: semibold 16 points in (230,230,230).
void title(std::string_view text);
// Inside the modal, this frame: Escape was pressed, or the primary button went down outside
// the window while none of its own lists was open.
bool dismissed();
// Inside the modal, this frame: the primary button went down on the dimmed screen around it.
// With one of its lists or colour pickers open the press closes only that, and this is false.
bool backdrop_pressed();

}  // namespace modal
