// The command palette: a modal search box over the commands' labels that runs the chosen one.
// Its state lives in the App's parts while it is open; the pure parts (the cache key and the entry
// cache, filtering and ordering, the selection keys) are separate functions so that they are
// tested without a window. Interface thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.hpp"

namespace app {
struct App;
struct Ui;
struct Handlers;
}  // namespace app

namespace palette {

using command::Command;

// ---- state ----

// The values the cached labels were made with: language, a selection in the active document,
// the active layer clipped, the PSD depth (1 for 16 bits), the colour mode, the last filter
// (255 none) and the side panel hidden. A first byte of 2 means the cache was never built.
using CacheKey = std::array<std::uint8_t, 7>;
inline constexpr CacheKey NO_CACHE = {2, 0, 0, 0, 0, 0, 0};

struct Entry {
  std::string label;
  std::string search;  // library::fold_text of the label
  Command command{};
  std::string shortcut;  // empty when the command has none
};

struct Result {
  std::string label;
  bool enabled = false;
  Command command{};
  std::string shortcut;
};

// Present while the palette is open.
struct CommandPalette {
  std::string query;
  std::vector<Entry> entries;  // the cache; empty until first built
  std::size_t selected = 0;    // row of the shown list that Enter runs
  bool focus_pending = true;   // the text field takes the keyboard focus
  CacheKey key = NO_CACHE;
};

// The palette's record in the App's parts.
struct State {
  std::optional<CommandPalette> shown;  // none while the palette is closed
};

// The open palette; none while it is closed.
CommandPalette* current(app::App& app);
const CommandPalette* current(const app::App& app);

// The commands the palette lists, in its order (every command but the search itself).
std::span<const Command> order();

CacheKey cache_key(const app::App& app);
// Rebuilds the entries when the key differs or the cache is empty; true when it did.
bool refresh_cache(CommandPalette& p, const app::App& app);

// The entries whose folded label holds every word of the folded query, in cache order.
std::vector<Result> results(std::span<const Entry> entries, std::string_view query,
                            const app::App& app);
// The same rule over results (the body filters again with the query as edited this frame), with
// the enabled ones moved first; among equals the cache order stands.
std::vector<Result> shown(std::vector<Result> results, std::string_view query);

// The selection after this frame's arrow keys over n rows: down, then up, wrapping, then clamped.
std::size_t move_selection(std::size_t selected, std::size_t n, bool down, bool up);

// ---- the frame ----

// Adds the palette to the App's passes: the search command opens it, and while it is open it is
// modal (the shortcuts read no key and a finished open waits). The window and the tests that
// drive the palette register it alike.
void register_handlers(app::Handlers& h);

// Opens the palette empty with its field to be focused (the search command), with the log line
// "palette: open".
void open(app::App& app);
// Drops the query and the cache.
void close(app::App& app);

// What the body reports for one frame.
struct Outcome {
  std::optional<Command> chosen;
  bool dismissed = false;  // a click on the backdrop, or Escape
};

// The palette's part of the UI pass while it is open: the cache, the modal window with its body,
// then the chosen command (run only when enabled, after the palette has closed) or the closing.
void frame(app::App& app, app::Ui& ui);

}  // namespace palette
