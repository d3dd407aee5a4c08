// Plans a view update: the document region the textures span, how it is cut into tiles, which
// layers were edited since the previous plan and which tiles those edits hit, which parts of the
// old composite can stay (textures follow the region when it moves, and one that is still shared
// elsewhere is copied before being drawn into), and the list of tiles to draw.
//
// Called on the UI thread while the document's view is being composed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gpu/view.hpp"

namespace gpu::composite {

inline constexpr std::uint64_t LARGEST_TILE = 2048;
inline constexpr std::uint64_t TILE_ROOM = 2508;  // a tile plus two reaches
inline constexpr std::uint64_t SMALLEST_ALIGNMENT = 256;
inline constexpr std::uint64_t SMALL_UPDATE_PIXELS = 4'194'304;
// Shown textures set aside by copy-on-write, at most; and how many copies of each one an idle
// view makes ahead. While a stroke is painted the screen, its render and the histogram still
// hold the last picture and the one before it: with one copy ahead, the stroke's frames made the
// second themselves, a whole copy into fresh memory, and the picture stopped for 80-150 ms
// beside other work.
inline constexpr std::size_t SET_ASIDE_MOST = 3;
inline constexpr std::ptrdiff_t SPARES_AHEAD = 2;

// Tile edge length: the override when set; otherwise the largest size that lets both reaches fit in
// the window and under the device's texture limit, rounded to the alignment and never below it.
std::uint64_t view_tile_size(std::optional<std::uint64_t> override_size, std::uint64_t lower_reach,
                             std::uint64_t upper_reach, std::uint64_t alignment,
                             std::uint64_t max_side);

// The region the textures cover (the asked region rounded out to tiles, else the whole image)
// and the lower region (the region grown by the upper reach, rounded out to tiles).
std::pair<raster::Rect, raster::Rect> view_regions(const std::optional<raster::Rect>& asked,
                                                   std::uint64_t width, std::uint64_t height,
                                                   std::uint64_t tile_size,
                                                   std::uint64_t upper_reach);

std::vector<LayerKey> layer_keys(std::span<const document::Layer> layers, std::size_t first,
                                 std::size_t end, bool cmyk);

// The document rectangles of the layers' changed raster tiles in [first, end), or of their
// changed parts where those are known; a change of the whole layer gives the whole image alone.
std::vector<raster::Rect> changed_rects(std::span<const TileChange> changes, std::size_t first,
                                        std::size_t end, std::uint64_t width, std::uint64_t height);

// A texture of the new rectangle's size holding the overlap of the old one.
std::shared_ptr<Texture> move_texture(GpuContext& c, hal::CommandEncoder& enc,
                                      const std::shared_ptr<Texture>& old, const raster::Rect& from,
                                      const raster::Rect& to);

// Gives the composite a private copy of its shown texture `slot` (0 image, 1 K lane, 2 display)
// while someone else still holds it (the old one goes to `replaced`, which keeps at most
// SET_ASIDE_MOST); copies the pixels unless the texture is redrawn in full: into one set aside from
// the same slot only the tiles written since, else all of them. True when a copy was recorded.
bool unshare_texture(GpuContext& c, hal::CommandEncoder& enc, ViewComposite& cur, std::uint8_t slot,
                     bool full_redraw);

// On a device whose kernels run natively, a texture's first writing faults in all of its fresh
// pages, on the driver's one thread: the first edit after a picture is shown, whose
// copy-on-write copies the shown image whole into a new texture, took 30-50 ms there where the
// next ones take 1-2, and the edit's picture waited behind it. This makes that copy ahead, for a
// view left idle with its picture shown: each shown texture gets set-aside copies of itself, as
// unshare_texture would set them aside, up to SPARES_AHEAD of its slot, size and format (one for
// each shown texture first) and SET_ASIDE_MOST in all. The next edits then copy only the tiles
// written since. True when a copy was recorded; a device whose kernels run as kernels needs
// none.
bool ready_spares(ViewState& state);

// Builds the next plan for the document; every earlier plan of it becomes invalid. The split
// used is min(split_request, layer count), 0 below 2 (no kept base).
std::expected<ViewPlan, GpuError> plan_view(ViewState& state, const document::DocumentContent& doc,
                                            std::uint64_t split_request);

// The body of plan_view inside the GPU call frame.
std::expected<ViewPlan, GpuError> build_view_plan(ViewState& state,
                                                  const document::DocumentContent& doc,
                                                  std::uint64_t split, const ContextRef& c);

}  // namespace gpu::composite
