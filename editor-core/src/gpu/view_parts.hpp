// Building a view plan: which part of the document the view's textures cover, the tile grid,
// the layers that changed since the last build and the tiles they touch, what of the previous
// composite is kept (its textures move with the region and are copied before they are written
// while another holder shares them), and the queue of tiles to composite.
//
// Runs on the UI thread as part of the document's view composition.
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

// The side of the square tiles: the override, or what leaves room for both reaches within the
// window and the device limit; a multiple of the alignment and at least the alignment.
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

// The document rectangles of the layers' changed raster tiles in [first, end); a change of the
// whole layer gives the whole image alone.
std::vector<raster::Rect> changed_rects(std::span<const TileChange> changes, std::size_t first,
                                        std::size_t end, std::uint64_t width, std::uint64_t height);

// A texture of the new rectangle's size holding the overlap of the old one.
std::shared_ptr<Texture> move_texture(GpuContext& c, hal::CommandEncoder& enc,
                                      const std::shared_ptr<Texture>& old, const raster::Rect& from,
                                      const raster::Rect& to);

// Gives the composite a private copy of a texture someone else still holds (the old one goes to
// `replaced`, which keeps at most three); copies the pixels unless the texture is redrawn in
// full. True when a copy was recorded.
bool unshare_texture(GpuContext& c, hal::CommandEncoder& enc,
                     std::vector<std::shared_ptr<Texture>>& replaced,
                     std::shared_ptr<Texture>& texture, bool full_redraw);

// Builds the next plan for the document; every earlier plan of it becomes invalid. The split
// used is min(split_request, layer count), 0 below 2 (no kept base).
std::expected<ViewPlan, GpuError> plan_view(ViewState& state, const document::DocumentContent& doc,
                                            std::uint64_t split_request);

// The body of plan_view inside the GPU call frame.
std::expected<ViewPlan, GpuError> build_view_plan(ViewState& state,
                                                  const document::DocumentContent& doc,
                                                  std::uint64_t split, const ContextRef& c);

}  // namespace gpu::composite
