// The library grid's frame steps that keep its picture of the catalogue current: the workers'
// replies applied (the list, thumbnails uploaded as textures), the list asked for again when the
// catalogue changed, thumbnail requests that no cell renewed dropped, the texture cache kept
// bounded and photos whose files were missing looked for again now and then.
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "library/state.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace shell {
class TextureStore;
}

namespace library_ui {

// The list is asked for at most once a second while the catalogue keeps changing.
inline constexpr std::chrono::seconds LIST_INTERVAL{1};
// An answer that has not come after this long is taken as lost, and the list asked for again.
inline constexpr std::chrono::seconds LIST_LOST_AFTER{5};
// Photos whose files were missing are looked for again after more than this.
inline constexpr std::chrono::seconds OFFLINE_INTERVAL{5};
// The texture cache keeps at least this many thumbnails, else three screens' worth.
inline constexpr std::uint64_t MIN_TEXTURES = 240;

// The name of a photo's thumbnail texture.
std::string texture_name(std::int64_t id);

// Takes every waiting reply of the workers, in order of arrival; nothing before they start.
void apply_replies(app::App& a, const app::Ui& ui, shell::TextureStore& textures);
// Starts the "offline" re-check when a photo is offline and none ran in the last 5 seconds.
void start_offline_check(app::App& a, app::Ui& ui);

// What the list rule decides for a frame.
struct ListStep {
  bool ask = false;
  bool clear_reload = false;
  std::optional<Clock::duration> repaint_in;  // a frame wanted this much later
};
// The list rule alone: `changes` is the catalogue's change count now.
ListStep list_step(const LibraryState& st, bool reload_on_entry, std::uint64_t changes,
                   Clock::time_point now);
// Applies the rule: may send a list request.
void request_list(app::App& a, app::Ui& ui);
// The next frame: the counter goes up and each queue drops the requests no cell renewed.
void age_requests(app::App& a);
// Bounds the texture cache by max(240, 3 × cells drawn), least recently drawn first.
void evict_textures(app::App& a, shell::TextureStore& textures, std::uint64_t cells_drawn);

}  // namespace library_ui
