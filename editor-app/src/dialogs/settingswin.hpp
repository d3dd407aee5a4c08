// The settings window: a list of pages at the left (General, Files, Performance, About, Legal) and
// the chosen page at the right. Its controls edit the App's settings record in place, so every
// change takes effect at once and is stored with the record; there is nothing to cancel. UI
// thread only, except the pure helpers.
#pragma once

#include <string>
#include <string_view>

#include "app/state.hpp"
#include "ui/widgets.hpp"

namespace settings_window {

// ---- the pure parts ----

// The choices the pages offer for the two numeric settings.
inline constexpr std::uint32_t AUTOSAVE_CHOICES[] = {0, 1, 2, 5, 10};
inline constexpr std::uint32_t HISTORY_CHOICES[] = {1, 2, 3, 4, 8};

// "1.2.2 (build 1)".
std::string version_text();
// "linux · x86_64".
std::string platform_text();
// What "Copy version details" puts on the clipboard: the product name and the version text, a
// line break, the platform text. The same in every language.
std::string version_details(text::Lang lang);
// The full terms of use (`privacy` false) or privacy notice on the maker's site, in Spanish for
// `Es`, in English otherwise.
std::string legal_url(text::Lang lang, bool privacy);
// The component list's lines (the embedded list without its empty last line).
std::size_t component_count();

// ---- drawing ----

// The window while `dialogs.settings_page` is set: Done, Escape or a click on the backdrop close
// it; a click in the page list changes the page. `textures` draws the product mark (an empty
// square without it); `ui` takes the repaints the window needs to settle.
void show(app::App& app, app::Ui& ui, ui::TextureStore* textures);

}  // namespace settings_window
