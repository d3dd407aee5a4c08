// Haze view overlay. While the haze switch in the RAW panel is on, the active RAW photo is covered
// by a blue tint whose strength comes from the develop session's haze view: the more haze, the
// bluer. It only affects the screen; the document, its develop record and its history are
// untouched.
//
// UI thread only; results from the session's "haze" thread arrive through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "app/state.hpp"
#include "session/mod.hpp"
#include "ui/widgets.hpp"

struct ImDrawList;

namespace hazeview {

// Whether the veil is on (the raw panel's haze switch); kept in the App's parts, on screen only,
// never saved.
struct State {
  bool shown = false;
};
State& state(app::App& app);
const State& state(const app::App& app);

// The veil's texture and the key of what it was built from.
struct Cache {
  std::uint64_t key = 0;
  std::optional<ui::TextureId> texture;
};

// What the haze view overlay reads, shared by all its pixels.
struct HazeOverlay {
  std::uint64_t width = 1;  // overlay pixels per row
  float scale = 1.0f;       // overlay pixels per document pixel
  // A document point to the raw source image; none outside the source.
  std::function<std::optional<std::array<double, 2>>(double, double)> to_source;
  std::span<const float> map;  // haze values, row by row
  std::uint64_t map_width = 0, map_height = 0;
  double fx = 1.0, fy = 1.0;  // map width / source width, map height / source height
};
// The overlay's size over a W x H document: scale min(768 / max(W, H), 1) in single precision.
struct OverlaySize {
  std::uint64_t width = 1, height = 1;
  float scale = 1.0f;
};
OverlaySize haze_overlay_size(std::uint64_t doc_width, std::uint64_t doc_height);
// Overlay pixel i as premultiplied RGBA8: (70, 150, 255) at up to 190/255 opacity by haze.
std::array<std::uint8_t, 4> view_overlay_pixel(std::size_t i, const HazeOverlay& o);

// The raw source the veil belongs to: the active layer's, when the document is not painting on
// a layer mask, the layer has a raw source whose file is there and it is not a film scan.
const document::RawSource* veiled_source(const app::App& app);

// The key of a veil: the view's key and address, the source's decode, its size and geometry,
// and the veil's size. Zooming and panning keep it.
std::uint64_t veil_key(const gpu::develop::HazeView& view, const document::RawSource& source,
                       std::uint64_t source_width, std::uint64_t source_height,
                       std::uint64_t veil_width, std::uint64_t veil_height);

// Draws the veil over the document at `origin` and `zoom`, building its texture when its key
// changed; drops the cached texture when the switch is off or there is no raw layer to veil.
// While the session has no view yet, the window is asked to look again after 0.1 s.
void draw(app::App& app, session::DevelopSession* session, Cache& cache, ui::TextureStore* store,
          ImDrawList* dl, float origin_x, float origin_y, float zoom);

}  // namespace hazeview
