// The layers block's Channels tab lists the composite, each colour channel, the active layer's mask
// and the document's stored alpha channels, all with thumbnails. Clicking a row shows that channel
// alone (edits then touch only it); Ctrl-click turns it into a selection; the buttons and commands
// load, save and delete. Row building, viewing and the three operations are ordinary functions with
// window-free tests, and the list and buttons just call them. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/commands.hpp"
#include "app/state.hpp"
#include "raster/mod.hpp"
#include "ui/widgets.hpp"

namespace channels {

// Which channel: 0 the composite, 1 a colour channel (index in the mode's order), 2 the active
// layer's mask, 3 an alpha channel (index in the document's list).
struct Key {
  std::uint64_t kind = 0, index = 0;
  friend bool operator==(const Key&, const Key&) = default;
};
inline constexpr std::uint64_t COMPOSITE = 0, COLOUR = 1, MASK = 2, ALPHA = 3;

struct Row {
  Key key;
  std::string name;
};

// The rows of the active document, top to bottom; empty without one.
std::vector<Row> rows(const app::App& app);
// The channel the document shows.
Key viewed(const app::OpenDocument& od);
// A row click: that channel is viewed, and the edit target follows it (pixels for the
// composite and colours, the mask for the mask row, unchanged for an alpha channel), then the
// active layer's kind has the last word (only a mask to edit on a layer without pixels, only
// pixels on a pixel layer without a mask).
void view(app::App& app, Key k);

// Command 31: the selection as a new alpha channel "Alpha n", viewed, with its step.
void save_selection(app::App& app);
// Command 32 and Ctrl-click: the channel's coverage as the selection (Shift adds, Alt
// subtracts, subtract winning), one "h.select" step; toasts "op.gpu.failed" when the composite
// fails and "channel.empty" when nothing is covered.
void load_selection(app::App& app, app::Ui& ui, Key k, bool add, bool subtract);
// Command 33: the viewed alpha channel removed, the composite viewed again.
void delete_channel(app::App& app);

// The channel commands (31 to 33) for the command dispatcher; false for every other.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

// The thumbnail side: 64 points on the longer side, each at least 1.
std::pair<std::uint64_t, std::uint64_t> thumb_size(std::uint64_t w, std::uint64_t h);
// Whether a view composite of cw x ch serves thumbnails of tw x th for a document of dw x dh: the
// full-size composite always does (a photo under 64 pixels is drawn larger), a reduced one when
// it is at least the thumbnails' size.
bool composite_serves(std::uint64_t cw, std::uint64_t ch, std::uint64_t dw, std::uint64_t dh,
                      std::uint64_t tw, std::uint64_t th);
// A grey thumbnail byte of a channel value v over white with alpha a.
std::uint8_t channel_grey(float v, float a);

// What the view lends the list: its composite's generation and a reduced read-back of it in the
// document's own encoding (with the black plane of a CMYK document).
struct Picture {
  raster::RgbaRaster colour;
  std::optional<raster::RgbaRaster> k;
};
enum class PictureState : std::uint8_t { Ready, Pending, Nothing };
struct PictureAnswer {
  PictureState state = PictureState::Nothing;
  std::optional<Picture> picture;
};

struct State {
  // Kept per document: the key the thumbnails were made for and one entry per row.
  struct Entry {
    std::uint64_t stamp = 0;
    ui::TextureId texture = nullptr;
    std::uint64_t width = 0, height = 0;
  };
  struct Thumbs {
    bool keyed = false;
    std::optional<std::uint64_t> active_layer;
    std::uint64_t generation = 0;
    std::size_t rows = 0;
    std::vector<Entry> entries;
  };
  std::unordered_map<std::uint64_t, Thumbs> thumbs;
  std::function<std::uint64_t(const app::App&)> generation;
  std::function<PictureAnswer(const app::App&, std::uint64_t w, std::uint64_t h)> picture;
  bool show_tab = false;  // the side panel is asked to show the Channels tab
};
State& state(app::App& app);

// The list in the current area (rows 44 points high in a scroll area) and the button strip.
void channels_list(app::App& app, app::Ui& ui, ui::TextureStore& textures);
void channel_buttons(app::App& app, app::Ui& ui);

}  // namespace channels
